// Copies of attributes in the engine: a copied layout node keeps the ids carried as pointers
// and takes a new value under them, and the copy of every attribute carries 64-bit, pointer
// and pointer-array values and counts only what it copied.
#include <gtest/gtest.h>

#include "EngineTestHelpers.h"
#include "runtime/AttributeStore.h"
#include "runtime/ResultCodes.h"

using namespace enginetest;

namespace {

// The ids the system carries as pointers although their type bits say ULONG.
constexpr ULONG kPointerIds[] = {ATTR_DATA_STREAM_POINTER, ATTR_POINTER_TO_A_WIN32_FIND_DATAW_STRUCTURE_FOR_ADDING_OFFLINE_FILES,
                                 ATTR_POINTER_TO_FILENODE_THAT_IS_A_MASTER, ATTR_HANDLE_VALUE};

// The value starts as 1, neither null nor the address of a test variable, so a GetPtr that reports
// success without writing is noticed.
void* PtrOf(IAttributeContainer* object, ULONG id) {
  void* value = reinterpret_cast<void*>(1);
  EXPECT_EQ(object->GetPtr(id, &value), BO_OK);
  return value;
}

// The four pointer ids are tried on a file and on a folder, eight rounds in all. A copy that went
// by the type bits would treat the addresses as ULONG values.
TEST(AttributeCopy, CopiedNodeKeepsPointerIdsAndTakesNewOnes) {
  int first = 0, second = 0;
  for (bool folder : {false, true}) {
    for (ULONG id : kPointerIds) {
      SCOPED_TRACE(::testing::Message() << (folder ? "folder" : "file") << " id 0x" << std::hex << id);
      // Fresh trees in each round keep a value set under one id from showing up in the next, and
      // two separate trees make sure the node is copied across.
      Tree source, target;
      InterfacePtr<ILayoutNode> node;
      if (folder) {
        InterfacePtr<IFolderNode> made;
        ASSERT_EQ(source.root->AddSingleFolder(u"Dir", u"", made.Put()), BO_OK);
        // The folder is held through its ILayoutNode base so that the rest of the round is the
        // same for files and folders.
        node = InterfacePtr<ILayoutNode>(static_cast<ILayoutNode*>(made.Get()));
      } else {
        ASSERT_EQ(AddOffline(source.root.Get(), u"a.bin", 10, node.Put()), BO_OK);
      }
      ASSERT_EQ(node->SetPtr(id, &first), BO_OK);

      InterfacePtr<ILayoutNode> copy;
      ASSERT_EQ(target.root->AddExistingNode(node.Get(), copy.Put()), BO_OK);
      EXPECT_EQ(PtrOf(copy.Get(), id), &first);
      // Setting again on the copy shows that the id still accepts pointers there, and that source
      // and copy do not share one slot.
      EXPECT_EQ(copy->SetPtr(id, &second), BO_OK);
      EXPECT_EQ(PtrOf(copy.Get(), id), &second);
      EXPECT_EQ(PtrOf(node.Get(), id), &first);  // the source keeps its own
    }
  }
}

// The numbers need more than 32 bits on purpose: 1 << 33 or 1 << 40 cut to a ULONG would read as
// 0, so a narrowed copy cannot pass.
TEST(AttributeCopy, CopiedNodeKeepsEveryValueTypeOfItsOwnStore) {
  Tree source, target;
  InterfacePtr<ILayoutNode> node;
  ASSERT_EQ(AddOffline(source.root.Get(), u"a.bin", 10, node.Put()), BO_OK);
  int a = 0, b = 0;
  void* const pointers[] = {&a, &b};
  const ULONGLONG wide[] = {1ull << 40, 7};
  ASSERT_EQ(node->SetLongLong(0x16600001, 1ull << 33), BO_OK);  // a private 64-bit value
  ASSERT_EQ(node->SetLongLongArray(0x17600002, wide, 2), BO_OK);
  ASSERT_EQ(node->SetPointerArray(0x19600003, pointers, 2), BO_OK);
  InterfacePtr<ILayoutNode> copy;
  ASSERT_EQ(target.root->AddExistingNode(node.Get(), copy.Put()), BO_OK);
  EXPECT_EQ(copy->GetLongLong(0x16600001), 1ull << 33);
  ULONGLONG* wideCopy = nullptr;
  void** pointerCopy = nullptr;
  ULONG count = 0;
  ASSERT_EQ(copy->GetLongLongArray(0x17600002, &wideCopy, &count), BO_OK);
  ASSERT_EQ(count, 2u);
  EXPECT_EQ(wideCopy[0], 1ull << 40);
  // The getters hand out an array that the caller gives back through the same object's Free.
  copy->Free(wideCopy);
  ASSERT_EQ(copy->GetPointerArray(0x19600003, &pointerCopy, &count), BO_OK);
  ASSERT_EQ(count, 2u);
  // What is copied is the address itself: the entry still points at the local variable b, not at a
  // duplicate of it.
  EXPECT_EQ(pointerCopy[1], &b);
  copy->Free(pointerCopy);
}

// The eight calls below set one attribute for each kind of value: number, flag, text, number
// array, 64-bit number, 64-bit array, pointer and pointer array. The expected count of 8 therefore
// means that none was dropped.
TEST(AttributeCopy, CopyOfEveryAttributeCarriesEachTypeAndCountsWhatItCopied) {
  AttributeStore source;
  auto target = Make<IProjectEngine>(CLSID_EngineDataProject);
  ASSERT_TRUE(target);
  int a = 0, b = 0;
  void* const pointers[] = {&a, &b};
  const ULONGLONG wide[] = {1ull << 40, 7};
  const ULONG narrow[] = {5, 6};
  source.SetLong(0x12600001, 7);
  source.SetBool(0x10600002, true);
  source.SetString(0x14600003, u"text");
  source.SetLongArray(0x13600004, narrow, 2);
  source.SetLongLong(0x16600005, 1ull << 35);
  source.SetLongLongArray(0x17600006, wide, 2);
  source.SetPtr(ATTR_DATA_STREAM_POINTER, &a);
  source.SetPointerArray(0x19600007, pointers, 2);
  ASSERT_EQ(target->CopyAllAttributes(&source), 8u);
  EXPECT_EQ(target->GetLongLong(0x16600005), 1ull << 35);
  EXPECT_EQ(PtrOf(target.Get(), ATTR_DATA_STREAM_POINTER), &a);
  void** pointerCopy = nullptr;
  ULONG count = 0;
  ASSERT_EQ(target->GetPointerArray(0x19600007, &pointerCopy, &count), BO_OK);
  ASSERT_EQ(count, 2u);
  EXPECT_EQ(pointerCopy[0], &a);
  target->Free(pointerCopy);
  ULONGLONG* wideCopy = nullptr;
  ASSERT_EQ(target->GetLongLongArray(0x17600006, &wideCopy, &count), BO_OK);
  ASSERT_EQ(count, 2u);
  EXPECT_EQ(wideCopy[0], 1ull << 40);
  target->Free(wideCopy);

  // What the target refuses (another type already under the id) and empty values are not
  // counted.
  auto refusing = Make<IProjectEngine>(CLSID_EngineDataProject);
  // A number is put under the pointer's id first, so the pointer from the source meets a value of
  // another type.
  refusing->SetLong(ATTR_DATA_STREAM_POINTER, 1);
  source.SetLongArray(0x13600008, nullptr, 0);
  // The source now holds nine entries: the eight from before and the empty array. The refused
  // pointer and the empty array drop out, which leaves 7.
  EXPECT_EQ(refusing->CopyAllAttributes(&source), 7u);
  // The refusal leaves the target's earlier value in place.
  EXPECT_EQ(refusing->GetLong(ATTR_DATA_STREAM_POINTER), 1u);
}

}  // namespace
