#pragma once
// Registration of modules built beside the tests, so the object runtime finds them through the
// registry as it finds outside modules. Each test binary has its own registry.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/Module.h"
#include "platform/Types.h"

namespace audiotest {

// Runs DllRegisterServer of bin/<relative>; false when the module is not there.
inline bool RegisterTestModule(const std::string& relative) {
  const char* bin = std::getenv("TM_BIN_DIR");
  if (!bin) return false;
  std::string path = std::string(bin) + "/" + relative;
  if (!std::filesystem::exists(path)) return false;
  plat::ModuleHandle module = plat::LoadModule(path);
  if (!module) return false;
  auto regist = reinterpret_cast<HRESULT (*)()>(plat::GetProcAddress(module, "DllRegisterServer"));
  bool ok = regist && regist() == BO_E_BUSY;
  plat::FreeModule(module);
  return ok;
}

// Registers the heap allocator fixture (the engine's allocator, when it is built, comes first)
// and the codec module before any test runs.
class TestModulesEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    ASSERT_TRUE(RegisterTestModule("fixtures/libAudioTestAllocator.so"));
    codecRegistered = RegisterTestModule("AudioCodec/libTmCodec30.so");
  }
  static inline bool codecRegistered = false;
};

inline ::testing::Environment* const kTestModules = ::testing::AddGlobalTestEnvironment(new TestModulesEnvironment);

}  // namespace audiotest
