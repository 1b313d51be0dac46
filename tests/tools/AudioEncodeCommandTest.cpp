// The client's audio encoders and audio encode, run as a person would: the writers listed, CD
// tracks of a BIN/CUE image in a virtual recorder encoded and read back, and the refusals
// with their exit codes.
#include <gtest/gtest.h>
#include <sndfile.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/Volumes.h"
#include "support/CdImageBuilder.h"
#include "support/ClientRun.h"

namespace {

using tmtest::ClientRun;

// Each test passes its own name, so tests do not write into one another's folders.
std::string TestFolder(const std::string& name) { return tmtest::EmptyTestFolder("/tmp/tm-client-encode", name); }

// 120 blocks of 16-bit stereo samples, a sawtooth of the step and span given.
std::vector<int16_t> Tone(size_t step, int span) {
  // A block is 588 stereo frames of 4 bytes, 2352 bytes in all, so 120 blocks are 141120 samples
  // or 282240 bytes.
  std::vector<int16_t> pcm(static_cast<size_t>(120) * 588 * 2);
  // The remainder is unsigned and has to become an int before half the span is taken off, or low
  // values would wrap. With step 7 and span 3000, sample 0 is -1500, sample 428 is 2996 - 1500 =
  // 1496, and sample 429 starts the next tooth at 3 - 1500 = -1497.
  for (size_t i = 0; i < pcm.size(); ++i) pcm[i] = static_cast<int16_t>(static_cast<int>((i * step) % span) - span / 2);
  return pcm;
}

// Writes interleaved stereo samples as a 16-bit 44100 Hz WAV file; true only when every frame was
// written and the file closed without an error.
bool WriteWav(const std::string& path, const std::vector<int16_t>& pcm) {
  SF_INFO info{};
  info.channels = 2;
  info.samplerate = 44100;
  info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
  SNDFILE* out = sf_open(path.c_str(), SFM_WRITE, &info);
  if (!out) return false;
  const sf_count_t frames = static_cast<sf_count_t>(pcm.size() / 2);
  const bool whole = sf_writef_short(out, pcm.data(), frames) == frames;
  // sf_close stands first so that it runs after a short write too; the other way round, the file
  // would stay open.
  return sf_close(out) == 0 && whole;
}

// Gives each test a registered client and a virtual recorder K loaded with a two-track image, so
// that K:1 is 80 blocks titled "Erste" and K:2 is 150 blocks titled "Zweite". A failed assertion
// in SetUp keeps the test body from running. The drive has to be added before the image can be
// loaded into it.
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

// A WAV file cut short is encoded as the shorter track it is, with a warning naming the file and
// both lengths (it went without a word).
TEST_F(ClientAudioEncode, CutShortWavFileIsEncodedWithAWarning) {
  const std::string wav = folder + "/tone.wav";
  ASSERT_TRUE(WriteWav(wav, Tone(7, 3000)));
  std::ifstream in(wav, std::ios::binary);
  const std::string whole{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  // What is left after the 120 blocks of samples is taken as the header, which holds as long as
  // the samples are the last thing in the file.
  const size_t header = whole.size() - size_t(120) * 2352;
  const std::string cut = folder + "/cut.wav";
  // Keeps the header and 40 * 2352 = 94080 bytes of sound, while the header goes on claiming
  // 282240.
  std::ofstream(cut, std::ios::binary) << whole.substr(0, header + 40 * 2352);
  // The output folder is made first, because the encoder refuses one that does not exist, as the
  // refusals below show.
  ClientRun encode = tmtest::RunClient("audio encode --writer flac --output-dir " + folder + "/enc " + cut,
                                       "mkdir -p " + folder + "/enc &&");
  ASSERT_EQ(encode.exitCode, 0) << encode.output;
  EXPECT_NE(encode.output.find("warning: " + cut + " is cut short: its header gives 120 blocks (282240 bytes) of "
                               "sound, the file holds 40 blocks (94080 bytes)"),
            std::string::npos)
      << encode.output;
  SF_INFO info{};
  SNDFILE* file = sf_open((folder + "/enc/cut.flac").c_str(), SFM_READ, &info);
  ASSERT_TRUE(file) << encode.output;
  // 40 blocks are 23520 frames; the missing 80 blocks are not filled up with silence.
  EXPECT_EQ(info.frames, 40 * 588);
  sf_close(file);
}

// Each text is looked for anywhere in the listing, so a match does not show which writer a
// property line belongs to. In 2/44100/16 the parts multiply to 1411200, the bit rate of
// uncompressed stereo. The vbr text has no line end, so more rates may follow it.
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
  // Without -o the file is named after the track number, here Track02.flac.
  ClientRun encode = tmtest::RunClient("audio encode --writer flac --output-dir " + folder + " K:2");
  ASSERT_EQ(encode.exitCode, 0) << encode.output;
  SF_INFO info{};
  SNDFILE* file = sf_open((folder + "/Track02.flac").c_str(), SFM_READ, &info);
  ASSERT_TRUE(file) << encode.output;
  ASSERT_EQ(info.frames, 150 * 588);
  std::vector<int16_t> samples(static_cast<size_t>(info.frames) * 2);
  sf_readf_short(file, samples.data(), info.frames);
  // sf_get_string gives null for a missing tag, so an empty string is compared in its place. The
  // text belongs to the open file and has to be used before sf_close.
  const char* title = sf_get_string(file, SF_STR_TITLE);
  EXPECT_STREQ(title ? title : "", "Zweite");
  const char* album = sf_get_string(file, SF_STR_ALBUM);
  EXPECT_STREQ(album ? album : "", "Album");
  sf_close(file);
  // 1176 is the number of samples in a block, 588 * 2, so block b starts at sample b * 1176.
  // Comparing block by block lets a failure name the first block that differs.
  for (uint32_t b = 0; b < 150; ++b) {
    auto expected = cdfix::AudioBlock(2, b);
    ASSERT_EQ(std::memcmp(samples.data() + b * 1176, expected.data(), expected.size()), 0) << "block " << b;
  }
}

// An audio file is read through the library's audio layout: the FLAC file holds its samples.
TEST_F(ClientAudioEncode, AudioFileToFlac) {
  const std::string wav = folder + "/tone.wav";
  const std::vector<int16_t> pcm = Tone(37, 20000);
  ASSERT_TRUE(WriteWav(wav, pcm));
  std::filesystem::create_directories(folder + "/enc");
  ClientRun encode = tmtest::RunClient("audio encode --writer flac --output-dir " + folder + "/enc " + wav);
  ASSERT_EQ(encode.exitCode, 0) << encode.output;
  SF_INFO read{};
  SNDFILE* file = sf_open((folder + "/enc/tone.flac").c_str(), SFM_READ, &read);
  ASSERT_TRUE(file) << encode.output;
  ASSERT_EQ(read.frames, 120 * 588);
  // The frame count was asserted just above, so the 120 * 588 frames read fit exactly into as many
  // samples as pcm has.
  std::vector<int16_t> samples(pcm.size());
  sf_readf_short(file, samples.data(), read.frames);
  sf_close(file);
  EXPECT_EQ(samples, pcm);
}

// The samples and the title and artist tags of an audio file; empty samples when it does not open.
struct Decoded {
  std::vector<int16_t> samples;
  // Empty when the file has no such tag.
  std::string title, artist;
};

// Reads the whole file as interleaved 16-bit samples, whatever its format, so WAV and FLAC results
// can be compared directly. The tags are copied into strings before sf_close ends the life of
// libsndfile's own text.
Decoded Decode(const std::string& path) {
  Decoded decoded;
  SF_INFO info{};
  SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
  if (!file) return decoded;
  decoded.samples.resize(static_cast<size_t>(info.frames) * info.channels);
  sf_readf_short(file, decoded.samples.data(), info.frames);
  const char* title = sf_get_string(file, SF_STR_TITLE);
  const char* artist = sf_get_string(file, SF_STR_ARTIST);
  decoded.title = title ? title : "";
  decoded.artist = artist ? artist : "";
  sf_close(file);
  return decoded;
}

// One set of track options and the writer to try it with. The extension includes its dot, as it is
// appended straight to the file name.
struct TrackOptionCase {
  const char* name;
  std::string options;
  std::string writer, extension;
};

// An audio file track with its options is encoded as its chain gives it: the file decodes to
// exactly what 'audio render' writes for the same track and options, with the track's title
// and performer as tags.
TEST_F(ClientAudioEncode, FileTrackOptionsGiveTheChainsOutput) {
  const std::string wav = folder + "/tone.wav";
  const std::vector<int16_t> pcm = Tone(53, 24000);
  ASSERT_TRUE(WriteWav(wav, pcm));
  const TrackOptionCase cases[] = {
      {"fade to wav", "--fade 20:30", "wav", ".wav"},
      {"fade to flac", "--fade 20:30", "flac", ".flac"},
      {"eqpower fade to flac", "--fade 15:40 --curve eqpower", "flac", ".flac"},
      {"trim to wav", "--trim 10:100", "wav", ".wav"},
      {"trim to flac", "--trim 10:100", "flac", ".flac"},
      {"trim and fade to flac", "--trim 5:90 --fade 10:10 --gain 0.5", "flac", ".flac"},
  };
  size_t n = 0;
  for (const TrackOptionCase& c : cases) {
    const std::string rendered = folder + "/rendered" + std::to_string(n) + ".wav";
    // The counter goes up only here, after both names have used it, so the first case pairs
    // rendered0.wav with encoded0.wav and no case overwrites another's files.
    const std::string encoded = folder + "/encoded" + std::to_string(n++) + c.extension;
    ClientRun render = tmtest::RunClient("audio render -o " + rendered + " " + wav + " " + c.options);
    ASSERT_EQ(render.exitCode, 0) << c.name << "\n" << render.output;
    ClientRun encode = tmtest::RunClient("audio encode --writer " + c.writer + " -o " + encoded + " " + wav + " " +
                                         c.options + " --title \"Fade Tone\" --performer Tallow");
    ASSERT_EQ(encode.exitCode, 0) << c.name << "\n" << encode.output;
    Decoded expected = Decode(rendered);
    Decoded got = Decode(encoded);
    // Two files that fail to open would both decode to nothing and compare equal, so the rendered
    // one must have samples.
    ASSERT_FALSE(expected.samples.empty()) << c.name;
    // Options ignored by both commands would also give equal files, so the rendered samples must
    // differ from the source.
    EXPECT_NE(expected.samples, pcm) << c.name << ": the options change nothing";
    // Compared inside EXPECT_TRUE so that a failure prints the two sample counts and not the long
    // vectors.
    EXPECT_TRUE(got.samples == expected.samples) << c.name << ": " << got.samples.size() << " samples, "
                                                 << expected.samples.size() << " rendered";
    EXPECT_EQ(got.title, "Fade Tone") << c.name;
    EXPECT_EQ(got.artist, "Tallow") << c.name;
  }
}

// A command line and the exit code it must give. The table expects 2 where the arguments or the
// output place are turned down, and 1 where a track, drive or audio file named in good form is not
// found.
struct Refusal {
  const char* name;
  std::string arguments;
  int exitCode;
};

TEST_F(ClientAudioEncode, Refusals) {
  // No test here creates a.wav, so code 2 in the last two cases, and not the 1 of a missing audio
  // file, shows that the options are judged first.
  const Refusal cases[] = {
      {"no writer", "audio encode -o x.flac K:1", 2},
      {"unknown writer", "audio encode --writer opus -o x.opus K:1", 2},
      {"no output", "audio encode --writer flac K:1", 2},
      {"-o with two tracks", "audio encode --writer flac -o x.flac K:1 K:2", 2},
      {"track 0", "audio encode --writer flac -o x.flac K:0", 2},
      {"no such format", "audio encode --writer flac --rate 8000 -o x.flac K:1", 2},
      {"no such folder", "audio encode --writer flac --output-dir " + folder + "/none K:1", 2},
      {"-o in no such folder", "audio encode --writer flac -o " + folder + "/none/x.flac K:1", 2},
      {"-o naming a folder", "audio encode --writer flac -o " + folder + " K:1", 2},
      {"no such track", "audio encode --writer flac -o " + folder + "/x.flac K:3", 1},
      {"no such drive", "audio encode --writer flac -o " + folder + "/x.flac Q:1", 1},
      {"no such audio file", "audio encode --writer flac -o " + folder + "/x.flac " + folder + "/none.wav", 1},
      {"track option before a track", "audio encode --writer flac -o x.flac --fade 10:10 K:1", 2},
      {"track options on a CD track", "audio encode --writer flac -o x.flac K:1 --fade 10:10", 2},
      {"bad fade", "audio encode --writer flac -o x.flac a.wav --fade ten", 2},
      {"overlap on the last track", "audio encode --writer flac -o x.flac a.wav --overlap 10:5", 2},
  };
  for (const Refusal& c : cases) {
    ClientRun run = tmtest::RunClient(c.arguments);
    EXPECT_EQ(run.exitCode, c.exitCode) << c.name << "\n" << run.output;
  }
  // The cases that expect 1 name this path as their output, so a run that fails on its source must
  // leave no file behind.
  EXPECT_FALSE(std::filesystem::exists(folder + "/x.flac"));
}

}  // namespace
