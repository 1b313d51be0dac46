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
#include "runtime/ResultCodes.h"

namespace {

// The process's one engine root, made on first request.
std::mutex& RootLock() {
  static std::mutex lock;
  return lock;
}
InterfacePtr<CEngineRootObject>& Root() {
  static InterfacePtr<CEngineRootObject>* root = new InterfacePtr<CEngineRootObject>();  // lives to process end
  return *root;
}

template <class T>
HRESULT Answer(T* made, HRESULT hr, REFIID iid, void** out) {
  if (hr != BO_OK) return hr;
  hr = made->QueryInterface(iid, out);
  made->Release();
  return hr;
}

HRESULT CreateSharedAllocator(REFIID iid, void** out) {
  InterfacePtr<ISharedAllocator> allocator;
  HRESULT hr = CreateObject<CSharedAllocatorObject>(allocator.Put());
  return hr != BO_OK ? hr : allocator->QueryInterface(iid, out);
}

HRESULT CreateRoot(REFIID iid, void** out) {
  std::lock_guard<std::mutex> guard(RootLock());
  InstallMediaHooks();  // the root's devices are the drive table's optical drives
  if (!Root()) {
    CEngineRootObject* root = nullptr;
    HRESULT hr = CEngineRootObject::Create(&root);
    if (hr != BO_OK) return hr;
    Root().Attach(root);
  }
  return Root()->QueryInterface(iid, out);
}

HRESULT CreateProgressObject(REFIID iid, void** out) {
  CProgress* progress = nullptr;
  HRESULT hr = CreateProgress(&progress);
  return Answer(progress, hr, iid, out);
}

HRESULT CreateDataProject(REFIID iid, void** out) {
  CEngineDataProject* project = nullptr;
  HRESULT hr = CEngineDataProject::Create(&project);
  return Answer(project, hr, iid, out);
}

HRESULT CreateEngineWriter(REFIID iid, void** out) {
  CEngineWriter* writer = nullptr;
  HRESULT hr = CEngineWriter::Create(&writer);
  return Answer(writer, hr, iid, out);
}

HRESULT CreateLegacyHelper(REFIID iid, void** out) {
  InterfacePtr<ILegacySettingsHelper> helper;
  HRESULT hr = CreateAttributeObject<CLegacySettingsHelper>(helper.Put());
  return hr != BO_OK ? hr : helper->QueryInterface(iid, out);
}

constexpr std::array<ServedClass, 11> kServed = {{
    {CLSID_SharedAllocator, "CLSID_SharedAllocator", &CreateSharedAllocator},
    {CLSID_EngineRoot, "CLSID_EngineRoot", &CreateRoot},
    {IID_IEngineRoot_Entry, "CLSID_EngineRoot", &CreateRoot},
    {CLSID_Progress, "CLSID_Progress", &CreateProgressObject},
    {CLSID_EngineDataProject, "CLSID_EngineDataProject", &CreateDataProject},
    {CLSID_EngineWriter, "CLSID_EngineWriter", &CreateEngineWriter},
    {CLSID_EngineAudioProject2, "CLSID_EngineAudioProject2", &CEngineAudioProject2::Create},
    {CLSID_EngineAudioProject3, "CLSID_EngineAudioProject3", &CEngineAudioProject3::Create},
    {CLSID_EngineAudioProject4, "CLSID_EngineAudioProject4", &CEngineAudioProject4::Create},
    {CLSID_LegacySettingsHelper, "CLSID_LegacySettingsHelper", &CreateLegacyHelper},
    {IID_ILegacySettingsHelper_Entry, "CLSID_LegacySettingsHelper", &CreateLegacyHelper},
}};
constexpr std::array<CLSID, 9> kRegisteredIds = {CLSID_SharedAllocator,     CLSID_EngineRoot,
                                                 CLSID_Progress,            CLSID_EngineDataProject,
                                                 CLSID_EngineAudioProject2, CLSID_EngineAudioProject3,
                                                 CLSID_EngineAudioProject4, CLSID_LegacySettingsHelper,
                                                 CLSID_EngineWriter};

}  // namespace

std::span<const ServedClass> OrvathServedClasses() { return kServed; }

std::span<const CLSID> OrvathRegisteredClasses() { return kRegisteredIds; }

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
