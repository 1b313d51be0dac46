#pragma once
// Creation of objects of sibling modules through the object runtime, and the module table.
#include <span>
#include <string>

#include "platform/Module.h"
#include "platform/Types.h"

// Creates an object of any module in process: the module is found beside the host program
// (its component folder inside the program's folder, then beside it), else through the
// registry's "InProcServer" value. 0 with the object AddRef'd in out; 3 the module gave no
// object; 4 null out; 6 no module or no class factory; else the module's own result.
HRESULT BoCreateInstance(REFCLSID clsid, REFIID iid, void** out);
HRESULT BoCreateInstanceEx(REFCLSID clsid, REFIID iid, void** out, bool inProcess, const char* extraText,
                           const char* serverPath);

// Tells every module of the process that it is about to be unloaded, then frees the modules
// this copy of the runtime loaded, first loaded first.
void UnloadModules(ULONG argument);

// The first module file listed for clsid that exists in its component folder inside the
// host program's folder or beside it (in its parent). path receives the Windows-form path.
bool FindClassServerBesideModule(REFCLSID clsid, std::string* path);

// Modules this copy of the runtime loaded, in load order (one entry per load).
size_t LoadedModuleCount();

struct ClassModuleEntry {
  CLSID clsid;
  const char* folder;  // component folder
  const char* module;  // module file, as the system names it
};
std::span<const ClassModuleEntry> ClassModuleTable();
// The lookup itself, over any table and program path (Windows form).
bool FindClassServerBesideProgram(REFCLSID clsid, std::span<const ClassModuleEntry> table,
                                  const std::u16string& programPath, std::string* path);

// Typed form: BoCreate<IThing>(clsid, ptr.Put()).
template <class I>
HRESULT BoCreate(REFCLSID clsid, I** out) {
  return BoCreateInstance(clsid, I::kIid, reinterpret_cast<void**>(out));
}
