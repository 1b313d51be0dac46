// The data layout's cache manager as the project template drives it: every layout has one; a
// prepare with nothing on an optical or removable drive to copy leaves no plan behind; files of
// a disc in a recorder the project writes to are copied by the prepare and gone after the
// finish, which keeps the project's target recorders.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "cache/CacheManager.h"
#include "engine/EngineDevices.h"
#include "platform/Paths.h"
#include "runtime/ReadAttribute.h"
#include "runtime/EngineRoot.h"
#include "support/DriveFixtures.h"
#include "support/OfflineFiles.h"
#include "support/ScratchFolder.h"
#include "DataLayoutFixtures.h"

namespace {

// Hands the layout a progress object and blocks until the posted work ends. The result is the
// first failure among creating the object, starting the prepare and the work itself. It relies on
// the fixture's constructor having set ATTR_RE_USE_PROGRESS_INTERFACE.
HRESULT PrepareAndWait(Layout& layout) {
  InterfacePtr<IProgress> progress;
  if (HRESULT hr = BoCreate<IProgress>(CLSID_Progress, progress.Put()); hr != BO_OK) return hr;
  IProgress* slot = progress.Get();
  // The slot is passed by address, so the call may put another object in it. This reference
  // belongs to the slot and is balanced by the Release below on whatever it then holds, while
  // progress keeps its own.
  progress->AddRef();
  HRESULT hr = layout.main->PrepareForRecording(&slot);
  // The wait goes through slot rather than progress, because slot names the object the call left
  // for its caller.
  if (hr == BO_OK) hr = slot->GetStatus(INFINITE);
  slot->Release();
  return hr;
}

TEST(DataLayoutCacheTest, PrepareAndFinishKeepTheTargetsWhenNothingIsCached) {
  // Declared before the images so that it is destroyed after them; their folders lie inside it.
  tmtest::ScratchFolder scratch("layoutcache");
  tmtest::ScopedOpticalImage r(u'R', scratch / "R", {{"A.TXT", "a"}}, "RDISC");
  tmtest::ScopedOpticalImage s(u'S', scratch / "S", {{"B.TXT", "b"}}, "SDISC");
  ASSERT_TRUE(r.Loaded() && s.Loaded());
  InterfacePtr<IEngineRoot> root;
  ASSERT_EQ(GetEngineRoot(root.Put()), BO_OK);
  // The images are loaded before this refresh, and the GetDevice lookups come after it.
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
    // Only the source path differs between the passes: empty first, then R:\A.TXT. The size of 1
    // matches the one-byte content "a" on the image.
    ASSERT_EQ(tmtest::AddOffline(tree.Get(), u"A.TXT", 1, node.Put(), u"", fromRecorder ? u"R:\\A.TXT" : u""), BO_OK);
    // The same label as the R: image carries, so node and disc agree.
    node->SetString(ATTR_VOLUME_LABEL, u"RDISC");
    InterfacePtr<IDeviceCollection> devices;
    ASSERT_EQ(layout.main->GetInterface(IDeviceCollection::kIid, 0, devices.PutVoid()), BO_OK);
    InterfacePtr<IDevice> target;
    ASSERT_EQ(root->GetDevice(u'S', target.Put()), BO_OK);
    ASSERT_EQ(devices->Add(target.Get(), 0), BO_OK);

    ASSERT_EQ(PrepareAndWait(layout), BO_OK);
    // A borrowed pointer: manager holds the reference and must outlive its uses.
    auto* concrete = static_cast<cache::CCacheManager*>(manager.Get());
    // A file from R: gets a record, at index 0, even though it needs no copy. The fixed-drive pass
    // leaves the list empty and the node at kNoRecord.
    EXPECT_EQ(concrete->FileRecords().size(), fromRecorder ? 1u : 0u);
    EXPECT_FALSE(concrete->FileCachingNeeded());
    EXPECT_EQ(node->GetLong(AttrCacheRecordIndex), fromRecorder ? 0u : cache::kNoRecord);
    EXPECT_EQ(devices->GetSourceCount(), 0u);
    EXPECT_FALSE(layout.object->IsCacheActive());  // the feature run reads no copies

    ASSERT_EQ(layout.main->RecordFinish(), BO_OK);
    EXPECT_TRUE(concrete->FileRecords().empty());
    // The finish empties the records but not the device collection: S: is still its one entry, at
    // index 0.
    EXPECT_EQ(devices->GetLong(ATTR_DEVICE_COUNT), 1u);
    InterfacePtr<IDevice> kept;
    EXPECT_EQ(devices->GetItem(0, kept.Put()), BO_OK);
    EXPECT_FALSE(layout.main->GetBool(AttrValid));
  }
}

// Answers every question with "not handled".
class DecliningClient : public CObject<DecliningClient, IQueryCallback> {
 public:
  static constexpr const char16_t* kClassName = u"DecliningClient";
  HRESULT QueryCallback(IBoUnknown*, IAttributeContainer*) override {
    // Counted before declining, so a test can tell that no question was asked at all.
    ++asked;
    return BO_E_NOTHANDLED;
  }
  int asked = 0;
};

TEST(DataLayoutCacheTest, FilesOfTheTargetRecorderAreCopiedAndRemovedAtTheFinish) {
  tmtest::ScratchFolder scratch("layoutcopies");
  // R: is both source and target here, unlike the test above, which writes to S:. B.TXT sits in a
  // folder to cover a nested path.
  tmtest::ScopedOpticalImage r(u'R', scratch / "R", {{"A.TXT", "alpha"}, {"D/B.TXT", "beta"}}, "RDISC");
  ASSERT_TRUE(r.Loaded());
  InterfacePtr<IEngineRoot> root;
  ASSERT_EQ(GetEngineRoot(root.Put()), BO_OK);
  ASSERT_EQ(root->Refresh(), BO_OK);
  std::filesystem::create_directories(scratch / "temp");
  // The attribute takes a path that ends with a backslash, so one is appended.
  const std::u16string tempPath = plat::ToWindowsPath(scratch / "temp") + u"\\";

  Layout layout;
  layout.main->SetString(ATTR_TEMP_PATH_DIRECTORY_ENDING_WITH_A_BACKSLASH, tempPath.c_str());
  InterfacePtr<DecliningClient> client;
  ASSERT_EQ(MakeObject(client.Put()), BO_OK);
  // Registered before the prepare, so that its count covers the whole run.
  ASSERT_EQ(layout.object->RegisterCallback(IQueryCallback::kIid, client.Get()), BO_OK);
  InterfacePtr<IBoUnknown> object;
  InterfacePtr<IFileSystemObject> fileSystem;
  InterfacePtr<IFolderNode> tree;
  ASSERT_EQ(layout.main->GetEngineObject(object.Put()), BO_OK);
  ASSERT_EQ(fileSystem.QueryFrom(object), BO_OK);
  ASSERT_EQ(fileSystem->GetRootFolder(tree.Put()), BO_OK);
  InterfacePtr<ILayoutNode> a, b;
  ASSERT_EQ(tree->AddSingleFile(u"R:\\A.TXT", u"", u"", a.Put()), BO_OK);
  ASSERT_EQ(tree->AddSingleFile(u"R:\\D\\B.TXT", u"", u"", b.Put()), BO_OK);
  InterfacePtr<IDeviceCollection> devices;
  ASSERT_EQ(layout.main->GetInterface(IDeviceCollection::kIid, 0, devices.PutVoid()), BO_OK);
  InterfacePtr<IDevice> target;
  ASSERT_EQ(root->GetDevice(u'R', target.Put()), BO_OK);
  ASSERT_EQ(devices->Add(target.Get(), 0), BO_OK);

  PrepareAndWait(layout);  // the closed medium in R: may refuse the write; the copies are made first
  const std::string expected[] = {"alpha", "beta"};
  std::vector<std::string> copies;
  for (int i = 0; i < 2; ++i) {
    ILayoutNode* node = i == 0 ? a.Get() : b.Get();
    SCOPED_TRACE(i);
    EXPECT_TRUE(node->GetBool(AttrSourceCached));
    // A missing attribute and a path that cannot be converted both end as an empty string, which
    // the next check stops before a file is opened.
    const std::string copy = plat::ToHostPath(ReadString(node, AttrCachedPath).value_or(u"")).value_or("");
    ASSERT_FALSE(copy.empty());
    std::ifstream in(copy, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), expected[i]);
    // Kept for the check after the finish, when the nodes no longer count as cached.
    copies.push_back(copy);
  }
  EXPECT_TRUE(layout.object->IsCacheActive());
  EXPECT_EQ(client->asked, 0);  // the disc was in its drive and the space was there

  ASSERT_EQ(layout.main->RecordFinish(), BO_OK);
  for (const std::string& copy : copies) EXPECT_FALSE(std::filesystem::exists(copy)) << copy;
  EXPECT_FALSE(a->GetBool(AttrSourceCached));
  EXPECT_FALSE(b->GetBool(AttrSourceCached));
  EXPECT_FALSE(layout.object->IsCacheActive());
  // The folder itself outlives the finish; only its contents go. A leftover subfolder would fail
  // the emptiness check just as a file would.
  const std::string cacheFolder = scratch / "temp/Bexil Cache Folder";
  EXPECT_TRUE(std::filesystem::is_directory(cacheFolder));
  EXPECT_TRUE(std::filesystem::is_empty(cacheFolder));
  EXPECT_EQ(devices->GetLong(ATTR_DEVICE_COUNT), 1u);
  EXPECT_EQ(devices->GetSourceCount(), 0u);
}

}  // namespace
