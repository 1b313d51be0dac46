#pragma once
// The legacy binary project format: record tags, data-part markers, generations, the legacy
// project types, the keys of the audio records the reader builds, the attribute ids it sets,
// and the layout of a tree entry header. Every order the format leaves open is fixed here.
//
// File layout (all little-endian; "wide" and "narrow" are u32 byte length + bytes beginning
// with a zero-terminated text; "blob" is u32 byte length + bytes):
//   audio part   u32 16, u32 legacy type, u32 (skipped)
//                u32 17, u32 track count, tracks
//                [wide, wide] u32 22, u32 23
//   track        u32 18, u32, wide title, wide performer, blob, u32 gap before, u32 gap after,
//                u32 source count, sources, u32 K, u32 P, u32 Q, u32 R, u32 21
//   source       u32 19, u32 kind, wide, wide path, u32, u32, u32 A, u32 B, u32 C,
//                kind 2: wide, wide, u8 ; kind 1 (generation 0x51515151 on): wide
//                generation 0x51515151 on: u32 (skipped)
//   settings     u32 24, u32, u32 A, u32 B, 3 x u32, u32 H, 8 x u32, u32 D, 3 x u32, u32 E, u32,
//                wide (settings text), blob, blob, wide, u32 25
//   data part    u32 0, then markers (below) up to 0xFFFFFFFF
//   boot record  wide path, blob, blob, u32 emulation, u16 load segment, u16 sector count,
//                u32 image size, image bytes, blob, blob            (legacy type 6)
//   CD-Text      u32 0xA5A5A5A5, u32 34, u32 count, blocks, u32 35  (type 3, generation 0x60606060 on)
//   block        u32 32, u32 language count L, u32 default language, u32 track count T,
//                L x (u16 language, wide title, wide performer, T x (u32 36, wide, wide, u32 37)),
//                u32 33
//   trailer      the last two bytes give the generation
#include "framework/PersistKeys.h"
#include <cstdint>

#include "platform/Types.h"
#include "engine/EngineLayoutTree.h"
#include "runtime/AttributeIds.h"

namespace legacy {

// Record tags.
constexpr uint32_t kTagHeader = 16;
constexpr uint32_t kTagTrackList = 17;
constexpr uint32_t kTagTrack = 18;
constexpr uint32_t kTagSource = 19;
constexpr uint32_t kTagTrackEnd = 21;
constexpr uint32_t kTagTrackListEnd = 22;
constexpr uint32_t kTagAudioEnd = 23;
constexpr uint32_t kTagSettings = 24;
constexpr uint32_t kTagSettingsEnd = 25;
constexpr uint32_t kTagCdTextBlock = 32;
constexpr uint32_t kTagCdTextBlockEnd = 33;
constexpr uint32_t kTagCdTextList = 34;
constexpr uint32_t kTagCdTextListEnd = 35;
constexpr uint32_t kTagTrackCdText = 36;
constexpr uint32_t kTagTrackCdTextEnd = 37;
constexpr uint32_t kMarkCdTextStart = 0xA5A5A5A5u;

// Data-part markers.
constexpr uint32_t kMarkFolderRecordTable = 0x01010101u;
constexpr uint32_t kMarkVolumeTexts = 0x02020202u;
constexpr uint32_t kMarkFilterSettings = 0x03030303u;
constexpr uint32_t kMarkTreeLayout = 0x04040404u;
constexpr uint32_t kMarkFolderTree = 0x04545454u;
constexpr uint32_t kMarkVolumeDescriptor = 0x05050505u;
constexpr uint32_t kMarkNameTable = 0x06060606u;
constexpr uint32_t kMarkDataEnd = 0xFFFFFFFFu;

// Generations, from the trailer.
constexpr uint32_t kGenerationP = 0x50505050u;   // "PPPP": trailer "0" or 0xFFFF, and before any read
constexpr uint32_t kGenerationQ = 0x51515151u;   // trailer 0x5151
constexpr uint32_t kGenerationLater = 0x60606060u;
constexpr uint16_t kTrailerQ = 0x5151;
constexpr uint16_t kTrailerZero = 0x0030;
constexpr uint16_t kTrailerNone = 0xFFFF;
uint32_t GenerationOfTrailer(uint16_t trailer);

// Legacy project types: 3 is an audio project (it may carry a CD-Text list), 6 a data
// project with a boot record. The table gives the project type of each known legacy type.
constexpr uint32_t kLegacyAudio = 3;
constexpr uint32_t kLegacyBootable = 6;
struct LegacyTypeMapping {
  uint32_t legacyType;
  ULONG projectType;
};
constexpr LegacyTypeMapping kLegacyTypes[] = {{1, 1}, {6, 1}, {3, 2}, {2, 4}, {10, 6}, {4, 3}, {7, 257}};
// The project type a legacy type gives; false for a type without one.
bool ProjectTypeOfLegacy(uint32_t legacyType, ULONG& projectType);

// Source kinds.
constexpr uint32_t kSourceFile = 1;
constexpr uint32_t kSourceCdTrack = 2;

// Effect words of a track.
constexpr uint32_t kEffectFade = 4;
constexpr uint32_t kEffectFadeOverlap = 16;
constexpr uint32_t kEffectOverlapOut = 32;
constexpr const char16_t* kFadeCurveOne = u"EQPower";  // the name of fade curve 1

// Keys of the audio records: framework/PersistKeys.h.
constexpr ULONG kLayoutVersionValue = 9;

constexpr ULONG kDataModeOfLegacyData = 20;
constexpr ULONG kSettingsHelperTextSlotValue = 2;

// The file system is chosen by the twelfth character of the ninth volume-descriptor text
// ("U" UDF, "J" Joliet, else ISO 9660).
constexpr size_t kFileSystemCharIndex = 11;

// Placeholder names of a folder until its entry header names it.
constexpr const char16_t* kPlaceholderFolderName = u"_7_0_7_0";
constexpr const char16_t* kBootCatalogName = u"BOOTCAT.BIN";

// Tree entry header: wide long name, wide short name, wide source name, then the numbers in
// one of two orders, chosen once per file from its first entry: the later order when the
// tree mark is kMarkTreeLayout and the first three numbers are not all 0, else the earlier
// order, which starts with three zero words.
enum class EntryOrder { Later, Earlier };
//   later:   attributes, time high, time low, size high, size low, folder index, volume index
//   earlier: 0, 0, 0, folder index, attributes, time low, time high, size low, size high, volume index
constexpr size_t kLaterNumbers = 7;
constexpr size_t kEarlierNumbers = 10;
// A volume index outside the volume texts gives no volume label.

// Nesting of folders beyond this depth is refused.
constexpr size_t kMaxFolderDepth = 128;

}  // namespace legacy
