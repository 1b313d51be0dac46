#pragma once
// The units the subsystems count in, one name each: the two block sizes of a disc, the pace
// and rate of CD-DA audio, and the longest Windows path (MAX_PATH, 260 characters with the
// terminator, is the Windows stand-in's own, from platform/Types.h). Conversions of audio
// frames and samples are in audio/AudioUnits.h.
#include "platform/Types.h"

// A CD-DA block: 588 frames of 44100 Hz, 2 channel, signed 16-bit little-endian PCM.
constexpr ULONG kAudioBlockBytes = 2352;
// A data block: the user data of a mode-1 sector, the logical block of ISO 9660.
constexpr ULONG kDataBlockBytes = 2048;
// Blocks a disc plays (and addresses count) in a second.
constexpr ULONG kBlocksPerSecond = 75;
// Frames per second of CD-DA audio.
constexpr ULONG kSampleRate = 44100;
