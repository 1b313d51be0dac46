// "tallowmere project show FILE": reads any project file and prints what the reader finds:
// its dumps as they stand, then every value the dumps leave out ("label: value", numbers in
// decimal), then the tree one folder group at a time.
#include <cstdio>
#include <filesystem>
#include <string>

#include "Command.h"
#include "platform/Paths.h"
#include "platform/Text.h"
#include "projectfile/InfReader.h"
#include "runtime/ResultCodes.h"

namespace {

int RunProject(const std::vector<std::string>& args);

const Command kProjectCommand{"project", "Look into project files",
                              "usage: tallowmere project show FILE\n"
                              "  show FILE   print the settings, history and tree of a project file",
                              &RunProject};
const CommandRegistrar kProject{kProjectCommand};

void Print(const std::string& label, const std::u16string& value) {
  std::printf("%s: %s\n", label.c_str(), plat::Utf16ToUtf8(value).c_str());
}
void Print(const std::string& label, uint64_t value) {
  std::printf("%s: %llu\n", label.c_str(), static_cast<unsigned long long>(value));
}
void Print(const std::string& label, int64_t value) {
  std::printf("%s: %lld\n", label.c_str(), static_cast<long long>(value));
}

std::string Indexed(const char* record, size_t i, const char* field) {
  return std::string(record) + " [" + std::to_string(i) + "] " + field;
}

void PrintProjectSettings(const InfProjectSettings& s) {
  Print("bPreValidate", uint64_t{s.bPreValidate});
  Print("nFilterType", uint64_t{s.nFilterType});
  Print("cFilterString", s.cFilterString);
}

void PrintBackupInfo(const CInfReader& reader, const InfBackupInfo& b) {
  Print("cProjectName", b.cProjectName);
  Print("cProjectId", b.cProjectId);
  Print("nContentType", uint64_t{b.nContentType});
  Print("bNoSplitOverspan", uint64_t{b.bNoSplitOverspan});
  Print("cDefaultTargetDevice", b.cDefaultTargetDevice);
  Print("bScheduled", uint64_t{b.bScheduled});
  for (size_t i = 0; i < b.history.size(); ++i) {
    const InfHistoryEntry& h = b.history[i];
    if (i >= reader.DumpedHistoryCount()) {
      Print(Indexed("history", i, "cInfPath"), h.cInfPath);
      Print(Indexed("history", i, "cBaseVolumelabel"), h.cBaseVolumelabel);
      Print(Indexed("history", i, "cDescription"), h.cDescription);
      Print(Indexed("history", i, "nBackupType"), uint64_t{h.nBackupType});
    }
    Print(Indexed("history", i, "time"), int64_t{h.time});
    Print(Indexed("history", i, "size"), uint64_t{h.size});
    Print(Indexed("history", i, "disc count"), uint64_t{h.discCount});
    Print(Indexed("history", i, "hard-drive flag"), uint64_t{h.bHardDrive});
    Print(Indexed("history", i, "short-names flag"), uint64_t{h.bShortNames});
    Print(Indexed("history", i, "hard-drive path"), h.cHardDrivePath);
  }
  for (size_t i = 0; i < b.firstLevel.size(); ++i) {
    const FirstLevelDirEntry& f = b.firstLevel[i];
    if (i >= reader.DumpedFirstLevelCount()) {
      Print(Indexed("firstleveldir", i, "cDiskPath"), f.cDiskPath);
      Print(Indexed("firstleveldir", i, "nHistoryIdx"), uint64_t{f.nHistoryIdx});
      Print(Indexed("firstleveldir", i, "cCDName"), f.cCDName);
    }
    for (size_t j = 0; j < f.exclusions.size(); ++j) {
      Print(Indexed("firstleveldir", i, "exclusion") + " [" + std::to_string(j) + "]", f.exclusions[j]);
    }
  }
}

void PrintGroup(size_t g, const InfFolderGroup& group) {
  const std::string prefix = "group [" + std::to_string(g) + "] ";
  if (group.firstPath) Print(prefix + "first path", *group.firstPath);
  if (group.secondPath) Print(prefix + "second path", *group.secondPath);
  Print(prefix + "file count", uint64_t{group.fileCount});
  Print(prefix + "folder number", uint64_t{group.folderNumber});
  for (size_t f = 0; f < group.files.size(); ++f) {
    const InfTreeEntry& e = group.files[f];
    const std::string p = prefix + "file [" + std::to_string(f) + "] ";
    Print(p + "name", e.name);
    Print(p + "source name", e.sourceName);
    Print(p + "source folder", e.sourceFolder);
    if (e.sourceVolume) Print(p + "source volume", *e.sourceVolume);
    if (e.longName) Print(p + "long name", *e.longName);
    Print(p + "first disc", uint64_t{e.firstDisc});
    Print(p + "last disc", uint64_t{e.lastDisc});
    Print(p + "time", uint64_t{e.time});
    Print(p + "size", uint64_t{e.size});
    Print(p + "flag text", e.flagText);
    Print(p + "encrypted", uint64_t{e.encrypted});
    Print(p + "compressed", uint64_t{e.compressed});
    Print(p + "cached", uint64_t{e.cached});
    if (e.shortName) Print(p + "short name", *e.shortName);
    Print(p + "fixed address", uint64_t{e.fixedAddress});
    if (e.split) {
      Print(p + "split chunk size", uint64_t{e.split->ullChunkSize});
      Print(p + "split size", uint64_t{e.split->ullSize});
      Print(p + "split part", uint64_t{e.split->nPart});
      Print(p + "split next volume", e.split->cNextVolume);
      Print(p + "split first volume", e.split->cFirstVolume);
    }
  }
}

// True when the reader met any section of a project file; any other text file reads as
// none at all.
bool HoldsAProjectSection(const CInfReader& reader) {
  return reader.ProjectSettings() || reader.CryptInfo() || reader.CompressionInfo() || reader.BackupInfo() ||
         reader.OverSpanInfo() || reader.BootInfo() || reader.CatalogInfo() || !reader.ApplicationSettings().empty() ||
         !reader.PathTable().empty() || !reader.SplitFile(0).cCDPath.empty() || !reader.SplitFile(1).cCDPath.empty();
}

int Show(const std::string& file) {
  std::error_code ec;
  const std::filesystem::path absolute = std::filesystem::absolute(file, ec);
  if (ec || !std::filesystem::is_regular_file(absolute, ec)) return ReportFailure("cannot open " + file, BO_E_WRITEFAILED);
  const std::u16string path = plat::ToWindowsPath(absolute.string());

  CInfReader reader;
  if (!reader.ReadNonLayoutSections(path)) return ReportFailure("cannot read " + file, BO_E_WRITEFAILED);
  const bool tree = reader.ReadLayoutSectionStart(path, false);
  if (!tree && !HoldsAProjectSection(reader)) {
    return ReportFailure(file + " is not a project file (it has no project section)", BO_E_NOTFOUND);
  }

  reader.DumpPathTable();
  reader.DumpSplitFileInfo();
  reader.DumpProjectSettings();
  reader.DumpCryptInfo();
  reader.DumpCompressionInfo();
  reader.DumpBackupInfo();
  reader.DumpOverSpanInfo();
  reader.DumpBootInfo();
  reader.DumpCatalogInfo();
  reader.DumpApplicationSettings();

  if (const InfProjectSettings* s = reader.ProjectSettings()) PrintProjectSettings(*s);
  if (const InfBackupInfo* b = reader.BackupInfo()) PrintBackupInfo(reader, *b);
  if (tree) {
    std::unique_ptr<InfFolderGroup> group;
    for (size_t g = 0; reader.GetNextData(group); ++g) PrintGroup(g, *group);
    reader.ReadNonLayoutSectionStop();
  }
  std::fflush(stdout);
  return 0;
}

int RunProject(const std::vector<std::string>& args) {
  if (args.size() == 2 && args[0] == "show") return Show(args[1]);
  return UsageError(kProjectCommand, args.empty() ? "missing subcommand" : "expected: show FILE");
}

}  // namespace
