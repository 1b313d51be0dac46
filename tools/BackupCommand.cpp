// "tallowmere backup ...": backups through the library's backup layout, each kept in a work
// folder $XDG_DATA_HOME/tallowmere/backups/NAME ("LAYOUT.kfl", one "LAYOUT_N.inf" per
// session): create one, list its sessions, check whether its sources changed, rename it,
// forget its stored password. Further sub-commands (backup run) register themselves.
// A password never comes from an argument: TALLOWMERE_BACKUP_PASSWORD or --password-file.
#include "BackupCommand.h"

#include <cstdio>
#include <ctime>
#include <filesystem>
#include <map>

#include "Command.h"
#include "PasswordFile.h"
#include "platform/Files.h"
#include "platform/Paths.h"
#include "platform/Text.h"
#include "projectfile/InfReader.h"
#include "runtime/AttributeIds.h"
#include "runtime/ClassIds.h"
#include "runtime/InterfacePtr.h"
#include "runtime/ManagerInterface.h"
#include "runtime/ObjectRuntime.h"
#include "runtime/PrivateAttributeIds.h"
#include "runtime/ResultCodes.h"
#include "runtime/SharedAllocator.h"

namespace fs = std::filesystem;

namespace {

// Turns a backup name from the command line into a work folder path and acts on the master file in
// it. RunBackup picks a handler, and handlers return the exit code after printing their own error.
// BackupWorkFolder decides which names are accepted. The history handler reads the master file
// directly, while create, check and rename work through one library object seen as IDataLayout and
// IBackupLayout. Saving and loading run as operations that must be waited for before their result
// counts. The functions after the unnamed namespace can also be called from other files.
int RunBackup(const std::vector<std::string>& args);

// Kept as a named object, not built inside the registrar, because the handlers pass it to
// UsageError too.
const Command kBackupCommand{
    "backup", "Backups: create, sessions, change check, rename, stored passwords",
    "usage: tallowmere backup create NAME --source DIR... [--exclude DIR...] [--incremental]\n"
    "                                [--compress] [--encrypt [--hidden-names]] [--password-file FILE]\n"
    "       tallowmere backup history NAME\n"
    "       tallowmere backup check NAME\n"
    "       tallowmere backup rename NAME NEWNAME\n"
    "       tallowmere backup forget-password NAME\n"
    "\n"
    "  A backup is kept in the work folder $XDG_DATA_HOME/tallowmere/backups/NAME; NAME is one\n"
    "  plain folder name (no / \\ : * ? \" < > |, not . or .., not ending in a space or a dot,\n"
    "  at most 255 bytes).\n"
    "  create NAME            a new backup of the source folders (each --source takes one or more\n"
    "                         folders; --exclude leaves a folder inside a source out, and the\n"
    "                         backup's own work folder is always left out); its sessions\n"
    "                         are full, or with --incremental only what changed after the first;\n"
    "                         --compress, --encrypt (the password from TALLOWMERE_BACKUP_PASSWORD\n"
    "                         or the first line of --password-file FILE, stored for later\n"
    "                         sessions) and --hidden-names (enciphered names on the target)\n"
    "  history NAME           the sessions: number, layout file, type, volume label (NotYetBurned\n"
    "                         while not written), time (UTC), blocks, discs and target\n"
    "  check NAME             whether the sources changed since the last written session;\n"
    "                         prints changed or unchanged\n"
    "  rename NAME NEWNAME    gives the backup and its work folder a new name (refused when a\n"
    "                         backup of that name exists)\n"
    "  forget-password NAME   remove the stored password of the backup NAME, so that its next\n"
    "                         session asks for one; prints forgotten NAME (also when none was\n"
    "                         stored)",
    &RunBackup};
// Must stay below kBackupCommand: objects at namespace scope in one file are initialised in the
// order they are defined, and the registrar takes the finished command.
const CommandRegistrar kBackup{kBackupCommand};

// Names and labels are UTF-8 on the command line and in the output but UTF-16 in the library, so
// text crosses over through this pair. Paths go through plat::ToWindowsPath and plat::ToHostPath
// instead.
std::u16string Wide(const std::string& text) { return plat::Utf8ToUtf16(text); }
std::string Narrow(const std::u16string& text) { return plat::Utf16ToUtf8(text); }

// Gives a host path, usable as it is with std::filesystem and in messages. It needs
// plat::ToWindowsPath before it goes to the layout.
std::string MasterFile(const std::string& workFolder) { return workFolder + "/LAYOUT.kfl"; }

// Whether the work folder holds the backup's master file; says so when it does not.
bool HasMasterFile(const std::string& name, const std::string& workFolder) {
  // With an error_code the test does not throw, so a folder that cannot be looked into gives the
  // same message as one without the file.
  std::error_code ec;
  if (fs::is_regular_file(MasterFile(workFolder), ec)) return true;
  std::fprintf(stderr, "tallowmere: no backup %s (no LAYOUT.kfl in %s)\n", name.c_str(), workFolder.c_str());
  return false;
}

// A backup name as the command line gives it: a usage error unless it is a folder name.
bool PlainName(const std::string& name) { return BackupWorkFolder(name).has_value(); }

// args still holds the subcommand's own name at index 0, so a whole call has two entries. The
// manager finds the password by the backup's name alone, so neither the work folder nor the master
// file is looked at.
int RunForgetPassword(const std::vector<std::string>& args) {
  if (args.size() != 2 || args[1].empty() || args[1].starts_with("-"))
    return UsageError(kBackupCommand, "expected: forget-password NAME");
  const std::string& name = args[1];
  InterfacePtr<IManager> manager;
  if (HRESULT hr = BoCreate<IManager>(CLSID_Manager, manager.Put()); hr != BO_OK)
    return ReportFailure("cannot create the manager", hr);
  if (HRESULT hr = manager->RemoveBackupPassword(Wide(name).c_str()); hr != BO_OK)
    return ReportFailure("cannot forget the password of " + name, hr);
  std::printf("forgotten %s\n", name.c_str());
  return 0;
}

// Both pointers refer to one object: IDataLayout carries the attributes, saving and loading,
// IBackupLayout the calls special to backups. What is done through one therefore shows through the
// other, which RunCheck relies on.
HRESULT MakeBackupLayout(InterfacePtr<IDataLayout>* layout, InterfacePtr<IBackupLayout>* backup) {
  if (HRESULT hr = BoCreate<IDataLayout>(CLSID_BackupLayout, layout->Put()); hr != BO_OK) return hr;
  return backup->QueryFrom(*layout);
}

// Options of "backup create".
struct CreateOptions {
  std::string name;
  // Folders as they were typed; RunCreate makes them absolute and drops repeats.
  std::vector<std::string> sources;
  std::vector<std::string> exclusions;
  bool incremental = false;
  bool compress = false;
  bool encrypt = false;
  // Accepted only together with encrypt, which ParseCreate checks.
  bool hiddenNames = false;
  // Empty when the option was not given.
  std::string passwordFile;
};

// Parses create's arguments; an empty text when they are whole, else the usage error.
std::string ParseCreate(const std::vector<std::string>& args, CreateOptions* options) {
  // args[0] is "create". An empty name passes this test and is refused by PlainName further down.
  if (args.size() < 2 || args[1].starts_with("-")) return "expected: create NAME --source DIR...";
  options->name = args[1];
  // Says where a bare word goes. In "--source a b --exclude a/x" the words a and b reach sources
  // and a/x reaches exclusions. Null means that no folder is expected.
  std::vector<std::string>* list = nullptr;  // the folders of the last --source or --exclude
  for (size_t i = 2; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--source") {
      list = &options->sources;
    } else if (a == "--exclude") {
      list = &options->exclusions;
    } else if (bool* flag = a == "--incremental"    ? &options->incremental
                            : a == "--compress"     ? &options->compress
                            : a == "--encrypt"      ? &options->encrypt
                            : a == "--hidden-names" ? &options->hiddenNames
                                                    : nullptr) {
      *flag = true;
      // A flag closes the folder list, so in "--source a --compress b" the word b is refused as an
      // unknown option, not taken as a second source.
      list = nullptr;
    } else if (a == "--password-file") {
      if (i + 1 >= args.size()) return "--password-file needs a FILE";
      options->passwordFile = args[++i];
      list = nullptr;
    } else if (a.starts_with("-") || !list) {
      // A word with a leading dash is not taken as a folder; one named -x has to be given as ./-x.
      return "unknown option " + a;
    } else {
      list->push_back(a);
    }
  }
  if (!PlainName(options->name)) return options->name + " is not a plain folder name";
  if (options->sources.empty()) return "expected at least one --source DIR";
  // Options that depend on each other are compared after the loop, so "--hidden-names --encrypt"
  // is as good as the reverse order.
  if (options->hiddenNames && !options->encrypt) return "--hidden-names needs --encrypt";
  if (!options->passwordFile.empty() && !options->encrypt) return "--password-file needs --encrypt";
  return {};
}

int RunCreate(const std::vector<std::string>& args) {
  CreateOptions options;
  if (std::string why = ParseCreate(args, &options); !why.empty()) return UsageError(kBackupCommand, why);
  // The dereference relies on ParseCreate having refused names for which BackupWorkFolder returns
  // nothing.
  const std::string work = *BackupWorkFolder(options.name);
  std::error_code exists;
  // The master file is what makes a backup, so a work folder without one does not stop a new
  // backup of that name.
  if (fs::exists(MasterFile(work), exists)) {
    std::fprintf(stderr, "tallowmere: a backup %s exists already (%s)\n", options.name.c_str(), work.c_str());
    return 1;
  }
  // Each source folder with the exclusions inside it.
  std::map<std::string, std::vector<std::string>> sources;
  // The map sorts its keys; this list keeps the folders in the order given, each once, and later
  // loops follow it.
  std::vector<std::string> order;
  for (const std::string& source : options.sources) {
    std::error_code ec;
    // Links and ".." are resolved here and for the exclusions, since the tests below compare paths
    // as plain text.
    const fs::path folder = fs::weakly_canonical(fs::absolute(source), ec);
    if (ec || !fs::is_directory(folder)) return UsageError(kBackupCommand, source + " is no folder");
    if (!sources.count(folder.string())) order.push_back(folder.string());
    // Makes the entry with no exclusions yet. Without it the count test above would not notice a
    // folder given twice.
    sources[folder.string()];
  }
  for (const std::string& exclusion : options.exclusions) {
    std::error_code ec;
    const std::string folder = fs::weakly_canonical(fs::absolute(exclusion), ec).string();
    std::string* owner = nullptr;
    // The slash is part of the comparison so that only whole folder names match: with the source
    // /data/a, the exclusion /data/ab/x differs at the eighth character ("b" against "/"), while
    // /data/a/x matches. The size test refuses the source itself as its own exclusion. The first
    // source that matches takes the exclusion.
    for (const std::string& source : order)
      if (folder.size() > source.size() + 1 && folder.compare(0, source.size() + 1, source + "/") == 0) {
        sources[source].push_back(folder);
        owner = &sources[source].back();
        break;
      }
    if (!owner) return UsageError(kBackupCommand, exclusion + " is inside no --source folder");
  }
  // A source that holds the backup's own work folder (a home folder with the application
  // data below it) leaves it out: its master file is rewritten while each session is made.
  {
    std::error_code ec;
    const std::string own = fs::weakly_canonical(work, ec).string();
    // No break here: when sources lie inside each other, each one that holds the work folder has
    // to leave it out.
    for (const std::string& source : order)
      if (!ec && own.compare(0, source.size() + 1, source + "/") == 0) sources[source].push_back(own);
  }
  std::u16string password;
  if (options.encrypt) {
    std::string why;
    // Read before the layout and the work folder are made, so a password that cannot be had ends
    // the command with nothing to undo.
    if (!ReadBackupPassword(options.passwordFile, &password, &why)) return UsageError(kBackupCommand, why);
  }

  InterfacePtr<IDataLayout> layout;
  InterfacePtr<IBackupLayout> backup;
  if (HRESULT hr = MakeBackupLayout(&layout, &backup); hr != BO_OK)
    return ReportFailure("cannot create the backup layout (run 'tallowmere register')", hr);
  if (options.compress) layout->SetBool(ATTR_DATA_IS_COMPRESSED, true);
  if (options.encrypt) {
    layout->SetBool(ATTR_DATA_IS_ENCRYPTED, true);
    layout->SetBool(AttrDisguisedNames, options.hiddenNames);
    layout->SetString(AttrBackupPassword, password.c_str());
  }
  std::error_code ec;
  // Has to be asked before Initialize, which makes the folder. After a failed save only a folder
  // that was not there before is removed, so earlier contents are kept.
  const bool existed = fs::exists(work, ec);
  // The same two values that RunHistory reads back as a session's type.
  const ULONG type = options.incremental ? 1 : 0;
  if (HRESULT hr = backup->Initialize(plat::ToWindowsPath(work).c_str(), Wide(options.name).c_str(), type); hr != BO_OK) {
    if (hr == BO_E_INVALIDARG) return UsageError(kBackupCommand, options.name + " is not a valid backup name");
    return ReportFailure("cannot make the work folder " + work, hr);
  }
  for (const std::string& source : order) {
    std::vector<std::u16string> exclusions;
    for (const std::string& folder : sources[source]) exclusions.push_back(plat::ToWindowsPath(folder));
    // Pointers into the strings of exclusions, taken only once that list is complete: a growing
    // vector moves its strings, and a short string's characters move with it. Both lists must live
    // until EditFirstLevelDir returns.
    std::vector<const char16_t*> texts;
    for (const std::u16string& text : exclusions) texts.push_back(text.c_str());
    if (HRESULT hr = backup->EditFirstLevelDir(1, plat::ToWindowsPath(source).c_str(), nullptr, ULONG(texts.size()),
                                               texts.data());
        hr != BO_OK)
      return ReportFailure("cannot add the source " + source, hr);
  }
  InterfacePtr<IProgress> progress;
  // BO_OK here only means that saving has begun; the outcome comes from waiting on the progress
  // object. A start that hands back no progress object is treated as a failure.
  HRESULT hr = layout->SaveProject(plat::ToWindowsPath(MasterFile(work)).c_str(), progress.Put());
  if (hr == BO_OK) hr = progress ? WaitForOperation(progress.Get()) : BO_E_NOTFOUND;
  if (hr != BO_OK) {
    // A backup that was not saved leaves no work folder behind.
    if (!existed) fs::remove_all(work, ec);
    return ReportFailure("the backup " + options.name + " was not saved", hr);
  }
  std::printf("created backup %s in %s: %zu source folder(s), %s sessions%s%s%s\n", options.name.c_str(),
              work.c_str(), order.size(), options.incremental ? "incremental" : "full",
              options.compress ? ", compressed" : "", options.encrypt ? ", enciphered" : "",
              options.hiddenNames ? " with hidden names" : "");
  return 0;
}

// 86399 gives "1970-01-01 23:59:59", 19 characters, the width of the time column in RunHistory. A
// time whose year does not fit std::tm gives "-".
std::string UtcTime(int64_t seconds) {
  const std::time_t t = std::time_t(seconds);
  std::tm utc{};
  if (!gmtime_r(&t, &utc)) return "-";
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &utc);
  return text;
}

int RunHistory(const std::vector<std::string>& args) {
  if (args.size() != 2 || !PlainName(args[1])) return UsageError(kBackupCommand, "expected: history NAME");
  const std::string work = *BackupWorkFolder(args[1]);
  if (!HasMasterFile(args[1], work)) return 1;
  // The sessions as the master file records them (no class serves the history itself).
  CInfReader reader;
  reader.ReadLayoutKfl(plat::ToWindowsPath(work), 0, 8);
  // The outcome of the reading is judged by this record: null means there is nothing to list. A
  // record without sessions is no error and prints just the headings.
  const InfBackupInfo* info = reader.BackupInfo();
  if (!info) {
    std::fprintf(stderr, "tallowmere: %s holds no backup record\n", MasterFile(work).c_str());
    return 1;
  }
  std::printf("backup %s: %zu session(s)\n", args[1].c_str(), info->history.size());
  std::printf("%3s  %-14s  %-11s  %-16s  %-19s  %8s  %5s  %s\n", "#", "file", "type", "label", "time (UTC)", "blocks",
              "discs", "target");
  for (size_t i = 0; i < info->history.size(); ++i) {
    const InfHistoryEntry& e = info->history[i];
    // A type other than 0 and 1 is shown as its number, so an unexpected value stays visible.
    const std::string type = e.nBackupType == 0 ? "full" : e.nBackupType == 1 ? "incremental" : std::to_string(e.nBackupType);
    const std::string target = e.bHardDrive ? "folder " + HostPathText(e.cHardDrivePath) : "disc";
    std::printf("%3zu  %-14s  %-11s  %-16s  %-19s  %8u  %5u  %s\n", i + 1, Narrow(e.cInfPath).c_str(), type.c_str(),
                Narrow(e.cBaseVolumelabel).c_str(), UtcTime(e.time).c_str(), unsigned(e.size), unsigned(e.discCount),
                target.c_str());
  }
  return 0;
}

int RunCheck(const std::vector<std::string>& args) {
  if (args.size() != 2 || !PlainName(args[1])) return UsageError(kBackupCommand, "expected: check NAME");
  const std::string work = *BackupWorkFolder(args[1]);
  if (!HasMasterFile(args[1], work)) return 1;
  InterfacePtr<IDataLayout> layout;
  InterfacePtr<IBackupLayout> backup;
  if (HRESULT hr = MakeBackupLayout(&layout, &backup); hr != BO_OK)
    return ReportFailure("cannot create the backup layout (run 'tallowmere register')", hr);
  // BO_OK says that the comparison was made, not that nothing changed; the answer is read from
  // AttrSourcesChanged below. This call is also what tells the new object which backup is meant,
  // so MissingSource can ask for its folders only afterwards.
  if (HRESULT hr = backup->CheckBackupTarget(plat::ToWindowsPath(MasterFile(work)).c_str(), 0); hr != BO_OK)
    return ReportFailure("the sources of " + args[1] + " could not be compared", hr);
  // A source that is not there cannot be compared: neither changed nor unchanged.
  if (const std::string missing = MissingSource(backup.Get()); !missing.empty()) {
    return ReportFailure("the source folder " + missing + " of " + args[1] + " is not there (moved, deleted or not mounted)",
                         ENGINE_E_SOURCE_MISSING);
  }
  // Both answers exit with 0, so a script has to read the printed word.
  std::printf("%s: %s\n", args[1].c_str(), layout->GetBool(AttrSourcesChanged) ? "changed" : "unchanged");
  return 0;
}

int RunRename(const std::vector<std::string>& args) {
  if (args.size() != 3) return UsageError(kBackupCommand, "expected: rename NAME NEWNAME");
  for (const std::string& name : {args[1], args[2]}) {
    if (!PlainName(name)) return UsageError(kBackupCommand, name + " is not a plain folder name");
  }
  InterfacePtr<IDataLayout> layout;
  InterfacePtr<IBackupLayout> backup;
  // LoadBackup has already reported its failure, so the code is just passed on.
  if (int code = LoadBackup(args[1], &layout, &backup); code != 0) return code;
  // Setting the name on the loaded layout is the whole rename: the result also covers a name
  // already taken and a folder that cannot be moved, and no save follows.
  const HRESULT hr = layout->SetString(ATTR_BACKUP_NAME, Wide(args[2]).c_str());
  if (hr == BO_E_INVALIDARG) return UsageError(kBackupCommand, args[2] + " is not a valid backup name");
  if (hr != BO_OK)
    return ReportFailure("cannot rename " + args[1] + " to " + args[2] + " (a backup of that name exists, or the folder cannot be moved)", hr);
  std::printf("renamed %s to %s\n", args[1].c_str(), args[2].c_str());
  return 0;
}

int RunBackup(const std::vector<std::string>& args) {
  if (WantsHelp(args)) {
    std::printf("%s\n%s", kBackupCommand.help, SubcommandHelp("backup").c_str());
    return 0;
  }
  if (args.empty()) return UsageError(kBackupCommand, "missing subcommand");
  // Needs the test for empty args above, as begin() + 1 is not valid on an empty vector.
  // Registered subcommands get this shortened list, the handlers here the full one: "backup run X"
  // calls run with just X, while "backup history X" passes both words. The names below are
  // compared first, so they win over a registered one.
  const std::vector<std::string> rest(args.begin() + 1, args.end());
  if (args[0] == "create") return RunCreate(args);
  if (args[0] == "history") return RunHistory(args);
  if (args[0] == "check") return RunCheck(args);
  if (args[0] == "rename") return RunRename(args);
  if (args[0] == "forget-password") return RunForgetPassword(args);
  if (const Subcommand* sub = FindSubcommand("backup", args[0])) return sub->run(rest);
  return UsageError(kBackupCommand, "unknown subcommand " + args[0]);
}

}  // namespace

std::string BackupsFolder() { return plat::AppDataFolder() + "/tallowmere/backups"; }

// Only builds the path and does not touch the disk: "photos" gives BackupsFolder() + "/photos",
// while "a/b", ".." and "x." give nothing. The library may still refuse a name accepted here,
// which RunCreate and RunRename report as a usage error on BO_E_INVALIDARG.
std::optional<std::string> BackupWorkFolder(const std::string& name) {
  // A name that ends in a space or a dot loses them on Windows file systems (".." and "..."
  // name the folder above or this one there), and one over 255 bytes is no folder name here.
  constexpr size_t kMaxNameBytes = 255;
  // The empty test comes first because back() must not be called on an empty string. The size
  // counts UTF-8 bytes, so accented letters use up more than one.
  if (name.empty() || name.size() > kMaxNameBytes || name.back() == ' ' || name.back() == '.' ||
      name.find_first_of("/\\") != std::string::npos || name.find('\0') != std::string::npos)
    return std::nullopt;
  return BackupsFolder() + "/" + name;
}

// The folders as host paths, in the library's order; an entry without a host form is left out. If
// the call fails the list is empty.
std::vector<std::string> SourceFolders(IBackupLayout* backup) {
  ULONG count = 0;
  char16_t** array = nullptr;
  std::vector<std::string> folders;
  if (backup->GetFirstLevelDirInfo(nullptr, &count, &array) != BO_OK) return folders;
  for (ULONG i = 0; i < count; ++i) {
    const std::optional<std::string> host = array[i] ? plat::ToHostPath(array[i]) : std::nullopt;
    if (host) folders.push_back(*host);
    // The strings and the array that holds them belong to this caller and are freed one by one,
    // the array last. The host path was copied out before its string goes.
    SharedFree(array[i]);
  }
  if (array) SharedFree(array);
  return folders;
}

// Returns the first source that is not a folder now, or an empty text. A plain file in its place,
// or a path that cannot be examined, counts as missing too.
std::string MissingSource(IBackupLayout* backup) {
  for (const std::string& source : SourceFolders(backup)) {
    std::error_code ec;
    if (!fs::is_directory(source, ec)) return source;
  }
  return {};
}

// Returns 0 with both pointers set and the master file fully loaded, otherwise an exit code whose
// message is already printed. The pointers may be set even on failure, so callers must go by the
// code.
int LoadBackup(const std::string& name, InterfacePtr<IDataLayout>* layout, InterfacePtr<IBackupLayout>* backup) {
  const std::optional<std::string> work = BackupWorkFolder(name);
  if (!work) return UsageError(kBackupCommand, name + " is not a plain folder name");
  if (!HasMasterFile(name, *work)) return 1;
  if (HRESULT hr = MakeBackupLayout(layout, backup); hr != BO_OK)
    return ReportFailure("cannot create the backup layout (run 'tallowmere register')", hr);
  InterfacePtr<IProgress> progress;
  HRESULT hr = (*layout)->LoadProject(plat::ToWindowsPath(MasterFile(*work)).c_str(), progress.Put());
  if (hr == BO_OK) {
    hr = progress ? WaitWithStatusLine(progress.Get(), "loading backup " + name,
                                       [](ULONG) { return std::string("reading its master file"); })
                  : BO_E_NOTFOUND;
  }
  if (hr != BO_OK) return ReportFailure("the backup " + name + " was not loaded", hr);
  return 0;
}
