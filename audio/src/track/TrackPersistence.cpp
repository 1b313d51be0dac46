// The track's record: its number, one child per source, one per effect (never the overlap
// proxy, which the layout's wiring puts back), and its CD-Text (title and artist per language).
#include "audio/AudioTrack.h"
#include "audio/AudioUnits.h"
#include "audio/PersistText.h"
#include "audio/SourceStream.h"
#include "framework/PersistKeys.h"
#include "runtime/ReadAttribute.h"

namespace {

// Converts a track to and from a tree of KflContainer records. Save puts the track number on the
// root record, appends one child per source and effect, then a CD-Text child filled by SaveCdText.
// Load walks the children in stored order and acts on their record type: effects come from
// AddEffect, sources from NewSource and Insert, text from LoadCdText. Save carries on past a
// failing child and reports the first failure, while Load stops there and keeps what it has
// loaded.
constexpr ULONG kListAppend = 0xFFFFFFFFu;

// The effect kind whose record type this is, or 0.
ULONG EffectOfRecord(ULONG type) {
  // Load takes 0 to mean the record is no effect and goes on to test for a source or CD-Text.
  switch (type) {
    case kRecordFadeEffect: return kEffectFade;
    case kRecordTruncateEffect: return kEffectTruncate;
    case kRecordMergeEffect: return kEffectMerge;
    case kRecordOverlapEffect: return kEffectOverlap;
    case kRecordNormalizationEffect: return kEffectNormalization;
    case kRecordGapEffect: return kEffectGap;
    default: return 0;
  }
}

}  // namespace

HRESULT CAudioTrack::CreateRecord(IKflContainer** record) { return CreateKflRecord(record); }
HRESULT CAudioTrack::DestroyRecord(IKflContainer* record) { return DestroyKflRecord(record); }

HRESULT CAudioTrack::Save(IKflContainer* record) {
  KflContainer* out = KflContainer::From(record);
  if (!out) return BO_E_INVALIDARG;
  ULONG number = 0;
  GetTrackNumber(&number);
  out->SetRecordType(kRecordTrack);
  out->SetLong(key::kTrackIndex, number);
  HRESULT result = BO_OK;
  // The record type that Load dispatches on is not set here, so the source's own Save has to set
  // it on the child.
  for (auto& source : Sources()) {
    KflContainer child;
    InterfacePtr<IPersistItem> persist;
    HRESULT hr = persist.QueryFrom(source.Get());
    if (hr == BO_OK) hr = persist->Save(&child);
    if (hr == BO_OK) out->AppendChild(child);
    // Keeps the first failure: a later success does not reset it, and the failed child is simply
    // absent from the record.
    if (result == BO_OK) result = hr;
  }
  for (auto& effect : m_effects.Snapshot()) {
    ULONG type = 0;
    HRESULT hr = effect->GetEffectType(&type);
    // An effect whose type cannot be read is not skipped quietly: it is left out of the record,
    // but its error still reaches result.
    if (hr == BO_OK && type == kEffectOverlapProxy) continue;
    KflContainer child;
    InterfacePtr<IPersistItem> persist;
    if (hr == BO_OK) hr = persist.QueryFrom(effect.Get());
    if (hr == BO_OK) hr = persist->Save(&child);
    if (hr == BO_OK) out->AppendChild(child);
    if (result == BO_OK) result = hr;
  }
  KflContainer text;
  SaveCdText(&text);
  // Appended even when no language had text; LoadCdText accepts a record without children.
  out->AppendChild(text);
  return result;
}

HRESULT CAudioTrack::SaveCdText(IKflContainer* record) {
  KflContainer* out = KflContainer::From(record);
  if (!out) return BO_E_INVALIDARG;
  out->SetRecordType(kRecordTrackCdText);
  for (ULONG language : Languages()) {
    InterfacePtr<IAttributeContainer> block;
    if (GetLanguageBlock(language, block.Put()) != BO_OK || !block) continue;
    KflContainer child;
    child.SetRecordType(kRecordCdTextLanguage);
    child.SetLong(key::kLanguage, language);
    bool filled = false;
    for (auto [persistKey, id] : {std::pair{key::kTitle, ATTR_TITLE}, std::pair{key::kPerformer, ATTR_ARTIST_PERFORMER}}) {
      auto text = ReadString(block.Get(), id);
      // Empty text counts as missing, so a language with neither title nor performer gets no child
      // and is not recreated on loading.
      if (!text || text->empty()) continue;
      child.SetString(persistKey, text->c_str());
      filled = true;
    }
    if (filled) out->AppendChild(child);
  }
  return BO_OK;
}

HRESULT CAudioTrack::Load(IKflContainer* record) {
  KflContainer* in = KflContainer::From(record);
  if (!in || in->RecordType() != kRecordTrack) return BO_E_INVALIDARG;
  for (const auto& [persistKey, text] : in->Entries()) {
    if (persistKey == key::kTrackIndex) SetTrackNumber(TextToULong(text.c_str()));
    else if (persistKey == key::kTitle) SetString(ATTR_TITLE, text.c_str());
    else if (persistKey == key::kPerformer) SetString(ATTR_ARTIST_PERFORMER, text.c_str());
  }
  for (const KflContainer& child : in->Children()) {
    IKflContainer* childRecord = const_cast<KflContainer*>(&child);
    const ULONG type = child.RecordType();
    HRESULT hr = BO_OK;
    if (ULONG kind = EffectOfRecord(type); kind != 0) {
      InterfacePtr<IAudioEffect> effect;
      InterfacePtr<IPersistItem> persist;
      hr = AddEffect(kind, effect.Put());
      if (hr == BO_OK) hr = persist.QueryFrom(effect.Get());
      if (hr == BO_OK) hr = persist->Load(childRecord);
    } else if (type == kRecordCdTrackSource || type == kRecordAudioFileSource) {
      InterfacePtr<CSourceStream> source;
      hr = NewSource(&source);
      if (hr == BO_OK) hr = source->Load(childRecord);
      // Loading comes before inserting, so a source that fails to load is not put in the list.
      // Appending keeps the stored order.
      if (hr == BO_OK) hr = Insert(kListAppend, static_cast<IAudioSource*>(source.Get()));
      // Cuts the link back to a track that does not list this source.
      if (hr != BO_OK && source) source->SetOwner(nullptr);
    } else if (type == kRecordTrackCdText) {
      hr = LoadCdText(childRecord);
    }
    // An unknown record type leaves hr at BO_OK and is passed over.
    if (hr != BO_OK) return hr;
  }
  return BO_OK;
}

HRESULT CAudioTrack::LoadCdText(IKflContainer* record) {
  KflContainer* in = KflContainer::From(record);
  if (!in || in->RecordType() != kRecordTrackCdText) return BO_E_INVALIDARG;
  for (const KflContainer& child : in->Children()) {
    if (child.RecordType() != kRecordCdTextLanguage) continue;
    const std::u16string* language = child.Find(key::kLanguage);
    // Without a language there is no block to hold the text, so the child is skipped and the load
    // goes on.
    if (!language) continue;
    InterfacePtr<IAttributeContainer> block;
    if (HRESULT hr = AddLanguageBlock(TextToULong(language->c_str()), block.Put()); hr != BO_OK) return hr;
    if (!block) continue;
    for (const auto& [persistKey, text] : child.Entries()) {
      if (persistKey == key::kTitle) block->SetString(ATTR_TITLE, text.c_str());
      else if (persistKey == key::kPerformer) block->SetString(ATTR_ARTIST_PERFORMER, text.c_str());
    }
  }
  return BO_OK;
}
