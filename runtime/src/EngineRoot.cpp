#include "runtime/EngineRoot.h"

#include "runtime/ClassIds.h"
#include "runtime/InterfacePtr.h"
#include "runtime/ProcessGlobal.h"
#include "runtime/ObjectRuntime.h"
#include "runtime/ResultCodes.h"

namespace {

constinit ProcessGlobal<IEngineRoot> g_engineRoot;

}  // namespace

HRESULT GetEngineRoot(IEngineRoot** out) {
  if (!out) return BO_E_INVALIDARG;
  *out = nullptr;
  InterfacePtr<IEngineRoot> root;
  HRESULT hr = g_engineRoot.Acquire(root, [](IEngineRoot** made) { return BoCreate<IEngineRoot>(CLSID_EngineRoot, made); });
  if (hr != BO_OK) return hr;
  *out = root.Detach();
  return BO_OK;
}

void ReleaseEngineRoot() { g_engineRoot.Release(); }
