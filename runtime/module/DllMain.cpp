// The library's entry points: DllMain (called by the ELF constructor and destructor with
// process attach and detach), the class factory and the registration exports.
#include "Manager.h"
#include "ServedClasses.h"
#include "runtime/BoUnknown.h"
#include "runtime/ClassRegistration.h"
#include "runtime/LibraryEntry.h"
#include "runtime/ModuleTable.h"
#include "runtime/ObjectRuntime.h"
#include "runtime/EngineRoot.h"
#include "runtime/ErrorReporting.h"
#include "runtime/Log.h"
#include "runtime/SharedAllocator.h"

namespace {

void EnsureLogger() { CreateGlobalLogger(); }

// The process-wide objects go in this order; the logger last of them, so that the others can
// still log, and the modules only after every object of theirs that the library holds.
std::vector<DetachStep> LibraryDetachSteps() {
  return {
      {"log", [] { LogLevel0(u"Tallowmere DllMain(DLL_PROCESS_DETACH) has been called"); }},
      {"flush", [] { FlushGlobalLogger(); }},
      {"manager", [] { ReleaseManager(); }},
      {"error text", [] { ReleaseErrorTextService(); }},
      {"shared allocator", [] { ReleaseSharedAllocator(); }},
      {"engine root", [] { ReleaseEngineRoot(); }},
      {"logger", [] { ReleaseGlobalLogger(); }},
      {"module handle", [] { SetLibraryModuleHandle(nullptr); }},
      {"unload modules", [] { UnloadModules(0); }},
  };
}

}  // namespace

BO_EXPORT BOOL DllMain(void* module, ULONG reason, void* /*reserved*/) {
  if (reason == DLL_PROCESS_ATTACH) {
    SetLibraryModuleHandle(module);
  } else if (reason == DLL_PROCESS_DETACH) {
    RunDetachSequence(LibraryDetachSteps());
  }
  return 1;
}

BO_EXPORT HRESULT DllBoGetClassObject(REFCLSID clsid, REFIID iid, void** out) {
  return GetClassObjectFromTable(ServedClasses(), clsid, iid, out, EnsureLogger);
}

BO_EXPORT HRESULT DllBoInitialize(ULONG) { return BO_OK; }

BO_EXPORT HRESULT DllBoCleanUpBeforeUnload(ULONG, ULONG) { return BO_OK; }

BO_EXPORT HRESULT DllRegisterServer() {
  return RegisterModuleClasses(RegisteredClasses(), reinterpret_cast<const void*>(&DllRegisterServer));
}

BO_EXPORT HRESULT DllUnregisterServer() { return UnregisterModuleClasses(RegisteredClasses()); }

namespace {

// The library's lifetime: attach before any client call, detach at unload. The process-wide
// objects the detach work uses are built first, so that they are destroyed after it.
struct LibraryLifetime {
  LibraryLifetime() {
    TheModuleTable();
    LoadedModuleCount();
    DllMain(plat::ModuleHandleOf(reinterpret_cast<const void*>(&DllMain)), DLL_PROCESS_ATTACH, nullptr);
  }
  ~LibraryLifetime() { DllMain(LibraryModuleHandle(), DLL_PROCESS_DETACH, nullptr); }
} g_lifetime;

}  // namespace
