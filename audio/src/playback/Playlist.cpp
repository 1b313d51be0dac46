// The playlist over its owner's tracks.
#include "audio/Playlist.h"

#include "runtime/ResultCodes.h"

HRESULT CreatePlaylist(IPlaylistOwner* owner, IPlaylist** out) {
  if (out != nullptr) *out = nullptr;
  if (owner == nullptr || out == nullptr) return BO_E_INVALIDARG;
  return BO_E_NOTIMPLEMENTED;
}
