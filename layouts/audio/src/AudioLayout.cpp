// The audio layout object: construction by kind, the CD-Text routing of its attributes, the
// track list kept in step with the engine project's, the limits, the derived track state and
// the class factory's entries.
#include "audiolayout/AudioLayout.h"
#include "QueryAs.h"

#include <algorithm>

#include "audio/AudioTrack.h"
#include "audio/AudioUnits.h"
#include "platform/Apartment.h"
#include "runtime/AllocatorBlock.h"
#include "runtime/ClassIds.h"
#include "runtime/Enumerator.h"
#include "cache/CacheManager.h"
#include "runtime/MakeObject.h"

namespace {

// Keeps two parallel track lists, this object's m_items and the engine project's, at equal
// positions, so one index addresses both. Edits hold m_editLock for their whole run, while
// m_tracksLock covers just the short reads and writes of m_items; an edit takes the first before
// the second. Work on tracks runs over the snapshot from Tracks(), outside m_tracksLock. After a
// change of the list, the numbers, the overlap proxies and the track-at-once option are derived
// again from the new order. A factory call builds the object, then runs AdviseEngine, then hands
// out the requested interface.
const CLSID& EngineProjectClass(ULONG kind) {
  switch (kind) {
    case 2:
      return CLSID_EngineAudioProject2;
    case 3:
      return CLSID_EngineAudioProject3;
    default:
      return CLSID_EngineAudioProject4;
  }
}

}  // namespace

// Failures leave as thrown HRESULT values. A throw here means the destructor never runs, so
// nothing before the last line may need its cleanup. The range test comes first because
// EngineProjectClass maps every kind other than 2 and 3 to the class of kind 4.
CAudioLayout::CAudioLayout(ULONG kind) : m_kind(kind) {
  if (kind < 2 || kind > 4) throw BO_E_BUSY;
  if (HRESULT hr = BoCreate<IProjectEngine>(EngineProjectClass(kind), m_spProject.Put()); hr != BO_OK) throw hr;
  // A creation that answers BO_OK without an object still counts as failed.
  if (!m_spProject) throw BO_E_NOTCREATED;
  m_normalizeWorker.SetOwner(this);
}

HRESULT CAudioLayout::MakeCacheManager(ICacheManager** out) { return cache::MakeCacheManager(out); }

CAudioLayout::~CAudioLayout() {
  // Both workers end before a track goes, so no run reads a track that is being let go.
  ShutdownWorker();
  // Every track is let go whatever the edit lock says: a client that still holds one finds it
  // without layout or engine track, never with a link into this object.
  std::vector<InterfacePtr<IAudioTrackInternal>> tracks = Tracks();
  // The snapshot holds its own references, so the tracks outlive the clearing of m_items below and
  // are released when this body ends, outside m_tracksLock.
  for (auto& track : tracks) {
    track->SetLayout(nullptr);
    track->Detach();
  }
  // A second pass, so every track has lost its layout and engine track before the first proxy is
  // taken off.
  for (auto& track : tracks) track->RemoveEffect(kEffectOverlapProxy);
  {
    std::lock_guard guard(m_tracksLock);
    m_items.clear();
  }
  if (auto engine = EngineTracks()) {
    // Removes from the end until the engine's list is empty. A refused removal leaves the count
    // unchanged, so without the break the loop would not end.
    while (engine->GetTrackCount() > 0) {
      if (engine->RemoveTrack(engine->GetTrackCount() - 1) != BO_OK) break;
    }
  }
  LogLevel2(u"CAudioLayout::~CAudioLayout exit\n");
  SetCurrentEntry(nullptr);
}

// ---------------------------------------------------------------------------------------------
// Attributes

ULONG CAudioLayout::CurrentLanguage() { return Template::GetLong(AttrCdTextLanguage) & kLanguageMask; }

// CD-Text values live in one block per language, and the current language picks the block. Without
// such a block the answer is 0, which a caller cannot tell from a stored 0.
ULONG CAudioLayout::GetLong(ULONG id) {
  if (!IsCdTextLongId(id)) return Template::GetLong(id);
  auto block = Block(CurrentLanguage());
  return block ? block->GetLong(id) : 0;
}

// Three routes: the language selector goes to the layout and all its blocks, CD-Text values go to
// the current language's block, and other ids go to the base. Unlike GetLong, a missing block is
// reported, as BO_E_BUSY.
HRESULT CAudioLayout::SetLong(ULONG id, ULONG value) {
  if (id == AttrCdTextLanguage) {
    // Masked before it is stored, as CurrentLanguage and SetLongArray mask too; block lookups
    // compare the masked form.
    value &= kLanguageMask;
    if (HRESULT hr = Template::SetLong(id, value); hr != BO_OK) return hr;
    for (ULONG language : Languages()) {
      auto block = Block(language);
      if (!block) continue;
      if (HRESULT hr = block->SetLong(id, value); hr != BO_OK) return hr;
    }
    return BO_OK;
  }
  // A block's own language cannot be changed through the layout; blocks for other languages come
  // from SetLongArray with AttrCdTextLanguages.
  if (id == AttrCdTextBlockLanguage) return BO_E_ATTRIBUTELOCKED;
  if (!IsCdTextLongId(id)) return Template::SetLong(id, value);
  auto block = Block(CurrentLanguage());
  return block ? block->SetLong(id, value) : BO_E_BUSY;
}

HRESULT CAudioLayout::GetString(ULONG id, char16_t** text) {
  if (!IsCdTextStringId(id)) return Template::GetString(id, text);
  auto block = Block(CurrentLanguage());
  return block ? block->GetString(id, text) : BO_E_BUSY;
}

HRESULT CAudioLayout::SetString(ULONG id, const char16_t* text) {
  if (!IsCdTextStringId(id)) return Template::SetString(id, text);
  auto block = Block(CurrentLanguage());
  return block ? block->SetString(id, text) : BO_E_BUSY;
}

// The language list is computed from the blocks that exist and is not read as a stored attribute.
HRESULT CAudioLayout::GetLongArray(ULONG id, ULONG** values, ULONG* count) {
  if (id != AttrCdTextLanguages) return Template::GetLongArray(id, values, count);
  if (!values || !count) return BO_E_BUSY;
  return GetLanguages(values, count);
}

// The listed languages become the layout's blocks, on the layout and on every track: missing
// blocks are made, blocks of languages not listed are removed with their texts. A current
// language that goes is replaced by the first listed one.
HRESULT CAudioLayout::SetLongArray(ULONG id, const ULONG* values, ULONG count) {
  if (id != AttrCdTextLanguages) return Template::SetLongArray(id, values, count);
  if (count != 0 && !values) return BO_E_INVALIDARG;
  std::vector<ULONG> wanted;
  for (ULONG i = 0; i < count; ++i) {
    const ULONG language = values[i] & kLanguageMask;
    // Duplicates are dropped after masking and the first occurrence keeps its place: 9, 7, 9
    // becomes 9, 7 if the mask leaves these values alone. The order matters because the front
    // entry may become the current language below.
    if (std::find(wanted.begin(), wanted.end(), language) == wanted.end()) wanted.push_back(language);
  }
  auto tracks = Tracks();
  std::vector<InterfacePtr<ICdTextContainer>> containers;
  for (auto& track : tracks) {
    // A track that offers no CD-Text container is passed over.
    if (auto container = As<ICdTextContainer>(track.Get())) containers.push_back(container);
  }
  // Missing blocks are added on the layout and the tracks before any block is removed, so a failed
  // addition returns with no text deleted yet.
  for (ULONG language : wanted) {
    if (HRESULT hr = AddLanguageBlock(language, nullptr); hr != BO_OK) return hr;
    for (auto& container : containers) {
      if (HRESULT hr = container->AddLanguageBlock(language, nullptr); hr != BO_OK) return hr;
    }
  }
  auto unwanted = [&](ULONG language) { return std::find(wanted.begin(), wanted.end(), language) == wanted.end(); };
  for (ULONG language : Languages()) {
    if (unwanted(language)) RemoveLanguageBlock(language);
  }
  // Each track is asked for its own languages, since it may hold blocks that the layout never had.
  for (auto& container : containers) {
    AllocatorBlock<ULONG> held(container.Get());
    ULONG heldCount = 0;
    if (container->GetLanguages(held.Put(), &heldCount) != BO_OK) continue;
    for (ULONG i = 0; i < heldCount; ++i) {
      if (unwanted(held[i])) container->RemoveLanguageBlock(held[i]);
    }
  }
  // Runs after the first listed language has its block, so SetLong can pass the value on to it. An
  // empty list removes all blocks and leaves the current language value as it was.
  if (!wanted.empty() && unwanted(CurrentLanguage())) return SetLong(AttrCdTextLanguage, wanted.front());
  return BO_OK;
}

// Tracks and CD-Text containers are counted from the layout's own list, one of each per track;
// other ids are the engine project's to answer.
ULONG CAudioLayout::GetInterfaceCount(REFIID iid) {
  if (IsEqualGUID(iid, IAudioTrack::kIid) || IsEqualGUID(iid, ICdTextContainer::kIid)) return TrackCount();
  return m_spProject ? m_spProject->GetInterfaceCount(iid) : 0;
}

HRESULT CAudioLayout::AddInterface(REFIID iid, IBoUnknown* object, bool query) {
  if (!object) return BO_E_INVALIDARG;
  return Template::AddInterface(iid, object, query);
}

// ---------------------------------------------------------------------------------------------
// Engine project

HRESULT CAudioLayout::GetEngineObject(IBoUnknown** out) {
  if (!out) return BO_E_INVALIDARG;
  *out = nullptr;
  if (!m_spProject) return BO_E_NOTFOUND;
  // The engine project's own type attribute decides here, not m_kind. Types 3 and 4 have separate
  // interfaces, both usable as IEngineAudioProject; any other type answers BO_E_NOTFOUND.
  const ULONG type = m_spProject->GetLong(ATTR_PROJECT_TYPE);
  InterfacePtr<IEngineAudioProject> audio;
  if (type == 3) {
    InterfacePtr<IEngineAudioProject3> kind;
    if (kind.QueryFrom(m_spProject) != BO_OK) return BO_E_NOTFOUND;
    audio = kind;
  } else if (type == 4) {
    InterfacePtr<IEngineAudioProject4> kind;
    if (kind.QueryFrom(m_spProject) != BO_OK) return BO_E_NOTFOUND;
    audio = kind;
  } else {
    return BO_E_NOTFOUND;
  }
  return audio->GetInnerProject(out);
}

InterfacePtr<IEngineTrackList> CAudioLayout::EngineTracks() { return As<IEngineTrackList>(m_spProject.Get()); }

HRESULT CAudioLayout::AdviseEngine() {
  if (HRESULT hr = Template::AdviseEngine(); hr != BO_OK) return hr;
  ULONG language = 0;
  // No default language is not an error: the layout then starts without a block made here.
  if (CdTextDefaultLanguage(&language) != BO_OK || language == 0) return BO_OK;
  language &= kLanguageMask;
  // The block is made before the language is selected, so SetLong finds it among the blocks it
  // updates. English gets a block as well when it is not the default, but the default stays
  // current.
  if (HRESULT hr = AddLanguageBlock(language, nullptr); hr != BO_OK) return hr;
  if (HRESULT hr = SetLong(AttrCdTextLanguage, language); hr != BO_OK) return hr;
  if (language != kLanguageEnglish) return AddLanguageBlock(kLanguageEnglish, nullptr);
  return BO_OK;
}

HRESULT CAudioLayout::OnThreadEvent(ULONG event, ULONG) {
  if (event == kWorkerThreadStarted) {
    HRESULT hr = plat::CoInitializeEx(nullptr, plat::COINIT_MULTITHREADED);
    return hr == S_OK || hr == S_FALSE || hr == RPC_E_CHANGED_MODE ? BO_OK : BO_E_GENERIC;
  }
  if (event == kWorkerThreadEnding) plat::CoUninitialize();
  return BO_OK;
}

// ---------------------------------------------------------------------------------------------
// Tracks

std::vector<InterfacePtr<IAudioTrackInternal>> CAudioLayout::Tracks() {
  std::vector<InterfacePtr<IAudioTrackInternal>> tracks;
  std::lock_guard guard(m_tracksLock);
  tracks.reserve(m_items.size());
  for (auto& item : m_items) tracks.push_back(As<IAudioTrackInternal>(item.Get()));
  return tracks;
}

ULONG CAudioLayout::TrackCount() {
  std::lock_guard guard(m_tracksLock);
  return static_cast<ULONG>(m_items.size());
}

// The list's result is dropped, so the position must already be checked against the count, as
// Insert does under m_editLock.
void CAudioLayout::ListInsert(ULONG position, IBoUnknown* track) {
  std::lock_guard guard(m_tracksLock);
  List::Insert(position, track);
}

void CAudioLayout::ListRemove(ULONG index) {
  std::lock_guard guard(m_tracksLock);
  List::RemoveAt(index);
}

HRESULT CAudioLayout::GetCount(ULONG* count) {
  std::lock_guard guard(m_tracksLock);
  return List::GetCount(count);
}

HRESULT CAudioLayout::GetItem(ULONG index, IBoUnknown** item) {
  std::lock_guard guard(m_tracksLock);
  return List::GetItem(index, item);
}

// The thread recorded in m_wiringThread passes first, whatever the state, so the layout's own
// wiring is not refused while a normalization or a burn state blocks clients. Otherwise levelling,
// a running preview, AttrValid or AttrPlaying each forbid edits.
bool CAudioLayout::IsModifiable() {
  if (m_wiringThread.load() == std::this_thread::get_id()) return true;
  if (m_levelling || m_previews.load() > 0) return false;
  return !Template::GetBool(AttrValid) && !Template::GetBool(AttrPlaying);
}

// Everything is checked before anything changes; a failure after the engine made its track
// takes every step back, so the layout and the engine project stay as they were.
HRESULT CAudioLayout::Insert(ULONG position, IBoUnknown* item) {
  std::lock_guard edit(m_editLock);
  if (!m_spProject) return BO_E_BUSY;
  if (!item) return BO_E_INVALIDARG;
  if (!IsModifiable()) return BO_E_NOTMODIFIABLE;
  auto track = As<IAudioTrackInternal>(item);
  if (!track) return BO_E_INVALIDARG;
  const ULONG count = TrackCount();
  if (position == kListEnd) position = count;
  if (position > count) return BO_E_INVALIDARG;
  InterfacePtr<IBoUnknown> owner;
  if (track->GetLayout(owner.Put()) == BO_OK) return BO_E_INVALIDARG;  // in this or another layout already
  // Tested with "at least" because one more track is about to come; CheckLimits uses "more than"
  // once the track is in.
  if (LimitCount() >= kMaxAudioTracks) return BO_E_TOOMANYTRACKS;
  auto engine = EngineTracks();
  if (!engine) return BO_E_NOTFOUND;
  InterfacePtr<IAttributeContainer> engineTrack;
  if (HRESULT hr = engine->InsertTrack(position, engineTrack.Put()); hr != BO_OK) return hr;
  if (!engineTrack) {
    // The engine reported success without handing out a track, so its new entry is removed to keep
    // both lists equally long.
    engine->RemoveTrack(position);
    return BO_E_NOTCREATED;
  }
  // Listed before it is wired, because RenumberTracks, ConnectOverlaps and UpdateDisableTao walk
  // m_items and must see the new track.
  ListInsert(position, item);
  bool undo = true;
  // Runs on each return from here on unless undo was cleared. The track leaves both lists first;
  // only then are the remaining tracks renumbered and their overlaps joined across the closed gap.
  ScopeGuard rollback([&] {
    if (!undo) return;
    track->Detach();
    ListRemove(position);
    track->SetLayout(nullptr);
    engine->RemoveTrack(position);
    RenumberTracks();
    ConnectOverlaps();
    UpdateDisableTao();
  });
  HRESULT hr = track->SetLayout(static_cast<IAudioLayout*>(this));
  if (hr == BO_OK) hr = track->Attach(engineTrack.Get());
  if (hr == BO_OK) hr = RenumberTracks();
  if (hr == BO_OK) hr = ConnectOverlaps();
  if (hr == BO_OK) hr = UpdateDisableTao();
  if (hr == BO_OK) {
    // The new track is given the layout's language list, so its CD-Text blocks match those of the
    // tracks already there. The block object frees the array on every path.
    AllocatorBlock<ULONG> languages(static_cast<ISharedAllocator*>(static_cast<IAudioLayout*>(this)));
    ULONG languageCount = 0;
    if (GetLanguages(languages.Put(), &languageCount) == BO_OK) {
      if (auto container = As<IAttributeContainer>(track.Get())) {
        hr = container->SetLongArray(AttrCdTextLanguages, languages.Get(), languageCount);
      }
    }
  }
  // Comes last because the total length needs the new track listed with its output stream.
  // Exceeding a limit here undoes the whole insert.
  if (hr == BO_OK) hr = CheckLimits();
  if (hr != BO_OK) return hr;
  undo = false;
  return BO_OK;
}

// The engine removes its track first: when it refuses, the track stays listed, attached and
// wired as before.
HRESULT CAudioLayout::RemoveAt(ULONG index) {
  std::lock_guard edit(m_editLock);
  if (!IsModifiable()) return BO_E_NOTMODIFIABLE;
  InterfacePtr<IBoUnknown> item;
  if (HRESULT hr = GetItem(index, item.Put()); hr != BO_OK) return hr;
  auto track = As<IAudioTrackInternal>(item.Get());
  auto engine = EngineTracks();
  if (!track || !engine) return BO_E_NOTFOUND;
  // Proxies point at overlaps of neighbouring tracks, so all are taken off before a track goes.
  // When the engine or a track refuses, ConnectOverlaps builds them again from the unchanged list.
  for (auto& each : Tracks()) {
    if (HRESULT hr = each->RemoveEffect(kEffectOverlapProxy); hr != BO_OK) {
      ConnectOverlaps();
      return hr;
    }
  }
  if (HRESULT hr = engine->RemoveTrack(index); hr != BO_OK) {
    ConnectOverlaps();
    return hr;
  }
  // The references in item and track keep the object alive after ListRemove drops the list's own.
  track->Detach();
  track->SetLayout(nullptr);
  ListRemove(index);
  HRESULT hr = RenumberTracks();
  if (hr == BO_OK) hr = ConnectOverlaps();
  if (hr == BO_OK) hr = UpdateDisableTao();
  return hr;
}

// to counts positions without the moved track. A refused insert puts the track back where it
// was.
HRESULT CAudioLayout::Move(ULONG from, ULONG to) {
  // RemoveAt and Insert below lock m_editLock again on this thread, so the lock must allow
  // re-entry. Holding it throughout keeps other edits from seeing the list without the track.
  std::lock_guard edit(m_editLock);
  if (!IsModifiable()) return BO_E_NOTMODIFIABLE;
  InterfacePtr<IBoUnknown> item;
  if (HRESULT hr = GetItem(from, item.Put()); hr != BO_OK) return hr;
  if (to != kListEnd && to >= TrackCount()) return BO_E_INVALIDARG;
  if (HRESULT hr = RemoveAt(from); hr != BO_OK) return hr;
  // With tracks A, B, C, Move(0, 2) first leaves B, C; inserting at 2 then gives B, C, A. kListEnd
  // passes through and appends.
  HRESULT hr = Insert(to, item.Get());
  if (hr != BO_OK) Insert(from, item.Get());
  return hr;
}

// Numbers count from 0 and follow list order, so they must be set again after every insert or
// removal.
HRESULT CAudioLayout::RenumberTracks() {
  auto tracks = Tracks();
  for (size_t i = 0; i < tracks.size(); ++i) {
    if (HRESULT hr = tracks[i]->SetTrackNumber(static_cast<ULONG>(i)); hr != BO_OK) return hr;
    if (auto attributes = As<IAttributeContainer>(tracks[i].Get())) attributes->SetLong(AttrTrackIndex, static_cast<ULONG>(i));
  }
  return BO_OK;
}

// Rebuilds the proxies from nothing, so it can be called in any state and repeated. A track with
// an overlap effect gives the following track a proxy connected to it. With overlaps on tracks 0
// and 2 of three, only track 1 gets a proxy, as track 2 has no follower.
HRESULT CAudioLayout::ConnectOverlaps() {
  WiringScope wiring(this);
  auto tracks = Tracks();
  for (auto& track : tracks) {
    if (HRESULT hr = track->RemoveEffect(kEffectOverlapProxy); hr != BO_OK) return hr;
  }
  for (size_t i = 0; i + 1 < tracks.size(); ++i) {
    InterfacePtr<IAudioEffect> overlap;
    if (tracks[i]->FindEffect(kEffectOverlap, overlap.Put()) != BO_OK) continue;
    InterfacePtr<IAudioEffect> proxy;
    if (HRESULT hr = tracks[i + 1]->AddEffect(kEffectOverlapProxy, proxy.Put()); hr != BO_OK) return hr;
    auto connect = As<IOverlapProxy>(proxy.Get());
    if (!connect) return BO_E_NOTFOUND;
    if (HRESULT hr = connect->Connect(overlap.Get()); hr != BO_OK) return hr;
  }
  return BO_OK;
}

// The option is written in both directions: normalization or any overlap or gap effect sets it,
// and it is cleared again once none of these is left.
HRESULT CAudioLayout::UpdateDisableTao() {
  bool disable = Template::GetBool(AttrNormalizeTracks);
  for (auto& track : Tracks()) {
    if (disable) break;
    disable = track->FindEffect(kEffectOverlap, nullptr) == BO_OK || track->FindEffect(kEffectGap, nullptr) == BO_OK;
  }
  Template::SetBool(ATTR_DISABLE_TRACK_AT_ONCE_RECORDING_OPTION, disable);
  return BO_OK;
}

HRESULT CAudioLayout::GetTotalLength(ULONG* blocks) {
  // Summed in 64 bits and capped on output: 3,000,000,000 and 2,000,000,000 blocks give
  // 4,294,967,295, where a 32-bit sum would wrap to 705,032,704 and look short enough for
  // CheckLimits.
  ULONGLONG total = 0;
  for (auto& track : Tracks()) {
    InterfacePtr<IAudioSource> output;
    // A track without an output stream adds nothing; a stream that cannot tell its length fails
    // the call.
    if (track->GetOutputStream(output.Put()) != BO_OK || !output) continue;
    ULONG length = 0;
    if (HRESULT hr = output->GetLength(&length); hr != BO_OK) return hr;
    total += length;
  }
  if (blocks) *blocks = static_cast<ULONG>(std::min<ULONGLONG>(total, 0xFFFFFFFFull));
  return BO_OK;
}

HRESULT CAudioLayout::CheckLimits() {
  ULONG total = 0;
  if (HRESULT hr = GetTotalLength(&total); hr != BO_OK) return hr;
  // A total of exactly kMaxAudioBlocks is already too long, while exactly kMaxAudioTracks tracks
  // are still accepted.
  if (total >= kMaxAudioBlocks) return BO_E_TOOLONG;
  if (LimitCount() > kMaxAudioTracks) return BO_E_TOOMANYTRACKS;
  return BO_OK;
}

// Collects the sources of all tracks in track order before anything is handed out, so on failure
// the caller keeps a null pointer. On success the caller owns the enumerator's reference.
HRESULT CAudioLayout::EnumSources(IBoUnknown** enumerator) {
  if (!enumerator) return BO_E_INVALIDARG;
  *enumerator = nullptr;
  std::vector<InterfacePtr<IBoUnknown>> sources;
  for (auto& track : Tracks()) {
    if (!track) return BO_E_NOTFOUND;
    if (HRESULT hr = track->AppendSources(&sources); hr != BO_OK) return hr;
  }
  InterfacePtrVector<IBoUnknown> items(sources.begin(), sources.end());
  InterfacePtr<IEnumerator> made;
  if (MakeEnumerator(items, made.Put()) != BO_OK) return BO_E_OUTOFMEMORY;
  *enumerator = made.Detach();
  return BO_OK;
}

// ---------------------------------------------------------------------------------------------
// Making tracks

// A made track is handed out without a link to the layout: Insert makes it, so a track the
// client never inserts holds no pointer into a layout that may go before it.
HRESULT CAudioLayout::CreateCdTrack(IAudioTrack** out, char16_t drive, ULONG trackNumber) {
  return MakeTrack(out, [&](CAudioTrack* track, IAudioSource** source) {
    return track->AddSourceFromCdTrack(drive, trackNumber, source);
  });
}

HRESULT CAudioLayout::CreateTrack(IAudioTrack** out, const char16_t* path) {
  // A null path gives a track without sources, which SplitTrack fills itself.
  if (!path) {
    return MakeTrack(out, nullptr);
  }
  return MakeTrack(out, [&](CAudioTrack* track, IAudioSource** source) { return track->AddSourceFromFile(path, source); });
}

HRESULT CAudioLayout::MakeTrack(IAudioTrack** out, const std::function<HRESULT(CAudioTrack*, IAudioSource**)>& bind) {
  if (!out) return BO_E_INVALIDARG;
  *out = nullptr;
  InterfacePtr<CAudioTrack> track;
  if (MakeObject<CAudioTrack>(track.Put()) != BO_OK) return BO_E_OUTOFMEMORY;
  // The callback makes the source and Insert lists it in the track. If either fails, the local
  // pointer releases the unfinished track and the caller is left with null.
  if (bind) {
    InterfacePtr<IAudioSource> source;
    HRESULT hr = bind(track.Get(), source.Put());
    if (hr == BO_OK) hr = track->Insert(kListEnd, source.Get());
    if (hr != BO_OK) return hr;
  }
  *out = static_cast<IAudioTrackInternal*>(track.Detach());
  return BO_OK;
}

HRESULT CAudioLayout::CreatePlaylist(IPlaylist** playlist) {
  if (!IsModifiable()) return BO_E_NOTMODIFIABLE;
  if (!playlist) return BO_E_INVALIDARG;
  *playlist = nullptr;
  try {
    // Passing true brings numbers, overlaps and tracks up to date but neither adds, removes nor
    // runs normalization.
    if (HRESULT hr = UpdateLayout(true); hr != BO_OK) return hr;
    return ::CreatePlaylist(static_cast<IPlaylistOwner*>(this), playlist);
  } catch (HRESULT code) {
    return code;
  } catch (...) {
    return BO_E_OUTOFMEMORY;
  }
}

HRESULT CAudioLayout::GetTrack(ULONG index, IAudioTrack** track) {
  if (!track) return BO_E_INVALIDARG;
  *track = nullptr;
  // The snapshot's reference is detached into the output, so the caller must release it.
  auto tracks = Tracks();
  if (index >= tracks.size()) return E_FAIL;
  *track = static_cast<IAudioTrack*>(tracks[index].Detach());
  return BO_OK;
}

HRESULT CAudioLayout::CheckPreview() {
  if (m_levelling || Template::GetBool(AttrValid)) return BO_E_NOTMODIFIABLE;
  return BO_OK;
}

HRESULT CAudioLayout::BeginPreview() {
  // Does not wait: with an edit running on another thread the preview is refused at once. Check
  // and count happen under the lock, so no edit can start between them; afterwards IsModifiable
  // refuses edits because the count is above 0.
  std::unique_lock edit(m_editLock, std::try_to_lock);
  if (!edit.owns_lock()) return BO_E_NOTMODIFIABLE;  // an edit runs
  if (HRESULT hr = CheckPreview(); hr != BO_OK) return hr;
  ++m_previews;
  return BO_OK;
}

HRESULT CAudioLayout::EndPreview() {
  ULONG count = m_previews.load();
  // The count is unsigned, so a plain decrement at 0 would wrap and block edits for good. A failed
  // exchange reloads count and tries again; after two begins, three ends give 1, 0, 0.
  while (count > 0 && !m_previews.compare_exchange_weak(count, count - 1)) {
  }
  return BO_OK;
}

bool CAudioLayout::GetBool(ULONG id) {
  // A preview shows as playing without the stored attribute being touched.
  if (id == AttrPlaying && m_previews.load() > 0) return true;
  return Template::GetBool(id);
}

// ---------------------------------------------------------------------------------------------
// Derived state

HRESULT CAudioLayout::UpdateLayout(bool skipEffects) {
  WiringScope wiring(this);
  if (HRESULT hr = RenumberTracks(); hr != BO_OK) return hr;
  if (HRESULT hr = ConnectOverlaps(); hr != BO_OK) return hr;
  if (!skipEffects) {
    if (Template::GetBool(AttrNormalizeTracks)) {
      if (HRESULT hr = AddNormalizationEffects(); hr != BO_OK) return hr;
      InterfacePtr<IAttributeContainer> entry = CurrentEntry();
      // Normalizing needs a current entry to run against, so calling with normalization on and no
      // entry set answers BO_E_BUSY.
      if (!entry) return BO_E_BUSY;
      if (HRESULT hr = OnNormalize(CurrentProgress().Get(), entry.Get()); hr != BO_OK) return hr;
    } else {
      RemoveNormalizationEffects();
    }
  }
  for (auto& track : Tracks()) {
    if (HRESULT hr = track->Refresh(); hr != BO_OK) return hr;
  }
  return BO_OK;
}

HRESULT CAudioLayout::AddNormalizationEffects() {
  WiringScope wiring(this);
  for (auto& track : Tracks()) {
    if (HRESULT hr = track->AddEffect(kEffectNormalization, nullptr); hr != BO_OK) return hr;
  }
  return BO_OK;
}

HRESULT CAudioLayout::RemoveNormalizationEffects() {
  WiringScope wiring(this);
  // Results are ignored, so one track's refusal does not keep the effect on the others.
  for (auto& track : Tracks()) track->RemoveEffect(kEffectNormalization);
  return BO_OK;
}

InterfacePtr<IAttributeContainer> CAudioLayout::CurrentEntry() {
  std::lock_guard guard(m_entryLock);
  return m_entry;
}

void CAudioLayout::SetCurrentEntry(IAttributeContainer* entry) {
  // Declared before the guard so that it is destroyed after it: the old entry's reference is
  // released once m_entryLock is free, and code run by that release can take the lock.
  InterfacePtr<IAttributeContainer> old;
  std::lock_guard guard(m_entryLock);
  old = std::move(m_entry);
  m_entry.Assign(entry);
}

// ---------------------------------------------------------------------------------------------
// Class factory

namespace {

HRESULT CreateAudioLayoutOfKind(ULONG kind, REFIID iid, void** out) {
  if (!out) return BO_E_INVALIDARG;
  *out = nullptr;
  InterfacePtr<CAudioLayout> layout;
  if (HRESULT hr = MakeObject<CAudioLayout>(layout.Put(), kind); hr != BO_OK) return hr;
  // If this fails, the local pointer drops the only reference held here and the layout goes. On
  // success QueryInterface gives the client its own reference before the local one ends.
  if (HRESULT hr = layout->AdviseEngine(); hr != BO_OK) return hr;
  return layout->QueryInterface(iid, out);
}

}  // namespace

HRESULT CreateAudioLayout2(REFIID iid, void** out) { return CreateAudioLayoutOfKind(2, iid, out); }
HRESULT CreateAudioLayout3(REFIID iid, void** out) { return CreateAudioLayoutOfKind(3, iid, out); }
HRESULT CreateAudioLayout4(REFIID iid, void** out) { return CreateAudioLayoutOfKind(4, iid, out); }
