// The engine's served classes: one table for the module's class factory and for programs
// that link the engine statically.
#include "orvath/OrvathObjects.h"

#include <array>
#include <mutex>

#include "EngineAudioProject.h"
#include "EngineDataProject.h"
#include "EngineRootObject.h"
#include "EngineWriter.h"
#include "LegacySettingsHelper.h"
#include "MediaHooks.h"
#include "OrvathServed.h"
#include "Progress.h"
#include "runtime/ClassIds.h"
#include "runtime/InterfacePtr.h"
#include "runtime/MakeObject.h"
#include "runtime/ResultCodes.h"

namespace {

// The process's one engine root, made on first request.
std::mutex& RootLock() {
  // A function-local static is built on the first call, under the language's own guard, so the
  // lock is ready however early a caller asks for the root.
  static std::mutex lock;
  return lock;
}
InterfacePtr<CEngineRootObject>& Root() {
  // Only the pointer's holder is heap-allocated and never deleted, so no static destructor
  // releases the root at exit; OrvathDropRoot is what lets go of it.
  static InterfacePtr<CEngineRootObject>* root = new InterfacePtr<CEngineRootObject>();  // lives to process end
  return *root;
}

// The lock is held from the test through QueryInterface, so two first requests cannot make two
// roots and OrvathDropRoot cannot empty the pointer in between.
HRESULT CreateRoot(REFIID iid, void** out) {
  std::lock_guard<std::mutex> guard(RootLock());
  InstallMediaHooks();  // the root's devices are the drive table's optical drives
  if (!Root()) {
    if (HRESULT hr = MakeObject<CEngineRootObject>(Root().Put()); hr != BO_OK) return hr;
  }
  return Root()->QueryInterface(iid, out);
}

// The root and the settings helper each have two rows, one under the class id and one under an
// interface id, both leading to the same maker.
constexpr std::array<ServedClass, 11> kServed = {{
    {CLSID_SharedAllocator, "CLSID_SharedAllocator", &MakeServedObject<CSharedAllocatorObject>},
    {CLSID_EngineRoot, "CLSID_EngineRoot", &CreateRoot},
    {IID_IEngineRoot_Entry, "CLSID_EngineRoot", &CreateRoot},
    {CLSID_Progress, "CLSID_Progress", &MakeServedObject<CProgress>},
    {CLSID_EngineDataProject, "CLSID_EngineDataProject", &MakeServedObject<CEngineDataProject>},
    {CLSID_EngineWriter, "CLSID_EngineWriter", &MakeServedObject<CEngineWriter>},
    {CLSID_EngineAudioProject2, "CLSID_EngineAudioProject2", &MakeServedObject<CEngineAudioProject2>},
    {CLSID_EngineAudioProject3, "CLSID_EngineAudioProject3", &MakeServedObject<CEngineAudioProject3>},
    {CLSID_EngineAudioProject4, "CLSID_EngineAudioProject4", &MakeServedObject<CEngineAudioProject4>},
    {CLSID_LegacySettingsHelper, "CLSID_LegacySettingsHelper", &MakeServedObject<CLegacySettingsHelper>},
    {IID_ILegacySettingsHelper_Entry, "CLSID_LegacySettingsHelper", &MakeServedObject<CLegacySettingsHelper>},
}};
// The ids of kServed without its two interface-id rows, 11 - 2 = 9; a new class needs its place in
// both arrays, and both sizes raised.
constexpr std::array<CLSID, 9> kRegisteredIds = {CLSID_SharedAllocator,     CLSID_EngineRoot,
                                                 CLSID_Progress,            CLSID_EngineDataProject,
                                                 CLSID_EngineAudioProject2, CLSID_EngineAudioProject3,
                                                 CLSID_EngineAudioProject4, CLSID_LegacySettingsHelper,
                                                 CLSID_EngineWriter};

}  // namespace

std::span<const ServedClass> OrvathServedClasses() { return kServed; }

std::span<const CLSID> OrvathRegisteredClasses() { return kRegisteredIds; }

// The inner block ends the guard before dropped is destroyed. The root's final release may run its
// destructor, and RootLock is not recursive, so code reached from there could not take it again.
void OrvathDropRoot() {
  InterfacePtr<CEngineRootObject> dropped;  // released outside the lock
  {
    std::lock_guard<std::mutex> guard(RootLock());
    dropped = std::move(Root());
  }
}

HRESULT OrvathCreateObject(REFCLSID clsid, REFIID iid, void** out) {
  return GetClassObjectFromTable(kServed, clsid, iid, out, nullptr);
}
