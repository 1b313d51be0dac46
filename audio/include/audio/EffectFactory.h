#pragma once
// The effect of a kind (AudioEffectType) with its defaults, no owner and no source.
#include "audio/AudioStreams.h"

// BO_E_INVALIDARG for a null out, BO_E_NOTSUPPORTED for a kind that is not served, BO_E_OUTOFMEMORY when it cannot be made.
HRESULT CreateEffectOfType(ULONG type, IAudioEffect** out);
