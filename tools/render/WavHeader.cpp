/*
 * Finds WAV files whose sample data ends before the length in their header, and words the warning.
 * CutShortWav walks the chunk list, picks up the sample format on the way and compares lengths at
 * the "data" chunk. CutShortWarning turns its result into text, giving plain byte counts when no
 * format came before the data.
 */
#include "WavHeader.h"

#include <array>
#include <cstring>
#include <filesystem>

#include "platform/FileApi.h"
#include "platform/Paths.h"

namespace {

constexpr uint64_t kBlocksPerSecond = 75;

uint32_t Le32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }
uint16_t Le16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }

// Dividing by the frame size first drops a partial frame. At 44100 Hz and 4 bytes a frame, 176400
// bytes are 44100 frames, or 75 blocks. The guard avoids dividing by zero.
std::string Blocks(uint64_t bytes, const WavShortfall& s) {
  if (!s.sampleRate || !s.frameBytes) return std::to_string(bytes) + " bytes";
  const uint64_t blocks = bytes / s.frameBytes * kBlocksPerSecond / s.sampleRate;
  return std::to_string(blocks) + " blocks (" + std::to_string(bytes) + " bytes)";
}

}  // namespace

std::optional<WavShortfall> CutShortWav(const std::string& path) {
  std::error_code ec;
  // Only a regular file is read: a FIFO or a device never blocks the client here.
  if (!std::filesystem::is_regular_file(path, ec)) return std::nullopt;
  plat::FileHandle file;
  uint64_t size = 0;
  if (file.Open(plat::ToWindowsPath(path)) != 0 || file.GetSize(&size) != 0) return std::nullopt;
  std::array<uint8_t, 12> head{};
  if (size < head.size() || file.ReadFull(head.data(), head.size()) != 0) return std::nullopt;
  if (std::memcmp(head.data(), "RIFF", 4) != 0 || std::memcmp(head.data() + 8, "WAVE", 4) != 0) return std::nullopt;
  WavShortfall shortfall;
  uint64_t at = head.size();
  // The chunks in order, each padded to an even length, up to the "data" chunk.
  while (at + 8 <= size) {
    std::array<uint8_t, 8> chunk{};
    if (file.Seek(int64_t(at), plat::SeekOrigin::Begin) != 0 || file.ReadFull(chunk.data(), chunk.size()) != 0)
      return std::nullopt;
    const uint32_t length = Le32(chunk.data() + 4);
    const uint64_t body = at + chunk.size();
    // The read continues right after the chunk header, so all 16 bytes must lie in the file.
    if (std::memcmp(chunk.data(), "fmt ", 4) == 0 && length >= 16 && body + 16 <= size) {
      std::array<uint8_t, 16> format{};
      if (file.ReadFull(format.data(), format.size()) != 0) return std::nullopt;
      shortfall.sampleRate = Le32(format.data() + 4);
      shortfall.frameBytes = Le16(format.data() + 12);
    } else if (std::memcmp(chunk.data(), "data", 4) == 0) {
      if (length == 0 || length == 0xFFFFFFFFu) return std::nullopt;
      shortfall.declaredBytes = length;
      // Cannot go below zero: the loop condition puts body within the file.
      shortfall.presentBytes = size - body;
      if (shortfall.presentBytes >= shortfall.declaredBytes) return std::nullopt;
      return shortfall;
    }
    // An odd length has one pad byte: a 5-byte chunk with its body at 20 puts the next at 26. The
    // 64-bit sum cannot wrap on a huge length; it just ends the loop.
    at = body + length + (length & 1);
  }
  return std::nullopt;
}

std::string CutShortWarning(const std::string& path, const WavShortfall& shortfall) {
  return path + " is cut short: its header gives " + Blocks(shortfall.declaredBytes, shortfall) +
         " of sound, the file holds " + Blocks(shortfall.presentBytes, shortfall) + "; the shorter track is used";
}
