// The client's audio burn, run as a person would: audio files and a CD track of a BIN/CUE image
// written as an audio CD onto a blank medium, read back by the drive listing (tracks, lengths,
// CD-Text of disc and tracks) and by the image's own disc.bin (each track's samples at its
// place); a medium that is not blank replaced through --insert; the refusals with their codes.
#include <gtest/gtest.h>
#include <sndfile.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "support/AudioFixtures.h"
#include "support/CdImageBuilder.h"
#include "support/ClientRun.h"

namespace {

using tmtest::ClientRun;

constexpr size_t kBlockBytes = 2352;

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

class ClientAudioBurn : public ::testing::Test {
 protected:
  void SetUp() override {
    folder = fixtures::AudioTestFolder(std::string("burn-") + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    ASSERT_EQ(tmtest::RunClient("register").exitCode, 0);
    ClientRun add = tmtest::RunClient("drive add B --medium CD-R --folder " + folder + "/B");
    ASSERT_EQ(add.exitCode, 0) << add.output;
    std::vector<cdfix::TrackSpec> tracks(1);
    tracks[0].blocks = 40;
    image = cdfix::WriteBinCue(folder, "src", tracks, "Source");
    ClientRun source = tmtest::RunClient("drive add S --medium CD-R --folder " + folder + "/S");
    ASSERT_EQ(source.exitCode, 0) << source.output;
    ASSERT_EQ(tmtest::RunClient("drive load S " + image.cue).exitCode, 0);
    file = folder + "/tone.wav";
    ASSERT_TRUE(fixtures::WriteAudioFile(file, spec));
  }

  std::string FileTrack() {
    std::vector<int16_t> samples = fixtures::TestSignal(spec);
    std::string bytes(reinterpret_cast<const char*>(samples.data()), samples.size() * 2);
    bytes.resize((bytes.size() + kBlockBytes - 1) / kBlockBytes * kBlockBytes, '\0');
    return bytes;
  }
  std::string CdTrack(uint32_t track, uint32_t blocks) { return cdfix::AudioTrackBytes(track, blocks); }

  fixtures::AudioFileSpec spec{SF_FORMAT_WAV | SF_FORMAT_PCM_16, 44100, 2, 588 * 75};
  std::string folder, file;
  cdfix::CdImage image;
};

TEST_F(ClientAudioBurn, WritesTracksAndTextsThatReadBack) {
  ClientRun burn = tmtest::RunClient("audio burn --drive B --disc-title \"Road Songs\" --disc-performer Band " + file +
                                     " --title \"First one\" --performer Ann S:1 --title Second");
  ASSERT_EQ(burn.exitCode, 0) << burn.output;
  EXPECT_NE(burn.output.find("2 audio track(s) written, 115 of"), std::string::npos) << burn.output;

  ClientRun list = tmtest::RunClient("drive list --toc --cdtext");
  ASSERT_EQ(list.exitCode, 0) << list.output;
  for (const char* line : {"track 01  audio          address       0  length      75",
                           "track 02  audio          address      75  length      40", "disc      TITLE      \"Road Songs\"",
                           "disc      PERFORMER  \"Band\"", "track 01  TITLE      \"First one\"",
                           "track 01  PERFORMER  \"Ann\"", "track 02  TITLE      \"Second\""}) {
    EXPECT_NE(list.output.find(line), std::string::npos) << line << "\n" << list.output;
  }
  // The image holds the file's samples, then the CD track's, block for block.
  EXPECT_EQ(ReadAll(folder + "/B/disc.bin"), FileTrack() + CdTrack(1, 40));
}

TEST_F(ClientAudioBurn, AMediumThatIsNotBlankIsReplacedOnlyWhenAnswered) {
  ASSERT_EQ(tmtest::RunClient("audio burn --drive B " + file).exitCode, 0);
  // Closed now: without an answer the burn is cancelled and the disc stays as it was.
  const std::string written = ReadAll(folder + "/B/disc.bin");
  ClientRun refused = tmtest::RunClient("audio burn --drive B " + file + " </dev/null");
  EXPECT_EQ(refused.exitCode, 1) << refused.output;
  EXPECT_EQ(ReadAll(folder + "/B/disc.bin"), written);
  ClientRun replaced = tmtest::RunClient("audio burn --drive B --insert B=blank S:1");
  ASSERT_EQ(replaced.exitCode, 0) << replaced.output;
  EXPECT_EQ(ReadAll(folder + "/B/disc.bin"), CdTrack(1, 40));
}

// A WAV file cut short (its header claims a second, the file holds a third of it) is burnt as
// the shorter track it is, with a warning naming the file and both lengths; it went without a
// word before.
TEST_F(ClientAudioBurn, CutShortWavFileIsBurntWithAWarning) {
  const std::string whole = ReadAll(file);
  const size_t header = whole.size() - size_t(spec.frames) * 4;
  const std::string cut = folder + "/cut.wav";
  std::ofstream(cut, std::ios::binary) << whole.substr(0, header + 58800);
  ClientRun burn = tmtest::RunClient("audio burn --drive B " + cut + " " + file);
  ASSERT_EQ(burn.exitCode, 0) << burn.output;
  EXPECT_NE(burn.output.find("warning: " + cut + " is cut short: its header gives 75 blocks (176400 bytes) of sound, "
                             "the file holds 25 blocks (58800 bytes)"),
            std::string::npos)
      << burn.output;
  EXPECT_EQ(burn.output.find(file + " is cut short"), std::string::npos) << burn.output;
  // The disc holds the 25 blocks there are, then the whole file.
  const std::string track = FileTrack();
  EXPECT_TRUE(ReadAll(folder + "/B/disc.bin") == track.substr(0, 58800) + track) << "disc.bin differs";
}

TEST_F(ClientAudioBurn, Refusals) {
  std::ofstream(folder + "/truncated.wav", std::ios::binary) << ReadAll(file).substr(0, 30);
  struct Case {
    std::string args;
    int exitCode;
  } cases[] = {
      {"audio burn --drive B", 2},
      {"audio burn --drive B --title T " + file, 2},
      {"audio burn --drive B --kind 5 " + file, 2},
      {"audio burn --drive B " + folder + "/missing.wav", 1},
      {"audio burn --drive B " + folder + "/truncated.wav", 1},
      {"audio burn --drive B S:7", 1},
  };
  for (const auto& c : cases) {
    ClientRun run = tmtest::RunClient(c.args + " </dev/null");
    EXPECT_EQ(run.exitCode, c.exitCode) << c.args << "\n" << run.output;
  }
  // Nothing of the refused burns reached the medium.
  ClientRun list = tmtest::RunClient("drive list --toc");
  EXPECT_NE(list.output.find("CD-R, blank"), std::string::npos) << list.output;
}

}  // namespace
