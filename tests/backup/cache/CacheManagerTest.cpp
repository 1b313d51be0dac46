// The cache manager's own steps over doubles of its project: attaching, the progress entries
// and shares, the space query, the registration and release of the source drives, and the
// restore that deletes the copies and points the sources back.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "CacheManagerFixtures.h"
#include "cache/CacheFolder.h"
#include "platform/Paths.h"
#include "platform/Text.h"
#include "runtime/ReadAttribute.h"
#include "runtime/SharedHelpers.h"
#include "runtime/EngineRoot.h"
#include "support/DriveFixtures.h"
#include "support/OfflineFiles.h"
#include "support/ScratchFolder.h"

namespace {

namespace fs = std::filesystem;
using cachetest::FakeProject;
using cachetest::MakeSource;
using cachetest::ScriptedClient;

// A collection whose source calls never report the end of the list.
class StuckCollection : public CAttributeForwarder<StuckCollection, IDeviceCollection> {
 public:
  static constexpr const char16_t* kClassName = u"StuckCollection";
  HRESULT Add(IDevice*, ULONG) override { return BO_OK; }
  HRESULT Remove(IDevice*) override { return BO_OK; }
  HRESULT RemoveAllItems() override { return BO_OK; }
  HRESULT GetItem(ULONG, IDevice**) override { return BO_E_OUTOFRANGE; }
  HRESULT ForgetSource(ULONG) override {
    ++forgets;
    return BO_OK;
  }
  ULONG GetSourceCount() override { return 2; }
  HRESULT GetSourceItem(ULONG, IDevice**) override { return BO_E_OUTOFRANGE; }
  HRESULT AddSource(IDevice*, ULONG, ULONG*) override { return BO_OK; }
  HRESULT IsReserved(BOOL*) override { return BO_OK; }
  HRESULT RemoveSource(ULONG) override {
    ++removes;
    return BO_OK;
  }
  HRESULT ReserveSources(BOOL) override { return BO_OK; }
  int removes = 0;
  int forgets = 0;
};

class CacheManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(r.Loaded() && s.Loaded());
    ASSERT_EQ(GetEngineRoot(root.Put()), BO_OK);
    ASSERT_EQ(root->Refresh(), BO_OK);
    fs::create_directories(scratch / "temp");
    tempPath = plat::ToWindowsPath(scratch / "temp") + u"\\";
    ASSERT_EQ(cache::GetCacheFolder(tempPath, &cacheFolder), BO_OK);
    ASSERT_EQ(MakeObject(project.Put()), BO_OK);
    project->SetString(ATTR_TEMP_PATH_DIRECTORY_ENDING_WITH_A_BACKSLASH, tempPath.c_str());
    project->SetLong(ATTR_PROJECT_TYPE, 1);
    ASSERT_EQ(MakeObject(client.Put()), BO_OK);
    project->clients.emplace_back(client.Get());
    ASSERT_EQ(MakeObject(manager.Put()), BO_OK);
  }

  void AddTarget(char16_t letter) {
    InterfacePtr<IDevice> device;
    ASSERT_EQ(root->GetDevice(letter, device.Put()), BO_OK);
    project->AddTarget(device.Get());
  }

  InterfacePtr<ILayoutNode> AddFile(const std::u16string& path, const std::u16string& label, ULONGLONG size) {
    InterfacePtr<ILayoutNode> node;
    EXPECT_EQ(tmtest::AddOffline(project->root.Get(), plat::FileNamePart(path), size, node.Put(), u"", path), BO_OK);
    if (node) node->SetString(ATTR_VOLUME_LABEL, label.c_str());
    return node;
  }

  // Attaches, plans and sets up the progress as the template's caching step does.
  void Plan() {
    ASSERT_EQ(manager->AttachProject(project.Get()), BO_OK);
    ASSERT_EQ(CopyBoolAttribute(AttrForceCaching, project.Get(), manager.Get()), BO_OK);
    ASSERT_EQ(manager->NeedsCaching(nullptr), BO_OK);
    ASSERT_EQ(manager->InitProgress(project->progress.Get(), cache::kCachingProgressWeight), BO_OK);
  }

  ULONG EntryLength(ULONG index) {
    InterfacePtr<IAttributeContainer> entry;
    if (project->progress->GetPartialProgress(index, entry.Put()) != BO_OK || !entry) return 0xDEAD;
    return entry->GetLong(ATTR_LENGTH_IN_BLOCKS);
  }

  // The file at a Windows-form path.
  static std::string Host(const std::u16string& path) { return plat::ToHostPath(path).value_or(""); }

  tmtest::ScratchFolder scratch{"cachemanager"};
  tmtest::ScopedOpticalImage r{u'R', scratch / "R", {{"A.TXT", "a"}}, "RDISC"};
  tmtest::ScopedOpticalImage s{u'S', scratch / "S", {{"B.TXT", "b"}}, "SDISC"};
  InterfacePtr<IEngineRoot> root;
  std::u16string tempPath;
  std::u16string cacheFolder;
  InterfacePtr<FakeProject> project;
  InterfacePtr<ScriptedClient> client;
  InterfacePtr<cache::CCacheManager> manager;
};

TEST_F(CacheManagerTest, WithoutAProjectNothingRuns) {
  EXPECT_EQ(manager->AttachProject(nullptr), BO_E_NOTREADY);
  EXPECT_EQ(manager->InitProgress(project->progress.Get(), 10000), BO_E_NOTREADY);
  EXPECT_EQ(manager->PrepareCache(), BO_E_NOTREADY);
  EXPECT_EQ(manager->RegisterSourceDevices(), BO_OK);
  EXPECT_EQ(manager->ReleaseSourceDevices(), BO_OK);
  BYTE active = 0xEE;
  EXPECT_EQ(manager->IsCacheActive(&active), BO_OK);
  EXPECT_EQ(active, 0);
  // A project without a layout tree of its own (type 1 needs one) is not attached.
  project->hasEngine = false;
  EXPECT_NE(manager->AttachProject(project.Get()), BO_OK);
  EXPECT_EQ(manager->PrepareCache(), BO_E_NOTREADY);
  project->hasEngine = true;
  ASSERT_EQ(manager->AttachProject(project.Get()), BO_OK);
  EXPECT_EQ(manager->InitProgress(nullptr, 10000), BO_E_INVALIDARG);
}

// The entries of the caching step: one carrying the whole weight for a data project, one of
// length 0 per audio source for an audio project, and for kinds 3 and 4 one more for the files;
// they start after the entries the progress had already.
TEST_F(CacheManagerTest, ProgressEntriesFollowTheProjectType) {
  const struct {
    ULONG type;
    size_t sources;
    ULONG addedEntries;
    std::vector<ULONG> lengths;
  } rows[] = {
      {1, 0, 1, {10000}},
      {2, 3, 3, {0, 0, 0}},
      {3, 3, 4, {0, 0, 0, 0}},
      {4, 1, 2, {0, 0}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.type);
    InterfacePtr<FakeProject> fresh;
    ASSERT_EQ(MakeObject(fresh.Put()), BO_OK);
    fresh->SetLong(ATTR_PROJECT_TYPE, row.type);
    fresh->hasEngine = row.type != 2;
    for (size_t i = 0; i < row.sources; ++i) fresh->sources.push_back(MakeSource(u'Z', false, 0, u"", 10));
    ULONG position = 0;
    ASSERT_EQ(fresh->progress->AddPartialProgress(&position, nullptr), BO_OK);
    ASSERT_EQ(fresh->progress->AddPartialProgress(&position, nullptr), BO_OK);
    ASSERT_EQ(manager->AttachProject(fresh.Get()), BO_OK);
    ASSERT_EQ(manager->InitProgress(fresh->progress.Get(), 10000), BO_OK);
    EXPECT_EQ(fresh->progress->GetLong(ATTR_PROGRESS_PARTIAL_COUNT), 2 + row.addedEntries);
    for (ULONG i = 0; i < row.lengths.size(); ++i) {
      InterfacePtr<IAttributeContainer> entry;
      ASSERT_EQ(fresh->progress->GetPartialProgress(2 + i, entry.Put()), BO_OK);
      EXPECT_EQ(entry->GetLong(ATTR_LENGTH_IN_BLOCKS), row.lengths[i]) << i;
    }
    EXPECT_EQ(manager->FilePartialEntry(), row.type == 1 ? 2u : 2u + row.sources);
  }
}

// The space query: equal bytes need none; the client's 18 ends the prepare with 17, its 0
// measures again, a cancel during the query ends it with 7, any other answer is returned.
TEST_F(CacheManagerTest, SpaceQueryAnswersDecideThePrepare) {
  constexpr ULONGLONG kBytes = (3ull << 20) + 5;
  const struct {
    const char* name;
    std::vector<ULONGLONG> free;  // measures in turn, the last repeating
    std::vector<HRESULT> answers;
    bool cancelInQuery;
    size_t queries;
    std::optional<HRESULT> result;  // unset: the copy's result, never a space failure
  } rows[] = {
      {"exactly the bytes free: no query", {kBytes}, {}, false, 0, std::nullopt},
      {"not handled: too little space", {kBytes - 1}, {BO_E_NOTHANDLED}, false, 1, BO_E_FOLDERNOTCREATED},
      {"the user made room", {kBytes - 1, kBytes + 100}, {BO_OK}, false, 1, std::nullopt},
      {"retried twice, then gave up", {0}, {BO_OK, BO_OK, BO_E_CANCELLED}, false, 3, BO_E_CANCELLED},
      // (a client that later answers 1 ends a loop that does not test the cancel)
      {"cancelled while asked", {0}, {BO_OK, BO_OK, BO_OK, BO_E_BUSY}, true, 1, BO_E_CANCELLED},
      {"another answer is returned", {0}, {BO_E_BUSY}, false, 1, BO_E_BUSY},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    SetUp();
    AddTarget(u'R');
    AddFile(u"R:\\A.TXT", u"RDISC", kBytes);
    client->answers = row.answers;
    if (row.cancelInQuery) {
      client->onQuery = [&](size_t) {
        project->progress->SetBool(ATTR_OVERALL_PROGRESS_OPERATION_CANCEL_WAS_REQUESTED, true);
      };
    }
    size_t measures = 0;
    std::vector<std::u16string> folders;
    manager->SetFreeBytesProbe([&](const std::u16string& folder) {
      folders.push_back(folder);
      return row.free[std::min(measures++, row.free.size() - 1)];
    });
    Plan();
    ASSERT_TRUE(manager->FileCachingNeeded());
    const HRESULT result = manager->PrepareCache();
    if (row.result) {
      EXPECT_EQ(result, *row.result);
    } else {
      EXPECT_NE(result, BO_E_FOLDERNOTCREATED);
    }
    EXPECT_EQ(manager->FileBytes(), kBytes);
    ASSERT_EQ(client->seen.size(), row.queries);
    for (const auto& seen : client->seen) {
      EXPECT_EQ(seen.type, cache::kQueryTypeSpace);
      EXPECT_EQ(seen.errorNumber, BO_E_FOLDERNOTCREATED);
      EXPECT_EQ(seen.megabytes, 3u);
      EXPECT_EQ(seen.sender, static_cast<IBoUnknown*>(static_cast<ICacheManager*>(manager.Get())));
    }
    // The space is that of the cache folder itself.
    ASSERT_FALSE(folders.empty());
    for (const auto& folder : folders) EXPECT_EQ(folder, cacheFolder);
  }
}

TEST_F(CacheManagerTest, WithoutAQueryClientThePrepareFails) {
  project->clients.clear();
  AddTarget(u'R');
  AddFile(u"R:\\A.TXT", u"RDISC", 10);
  manager->SetFreeBytesProbe([](const std::u16string&) { return ULONGLONG{1} << 40; });
  Plan();
  EXPECT_EQ(manager->PrepareCache(), BO_E_BUSY);  // the project's GetInterface failure
  EXPECT_FALSE(fs::exists(Host(cacheFolder + u"A.TXT")));
}

// The shares of the weight: each cached source and the file part by their bytes; a data
// project keeps the whole weight on its one entry.
TEST_F(CacheManagerTest, SharesFollowTheBytesToCopy) {
  project->SetLong(ATTR_PROJECT_TYPE, 3);
  AddTarget(u'R');
  AddFile(u"R:\\A.TXT", u"RDISC", 5000);
  InterfacePtr<IDevice> device;
  ASSERT_EQ(root->GetDevice(u'R', device.Put()), BO_OK);
  InterfacePtr<IDisc> disc;
  ASSERT_EQ(device->GetDiscInfo(disc.Put()), BO_OK);
  project->sources.push_back(MakeSource(u'Z', false, 0, u"", 777));  // read where it is
  project->sources.push_back(MakeSource(u'R', true, disc->GetLong(ATTR_DISC_UNIQUE_SIGNATURE), u"", 2352 * 2));
  manager->SetFreeBytesProbe([](const std::u16string&) { return ULONGLONG{1} << 40; });
  Plan();
  ASSERT_TRUE(manager->AudioCachingNeeded() && manager->FileCachingNeeded());
  manager->PrepareCache();
  const ULONGLONG audio = 2352 * 2 + 44, total = audio + 5000;
  EXPECT_EQ(manager->AudioBytes(), audio);
  EXPECT_EQ(EntryLength(0), 0u);
  EXPECT_EQ(EntryLength(1), static_cast<ULONG>(10000 * audio / total));
  EXPECT_EQ(manager->FilePartialEntry(), 2u);
  EXPECT_EQ(EntryLength(2), static_cast<ULONG>(10000 * 5000 / total));
  EXPECT_EQ(project->sources[0]->sourceNumber, 0u);
  EXPECT_EQ(project->sources[1]->sourceNumber, 1u);
  EXPECT_EQ(project->progress->GetLong(ATTR_CURRENT_PROGRESS_PHASE), 0x82u);

  // A data project: the formula is not applied, the entry keeps the weight.
  InterfacePtr<FakeProject> data;
  ASSERT_EQ(MakeObject(data.Put()), BO_OK);
  data->SetLong(ATTR_PROJECT_TYPE, 1);
  data->SetString(ATTR_TEMP_PATH_DIRECTORY_ENDING_WITH_A_BACKSLASH, tempPath.c_str());
  data->clients.emplace_back(client.Get());
  InterfacePtr<IDevice> target;
  ASSERT_EQ(root->GetDevice(u'R', target.Put()), BO_OK);
  data->AddTarget(target.Get());
  ASSERT_EQ(tmtest::AddOffline(data->root.Get(), u"A.TXT", 5000, nullptr, u"", u"R:\\A.TXT"), BO_OK);
  ASSERT_EQ(manager->AttachProject(data.Get()), BO_OK);
  ASSERT_EQ(manager->NeedsCaching(nullptr), BO_OK);
  ASSERT_EQ(manager->InitProgress(data->progress.Get(), 10000), BO_OK);
  manager->PrepareCache();
  InterfacePtr<IAttributeContainer> entry;
  ASSERT_EQ(data->progress->GetPartialProgress(0, entry.Put()), BO_OK);
  EXPECT_EQ(entry->GetLong(ATTR_LENGTH_IN_BLOCKS), 10000u);
}

// The drives of the records go to the device collection once each, by letter, and are
// reserved; the release frees them, forgets every source entry and keeps the targets.
TEST_F(CacheManagerTest, SourceDrivesAreRegisteredAndReleasedTargetsStay) {
  AddTarget(u'R');
  AddFile(u"S:\\B.TXT", u"SDISC", 10);
  AddFile(u"R:\\A.TXT", u"RDISC", 10);
  AddFile(u"S:\\C.TXT", u"SDISC", 10);
  Plan();
  ASSERT_EQ(manager->RegisterSourceDevices(), BO_OK);
  IDeviceCollection* devices = project->devices.Get();
  ASSERT_EQ(devices->GetSourceCount(), 2u);
  const char16_t expected[] = {u'R', u'S'};
  for (ULONG i = 0; i < 2; ++i) {
    InterfacePtr<IDevice> device;
    ASSERT_EQ(devices->GetSourceItem(i, device.Put()), BO_OK);
    EXPECT_EQ(ReadString(device.Get(), ATTR_DRIVE_LETTER).value_or(u"?")[0], expected[i]);
  }
  BOOL reserved = 0;
  devices->IsReserved(&reserved);
  EXPECT_TRUE(reserved);

  ASSERT_EQ(manager->ReleaseSourceDevices(), BO_OK);
  EXPECT_EQ(devices->GetSourceCount(), 0u);
  devices->IsReserved(&reserved);
  EXPECT_FALSE(reserved);
  EXPECT_EQ(devices->GetLong(ATTR_DEVICE_COUNT), 1u);
}

// A collection that never reports the end of its sources: each call is repeated at most the
// entry count + 1 times, and the finish goes on.
TEST_F(CacheManagerTest, ReleaseIsBoundedByTheEntryCount) {
  InterfacePtr<StuckCollection> stuck;
  ASSERT_EQ(MakeObject(stuck.Put()), BO_OK);
  project->collectionOverride = InterfacePtr<IDeviceCollection>(stuck.Get());
  ASSERT_EQ(manager->AttachProject(project.Get()), BO_OK);
  EXPECT_EQ(manager->ReleaseSourceDevices(), BO_OK);
  EXPECT_EQ(stuck->removes, 3);
  EXPECT_EQ(stuck->forgets, 3);
}

// The restore deletes the copies of cached files and sources, removes the folders made for
// them deepest first (the cache folder stays), clears the cached flag and points the sources
// at their originals; a copy path outside the cache folder (a project file can carry any) is
// never deleted.
TEST_F(CacheManagerTest, RestoreDeletesCopiesAndPointsSourcesBack) {
  project->SetLong(ATTR_PROJECT_TYPE, 3);
  AddTarget(u'R');
  InterfacePtr<ILayoutNode> inside = AddFile(u"R:\\D1\\D2\\A.TXT", u"RDISC", 1);
  InterfacePtr<ILayoutNode> outside = AddFile(u"R:\\B.TXT", u"RDISC", 1);
  auto source = MakeSource(u'R', false, 0, u"RDISC", 1, u"R:\\MUSIC\\SONG.WAV");
  project->sources.push_back(source);
  Plan();
  ASSERT_EQ(manager->SumFileBytes(), 2u);
  ASSERT_EQ(manager->SumAudioBytes(), 1u);

  // What the copy steps leave behind.
  const std::u16string fileCopy = cacheFolder + u"D1\\D2\\A.TXT";
  const std::u16string songCopy = cacheFolder + u"MUSIC\\SONG.WAV";
  const std::string victim = scratch / "victim.txt";
  fs::create_directories(Host(cacheFolder + u"D1\\D2"));
  fs::create_directories(Host(cacheFolder + u"MUSIC"));
  std::ofstream(Host(fileCopy)) << "x";
  std::ofstream(Host(songCopy)) << "x";
  std::ofstream(victim) << "keep";
  inside->SetBool(AttrSourceCached, true);
  inside->SetString(AttrCachedPath, fileCopy.c_str());
  inside->SetString(AttrCachedLongName, u"A.TXT");
  outside->SetBool(AttrSourceCached, true);
  const std::u16string hostile = cacheFolder + u"..\\..\\..\\victim.txt";
  outside->SetString(AttrCachedPath, hostile.c_str());
  source->OpenDecoder(songCopy.c_str());

  ASSERT_EQ(manager->RestoreSources(), BO_OK);
  EXPECT_FALSE(fs::exists(Host(fileCopy)));
  EXPECT_FALSE(fs::exists(Host(songCopy)));
  EXPECT_FALSE(fs::exists(Host(cacheFolder + u"D1")));
  EXPECT_FALSE(fs::exists(Host(cacheFolder + u"MUSIC")));
  EXPECT_TRUE(fs::is_directory(Host(cacheFolder)));
  EXPECT_TRUE(fs::exists(victim));
  EXPECT_FALSE(inside->GetBool(AttrSourceCached));
  EXPECT_FALSE(outside->GetBool(AttrSourceCached));
  EXPECT_EQ(ReadString(inside.Get(), AttrCachedLongName).value_or(u""), u"A.TXT");
  EXPECT_FALSE(source->redirected);

  // The finish then forgets the plan.
  ASSERT_EQ(manager->Reset(), BO_OK);
  EXPECT_TRUE(manager->FilesToCache().empty());
  EXPECT_TRUE(manager->SourcesToCache().empty());
  EXPECT_TRUE(manager->FileRecords().empty());
}

}  // namespace
