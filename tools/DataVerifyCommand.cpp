// tallowmere data verify: a written data disc read back and compared with the sources of the
// saved data project it was written from.
//
//   data verify PROJECT --drive LETTER
#include <cstdio>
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

namespace {

namespace fs = std::filesystem;

int RunVerify(const std::vector<std::string>& args);

const SubcommandRegistrar kVerify{{
    "data", "verify",
    "usage: tallowmere data verify PROJECT --drive LETTER [--insert LETTER=IMAGE|SHELVED]...\n"
    "\n"
    "  verify  reads the disc in the recorder back and compares every file of the saved data\n"
    "          project PROJECT (as 'project save' writes it) with its source: its size, its\n"
    "          time (UTC, to the second) and its contents. Prints one line per failure (code,\n"
    "          text, path) and a summary; exits 0 only when every file matched, 1 otherwise.\n"
    "          When the recorder holds another disc, the written one is asked for: --insert\n"
    "          answers in order (an image file, or a disc of the recorder's shelf by its\n"
    "          name); without an answer left the terminal is asked, and without a terminal\n"
    "          the recorder is not verified (a failure). Ctrl-C cancels.\n",
    &RunVerify}};

int VerifyUsage(const std::string& message) {
  std::fprintf(stderr, "tallowmere data: %s\n\n%s\n", message.c_str(), FindSubcommand("data", "verify")->help);
  return 2;
}

int RunVerify(const std::vector<std::string>& args) {
  char16_t letter = 0;
  std::string project;
  DiscAnswers answers;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--drive" && i + 1 < args.size()) {
      letter = ParseDriveLetterText(args[++i]);
      if (!letter) return VerifyUsage("'" + args[i] + "' is not a drive letter");
    } else if (a == "--insert" && i + 1 < args.size()) {
      char16_t insertLetter = 0;
      std::string answer;
      if (!ParseInsertAnswer(args[++i], &insertLetter, &answer))
        return VerifyUsage("'" + args[i] + "' is no LETTER=IMAGE|SHELVED");
      answers[insertLetter].push_back(answer);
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
  if (hr == BO_OK && loading) hr = WaitForOperation(loading.Get());
  if (hr != BO_OK) return ReportFailure(project + ": the project cannot be loaded", hr);

  // An empty tray is asked to be filled first: the disc check would wait a minute for it.
  if (medium->status == plat::MediumStatus::NoMedium) {
    InterfacePtr<IBoUnknown> engineObject;
    std::u16string label;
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
  if (hr == BO_OK) hr = devices->RemoveAllItems();
  if (hr == BO_OK) hr = devices->Add(device.Get(), 0);
  if (hr != BO_OK) return ReportFailure("the recorder cannot be used", hr);

  return RunLayoutVerification(layout.Get(), nullptr, letter, &answers);
}

}  // namespace
