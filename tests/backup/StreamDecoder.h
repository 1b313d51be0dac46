#pragma once
// The restore side of the file data stream, written from the format alone: the head, the
// chunks found through the trailer, the reference AES-128M on each chunk's own grid and zlib's
// inflate. It checks every length it reads and fails on any inconsistency.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace fixture {

// The source bytes of one file's stream with the given write flags; nothing when the stream
// is malformed. The password serves enciphered streams.
std::optional<std::vector<uint8_t>> DecodeStream(const std::vector<uint8_t>& stream, uint32_t flags,
                                                 const std::u16string& password = u"");

}  // namespace fixture
