#pragma once
// CInfReader reads project files: their settings sections into records, their layout tree
// one folder group at a time, and their ":AUDIO" block one line at a time. What it cannot
// parse goes to its scan log and is skipped. Paths are Windows-form ("Z:\dir\file"); a name
// whose exact case is missing is found case-insensitively.
//
// A reader is used by one thread at a time; readers of different files may run at once and
// share only the scan log file.
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "projectfile/InfLineReader.h"
#include "projectfile/InfRecords.h"
#include "projectfile/ScanLog.h"

class CInfReader {
 public:
  CInfReader();
  virtual ~CInfReader();
  CInfReader(const CInfReader&) = delete;
  CInfReader& operator=(const CInfReader&) = delete;

  // Settings sections of a file into the records.
  bool ReadNonLayoutSections(std::u16string_view path);
  // As above, only when the file's version equals expected (0 for a file without tag).
  bool ReadNonLayoutSections_Version(std::u16string_view path, ULONG expected);
  // Master file "layout.kfl" of a backup folder, then the first-level folders of session file
  // number session (0: the master's "Backup Version").
  bool ReadLayoutKfl(std::u16string_view folder, ULONG session, ULONG expected);
  bool ReadNextLayoutFile(std::u16string_view folder, ULONG session, ULONG expected);

  // Tree read: positions the open file at the first tree line.
  bool ReadLayoutSectionStart(std::u16string_view path, bool withSettings);
  // The next folder group (owned by the caller); false at the end of the tree.
  bool GetNextData(std::unique_ptr<InfFolderGroup>& group, uint64_t* offset = nullptr);
  void ReadNonLayoutSectionStop();
  // Original names of a file of the tree, by its layout folder and name (empty: the folder).
  bool ParseOriginalFilename(std::u16string_view folder, std::u16string_view file, std::u16string* name,
                             std::u16string* source, std::u16string* sourceFolder, ULONGLONG* size = nullptr);

  // Audio read: positions the open file after ":AUDIO".
  bool ReadAudioLayoutSectionStart(std::u16string_view path);
  bool GetNextAudioData(InfAudioEntry& entry);
  // Whether the last GetNextAudioData that gave no entry met the block's ":/AUDIO" line (and
  // not the end of the file or a failed read).
  bool AudioBlockEnded() const { return m_audioBlockEnded; }

  // "ProjectType" of [ProjectSettings] as the profile service reads it; -1 when absent.
  static LONG GetProjectTypeFromFile(std::u16string_view path);

  // Records of the last read (null until their section was met).
  const InfProjectSettings* ProjectSettings() const { return m_projectSettings.get(); }
  const InfCryptInfo* CryptInfo() const { return m_cryptInfo.get(); }
  const InfCompressionInfo* CompressionInfo() const { return m_compressionInfo.get(); }
  const InfBackupInfo* BackupInfo() const { return m_backupInfo.get(); }
  const InfOverSpanInfo* OverSpanInfo() const { return m_overSpanInfo.get(); }
  const InfBootInfo* BootInfo() const { return m_bootInfo.get(); }
  const InfCatalogInfo* CatalogInfo() const { return m_catalogInfo.get(); }
  const InfSplitFileEntry& SplitFile(size_t i) const { return m_splitFiles[i < 2 ? i : 1]; }
  const std::vector<InfAppSetting>& ApplicationSettings() const { return m_appSettings; }
  const std::vector<std::u16string>& VolumeLabels() const { return m_volumeLabels; }
  const std::vector<InfPathTableEntry>& PathTable() const { return m_pathTable; }
  ULONG Version() const { return m_version; }

  // Dumps of the records, to out (the process's standard output by default).
  void DumpPathTable(FILE* out = stdout) const;
  void DumpSplitFileInfo(FILE* out = stdout) const;
  void DumpProjectSettings(FILE* out = stdout) const;
  void DumpCryptInfo(FILE* out = stdout) const;
  void DumpCompressionInfo(FILE* out = stdout) const;
  void DumpBackupInfo(FILE* out = stdout) const;
  void DumpOverSpanInfo(FILE* out = stdout) const;
  void DumpBootInfo(FILE* out = stdout) const;
  void DumpCatalogInfo(FILE* out = stdout) const;
  void DumpApplicationSettings(FILE* out = stdout) const;

  // How many history and first-level entries DumpBackupInfo lists: the counts read from the
  // file, bounded by the entries present.
  size_t DumpedHistoryCount() const;
  size_t DumpedFirstLevelCount() const;

 private:
  using LineReader = inf::CInfLineReader;

  bool OpenInfFile(LineReader& file, std::u16string_view path, ULONG* version);
  bool NextLine(LineReader& file, std::u16string& line);
  bool ReadLines(LineReader& file, int origin, std::u16string_view tag);
  bool ReadSections(LineReader& file);
  InfSectionTag ReadSection(InfSectionTag code, LineReader& file);
  void ReadKeyLine(InfSectionTag code, std::u16string_view line);
  void ReadHistory(LineReader& file);
  void ReadFirstleveldir(LineReader& file);
  void ReadForgelSettings(LineReader& file);
  void ReadPathtable(LineReader& file);
  void ReadVolumelabeltable(LineReader& file);
  void SkipBlock(LineReader& file, std::u16string_view close);
  // Hands each non-empty line up to the block's closing line to handle; an error while a
  // line is handled is logged under readerName and the next line follows.
  template <class Handle>
  void ForEachBlockLine(LineReader& file, std::u16string_view close, std::u16string_view readerName, Handle&& handle);
  void AttachSplitInfo(const InfFolderGroup& group, InfTreeEntry& entry) const;
  InfBackupInfo& EnsureBackupInfo();
  void LogCaught(std::u16string_view readerName, std::u16string_view line);
  void LogCaughtFile(std::u16string_view readerName, std::u16string_view path);
  bool ReadSettingsFile(std::u16string_view path, ULONG* version, std::optional<ULONG> expected);

  LineReader m_file;
  InfSplitFileEntry m_splitFiles[2];
  std::unique_ptr<InfProjectSettings> m_projectSettings;
  std::unique_ptr<InfCryptInfo> m_cryptInfo;
  std::unique_ptr<InfCompressionInfo> m_compressionInfo;
  std::unique_ptr<InfBackupInfo> m_backupInfo;
  std::unique_ptr<InfOverSpanInfo> m_overSpanInfo;
  std::unique_ptr<InfBootInfo> m_bootInfo;
  std::unique_ptr<InfCatalogInfo> m_catalogInfo;
  std::vector<InfAppSetting> m_appSettings;
  std::vector<std::u16string> m_volumeLabels;
  std::vector<InfPathTableEntry> m_pathTable;
  std::unique_ptr<InfFolderGroup> m_currentGroup;
  ULONG m_version = 8;
  bool m_audioBlockEnded = false;
  std::unique_ptr<CScanLog> m_log;
  ULONG m_carriedFolderNumber = 0;
  bool m_lineTooLong = false;   // a line over the reader's limit ended the current read
};

// Frees a group handed out by CInfReader::GetNextData.
void FreeFolderGroup(std::unique_ptr<InfFolderGroup>& group);
