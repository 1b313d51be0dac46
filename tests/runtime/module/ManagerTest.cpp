// The manager object of the library module, created through the runtime as a client creates
// it: one object per process, the shared allocator, password removal (also when the store's
// file cannot be rewritten) and the conversion of an older backup, names that would leave the
// base folders refused.
#include <gtest/gtest.h>

#include <filesystem>

#include "backup/BackupPasswordStore.h"
#include "platform/Paths.h"
#include "platform/Text.h"
#include "runtime/ClassIds.h"
#include "runtime/InterfacePtr.h"
#include "runtime/ManagerInterface.h"
#include "runtime/ObjectRuntime.h"
#include "runtime/ResultCodes.h"
#include "support/ProjectFileBuilder.h"

namespace fs = std::filesystem;

namespace {

// Goes through the runtime with the class id, as client code does. A failure is reported here
// without ending the test, so callers that use the pointer assert it themselves.
InterfacePtr<IManager> Manager() {
  InterfacePtr<IManager> manager;
  EXPECT_EQ(BoCreate<IManager>(CLSID_Manager, manager.Put()), BO_OK);
  return manager;
}

TEST(ManagerTest, OneObjectPerProcessWithTheSharedAllocator) {
  InterfacePtr<IManager> first = Manager();
  InterfacePtr<IManager> second = Manager();
  ASSERT_TRUE(first && second);
  EXPECT_EQ(first.Get(), second.Get());
  InterfacePtr<ISharedAllocator> allocator;
  // The manager also answers for ISharedAllocator. The block allocated through that interface is
  // then given back through the manager's own Free, so both must work on the same heap.
  ASSERT_EQ(allocator.QueryFrom(first.Get()), BO_OK);
  void* block = allocator->Alloc(64);
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(first->Free(block), BO_OK);
  EXPECT_EQ(first->Free(nullptr), BO_OK);
  // The process's object outlives its clients' references.
  first = nullptr;
  second = nullptr;
  EXPECT_TRUE(Manager());
}

TEST(ManagerTest, RemovesAStoredPasswordAndReportsAFailedRewrite) {
  // A path that cannot be mapped to the host becomes empty and stops the test at the next line,
  // before anything is deleted.
  const std::string file = plat::ToHostPath(CBackupPasswordStore::FilePath()).value_or("");
  ASSERT_FALSE(file.empty());
  std::error_code ec;
  fs::remove_all(file, ec);
  {
    // The scope ends this store before the manager is asked to remove anything, so the manager has
    // to find the entries in what was saved.
    CBackupPasswordStore store;
    ASSERT_TRUE(store.Set(u"Weekly", u"first-secret", true));
    ASSERT_TRUE(store.Set(u"Daily", u"second-secret", true));
  }
  InterfacePtr<IManager> manager = Manager();
  ASSERT_TRUE(manager);
  // A null or empty name is an error, whereas a name that is not stored counts as removed, as the
  // call with Unknown shows.
  EXPECT_EQ(manager->RemoveBackupPassword(nullptr), BO_E_BUSY);
  EXPECT_EQ(manager->RemoveBackupPassword(u""), BO_E_BUSY);
  EXPECT_EQ(manager->RemoveBackupPassword(u"Weekly"), BO_OK);
  EXPECT_EQ(manager->RemoveBackupPassword(u"Unknown"), BO_OK);
  // A new store object is made for each check, so the answer comes from the saved state and not
  // from an object that was already in memory. A removed entry reads as an empty password.
  EXPECT_EQ(CBackupPasswordStore().Find(u"Weekly"), u"");
  EXPECT_EQ(CBackupPasswordStore().Find(u"Daily"), u"second-secret");

  // The file's place taken by a folder that cannot be replaced: the removal did not happen.
  fs::permissions(file, fs::perms::owner_all, ec);
  fs::remove(file);
  // The inner folder keeps the one at the file's path from being empty, so neither a plain remove
  // nor a rename can put a file in its place.
  fs::create_directories(file + "/occupied");
  EXPECT_EQ(manager->RemoveBackupPassword(u"Daily"), BO_E_BUSY);
  fs::remove_all(file);
  // The same call succeeds once the path is free again, so the earlier failure came from the
  // blocked file and left the manager usable.
  EXPECT_EQ(manager->RemoveBackupPassword(u"Daily"), BO_OK);
  EXPECT_EQ(CBackupPasswordStore().Records(), std::vector<PasswordRecord>{});
  fs::permissions(file, fs::perms::owner_all, ec);
  // The error code overload keeps a file that is already gone from throwing during the clean-up.
  fs::remove(file, ec);
}

class ManagerConversionTest : public testing::Test {
 protected:
  void SetUp() override {
    root = tmtest::FreshTestFolder("manager-conversion");
    // Each base folder holds one subfolder per project, named after it. Only the old side gets one
    // here, so whatever appears under new was made by the conversion.
    fs::create_directories(root + "/old/Weekly");
    fs::create_directories(root + "/new");
    tmtest::ProjectFileBuilder legacy;
    legacy.Head(u"[BexilINF20]")
        .Lines({u"", u"[ProjectSettings]", u"KFLVer=70", u"", u"[BackUpInfo]", u"Project ID=weekly", u"", u"[DiscLayout]",
                u":FIRSTLEVELDIRECTORIES", u"1=\"Z:\\docs\"=\"docs\",*1", u":/FIRSTLEVELDIRECTORIES"});
    ASSERT_TRUE(legacy.WriteTo(root + "/old/Weekly/LAYOUT.kfl"));
    manager = Manager();
    ASSERT_TRUE(manager);
  }
  std::u16string Win(const std::string& p) { return plat::ToWindowsPath(root + "/" + p); }
  std::string root;
  InterfacePtr<IManager> manager;
};

TEST_F(ManagerConversionTest, ConvertsOnceThenFindsTheTarget) {
  EXPECT_EQ(manager->ConvertLegacyProject(u"Weekly", Win("old").c_str(), Win("new").c_str()), BO_OK);
  EXPECT_TRUE(fs::is_regular_file(root + "/new/Weekly/LAYOUT.kfl"));
  EXPECT_TRUE(fs::is_regular_file(root + "/new/Weekly/LAYOUT_1.inf"));
  // The target now exists and is not overwritten. That gives a different code from a source
  // project that is missing, which gives BO_E_BUSY.
  EXPECT_EQ(manager->ConvertLegacyProject(u"Weekly", Win("old").c_str(), Win("new").c_str()), BO_E_WRITEFAILED);
  EXPECT_EQ(manager->ConvertLegacyProject(u"Missing", Win("old").c_str(), Win("new").c_str()), BO_E_BUSY);
}

TEST_F(ManagerConversionTest, RefusesNamesThatLeaveTheBaseFolders) {
  // These strings must outlive the table below, because its entries keep just the pointers from
  // c_str.
  const std::u16string from = Win("old"), to = Win("new");
  struct Case {
    const char16_t* name;
    const char16_t* from;
    const char16_t* to;
  };
  // The names cover dot folders, an empty name, both kinds of separator, a drive colon, a control
  // character and null. The last two entries have a good name with one base folder missing.
  const Case cases[] = {
      {u"..", from.c_str(), to.c_str()},    {u".", from.c_str(), to.c_str()},    {u"", from.c_str(), to.c_str()},
      {u"..\\x", from.c_str(), to.c_str()}, {u"a\\b", from.c_str(), to.c_str()}, {u"a/b", from.c_str(), to.c_str()},
      {u"C:x", from.c_str(), to.c_str()},   {u"a\nb", from.c_str(), to.c_str()}, {nullptr, from.c_str(), to.c_str()},
      {u"Weekly", nullptr, to.c_str()},     {u"Weekly", from.c_str(), nullptr},
  };
  for (const Case& c : cases) {
    // The null name is replaced here because it cannot be converted to text for the trace.
    SCOPED_TRACE(c.name ? plat::Utf16ToUtf8(c.name) : "null");
    EXPECT_EQ(manager->ConvertLegacyProject(c.name, c.from, c.to), BO_E_INVALIDARG);
  }
  // Refusal has to come before any folder is created: even the entries with a valid target leave
  // it empty.
  EXPECT_TRUE(fs::is_empty(root + "/new"));
}

}  // namespace
