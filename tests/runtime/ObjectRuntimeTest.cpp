/*
 * Fixture objects are created out of shared libraries, by explicit path and through a registered
 * class, and the result codes, output pointers and module counts are compared. Library paths start
 * from BinDir and are turned into Windows form in UTF-8 before the runtime gets them. The module
 * table is shared with the loaded fixture module, so clean-up calls sent from either side reach
 * the same objects. Counts are measured against a value read beforehand, because modules loaded by
 * one test can still be present in the next.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "FixtureProbe.h"
#include "platform/Paths.h"
#include "platform/Text.h"
#include "runtime/ClassRegistration.h"
#include "runtime/InterfacePtr.h"
#include "runtime/ModuleTable.h"
#include "runtime/ObjectRuntime.h"
#include "runtime/ResultCodes.h"

namespace fs = std::filesystem;

namespace {

// An unset variable falls back to the current directory; a variable set to an empty text is used
// as it is.
std::string BinDir() {
  const char* dir = std::getenv("TM_BIN_DIR");
  return dir ? dir : fs::current_path().string();
}

std::string FixtureModule(const char* file) {
  return plat::Utf16ToUtf8(plat::ToWindowsPath(BinDir() + "/fixtures/lib" + file + ".so"));
}

// A .dll path stands for the host file with lib in front and .so behind: the lookup test copies
// libRtFixture.so and gets RtFixture.dll back as a path that can be loaded.
std::string FixtureDll(const char* name) {
  return plat::Utf16ToUtf8(plat::ToWindowsPath(BinDir() + "/fixtures/" + name + ".dll"));
}

TEST(ObjectRuntimeTest, ResultsOfCreationByExplicitPath) {
  struct Case {
    const char* what;
    CLSID clsid;
    std::string path;
    HRESULT expected;
  };
  const Case cases[] = {
      {"probe", CLSID_FixtureProbe, FixtureDll("RtFixture"), BO_OK},
      {"no object from the factory", CLSID_FixtureNoObject, FixtureDll("RtFixture"), BO_E_NOTFOUND},
      {"factory's own code", CLSID_FixtureFails, FixtureDll("RtFixture"), kFixtureFailure},
      {"empty path", CLSID_FixtureProbe, "", BO_E_NOTCREATED},
      {"missing module", CLSID_FixtureProbe, FixtureDll("Missing"), BO_E_NOTCREATED},
      {"no class factory", CLSID_FixtureProbe, FixtureDll("RtNoFactory"), BO_E_NOTCREATED},
  };
  for (const Case& c : cases) {
    // Starting from a non-null value makes the null check below prove that a failed creation
    // clears the output itself.
    void* out = reinterpret_cast<void*>(1);
    HRESULT hr = BoCreateInstanceEx(c.clsid, IFixtureProbe::kIid, &out, true, nullptr, c.path.c_str());
    EXPECT_EQ(hr, c.expected) << c.what;
    if (hr == BO_OK) {
      ASSERT_NE(out, nullptr);
      // A successful creation hands over one reference, and this raw pointer has no owner to give
      // it back.
      static_cast<IFixtureProbe*>(out)->Release();
    } else {
      EXPECT_EQ(out, nullptr) << c.what;
    }
  }
  // A null output is reported as a bad argument, not as a class that could not be created.
  EXPECT_EQ(BoCreateInstance(CLSID_FixtureProbe, IFixtureProbe::kIid, nullptr), BO_E_INVALIDARG);
}

TEST(ObjectRuntimeTest, RegistryLookupAndModuleBookkeeping) {
  void* out = nullptr;
  // This has to come before the registration: without a path the class is looked up in the
  // registry, and there is no entry yet.
  EXPECT_EQ(BoCreateInstance(CLSID_FixtureProbe, IFixtureProbe::kIid, &out), BO_E_NOTCREATED);
  ASSERT_TRUE(RegisterClassServer(CLSID_FixtureProbe, FixtureModule("RtFixture"), true));
  size_t loadedBefore = LoadedModuleCount();
  InterfacePtr<IFixtureProbe> first, second;
  ASSERT_EQ(BoCreate<IFixtureProbe>(CLSID_FixtureProbe, first.Put()), BO_OK);
  ASSERT_EQ(BoCreate<IFixtureProbe>(CLSID_FixtureProbe, second.Put()), BO_OK);
  // Two loads, two entries in this runtime's list; the module is initialised on each creation.
  EXPECT_EQ(LoadedModuleCount(), loadedBefore + 2);
  // A lower bound, since creations by other tests in the same process may have raised the module's
  // counter already.
  EXPECT_GE(first->InitializeCalls(), 2u);
  // The module's own copy of the runtime sees the same shared table as ours.
  EXPECT_EQ(first->ModuleTableCount(), TheModuleTable().Count());
  // The two notifications are measured as differences from this value. Each raises the counter by
  // one although the module was loaded twice, because the shared table lists a handle once.
  ULONG cleanUps = first->CleanUpCalls();
  first->NotifyCleanUpFromModule(42);  // through the module's copy
  EXPECT_EQ(first->CleanUpCalls(), cleanUps + 1);
  EXPECT_EQ(first->LastCleanUpArgument(), 42u);
  TheModuleTable().NotifyCleanUp(7);  // through ours
  EXPECT_EQ(first->CleanUpCalls(), cleanUps + 2);
  EXPECT_EQ(first->LastCleanUpArgument(), 7u);
  // Removing the registration lets the first expectation of this test hold again on a later run
  // against the same registry.
  EXPECT_TRUE(UnregisterClassServer(CLSID_FixtureProbe));
}

TEST(ObjectRuntimeTest, LookupBesideTheProgramThenInItsParent) {
  fs::path root = fs::path(std::getenv("TM_TEST_HOME") ? std::getenv("TM_TEST_HOME") : "/tmp") / "lookup";
  // Left-over modules would make the first lookup succeed, and copy_file throws when its target
  // exists.
  fs::remove_all(root);
  fs::create_directories(root / "app" / "bin" / "Comp");
  fs::create_directories(root / "app" / "Comp");
  fs::path module = BinDir() + "/fixtures/libRtFixture.so";
  // The search has to get past a row of another class and a row without a module name before it
  // reaches the usable third row.
  const ClassModuleEntry table[] = {
      {CLSID_FixtureFails, "Comp", "Other.dll"},
      {CLSID_FixtureProbe, "Comp", ""},  // no module name: skipped
      {CLSID_FixtureProbe, "Comp", "RtFixture.dll"},
  };
  // The program file itself is not created; its path just says where the search begins.
  std::u16string program = plat::ToWindowsPath((root / "app" / "bin" / "prog").string());
  std::string found;
  EXPECT_FALSE(FindClassServerBesideProgram(CLSID_FixtureProbe, table, program, &found));
  // In the parent's component folder: found by the second try.
  fs::copy_file(module, root / "app" / "Comp" / "libRtFixture.so");
  ASSERT_TRUE(FindClassServerBesideProgram(CLSID_FixtureProbe, table, program, &found));
  EXPECT_EQ(found, plat::Utf16ToUtf8(plat::ToWindowsPath((root / "app" / "Comp" / "RtFixture.dll").string())));
  // Inside the program's folder wins.
  fs::copy_file(module, root / "app" / "bin" / "Comp" / "libRtFixture.so");
  // The copy in the parent's folder is still there, so this shows precedence and not merely a
  // second place to look.
  ASSERT_TRUE(FindClassServerBesideProgram(CLSID_FixtureProbe, table, program, &found));
  EXPECT_EQ(found, plat::Utf16ToUtf8(plat::ToWindowsPath((root / "app" / "bin" / "Comp" / "RtFixture.dll").string())));
  void* out = nullptr;
  InterfacePtr<IFixtureProbe> probe;
  // The path found names a .dll while the file on disk is libRtFixture.so; creating an object
  // proves that the result can be passed on unchanged.
  EXPECT_EQ(BoCreateInstanceEx(CLSID_FixtureProbe, IFixtureProbe::kIid, probe.PutVoid(), true, nullptr, found.c_str()),
            BO_OK);
  EXPECT_TRUE(probe);
  std::string none;
  // Without a backslash the program path has no folder part to search from, so the lookup fails
  // although both copies of the module exist.
  EXPECT_FALSE(FindClassServerBesideProgram(CLSID_FixtureProbe, table, u"NoBackslash", &none));
  // No out-of-process server exists.
  EXPECT_EQ(BoCreateInstanceEx(CLSID_FixtureProbe, IFixtureProbe::kIid, &out, false, nullptr, nullptr), BO_E_NOTCREATED);
}

TEST(ObjectRuntimeTest, ModuleTableListsEachHandleOnce) {
  ModuleTable& table = TheModuleTable();
  ASSERT_TRUE(table.IsMapped());
  ULONG before = table.Count();
  // An invented handle that the table compares by value; adding it twice raises the count by one.
  auto fake = reinterpret_cast<plat::ModuleHandle>(uintptr_t(0x1000));
  table.Add(fake);
  table.Add(fake);
  EXPECT_EQ(table.Count(), before + 1);
  // A listed handle that names no loaded module is passed over by the clean-up call.
  table.NotifyCleanUp(0);
  // The number becomes eight upper-case hex digits with leading zeros, and the differing prefix
  // keeps the mutex and the mapping of one number apart.
  EXPECT_EQ(ModuleTable::MutexName(0x1234), "~BOMMN_00001234");
  EXPECT_EQ(ModuleTable::MappingName(0xABCDEF), "~BOMMO_00ABCDEF");
}

}  // namespace
