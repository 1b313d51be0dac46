/*
 * Holds a track's sources and effects, links them into one chain of streams, and pumps the chain's
 * output into a sink block by block. Edits to either list mark the chain stale; BuildChain then
 * runs source zero through the sorted effects and stores the last link as the output that
 * GetOutputStream hands out and PushData reads. A layout must be set before GetOutputStream gives
 * a stream, and an engine track joins through Attach, which registers the track as its data
 * source. m_lock guards the fields for short reads and writes, while m_buildLock keeps two builds
 * apart.
 */
#include "audio/AudioTrack.h"

#include <algorithm>
#include <string>

#include "audio/AudioUnits.h"
#include "audio/EffectFactory.h"
#include "audio/SourceStream.h"
#include "runtime/ErrorReporting.h"
#include "runtime/ErrorTextService.h"
#include "runtime/Log.h"
#include "runtime/MakeObject.h"
#include "runtime/QueryCallback.h"
#include "runtime/ReadAttribute.h"
#include "runtime/ResultCodes.h"

namespace {

// Stands for the end of a list; Insert and Move turn it into a real index while they hold m_lock.
constexpr ULONG kListAppend = 0xFFFFFFFFu;
// Passed to each WriteData call. PushData repeats a call that answers BO_E_CALLAGAIN, so this
// value does not bound the total wait for one block.
constexpr ULONG kSinkTimeoutMs = 1000;

// Null in gives an empty pointer out, so callers test the pointer they get back instead of an
// HRESULT.
template <class I, class Src>
InterfacePtr<I> As(Src* object) {
  InterfacePtr<I> out;
  if (object) out.QueryFrom(object);
  return out;
}

}  // namespace

// Puts the number into the first %d, %u or %i field and turns %% into a single percent sign. Flags
// and a width are honoured by hand, without a printf call, so a stray field such as %s in the text
// cannot ask for an argument that does not exist. "Track %02d" with 7 gives "Track 07", and a
// second number field stays as written.
std::u16string SubstituteTrackNumber(const std::u16string& text, ULONG number) {
  std::u16string out;
  bool done = false;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != u'%') {
      out += text[i];
      continue;
    }
    if (i + 1 < text.size() && text[i + 1] == u'%') {
      out += u'%';
      ++i;
      continue;
    }
    size_t j = i + 1;
    bool zero = false, left = false;
    // Flags come before the width, so the 0 in "%02d" is taken here and the width that follows is
    // 2. Plus and space are stepped over without effect.
    while (j < text.size() && (text[j] == u'0' || text[j] == u'-' || text[j] == u' ' || text[j] == u'+')) {
      zero = zero || text[j] == u'0';
      left = left || text[j] == u'-';
      ++j;
    }
    size_t width = 0;
    while (j < text.size() && text[j] >= u'0' && text[j] <= u'9') {
      // Growth stops once the width has three digits, so a long digit run can neither overflow nor
      // ask for huge padding: "12345" yields 123, while j still passes the remaining digits.
      if (width < 100) width = width * 10 + (text[j] - u'0');
      ++j;
    }
    // On a mismatch i stays on the percent sign, so the characters scanned ahead are copied by the
    // following rounds and nothing is lost.
    if (done || j >= text.size() || (text[j] != u'd' && text[j] != u'u' && text[j] != u'i')) {
      out += text[i];  // not the number field: kept as it stands
      continue;
    }
    std::u16string digits;
    for (char c : std::to_string(number)) digits += static_cast<char16_t>(c);
    // The comparison comes before the subtraction because size_t would wrap for a number longer
    // than its field; such a number is written whole. Left alignment overrides zero padding, since
    // zeros after the digits would change the value: "%-03d" with 7 gives "7" and two spaces.
    std::u16string pad(digits.size() < width ? width - digits.size() : 0, zero && !left ? u'0' : u' ');
    out += left ? digits + pad : pad + digits;
    done = true;
    // j is on the conversion letter; the loop's own increment steps past it.
    i = j;
  }
  return out;
}

// m_lifetime is shared, so the block can outlive the track, and its owner field tells holders
// whether the track still exists. The flag goes through the base's SetBool because the override
// would also mark the chain stale.
CAudioTrack::CAudioTrack() : m_lifetime(std::make_shared<OwnerLifetime>()) {
  m_lifetime->owner = Self();
  Levels::SetBool(AttrLevelsAnalysed, false);
}

CAudioTrack::~CAudioTrack() {
  // Every owner link to this track is expired by now, so sources and effects that live on
  // (shared with another track, held by a client) never reach it, and a source that another
  // track took over keeps that owner.
  std::lock_guard guard(m_lifetime->lock);
  m_lifetime->owner = nullptr;
  LogLevel2(u"CAudioTrack::~CAudioTrack exit\n");
}

// The count drops and the owner field is cleared under the same lock, so code that holds this lock
// while it reads the owner cannot find a track whose count has already reached zero here.
ULONG CAudioTrack::Release() {
  LONG count = 0;
  {
    std::lock_guard guard(m_lifetime->lock);
    count = m_refs.fetch_sub(1) - 1;
    if (count == 0) m_lifetime->owner = nullptr;
  }
  // Deletion waits until the guard's scope has ended, because the destructor takes the same lock.
  if (count == 0) delete this;
  return static_cast<ULONG>(count);
}

// Answers IBoUnknown itself, with one fixed pointer, so two references to this track can be
// compared by address. Disown depends on that.
HRESULT CAudioTrack::InternalQueryInterface(REFIID iid, void** out) {
  if (out && IsEqualGUID(iid, IBoUnknown::kIid)) {
    *out = static_cast<IBoUnknown*>(Self());
    AddRef();
    return BO_OK;
  }
  return Levels::InternalQueryInterface(iid, out);
}

// ---------------------------------------------------------------------------------------------
// State helpers

bool CAudioTrack::ChainStale() const {
  std::lock_guard guard(m_lock);
  return m_stale;
}

// BuildChain clears the flag again; until then GetOutputStream sees it and may rebuild. Code that
// already holds m_lock sets the field directly.
void CAudioTrack::MarkStale() {
  std::lock_guard guard(m_lock);
  m_stale = true;
}

// Returns a copy whose references keep the sources alive, so callers can call into them without
// holding m_lock.
std::vector<InterfacePtr<IAudioStream>> CAudioTrack::Sources() const {
  std::lock_guard guard(m_lock);
  return m_sources;
}

InterfacePtr<IAudioLayoutInternal> CAudioTrack::LayoutInternal() const {
  IBoUnknown* layout = nullptr;
  {
    std::lock_guard guard(m_lock);
    layout = m_layout;
  }
  return As<IAudioLayoutInternal>(layout);
}

void CAudioTrack::NotifyEffectsChanged() {
  if (auto layout = LayoutInternal()) layout->UpdateDisableTao();
}

// Clears the owner only if it is this track. A source can sit in two tracks, and Insert on the
// second one replaces the owner; clearing it blindly on removal from the first would cut the
// second track's link.
void CAudioTrack::Disown(IBoUnknown* item) {
  auto source = As<IAudioSource>(item);
  if (!source) return;
  InterfacePtr<IBoUnknown> owner;
  if (source->GetOwner(owner.Put()) != BO_OK || !owner) return;
  // Pointers to different interfaces of one object may differ, so both sides are compared as
  // IBoUnknown.
  auto identity = As<IBoUnknown>(owner.Get());
  if (identity.Get() == static_cast<IBoUnknown*>(Self())) source->SetOwner(nullptr);
}

HRESULT CAudioTrack::SetBool(ULONG id, bool value) {
  // An effect whose parameter changed clears the levels: the chain's length may have moved.
  if (id == AttrLevelsAnalysed && !value) MarkStale();
  return Levels::SetBool(id, value);
}

// ---------------------------------------------------------------------------------------------
// IAudioDataSource

HRESULT CAudioTrack::PushData(ULONG cookie, ULONG, ULONG, BYTE* buffer, ULONG blocksPerRead, IAudioDataSink* sink) {
  // Reads from the output until its end, an error or a refusal by the sink. The sink also receives
  // the address of the buffer pointer, and the next Read fills whatever buffer it has put there.
  HRESULT result = BO_OK;
  InterfacePtr<IAudioSource> output;
  bool opened = false;
  if (!buffer || !sink || blocksPerRead == 0) {
    result = BO_E_INVALIDARG;
  } else if ((result = GetOutputStream(output.Put())) == BO_OK && (result = output->Open()) == BO_OK) {
    opened = true;
    bool end = false;
    while (!end) {
      // Read uses count both ways, as room on entry and blocks delivered on return, so it is reset
      // for each round.
      ULONG count = blocksPerRead;
      if ((result = output->Read(buffer, &count, &end)) != BO_OK) break;
      if (count == 0) break;  // the stream's end, also when it set no flag
      // Keeps the sink from being told of more blocks than were asked for, which could lead it
      // past the buffer's end.
      count = std::min(count, blocksPerRead);
      // The same block is offered again until the sink takes it or fails; moving on to the next
      // Read would drop it.
      do {
        result = sink->WriteData(cookie, buffer, 0, count, &buffer, kSinkTimeoutMs);
      } while (result == BO_E_CALLAGAIN);
      if (result != BO_OK) break;
      if (!buffer) {
        result = BO_E_INVALIDARG;  // the sink named no buffer for the next read
        break;
      }
    }
  }
  // Close pairs only with a successful Open, and its outcome does not replace the result of the
  // transfer.
  if (opened) output->Close();
  ULONG number = 0;
  GetTrackNumber(&number);
  LogLevel2(u"CAudioTrack::::PushData exit for Track #=%d,  retVal=0x%x", number, result);
  return result;
}

// ---------------------------------------------------------------------------------------------
// Sources

HRESULT CAudioTrack::NewSource(InterfacePtr<CSourceStream>* source) {
  // The new source has this track as its owner but is not in m_sources yet.
  if (HRESULT hr = MakeObject<CSourceStream>(source->Put()); hr != BO_OK) return hr;
  (*source)->SetOwner(Self());
  return BO_OK;
}

// Makes and opens a source without inserting it; the caller receives a reference and passes the
// source to Insert to make it part of the track.
HRESULT CAudioTrack::AddSourceFromFile(const char16_t* path, IAudioSource** out) {
  if (!out) return BO_E_INVALIDARG;
  *out = nullptr;
  if (!path) return BO_E_INVALIDARG;  // a source with nothing to play
  InterfacePtr<CSourceStream> source;
  if (HRESULT hr = NewSource(&source); hr != BO_OK) return hr;
  if (HRESULT hr = source->SetFile(path); hr != BO_OK) return hr;
  *out = static_cast<IAudioSource*>(source.Get());
  (*out)->AddRef();
  return BO_OK;
}

HRESULT CAudioTrack::AddSourceFromCdTrack(char16_t drive, ULONG trackNumber, IAudioSource** out) {
  if (!out) return BO_E_INVALIDARG;
  *out = nullptr;
  InterfacePtr<CSourceStream> source;
  if (HRESULT hr = NewSource(&source); hr != BO_OK) return hr;
  if (HRESULT hr = source->SetCdTrack(drive, trackNumber); hr != BO_OK) return hr;
  *out = static_cast<IAudioSource*>(source.Get());
  (*out)->AddRef();
  return BO_OK;
}

// Makes a second, independent source from the attributes of the first instead of sharing the
// stream. The attributes must be in place before OpenDecoder, which is given nothing else to go
// by.
HRESULT CAudioTrack::CopySource(IAudioStream* from) {
  auto attributes = As<IAttributeContainer>(from);
  if (!attributes) return BO_E_INVALIDARG;
  InterfacePtr<CSourceStream> source;
  if (HRESULT hr = NewSource(&source); hr != BO_OK) return hr;
  source->SetBool(AttrIsCdTrack, attributes->GetBool(AttrIsCdTrack));
  for (ULONG id : {AttrSourceDrive, ATTR_TRACK_POSITION_INDEX_ON_DISC, AttrSourceSizeKB, AttrSourceStamp}) {
    source->SetLong(id, attributes->GetLong(id));
  }
  if (auto path = ReadString(attributes.Get(), AttrSourcePath)) {
    source->SetString(AttrSourcePath, path->c_str());
    if (auto name = ReadString(attributes.Get(), AttrSourceFileName)) source->SetString(AttrSourceFileName, name->c_str());
  }
  source->SetLong(ATTR_DISC_UNIQUE_SIGNATURE, attributes->GetLong(ATTR_DISC_UNIQUE_SIGNATURE));
  if (HRESULT hr = source->OpenDecoder(nullptr); hr != BO_OK) return hr;
  return Insert(kListAppend, static_cast<IAudioSource*>(source.Get()));
}

// Copies sources, then effects, then CD-Text. The text comes last because Insert writes default
// titles along with the first source. A null track copies nothing and just rebuilds the chain.
HRESULT CAudioTrack::AddSourceCopy(IAudioTrack* other) {
  if (HRESULT hr = RefuseEdits(); hr != BO_OK) return hr;
  if (other) {
    // The sources as they stand now: a copy onto this track itself copies each once.
    std::vector<InterfacePtr<IAudioStream>> sources;
    auto list = As<IAudioStreamList>(other);
    ULONG count = 0;
    if (list && list->GetCount(&count) == BO_OK) {
      for (ULONG i = 0; i < count; ++i) {
        InterfacePtr<IAudioStream> item;
        if (list->GetItem(i, item.Put()) == BO_OK) sources.push_back(std::move(item));
      }
    }
    for (auto& item : sources) {
      if (CopySource(item.Get()) != BO_OK) break;
    }
    CopyEffects(other);
    auto text = As<ICdTextContainer>(other);
    HRESULT hr = text ? CopyCdText(text.Get()) : BO_E_INVALIDARG;
    if (hr != BO_OK) return hr;
  }
  return BuildChain();
}

HRESULT CAudioTrack::GetCount(ULONG* count) {
  std::lock_guard guard(m_lock);
  if (count) *count = static_cast<ULONG>(m_sources.size());
  return BO_OK;
}

HRESULT CAudioTrack::GetItem(ULONG index, IAudioStream** source) {
  if (!source) return E_FAIL;
  *source = nullptr;
  std::lock_guard guard(m_lock);
  if (index >= m_sources.size()) return E_FAIL;
  return m_sources[index].CopyTo(source);
}

// Valid positions run from 0 to the current size, where the size itself means append. The list
// changes under m_lock, but the chain is built after the lock is released because BuildChain takes
// it too.
HRESULT CAudioTrack::Insert(ULONG position, IAudioStream* source) {
  if (HRESULT hr = RefuseEdits(); hr != BO_OK) return hr;
  if (!source) return E_FAIL;
  size_t count = 0;
  {
    std::lock_guard guard(m_lock);
    if (position == kListAppend) position = static_cast<ULONG>(m_sources.size());
    if (position > m_sources.size()) return E_FAIL;
    m_sources.insert(m_sources.begin() + position, InterfacePtr<IAudioStream>(source));
    m_stale = true;
    count = m_sources.size();
  }
  if (HRESULT hr = BuildChain(); hr != BO_OK) return hr;
  // The override of SetBool would mark the chain that was just built stale again, so the base is
  // called.
  Levels::SetBool(AttrLevelsAnalysed, false);
  if (auto asSource = As<IAudioSource>(source)) asSource->SetOwner(Self());
  NotifyEffectsChanged();
  // Default titles come from source zero, so they are filled in when the track gets its first
  // source and not on later inserts.
  if (count == 1) {
    const ULONG language = Levels::GetLong(ATTR_DEFAULT_LANGUAGE_ID) & kLanguageMask;
    ApplyDefaultCdText(language);
    // English is filled in as a second language; ApplyDefaultCdText does nothing if the track has
    // no block for it.
    if (language != kLanguageEnglish) ApplyDefaultCdText(kLanguageEnglish);
  }
  return BO_OK;
}

HRESULT CAudioTrack::RemoveAt(ULONG index) {
  if (HRESULT hr = RefuseEdits(); hr != BO_OK) return hr;
  InterfacePtr<IAudioStream> source;
  if (HRESULT hr = GetItem(index, source.Put()); hr != BO_OK) return hr;
  Disown(source.Get());
  {
    std::lock_guard guard(m_lock);
    // m_lock was free between GetItem and this point, so the list may have shrunk, and erasing
    // past its end would be undefined.
    if (index >= m_sources.size()) return E_FAIL;
    m_sources.erase(m_sources.begin() + index);
    m_stale = true;
  }
  if (HRESULT hr = BuildChain(); hr != BO_OK) return hr;
  Levels::SetBool(AttrLevelsAnalysed, false);
  NotifyEffectsChanged();
  return BO_OK;
}

// The target is an index in the finished list: with A, B, C, moving 0 to 2 gives B, C, A, and
// moving 2 to 0 gives C, A, B.
HRESULT CAudioTrack::Move(ULONG from, ULONG to) {
  if (HRESULT hr = RefuseEdits(); hr != BO_OK) return hr;
  {
    std::lock_guard guard(m_lock);
    if (m_sources.empty() || from >= m_sources.size()) return E_FAIL;
    if (to != kListAppend && to >= m_sources.size()) return E_FAIL;
    InterfacePtr<IAudioStream> source = std::move(m_sources[from]);
    m_sources.erase(m_sources.begin() + from);
    // The append marker is resolved after the erase, when the list is one shorter; the old size
    // would lie past its end.
    if (to == kListAppend || to > m_sources.size()) to = static_cast<ULONG>(m_sources.size());
    m_sources.insert(m_sources.begin() + to, std::move(source));
    m_stale = true;  // source 0 may be another one now
  }
  Levels::SetBool(AttrLevelsAnalysed, false);
  return BuildChain();
}

// Adds to what the list already holds, so one list can collect the sources of several tracks.
HRESULT CAudioTrack::AppendSources(std::vector<InterfacePtr<IBoUnknown>>* list) {
  if (!list) return BO_E_INVALIDARG;
  for (auto& source : Sources()) list->push_back(As<IBoUnknown>(source.Get()));
  return BO_OK;
}

// ---------------------------------------------------------------------------------------------
// Effects and the chain

HRESULT CAudioTrack::CreateEffect(ULONG type, IAudioEffect** out) {
  // The effect gets its owner here but joins m_effects only in AddEffect. Detach passes the
  // reference on to the caller.
  if (!out) return BO_E_INVALIDARG;
  *out = nullptr;
  InterfacePtr<IAudioEffect> effect;
  if (HRESULT hr = CreateEffectOfType(type, effect.Put()); hr != BO_OK) return hr;
  if (auto source = As<IAudioSource>(effect.Get())) source->SetOwner(Self());
  *out = effect.Detach();
  return BO_OK;
}

// A null out turns this into a plain test for presence. BO_E_CLIENTNOTREGISTERED means that no
// effect has this type, and AddEffect relies on that to tell absence from a real error.
HRESULT CAudioTrack::FindEffect(ULONG type, IAudioEffect** out) {
  if (out) *out = nullptr;
  for (auto& effect : m_effects.Snapshot()) {
    ULONG kind = 0;
    if (HRESULT hr = effect->GetEffectType(&kind); hr != BO_OK) return hr;
    if (kind != type) continue;
    if (out) *out = InterfacePtr<IAudioEffect>(effect).Detach();
    return BO_OK;
  }
  return BO_E_CLIENTNOTREGISTERED;
}

// Keeps one effect per type: an existing one is returned as it is, even while edits are refused,
// because the lookup comes before RefuseEdits.
HRESULT CAudioTrack::AddEffect(ULONG type, IAudioEffect** out) {
  if (out) *out = nullptr;
  HRESULT hr = FindEffect(type, out);
  if (hr != BO_E_CLIENTNOTREGISTERED) return hr;
  if ((hr = RefuseEdits()) != BO_OK) return hr;
  InterfacePtr<IAudioEffect> effect;
  if ((hr = CreateEffect(type, effect.Put())) != BO_OK) return hr;
  if ((hr = m_effects.Insert(kListAppend, effect.Get())) != BO_OK) return hr;
  if (auto source = As<IAudioSource>(effect.Get())) source->SetOwner(Self());
  MarkStale();
  hr = BuildChain();
  // Cleared before the build's result is tested, since the effect is in the list whether or not
  // the build worked.
  Levels::SetBool(AttrLevelsAnalysed, false);
  if (hr != BO_OK) return hr;
  NotifyEffectsChanged();
  if (out) *out = effect.Detach();
  return BO_OK;
}

// Removing a type that is not there succeeds, unless an effect failed to tell its type; that error
// is kept and returned if the search finds no match.
HRESULT CAudioTrack::RemoveEffect(ULONG type) {
  auto effects = m_effects.Snapshot();
  HRESULT last = BO_OK;
  size_t index = effects.size();
  for (size_t i = 0; i < effects.size(); ++i) {
    ULONG kind = 0;
    if (HRESULT hr = effects[i]->GetEffectType(&kind); hr != BO_OK) {
      last = hr;
      continue;
    }
    if (kind == type) {
      index = i;
      break;
    }
  }
  if (index == effects.size()) return last;
  if (HRESULT hr = RefuseEdits(); hr != BO_OK) return hr;
  // Holds a reference past the removal, because Disown and the proxy branch still use the effect.
  InterfacePtr<IAudioEffect> removed = effects[index];
  HRESULT result = m_effects.RemoveAt(static_cast<ULONG>(index));
  if (result != BO_OK) {
    Levels::SetBool(AttrLevelsAnalysed, false);
    return result;
  }
  MarkStale();
  Disown(removed.Get());
  if (type == kEffectOverlap) {
    // The next track's proxy belonged to this overlap.
    IBoUnknown* layout = nullptr;
    {
      std::lock_guard guard(m_lock);
      layout = m_layout;
    }
    if (auto list = As<IAudioTrackList>(layout)) {
      InterfacePtr<IBoUnknown> next;
      // Track 2, for example, asks for item 3. The nested call takes the proxy branch, which goes
      // to no further track, so the recursion ends after one step.
      if (list->GetItem(Levels::GetLong(AttrTrackIndex) + 1, next.Put()) == BO_OK) {
        if (auto track = As<IAudioTrack>(next.Get())) track->RemoveEffect(kEffectOverlapProxy);
      }
    }
  } else if (type == kEffectOverlapProxy) {
    if (auto proxy = As<IOverlapProxy>(removed.Get())) result = proxy->Connect(nullptr);
  }
  Levels::SetBool(AttrLevelsAnalysed, false);
  if (result != BO_OK) return result;
  result = BuildChain();
  if (result == BO_OK) NotifyEffectsChanged();
  return result;
}

// With source S and sorted effects E1 and E2, E1 reads S, E2 reads E1, and E2 becomes the output;
// without effects S itself does. Later sources stay in the list but are not linked here. A failure
// on the way leaves m_output and the stale flag as they were.
HRESULT CAudioTrack::BuildChain() {
  std::lock_guard build(m_buildLock);
  auto sources = Sources();
  if (sources.empty()) {
    // Nothing plays: the output goes and no effect keeps a removed source alive.
    for (auto& effect : m_effects.Snapshot()) effect->SetSource(nullptr);
    std::lock_guard guard(m_lock);
    m_output = nullptr;
    m_stale = false;
    return BO_OK;
  }
  // Sorting must come before the snapshot below, whose order decides which effect feeds which.
  if (HRESULT hr = m_effects.Sort(); hr != BO_OK) return hr;
  InterfacePtr<IAudioStream> current = sources.front();
  for (auto& effect : m_effects.Snapshot()) {
    if (HRESULT hr = effect->SetSource(current.Get()); hr != BO_OK) return hr;
    current = As<IAudioStream>(effect.Get());
  }
  InterfacePtr<IAudioSource> output = As<IAudioSource>(current.Get());
  InterfacePtr<IAttributeContainer> engineTrack;
  {
    std::lock_guard guard(m_lock);
    m_output = output;
    m_stale = false;
    engineTrack = m_engineTrack;
  }
  // Runs after m_lock is released, on copies of both pointers, and writes the output's format into
  // the engine track.
  if (engineTrack && output) output->GetFormat(engineTrack.Get());
  return BO_OK;
}

// Needs a layout, otherwise BO_E_BUSY. A track without sources has no output and gives
// BO_E_NOTFOUND.
HRESULT CAudioTrack::GetOutputStream(IAudioSource** out) {
  if (!out) return BO_E_INVALIDARG;
  *out = nullptr;
  IBoUnknown* layout = nullptr;
  {
    std::lock_guard guard(m_lock);
    layout = m_layout;
  }
  if (!layout) return BO_E_BUSY;
  auto attributes = As<IAttributeContainer>(layout);
  const bool prepared = attributes && attributes->GetBool(AttrValid);
  // While the layout reports itself valid, the chain is used as it stands, even if stale;
  // otherwise a stale chain is rebuilt first.
  if (!prepared && ChainStale()) {
    if (HRESULT hr = BuildChain(); hr != BO_OK) return hr;
  }
  std::lock_guard guard(m_lock);
  if (!m_output) return BO_E_NOTFOUND;
  return m_output.CopyTo(out);
}

// Callers must check both results: an effect that finds itself invalid gives BO_OK with valid set
// to false, while a broken layout limit returns its error code as well. Without a layout the
// limits are not checked.
HRESULT CAudioTrack::Validate(bool* valid) {
  if (!valid) return BO_E_INVALIDARG;
  *valid = true;
  for (auto& effect : m_effects.Snapshot()) {
    auto source = As<IAudioSource>(effect.Get());
    if (!source) return BO_E_NOTFOUND;
    if (HRESULT hr = source->IsValid(valid); hr != BO_OK) return hr;
    if (!*valid) return BO_OK;
  }
  if (auto layout = LayoutInternal()) {
    if (HRESULT hr = layout->CheckLimits(); hr != BO_OK) {
      *valid = false;
      return hr;
    }
  }
  return BO_OK;
}

// AddEffect returns an effect that is already there, so its settings are overwritten instead of a
// second one being added. A value whose getter fails is left as it is in the target. The overlap
// proxy is not copied, since it belongs to the overlap of a neighbouring track.
HRESULT CAudioTrack::CopyEffects(IAudioTrack* other) {
  if (!other) return BO_E_INVALIDARG;
  HRESULT result = BO_OK;
  for (ULONG type : {kEffectFade, kEffectOverlap, kEffectGap, kEffectTruncate}) {
    InterfacePtr<IAudioEffect> from, to;
    if (other->FindEffect(type, from.Put()) != BO_OK) continue;
    result = AddEffect(type, to.Put());
    if (result != BO_OK) continue;
    if (type == kEffectFade) {
      auto a = As<IFadeInFadeOut>(from.Get());
      auto b = As<IFadeInFadeOut>(to.Get());
      if (!a || !b) continue;
      ULONG value = 0;
      double exponent = 0;
      if (a->GetCurveType(&value) == BO_OK) b->SetCurveType(value);
      if (a->GetFadeInLength(&value) == BO_OK) b->SetFadeInLength(value);
      if (a->GetFadeOutLength(&value) == BO_OK) b->SetFadeOutLength(value);
      if (a->GetExponent(&exponent) == BO_OK) b->SetExponent(exponent);
    } else if (type == kEffectOverlap) {
      auto a = As<IOverlapEffect>(from.Get());
      auto b = As<IOverlapEffect>(to.Get());
      ULONG overlap = 0, split = 0;
      if (a && b && a->GetOverlap(&overlap, &split) == BO_OK) b->SetOverlap(overlap, split);
    } else if (type == kEffectGap) {
      auto a = As<IGapEffect>(from.Get());
      auto b = As<IGapEffect>(to.Get());
      ULONG value = 0;
      if (a && b && a->GetLeadingGap(&value) == BO_OK) b->SetLeadingGap(value);
      if (a && b && a->GetTrailingGap(&value) == BO_OK) b->SetTrailingGap(value);
    } else {
      auto a = As<ITruncateEffect>(from.Get());
      auto b = As<ITruncateEffect>(to.Get());
      ULONG value = 0;
      if (a && b && a->GetStartTrim(&value) == BO_OK) b->SetStartTrim(value);
      if (a && b && a->GetEndTrim(&value) == BO_OK) b->SetEndTrim(value);
    }
  }
  return result;
}

// ---------------------------------------------------------------------------------------------
// Layout and engine track

HRESULT CAudioTrack::GetLayout(IBoUnknown** layout) {
  if (!layout) return BO_E_INVALIDARG;
  std::lock_guard guard(m_lock);
  *layout = m_layout;
  if (!m_layout) return BO_E_BUSY;
  m_layout->AddRef();
  return BO_OK;
}

HRESULT CAudioTrack::SetLayout(IBoUnknown* layout) {
  // Stored without AddRef, so the pointer must be reset to null before the layout goes away.
  std::lock_guard guard(m_lock);
  m_layout = layout;
  return BO_OK;
}

// The engine track is stored before the build because BuildChain writes the output's format into
// it.
HRESULT CAudioTrack::Attach(IAttributeContainer* engineTrack) {
  if (!engineTrack) return BO_E_INVALIDARG;
  {
    std::lock_guard guard(m_lock);
    m_engineTrack.Assign(engineTrack);
  }
  if (auto registration = As<ICallbackRegistration>(engineTrack)) {
    registration->RegisterCallback(IAudioDataSource::kIid, Self());
  }
  MarkStale();
  return BuildChain();
}

HRESULT CAudioTrack::Detach() {
  InterfacePtr<IAttributeContainer> engineTrack;
  {
    std::lock_guard guard(m_lock);
    // Moved out under the lock, so a repeated Detach finds nothing and returns BO_OK, and the
    // unregister call runs without m_lock.
    engineTrack = std::move(m_engineTrack);
  }
  if (!engineTrack) return BO_OK;
  if (auto registration = As<ICallbackRegistration>(engineTrack.Get())) {
    registration->UnregisterCallback(IAudioDataSource::kIid, Self());
  }
  return BO_OK;
}

// Writes the current output's format to the engine track again, without rebuilding the chain.
HRESULT CAudioTrack::Refresh() {
  InterfacePtr<IAudioSource> output;
  InterfacePtr<IAttributeContainer> engineTrack;
  {
    std::lock_guard guard(m_lock);
    output = m_output;
    engineTrack = m_engineTrack;
  }
  if (!output || !engineTrack) return BO_E_NOTREADY;
  return output->GetFormat(engineTrack.Get());
}

HRESULT CAudioTrack::SetTrackNumber(ULONG number) {
  std::lock_guard guard(m_lock);
  m_trackNumber = number;
  return BO_OK;
}

HRESULT CAudioTrack::GetTrackNumber(ULONG* number) {
  if (!number) return BO_E_INVALIDARG;
  std::lock_guard guard(m_lock);
  *number = m_trackNumber;
  return BO_OK;
}

// ---------------------------------------------------------------------------------------------
// CD-Text

HRESULT CAudioTrack::SetString(ULONG id, const char16_t* text) {
  HRESULT hr = Levels::SetString(id, text);
  if (hr != BO_OK || !IsCdTextStringId(id)) return hr;
  auto sources = Sources();
  // A lone source gets the same CD-Text; with two or more the text stays on the track. The
  // source's answer does not affect the result.
  if (sources.size() == 1) sources.front()->SetString(id, text);
  return hr;
}

// An existing block comes back untouched. A new one gets default texts at once if the track has a
// source to take them from.
HRESULT CAudioTrack::AddLanguageBlock(ULONG language, IAttributeContainer** block) {
  if (GetLanguageBlock(language, block) == BO_OK) return BO_OK;
  HRESULT hr = Levels::AddLanguageBlock(language, block);
  if (hr == BO_OK) ApplyDefaultCdText(language & kLanguageMask);
  return hr;
}

HRESULT CAudioTrack::AddInterface(REFIID iid, IBoUnknown* object, bool query) {
  if (!object) return BO_E_INVALIDARG;
  return Levels::AddInterface(iid, object, query);
}

// Fills in the title and artist only where they are missing or empty, so text already entered
// survives. A missing source or language block counts as success.
HRESULT CAudioTrack::ApplyDefaultCdText(ULONG language) {
  auto sources = Sources();
  if (sources.empty()) return BO_OK;
  InterfacePtr<IAttributeContainer> block;
  if (GetLanguageBlock(language, block.Put()) != BO_OK || !block) return BO_OK;
  IAudioStream* source = sources.front().Get();
  auto title = ReadString(block.Get(), ATTR_TITLE);
  if (!title || title->empty()) {
    std::u16string text;
    if (source->GetBool(AttrIsCdTrack)) {
      std::u16string message;
      if (GetMessageTextEx(kMsgCdTrackTitle, language, &message) == BO_OK) {
        // The stored position counts from zero: position 0 with the text "Track %d" becomes "Track
        // 1".
        text = SubstituteTrackNumber(message, source->GetLong(ATTR_TRACK_POSITION_INDEX_ON_DISC) + 1);
      }
    } else if (auto name = ReadString(source, AttrSourceFileName)) {
      text = *name;
      // Cuts at the last dot, so "song.live.mp3" becomes "song.live". A name like ".mp3" leaves
      // nothing, and the check below then sets no title.
      if (size_t dot = text.rfind(u'.'); dot != std::u16string::npos) text.resize(dot);
    }
    if (!text.empty()) block->SetString(ATTR_TITLE, text.c_str());
  }
  auto artist = ReadString(block.Get(), ATTR_ARTIST_PERFORMER);
  if (!artist || artist->empty()) {
    std::u16string message;
    if (GetMessageTextEx(kMsgDefaultArtist, language, &message) == BO_OK) {
      block->SetString(ATTR_ARTIST_PERFORMER, message.c_str());
    }
  }
  return BO_OK;
}
