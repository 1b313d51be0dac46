/*
 * Produces repeatable audio fixtures: a signal computed from a spec, the same signal encoded
 * through libsndfile, and an emptied folder to keep the results in. The writer takes its samples
 * from TestSignal, so a test can call that with the same spec to get the expected data. Lossy
 * subtypes get a sine per channel, other formats the hashed pattern.
 */
#include "support/AudioFixtures.h"

#include <gtest/gtest.h>
#include <sndfile.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>

namespace fixtures {

namespace {

bool IsLossy(int format) {
  int sub = format & SF_FORMAT_SUBMASK;
  return sub == SF_FORMAT_VORBIS || sub == SF_FORMAT_OPUS || sub == SF_FORMAT_MPEG_LAYER_III;
}

}  // namespace

int16_t TestSample(uint64_t frame, unsigned channel) {
  // The sum is 64-bit and the cast keeps bits 7 to 22. Frame 0 gives 12345 >> 7 = 96 on channel 0
  // and 52848 >> 7 = 412 on channel 1.
  uint64_t v = frame * 2654435761u + channel * 40503u + 12345u;
  return static_cast<int16_t>(static_cast<uint16_t>(v >> 7));
}

std::vector<int16_t> TestSignal(const AudioFileSpec& spec) {
  std::vector<int16_t> samples(spec.frames * spec.channels);
  for (uint64_t i = 0; i < spec.frames; ++i) {
    for (unsigned c = 0; c < spec.channels; ++c) {
      if (IsLossy(spec.format)) {
        double t = static_cast<double>(i) / spec.rate;
        samples[i * spec.channels + c] = static_cast<int16_t>(8000.0 * std::sin(2 * M_PI * (440.0 + 110.0 * c) * t));
      } else {
        samples[i * spec.channels + c] = TestSample(i, c);
      }
    }
  }
  return samples;
}

bool WriteAudioFile(const std::string& path, const AudioFileSpec& spec) {
  SF_INFO info{};
  info.samplerate = static_cast<int>(spec.rate);
  info.channels = static_cast<int>(spec.channels);
  info.format = spec.format;
  SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
  EXPECT_NE(file, nullptr) << sf_strerror(nullptr) << " for " << path;
  // EXPECT_NE records the failure but lets the function run on, so a null handle has to return
  // here before the calls that use it.
  if (!file) return false;
  if (!spec.title.empty()) sf_set_string(file, SF_STR_TITLE, spec.title.c_str());
  if (!spec.artist.empty()) sf_set_string(file, SF_STR_ARTIST, spec.artist.c_str());
  std::vector<int16_t> samples = TestSignal(spec);
  sf_count_t written = sf_writef_short(file, samples.data(), static_cast<sf_count_t>(spec.frames));
  sf_close(file);
  EXPECT_EQ(written, static_cast<sf_count_t>(spec.frames));
  return written == static_cast<sf_count_t>(spec.frames);
}

std::string AudioTestFolder(const std::string& name) {
  const char* home = std::getenv("TM_TEST_HOME");
  std::filesystem::path folder = std::filesystem::path(home ? home : "/tmp/tm-audio-tests") / "audio" / name;
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder);
  return folder.string();
}

}  // namespace fixtures
