// The layout node's two parts: the tree holds its children by counted pointers, so a node the
// caller keeps outlives the folder it was taken from; a node's reads without a store of its own
// answer as an empty store, and its first write makes one.
#include <gtest/gtest.h>

#include "EngineTestHelpers.h"
#include "runtime/ResultCodes.h"

using namespace enginetest;

namespace {

TEST(LayoutNode, HeldChildOutlivesItsRemovedFolder) {
  Tree tree;
  InterfacePtr<IFolderNode> folder;
  ASSERT_EQ(tree.root->AddSingleFolder(u"Dir", u"", folder.Put()), BO_OK);
  InterfacePtr<ILayoutNode> file;
  ASSERT_EQ(AddOffline(folder.Get(), u"kept.bin", 77, file.Put()), BO_OK);
  ASSERT_EQ(tree.root->RemoveChild(0), BO_OK);
  folder = nullptr;  // the folder goes, and with it its reference to the file
  EXPECT_EQ(file->GetLongLong(ATTR_FILE_SIZE_IN_BYTES_64_BIT), 77u);
  InterfacePtr<IFolderNode> parent;
  EXPECT_EQ(file->GetParent(parent.Put()), BO_E_NOTFOUND);
  ULONG index = 0;
  EXPECT_EQ(file->GetIndexInParent(&index), ENGINE_E_NOT_IN_TREE);
  EXPECT_EQ(tree.fileSystem->GetLong(ATTR_FILE_COUNT), 0u);
}

TEST(LayoutNode, ReadsWithoutAStoreAnswerAsAnEmptyOne) {
  Tree tree;
  InterfacePtr<ILayoutNode> file;
  ASSERT_EQ(AddOffline(tree.root.Get(), u"a.bin", 1, file.Put()), BO_OK);
  const ULONG core = file->GetAttributeCount();
  ULONG* values = reinterpret_cast<ULONG*>(1);
  ULONG count = 9;
  EXPECT_EQ(file->GetLongArray(0x13600001, &values, &count), BO_OK);
  EXPECT_EQ(values, nullptr);
  EXPECT_EQ(count, 0u);
  EXPECT_FALSE(file->GetBool(0x10600002));
  void* pointer = &count;
  EXPECT_EQ(file->GetPtr(ATTR_DATA_STREAM_POINTER, &pointer), BO_OK);
  EXPECT_EQ(pointer, nullptr);
  EXPECT_EQ(file->GetAttributeCount(), core);  // reading made nothing
  ASSERT_EQ(file->SetBool(0x10600002, true), BO_OK);
  EXPECT_TRUE(file->GetBool(0x10600002));
  EXPECT_EQ(file->GetAttributeCount(), core + 1);
}

}  // namespace
