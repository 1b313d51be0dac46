#pragma once
// CTrackListOwnerBase<Derived>: a playlist owner over a plain list of tracks that the holder
// makes and keeps, for players without an audio project (the client while no layout is served,
// tests). It is also the tracks' layout (hand it to IAudioTrackInternal::SetLayout); edits are
// refused while a preview stream is open. Nothing prepares or levels it, so preview is never
// refused. Derived classes override what they need and name themselves (kClassName).
// Threads: the list is filled before the playlist is made and not changed while it lives; the
// count is an atomic.
#include <atomic>
#include <vector>

#include "audio/Playlist.h"
#include "runtime/AttributeForwarder.h"
#include "runtime/InterfacePtr.h"

template <class Derived>
class CTrackListOwnerBase
    : public CAttributeForwarder<Derived, IAttributeContainer, IAudioLayoutInternal, IPlaylistOwner> {
 public:
  std::vector<InterfacePtr<IAudioTrack>> tracks;

  HRESULT GetTrackCount(ULONG* count) override {
    if (!count) return BO_E_INVALIDARG;
    *count = static_cast<ULONG>(tracks.size());
    return BO_OK;
  }
  HRESULT GetTrack(ULONG index, IAudioTrack** track) override {
    if (!track) return BO_E_INVALIDARG;
    *track = nullptr;
    if (index >= tracks.size()) return E_FAIL;
    return tracks[index].CopyTo(track);
  }
  // A track without an output adds 0.
  HRESULT GetTotalLength(ULONG* blocks) override {
    if (!blocks) return BO_E_INVALIDARG;
    ULONG total = 0;
    for (auto& track : tracks) {
      InterfacePtr<IAudioSource> out;
      ULONG length = 0;
      if (track->GetOutputStream(out.Put()) == BO_OK && out->GetLength(&length) == BO_OK) total += length;
    }
    *blocks = total;
    return BO_OK;
  }
  HRESULT CheckPreview() override { return BO_OK; }
  HRESULT BeginPreview() override {
    ++m_open;
    return BO_OK;
  }
  HRESULT EndPreview() override {
    --m_open;
    return BO_OK;
  }
  int OpenPreviews() const { return m_open; }

  HRESULT Update() override { return BO_OK; }
  HRESULT CheckLimits() override { return BO_OK; }
  HRESULT UpdateDisableTao() override { return BO_OK; }
  HRESULT EnumSources(IBoUnknown**) override { return BO_E_NOTIMPLEMENTED; }
  bool IsModifiable() override { return m_open == 0; }

  // Lets the tracks go, each told it has no layout any more.
  void ReleaseTracks() {
    for (auto& track : tracks) {
      if (InterfacePtr<IAudioTrackInternal> internal(track); internal) internal->SetLayout(nullptr);
    }
    tracks.clear();
  }

 private:
  std::atomic<int> m_open = 0;
};

class CTrackListOwner final : public CTrackListOwnerBase<CTrackListOwner> {
 public:
  static constexpr const char16_t* kClassName = u"CTrackListOwner";
};
