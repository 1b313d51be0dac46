// The client's audio play, run as a person would: CD tracks of a BIN/CUE image in a virtual
// recorder and an audio file played to a WAV file and to ALSA's file device, which must hold
// exactly the tracks' samples back to back; the refusals with their exit codes.
#include <gtest/gtest.h>
#include <sndfile.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "support/AudioFixtures.h"
#include "support/CdImageBuilder.h"
#include "support/ClientRun.h"

namespace {

using tmtest::ClientRun;

constexpr size_t kBlockBytes = 2352;
constexpr uint64_t kFileFrames = 588 * 40 + 100;  // a last block the stream pads with silence

std::string ReadAll(const std::string& path, size_t skip) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  const std::string all = text.str();
  return all.size() < skip ? std::string() : all.substr(skip);
}

class ClientAudioPlay : public ::testing::Test {
 protected:
  void SetUp() override {
    folder = fixtures::AudioTestFolder(std::string("play-") + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    ASSERT_EQ(tmtest::RunClient("register").exitCode, 0);
    std::vector<cdfix::TrackSpec> tracks(2);
    tracks[0].blocks = 80;
    tracks[1].blocks = 31;
    image = cdfix::WriteBinCue(folder, "disc", tracks, "Album");
    ClientRun add = tmtest::RunClient("drive add K --medium CD-R --folder " + folder + "/K");
    ASSERT_EQ(add.exitCode, 0) << add.output;
    ClientRun load = tmtest::RunClient("drive load K " + image.cue);
    ASSERT_EQ(load.exitCode, 0) << load.output;
    file = folder + "/tone.wav";
    ASSERT_TRUE(fixtures::WriteAudioFile(file, spec));
  }

  std::string CdTrack(uint32_t track, uint32_t blocks) { return cdfix::AudioTrackBytes(track, blocks); }
  std::string FileTrack() {
    std::vector<int16_t> samples = fixtures::TestSignal(spec);
    std::string bytes(reinterpret_cast<const char*>(samples.data()), samples.size() * 2);
    bytes.resize((bytes.size() + kBlockBytes - 1) / kBlockBytes * kBlockBytes, '\0');
    return bytes;
  }

  fixtures::AudioFileSpec spec{SF_FORMAT_WAV | SF_FORMAT_PCM_16, 44100, 2, kFileFrames};
  std::string folder, file;
  cdfix::CdImage image;
};

TEST_F(ClientAudioPlay, PlaysTheTracksBackToBack) {
  struct Case {
    const char* name;
    std::string output;  // %s: the output file
    std::string options;
    size_t skip;         // header bytes of the output
    bool all;            // all three tracks, else the second only
  };
  const Case cases[] = {
      {"wav file", "wav:%s", "", 44, true},
      {"alsa file device", "alsa:file:FILE=%s,FORMAT=raw", "", 0, true},
      {"second only", "wav:%s", "--start 2 --no-continuous ", 44, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string out = folder + "/out-" + std::to_string(&c - cases);
    std::string output = c.output;
    output.replace(output.find("%s"), 2, out);
    ClientRun play = tmtest::RunClient("audio play --output '" + output + "' " + c.options + "K:1 " + file + " K:2");
    ASSERT_EQ(play.exitCode, 0) << play.output;
    EXPECT_NE(play.output.find("track "), std::string::npos) << play.output;
    const std::string expected = c.all ? CdTrack(1, 80) + FileTrack() + CdTrack(2, 31) : FileTrack();
    const std::string played = ReadAll(out, c.skip);
    EXPECT_EQ(played.size(), expected.size());
    EXPECT_TRUE(played == expected);
  }
}

// Through the library's audio layout an overlap mixes a track into the next: the pair is the
// overlap shorter, and what comes before the pair is untouched.
TEST_F(ClientAudioPlay, OverlapThroughTheLayout) {
  const std::string out = folder + "/overlap.wav";
  ClientRun play = tmtest::RunClient("audio play --output wav:" + out + " K:1 " + file + " --overlap 10 K:2");
  ASSERT_EQ(play.exitCode, 0) << play.output;
  const std::string played = ReadAll(out, 44);
  const std::string first = CdTrack(1, 80);
  EXPECT_EQ(played.size(), first.size() + FileTrack().size() + 31 * kBlockBytes - 10 * kBlockBytes);
  EXPECT_TRUE(played.compare(0, first.size(), first) == 0);
}

TEST_F(ClientAudioPlay, Refusals) {
  struct Case {
    const char* name;
    std::string arguments;
    int exitCode;
    const char* message;
  };
  const Case cases[] = {
      {"unknown output", "--output speaker " + file, 2, "--output is"},
      {"start beyond the tracks", "--output null:fast --start 3 " + file + " K:1", 2, "--start is beyond"},
      {"no track", "--output null:fast", 2, "no TRACK"},
      {"a render option", "--output null:fast --blocks 5 " + file, 2, "unknown option --blocks"},
      {"missing file", "--output null:fast " + folder + "/missing.wav", 1, "missing.wav"},
      {"no such disc track", "--output null:fast K:9", 1, "K:9"},
      {"device that does not open", "--output alsa:nonexistent " + file, 1, "0x33000005"},
      {"wav file that cannot be written", "--output wav:" + folder + "/no/such/out.wav " + file, 1, "0x33000005"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ClientRun play = tmtest::RunClient("audio play " + c.arguments);
    EXPECT_EQ(play.exitCode, c.exitCode) << play.output;
    EXPECT_NE(play.output.find(c.message), std::string::npos) << play.output;
  }
}

}  // namespace
