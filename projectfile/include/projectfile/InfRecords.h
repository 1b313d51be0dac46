#pragma once
// Records that the project-file reader fills from the settings sections, the disc-layout
// section and the history, settings and audio blocks. Text fields are wide strings held to
// the widths of the file format (terminator included): a longer value is cut to width - 1
// units, never copied past its field.
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Types.h"
#include "runtime/Units.h"

namespace inf {

// Field widths in wide characters, terminator included.
constexpr size_t kPathWidth = MAX_PATH;
constexpr size_t kLongTextWidth = 1024;
constexpr size_t kFilterWidth = 10240;
constexpr size_t kDeviceWidth = 64;
constexpr size_t kFirstVolumeWidth = 263;

// Copies value into field, cut to width - 1 units (a surrogate pair is never split).
void AssignBounded(std::u16string& field, std::u16string_view value, size_t width);
// Appends value, keeping the whole field within width - 1 units.
void AppendBounded(std::u16string& field, std::u16string_view value, size_t width);

}  // namespace inf

// The reader's codes for section headers and blocks, by which a line is classified.
enum class InfSectionTag : ULONG {
  OverSpanInfo = 0,
  SplitFile1 = 1,
  SplitFile2 = 2,
  CryptInfo = 3,
  CompressionInfo = 4,
  DiscLayout = 5,
  BackUpInfo = 6,
  ProjectSettings = 7,
  ApplicationSettings = 8,
  BootInfo = 9,
  History = 10,
  FirstLevelDirectories = 11,
  Layout = 12,
  PathTable = 13,
  Tree = 14,
  Audio = 15,
  Forgel = 16,
  CatalogInfo = 17,
  Other = 18,
};

struct InfProjectSettings {
  ULONG bWriteMethod = 0;
  ULONG bWriteMode = 0;
  ULONG iBridge = 0;
  ULONG jBridge = 0;
  ULONG iFileSystemId = 0;
  ULONG bCGMSWritten = 0;
  ULONG iFileSystemVersion = 0;
  ULONG iKFLver = 0;
  ULONG iProjectType = 0;
  ULONG bPreValidate = 0;
  std::u16string cVolumeLabel;    // kPathWidth each
  std::u16string cApplication;
  std::u16string cPublisher;
  std::u16string cBibliographic;
  std::u16string cAbstract;
  std::u16string cCopyright;
  std::u16string cPreparer;
  ULONG ulCharSet = 0;
  ULONG ulIsoLevel = 0;
  ULONG bHonorDirDepth = 0;
  ULONG PostBurnValidate = 0;
  ULONG nFilterType = 0;
  std::u16string cFilterString;   // kFilterWidth
};

struct InfCryptInfo {
  BYTE bEncrypted = 0;
  BYTE bHideFilename = 0;
  std::u16string cProviderName;   // kPathWidth
};

struct InfCompressionInfo {
  BYTE bCompressed = 0;
};

struct InfOverSpanInfo {
  ULONG NumofDiscs = 0;
  ULONG DiscNumber = 0;
  std::u16string cVolumeLabel;    // kPathWidth
};

struct InfBootInfo {
  ULONG nLoadSegment = 0;
  ULONG nEmulation = 0;
  ULONG nBootImgSectorCount = 0;
  std::u16string cBootImgPath;    // kPathWidth
  ULONG IsBootable = 0;
};

struct InfCatalogInfo {
  ULONG nCataLogType = 0;
  ULONG nCatalogIdx = 0;
  std::u16string cPath;           // kLongTextWidth each
  std::u16string cDescription;
  std::u16string cName;
  std::u16string cGroup;
};

// One session of a backup: the reader's history list and the backup project's own list.
struct InfHistoryEntry {
  std::u16string cInfPath;          // kPathWidth: "LAYOUT_%d.inf"
  std::u16string cBaseVolumelabel;  // kPathWidth
  std::u16string cDescription;      // kLongTextWidth
  int64_t time = 0;                 // seconds since 1970-01-01 00:00 UTC
  ULONG size = 0;                   // 2048-byte blocks
  ULONG discCount = 0;
  ULONG nBackupType = 0;            // 0 full, 1 incremental
  BYTE bHardDrive = 0;
  BYTE bShortNames = 0;
  std::u16string cHardDrivePath;    // kPathWidth
};

// One first-level source folder of a backup.
struct FirstLevelDirEntry {
  std::u16string cDiskPath;         // kPathWidth; the entry's key, compared exactly
  ULONG nHistoryIdx = 0;
  std::u16string cCDName;           // kPathWidth
  std::vector<std::u16string> exclusions;
};

struct InfBackupInfo {
  std::u16string cDescription;      // kLongTextWidth
  ULONG nBackupType = 0;
  ULONG nFirstLevelDirNum = 0;
  ULONG nBackupVersionNum = 0;
  ULONG nBlocksLeft = 0;
  std::u16string cProjectName;      // kLongTextWidth
  std::u16string cProjectId;        // kLongTextWidth
  ULONG nContentType = 0;
  BYTE bNoSplitOverspan = 0;
  std::u16string cDefaultTargetDevice;  // kDeviceWidth
  BYTE bScheduled = 0;
  std::vector<InfHistoryEntry> history;
  std::vector<FirstLevelDirEntry> firstLevel;
};

struct InfSplitFileInfo {
  ULONGLONG ullChunkSize = 0;
  ULONGLONG ullSize = 0;
  WORD nPart = 0;
  std::u16string cNextVolume;       // kPathWidth
  std::u16string cFirstVolume;      // kFirstVolumeWidth
};

struct InfSplitFileEntry {
  std::u16string cCDPath;           // kPathWidth
  InfSplitFileInfo info;
};

struct InfAppSetting {
  ULONG key = 0;
  std::u16string value;
};

struct InfPathTableEntry {
  std::u16string volumeLabel;       // kPathWidth; empty without a "*" part
  std::u16string folderPath;        // kPathWidth
};

struct InfTreeEntry {
  std::u16string sourceName;
  std::u16string sourceFolder;
  std::optional<std::u16string> sourceVolume;
  std::u16string name;
  std::optional<std::u16string> longName;
  ULONG firstDisc = 0;
  ULONG lastDisc = 0;
  std::optional<InfSplitFileInfo> split;   // only for a file whose first and last disc differ
  ULONGLONG time = 0;
  ULONGLONG size = 0;
  std::u16string flagText;
  BYTE encrypted = 0;
  BYTE compressed = 0;
  BYTE cached = 0;
  std::optional<std::u16string> shortName;
  ULONG fixedAddress = 0;
};

// One folder line of the tree with its file records; the root group has no folder paths.
struct InfFolderGroup {
  std::optional<std::u16string> firstPath;
  std::optional<std::u16string> secondPath;
  ULONG fileCount = 0;
  ULONG folderNumber = 0;
  std::vector<InfTreeEntry> files;
};

// One line of the ":AUDIO" block.
struct InfAudioEntry {
  ULONG kind = 0;                   // 1 entry line, 0 opening or closing line
  std::u16string name;              // kLongTextWidth
  std::u16string value;             // kLongTextWidth; opening line: "", closing line: "\x01"
  bool IsClosing() const { return kind == 0 && !value.empty() && value[0] == 1; }
};
