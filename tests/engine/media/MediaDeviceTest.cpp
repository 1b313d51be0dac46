// Devices, discs, sessions, tracks, CD-DA reads, the two readers and the session import of
// the engine stand-in, over virtual recorders loaded with BIN/CUE and ISO fixtures.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>

#include "EngineTestHelpers.h"
#include "engine/EngineInterfaces.h"
#include "engine/EngineMediaValues.h"
#include "platform/RecorderShelf.h"
#include "platform/Text.h"
#include "platform/Volumes.h"
#include "runtime/AttributeIds.h"
#include "runtime/ResultCodes.h"
#include "support/CdImageBuilder.h"
#include "support/RecordingDataSink.h"

namespace {

// An unset or empty TM_TEST_HOME falls back to a folder under /tmp. The folder is created if
// needed, and one that already exists is kept with its content.
std::string TestRoot() {
  const char* home = std::getenv("TM_TEST_HOME");
  std::string root = std::string(home && *home ? home : "/tmp/tm-media-test") + "/media";
  std::filesystem::create_directories(root);
  return root;
}

// Each test gets recorder R: with a disc of two sessions: audio tracks of 100 and 60 blocks in the
// first, one data track in the second. The expected block counts, track numbers and labels in the
// tests come from this layout.
class MediaDeviceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Faults are cleared both before and after a test, so one left set by a test that stopped
    // early cannot change the next test's results.
    enginetest::ClearFaults();
    // The folder is named after the running test and emptied first, so files from an earlier run
    // or another test cannot affect it.
    m_folder = TestRoot() + "/" + ::testing::UnitTest::GetInstance()->current_test_info()->name();
    std::filesystem::remove_all(m_folder);
    std::filesystem::create_directories(m_folder + "/images");
    ASSERT_TRUE(plat::AddRecorder(u'R', "CD-R", m_folder + "/recorder"));
    std::vector<cdfix::TrackSpec> tracks(3);
    tracks[0].blocks = 100;
    tracks[0].title = "Opening";
    tracks[1].blocks = 60;
    tracks[2].audio = false;
    // Only this track leaves the first session. Its file system supplies the volume label EXTRA,
    // while the album title comes from the last argument of WriteBinCue.
    tracks[2].session = 2;
    tracks[2].volumeId = "EXTRA";
    tracks[2].files = {{"README.TXT", "hello"}, {"DOCS/GUIDE.TXT", "guide text"}};
    m_image = cdfix::WriteBinCue(m_folder + "/images", "mixed", tracks, "Mixed Album");
    ASSERT_TRUE(plat::LoadImageMedium(u'R', m_image.cue));
    auto drive = plat::Drive(u'R');
    ASSERT_TRUE(drive);
    // The root's devices are the drive table's optical drives.
    m_root = enginetest::Make<IEngineRoot>(CLSID_EngineRoot);
    ASSERT_TRUE(m_root);
    ASSERT_EQ(m_root->Refresh(), BO_OK);
    ASSERT_EQ(m_root->GetDevice(u'R', m_device.Put()), BO_OK);
  }
  void TearDown() override {
    enginetest::ClearFaults();
    // The device is let go before its drive disappears, and the root is refreshed afterwards so
    // that it no longer lists R:. The root is null when SetUp stopped before creating it.
    m_device = nullptr;
    plat::RemoveDrive(u'R');
    if (m_root) m_root->Refresh();
  }

  // Asks the device anew on each call, so the result reflects the medium and the faults in force
  // at that moment. On failure the expectation is recorded and the returned pointer may be empty,
  // which is why several callers assert it.
  InterfacePtr<IDisc> Disc() {
    InterfacePtr<IDisc> disc;
    EXPECT_EQ(m_device->GetDiscInfo(disc.Put()), BO_OK);
    return disc;
  }
  // The index counts from 0 over the whole disc, not within a session: index 2 is the data track,
  // whose track number is 3.
  InterfacePtr<ITrack> TrackAt(IDisc* disc, ULONG index) {
    InterfacePtr<ITrack> track;
    EXPECT_EQ(disc->GetInterface(ITrack::kIid, index, track.PutVoid()), BO_OK);
    return track;
  }
  std::string HostFile(const std::string& name) { return m_folder + "/" + name; }

  std::string m_folder;
  // Holds the path of the cue sheet and each track's start address and length, which the tests use
  // as expected values.
  cdfix::CdImage m_image;
  InterfacePtr<IEngineRoot> m_root;
  InterfacePtr<IDevice> m_device;
};

TEST_F(MediaDeviceTest, DiscSessionsAndTracksFollowTheMedium) {
  EXPECT_EQ(enginetest::Text(m_device.Get(), ATTR_DRIVE_LETTER), u"R");
  EXPECT_EQ(m_device->TestUnitReady(), BO_OK);
  auto disc = Disc();
  ASSERT_TRUE(disc);
  // The medium is also read directly from the platform layer, which gives the signature expected
  // of both the disc and its tracks.
  auto medium = plat::ReadMedium(u'R');
  EXPECT_EQ(disc->GetLong(ATTR_SESSION_COUNT), 2u);
  EXPECT_EQ(disc->GetLong(ATTR_TRACK_COUNT), 3u);
  EXPECT_EQ(disc->GetLong(ATTR_DISC_UNIQUE_SIGNATURE), medium->signature);
  EXPECT_EQ(enginetest::Text(disc.Get(), ATTR_VOLUME_LABEL), u"EXTRA");
  EXPECT_EQ(disc->GetLong(ATTR_AVAILABLE_BLOCKS_ON_DISC), 0u);
  EXPECT_EQ(disc->GetLong(ATTR_DISC_STATUS), kDiscStatusClosed);
  EXPECT_EQ(disc->GetInterfaceCount(ITrack::kIid), 3u);
  EXPECT_EQ(enginetest::Text(disc.Get(), ATTR_TITLE), u"Mixed Album");

  InterfacePtr<ISession> first, second, none;
  ASSERT_EQ(disc->GetSession(0, first.Put()), BO_OK);
  ASSERT_EQ(disc->GetSession(1, second.Put()), BO_OK);
  // Session indexes start at 0, so with two sessions the index 2 is the first one out of range.
  EXPECT_EQ(disc->GetSession(2, none.Put()), BO_E_OUTOFRANGE);
  EXPECT_EQ(first->GetLong(ATTR_TRACK_COUNT), 2u);
  EXPECT_EQ(second->GetLong(ATTR_TRACK_COUNT), 1u);
  EXPECT_TRUE(second->GetBool(ATTR_IS_LAST_APPLIES_TO_ISESSION_ITRACK));
  InterfacePtr<ITrack> data;
  ASSERT_EQ(second->GetTrack(0, data.Put()), BO_OK);
  // Track numbers run on across sessions: the first track of the second session is number 3,
  // although its index there is 0.
  EXPECT_EQ(data->GetLong(ATTR_NUMBER), 3u);
  EXPECT_EQ(data->GetLong(ATTR_DATA_MODE), kDataModeMode1);
  EXPECT_EQ(data->GetLong(ATTR_ADDRESS_IN_BLOCKS), m_image.addresses[2]);

  auto track = TrackAt(disc.Get(), 1);
  ASSERT_TRUE(track);
  EXPECT_EQ(track->GetLong(ATTR_NUMBER), 2u);
  EXPECT_EQ(track->GetLong(ATTR_TRACK_NUMBER), 2u);
  // The position counts from 0 while both number attributes count from 1, so the second track has
  // position 1 and number 2.
  EXPECT_EQ(track->GetLong(ATTR_TRACK_POSITION_INDEX_ON_DISC), 1u);
  EXPECT_EQ(track->GetLong(ATTR_DATA_MODE), kDataModeAudio);
  EXPECT_EQ(track->GetLong(ATTR_ADDRESS_IN_BLOCKS), m_image.addresses[1]);
  EXPECT_EQ(track->GetLong(ATTR_LENGTH_IN_BLOCKS), 60u);
  EXPECT_EQ(track->GetLong(ATTR_DISC_UNIQUE_SIGNATURE), medium->signature);
  EXPECT_EQ(enginetest::Text(TrackAt(disc.Get(), 0).Get(), ATTR_TITLE), u"Opening");

  // Every object keeps what it is handed, private ids included.
  EXPECT_EQ(track->SetLong(0x12400005, 77), BO_OK);
  EXPECT_EQ(track->GetLong(0x12400005), 77u);
  EXPECT_EQ(disc->SetString(0x14400020, u"kept"), BO_OK);
  EXPECT_EQ(enginetest::Text(disc.Get(), 0x14400020), u"kept");
}

// A read mode has to be set before any block can be read, and it lasts until EndRead; the same
// kind of read is refused before the one and after the other.
TEST_F(MediaDeviceTest, CddaReadsNeedTheReadModeAndStayInsideTracks) {
  std::vector<BYTE> buffer(3 * kAudioBlockBytes);
  EXPECT_EQ(m_device->ReadBlocks(0, 1, buffer.data()), ENGINE_E_NO_READ_MODE);
  // A refused mode leaves the device usable: the valid pair set next is accepted and reported back
  // unchanged.
  EXPECT_EQ(m_device->SetReadMode(10, 2048), BO_E_INVALIDARG);
  ASSERT_EQ(m_device->SetReadMode(kReadModeCdda, kAudioBlockBytes), BO_OK);
  ULONG mode = 0, size = 0;
  ASSERT_EQ(m_device->GetReadMode(&mode, &size), BO_OK);
  EXPECT_EQ(mode, kReadModeCdda);
  EXPECT_EQ(size, kAudioBlockBytes);
  // ReadBlocks takes disc addresses, so the track's start is added. Block 10 of track 2 comes
  // first, and each of the three blocks is compared with the pattern generated for its track and
  // position.
  ASSERT_EQ(m_device->ReadBlocks(m_image.addresses[1] + 10, 3, buffer.data()), BO_OK);
  for (uint32_t b = 0; b < 3; ++b) {
    auto expected = cdfix::AudioBlock(2, 10 + b);
    EXPECT_EQ(0, std::memcmp(buffer.data() + b * kAudioBlockBytes, expected.data(), kAudioBlockBytes)) << b;
  }
  // The data track's first block exists on the disc but cannot be read in the audio mode.
  EXPECT_EQ(m_device->ReadBlocks(m_image.addresses[2], 1, buffer.data()), ENGINE_E_READ_FAILED);
  EXPECT_EQ(m_device->EndRead(), BO_OK);
  EXPECT_EQ(m_device->ReadBlocks(m_image.addresses[1], 1, buffer.data()), ENGINE_E_NO_READ_MODE);
}

TEST_F(MediaDeviceTest, TrayControlsReadinessAndFaults) {
  // Starts as taken, so the check below passes only if the call really writes its answer.
  BOOL taken = 1;
  ASSERT_EQ(m_device->IsAcquired(&taken), BO_OK);
  EXPECT_FALSE(taken);
  // The first argument decides the direction: 1 takes the device and 0 gives it back, as the two
  // IsAcquired answers show.
  EXPECT_EQ(m_device->Acquire(1, 0, 0, 0, 0, 0), BO_OK);
  m_device->IsAcquired(&taken);
  EXPECT_TRUE(taken);
  EXPECT_EQ(m_device->Acquire(0, 0, 0, 0, 0, 0), BO_OK);
  m_device->IsAcquired(&taken);
  EXPECT_FALSE(taken);
  EXPECT_EQ(m_device->SetOption(kDeviceOptionFileSystem, 0, 0), BO_OK);
  EXPECT_EQ(m_device->SetOption(kDeviceOptionFileSystem, 0, 1), BO_OK);
  EXPECT_EQ(m_device->Control(99), BO_E_INVALIDARG);

  // The count is used up by any call that needs a ready device: TestUnitReady takes the first,
  // GetDiscInfo the second, and the third call succeeds.
  ASSERT_TRUE(enginetest::SetFault(orvath::kDeviceNotReadyCount, 2));
  EXPECT_EQ(m_device->TestUnitReady(), ENGINE_E_DEVICE_NOT_READY);
  InterfacePtr<IDisc> disc;
  EXPECT_EQ(m_device->GetDiscInfo(disc.Put()), ENGINE_E_DEVICE_NOT_READY);
  EXPECT_EQ(m_device->TestUnitReady(), BO_OK);
  ASSERT_TRUE(enginetest::SetFault(orvath::kWrongDiscSignature, 0x1234));
  // The false signature appears on a disc fetched after the fault is set, hence the new Disc()
  // call.
  EXPECT_EQ(Disc()->GetLong(ATTR_DISC_UNIQUE_SIGNATURE), 0x1234u);
  enginetest::ClearFaults();

  ASSERT_EQ(m_device->Control(kDeviceControlLock), BO_OK);
  // A locked tray refuses to open and keeps its medium, so the device still reports ready.
  EXPECT_EQ(m_device->Control(kDeviceControlEject), ENGINE_E_TRAY_LOCKED);
  EXPECT_EQ(m_device->TestUnitReady(), BO_OK);
  ASSERT_EQ(m_device->Control(kDeviceControlUnlock), BO_OK);
  ASSERT_EQ(m_device->Control(kDeviceControlEject), BO_OK);
  EXPECT_EQ(m_device->TestUnitReady(), ENGINE_E_SENSE_NO_MEDIUM);
  EXPECT_EQ(m_device->GetDiscInfo(disc.Put()), ENGINE_E_SENSE_NO_MEDIUM);
  // Without a medium even setting a read mode fails, with the same code as the readiness check.
  EXPECT_EQ(m_device->SetReadMode(kReadModeCdda, kAudioBlockBytes), ENGINE_E_SENSE_NO_MEDIUM);

  // A blank medium is ready, with its whole capacity free and no sessions.
  ASSERT_TRUE(plat::LoadBlankMedium(u'R'));
  EXPECT_EQ(m_device->TestUnitReady(), BO_OK);
  auto blank = Disc();
  EXPECT_EQ(blank->GetLong(ATTR_SESSION_COUNT), 0u);
  EXPECT_EQ(blank->GetLong(ATTR_DISC_STATUS), kDiscStatusBlank);
  EXPECT_EQ(blank->GetLong(ATTR_AVAILABLE_BLOCKS_ON_DISC), plat::FindMediumType("CD-R")->capacityBlocks);
  ASSERT_TRUE(enginetest::SetFault(orvath::kMediumFull, 1));
  // The disc is fetched again because the fault has to be set before the disc is asked for; the
  // blank medium then reports no free blocks instead of its whole capacity.
  EXPECT_EQ(Disc()->GetLong(ATTR_AVAILABLE_BLOCKS_ON_DISC), 0u);
}

// The eject before each request for a disc never destroys a medium the recorder wrote: it goes
// to the shelf, a second eject of the empty tray leaves it there, and it loads back whole; when
// it cannot be shelved the eject fails and the medium stays in the tray.
TEST_F(MediaDeviceTest, EjectKeepsAWrittenMedium) {
  const std::string recorder = m_folder + "/recorder";
  // Puts the recorder in the state that follows a finished recording: an image in its own folder,
  // a closed medium pointing to it, and the image listed among the medium's own files. Clearing
  // the audio image and the tracks drops what remains of the disc loaded in SetUp.
  auto Written = [&] {
    const std::string iso = recorder + "/session.iso";
    EXPECT_TRUE(cdfix::WriteIsoImage(iso, "WRITTEN", {{"A.TXT", "written bytes"}}));
    auto state = plat::ReadRecorderState(recorder);
    EXPECT_TRUE(state);
    state->status = plat::MediumStatus::Closed;
    state->label = u"WRITTEN";
    state->dataImage = iso;
    state->audioImage.clear();
    state->tracks.clear();
    state->ownFiles = {"session.iso"};
    EXPECT_TRUE(plat::WriteRecorderState(recorder, *state));
    // Reading the label through the drive shows that the rewritten state has taken effect before
    // the test goes on.
    EXPECT_EQ(plat::GetVolumeLabel(u"R:\\"), std::u16string(u"WRITTEN"));
  };
  Written();
  ASSERT_EQ(m_device->Control(kDeviceControlEject), BO_OK);
  ASSERT_EQ(m_device->Control(kDeviceControlEject), BO_OK);
  EXPECT_EQ(m_device->TestUnitReady(), ENGINE_E_SENSE_NO_MEDIUM);
  auto shelf = plat::ShelvedMedia(u'R');
  // Exactly one entry: the disc from SetUp was overwritten in place and never ejected, and the
  // second eject found nothing to shelve.
  ASSERT_EQ(shelf.size(), 1u);
  ASSERT_TRUE(plat::LoadShelvedMedium(u'R', shelf[0].name));
  auto back = plat::ReadVolumeFile(u"R:\\A.TXT", 0, 100);
  ASSERT_TRUE(back);
  EXPECT_EQ(std::string(back->begin(), back->end()), "written bytes");

  // A shelf that cannot be made: the eject fails and nothing written is lost.
  ASSERT_EQ(m_device->Control(kDeviceControlEject), BO_OK);
  std::filesystem::remove_all(recorder + "/shelf");
  // A plain file takes the path the shelf folder needs, so the folder cannot be created and the
  // eject has nowhere to put the medium.
  std::ofstream(recorder + "/shelf") << "in the way";
  Written();
  // Any failure code will do; what counts is that the medium stays ready and its file can still be
  // read.
  EXPECT_NE(m_device->Control(kDeviceControlEject), BO_OK);
  EXPECT_EQ(m_device->TestUnitReady(), BO_OK);
  back = plat::ReadVolumeFile(u"R:\\A.TXT", 0, 100);
  ASSERT_TRUE(back);
  EXPECT_EQ(std::string(back->begin(), back->end()), "written bytes");
}

// Files added from a disc or a removable medium carry the volume's label; files of a fixed
// drive carry none.
TEST_F(MediaDeviceTest, FilesOfDiscsAndRemovableMediaCarryTheVolumeLabel) {
  const std::string stick = m_folder + "/stick";
  std::filesystem::create_directories(stick);
  std::ofstream(stick + "/song.wav") << "wave";
  std::ofstream(m_folder + "/fixed.wav") << "wave";
  // U: is a host folder presented as a removable drive. Its drive type is set to removable, and
  // the label is given here because a folder has none of its own.
  plat::DriveEntry removable;
  removable.letter = u'U';
  removable.kind = plat::DriveKind::HostFolder;
  removable.driveType = plat::DRIVE_REMOVABLE;
  removable.hostFolder = stick;
  removable.label = u"USBSTICK";
  ASSERT_TRUE(plat::SetDrive(removable));
  struct Row {
    std::u16string source;
    // No value means the file must have no label at all, which differs from an empty label.
    std::optional<std::u16string> label;
  };
  const Row rows[] = {
      {u"R:\\README.TXT", u"EXTRA"},
      {u"U:\\song.wav", u"USBSTICK"},
      {plat::ToWindowsPath(m_folder + "/fixed.wav"), std::nullopt},
  };
  enginetest::Tree tree;
  for (const Row& row : rows) {
    SCOPED_TRACE(plat::Utf16ToUtf8(row.source));
    InterfacePtr<ILayoutNode> file;
    ASSERT_EQ(tree.root->AddSingleFile(row.source.c_str(), plat::FileNamePart(row.source).c_str() , nullptr, file.Put()), BO_OK);
    EXPECT_EQ(ReadString(file.Get(), ATTR_VOLUME_LABEL), row.label);
    // Empties the root again, so the next row's file is once more the child at index 0.
    ASSERT_EQ(tree.root->RemoveChild(0), BO_OK);
  }
  plat::RemoveDrive(u'U');
}

TEST_F(MediaDeviceTest, TrackDataReaderFeedsEverySinkInOrder) {
  // The test's only pointer to the disc ends with this statement, so the track and the reader made
  // from it have to work without the test holding the disc.
  auto track = TrackAt(Disc().Get(), 0);
  InterfacePtr<IBoUnknown> object;
  ASSERT_EQ(track->CreateTrackObject(kReaderObjectKind, object.Put()), BO_OK);
  EXPECT_EQ(track->CreateTrackObject(1, object.Put()), BO_E_INVALIDARG);
  // The refused kind was requested through the same pointer, so the reader is created again before
  // it is used.
  ASSERT_EQ(track->CreateTrackObject(kReaderObjectKind, object.Put()), BO_OK);
  InterfacePtr<IEngineReader> reader;
  ASSERT_EQ(reader.QueryFrom(object), BO_OK);
  InterfacePtr<ICallbackRegistration> registration;
  ASSERT_EQ(registration.QueryFrom(object), BO_OK);
  InterfacePtr<tmtest::CRecordingDataSink> sink(new tmtest::CRecordingDataSink);
  // The sink is registered under the callback's interface id; the reader hands it the start, the
  // data and the end of a run.
  ASSERT_EQ(registration->RegisterCallback(IDataOutputCallback::kIid, sink->Identity()), BO_OK);

  EXPECT_EQ(reader->Run(0xFFFFFFFF), BO_E_NOTREADY);  // not prepared
  // With re-use off, the reader supplies its own progress object: the pointer passed to PrepareRun
  // is empty and comes back filled.
  reader->SetBool(ATTR_RE_USE_PROGRESS_INTERFACE, false);
  reader->SetLong(ATTR_ACCESS_MODE, kAudioBlockBytes);
  InterfacePtr<IProgress> progress;
  ASSERT_EQ(reader->PrepareRun(progress.Put()), BO_OK);
  ASSERT_TRUE(progress);
  EXPECT_EQ(reader->Run(0xFFFFFFFF), BO_OK);
  EXPECT_EQ(sink->begun, 1);
  EXPECT_EQ(sink->ended, 1);
  // The sink notes the reader's state while data is arriving, since after Run returns the running
  // state could no longer be seen.
  EXPECT_EQ(sink->stateDuringRun, BO_S_RUNNING);
  ASSERT_EQ(sink->bytes.size(), 100u * kAudioBlockBytes);
  // Samples the first block, the last one and two neighbours in between, which is enough to notice
  // blocks that are lost, repeated or swapped around those places.
  for (uint32_t b : {0u, 26u, 27u, 99u}) {
    auto expected = cdfix::AudioBlock(1, b);
    EXPECT_EQ(0, std::memcmp(sink->bytes.data() + b * kAudioBlockBytes, expected.data(), kAudioBlockBytes)) << b;
  }
  EXPECT_EQ(progress->GetStatus(0), BO_OK);
  InterfacePtr<IAttributeContainer> entry;
  ASSERT_EQ(progress->GetPartialProgress(0, entry.Put()), BO_OK);
  EXPECT_EQ(entry->GetLong(ATTR_PROCESSED_LENGTH_IN_BLOCKS), 100u);
  EXPECT_EQ(entry->GetLong(ATTR_LENGTH_IN_BLOCKS), 100u);

  // A sink's failure ends the run with it, reported in the reader's progress.
  sink->bytes.clear();
  sink->pushResult = BO_E_WRITEFAILED;
  // The failing push is set relative to the pushes counted so far, so the pushes of the first run
  // do not trigger it.
  sink->failAtPush = sink->pushes + 2;
  ASSERT_EQ(reader->PrepareRun(progress.Put()), BO_OK);
  EXPECT_EQ(reader->Run(0xFFFFFFFF), BO_E_WRITEFAILED);
  // The sink is told of the end after a failed run too: one end from the first run and one from
  // this.
  EXPECT_EQ(sink->ended, 2);
  EXPECT_EQ(progress->GetLong(ATTR_ERROR_COUNT), 1u);
  InterfacePtr<IAttributeContainer> error;
  ASSERT_EQ(progress->GetErrorEntry(0, error.Put()), BO_OK);
  EXPECT_EQ(error->GetLong(ATTR_ERROR_NUMBER), BO_E_WRITEFAILED);
}

// The block size is chosen through the access mode. The same reader first refuses audio-sized
// blocks for the data track, then delivers the track once the mode is changed and the run prepared
// again.
TEST_F(MediaDeviceTest, TrackDataReaderReadsDataTracksInDataBlocks) {
  auto track = TrackAt(Disc().Get(), 2);
  InterfacePtr<IBoUnknown> object;
  ASSERT_EQ(track->CreateTrackObject(kReaderObjectKind, object.Put()), BO_OK);
  InterfacePtr<IEngineReader> reader;
  reader.QueryFrom(object);
  InterfacePtr<ICallbackRegistration> registration;
  registration.QueryFrom(object);
  InterfacePtr<tmtest::CRecordingDataSink> sink(new tmtest::CRecordingDataSink);
  sink->blockSize = kDataBlockBytes;
  registration->RegisterCallback(IDataOutputCallback::kIid, sink->Identity());
  reader->SetLong(ATTR_ACCESS_MODE, kAudioBlockBytes);
  // The caller may pass null when it has no use for the progress.
  ASSERT_EQ(reader->PrepareRun(nullptr), BO_OK);
  EXPECT_EQ(reader->Run(0xFFFFFFFF), BO_E_INVALIDARG);  // raw blocks of a data track are not served
  reader->SetLong(ATTR_ACCESS_MODE, kDataBlockBytes);
  ASSERT_EQ(reader->PrepareRun(nullptr), BO_OK);
  EXPECT_EQ(reader->Run(0xFFFFFFFF), BO_OK);
  ASSERT_EQ(sink->bytes.size(), size_t(m_image.lengths[2]) * kDataBlockBytes);
  // In ISO 9660 the volume descriptors start at block 16, each with a type byte followed by CD001,
  // so finding the text at offset 1 of that block shows that the data is aligned and complete up
  // to there.
  EXPECT_EQ(0, std::memcmp(sink->bytes.data() + 16 * kDataBlockBytes + 1, "CD001", 5));
}

// The disc's reader picks the track by number and writes it to a file itself, with no sink
// registered. The same reader and progress object then serve the failing runs further down.
TEST_F(MediaDeviceTest, DiscTrackReaderWritesAWaveFile) {
  auto disc = Disc();
  InterfacePtr<IBoUnknown> object;
  ASSERT_EQ(disc->CreateDiscObject(kReaderObjectKind, object.Put()), BO_OK);
  InterfacePtr<IEngineReader> reader;
  ASSERT_EQ(reader.QueryFrom(object), BO_OK);
  // A track number as on the disc, counted from 1, so this is the 60-block track.
  const ULONG number = 2;
  std::string wav = HostFile("42_Track02.wav");
  reader->SetLongArray(ATTR_TRACK_NUMBERS, &number, 1);
  reader->SetBool(ATTR_RE_USE_PROGRESS_INTERFACE, true);
  reader->SetString(ATTR_FILE_NAME, plat::ToWindowsPath(wav).c_str());
  reader->SetLong(ATTR_ACCESS_MODE, kAudioBlockBytes);
  reader->SetBool(ATTR_USE_RIFF_HEADER, true);

  // The caller's progress is used, and its current partial entry advances.
  auto progress = enginetest::Make<IProgress>(CLSID_Progress);
  ASSERT_TRUE(progress);
  ULONG position = 0;
  progress->AddPartialProgress(&position, nullptr);
  // Adds a second entry at position 1 and makes it the current one, so the reader has to follow
  // the progress object's index instead of taking the first entry.
  position = 1;
  InterfacePtr<IAttributeContainer> entry;
  progress->AddPartialProgress(&position, entry.Put());
  progress->SetLong(ATTR_INDEX_OF_CURRENT_PARTIAL_PROGRESS_OPERATION, 1);
  // With re-use on, PrepareRun reads this pointer as well as being able to write it; the check
  // below confirms that the caller's own object is kept.
  IProgress* slot = progress.Get();
  ASSERT_EQ(reader->PrepareRun(&slot), BO_OK);
  EXPECT_EQ(slot, progress.Get());
  EXPECT_EQ(reader->Run(0xFFFFFFFF), BO_OK);
  EXPECT_EQ(entry->GetLong(ATTR_PROCESSED_LENGTH_IN_BLOCKS), 60u);

  std::ifstream in(wav, std::ios::binary);
  // The extra parentheses around the first argument keep the line from being parsed as a function
  // declaration.
  std::vector<uint8_t> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // A 44-byte header and then the bare samples: with CD audio blocks of 2352 bytes that is 44 + 60
  // * 2352 = 141164 bytes.
  ASSERT_EQ(file.size(), 44u + 60u * kAudioBlockBytes);
  auto header = plat::MakeCddaWaveHeader(60u * kAudioBlockBytes);
  EXPECT_EQ(0, std::memcmp(file.data(), header.data(), 44));
  EXPECT_EQ(0, std::memcmp(file.data(), "RIFF", 4));
  EXPECT_EQ(0, std::memcmp(file.data() + 8, "WAVEfmt ", 8));
  // The last block is number 59 counted from 0; finding it in place shows that nothing shifted
  // along the way.
  auto block = cdfix::AudioBlock(2, 59);
  EXPECT_EQ(0, std::memcmp(file.data() + 44 + 59 * kAudioBlockBytes, block.data(), kAudioBlockBytes));

  // A data track, an unknown track or a cancelled run leave no file behind.
  struct Case {
    ULONG track;
    bool cancel;
    HRESULT expected;
  };
  // Track 3 exists but holds data, track 9 does not exist, and track 1 could be read but the
  // cancel request is already set when the run starts.
  for (const Case& c : {Case{3, false, BO_E_NOTAUDIOTRACK}, Case{9, false, BO_E_NOTFOUND}, Case{1, true, BO_E_CANCELLED}}) {
    SCOPED_TRACE(c.track);
    std::string target = HostFile("other.wav");
    reader->SetLongArray(ATTR_TRACK_NUMBERS, &c.track, 1);
    reader->SetString(ATTR_FILE_NAME, plat::ToWindowsPath(target).c_str());
    progress->SetBool(ATTR_OVERALL_PROGRESS_OPERATION_CANCEL_WAS_REQUESTED, c.cancel);
    // The pointer is set again before each PrepareRun, because the call is free to change it.
    slot = progress.Get();
    ASSERT_EQ(reader->PrepareRun(&slot), BO_OK);
    EXPECT_EQ(reader->Run(0xFFFFFFFF), c.expected);
    EXPECT_FALSE(std::filesystem::exists(target));
  }
  // A file name that steps out of its folder is refused.
  const ULONG one = 1;
  reader->SetLongArray(ATTR_TRACK_NUMBERS, &one, 1);
  // The last case left the cancel request set; without this the run could end as cancelled before
  // the file name mattered.
  progress->SetBool(ATTR_OVERALL_PROGRESS_OPERATION_CANCEL_WAS_REQUESTED, false);
  // The first step back undoes sub and the second leaves the test's folder, so the file would land
  // in the parent folder.
  reader->SetString(ATTR_FILE_NAME, (plat::ToWindowsPath(m_folder) + u"\\sub\\..\\..\\escape.wav").c_str());
  slot = progress.Get();
  ASSERT_EQ(reader->PrepareRun(&slot), BO_OK);
  EXPECT_EQ(reader->Run(0xFFFFFFFF), BO_E_INVALIDARG);
  // Counts temporary files over all the runs above, so a failed, cancelled or refused run that
  // left one behind would show here.
  size_t leftovers = 0;
  for (const auto& item : std::filesystem::directory_iterator(m_folder)) {
    if (item.path().extension() == ".tmp") ++leftovers;
  }
  EXPECT_EQ(leftovers, 0u);
}

// The tree already holds a README.TXT of its own, so the import meets one name clash and one file
// that is new to it.
TEST_F(MediaDeviceTest, LastSessionImportsIntoTheTree) {
  auto disc = Disc();
  InterfacePtr<ISession> session;
  ASSERT_EQ(disc->GetSession(1, session.Put()), BO_OK);
  enginetest::Tree tree;
  InterfacePtr<ILayoutNode> kept;
  // The size 999 tells this entry from the disc's README.TXT, which has 5 bytes.
  ASSERT_EQ(enginetest::AddOffline(tree.root.Get(), u"README.TXT", 999, kept.Put()), BO_OK);

  ASSERT_EQ(tree.fileSystem->ImportSessionLayout(session.Get(), nullptr), BO_OK);
  InterfacePtr<IBoUnknown> imported;
  EXPECT_EQ(tree.fileSystem->GetImportedSession(imported.Put()), BO_OK);
  ULONG files = 0, folders = 0;
  ASSERT_EQ(tree.fileSystem->GetNodeCounts(&files, &folders), BO_OK);
  // The tree's own README.TXT and the imported GUIDE.TXT; the disc's README.TXT adds no second
  // entry.
  EXPECT_EQ(files, 2u);
  InterfacePtr<ILayoutNode> readme, guide;
  ASSERT_EQ(tree.root->FindChild(ATTR_LONG_NAME, u"README.TXT", readme.Put()), BO_OK);
  EXPECT_EQ(readme->GetLongLong(ATTR_FILE_SIZE_IN_BYTES_64_BIT), 999u);  // the tree's own file stays
  ASSERT_EQ(tree.root->FindChildByPath(u"DOCS\\GUIDE.TXT", guide.Put()), BO_OK);
  // The length of the text "guide text" written in SetUp.
  EXPECT_EQ(guide->GetLongLong(ATTR_FILE_SIZE_IN_BYTES_64_BIT), 10u);
  EXPECT_TRUE(guide->GetBool(ATTR_FILE_IS_IMPORTED));
  // An imported file keeps the path it has on the disc, drive letter included.
  EXPECT_EQ(enginetest::Text(guide.Get(), ATTR_LONG_PATH_NAME), u"R:\\DOCS\\GUIDE.TXT");

  // An audio-only disc has no tree to import.
  std::vector<cdfix::TrackSpec> audio(1);
  auto image = cdfix::WriteBinCue(m_folder + "/images", "audio", audio);
  ASSERT_TRUE(plat::LoadImageMedium(u'R', image.cue));
  auto audioDisc = Disc();
  ASSERT_EQ(audioDisc->GetSession(0, session.Put()), BO_OK);
  // A fresh tree keeps the nodes of the first import out of this check.
  enginetest::Tree empty;
  EXPECT_EQ(empty.fileSystem->ImportSessionLayout(session.Get(), nullptr), BO_E_NOTFOUND);
  // What is neither a session nor a track is refused.
  EXPECT_EQ(empty.fileSystem->ImportSessionLayout(tree.root.Get(), nullptr), BO_E_INVALIDARG);
}

}  // namespace

namespace {

// Uses its own drive S: with a DVD medium instead of the fixture's CD, so the disc must report the
// DVD type and deny being a CD.
TEST(MediaHooks, RootDevicesAreTheOpticalDrives) {
  std::string folder = TestRoot() + "/hooks";
  std::filesystem::remove_all(folder);
  ASSERT_TRUE(plat::AddRecorder(u'S', "DVD+R", folder + "/S"));
  auto root = enginetest::Make<IEngineRoot>(CLSID_EngineRoot);
  ASSERT_TRUE(root);

  InterfacePtr<IDevice> first, again, byIndex, none;
  // Drive letters are matched without regard to case, and both spellings lead to the same object.
  ASSERT_EQ(root->GetDevice(u's', first.Put()), BO_OK);
  ASSERT_EQ(root->GetDevice(u'S', again.Put()), BO_OK);
  EXPECT_EQ(first.Get(), again.Get());  // one device object per drive: its state is shared
  EXPECT_EQ(root->GetDevice(u'Z', none.Put()), BO_E_NOTFOUND);
  // Starts at a value the drive is unlikely to have, then goes back through GetDeviceByIndex to
  // show that the index leads to the same device.
  ULONG index = 99;
  ASSERT_EQ(first->GetDeviceIndex(&index), BO_OK);
  ASSERT_EQ(root->GetDeviceByIndex(index, byIndex.Put()), BO_OK);
  EXPECT_EQ(byIndex.Get(), first.Get());
  InterfacePtr<IDeviceCollection> devices;
  ASSERT_EQ(root->GetDeviceCollection(devices.Put()), BO_OK);
  auto drives = plat::Drives();
  // The expected number is counted from the drive table, because the machine's table may hold
  // other optical drives besides S:.
  EXPECT_EQ(devices->GetLong(ATTR_DEVICE_COUNT), static_cast<ULONG>(std::count_if(drives.begin(), drives.end(), [](const plat::DriveEntry& d) {
              return d.kind == plat::DriveKind::Optical;
            })));
  InterfacePtr<IDisc> disc;
  ASSERT_EQ(first->GetDiscInfo(disc.Put()), BO_OK);
  EXPECT_EQ(disc->GetLong(ATTR_DISC_MEDIUM_TYPE), plat::FindMediumType("DVD+R")->engineType);
  EXPECT_FALSE(disc->GetBool(ATTR_IS_CD_MEDIUM_TYPE_OTHERWISE_IS_A_DVD));

  // A drive that goes away is no device after a refresh.
  plat::RemoveDrive(u'S');
  // The refresh is needed after the drive is removed; the test still holds device pointers at this
  // point, and the lookup has to fail all the same.
  EXPECT_EQ(root->Refresh(), BO_OK);
  EXPECT_EQ(root->GetDevice(u'S', none.Put()), BO_E_NOTFOUND);
}

}  // namespace

namespace {

// Every media object keeps every attribute it is handed, private ids and pointers included.
TEST_F(MediaDeviceTest, EveryObjectKeepsArbitraryAttributes) {
  auto disc = Disc();
  InterfacePtr<ISession> session;
  ASSERT_EQ(disc->GetSession(0, session.Put()), BO_OK);
  auto track = TrackAt(disc.Get(), 0);
  InterfacePtr<IBoUnknown> trackReader, discReader;
  ASSERT_EQ(track->CreateTrackObject(kReaderObjectKind, trackReader.Put()), BO_OK);
  ASSERT_EQ(disc->CreateDiscObject(kReaderObjectKind, discReader.Put()), BO_OK);
  // The readers arrive as plain base objects, so their attribute interface has to be queried
  // before they can join the table.
  InterfacePtr<IAttributeContainer> readerA, readerB;
  ASSERT_EQ(readerA.QueryFrom(trackReader), BO_OK);
  ASSERT_EQ(readerB.QueryFrom(discReader), BO_OK);
  struct Object {
    const char* name;
    IAttributeContainer* container;
  };
  const Object objects[] = {{"device", m_device.Get()}, {"disc", disc.Get()},          {"session", session.Get()},
                            {"track", track.Get()},     {"track reader", readerA.Get()}, {"disc reader", readerB.Get()}};
  int marker = 0;
  for (const Object& o : objects) {
    SCOPED_TRACE(o.name);
    EXPECT_EQ(o.container->SetLong(0x12000077, 0xFEEDu), BO_OK);
    EXPECT_EQ(o.container->SetString(0x14000078, u"private text"), BO_OK);
    EXPECT_EQ(o.container->SetLongLong(0x15000079, 1ull << 50), BO_OK);
    EXPECT_EQ(o.container->SetBool(0x1000007A, true), BO_OK);
    // The address itself is kept and has to come back unchanged; the marker is declared outside
    // the loop, so it outlives every use.
    EXPECT_EQ(o.container->SetPtr(0x1700007B, &marker), BO_OK);
    EXPECT_EQ(o.container->GetLong(0x12000077), 0xFEEDu);
    EXPECT_EQ(enginetest::Text(o.container, 0x14000078), u"private text");
    EXPECT_EQ(o.container->GetLongLong(0x15000079), 1ull << 50);
    EXPECT_TRUE(o.container->GetBool(0x1000007A));
    void* pointer = nullptr;
    EXPECT_EQ(o.container->GetPtr(0x1700007B, &pointer), BO_OK);
    EXPECT_EQ(pointer, &marker);
  }
}

}  // namespace

namespace {

// What a data layout's session import checks on a disc: content type not audio, appendable,
// no audio track, at least one data track.
bool Importable(IDisc* disc) {
  // A blank disc is appendable and has no audio track, but it fails the last condition because it
  // has no data track.
  return disc->GetLong(ATTR_DISC_CONTENT_TYPE) != kDiscContentAudio && disc->GetBool(ATTR_IS_APPENDABLE) &&
         disc->GetLong(ATTR_AUDIO_TRACK_COUNT) == 0 &&
         (disc->GetLong(ATTR_MODE1_TRACK_COUNT) != 0 || disc->GetLong(ATTR_MODE2XA_TRACK_COUNT) != 0);
}

// Each row loads another medium into the same drive, compares what the disc says about its content
// and then applies the import check. Only the two appendable data discs pass.
TEST_F(MediaDeviceTest, DiscsTellTheirContentForTheImportCheck) {
  const std::string iso = m_folder + "/images/data.iso";
  ASSERT_TRUE(cdfix::WriteIsoImage(iso, "DATA", {{"A.TXT", "a"}}));
  auto audio = cdfix::WriteBinCue(m_folder + "/images", "audio", std::vector<cdfix::TrackSpec>(2));
  auto appendable = [&](const char* mode) {
    // The loader runs after this function has returned, so the mode is captured by value. The
    // image path is captured by reference and lives as long as the test.
    return [&, mode] {
      // Writes the recorder's state file directly, replacing the previous medium, to get an
      // appendable disc that already holds a data track.
      std::ofstream(m_folder + "/recorder/medium.state", std::ios::trunc)
          << "medium=CD-R\ncapacity=359849\nstatus=appendable\ndata=" << iso << "\ntrack=1 1 " << mode << " 0 30\n";
      return true;
    };
  };
  const struct {
    const char* name;
    // Runs when the row is reached and not when the table is built; otherwise the last medium
    // loaded would be seen by every row.
    std::function<bool()> load;
    ULONG content;
    bool appendable;
    ULONG audio, mode1, mode2;
    bool importable;
  } cases[] = {
      {"blank CD-R", [] { return plat::LoadBlankMedium(u'R'); }, kDiscContentNone, true, 0, 0, 0, false},
      {"audio CD", [&] { return plat::LoadImageMedium(u'R', audio.cue); }, kDiscContentAudio, false, 2, 0, 0, false},
      {"CD-Extra", [&] { return plat::LoadImageMedium(u'R', m_image.cue); }, kDiscContentMixed, false, 2, 1, 0, false},
      {"closed data disc", [&] { return plat::LoadImageMedium(u'R', iso); }, kDiscContentData, false, 0, 1, 0, false},
      {"appendable mode-1 disc", appendable("mode1"), kDiscContentData, true, 0, 1, 0, true},
      {"appendable mode-2 disc", appendable("mode2"), kDiscContentData, true, 0, 0, 1, true},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(c.load()) << c.name;
    // The disc is fetched after the load, so it describes the row's medium and not the one before.
    auto disc = Disc();
    ASSERT_TRUE(disc) << c.name;
    EXPECT_EQ(disc->GetLong(ATTR_DISC_CONTENT_TYPE), c.content) << c.name;
    EXPECT_EQ(disc->GetBool(ATTR_IS_APPENDABLE), c.appendable) << c.name;
    EXPECT_EQ(disc->GetLong(ATTR_AUDIO_TRACK_COUNT), c.audio) << c.name;
    EXPECT_EQ(disc->GetLong(ATTR_MODE1_TRACK_COUNT), c.mode1) << c.name;
    EXPECT_EQ(disc->GetLong(ATTR_MODE2XA_TRACK_COUNT), c.mode2) << c.name;
    EXPECT_EQ(Importable(disc.Get()), c.importable) << c.name;
  }
}

// The track is stored in the image file as bare 2048-byte blocks, so reading it block by block has
// to return the ISO image byte for byte.
TEST_F(MediaDeviceTest, Mode1TrackOf2048ByteBlocksReadsAsItsIso) {
  std::vector<cdfix::TrackSpec> tracks(1);
  tracks[0].audio = false;
  tracks[0].cooked = true;
  // A file of 3000 bytes needs two blocks, 2048 + 952, so the content does not end on a block
  // boundary.
  tracks[0].data = cdfix::BuildIsoImage("COOKED", {{"README.TXT", std::string(3000, 'r')}});
  auto image = cdfix::WriteBinCue(m_folder + "/images", "cooked", tracks);
  std::string error;
  ASSERT_TRUE(plat::LoadImageMedium(u'R', image.cue, &error)) << error;
  auto disc = Disc();
  ASSERT_TRUE(disc);
  // An ISO image is a whole number of blocks, so the division loses nothing and the buffer below
  // holds exactly this many.
  const ULONG blocks = static_cast<ULONG>(tracks[0].data.size() / kDataBlockBytes);
  EXPECT_EQ(disc->GetLong(ATTR_MODE1_TRACK_COUNT), 1u);
  EXPECT_EQ(TrackAt(disc.Get(), 0)->GetLong(ATTR_LENGTH_IN_BLOCKS), blocks);
  ASSERT_EQ(m_device->SetReadMode(kDataModeMode1, kDataBlockBytes), BO_OK);
  std::vector<BYTE> read(tracks[0].data.size());
  // The disc's only track starts at address 0, so the whole image is read from there in one call.
  ASSERT_EQ(m_device->ReadBlocks(0, blocks, read.data()), BO_OK);
  EXPECT_TRUE(read == tracks[0].data);
  EXPECT_EQ(m_device->EndRead(), BO_OK);
}

}  // namespace
