/*
 * Reads a sectioned text project file into records: settings sections go through key rules, tagged
 * blocks become lists, and the folder tree and the audio block are handed out piece by piece.
 * Settings are read with short-lived readers, while the tree and audio walks share m_file, so only
 * one walk can be open at a time. A tree walk runs from ReadLayoutSectionStart through GetNextData
 * or ParseOriginalFilename to ReadNonLayoutSectionStop. Its start loads the volume labels before
 * the path table, because table lines are parsed against the labels. A line over the length limit
 * sets m_lineTooLong, which stops NextLine until a file is opened or rewound.
 */
#include "projectfile/InfReader.h"

#include <exception>

#include "InfReaderKeys.h"
#include "platform/FileApi.h"
#include "platform/Format.h"
#include "platform/Text.h"
#include "projectfile/InfLineParsers.h"
#include "projectfile/InfTextForms.h"

using inf::CInfLineReader;
using inf::StartsWithNoCase;

namespace {

// Scan-log texts, as the log has always had them.
constexpr std::u16string_view kOpeningFile = u"Opening file: %s\n";
constexpr std::u16string_view kUnmatchedVersion = u"unmatched version in kfl file.\n";
constexpr std::u16string_view kLineForm = u"\t%s\n";
constexpr std::u16string_view kCaughtForm = u"caught exception in %s().\n";
constexpr std::u16string_view kCaughtFileForm = u"\tfilename: %s\n";
constexpr std::u16string_view kLineTooLong = u"line too long, reading stopped.\n";
constexpr std::u16string_view kUnknownFileField = u"Unrecgonized field in ParseFileEntry():\n";
constexpr std::u16string_view kUnknownFirstLevel = u"Unrecognized filed in ReadFirstleveldir():\n";
constexpr std::u16string_view kUnknownFirstLevelLine = u"\t%s";

// Ties a section tag to its log texts. ReadKeyLine passes over the lines of a section whose tag
// has no entry, so a new section needs both a row here and a case in that switch.
struct KeyReaderText {
  InfSectionTag code;
  std::u16string_view name;     // for "caught exception in ..."
  std::u16string_view unknown;  // for a line that matches no key
};
constexpr KeyReaderText kKeyReaders[] = {
    {InfSectionTag::OverSpanInfo, u"ReadOverspanInfo", u"Unrecgonized filed in ReadOverspanInfo():\n"},
    {InfSectionTag::SplitFile1, u"ReadSplitFile", u"Unrecgonized filed in ReadSplitFile():\n"},
    {InfSectionTag::SplitFile2, u"ReadSplitFile", u"Unrecgonized filed in ReadSplitFile():\n"},
    {InfSectionTag::CryptInfo, u"ReadCryptoInfo", u"Unrecgonized filed in ReadCryptoInfo():\n"},
    {InfSectionTag::CompressionInfo, u"ReadCompressionInfo", u"Unrecgonized filed in ReadCompressionInfo():\n"},
    {InfSectionTag::BackUpInfo, u"ReadBackupInfo", u"Unrecgonized filed in BackupInfo():\n"},
    {InfSectionTag::ProjectSettings, u"ReadProjectSettings", u"Unrecgonized filed in ReadProjectSettings():\n"},
    {InfSectionTag::BootInfo, u"ReadBootInfo", u"Unrecgonized filed in ReadBootInfo():\n"},
    {InfSectionTag::CatalogInfo, u"ReadCatalogInfo", u"Unrecgonized filed in ReadCatalogInfo():\n"},
};

// Null means the section has no key lines to read, which is not an error.
const KeyReaderText* KeyReaderFor(InfSectionTag code) {
  for (const KeyReaderText& reader : kKeyReaders) {
    if (reader.code == code) return &reader;
  }
  return nullptr;
}

// Bounds the search for a version tag, so a large file without one is not read through before the
// 8-bit fallback.
constexpr size_t kVersionScanLines = 100;

// Builds a fresh record even when one exists, so values from an earlier section of the same kind
// do not survive into the new one.
template <class R>
void Reset(std::unique_ptr<R>& record) {
  record = std::make_unique<R>();
}

}  // namespace

void FreeFolderGroup(std::unique_ptr<InfFolderGroup>& group) { group.reset(); }

// The log is created here and used without a null check throughout the reader, so m_log must stay
// set for the object's whole life.
CInfReader::CInfReader() : m_log(std::make_unique<CScanLog>()) {}

CInfReader::~CInfReader() = default;

void CInfReader::LogCaught(std::u16string_view readerName, std::u16string_view line) {
  m_log->Printf(kCaughtForm, std::u16string(readerName));
  m_log->Printf(kLineForm, std::u16string(line));
}

void CInfReader::LogCaughtFile(std::u16string_view readerName, std::u16string_view path) {
  m_log->Printf(kCaughtForm, std::u16string(readerName));
  m_log->Printf(kCaughtFileForm, std::u16string(path));
}

// Gives false both at the end of the file and at a line over the limit; a caller that must tell
// them apart looks at m_lineTooLong. The flag belongs to the object and not to one file: once set
// it also blocks reads from other readers, until OpenInfFile or a ReadLines call with origin 0
// clears it.
bool CInfReader::NextLine(LineReader& file, std::u16string& line) {
  if (m_lineTooLong) return false;
  switch (file.ReadLine(line)) {
    case CInfLineReader::Status::Line: return true;
    case CInfLineReader::Status::End: return false;
    case CInfLineReader::Status::TooLong:
      m_lineTooLong = true;
      m_log->Printf(kLineTooLong);
      return false;
  }
  return false;
}

// Looks for a version tag in the first lines, read as UTF-16. On a match the file stays just
// behind the tag line, and the callers read on from there. Without a match the file is reopened as
// 8-bit text and *version keeps what the caller put in it, so callers must set it beforehand.
bool CInfReader::OpenInfFile(LineReader& file, std::u16string_view path, ULONG* version) {
  m_log->Printf(kOpeningFile, std::u16string(path));
  m_lineTooLong = false;
  if (!file.Open(path, CInfLineReader::Encoding::Utf16Le)) return false;
  std::u16string line;
  // The count is tested before the read, so at most 100 lines are consumed and no line beyond them
  // is lost.
  for (size_t i = 0; i < kVersionScanLines && NextLine(file, line); ++i) {
    // The first line starts with the byte-order mark, which is part of the banner line.
    if (StartsWithNoCase(line, inf::kVersion2Tag)) {
      if (version) *version = inf::kVersion2;
      return true;
    }
    if (StartsWithNoCase(line, inf::kVersion8Tag)) {
      if (version) *version = inf::kVersion8;
      return true;
    }
  }
  // No tag: the file is 8-bit text in the system code page.
  m_lineTooLong = false;
  return file.Reopen(CInfLineReader::Encoding::Narrow);
}

// Searches for a line that starts with the tag and leaves the file behind it, ready for a block
// reader. Origin 0 searches from the start of the file; another value searches from the current
// position, which finds only a tag that comes later.
bool CInfReader::ReadLines(LineReader& file, int origin, std::u16string_view tag) {
  if (origin == 0) {
    if (!file.Seek(0)) return false;
    m_lineTooLong = false;
  }
  std::u16string line;
  while (NextLine(file, line)) {
    if (!line.empty() && StartsWithNoCase(line, tag)) return true;
  }
  return false;
}

// Without a closing line this runs to the end of the file.
void CInfReader::SkipBlock(LineReader& file, std::u16string_view close) {
  std::u16string line;
  while (NextLine(file, line)) {
    if (StartsWithNoCase(line, close)) return;
  }
}

// Skips to the first section header, then follows the chain: each ReadSection call returns the tag
// of the header that ended it, and that tag selects the next call. A header classified as Other
// ends the reading, even with more sections behind it. The result is false only for an overlong
// line, so a file with no section at all still gives true.
bool CInfReader::ReadSections(LineReader& file) {
  std::u16string line;
  InfSectionTag code = InfSectionTag::Other;
  while (NextLine(file, line)) {
    if (!line.empty() && line[0] == u'[') {
      code = inf::ClassifySection(line);
      break;
    }
  }
  while (code != InfSectionTag::Other) code = ReadSection(code, file);
  return !m_lineTooLong;
}

// Lets the block readers store history and first-level entries even when no [BackUpInfo] section
// has created the record.
InfBackupInfo& CInfReader::EnsureBackupInfo() {
  if (!m_backupInfo) m_backupInfo = std::make_unique<InfBackupInfo>();
  return *m_backupInfo;
}

// Clears the section's own record, then reads lines up to the next header. Records of sections
// that do not occur keep their earlier contents, since only a matching header resets them. End of
// file is reported as Other, which also stops the loop in ReadSections.
InfSectionTag CInfReader::ReadSection(InfSectionTag code, LineReader& file) {
  switch (code) {
    case InfSectionTag::OverSpanInfo: Reset(m_overSpanInfo); break;
    case InfSectionTag::SplitFile1: m_splitFiles[0] = {}; break;
    case InfSectionTag::SplitFile2: m_splitFiles[1] = {}; break;
    case InfSectionTag::CryptInfo: Reset(m_cryptInfo); break;
    case InfSectionTag::CompressionInfo: Reset(m_compressionInfo); break;
    case InfSectionTag::ProjectSettings: Reset(m_projectSettings); break;
    case InfSectionTag::BootInfo: Reset(m_bootInfo); break;
    case InfSectionTag::CatalogInfo: Reset(m_catalogInfo); break;
    case InfSectionTag::BackUpInfo: Reset(m_backupInfo); break;
    // The entries themselves come from the block read by ReadForgelSettings, which only appends;
    // this is where the old ones are dropped.
    case InfSectionTag::ApplicationSettings: m_appSettings.clear(); break;
    default: break;
  }
  std::u16string line;
  while (NextLine(file, line)) {
    if (line.empty()) continue;
    // The header line is already consumed, so its tag has to go back to the caller or the next
    // section would be lost.
    if (line[0] == u'[') return inf::ClassifySection(line);
    if (line[0] == u':') {
      // A line with a colon opens a nested block. Its reader consumes everything through the
      // closing line, after which the enclosing section goes on with the same code.
      switch (inf::ClassifySection(line)) {
        case InfSectionTag::History: ReadHistory(file); break;
        case InfSectionTag::FirstLevelDirectories: ReadFirstleveldir(file); break;
        case InfSectionTag::Forgel: ReadForgelSettings(file); break;
        // The layout and audio blocks have their own walks. They are skipped whole here, so that
        // their lines are not taken for keys or headers.
        case InfSectionTag::Layout: SkipBlock(file, inf::kLayoutClose); break;
        case InfSectionTag::Audio: SkipBlock(file, inf::kAudioClose); break;
        default: break;
      }
      continue;
    }
    ReadKeyLine(code, line);
  }
  return InfSectionTag::Other;
}

// Applies one key line to the record of the current section. The records are dereferenced without
// a check, which relies on ReadSection having created the one for this code first. An unknown key
// or an exception is logged and costs only this line.
void CInfReader::ReadKeyLine(InfSectionTag code, std::u16string_view line) {
  const KeyReaderText* reader = KeyReaderFor(code);
  if (!reader) return;  // [DiscLayout] and [ApplicationSettings] have no key lines to read
  try {
    bool known = false;
    switch (code) {
      case InfSectionTag::OverSpanInfo: known = inf::ApplyKeyRules(inf::OverSpanInfoRules(), *m_overSpanInfo, line); break;
      case InfSectionTag::SplitFile1: known = inf::ApplyKeyRules(inf::SplitFileRules(), m_splitFiles[0], line); break;
      case InfSectionTag::SplitFile2: known = inf::ApplyKeyRules(inf::SplitFileRules(), m_splitFiles[1], line); break;
      case InfSectionTag::CryptInfo: known = inf::ApplyKeyRules(inf::CryptInfoRules(), *m_cryptInfo, line); break;
      case InfSectionTag::CompressionInfo: known = inf::ApplyKeyRules(inf::CompressionInfoRules(), *m_compressionInfo, line); break;
      case InfSectionTag::BackUpInfo: known = inf::ApplyKeyRules(inf::BackupInfoRules(), *m_backupInfo, line); break;
      case InfSectionTag::ProjectSettings: known = inf::ApplyKeyRules(inf::ProjectSettingsRules(), *m_projectSettings, line); break;
      case InfSectionTag::BootInfo: known = inf::ApplyKeyRules(inf::BootInfoRules(), *m_bootInfo, line); break;
      case InfSectionTag::CatalogInfo: known = inf::ApplyKeyRules(inf::CatalogInfoRules(), *m_catalogInfo, line); break;
      default: return;
    }
    if (!known) {
      m_log->Printf(reader->unknown);
      m_log->Printf(kLineForm, std::u16string(line));
    }
  } catch (const std::exception&) {
    LogCaught(reader->name, line);
  }
}

// Feeds the non-empty lines of a block to the handler, up to the closing line or the end of the
// file. The try block sits inside the loop, so a line that throws is logged and the next one is
// still read.
template <class Handle>
void CInfReader::ForEachBlockLine(LineReader& file, std::u16string_view close, std::u16string_view readerName,
                                  Handle&& handle) {
  std::u16string line;
  while (NextLine(file, line)) {
    if (line.empty()) continue;
    if (StartsWithNoCase(line, close)) return;
    try {
      handle(std::u16string_view(line));
    } catch (const std::exception&) {
      LogCaught(readerName, line);
    }
  }
}

// Appends to the list without clearing it. A line that ParseHistoryLine turns down is dropped
// without a log entry.
void CInfReader::ReadHistory(LineReader& file) {
  InfBackupInfo& backup = EnsureBackupInfo();
  ForEachBlockLine(file, inf::kHistoryClose, u"ReadHistory", [&](std::u16string_view line) {
    InfHistoryEntry entry;
    if (inf::ParseHistoryLine(line, entry)) backup.history.push_back(std::move(entry));
  });
}

void CInfReader::ReadFirstleveldir(LineReader& file) {
  InfBackupInfo& backup = EnsureBackupInfo();
  ForEachBlockLine(file, inf::kFirstLevelClose, u"ReadFirstleveldir", [&](std::u16string_view line) {
    if (inf::IsExclusionLine(line)) {
      // An exclusion belongs to the entry read just before it, so the order of lines matters; one
      // that comes before the first entry is dropped.
      if (!backup.firstLevel.empty()) backup.firstLevel.back().exclusions.push_back(inf::ParseExclusion(line));
      return;
    }
    FirstLevelDirEntry entry;
    if (!inf::ParseFirstLevelEntry(line, entry)) {
      m_log->Printf(kUnknownFirstLevel);
      m_log->Printf(kUnknownFirstLevelLine, std::u16string(line));
    }
    // The entry is stored even when parsing reported an unknown field, so the list keeps its place
    // for that line.
    backup.firstLevel.push_back(std::move(entry));
  });
}

void CInfReader::ReadForgelSettings(LineReader& file) {
  // Lines are read whole, so entry lines of any length (up to the line limit) stay one line.
  ForEachBlockLine(file, inf::kForgelClose, u"ReadForgelSettings", [&](std::u16string_view line) {
    InfAppSetting setting;
    if (inf::ParseForgelLine(line, setting)) m_appSettings.push_back(std::move(setting));
  });
}

// Rebuilds the table from the block. m_volumeLabels must already hold this file's labels, because
// each line is parsed against them.
void CInfReader::ReadPathtable(LineReader& file) {
  m_pathTable.clear();
  ForEachBlockLine(file, inf::kPathTableClose, u"ReadPathtable", [&](std::u16string_view line) {
    m_pathTable.push_back(inf::ParsePathTableLine(line, m_volumeLabels));
  });
}

void CInfReader::ReadVolumelabeltable(LineReader& file) {
  m_volumeLabels.clear();
  ForEachBlockLine(file, inf::kVolumeLabelClose, u"ReadVolumelabeltable", [&](std::u16string_view line) {
    std::u16string label;
    if (inf::ParseVolumeLabelLine(line, label)) m_volumeLabels.push_back(std::move(label));
  });
}

// Shared body of the two settings readers. With an expected version, version must not be null, as
// it is dereferenced for the comparison; the check comes before any section is read, so a mismatch
// leaves the records untouched.
bool CInfReader::ReadSettingsFile(std::u16string_view path, ULONG* version, std::optional<ULONG> expected) {
  LineReader file;
  if (!OpenInfFile(file, path, version)) return false;
  if (expected && *version != *expected) {
    m_log->Printf(kUnmatchedVersion);
    return false;
  }
  try {
    if (!ReadSections(file)) {
      m_log->Printf(kUnmatchedVersion);
      return false;
    }
  } catch (const std::exception&) {
    LogCaughtFile(expected ? u"ReadNonLayoutSections_Version" : u"ReadNonLayoutSections", path);
    return false;
  }
  return true;
}

bool CInfReader::ReadNonLayoutSections(std::u16string_view path) {
  if (path.empty()) return false;
  // Works on a copy, so reading settings does not change the m_version that an open tree walk
  // uses.
  ULONG version = m_version;
  return ReadSettingsFile(path, &version, std::nullopt);
}

bool CInfReader::ReadNonLayoutSections_Version(std::u16string_view path, ULONG expected) {
  if (path.empty()) return false;
  // A file without a version tag leaves this at 0 and so fails against any other expected version.
  ULONG version = 0;
  return ReadSettingsFile(path, &version, expected);
}

// Reads the master file of a folder, then, from kVersion8 on, the first-level directories from the
// file of one session. Session 0 asks for the last session: if the master's nBackupVersionNum is
// 3, the file for session 3 is read.
bool CInfReader::ReadLayoutKfl(std::u16string_view folder, ULONG session, ULONG expected) {
  const std::u16string master = plat::FormatW(inf::form::MasterFileInFolder, std::u16string(folder));
  if (!ReadNonLayoutSections_Version(master, expected)) return false;
  if (expected < inf::kVersion8) return true;
  if (session == 0) {
    // The last session is named by the master's [BackUpInfo]; without it there is none.
    if (!m_backupInfo) return false;
    session = m_backupInfo->nBackupVersionNum;
  }
  return ReadNextLayoutFile(folder, session, expected);
}

// Replaces only the first-level list. The old list is cleared after the version and the opening
// tag are confirmed, so an early failure leaves it as the master file gave it.
bool CInfReader::ReadNextLayoutFile(std::u16string_view folder, ULONG session, ULONG expected) {
  const std::u16string path = plat::FormatW(inf::form::SessionFileInFolder, std::u16string(folder), session);
  LineReader file;
  ULONG version = 0;
  if (!OpenInfFile(file, path, &version)) return false;
  if (version != expected) return false;
  try {
    if (!ReadLines(file, 0, inf::kFirstLevelOpen)) return false;
    EnsureBackupInfo().firstLevel.clear();
    ReadFirstleveldir(file);
  } catch (const std::exception&) {
    LogCaughtFile(u"ReadLayoutKfl", path);
    return false;
  }
  return !m_lineTooLong;
}

// Opens m_file for a tree walk and leaves it just behind the tree's opening line. Success needs a
// path table and, after it, a tree; missing volume labels are accepted. Fails at once if a walk is
// already open, and closes m_file on later failures, so the stop call is needed only after
// success.
bool CInfReader::ReadLayoutSectionStart(std::u16string_view path, bool withSettings) {
  if (path.empty() || m_file.IsOpen()) return false;
  try {
    // Settings go first, since AttachSplitInfo later looks up spanned files in the split records
    // they fill.
    if (withSettings && !ReadNonLayoutSections(path)) return false;
    if (!OpenInfFile(m_file, path, &m_version)) return false;
    // When this block is missing, the first-level list from the settings stays in use.
    if (m_version >= inf::kVersion8 && ReadLines(m_file, 0, inf::kFirstLevelOpen)) {
      EnsureBackupInfo().firstLevel.clear();
      ReadFirstleveldir(m_file);
    }
    if (ReadLines(m_file, 0, inf::kVolumeLabelOpen)) ReadVolumelabeltable(m_file);
    else m_volumeLabels.clear();
    if (ReadLines(m_file, 0, inf::kPathTableOpen)) {
      ReadPathtable(m_file);
      // Origin 1 goes on from the end of the path table, so the tree has to follow it in the file.
      if (ReadLines(m_file, 1, inf::kTreeOpen)) {
        // Drops what an earlier walk left, so that ParseOriginalFilename starts with this file's
        // first group.
        m_currentGroup.reset();
        m_carriedFolderNumber = 0;
        return true;
      }
    }
  } catch (const std::exception&) {
    LogCaughtFile(u"ReadLayoutSectionStart", path);
  }
  m_file.Close();
  return false;
}

// Finds the split record whose disc path equals the path built from folder and file name, ignoring
// case; the first match wins. Without a match the entry gets blank split data instead of data from
// another file.
void CInfReader::AttachSplitInfo(const InfFolderGroup& group, InfTreeEntry& entry) const {
  const std::u16string discPath = group.firstPath
                                      ? plat::FormatW(inf::form::SplitDiscPathInFolder, *group.firstPath, entry.name)
                                      : plat::FormatW(inf::form::SplitDiscPathInRoot, entry.name);
  for (const InfSplitFileEntry& split : m_splitFiles) {
    if (plat::CompareNoCase(discPath, split.cCDPath) == 0) {
      entry.split = split.info;
      return;
    }
  }
  entry.split = InfSplitFileInfo{};
}

// Reads one folder of the tree with its files. For the lines <A>, "1", "2", <B> the first call
// returns A with fileCount 2 and stops at <B>; the file is then set back, so the next call starts
// with <B>. The caller's old group is freed on each call with an open file. At the end of the tree
// the result is false, and offset is the position of the closing line.
bool CInfReader::GetNextData(std::unique_ptr<InfFolderGroup>& group, uint64_t* offset) {
  if (offset) *offset = 0;
  if (!m_file.IsOpen()) return false;
  group.reset();
  std::u16string line;
  uint64_t lineStart = m_file.Tell();
  bool started = false;
  try {
    for (;;) {
      // Noted before the read, because the line that ends this group must be read again by the
      // next call.
      lineStart = m_file.Tell();
      if (!NextLine(m_file, line)) break;
      if (line.empty()) continue;
      if (StartsWithNoCase(line, inf::kTreeClose)) break;
      if (line[0] == u'<') {
        if (started) break;
        group = std::make_unique<InfFolderGroup>();
        inf::ParseFolderLine(line, m_version, m_carriedFolderNumber, *group);
        started = true;
        continue;
      }
      if (line[0] == u'"') {
        // File lines ahead of the first folder line form a group of their own without a firstPath,
        // which ParseOriginalFilename treats as the root.
        if (!started) {
          group = std::make_unique<InfFolderGroup>();
          started = true;
        }
        ++group->fileCount;
        InfTreeEntry& entry = group->files.emplace_back();
        if (!inf::ParseFileEntry(line, m_pathTable, entry)) {
          m_log->Printf(kUnknownFileField);
          m_log->Printf(kLineForm, line);
        }
        // Only a file that spans discs can have split data. The group's folder line has been
        // parsed by now, so its firstPath is available for the lookup.
        if (entry.firstDisc != entry.lastDisc) AttachSplitInfo(*group, entry);
      }
    }
  } catch (const std::exception&) {
    LogCaught(u"GetNextData", line);
  }
  if (m_lineTooLong) {
    // A line over the limit ends the tree: nothing after it is trusted.
    group.reset();
    return false;
  }
  m_file.Seek(lineStart);
  if (offset) *offset = lineStart;
  return started;
}

// Ends a tree or an audio walk, as both hold m_file. The path table, labels and settings records
// stay available.
void CInfReader::ReadNonLayoutSectionStop() {
  m_file.Close();
  m_currentGroup.reset();
}

// Looks up a file's original name, source and folder by walking forward through the tree. Folders
// passed on the way are dropped, so queries must follow the order of the tree; files within the
// current folder can be asked for in any order. It takes groups from the same position as
// GetNextData, so mixing the two makes either miss folders.
bool CInfReader::ParseOriginalFilename(std::u16string_view folder, std::u16string_view file, std::u16string* name,
                                       std::u16string* source, std::u16string* sourceFolder, ULONGLONG* size) {
  if (!name || !source || !sourceFolder) return false;
  name->clear();
  source->clear();
  sourceFolder->clear();
  if (size) *size = 0;
  try {
    if (folder.empty()) {
      // Reads on only when no group is held, which lets repeated queries for one folder use the
      // same group.
      if (!m_currentGroup && !GetNextData(m_currentGroup)) return false;
      if (m_currentGroup->firstPath) return false;
    } else {
      for (;;) {
        if (!m_currentGroup && !GetNextData(m_currentGroup)) return false;
        if (m_currentGroup->firstPath && *m_currentGroup->firstPath == folder) break;
        m_currentGroup.reset();
      }
    }
    // With no file name the folder itself is meant: its name is the last part of secondPath, so
    // "a\b" gives "b".
    if (file.empty()) {
      const std::u16string& second = m_currentGroup->secondPath ? *m_currentGroup->secondPath : std::u16string();
      const size_t slash = second.rfind(u'\\');
      *name = slash == std::u16string::npos ? second : second.substr(slash + 1);
      return true;
    }
    for (const InfTreeEntry& entry : m_currentGroup->files) {
      if (entry.name != file) continue;
      *name = entry.longName ? *entry.longName : entry.sourceName;
      *source = entry.sourceName;
      *sourceFolder = entry.sourceFolder;
      // The size is passed on only for entries with a longName; for others it stays 0 although the
      // lookup succeeds.
      if (entry.longName && size) *size = entry.size;
      return true;
    }
  } catch (const std::exception&) {
    LogCaught(u"ParseOriginalFilename", file);
  }
  return false;
}

// On success m_file is left just behind the audio block's opening line, for GetNextAudioData to
// read from.
bool CInfReader::ReadAudioLayoutSectionStart(std::u16string_view path) {
  if (path.empty() || m_file.IsOpen()) return false;
  m_audioBlockEnded = false;
  try {
    if (OpenInfFile(m_file, path, &m_version) && ReadLines(m_file, 0, inf::kAudioOpen)) return true;
  } catch (const std::exception&) {
    LogCaughtFile(u"ReadAudioLayoutSectionStart", path);
  }
  m_file.Close();
  return false;
}

// Returns one audio line per call. False has several causes: m_audioBlockEnded marks the closing
// line, while without it the file ended, a line was too long, or parsing threw. After the closing
// line the caller must stop, as a further call would read on past the block.
bool CInfReader::GetNextAudioData(InfAudioEntry& entry) {
  entry = InfAudioEntry{};
  if (!m_file.IsOpen()) return false;
  std::u16string line;
  try {
    while (NextLine(m_file, line)) {
      if (line.empty()) continue;
      if (StartsWithNoCase(line, inf::kAudioClose)) {
        m_audioBlockEnded = true;
        return false;
      }
      entry = inf::ParseAudioLine(line);
      return true;
    }
  } catch (const std::exception&) {
    LogCaught(u"GetNextAudioData", line);
  }
  return false;
}

// Finds the project type without touching the reader's records, m_file or the log. The first
// ProjectType key in the section decides; -1 stands for a file that cannot be opened, a missing
// key, or a stored "-1".
LONG CInfReader::GetProjectTypeFromFile(std::u16string_view path) {
  constexpr LONG kAbsent = -1;
  constexpr size_t kMaxValueChars = 19;  // 20 with the terminator
  plat::FileHandle probe;
  if (probe.Open(path) != 0) return kAbsent;
  unsigned char head[2] = {0, 0};
  // Only a complete byte-order mark selects UTF-16; if the two bytes cannot be read, the file is
  // taken as 8-bit text.
  const bool wide = probe.ReadFull(head, 2) == 0 && head[0] == inf::kByteOrderMark[0] &&
                    head[1] == inf::kByteOrderMark[1];
  probe.Close();
  CInfLineReader file;
  if (!file.Open(path, wide ? CInfLineReader::Encoding::Utf16Le : CInfLineReader::Encoding::Narrow)) return kAbsent;

  // U+FEFF is stripped at the front because the byte-order mark can sit right before a header on
  // the first line.
  auto trim = [](std::u16string_view t) {
    while (!t.empty() && (t.front() == u' ' || t.front() == u'\t' || t.front() == 0xFEFF)) t.remove_prefix(1);
    while (!t.empty() && (t.back() == u' ' || t.back() == u'\t')) t.remove_suffix(1);
    return t;
  };
  std::u16string line;
  bool inSection = false;
  while (file.ReadLine(line) == CInfLineReader::Status::Line) {
    const std::u16string_view text = trim(line);
    if (!text.empty() && text.front() == u'[') {
      const size_t close = text.find(u']');
      // For "[Ab]" the bracket is at 3, so two characters from position 1 give "Ab". Without a
      // closing bracket the rest of the line is the name.
      const std::u16string_view name = text.substr(1, close == std::u16string_view::npos ? std::u16string_view::npos : close - 1);
      inSection = plat::CompareNoCase(trim(name), inf::kProjectSettingsSectionName) == 0;
      continue;
    }
    if (!inSection) continue;
    const size_t eq = text.find(u'=');
    if (eq == std::u16string_view::npos) continue;
    if (plat::CompareNoCase(trim(text.substr(0, eq)), inf::key::ProjectType) != 0) continue;
    std::u16string_view value = trim(text.substr(eq + 1));
    // The size check keeps a lone quote from counting as both the opening and the closing one.
    if (value.size() >= 2 && value.front() == u'"' && value.back() == u'"') value = value.substr(1, value.size() - 2);
    value = value.substr(0, kMaxValueChars);
    // Handled before the number scan, so that the stored "-1" gives the same result as an absent
    // key.
    if (plat::CompareNoCase(value, u"-1") == 0) return kAbsent;
    return static_cast<LONG>(inf::ScanHex(value));
  }
  return kAbsent;
}
