#pragma once
// The keys of the persistence records that tracks, sources and effects save themselves with,
// and that the legacy reader writes when it converts older projects.
#include "framework/KflContainer.h"

namespace key {
constexpr PersistKey kLayoutVersion = 0x2400001;
constexpr PersistKey kTitle = 0x2500008;
constexpr PersistKey kPerformer = 0x2500009;
constexpr PersistKey kGapBefore = 0x2300009;
constexpr PersistKey kGapAfter = 0x230000A;
constexpr PersistKey kFadeIn = 0x2300001;
constexpr PersistKey kFadeOut = 0x2300002;
constexpr PersistKey kFadeExponent = 0x2600001;
constexpr PersistKey kFadeCurve = 0x2500002;
constexpr PersistKey kOverlapIn = 0x2300003;
constexpr PersistKey kOverlapSplit = 0x2300004;   // overlap effect: split offset B
constexpr PersistKey kOverlapInHalf = 0x2300005;
constexpr PersistKey kOverlapLength = 0x2300006;  // overlap effect: overlap length A
constexpr PersistKey kSourceName = 0x2500005;
constexpr PersistKey kSourcePath = 0x2500003;
constexpr PersistKey kSourceWord = 0x230000B;
constexpr PersistKey kTrackIndex = 0x2300007;
constexpr PersistKey kLengthBlocks = 0x230000F;
constexpr PersistKey kLengthBytes = 0x2700001;
constexpr PersistKey kCdText1 = 0x2500007;
constexpr PersistKey kCdText2 = 0x2500006;
constexpr PersistKey kDrive = 0x2300010;         // CD track source: the drive letter as a number
constexpr PersistKey kFileText = 0x2500004;
constexpr PersistKey kDefaultLanguage = 0x230000C;
constexpr PersistKey kLanguage = 0x2300011;
// Keys are numbered per record type, so one number can name different values in different
// records (the overlap's 0x2300003 is the truncate effect's start trim).
constexpr PersistKey kStartTrim = 0x2300003;
constexpr PersistKey kEndTrim = 0x2300004;
constexpr PersistKey kNormalizationFactor = 0x2600002;
}  // namespace key
