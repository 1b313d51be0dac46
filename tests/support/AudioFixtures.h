#pragma once
// Audio files made at test time with libsndfile: a known signal, so decoders can be checked
// sample by sample.
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace fixtures {

// The sample of channel c at frame i of the test signal: distinct per frame and channel,
// covering the 16-bit range.
int16_t TestSample(uint64_t frame, unsigned channel);

struct AudioFileSpec {
  AudioFileSpec(int format, unsigned rate, unsigned channels, uint64_t frames, std::string title = {},
                std::string artist = {})
      : format(format), rate(rate), channels(channels), frames(frames), title(std::move(title)),
        artist(std::move(artist)) {}
  int format;                // SF_FORMAT_* major | subtype
  unsigned rate;
  unsigned channels;
  uint64_t frames;
  std::string title;         // tags, written when not empty
  std::string artist;
};

// Writes the test signal (a smooth tone for lossy formats, TestSample otherwise) into path.
// Fails the calling test when libsndfile refuses.
bool WriteAudioFile(const std::string& path, const AudioFileSpec& spec);
// The signal WriteAudioFile writes, interleaved in its channels.
std::vector<int16_t> TestSignal(const AudioFileSpec& spec);

// A folder for the test's files, emptied at construction, under $TM_TEST_HOME or /tmp.
std::string AudioTestFolder(const std::string& name);

}  // namespace fixtures
