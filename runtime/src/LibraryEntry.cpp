#include "runtime/LibraryEntry.h"

#include <atomic>

#include "runtime/ResultCodes.h"

namespace {
std::atomic<plat::ModuleHandle> g_module{nullptr};
}

void SetLibraryModuleHandle(plat::ModuleHandle module) { g_module.store(module); }

plat::ModuleHandle LibraryModuleHandle() { return g_module.load(); }

HRESULT GetClassObjectFromTable(std::span<const ServedClass> classes, REFCLSID clsid, REFIID iid, void** out,
                                const std::function<void()>& ensureLogger) {
  if (ensureLogger) {
    try {
      ensureLogger();
    } catch (...) {
    }
  }
  if (!out) return BO_E_INVALIDARG;
  *out = nullptr;
  try {
    for (const ServedClass& served : classes) {
      if (!IsEqualGUID(served.clsid, clsid)) continue;
      if (!served.create) return BO_E_NOTFOUND;
      HRESULT result = served.create(iid, out);
      if (result != BO_OK) *out = nullptr;
      return result;
    }
    return BO_E_NOTFOUND;
  } catch (HRESULT code) {
    *out = nullptr;
    return code;
  } catch (...) {
    *out = nullptr;
    return BO_E_BUSY;
  }
}

void RunDetachSequence(const std::vector<DetachStep>& steps) {
  for (const DetachStep& step : steps) {
    try {
      if (step.run) step.run();
    } catch (...) {
    }
  }
}
