// The audio layout's cache manager: a layout of kind 3 or 4 gives it the tree of its data
// part, whose files on a target recorder must be cached; a layout of kind 2 has no tree.
#include <gtest/gtest.h>

#include "audiolayout/AudioLayout.h"
#include "cache/CacheManager.h"
#include "engine/EngineDevices.h"
#include "runtime/EngineRoot.h"
#include "support/DriveFixtures.h"
#include "support/OfflineFiles.h"
#include "support/ScratchFolder.h"

namespace {

// Runs the cache manager of a real audio layout against a fake disc in drive R, which is also the
// target recorder. Each kind gets a new layout; for kinds 3 and 4 the test goes from the layout
// through the data part's engine object to its root folder and adds one offline file there. Target
// and file are in place before AttachProject, and the questions about caching come after it.
TEST(AudioLayoutCacheTest, DataPartFilesAreInThePlan) {
  tmtest::ScratchFolder scratch("audiocache");
  tmtest::ScopedOpticalImage r(u'R', scratch / "R", {{"A.TXT", "a"}}, "RDISC");
  ASSERT_TRUE(r.Loaded());
  InterfacePtr<IEngineRoot> root;
  ASSERT_EQ(GetEngineRoot(root.Put()), BO_OK);
  ASSERT_EQ(root->Refresh(), BO_OK);
  for (ULONG kind : {2u, 3u, 4u}) {
    SCOPED_TRACE(kind);
    HRESULT (*make)(REFIID, void**) = kind == 2 ? &CreateAudioLayout2 : kind == 3 ? &CreateAudioLayout3 : &CreateAudioLayout4;
    InterfacePtr<IAudioLayout> layout;
    ASSERT_EQ(make(IAudioLayout::kIid, layout.PutVoid()), BO_OK);
    auto* object = static_cast<CAudioLayout*>(layout.Get());
    InterfacePtr<ICacheManager> manager = object->CacheManager();
    ASSERT_TRUE(manager);
    InterfacePtr<IDeviceCollection> devices;
    ASSERT_EQ(layout->GetInterface(IDeviceCollection::kIid, 0, devices.PutVoid()), BO_OK);
    InterfacePtr<IDevice> target;
    ASSERT_EQ(root->GetDevice(u'R', target.Put()), BO_OK);
    ASSERT_EQ(devices->Add(target.Get(), 0), BO_OK);
    InterfacePtr<IBoUnknown> inner;
    if (kind != 2) {
      ASSERT_EQ(layout->GetEngineObject(inner.Put()), BO_OK);
      InterfacePtr<IProjectEngine> dataPart;
      InterfacePtr<IBoUnknown> object2;
      InterfacePtr<IFileSystemObject> fileSystem;
      InterfacePtr<IFolderNode> tree;
      ASSERT_EQ(dataPart.QueryFrom(inner), BO_OK);
      ASSERT_EQ(dataPart->GetEngineObject(object2.Put()), BO_OK);
      ASSERT_EQ(fileSystem.QueryFrom(object2), BO_OK);
      ASSERT_EQ(fileSystem->GetRootFolder(tree.Put()), BO_OK);
      InterfacePtr<ILayoutNode> node;
      ASSERT_EQ(tmtest::AddOffline(tree.Get(), u"A.TXT", 10, node.Put(), u"", u"R:\\A.TXT"), BO_OK);
      // This is the label the disc in R was given above, so the offline file and the loaded disc
      // name the same volume.
      node->SetString(ATTR_VOLUME_LABEL, u"RDISC");
    }
    ASSERT_EQ(manager->AttachProject(static_cast<IAttributeContainer*>(layout.Get())), BO_OK);
    BYTE needed = 0;
    ASSERT_EQ(manager->NeedsCaching(&needed), BO_OK);
    auto* concrete = static_cast<cache::CCacheManager*>(manager.Get());
    EXPECT_EQ(needed != 0, kind != 2);
    // One added file gives one record. The sum of 10 is the number passed to AddOffline, not the
    // single character that A.TXT holds on the disc.
    ASSERT_EQ(concrete->FileRecords().size(), kind == 2 ? 0u : 1u);
    if (kind != 2) {
      EXPECT_TRUE(concrete->FileRecords()[0].mustCache);
      EXPECT_EQ(concrete->SumFileBytes(), 10u);
    }
    manager->Reset();
  }
}

}  // namespace
