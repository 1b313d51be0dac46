// The data layout's disc-root special files (private folder, special files, restore tool,
// layout file), their removal, the import's check and layout-file search on the disc's own
// drive, and the recovery of hidden names from a disc's layout file.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "DataLayoutFixtures.h"
#include "datalayout/ProjectFile.h"
#include "backup/Cryptographor.h"
#include "backup/TraverseEncryption.h"
#include "platform/FileApi.h"
#include "platform/Paths.h"
#include "platform/Registry.h"
#include "platform/Text.h"
#include "runtime/AttributeStore.h"
#include "runtime/MakeObject.h"
#include "runtime/OrvathHelper.h"
#include "runtime/ReadAttribute.h"
#include "support/DriveFixtures.h"
#include "support/ProjectFileBuilder.h"
#include "support/ScratchFolder.h"

namespace {

namespace fs = std::filesystem;

// Drives a data layout object through its special-file, import and name-recovery calls and checks
// the outcome in the project's node tree, in feature bits and on the host's files. The base
// fixture takes the engine's file system object and root folder from a fresh layout, and writes
// source files into a scratch folder. The import fixture adds a scratch folder mapped as a drive,
// an attribute store that stands for the disc, and a client that answers password questions. The
// name-recovery fixture builds nodes marked as imported and a matching layout file. Attributes,
// feature bits and host files have to be in place before the layout call that reads them, and
// tests that loop over cases reset them on each pass.
constexpr char kAppPathsKey[] = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\Salvey12OEM.exe";
// The import tests encipher their disc files with this CryptoAPI provider. It is separate from the
// "Provider=Pyrel" text in the layout files, which is only expected back as an attribute.
constexpr char16_t kProvider[] = u"Microsoft Enhanced Cryptographic Provider v1.0";

// The hidden bit of "Attributes" (the engine keeps the folder and normal bits beside it).
template <class Node>
bool Hidden(const Node& node) {
  // Masking matters because other bits may be set too: a hidden folder with 0x12 gives 0x12 & 2 =
  // 2 and counts as hidden, where a comparison with 2 would fail. The node must not be null.
  return (node->GetLong(ATTR_ATTRIBUTES) & 2u) != 0;
}

// A node without the attribute reads as an empty name, so it shows up in a list comparison as an
// empty entry instead of stopping the test.
std::u16string Name(IAttributeContainer* node) { return ReadString(node, ATTR_LONG_NAME).value_or(u""); }

// The long names of folder's children, in order.
std::vector<std::u16string> Children(IFolderNode* folder) {
  std::vector<std::u16string> names;
  const ULONG count = folder->GetLong(ATTR_NUMBER_OF_NODES_IN_FOLDER);
  for (ULONG i = 0; i < count; ++i) {
    InterfacePtr<ILayoutNode> child;
    // A child the folder will not hand out is left out, so the list gets shorter than the count
    // and the caller's comparison fails. Only direct children are listed, not those of subfolders.
    if (folder->GetChild(i, child.Put()) == BO_OK) names.push_back(Name(child.Get()));
  }
  return names;
}

InterfacePtr<ILayoutNode> Child(IFolderNode* folder, const char16_t* name) {
  InterfacePtr<ILayoutNode> child;
  // The pointer is released on failure so that a null result means "not there" whatever the call
  // left in it; the tests use that to check for absence as well as presence.
  if (folder->FindChild(ATTR_LONG_NAME, name, child.Put()) != BO_OK) child.Release();
  return child;
}

class SpecialFilesTest : public ::testing::Test {
 protected:
  // The order is fixed: the file system object is queried from the engine object, and the root
  // folder comes from the file system. A fatal failure here keeps the test body from running.
  void SetUp() override {
    InterfacePtr<IBoUnknown> object;
    ASSERT_EQ(layout.object->GetEngineObject(object.Put()), BO_OK);
    ASSERT_EQ(fileSystem.QueryFrom(object.Get()), BO_OK);
    ASSERT_EQ(fileSystem->GetRootFolder(root.Put()), BO_OK);
    fs::create_directories(scratch / "tools");
    // One test writes a tool path under this key. Clearing it first makes an empty tool folder
    // attribute mean "no tool folder at all" in each test that does not set the key itself.
    plat::reg::DeleteKey(plat::reg::Hive::LocalMachine, kAppPathsKey);
  }

  // A small file under the scratch folder, as a Windows-form path.
  std::u16string Source(const std::string& name, const std::string& content = "x") {
    const std::string path = scratch / name;
    // Names may hold subfolders, such as "tools/AUTORUN.INF" or "src/0", so the parent is created
    // before the write.
    fs::create_directories(fs::path(path).parent_path());
    // EXPECT is used because the helper returns a value, and gtest's ASSERT macros need a void
    // function. A zero result means the file was written.
    EXPECT_EQ(plat::WriteWholeFileW(plat::ToWindowsPath(path), content.data(), content.size()), 0u);
    return plat::ToWindowsPath(path);
  }
  // The trailing backslash lets a test form an expected path by appending the file name, as in
  // ToolFolder() + u"Encrypt.id".
  std::u16string ToolFolder() { return plat::ToWindowsPath(scratch / "tools") + u"\\"; }
  void Tools(std::initializer_list<const char*> names) {
    for (const char* name : names) Source(std::string("tools/") + name);
  }
  // Asks with the replace flag set, so a private folder already under the root is exchanged for a
  // new one. After the root's children are removed this has to be called again, as the old folder
  // is no longer in the tree.
  InterfacePtr<IFolderNode> PrivateFolder() {
    InterfacePtr<IFolderNode> folder;
    EXPECT_EQ(layout.object->CreatePrivateFolder(root.Get(), true, folder.Put(), nullptr), BO_OK);
    return folder;
  }

  // Members are destroyed in reverse order: the root and file system pointers go first, then the
  // layout, and the scratch folder last, so the source files outlive the project that names them.
  tmtest::ScratchFolder scratch{"special-files"};
  Layout layout;
  InterfacePtr<IFileSystemObject> fileSystem;
  InterfacePtr<IFolderNode> root;
};

// A locale's low ten bits are its primary language: 0x0C07 & 0x3FF = 0x07, German, the same as for
// 0x0407. That alone does not settle the extension, since 0x0404 and 0x1004 share 0x04 yet give
// CHT and CHS, and 0x0816 and 0x0416 share 0x16 yet give PTG and PTB. Zero and unlisted values
// fall back to ENU.
TEST(SpecialFilesHelpers, LanguageExtensionByLocale) {
  struct Case {
    ULONG locale;
    const char16_t* extension;
  } cases[] = {
      {0x0C07, u".DEU"}, {0x0407, u".DEU"}, {0x0409, u".ENU"}, {0x0809, u".ENU"}, {0x0404, u".CHT"},
      {0x1004, u".CHS"}, {0x500A, u".ESP"}, {0x0816, u".PTG"}, {0x0416, u".PTB"}, {0x081D, u".SVE"},
      {0x0000, u".ENU"}, {0x1234, u".ENU"},
  };
  for (const Case& c : cases) {
    // The trace prints the locale in decimal, so a failure for 0x0C07 is reported as 3079.
    SCOPED_TRACE(c.locale);
    EXPECT_EQ(GetRestoreToolLanguageExt(c.locale), c.extension);
  }
}

// Only letter, colon and backslash together count as a root. The case of "E" followed by two
// backslashes has the right length but no colon, so a check of length and last character would not
// be enough.
TEST(SpecialFilesHelpers, DriveRootPaths) {
  struct Case {
    const char16_t* path;
    bool root;
  } cases[] = {{u"E:\\", true}, {u"E:", false}, {u"E:\\x", false}, {u"\\\\", false}, {u"E\\\\", false}, {u"", false}};
  for (const Case& c : cases) {
    // Each char16_t is narrowed on its own, which keeps the text intact only because the paths
    // here are ASCII.
    SCOPED_TRACE(std::string(c.path, c.path + std::char_traits<char16_t>::length(c.path)));
    EXPECT_EQ(IsDriveRootPath(c.path), c.root);
  }
}

TEST_F(SpecialFilesTest, PrivateFolderIsOneHiddenFolder) {
  InterfacePtr<IFolderNode> first;
  ASSERT_EQ(layout.object->CreatePrivateFolder(root.Get(), true, first.Put(), nullptr), BO_OK);
  InterfacePtr<IFolderNode> second;
  ASSERT_EQ(layout.object->CreatePrivateFolder(root.Get(), true, second.Put(), nullptr), BO_OK);
  // Exactly one entry after two calls shows that the second call replaced the first folder rather
  // than adding another beside it.
  EXPECT_EQ(Children(root.Get()), (std::vector<std::u16string>{u"$BEXIL$"}));
  EXPECT_TRUE(Hidden(second));
  // Without the replace flag the folder there is the answer.
  InterfacePtr<IFolderNode> kept;
  ASSERT_EQ(layout.object->CreatePrivateFolder(root.Get(), false, kept.Put(), nullptr), BO_OK);
  // The nodes themselves are compared, because a newly made folder would have the same name and
  // could not be told apart by it.
  EXPECT_EQ(kept.Get(), second.Get());
  EXPECT_EQ(layout.object->CreatePrivateFolder(nullptr, true, kept.Put(), nullptr), BO_E_INVALIDARG);
  EXPECT_EQ(layout.object->CreatePrivateFolder(root.Get(), true, nullptr, nullptr), BO_E_INVALIDARG);
}

TEST_F(SpecialFilesTest, LayoutFileReplacesBothEarlierLayoutFiles) {
  auto folder = PrivateFolder();
  const std::u16string old = Source("old.kfl");
  struct Case {
    const char* what;
    std::vector<const char16_t*> before;
  } cases[] = {
      {"plain and enciphered", {u"LAYOUT.kfl", u"LAYOUT.$cr"}},
      {"enciphered only", {u"LAYOUT.$cr"}},
      {"plain only", {u"LAYOUT.kfl"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case has to start from an empty folder; otherwise the "LAYOUT.kfl" added at the end of
    // one pass would still be there and the "enciphered only" case would not be what it says.
    folder->RemoveAllChildren();
    for (const char16_t* name : c.before) {
      // The two flags are "replace" and "hidden", in that order. The earlier files go in without
      // replacing.
      ASSERT_EQ(layout.object->AddSpecialFile(fileSystem.Get(), folder.Get(), old.c_str(), name, name, false, true,
                                              nullptr, nullptr),
                BO_OK);
    }
    const std::u16string fresh = Source("new.kfl");
    InterfacePtr<ILayoutNode> node;
    ASSERT_EQ(layout.object->AddSpecialFile(fileSystem.Get(), folder.Get(), fresh.c_str(), u"LAYOUT.kfl",
                                            u"LAYOUT.kfl", true, true, node.Put(), nullptr),
              BO_OK);
    EXPECT_EQ(Children(folder.Get()), (std::vector<std::u16string>{u"LAYOUT.kfl"}));
    // Old and new file are both called "LAYOUT.kfl", so only the source path tells that the new
    // one is in the folder.
    EXPECT_EQ(ReadString(node.Get(), ATTR_LONG_PATH_NAME), fresh);
    EXPECT_TRUE(Hidden(node));
  }
}

TEST_F(SpecialFilesTest, ExistingFileStaysWithoutReplace) {
  auto folder = PrivateFolder();
  const std::u16string first = Source("first");
  const std::u16string second = Source("second");
  ASSERT_EQ(layout.object->AddSpecialFile(fileSystem.Get(), folder.Get(), first.c_str(), u"Encrypt.id", u"Encrypt.id",
                                          false, false, nullptr, nullptr),
            BO_OK);
  InterfacePtr<ILayoutNode> out;
  // Keeping the existing file counts as success: the call returns BO_OK but hands out no node, so
  // a caller that wants the node must test the pointer and not just the result.
  EXPECT_EQ(layout.object->AddSpecialFile(fileSystem.Get(), folder.Get(), second.c_str(), u"Encrypt.id", u"Encrypt.id",
                                          false, true, out.Put(), nullptr),
            BO_OK);
  EXPECT_FALSE(out);
  auto node = Child(folder.Get(), u"Encrypt.id");
  ASSERT_TRUE(node);
  EXPECT_EQ(ReadString(node.Get(), ATTR_LONG_PATH_NAME), first);
  // The second call asked for a hidden file and the first did not, so a visible node shows that
  // the refused replacement left the attributes alone too.
  EXPECT_FALSE(Hidden(node));
}

// The cases cross filtering on and off with a source that exists and one that does not, because
// the filter setting has to be put back on the failing path as well as on the good one.
TEST_F(SpecialFilesTest, FilteringIsLeftAsFoundAndMissingArgumentsAreRefused) {
  auto folder = PrivateFolder();
  const std::u16string present = Source("present");
  const std::u16string missing = plat::ToWindowsPath(scratch / "missing");
  struct Case {
    bool filtering;
    const std::u16string* source;
    HRESULT result;
  } cases[] = {{true, &present, BO_OK}, {false, &present, BO_OK}, {true, &missing, BO_E_BUSY}, {false, &missing, BO_E_BUSY}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.filtering << " " << c.result);
    fileSystem->SetBool(ATTR_FILE_FILTERING_ENABLED, c.filtering);
    // A filter that would refuse the name: special files are added whatever it says.
    const char16_t* patterns[] = {u"*.dll"};
    // The pattern matches "BxFilterDll.dll", the very name being added, so with filtering on an
    // ordinary add would be turned away.
    fileSystem->SetExcludePatterns(1, patterns);
    EXPECT_EQ(layout.object->AddSpecialFile(fileSystem.Get(), folder.Get(), c.source->c_str(), u"BxFilterDll.dll",
                                            u"BxFilter.dll", true, true, nullptr, nullptr),
              c.result);
    EXPECT_EQ(fileSystem->GetBool(ATTR_FILE_FILTERING_ENABLED), c.filtering);
    // The patterns belong to the shared file system object and are cleared so that each pass
    // starts with just its own.
    fileSystem->ClearPatterns();
  }
  EXPECT_EQ(layout.object->AddSpecialFile(nullptr, folder.Get(), present.c_str(), u"a", u"a", true, true, nullptr, nullptr),
            BO_E_INVALIDARG);
  EXPECT_EQ(layout.object->AddSpecialFile(fileSystem.Get(), folder.Get(), present.c_str(), nullptr, u"a", true, true,
                                          nullptr, nullptr),
            BO_E_INVALIDARG);
}

// The language comes from LANG: "de_AT" leads to the DEU file, and when that is missing the ENU
// one is taken. The search ignores case, since "Salvey12OEM.enu" is found, and the node keeps the
// spelling of the file on disk.
TEST_F(SpecialFilesTest, RestoreToolFromItsFolderWithTheLanguageFile) {
  struct Case {
    const char* what;
    const char* lang;
    std::vector<const char*> tools;
    const char16_t* languageFile;  // null: none
  } cases[] = {
      {"Austrian German", "de_AT.UTF-8", {"Salvey12OEM.DEU", "Salvey12OEM.enu"}, u"Salvey12OEM.DEU"},
      {"German file missing", "de_AT.UTF-8", {"Salvey12OEM.enu"}, u"Salvey12OEM.enu"},
      {"locale not listed", "xx_YY.UTF-8", {"Salvey12OEM.ENU"}, u"Salvey12OEM.ENU"},
      {"no language file", "de_DE.UTF-8", {}, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    tmtest::ScopedEnv lang("LANG", std::string(c.lang));
    // The folder is rebuilt on each pass; a DEU file left from the first case would be found in
    // the second, which is about its absence.
    fs::remove_all(scratch / "tools");
    fs::create_directories(scratch / "tools");
    Tools({"AUTORUN.INF", "Launch_Salvey.exe", "Salvey12OEM.exe", "drivelocator.dll", "BxFilterDll.dll"});
    for (const char* tool : c.tools) Tools({tool});
    layout.main->SetString(AttrRestoreToolFolder, ToolFolder().c_str());
    // The root has to be emptied before the private folder is made, because that folder is itself
    // a child of the root.
    root->RemoveAllChildren();
    auto folder = PrivateFolder();
    ASSERT_EQ(layout.object->CopyRestoreTool(fileSystem.Get(), root.Get(), folder.Get(), nullptr), BO_OK);
    // The private folder comes first because it existed before the copy. Just the autorun file and
    // the launcher go into the root; the other tool files go into the private folder, with the
    // language file last.
    EXPECT_EQ(Children(root.Get()), (std::vector<std::u16string>{u"$BEXIL$", u"AUTORUN.INF", u"Launch_Salvey.exe"}));
    std::vector<std::u16string> expected{u"Salvey12OEM.exe", u"drivelocator.dll", u"BxFilterDll.dll"};
    if (c.languageFile) expected.push_back(c.languageFile);
    EXPECT_EQ(Children(folder.Get()), expected);
    EXPECT_TRUE(Hidden(Child(root.Get(), u"AUTORUN.INF")));
    EXPECT_FALSE(Hidden(Child(root.Get(), u"Launch_Salvey.exe")));
    // The short name keeps to eight characters before the extension: "Launch_Salvey" without its
    // underscore, cut after eight, is "LaunchSa".
    EXPECT_EQ(ReadString(Child(root.Get(), u"Launch_Salvey.exe").Get(), ATTR_SHORT_NAME), u"LaunchSa.exe");
  }
}

TEST_F(SpecialFilesTest, EmptyToolFolderTakesTheAppPathsFolder) {
  Tools({"Salvey12OEM.exe"});
  layout.main->SetString(AttrRestoreToolFolder, u"");
  // The registry value without its trailing backslash still names the folder.
  std::u16string folder = ToolFolder();
  // Dropping the backslash checks that the layout puts the separator back; without it the path
  // would end in "toolsSalvey12OEM.exe".
  folder.pop_back();
  ASSERT_TRUE(plat::reg::SetString(plat::reg::Hive::LocalMachine, kAppPathsKey, "Path", plat::Utf16ToUtf8(folder)));
  auto privateFolder = PrivateFolder();
  ASSERT_EQ(layout.object->CopyRestoreTool(fileSystem.Get(), root.Get(), privateFolder.Get(), nullptr), BO_OK);
  auto tool = Child(privateFolder.Get(), u"Salvey12OEM.exe");
  ASSERT_TRUE(tool);
  EXPECT_EQ(ReadString(tool.Get(), ATTR_LONG_PATH_NAME), ToolFolder() + u"Salvey12OEM.exe");
  // No folder at all: nothing of the tool, and no error.
  plat::reg::DeleteKey(plat::reg::Hive::LocalMachine, kAppPathsKey);
  root->RemoveAllChildren();
  privateFolder = PrivateFolder();
  EXPECT_EQ(layout.object->CopyRestoreTool(fileSystem.Get(), root.Get(), privateFolder.Get(), nullptr), BO_OK);
  EXPECT_EQ(Children(privateFolder.Get()), std::vector<std::u16string>{});
}

// With no folder attribute, and the registry key cleared by the fixture, there is no tool folder
// to take an id from, so the layout has to write one to a temporary file itself.
TEST_F(SpecialFilesTest, EncipheredProjectWithoutToolIdGetsABuiltInOneRemovedAfterTheDisc) {
  layout.object->SetFeatureBits(kFeatureEncrypt);
  layout.main->SetString(AttrRestoreToolFolder, u"");
  auto privateFolder = PrivateFolder();
  ASSERT_EQ(layout.object->CopyRestoreTool(fileSystem.Get(), root.Get(), privateFolder.Get(), nullptr), BO_OK);
  auto id = Child(privateFolder.Get(), u"Encrypt.id");
  ASSERT_TRUE(id);
  EXPECT_TRUE(Hidden(id));
  const std::u16string source = ReadString(id.Get(), ATTR_LONG_PATH_NAME).value_or(u"");
  auto host = plat::ToHostPath(source);
  ASSERT_TRUE(host);
  struct stat st {};
  ASSERT_EQ(::stat(host->c_str(), &st), 0);
  // Only the owner may read and write the temporary file; a mode of 0644 would fail here.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_GT(st.st_size, 0);
  // This removes the file on the host, not the node in the project, so it must wait until the disc
  // has been written from that source.
  layout.object->RemoveSpecialTempFiles();
  EXPECT_FALSE(fs::exists(*host));

  // The tool folder's own "Encrypt.id" is taken when there is one; a backup adds none.
  Tools({"Encrypt.id"});
  layout.main->SetString(AttrRestoreToolFolder, ToolFolder().c_str());
  ASSERT_EQ(layout.object->CopyRestoreTool(fileSystem.Get(), root.Get(), privateFolder.Get(), nullptr), BO_OK);
  EXPECT_EQ(ReadString(Child(privateFolder.Get(), u"Encrypt.id").Get(), ATTR_LONG_PATH_NAME),
            ToolFolder() + u"Encrypt.id");
  // The id node from the step before is still in the folder and has to go first, or the final
  // check would find it and say nothing about the backup. The tool folder still holds an
  // "Encrypt.id", so its absence is due to the backup bit.
  privateFolder->RemoveAllChildren();
  layout.object->SetFeatureBits(kFeatureBackupLayout);
  ASSERT_EQ(layout.object->CopyRestoreTool(fileSystem.Get(), root.Get(), privateFolder.Get(), nullptr), BO_OK);
  EXPECT_FALSE(Child(privateFolder.Get(), u"Encrypt.id"));
}

TEST_F(SpecialFilesTest, RestoreToolEntriesLeaveTheRootWithEverythingElse) {
  Tools({"AUTORUN.INF", "Launch_Salvey.exe", "Salvey12OEM.exe"});
  layout.main->SetString(AttrRestoreToolFolder, ToolFolder().c_str());
  const std::u16string user = Source("user.txt");
  InterfacePtr<ILayoutNode> node;
  // The user's file goes in before the tool's entries, and it alone must remain: the removal takes
  // the autorun file, the launcher and the whole private folder.
  ASSERT_EQ(root->AddSingleFile(user.c_str(), u"user.txt", nullptr, node.Put()), BO_OK);
  auto privateFolder = PrivateFolder();
  ASSERT_EQ(layout.object->CopyRestoreTool(fileSystem.Get(), root.Get(), privateFolder.Get(), nullptr), BO_OK);
  ASSERT_EQ(layout.object->RemoveRestoreToolEntries(layout.object->EngineProject()), BO_OK);
  EXPECT_EQ(Children(root.Get()), (std::vector<std::u16string>{u"user.txt"}));
  EXPECT_EQ(layout.object->RemoveRestoreToolEntries(nullptr), BO_E_INVALIDARG);
}

TEST_F(SpecialFilesTest, SavedLayoutFileWithoutTextFailsAndLeavesNoFile) {
  const std::string temp = scratch / "tmp";
  fs::create_directories(temp);
  // Temporary files are sent to a folder of this test's own, so one left behind by the failed save
  // makes the folder non-empty.
  tmtest::ScopedEnv tmpdir("TMPDIR", temp);
  EXPECT_FALSE(layout.object->SaveLayoutFile(fileSystem.Get(), 0, nullptr));
  EXPECT_TRUE(fs::is_empty(temp));
  EXPECT_FALSE(layout.object->SaveLayoutFile(nullptr, 0, nullptr));
}

// --- the import ---

class ImportTest : public SpecialFilesTest {
 protected:
  void SetUp() override {
    SpecialFilesTest::SetUp();
    fs::create_directories(scratch / "disc/$BEXIL$");
    // The disc is a plain attribute store with the values of an importable disc; a test changes
    // just those it is about. Its drive letter is what ties it to the mapped folder.
    ASSERT_EQ(MakeObject(disc.Put()), BO_OK);
    disc->SetLong(ATTR_DISC_CONTENT_TYPE, 1);
    disc->SetBool(ATTR_IS_APPENDABLE, true);
    disc->SetLong(ATTR_MODE1_TRACK_COUNT, 1);
    disc->SetString(ATTR_DRIVE_LETTER, u"P");
    ASSERT_EQ(MakeObject(client.Put()), BO_OK);
    ASSERT_EQ(layout.object->RegisterCallback(IQueryCallback::kIid, client.Get()), BO_OK);
    fs::create_directories(scratch / "tmp");
  }
  // Undoes the registration from SetUp while both objects still exist, as the fixture's members
  // are destroyed only after TearDown.
  void TearDown() override { layout.object->UnregisterCallback(IQueryCallback::kIid, client.Get()); }

  IBoUnknown* Disc() { return disc.Get(); }
  std::string OnDisc(const std::string& name) { return scratch / ("disc/$BEXIL$/" + name); }
  // Writes the case's sections followed by a disc layout with an empty tree, so files differ only
  // in the records the import looks at. A failed assertion leaves this helper, not the calling
  // test.
  void WriteLayout(const std::string& hostPath, std::initializer_list<std::u16string_view> sections) {
    tmtest::ProjectFileBuilder builder;
    builder.Head().Lines(sections).Lines({u"[DiscLayout]", u"Layout=embedded", u":LAYOUT", u":PATHTABLE",
                                          u":/PATHTABLE", u":TREE", u":/TREE", u":/LAYOUT"});
    ASSERT_TRUE(builder.WriteTo(hostPath));
  }
  // The password is fixed, so a scripted answer of "right password" opens the file and another one
  // is refused.
  void Encipher(const std::string& plainHost, const std::string& targetHost) {
    CCryptographor cryptographor;
    ASSERT_TRUE(cryptographor.EncryptFileToFile(kProvider, u"right password", plat::ToWindowsPath(plainHost),
                                                plat::ToWindowsPath(targetHost)));
  }
  bool TempIsEmpty() { return fs::is_empty(scratch / "tmp"); }

  // With this mapping "P:\$BEXIL$\LAYOUT.kfl" is the scratch folder's "disc/$BEXIL$/LAYOUT.kfl".
  // The mapping and TMPDIR are set when the fixture is constructed, before SetUp creates the
  // folders they name; the base class's scratch folder exists by then.
  tmtest::ScopedHostDrive drive{u'P', scratch / "disc"};
  tmtest::ScopedEnv tmpdir{"TMPDIR", std::optional<std::string>(scratch / "tmp")};
  InterfacePtr<AttributeStore> disc;
  InterfacePtr<PasswordClient> client;
};

TEST_F(ImportTest, OnlyAnAppendableDataDiscIsImportable) {
  struct Case {
    const char* what;
    ULONG content;
    bool appendable;
    ULONG audio, mode1, mode2;
    HRESULT result;
  } cases[] = {
      {"appendable mode 1", 1, true, 0, 1, 0, BO_OK},
      {"appendable mode 2", 1, true, 0, 0, 2, BO_OK},
      {"closed", 1, false, 0, 1, 0, BO_E_DISCNOTIMPORTABLE},
      {"audio tracks too", 1, true, 1, 1, 0, BO_E_DISCNOTIMPORTABLE},
      {"no data track", 1, true, 0, 0, 0, BO_E_DISCNOTIMPORTABLE},
      {"content type 10", 10, true, 0, 1, 0, BO_E_DISCNOTIMPORTABLE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each pass writes all five attributes, so nothing from the previous case can decide the
    // result.
    disc->SetLong(ATTR_DISC_CONTENT_TYPE, c.content);
    disc->SetBool(ATTR_IS_APPENDABLE, c.appendable);
    disc->SetLong(ATTR_AUDIO_TRACK_COUNT, c.audio);
    disc->SetLong(ATTR_MODE1_TRACK_COUNT, c.mode1);
    disc->SetLong(ATTR_MODE2XA_TRACK_COUNT, c.mode2);
    EXPECT_EQ(layout.object->CheckImportableDisc(Disc()), c.result);
    std::u16string file;
    EXPECT_EQ(layout.object->ReadImportDiscLayout(Disc(), &file), c.result);
  }
  EXPECT_EQ(layout.object->CheckImportableDisc(nullptr), BO_E_INVALIDARG);
  // The disc still has the last case's content type 10, so BO_E_BUSY rather than
  // BO_E_DISCNOTIMPORTABLE shows that the missing output string is noticed before the disc is
  // judged.
  EXPECT_EQ(layout.object->ReadImportDiscLayout(Disc(), nullptr), BO_E_BUSY);
}

TEST_F(ImportTest, LayoutFileOfThePlainOrCompressedDisc) {
  // Starts with old text to show that the call clears the string even when it finds nothing and
  // still returns BO_OK; callers tell the outcomes apart by the empty path.
  std::u16string file = u"stale";
  // No private folder content: nothing to recover.
  EXPECT_EQ(layout.object->ReadImportDiscLayout(Disc(), &file), BO_OK);
  EXPECT_EQ(file, u"");
  // A layout file with neither records is not used.
  WriteLayout(OnDisc("LAYOUT.kfl"), {u"[ProjectSettings]", u"KFLVer=80"});
  EXPECT_EQ(layout.object->ReadImportDiscLayout(Disc(), &file), BO_OK);
  EXPECT_EQ(file, u"");
  EXPECT_EQ(layout.object->FeatureFlags() & (kFeatureCompress | kFeatureEncrypt), 0u);
  // A compressed disc's layout file is read from the disc's own drive.
  WriteLayout(OnDisc("LAYOUT.kfl"), {u"[CompressionInfo]", u"Compression=1"});
  EXPECT_EQ(layout.object->ReadImportDiscLayout(Disc(), &file), BO_OK);
  EXPECT_EQ(file, u"P:\\$BEXIL$\\LAYOUT.kfl");
  EXPECT_NE(layout.object->FeatureFlags() & kFeatureCompress, 0u);
  EXPECT_TRUE(client->errorsSeen.empty());
}

TEST_F(ImportTest, SpannedAndBackupDiscsAreRefused) {
  struct Case {
    const char* what;
    std::u16string_view section, value;
  } cases[] = {
      {"spanned", u"[OverSpanInfo]", u"Disc=1"},
      {"backup", u"[BackUpInfo]", u"Backup Version=1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The compression record is there so that the file would otherwise be accepted: without the
    // spanned or backup section it gives BO_OK and a path, as the test above shows.
    WriteLayout(OnDisc("LAYOUT.kfl"), {c.section, c.value, u"[CompressionInfo]", u"Compression=1"});
    std::u16string file;
    EXPECT_EQ(layout.object->ReadImportDiscLayout(Disc(), &file), BO_E_NOTSUPPORTED);
    EXPECT_EQ(file, u"");
  }
}

TEST_F(ImportTest, EncipheredDiscWithPlainLayoutFileChecksThePasswordAgainstItsId) {
  WriteLayout(OnDisc("LAYOUT.kfl"), {u"[CryptInfo]", u"Encryption=1", u"Provider=Pyrel", u"Disguised=0"});
  const std::string plainId = scratch / "id.txt";
  // The content does not matter beyond being enciphered: the password is tried on "Encrypt.id",
  // because the layout file itself is in clear and cannot tell a right password from a wrong one.
  ASSERT_EQ(plat::WriteWholeFileW(plat::ToWindowsPath(plainId), "id", 2), 0u);
  std::u16string file;
  // "Encrypt.id" missing on the disc: no password can be checked, and none is asked for.
  EXPECT_NE(layout.object->ReadImportDiscLayout(Disc(), &file), BO_OK);
  EXPECT_TRUE(client->errorsSeen.empty());
  Encipher(plainId, OnDisc("Encrypt.id"));
  // An answer is a flag and a password: true gives the password, false cancels.
  client->script = {{true, u"wrong password"}, {true, u"right password"}};
  ASSERT_EQ(layout.object->ReadImportDiscLayout(Disc(), &file), BO_OK);
  // Each question carries the reason for asking: BO_OK the first time, then BO_E_WRONGPASSWORD
  // after the failed try.
  EXPECT_EQ(client->errorsSeen, (std::vector<ULONG>{BO_OK, BO_E_WRONGPASSWORD}));
  EXPECT_EQ(file, u"P:\\$BEXIL$\\LAYOUT.kfl");
  EXPECT_NE(layout.object->FeatureFlags() & kFeatureEncrypt, 0u);
  EXPECT_EQ(layout.object->FeatureFlags() & kFeatureDisguisedNames, 0u);
  EXPECT_EQ(ReadString(layout.object->EngineProject(), AttrCipherProvider), u"Pyrel");
  EXPECT_TRUE(TempIsEmpty());
}

TEST_F(ImportTest, EncipheredLayoutFileIsDecipheredIntoACopyRemovedAfterTheImport) {
  const std::string plain = scratch / "plain.kfl";
  WriteLayout(plain, {u"[CryptInfo]", u"Encryption=1", u"Provider=Pyrel", u"Disguised=1"});
  Encipher(plain, OnDisc("LAYOUT.$cr"));
  // Cancelling after a wrong password still reports the cancel, not the wrong password.
  struct Case {
    const char* what;
    std::vector<PasswordClient::Answer> script;
    HRESULT result;
  } cases[] = {
      {"cancel", {{false, u""}}, BO_E_CANCELLED},
      {"wrong then cancel", {{true, u"wrong password"}, {false, u""}}, BO_E_CANCELLED},
      {"wrong then right", {{true, u"wrong password"}, {true, u"right password"}}, BO_OK},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    client->script = c.script;
    client->errorsSeen.clear();
    std::u16string file;
    EXPECT_EQ(layout.object->ReadImportDiscLayout(Disc(), &file), c.result);
    if (c.result != BO_OK) {
      EXPECT_EQ(file, u"");
      // No deciphered copy may be left when the question is cancelled, whether or not a wrong
      // password was tried first.
      EXPECT_TRUE(TempIsEmpty());
      continue;
    }
    // The copy holds the names in clear: it lives only until the import is over.
    auto host = plat::ToHostPath(file);
    ASSERT_TRUE(host);
    EXPECT_EQ(tmtest::ReadBytes(*host), tmtest::ReadBytes(plain));
    EXPECT_NE(layout.object->FeatureFlags() & kFeatureDisguisedNames, 0u);
    layout.object->RemoveImportLayoutCopy();
    EXPECT_TRUE(TempIsEmpty());
  }
}

// --- name recovery ---

class NameRecoveryTest : public SpecialFilesTest {
 protected:
  InterfacePtr<ILayoutNode> AddFile(IFolderNode* folder, const char16_t* name, bool imported) {
    InterfacePtr<ILayoutNode> node;
    // The counter gives each node a source file of its own, "src/0", "src/1" and so on, so no two
    // nodes share a path.
    EXPECT_EQ(folder->AddSingleFile(Source("src/" + std::to_string(m_sources++)).c_str(), name, nullptr, node.Put()),
              BO_OK);
    if (node) node->SetBool(ATTR_FILE_IS_IMPORTED, imported);
    return node;
  }
  InterfacePtr<IFolderNode> AddFolder(IFolderNode* parent, const char16_t* name, bool imported) {
    InterfacePtr<IFolderNode> folder;
    EXPECT_EQ(parent->AddSingleFolder(name, nullptr, folder.Put()), BO_OK);
    if (folder) folder->SetBool(ATTR_FILE_IS_IMPORTED, imported);
    return folder;
  }
  // A tree line maps the name on the disc to the original one, and its path comes from the path
  // table: "F0000001.$cr" becomes "report.txt" from entry 1, "D:\Docs\". Files after the
  // "<D0000001>=<Docs>" line belong to that folder. The records with ".." and "a\b" offer names
  // that must not be used.
  std::u16string LayoutFile() {
    const std::string path = scratch / "disc-layout.kfl";
    tmtest::ProjectFileBuilder builder;
    builder.Head().Lines({
        u"[CryptInfo]", u"Encryption=1", u"Provider=Pyrel", u"Disguised=1", u"", u"[DiscLayout]",
        u"Layout=embedded", u":LAYOUT", u":PATHTABLE", u"1=D:\\Docs\\", u":/PATHTABLE", u":TREE",
        u"\"F0000001.$cr\"=\"report.txt\",*1,#1,T1,S10,,,,",
        u"\"keep.txt\"=\"keep.txt\",*1,#1,T1,S10,,,,",
        u"\"F0000002.$cr\"=\"..\",*1,#1,T1,S10,,,,",
        u"\"F0000004.$cr\"=\"a\\b\",*1,#1,T1,S10,,,,",
        u"<D0000001>=<Docs>",
        u"\"F0000003.$cr\"=\"inner.txt\",*1,#1,T1,S20,,,,",
        u"\"F0000005.$cr\"=\"taken.txt\",*1,#1,T1,S20,,,,",
        u":/TREE", u":/LAYOUT",
    });
    EXPECT_TRUE(builder.WriteTo(path));
    return plat::ToWindowsPath(path);
  }
  InterfacePtr<IProjectEngine> Project() {
    InterfacePtr<IProjectEngine> project;
    project.Assign(layout.object->EngineProject());
    return project;
  }
  int m_sources = 0;
};

TEST_F(NameRecoveryTest, HiddenNamesComeBackAndCarriedFilesStay) {
  // The current project's own file of a restored name, and a file carried from an earlier
  // session under its own name.
  auto current = AddFile(root.Get(), u"report.txt", false);
  auto hidden = AddFile(root.Get(), u"F0000001.$cr", true);
  auto carried = AddFile(root.Get(), u"keep.txt", true);
  auto dots = AddFile(root.Get(), u"F0000002.$cr", true);
  auto slash = AddFile(root.Get(), u"F0000004.$cr", true);
  // This name looks hidden, but the file is not imported and has no record in the layout file, so
  // it must come through unchanged.
  auto plain = AddFile(root.Get(), u"F0000009.$cr", false);
  auto folder = AddFolder(root.Get(), u"D0000001", true);
  auto inner = AddFile(folder.Get(), u"F0000003.$cr", true);
  AddFile(folder.Get(), u"taken.txt", true);
  auto deeperClash = AddFile(folder.Get(), u"F0000005.$cr", true);
  auto privateFolder = AddFolder(root.Get(), u"$BEXIL$", true);
  AddFile(privateFolder.Get(), u"LAYOUT.kfl", true);

  layout.object->SetFeatureBits(kFeatureEncrypt | kFeatureDisguisedNames);
  ASSERT_EQ(layout.object->RecoverOriginalNames(Project().Get(), LayoutFile()), BO_OK);

  const std::vector<std::u16string> rootNames = Children(root.Get());
  // Compared as a set, because only the names matter here and not their order after files were
  // renamed and replaced. The imported private folder is missing from the list: recovery removes
  // it.
  EXPECT_EQ(std::set<std::u16string>(rootNames.begin(), rootNames.end()),
            (std::set<std::u16string>{u"report.txt", u"keep.txt", u"F0000002.$cr", u"F0000004.$cr", u"F0000009.$cr",
                                      u"Docs"}));
  // The restored file took the place of the one of its name.
  EXPECT_EQ(Child(root.Get(), u"report.txt").Get(), hidden.Get());
  EXPECT_EQ(ReadString(hidden.Get(), ATTR_ORIGINAL_SOURCE_NAME), u"report.txt");
  // The path is put together from the path table's folder and the original name; the scratch file
  // the node was made from no longer appears.
  EXPECT_EQ(ReadString(hidden.Get(), ATTR_LONG_PATH_NAME), u"D:\\Docs\\report.txt");
  EXPECT_EQ(Child(root.Get(), u"keep.txt").Get(), carried.Get());
  EXPECT_EQ(Name(inner.Get()), u"inner.txt");
  EXPECT_EQ(inner->GetLongLong(ATTR_ORIGINAL_FILE_SIZE_IN_BYTES_64_BIT), 0u);
  // A deeper node whose name is taken removes nothing and keeps its hidden name.
  EXPECT_EQ(Name(deeperClash.Get()), u"F0000005.$cr");
  EXPECT_TRUE(Child(folder.Get(), u"taken.txt"));
  // Nothing is left noted for a later pass.
  EXPECT_EQ(ReadString(dots.Get(), AttrOriginalName).value_or(u""), u"");
  EXPECT_EQ(ReadString(slash.Get(), AttrOriginalName).value_or(u""), u"");
}

// Without the disguised bit the folder keeps "D0000001", yet its file is still renamed: the
// folder's record is matched by its disc name even when that name is not changed.
TEST_F(NameRecoveryTest, FolderNamesOnlyWithTheDisguisedFlag) {
  auto folder = AddFolder(root.Get(), u"D0000001", true);
  auto inner = AddFile(folder.Get(), u"F0000003.$cr", true);
  layout.object->SetFeatureBits(kFeatureEncrypt);
  ASSERT_EQ(layout.object->RecoverOriginalNames(Project().Get(), LayoutFile()), BO_OK);
  EXPECT_EQ(Name(folder.Get()), u"D0000001");
  EXPECT_EQ(Name(inner.Get()), u"inner.txt");
}

TEST_F(NameRecoveryTest, WithoutFeaturesOrLayoutFile) {
  auto hidden = AddFile(root.Get(), u"F0000001.$cr", true);
  auto privateFolder = AddFolder(root.Get(), u"$BEXIL$", true);
  // No compression, no encryption: nothing is done, the private folder stays.
  EXPECT_EQ(layout.object->RecoverOriginalNames(Project().Get(), LayoutFile()), BO_OK);
  EXPECT_EQ(Name(hidden.Get()), u"F0000001.$cr");
  EXPECT_TRUE(Child(root.Get(), u"$BEXIL$"));
  // With a feature but no layout file: 1, and the restore-tool entries go all the same.
  layout.object->SetFeatureBits(kFeatureCompress);
  EXPECT_EQ(layout.object->RecoverOriginalNames(Project().Get(), plat::ToWindowsPath(scratch / "none.kfl")), BO_E_BUSY);
  // The failed recovery leaves the file names as they were, although the same call has already
  // taken the private folder out.
  EXPECT_EQ(Name(hidden.Get()), u"F0000001.$cr");
  EXPECT_FALSE(Child(root.Get(), u"$BEXIL$"));
}

TEST(RecoverableNames, HostileNamesAreRefused) {
  struct Case {
    // A string object and not a pointer, as one case has a null character inside: its length of 3
    // is given outright, where a pointer would be read as just "a". Three dots are an ordinary
    // name; only "." and ".." stand for folders.
    std::u16string name;
    bool ok;
  } cases[] = {{u"report.txt", true}, {u"..", false}, {u".", false}, {u"", false}, {u"a\\b", false},
               {u"a/b", false}, {std::u16string(u"a\0b", 3), false}, {u"...", true}};
  for (const Case& c : cases) EXPECT_EQ(IsRecoverableName(c.name), c.ok) << plat::Utf16ToUtf8(c.name);
}

}  // namespace
