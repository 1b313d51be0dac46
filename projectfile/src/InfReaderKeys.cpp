/*
 * Holds the rules that turn a key line of a settings section into a stored value: one table per
 * record type, each row pairing a key with a small function that writes to the record. The reader
 * picks the table by section and hands it to ApplyKeyRules together with the record and the line.
 * Most rows come from macros that fix how the value is scanned; rows that fill several fields or
 * join text are written out. A key without a row is reported in the log as unrecognized.
 */
#include "InfReaderKeys.h"

namespace inf {

namespace {

using V = std::u16string_view;

// Strips one quote from each end, independently of the other, so "a with only the opening quote
// still gives a. The second emptiness check matters for a lone quote, which is used up by the
// first step. The result points into the caller's text.
std::u16string_view Unquoted(std::u16string_view text) {
  if (!text.empty() && text.front() == u'"') text.remove_prefix(1);
  if (!text.empty() && text.back() == u'"') text.remove_suffix(1);
  return text;
}

// The lambda captures nothing, since field and width are pasted into its body. FIELD may therefore
// also be a nested member such as info.cNextVolume.
#define TEXT_RULE(R, KEY, FIELD, WIDTH) \
  {KEY, [](R& r, V v) { AssignBounded(r.FIELD, v, WIDTH); }}
// Choose between this and DEC_RULE by how the file writes the number: the digits 10 mean 16 here
// and 10 there.
#define HEX_RULE(R, KEY, FIELD) \
  {KEY, [](R& r, V v) { r.FIELD = ScanHex(v); }}
#define DEC_RULE(R, KEY, FIELD) \
  {KEY, [](R& r, V v) { r.FIELD = ScanDecimal(v); }}
// Any number other than 0 sets the flag.
#define FLAG_RULE(R, KEY, FIELD) \
  {KEY, [](R& r, V v) { r.FIELD = ScanDecimal(v) != 0; }}
// Accepts a key whose value is not kept. Without the row, its lines would be logged as
// unrecognized.
#define IGNORE_RULE(R, KEY) \
  {KEY, [](R&, V) {}}
// [BackUpInfo] takes a value only when it is not empty.
#define BACKUP_RULE(KEY, BODY) \
  {KEY, [](InfBackupInfo& r, V v) { if (!v.empty()) { BODY; } }}

using PS = InfProjectSettings;
// Three keys here carry a list of numbers that is spread over separate fields, in the order of the
// array each row uses.
const KeyRule<PS> kProjectSettings[] = {
    HEX_RULE(PS, key::KFLVer, iKFLver),
    HEX_RULE(PS, key::ProjectType, iProjectType),
    TEXT_RULE(PS, key::VolumeLabel, cVolumeLabel, kPathWidth),
    TEXT_RULE(PS, key::Application, cApplication, kPathWidth),
    TEXT_RULE(PS, key::Publisher, cPublisher, kPathWidth),
    TEXT_RULE(PS, key::Bibliographic, cBibliographic, kPathWidth),
    TEXT_RULE(PS, key::Abstract, cAbstract, kPathWidth),
    TEXT_RULE(PS, key::Copyright, cCopyright, kPathWidth),
    TEXT_RULE(PS, key::Preparer, cPreparer, kPathWidth),
    DEC_RULE(PS, key::FileSystemVersion, iFileSystemVersion),
    {key::FileSystem, [](PS& r, V v) {
       // Filled with the current values first, so a number that the scan does not supply leaves
       // its field as it was.
       ULONG values[2] = {r.iFileSystemId, r.bCGMSWritten};
       ScanDecimalList(v, values, 2);
       r.iFileSystemId = values[0];
       r.bCGMSWritten = values[1];
     }},
    IGNORE_RULE(PS, key::Video),
    {key::Bridge, [](PS& r, V v) {
       ULONG values[2] = {r.iBridge, r.jBridge};
       ScanDecimalList(v, values, 2);
       r.iBridge = values[0];
       r.jBridge = values[1];
     }},
    DEC_RULE(PS, key::PreValidate, bPreValidate),
    {key::ISOParameters, [](PS& r, V v) {
       // Character set, ISO level and directory depth, in this order; a shorter list keeps the
       // fields it does not reach.
       ULONG values[3] = {r.ulCharSet, r.ulIsoLevel, r.bHonorDirDepth};
       ScanDecimalList(v, values, 3);
       r.ulCharSet = values[0];
       r.ulIsoLevel = values[1];
       r.bHonorDirDepth = values[2];
     }},
    HEX_RULE(PS, key::RecordMethod, bWriteMethod),
    HEX_RULE(PS, key::RecordMode, bWriteMode),
    IGNORE_RULE(PS, key::DriveLetter),
    DEC_RULE(PS, key::PostValidate, PostBurnValidate),
    {key::FilterType, [](PS& r, V v) { if (!v.empty()) r.nFilterType = ScanDecimal(v); }},
    {key::FilterString, [](PS& r, V v) { if (!v.empty()) AssignBounded(r.cFilterString, v, kFilterWidth); }},
};

using BI = InfBootInfo;
// The first three numbers are scanned as hexadecimal, but IsBootable as decimal.
const KeyRule<BI> kBootInfo[] = {
    HEX_RULE(BI, key::LoadSegment, nLoadSegment),
    HEX_RULE(BI, key::Emulation, nEmulation),
    HEX_RULE(BI, key::HDSectorCount, nBootImgSectorCount),
    TEXT_RULE(BI, key::BootImagePath, cBootImgPath, kPathWidth),
    DEC_RULE(BI, key::IsBootable, IsBootable),
};

using CI = InfCryptInfo;
const KeyRule<CI> kCryptInfo[] = {
    FLAG_RULE(CI, key::Encryption, bEncrypted),
    TEXT_RULE(CI, key::Provider, cProviderName, kPathWidth),
    FLAG_RULE(CI, key::Disguised, bHideFilename),
};

using CO = InfCompressionInfo;
const KeyRule<CO> kCompressionInfo[] = {
    FLAG_RULE(CO, key::Compression, bCompressed),
};

using OS = InfOverSpanInfo;
const KeyRule<OS> kOverSpanInfo[] = {
    TEXT_RULE(OS, key::VolumeLabel, cVolumeLabel, kPathWidth),
    DEC_RULE(OS, key::DiscCount, NumofDiscs),
    DEC_RULE(OS, key::Disc, DiscNumber),
};

using SF = InfSplitFileEntry;
// cCDPath is joined from two keys that may come in either order. File "a.bin" and then path "d"
// gives "d\a.bin"; with the path first, "d\" is stored and the file name is appended to it. This
// works only on a blank record, which ReadSection provides at the start of each split section.
// Part is cut to 16 bits, so 65537 would become 1.
const KeyRule<SF> kSplitFile[] = {
    IGNORE_RULE(SF, key::FileName),
    IGNORE_RULE(SF, key::FilePath),
    {key::CDFile, [](SF& r, V v) { AppendBounded(r.cCDPath, Unquoted(v), kPathWidth); }},
    {key::CDPath, [](SF& r, V v) {
       // Built in a local, because the old cCDPath is still needed as the last piece.
       std::u16string path;
       AssignBounded(path, v, kPathWidth);
       AppendBounded(path, u"\\", kPathWidth);
       AppendBounded(path, r.cCDPath, kPathWidth);
       r.cCDPath = std::move(path);
     }},
    {key::Size, [](SF& r, V v) { r.info.ullSize = ScanDecimal64(v); }},
    {key::ChunkSize, [](SF& r, V v) { r.info.ullChunkSize = ScanDecimal64(v); }},
    {key::Part, [](SF& r, V v) { r.info.nPart = static_cast<WORD>(ScanDecimal(v)); }},
    IGNORE_RULE(SF, key::Extents),
    TEXT_RULE(SF, key::NextVolume, info.cNextVolume, kPathWidth),
    TEXT_RULE(SF, key::FirstVolume, info.cFirstVolume, kFirstVolumeWidth),
};

using CA = InfCatalogInfo;
// Type and Index are scanned in different bases, so the rows cannot be swapped to one macro.
const KeyRule<CA> kCatalogInfo[] = {
    // Written in decimal, so read in decimal.
    DEC_RULE(CA, key::Type, nCataLogType),
    TEXT_RULE(CA, key::Path, cPath, kLongTextWidth),
    TEXT_RULE(CA, key::Name, cName, kLongTextWidth),
    TEXT_RULE(CA, key::Description, cDescription, kLongTextWidth),
    HEX_RULE(CA, key::Index, nCatalogIdx),
    TEXT_RULE(CA, key::Group, cGroup, kLongTextWidth),
};

// An empty value leaves the field as it was. Numbers are scanned as hexadecimal, apart from
// Scheduled: FirstLevels "1A" gives 26. BackupVersion matters beyond this record, as ReadLayoutKfl
// uses it as the number of the last session and the dump as the limit for the history.
const KeyRule<InfBackupInfo> kBackupInfo[] = {
    BACKUP_RULE(key::Description, AssignBounded(r.cDescription, v, kLongTextWidth)),
    BACKUP_RULE(key::CurrentBackupType, r.nBackupType = ScanHex(v)),
    BACKUP_RULE(key::FirstLevels, r.nFirstLevelDirNum = ScanHex(v)),
    BACKUP_RULE(key::BackupVersion, r.nBackupVersionNum = ScanHex(v)),
    BACKUP_RULE(key::RemainingSpace, r.nBlocksLeft = ScanHex(v)),
    BACKUP_RULE(key::ProjectName, AssignBounded(r.cProjectName, v, kLongTextWidth)),
    BACKUP_RULE(key::ProjectId, AssignBounded(r.cProjectId, v, kLongTextWidth)),
    BACKUP_RULE(key::ContentType, r.nContentType = ScanHex(v)),
    BACKUP_RULE(key::NoSplitOverspan, r.bNoSplitOverspan = ScanHex(v) != 0),
    BACKUP_RULE(key::DefaultTargetDevice, AssignBounded(r.cDefaultTargetDevice, v, kDeviceWidth)),
    BACKUP_RULE(key::Scheduled, r.bScheduled = ScanDecimal(v) != 0),
};

}  // namespace

// The spans refer to constant tables that live as long as the program, so callers may keep them.
// Their length follows from the array, and a new row takes effect without a change here.
std::span<const KeyRule<InfProjectSettings>> ProjectSettingsRules() { return kProjectSettings; }
std::span<const KeyRule<InfBootInfo>> BootInfoRules() { return kBootInfo; }
std::span<const KeyRule<InfCryptInfo>> CryptInfoRules() { return kCryptInfo; }
std::span<const KeyRule<InfCompressionInfo>> CompressionInfoRules() { return kCompressionInfo; }
std::span<const KeyRule<InfOverSpanInfo>> OverSpanInfoRules() { return kOverSpanInfo; }
std::span<const KeyRule<InfSplitFileEntry>> SplitFileRules() { return kSplitFile; }
std::span<const KeyRule<InfCatalogInfo>> CatalogInfoRules() { return kCatalogInfo; }
std::span<const KeyRule<InfBackupInfo>> BackupInfoRules() { return kBackupInfo; }

}  // namespace inf
