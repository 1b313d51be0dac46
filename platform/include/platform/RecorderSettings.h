#pragma once
// Settings of a virtual recorder that outlive its media: the size of the I/O buffer the engine
// lends a writer, and a capacity for the blank media it loads (small test discs).
// Kept in HKLM "SYSTEM\Tallowmere\Recorders\<L>" ("WriteBufferBytes", "CapacityBlocks").
#include "platform/Types.h"

namespace plat {

constexpr DWORD kDefaultWriteBufferBytes = 65536;

struct RecorderSettings {
  DWORD writeBufferBytes = kDefaultWriteBufferBytes;  // a multiple of 2048, at least 2048
  DWORD capacityBlocks = 0;                            // 0: the medium type's capacity
};

RecorderSettings ReadRecorderSettings(char16_t letter);
// false for a buffer that is no multiple of 2048 or below 2048 or above 16 MiB.
bool WriteRecorderSettings(char16_t letter, const RecorderSettings& settings);
bool ValidWriteBufferBytes(uint64_t bytes);

}  // namespace plat
