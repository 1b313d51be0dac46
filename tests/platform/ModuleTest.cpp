/*
 * Checks how Windows DLL names become Linux shared objects, and how those are loaded, searched for
 * exports and found again from an address. The name mapping needs no real files, but the loading
 * tests need the fixture library in the fixtures folder under BinDir. LastLoadError describes the
 * latest load, so it is read before another one is made.
 */
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cstdlib>
#include <filesystem>

#include "platform/Module.h"
#include "platform/Paths.h"
#include "platform/Text.h"
#include "support/ScratchFolder.h"

using namespace plat;

namespace {

// An empty TM_BIN_DIR counts as unset; the running program's own folder is used then.
std::string BinDir() {
  if (const char* dir = std::getenv("TM_BIN_DIR"); dir && *dir) return dir;
  return std::filesystem::path(ProgramPath()).parent_path().string();
}

std::string FixtureFile() { return BinDir() + "/fixtures/libPlatModuleFixture.so"; }

// The fixture as the object runtime names it: a Windows-form path of "X.dll".
std::string FixtureDllName(const std::string& name) {
  return Utf16ToUtf8(ToWindowsPath(BinDir() + "/fixtures/" + name));
}

using AnswerFn = int (*)(int);
using AddressFn = const void* (*)();

}  // namespace

TEST(ModuleTest, DllNamesMapToSharedObjectsInTheSameFolder) {
  tmtest::ScratchFolder folder("module");
  tmtest::ScopedEnv home("TALLOWMERE_HOME", folder / "home");
  DriveEntry d;
  d.letter = u'D';
  d.kind = DriveKind::HostFolder;
  d.driveType = DRIVE_FIXED;
  d.hostFolder = "/srv/disk";
  ASSERT_TRUE(SetDrive(d));
  // Only a final ".dll" after a non-empty name is replaced, in any letter case. With D: set to
  // /srv/disk, "D:\mods\codec.dll" becomes /srv/disk/mods/libcodec.so. An unmapped drive, or a
  // drive letter without a following slash, gives an empty name.
  const struct {
    const char* name;
    const char* file;
  } cases[] = {
      {"Z:\\a\\X.dll", "/a/libX.so"},
      {"z:\\Tallowmere\\Tm20.DLL", "/Tallowmere/libTm20.so"},
      {"Z:/a/b/Orvath30.Dll", "/a/b/libOrvath30.so"},
      {"D:\\mods\\codec.dll", "/srv/disk/mods/libcodec.so"},
      {"/opt/tm/X.dll", "/opt/tm/libX.so"},
      {"Tallowmere\\Tm20.dll", "Tallowmere/libTm20.so"},
      {"X.dll", "libX.so"},
      {"/opt/tm/libX.so", "/opt/tm/libX.so"},
      {"/opt/tm/X.dllx", "/opt/tm/X.dllx"},
      {"/opt/tm/.dll", "/opt/tm/.dll"},
      {"Q:\\unmapped\\X.dll", ""},
      {"Z:relative\\X.dll", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(ModuleFileForName(c.name), c.file) << c.name;
}

TEST(ModuleTest, LoadsCallsAndFreesAModule) {
  ModuleHandle module = LoadModule(FixtureDllName("PlatModuleFixture.dll"));
  ASSERT_NE(module, nullptr) << LastLoadError();
  auto answer = reinterpret_cast<AnswerFn>(GetProcAddress(module, "PlatFixtureAnswer"));
  ASSERT_NE(answer, nullptr);
  EXPECT_EQ(answer(20), 41);
  EXPECT_EQ(GetProcAddress(module, "NoSuchExport"), nullptr);
  EXPECT_EQ(GetProcAddress(nullptr, "PlatFixtureAnswer"), nullptr);
  EXPECT_EQ(GetProcAddress(module, nullptr), nullptr);

  // Loading again, by host path or in another case, gives the same module.
  ModuleHandle again = LoadModule(FixtureFile());
  EXPECT_EQ(again, module);
  // This name maps to libplatmodulefixture.so, which differs in case from the real file, so the
  // load has to find it regardless of case.
  ModuleHandle otherCase = LoadModule(FixtureDllName("platmodulefixture.DLL"));
  EXPECT_EQ(otherCase, module) << LastLoadError();

  auto address = reinterpret_cast<AddressFn>(GetProcAddress(module, "PlatFixtureAddress"));
  ASSERT_NE(address, nullptr);
  EXPECT_EQ(ModuleHandleOf(address()), module);
  EXPECT_EQ(ModulePathOf(address()), std::filesystem::canonical(FixtureFile()).string());

  // Three loads gave the same handle, and each is matched by its own free.
  EXPECT_TRUE(FreeModule(otherCase));
  EXPECT_TRUE(FreeModule(again));
  EXPECT_TRUE(FreeModule(module));
  EXPECT_FALSE(FreeModule(nullptr));
}

TEST(ModuleTest, AMissingModuleFailsWithATellingError) {
  EXPECT_EQ(LoadModule("Z:\\nowhere\\Missing.dll"), nullptr);
  EXPECT_NE(LastLoadError().find("/nowhere/libMissing.so"), std::string::npos) << LastLoadError();
  EXPECT_EQ(LoadModule("Q:\\unmapped\\Missing.dll"), nullptr);
  // An unmapped drive has no host path to report, so the error carries the name as it was given.
  EXPECT_NE(LastLoadError().find("Q:\\unmapped\\Missing.dll"), std::string::npos) << LastLoadError();
  // A success clears the error of an earlier failure.
  ModuleHandle module = LoadModule(FixtureFile());
  ASSERT_NE(module, nullptr);
  EXPECT_EQ(LastLoadError(), "");
  FreeModule(module);
}

TEST(ModuleTest, TheProgramKnowsItsOwnPathAndModule) {
  const std::string program = ProgramPath();
  EXPECT_EQ(program, std::filesystem::canonical("/proc/self/exe").string());
  // Ties the test to the name of its executable; renaming that breaks it.
  EXPECT_EQ(std::filesystem::path(program).filename(), "platform_tests");
  // Static, so that its address lies inside the program's image; a local would be on the stack,
  // which belongs to no module.
  static int inProgram = 0;
  EXPECT_EQ(ModulePathOf(&inProgram), program);
  // dlopen with a null name returns the main program's handle, and the dlclose below balances it.
  void* self = dlopen(nullptr, RTLD_NOW);
  EXPECT_EQ(ModuleHandleOf(&inProgram), self);
  dlclose(self);
  EXPECT_EQ(ModulePathOf(nullptr), "");
  EXPECT_EQ(ModuleHandleOf(nullptr), nullptr);
}
