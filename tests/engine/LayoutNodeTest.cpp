// The layout node's two parts: the tree holds its children by counted pointers, so a node the
// caller keeps outlives the folder it was taken from; a node's reads without a store of its own
// answer as an empty store, and its first write makes one.
#include <gtest/gtest.h>

#include "EngineTestHelpers.h"
#include "runtime/ResultCodes.h"
#include "platform/Text.h"

#include <vector>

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

namespace {

// The enumeration hands out a folder's children in order, batch by batch, each with the values
// the node keeps itself, and says which nodes carry further attributes.
TEST(LayoutNode, EnumChildrenHandsOutChildrenWithTheirValues) {
  Tree tree;
  InterfacePtr<IFolderNode> folder;
  ASSERT_EQ(tree.root->AddSingleFolder(u"Dir", u"", folder.Put()), BO_OK);
  InterfacePtr<ILayoutNode> plain;
  ASSERT_EQ(AddOffline(tree.root.Get(), u"plain.bin", 10, plain.Put()), BO_OK);
  InterfacePtr<ILayoutNode> marked;
  ASSERT_EQ(AddOffline(tree.root.Get(), u"marked.bin", 20, marked.Put()), BO_OK);
  ASSERT_EQ(marked->SetBool(ATTR_FILE_IS_IMPORTED, true), BO_OK);
  ASSERT_EQ(plain->SetLong(ATTR_ATTRIBUTES, 0x2), BO_OK);
  ASSERT_EQ(plain->SetLongLong(ATTR_FILETIME_64_BIT, 0x01D0000000000123ull), BO_OK);

  struct Case {
    const char* name;
    ULONG first;
    ULONG capacity;
    std::vector<std::u16string> names;
  };
  const Case cases[] = {
      {"all at once", 0, 8, {u"Dir", u"plain.bin", u"marked.bin"}},
      {"a batch", 0, 2, {u"Dir", u"plain.bin"}},
      {"from the middle", 1, 8, {u"plain.bin", u"marked.bin"}},
      {"the last one", 2, 1, {u"marked.bin"}},
      {"from the end on", 3, 8, {}},
      {"far past the end", 1000, 8, {}},
      {"no room", 0, 0, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LayoutChildEntry entries[8];
    ULONG count = 99;
    ASSERT_EQ(tree.root->EnumChildren(c.first, c.capacity, entries, &count), BO_OK);
    ASSERT_EQ(count, c.names.size());
    for (ULONG i = 0; i < count; ++i) {
      InterfacePtr<ILayoutNode> node;
      node.Attach(entries[i].node);
      EXPECT_EQ(ReadString(node.Get(), ATTR_LONG_NAME).value_or(u""), c.names[i]);
      EXPECT_EQ(entries[i].type, node->GetLong(ATTR_NODE_TYPE));
      EXPECT_EQ(entries[i].attributes, node->GetLong(ATTR_ATTRIBUTES));
      EXPECT_EQ(entries[i].time, node->GetLongLong(ATTR_FILETIME_64_BIT));
      EXPECT_EQ(entries[i].size, entries[i].type == kNodeTypeFolder ? 0u : node->GetLongLong(ATTR_FILE_SIZE_IN_BYTES_64_BIT));
      EXPECT_EQ(entries[i].otherAttributes != 0, node.Get() == marked.Get()) << plat::Utf16ToUtf8(c.names[i]);
    }
  }
  // Each entry's node holds a reference of its own, which the loop above gave back: a missing
  // one would free the nodes under the tree.
  LayoutChildEntry entry;
  ULONG count = 0;
  // Refusals: no count, entries missing for a capacity, a file.
  EXPECT_EQ(tree.root->EnumChildren(0, 1, &entry, nullptr), BO_E_INVALIDARG);
  EXPECT_EQ(tree.root->EnumChildren(0, 1, nullptr, &count), BO_E_INVALIDARG);
  InterfacePtr<IFolderNode> asFolder;
  if (asFolder.QueryFrom(plain) == BO_OK) {
    EXPECT_EQ(asFolder->EnumChildren(0, 1, &entry, &count), E_NOINTERFACE);
    EXPECT_EQ(count, 0u);
  }
}

}  // namespace
