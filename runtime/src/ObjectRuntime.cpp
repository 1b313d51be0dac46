/*
 * Creates objects from class ids by loading the module that serves the class and calling its
 * DllBoGetClassObject export. The module path comes from the caller if given, else from a fixed
 * table searched beside the program, else from the registry. After a successful load the module is
 * passed to the module table, which clean-up notices go through, and recorded in a local list with
 * one entry per load. UnloadModules ends the cycle: it sends the notices, then frees what the list
 * holds. The list is shared by all threads and has its own mutex.
 */
#include "runtime/ObjectRuntime.h"

#include <mutex>
#include <vector>

#include "platform/Files.h"
#include "platform/Module.h"
#include "platform/Paths.h"
#include "platform/Text.h"
#include "runtime/ClassIds.h"
#include "runtime/ClassRegistration.h"
#include "runtime/ModuleTable.h"
#include "runtime/ResultCodes.h"
#include "runtime/RuntimeLog.h"

namespace {

// Class ids whose module the runtime finds beside the program, in search order. Two entries
// are interface ids of the engine, kept as the engine's clients look them up.
constexpr ClassModuleEntry kClassModules[] = {
    {CLSID_LegacySettingsHelper, "Orvath", "Orvath30.dll"},
    {IID_ILegacySettingsHelper_Entry, "Orvath", "Orvath30.dll"},
    {CLSID_EngineRoot, "Orvath", "Orvath30.dll"},
    {IID_IEngineRoot_Entry, "Orvath", "Orvath30.dll"},
    {CLSID_EngineDataProject, "Orvath", "Orvath30.dll"},
    {CLSID_EngineWriter, "Orvath", "Orvath30.dll"},
    {CLSID_EngineAudioProject2, "Orvath", "Orvath30.dll"},
    {CLSID_EngineAudioProject4, "Orvath", "Orvath30.dll"},
    {CLSID_EngineAudioProject3, "Orvath", "Orvath30.dll"},
    {CLSID_Progress, "Orvath", "Orvath30.dll"},
    {CLSID_SharedAllocator, "Orvath", "Orvath30.dll"},
    {CLSID_Manager, "Tallowmere", "Tm20.dll"},
    {CLSID_AudioEncoderCollection, "Tallowmere", "Tm20.dll"},
    {CLSID_ErrorText, "Tallowmere", "Tmr20.dll"},
    {CLSID_BackupLayout, "Tallowmere", "Tm20.dll"},
    {CLSID_DataLayout, "Tallowmere", "Tm20.dll"},
    {CLSID_AudioLayout2, "Tallowmere", "Tm20.dll"},
    {CLSID_AudioLayout4, "Tallowmere", "Tm20.dll"},
    {CLSID_AudioLayout3, "Tallowmere", "Tm20.dll"},
    {CLSID_DiscMetadata, "Tallowmere", "metadata.dll"},
};

// The modules this copy of the runtime loaded; creations run on several threads at once.
struct LoadedModuleList {
  // Guards modules. It is held only to push, count or swap, not while a module is loaded, called
  // or freed.
  std::mutex lock;
  std::vector<plat::ModuleHandle> modules;
};

// The list is built on first use, and the language makes that first use thread-safe, so creations
// may start from several threads.
LoadedModuleList& Loaded() {
  static LoadedModuleList list;
  return list;
}

// Candidates are Windows-style paths, so each is mapped to a host path before the disk is asked.
// One that has no host path counts as absent.
bool CandidateExists(const std::u16string& candidate) {
  auto host = plat::ToHostPath(candidate);
  if (!host) return false;
  return plat::FileExists(plat::ModuleFileForName(*host));
}

}  // namespace

std::span<const ClassModuleEntry> ClassModuleTable() { return kClassModules; }

bool FindClassServerBesideModule(REFCLSID clsid, std::string* path) {
  return FindClassServerBesideProgram(clsid, kClassModules, plat::ToWindowsPath(plat::ProgramPath()), path);
}

// For the program C:\App\bin\tool.exe and the entry Orvath, Orvath30.dll this tries
// C:\App\bin\Orvath\Orvath30.dll, then C:\App\Orvath\Orvath30.dll. If neither exists the loop goes
// on, so a later entry with the same class id can still match. A false return leaves *path empty.
bool FindClassServerBesideProgram(REFCLSID clsid, std::span<const ClassModuleEntry> table,
                                  const std::u16string& program, std::string* path) {
  if (!path) return false;
  path->clear();
  for (const ClassModuleEntry& entry : table) {
    if (!entry.module || !*entry.module || !IsEqualGUID(entry.clsid, clsid)) continue;
    size_t cut = program.rfind(u'\\');
    if (program.empty() || cut == std::u16string::npos) return false;
    std::u16string folder = program.substr(0, cut);
    std::u16string tail = u"\\" + plat::Utf8ToUtf16(entry.folder) + u"\\" + plat::Utf8ToUtf16(entry.module);
    std::u16string candidate = folder + tail;
    // The strict comparison leaves room for a terminator. A longer candidate is passed over, not
    // cut.
    if (candidate.size() < kServerPathBufferSize && CandidateExists(candidate)) {
      *path = plat::Utf16ToUtf8(candidate);
      return true;
    }
    cut = folder.rfind(u'\\');
    // A program directly in a drive root, such as C:\tool.exe, gives the folder C:, which has no
    // parent to try.
    if (cut == std::u16string::npos) return false;
    candidate = folder.substr(0, cut) + tail;
    if (candidate.size() < kServerPathBufferSize && CandidateExists(candidate)) {
      *path = plat::Utf16ToUtf8(candidate);
      return true;
    }
  }
  return false;
}

HRESULT BoCreateInstanceEx(REFCLSID clsid, REFIID iid, void** out, bool inProcess, const char* extraText,
                           const char* serverPath) {
  (void)extraText;
  if (!inProcess) {
    // No out-of-process server exists for this system: nothing is started.
    if (out) *out = nullptr;
    return BO_E_NOTCREATED;
  }
  if (!out) return BO_E_INVALIDARG;
  *out = nullptr;
  std::string path;
  if (serverPath) {
    path = serverPath;
    // A caller's path that is too long is dropped, not shortened. The table and the registry are
    // not tried in its place, so the call ends with BO_E_NOTCREATED.
    if (path.size() >= kServerPathBufferSize) path.clear();
  } else if (!FindClassServerBesideModule(clsid, &path)) {
    FindClassServerInRegistry(clsid, &path, true);
  }
  if (path.empty()) return BO_E_NOTCREATED;
  plat::ModuleHandle module = plat::LoadModule(path);
  if (!module) {
    RuntimeLog0(u"BoCreateInstance: module %S could not be loaded: %S\n", path.c_str(), plat::LastLoadError().c_str());
    return BO_E_NOTCREATED;
  }
  TheModuleTable().Add(module);
  HRESULT result = BO_E_NOTCREATED;
  try {
    // Both exports are optional. DllBoInitialize runs on every creation, also when the module was
    // loaded before, and comes ahead of the class-object request.
    if (auto init = reinterpret_cast<DllBoInitializeFn>(plat::GetProcAddress(module, "DllBoInitialize"))) init(0);
    if (auto factory = reinterpret_cast<DllBoGetClassObjectFn>(plat::GetProcAddress(module, "DllBoGetClassObject"))) {
      result = factory(clsid, iid, out);
      // Success without an object becomes an error, so a caller that sees BO_OK can rely on a
      // non-null *out.
      if (result == BO_OK && !*out) result = BO_E_NOTFOUND;
    }
  } catch (HRESULT code) {
    // An exception must not leave this function: a thrown HRESULT becomes the result, anything
    // else BO_E_BUSY.
    result = code;
  } catch (...) {
    result = BO_E_BUSY;
  }
  if (result != BO_OK) *out = nullptr;
  {
    // The module is recorded even if creation failed, because the load itself succeeded and has to
    // be matched by a FreeModule. Two creations from one module give two entries.
    LoadedModuleList& list = Loaded();
    std::lock_guard<std::mutex> guard(list.lock);
    list.modules.push_back(module);
  }
  return result;
}

HRESULT BoCreateInstance(REFCLSID clsid, REFIID iid, void** out) {
  return BoCreateInstanceEx(clsid, iid, out, true, nullptr, nullptr);
}

size_t LoadedModuleCount() {
  LoadedModuleList& list = Loaded();
  std::lock_guard<std::mutex> guard(list.lock);
  return list.modules.size();
}

// The notices go out first, while the modules' code is still loaded. The list is then emptied by a
// swap under the lock and freed outside it, so no entry is freed twice by overlapping calls.
void UnloadModules(ULONG argument) {
  TheModuleTable().NotifyCleanUp(argument);
  std::vector<plat::ModuleHandle> modules;
  {
    LoadedModuleList& list = Loaded();
    std::lock_guard<std::mutex> guard(list.lock);
    modules.swap(list.modules);
  }
  for (plat::ModuleHandle module : modules) plat::FreeModule(module);
}
