// The layout record: the normalize switch, the CD-Text language order, one record per track,
// and the disc's CD-Text per language.
#include "audio/AudioUnits.h"
#include "audiolayout/AudioLayout.h"
#include "QueryAs.h"
#include "framework/PersistKeys.h"
#include "runtime/AllocatorBlock.h"
#include "runtime/EngineRoot.h"
#include "runtime/ReadAttribute.h"

namespace {

// Keys of the layout record.
constexpr PersistKey kNormalizeKey = 0x2100001;
// In this record the shared kLayoutVersion key holds the language list, so no version number can
// be kept under it here.
constexpr PersistKey kLanguageOrderKey = key::kLayoutVersion;  // the CD-Text languages in block order

// A text that cannot be read and one that is empty look the same to the caller.
std::u16string TextOf(IAttributeContainer* block, ULONG id) { return ReadString(block, id).value_or(u""); }

}  // namespace

HRESULT CAudioLayout::Save(IKflContainer* record) {
  KflContainer* out = KflContainer::From(record);
  if (!out) return BO_E_INVALIDARG;
  out->SetRecordType(kRecordAudioLayout);
  // This is the merged order, so languages with a disc block but no place in the stored order are
  // written as well.
  const std::vector<ULONG> order = LanguageOrder();
  out->SetLongArray(kLanguageOrderKey, order.data(), static_cast<ULONG>(order.size()));
  // Written only when on. Load leaves the attribute as it is when the key is absent.
  if (Template::GetBool(AttrNormalizeTracks)) out->SetBool(kNormalizeKey, true);
  for (auto& track : Tracks()) {
    KflContainer child;
    auto persist = As<IPersistItem>(track.Get());
    HRESULT hr = persist ? persist->Save(&child) : BO_E_NOTFOUND;
    // One track that fails ends the save, and the caller's record then holds only what was added
    // before it.
    if (hr != BO_OK) return hr;
    out->AppendChild(child);
  }
  // The disc's CD-Text goes after the track records. Load takes the children in order, and
  // LoadCdTextRecord finds tracks by index, so they have to be in the list by then.
  KflContainer cdText;
  if (HRESULT hr = SaveCdTextRecord(&cdText); hr != BO_OK) return hr;
  out->AppendChild(cdText);
  return BO_OK;
}

HRESULT CAudioLayout::SaveCdTextRecord(KflContainer* record) {
  record->SetRecordType(kRecordProjectCdText);
  InterfacePtr<IEngineRoot> root;
  // The default language comes from the engine root, not from the layout; without a root the key
  // is left out and the save goes on.
  if (GetEngineRoot(root.Put()) == BO_OK && root) {
    record->SetLong(key::kDefaultLanguage, root->GetLong(ATTR_DEFAULT_LANGUAGE_ID));
  }
  for (ULONG language : Languages()) {
    auto block = Block(language);
    if (!block) continue;
    KflContainer child;
    child.SetRecordType(kRecordCdTextLanguage);
    child.SetLong(key::kLanguage, language);
    const std::u16string title = TextOf(block.Get(), ATTR_TITLE);
    const std::u16string performer = TextOf(block.Get(), ATTR_ARTIST_PERFORMER);
    if (!title.empty()) child.SetString(key::kTitle, title.c_str());
    if (!performer.empty()) child.SetString(key::kPerformer, performer.c_str());
    // The language itself is one entry, so a count above 1 means there is a title or a performer.
    // A block with neither is dropped here, and Load makes it again from the stored order.
    if (child.Entries().size() > 1) record->AppendChild(child);
  }
  return BO_OK;
}

// A track record that cannot be made into a track is passed over and the others load; only a
// track the list refuses ends the load.
HRESULT CAudioLayout::Load(IKflContainer* record) {
  // Held for the whole load, so the check for being modifiable and the inserts after it form one
  // edit.
  std::lock_guard edit(m_editLock);
  if (!IsModifiable()) return BO_E_NOTMODIFIABLE;
  KflContainer* in = KflContainer::From(record);
  if (!in || in->RecordType() != kRecordAudioLayout) return BO_E_INVALIDARG;
  if (const std::u16string* text = in->Find(kNormalizeKey)) Template::SetBool(AttrNormalizeTracks, IsTrueString(text->c_str()));
  std::vector<ULONG> storedOrder;
  if (const std::u16string* text = in->Find(kLanguageOrderKey)) {
    AllocatorBlock<ULONG> values(static_cast<ISharedAllocator*>(static_cast<IAudioLayout*>(this)));
    ULONG count = 0;
    StringToULongArray(text->c_str(), values.Put(), &count);
    Template::SetLongArray(AttrCdTextLanguageOrder, values.Get(), count);
    // A copy is kept because LoadDiscCdText may store an order of its own while the children are
    // read; the end of this method puts this one back.
    storedOrder.assign(values.Get(), values.Get() + count);
  }
  for (KflContainer& child : in->Children()) {
    if (child.RecordType() == kRecordTrack) {
      InterfacePtr<IAudioTrack> track;
      if (CreateTrack(track.Put(), nullptr) != BO_OK) continue;
      auto persist = As<IPersistItem>(track.Get());
      if (!persist || persist->Load(&child) != BO_OK) {
        LogLevel2(u"CAudioLayout::Load(), a track record was not loaded\n");
        continue;
      }
      // Inserting at the end keeps the tracks in the sequence of their records.
      if (HRESULT hr = Insert(kListEnd, track.Get()); hr != BO_OK) return hr;
    } else if (child.RecordType() == kRecordProjectCdText) {
      if (HRESULT hr = LoadDiscCdText(child); hr != BO_OK) return hr;
    }
  }
  // A disc block without texts is not in the record, but the stored order names its language:
  // the block is made again and the stored order kept, so the tracks' texts of that language
  // still reach the disc.
  if (storedOrder.empty()) return BO_OK;
  // This also goes over languages whose block was just made from the record, so it relies on
  // AddLanguageBlock answering BO_OK for a language that already has one. The mask applies to the
  // block only; the order is stored back unmasked.
  for (ULONG language : storedOrder) {
    if (HRESULT hr = AddLanguageBlock(language & kLanguageMask, nullptr); hr != BO_OK) return hr;
  }
  return SetLanguageOrder(storedOrder);
}

HRESULT CAudioLayout::LoadDiscCdText(KflContainer& record) {
  if (record.RecordType() != kRecordProjectCdText) return BO_E_INVALIDARG;
  HRESULT result = BO_OK;
  if (const std::u16string* text = record.Find(key::kDefaultLanguage)) {
    const ULONG language = TextToULong(text->c_str());
    // Zero counts as no language given. Otherwise the engine root gets the full value, while the
    // layout's current language and its block use the masked one.
    if (language != 0) {
      InterfacePtr<IEngineRoot> root;
      if (GetEngineRoot(root.Put()) == BO_OK && root) root->SetLong(ATTR_DEFAULT_LANGUAGE_ID, language);
      result = SetLong(AttrCdTextLanguage, language & kLanguageMask);
      if (result == BO_OK) result = AddLanguageBlock(language & kLanguageMask, nullptr);
    }
  }
  std::vector<ULONG> order;
  for (const KflContainer& child : record.Children()) {
    // Tested on each turn, so a failure with the default language or with an earlier child's texts
    // stops the loop before another block is made.
    if (result != BO_OK) break;
    if (child.RecordType() != kRecordCdTextLanguage) continue;
    const std::u16string* id = child.Find(key::kLanguage);
    if (!id) continue;
    const ULONG language = TextToULong(id->c_str()) & kLanguageMask;
    InterfacePtr<IAttributeContainer> block;
    if ((result = AddLanguageBlock(language, block.Put())) != BO_OK) break;
    order.push_back(language);
    if (const std::u16string* title = child.Find(key::kTitle)) block->SetString(ATTR_TITLE, title->c_str());
    if (const std::u16string* performer = child.Find(key::kPerformer)) block->SetString(ATTR_ARTIST_PERFORMER, performer->c_str());
    // Children of a language record hold track texts by index and are applied to tracks already in
    // the list.
    if (!child.Children().empty()) result = LoadCdTextRecord(language, child);
  }
  // The sequence of the language records becomes the order, which lasts only if the layout record
  // had no order of its own. Repeats may be stored, since LanguageOrder drops them when reading.
  if (result == BO_OK && !order.empty()) result = SetLanguageOrder(order);
  return result;
}

HRESULT CAudioLayout::LoadCdTextRecord(ULONG language, const KflContainer& record) {
  if (record.RecordType() != kRecordCdTextLanguage) return BO_E_INVALIDARG;
  auto tracks = Tracks();
  for (const KflContainer& entry : record.Children()) {
    if (entry.RecordType() != kRecordLegacyTrackCdText) continue;
    const std::u16string* index = entry.Find(key::kTrackIndex);
    if (!index) continue;
    const ULONG at = TextToULong(index->c_str());
    // Indexes count from 0, so with 2 tracks an entry for index 2 is passed over and the other
    // entries still load.
    if (at >= tracks.size()) continue;
    auto container = As<ICdTextContainer>(tracks[at].Get());
    InterfacePtr<IAttributeContainer> block;
    if (!container || container->AddLanguageBlock(language, block.Put()) != BO_OK || !block) continue;
    const std::u16string* title = entry.Find(key::kTitle);
    const std::u16string* performer = entry.Find(key::kPerformer);
    // A missing text is set to empty here, replacing what the track's block had. In LoadDiscCdText
    // a missing text leaves the block's value alone.
    block->SetString(ATTR_TITLE, title ? title->c_str() : u"");
    block->SetString(ATTR_ARTIST_PERFORMER, performer ? performer->c_str() : u"");
  }
  return BO_OK;
}
