// The copies of the prepare and the disc prompts of the cache manager over recorders R: and S:
// and removable host drives: two discs read from one drive keep their own bytes, the prompts'
// answers, cancels and clients, the floppy drive asked once, the audio CD asked for by its
// signature, and the removal of every copy by the restore.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "CacheManagerFixtures.h"
#include "orvath/OrvathObjects.h"
#include "platform/Registry.h"
#include "platform/Clock.h"
#include "platform/Paths.h"
#include "platform/Text.h"
#include "platform/Volumes.h"
#include "runtime/EngineRoot.h"
#include "runtime/ReadAttribute.h"
#include "support/CdImageBuilder.h"
#include "support/DriveFixtures.h"
#include "support/OfflineFiles.h"
#include "support/ScratchFolder.h"

namespace {

namespace fs = std::filesystem;
using cachetest::AddRemovableDrive;
using cachetest::FakeProject;
using cachetest::ScriptedClient;

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class CacheCopyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(r.Loaded());
    ASSERT_EQ(GetEngineRoot(root.Put()), BO_OK);
    ASSERT_EQ(root->Refresh(), BO_OK);
    fs::create_directories(scratch / "temp");
    fs::create_directories(scratch / "images");
    ASSERT_EQ(MakeObject(client.Put()), BO_OK);
    NewProject(1);
    ASSERT_EQ(MakeObject(manager.Put()), BO_OK);
    cacheFolder = scratch / "temp/Bexil Cache Folder";
  }
  void TearDown() override {
    manager = nullptr;
    if (root) root->Refresh();
  }

  // A new project of the type with its Temp Path in the scratch folder and the client.
  void NewProject(ULONG type, bool cacheAll = false) {
    ASSERT_EQ(MakeObject(project.Put()), BO_OK);
    project->SetLong(ATTR_PROJECT_TYPE, type);
    project->hasEngine = type != 2;
    project->SetBool(AttrForceCaching, cacheAll);
    project->SetString(ATTR_TEMP_PATH_DIRECTORY_ENDING_WITH_A_BACKSLASH,
                       (plat::ToWindowsPath(scratch / "temp") + u"\\").c_str());
    project->clients.push_back(client);
  }

  // An audio CD of the tracks ("Album Title" by "The Band") put in R:.
  cdfix::CdImage LoadAudioCd(const std::vector<DWORD>& blocks) {
    std::vector<cdfix::TrackSpec> tracks(blocks.size());
    for (size_t i = 0; i < blocks.size(); ++i) tracks[i].blocks = blocks[i];
    auto cd = cdfix::WriteBinCue(scratch / "images", "album", tracks, "Album Title", "The Band");
    EXPECT_TRUE(plat::LoadImageMedium(u'R', cd.cue));
    return cd;
  }
  // The engine's "Disc Unique Signature" of the disc in R:.
  ULONG SignatureInR() {
    InterfacePtr<IDevice> device;
    InterfacePtr<IDisc> disc;
    if (root->GetDevice(u'R', device.Put()) != BO_OK || device->GetDiscInfo(disc.Put()) != BO_OK) return 0;
    return disc->GetLong(ATTR_DISC_UNIQUE_SIGNATURE);
  }

  // An ISO image of one disc, for the recorder to load.
  std::string Image(const std::string& label, const std::vector<cdfix::IsoFile>& files) {
    std::string path = scratch / ("images/" + label + ".iso");
    EXPECT_TRUE(cdfix::WriteIsoImage(path, label, files));
    return path;
  }

  InterfacePtr<ILayoutNode> AddFile(const std::u16string& folder, const std::u16string& source) {
    return cachetest::AddSourceFile(project.Get(), folder, source);
  }

  // The caching step of the prepare, as the project template runs it.
  HRESULT Prepare() {
    if (HRESULT hr = manager->AttachProject(project.Get()); hr != BO_OK) return hr;
    BYTE needed = 0;
    manager->NeedsCaching(&needed);
    if (!needed) return BO_OK;
    manager->RegisterSourceDevices();
    manager->InitProgress(project->progress.Get(), cache::kCachingProgressWeight);
    return manager->PrepareCache();
  }

  std::u16string Label(IAttributeContainer* query) { return ReadString(query, ATTR_VOLUME_LABEL).value_or(u"<none>"); }

  tmtest::ScratchFolder scratch{"cachecopy"};
  tmtest::ScopedOpticalImage r{u'R', scratch / "R", {{"DATA/F.TXT", "first disc's bytes"}}, "DISCONE"};
  plat::FakeClock clock;
  plat::ScopedClock installed{clock};
  InterfacePtr<IEngineRoot> root;
  InterfacePtr<FakeProject> project;
  InterfacePtr<ScriptedClient> client;
  InterfacePtr<cache::CCacheManager> manager;
  std::string cacheFolder;
};

// Two discs read from one drive with a file at the same path: both are cached, the disc in the
// drive first, the other asked for by its label; each node's copy holds its own disc's bytes.
TEST_F(CacheCopyTest, TwoDiscsOfOneDriveKeepTheirOwnBytes) {
  InterfacePtr<ILayoutNode> first = AddFile(u"one", u"R:\\DATA\\F.TXT");
  const std::string two = Image("DISCTWO", {{"DATA/F.TXT", "second disc's bytes, longer"}});
  const std::string one = r.ImagePath();
  ASSERT_TRUE(plat::LoadImageMedium(u'R', two));
  InterfacePtr<ILayoutNode> second = AddFile(u"two", u"R:\\DATA\\F.TXT");
  ASSERT_TRUE(first && second);
  EXPECT_EQ(ReadString(first.Get(), ATTR_VOLUME_LABEL), std::u16string(u"DISCONE"));
  EXPECT_EQ(ReadString(second.Get(), ATTR_VOLUME_LABEL), std::u16string(u"DISCTWO"));

  // The client puts in the disc each query asks for, by its label.
  std::vector<std::u16string> asked;
  std::vector<bool> trayEmpty;
  client->answers = {BO_OK};
  client->inspect = [&](IAttributeContainer* query) {
    asked.push_back(Label(query));
    trayEmpty.push_back(!plat::GetVolumeLabel(u"R:\\"));
    plat::LoadImageMedium(u'R', asked.back() == u"DISCONE" ? one : two);
  };
  ASSERT_EQ(Prepare(), BO_OK);
  ASSERT_EQ(manager->FileRecords().size(), 2u);
  // DISCONE, not in the drive when it was planned, is asked for before the copies; it is then
  // copied first, and DISCTWO is asked for after it. The tray is opened before each query.
  EXPECT_EQ(asked, (std::vector<std::u16string>{u"DISCONE", u"DISCTWO"}));
  EXPECT_EQ(trayEmpty, (std::vector<bool>{true, true}));
  for (const auto& seen : client->seen) EXPECT_EQ(seen.type, cache::kQueryTypeDisc);
  for (auto [node, bytes] : {std::pair{first.Get(), "first disc's bytes"}, std::pair{second.Get(), "second disc's bytes, longer"}}) {
    EXPECT_TRUE(node->GetBool(AttrSourceCached));
    auto copy = ReadString(node, AttrCachedPath);
    ASSERT_TRUE(copy);
    EXPECT_EQ(ReadAll(*plat::ToHostPath(*copy)), bytes);
    EXPECT_EQ(ReadString(node, AttrCachedLongName), std::u16string(u"F.TXT"));
  }
  EXPECT_NE(*ReadString(first.Get(), AttrCachedPath), *ReadString(second.Get(), AttrCachedPath));
  BYTE active = 0;
  manager->IsCacheActive(&active);
  EXPECT_TRUE(active);

  // The restore deletes both copies and their folders; the cache folder stays.
  ASSERT_EQ(manager->RestoreSources(), BO_OK);
  EXPECT_FALSE(first->GetBool(AttrSourceCached));
  EXPECT_FALSE(second->GetBool(AttrSourceCached));
  EXPECT_TRUE(fs::is_directory(cacheFolder));
  EXPECT_TRUE(fs::is_empty(cacheFolder));
}

// The disc check before each file compares the label in the drive, also when the device cannot
// be taken for reading: a disc swapped between the plan and the copy is asked away and never
// copied in its place.
TEST_F(CacheCopyTest, DiscSwappedBeforeTheCopyIsAskedForAgain) {
  InterfacePtr<IDevice> device;
  ASSERT_EQ(root->GetDevice(u'R', device.Put()), BO_OK);
  const std::string one = r.ImagePath();
  for (DWORD busy : {0u, 5u}) {
    SCOPED_TRACE(busy ? "the device cannot be taken" : "the device is taken");
    ASSERT_TRUE(plat::LoadImageMedium(u'R', one));
    NewProject(1);
    project->AddTarget(device.Get());
    InterfacePtr<ILayoutNode> node = AddFile(u"one", u"R:\\DATA\\F.TXT");
    ASSERT_EQ(MakeObject(client.Put()), BO_OK);
    project->clients = {client};
    ASSERT_EQ(MakeObject(manager.Put()), BO_OK);
    // The plan sees DISCONE; then another disc goes in before the copy.
    ASSERT_EQ(manager->AttachProject(project.Get()), BO_OK);
    BYTE needed = 0;
    manager->NeedsCaching(&needed);
    ASSERT_TRUE(needed);
    manager->InitProgress(project->progress.Get(), cache::kCachingProgressWeight);
    ASSERT_TRUE(plat::LoadImageMedium(u'R', Image("INTRUDER", {{"DATA/F.TXT", "wrong bytes"}})));
    ASSERT_TRUE(plat::reg::SetDword(plat::reg::Hive::CurrentUser, orvath::kFaultsKey, orvath::kDeviceBusyCount, busy));
    client->answers = {BO_OK};
    client->onQuery = [&](size_t) { plat::LoadImageMedium(u'R', one); };
    const HRESULT prepared = manager->PrepareCache();
    plat::reg::DeleteKey(plat::reg::Hive::CurrentUser, orvath::kFaultsKey);
    ASSERT_EQ(prepared, BO_OK);
    EXPECT_EQ(client->seen.size(), 1u);
    EXPECT_EQ(ReadAll(*plat::ToHostPath(*ReadString(node.Get(), AttrCachedPath))), "first disc's bytes");
    manager->RestoreSources();
  }
}

// The prompts for discs that are not in their drives: the clients' answers, a cancel while the
// client keeps answering 0 without the disc, a second client, and a project without clients.
TEST_F(CacheCopyTest, PromptAnswersCancelsAndClients) {
  struct Row {
    const char* name;
    std::vector<HRESULT> answers;  // the first client's
    bool secondClient;             // a second client answering 0
    bool loadDisc;                 // an answer puts the disc in
    int cancelAfter;               // the cancel request is set at this query (0: never)
    bool noClient;
    HRESULT expected;
    size_t queries;                // asked of the first client
  };
  const Row rows[] = {
      {"the disc is put in", {BO_OK}, false, true, 0, false, BO_OK, 1},
      {"the client does not handle the query", {BO_E_NOTHANDLED}, false, false, 0, false, BO_E_NOTHANDLED, 1},
      {"the client cancels", {BO_E_CANCELLED}, false, false, 0, false, BO_E_CANCELLED, 1},
      {"0 without the disc, then the user cancels", {BO_OK}, false, false, 3, false, BO_E_CANCELLED, 3},
      {"the second client puts the disc in", {BO_E_NOTHANDLED}, true, true, 0, false, BO_OK, 1},
      {"no client at all", {}, false, false, 0, true, BO_E_BUSY, 0},
  };
  const std::string wanted = r.ImagePath();
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ASSERT_EQ(MakeObject(project.Put()), BO_OK);
    project->SetLong(ATTR_PROJECT_TYPE, 1);
    ASSERT_EQ(MakeObject(client.Put()), BO_OK);
    if (!row.noClient) project->clients.push_back(client);
    InterfacePtr<ScriptedClient> second;
    ASSERT_EQ(MakeObject(second.Put()), BO_OK);
    if (row.secondClient) {
      second->answers = {BO_OK};
      second->onQuery = [&](size_t) { plat::LoadImageMedium(u'R', wanted); };
      project->clients.push_back(second);
    }
    ASSERT_TRUE(plat::LoadImageMedium(u'R', wanted));
    ASSERT_TRUE(AddFile(u"f", u"R:\\DATA\\F.TXT"));
    ASSERT_TRUE(plat::LoadImageMedium(u'R', Image("ELSEWHERE", {{"X.TXT", "x"}})));
    client->answers = row.answers;
    client->onQuery = [&](size_t n) {
      if (row.loadDisc && !row.secondClient) plat::LoadImageMedium(u'R', wanted);
      if (row.cancelAfter && static_cast<int>(n) == row.cancelAfter) {
        project->progress->SetBool(ATTR_OVERALL_PROGRESS_OPERATION_CANCEL_WAS_REQUESTED, true);
      }
    };
    const uint64_t slept = clock.SleptMs();
    EXPECT_EQ(Prepare(), row.expected);
    EXPECT_EQ(client->seen.size(), row.queries);
    if (row.queries) {
      EXPECT_EQ(client->seen[0].type, cache::kQueryTypeDisc);
      EXPECT_EQ(client->seen[0].sender, static_cast<IBoUnknown*>(static_cast<ICacheManager*>(manager.Get())));
      // Each query is followed by a pause of 2 s on the installed clock.
      EXPECT_GE(clock.SleptMs() - slept, 2000u * row.queries);
    }
    EXPECT_FALSE(fs::exists(cacheFolder) && !fs::is_empty(cacheFolder));
  }
}

// A floppy drive cannot tell its disc: it is asked for once, by its letter only, and the answer
// is taken as it is.
TEST_F(CacheCopyTest, FloppyDriveIsAskedForOnce) {
  AddRemovableDrive(u'B', scratch / "floppy", u"FLOPPY");
  InterfacePtr<ILayoutNode> node;
  ASSERT_EQ(tmtest::AddOffline(project->root.Get(), u"gone.txt", 1, node.Put(), u"", u"B:\\gone.txt"), BO_OK);
  node->SetString(ATTR_VOLUME_LABEL, u"FLOPPY");
  for (HRESULT answer : {BO_OK, BO_E_NOTHANDLED}) {
    client->seen.clear();
    client->answers = {answer};
    std::vector<std::pair<std::u16string, std::u16string>> seen;
    client->onQuery = [&](size_t) {};
    EXPECT_EQ(Prepare(), answer);
    EXPECT_EQ(client->seen.size(), 1u);
  }
  plat::RemoveDrive(u'B');
}

// An audio CD that is not in its drive is asked for by its signature, title and performer,
// after the tray was opened; the disc put in ends the prompt.
TEST_F(CacheCopyTest, AudioCdIsAskedForBySignature) {
  const auto cd = LoadAudioCd({75, 75});
  const ULONG signature = SignatureInR();
  project->SetLong(ATTR_PROJECT_TYPE, 2);
  project->hasEngine = false;
  auto source = cachetest::MakeSource(u'R', true, signature, u"", 75 * 2352);
  source->SetString(AttrSourceExtraText1, u"Album Title");
  source->SetString(AttrSourceArtist, u"The Band");
  project->sources.push_back(source);
  ASSERT_TRUE(plat::LoadImageMedium(u'R', r.ImagePath()));
  ULONG seenSignature = 0;
  std::u16string title, performer;
  bool trayEmpty = false;
  client->answers = {BO_OK};
  client->onQuery = [&](size_t) {
    trayEmpty = !plat::GetVolumeLabel(u"R:\\");
    plat::LoadImageMedium(u'R', cd.cue);
  };
  client->inspect = [&](IAttributeContainer* query) {
    seenSignature = query->GetLong(ATTR_DISC_UNIQUE_SIGNATURE);
    title = ReadString(query, ATTR_TITLE).value_or(u"");
    performer = ReadString(query, ATTR_ARTIST_PERFORMER).value_or(u"");
  };
  EXPECT_EQ(Prepare(), BO_OK);
  ASSERT_EQ(client->seen.size(), 1u);
  EXPECT_TRUE(trayEmpty);
  EXPECT_EQ(seenSignature, signature);
  EXPECT_EQ(title, u"Album Title");
  EXPECT_EQ(performer, u"The Band");
  EXPECT_FALSE(source->redirected);  // asked for, not cached: the recording reads the disc
}

// The audio sources of the prepare: CD tracks of a disc in a drive that is also a target are
// read into WAV files named by the disc's signature; an audio file of a removable drive, cached
// because the client asks for every source, is copied into its record's folder; each source then
// reads its copy, and the restore switches it back and deletes the copies.
TEST_F(CacheCopyTest, AudioSourcesOfThePrepare) {
  const std::vector<DWORD> blocks = {40, 25};
  LoadAudioCd(blocks);
  InterfacePtr<IDevice> device;
  ASSERT_EQ(root->GetDevice(u'R', device.Put()), BO_OK);
  const ULONG signature = SignatureInR();
  AddRemovableDrive(u'U', scratch / "usb", u"USBKEY");
  { std::ofstream(scratch / "usb/song.wav") << "not really a wave, but bytes"; }

  struct Row {
    const char* name;
    bool cdTracks;
    bool usbFile;
    bool target;    // R: is a target recorder of the project
    bool cacheAll;
  };
  const Row rows[] = {
      {"CD tracks of a target recorder's disc", true, false, true, false},
      {"an audio file of a removable drive, every source cached", false, true, false, true},
      {"both", true, true, true, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    NewProject(2, row.cacheAll);
    if (row.target) project->AddTarget(device.Get());
    std::vector<InterfacePtr<cachetest::FakeSource>> sources;
    if (row.cdTracks) {
      for (ULONG i = 0; i < 2; ++i) {
        auto track = cachetest::MakeSource(u'R', true, signature, u"", blocks[i] * 2352ull);
        track->SetLong(ATTR_TRACK_POSITION_INDEX_ON_DISC, i);
        sources.push_back(track);
      }
    }
    if (row.usbFile) sources.push_back(cachetest::MakeSource(u'U', false, 0, u"USBKEY", 28, u"U:\\song.wav"));
    for (auto& source : sources) project->sources.push_back(source);
    ASSERT_EQ(MakeObject(manager.Put()), BO_OK);
    ASSERT_EQ(Prepare(), BO_OK);
    for (auto& source : sources) {
      ASSERT_TRUE(source->redirected);
      const std::string copy = *plat::ToHostPath(source->copyPath);
      EXPECT_TRUE(fs::exists(copy)) << copy;
      if (source->GetBool(AttrIsCdTrack)) {
        const ULONG number = source->GetLong(ATTR_TRACK_POSITION_INDEX_ON_DISC) + 1;
        EXPECT_EQ(fs::path(copy).filename().string(),
                  std::to_string(static_cast<int32_t>(signature)) + "_Track0" + std::to_string(number) + ".wav");
        EXPECT_EQ(fs::file_size(copy), 44 + source->size);
      } else {
        EXPECT_EQ(ReadAll(copy), "not really a wave, but bytes");
        EXPECT_NE(source->copyPath.find(u"\\Audio"), std::u16string::npos);
      }
    }
    BYTE active = 1;
    manager->IsCacheActive(&active);
    EXPECT_FALSE(active);  // only files of the layout tree count
    ASSERT_EQ(manager->RestoreSources(), BO_OK);
    for (auto& source : sources) EXPECT_FALSE(source->redirected);
    EXPECT_TRUE(fs::is_empty(cacheFolder));
  }
  plat::RemoveDrive(u'U');
}

// What the restore and Cleanup remove: every copy and the folders made for them, deepest first;
// a folder that holds something else stays, and so does the cache folder; a copy path a node
// carries that lies outside the cache folder is never deleted.
TEST_F(CacheCopyTest, RemovalTakesOnlyWhatTheCacheMade) {
  struct Row {
    const char* name;
    bool strayFile;      // another file in the copy's folder
    bool outsidePath;    // the node's copy path is moved outside the cache folder
  };
  const Row rows[] = {
      {"copies and their folders go", false, false},
      {"a folder holding another file stays", true, false},
      {"a path outside the cache folder is never deleted", false, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ASSERT_TRUE(plat::LoadImageMedium(u'R', r.ImagePath()));
    NewProject(1, true);
    InterfacePtr<ILayoutNode> node = AddFile(u"f", u"R:\\DATA\\F.TXT");
    ASSERT_EQ(MakeObject(manager.Put()), BO_OK);
    ASSERT_EQ(Prepare(), BO_OK);
    const std::string copy = *plat::ToHostPath(*ReadString(node.Get(), AttrCachedPath));
    const std::string stray = fs::path(copy).parent_path() / "stray.txt";
    if (row.strayFile) std::ofstream(stray) << "not the cache's";
    const std::string outside = scratch / "outside.txt";
    if (row.outsidePath) {
      std::ofstream(outside) << "keep";
      node->SetString(AttrCachedPath, plat::ToWindowsPath(outside).c_str());
    }
    ASSERT_EQ(manager->RestoreSources(), BO_OK);
    EXPECT_FALSE(node->GetBool(AttrSourceCached));
    EXPECT_EQ(fs::exists(copy), row.outsidePath);
    EXPECT_TRUE(fs::is_directory(cacheFolder));
    if (row.strayFile) {
      EXPECT_TRUE(fs::exists(stray));
      fs::remove_all(cacheFolder + "/Disc0");
    }
    if (row.outsidePath) {
      EXPECT_EQ(ReadAll(outside), "keep");
      fs::remove_all(cacheFolder + "/Disc0");
    }
    EXPECT_TRUE(fs::is_empty(cacheFolder));
  }
}

}  // namespace
