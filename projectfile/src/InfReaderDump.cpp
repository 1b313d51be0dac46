// The reader's dumps: each record printed to a stream as a header, one line per field (label
// and value, numbers in decimal) and a closing line; the stream is flushed after each line.
#include <algorithm>
#include <string>
#include <string_view>

#include "platform/Text.h"
#include "projectfile/InfReader.h"

namespace {

// Ends each dump, also when there was no record to print, so a reader of the output can tell a
// finished dump from one cut short.
constexpr const char* kFinish = "Finish dumping -------";

// Formats the lines of one dump. It only borrows the stream: the caller opens it, closes it, and
// must not pass null.
class DumpWriter {
 public:
  explicit DumpWriter(FILE* out) : m_out(out) {}
  void Line(std::string_view text) {
    // Written by length and not as a C string, since a string_view need not end in a zero.
    std::fwrite(text.data(), 1, text.size(), m_out);
    std::fputc('\n', m_out);
    std::fflush(m_out);
  }
  // Text is held as UTF-16 and leaves as UTF-8, so the output has one encoding together with the
  // plain labels.
  void Field(std::string_view label, std::u16string_view value) { Line(std::string(label) + plat::Utf16ToUtf8(value)); }
  void Field(std::string_view label, uint64_t value) { Line(std::string(label) + std::to_string(value)); }
  void Field(std::string_view label, int64_t value) { Line(std::string(label) + std::to_string(value)); }
  // The narrower types need overloads of their own: a ULONG converts equally well to uint64_t and
  // int64_t, and the call would be ambiguous without this one.
  void Field(std::string_view label, ULONG value) { Field(label, static_cast<uint64_t>(value)); }
  void Field(std::string_view label, WORD value) { Field(label, static_cast<uint64_t>(value)); }
  void Field(std::string_view label, BYTE value) { Field(label, static_cast<uint64_t>(value)); }
  // Builds the label around the index: prefix "history [", index 0 and label "] nBackupType: "
  // with the value 2 give "history [0] nBackupType: 2".
  void Indexed(std::string_view prefix, size_t i, std::string_view label, std::u16string_view value) {
    Field(std::string(prefix) + std::to_string(i) + std::string(label), value);
  }
  void Indexed(std::string_view prefix, size_t i, std::string_view label, ULONG value) {
    Field(std::string(prefix) + std::to_string(i) + std::string(label), value);
  }

 private:
  FILE* m_out;
};

}  // namespace

// The counts come from the file; only the entries present are listed.
size_t CInfReader::DumpedHistoryCount() const {
  return m_backupInfo ? std::min<size_t>(m_backupInfo->nBackupVersionNum, m_backupInfo->history.size()) : 0;
}

// Same limit as for the history, taken from nFirstLevelDirNum.
size_t CInfReader::DumpedFirstLevelCount() const {
  return m_backupInfo ? std::min<size_t>(m_backupInfo->nFirstLevelDirNum, m_backupInfo->firstLevel.size()) : 0;
}

// Numbers the folders from 0 by their position in the table and prints only the folder path of
// each.
void CInfReader::DumpPathTable(FILE* out) const {
  DumpWriter w(out);
  w.Line("Dumping path table -------");
  for (size_t i = 0; i < m_pathTable.size(); ++i) {
    w.Line(std::to_string(i) + " -> " + plat::Utf16ToUtf8(m_pathTable[i].folderPath));
  }
  w.Line(kFinish);
}

// Both slots are printed even when the file had no such section; an unread slot then shows its
// default values.
void CInfReader::DumpSplitFileInfo(FILE* out) const {
  DumpWriter w(out);
  w.Line("Dumping split file info -------");
  for (const InfSplitFileEntry& split : m_splitFiles) {
    w.Field("cd path:                ", split.cCDPath);
    w.Field("chunk size:             ", split.info.ullChunkSize);
    w.Field("size:                   ", split.info.ullSize);
    w.Field("part:                   ", split.info.nPart);
    w.Field("next volume:            ", split.info.cNextVolume);
    w.Field("first volume:           ", split.info.cFirstVolume);
  }
  w.Line(kFinish);
}

// A missing record leaves just the header and the closing line, which tells an absent section from
// one with blank fields. Some numbers come in through ScanHex but go out in decimal, so a stored
// 0x10 is shown as 16. The pre-validation and filter fields, which the key rules also fill, are
// not part of this dump.
void CInfReader::DumpProjectSettings(FILE* out) const {
  DumpWriter w(out);
  w.Line("Dumping project Settings -------");
  if (const InfProjectSettings* r = m_projectSettings.get()) {
    w.Field("bCGMSWritten:           ", r->bCGMSWritten);
    w.Field("bWriteMethod:           ", r->bWriteMethod);
    w.Field("bWriteMode:             ", r->bWriteMode);
    w.Field("iBridge:                ", r->iBridge);
    w.Field("jBridge:                ", r->jBridge);
    w.Field("iFileSystemId:          ", r->iFileSystemId);
    w.Field("iFileSystemVersion:     ", r->iFileSystemVersion);
    w.Field("iKFLver:                ", r->iKFLver);
    w.Field("iProjectType:           ", r->iProjectType);
    w.Field("cVolumeLabel:           ", r->cVolumeLabel);
    w.Field("cApplication:           ", r->cApplication);
    w.Field("cPublisher:             ", r->cPublisher);
    w.Field("cBibliographic:         ", r->cBibliographic);
    w.Field("cAbstract:              ", r->cAbstract);
    w.Field("cCopyright:             ", r->cCopyright);
    w.Field("cPreparer:              ", r->cPreparer);
    w.Field("ulCharSet:              ", r->ulCharSet);
    w.Field("ulIsoLevel:             ", r->ulIsoLevel);
    w.Field("bHonorDirDepth:         ", r->bHonorDirDepth);
    w.Field("PostBurnValidate:\t\t ", r->PostBurnValidate);
  }
  w.Line(kFinish);
}

// Prints fields only if a crypt section has been read or its record was otherwise set; the reader
// holds no default record.
void CInfReader::DumpCryptInfo(FILE* out) const {
  DumpWriter w(out);
  w.Line("Dumping cryptinfo -------");
  if (const InfCryptInfo* r = m_cryptInfo.get()) {
    w.Field("bEncrypted:             ", r->bEncrypted);
    w.Field("bHideFilename:          ", r->bHideFilename);
    w.Field("cProviderName:          ", r->cProviderName);
  }
  w.Line(kFinish);
}

void CInfReader::DumpCompressionInfo(FILE* out) const {
  DumpWriter w(out);
  w.Line("Dumping compressioninfo -------");
  if (const InfCompressionInfo* r = m_compressionInfo.get()) w.Field("bCompressed:\t\t\t", r->bCompressed);
  w.Line(kFinish);
}

// Prints the plain fields, then the history, then the first-level directories. The two numbers are
// shown as the file states them, so they can be higher than the count of entries listed below.
// Project name, project id, content type, target device and the exclusions of a directory are not
// printed.
void CInfReader::DumpBackupInfo(FILE* out) const {
  DumpWriter w(out);
  w.Line("Dumping backupinfo -------");
  if (const InfBackupInfo* r = m_backupInfo.get()) {
    w.Field("cDescription:           ", r->cDescription);
    w.Field("nBackupType:            ", r->nBackupType);
    w.Field("nFirstLevelDirNum:      ", r->nFirstLevelDirNum);
    w.Field("nBackupVersionNum:      ", r->nBackupVersionNum);
    w.Field("nBlocksLeft:            ", r->nBlocksLeft);
    // Taken once before the loop; the method is const and the list does not change while it is
    // printed.
    const size_t history = DumpedHistoryCount();
    for (size_t i = 0; i < history; ++i) {
      const InfHistoryEntry& h = r->history[i];
      w.Indexed("history [", i, "] cInfPath:              ", h.cInfPath);
      w.Indexed("history [", i, "] cBaseVolumelabel:      ", h.cBaseVolumelabel);
      w.Indexed("history [", i, "] cDescription:          ", h.cDescription);
      w.Indexed("history [", i, "] nBackupType:           ", h.nBackupType);
    }
    const size_t firstLevel = DumpedFirstLevelCount();
    for (size_t i = 0; i < firstLevel; ++i) {
      const FirstLevelDirEntry& f = r->firstLevel[i];
      w.Indexed("firstleveldir [", i, "] cDiskPath:       ", f.cDiskPath);
      w.Indexed("firstleveldir [", i, "] nHistoryIdx:     ", f.nHistoryIdx);
      w.Indexed("firstleveldir [", i, "] cCDName:         ", f.cCDName);
    }
  }
  w.Line(kFinish);
}

// The disc numbers shown are the ones stored in the section, not checked against each other.
void CInfReader::DumpOverSpanInfo(FILE* out) const {
  DumpWriter w(out);
  w.Line("Dumping overspaninfo -------");
  if (const InfOverSpanInfo* r = m_overSpanInfo.get()) {
    w.Field("NumofDiscs:             ", r->NumofDiscs);
    w.Field("DiscNumber:             ", r->DiscNumber);
    w.Field("cVolumeLabel:           ", r->cVolumeLabel);
  }
  w.Line(kFinish);
}

// Segment, emulation and sector count are read through ScanHex, so their decimal output differs
// from the digits in the file once a value exceeds 9.
void CInfReader::DumpBootInfo(FILE* out) const {
  DumpWriter w(out);
  w.Line("Dumping bootinfo -------");
  if (const InfBootInfo* r = m_bootInfo.get()) {
    w.Field("nLoadSegment:           ", r->nLoadSegment);
    w.Field("nEmulation:             ", r->nEmulation);
    w.Field("nBootImgSectorCount:    ", r->nBootImgSectorCount);
    w.Field("cBootImgPath:           ", r->cBootImgPath);
    w.Field("IsBootable:\t\t\t ", r->IsBootable);
  }
  w.Line(kFinish);
}

// nCataLogType is read as decimal and nCatalogIdx through ScanHex; both are printed in decimal.
void CInfReader::DumpCatalogInfo(FILE* out) const {
  DumpWriter w(out);
  w.Line("Dumping catalog info -------");
  if (const InfCatalogInfo* r = m_catalogInfo.get()) {
    w.Field("nCataLogType:           ", r->nCataLogType);
    w.Field("cPath:             ", r->cPath);
    w.Field("cName:    ", r->cName);
    w.Field("cDescription:           ", r->cDescription);
    w.Field("cGroup:           ", r->cGroup);
    w.Field("nCatalogIdx:           ", r->nCatalogIdx);
  }
  w.Line(kFinish);
}

// Lists the settings in the order the file gave them, duplicates included, because
// ReadForgelSettings appends without looking for an existing key.
void CInfReader::DumpApplicationSettings(FILE* out) const {
  DumpWriter w(out);
  w.Line("Dumping application settings -------");
  for (const InfAppSetting& s : m_appSettings) {
    w.Line("0x" + std::to_string(s.key) + "=" + plat::Utf16ToUtf8(s.value));
  }
  w.Line(kFinish);
}
