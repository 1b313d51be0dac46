// Drive types, labels, free space and optical media: virtual recorders with blank media,
// BIN/CUE images of two sessions, ISO images and their files, "TrackNN.cda" entries.
#include "platform/Volumes.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <thread>
#include <vector>

#include "platform/Files.h"
#include "platform/Paths.h"
#include "platform/Text.h"
#include "support/CdImageBuilder.h"

namespace {

// Uses TM_TEST_HOME if it is set and not empty, otherwise a fixed folder under /tmp; /x gives
// /x/volumes. Creating a folder that already exists is no error.
std::string TestRoot() {
  const char* home = std::getenv("TM_TEST_HOME");
  std::string root = std::string(home && *home ? home : "/tmp/tm-volumes-test") + "/volumes";
  std::filesystem::create_directories(root);
  return root;
}

// Gives each test a folder of its own, named after the test, and a virtual CD-R recorder as drive
// R. The drive is entered in plat's drive table and not kept in the fixture, so SetUp and TearDown
// must stay a pair: a drive left behind would be met by the tests that follow.
class VolumesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_folder = TestRoot() + "/" + ::testing::UnitTest::GetInstance()->current_test_info()->name();
    // Wiped before the recorder is added, so that neither images nor a recorder state from an
    // earlier run are found.
    std::filesystem::remove_all(m_folder);
    std::filesystem::create_directories(m_folder + "/images");
    // A fatal failure here keeps the test body from running without its drive.
    ASSERT_TRUE(plat::AddRecorder(u'R', "CD-R", m_folder + "/recorder"));
  }
  // Runs even after a fatal failure in the test body, so the letter is given back then too.
  void TearDown() override { plat::RemoveDrive(u'R'); }

  // Two audio tracks in session 1, a data track holding an ISO volume in session 2.
  cdfix::CdImage TwoSessionImage(const std::string& name = "MIXED") {
    // The name goes into the volume label as well, so MIXED gives the label EXTRA_MIXED, and
    // images made under two names are different discs.
    std::vector<cdfix::TrackSpec> tracks(3);
    tracks[0].blocks = 150;
    tracks[0].title = "First Song";
    tracks[0].performer = "The Band";
    tracks[1].blocks = 80;
    tracks[1].title = "Second Song";
    tracks[2].audio = false;
    tracks[2].session = 2;
    tracks[2].volumeId = "EXTRA_" + name;
    tracks[2].files = {{"README.TXT", "hello"}};
    return cdfix::WriteBinCue(m_folder + "/images", name, tracks, "Album", "Various");
  }

  // Holds the images folder for discs the tests build and the recorder folder handed to the drive.
  std::string m_folder;
};

TEST_F(VolumesTest, RecorderStartsBlankWithTheCapacityOfItsType) {
  // The drive was added as R; the letter is found in either case, as is the medium type further
  // down.
  auto medium = plat::ReadMedium(u'r');
  ASSERT_TRUE(medium);
  EXPECT_EQ(medium->status, plat::MediumStatus::Blank);
  EXPECT_EQ(medium->mediumType, "CD-R");
  EXPECT_TRUE(medium->tracks.empty());
  EXPECT_EQ(medium->SessionCount(), 0u);
  EXPECT_EQ(medium->AvailableBlocks(), plat::FindMediumType("cd-r")->capacityBlocks);
  EXPECT_EQ(plat::GetDriveType(u"R:\\"), plat::DRIVE_CDROM);
  EXPECT_EQ(plat::GetDriveType(u"Z:\\"), plat::DRIVE_FIXED);
  EXPECT_EQ(plat::GetDriveType(u"Q:\\"), plat::DRIVE_NO_ROOT_DIR);
  // Z exists but is a fixed drive, so it has no medium to tell of. That is no answer at all,
  // unlike a recorder with an empty tray.
  EXPECT_FALSE(plat::ReadMedium(u'Z'));
  // An unknown medium type is refused, and so is a letter that is already taken.
  EXPECT_FALSE(plat::AddRecorder(u'S', "CD-Q", m_folder + "/other"));
  EXPECT_FALSE(plat::AddRecorder(u'Z', "CD-R", m_folder + "/other"));
}

TEST_F(VolumesTest, TwoSessionCueGivesTracksSessionsLabelAndSignature) {
  auto image = TwoSessionImage();
  std::string error;
  ASSERT_TRUE(plat::LoadImageMedium(u'R', image.cue, &error)) << error;
  auto medium = plat::ReadMedium(u'R');
  ASSERT_TRUE(medium);
  EXPECT_EQ(medium->status, plat::MediumStatus::Closed);
  ASSERT_EQ(medium->tracks.size(), 3u);
  EXPECT_EQ(medium->SessionCount(), 2u);
  for (size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    // Track numbers start at 1 while the vector starts at 0. The expected addresses and lengths
    // come from the image builder, so the layout is not repeated here.
    EXPECT_EQ(medium->tracks[i].number, i + 1);
    EXPECT_EQ(medium->tracks[i].address, image.addresses[i]);
    EXPECT_EQ(medium->tracks[i].length, image.lengths[i]);
  }
  EXPECT_EQ(medium->tracks[0].mode, plat::TrackMode::Audio);
  EXPECT_EQ(medium->tracks[1].session, 1u);
  EXPECT_EQ(medium->tracks[2].mode, plat::TrackMode::Mode1);
  EXPECT_EQ(medium->tracks[2].session, 2u);
  EXPECT_EQ(medium->tracks[0].title, u"First Song");
  EXPECT_EQ(medium->tracks[0].performer, u"The Band");
  EXPECT_EQ(medium->title, u"Album");
  EXPECT_EQ(medium->performer, u"Various");
  // The label is the volume id of the data track, not the album title of the CUE sheet.
  EXPECT_EQ(medium->label, u"EXTRA_MIXED");
  // A closed disc takes no more data, so nothing is available whatever its capacity.
  EXPECT_EQ(medium->AvailableBlocks(), 0u);
  EXPECT_EQ(plat::GetVolumeLabel(u"R:\\"), std::u16string(u"EXTRA_MIXED"));
  // The data session's tree is served (a CD-Extra shows its files, not track files).
  auto root = plat::ListFolder(u"R:\\");
  ASSERT_TRUE(root);
  ASSERT_EQ(root->size(), 1u);
  EXPECT_EQ((*root)[0].name, u"README.TXT");
  auto readme = plat::ReadVolumeFile(u"R:\\README.TXT", 0, 100);
  ASSERT_TRUE(readme);
  EXPECT_EQ(std::string(readme->begin(), readme->end()), "hello");

  // The signature is the disc's: the same after a reload, another for another disc.
  DWORD signature = medium->signature;
  EXPECT_NE(signature, 0u);
  // A blank goes in between, so that the second load really has to work out the signature again.
  ASSERT_TRUE(plat::LoadBlankMedium(u'R'));
  ASSERT_TRUE(plat::LoadImageMedium(u'R', image.cue));
  EXPECT_EQ(plat::ReadMedium(u'R')->signature, signature);
  auto other = TwoSessionImage("OTHER");
  ASSERT_TRUE(plat::LoadImageMedium(u'R', other.cue));
  EXPECT_NE(plat::ReadMedium(u'R')->signature, signature);
}

TEST_F(VolumesTest, ReaderGivesAudioAndDataBlocksWithinTracksOnly) {
  auto image = TwoSessionImage();
  ASSERT_TRUE(plat::LoadImageMedium(u'R', image.cue));
  auto medium = plat::ReadMedium(u'R');
  ASSERT_TRUE(medium);
  plat::MediumReader reader;
  ASSERT_TRUE(reader.Open(*medium));
  std::vector<uint8_t> audio(2 * cdfix::kCddaBytes);
  // Addresses count from the start of the disc, not of the track. Three past the start of the
  // second track gives its blocks 3 and 4, which AudioBlock names by track number and block within
  // the track.
  ASSERT_TRUE(reader.ReadAudio(image.addresses[1] + 3, 2, audio.data()));
  auto expected = cdfix::AudioBlock(2, 3);
  EXPECT_EQ(0, std::memcmp(audio.data(), expected.data(), cdfix::kCddaBytes));
  expected = cdfix::AudioBlock(2, 4);
  EXPECT_EQ(0, std::memcmp(audio.data() + cdfix::kCddaBytes, expected.data(), cdfix::kCddaBytes));

  std::vector<uint8_t> data(cdfix::kDataBytes);
  // An ISO 9660 volume has its first descriptor in block 16; the identifier CD001 follows the type
  // byte, hence the offset of 1.
  ASSERT_TRUE(reader.ReadData(image.addresses[2] + 16, 1, data.data()));
  EXPECT_EQ(0, std::memcmp(data.data() + 1, "CD001", 5));

  // Reads that cross a track's end, or ask a data track for audio, fail.
  EXPECT_FALSE(reader.ReadAudio(image.addresses[0] + image.lengths[0] - 1, 2, audio.data()));
  EXPECT_FALSE(reader.ReadAudio(image.addresses[2], 1, audio.data()));
  EXPECT_FALSE(reader.ReadData(image.addresses[0], 1, data.data()));
  // This address lies far behind the last track and near the top of the 32-bit range, so a bounds
  // check must not let it through by wrapping around.
  EXPECT_FALSE(reader.ReadAudio(0xFFFFFFF0u, 1, audio.data()));
}

TEST_F(VolumesTest, ReadersOpenOnSeveralThreadsAtOnce) {
  // libcdio parses each CUE sheet as a reader opens; readers of two drives open together.
  auto image = TwoSessionImage();
  ASSERT_TRUE(plat::LoadImageMedium(u'R', image.cue));
  auto medium = plat::ReadMedium(u'R');
  ASSERT_TRUE(medium);
  std::atomic<int> opened{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 6; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 15; ++i) {
        // Each round has a reader of its own; the medium is shared by all threads and only read.
        plat::MediumReader reader;
        // Failures are not reported here but show in the total, which must be 6 times 15, or 90.
        if (reader.Open(*medium)) ++opened;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(opened, 6 * 15);
}

TEST_F(VolumesTest, AudioDiscRootShowsCdaEntries) {
  std::vector<cdfix::TrackSpec> tracks(2);
  tracks[0].blocks = 100;
  // At 75 blocks a second 4600 blocks are 61 seconds and 25 frames, since 61 * 75 = 4575. That is
  // the 1 minute, 1 second and 25 frames checked below.
  tracks[1].blocks = 4600;
  auto image = cdfix::WriteBinCue(m_folder + "/images", "audio", tracks);
  ASSERT_TRUE(plat::LoadImageMedium(u'R', image.cue));
  auto medium = plat::ReadMedium(u'R');
  ASSERT_TRUE(medium);

  auto root = plat::ListFolder(u"R:\\");
  ASSERT_TRUE(root);
  ASSERT_EQ(root->size(), 2u);
  EXPECT_EQ((*root)[0].name, u"Track01.cda");
  EXPECT_EQ((*root)[1].name, u"Track02.cda");
  EXPECT_EQ((*root)[1].size, 44u);
  // The root of an audio disc is made up from its tracks and has no folders beneath it.
  EXPECT_FALSE(plat::ListFolder(u"R:\\Sub"));

  // Drive letter and name match in either case. Asking for 1000 bytes gives the 44 there are,
  // which is no failure.
  auto file = plat::ReadVolumeFile(u"r:\\TRACK02.CDA", 0, 1000);
  ASSERT_TRUE(file);
  ASSERT_EQ(file->size(), 44u);
  EXPECT_EQ(0, std::memcmp(file->data(), "RIFF", 4));
  EXPECT_EQ(0, std::memcmp(file->data() + 8, "CDDAfmt ", 8));
  // Puts together a little-endian 32-bit value. Each byte is widened to DWORD before the shift,
  // because a high byte moved by 24 would otherwise reach the sign bit of an int.
  auto le32 = [&](size_t at) {
    return DWORD((*file)[at]) | DWORD((*file)[at + 1]) << 8 | DWORD((*file)[at + 2]) << 16 |
           DWORD((*file)[at + 3]) << 24;
  };
  EXPECT_EQ((*file)[22], 2);                     // track number
  EXPECT_EQ(le32(24), medium->signature);        // disc serial
  EXPECT_EQ(le32(28), image.addresses[1]);       // first block
  EXPECT_EQ(le32(32), 4600u);                    // length in blocks
  // The three parts are stored in reverse, frames first and minutes last, so the minutes are at
  // offset 42.
  EXPECT_EQ((*file)[40 + 2], 1);                 // length as MSF: 1 minute,
  EXPECT_EQ((*file)[40 + 1], 1);                 // 1 second,
  EXPECT_EQ((*file)[40 + 0], 25);                // 25 frames
  // The disc has two tracks, so a well-formed name with the number 3 still finds nothing.
  EXPECT_FALSE(plat::ReadVolumeFile(u"R:\\Track03.cda", 0, 44));
}

TEST_F(VolumesTest, IsoMediumServesItsFilesReadOnly) {
  std::string iso = m_folder + "/images/data.iso";
  std::string big(5000, 'x');
  // With blocks of 2048 bytes, offset 4097 is the second byte of the file's third block. It serves
  // as the mark for the partial read further down.
  big[4097] = 'Y';
  ASSERT_TRUE(cdfix::WriteIsoImage(iso, "BACKUP_01", {{"A.TXT", "alpha"}, {"SUB/BIG.DAT", big}}));
  // The Joliet tree is the one served: long names, their case kept.
  std::string joliet = m_folder + "/images/joliet.iso";
  ASSERT_TRUE(cdfix::WriteIsoImage(joliet, "LONGNAMES", {{"LONGNAME.TXT", "long", "Long File Name.text"}}));
  ASSERT_TRUE(plat::LoadImageMedium(u'R', joliet));
  auto longNames = plat::ListFolder(u"R:\\");
  ASSERT_TRUE(longNames);
  ASSERT_EQ(longNames->size(), 1u);
  EXPECT_EQ((*longNames)[0].name, u"Long File Name.text");
  // The listing keeps the case of the name, but opening a file disregards it.
  auto longFile = plat::ReadVolumeFile(u"R:\\LONG FILE NAME.TEXT", 0, 10);
  ASSERT_TRUE(longFile);
  EXPECT_EQ(std::string(longFile->begin(), longFile->end()), "long");

  ASSERT_TRUE(plat::LoadImageMedium(u'R', iso));
  // The label is found without the trailing backslash too.
  EXPECT_EQ(plat::GetVolumeLabel(u"R:"), std::u16string(u"BACKUP_01"));

  auto root = plat::ListFolder(u"R:\\");
  ASSERT_TRUE(root);
  ASSERT_EQ(root->size(), 2u);
  EXPECT_EQ((*root)[0].name, u"A.TXT");
  EXPECT_FALSE((*root)[0].isFolder);
  EXPECT_EQ((*root)[0].size, 5u);
  EXPECT_TRUE((*root)[0].attributes & plat::FILE_ATTRIBUTE_READONLY);
  EXPECT_EQ((*root)[1].name, u"SUB");
  EXPECT_TRUE((*root)[1].isFolder);

  auto sub = plat::ListFolder(u"R:\\sub");
  ASSERT_TRUE(sub);
  ASSERT_EQ(sub->size(), 1u);
  EXPECT_EQ((*sub)[0].name, u"BIG.DAT");

  auto whole = plat::ReadVolumeFile(u"R:\\a.txt", 0, 100);
  ASSERT_TRUE(whole);
  EXPECT_EQ(std::string(whole->begin(), whole->end()), "alpha");
  auto part = plat::ReadVolumeFile(u"R:\\Sub\\Big.dat", 4096, 10);
  ASSERT_TRUE(part);
  ASSERT_EQ(part->size(), 10u);
  // The read began at 4096, so index 1 is the marked byte at 4097.
  EXPECT_EQ((*part)[1], 'Y');
  auto tail = plat::ReadVolumeFile(u"R:\\SUB\\BIG.DAT", 4990, 100);
  ASSERT_TRUE(tail);
  // Of the 100 bytes asked for, only those from 4990 to the end at 5000 exist.
  EXPECT_EQ(tail->size(), 10u);
  EXPECT_FALSE(plat::ReadVolumeFile(u"R:\\MISSING.TXT", 0, 10));
  // A folder is not readable as a file, although the path exists.
  EXPECT_FALSE(plat::ReadVolumeFile(u"R:\\SUB", 0, 10));
  // Read in parts through one open file.
  plat::VolumeFile file;
  ASSERT_TRUE(file.Open(u"R:\\SUB\\BIG.DAT"));
  EXPECT_EQ(file.Size(), 5000u);
  std::string whole2;
  // 777 does not divide the block size, so many pieces begin and end inside a block. 5000 bytes
  // take six full pieces and a last one of 338.
  char chunk[777];
  for (uint64_t at = 0;;) {
    // No value means a failed read, while 0 means the end of the file. The loop needs the two
    // apart, or an error would pass for a complete copy.
    auto got = file.Read(at, chunk, sizeof chunk);
    ASSERT_TRUE(got);
    if (*got == 0) break;
    whole2.append(chunk, *got);
    at += *got;
  }
  EXPECT_EQ(whole2, big);
  // The object still had BIG.DAT open. A failed Open must leave it closed and not holding on to
  // the earlier file.
  EXPECT_FALSE(file.Open(u"R:\\SUB"));
  EXPECT_FALSE(file.IsOpen());
  auto stat = plat::StatPath(u"R:\\SUB\\BIG.DAT");
  ASSERT_TRUE(stat);
  EXPECT_EQ(stat->size, 5000u);

  auto space = plat::GetDiskFreeSpace(u"R:\\");
  ASSERT_TRUE(space);
  // The medium is read-only, so nothing is free although its total is not zero.
  EXPECT_EQ(space->freeToCaller, 0u);
  EXPECT_GT(space->total, 0u);
}

// Reads of an optical file at and off block boundaries: whole blocks go straight into the
// caller's buffer, the others through a block copy; both give the file's bytes, never more.
TEST_F(VolumesTest, IsoFileReadsAtAndOffBlockBoundaries) {
  // 7144 bytes: three full blocks and a last one of 1000, so the file ends inside a block.
  std::string content(3 * 2048 + 1000, '\0');
  // i * 7 alone repeats every 256 bytes and would make all blocks alike. Adding the block number
  // shifts the pattern, so a read from the wrong block is noticed.
  for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 7 + i / 2048);
  std::string aligned(2 * 2048, '\0');
  for (size_t i = 0; i < aligned.size(); ++i) aligned[i] = static_cast<char>(i * 13 + 1);
  std::string iso = m_folder + "/images/blocks.iso";
  ASSERT_TRUE(cdfix::WriteIsoImage(iso, "BLOCKS", {{"ODD.BIN", content}, {"EVEN.BIN", aligned}}));
  ASSERT_TRUE(plat::LoadImageMedium(u'R', iso));
  struct Case {
    const char16_t* path;
    const std::string* bytes;
    uint64_t offset;
    size_t size;
  };
  // At 6144 only 1000 of 2048 bytes are left, and at 7143 a single one. The read at 2047 takes one
  // byte from each of two blocks. The last row starts exactly at the end of a file of full blocks
  // and must give 0 bytes, not a failure.
  const Case cases[] = {
      {u"R:\\ODD.BIN", &content, 0, 2048},         {u"R:\\ODD.BIN", &content, 2048, 4096},
      {u"R:\\ODD.BIN", &content, 0, 65536},        {u"R:\\ODD.BIN", &content, 6144, 2048},
      {u"R:\\ODD.BIN", &content, 1, 2048},         {u"R:\\ODD.BIN", &content, 2047, 2},
      {u"R:\\ODD.BIN", &content, 7143, 10},        {u"R:\\EVEN.BIN", &aligned, 0, 4096},
      {u"R:\\EVEN.BIN", &aligned, 2048, 65536},    {u"R:\\EVEN.BIN", &aligned, 4096, 2048},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << plat::Utf16ToUtf8(c.path) << " at " << c.offset << ", " << c.size);
    plat::VolumeFile file;
    ASSERT_TRUE(file.Open(c.path));
    // The 16 extra bytes keep their filling unless the read runs past its end, and they make the
    // check of the byte after the data valid even for a full read.
    std::vector<char> buffer(c.size + 16, '#');
    auto got = file.Read(c.offset, buffer.data(), c.size);
    ASSERT_TRUE(got);
    // The offset is compared first because the subtraction is unsigned: past the end it would wrap
    // to a huge number.
    const size_t expected = c.offset >= c.bytes->size() ? 0 : std::min(c.size, c.bytes->size() - c.offset);
    ASSERT_EQ(*got, expected);
    EXPECT_EQ(std::string(buffer.data(), *got), c.bytes->substr(std::min<uint64_t>(c.offset, c.bytes->size()), expected));
    EXPECT_EQ(buffer[*got], '#');  // nothing written past what was read
  }
}

TEST_F(VolumesTest, DataFirstCueServesItsTree) {
  std::vector<cdfix::TrackSpec> tracks(2);
  tracks[0].audio = false;
  // The ISO volume is the first track, so its block numbers are also disc addresses. That is why
  // block 16 can be read below without adding a track address.
  tracks[0].data = cdfix::BuildIsoImage("ENHANCED", {{"NOTES.TXT", "notes"}});
  tracks[1].blocks = 75;
  auto image = cdfix::WriteBinCue(m_folder + "/images", "datafirst", tracks);
  ASSERT_TRUE(plat::LoadImageMedium(u'R', image.cue));
  auto root = plat::ListFolder(u"R:\\");
  ASSERT_TRUE(root);
  ASSERT_EQ(root->size(), 1u);
  EXPECT_EQ((*root)[0].name, u"NOTES.TXT");
  auto notes = plat::ReadVolumeFile(u"R:\\NOTES.TXT", 0, 64);
  ASSERT_TRUE(notes);
  EXPECT_EQ(std::string(notes->begin(), notes->end()), "notes");
  // Its data blocks come straight from the CD image.
  auto medium = plat::ReadMedium(u'R');
  ASSERT_TRUE(medium);
  EXPECT_TRUE(medium->dataImage.empty());
  plat::MediumReader reader;
  ASSERT_TRUE(reader.Open(*medium));
  std::vector<uint8_t> block(2 * cdfix::kDataBytes);
  ASSERT_TRUE(reader.ReadData(16, 2, block.data()));
  EXPECT_EQ(0, std::memcmp(block.data() + 1, "CD001", 5));
  EXPECT_EQ(block[0], 1);                      // the primary descriptor, then
  EXPECT_EQ(block[cdfix::kDataBytes], 2);      // the Joliet one
  std::vector<uint8_t> audio(cdfix::kCddaBytes);
  ASSERT_TRUE(reader.ReadAudio(image.addresses[1], 1, audio.data()));
  auto expected = cdfix::AudioBlock(2, 0);
  EXPECT_EQ(0, std::memcmp(audio.data(), expected.data(), cdfix::kCddaBytes));
}

TEST_F(VolumesTest, EjectAndRefusedLoads) {
  auto image = TwoSessionImage();
  ASSERT_TRUE(plat::LoadImageMedium(u'R', image.cue));
  // Ejecting leaves the drive in place: ReadMedium still answers, with the status NoMedium, while
  // label and folder have no value.
  ASSERT_TRUE(plat::EjectMedium(u'R'));
  auto medium = plat::ReadMedium(u'R');
  ASSERT_TRUE(medium);
  EXPECT_EQ(medium->status, plat::MediumStatus::NoMedium);
  EXPECT_FALSE(plat::GetVolumeLabel(u"R:\\"));
  EXPECT_FALSE(plat::ListFolder(u"R:\\"));
  EXPECT_TRUE(std::filesystem::exists(image.cue));  // a loaded image is never removed

  std::string error;
  EXPECT_FALSE(plat::LoadImageMedium(u'R', m_folder + "/images/none.cue", &error));
  // A refused load must also say why to a caller who passed a string.
  EXPECT_FALSE(error.empty());
  std::string text = m_folder + "/images/notes.txt";
  ASSERT_TRUE(plat::WriteFileAtomic(text, "x", 1));
  // The file exists this time but is no disc image; the next one has the right extension and
  // content that is no CUE sheet.
  EXPECT_FALSE(plat::LoadImageMedium(u'R', text));
  std::string badCue = m_folder + "/images/bad.cue";
  ASSERT_TRUE(plat::WriteFileAtomic(badCue, "garbage\n", 8));
  EXPECT_FALSE(plat::LoadImageMedium(u'R', badCue));
  // The image is a good one, so these two refusals are due to the drive: Z is no recorder and Q
  // does not exist.
  EXPECT_FALSE(plat::LoadImageMedium(u'Z', image.cue));
  EXPECT_FALSE(plat::EjectMedium(u'Q'));

  // The state file is the recorder's own: a broken line is passed over.
  ASSERT_TRUE(plat::LoadBlankMedium(u'R'));
  // The refused loads have not spoiled the recorder, which still takes a blank.
  EXPECT_EQ(plat::ReadMedium(u'R')->status, plat::MediumStatus::Blank);
}

TEST_F(VolumesTest, StateFileRoundTrip) {
  plat::MediumInfo state;
  state.mediumType = "DVD+R";
  state.capacityBlocks = 2295104;
  state.status = plat::MediumStatus::Appendable;
  // Letters outside ASCII must come through the state file unchanged.
  state.label = u"Ünïcode label";
  state.signature = 0xDEADBEEF;
  state.tracks.push_back({1, 1, plat::TrackMode::Mode1, 0, 1000, {}, {}});
  // Starts at 12400 although the first track ends at 1000, leaving a gap as between two sessions.
  state.tracks.push_back({2, 2, plat::TrackMode::Mode2, 12400, 500, {}, {}});
  std::string folder = m_folder + "/state";
  ASSERT_TRUE(plat::WriteRecorderState(folder, state));
  auto read = plat::ReadRecorderState(folder);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->mediumType, "DVD+R");
  // The engine type was not set in the state that was written; reading derives it from the medium
  // type.
  EXPECT_EQ(read->engineType, plat::FindMediumType("DVD+R")->engineType);
  EXPECT_EQ(read->status, plat::MediumStatus::Appendable);
  EXPECT_EQ(read->label, state.label);
  EXPECT_EQ(read->signature, 0xDEADBEEFu);
  ASSERT_EQ(read->tracks.size(), 2u);
  EXPECT_EQ(read->tracks[1].session, 2u);
  EXPECT_EQ(read->tracks[1].mode, plat::TrackMode::Mode2);
  EXPECT_EQ(read->tracks[1].address, 12400u);
  // Used space reaches to the end of the last track, 12400 + 500 = 12900, with the gap counted in.
  // Adding up the track lengths would give only 1500 and promise too much room.
  EXPECT_EQ(read->AvailableBlocks(), 2295104u - 12900u);
  EXPECT_EQ(read->UsedBlocks(), 12900u);
}

TEST(RealOpticalDrive, WithoutAReadableDiscItsTrayReadsEmpty) {
  // Only a block device is added as a drive; a drive table that names something else (edited
  // by hand, a device gone) reads as an empty tray and is never opened as a disc.
  EXPECT_FALSE(plat::AddOpticalDevice(u'p', "/dev/null"));
  plat::DriveEntry entry;
  entry.letter = u'P';
  entry.kind = plat::DriveKind::Optical;
  entry.driveType = plat::DRIVE_CDROM;
  entry.device = "/dev/null";
  // SetDrive stores the entry without the check that made AddOpticalDevice refuse the same device,
  // much as a table edited by hand would have it.
  ASSERT_TRUE(plat::SetDrive(entry));
  auto drive = plat::Drive(u'P');
  ASSERT_TRUE(drive);
  EXPECT_EQ(drive->device, "/dev/null");
  EXPECT_EQ(plat::GetDriveType(u"P:\\"), plat::DRIVE_CDROM);
  // A device that cannot be used still gives a medium, with an empty tray and the reason in
  // readError, so callers need no separate case for it.
  auto medium = plat::ReadMedium(u'P');
  ASSERT_TRUE(medium);
  EXPECT_EQ(medium->status, plat::MediumStatus::NoMedium);
  EXPECT_NE(medium->readError.find("not a block device"), std::string::npos) << medium->readError;
  EXPECT_TRUE(medium->tracks.empty());
  EXPECT_FALSE(plat::ListFolder(u"P:\\"));
  EXPECT_FALSE(plat::EjectMedium(u'P'));
  EXPECT_FALSE(plat::LoadBlankMedium(u'P'));  // not a virtual recorder
  EXPECT_FALSE(plat::AddOpticalDevice(u'Q', "/dev/no-such-drive"));
  EXPECT_FALSE(plat::AddOpticalDevice(u'Z', "/dev/null"));
  // No fixture cleans up here, so the drive is taken out by hand.
  plat::RemoveDrive(u'P');
}

TEST(VolumeNames, FindPatterns) {
  struct Case {
    const char16_t* pattern;
    const char16_t* name;
    bool matches;
  };
  // A question mark stands for exactly one character, so a?c does not match ac. The pattern must
  // reach the end of the name, which is why *.txt refuses a.txt.bak. In *a*b the second star has
  // to take in the two x before the b.
  const Case cases[] = {
      {u"*", u"anything.txt", true},   {u"*.TXT", u"a.txt", true},     {u"a?c", u"ABC", true},
      {u"a?c", u"ac", false},          {u"*.txt", u"a.txt.bak", false}, {u"*a*b", u"xaxxb", true},
      {u"Track*.cda", u"Track01.cda", true}, {u"", u"", true},          {u"", u"a", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(plat::MatchesFileName(c.pattern, c.name), c.matches)
        << plat::Utf16ToUtf8(c.pattern) << " " << plat::Utf16ToUtf8(c.name);
  }
}

TEST(DefaultRecorder, AddedWhenNoOpticalDriveExists) {
  for (const auto& drive : plat::Drives()) {
    // Virtual recorders count as optical drives too, so these have to go as well before a default
    // one is added.
    if (drive.kind == plat::DriveKind::Optical) plat::RemoveDrive(drive.letter);
  }
  ASSERT_TRUE(plat::EnsureDefaultRecorder());
  auto drive = plat::Drive(plat::kDefaultRecorderLetter);
  ASSERT_TRUE(drive);
  EXPECT_EQ(drive->kind, plat::DriveKind::Optical);
  EXPECT_EQ(plat::ReadMedium(plat::kDefaultRecorderLetter)->status, plat::MediumStatus::Blank);
  // With the drive already there, a second call still reports success.
  ASSERT_TRUE(plat::EnsureDefaultRecorder());  // once is enough
  plat::RemoveDrive(plat::kDefaultRecorderLetter);
}

}  // namespace

// Why a file of a volume does not open or read, as the copy into the cache tells it: the
// medium's blocks, its leaving the drive or being changed, against a file that is not there.
TEST_F(VolumesTest, VolumeFileTellsMediumFailuresFromOthers) {
  // Longer than the 150000 bytes cut off below, so that the end of the file is surely among what
  // is lost.
  const std::string big(200000, 'm');
  struct Row {
    const char* name;
    bool eject;        // the tray is emptied after the file was opened
    bool otherDisc;    // another disc is loaded after the file was opened
    int error;
  };
  const Row rows[] = {
      {"blocks cut from the image", false, false, EIO},
      {"medium ejected", true, false, ENOMEDIUM},
      {"another disc loaded", false, true, ENOMEDIUM},
  };
  std::string other = m_folder + "/images/other.iso";
  ASSERT_TRUE(cdfix::WriteIsoImage(other, "OTHER", {{"A.TXT", "a"}}));
  // The image is written anew for each row, because the row before has cut it short.
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::string iso = m_folder + "/images/big.iso";
    ASSERT_TRUE(cdfix::WriteIsoImage(iso, "BIGDISC", {{"BIG.DAT", big}}));
    ASSERT_TRUE(plat::LoadImageMedium(u'R', iso));
    plat::VolumeFile file;
    ASSERT_TRUE(file.Open(u"R:\\BIG.DAT"));
    EXPECT_EQ(file.LastError(), 0);
    char piece[4096];
    // A first read that succeeds shows that the later failure comes from the change and not from
    // the opening.
    ASSERT_TRUE(file.Read(0, piece, sizeof piece));
    if (row.eject) {
      ASSERT_TRUE(plat::EjectMedium(u'R'));
    }
    if (row.otherDisc) {
      ASSERT_TRUE(plat::LoadImageMedium(u'R', other));
    }
    // The image is cut in all three rows. Where the disc was also ejected or exchanged, ENOMEDIUM
    // is expected nevertheless, so the change of medium takes precedence over the bad blocks.
    std::filesystem::resize_file(iso, std::filesystem::file_size(iso) - 150000);
    // Asks for the last 4096 bytes, from 195904 on, which lay in the part cut off.
    EXPECT_FALSE(file.Read(big.size() - sizeof piece, piece, sizeof piece));
    EXPECT_EQ(file.LastError(), row.error);
    EXPECT_TRUE(plat::IsMediumError(file.LastError()));
  }

  // Opening: a file the medium does not hold, an empty tray, a missing host file.
  ASSERT_TRUE(plat::LoadImageMedium(u'R', other));
  plat::VolumeFile file;
  EXPECT_FALSE(file.Open(u"R:\\MISSING.TXT"));
  // The disc is there and readable, so a name it does not hold is an ordinary missing file and no
  // medium error.
  EXPECT_EQ(file.LastError(), ENOENT);
  EXPECT_FALSE(plat::IsMediumError(file.LastError()));
  ASSERT_TRUE(plat::EjectMedium(u'R'));
  EXPECT_FALSE(file.Open(u"R:\\A.TXT"));
  // With the tray empty the medium is to blame, even for a file that the ejected disc did hold.
  EXPECT_EQ(file.LastError(), ENOMEDIUM);
  EXPECT_FALSE(file.Open(plat::ToWindowsPath(m_folder + "/images/none.txt")));
  EXPECT_EQ(file.LastError(), ENOENT);
  // The same object is used again after its failures; a successful Open must set the last error
  // back to 0.
  ASSERT_TRUE(file.Open(plat::ToWindowsPath(other)));
  EXPECT_EQ(file.LastError(), 0);
}

TEST(VolumeErrors, MediumFailuresAreToldFromOthers) {
  // Errors of the device or its medium, a stale handle among them, count as medium failures. Those
  // about the path, the permission or the call do not, and neither does 0, which stands for no
  // error.
  const std::pair<int, bool> rows[] = {{EIO, true},     {ENOMEDIUM, true}, {EMEDIUMTYPE, true}, {ENXIO, true},
                                       {ENODEV, true},  {ESTALE, true},    {ENOENT, false},     {EACCES, false},
                                       {EISDIR, false}, {EINVAL, false},   {0, false}};
  for (auto [error, medium] : rows) EXPECT_EQ(plat::IsMediumError(error), medium) << error;
}
