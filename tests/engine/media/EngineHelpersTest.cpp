// The engine helpers over the engine stand-in's own objects: unique short names in a layout
// folder, file filters on a file-system object, a data project's root folder, target device,
// disc and temporary folder.
#include <gtest/gtest.h>

#include <filesystem>

#include "EngineTestHelpers.h"
#include "platform/Files.h"
#include "platform/Format.h"
#include "platform/Paths.h"
#include "platform/Text.h"
#include "platform/Volumes.h"
#include "runtime/AttributeIds.h"
#include "runtime/OrvathHelper.h"
#include "runtime/ResultCodes.h"

namespace {

// Each case fills the folder and asks for a unique name twice, once with the file-system object
// and once with null, and both calls must give the same name.
TEST(EngineHelpers, UniqueShortNames) {
  enginetest::Tree tree;
  IFolderNode* root = tree.root.Get();
  struct Case {
    const char16_t* name;
    // Names are compared without regard to case: long~002.tex blocks LONG~002.TEX, so that case
    // ends at LONG~003.TEX.
    std::vector<const char16_t*> existing;
    const char16_t* expected;
  };
  // A name too long for 8.3 is always numbered: LONGFILENAME.TEXT keeps four stem characters, a
  // tilde, three digits and three extension characters, giving LONG~001.TEX. A name that fits is
  // changed only when it is taken; the number then replaces the end of the stem and starts at 002,
  // so ABCDEFGH becomes ABCDE002.
  const Case cases[] = {
      {u"A.TXT", {}, u"A.TXT"},
      {u"NOEXTENSIONNAME", {}, u"NOEX~001"},
      {u"LONGFILENAME.TEXT", {}, u"LONG~001.TEX"},
      {u"LONGFILENAME.TEXT", {u"LONG~001.TEX"}, u"LONG~002.TEX"},
      {u"LONGFILENAME.TEXT", {u"LONG~001.TEX", u"long~002.tex"}, u"LONG~003.TEX"},
      {u"ABCDEFGH.TXT", {u"ABCDEFGH.TXT"}, u"ABCDE002.TXT"},
      {u"A.TXT", {u"A.TXT"}, u"A002.TXT"},  // a stem under 3 characters stays whole
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(plat::Utf16ToUtf8(c.name));
    root->RemoveAllChildren();
    for (const char16_t* name : c.existing) ASSERT_EQ(enginetest::AddOffline(root, name, 1), BO_OK);
    EXPECT_EQ(MakeUniqueName(root, tree.fileSystem.Get(), c.name), c.expected);
    EXPECT_EQ(MakeUniqueName(root, nullptr, c.name), c.expected);
  }
  // After 999 the names run out.
  root->RemoveAllChildren();
  ASSERT_EQ(enginetest::AddOffline(root, u"ABCDEFGH.TXT", 1), BO_OK);
  // With the plain name added above, 002 to 999 take every number the three digits can hold.
  for (int i = 2; i <= 999; ++i) {
    ASSERT_EQ(enginetest::AddOffline(root, plat::FormatW(u"ABCDE%03d.TXT", i), 1), BO_OK);
  }
  // An empty string is the failure answer, both when no number is left and when there is no
  // folder.
  EXPECT_EQ(MakeUniqueName(root, nullptr, u"ABCDEFGH.TXT"), u"");
  EXPECT_EQ(MakeUniqueName(nullptr, nullptr, u"A.TXT"), u"");
}

// The filter text mixes patterns and flag words, split at semicolons or commas. The flag words end
// up as bits in one attribute: exclude-hidden is 2, exclude-system is 4, both together 6.
TEST(EngineHelpers, FileFilterModesAndFlags) {
  enginetest::Tree tree;
  IFileSystemObject* fs = tree.fileSystem.Get();
  // Keep: only the patterns.
  EXPECT_EQ(ApplyFileFilter(kFilterModeKeep, u"*.tmp;exclude-hidden,*.bak", fs), BO_OK);
  EXPECT_TRUE(fs->GetBool(ATTR_FILE_FILTERING_ENABLED));
  EXPECT_EQ(fs->GetLong(ATTR_FILTER_BASED_ON_FILE_ATTRIBUTES), 2u);
  // Patterns ignore case, so *.tmp matches a.TMP.
  EXPECT_TRUE(fs->PassesFilter(u"a.TMP"));
  EXPECT_TRUE(fs->PassesFilter(u"b.bak"));
  EXPECT_FALSE(fs->PassesFilter(u"c.doc"));
  // A new filter without flags clears the old ones.
  EXPECT_EQ(ApplyFileFilter(kFilterModeKeep, u"*.doc", fs), BO_OK);
  EXPECT_EQ(fs->GetLong(ATTR_FILTER_BASED_ON_FILE_ATTRIBUTES), 0u);
  EXPECT_TRUE(fs->PassesFilter(u"c.doc"));
  EXPECT_FALSE(fs->PassesFilter(u"a.tmp"));
  // Drop: everything but the patterns.
  EXPECT_EQ(ApplyFileFilter(kFilterModeDrop, u"*.tmp,exclude-system;exclude-hidden", fs), BO_OK);
  EXPECT_EQ(fs->GetLong(ATTR_FILTER_BASED_ON_FILE_ATTRIBUTES), 6u);
  EXPECT_FALSE(fs->PassesFilter(u"a.tmp"));
  EXPECT_TRUE(fs->PassesFilter(u"c.doc"));
  EXPECT_TRUE(fs->PassesFilter(u"README"));
  // Other modes, and texts without patterns, turn filtering off.
  EXPECT_EQ(ApplyFileFilter(3, u"*.tmp", fs), BO_OK);
  EXPECT_FALSE(fs->GetBool(ATTR_FILE_FILTERING_ENABLED));
  // A flag word alone still stores its bit, 4 here, although filtering goes off for want of a
  // pattern; that is why a.tmp passes.
  EXPECT_EQ(ApplyFileFilter(kFilterModeKeep, u"exclude-system", fs), BO_OK);
  EXPECT_FALSE(fs->GetBool(ATTR_FILE_FILTERING_ENABLED));
  EXPECT_EQ(fs->GetLong(ATTR_FILTER_BASED_ON_FILE_ATTRIBUTES), 4u);
  EXPECT_TRUE(fs->PassesFilter(u"a.tmp"));
  EXPECT_EQ(ApplyFileFilter(kFilterModeKeep, u"*.tmp", nullptr), BO_E_INVALIDARG);
}

class ProjectHelpers : public ::testing::Test {
 protected:
  void SetUp() override {
    m_project = enginetest::Make<IProjectEngine>(CLSID_EngineDataProject);
    ASSERT_TRUE(m_project);
  }
  InterfacePtr<IProjectEngine> m_project;
};

TEST_F(ProjectHelpers, RootFolderOverheadAndTempPath) {
  InterfacePtr<IFolderNode> root;
  ASSERT_EQ(GetRootFolder(m_project.Get(), root.Put()), BO_OK);
  EXPECT_TRUE(root);
  EXPECT_EQ(GetRootFolder(nullptr, root.Put()), BO_E_INVALIDARG);
  // The failed call leaves the pointer empty, so the folder from the earlier call cannot be
  // mistaken for its result.
  EXPECT_FALSE(root);
  InterfacePtr<IBoUnknown> object;
  ASSERT_EQ(m_project->GetEngineObject(object.Put()), BO_OK);
  InterfacePtr<IFileSystemObject> fs;
  ASSERT_EQ(fs.QueryFrom(object), BO_OK);
  // The value is set on the file-system object behind the project's engine object; the helper is
  // given only the project and has to find its way there.
  fs->SetLong(ATTR_FILE_SYSTEM_OVERHEAD_FOR_A_DATA_PROJECT, 350);
  EXPECT_EQ(GetFileSystemOverhead(m_project.Get()), 350u);
  EXPECT_EQ(GetFileSystemOverhead(nullptr), 0u);

  std::u16string temp = GetEngineTempPath(m_project.Get());
  ASSERT_FALSE(temp.empty());
  EXPECT_EQ(temp.back(), u'\\');
  EXPECT_EQ(GetEngineTempPath(nullptr), u"");
  std::u16string file = MakeTempFileName(m_project.Get());
  ASSERT_FALSE(file.empty());
  // Searching backwards from position 0 can match only at the start, so this is a prefix test. The
  // folder already ends in a backslash and the name follows it directly.
  EXPECT_EQ(file.rfind(temp + u"bexi_tm", 0), 0u);
  ASSERT_TRUE(plat::FileExists(*plat::ToHostPath(file)));
  // MakeTempFileName creates the file as well as naming it, so the caller has to delete it.
  std::filesystem::remove(*plat::ToHostPath(file));
}

TEST_F(ProjectHelpers, TargetDeviceDiscAndDriveRoot) {
  EXPECT_EQ(GetTargetDriveRoot(m_project.Get()), u"");  // no device entry
  EXPECT_EQ(GetFirstTargetDisc(m_project.Get()), nullptr);
  EXPECT_FALSE(HasTargetOfDeviceType144(m_project.Get()));

  const char* home = std::getenv("TM_TEST_HOME");
  std::string folder = std::string(home && *home ? home : "/tmp/tm-enginehelpers") + "/helpers/E";
  std::filesystem::remove_all(folder);
  ASSERT_TRUE(plat::AddRecorder(u'E', "CD-R", folder));
  auto root = enginetest::Make<IEngineRoot>(CLSID_EngineRoot);
  ASSERT_EQ(root->Refresh(), BO_OK);
  InterfacePtr<IDevice> device;
  ASSERT_EQ(root->GetDevice(u'E', device.Put()), BO_OK);
  ASSERT_EQ(m_project->AddInterface(IDevice::kIid, device.Get(), true), BO_OK);
  // The device entry on the project is enough for the drive root; the device joins the collection
  // only afterwards.
  EXPECT_EQ(GetTargetDriveRoot(m_project.Get()), u"E:\\");

  InterfacePtr<IDeviceCollection> devices;
  ASSERT_EQ(m_project->GetInterface(IDeviceCollection::kIid, 0, devices.PutVoid()), BO_OK);
  ASSERT_EQ(devices->Add(device.Get(), 0), BO_OK);
  InterfacePtr<IDisc> disc;
  // The helper returns a raw pointer, null when there is no disc, and the smart pointer takes it
  // over here.
  disc.Attach(GetFirstTargetDisc(m_project.Get()));
  ASSERT_TRUE(disc);
  EXPECT_EQ(disc->GetLong(ATTR_SESSION_COUNT), 0u);  // a blank CD-R
  EXPECT_FALSE(HasTargetOfDeviceType144(m_project.Get()));
  // The collection holds this same device, so a type set through this pointer shows up in the
  // helper's answer.
  device->SetLong(ATTR_DEVICE_TYPE, 144);
  EXPECT_TRUE(HasTargetOfDeviceType144(m_project.Get()));
  plat::EjectMedium(u'E');
  // The device is still a target, but with an empty tray there is no disc to return.
  EXPECT_EQ(GetFirstTargetDisc(m_project.Get()), nullptr);
  device = nullptr;
  plat::RemoveDrive(u'E');
  root->Refresh();
}

}  // namespace
