// Temporary: object creation across modules lands with the module table.
#include "runtime/ObjectRuntime.h"

HRESULT BoCreateInstanceEx(REFCLSID, REFIID, void** out, bool, const char*, const char*) {
  if (!out) return 4;
  *out = nullptr;
  return 6;
}

HRESULT BoCreateInstance(REFCLSID clsid, REFIID iid, void** out) {
  return BoCreateInstanceEx(clsid, iid, out, true, nullptr, nullptr);
}

void UnloadModules(ULONG) {}
