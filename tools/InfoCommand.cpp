// tallowmere info: what the library serves, what is registered, and where settings and the
// log live.
#include <cstdio>
#include <string>

#include "ClientModules.h"
#include "Command.h"
#include "platform/Files.h"
#include "platform/Registry.h"
#include "runtime/BoUnknown.h"
#include "runtime/ClassIds.h"
#include "runtime/ClassRegistration.h"
#include "runtime/EngineRoot.h"
#include "runtime/Log.h"
#include "runtime/ResultCodes.h"
#include "platform/Text.h"

// Called once near the end of RunInfo, for a sample text.
std::string ErrorTextFor(HRESULT code);  // ClientErrors.cpp

namespace {

// Pairs a class id with the label printed for it, since the id alone would show only as a GUID.
struct NamedClass {
  const char* name;
  CLSID clsid;
};

// RunInfo asks the factory for these in this order. A class missing here is not probed, even if
// the library serves it.
constexpr NamedClass kServed[] = {
    {"CLSID_Manager", CLSID_Manager},           {"CLSID_AudioEncoderCollection", CLSID_AudioEncoderCollection},
    {"CLSID_DataLayout", CLSID_DataLayout},     {"CLSID_AudioLayout2", CLSID_AudioLayout2},
    {"CLSID_AudioLayout4", CLSID_AudioLayout4}, {"CLSID_AudioLayout3", CLSID_AudioLayout3},
    {"CLSID_BackupLayout", CLSID_BackupLayout},
};

// Gives the short word for a factory result. The caller prints the code in hex beside it, so
// "failed" still shows which error it was.
const char* FactoryAnswer(HRESULT hr) {
  switch (hr) {
    case 0:
      return "created";
    case 3:
      return "not built yet";
    default:
      return "failed";
  }
}

// Works from the library outwards: factory answers, registered classes, folders, log file, then a
// sample error text. Without the library or its factory export it returns 1 before printing
// anything on standard output.
int RunInfo(const std::vector<std::string>&) {
  std::string error;
  plat::ModuleHandle library = LoadLibraryModule(&error);
  if (!library) {
    std::fprintf(stderr, "tallowmere: the library cannot be loaded: %s\n", error.c_str());
    return 1;
  }
  // The export arrives untyped, so DllBoGetClassObjectProc must match the library's real
  // signature; the compiler cannot check it.
  auto factory = reinterpret_cast<DllBoGetClassObjectProc>(plat::GetProcAddress(library, "DllBoGetClassObject"));
  if (!factory) {
    std::fprintf(stderr, "tallowmere: the library exports no DllBoGetClassObject\n");
    return 1;
  }
  std::printf("Served classes:\n");
  for (const NamedClass& c : kServed) {
    void* object = nullptr;
    HRESULT hr = factory(c.clsid, IBoUnknown::kIid, &object);
    // The object was wanted only as proof of creation, so its reference is given back at once.
    // Testing the pointer rather than hr avoids a call through null after a refusal. The cast fits
    // because IBoUnknown is the interface asked for.
    if (object) static_cast<IBoUnknown*>(object)->Release();
    std::printf("  %-30s %s  %s (0x%08X)\n", c.name, GuidToText(c.clsid).c_str(), FactoryAnswer(hr), hr);
  }
  std::printf("\nRegistered classes (HKEY_CLASSES_ROOT\\%s):\n", kClassRegistryKey);
  auto keys = plat::reg::EnumSubkeys(plat::reg::Hive::ClassesRoot, kClassRegistryKey);
  // Registering cannot help while a settings file is damaged: that is what the person hears.
  const bool damaged = ReportDamagedSettings() > 0;
  // The hint to register appears only when the list is empty and no settings file is damaged.
  if (keys.empty()) std::printf(damaged ? "  none\n" : "  none (run 'tallowmere register')\n");
  for (const std::string& key : keys) {
    // Each subkey name is appended to the class key to read its module path. A key without that
    // value is still listed, marked "(no InProcServer)".
    auto path = plat::reg::GetString(plat::reg::Hive::ClassesRoot, std::string(kClassRegistryKey) + "\\" + key,
                                     kInProcServerValue);
    std::printf("  %s  %s\n", key.c_str(), path ? HostPathText(plat::Utf8ToUtf16(*path)).c_str() : "(no InProcServer)");
  }
  std::printf("\nSettings folder: %s\n", plat::reg::HomeFolder().c_str());
  std::printf("Application data folder: %s\n", plat::AppDataFolder().c_str());
  // The library's logger was created by the factory calls above and holds its file.
  const std::u16string logPath = LogFileInUse();
  // An empty path skips the conversion, so that the line below prints "(none)".
  std::string log = logPath.empty() ? std::string() : HostPathText(logPath);
  std::printf("Log file in use: %s\n", log.empty() ? "(none)" : log.c_str());
  // One known code shows whether error texts can be fetched at all; a missing text is displayed
  // but does not fail the command.
  std::string sample = ErrorTextFor(BO_E_WRONGDISC);
  std::printf("Error text of 0x%08X: %s\n", BO_E_WRONGDISC, sample.empty() ? "(no text)" : sample.c_str());
  ReleaseEngineRoot();
  // Only damaged settings count as failure here. Classes the factory refuses, or an empty
  // registration list, still end with 0.
  return damaged ? 1 : 0;
}

// The help says "registered under HKEY_CLASSES_ROOT" with the key spelled out, whereas RunInfo
// reads kClassRegistryKey; keep the two in step.
const CommandRegistrar kInfo{{"info", "Show served classes, registered modules, settings and log folders",
                              "usage: tallowmere info\n\n"
                              "Loads the library, asks its class factory for each served class id and shows\n"
                              "which it creates, lists the class ids registered under HKEY_CLASSES_ROOT\n"
                              "\"BEXCLSID\" with their modules, and the settings and log locations. A settings\n"
                              "file that cannot be read is named with its first bad line, and the command\n"
                              "then fails.",
                              &RunInfo}};

}  // namespace
