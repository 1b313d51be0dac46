// The library module as a client sees it: loaded by path, driven through its exports only.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "platform/Module.h"
#include "platform/Text.h"
#include "runtime/BoUnknown.h"
#include "runtime/ClassIds.h"
#include "runtime/ClassRegistration.h"
#include "runtime/ResultCodes.h"

namespace fs = std::filesystem;

namespace {

using GetClassObjectFn = HRESULT (*)(REFCLSID, REFIID, void**);
using RegisterFn = HRESULT (*)();

// With TM_BIN_DIR set to /build/bin the result is /build/bin/Tallowmere/libTm20.so; without it the
// path starts at the current directory.
std::string LibraryPath() {
  const char* bin = std::getenv("TM_BIN_DIR");
  return std::string(bin ? bin : ".") + "/Tallowmere/libTm20.so";
}

// Joins byte pairs with the low byte first, so 41 00 becomes 0x0041. An odd last byte is dropped,
// and a file that cannot be opened gives an empty text.
std::u16string ReadUtf16File(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::u16string text;
  for (size_t i = 0; i + 1 < bytes.size(); i += 2)
    text.push_back(char16_t(uint8_t(bytes[i]) | (uint8_t(bytes[i + 1]) << 8)));
  return text;
}

fs::path DefaultLogFile() {
  const char* data = std::getenv("XDG_DATA_HOME");
  return fs::path(data ? data : "/tmp") / "Bexil" / "Tallowmere" / "Tallowmere.log";
}

TEST(LibraryModuleTest, FactoryRegistrationAndDetachThroughTheExports) {
  // A log left by an earlier run would satisfy the searches at the end, so it goes before the
  // library is loaded. A missing file is no error here.
  fs::remove(DefaultLogFile());
  plat::ModuleHandle library = plat::LoadModule(LibraryPath());
  ASSERT_NE(library, nullptr) << plat::LastLoadError();
  auto factory = reinterpret_cast<GetClassObjectFn>(plat::GetProcAddress(library, "DllBoGetClassObject"));
  auto reg = reinterpret_cast<RegisterFn>(plat::GetProcAddress(library, "DllRegisterServer"));
  auto unreg = reinterpret_cast<RegisterFn>(plat::GetProcAddress(library, "DllUnregisterServer"));
  ASSERT_TRUE(factory && reg && unreg);
  // Only the entry points are exported: the runtime inside stays private to the module.
  EXPECT_EQ(plat::GetProcAddress(library, "BoCreateInstance"), nullptr);

  // A null out still creates the logger first.
  EXPECT_EQ(factory(CLSID_Manager, IBoUnknown::kIid, nullptr), BO_E_INVALIDARG);
  EXPECT_TRUE(fs::exists(DefaultLogFile()));
  const CLSID unknown = {0x01020304, 0x0506, 0x0708, {1, 2, 3, 4, 5, 6, 7, 8}};
  void* out = reinterpret_cast<void*>(1);
  EXPECT_EQ(factory(unknown, IBoUnknown::kIid, &out), BO_E_NOTFOUND);
  EXPECT_EQ(out, nullptr);

  // Registration answers BO_E_BUSY, yet the lookups that follow must find the entries, so this
  // result does not mean that nothing was registered.
  EXPECT_EQ(reg(), BO_E_BUSY);
  for (const CLSID& id : {CLSID_Manager, CLSID_AudioEncoderCollection, CLSID_BackupLayout, CLSID_DataLayout,
                          CLSID_AudioLayout2, CLSID_AudioLayout4, CLSID_AudioLayout3}) {
    std::string path;
    ASSERT_TRUE(FindClassServerInRegistry(id, &path, true)) << GuidToText(id);
    // Only the end of the path is compared, because the folder in front depends on where the
    // binaries lie. The separators are backslashes.
    EXPECT_TRUE(path.ends_with("\\Tallowmere\\libTm20.so")) << path;
  }
  EXPECT_EQ(unreg(), BO_E_BUSY);
  std::string path;
  EXPECT_FALSE(FindClassServerInRegistry(CLSID_Manager, &path, true));

  // Unloading runs the detach work: its line at level 0, then the logger's stop banner.
  ASSERT_TRUE(plat::FreeModule(library));
  // Read only after FreeModule, since the detach line and the stop banner are written while the
  // library unloads.
  std::u16string log = ReadUtf16File(DefaultLogFile());
  size_t started = log.find(u"Logging started for Tallowmere component");
  size_t detach = log.find(u" : Tallowmere DllMain(DLL_PROCESS_DETACH) has been called\r\n");
  size_t stopped = log.find(u"Logging stopped for Tallowmere component");
  // These must be asserted before the order is compared: npos is the largest size_t, so a missing
  // stop banner would otherwise pass as coming after the detach line.
  ASSERT_NE(started, std::u16string::npos);
  ASSERT_NE(detach, std::u16string::npos) << plat::Utf16ToUtf8(log);
  ASSERT_NE(stopped, std::u16string::npos);
  EXPECT_LT(started, detach);
  EXPECT_LT(detach, stopped);
}

}  // namespace
