// The header check of WAV files before they are burnt or encoded: a file whose "data" chunk
// claims more than the file holds is found with both lengths; whole files, files that are no
// WAV file and headers that leave the length open are left alone.
#include "render/WavHeader.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "support/ClientRun.h"

namespace {

std::string Le32(uint32_t v) { return {char(v), char(v >> 8), char(v >> 16), char(v >> 24)}; }
std::string Le16(uint16_t v) { return {char(v), char(v >> 8)}; }

// RIFF/WAVE of 16-bit stereo at 44.1 kHz: its chunks before "data", "data" claiming declared
// bytes, and present bytes after it.
std::string Wav(uint32_t declared, size_t present, const std::string& before = "") {
  const std::string format = "fmt " + Le32(16) + Le16(1) + Le16(2) + Le32(44100) + Le32(176400) + Le16(4) + Le16(16);
  const std::string body = "WAVE" + format + before + "data" + Le32(declared) + std::string(present, '\x11');
  return "RIFF" + Le32(uint32_t(body.size())) + body;
}

TEST(WavHeader, CutShortFilesAreFoundWithBothLengths) {
  const std::string folder = tmtest::EmptyTestFolder("/tmp/tm-client-wav", "wav-header");
  struct Case {
    const char* name;
    std::string bytes;
    bool cut;
    uint64_t declared, present;
  } cases[] = {
      {"whole", Wav(176400, 176400), false, 0, 0},
      {"longer than its header says", Wav(1000, 2000), false, 0, 0},
      {"cut to a third", Wav(176400, 58800), true, 176400, 58800},
      {"cut inside a frame", Wav(176400, 1001), true, 176400, 1001},
      {"no sample left", Wav(176400, 0), true, 176400, 0},
      // A chunk of odd length before "data" is padded to an even one.
      {"odd chunk first", Wav(8000, 4000, "LIST" + Le32(3) + "abc" + '\0'), true, 8000, 4000},
      {"length left open", Wav(0xFFFFFFFFu, 100), false, 0, 0},
      {"length zero", Wav(0, 100), false, 0, 0},
      {"no WAV file", "ID3\x03 not a wave file at all", false, 0, 0},
      {"cut inside the header", Wav(176400, 0).substr(0, 30), false, 0, 0},
      {"empty", "", false, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = folder + "/" + c.name + ".wav";
    std::ofstream(path, std::ios::binary) << c.bytes;
    const auto found = CutShortWav(path);
    ASSERT_EQ(found.has_value(), c.cut);
    if (!found) continue;
    EXPECT_EQ(found->declaredBytes, c.declared);
    EXPECT_EQ(found->presentBytes, c.present);
    EXPECT_EQ(found->sampleRate, 44100u);
    EXPECT_EQ(found->frameBytes, 4u);
  }
  // Lengths in blocks of 1/75 second (588 frames at 44.1 kHz) and in bytes.
  const auto cut = CutShortWav(folder + "/cut to a third.wav");
  ASSERT_TRUE(cut.has_value());
  EXPECT_EQ(CutShortWarning("x.wav", *cut), "x.wav is cut short: its header gives 75 blocks (176400 bytes) of sound, "
                                            "the file holds 25 blocks (58800 bytes); the shorter track is used");
  // A FIFO is never opened (it would block).
  const std::string fifo = folder + "/fifo.wav";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_FALSE(CutShortWav(fifo).has_value());
  EXPECT_FALSE(CutShortWav(folder + "/missing.wav").has_value());
}

}  // namespace
