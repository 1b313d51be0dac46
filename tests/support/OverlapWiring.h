#pragma once
// The audio layout's overlap wiring, for tests of tracks without a layout: the tracks are
// numbered (AttrTrackIndex), every proxy is removed, then each track with an overlap effect
// that is not the last gets a proxy on the next track, connected to that effect (a pair that
// does not fit the next track is reset to 0 and 0 by the connection). Header only.
#include <vector>

#include "audio/AudioTrackInterfaces.h"
#include "runtime/PrivateAttributeIds.h"
#include "runtime/ResultCodes.h"

namespace tmtest {

inline HRESULT WireOverlaps(const std::vector<IAudioTrack*>& tracks) {
  for (size_t i = 0; i < tracks.size(); ++i) {
    InterfacePtr<IAttributeContainer> attributes;
    if (attributes.QueryFrom(tracks[i]) == BO_OK) attributes->SetLong(AttrTrackIndex, static_cast<ULONG>(i));
    if (HRESULT hr = tracks[i]->RemoveEffect(kEffectOverlapProxy); hr != BO_OK) return hr;
  }
  for (size_t i = 0; i + 1 < tracks.size(); ++i) {
    InterfacePtr<IAudioEffect> overlap;
    if (tracks[i]->FindEffect(kEffectOverlap, overlap.Put()) != BO_OK) continue;
    InterfacePtr<IAudioEffect> proxy;
    if (HRESULT hr = tracks[i + 1]->AddEffect(kEffectOverlapProxy, proxy.Put()); hr != BO_OK) return hr;
    InterfacePtr<IOverlapProxy> connect;
    if (HRESULT hr = connect.QueryFrom(proxy.Get()); hr != BO_OK) return hr;
    if (HRESULT hr = connect->Connect(overlap.Get()); hr != BO_OK) return hr;
  }
  return BO_OK;
}

}  // namespace tmtest
