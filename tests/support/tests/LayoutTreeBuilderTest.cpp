// The layout-tree builder gives the shapes it names, with offline files carrying their record.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "runtime/ReadAttribute.h"
#include "runtime/ResultCodes.h"
#include "support/LayoutTreeBuilder.h"

namespace {

std::vector<std::u16string> ChildNames(IFolderNode* folder) {
  std::vector<std::u16string> names;
  for (ULONG i = 0; i < folder->GetLong(ATTR_NUMBER_OF_NODES_IN_FOLDER); ++i) {
    InterfacePtr<ILayoutNode> child;
    folder->GetChild(i, child.Put());
    names.push_back(ReadString(child.Get(), ATTR_LONG_NAME).value_or(u"<none>"));
  }
  return names;
}

// The child at index as a folder. Callers assert the result before they use it, as a child that is
// not a folder has no such interface to give.
InterfacePtr<IFolderNode> ChildFolder(IFolderNode* folder, ULONG index) {
  InterfacePtr<ILayoutNode> child;
  folder->GetChild(index, child.Put());
  InterfacePtr<IFolderNode> sub;
  sub.QueryFrom(child);
  return sub;
}

// The folder sits between two files at the root and after a file in sub, so a tree that sorted
// folders first or listed them apart would not match.
TEST(LayoutTreeBuilderTest, MixedTreeInIndexOrder) {
  tmtest::LayoutTree tree;
  ASSERT_TRUE(tree.root);
  tmtest::BuildMixed(tree);
  EXPECT_EQ(ChildNames(tree.root.Get()), (std::vector<std::u16string>{u"a.txt", u"sub", u"b.txt"}));
  auto sub = ChildFolder(tree.root.Get(), 1);
  ASSERT_TRUE(sub);
  EXPECT_EQ(ChildNames(sub.Get()), (std::vector<std::u16string>{u"x.txt", u"deep"}));
  auto deep = ChildFolder(sub.Get(), 1);
  ASSERT_TRUE(deep);
  EXPECT_EQ(ChildNames(deep.Get()), std::vector<std::u16string>{u"y.txt"});
}

TEST(LayoutTreeBuilderTest, OfflineFilesCarryTheirRecordAndSource) {
  tmtest::LayoutTree tree;
  InterfacePtr<ILayoutNode> file;
  // 5000000000 is above 4294967295, the largest 32-bit value, so a size cut to 32 bits on its way
  // would show.
  ASSERT_EQ(tmtest::AddOffline(tree.root.Get(), u"song.wav", 5000000000ull, file.Put(), u"SONG.WAV"), BO_OK);
  EXPECT_EQ(file->GetLongLong(ATTR_FILE_SIZE_IN_BYTES_64_BIT), 5000000000ull);
  EXPECT_EQ(file->GetLongLong(ATTR_FILETIME_64_BIT), tmtest::kOfflineFileTime);
  EXPECT_EQ(ReadString(file.Get(), ATTR_SHORT_NAME), u"SONG.WAV");
  EXPECT_EQ(ReadString(file.Get(), ATTR_LONG_PATH_NAME), u"Z:\\offline\\song.wav");
  InterfacePtr<ILayoutNode> other;
  // A source path given by the caller takes the place of the one built from Z:\offline and the
  // name.
  ASSERT_EQ(tmtest::AddOffline(tree.root.Get(), u"b.dat", 1, other.Put(), u"", u"Z:\\elsewhere\\b.dat"), BO_OK);
  EXPECT_EQ(ReadString(other.Get(), ATTR_LONG_PATH_NAME), u"Z:\\elsewhere\\b.dat");
}

TEST(LayoutTreeBuilderTest, GridOfFoldersAndFiles) {
  tmtest::LayoutTree tree;
  auto folders = tmtest::BuildGrid(tree.root.Get(), 3, 4);
  ASSERT_EQ(folders.size(), 3u);
  EXPECT_EQ(ChildNames(tree.root.Get()), (std::vector<std::u16string>{u"dir0", u"dir1", u"dir2"}));
  EXPECT_EQ(ChildNames(folders[2].Get()),
            (std::vector<std::u16string>{u"file0.dat", u"file1.dat", u"file2.dat", u"file3.dat"}));
  InterfacePtr<ILayoutNode> file;
  folders[1]->GetChild(3, file.Put());
  EXPECT_EQ(ReadString(file.Get(), ATTR_LONG_PATH_NAME), u"Z:\\src\\dir1\\file3.dat");
  EXPECT_EQ(file->GetLongLong(ATTR_FILE_SIZE_IN_BYTES_64_BIT), 4096u);
  // 3 folders of 4 files give 12; the folders themselves are not counted.
  EXPECT_EQ(tree.fileSystem->GetLong(ATTR_FILE_COUNT), 12u);
}

}  // namespace
