#pragma once
// What a WAV file's header says of its samples against what the file holds: a file cut short
// (a copy or download that ended early) still decodes, as the shorter track it now is, so the
// client says so before it burns or encodes one.
#include <cstdint>
#include <optional>
#include <string>

struct WavShortfall {
  uint64_t declaredBytes = 0;  // the "data" chunk's size in the header
  uint64_t presentBytes = 0;   // the bytes of it the file holds
  uint32_t sampleRate = 0;     // frames a second, from the "fmt " chunk (0 when it has none)
  uint32_t frameBytes = 0;     // bytes a frame (block align)
};

// For a RIFF/WAVE file (host path) whose "data" chunk claims more bytes than follow it: both
// lengths. nullopt for a whole file, a file that is no WAV file or cannot be read, and a
// header that leaves the length open (0 or 0xFFFFFFFF, as streaming writers put).
std::optional<WavShortfall> CutShortWav(const std::string& path);

// The warning for a cut-short file: "PATH is cut short: its header gives N blocks (B bytes) of
// sound, the file holds M blocks (C bytes); the shorter track is used", blocks of 1/75 second.
std::string CutShortWarning(const std::string& path, const WavShortfall& shortfall);
