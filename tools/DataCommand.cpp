// tallowmere data: data discs written through the library's data layout (CLSID_DataLayout).
//
//   data burn --drive L [--label TEXT] [--append] [--close] [--insert L=blank|IMAGE]...
//             [--compress] [--encrypt --password-file FILE [--hidden-names]] [--threads N]
//             [--cache-all] [--cache-folder DIR] SOURCE...
//   data list --drive L [--password-file FILE]
#include <signal.h>
#include <sys/stat.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <deque>
#include <map>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "Command.h"
#include "DataVerify.h"
#include "HostTree.h"
#include "MediumAnswers.h"
#include "PasswordFile.h"
#include "CacheOptions.h"
#include "VolumeTree.h"
#include "engine/EngineInterfaces.h"
#include "platform/Clock.h"
#include "platform/Paths.h"
#include "platform/Text.h"
#include "platform/Volumes.h"
#include "runtime/AttributeIds.h"
#include "runtime/DeviceHelpers.h"
#include "runtime/ReadAttribute.h"
#include "runtime/InterfacePtr.h"
#include "runtime/ClassIds.h"
#include "runtime/LayoutInterfaces.h"
#include "runtime/ScopeGuard.h"
#include "runtime/MakeObject.h"
#include "runtime/Object.h"
#include "runtime/ObjectRuntime.h"
#include "runtime/QueryCallback.h"
#include "runtime/PrivateAttributeIds.h"
#include "runtime/ResultCodes.h"

namespace {

namespace fs = std::filesystem;

// Declared ahead because the command entry below needs its address, while RunData itself prints
// that entry's help.
int RunData(const std::vector<std::string>& args);

const Command kDataCommand{
    "data", "Data discs written through the library's data layout",
    "usage: tallowmere data burn --drive LETTER [--label TEXT] [--append] [--close]\n"
    "                            [--insert LETTER=blank|IMAGE]... [--verify]\n"
    "                            [--compress] [--encrypt --password-file FILE [--hidden-names]]\n"
    "                            [--threads N] [--cache-all] [--cache-folder DIR] SOURCE...\n"
    "       tallowmere data list --drive LETTER [--password-file FILE]\n"
    "\n"
    "  burn    writes one session of ISO 9660 + Joliet onto the medium in the recorder: every\n"
    "          SOURCE file, and every SOURCE folder with its files and folders (empty ones\n"
    "          kept), goes into the disc's root. --append first takes over the disc's last\n"
    "          session (a source of an existing name replaces that file; folders merge), so\n"
    "          the new session shows both (an enciphered disc only with its password from\n"
    "          --password-file); --close closes the disc after this session.\n"
    "          Only regular files are written; links to folders are not followed.\n"
    "          A SOURCE \"R:\" takes the whole tree of the disc in an optical or removable\n"
    "          drive R into the disc's root, \"R:/dir\" that folder or file. Files of a disc\n"
    "          in the recorder being written, and of several discs read from one drive, are\n"
    "          copied into the cache folder first; --cache-all copies every file of such\n"
    "          drives. The cache folder lies in the temporary folder, or below DIR with\n"
    "          --cache-folder; the copies are removed when the burn ends. A source disc that\n"
    "          is not in its drive, a recorder holding a medium it cannot write (a closed\n"
    "          disc, a loaded image) and too little room for the cache are asked about:\n"
    "          --insert answers the disc questions as well; on a terminal a person answers\n"
    "          (retry checks the drive again); without either they are cancelled.\n"
    "          A project of several discs writes them in turn: each written disc goes to\n"
    "          the recorder's shelf and a blank medium is asked for (so is one for an empty\n"
    "          tray). --insert answers these questions in order (blank: a blank medium of\n"
    "          the recorder's type; IMAGE: that image file); without an answer left the\n"
    "          question is asked on the terminal, and without a terminal it is cancelled.\n"
    "          A compressed project is written by the layout itself, disc after disc, with\n"
    "          the same questions between its discs.\n"
    "          --verify reads each disc back once it is written and compares every file\n"
    "          with its source (as data verify does); a mismatch fails the burn. It does\n"
    "          not go with --compress or --encrypt (those discs hold the stored forms).\n"
    "          --compress stores every file compressed; --encrypt enciphers every file with\n"
    "          the password in FILE (its first line; never given on the command line), and\n"
    "          --hidden-names also stores names hidden. --threads sets the threads that\n"
    "          compress ahead of the writer (default: one per core).\n"
    "          Ctrl-C cancels; the medium being written then stays as it was.\n"
    "  list    prints every file and folder of the disc's last session: its path, its size\n"
    "          and its time (UTC), separated by tabs; the names of an enciphered disc come\n"
    "          back with the password in FILE (--password-file), asked for once\n",
    &RunData};
// Its constructor copies kDataCommand into the command table at start-up, so the entry has to be
// declared above it.
const CommandRegistrar kData{kDataCommand};

// Separate from the flag in Command.cpp: WaitFor below reads this one, so only the InterruptScope
// defined in this namespace makes Ctrl-C reach it.
std::atomic<bool> g_interrupted{false};

void OnInterrupt(int) { g_interrupted = true; }

char16_t ParseDriveLetter(const std::string& text) { return ParseDriveLetterText(text); }

std::string Narrow(const std::u16string& text) { return plat::Utf16ToUtf8(text); }

std::u16string Text(IAttributeContainer* object, ULONG id) {
  return ReadString(object, id).value_or(u"");
}

// Answers the layout's password question with the password from the file, once; a second
// question (the password did not fit) is answered with cancel, so it never loops.
class PasswordAnswer : public CObject<PasswordAnswer, IQueryCallback> {
 public:
  static constexpr const char16_t* kClassName = u"PasswordAnswer";
  std::u16string password;
  bool asked = false;
  HRESULT refusal = BO_OK;  // why the layout asked again (the password did not fit)

  HRESULT QueryCallback(IBoUnknown*, IAttributeContainer* query) override {
    if (!query) return BO_E_INVALIDARG;
    // Only the first question can be accepted, and only with a password. The return value stays
    // BO_OK either way, because the refusal travels in AttrCallbackAccepted.
    const bool first = !asked;
    asked = true;
    // A question may carry the reason it was asked again; it is kept for ImportWithPassword, which
    // reports it instead of a plain cancel.
    if (const HRESULT why = query->GetLong(AttrCallbackValue); why != BO_OK) refusal = why;
    query->SetBool(AttrCallbackAccepted, first && !password.empty());
    if (first) query->SetString(AttrCallbackText, password.c_str());
    return BO_OK;
  }
};

void PrintMedium(char16_t letter);

// A data layout of the library aimed at the recorder, with its file system's root.
struct Project {
  InterfacePtr<IDataLayout> layout;
  InterfacePtr<IFileSystemObject> fileSystem;
  InterfacePtr<IFolderNode> root;
  InterfacePtr<IDevice> device;
};

// Each step runs only if the ones before it succeeded, so hr ends as the first failure. The device
// is added to the layout's collection and also kept in the project, because ImportLastSession asks
// it for the disc.
HRESULT OpenProject(char16_t letter, Project* project) {
  HRESULT hr = BoCreate<IDataLayout>(CLSID_DataLayout, project->layout.Put());
  // A BO_OK that brought no object becomes BO_E_NOTCREATED, the code for which ReportFailure adds
  // its hint about registering.
  if (hr != BO_OK || !project->layout) return hr ? hr : BO_E_NOTCREATED;
  InterfacePtr<IBoUnknown> object;
  hr = project->layout->GetEngineObject(object.Put());
  if (hr == BO_OK) hr = project->fileSystem.QueryFrom(object);
  if (hr == BO_OK) hr = project->fileSystem->GetRootFolder(project->root.Put());
  if (hr == BO_OK) hr = GetDeviceForDrive(letter, project->device.Put());
  InterfacePtr<IDeviceCollection> devices;
  if (hr == BO_OK) hr = project->layout->GetInterface(IDeviceCollection::kIid, 0, devices.PutVoid());
  if (hr == BO_OK && !devices) hr = BO_E_NOTFOUND;
  if (hr == BO_OK) hr = devices->Add(project->device.Get(), 0);
  return hr;
}

// Waits for an operation; Ctrl-C asks it to cancel, and a cancelled operation is waited for
// about 30 seconds at most. 7 when it was given up.
HRESULT WaitFor(IProgress* progress, ProgressPrinter* printer) {
  // Zero until Ctrl-C is seen, then the time of the Abort, which makes it both the mark that
  // cancel was asked once and the start of the 30-second limit. An operation that was not
  // cancelled here has no time limit.
  uint64_t cancelledAt = 0;
  for (;;) {
    HRESULT status = progress->GetStatus(200);
    // Updated before the status is looked at, so the last figures are shown as well when the
    // operation ends.
    if (printer) {
      ULONG total = progress->GetLong(ATTR_LENGTH_IN_BLOCKS);
      printer->Update(progress->GetLong(ATTR_PROCESSED_LENGTH_IN_BLOCKS), total);
    }
    if (status != BO_S_RUNNING) return status;
    if (g_interrupted && !cancelledAt) {
      progress->Abort();
      cancelledAt = plat::NowMs();
    }
    if (cancelledAt && plat::NowMs() - cancelledAt > 30000) return BO_E_CANCELLED;
  }
}

// The disc's last session into the layout's tree; 3 when the disc has no data session.
HRESULT ImportLastSession(Project& project) {
  InterfacePtr<IDisc> disc;
  HRESULT hr = project.device->GetDiscInfo(disc.Put());
  if (hr != BO_OK) return hr;
  if (disc->GetLong(ATTR_SESSION_COUNT) == 0) return BO_E_NOTFOUND;
  InterfacePtr<IProgress> progress;
  hr = project.layout->ImportSession(disc.Get(), progress.Put());
  // A null progress with BO_OK leaves nothing to wait for, and hr stands.
  if (hr == BO_OK && progress) hr = WaitFor(progress.Get(), nullptr);
  return hr;
}

// The disc's last session imported with the layout's password question answered from the
// password file once (cancel without one): an enciphered disc is read back or taken over only
// with its password. An import the question ended says why: BO_E_WRONGPASSWORD when the
// password did not fit, CRYPT_E_BADPASSWORD when there was none.
HRESULT ImportWithPassword(Project& project, const std::u16string& password) {
  InterfacePtr<PasswordAnswer> answer;
  if (MakeObject(answer.Put()) != BO_OK) return BO_E_OUTOFMEMORY;
  answer->password = password;
  InterfacePtr<ICallbackRegistration> registration;
  // A layout that offers no callback registration is imported all the same, only without an answer
  // to its question. The guard below is declared after answer and registration, so it takes the
  // callback off on every way out while both still exist.
  if (registration.QueryFrom(project.layout) == BO_OK) registration->RegisterCallback(IQueryCallback::kIid, answer.Get());
  ScopeGuard unregister([&] {
    if (registration) registration->UnregisterCallback(IQueryCallback::kIid, answer.Get());
  });
  const HRESULT hr = ImportLastSession(project);
  // Only a cancel that came with a password question is put in other words; a cancel without one,
  // or another failure, goes back as it came. A stored refusal is more exact than a missing
  // password and is tested first.
  if (hr == BO_E_CANCELLED && answer->asked) {
    if (answer->refusal != BO_OK) return answer->refusal;
    if (password.empty()) return CRYPT_E_BADPASSWORD;
  }
  return hr;
}

// What a person is told of an import that failed: the disc's password is wrong or missing,
// where it comes from (option), or else what failed (otherwise).
std::string ImportFailure(HRESULT hr, const std::string& option, const std::string& otherwise) {
  // RunBurn and RunList pass different option texts, since a burn takes a password file only
  // together with --encrypt.
  if (hr == BO_E_WRONGPASSWORD) return "the disc is enciphered and the password of " + option + " does not fit it";
  if (hr == CRYPT_E_BADPASSWORD) return "the disc is enciphered: its password is needed (" + option + ")";
  return otherwise;
}

// The error entry's path of a failed operation, as a host path, for the message.
std::string FailedPath(IProgress* progress) {
  // The result is empty when there is no progress object, no error entry or no path in it;
  // WriteLayout then uses a sentence of its own. The last entry is the one read: with a count of 3
  // that is index 2.
  if (!progress) return {};
  ULONG count = progress->GetLong(ATTR_ERROR_COUNT);
  if (count == 0) return {};
  InterfacePtr<IAttributeContainer> entry;
  if (progress->GetErrorEntry(count - 1, entry.Put()) != BO_OK || !entry) return {};
  std::u16string path = Text(entry.Get(), ATTR_LONG_PATH_NAME);
  if (path.empty()) return {};
  auto host = plat::ToHostPath(path);
  return host ? *host : Narrow(path);
}

// Restores the previous SIGINT handling when it goes.
class InterruptScope {
 public:
  // Within this namespace the name hides the class of the same name in Command.h. The flag is
  // cleared before the handler goes in, so a press from before does not cancel this burn.
  InterruptScope() {
    g_interrupted = false;
    struct sigaction action {};
    action.sa_handler = &OnInterrupt;
    sigaction(SIGINT, &action, &m_previous);
  }
  ~InterruptScope() { sigaction(SIGINT, &m_previous, nullptr); }

 private:
  struct sigaction m_previous {};
};

// Writes one per-disc project of the layout onto the medium in the recorder: its prepare,
// write (with progress) and finish.
HRESULT WriteDisc(char16_t letter, IProjectEngine* disc, ULONG number, ULONG discs, std::string* where) {
  InterfacePtr<IProgress> progress;
  HRESULT hr = disc->PrepareForRecording(progress.Put());
  if (hr == BO_OK && progress) hr = WaitFor(progress.Get(), nullptr);
  if (hr != BO_OK) {
    *where = FailedPath(progress.Get());
    // The finish step is run after a failed prepare too, once the path has been read from the
    // progress object.
    disc->RecordFinish();
    return hr;
  }
  if (discs > 1) std::printf("%c: disc %u laid out\n", static_cast<char>(letter), number);
  else std::printf("%c: session laid out\n", static_cast<char>(letter));
  std::fflush(stdout);
  InterfacePtr<IProgress> writing;
  hr = disc->WriteToTargets(writing.Put());
  if (hr == BO_OK && writing) {
    // The bar lives in this block only: after a failure its destructor ends the line before the
    // caller prints a message.
    ProgressPrinter printer(discs > 1 ? "writing disc " + std::to_string(number) : std::string("writing"));
    hr = WaitFor(writing.Get(), &printer);
    if (hr == BO_OK) printer.Finish();
  }
  disc->RecordFinish();
  return hr;
}

void PrintMedium(char16_t letter) {
  // The medium is read afresh, as the figures from before the burn no longer hold; when it cannot
  // be read, nothing is printed.
  auto after = plat::ReadMedium(letter);
  if (!after) return;
  std::printf("%c: session %u written, %u of %u blocks used, %s\n", static_cast<char>(letter), after->SessionCount(),
              after->UsedBlocks(), after->capacityBlocks,
              after->status == plat::MediumStatus::Closed ? "closed" : "appendable");
}

// The layout prepared, then written: by itself when it has a write feature, else each of its
// per-disc projects in turn, a blank medium asked for before every disc after the first (the
// written one goes to the recorder's shelf).
HRESULT WriteLayout(Project& project, char16_t letter, MediumAnswers* answers, bool verify, std::string* what) {
  IDataLayout* layout = project.layout.Get();
  InterfacePtr<IProgress> progress;
  HRESULT hr = layout->PrepareForRecording(progress.Put());
  if (hr == BO_OK && progress) hr = WaitFor(progress.Get(), nullptr);
  // From here each return runs the layout's finish step, after a failed prepare as well, unless
  // the guard is dismissed.
  ScopeGuard finish([&] { layout->RecordFinish(); });
  if (hr != BO_OK) {
    *what = FailedPath(progress.Get());
    if (what->empty()) *what = "the session cannot be written";
    return hr;
  }
  // The count decides who writes: 0xFFFFFFFF means the layout itself, another value is the number
  // of per-disc projects. That mark is tested first, because the loop further down would take it
  // for a real count.
  const ULONG discs = layout->GetInterfaceCount(ILayoutProject::kIid);
  if (discs == 0xFFFFFFFFu) {
    // The layout writes its discs itself.
    ClientVerification check;
    // The check is set up ahead of the write, and its Run comes only after the finish step.
    if (verify && (hr = check.Setup(layout, nullptr)) != BO_OK) {
      *what = "the disc cannot be verified";
      return hr;
    }
    // Between its discs the layout asks for the next medium.
    ScopedNextMediumAnswer next;
    if ((hr = next.Register(project.layout.Get(), letter, answers, PrintMedium)) != BO_OK) return hr;
    InterfacePtr<IProgress> writing;
    hr = layout->WriteToTargets(writing.Put());
    if (hr == BO_OK && writing) {
      ProgressPrinter printer("writing");
      hr = WaitFor(writing.Get(), &printer);
      if (hr == BO_OK) printer.Finish();
    }
    if (hr != BO_OK) {
      *what = FailedPath(writing.Get());
      // The path of an error entry is the most exact answer and is preferred. Without one, Asked()
      // at 3 gives "disc 3 was not written", and the general sentence covers the rest.
      if (what->empty() && next.Asked() > 1) {
        *what = "disc " + std::to_string(next.Asked()) + " was not written; the discs before it are on the shelf";
      }
      if (what->empty()) *what = "the session was not written; the disc stays as it was";
      return hr;
    }
    // The layout commits what it wrote in its finish step: the medium is read back after it.
    finish.Dismiss();
    // Called by hand for its result, which the guard would drop.
    if (hr = layout->RecordFinish(); hr != BO_OK) {
      *what = "the session was not finished";
      return hr;
    }
    PrintMedium(letter);
    if (verify && (hr = check.Run(nullptr)) != BO_OK) *what = "the written disc was not verified";
    return hr;
  }
  if (discs == 0) {
    *what = "the layout has no disc to write";
    return BO_E_NOTFOUND;
  }
  for (ULONG i = 0; i < discs; ++i) {
    if (i > 0) {
      // i counts from 0 and the discs from 1: at i = 1 this asks for the blank that becomes disc
      // 2. The first disc goes onto the medium already in the recorder.
      if (hr = ShelveAndAskForBlank(letter, i + 1, answers); hr != BO_OK) {
        *what = "disc " + std::to_string(i + 1) + " was not written";
        return hr;
      }
    }
    InterfacePtr<ILayoutProject> each;
    InterfacePtr<IProjectEngine> disc;
    hr = layout->GetInterface(ILayoutProject::kIid, i, each.PutVoid());
    if (hr == BO_OK && each) hr = disc.QueryFrom(each);
    // A BO_OK that brought no project is turned into a failure here, before disc is used.
    if (hr == BO_OK && !disc) hr = BO_E_NOTFOUND;
    std::string where;
    ClientVerification check;
    // Runs only while hr is BO_OK, and its failure skips WriteDisc, so a disc whose check cannot
    // be set up is not written.
    if (hr == BO_OK && verify && (hr = check.Setup(layout, disc.Get())) != BO_OK) where = "the disc cannot be verified";
    if (hr == BO_OK) hr = WriteDisc(letter, disc.Get(), i + 1, discs, &where);
    // where is filled by a failed set-up, or by a failed prepare that names a path; a failed write
    // leaves it empty and gets the general sentence. Returning here ends the whole run, so the
    // discs after this one are not tried.
    if (hr != BO_OK) {
      *what = !where.empty() ? where
              : discs > 1   ? "disc " + std::to_string(i + 1) + " was not written; it stays as it was"
                            : "the session was not written; the disc stays as it was";
      return hr;
    }
    PrintMedium(letter);
    // A mismatch stops the run before the next blank is asked for.
    if (verify && (hr = check.Run(disc.Get())) != BO_OK) {
      *what = discs > 1 ? "disc " + std::to_string(i + 1) + " does not match its sources"
                        : "the written disc does not match its sources";
      return hr;
    }
  }
  return BO_OK;
}

// Works in stages whose order matters: the arguments are checked before a drive is touched, the
// medium is looked at before a project is opened, and the project is filled before its disc count
// is asked for. The Ctrl-C handling covers only the last stage, the write; earlier, during the
// import for example, SIGINT keeps the handling it had.
int RunBurn(const std::vector<std::string>& args) {
  char16_t letter = 0;
  std::string label;
  bool haveLabel = false, append = false, close = false, verify = false;
  bool compress = false, encrypt = false, hiddenNames = false;
  std::string passwordFile;
  long threads = -1;
  MediumAnswers answers;
  CacheOptions cache;
  std::vector<std::string> sources;
  for (size_t i = 1; i < args.size(); ++i) {
    const std::string& a = args[i];
    std::string cacheError;
    // Asked first, since it may move i on over a value; a stays bound to the option word. An
    // option below that lacks its value fails its i + 1 test and ends in the "--" branch as
    // incomplete.
    if (CacheArg taken = ParseCacheOption(args, &i, &cache, &cacheError); taken != CacheArg::kNotCacheOption) {
      if (taken == CacheArg::kError) return UsageError(kDataCommand, cacheError);
    } else if (a == "--drive" && i + 1 < args.size()) {
      letter = ParseDriveLetter(args[++i]);
      if (!letter) return UsageError(kDataCommand, "'" + args[i] + "' is not a drive letter");
    } else if (a == "--label" && i + 1 < args.size()) {
      label = args[++i];
      haveLabel = true;
    } else if (a == "--insert" && i + 1 < args.size()) {
      if (!ParseInsert(args[++i], &answers)) return UsageError(kDataCommand, "'" + args[i] + "' is no LETTER=blank|IMAGE");
    } else if (a == "--append") {
      append = true;
    } else if (a == "--close") {
      close = true;
    } else if (a == "--verify") {
      verify = true;
    } else if (a == "--compress") {
      compress = true;
    } else if (a == "--encrypt") {
      encrypt = true;
    } else if (a == "--hidden-names") {
      hiddenNames = true;
    } else if (a == "--password-file" && i + 1 < args.size()) {
      passwordFile = args[++i];
    } else if (a == "--threads" && i + 1 < args.size()) {
      char* end = nullptr;
      const std::string& text = args[++i];
      threads = std::strtol(text.c_str(), &end, 10);
      // *end is the first character strtol did not use, so "8x" is refused. A number too large for
      // a long comes back as LONG_MAX and fails the upper limit.
      if (text.empty() || *end != '\0' || threads < 1 || threads > 256)
        return UsageError(kDataCommand, "'" + text + "' is no thread count from 1 to 256");
    } else if (a.rfind("--", 0) == 0) {
      return UsageError(kDataCommand, "unknown or incomplete option '" + a + "'");
    } else {
      // A single dash marks no option here: "-x" is taken as a source.
      sources.push_back(a);
    }
  }
  if (!letter) return UsageError(kDataCommand, "data burn needs --drive LETTER");
  if (sources.empty()) return UsageError(kDataCommand, "data burn needs at least one SOURCE");
  if (hiddenNames && !encrypt) return UsageError(kDataCommand, "--hidden-names needs --encrypt");
  if (encrypt && passwordFile.empty()) return UsageError(kDataCommand, "--encrypt needs --password-file FILE");
  // This ties --append on an enciphered disc to --encrypt, as a burn has no other way to take the
  // disc's password.
  if (!encrypt && !passwordFile.empty()) return UsageError(kDataCommand, "--password-file goes with --encrypt");
  // A compressed or enciphered disc holds stored forms, not the sources' bytes: refused before
  // anything is written rather than failing the check after the burn.
  if (verify && (compress || encrypt))
    return UsageError(kDataCommand, "--verify does not go with --compress or --encrypt");
  std::u16string password;
  if (encrypt) {
    std::string why;
    if (!ReadPasswordFile(passwordFile, &password, &why)) return ReportFailure(why, BO_E_INVALIDARG);
  }
  plat::EnsureDefaultRecorder();
  auto medium = plat::ReadMedium(letter);
  if (!medium) return ReportFailure(std::string(1, static_cast<char>(letter)) + ": is no optical drive", BO_E_NOTFOUND);
  if (medium->status == plat::MediumStatus::NoMedium) {
    if (HRESULT hr = AskForBlankMedium(letter, 1, &answers); hr != BO_OK)
      return ReportFailure(std::string(1, static_cast<char>(letter)) + ": no medium to write", hr);
    // Read again because the answer may have changed the medium, whose status, label and free
    // blocks are used further down.
    medium = plat::ReadMedium(letter);
    if (!medium) return ReportFailure(std::string(1, static_cast<char>(letter)) + ": is no optical drive", BO_E_NOTFOUND);
  }

  Project project;
  HRESULT hr = OpenProject(letter, &project);
  if (hr != BO_OK) return ReportFailure("the data layout is not available (run 'tallowmere register')", hr);
  // Comes before the sources are added, so that the old session's tree is there for them to
  // replace or merge into. On a medium that is not appendable, such as a blank one, the import is
  // skipped.
  if (append && medium->status == plat::MediumStatus::Appendable) {
    hr = ImportWithPassword(project, password);
    if (hr != BO_OK) {
      return ReportFailure(
          ImportFailure(hr, "--encrypt --password-file FILE", "the disc's last session cannot be imported"), hr);
    }
  }
  std::string why;
  if (hr = ApplyCacheOptions(project.layout.Get(), cache, &why); hr != BO_OK) return ReportFailure(why, hr);
  InterfacePtr<CClientQueries> queries;
  if (MakeObject(queries.Put()) != BO_OK) return ReportFailure("out of memory", BO_E_OUTOFMEMORY);
  // The same answers object goes to WriteLayout, so questions from the callback and those between
  // discs draw on one set of --insert answers.
  queries->answers = &answers;
  queries->cacheFolder = cache.folder;
  // Declared after project and queries, so it is destroyed first and unregisters while both still
  // exist. It lasts through the write, when the questions come.
  QueryRegistration registration(project.layout.Get(), queries.Get());
  if (registration.Result() != BO_OK) return ReportFailure("the data layout takes no questions", registration.Result());
  AddCounts counts;
  for (const std::string& source : sources) {
    char16_t volume = 0;
    std::u16string below;
    // Sources of the form "R:" or "R:/dir" are taken from the disc in a drive; the rest are looked
    // up as host paths.
    if (ParseVolumeSource(source, &volume, &below)) {
      if (!AddVolumeSource(project.root.Get(), volume, below, &counts)) return 1;
      continue;
    }
    std::error_code ec;
    fs::path path = fs::absolute(source, ec).lexically_normal();
    // A source "music/" keeps its closing slash through lexically_normal and so has no file name.
    // The parent path drops just that slash: "/home/music/" becomes "/home/music".
    if (!path.has_filename()) path = path.parent_path();
    // The ec from absolute is tested first, because exists writes to the same variable.
    if (ec || !fs::exists(path, ec)) return ReportFailure(source + ": no such file or folder", BO_E_NOTFOUND);
    if (!AddEntry(project.root.Get(), path, &counts, 0)) return 1;
  }
  // Without --label the medium's own label is kept. An empty --label passes over that label and
  // ends as DATA, as does a medium that has none.
  std::u16string volumeLabel = haveLabel ? plat::Utf8ToUtf16(label) : medium->label;
  if (volumeLabel.empty()) volumeLabel = u"DATA";
  project.fileSystem->SetString(ATTR_VOLUME_LABEL, volumeLabel.c_str());
  project.layout->SetBool(ATTR_SHOULD_CLOSE_DISC, close);
  if (compress) project.layout->SetBool(ATTR_DATA_IS_COMPRESSED, true);
  if (encrypt) {
    project.layout->SetString(AttrBackupPassword, password.c_str());
    project.layout->SetBool(ATTR_DATA_IS_ENCRYPTED, true);
    project.layout->SetBool(AttrDisguisedNames, hiddenNames);
  }
  if (threads > 0) project.layout->SetLong(AttrStreamThreads, static_cast<ULONG>(threads));

  std::printf("%c: writing %llu file(s) and %llu folder(s), %llu bytes, label \"%s\"\n", static_cast<char>(letter),
              static_cast<unsigned long long>(counts.files), static_cast<unsigned long long>(counts.folders),
              static_cast<unsigned long long>(counts.bytes), Narrow(volumeLabel).c_str());
  std::fflush(stdout);
  // The layout spreads the project over several discs only when it knows the room of one:
  // the free blocks of the medium in the recorder.
  const ULONG room = medium->capacityBlocks > medium->UsedBlocks() ? medium->capacityBlocks - medium->UsedBlocks() : 0;
  ULONG discs = 1;
  ULONG reserve = 0;
  hr = project.layout->GetNumberOfDiscs(&discs, room, 1, &reserve);
  if (hr != BO_OK) return ReportFailure("the project does not fit discs of " + std::to_string(room) + " free blocks", hr);
  // A compressed project's estimate counts its files uncompressed.
  if (discs > 1)
    std::printf("%c: the project needs %s%u discs\n", static_cast<char>(letter), compress ? "at most " : "", discs);
  std::fflush(stdout);
  InterruptScope interrupt;
  std::string what;
  hr = WriteLayout(project, letter, &answers, verify, &what);
  if (hr != BO_OK) return ReportFailure(what, hr);
  return 0;
}

std::string UtcText(ULONGLONG fileTime) {
  // Fractions of a second are dropped. gmtime_r fills the local tm and applies no time zone, and a
  // date with a four-digit year takes 19 characters of the 32.
  timespec ts = plat::FileTimeToTimespec(fileTime);
  std::tm tm{};
  time_t seconds = ts.tv_sec;
  gmtime_r(&seconds, &tm);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &tm);
  return text;
}

// Prints depth first, a folder ahead of its contents. The root is passed with an empty path, so
// its folder docs prints as "/docs/" and a file in it as "/docs/a.txt"; the closing slash is only
// printed, not handed down.
void ListFolder(IFolderNode* folder, const std::string& path) {
  ULONG count = folder->GetLong(ATTR_NUMBER_OF_NODES_IN_FOLDER);
  for (ULONG i = 0; i < count; ++i) {
    InterfacePtr<ILayoutNode> child;
    // A child that cannot be fetched is left out and the list goes on.
    if (folder->GetChild(i, child.Put()) != BO_OK) continue;
    std::string childPath = path + "/" + Narrow(Text(child.Get(), ATTR_LONG_NAME));
    InterfacePtr<IFolderNode> sub;
    // sub is usable only when the node is marked as a folder and also has the folder interface;
    // other nodes are listed as files and not entered.
    bool isFolder = child->GetLong(ATTR_NODE_TYPE) == 1 && sub.QueryFrom(child) == BO_OK;
    std::printf("%s%s\t%llu\t%s\n", childPath.c_str(), isFolder ? "/" : "",
                static_cast<unsigned long long>(isFolder ? 0 : child->GetLongLong(ATTR_FILE_SIZE_IN_BYTES_64_BIT)),
                UtcText(child->GetLongLong(ATTR_FILETIME_64_BIT)).c_str());
    if (isFolder) ListFolder(sub.Get(), childPath);
  }
}

// Uses the same import as --append: the last session is read into the tree of a new layout and
// printed from there, without a prepare or write step.
int RunList(const std::vector<std::string>& args) {
  char16_t letter = 0;
  std::string passwordFile;
  for (size_t i = 1; i < args.size(); ++i) {
    if (args[i] == "--drive" && i + 1 < args.size()) {
      letter = ParseDriveLetter(args[++i]);
      if (!letter) return UsageError(kDataCommand, "'" + args[i] + "' is not a drive letter");
    } else if (args[i] == "--password-file" && i + 1 < args.size()) {
      passwordFile = args[++i];
    } else {
      return UsageError(kDataCommand, "unknown or incomplete option '" + args[i] + "'");
    }
  }
  if (!letter) return UsageError(kDataCommand, "data list needs --drive LETTER");
  std::u16string password;
  if (!passwordFile.empty()) {
    std::string why;
    if (!ReadPasswordFile(passwordFile, &password, &why)) return ReportFailure(why, BO_E_INVALIDARG);
  }
  plat::EnsureDefaultRecorder();
  Project project;
  HRESULT hr = OpenProject(letter, &project);
  if (hr != BO_OK) return ReportFailure("the data layout is not available (run 'tallowmere register')", hr);
  // Without a password file the question is answered with cancel at once.
  hr = ImportWithPassword(project, password);
  if (hr != BO_OK)
    return ReportFailure(ImportFailure(hr, "--password-file FILE", "the disc's last session cannot be read"), hr);
  ListFolder(project.root.Get(), "");
  return 0;
}

int RunData(const std::vector<std::string>& args) {
  if (args.empty() || WantsHelp(args)) {
    std::printf("%s", kDataCommand.help);
    // Help that was asked for is a success; a missing sub-command prints the same text but counts
    // as a usage error.
    return args.empty() ? 2 : 0;
  }
  if (args[0] == "burn") return RunBurn(args);
  if (args[0] == "list") return RunList(args);
  // RunBurn and RunList get the whole list and start at index 1; a registered sub-command gets
  // only what follows its name.
  if (const Subcommand* sub = FindSubcommand("data", args[0])) return sub->run({args.begin() + 1, args.end()});
  return UsageError(kDataCommand, "unknown data command '" + args[0] + "'");
}

}  // namespace
