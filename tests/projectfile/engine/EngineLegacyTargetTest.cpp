// The legacy reader filling the engine stand-in's own file-system object through the engine
// target: names, offline files, fixed addresses, descriptor texts and the boot object.
#include <gtest/gtest.h>

#include <filesystem>

#include "engine/EngineTestHelpers.h"
#include "platform/Paths.h"
#include "platform/Text.h"
#include "projectfile/EngineLegacyTarget.h"
#include "projectfile/LegacyProjectReader.h"
#include "runtime/AttributeContainerConcreate.h"
#include "runtime/AttributeIds.h"
#include "support/LegacyProjectBuilder.h"
#include "support/ProjectFileBuilder.h"
#include "../legacy/LegacyFakeTarget.h"
#include "runtime/MakeObject.h"

using tmtest::LegacyProjectBuilder;
constexpr auto Text = tmtest::StringOf;

namespace {

// Gives an empty pointer when GetChild fails, which lets the test probe one index past the last
// child to prove that the list ends there.
InterfacePtr<ILayoutNode> Child(IFolderNode* folder, ULONG index) {
  ILayoutNode* child = nullptr;
  InterfacePtr<ILayoutNode> p;
  if (folder->GetChild(index, &child) == BO_OK) p.Attach(child);
  return p;
}

// The engine's tree (a data project's file-system object) and the layout's own attributes.
struct EngineProject {
  enginetest::Tree tree;
  // A reference into the tree above, not a second owner. It must stay declared after tree, and a
  // copied EngineProject would still refer to the tree of the original.
  InterfacePtr<IFileSystemObject>& fileSystem = tree.fileSystem;
  InterfacePtr<IAttributeContainer> layout;
  EngineProject() {
    CAttributeContainerConcreate* container = nullptr;
    MakeObject<CAttributeContainerConcreate>(&container);
    layout.Attach(container);
  }
};

}  // namespace

// Loads a project built in memory with three files and a folder, each file taking a different
// route: one exists on disk, one is missing, and one is the boot image. The checks then read the
// engine tree by position, so the order of the children matters as well as their values.
TEST(EngineLegacyTarget, FillsTheEngineTree) {
  const std::string work = tmtest::FreshTestFolder("EngineLegacy");
  const std::string sourceFolder = work + "/src";
  std::filesystem::create_directories(sourceFolder);
  // The only source file put on disk; its three bytes agree with the size 3 in its entry below.
  // The other two entries have nothing behind them in this folder.
  ASSERT_TRUE(tmtest::WriteBytes(sourceFolder + "/present.txt", {'a', 'b', 'c'}));
  const std::string windowsFolder = plat::Utf16ToUtf8(plat::ToWindowsPath(sourceFolder)) + "\\";

  LegacyProjectBuilder::Folder root;
  root.entry.attributes = 0x10;
  LegacyProjectBuilder::File present, missing, boot;
  present.entry = {u"present.txt", u"PRESENT.TXT", u"present.txt", 0x20, 0x01D9, 0x5, 0, 3, 0, 0};
  // The flag and the location come back as two attributes, the fixed-address flag and the address
  // 0x99.
  present.fixed = true;
  present.location = 0x99;
  // With no file to measure, the 4096 checked later can come only from this entry.
  missing.entry = {u"missing.bin", u"MISSING.BIN", u"missing.bin", 0x20, 0x01D9, 0x6, 0, 4096, 0, 0};
  // Has the same file name as the boot record's path further down, though that path points to
  // another folder.
  boot.entry = {u"boot.img", u"BOOT.IMG", u"boot.img", 0x20, 0, 0, 0, 0, 0, 0};
  root.files = {present, missing, boot};
  LegacyProjectBuilder::Folder sub;
  sub.entry = {u"Sub", u"SUB", u"Sub", 0x10, 0, 0, 0, 0, 0, 0};
  root.folders.push_back(sub);

  LegacyProjectBuilder b = tmtest::MinimalDataProjectHead(6);
  // The first text is read back as the publisher and the seventh, LEGACY, as the volume label.
  b.VolumeDescriptor({u"Pub", u"", u"", u"", u"", u"", u"LEGACY", u"", u"xxxxxxxxxxxJ"}, 1, 2, 1)
      .FlatNameTable({windowsFolder})
      .VolumeTexts({"OLD_DISC"})
      .FolderTree(root)
      .DataEnd()
      .BootRecord(u"Z:\\elsewhere\\boot.img", 2, 0x7C0, 4, {9, 8, 7})
      .Trailer(0x30);

  EngineProject project;
  // The work folder is where the target must write the boot image, as the last checks confirm.
  CEngineLegacyTarget target(project.layout.Get(), project.fileSystem.Get(), work);
  CLegacyProjectReader reader;
  ASSERT_EQ(reader.LoadBytes(b.Data(), &target), BO_OK);

  EXPECT_EQ(Text(project.fileSystem.Get(), ATTR_VOLUME_LABEL), u"LEGACY");
  EXPECT_EQ(Text(project.fileSystem.Get(), ATTR_PUBLISHER_ID), u"Pub");
  IFolderNode* rootFolder = nullptr;
  ASSERT_EQ(project.fileSystem->GetRootFolder(&rootFolder), BO_OK);
  InterfacePtr<IFolderNode> rootPtr;
  // Holds the folder until the test ends, while the checks go on using the raw pointer.
  rootPtr.Attach(rootFolder);

  // boot.img was removed again: the boot image is the project's own file now.
  InterfacePtr<ILayoutNode> first = Child(rootFolder, 0);
  ASSERT_TRUE(first);
  EXPECT_EQ(Text(first.Get(), ATTR_LONG_NAME), u"present.txt");
  EXPECT_TRUE(first->GetBool(ATTR_FILE_AT_FIXED_LBN));
  EXPECT_EQ(first->GetLong(ATTR_FILE_FOLDER_AT_LBN), 0x99u);
  InterfacePtr<ILayoutNode> second = Child(rootFolder, 1);
  ASSERT_TRUE(second);
  EXPECT_EQ(Text(second.Get(), ATTR_LONG_NAME), u"missing.bin");
  EXPECT_EQ(second->GetLongLong(ATTR_FILE_SIZE_IN_BYTES_64_BIT), 4096u);
  // The label from the project's volume texts is set on the offline file's own node, apart from
  // the disc's label LEGACY.
  EXPECT_EQ(Text(second.Get(), ATTR_VOLUME_LABEL), u"OLD_DISC");
  InterfacePtr<ILayoutNode> third = Child(rootFolder, 2);
  ASSERT_TRUE(third);
  EXPECT_EQ(Text(third.Get(), ATTR_LONG_NAME), u"Sub");
  // Four items went in and three remain: present.txt, missing.bin and Sub. An empty index 3 shows
  // that boot.img isn't merely further down the list.
  EXPECT_FALSE(Child(rootFolder, 3));

  IAttributeContainer* bootInfo = target.BootInfo();
  ASSERT_NE(bootInfo, nullptr);
  EXPECT_EQ(bootInfo->GetLong(ATTR_LOAD_SEGMENT), 0x7C0u);
  // The file's name is left open; only its folder and its bytes 9, 8, 7 are fixed, and those bytes
  // come from the boot record, not from a source file.
  const auto written = plat::ToHostPath(Text(bootInfo, ATTR_FILE_NAME));
  ASSERT_TRUE(written.has_value());
  EXPECT_EQ(std::filesystem::path(*written).parent_path(), std::filesystem::path(work));
  EXPECT_EQ(tmtest::ReadBytes(*written), (std::vector<uint8_t>{9, 8, 7}));
}
