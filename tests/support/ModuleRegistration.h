#pragma once
// Registration of a module built beside the tests and benchmarks (as `tallowmere register`
// does), so the object runtime finds it through the registry of the current settings home.
// Header only: the user links the platform.
#include <string>

#include "platform/Module.h"
#include "platform/Types.h"

namespace tmtest {

// Runs DllRegisterServer of the module at path; false when it cannot be loaded or has none.
inline bool RegisterBuiltModule(const std::string& path) {
  plat::ModuleHandle module = plat::LoadModule(path);
  if (!module) return false;
  auto registration = reinterpret_cast<HRESULT (*)()>(plat::GetProcAddress(module, "DllRegisterServer"));
  if (registration) registration();
  plat::FreeModule(module);
  return registration != nullptr;
}

}  // namespace tmtest
