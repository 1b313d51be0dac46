// CUE sheets as the recorder loads them: the BIN the FILE line names is the one read, tracks
// of 2048-byte blocks read as the ISO image they are, sheets that libcdio would misread are
// refused with a reason, a CD-Extra without an ISO 9660 data track keeps its audio, and an
// ISO image shorter than its volume is refused.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>

#include "platform/Volumes.h"
#include "support/CdImageBuilder.h"
#include "support/ScratchFolder.h"

namespace {

namespace fs = std::filesystem;


// Binary mode keeps CR LF and NUL bytes as given. The temporary stream closes at the end of the
// statement, so the text is on disk before the next call loads it. The folder must exist already.
void WriteText(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// Each test gets its own scratch folder with an empty recorder on R:, whose state lies in
// recorder/ and whose source images lie in images/. Tests load a sheet or image with
// LoadImageMedium and then look at the result through ReadMedium, a MediumReader or the volume
// functions.
class CueSheetTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_folder = m_scratch.Path();
    fs::create_directories(Images());
    ASSERT_TRUE(plat::AddRecorder(u'R', "CD-R", m_folder + "/recorder"));
  }
  // Runs before m_scratch is destroyed, so the drive is gone before the folder that holds its
  // state, and the next test can add R: again.
  void TearDown() override { plat::RemoveDrive(u'R'); }
  std::string Images() const { return m_folder + "/images"; }

  tmtest::ScratchFolder m_scratch{"cue-sheet"};
  std::string m_folder;
};

TEST_F(CueSheetTest, TheBinTheFileLineNamesIsRead) {
  std::vector<cdfix::TrackSpec> tracks(2);
  tracks[0].title = "First";
  // The first track keeps its default length, which puts the second at block 75, as the address
  // checked below shows.
  tracks[1].blocks = 40;
  auto album = cdfix::WriteBinCue(Images(), "album", tracks, "Album");
  fs::create_directories(Images() + "/sub");
  fs::rename(album.bin, Images() + "/sub/album.bin");
  std::ifstream in(album.cue);
  std::string sheet((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // 11 is the length of "album.bin" with its two quotes. The sheet now points into sub/, where the
  // BIN was just moved.
  sheet.replace(sheet.find("\"album.bin\""), 11, "\"sub/album.bin\"");
  // Beside the sheet lies a BIN of its name, which libcdio would have read instead.
  WriteText(Images() + "/other.cue", sheet);
  // 115 blocks are the 75 and 40 of the two tracks, so this BIN would fit the sheet just as well.
  // Lengths and titles cannot tell the two apart; the audio block compared at the end does.
  WriteText(Images() + "/other.bin", std::string(115 * cdfix::kCddaBytes, '\0'));

  std::string error;
  ASSERT_TRUE(plat::LoadImageMedium(u'R', Images() + "/other.cue", &error)) << error;
  auto medium = plat::ReadMedium(u'R');
  ASSERT_TRUE(medium);
  ASSERT_EQ(medium->tracks.size(), 2u);
  EXPECT_EQ(medium->tracks[1].address, 75u);
  EXPECT_EQ(medium->tracks[1].length, 40u);
  EXPECT_EQ(medium->tracks[0].title, u"First");
  EXPECT_EQ(medium->title, u"Album");
  // libcdio reads the sheet through a view in a private temporary folder, gone once the
  // reader is open: a reader that is never closed leaves nothing behind.
  tmtest::ScopedEnv temp("TMPDIR", m_folder + "/temp");
  // Must exist for the iterator below, which throws on a missing path.
  fs::create_directories(m_folder + "/temp");
  plat::MediumReader reader;
  ASSERT_TRUE(reader.Open(*medium));
  for (const auto& entry : fs::recursive_directory_iterator(m_folder + "/temp")) {
    // Empty folders may stay behind; a file may not.
    EXPECT_TRUE(entry.is_directory()) << entry.path();
  }
  std::vector<uint8_t> block(cdfix::kCddaBytes);
  // Addresses count from the start of the disc, so block 85 is block 10 of the second track, which
  // is how AudioBlock names it.
  ASSERT_TRUE(reader.ReadAudio(75 + 10, 1, block.data()));
  EXPECT_EQ(block, cdfix::AudioBlock(2, 10));
}

TEST_F(CueSheetTest, Mode1TrackOf2048ByteBlocksReadsAsItsIso) {
  std::vector<cdfix::TrackSpec> tracks(1);
  tracks[0].audio = false;
  // The BIN then holds the bare 2048-byte blocks of the ISO image instead of 2352-byte raw
  // sectors.
  tracks[0].cooked = true;
  tracks[0].data = cdfix::BuildIsoImage("COOKED", {{"README.TXT", "cooked blocks"}, {"DOCS/A.TXT", std::string(5000, 'a')}});
  auto image = cdfix::WriteBinCue(Images(), "cooked", tracks);
  std::string error;
  ASSERT_TRUE(plat::LoadImageMedium(u'R', image.cue, &error)) << error;
  auto medium = plat::ReadMedium(u'R');
  ASSERT_TRUE(medium);
  ASSERT_EQ(medium->tracks.size(), 1u);
  EXPECT_EQ(medium->tracks[0].mode, plat::TrackMode::Mode1);
  // The length is derived from the built image, so the test holds whatever size the builder gives
  // it.
  const uint32_t blocks = static_cast<uint32_t>(tracks[0].data.size() / cdfix::kDataBytes);
  EXPECT_EQ(medium->tracks[0].length, blocks);
  EXPECT_EQ(medium->label, u"COOKED");

  plat::MediumReader reader;
  ASSERT_TRUE(reader.Open(*medium));
  std::vector<uint8_t> read(tracks[0].data.size());
  ASSERT_TRUE(reader.ReadData(0, blocks, read.data()));
  // Compared as a bool, so a mismatch does not print the whole image.
  EXPECT_TRUE(read == tracks[0].data);
  // The request starts in the last block and asks for one more than there is: it fails instead of
  // giving a short read.
  EXPECT_FALSE(reader.ReadData(blocks - 1, 2, read.data()));  // past the track
  auto text = plat::ReadVolumeFile(u"R:\\README.TXT", 0, 64);
  ASSERT_TRUE(text);
  EXPECT_EQ(std::string(text->begin(), text->end()), "cooked blocks");
  // Loading leaves the user's sheet and BIN where they are.
  EXPECT_TRUE(fs::exists(image.cue) && fs::exists(image.bin));
}

TEST_F(CueSheetTest, SheetsThatLibcdioWouldMisreadAreRefused) {
  // With 20 blocks, valid starts are 0 to 19. INDEX times are mm:ss:ff at 75 frames a second, so
  // 00:00:05 is block 5 and inside, while 00:00:20 is block 20, the first one beyond the end.
  WriteText(Images() + "/t.bin", std::string(20 * cdfix::kCddaBytes, '\0'));
  // Three bytes are less than one CD-Text pack of 18.
  WriteText(Images() + "/tiny.cdt", "abc");
  const std::string file = "FILE \"t.bin\" BINARY\n";
  const std::string track1 = "  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n";
  const struct {
    const char* name;
    // A std::string and not a C string, because the "binary bytes" row holds a NUL at which a C
    // string would end.
    std::string sheet;
    // A fragment looked for inside the message, so the words around it may change without breaking
    // the row.
    const char* reason;
  } cases[] = {
      {"one FILE per track", file + track1 + "FILE \"t.bin\" BINARY\n  TRACK 02 AUDIO\n    INDEX 01 00:00:00\n", "second FILE"},
      {"a MODE2/2336 track", file + "  TRACK 01 MODE2/2336\n    INDEX 01 00:00:00\n", "MODE2/2336 is not supported"},
      {"an unknown mode", file + "  TRACK 01 CDG\n    INDEX 01 00:00:00\n", "CDG is not supported"},
      {"a TRACK without INDEX", file + "  TRACK 01 AUDIO\n  TRACK 02 AUDIO\n    INDEX 01 00:00:05\n", "has no INDEX 01"},
      {"a last TRACK without INDEX", file + track1 + "  TRACK 02 AUDIO\n    INDEX 00 00:00:05\n", "has no INDEX 01"},
      {"decreasing numbers", file + "  TRACK 05 AUDIO\n    INDEX 01 00:00:00\n  TRACK 02 AUDIO\n    INDEX 01 00:00:05\n", "does not follow"},
      {"a number left out", file + track1 + "  TRACK 03 AUDIO\n    INDEX 01 00:00:05\n", "does not follow"},
      {"number 0", file + "  TRACK 00 AUDIO\n    INDEX 01 00:00:00\n", "not 1 to 99"},
      {"a start before the track before", file + "  TRACK 01 AUDIO\n    INDEX 01 00:00:10\n  TRACK 02 AUDIO\n    INDEX 01 00:00:05\n", "does not start after"},
      {"a time out of range", file + "  TRACK 01 AUDIO\n    INDEX 01 00:60:00\n", "not mm:ss:ff"},
      {"a start past the file's end", file + "  TRACK 01 AUDIO\n    INDEX 01 00:00:20\n", "starts beyond the end"},
      {"2048-byte and 2352-byte tracks", file + "  TRACK 01 MODE1/2048\n    INDEX 01 00:00:00\n  TRACK 02 AUDIO\n    INDEX 01 00:00:05\n", "2048-byte and 2352-byte"},
      {"a WAVE file", "FILE \"t.bin\" WAVE\n" + track1, "FILE type WAVE"},
      {"a missing BIN", "FILE \"none.bin\" BINARY\n" + track1, "FILE cannot be read"},
      {"a missing CD-Text file", "CDTEXTFILE \"none.cdt\"\n" + file + track1, "CDTEXTFILE cannot be read"},
      {"a CD-Text file without a pack", "CDTEXTFILE \"tiny.cdt\"\n" + file + track1, "holds no CD-Text pack"},
      {"no TRACK", file, "has no TRACK"},
      {"no FILE", track1, "TRACK before FILE"},
      {"sessions out of order", "REM SESSION 02\n" + file + track1, "does not follow session"},
      {"binary bytes", file + track1 + std::string("\0\1", 2), "is not text"},
      {"a line libcdio would split", file + track1 + "REM " + std::string(5000, 'x') + "\n", "too long"},
      {"more than 1 MiB", file + track1 + std::string(1100000, '\n'), "larger than"},
  };
  for (const auto& c : cases) {
    const std::string sheet = Images() + "/case.cue";
    WriteText(sheet, c.sheet);
    std::string error;
    EXPECT_FALSE(plat::LoadImageMedium(u'R', sheet, &error)) << c.name;
    EXPECT_NE(error.find(c.reason), std::string::npos) << c.name << ": " << error;
    // A refused sheet leaves the recorder's blank medium in place, so each row starts from the
    // same state.
    EXPECT_EQ(plat::ReadMedium(u'R')->status, plat::MediumStatus::Blank) << c.name;
  }
  // A state file that names such a sheet reads as an unreadable medium, with the reason.
  WriteText(m_folder + "/recorder/medium.state", "medium=CD-R\nstatus=closed\naudio=" + Images() + "/case.cue\n");
  auto medium = plat::ReadMedium(u'R');
  EXPECT_EQ(medium->status, plat::MediumStatus::NoMedium);
  // case.cue still holds the table's last row, the one over 1 MiB, so that row's reason is
  // expected here. Another row at the end of the table changes this text too.
  EXPECT_NE(medium->readError.find("larger than"), std::string::npos) << medium->readError;
}

TEST_F(CueSheetTest, SheetsInOtherSpellingsAreRead) {
  WriteText(Images() + "/t.bin", std::string(20 * cdfix::kCddaBytes, '\0'));
  const struct {
    const char* name;
    std::string sheet;
  } cases[] = {
      {"lower-case keywords", "file \"t.bin\" binary\n  track 01 audio\n    title \"x\"\n    index 01 00:00:00\n"},
      {"CR LF line ends and a byte order mark", "\xEF\xBB\xBF" "FILE \"t.bin\" BINARY\r\n  TRACK 01 AUDIO\r\n    INDEX 01 00:00:00\r\n"},
      {"a FILE without type and a pregap", "FILE t.bin\n  TRACK 01 AUDIO\n    INDEX 00 00:00:00\n    INDEX 01 00:00:02\n"},
      {"a first track numbered 3", "FILE \"t.bin\" BINARY\n  TRACK 03 AUDIO\n    INDEX 01 00:00:00\n  TRACK 04 AUDIO\n    INDEX 01 00:00:10\n"},
  };
  for (const auto& c : cases) {
    const std::string sheet = Images() + "/case.cue";
    WriteText(sheet, c.sheet);
    std::string error;
    EXPECT_TRUE(plat::LoadImageMedium(u'R', sheet, &error)) << c.name << ": " << error;
    auto medium = plat::ReadMedium(u'R');
    ASSERT_FALSE(medium->tracks.empty()) << c.name;
    // Whatever the spelling, the last track must run to the end of the 20-block BIN. In the sheet
    // with tracks 3 and 4, for instance, track 4 starts at block 10 and gets the remaining 10.
    EXPECT_EQ(medium->tracks.back().address + medium->tracks.back().length, 20u) << c.name;
  }
  // The medium is still the one of the table's last row: its first track keeps number 3 and is not
  // renumbered to 1.
  EXPECT_EQ(plat::ReadMedium(u'R')->tracks[0].number, 3u);
}

TEST_F(CueSheetTest, CdExtraWithoutAnIsoDataTrackKeepsItsAudio) {
  std::vector<cdfix::TrackSpec> tracks(3);
  tracks[1].blocks = 30;
  tracks[2].audio = false;
  tracks[2].session = 2;
  // Every byte is 0x5A, so the block where ISO 9660 expects its volume descriptor lacks the
  // "CD001" mark.
  tracks[2].data.assign(40 * cdfix::kDataBytes, 0x5A);  // data, but no ISO 9660 volume
  auto image = cdfix::WriteBinCue(Images(), "extra", tracks);
  std::string error;
  ASSERT_TRUE(plat::LoadImageMedium(u'R', image.cue, &error)) << error;
  auto medium = plat::ReadMedium(u'R');
  ASSERT_TRUE(medium);
  ASSERT_EQ(medium->tracks.size(), 3u);
  EXPECT_EQ(medium->SessionCount(), 2u);
  // Without a volume there is no data image to serve, yet the load succeeded and all three tracks
  // are listed.
  EXPECT_TRUE(medium->dataImage.empty());
  EXPECT_TRUE(medium->ownFiles.empty());
  auto root = plat::ListFolder(u"R:\\");
  ASSERT_TRUE(root);
  // One entry for each audio track; the data track adds none.
  ASSERT_EQ(root->size(), 2u);
  EXPECT_EQ((*root)[0].name, u"Track01.cda");
  plat::MediumReader reader;
  ASSERT_TRUE(reader.Open(*medium));
  std::vector<uint8_t> block(cdfix::kDataBytes);
  // The data track's start comes from the builder. Its blocks stay readable through the reader
  // even though no file system is found in them.
  ASSERT_TRUE(reader.ReadData(image.addresses[2], 1, block.data()));
  EXPECT_EQ(block[0], 0x5A);
}

TEST_F(CueSheetTest, ImagesShorterThanTheirVolumeAreRefused) {
  const std::vector<cdfix::IsoFile> files = {{"BIG.DAT", std::string(20 * cdfix::kDataBytes, 'b')}};
  auto iso = cdfix::BuildIsoImage("FULL", files);
  const std::string cut = Images() + "/cut.iso";
  // The 16 blocks of the system area and the 20 of BIG.DAT alone make 36, so half of the image
  // still holds the volume descriptor in block 16. The volume is therefore recognized, and its
  // recorded size no longer fits the file.
  WriteText(cut, std::string(iso.begin(), iso.begin() + static_cast<long>(iso.size() / 2)));
  std::string error;
  EXPECT_FALSE(plat::LoadImageMedium(u'R', cut, &error));
  EXPECT_NE(error.find("truncated"), std::string::npos) << error;

  // A data track cut short in its BIN.
  std::vector<cdfix::TrackSpec> tracks(1);
  tracks[0].audio = false;
  tracks[0].data = iso;
  auto image = cdfix::WriteBinCue(Images(), "datafirst", tracks);
  // Only the BIN shrinks; the sheet still describes the track as before.
  fs::resize_file(image.bin, fs::file_size(image.bin) / 2);
  EXPECT_FALSE(plat::LoadImageMedium(u'R', image.cue, &error));
  EXPECT_NE(error.find("truncated"), std::string::npos) << error;

  WriteText(m_folder + "/recorder/medium.state", "medium=CD-R\nstatus=closed\ndata=" + cut + "\n");
  auto medium = plat::ReadMedium(u'R');
  // A state file naming the cut image is not rejected as a whole: the drive reads as holding no
  // medium and readError carries the reason.
  EXPECT_EQ(medium->status, plat::MediumStatus::NoMedium);
  EXPECT_NE(medium->readError.find("truncated"), std::string::npos) << medium->readError;
  // An empty optional, not an empty list: an unreadable medium is different from an empty folder.
  EXPECT_FALSE(plat::ListFolder(u"R:\\"));
}

}  // namespace
