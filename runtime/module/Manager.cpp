/*
 * Forwards each manager call to the shared allocator, the password store or the project converter,
 * and hands clients the one kept instance.
 */
#include "Manager.h"

#include <string>

#include "backup/BackupPasswordStore.h"
#include "projectfile/ProjectConversion.h"
#include "runtime/InterfacePtr.h"
#include "runtime/MakeObject.h"
#include "runtime/ProcessGlobal.h"
#include "runtime/SharedAllocator.h"

namespace {

// Constant-initialised, so the holder is ready whatever order the static constructors of other
// files run in.
constinit ProcessGlobal<IManager> g_manager;

}  // namespace

void* CManager::Alloc(ULONG bytes) { return SharedAlloc(bytes); }

HRESULT CManager::Free(void* p) { return SharedFree(p); }

// A null name, a removal that answers false and an exception all give the caller the same
// BO_E_BUSY.
HRESULT CManager::RemoveBackupPassword(const char16_t* name) {
  try {
    if (!name) return BO_E_BUSY;
    return CBackupPasswordStore::Instance().Remove(name) ? BO_OK : BO_E_BUSY;
  } catch (...) {
    return BO_E_BUSY;
  }
}

HRESULT CManager::ConvertLegacyProject(const char16_t* name, const char16_t* sourceBase, const char16_t* targetBase) {
  try {
    // The name is joined into both folders' paths: only a plain folder name goes on.
    if (!name || !sourceBase || !targetBase || !IsPlainBackupName(name)) return BO_E_INVALIDARG;
    return ConvertLegacyLayoutFile(name, sourceBase, targetBase);
  } catch (...) {
    return BO_E_BUSY;
  }
}

HRESULT CreateManager(REFIID iid, void** out) {
  if (!out) return BO_E_INVALIDARG;
  *out = nullptr;
  InterfacePtr<IManager> manager;
  HRESULT hr = g_manager.Acquire(manager, [](IManager** made) {
    InterfacePtr<CManager> object;
    if (HRESULT code = MakeObject<CManager>(object.Put()); code != BO_OK) return code;
    *made = object.Detach();
    return BO_OK;
  });
  // Whatever code the creation failed with, the client sees out of memory.
  if (hr != BO_OK) return BO_E_OUTOFMEMORY;
  // The client's reference comes from this query; the local pointer lets go of its own on return.
  return manager->QueryInterface(iid, out);
}

void ReleaseManager() { g_manager.Release(); }
