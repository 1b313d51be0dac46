// "tallowmere backup run NAME (--drive L | --folder DIR) [--full|--incremental]
// [--insert L=blank|IMAGE]... [--password-file FILE]": the next session of a backup made by
// "backup create", through the library's backup layout: loaded from its work folder, prepared
// (full, or what changed since the earlier sessions), written onto discs in the recorder or
// into a hard-disk folder, and finished. A run that fails leaves the backup's master project
// file as it was: the layout is released without its finish, which puts the file's copy back.
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "Command.h"
#include "DataVerify.h"
#include "MediumAnswers.h"
#include "BackupCommand.h"
#include "PasswordFile.h"
#include "engine/EngineInterfaces.h"
#include "platform/Paths.h"
#include "projectfile/InfReader.h"
#include "platform/Text.h"
#include "platform/Volumes.h"
#include "runtime/AttributeIds.h"
#include "runtime/DeviceHelpers.h"
#include "runtime/InterfacePtr.h"
#include "runtime/LayoutInterfaces.h"
#include "runtime/MakeObject.h"
#include "runtime/PrivateAttributeIds.h"
#include "runtime/ReadAttribute.h"
#include "runtime/ResultCodes.h"
#include "runtime/ScopeGuard.h"
#include "runtime/SharedAllocator.h"

namespace {

namespace fs = std::filesystem;

int RunBackupRun(const std::vector<std::string>& args);

const SubcommandRegistrar kRun{
    {"backup", "run",
     "usage: tallowmere backup run NAME (--drive LETTER | --folder DIR) [--full | --incremental]\n"
     "                             [--insert LETTER=blank|IMAGE]... [--password-file FILE]\n"
     "  Writes the next session of the backup NAME (made by 'backup create'): a full session\n"
     "  holds every file of its source folders, an incremental one what is new or changed since\n"
     "  the earlier sessions (the first session, and the first after a change between discs and\n"
     "  a folder, are always full). --drive writes onto the medium in the recorder LETTER (a\n"
     "  session larger than its free room goes on as many discs as it needs; the disc of the\n"
     "  last session with room left is continued; any other written disc in the recorder goes to\n"
     "  the shelf unchanged and a blank medium is asked for); --folder writes into DIR/NAME (not\n"
     "  inside a source folder of the backup or the folder of the backups). --full and\n"
     "  --incremental choose the session's type (default: as the backup was made). Before each\n"
     "  further disc the written one goes to the recorder's shelf and a blank medium is asked\n"
     "  for: the next --insert answer for the letter, else the person at the terminal, else\n"
     "  cancel; Ctrl-C cancels. An enciphered backup whose password is not stored takes it from\n"
     "  --password-file FILE (first line) or the environment variable TALLOWMERE_BACKUP_PASSWORD;\n"
     "  a password other than the stored one is refused. Every source folder must be there. On a\n"
     "  terminal the steps of the prepare show on standard error. Prints the session, its volume\n"
     "  label and its discs. A run that fails leaves the backup as it was.",
     &RunBackupRun}};

int RunUsage(const std::string& message) {
  return SubcommandUsageError("backup", "run", message);
}

// The words for the step of the prepare the layout is at.
std::string PreparePhase(ULONG phase) {
  switch (phase) {
    case kPhaseBackupChainLoad:
      return "reading the earlier sessions";
    case kPhaseBackupScan:
      return "scanning the source folders";
    case kPhaseBackupCompare:
      return "comparing with the earlier sessions";
    case kPhaseBackupDiscCount:
      return "counting the discs";
    case kPhaseBackupSave:
      return "saving the backup's files";
    case kPhaseValidation:
      return "checking the session";
    case kPhaseFeatures:
      return "laying out the discs";
    default:
      return "starting";
  }
}

std::u16string Text(IAttributeContainer* object, ULONG id) { return ReadString(object, id).value_or(u""); }

// Whether inner is outer or lies inside it, links resolved.
bool Within(const fs::path& inner, const fs::path& outer) {
  std::error_code ec;
  const fs::path relative = fs::weakly_canonical(inner, ec).lexically_relative(fs::weakly_canonical(outer, ec));
  return !ec && !relative.empty() && *relative.begin() != "..";
}

// Why the target folder cannot take the backup's sessions, or empty: inside one of its source
// folders every session would carry the earlier ones into the next; inside the folder of the
// backups, or holding this backup's work folder, the sessions would be written among the
// master files they are kept by.
std::string RefusedTarget(IBackupLayout* backup, const std::string& name, const fs::path& target) {
  for (const std::string& source : SourceFolders(backup))
    if (Within(target, source)) return "lies inside the backup's source folder " + source;
  if (Within(target, BackupsFolder())) return "lies inside the folder of the backups " + BackupsFolder();
  if (Within(*BackupWorkFolder(name), target / name))
    return "would hold the backup's own work folder " + *BackupWorkFolder(name);
  return {};
}

// The first layout file of the sessions before session that is missing or does not read to
// the end of its tree in the work folder, for the message of a prepare that failed; empty
// when each reads.
std::string DamagedChainFile(const std::string& name, ULONG session) {
  const std::string work = *BackupWorkFolder(name);
  for (ULONG n = 1; n < session; ++n) {
    const std::string file = work + "/LAYOUT_" + std::to_string(n) + ".inf";
    CInfReader reader;
    if (!reader.ReadLayoutSectionStart(plat::ToWindowsPath(file), true)) return file;
    std::unique_ptr<InfFolderGroup> group;
    size_t groups = 0;
    while (reader.GetNextData(group)) {
      FreeFolderGroup(group);
      ++groups;
    }
    reader.ReadNonLayoutSectionStop();
    if (groups == 0) return file;
  }
  return {};
}

// Writes one per-disc project onto the medium in the recorder: its prepare, write (with
// progress) and finish.
HRESULT WriteDisc(IProjectEngine* disc, ULONG number, ULONG discs) {
  InterfacePtr<IProgress> progress;
  HRESULT hr = disc->PrepareForRecording(progress.Put());
  if (hr == BO_OK && progress) hr = WaitForOperation(progress.Get());
  if (hr != BO_OK) {
    disc->RecordFinish();
    return hr;
  }
  InterfacePtr<IProgress> writing;
  hr = disc->WriteToTargets(writing.Put());
  if (hr == BO_OK && writing) {
    ProgressPrinter printer(discs > 1 ? "writing disc " + std::to_string(number) : std::string("writing"));
    for (;;) {
      const HRESULT status = writing->GetStatus(200);
      printer.Update(writing->GetLong(ATTR_PROCESSED_LENGTH_IN_BLOCKS), writing->GetLong(ATTR_LENGTH_IN_BLOCKS));
      if (status == BO_S_RUNNING && InterruptScope::Interrupted()) writing->Abort();
      if (status != BO_S_RUNNING) {
        hr = status;
        break;
      }
    }
    if (hr == BO_OK) printer.Finish();
  }
  disc->RecordFinish();
  return hr;
}

// The prepared session written: by the layout itself when it has a write feature (compression,
// a hard-disk folder), else each per-disc project in turn, a blank medium asked for before
// every disc after the first. The number of discs written in *discs.
HRESULT WriteSession(IDataLayout* layout, char16_t letter, MediumAnswers* answers, ULONG* discs, std::string* what) {
  const ULONG count = layout->GetInterfaceCount(ILayoutProject::kIid);
  if (count == 0xFFFFFFFFu) {
    // Between its discs the layout asks for the next medium (a disc target only).
    ScopedNextMediumAnswer next;
    if (letter) {
      if (HRESULT hr = next.Register(layout, letter, answers); hr != BO_OK) return hr;
    }
    InterfacePtr<IProgress> writing;
    HRESULT hr = layout->WriteToTargets(writing.Put());
    if (hr == BO_OK && writing) {
      ProgressPrinter printer("writing");
      hr = WaitForOperation(writing.Get());
      if (hr == BO_OK) printer.Finish();
    }
    if (hr != BO_OK) {
      *what = next.Asked() > 1 ? "disc " + std::to_string(next.Asked()) + " was not written"
                               : "the session was not written";
    }
    *discs = std::max<ULONG>(next.Asked(), 1);
    return hr;
  }
  if (count == 0) {
    *what = "the session has no disc to write";
    return BO_E_NOTFOUND;
  }
  for (ULONG i = 0; i < count; ++i) {
    if (i > 0) {
      if (HRESULT hr = ShelveAndAskForBlank(letter, i + 1, answers); hr != BO_OK) {
        *what = "disc " + std::to_string(i + 1) + " was not written";
        return hr;
      }
    }
    InterfacePtr<ILayoutProject> each;
    InterfacePtr<IProjectEngine> disc;
    HRESULT hr = layout->GetInterface(ILayoutProject::kIid, i, each.PutVoid());
    if (hr == BO_OK && each) hr = disc.QueryFrom(each);
    if (hr == BO_OK && !disc) hr = BO_E_NOTFOUND;
    if (hr == BO_OK) hr = WriteDisc(disc.Get(), i + 1, count);
    if (hr != BO_OK) {
      *what = count > 1 ? "disc " + std::to_string(i + 1) + " was not written" : "the session was not written";
      return hr;
    }
    *discs = i + 1;
  }
  return BO_OK;
}

// The backup loaded and checked, its target set and its next session prepared. kRunFailed when
// a message was printed already (the exit code in *exitCode); else the prepare's result.
constexpr HRESULT kRunFailed = static_cast<HRESULT>(0xFFFFFFFFu);

HRESULT PrepareRun(const std::string& name, char16_t letter, const std::string& folder, const std::u16string& password,
                   int type, MediumAnswers* answers, InterfacePtr<IDataLayout>* layoutOut,
                   InterfacePtr<IBackupLayout>* backupOut, ULONG* sessionOut, int* exitCode) {
  InterfacePtr<IDataLayout>& layout = *layoutOut;
  InterfacePtr<IBackupLayout>& backup = *backupOut;
  if ((*exitCode = LoadBackup(name, &layout, &backup)) != 0) return kRunFailed;
  *exitCode = 1;
  auto fail = [](const std::string& what, HRESULT code) {
    ReportFailure(what, code);
    return kRunFailed;
  };
  HRESULT hr = BO_OK;
  std::error_code ec;
  if (const std::string missing = MissingSource(backup.Get()); !missing.empty()) {
    return fail("the source folder " + missing + " of " + name +
                    " is not there (moved, deleted or not mounted); nothing was written",
                ENGINE_E_SOURCE_MISSING);
  }
  if (layout->GetBool(ATTR_DATA_IS_ENCRYPTED)) {
    // The password the backup stored with its sessions; another one would encipher this
    // session apart from the earlier ones.
    const std::u16string stored = Text(layout.Get(), AttrBackupPassword);
    if (!stored.empty() && !password.empty() && stored != password) {
      return fail("the password given is not the one stored for " + name + " (run 'tallowmere backup forget-password " +
                      name + "' to give another)",
                  BO_E_WRONGPASSWORD);
    }
    if (stored.empty() && password.empty()) {
      return fail(name +
                      " is enciphered and its password is not stored: set TALLOWMERE_BACKUP_PASSWORD or give --password-file FILE",
                  CRYPT_E_BADPASSWORD);
    }
  }

  if (letter) {
    plat::EnsureDefaultRecorder();
    auto medium = plat::ReadMedium(letter);
    if (!medium) return fail(std::string(1, static_cast<char>(letter)) + ": is no optical drive", BO_E_NOTFOUND);
    if (medium->status == plat::MediumStatus::NoMedium) {
      if ((hr = AskForBlankMedium(letter, 1, answers)) != BO_OK)
        return fail(std::string(1, static_cast<char>(letter)) + ": no medium to write", hr);
    }
    InterfacePtr<IDevice> device;
    InterfacePtr<IDeviceCollection> devices;
    hr = GetDeviceForDrive(letter, device.Put());
    if (hr == BO_OK) hr = layout->GetInterface(IDeviceCollection::kIid, 0, devices.PutVoid());
    if (hr == BO_OK && !devices) hr = BO_E_NOTFOUND;
    if (hr == BO_OK) hr = devices->Add(device.Get(), 0);
    if (hr != BO_OK) return fail(std::string(1, static_cast<char>(letter)) + ": the recorder cannot be used", hr);
  }

  if (!password.empty()) layout->SetString(AttrBackupPassword, password.c_str());
  if (type >= 0) layout->SetLong(AttrBackupType, static_cast<ULONG>(type));
  // A disc of the last session with room left is continued only when the layout may say so.
  layout->SetBool(ATTR_WARN_CLIENT_OF_ERASE_FORMAT_OR_MEDIUM_STATUS_CHANGE, true);
  if (!folder.empty()) {
    fs::path target = fs::absolute(folder, ec).lexically_normal();
    if (!target.has_filename()) target = target.parent_path();
    if (const std::string refused = RefusedTarget(backup.Get(), name, target); !refused.empty())
      return fail(folder + ": " + refused, BO_E_INVALIDARG);
    fs::create_directories(target, ec);
    if (ec || !fs::is_directory(target, ec)) return fail(folder + ": no folder to write into", BO_E_NOTFOUND);
    layout->SetBool(ATTR_BACKUP_TO_HARD_DRIVE, true);
    layout->SetString(ATTR_BACKUP_HARD_DRIVE_PATH, plat::ToWindowsPath(target.string()).c_str());
  } else {
    layout->SetBool(ATTR_BACKUP_TO_HARD_DRIVE, false);
    // The layout spreads a session over discs when it knows the room of one.
    auto medium = plat::ReadMedium(letter);
    const ULONG room = medium && medium->capacityBlocks > medium->UsedBlocks()
                           ? medium->capacityBlocks - medium->UsedBlocks()
                           : 0;
    ULONG estimate = 1;
    ULONG reserve = 0;
    layout->GetNumberOfDiscs(&estimate, room, 1, &reserve);
  }
  const ULONG session = *sessionOut = backup->GetSessionNumber();
  std::printf("backup %s: session %u\n", name.c_str(), session);
  std::fflush(stdout);

  InterfacePtr<IProgress> preparing;
  hr = layout->PrepareForRecording(preparing.Put());
  if (hr == BO_OK && preparing)
    hr = WaitWithStatusLine(preparing.Get(), "preparing session " + std::to_string(session), &PreparePhase);
  return hr;
}

int RunBackupRun(const std::vector<std::string>& args) {
  std::string name;
  std::string drive;
  std::string folder;
  std::string passwordFile;
  int type = -1;
  MediumAnswers answers;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    auto value = [&](std::string* out) {
      if (i + 1 >= args.size()) return false;
      *out = args[++i];
      return true;
    };
    if (a == "--drive") {
      if (!value(&drive)) return RunUsage("--drive needs a LETTER");
    } else if (a == "--folder") {
      if (!value(&folder)) return RunUsage("--folder needs a DIR");
    } else if (a == "--full" || a == "--incremental") {
      const int chosen = a == "--full" ? 0 : 1;
      if (type >= 0 && type != chosen) return RunUsage("--full and --incremental exclude each other");
      type = chosen;
    } else if (a == "--insert") {
      std::string answer;
      if (!value(&answer) || !ParseInsert(answer, &answers)) return RunUsage("--insert needs LETTER=blank|IMAGE");
    } else if (a == "--password-file") {
      if (!value(&passwordFile)) return RunUsage("--password-file needs a FILE");
    } else if (a.starts_with("-")) {
      return RunUsage("unknown option " + a);
    } else if (name.empty()) {
      name = a;
    } else {
      return RunUsage("one backup NAME only");
    }
  }
  if (name.empty()) return RunUsage("missing NAME");
  if (drive.empty() == folder.empty()) return RunUsage("give either --drive LETTER or --folder DIR");
  char16_t letter = 0;
  if (!drive.empty()) {
    letter = ParseDriveLetterText(drive);
    if (!letter) return RunUsage("--drive needs a LETTER, not " + drive);
  }
  // Only the recorder written to asks for media.
  for (const auto& [asked, queue] : answers.byLetter) {
    if (asked != letter)
      return RunUsage("--insert " + std::string(1, static_cast<char>(asked)) + "=... answers no question: " +
                      (letter ? "the run writes to " + drive : std::string("the run writes into a folder")));
  }
  // A password only when one is offered: a backup that is not enciphered needs none.
  std::u16string password;
  std::string why;
  const char* variable = std::getenv("TALLOWMERE_BACKUP_PASSWORD");
  if ((!passwordFile.empty() || (variable && *variable)) && !ReadBackupPassword(passwordFile, &password, &why))
    return ReportFailure(why, BO_E_INVALIDARG);

  InterruptScope interrupt;
  InterfacePtr<IDataLayout> layout;
  InterfacePtr<IBackupLayout> backup;
  HRESULT hr = BO_OK;
  ULONG session = 0;
  // A session written onto a disc it does not continue (another backup's or another session's
  // disc, or one with too little room) would hide what that disc holds: the disc goes to the
  // shelf, a blank medium is asked for and the run starts again from the backup's files.
  for (bool onBlank = false;; onBlank = true) {
    int exitCode = 1;
    hr = PrepareRun(name, letter, folder, password, type, &answers, &layout, &backup, &session, &exitCode);
    if (hr == kRunFailed) return exitCode;
    auto medium = letter ? plat::ReadMedium(letter) : std::nullopt;
    const bool written = medium && medium->status != plat::MediumStatus::Blank;
    const bool continues = hr == BO_OK && layout->GetBool(AttrSessionContinuesDisc);
    if (onBlank || !written || continues || (hr != BO_OK && hr != BO_E_FOLDERNOTCREATED)) break;
    // Released without its finish, the layout puts the master file's copy back.
    layout = nullptr;
    backup = nullptr;
    std::printf("%c: the disc in the recorder (label \"%s\") does not take session %u; it goes to the shelf\n",
                static_cast<char>(letter), plat::Utf16ToUtf8(medium->label).c_str(), session);
    std::fflush(stdout);
    std::string shelved;
    plat::EjectMedium(letter, &shelved);
    if (!shelved.empty()) std::printf("%c: on the shelf: %s\n", static_cast<char>(letter), shelved.c_str());
    if ((hr = AskForBlankMedium(letter, 1, &answers)) != BO_OK)
      return ReportFailure(std::string(1, static_cast<char>(letter)) + ": no blank medium for session " +
                               std::to_string(session) + "; the backup stays as it was",
                           hr);
  }
  if (hr == BO_E_NOTHINGTOBACKUP) return ReportFailure("nothing changed since the last session", hr);
  if (hr == BO_E_WRONGPASSWORD)
    return ReportFailure("the password given does not decipher the earlier sessions of " + name, hr);
  if (hr != BO_OK) {
    std::string damaged = DamagedChainFile(name, session);
    if (!damaged.empty()) damaged = " (" + damaged + " is missing or damaged)";
    return ReportFailure("session " + std::to_string(session) + " cannot be prepared" + damaged, hr);
  }
  std::u16string label;
  {
    InterfacePtr<IBoUnknown> engine;
    InterfacePtr<IFileSystemObject> fileSystem;
    if (layout->GetEngineObject(engine.Put()) == BO_OK && fileSystem.QueryFrom(engine) == BO_OK)
      label = Text(fileSystem.Get(), ATTR_VOLUME_LABEL);
  }
  ULONG discs = 0;
  std::string what;
  hr = WriteSession(layout.Get(), letter, &answers, &discs, &what);
  // Without its finish the layout puts the master file's copy back when it goes.
  if (hr != BO_OK) return ReportFailure(what + "; the backup stays as it was", hr);
  if ((hr = layout->RecordFinish()) != BO_OK) return ReportFailure("session " + std::to_string(session) + " was not finished", hr);
  std::printf("backup %s: session %u written, label \"%s\", %u disc(s)\n", name.c_str(), session,
              plat::Utf16ToUtf8(label).c_str(), discs);
  return 0;
}

}  // namespace
