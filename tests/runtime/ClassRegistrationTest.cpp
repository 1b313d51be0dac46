/*
 * Checks how class ids are written as text and how their server paths are stored, found and
 * removed in the registry. Entries are made under BEXCLSID, either by the registration calls or
 * directly through plat::reg, and are read back with FindClassServerInRegistry. Each test that
 * stores entries unregisters them before it ends, so a later test does not find them.
 */
#include <gtest/gtest.h>

#include <string>

#include "platform/Registry.h"
#include "runtime/ClassIds.h"
#include "runtime/ClassRegistration.h"
#include "runtime/ResultCodes.h"

namespace {

using plat::reg::Hive;

TEST(ClassRegistrationTest, TextFormIsUpperCaseWithBraces) {
  EXPECT_EQ(GuidToText(CLSID_AudioEncoderCollection), "{05258661-D24B-423D-AF2D-189712E66291}");
  EXPECT_EQ(GuidToText(CLSID_Manager), "{8DC518C0-C3FA-47BF-B0B7-6CE3AA41E8D7}");
}

TEST(ClassRegistrationTest, RoundTripAndRemoval) {
  const CLSID ids[] = {CLSID_Manager, CLSID_DataLayout};
  // A static object has a fixed address for the whole run, unlike a local on the stack.
  static int anchor;
  EXPECT_EQ(RegisterModuleClasses(ids, &anchor), BO_E_BUSY);
  for (const CLSID& id : ids) {
    std::string path;
    ASSERT_TRUE(FindClassServerInRegistry(id, &path, true));
    EXPECT_EQ(path.substr(0, 3), "Z:\\");
    // Registration stores only the kind looked up with true; the other kind stays absent.
    EXPECT_FALSE(FindClassServerInRegistry(id, &path, false));
  }
  EXPECT_EQ(UnregisterModuleClasses(ids), BO_E_BUSY);
  std::string path;
  EXPECT_FALSE(FindClassServerInRegistry(CLSID_Manager, &path, true));
  // Removal takes the class entries but leaves their shared parent key.
  EXPECT_TRUE(plat::reg::KeyExists(Hive::ClassesRoot, "BEXCLSID"));
  EXPECT_FALSE(RegisterClassServer(CLSID_Manager, "", true));
}

TEST(ClassRegistrationTest, ValuesOfTheWrongTypeOrLengthAreRefused) {
  const std::string key = "BEXCLSID\\" + GuidToText(CLSID_BackupLayout);
  struct Case {
    const char* what;
    DWORD type;
    // Raw bytes with their own length, so a zero inside the data (13 bytes: 8 of path, the zero, 4
    // of junk) reaches the registry.
    std::string data;
    bool found;
    std::string expected;
  };
  const Case cases[] = {
      {"text", plat::reg::REG_SZ, "Z:\\a\\b.dll", true, "Z:\\a\\b.dll"},
      {"terminated inside", plat::reg::REG_SZ, std::string("Z:\\a.dll\0junk", 13), true, "Z:\\a.dll"},
      {"dword", plat::reg::REG_DWORD, std::string("\1\0\0\0", 4), false, ""},
      {"1023 bytes", plat::reg::REG_SZ, std::string(1023, 'a'), true, std::string(1023, 'a')},
      {"1024 bytes", plat::reg::REG_SZ, std::string(1024, 'a'), false, ""},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(plat::reg::SetValue(Hive::ClassesRoot, key, "InProcServer", c.type, c.data.data(), c.data.size()));
    // A failed look-up must empty this text rather than leave it.
    std::string path = "stale";
    EXPECT_EQ(FindClassServerInRegistry(CLSID_BackupLayout, &path, true), c.found) << c.what;
    EXPECT_EQ(path, c.expected) << c.what;
  }
  UnregisterClassServer(CLSID_BackupLayout);
}

}  // namespace
