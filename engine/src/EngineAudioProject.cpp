#include "EngineAudioProject.h"

#include "EngineRootObject.h"
#include "runtime/AttributeIds.h"
#include "runtime/MakeObject.h"

template <ULONG Kind, class I>
HRESULT CEngineAudioProject<Kind, I>::Initialize() {
  if constexpr (Kind == 3 || Kind == 4) {
    if (HRESULT hr = MakeObject<CEngineDataProject>(m_inner.Put()); hr != BO_OK) return hr;
  }
  if (HRESULT hr = Forwarder::SetLong(ATTR_PROJECT_TYPE, Kind); hr != BO_OK) return hr;
  return AddDeviceCollection(this);
}

template <ULONG Kind, class I>
ULONG CEngineAudioProject<Kind, I>::GetLong(ULONG id) {
  if (id == ATTR_AUDIO_TRACK_COUNT) return GetTrackCount();
  return Forwarder::GetLong(id);
}

template <ULONG Kind, class I>
HRESULT CEngineAudioProject<Kind, I>::GetEngineObject(IBoUnknown** out) {
  if (!out) return BO_E_INVALIDARG;
  *out = nullptr;
  if (!m_inner) return BO_E_NOTFOUND;
  return m_inner->GetEngineObject(out);
}

template <ULONG Kind, class I>
HRESULT CEngineAudioProject<Kind, I>::GetInnerProject(IBoUnknown** out) {
  if (!out) return BO_E_INVALIDARG;
  *out = nullptr;
  if (!m_inner) return BO_E_NOTFOUND;
  *out = static_cast<IProjectEngine*>(m_inner.Get());
  (*out)->AddRef();
  return BO_OK;
}

template <ULONG Kind, class I>
HRESULT CEngineAudioProject<Kind, I>::InsertTrack(ULONG index, IAttributeContainer** track) {
  if (track) *track = nullptr;
  InterfacePtr<CEngineTrack> made;
  HRESULT hr = MakeObject<CEngineTrack>(made.Put());
  if (hr != BO_OK) return hr;
  std::lock_guard<std::mutex> guard(m_mutex);
  if (index == 0xFFFFFFFFu) index = static_cast<ULONG>(m_tracks.size());
  if (index > m_tracks.size()) return BO_E_OUTOFRANGE;
  m_tracks.insert(m_tracks.begin() + index, made);
  if (track) made.CopyTo(track);
  return BO_OK;
}

template <ULONG Kind, class I>
HRESULT CEngineAudioProject<Kind, I>::RemoveTrack(ULONG index) {
  InterfacePtr<IAttributeContainer> removed;
  std::lock_guard<std::mutex> guard(m_mutex);
  if (index >= m_tracks.size()) return BO_E_OUTOFRANGE;
  removed = m_tracks[index];
  m_tracks.erase(m_tracks.begin() + index);
  return BO_OK;
}

template <ULONG Kind, class I>
HRESULT CEngineAudioProject<Kind, I>::GetTrack(ULONG index, IAttributeContainer** track) {
  if (!track) return BO_E_INVALIDARG;
  *track = nullptr;
  std::lock_guard<std::mutex> guard(m_mutex);
  if (index >= m_tracks.size()) return BO_E_OUTOFRANGE;
  return m_tracks[index].CopyTo(track);
}

template <ULONG Kind, class I>
ULONG CEngineAudioProject<Kind, I>::GetTrackCount() {
  std::lock_guard<std::mutex> guard(m_mutex);
  return static_cast<ULONG>(m_tracks.size());
}

template class CEngineAudioProject<2, IEngineAudioProject2>;
template class CEngineAudioProject<3, IEngineAudioProject3>;
template class CEngineAudioProject<4, IEngineAudioProject4>;
