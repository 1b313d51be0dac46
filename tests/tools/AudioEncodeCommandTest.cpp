// The client's audio encoders and audio encode, run as a person would: the writers listed, CD
// tracks of a BIN/CUE image in a virtual recorder encoded and read back, and the refusals
// with their exit codes.
#include <gtest/gtest.h>
#include <sndfile.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "platform/Volumes.h"
#include "support/CdImageBuilder.h"
#include "support/ClientRun.h"

namespace {

using tmtest::ClientRun;

std::string TestFolder(const std::string& name) {
  const char* home = std::getenv("TM_TEST_HOME");
  std::string folder = std::string(home && *home ? home : "/tmp/tm-client-encode") + "/" + name;
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder);
  return folder;
}

class ClientAudioEncode : public ::testing::Test {
 protected:
  void SetUp() override {
    folder = TestFolder(::testing::UnitTest::GetInstance()->current_test_info()->name());
    ASSERT_EQ(tmtest::RunClient("register").exitCode, 0);
    std::vector<cdfix::TrackSpec> tracks(2);
    tracks[0].blocks = 80;
    tracks[0].title = "Erste";
    tracks[1].blocks = 150;
    tracks[1].title = "Zweite";
    image = cdfix::WriteBinCue(folder, "disc", tracks, "Album");
    ClientRun add = tmtest::RunClient("drive add K --medium CD-R --folder " + folder + "/K");
    ASSERT_EQ(add.exitCode, 0) << add.output;
    ClientRun load = tmtest::RunClient("drive load K " + image.cue);
    ASSERT_EQ(load.exitCode, 0) << load.output;
  }

  std::string folder;
  cdfix::CdImage image;
};

TEST_F(ClientAudioEncode, ListsTheWriters) {
  ClientRun list = tmtest::RunClient("audio encoders");
  ASSERT_EQ(list.exitCode, 0) << list.output;
  for (const char* line : {"0: WAV (.wav)\n", "1: FLAC (.flac)\n", "2: Ogg Vorbis (.ogg)\n", "3: MP3 (.mp3)\n",
                           "  channels: 1 2\n", "  sample sizes: 16 24\n", "  vbr: yes\n",
                           "  bit rates 2/44100/16 cbr: 1411200\n", "  bit rates 2/44100/16 vbr: 96000 128000"}) {
    EXPECT_NE(list.output.find(line), std::string::npos) << line << "\n" << list.output;
  }
}

// A FLAC file of a CD track holds its sectors exactly, with its CD-Text title as a tag.
TEST_F(ClientAudioEncode, CdTrackToFlac) {
  ClientRun encode = tmtest::RunClient("audio encode --writer flac --output-dir " + folder + " K:2");
  ASSERT_EQ(encode.exitCode, 0) << encode.output;
  SF_INFO info{};
  SNDFILE* file = sf_open((folder + "/Track02.flac").c_str(), SFM_READ, &info);
  ASSERT_TRUE(file) << encode.output;
  ASSERT_EQ(info.frames, 150 * 588);
  std::vector<int16_t> samples(static_cast<size_t>(info.frames) * 2);
  sf_readf_short(file, samples.data(), info.frames);
  const char* title = sf_get_string(file, SF_STR_TITLE);
  EXPECT_STREQ(title ? title : "", "Zweite");
  const char* album = sf_get_string(file, SF_STR_ALBUM);
  EXPECT_STREQ(album ? album : "", "Album");
  sf_close(file);
  for (uint32_t b = 0; b < 150; ++b) {
    auto expected = cdfix::AudioBlock(2, b);
    ASSERT_EQ(std::memcmp(samples.data() + b * 1176, expected.data(), expected.size()), 0) << "block " << b;
  }
}

// An audio file is read through the library's audio layout: the FLAC file holds its samples.
TEST_F(ClientAudioEncode, AudioFileToFlac) {
  const std::string wav = folder + "/tone.wav";
  std::vector<int16_t> pcm(static_cast<size_t>(120) * 588 * 2);
  for (size_t i = 0; i < pcm.size(); ++i) pcm[i] = static_cast<int16_t>((i * 37) % 20000 - 10000);
  SF_INFO info{};
  info.channels = 2;
  info.samplerate = 44100;
  info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
  SNDFILE* out = sf_open(wav.c_str(), SFM_WRITE, &info);
  ASSERT_TRUE(out);
  sf_writef_short(out, pcm.data(), 120 * 588);
  sf_close(out);
  std::filesystem::create_directories(folder + "/enc");
  ClientRun encode = tmtest::RunClient("audio encode --writer flac --output-dir " + folder + "/enc " + wav);
  ASSERT_EQ(encode.exitCode, 0) << encode.output;
  SF_INFO read{};
  SNDFILE* file = sf_open((folder + "/enc/tone.flac").c_str(), SFM_READ, &read);
  ASSERT_TRUE(file) << encode.output;
  ASSERT_EQ(read.frames, 120 * 588);
  std::vector<int16_t> samples(pcm.size());
  sf_readf_short(file, samples.data(), read.frames);
  sf_close(file);
  EXPECT_EQ(samples, pcm);
}

struct Refusal {
  const char* name;
  std::string arguments;
  int exitCode;
};

TEST_F(ClientAudioEncode, Refusals) {
  const Refusal cases[] = {
      {"no writer", "audio encode -o x.flac K:1", 2},
      {"unknown writer", "audio encode --writer opus -o x.opus K:1", 2},
      {"no output", "audio encode --writer flac K:1", 2},
      {"-o with two tracks", "audio encode --writer flac -o x.flac K:1 K:2", 2},
      {"track 0", "audio encode --writer flac -o x.flac K:0", 2},
      {"no such format", "audio encode --writer flac --rate 8000 -o x.flac K:1", 2},
      {"no such folder", "audio encode --writer flac --output-dir " + folder + "/none K:1", 2},
      {"no such track", "audio encode --writer flac -o " + folder + "/x.flac K:3", 1},
      {"no such drive", "audio encode --writer flac -o " + folder + "/x.flac Q:1", 1},
      {"no such audio file", "audio encode --writer flac -o " + folder + "/x.flac " + folder + "/none.wav", 1},
  };
  for (const Refusal& c : cases) {
    ClientRun run = tmtest::RunClient(c.arguments);
    EXPECT_EQ(run.exitCode, c.exitCode) << c.name << "\n" << run.output;
  }
  EXPECT_FALSE(std::filesystem::exists(folder + "/x.flac"));
}

}  // namespace
