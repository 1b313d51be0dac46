#include "audio/AudioTrackInterfaces.h"
#include "runtime/ResultCodes.h"

HRESULT TrackRefusesEdits(IAudioTrack* track) {
  if (!track) return BO_OK;
  InterfacePtr<IBoUnknown> layout;
  if (track->GetLayout(layout.Put()) != BO_OK || !layout) return BO_OK;
  InterfacePtr<IAudioLayoutInternal> internal;
  if (internal.QueryFrom(layout) != BO_OK) return BO_OK;
  return internal->IsModifiable() ? BO_OK : BO_E_NOTMODIFIABLE;
}
