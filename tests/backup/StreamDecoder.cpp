/*
 * Turns a stored stream back into its source bytes, or returns nothing when the head or a length
 * does not agree. Flags of 0 return the stream as it is, enciphered-only data is deciphered in
 * fixed pieces, and compressed data is cut into chunks by a table at the stream's end. Within a
 * chunk, deciphering comes before inflating.
 */
#include "StreamDecoder.h"

#include <zlib.h>

#include "ReferenceAes128m.h"

namespace fixture {
namespace {

constexpr size_t kChunk = 65536;
constexpr size_t kCipherHead = 1024;

uint32_t Le32(const std::vector<uint8_t>& bytes, size_t at) {
  return bytes[at] | bytes[at + 1] << 8 | bytes[at + 2] << 16 | static_cast<uint32_t>(bytes[at + 3]) << 24;
}

}  // namespace

std::optional<std::vector<uint8_t>> DecodeStream(const std::vector<uint8_t>& stream, uint32_t flags,
                                                 const std::u16string& password) {
  if (flags == 0) return stream;
  const bool compress = flags & 1, encipher = flags & 2;
  const size_t head = encipher ? kCipherHead : 2;
  if (stream.size() < head || stream[0] != 8 || stream[1] != flags) return std::nullopt;
  uint8_t key[16];
  ref::KeyFromWide(password.c_str(), key);
  ref::Aes128m cipher(key, 5);
  auto decipher = [&](std::vector<uint8_t> bytes) { return encipher ? cipher.Decrypt(bytes) : bytes; };

  std::vector<uint8_t> out;
  if (!compress) {
    // Enciphered only: 64 KiB pieces, each on its own grid.
    for (size_t at = head; at < stream.size(); at += kChunk) {
      size_t n = std::min(kChunk, stream.size() - at);
      auto plain = decipher(std::vector<uint8_t>(stream.begin() + static_cast<long>(at),
                                                 stream.begin() + static_cast<long>(at + n)));
      out.insert(out.end(), plain.begin(), plain.end());
    }
    return out;
  }
  if (stream.size() < head + 8) return std::nullopt;
  const uint32_t trailer = Le32(stream, stream.size() - 4);
  const uint32_t lastSize = Le32(stream, stream.size() - 8);
  if (trailer < 8 || trailer % 2 || trailer > stream.size() - head || lastSize == 0 || lastSize > kChunk)
    return std::nullopt;
  // The trailer holds two bytes per chunk, then the last chunk's plain size and the trailer's own
  // size, four bytes each. A trailer of 14 bytes thus means 3 chunks.
  const size_t chunks = (trailer - 8) / 2;
  const size_t table = stream.size() - trailer;
  size_t at = head;
  for (size_t i = 0; i < chunks; ++i) {
    const uint16_t entry = static_cast<uint16_t>(stream[table + 2 * i] | stream[table + 2 * i + 1] << 8);
    const size_t plainSize = i + 1 == chunks ? lastSize : kChunk;
    // An entry of 0 marks a chunk stored uncompressed, whose length is its plain size.
    const size_t stored = entry ? entry : plainSize;
    if (at + stored > table) return std::nullopt;
    auto bytes = decipher(std::vector<uint8_t>(stream.begin() + static_cast<long>(at),
                                               stream.begin() + static_cast<long>(at + stored)));
    at += stored;
    if (entry) {
      std::vector<uint8_t> plain(plainSize);
      uLongf length = plainSize;
      if (uncompress(plain.data(), &length, bytes.data(), bytes.size()) != Z_OK || length != plainSize)
        return std::nullopt;
      bytes = std::move(plain);
    }
    out.insert(out.end(), bytes.begin(), bytes.end());
  }
  // The chunks must end exactly where the table begins; leftover bytes make the stream malformed.
  if (at != table) return std::nullopt;
  return out;
}

}  // namespace fixture
