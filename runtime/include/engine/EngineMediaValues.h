#pragma once
// Values of the media objects' attributes (devices, discs, tracks).
#include "platform/Types.h"
#include "runtime/Units.h"

// "Data Mode" of tracks: CD-DA audio, Mode 1 and Mode 2 (XA) data.
constexpr ULONG kDataModeAudio = 10;
constexpr ULONG kDataModeMode1 = 20;
constexpr ULONG kDataModeMode2 = 21;
// "Disc Status": blank, appendable (incomplete), closed (complete).
constexpr ULONG kDiscStatusBlank = 0;
constexpr ULONG kDiscStatusAppendable = 1;
constexpr ULONG kDiscStatusClosed = 2;
// "Disc Content Type": no tracks, audio tracks only (the value a data import refuses), data
// tracks only (mode 1 or mode 2), or both (a CD-Extra, a mixed-mode disc).
constexpr ULONG kDiscContentNone = 0;
constexpr ULONG kDiscContentAudio = 10;
constexpr ULONG kDiscContentData = 20;
constexpr ULONG kDiscContentMixed = 30;
// "Device Type" of the optical drives.
constexpr ULONG kDeviceTypeOptical = 5;
