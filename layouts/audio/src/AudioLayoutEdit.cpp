// Track editing: join a run of tracks into one, merge one track into another, split a track
// into one track per source. Sources are shared by reference, so these move references
// between source lists. Each edit either completes or leaves the layout as it found it, and
// answers its first failure.
#include "audiolayout/AudioLayout.h"
#include "QueryAs.h"

namespace {

std::vector<InterfacePtr<IAudioStream>> SourcesOf(IAudioTrack* track, HRESULT* result) {
  std::vector<InterfacePtr<IAudioStream>> sources;
  auto list = As<IAudioStreamList>(track);
  ULONG count = 0;
  *result = list ? list->GetCount(&count) : BO_E_NOTFOUND;
  for (ULONG i = 0; i < count && *result == BO_OK; ++i) {
    InterfacePtr<IAudioStream> source;
    *result = list->GetItem(i, source.Put());
    if (*result == BO_OK) sources.push_back(source);
  }
  return sources;
}

// Sources appended to a track for an edit, taken off again when the edit fails: each goes
// back to the track it came from as its owner.
class AppendedSources {
 public:
  explicit AppendedSources(IAudioTrack* target) : m_target(target), m_list(As<IAudioStreamList>(target)) {
    if (m_list) m_list->GetCount(&m_start);
  }
  HRESULT Append(IAudioStream* source, IAudioTrack* from) {
    if (!m_list) return BO_E_NOTFOUND;
    if (HRESULT hr = m_list->Insert(kListEnd, source); hr != BO_OK) return hr;
    m_moved.push_back({InterfacePtr<IAudioStream>(source), InterfacePtr<IAudioTrack>(from)});
    return BO_OK;
  }
  // Whether the target had its merge effect before the edit.
  void NoteMergeEffect() { m_hadMerge = m_target->FindEffect(kEffectMerge, nullptr) == BO_OK; }
  void Undo() {
    if (!m_list) return;
    for (size_t i = m_moved.size(); i-- > 0;) m_list->RemoveAt(m_start + static_cast<ULONG>(i));
    for (auto& [source, from] : m_moved) {
      if (auto owned = As<IAudioSource>(source.Get())) owned->SetOwner(from.Get());
    }
    if (!m_hadMerge) m_target->RemoveEffect(kEffectMerge);
  }

 private:
  IAudioTrack* m_target;  // not owned: the caller holds it
  InterfacePtr<IAudioStreamList> m_list;
  ULONG m_start = 0;
  bool m_hadMerge = true;
  std::vector<std::pair<InterfacePtr<IAudioStream>, InterfacePtr<IAudioTrack>>> m_moved;
};

}  // namespace

HRESULT CAudioLayout::JoinTracks(ULONG first, ULONG last) {
  std::lock_guard edit(m_editLock);
  if (!IsModifiable()) return BO_E_NOTMODIFIABLE;
  const ULONG count = TrackCount();
  if (first >= last || first >= count || last >= count) return BO_E_INVALIDARG;
  auto tracks = Tracks();
  IAudioTrackInternal* target = tracks[first].Get();
  AppendedSources appended(target);
  appended.NoteMergeEffect();
  HRESULT hr = BO_OK;
  for (ULONG i = first + 1; i <= last && hr == BO_OK; ++i) {
    for (auto& source : SourcesOf(tracks[i].Get(), &hr)) {
      if (hr != BO_OK) break;
      hr = appended.Append(source.Get(), tracks[i].Get());
    }
  }
  if (hr == BO_OK) hr = target->AddEffect(kEffectMerge, nullptr);
  if (hr != BO_OK) {
    appended.Undo();
    return hr;
  }
  // Removed from the end, so the positions of those still to go do not move; a refused
  // removal puts back the tracks already removed.
  ULONG removedDownTo = last + 1;
  for (ULONG i = last; i > first; --i) {
    if ((hr = RemoveAt(i)) != BO_OK) break;
    removedDownTo = i;
  }
  if (hr != BO_OK) {
    for (ULONG i = removedDownTo; i <= last; ++i) Insert(i, tracks[i].Get());
    appended.Undo();
    return hr;
  }
  return BO_OK;
}

HRESULT CAudioLayout::MergeTracks(ULONG target, ULONG source) {
  std::lock_guard edit(m_editLock);
  if (!IsModifiable()) return BO_E_NOTMODIFIABLE;
  const ULONG count = TrackCount();
  if (count == 0 || target >= count || target == source || source >= count) return BO_E_INVALIDARG;
  auto tracks = Tracks();
  IAudioTrackInternal* a = tracks[target].Get();
  IAudioTrackInternal* b = tracks[source].Get();
  HRESULT hr = BO_OK;
  auto sources = SourcesOf(b, &hr);
  if (hr != BO_OK) return hr;
  AppendedSources appended(a);
  appended.NoteMergeEffect();
  for (auto& each : sources) {
    if ((hr = appended.Append(each.Get(), b)) != BO_OK) break;
  }
  if (hr == BO_OK) hr = a->AddEffect(kEffectMerge, nullptr);
  if (hr == BO_OK) hr = RemoveAt(source);
  if (hr != BO_OK) appended.Undo();
  return hr;
}

// The pieces take the split track's place in source order. The limit is tested for every
// piece at once, and a piece that cannot be made puts the split track back whole.
HRESULT CAudioLayout::SplitTrack(ULONG index) {
  std::lock_guard edit(m_editLock);
  if (!IsModifiable()) return BO_E_NOTMODIFIABLE;
  InterfacePtr<IBoUnknown> item;
  if (HRESULT hr = GetItem(index, item.Put()); hr != BO_OK) return hr;
  auto original = As<IAudioTrackInternal>(item.Get());
  if (!original) return BO_E_NOTFOUND;
  HRESULT hr = BO_OK;
  auto sources = SourcesOf(original.Get(), &hr);
  if (hr != BO_OK) return hr;
  if (sources.size() <= 1) return BO_OK;
  if (LimitCount() - 1 + sources.size() > kMaxAudioTracks) return BO_E_TOOMANYTRACKS;
  if ((hr = RemoveAt(index)) != BO_OK) return hr;
  ULONG inserted = 0;
  for (size_t j = 0; j < sources.size() && hr == BO_OK; ++j) {
    InterfacePtr<IAudioTrack> piece;
    hr = CreateTrack(piece.Put(), nullptr);
    auto list = As<IAudioStreamList>(piece.Get());
    if (hr == BO_OK) hr = list ? list->Insert(kListEnd, sources[j].Get()) : BO_E_NOTFOUND;
    if (hr == BO_OK) {
      auto from = As<ICdTextContainer>(sources[j].Get());
      auto to = As<ICdTextContainer>(piece.Get());
      if (from && to) hr = to->CopyCdText(from.Get());
    }
    if (hr == BO_OK) hr = Insert(index + static_cast<ULONG>(j), piece.Get());
    if (hr == BO_OK) ++inserted;
    if (hr == BO_OK) {
      auto internal = As<IAudioTrackInternal>(piece.Get());
      hr = internal ? internal->CopyEffects(original.Get()) : BO_E_NOTFOUND;
    }
  }
  if (hr == BO_OK) hr = ConnectOverlaps();
  if (hr == BO_OK) return BO_OK;
  for (ULONG k = inserted; k-- > 0;) RemoveAt(index + k);
  for (auto& source : sources) {
    if (auto owned = As<IAudioSource>(source.Get())) owned->SetOwner(static_cast<IAudioTrack*>(original.Get()));
  }
  Insert(index, original.Get());
  return hr;
}
