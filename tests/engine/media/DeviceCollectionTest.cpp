// The device collection's own methods sit in their own slots after the attribute methods, as
// the interface declares them; emptying its targets leaves its attributes (the temporary
// folder that MakeTempFileName reads) as they are.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>

#include "engine/EngineInterfaces.h"
#include "orvath/OrvathObjects.h"
#include "platform/Paths.h"
#include "platform/Volumes.h"
#include "runtime/AttributeIds.h"
#include "runtime/ClassIds.h"
#include "runtime/InterfacePtr.h"
#include "runtime/OrvathHelper.h"
#include "runtime/ResultCodes.h"

namespace {

// The vtable slot of a virtual method, read from its pointer to member: in the Itanium C++
// ABI that g++ follows it holds 1 plus the slot's byte offset in the vtable.
template <class Method>
size_t SlotOf(Method method) {
  struct Representation {
    uintptr_t pointer;
    ptrdiff_t adjustment;
  } representation;
  static_assert(sizeof(Method) == sizeof(Representation));
  std::memcpy(&representation, &method, sizeof representation);
  EXPECT_EQ(representation.pointer % 2, 1u) << "not a virtual method";
  return (representation.pointer - 1) / sizeof(void*);
}

TEST(DeviceCollectionSlots, OwnMethodsFollowTheAttributeMethods) {
  const struct {
    const char* name;
    size_t slot;
    size_t expected;
  } slots[] = {
      {"IAttributeContainer::CopyAttribute", SlotOf(&IAttributeContainer::CopyAttribute), 32},
      {"IAttributeContainer::Clear", SlotOf(&IAttributeContainer::Clear), 30},
      {"Add", SlotOf(&IDeviceCollection::Add), 33},
      {"Remove", SlotOf(&IDeviceCollection::Remove), 34},
      {"RemoveAllItems", SlotOf(&IDeviceCollection::RemoveAllItems), 35},
      {"GetItem", SlotOf(&IDeviceCollection::GetItem), 36},
      {"ForgetSource", SlotOf(&IDeviceCollection::ForgetSource), 37},
      {"GetSourceCount", SlotOf(&IDeviceCollection::GetSourceCount), 38},
      {"GetSourceItem", SlotOf(&IDeviceCollection::GetSourceItem), 39},
      {"AddSource", SlotOf(&IDeviceCollection::AddSource), 40},
      {"IsReserved", SlotOf(&IDeviceCollection::IsReserved), 41},
      {"RemoveSource", SlotOf(&IDeviceCollection::RemoveSource), 42},
      {"ReserveSources", SlotOf(&IDeviceCollection::ReserveSources), 43},
  };
  for (const auto& s : slots) EXPECT_EQ(s.slot, s.expected) << s.name;
}

// A recorder C: (its folder below the test's home), an engine data project and its device
// collection, and C:'s device added as a target.
class DeviceCollectionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* home = std::getenv("TM_TEST_HOME");
    const std::string folder = std::string(home && *home ? home : "/tmp/tm-device-collection") + "/collection/C";
    std::filesystem::remove_all(folder);
    ASSERT_TRUE(plat::AddRecorder(u'C', "CD-R", folder));
    ASSERT_EQ(OrvathCreate<IProjectEngine>(CLSID_EngineDataProject, project.Put()), BO_OK);
    ASSERT_EQ(project->GetInterface(IDeviceCollection::kIid, 0, devices.PutVoid()), BO_OK);
    InterfacePtr<IEngineRoot> root;
    ASSERT_EQ(OrvathCreate<IEngineRoot>(CLSID_EngineRoot, root.Put()), BO_OK);
    ASSERT_EQ(root->Refresh(), BO_OK);
    ASSERT_EQ(root->GetDevice(u'C', device.Put()), BO_OK);
    ASSERT_EQ(devices->Add(device.Get(), 0), BO_OK);
  }
  void TearDown() override { plat::RemoveDrive(u'C'); }

  InterfacePtr<IProjectEngine> project;
  InterfacePtr<IDeviceCollection> devices;
  InterfacePtr<IDevice> device;
};

TEST_F(DeviceCollectionTest, RemovingAllTargetsKeepsTheAttributes) {
  ASSERT_EQ(devices->SetLong(0x12400007, 5), BO_OK);  // a private id the layout keeps there
  const std::u16string temp = GetEngineTempPath(project.Get());
  ASSERT_FALSE(temp.empty());
  ASSERT_EQ(devices->GetLong(ATTR_DEVICE_COUNT), 1u);

  // Called through the interface, as a client's compiled code calls slot 35.
  IDeviceCollection* collection = devices.Get();
  ASSERT_EQ(collection->RemoveAllItems(), BO_OK);
  EXPECT_EQ(devices->GetLong(ATTR_DEVICE_COUNT), 0u);
  InterfacePtr<IDevice> none;
  EXPECT_EQ(devices->GetItem(0, none.Put()), BO_E_OUTOFRANGE);
  EXPECT_EQ(devices->GetLong(0x12400007), 5u);
  EXPECT_EQ(GetEngineTempPath(project.Get()), temp);
  const std::u16string file = MakeTempFileName(project.Get());
  ASSERT_EQ(file.rfind(temp, 0), 0u);
  std::filesystem::remove(*plat::ToHostPath(file));
}

// The finish of a recording forgets the source entries one index at a time until the
// collection answers 8; the recorders the project writes to stay its targets.
TEST_F(DeviceCollectionTest, ForgettingSourcesKeepsTheTargets) {
  ULONG index = 99;
  ASSERT_EQ(devices->AddSource(device.Get(), 0, &index), BO_OK);
  EXPECT_EQ(index, 0u);
  ASSERT_EQ(devices->AddSource(device.Get(), 0, &index), BO_OK);
  EXPECT_EQ(index, 1u);

  IDeviceCollection* collection = devices.Get();
  EXPECT_EQ(collection->ForgetSource(2), BO_E_OUTOFRANGE);
  EXPECT_EQ(collection->ForgetSource(0), BO_OK);
  EXPECT_EQ(collection->GetSourceCount(), 1u);
  EXPECT_EQ(collection->ForgetSource(0), BO_OK);
  EXPECT_EQ(collection->ForgetSource(0), BO_E_OUTOFRANGE);
  EXPECT_EQ(collection->GetSourceCount(), 0u);
  EXPECT_EQ(devices->GetLong(ATTR_DEVICE_COUNT), 1u);
  InterfacePtr<IDevice> target;
  EXPECT_EQ(devices->GetItem(0, target.Put()), BO_OK);
  EXPECT_TRUE(target);
}

}  // namespace
