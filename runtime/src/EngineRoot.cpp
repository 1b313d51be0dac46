#include "runtime/EngineRoot.h"

#include <mutex>

#include "runtime/ClassIds.h"
#include "runtime/InterfacePtr.h"
#include "runtime/ObjectRuntime.h"
#include "runtime/ResultCodes.h"

namespace {

std::mutex& EngineRootLock() {
  static std::mutex lock;
  return lock;
}

InterfacePtr<IEngineRoot>& EngineRootGlobal() {
  static InterfacePtr<IEngineRoot>* global = new InterfacePtr<IEngineRoot>();  // lives to process end
  return *global;
}

}  // namespace

HRESULT GetEngineRoot(IEngineRoot** out) {
  if (!out) return BO_E_INVALIDARG;
  *out = nullptr;
  std::lock_guard<std::mutex> guard(EngineRootLock());
  InterfacePtr<IEngineRoot>& global = EngineRootGlobal();
  if (!global) {
    InterfacePtr<IEngineRoot> created;
    HRESULT hr = BoCreate<IEngineRoot>(CLSID_EngineRoot, created.Put());
    if (hr == BO_OK && !created) hr = BO_E_NOTCREATED;
    if (hr != BO_OK) return hr;
    global = std::move(created);
  }
  return global.CopyTo(out);
}

void ReleaseEngineRoot() {
  InterfacePtr<IEngineRoot> dropped;
  {
    std::lock_guard<std::mutex> guard(EngineRootLock());
    dropped = std::move(EngineRootGlobal());
  }
}
