#pragma once
// What the playback tests share: the PCM a WAV back-end wrote, and a bounded wait.
#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

namespace playbacktest {

// The samples after the 44-byte header of a WAV file the back-end wrote; empty without one.
inline std::string WavPcm(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  const std::string all = text.str();
  return all.size() < 44 ? std::string() : all.substr(44);
}

// Waits, a millisecond at a time, until condition holds; false when it never did.
template <class F>
bool WaitFor(F condition, int ms = 20000) {
  for (int i = 0; i < ms; ++i) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return condition();
}

}  // namespace playbacktest
