// tallowmere data: data discs written by the recording engine itself.
//
//   data burn --drive L [--label TEXT] [--append] [--close] SOURCE...
//   data list --drive L
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "Command.h"
#include "HostTree.h"
#include "engine/EngineInterfaces.h"
#include "platform/Clock.h"
#include "platform/Paths.h"
#include "platform/Text.h"
#include "platform/Volumes.h"
#include "runtime/AttributeIds.h"
#include "runtime/DeviceHelpers.h"
#include "runtime/ReadAttribute.h"
#include "runtime/InterfacePtr.h"
#include "runtime/ObjectRuntime.h"
#include "runtime/ResultCodes.h"

namespace {

namespace fs = std::filesystem;

int RunData(const std::vector<std::string>& args);

const Command kDataCommand{
    "data", "Data discs written by the recording engine",
    "usage: tallowmere data burn --drive LETTER [--label TEXT] [--append] [--close] SOURCE...\n"
    "       tallowmere data list --drive LETTER\n"
    "\n"
    "  burn    writes one session of ISO 9660 + Joliet onto the medium in the recorder: every\n"
    "          SOURCE file, and every SOURCE folder with its files and folders (empty ones\n"
    "          kept), goes into the disc's root. --append first takes over the disc's last\n"
    "          session (a source of an existing name replaces that file; folders merge), so\n"
    "          the new session shows both; --close closes the disc after this session.\n"
    "          Only regular files are written; links to folders are not followed.\n"
    "          Ctrl-C cancels; the medium then stays as it was.\n"
    "  list    prints every file and folder of the disc's last session: its path, its size\n"
    "          and its time (UTC), separated by tabs\n",
    &RunData};
const CommandRegistrar kData{kDataCommand};

std::atomic<bool> g_interrupted{false};

void OnInterrupt(int) { g_interrupted = true; }

char16_t ParseDriveLetter(const std::string& text) {
  if (text.empty() || text.size() > 2 || (text.size() == 2 && text[1] != ':')) return 0;
  char c = text[0];
  if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return c >= 'A' && c <= 'Z' ? static_cast<char16_t>(c) : 0;
}

std::string Narrow(const std::u16string& text) { return plat::Utf16ToUtf8(text); }

std::u16string Text(IAttributeContainer* object, ULONG id) {
  return ReadString(object, id).value_or(u"");
}

// A data project aimed at the recorder, with its file system's root.
struct Project {
  InterfacePtr<IProjectEngine> engine;
  InterfacePtr<IFileSystemObject> fileSystem;
  InterfacePtr<IFolderNode> root;
  InterfacePtr<IDevice> device;
};

HRESULT OpenProject(char16_t letter, Project* project) {
  HRESULT hr = BoCreate<IProjectEngine>(CLSID_EngineDataProject, project->engine.Put());
  if (hr != BO_OK || !project->engine) return hr ? hr : BO_E_NOTCREATED;
  InterfacePtr<IBoUnknown> object;
  hr = project->engine->GetEngineObject(object.Put());
  if (hr == BO_OK) hr = project->fileSystem.QueryFrom(object);
  if (hr == BO_OK) hr = project->fileSystem->GetRootFolder(project->root.Put());
  if (hr == BO_OK) hr = GetDeviceForDrive(letter, project->device.Put());
  InterfacePtr<IDeviceCollection> devices;
  if (hr == BO_OK) hr = project->engine->GetInterface(IDeviceCollection::kIid, 0, devices.PutVoid());
  if (hr == BO_OK) hr = devices->Add(project->device.Get(), 0);
  return hr;
}

// The disc's last session into the project's tree; 3 when the disc has no data session.
HRESULT ImportLastSession(Project& project) {
  InterfacePtr<IDisc> disc;
  HRESULT hr = project.device->GetDiscInfo(disc.Put());
  if (hr != BO_OK) return hr;
  ULONG sessions = disc->GetLong(ATTR_SESSION_COUNT);
  if (sessions == 0) return BO_E_NOTFOUND;
  InterfacePtr<ISession> session;
  hr = disc->GetSession(sessions - 1, session.Put());
  if (hr != BO_OK) return hr;
  return project.fileSystem->ImportSessionLayout(session.Get(), nullptr);
}

// Waits for an operation; Ctrl-C asks it to cancel, and a cancelled operation is waited for
// about 30 seconds at most. 7 when it was given up.
HRESULT WaitFor(IProgress* progress, ProgressPrinter* printer) {
  uint64_t cancelledAt = 0;
  for (;;) {
    HRESULT status = progress->GetStatus(200);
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

// The error entry's path of a failed operation, for the message.
std::string FailedPath(IProgress* progress) {
  ULONG count = progress->GetLong(ATTR_ERROR_COUNT);
  if (count == 0) return {};
  InterfacePtr<IAttributeContainer> entry;
  if (progress->GetErrorEntry(count - 1, entry.Put()) != BO_OK || !entry) return {};
  std::u16string path = Text(entry.Get(), ATTR_LONG_PATH_NAME);
  return path.empty() ? std::string() : Narrow(path);
}

int RunBurn(const std::vector<std::string>& args) {
  char16_t letter = 0;
  std::string label;
  bool haveLabel = false, append = false, close = false;
  std::vector<std::string> sources;
  for (size_t i = 1; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--drive" && i + 1 < args.size()) {
      letter = ParseDriveLetter(args[++i]);
      if (!letter) return UsageError(kDataCommand, "'" + args[i] + "' is not a drive letter");
    } else if (a == "--label" && i + 1 < args.size()) {
      label = args[++i];
      haveLabel = true;
    } else if (a == "--append") {
      append = true;
    } else if (a == "--close") {
      close = true;
    } else if (a.rfind("--", 0) == 0) {
      return UsageError(kDataCommand, "unknown or incomplete option '" + a + "'");
    } else {
      sources.push_back(a);
    }
  }
  if (!letter) return UsageError(kDataCommand, "data burn needs --drive LETTER");
  if (sources.empty()) return UsageError(kDataCommand, "data burn needs at least one SOURCE");
  plat::EnsureDefaultRecorder();
  auto medium = plat::ReadMedium(letter);
  if (!medium) return ReportFailure(std::string(1, static_cast<char>(letter)) + ": is no optical drive", BO_E_NOTFOUND);

  Project project;
  HRESULT hr = OpenProject(letter, &project);
  if (hr != BO_OK) return ReportFailure("the recording engine is not available (run 'tallowmere register')", hr);
  if (append && medium->status == plat::MediumStatus::Appendable) {
    hr = ImportLastSession(project);
    if (hr != BO_OK) return ReportFailure("the disc's last session cannot be imported", hr);
  }
  AddCounts counts;
  for (const std::string& source : sources) {
    std::error_code ec;
    fs::path path = fs::absolute(source, ec).lexically_normal();
    if (!path.has_filename()) path = path.parent_path();
    if (ec || !fs::exists(path, ec)) return ReportFailure(source + ": no such file or folder", BO_E_NOTFOUND);
    if (!AddEntry(project.root.Get(), path, &counts, 0)) return 1;
  }
  std::u16string volumeLabel = haveLabel ? plat::Utf8ToUtf16(label) : medium->label;
  if (volumeLabel.empty()) volumeLabel = u"DATA";
  project.fileSystem->SetString(ATTR_VOLUME_LABEL, volumeLabel.c_str());
  project.engine->SetBool(ATTR_SHOULD_CLOSE_DISC, close);

  InterfacePtr<IProgress> progress;
  hr = project.engine->PrepareForRecording(progress.Put());
  if (hr == BO_OK && progress) hr = WaitFor(progress.Get(), nullptr);
  if (hr != BO_OK) {
    std::string where = progress ? FailedPath(progress.Get()) : std::string();
    if (!where.empty()) {
      auto host = plat::ToHostPath(plat::Utf8ToUtf16(where));
      where = host ? *host : where;
    }
    project.engine->RecordFinish();
    return ReportFailure(where.empty() ? "the session cannot be written" : where, hr);
  }
  std::printf("%c: writing %llu file(s) and %llu folder(s), %llu bytes, label \"%s\"\n", static_cast<char>(letter),
              static_cast<unsigned long long>(counts.files), static_cast<unsigned long long>(counts.folders),
              static_cast<unsigned long long>(counts.bytes), Narrow(volumeLabel).c_str());
  g_interrupted = false;
  struct sigaction action {};
  action.sa_handler = &OnInterrupt;
  struct sigaction previous {};
  sigaction(SIGINT, &action, &previous);
  InterfacePtr<IProgress> writing;
  hr = project.engine->WriteToTargets(writing.Put());
  if (hr == BO_OK && writing) {
    ProgressPrinter printer("writing");
    hr = WaitFor(writing.Get(), &printer);
    if (hr == BO_OK) printer.Finish();
  }
  project.engine->RecordFinish();
  sigaction(SIGINT, &previous, nullptr);
  if (hr != BO_OK) return ReportFailure("the session was not written; the disc stays as it was", hr);
  auto after = plat::ReadMedium(letter);
  if (after) {
    std::printf("%c: session %u written, %u of %u blocks used, %s\n", static_cast<char>(letter), after->SessionCount(),
                after->UsedBlocks(), after->capacityBlocks,
                after->status == plat::MediumStatus::Closed ? "closed" : "appendable");
  }
  return 0;
}

std::string UtcText(ULONGLONG fileTime) {
  timespec ts = plat::FileTimeToTimespec(fileTime);
  std::tm tm{};
  time_t seconds = ts.tv_sec;
  gmtime_r(&seconds, &tm);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &tm);
  return text;
}

void ListFolder(IFolderNode* folder, const std::string& path) {
  ULONG count = folder->GetLong(ATTR_NUMBER_OF_NODES_IN_FOLDER);
  for (ULONG i = 0; i < count; ++i) {
    InterfacePtr<ILayoutNode> child;
    if (folder->GetChild(i, child.Put()) != BO_OK) continue;
    std::string childPath = path + "/" + Narrow(Text(child.Get(), ATTR_LONG_NAME));
    InterfacePtr<IFolderNode> sub;
    bool isFolder = child->GetLong(ATTR_NODE_TYPE) == 1 && sub.QueryFrom(child) == BO_OK;
    std::printf("%s%s\t%llu\t%s\n", childPath.c_str(), isFolder ? "/" : "",
                static_cast<unsigned long long>(isFolder ? 0 : child->GetLongLong(ATTR_FILE_SIZE_IN_BYTES_64_BIT)),
                UtcText(child->GetLongLong(ATTR_FILETIME_64_BIT)).c_str());
    if (isFolder) ListFolder(sub.Get(), childPath);
  }
}

int RunList(const std::vector<std::string>& args) {
  char16_t letter = 0;
  for (size_t i = 1; i < args.size(); ++i) {
    if (args[i] == "--drive" && i + 1 < args.size()) {
      letter = ParseDriveLetter(args[++i]);
      if (!letter) return UsageError(kDataCommand, "'" + args[i] + "' is not a drive letter");
    } else {
      return UsageError(kDataCommand, "unknown or incomplete option '" + args[i] + "'");
    }
  }
  if (!letter) return UsageError(kDataCommand, "data list needs --drive LETTER");
  plat::EnsureDefaultRecorder();
  Project project;
  HRESULT hr = OpenProject(letter, &project);
  if (hr != BO_OK) return ReportFailure("the recording engine is not available (run 'tallowmere register')", hr);
  hr = ImportLastSession(project);
  if (hr != BO_OK) return ReportFailure("the disc's last session cannot be read", hr);
  ListFolder(project.root.Get(), "");
  return 0;
}

int RunData(const std::vector<std::string>& args) {
  if (args.empty() || WantsHelp(args)) {
    std::printf("%s", kDataCommand.help);
    return args.empty() ? 2 : 0;
  }
  if (args[0] == "burn") return RunBurn(args);
  if (args[0] == "list") return RunList(args);
  return UsageError(kDataCommand, "unknown data command '" + args[0] + "'");
}

}  // namespace
