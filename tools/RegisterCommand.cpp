// tallowmere register / unregister: runs the registration exports of the library and of every
// stand-in module beside the client.
#include <cstdio>

#include "ClientModules.h"
#include "Command.h"
#include "platform/Registry.h"
#include "runtime/ResultCodes.h"

namespace {

// Shared by both commands, which differ in the export they call and the verb they print. One
// module's failure does not stop the others; the exit code is 1 if any failed.
int RunRegistration(const char* exportName, const char* verb) {
  // A damaged settings file is never written, so no module could record its classes.
  if (ReportDamagedSettings() > 0) return 1;
  auto modules = FindClientModules();
  if (modules.empty()) {
    std::fprintf(stderr, "tallowmere: no modules found beside the program\n");
    return 1;
  }
  int failures = 0;
  for (const ClientModule& m : modules) {
    plat::ModuleHandle module = plat::LoadModule(m.hostPath);
    if (!module) {
      std::fprintf(stderr, "tallowmere: %s: cannot load: %s\n", m.hostPath.c_str(), plat::LastLoadError().c_str());
      ++failures;
      continue;
    }
    // A module without this export has nothing to register, so it is skipped without counting as a
    // failure, but it still has to be freed.
    auto proc = reinterpret_cast<DllRegisterServerProc>(plat::GetProcAddress(module, exportName));
    if (!proc) {
      plat::FreeModule(module);
      continue;
    }
    HRESULT hr = proc();
    // BO_E_BUSY is accepted as success here, just like BO_OK.
    if (hr == BO_E_BUSY || hr == BO_OK) {
      std::printf("%s %s\n", verb, m.hostPath.c_str());
    } else {
      ReportFailure(std::string(exportName) + " of " + m.hostPath, hr);
      ++failures;
    }
    // Reached on success and on failure of the call, so each loaded module is released once.
    plat::FreeModule(module);
  }
  // Printed even after failures, to show which settings folder was used.
  std::printf("settings: %s\n", plat::reg::HomeFolder().c_str());
  return failures ? 1 : 0;
}

// Extra arguments are ignored.
int RunRegister(const std::vector<std::string>&) { return RunRegistration("DllRegisterServer", "registered"); }
int RunUnregister(const std::vector<std::string>&) { return RunRegistration("DllUnregisterServer", "unregistered"); }

const CommandRegistrar kRegister{{"register", "Register the library and the stand-in modules",
                                  "usage: tallowmere register\n\n"
                                  "Runs DllRegisterServer of the library and of every stand-in module found in the\n"
                                  "component folders beside the program, writing their class ids under\n"
                                  "HKEY_CLASSES_ROOT \"BEXCLSID\" of the settings home ($TALLOWMERE_HOME).",
                                  &RunRegister}};
const CommandRegistrar kUnregister{{"unregister", "Remove the registration of the modules",
                                    "usage: tallowmere unregister\n\n"
                                    "Runs DllUnregisterServer of the library and of every stand-in module.",
                                    &RunUnregister}};

}  // namespace
