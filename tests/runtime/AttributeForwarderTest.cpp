#include <gtest/gtest.h>

#include <string>

#include "AttributeTestObjects.h"
#include "runtime/AttributeContainerConcreate.h"
#include "runtime/InterfacePtr.h"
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

int g_destroyed = 0;

class CFwdThing : public CAttributeForwarder<CFwdThing, IFwdMain, IFwdExtra> {
 public:
  static constexpr const char16_t* kClassName = u"CFwdThing";
  ~CFwdThing() override { ++g_destroyed; }
  ULONG Twice(ULONG id) override { return GetLong(id) * 2; }
  int Extra() override { return 7; }
};

TEST(AttributeForwarderTest, ConcreateForwardsToItsStore) {
  InterfacePtr<IAttributeContainer> container;
  ASSERT_EQ(CreateAttributeContainer(container.Put()), 0u);
  ASSERT_EQ(container->SetLong(0x2000001, 12), 0u);
  EXPECT_EQ(container->GetLong(0x2000001), 12u);
  EXPECT_EQ(container->GetAttributeCount(), 1u);
  EXPECT_EQ(container->SetBool(0x2000001, true), 4u);  // the store's results come back unchanged
  EXPECT_STREQ(container->GetAttributeName(0x1), "BOOL: Can Write Track-At-Once");
  auto* object = static_cast<CAttributeContainerConcreate*>(container.Get());
  EXPECT_TRUE(object->HasStore());
  EXPECT_EQ(std::u16string(object->GetClassName()), u"CAttributeContainerConcreate");
}

TEST(AttributeForwarderTest, QueryInterfaceFollowsTheObjectBase) {
  InterfacePtr<IAttributeContainer> container;
  ASSERT_EQ(CreateAttributeContainer(container.Put()), 0u);
  auto* object = static_cast<CAttributeContainerConcreate*>(container.Get());
  for (const GUID& iid : {IBoUnknown::kIid, ISharedAllocator::kIid, IAttributeContainer::kIid}) {
    void* out = nullptr;
    ASSERT_EQ(container->QueryInterface(iid, &out), 0u);
    EXPECT_EQ(out, static_cast<void*>(container.Get()));
    EXPECT_EQ(object->RefCount(), 2);
    static_cast<IBoUnknown*>(out)->Release();
  }
  void* out = nullptr;
  EXPECT_EQ(container->QueryInterface(IAttrTestThing::kIid, &out), E_NOINTERFACE);
  EXPECT_EQ(out, nullptr);
}

TEST(AttributeForwarderTest, ExtraInterfacesAndMethodsOfTheClass) {
  g_destroyed = 0;
  {
    InterfacePtr<IFwdMain> main;
    ASSERT_EQ(CreateAttributeObject<CFwdThing>(main.Put()), 0u);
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
  CountedThing thing;
  {
    InterfacePtr<IAttributeContainer> container;
    ASSERT_EQ(CreateAttributeContainer(container.Put()), 0u);
    container->AddInterface(IAttrTestThing::kIid, &thing, true);
    container->SetString(0x4000001, u"gone with the object");
    EXPECT_EQ(thing.Count(), 2);
  }
  EXPECT_EQ(thing.Count(), 1);
}

// A copy handed out by one object may be freed through another object's Free and through
// SharedFree, with or without the engine's allocator.
TEST(AttributeForwarderTest, CopiesAreFreedThroughAnyObject) {
  InterfacePtr<IAttributeContainer> first;
  InterfacePtr<IAttributeContainer> second;
  ASSERT_EQ(CreateAttributeContainer(first.Put()), 0u);
  ASSERT_EQ(CreateAttributeContainer(second.Put()), 0u);
  first->SetString(0x4000002, u"shared heap");
  ULONG values[] = {1, 2};
  first->SetLongArray(0x3000001, values, 2);
  char16_t* text = nullptr;
  ASSERT_EQ(first->GetString(0x4000002, &text), 0u);
  second->Free(text);
  ULONG* array = nullptr;
  ULONG count = 0;
  ASSERT_EQ(first->GetLongArray(0x3000001, &array, &count), 0u);
  SharedFree(array);
  EXPECT_EQ(second->Free(nullptr), SharedFree(nullptr));
}

}  // namespace
