#pragma once
// Every text of the project-file format in one place: the banner, the version tags, the
// section and block names, the setting keys and the line forms that the writer produces and
// the reader parses. Format strings are for plat::FormatW (Windows wide-printf meanings).
#include <array>
#include <string>
#include <string_view>

#include "projectfile/InfRecords.h"

namespace inf {

using namespace std::string_view_literals;

// Byte-order mark, written as raw bytes at the start of every file.
constexpr unsigned char kByteOrderMark[2] = {0xFF, 0xFE};
constexpr std::u16string_view kLineEnd = u"\r\n";

// The six banner lines, each 69 characters before its CR LF.
constexpr std::array<std::u16string_view, 6> kBanner = {
    u"#####################################################################"sv,
    u"#### WARNINGS: Please do not EDIT or DELETE this file !          ####"sv,
    u"####           Doing so might corrupt your data restoration!     ####"sv,
    u"####                                                             ####"sv,
    u"####                                      -- Pyrel Labs          ####"sv,
    u"#####################################################################"sv,
};
constexpr size_t kBannerLineLength = 69;

// Written after the banner: an empty line and the tag of version 8.
constexpr std::u16string_view kWrittenVersionTag = u"[BexilINF80]";
// Recognised at the start of a line, without regard to case.
constexpr std::u16string_view kVersion2Tag = u"[BexilInf20]";
constexpr std::u16string_view kVersion8Tag = u"[BexilInf80]";
constexpr ULONG kVersion2 = 2;
constexpr ULONG kVersion8 = 8;
constexpr ULONG kWrittenKflVersion = 0x80;  // "KFLVer" value
constexpr ULONG kCatalogProjectType = 0x101;

// Section headers and block openers, in the reader's order of classification.
struct SectionTagText {
  std::u16string_view text;
  InfSectionTag code;
};
constexpr std::array<SectionTagText, 18> kSectionTags = {{
    {u"[OverSpanInfo]", InfSectionTag::OverSpanInfo},
    {u"[Split File 1]", InfSectionTag::SplitFile1},
    {u"[Split File 2]", InfSectionTag::SplitFile2},
    {u"[CryptInfo]", InfSectionTag::CryptInfo},
    {u"[CompressionInfo]", InfSectionTag::CompressionInfo},
    {u"[DiscLayout]", InfSectionTag::DiscLayout},
    {u"[BackUpInfo]", InfSectionTag::BackUpInfo},
    {u"[ProjectSettings]", InfSectionTag::ProjectSettings},
    {u"[ApplicationSettings]", InfSectionTag::ApplicationSettings},
    {u"[BootInfo]", InfSectionTag::BootInfo},
    {u"[CatalogInfo]", InfSectionTag::CatalogInfo},
    {u":HISTORY", InfSectionTag::History},
    {u":FIRSTLEVELDIRECTORIES", InfSectionTag::FirstLevelDirectories},
    {u":PATHTABLE", InfSectionTag::PathTable},
    {u":TREE", InfSectionTag::Tree},
    {u":LAYOUT", InfSectionTag::Layout},
    {u":AUDIO", InfSectionTag::Audio},
    {u":Forgel", InfSectionTag::Forgel},
}};
// Split-file sections as the writer numbers them.
constexpr std::u16string_view kSplitFileHeaderForm = u"[Split File %d]";
constexpr std::u16string_view kProjectSettingsSectionName = u"ProjectSettings";  // profile lookup

// Blocks: opener and closer.
constexpr std::u16string_view kHistoryOpen = u":HISTORY";
constexpr std::u16string_view kHistoryClose = u":/HISTORY";
constexpr std::u16string_view kFirstLevelOpen = u":FIRSTLEVELDIRECTORIES";
constexpr std::u16string_view kFirstLevelClose = u":/FIRSTLEVELDIRECTORIES";
constexpr std::u16string_view kVolumeLabelOpen = u":VOLUMELABELTABLE";
constexpr std::u16string_view kVolumeLabelClose = u":/VOLUMELABELTABLE";
constexpr std::u16string_view kPathTableOpen = u":PATHTABLE";
constexpr std::u16string_view kPathTableClose = u":/PATHTABLE";
constexpr std::u16string_view kTreeOpen = u":TREE";
constexpr std::u16string_view kTreeClose = u":/TREE";
constexpr std::u16string_view kLayoutOpen = u":LAYOUT";
constexpr std::u16string_view kLayoutClose = u":/LAYOUT";
constexpr std::u16string_view kAudioOpen = u":AUDIO";
constexpr std::u16string_view kAudioClose = u":/AUDIO";
constexpr std::u16string_view kForgelOpen = u":Forgel";
constexpr std::u16string_view kForgelClose = u":/Forgel";
constexpr std::u16string_view kLayoutEmbedded = u"Layout=embedded";
constexpr std::u16string_view kExcludePrefix = u"exclude=";

// Setting keys. Each section's keys are also listed in the reader's order of tests there.
namespace key {
constexpr std::u16string_view KFLVer = u"KFLVer";
constexpr std::u16string_view ProjectType = u"ProjectType";
constexpr std::u16string_view VolumeLabel = u"VolumeLabel";
constexpr std::u16string_view Application = u"Application";
constexpr std::u16string_view Publisher = u"Publisher";
constexpr std::u16string_view Bibliographic = u"Bibliographic";
constexpr std::u16string_view Abstract = u"Abstract";
constexpr std::u16string_view Copyright = u"Copyright";
constexpr std::u16string_view Preparer = u"Preparer";
constexpr std::u16string_view FileSystemVersion = u"FileSystemVersion";
constexpr std::u16string_view FileSystem = u"FileSystem";
constexpr std::u16string_view Video = u"Video";
constexpr std::u16string_view Bridge = u"Bridge";
constexpr std::u16string_view PreValidate = u"PreValidate";
constexpr std::u16string_view ISOParameters = u"ISOParameters";
constexpr std::u16string_view RecordMethod = u"RecordMethod";
constexpr std::u16string_view RecordMode = u"RecordMode";
constexpr std::u16string_view DriveLetter = u"DriveLetter";
constexpr std::u16string_view PostValidate = u"PostValidate";
constexpr std::u16string_view FilterType = u"FilterType";
constexpr std::u16string_view FilterString = u"FilterString";

constexpr std::u16string_view LoadSegment = u"LoadSegment";
constexpr std::u16string_view Emulation = u"Emulation";
constexpr std::u16string_view BootImagePath = u"BootImagePath";
constexpr std::u16string_view HDSectorCount = u"HDSectorCount";
constexpr std::u16string_view IsBootable = u"IsBootable";

constexpr std::u16string_view Encryption = u"Encryption";
constexpr std::u16string_view Provider = u"Provider";
constexpr std::u16string_view Disguised = u"Disguised";
constexpr std::u16string_view Compression = u"Compression";

constexpr std::u16string_view Disc = u"Disc";
constexpr std::u16string_view DiscCount = u"Disc Count";

constexpr std::u16string_view FileName = u"FileName";
constexpr std::u16string_view FilePath = u"FilePath";
constexpr std::u16string_view CDFile = u"CDFile";
constexpr std::u16string_view CDPath = u"CDPath";
constexpr std::u16string_view Size = u"Size";
constexpr std::u16string_view ChunkSize = u"ChunkSize";
constexpr std::u16string_view Part = u"Part";
constexpr std::u16string_view Extents = u"Extents";
constexpr std::u16string_view NextVolume = u"NextVolume";
constexpr std::u16string_view FirstVolume = u"FirstVolume";

constexpr std::u16string_view Type = u"Type";
constexpr std::u16string_view Path = u"Path";
constexpr std::u16string_view Name = u"Name";
constexpr std::u16string_view Description = u"Description";
constexpr std::u16string_view Index = u"Index";
constexpr std::u16string_view Group = u"Group";

constexpr std::u16string_view BackupVersion = u"Backup Version";
constexpr std::u16string_view CurrentBackupType = u"Current Backup Type";
constexpr std::u16string_view FirstLevels = u"First Levels";
constexpr std::u16string_view RemainingSpace = u"RemainingSpace";
constexpr std::u16string_view ProjectName = u"Project Name";
constexpr std::u16string_view ProjectId = u"Project ID";
constexpr std::u16string_view ContentType = u"Content Type";
constexpr std::u16string_view NoSplitOverspan = u"No Split Overspan";
constexpr std::u16string_view DefaultTargetDevice = u"Default Target Device";
constexpr std::u16string_view Scheduled = u"Scheduled";
}  // namespace key

// The writer's key orders.
constexpr std::array<std::u16string_view, 19> kProjectSettingsWriteOrder = {
    key::KFLVer, key::ProjectType, key::VolumeLabel, key::Application, key::Publisher,
    key::Bibliographic, key::Abstract, key::Copyright, key::Preparer, key::FileSystem,
    key::FileSystemVersion, key::Bridge, key::PreValidate, key::ISOParameters,
    key::RecordMethod, key::RecordMode, key::PostValidate, key::FilterType, key::FilterString};
constexpr std::array<std::u16string_view, 5> kBootInfoWriteOrder = {
    key::LoadSegment, key::Emulation, key::BootImagePath, key::HDSectorCount, key::IsBootable};
constexpr std::array<std::u16string_view, 11> kBackupInfoWriteOrder = {
    key::BackupVersion, key::CurrentBackupType, key::FirstLevels, key::Description,
    key::RemainingSpace, key::ProjectName, key::ProjectId, key::ContentType,
    key::NoSplitOverspan, key::DefaultTargetDevice, key::Scheduled};
constexpr std::array<std::u16string_view, 10> kSplitFileWriteOrder = {
    key::FileName, key::FilePath, key::CDFile, key::CDPath, key::Size, key::ChunkSize,
    key::Part, key::Extents, key::NextVolume, key::FirstVolume};

// Line forms of settings: "key=value"; numbers as the tables give them.
namespace form {
constexpr std::u16string_view SettingText = u"%s=%s\r\n";
constexpr std::u16string_view SettingHex = u"%s=%x\r\n";
constexpr std::u16string_view SettingDecimal = u"%s=%d\r\n";
constexpr std::u16string_view SettingUnsigned64 = u"%s=%I64u\r\n";
constexpr std::u16string_view SettingPair = u"%s=%d,%d\r\n";
constexpr std::u16string_view SettingTriple = u"%s=%d,%d,%d\r\n";

// Disc-layout blocks.
constexpr std::u16string_view FirstLevelEntry = u"%x=\"%s\"=\"%s\",*%x";
constexpr std::u16string_view Exclusion = u"exclude=\"%s\"";
constexpr std::u16string_view VolumeLabelEntry = u"%x=%s";
constexpr std::u16string_view PathTableEntry = u"%x=%s";
constexpr std::u16string_view PathTableFolderWithLabel = u"*%x,%s";
constexpr std::u16string_view FolderLine = u"<%s>=<%s>";
constexpr std::u16string_view FolderLineNumbered = u"<%s>=<%s>,*%d";

// File record fields, in record order.
constexpr std::u16string_view RecordNameAndSource = u"\"%s\"=\"%s\"";
constexpr std::u16string_view RecordPathIndex = u",*%x,";
constexpr std::u16string_view RecordSpanRange = u"#%d-%d,";
constexpr std::u16string_view RecordSpanNone = u"#00-00,";
constexpr std::u16string_view RecordSpanSingle = u"#%d,";
constexpr std::u16string_view RecordTime = u"T%I64X,";
constexpr std::u16string_view RecordSize = u"S%I64X,";
constexpr std::u16string_view RecordFlags = u"F%s,";
constexpr std::u16string_view RecordLongName = u"\"%s\",";
constexpr std::u16string_view RecordShortName = u"I\"%s\",";
constexpr std::u16string_view RecordFixedAddress = u"L%x,";
constexpr std::u16string_view RecordEmptyField = u",";
// The disc path by which a split file is matched to its [Split File n] section.
constexpr std::u16string_view SplitDiscPathInFolder = u"\\%s\\%s";
constexpr std::u16string_view SplitDiscPathInRoot = u"\\%s";

// History session line fields, in line order.
constexpr std::u16string_view HistoryNumberAndFile = u"%x=\"%s\",B%d,";
constexpr std::u16string_view HistoryVolumeLabel = u"V\"%s\"";
constexpr std::u16string_view HistorySeparator = u",";
constexpr std::u16string_view HistoryDescription = u"D\"%s\",";
constexpr std::u16string_view HistoryTime = u"T%I64X,";
constexpr std::u16string_view HistorySize = u"S%x,";
constexpr std::u16string_view HistoryDiscs = u"N%d";
constexpr std::u16string_view HistoryHardDrivePath = u",P\"%s\"";
constexpr std::u16string_view HistoryShortNames = u",SHORT";
constexpr std::u16string_view HistoryFirstSessionLine = u"1=\"LAYOUT_1.inf\",B0,V\"NotYetBurned\",T%I64X,S210,N1";
constexpr std::u16string_view HistoryEncipheredExtension = u"$cr";
constexpr std::u16string_view HistoryShortField = u"SHORT";

// Settings-record tree of ":Forgel" and the ":AUDIO" lines.
constexpr std::u16string_view RecordOpen = u":0x%x";
constexpr std::u16string_view RecordClose = u":/0x%x";
constexpr std::u16string_view RecordEntry = u"0x%x=%s";

// Block closers of the ":LAYOUT" block with the lines that follow them.
constexpr std::u16string_view kVolumeLabelCloseLines = u":/VOLUMELABELTABLE\r\n\r\n";
constexpr std::u16string_view kPathTableCloseLines = u":/PATHTABLE\r\n\r\n";
constexpr std::u16string_view kTreeOpenLine = u":TREE\r\n";
constexpr std::u16string_view kTreeCloseLines = u":/TREE\r\n\r\n";
constexpr std::u16string_view kLayoutCloseLine = u":/LAYOUT\r\n";

// File names.
constexpr std::u16string_view SessionLayoutFile = u"LAYOUT_%d.inf";
constexpr std::u16string_view MasterFileInFolder = u"%s\\layout.kfl";
constexpr std::u16string_view SessionFileInFolder = u"%s\\layout_%d.inf";
}  // namespace form

constexpr std::u16string_view kMasterFileName = u"LAYOUT.kfl";
constexpr std::u16string_view kNotYetBurned = u"NotYetBurned";
constexpr std::u16string_view kCatalogListExtension = u".m3u";
constexpr std::u16string_view kUpnpVolumeLabel = u"$UPNP_VOLUME$";
constexpr ULONG kSettingsRecordType = 0x30000001;
// How deep records of ":Forgel" and ":AUDIO" blocks may nest, written and read.
constexpr size_t kMaxRecordDepth = 128;

// The five characters at which history, first-level and folder-line fields are split.
constexpr std::u16string_view kFieldDelimiters = u"<>\"=,";

// The whole file head: banner lines, an empty line and the version tag, each with CR LF
// (without the byte-order mark).
std::u16string FileHeadText();

// One ":HISTORY" session line without its line end; number counts from 1. With
// encipheredNames the last three characters of the file name become "$cr".
std::u16string FormatHistoryLine(ULONG number, const InfHistoryEntry& entry, bool encipheredNames);

// Disc span field of a file record.
std::u16string FormatDiscSpan(ULONG firstDisc, ULONG lastDisc);

// Flag letters of a file record from the node's attribute bits, its incremental state and the
// project's features.
std::u16string FlagLetters(ULONG attributes, ULONG incrementalState, bool encrypted, bool compressed,
                           bool cachedOrSkipped);

}  // namespace inf
