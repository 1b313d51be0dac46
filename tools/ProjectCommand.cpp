// "tallowmere project show FILE": reads any project file and prints what the reader finds:
// its dumps as they stand, then every value the dumps leave out ("label: value", numbers in
// decimal), then the tree one folder group at a time.
// "project save" writes a data project of host folders' contents; "project convert" loads a
// data project file of either form and saves it as text (both through the library's data
// layout, its load and save), or converts a backup of the older form.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>

#include "Command.h"
#include "HostTree.h"
#include "engine/EngineProject.h"
#include "platform/Paths.h"
#include "platform/Text.h"
#include "projectfile/InfReader.h"
#include "runtime/AttributeIds.h"
#include "runtime/ClassIds.h"
#include "runtime/InterfacePtr.h"
#include "runtime/LayoutInterfaces.h"
#include "runtime/ReadAttribute.h"
#include "runtime/ManagerInterface.h"
#include "runtime/ObjectRuntime.h"
#include "runtime/OrvathHelper.h"
#include "runtime/PrivateAttributeIds.h"
#include "runtime/ResultCodes.h"

namespace {

int RunProject(const std::vector<std::string>& args);

const Command kProjectCommand{"project", "Look into project files",
                              "usage: tallowmere project show FILE\n"
                              "       tallowmere project save OUT --from DIR... [--label TEXT] [--filter TEXT [--filter-mode drop|keep]]\n"
                              "       tallowmere project convert IN OUT\n"
                              "       tallowmere project convert --backup NAME --from SRC_BASE --to DST_BASE\n"
                              "\n"
                              "  show FILE   print the settings, history and tree of a project file\n"
                              "  save        write a data project file OUT of the contents of each DIR, at the\n"
                              "              disc's root; --label sets the volume label; --filter TEXT is the\n"
                              "              project's file filter, patterns separated by \",\" or \";\" (*.tmp;*.bak),\n"
                              "              with exclude-hidden and exclude-system for those files: the files\n"
                              "              it leaves out are not added, and it is kept in the file. With\n"
                              "              --filter-mode drop (the default) it leaves out the files that\n"
                              "              match a pattern, with keep it keeps only those\n"
                              "  convert     load the data project file IN (text, or the legacy binary form) and\n"
                              "              save it as a text project file OUT; audio projects are refused\n"
                              "              for now. With --backup: convert the backup NAME of the older form\n"
                              "              in SRC_BASE into DST_BASE; prints converted, target exists or failed;\n"
                              "              NAME must be a plain folder name\n"
                              "  An existing OUT is replaced only by a whole new file.",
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

// A data project of the library (CLSID_DataLayout): its tree, loaded and saved through the
// layout's own load and save.
class ClientProject {
 public:
  HRESULT Open() {
    HRESULT hr = BoCreate<IDataLayout>(CLSID_DataLayout, m_layout.Put());
    if (hr != BO_OK || !m_layout) return hr ? hr : BO_E_NOTCREATED;
    InterfacePtr<IBoUnknown> object;
    if ((hr = m_layout->GetEngineObject(object.Put())) != BO_OK) return hr;
    if ((hr = m_fileSystem.QueryFrom(object)) != BO_OK) return hr;
    return m_fileSystem->GetRootFolder(m_root.Put());
  }
  IDataLayout* Layout() { return m_layout.Get(); }
  IFolderNode* Root() { return m_root.Get(); }
  IFileSystemObject* FileSystem() { return m_fileSystem.Get(); }

  // The layout's load or save of path, waited for; its result and, on failure, the text of
  // its first error entry.
  HRESULT Load(const std::u16string& path, std::string* why) {
    return Wait([&](IProgress** p) { return m_layout->LoadProject(path.c_str(), p); }, why);
  }
  HRESULT Save(const std::u16string& path, std::string* why) {
    return Wait([&](IProgress** p) { return m_layout->SaveProject(path.c_str(), p); }, why);
  }

 private:
  template <class Post>
  HRESULT Wait(Post post, std::string* why) {
    InterfacePtr<IProgress> progress;
    HRESULT hr = post(progress.Put());
    if (hr != BO_OK || !progress) return hr != BO_OK ? hr : BO_E_NOTFOUND;
    hr = progress->GetStatus(INFINITE);
    if (hr != BO_OK && why && progress->GetLong(ATTR_ERROR_COUNT) > 0) {
      // What the entry adds to its code's own text (the node or file a save refused).
      InterfacePtr<IAttributeContainer> entry;
      if (progress->GetErrorEntry(0, entry.Put()) == BO_OK && entry) {
        std::string text = plat::Utf16ToUtf8(ReadString(entry.Get(), ATTR_ERROR_STRING).value_or(u""));
        const std::string own = ErrorTextFor(entry->GetLong(ATTR_ERROR_NUMBER));
        if (!own.empty() && text.rfind(own, 0) == 0) text.erase(0, own.size());
        while (!text.empty() && (text[0] == ':' || text[0] == ' ')) text.erase(0, 1);
        *why = text;
      }
    }
    return hr;
  }

  InterfacePtr<IDataLayout> m_layout;
  InterfacePtr<IFileSystemObject> m_fileSystem;
  InterfacePtr<IFolderNode> m_root;
};

std::u16string WindowsPathOf(const std::string& hostPath) {
  std::error_code ec;
  const std::filesystem::path absolute = std::filesystem::absolute(hostPath, ec);
  return plat::ToWindowsPath(ec ? hostPath : absolute.string());
}

int Save(ClientProject& project, const std::string& out) {
  std::string why;
  if (HRESULT hr = project.Save(WindowsPathOf(out), &why); hr != BO_OK) {
    return ReportFailure("cannot save " + out + (why.empty() ? "" : " (" + why + ")"), hr);
  }
  return 0;
}

// "drop" (the default) leaves out the files that match a pattern, "keep" keeps only those.
bool ParseFilterMode(const std::string& text, ULONG* mode) {
  if (text == "drop") *mode = kFilterModeDrop;
  else if (text == "keep") *mode = kFilterModeKeep;
  else return false;
  return true;
}

int RunSave(const std::vector<std::string>& args) {
  std::string out, label, filter;
  std::vector<std::string> folders;
  bool haveLabel = false, haveFilter = false;
  ULONG filterMode = kFilterModeDrop;
  for (size_t i = 1; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--from") {
      if (i + 1 >= args.size()) return UsageError(kProjectCommand, "--from needs a folder");
      while (i + 1 < args.size() && args[i + 1].rfind("--", 0) != 0) folders.push_back(args[++i]);
    } else if (a == "--label" && i + 1 < args.size()) {
      label = args[++i];
      haveLabel = true;
    } else if (a == "--filter" && i + 1 < args.size()) {
      filter = args[++i];
      haveFilter = true;
    } else if (a == "--filter-mode" && i + 1 < args.size()) {
      if (!ParseFilterMode(args[++i], &filterMode)) return UsageError(kProjectCommand, "--filter-mode is keep or drop");
    } else if (a.rfind("--", 0) == 0) {
      return UsageError(kProjectCommand, "unknown option '" + a + "'");
    } else if (out.empty()) {
      out = a;
    } else {
      return UsageError(kProjectCommand, "one output file only");
    }
  }
  if (out.empty() || folders.empty()) return UsageError(kProjectCommand, "expected: save OUT --from DIR...");
  ClientProject project;
  if (HRESULT hr = project.Open()) return ReportFailure("the data layout is not available (run 'tallowmere register')", hr);
  if (haveLabel) project.FileSystem()->SetString(ATTR_VOLUME_LABEL, plat::Utf8ToUtf16(label).c_str());
  if (haveFilter) {
    // The layout puts the filter on its tree: files it leaves out are not added.
    project.Layout()->SetLong(AttrFileFilterMode, filterMode);
    if (HRESULT hr = project.Layout()->SetString(AttrFileFilterText, plat::Utf8ToUtf16(filter).c_str()); hr != BO_OK)
      return ReportFailure("the filter '" + filter + "' cannot be set", hr);
  }
  AddCounts counts;
  for (const std::string& folder : folders) {
    std::error_code ec;
    if (!std::filesystem::is_directory(folder, ec)) return ReportFailure(folder + " is no folder", BO_E_NOTFOUND);
    std::vector<std::filesystem::path> entries;
    for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) entries.push_back(entry.path());
    if (ec) return ReportFailure(folder + ": " + ec.message(), BO_E_NOTFOUND);
    std::sort(entries.begin(), entries.end());
    for (const auto& entry : entries)
      if (!AddEntry(project.Root(), entry, &counts, 1)) return 1;
  }
  if (int code = Save(project, out)) return code;
  std::printf("saved %s: %llu files, %llu folders, %llu bytes", out.c_str(), static_cast<unsigned long long>(counts.files),
              static_cast<unsigned long long>(counts.folders), static_cast<unsigned long long>(counts.bytes));
  if (counts.filtered) std::printf(", %llu files left out by the filter", static_cast<unsigned long long>(counts.filtered));
  std::printf("\n");
  return 0;
}

int RunConvertBackup(const std::vector<std::string>& args) {
  std::string name, from, to;
  for (size_t i = 1; i + 1 < args.size(); i += 2) {
    if (args[i] == "--backup") name = args[i + 1];
    else if (args[i] == "--from") from = args[i + 1];
    else if (args[i] == "--to") to = args[i + 1];
    else return UsageError(kProjectCommand, "unknown option '" + args[i] + "'");
  }
  if (args.size() % 2 == 0 || name.empty() || from.empty() || to.empty())
    return UsageError(kProjectCommand, "expected: convert --backup NAME --from SRC_BASE --to DST_BASE");
  // The library's manager converts it, as for any client.
  InterfacePtr<IManager> manager;
  if (HRESULT hr = BoCreate<IManager>(CLSID_Manager, manager.Put()); hr != BO_OK)
    return ReportFailure("cannot create the manager", hr);
  const HRESULT hr = manager->ConvertLegacyProject(plat::Utf8ToUtf16(name).c_str(), WindowsPathOf(from).c_str(),
                                                   WindowsPathOf(to).c_str());
  if (hr == BO_OK) {
    std::printf("converted %s\n", name.c_str());
    return 0;
  }
  if (hr == BO_E_INVALIDARG) return ReportFailure("not a plain backup name: " + name, hr);
  return ReportFailure(hr == BO_E_WRITEFAILED ? "target exists: " + name : "failed: " + name, hr);
}

int RunConvert(const std::vector<std::string>& args) {
  if (args.size() > 1 && args[1] == "--backup") return RunConvertBackup(args);
  if (args.size() != 3) return UsageError(kProjectCommand, "expected: convert IN OUT");
  const std::string& in = args[1];
  std::error_code ec;
  if (!std::filesystem::is_regular_file(in, ec)) return ReportFailure("cannot open " + in, BO_E_WRITEFAILED);
  const std::u16string inPath = WindowsPathOf(in);
  {
    CInfReader audio;
    if (audio.ReadAudioLayoutSectionStart(inPath)) {
      return ReportFailure(in + " is an audio project; audio projects cannot be converted yet", BO_E_NOTSUPPORTED);
    }
  }
  ClientProject project;
  if (HRESULT hr = project.Open()) return ReportFailure("the data layout is not available (run 'tallowmere register')", hr);
  std::string why;
  if (HRESULT hr = project.Load(inPath, &why)) {
    if (hr == BO_E_BUSY && why.empty()) why = "no data project file that can be read";
    return ReportFailure("cannot load " + in + (why.empty() ? "" : " (" + why + ")"), hr);
  }
  return Save(project, args[2]);
}

int RunProject(const std::vector<std::string>& args) {
  if (WantsHelp(args)) {
    std::printf("%s\n", kProjectCommand.help);
    return 0;
  }
  if (args.size() == 2 && args[0] == "show") return Show(args[1]);
  if (!args.empty() && args[0] == "save") return RunSave(args);
  if (!args.empty() && args[0] == "convert") return RunConvert(args);
  return UsageError(kProjectCommand, args.empty() ? "missing subcommand" : "expected: show, save or convert");
}

}  // namespace
