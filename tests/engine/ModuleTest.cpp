// The engine module as its clients reach it: through BoCreateInstance, the process-wide
// engine root, the shared allocator and the module's registration.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "engine/EngineInterfaces.h"
#include "platform/Module.h"
#include "platform/Registry.h"
#include "runtime/AttributeIds.h"
#include "runtime/ClassRegistration.h"
#include "runtime/EngineRoot.h"
#include "runtime/InterfacePtr.h"
#include "runtime/ReadAttribute.h"
#include "runtime/ObjectRuntime.h"
#include "runtime/ResultCodes.h"

namespace {
}  // namespace

// Runs one table of class and interface pairs through BoCreateInstance. CLSID_EngineWriter stands
// in it twice because its object has to answer both ILayoutProject and IEngineWriter, so a class
// that gains a second entry interface gets a second row.
TEST(EngineModule, ServesItsClassesThroughTheRuntime) {
  struct Case {
    const char* name;
    const CLSID* clsid;
    const IID* iid;
  };
  const Case cases[] = {
      {"progress", &CLSID_Progress, &IProgress::kIid},
      {"data project", &CLSID_EngineDataProject, &IProjectEngine::kIid},
      {"audio project 2", &CLSID_EngineAudioProject2, &IEngineAudioProject2::kIid},
      {"audio project 3", &CLSID_EngineAudioProject3, &IEngineAudioProject3::kIid},
      {"audio project 4", &CLSID_EngineAudioProject4, &IEngineAudioProject4::kIid},
      {"engine root", &CLSID_EngineRoot, &IEngineRoot::kIid},
      {"legacy settings helper", &CLSID_LegacySettingsHelper, &ILegacySettingsHelper::kIid},
      {"shared allocator", &CLSID_SharedAllocator, &ISharedAllocator::kIid},
      {"engine writer", &CLSID_EngineWriter, &ILayoutProject::kIid},
      {"engine writer's own interface", &CLSID_EngineWriter, &IEngineWriter::kIid},
  };
  for (const Case& c : cases) {
    // The rows share the same check lines, so the trace is what names the failing row. A failed
    // ASSERT ends the whole test, and the rows after it are not tried.
    SCOPED_TRACE(c.name);
    InterfacePtr<IBoUnknown> object;
    ASSERT_EQ(BoCreateInstance(*c.clsid, *c.iid, object.PutVoid()), BO_OK);
    EXPECT_TRUE(object);
  }
}

// Allocates through one pointer and frees through the other: a block must not depend on which
// allocator handed it out.
TEST(EngineModule, AllocatorsShareOneHeap) {
  InterfacePtr<ISharedAllocator> a, b;
  ASSERT_EQ(BoCreate<ISharedAllocator>(CLSID_SharedAllocator, a.Put()), BO_OK);
  ASSERT_EQ(BoCreate<ISharedAllocator>(CLSID_SharedAllocator, b.Put()), BO_OK);
  void* block = a->Alloc(64);
  ASSERT_NE(block, nullptr);
  std::memset(block, 0xAB, 64);
  EXPECT_EQ(b->Free(block), BO_OK);
  // Freeing null succeeds, as with the C library's free.
  EXPECT_EQ(b->Free(nullptr), BO_OK);
  // A block from the process heap goes back through the engine too.
  EXPECT_EQ(a->Free(std::malloc(16)), BO_OK);
}

// Walks from project to engine object to file system to root folder. Each step needs the pointer
// from the one before, hence ASSERT rather than EXPECT along the chain.
TEST(EngineModule, DataProjectTreeThroughTheModule) {
  InterfacePtr<IProjectEngine> project;
  ASSERT_EQ(BoCreate<IProjectEngine>(CLSID_EngineDataProject, project.Put()), BO_OK);
  InterfacePtr<IBoUnknown> object;
  ASSERT_EQ(project->GetEngineObject(object.Put()), BO_OK);
  InterfacePtr<IFileSystemObject> fileSystem;
  ASSERT_EQ(fileSystem.QueryFrom(object), BO_OK);
  InterfacePtr<IFolderNode> root;
  ASSERT_EQ(fileSystem->GetRootFolder(root.Put()), BO_OK);
  InterfacePtr<IFolderNode> folder;
  ASSERT_EQ(root->AddSingleFolder(u"Data", u"DATA", folder.Put()), BO_OK);
  EXPECT_EQ(ReadString(folder.Get(), ATTR_LONG_NAME), u"Data");
  // The folder just added must not count as a file.
  EXPECT_EQ(fileSystem->GetLong(ATTR_FILE_COUNT), 0u);
  // The writer's folder id answers too.
  InterfacePtr<IBoUnknown> alias;
  EXPECT_EQ(folder->QueryInterface(IID_IFolderNodeWriter, alias.PutVoid()), BO_OK);
}

// A null out pointer is refused. Two calls in a row must give the same pointer, and after
// ReleaseEngineRoot a further call must still succeed.
TEST(EngineModule, EngineRootIsOnePerProcessUntilReleased) {
  EXPECT_EQ(GetEngineRoot(nullptr), BO_E_INVALIDARG);
  InterfacePtr<IEngineRoot> first, second;
  ASSERT_EQ(GetEngineRoot(first.Put()), BO_OK);
  ASSERT_EQ(GetEngineRoot(second.Put()), BO_OK);
  EXPECT_EQ(first.Get(), second.Get());
  EXPECT_NE(first->GetLong(ATTR_DEFAULT_LANGUAGE_ID), 0u);
  // first and second are still in scope here, so the release happens while clients hold pointers
  // to the root.
  ReleaseEngineRoot();
  InterfacePtr<IEngineRoot> third;
  ASSERT_EQ(GetEngineRoot(third.Put()), BO_OK);
  EXPECT_TRUE(third);
  // Answers the GetEngineRoot call just above, so this test does not leave its root behind for
  // later tests in the same process.
  ReleaseEngineRoot();
}

TEST(EngineModule, RegistersItsClassIds) {
  std::string path;
  ASSERT_TRUE(FindClassServerBesideModule(CLSID_EngineRoot, &path));
  plat::ModuleHandle module = plat::LoadModule(path);
  ASSERT_NE(module, nullptr);
  using Fn = HRESULT (*)();
  // The lookup yields an untyped address, so Fn has to match the exported signature exactly: no
  // arguments and an HRESULT back.
  auto reg = reinterpret_cast<Fn>(plat::GetProcAddress(module, "DllRegisterServer"));
  auto unreg = reinterpret_cast<Fn>(plat::GetProcAddress(module, "DllUnregisterServer"));
  ASSERT_NE(reg, nullptr);
  ASSERT_NE(unreg, nullptr);
  EXPECT_EQ(reg(), BO_E_BUSY);
  std::string registered;
  EXPECT_TRUE(FindClassServerInRegistry(CLSID_EngineDataProject, &registered, true));
  EXPECT_NE(registered.find("Orvath30"), std::string::npos);
  unreg();
  EXPECT_FALSE(FindClassServerInRegistry(CLSID_EngineDataProject, &registered, true));
  // Comes last because reg and unreg point into the loaded module and must not be called once it
  // is unloaded.
  plat::FreeModule(module);
}
