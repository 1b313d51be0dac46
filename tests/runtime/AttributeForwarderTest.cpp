/*
 * Checks the classes that offer the attribute container interface by passing calls on to a store
 * they own or, in one case, to no target at all. Objects come from MakeObject with one reference,
 * held by an InterfacePtr, and the last release destroys the object together with its store and
 * the references in it. One local class adds an extra interface and a method of its own; another
 * has no target and must still give defined results.
 */
#include <gtest/gtest.h>

#include <string>

#include "AttributeTestObjects.h"
#include "runtime/AttributeContainerConcreate.h"
#include "runtime/InterfacePtr.h"
#include "runtime/MakeObject.h"
#include "runtime/SharedAllocator.h"

namespace {

using attrtest::CountedThing;
using attrtest::IAttrTestThing;

struct IFwdMain : IAttributeContainer {
  using Base = IAttributeContainer;
  static constexpr GUID kIid = {0x6E2D8C01, 0x4F0A, 0x4C7E, {0x9A, 0x10, 0x3B, 0x55, 0x21, 0x7C, 0x00, 0x01}};
  virtual ULONG Twice(ULONG id) = 0;
};
struct IFwdExtra : IBoUnknown {
  using Base = IBoUnknown;
  static constexpr GUID kIid = {0x6E2D8C01, 0x4F0A, 0x4C7E, {0x9A, 0x10, 0x3B, 0x55, 0x21, 0x7C, 0x00, 0x02}};
  virtual int Extra() = 0;
};

// Counts destructor runs of CFwdThing. It is shared by the whole process, so a test that reads it
// sets it to 0 first.
int g_destroyed = 0;

// Names its main interface first and the additional one after it. The base supplies the container
// methods, so Twice and Extra are the interface methods left to write here.
class CFwdThing : public CAttributeForwarder<CFwdThing, IFwdMain, IFwdExtra> {
 public:
  static constexpr const char16_t* kClassName = u"CFwdThing";
  ~CFwdThing() override { ++g_destroyed; }
  // GetLong is the forwarded method, so the value comes from the object's store: 21 set under the
  // id gives 42.
  ULONG Twice(ULONG id) override { return GetLong(id) * 2; }
  int Extra() override { return 7; }
};

TEST(AttributeForwarderTest, ConcreateForwardsToItsStore) {
  InterfacePtr<CAttributeContainerConcreate> container;
  ASSERT_EQ(MakeObject<CAttributeContainerConcreate>(container.Put()), BO_OK);
  ASSERT_EQ(container->SetLong(0x2000001, 12), BO_OK);
  EXPECT_EQ(container->GetLong(0x2000001), 12u);
  EXPECT_EQ(container->GetAttributeCount(), 1u);
  EXPECT_EQ(container->SetBool(0x2000001, true), BO_E_INVALIDARG);  // the store's results come back unchanged
  EXPECT_STREQ(container->GetAttributeName(0x1), "BOOL: Can Write Track-At-Once");
  EXPECT_EQ(std::u16string(container->GetClassName()), u"CAttributeContainerConcreate");
}

TEST(AttributeForwarderTest, QueryInterfaceFollowsTheObjectBase) {
  InterfacePtr<CAttributeContainerConcreate> container;
  ASSERT_EQ(MakeObject<CAttributeContainerConcreate>(container.Put()), BO_OK);
  auto* object = static_cast<CAttributeContainerConcreate*>(container.Get());
  for (const GUID& iid : {IBoUnknown::kIid, ISharedAllocator::kIid, IAttributeContainer::kIid}) {
    void* out = nullptr;
    ASSERT_EQ(container->QueryInterface(iid, &out), BO_OK);
    EXPECT_EQ(out, static_cast<void*>(container.Get()));
    // One reference belongs to container and one to the pointer just queried, which the Release
    // below gives back so that each pass starts from 1.
    EXPECT_EQ(object->RefCount(), 2);
    static_cast<IBoUnknown*>(out)->Release();
  }
  void* out = nullptr;
  // An unknown IID gives E_NOINTERFACE here, while a bare AttributeStore answers BO_E_NOTFOUND, so
  // the object's own QueryInterface is the one that replies.
  EXPECT_EQ(container->QueryInterface(IAttrTestThing::kIid, &out), E_NOINTERFACE);
  EXPECT_EQ(out, nullptr);
}

TEST(AttributeForwarderTest, ExtraInterfacesAndMethodsOfTheClass) {
  g_destroyed = 0;
  {
    // The pointers in this block all end with it, so the object is gone before g_destroyed is
    // read. A count of 1 means that the references taken through each interface went back to the
    // same object.
    InterfacePtr<CFwdThing> main;
    ASSERT_EQ(MakeObject<CFwdThing>(main.Put()), BO_OK);
    main->SetLong(0x2000002, 21);
    EXPECT_EQ(main->Twice(0x2000002), 42u);
    InterfacePtr<IFwdExtra> extra(main);
    ASSERT_TRUE(extra);
    EXPECT_EQ(extra->Extra(), 7);
    InterfacePtr<IAttributeContainer> container(main);
    ASSERT_TRUE(container);
    EXPECT_EQ(container->GetLong(0x2000002), 21u);
  }
  EXPECT_EQ(g_destroyed, 1);
}

TEST(AttributeForwarderTest, LastReleaseDestroysTheStoreWithItsEntries) {
  // Declared outside the block because it must outlive the container that holds it. Its count is 1
  // by itself and 2 while the entry's queried reference exists.
  CountedThing thing;
  {
    InterfacePtr<CAttributeContainerConcreate> container;
    ASSERT_EQ(MakeObject<CAttributeContainerConcreate>(container.Put()), BO_OK);
    container->AddInterface(IAttrTestThing::kIid, &thing, true);
    container->SetString(0x4000001, u"gone with the object");
    EXPECT_EQ(thing.Count(), 2);
  }
  EXPECT_EQ(thing.Count(), 1);
}

// A copy handed out by one object may be freed through another object's Free and through
// SharedFree, with or without the engine's allocator.
TEST(AttributeForwarderTest, CopiesAreFreedThroughAnyObject) {
  InterfacePtr<CAttributeContainerConcreate> first;
  InterfacePtr<CAttributeContainerConcreate> second;
  ASSERT_EQ(MakeObject<CAttributeContainerConcreate>(first.Put()), BO_OK);
  ASSERT_EQ(MakeObject<CAttributeContainerConcreate>(second.Put()), BO_OK);
  first->SetString(0x4000002, u"shared heap");
  ULONG values[] = {1, 2};
  first->SetLongArray(0x3000001, values, 2);
  char16_t* text = nullptr;
  ASSERT_EQ(first->GetString(0x4000002, &text), BO_OK);
  second->Free(text);
  ULONG* array = nullptr;
  ULONG count = 0;
  ASSERT_EQ(first->GetLongArray(0x3000001, &array, &count), BO_OK);
  SharedFree(array);
  EXPECT_EQ(second->Free(nullptr), SharedFree(nullptr));
}

// A level whose target is not there (a project without its engine project): every forwarded
// method answers BO_E_NOTREADY with its outputs cleared, the value methods 0, false or null, and nothing
// is dereferenced.
class CNoTarget : public CAttributeForwardingTo<CNoTarget, IAttributeContainer> {
 public:
  static constexpr const char16_t* kClassName = u"CNoTarget";
  // Alloc and Free are supplied by the class and use the shared heap directly, so they do not
  // depend on a target.
  void* Alloc(ULONG bytes) override { return SharedAlloc(bytes); }
  HRESULT Free(void* p) override { return SharedFree(p); }
};

TEST(AttributeForwarderTest, NoTargetAnswersNotReadyWithOutputsCleared) {
  InterfacePtr<CNoTarget> object;
  ASSERT_EQ(MakeObject<CNoTarget>(object.Put()), BO_OK);
  IAttributeContainer* c = object.Get();
  EXPECT_EQ(c->GetAttributeCount(), 0u);
  EXPECT_EQ(c->GetAttributeName(0x2000001), nullptr);
  EXPECT_EQ(c->GetLong(0x2000001), 0u);
  EXPECT_FALSE(c->GetBool(0x1));
  EXPECT_EQ(c->GetLongLong(0x2000001), 0u);
  EXPECT_EQ(c->GetInterfaceEntryCount(), 0u);
  EXPECT_EQ(c->GetInterfaceCount(IAttributeContainer::kIid), 0u);
  EXPECT_EQ(c->CopyAttribute(0x2000001, c), 0u);

  // Outputs start at 9 or at some non-null address, so a method that forgot to clear them would be
  // noticed. The cast addresses are never read through.
  ULONG id = 9, type = 9, count = 9, size = 9;
  ULONG* longs = &count;
  char16_t* text = reinterpret_cast<char16_t*>(&count);
  BYTE* data = reinterpret_cast<BYTE*>(&count);
  void* out = &count;
  ULONGLONG* wides = reinterpret_cast<ULONGLONG*>(&count);
  void** pointers = &out;
  EXPECT_EQ(c->GetAttributeByIndex(0, &id, &type), BO_E_NOTREADY);
  EXPECT_EQ(id + type, 0u);
  EXPECT_EQ(c->GetLongArray(0x3000001, &longs, &count), BO_E_NOTREADY);
  EXPECT_EQ(longs, nullptr);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(c->GetString(0x4000001, &text), BO_E_NOTREADY);
  EXPECT_EQ(text, nullptr);
  EXPECT_EQ(c->GetData(0x1000001, &data, &size), BO_E_NOTREADY);
  EXPECT_EQ(data, nullptr);
  EXPECT_EQ(size, 0u);
  EXPECT_EQ(c->GetLongLongArray(0x7000001, &wides, &count), BO_E_NOTREADY);
  EXPECT_EQ(wides, nullptr);
  EXPECT_EQ(c->GetPointerArray(0x9000001, &pointers, &count), BO_E_NOTREADY);
  EXPECT_EQ(pointers, nullptr);
  EXPECT_EQ(c->GetPtr(0x20000CE, &out), BO_E_NOTREADY);
  EXPECT_EQ(out, nullptr);
  // GetPtr has just cleared out, so it is set again; otherwise the null check after GetInterface
  // would prove nothing.
  out = &count;
  EXPECT_EQ(c->GetInterface(IAttributeContainer::kIid, 0, &out), BO_E_NOTREADY);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(c->GetString(0x4000001, nullptr), BO_E_NOTREADY);  // a null output is passed over

  // Setters have no outputs, so the result code is all there is to check. Null blocks of size 0
  // get the same answer as real input.
  const ULONG one = 1;
  EXPECT_EQ(c->SetLong(0x2000001, 1), BO_E_NOTREADY);
  EXPECT_EQ(c->SetBool(0x1, true), BO_E_NOTREADY);
  EXPECT_EQ(c->SetLongArray(0x3000001, &one, 1), BO_E_NOTREADY);
  EXPECT_EQ(c->SetString(0x4000001, u"x"), BO_E_NOTREADY);
  EXPECT_EQ(c->SetData(0x1000001, nullptr, 0), BO_E_NOTREADY);
  EXPECT_EQ(c->AddInterface(IAttributeContainer::kIid, c, false), BO_E_NOTREADY);
  EXPECT_EQ(c->SetLongLong(0x2000001, 1), BO_E_NOTREADY);
  EXPECT_EQ(c->SetLongLongArray(0x7000001, nullptr, 0), BO_E_NOTREADY);
  EXPECT_EQ(c->SetPtr(0x20000CE, c), BO_E_NOTREADY);
  EXPECT_EQ(c->SetPointerArray(0x9000001, nullptr, 0), BO_E_NOTREADY);
  EXPECT_EQ(c->Clear(), BO_E_NOTREADY);
  EXPECT_EQ(c->RemoveInterface(IAttributeContainer::kIid, c), BO_E_NOTREADY);
}

}  // namespace
