#pragma once
// The effect of a kind (AudioEffectType) with its defaults, no owner and no source.
#include "audio/AudioStreams.h"

// 4 for a null out, 11 for a kind that is not served, 2 when it cannot be made.
HRESULT CreateEffectOfType(ULONG type, IAudioEffect** out);
