// The data layout's cache manager as the project template drives it: every layout has one; a
// prepare with nothing on an optical or removable drive to copy leaves no plan behind, and the
// finish keeps the project's target recorders.
#include <gtest/gtest.h>

#include "cache/CacheManager.h"
#include "engine/EngineDevices.h"
#include "runtime/EngineRoot.h"
#include "support/DriveFixtures.h"
#include "support/OfflineFiles.h"
#include "support/ScratchFolder.h"
#include "DataLayoutFixtures.h"

namespace {

HRESULT PrepareAndWait(Layout& layout) {
  InterfacePtr<IProgress> progress;
  if (HRESULT hr = BoCreate<IProgress>(CLSID_Progress, progress.Put()); hr != BO_OK) return hr;
  IProgress* slot = progress.Get();
  progress->AddRef();
  HRESULT hr = layout.main->PrepareForRecording(&slot);
  if (hr == BO_OK) hr = slot->GetStatus(INFINITE);
  slot->Release();
  return hr;
}

TEST(DataLayoutCacheTest, PrepareAndFinishKeepTheTargetsWhenNothingIsCached) {
  tmtest::ScratchFolder scratch("layoutcache");
  tmtest::ScopedOpticalImage r(u'R', scratch / "R", {{"A.TXT", "a"}}, "RDISC");
  tmtest::ScopedOpticalImage s(u'S', scratch / "S", {{"B.TXT", "b"}}, "SDISC");
  ASSERT_TRUE(r.Loaded() && s.Loaded());
  InterfacePtr<IEngineRoot> root;
  ASSERT_EQ(GetEngineRoot(root.Put()), BO_OK);
  ASSERT_EQ(root->Refresh(), BO_OK);

  // Sources on the fixed drive and on R: (its disc in place), written to S:.
  for (bool fromRecorder : {false, true}) {
    SCOPED_TRACE(fromRecorder);
    Layout layout;
    InterfacePtr<ICacheManager> manager = layout.object->CacheManager();
    ASSERT_TRUE(manager);
    InterfacePtr<IBoUnknown> object;
    InterfacePtr<IFileSystemObject> fileSystem;
    InterfacePtr<IFolderNode> tree;
    ASSERT_EQ(layout.main->GetEngineObject(object.Put()), BO_OK);
    ASSERT_EQ(fileSystem.QueryFrom(object), BO_OK);
    ASSERT_EQ(fileSystem->GetRootFolder(tree.Put()), BO_OK);
    InterfacePtr<ILayoutNode> node;
    ASSERT_EQ(tmtest::AddOffline(tree.Get(), u"A.TXT", 1, node.Put(), u"", fromRecorder ? u"R:\\A.TXT" : u""), BO_OK);
    node->SetString(ATTR_VOLUME_LABEL, u"RDISC");
    InterfacePtr<IDeviceCollection> devices;
    ASSERT_EQ(layout.main->GetInterface(IDeviceCollection::kIid, 0, devices.PutVoid()), BO_OK);
    InterfacePtr<IDevice> target;
    ASSERT_EQ(root->GetDevice(u'S', target.Put()), BO_OK);
    ASSERT_EQ(devices->Add(target.Get(), 0), BO_OK);

    ASSERT_EQ(PrepareAndWait(layout), BO_OK);
    auto* concrete = static_cast<cache::CCacheManager*>(manager.Get());
    EXPECT_EQ(concrete->FileRecords().size(), fromRecorder ? 1u : 0u);
    EXPECT_FALSE(concrete->FileCachingNeeded());
    EXPECT_EQ(node->GetLong(AttrCacheRecordIndex), fromRecorder ? 0u : cache::kNoRecord);
    EXPECT_EQ(devices->GetSourceCount(), 0u);
    EXPECT_FALSE(layout.object->IsCacheActive());  // the feature run reads no copies

    ASSERT_EQ(layout.main->RecordFinish(), BO_OK);
    EXPECT_TRUE(concrete->FileRecords().empty());
    EXPECT_EQ(devices->GetLong(ATTR_DEVICE_COUNT), 1u);
    InterfacePtr<IDevice> kept;
    EXPECT_EQ(devices->GetItem(0, kept.Put()), BO_OK);
    EXPECT_FALSE(layout.main->GetBool(AttrValid));
  }
}

}  // namespace
