// The plan of the cache manager over recorders R: and S: (each holding a disc of its own) and a
// removable host drive U:: which source discs get records, which must be cached and which
// asked for, the record index each source and file is left with, and the sums.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "CacheManagerFixtures.h"
#include "engine/EngineDevices.h"
#include "platform/Paths.h"
#include "platform/Text.h"
#include "platform/Volumes.h"
#include "runtime/EngineRoot.h"
#include "support/DriveFixtures.h"
#include "support/OfflineFiles.h"
#include "support/ScratchFolder.h"

namespace {

using cachetest::AddRemovableDrive;
using cachetest::FakeProject;
using cachetest::MakeSource;
using cache::kNoRecord;

// Rows name a CD by role, because the real numbers are read from the mounted images in SetUp.
// SignatureOf turns the role into a number.
enum Signature { kSigR, kSigS, kSigOther, kSigNone };

// One file node to build. The size shows up in the expected sum only where the file's record is to
// be cached, so rows that plan no caching leave it at 100.
struct FileSpec {
  const char16_t* path;
  const char16_t* label;
  ULONGLONG size = 100;
  bool imported = false;
  bool cached = false;
};

// One audio source to build. With cdTrack set, a cached source counts 44 bytes more than its size,
// for the WAV header: 3 sectors of 2352 give 7056 + 44 = 7100. A cached audio file counts its bare
// size.
struct AudioSpec {
  char16_t drive;
  bool cdTrack;
  Signature signature;
  const char16_t* label;
  ULONGLONG size = 2352;
  bool redirected = false;
};

// An expected record. The two flags are independent: the last row expects both on one audio
// record.
struct RecordSpec {
  char16_t letter;
  const char16_t* label;
  bool mustCache;
  bool mustPrompt;
};

// The fields up to cacheAll are the input, the rest is the expected state after one plan. The rows
// fill them by position, so a new field in the middle shifts the meaning of the values behind it.
struct PlanRow {
  const char* name;
  ULONG projectType;
  std::vector<FileSpec> files;
  std::vector<AudioSpec> audio;
  std::vector<char16_t> targets;
  bool cacheAll;
  std::vector<RecordSpec> fileRecords;
  std::vector<ULONG> fileIndexes;  // per file: AttrCacheRecordIndex afterwards
  std::vector<RecordSpec> audioRecords;
  std::vector<ULONG> audioIndexes;  // per source: its cache index afterwards
  bool fileCaching, audioCaching, filePrompt, audioPrompt;
  ULONGLONG fileBytes, audioBytes;
};

// Put on the file nodes before the plan, to tell an index the plan did not write from one it set
// to kNoRecord. An imported file keeps this value, while a file cached already ends with
// kNoRecord. The loop does not seed audio sources, so the redirected row relies on the value a
// source has from MakeSource.
constexpr ULONG kUntouched = 0x5A5A;

// Gives each test the two mounted images, the drive U: and a refreshed engine root, along with the
// signatures of both discs as the engine reports them.
class CachePlanTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(r.Loaded() && s.Loaded());
    // U: is registered before the refresh, and TearDown refreshes again after removing it, so the
    // engine root is brought up to date after both changes.
    AddRemovableDrive(u'U', scratch / "usb", u"USBKEY");
    ASSERT_EQ(GetEngineRoot(root.Put()), BO_OK);
    ASSERT_EQ(root->Refresh(), BO_OK);
    // The signatures are read through the same engine objects the devices come from, not written
    // down as constants, so the rows hold for whatever number an image gets.
    for (char16_t letter : {u'R', u'S'}) {
      InterfacePtr<IDevice> device;
      ASSERT_EQ(root->GetDevice(letter, device.Put()), BO_OK);
      InterfacePtr<IDisc> disc;
      ASSERT_EQ(device->GetDiscInfo(disc.Put()), BO_OK);
      (letter == u'R' ? sigR : sigS) = disc->GetLong(ATTR_DISC_UNIQUE_SIGNATURE);
    }
    // With equal signatures the rows could not tell the two discs apart, and the XOR in
    // SignatureOf would cancel to its constant.
    ASSERT_NE(sigR, sigS);
  }
  // GoogleTest calls this even when an assertion in SetUp failed, so the root may still be empty
  // here.
  void TearDown() override {
    plat::RemoveDrive(u'U');
    if (root) root->Refresh();
  }

  // The kSigOther value differs from sigR unless sigS happens to equal the constant, and the other
  // way round, so it stands for a CD that is in neither drive. A source without a signature gets
  // 0.
  ULONG SignatureOf(Signature which) const {
    switch (which) {
      case kSigR: return sigR;
      case kSigS: return sigS;
      case kSigOther: return sigR ^ sigS ^ 0x1234567u;
      default: return 0;
    }
  }

  // Must stay above the two images: their initialisers use this folder, and members are built in
  // declaration order and destroyed in reverse.
  tmtest::ScratchFolder scratch{"cacheplan"};
  tmtest::ScopedOpticalImage r{u'R', scratch / "R", {{"A.TXT", "a"}}, "RDISC"};
  tmtest::ScopedOpticalImage s{u'S', scratch / "S", {{"B.TXT", "b"}}, "SDISC"};
  InterfacePtr<IEngineRoot> root;
  ULONG sigR = 0, sigS = 0;
};

// Together the rows pin these rules: a disc is cached when its drive is a target, when another
// disc is read from the same drive, or under cache-all. It is asked for when the label or
// signature does not match the medium in the drive.
TEST_F(CachePlanTest, RecordsFlagsAndSumsFollowTheDrivesTargetsAndCacheAll) {
  // The four flags near the end of a row are file caching, audio caching, file prompt and audio
  // prompt, followed by the two sums. Two CDs in one drive give 2352 + 4704 + 2 * 44 = 7144 bytes.
  // Two discs of one list that share a drive are expected without a prompt, but in the last row,
  // where a data disc and a CD clash, the absent CD is both cached and asked for.
  const PlanRow rows[] = {
      {"a file on a fixed drive is read where it is", 1, {{u"Z:\\data\\a.txt", u""}}, {}, {}, false,
       {}, {kNoRecord}, {}, {}, false, false, false, false, 0, 0},
      {"a disc in its drive, not a recorder of the project: nothing to do", 1, {{u"R:\\A.TXT", u"RDISC"}}, {}, {},
       false, {{u'R', u"RDISC", false, false}}, {0}, {}, {}, false, false, false, false, 0, 0},
      {"the source drive is a target: cached", 1, {{u"R:\\A.TXT", u"RDISC", 300}}, {}, {u'R'}, false,
       {{u'R', u"RDISC", true, false}}, {0}, {}, {}, true, false, false, false, 300, 0},
      {"another recorder is the target: not cached", 1, {{u"R:\\A.TXT", u"RDISC"}}, {}, {u'S'}, false,
       {{u'R', u"RDISC", false, false}}, {0}, {}, {}, false, false, false, false, 0, 0},
      {"a disc that is not in its drive is asked for", 1, {{u"R:\\A.TXT", u"OTHER"}}, {}, {}, false,
       {{u'R', u"OTHER", false, true}}, {0}, {}, {}, false, false, true, false, 0, 0},
      {"the label compares without case", 1, {{u"R:\\A.TXT", u"rdisc"}}, {}, {}, false,
       {{u'R', u"rdisc", false, false}}, {0}, {}, {}, false, false, false, false, 0, 0},
      {"two files of one disc share its record", 1, {{u"R:\\A.TXT", u"RDISC", 10}, {u"R:\\D\\B.TXT", u"RDISC", 20}},
       {}, {u'R'}, false, {{u'R', u"RDISC", true, false}}, {0, 0}, {}, {}, true, false, false, false, 30, 0},
      {"two discs read from one drive are both cached", 1,
       {{u"R:\\A.TXT", u"RDISC", 10}, {u"R:\\B.TXT", u"SECOND", 20}}, {}, {}, false,
       {{u'R', u"RDISC", true, false}, {u'R', u"SECOND", true, false}}, {0, 1}, {}, {}, true, false, false, false, 30,
       0},
      {"discs in two drives: two records, neither cached", 1, {{u"R:\\A.TXT", u"RDISC"}, {u"S:\\B.TXT", u"SDISC"}}, {},
       {}, false, {{u'R', u"RDISC", false, false}, {u'S', u"SDISC", false, false}}, {0, 1}, {}, {}, false, false,
       false, false, 0, 0},
      {"cache-all caches a disc that could be read directly", 1, {{u"S:\\B.TXT", u"SDISC", 7}}, {}, {}, true,
       {{u'S', u"SDISC", true, false}}, {0}, {}, {}, true, false, false, false, 7, 0},
      {"a removable drive with its medium", 1, {{u"U:\\f.txt", u"USBKEY"}}, {}, {u'R'}, false,
       {{u'U', u"USBKEY", false, false}}, {0}, {}, {}, false, false, false, false, 0, 0},
      {"a removable drive with another medium is asked for", 1, {{u"U:\\f.txt", u"STICK2"}}, {}, {}, false,
       {{u'U', u"STICK2", false, true}}, {0}, {}, {}, false, false, true, false, 0, 0},
      {"a removable drive under cache-all", 1, {{u"U:\\f.txt", u"USBKEY", 5}}, {}, {}, true,
       {{u'U', u"USBKEY", true, false}}, {0}, {}, {}, true, false, false, false, 5, 0},
      {"an imported file is neither planned nor summed", 1, {{u"R:\\A.TXT", u"RDISC", 9, true}}, {}, {u'R'}, false,
       {}, {kUntouched}, {}, {}, false, false, false, false, 0, 0},
      {"a file cached already is passed over", 1, {{u"R:\\A.TXT", u"RDISC", 9, false, true}}, {}, {u'R'}, false, {},
       {kNoRecord}, {}, {}, false, false, false, false, 0, 0},
      {"two tracks of one CD share a record", 2, {},
       {{u'R', true, kSigR, u"", 2352}, {u'R', true, kSigR, u"", 4704}}, {}, false, {}, {},
       {{u'R', u"", false, false}}, {0, 0}, false, false, false, false, 0, 0},
      {"tracks of two CDs in one drive are both cached", 2, {},
       {{u'R', true, kSigR, u"", 2352}, {u'R', true, kSigOther, u"", 4704}}, {}, false, {}, {},
       {{u'R', u"", true, false}, {u'R', u"", true, false}}, {0, 1}, false, true, false, false, 0, 2352 + 4704 + 88},
      {"a track in a drive that is a target is cached with its WAV header", 2, {},
       {{u'R', true, kSigR, u"", 2352 * 3}}, {u'R'}, false, {}, {}, {{u'R', u"", true, false}}, {0}, false, true,
       false, false, 0, 2352 * 3 + 44},
      {"a track whose CD is not in the drive is asked for", 2, {}, {{u'S', true, kSigOther, u""}}, {}, false, {}, {},
       {{u'S', u"", false, true}}, {0}, false, false, false, true, 0, 0},
      {"an audio file on a CD-ROM drive, by its label", 2, {}, {{u'S', false, kSigNone, u"SDISC"}}, {u'S'}, false, {},
       {}, {{u'S', u"SDISC", true, false}}, {0}, false, true, false, false, 0, 2352},
      {"an audio file on a removable drive with another medium", 2, {}, {{u'U', false, kSigNone, u"OTHER"}}, {},
       false, {}, {}, {{u'U', u"OTHER", false, true}}, {0}, false, false, false, true, 0, 0},
      {"a source cached already is passed over", 2, {}, {{u'R', true, kSigR, u"", 2352, true}}, {u'R'}, false, {}, {},
       {}, {kUntouched}, false, false, false, false, 0, 0},
      {"audio on a fixed drive gets no record", 2, {}, {{u'Z', false, kSigNone, u""}}, {}, false, {}, {}, {},
       {kNoRecord}, false, false, false, false, 0, 0},
      {"cache-all caches every CD track", 2, {}, {{u'S', true, kSigS, u"", 100}}, {}, true, {}, {},
       {{u'S', u"", true, false}}, {0}, false, true, false, false, 0, 144},
      {"a data disc and an audio CD share a drive: both cached", 3, {{u"R:\\A.TXT", u"RDISC", 50}},
       {{u'R', true, kSigOther, u"", 2352}}, {}, false, {{u'R', u"RDISC", true, false}}, {0},
       {{u'R', u"", true, true}}, {0}, true, true, false, true, 50, 2352 + 44},
  };
  for (const PlanRow& row : rows) {
    // Names the row in each failure message. A failed ASSERT in the loop body itself ends the
    // test, so later rows are then not run.
    SCOPED_TRACE(row.name);
    InterfacePtr<FakeProject> project;
    ASSERT_EQ(MakeObject(project.Put()), BO_OK);
    ASSERT_TRUE(project->root);
    project->SetLong(ATTR_PROJECT_TYPE, row.projectType);
    project->SetBool(AttrForceCaching, row.cacheAll);
    // A project of type 2 holds audio sources alone, so the fake reports no data engine for it.
    project->hasEngine = row.projectType != 2;
    std::vector<InterfacePtr<ILayoutNode>> nodes;
    for (const FileSpec& file : row.files) {
      InterfacePtr<ILayoutNode> node;
      const std::u16string path = file.path;
      // The node's position is added to its name, A.TXT becoming A.TXT0, to keep names in the root
      // distinct. One digit is enough for ten files per row. The source path, which carries the
      // drive letter, stays as the row gives it.
      ASSERT_EQ(tmtest::AddOffline(project->root.Get(), plat::FileNamePart(path) + std::u16string(1, u'0' + nodes.size()),
                                   file.size, node.Put(), u"", path),
                BO_OK);
      node->SetString(ATTR_VOLUME_LABEL, file.label);
      node->SetBool(ATTR_FILE_IS_IMPORTED, file.imported);
      node->SetBool(AttrSourceCached, file.cached);
      node->SetLong(AttrCacheRecordIndex, kUntouched);
      nodes.push_back(node);
    }
    for (const AudioSpec& audio : row.audio) {
      auto source = MakeSource(audio.drive, audio.cdTrack, SignatureOf(audio.signature), audio.label, audio.size);
      source->redirected = audio.redirected;
      project->sources.push_back(source);
    }
    for (char16_t letter : row.targets) {
      InterfacePtr<IDevice> device;
      ASSERT_EQ(root->GetDevice(letter, device.Put()), BO_OK);
      project->AddTarget(device.Get());
    }

    InterfacePtr<cache::CCacheManager> manager;
    ASSERT_EQ(MakeObject(manager.Put()), BO_OK);
    ASSERT_EQ(manager->AttachProject(project.Get()), BO_OK);
    // Starts non-zero, so that a call that leaves the byte unwritten fails in the rows where
    // nothing is needed.
    BYTE needed = 0xEE;
    ASSERT_EQ(manager->NeedsCaching(&needed), BO_OK);

    // The records are compared in order, since the indexes on files and sources refer to positions
    // in these lists. A wrong count returns from the lambda alone, and the checks after it still
    // run.
    const auto check = [](const std::vector<cache::SourceDiscRecord>& got, const std::vector<RecordSpec>& want) {
      ASSERT_EQ(got.size(), want.size());
      for (size_t i = 0; i < want.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(got[i].driveLetter, want[i].letter);
        EXPECT_EQ(got[i].volumeLabel, want[i].label);
        EXPECT_EQ(got[i].mustCache, want[i].mustCache);
        EXPECT_EQ(got[i].mustPrompt, want[i].mustPrompt);
        // Planning marks no record as done.
        EXPECT_FALSE(got[i].done);
      }
    };
    check(manager->FileRecords(), row.fileRecords);
    check(manager->AudioRecords(), row.audioRecords);
    // A row must list one index per file, and below one per source, as the subscript is not
    // bounds-checked.
    for (size_t i = 0; i < nodes.size(); ++i) EXPECT_EQ(nodes[i]->GetLong(AttrCacheRecordIndex), row.fileIndexes[i]) << i;
    for (size_t i = 0; i < project->sources.size(); ++i) EXPECT_EQ(project->sources[i]->cacheIndex, row.audioIndexes[i]) << i;
    EXPECT_EQ(manager->FileCachingNeeded(), row.fileCaching);
    EXPECT_EQ(manager->AudioCachingNeeded(), row.audioCaching);
    EXPECT_EQ(manager->FilePromptNeeded(), row.filePrompt);
    EXPECT_EQ(manager->AudioPromptNeeded(), row.audioPrompt);
    // A prompt alone is enough to set the byte, even when nothing is to be cached.
    EXPECT_EQ(needed != 0, row.fileCaching || row.audioCaching || row.filePrompt || row.audioPrompt);
    EXPECT_EQ(manager->SumFileBytes(), row.fileBytes);
    EXPECT_EQ(manager->SumAudioBytes(), row.audioBytes);
    // Uses the sum as the sign that something is cached, so a row must give cached items a size
    // above zero.
    EXPECT_EQ(manager->FilesToCache().size() != 0, row.fileBytes != 0);
    EXPECT_EQ(manager->SourcesToCache().size() != 0, row.audioBytes != 0);
    // Removable drives have no engine device in the audio records.
    for (const auto& record : manager->AudioRecords()) {
      EXPECT_EQ(static_cast<bool>(record.device), record.driveLetter != u'U') << char(record.driveLetter);
    }
  }
}

// A file on a floppy letter whose medium matches but that no longer exists is asked for.
TEST_F(CachePlanTest, FloppyFileThatIsGoneIsAskedFor) {
  // A: is added for this test alone and removed at its end, as TearDown knows only U:.
  AddRemovableDrive(u'A', scratch / "floppy", u"FLOPPY");
  { std::ofstream(scratch / "floppy/here.txt") << "x"; }
  // Both files carry the label of the medium, so the presence of the file on the host is the one
  // difference between the passes.
  for (const auto& [name, prompt] : std::vector<std::pair<std::u16string, bool>>{{u"here.txt", false}, {u"gone.txt", true}}) {
    SCOPED_TRACE(plat::Utf16ToUtf8(name));
    InterfacePtr<FakeProject> project;
    ASSERT_EQ(MakeObject(project.Put()), BO_OK);
    project->SetLong(ATTR_PROJECT_TYPE, 1);
    InterfacePtr<ILayoutNode> node;
    ASSERT_EQ(tmtest::AddOffline(project->root.Get(), name, 1, node.Put(), u"", u"A:\\" + name), BO_OK);
    node->SetString(ATTR_VOLUME_LABEL, u"FLOPPY");
    InterfacePtr<cache::CCacheManager> manager;
    ASSERT_EQ(MakeObject(manager.Put()), BO_OK);
    ASSERT_EQ(manager->AttachProject(project.Get()), BO_OK);
    // The out pointer may be null. The plan is still made and is read from the manager below.
    ASSERT_EQ(manager->NeedsCaching(nullptr), BO_OK);
    ASSERT_EQ(manager->FileRecords().size(), 1u);
    EXPECT_EQ(manager->FileRecords()[0].mustPrompt, prompt);
    EXPECT_EQ(manager->FilePromptNeeded(), prompt);
  }
  plat::RemoveDrive(u'A');
}

// A second plan of one attachment starts again from no records.
TEST_F(CachePlanTest, PlanningAgainDoesNotAddRecords) {
  InterfacePtr<FakeProject> project;
  ASSERT_EQ(MakeObject(project.Put()), BO_OK);
  project->SetLong(ATTR_PROJECT_TYPE, 1);
  ASSERT_EQ(tmtest::AddOffline(project->root.Get(), u"A.TXT", 1, nullptr, u"", u"R:\\A.TXT"), BO_OK);
  InterfacePtr<cache::CCacheManager> manager;
  ASSERT_EQ(MakeObject(manager.Put()), BO_OK);
  ASSERT_EQ(manager->AttachProject(project.Get()), BO_OK);
  ASSERT_EQ(manager->NeedsCaching(nullptr), BO_OK);
  // The project is not attached again in between. Records left from the first call would make the
  // count 2.
  ASSERT_EQ(manager->NeedsCaching(nullptr), BO_OK);
  EXPECT_EQ(manager->FileRecords().size(), 1u);
}

}  // namespace
