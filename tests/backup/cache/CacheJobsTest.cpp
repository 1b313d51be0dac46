// The caching jobs of the cache manager over a mixed disc in recorder R: (three audio tracks and
// a data session of two files) and a data disc in S:: the entries and copies of a job, its
// failures, two drives at once, a second job on a busy drive, the project's operation, Cleanup,
// and a project destroyed while its job runs.
#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "CacheManagerFixtures.h"
#include "orvath/OrvathObjects.h"
#include "platform/Registry.h"
#include "platform/Paths.h"
#include "platform/Text.h"
#include "platform/Volumes.h"
#include "runtime/EngineRoot.h"
#include "runtime/ReadAttribute.h"
#include "support/CdImageBuilder.h"
#include "support/DriveFixtures.h"
#include "support/ScratchFolder.h"

namespace {

namespace fs = std::filesystem;
using cachetest::FakeProject;
using cachetest::FakeSource;

constexpr ULONG kTrackBlocks[] = {30, 20, 10};

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// An audio file whose job blocks in GetStreamPath until it is let go, so a test can act while
// the job runs.
class BlockingSource : public FakeSource {
 public:
  HRESULT GetStreamPath(char16_t** path) override {
    {
      std::unique_lock lock(m_mutex);
      m_entered = true;
      m_changed.notify_all();
      m_changed.wait(lock, [&] { return m_let; });
    }
    return FakeSource::GetStreamPath(path);
  }
  void WaitEntered() {
    std::unique_lock lock(m_mutex);
    m_changed.wait(lock, [&] { return m_entered; });
  }
  void LetGo() {
    std::lock_guard lock(m_mutex);
    m_let = true;
    m_changed.notify_all();
  }

 private:
  std::mutex m_mutex;
  std::condition_variable m_changed;
  bool m_entered = false;
  bool m_let = false;
};

// The job's end: its status once it no longer runs.
HRESULT WaitForJob(IProgress* progress) {
  for (int i = 0; i < 600; ++i) {
    const HRESULT status = progress->GetStatus(100);
    if (status != BO_S_RUNNING) return status;
  }
  return BO_S_RUNNING;
}

bool IsActive(IProgress* progress) {
  BOOL active = 0;
  progress->IsActive(&active);
  return active != 0;
}

class CacheJobsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::vector<cdfix::TrackSpec> tracks(4);
    for (size_t i = 0; i < 3; ++i) tracks[i].blocks = kTrackBlocks[i];
    tracks[3].audio = false;
    tracks[3].session = 2;
    tracks[3].volumeId = "MIXED";
    tracks[3].files = {{"README.TXT", "read me first"}, {"DOCS/GUIDE.TXT", std::string(5000, 'g')}};
    fs::create_directories(scratch / "images");
    mixed = cdfix::WriteBinCue(scratch / "images", "mixed", tracks, "Album");
    ASSERT_TRUE(plat::AddRecorder(u'R', "CD-R", scratch / "R"));
    ASSERT_TRUE(plat::LoadImageMedium(u'R', mixed.cue));
    ASSERT_TRUE(s.Loaded());
    ASSERT_EQ(GetEngineRoot(root.Put()), BO_OK);
    ASSERT_EQ(root->Refresh(), BO_OK);
    InterfacePtr<IDevice> device;
    ASSERT_EQ(root->GetDevice(u'R', device.Put()), BO_OK);
    InterfacePtr<IDisc> disc;
    ASSERT_EQ(device->GetDiscInfo(disc.Put()), BO_OK);
    signature = disc->GetLong(ATTR_DISC_UNIQUE_SIGNATURE);

    ASSERT_EQ(MakeObject(project.Put()), BO_OK);
    project->SetLong(ATTR_PROJECT_TYPE, 3);
    fs::create_directories(scratch / "temp");
    project->SetString(ATTR_TEMP_PATH_DIRECTORY_ENDING_WITH_A_BACKSLASH,
                       (plat::ToWindowsPath(scratch / "temp") + u"\\").c_str());
    cacheFolder = scratch / "temp/Bexil Cache Folder";
    ASSERT_EQ(MakeObject(manager.Put()), BO_OK);
  }
  void TearDown() override {
    manager = nullptr;
    plat::RemoveDrive(u'R');
    if (root) root->Refresh();
  }

  // The three tracks of R:'s disc as sources (index is the track's position on the disc).
  void AddTracks(const std::vector<ULONG>& positions) {
    for (size_t i = 0; i < positions.size(); ++i) {
      auto source = cachetest::MakeSource(u'R', true, signature, u"MIXED", kTrackBlocks[i] * 2352ull);
      source->SetLong(ATTR_TRACK_POSITION_INDEX_ON_DISC, positions[i]);
      project->sources.push_back(source);
    }
  }
  InterfacePtr<ILayoutNode> AddFile(const std::u16string& folder, const std::u16string& source) {
    return cachetest::AddSourceFile(project.Get(), folder, source);
  }
  // README.TXT of R:'s disc as an audio file whose job waits until it is let go.
  InterfacePtr<BlockingSource> AddBlockingFile() {
    InterfacePtr<BlockingSource> blocking;
    if (MakeObject(blocking.Put()) != BO_OK) return nullptr;
    blocking->SetLong(AttrSourceDrive, u'R');
    blocking->ownPath = u"R:\\README.TXT";
    blocking->size = 13;
    project->sources.push_back(blocking);
    return blocking;
  }
  std::string Wave(size_t track) const {
    return cacheFolder + "/" + std::to_string(static_cast<int32_t>(signature)) + "_Track0" + std::to_string(track) + ".wav";
  }

  tmtest::ScratchFolder scratch{"cachejobs"};
  cdfix::CdImage mixed;
  tmtest::ScopedOpticalImage s{u'S', scratch / "S", {{"ONE.TXT", "one"}, {"TWO.TXT", "two!"}}, "SDISC"};
  InterfacePtr<IEngineRoot> root;
  ULONG signature = 0;
  InterfacePtr<FakeProject> project;
  InterfacePtr<cache::CCacheManager> manager;
  std::string cacheFolder;
};

// Three tracks and two files of one drive: entries 0 to 2 for the tracks (blocks of 2352
// bytes), entry 3 for the files (blocks of 2048 bytes); WAV files named by the signature, file
// copies in the job's folder; the status then inactive; Cleanup takes everything back.
TEST_F(CacheJobsTest, TracksAndFilesOfOneDrive) {
  AddTracks({0, 1, 2});
  InterfacePtr<ILayoutNode> readme = AddFile(u"a", u"R:\\README.TXT");
  InterfacePtr<ILayoutNode> guide = AddFile(u"b", u"R:\\DOCS\\GUIDE.TXT");
  ASSERT_EQ(manager->AttachProject(project.Get()), BO_OK);
  InterfacePtr<IProgress> job;
  ASSERT_EQ(manager->StartCaching(u'r', job.Put()), BO_OK);
  ASSERT_TRUE(job);
  EXPECT_EQ(WaitForJob(job.Get()), BO_OK);
  EXPECT_FALSE(IsActive(job.Get()));
  EXPECT_EQ(job->GetLong(ATTR_OVERALL_PROGRESS_OPERATION_STATUS), BO_OK);
  ASSERT_EQ(job->GetLong(ATTR_PROGRESS_PARTIAL_COUNT), 4u);
  for (ULONG i = 0; i < 4; ++i) {
    InterfacePtr<IAttributeContainer> entry;
    ASSERT_EQ(job->GetPartialProgress(i, entry.Put()), BO_OK);
    EXPECT_EQ(entry->GetLong(ATTR_LENGTH_IN_BLOCKS), i < 3 ? kTrackBlocks[i] : (13u + 5000u) >> 11) << i;
  }
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(fs::file_size(Wave(i + 1)), 44u + kTrackBlocks[i] * 2352u) << i;
    EXPECT_TRUE(project->sources[i]->redirected);
    EXPECT_EQ(*plat::ToHostPath(project->sources[i]->copyPath), Wave(i + 1));
  }
  for (ILayoutNode* node : {readme.Get(), guide.Get()}) {
    EXPECT_TRUE(node->GetBool(AttrSourceCached));
    const std::u16string copy = ReadString(node, AttrCachedPath).value_or(u"");
    EXPECT_NE(copy.find(u"\\Job0\\"), std::u16string::npos);
    EXPECT_TRUE(fs::exists(*plat::ToHostPath(copy)));
  }
  BYTE active = 0;
  manager->IsCacheActive(&active);
  EXPECT_TRUE(active);

  ASSERT_EQ(manager->Cleanup(), BO_OK);
  for (auto& source : project->sources) EXPECT_FALSE(source->redirected);
  EXPECT_FALSE(readme->GetBool(AttrSourceCached));
  EXPECT_FALSE(guide->GetBool(AttrSourceCached));
  EXPECT_TRUE(fs::is_directory(cacheFolder));
  EXPECT_TRUE(fs::is_empty(cacheFolder));
}

// A job's failures: the reader's code for a second track that does not read (the third track and
// the files are left), another disc than the sources' in the drive, nothing of the project on the
// drive.
TEST_F(CacheJobsTest, FailuresEndTheJobWithTheirCode) {
  struct Row {
    const char* name;
    std::vector<ULONG> positions;  // of the sources on the disc; 3 is the data track
    bool otherDisc;
    char16_t drive;
    HRESULT start, status;
    std::vector<bool> cached;      // per source
  };
  const Row rows[] = {
      {"failing second track", {0, 3, 2}, false, u'R', BO_OK, BO_E_NOTAUDIOTRACK, {true, false, false}},
      {"another disc in the drive", {0, 1, 2}, true, u'R', BO_OK, BO_E_OTHERDISC, {false, false, false}},
      {"nothing of the project on the drive", {0}, false, u'Q', BO_E_NOTHINGTOCACHE, BO_OK, {false}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ASSERT_TRUE(plat::LoadImageMedium(u'R', mixed.cue));
    ASSERT_EQ(MakeObject(project.Put()), BO_OK);
    project->SetLong(ATTR_PROJECT_TYPE, 3);
    project->SetString(ATTR_TEMP_PATH_DIRECTORY_ENDING_WITH_A_BACKSLASH,
                       (plat::ToWindowsPath(scratch / "temp") + u"\\").c_str());
    AddTracks(row.positions);
    InterfacePtr<ILayoutNode> file = AddFile(u"a", u"R:\\README.TXT");
    if (row.otherDisc) {
      ASSERT_TRUE(plat::LoadImageMedium(u'R', s.ImagePath()));
    }
    ASSERT_EQ(MakeObject(manager.Put()), BO_OK);
    ASSERT_EQ(manager->AttachProject(project.Get()), BO_OK);
    InterfacePtr<IProgress> job;
    ASSERT_EQ(manager->StartCaching(row.drive, job.Put()), row.start);
    if (row.start != BO_OK) {
      EXPECT_FALSE(job);
      continue;
    }
    EXPECT_EQ(WaitForJob(job.Get()), row.status);
    EXPECT_FALSE(IsActive(job.Get()));
    for (size_t i = 0; i < row.cached.size(); ++i) {
      EXPECT_EQ(project->sources[i]->redirected, row.cached[i]) << i;
      EXPECT_EQ(fs::exists(Wave(i + 1)), row.cached[i]) << i;
    }
    EXPECT_FALSE(file->GetBool(AttrSourceCached));
    ASSERT_EQ(manager->Cleanup(), BO_OK);
    EXPECT_TRUE(fs::is_empty(cacheFolder));
  }
}

// Jobs on two drives run at once, each with its own progress object and entries.
TEST_F(CacheJobsTest, TwoDrivesInParallel) {
  AddTracks({0, 1, 2});
  InterfacePtr<ILayoutNode> one = AddFile(u"one", u"S:\\ONE.TXT");
  InterfacePtr<ILayoutNode> two = AddFile(u"two", u"S:\\TWO.TXT");
  ASSERT_EQ(manager->AttachProject(project.Get()), BO_OK);
  InterfacePtr<IProgress> r, s2;
  ASSERT_EQ(manager->StartCaching(u'R', r.Put()), BO_OK);
  ASSERT_EQ(manager->StartCaching(u'S', s2.Put()), BO_OK);
  ASSERT_NE(r.Get(), s2.Get());
  EXPECT_EQ(WaitForJob(r.Get()), BO_OK);
  EXPECT_EQ(WaitForJob(s2.Get()), BO_OK);
  EXPECT_EQ(r->GetLong(ATTR_PROGRESS_PARTIAL_COUNT), 3u);
  EXPECT_EQ(s2->GetLong(ATTR_PROGRESS_PARTIAL_COUNT), 1u);
  for (auto& source : project->sources) EXPECT_TRUE(source->redirected);
  EXPECT_EQ(ReadString(one.Get(), AttrCachedPath).value_or(u"").find(u"\\Job1\\") != std::u16string::npos, true);
  EXPECT_TRUE(two->GetBool(AttrSourceCached));
  ASSERT_EQ(manager->Cleanup(), BO_OK);
  EXPECT_TRUE(fs::is_empty(cacheFolder));
}

// While a job works on a drive a second one for it is refused with 12, and while the project runs
// an operation every job with 1; once the job is over, its cached items are not cached again.
TEST_F(CacheJobsTest, SecondJobOnADriveAndTheProjectsOperation) {
  InterfacePtr<BlockingSource> blocking = AddBlockingFile();
  ASSERT_TRUE(blocking);
  ASSERT_EQ(manager->AttachProject(project.Get()), BO_OK);

  project->progress->SetActive(1);
  InterfacePtr<IProgress> refused;
  EXPECT_EQ(manager->StartCaching(u'R', refused.Put()), BO_E_BUSY);
  EXPECT_FALSE(refused);
  project->progress->SetActive(0);

  InterfacePtr<IProgress> job;
  ASSERT_EQ(manager->StartCaching(u'R', job.Put()), BO_OK);
  blocking->WaitEntered();
  EXPECT_EQ(manager->StartCaching(u'R', refused.Put()), BO_E_NOTREADY);
  EXPECT_FALSE(refused);
  blocking->LetGo();
  EXPECT_EQ(WaitForJob(job.Get()), BO_OK);
  EXPECT_TRUE(blocking->redirected);
  EXPECT_EQ(ReadAll(*plat::ToHostPath(blocking->copyPath)), "read me first");
  // Everything of the drive is cached now.
  EXPECT_EQ(manager->StartCaching(u'R', refused.Put()), BO_E_NOTHINGTOCACHE);
  ASSERT_EQ(manager->Cleanup(), BO_OK);
  EXPECT_FALSE(blocking->redirected);
}

// The project goes while its job runs: the template resets the manager and releases it, whose
// end cancels and joins the job; the thread never touches the project (ASan and TSan clean).
TEST_F(CacheJobsTest, ProjectDestroyedWhileItsJobRuns) {
  InterfacePtr<BlockingSource> blocking = AddBlockingFile();
  ASSERT_TRUE(blocking);
  AddTracks({0});
  ASSERT_EQ(manager->AttachProject(project.Get()), BO_OK);
  InterfacePtr<IProgress> job;
  ASSERT_EQ(manager->StartCaching(u'R', job.Put()), BO_OK);
  blocking->WaitEntered();
  manager->Reset();
  project = nullptr;
  blocking->LetGo();
  manager = nullptr;  // cancels and joins
  EXPECT_FALSE(IsActive(job.Get()));
  const HRESULT status = job->GetLong(ATTR_OVERALL_PROGRESS_OPERATION_STATUS);
  EXPECT_TRUE(status == BO_OK || status == BO_E_CANCELLED) << status;
}

// A signature of 0x80000000 or more names its track files with a minus sign (signed decimal).
TEST_F(CacheJobsTest, HighSignatureNamesTheTrackFileWithAMinusSign) {
  constexpr ULONG kHigh = 0x80000001u;
  ASSERT_TRUE(plat::reg::SetDword(plat::reg::Hive::CurrentUser, orvath::kFaultsKey, orvath::kWrongDiscSignature, kHigh));
  signature = kHigh;
  AddTracks({0});
  ASSERT_EQ(manager->AttachProject(project.Get()), BO_OK);
  InterfacePtr<IProgress> job;
  ASSERT_EQ(manager->StartCaching(u'R', job.Put()), BO_OK);
  EXPECT_EQ(WaitForJob(job.Get()), BO_OK);
  plat::reg::DeleteKey(plat::reg::Hive::CurrentUser, orvath::kFaultsKey);
  EXPECT_TRUE(fs::exists(cacheFolder + "/-2147483647_Track01.wav"));
  EXPECT_EQ(*plat::ToHostPath(project->sources[0]->copyPath), cacheFolder + "/-2147483647_Track01.wav");
  ASSERT_EQ(manager->Cleanup(), BO_OK);
}

}  // namespace
