// tallowmere data verify: a written data disc read back and compared with the sources of the
// saved data project it was written from.
//
//   data verify PROJECT --drive LETTER [--disc N|all] [--capacity BLOCKS] [--insert L=IMAGE|SHELVED]...
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "Command.h"
#include "DataVerify.h"
#include "engine/EngineInterfaces.h"
#include "platform/Paths.h"
#include "platform/Text.h"
#include "platform/Volumes.h"
#include "runtime/AttributeIds.h"
#include "runtime/DeviceHelpers.h"
#include "runtime/InterfacePtr.h"
#include "runtime/LayoutInterfaces.h"
#include "runtime/ObjectRuntime.h"
#include "runtime/ReadAttribute.h"
#include "runtime/ResultCodes.h"
#include "runtime/ScopeGuard.h"

namespace {

namespace fs = std::filesystem;

// Declared ahead of kVerify, which stores its address.
int RunVerify(const std::vector<std::string>& args);

// The options are described here and parsed by hand in RunVerify, so a new option has to be added
// in both places.
const SubcommandRegistrar kVerify{{
    "data", "verify",
    "usage: tallowmere data verify PROJECT --drive LETTER [--disc N|all] [--capacity BLOCKS]\n"
    "                              [--insert LETTER=IMAGE|SHELVED]...\n"
    "\n"
    "  verify  reads the disc in the recorder back and compares every file of the saved data\n"
    "          project PROJECT (as 'project save' writes it) with its source: its size, its\n"
    "          time (UTC, to the second) and its contents. Prints one line per failure (code,\n"
    "          text, path) and a summary; exits 0 only when every file matched, 1 otherwise.\n"
    "          When the recorder holds another disc, the written one is asked for: --insert\n"
    "          answers in order (an image file, or a disc of the recorder's shelf by its\n"
    "          name); without an answer left the terminal is asked, and without a terminal\n"
    "          the recorder is not verified (a failure). Ctrl-C cancels.\n"
    "          A project that spans several discs is laid out again over discs of BLOCKS\n"
    "          (default: the capacity of the medium in the recorder, as data burn used it),\n"
    "          and each disc is compared with its own part: --disc N verifies disc N,\n"
    "          --disc all every disc in turn (each asked for as above); without --disc, the\n"
    "          disc in the recorder, known by its volume label.\n",
    &RunVerify}};

int VerifyUsage(const std::string& message) {
  return SubcommandUsageError("data", "verify", message);
}

// The label of a per-disc project's file system.
std::u16string DiscLabel(IDataLayout* layout, ULONG index, InterfacePtr<ILayoutProject>* project) {
  // index counts from 0, so disc 1 of the project is index 0.
  InterfacePtr<ILayoutProject> disc;
  InterfacePtr<IProjectEngine> engine;
  InterfacePtr<IBoUnknown> object;
  InterfacePtr<IAttributeContainer> fileSystem;
  // The label belongs to the engine's file system object, reached from the disc's project through
  // its engine. The || chain stops at the first failing link, so no pointer is used before it is
  // set.
  if (layout->GetInterface(ILayoutProject::kIid, index, disc.PutVoid()) != BO_OK || !disc ||
      engine.QueryFrom(disc) != BO_OK || engine->GetEngineObject(object.Put()) != BO_OK ||
      fileSystem.QueryFrom(object) != BO_OK)
    return {};
  // Set only after the whole chain has worked. An untouched project thus means a disc that cannot
  // be reached, while a set one with an empty result means a disc without a label.
  if (project) *project = disc;
  return ReadString(fileSystem.Get(), ATTR_VOLUME_LABEL).value_or(u"");
}

// The files the layout adds to each disc of a spanned project (its private folder with the
// disc's layout file, the restore tool's start files): made again by this layout, not copies
// of sources, so they are left out of the comparison.
constexpr const char16_t* kDiscSpecialFiles[] = {u"$BEXIL$", u"AUTORUN.INF", u"Launch_Salvey.exe"};

// Takes nodes out of the disc's project itself, so it has to run before that project is verified.
// When the root folder cannot be reached, nothing is removed and the verification covers the whole
// tree.
void LeaveOutSpecialFiles(ILayoutProject* disc) {
  InterfacePtr<IProjectEngine> engine;
  InterfacePtr<IBoUnknown> object;
  InterfacePtr<IFileSystemObject> fileSystem;
  InterfacePtr<IFolderNode> root;
  if (engine.QueryFrom(disc) != BO_OK || engine->GetEngineObject(object.Put()) != BO_OK ||
      fileSystem.QueryFrom(object) != BO_OK || fileSystem->GetRootFolder(root.Put()) != BO_OK || !root)
    return;
  for (const char16_t* name : kDiscSpecialFiles) {
    InterfacePtr<ILayoutNode> node;
    // A disc without one of these files is no error; the name is passed over.
    if (root->FindChild(ATTR_LONG_NAME, name, node.Put()) == BO_OK && node) node->Remove();
  }
}

// A project that spans discs: laid out again over discs of capacity blocks, then the chosen
// discs verified against their own parts (disc 0: the one in the tray, by its label; all:
// every disc). The client's exit code.
int VerifySpannedDiscs(IDataLayout* layout, char16_t letter, ULONG discs, ULONG chosen, bool all,
                       DiscAnswers* answers) {
  const std::string drive(1, static_cast<char>(letter));
  InterfacePtr<IProgress> preparing;
  HRESULT hr = layout->PrepareForRecording(preparing.Put());
  // Set up before the result is checked, so RecordFinish also follows a failed preparation. On
  // success it runs only after the last disc, since the per-disc projects are in use until then.
  ScopeGuard finish([&] { layout->RecordFinish(); });
  // The discs can be counted only once the preparation is complete, so a progress handed back is
  // waited for first.
  if (hr == BO_OK && preparing) hr = WaitForOperation(preparing.Get());
  if (hr != BO_OK) return ReportFailure("the project cannot be laid out over its discs", hr);
  const ULONG laidOut = layout->GetInterfaceCount(ILayoutProject::kIid);
  // This count stands for a compressed project, not for a number of discs, so it is caught before
  // it can serve as a loop bound.
  if (laidOut == 0xFFFFFFFFu) {
    return ReportFailure(drive + ": a compressed project's discs cannot be verified", BO_E_NOTIMPLEMENTED);
  }
  // A count that differs from the estimate is only mentioned; from here on laidOut is the one that
  // applies.
  if (laidOut != discs) std::printf("%s: the project is laid out over %u discs\n", drive.c_str(), laidOut);
  // With 3 discs laid out, --disc 4 ends here, while 0, meaning no --disc, passes.
  if (chosen > laidOut) {
    return ReportFailure("the project has " + std::to_string(laidOut) + " discs, not " + std::to_string(chosen),
                         BO_E_OUTOFRANGE);
  }
  if (!all && chosen == 0) {
    // The disc in the tray names itself by its label ("LABEL_NN").
    auto medium = plat::ReadMedium(letter);
    const std::u16string label = medium ? medium->label : u"";
    // The first match ends the search; a match at index 1 makes chosen 2.
    for (ULONG i = 0; i < laidOut && chosen == 0; ++i) {
      // DiscLabel returns an empty text on failure, so without this test a disc with no label
      // would match a project disc whose label could not be read.
      if (!label.empty() && DiscLabel(layout, i, nullptr) == label) chosen = i + 1;
    }
    if (chosen == 0) {
      return ReportFailure(drive + ": the disc \"" + plat::Utf16ToUtf8(label) + "\" is none of the project's " +
                               std::to_string(laidOut) + " discs; give --disc N or --disc all",
                           BO_E_WRONGDISC);
    }
  }
  int exitCode = 0;
  // One loop serves both cases: with all and 3 discs it runs for 1, 2 and 3; with chosen 2 it runs
  // for 2 alone.
  for (ULONG disc = all ? 1 : chosen; disc <= (all ? laidOut : chosen); ++disc) {
    InterfacePtr<ILayoutProject> project;
    const std::u16string label = DiscLabel(layout, disc - 1, &project);
    if (!project) return ReportFailure("disc " + std::to_string(disc) + " is not laid out", BO_E_NOTFOUND);
    std::printf("%s: disc %u of %u, \"%s\"\n", drive.c_str(), disc, laidOut, plat::Utf16ToUtf8(label).c_str());
    // The prompts and notices of a disc request go to stderr; flushing puts this heading out
    // before them when stdout is buffered.
    std::fflush(stdout);
    LeaveOutSpecialFiles(project.Get());
    // A failing disc does not stop the others. The exit code is that of the last failing disc, and
    // a later success does not reset it.
    if (int code = RunLayoutVerification(layout, project.Get(), letter, answers); code != 0) exitCode = code;
  }
  return exitCode;
}

// Checks the arguments before any object is made, then loads the project, has an empty tray filled
// and makes the recorder the layout's only device. The number of discs then decides between one
// verification of the whole project and one for each chosen disc.
int RunVerify(const std::vector<std::string>& args) {
  char16_t letter = 0;
  std::string project;
  DiscAnswers answers;
  ULONG chosenDisc = 0;
  bool allDiscs = false;
  ULONG capacity = 0;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    // An option that comes last without its value fails this test and ends in the "--" branch
    // below as incomplete; the same holds for the other options.
    if (a == "--drive" && i + 1 < args.size()) {
      letter = ParseDriveLetterText(args[++i]);
      if (!letter) return VerifyUsage("'" + args[i] + "' is not a drive letter");
    } else if (a == "--insert" && i + 1 < args.size()) {
      char16_t insertLetter = 0;
      std::string answer;
      if (!ParseInsertAnswer(args[++i], &insertLetter, &answer))
        return VerifyUsage("'" + args[i] + "' is no LETTER=IMAGE|SHELVED");
      // Repeated answers for a letter queue up in the order given, which is the order AskForDisc
      // uses them in.
      answers[insertLetter].push_back(answer);
    } else if (a == "--disc" && i + 1 < args.size()) {
      const std::string& text = args[++i];
      char* end = nullptr;
      const long number = std::strtol(text.c_str(), &end, 10);
      // Tested before the number, since strtol stops at the first letter of "all" and the text
      // would be refused. For the same reason "3x" is refused; an empty text leaves end at its
      // terminator and needs a test of its own.
      if (text == "all") {
        allDiscs = true;
      } else if (text.empty() || *end != '\0' || number < 1 || number > 99) {
        return VerifyUsage("'" + text + "' is no disc number from 1 to 99 nor all");
      } else {
        chosenDisc = static_cast<ULONG>(number);
      }
    } else if (a == "--capacity" && i + 1 < args.size()) {
      const std::string& text = args[++i];
      char* end = nullptr;
      const long long blocks = std::strtoll(text.c_str(), &end, 10);
      // On overflow strtoll returns its largest value, which the upper bound refuses too.
      if (text.empty() || *end != '\0' || blocks < 1 || blocks > 0xFFFFFFFFll)
        return VerifyUsage("'" + text + "' is no capacity in blocks");
      capacity = static_cast<ULONG>(blocks);
    } else if (a.rfind("--", 0) == 0) {
      return VerifyUsage("unknown or incomplete option '" + a + "'");
    } else if (project.empty()) {
      project = a;
    } else {
      return VerifyUsage("one PROJECT only");
    }
  }
  if (project.empty()) return VerifyUsage("data verify needs a PROJECT file");
  if (!letter) return VerifyUsage("data verify needs --drive LETTER");
  std::error_code ec;
  // With ec, a path that cannot be examined counts as missing instead of throwing.
  if (!fs::is_regular_file(project, ec)) return ReportFailure(project + ": no such project file", BO_E_NOTFOUND);
  auto medium = plat::ReadMedium(letter);
  if (!medium) return ReportFailure(std::string(1, static_cast<char>(letter)) + ": is no optical drive", BO_E_NOTFOUND);

  InterfacePtr<IDataLayout> layout;
  HRESULT hr = BoCreate<IDataLayout>(CLSID_DataLayout, layout.Put());
  if (hr != BO_OK || !layout) {
    return ReportFailure("the library is not available (run 'tallowmere register')", hr ? hr : BO_E_NOTCREATED);
  }
  InterruptScope interrupts;
  std::u16string projectPath = plat::ToWindowsPath(fs::absolute(project).lexically_normal().string());
  InterfacePtr<IProgress> loading;
  hr = layout->LoadProject(projectPath.c_str(), loading.Put());
  // LoadProject can succeed while the loading still goes on; hr then takes the final result from
  // the progress.
  if (hr == BO_OK && loading) hr = WaitForOperation(loading.Get());
  if (hr != BO_OK) return ReportFailure(project + ": the project cannot be loaded", hr);

  // An empty tray is asked to be filled first: the disc check would wait a minute for it.
  if (medium->status == plat::MediumStatus::NoMedium) {
    InterfacePtr<IBoUnknown> engineObject;
    std::u16string label;
    // The label only serves the prompt: when it cannot be read, the disc is still asked for, with
    // an empty name.
    if (layout->GetEngineObject(engineObject.Put()) == BO_OK) {
      InterfacePtr<IAttributeContainer> fileSystem;
      if (fileSystem.QueryFrom(engineObject) == BO_OK) label = ReadString(fileSystem.Get(), ATTR_VOLUME_LABEL).value_or(u"");
    }
    std::fprintf(stderr, "tallowmere: %c: the tray is empty\n", static_cast<char>(letter));
    if (!AskForDisc(letter, plat::Utf16ToUtf8(label), &answers)) {
      return ReportFailure(std::string(1, static_cast<char>(letter)) + ": no disc to verify", BO_E_CANCELLED);
    }
  }

  InterfacePtr<IDevice> device;
  InterfacePtr<IDeviceCollection> devices;
  hr = GetDeviceForDrive(letter, device.Put());
  if (hr == BO_OK) hr = layout->GetInterface(IDeviceCollection::kIid, 0, devices.PutVoid());
  // Cleared first, so that the chosen recorder is the only device in the collection.
  if (hr == BO_OK) hr = devices->RemoveAllItems();
  if (hr == BO_OK) hr = devices->Add(device.Get(), 0);
  if (hr != BO_OK) return ReportFailure("the recorder cannot be used", hr);

  // Over discs of the medium's size the project may span: then each disc has its own part.
  if (capacity == 0) capacity = medium->capacityBlocks;
  // When the capacity is still 0, GetNumberOfDiscs is not called and the project counts as one
  // disc.
  ULONG discs = 1;
  ULONG reserve = 0;
  if (capacity != 0 && (hr = layout->GetNumberOfDiscs(&discs, capacity, 1, &reserve)) != BO_OK)
    return ReportFailure("the project does not fit discs of " + std::to_string(capacity) + " blocks", hr);
  // --disc 2 on a project of one disc also goes this way, so that the layout's disc count can
  // refuse it. --disc 1 or all on such a project is verified as a whole below.
  if (discs > 1 || chosenDisc > 1) {
    return VerifySpannedDiscs(layout.Get(), letter, discs, chosenDisc, allDiscs, &answers);
  }
  return RunLayoutVerification(layout.Get(), nullptr, letter, &answers);
}

}  // namespace
