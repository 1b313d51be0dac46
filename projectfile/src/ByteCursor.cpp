/*
 * Reads little-endian numbers and length-prefixed texts from a byte block, moving m_pos forward.
 * Each read first checks its size against Remaining(), and a false return leaves the position as
 * it was; the text and blob readers put it back themselves, because their length word has already
 * been consumed when the body proves too long.
 */
#include "projectfile/ByteCursor.h"

#include <cstring>

namespace legacy {

std::string TextUpToZero(const uint8_t* bytes, size_t size) {
  const void* zero = std::memchr(bytes, 0, size);
  const size_t n = zero ? static_cast<size_t>(static_cast<const uint8_t*>(zero) - bytes) : size;
  return std::string(reinterpret_cast<const char*>(bytes), n);
}

bool CByteCursor::Seek(size_t pos) {
  if (pos > m_size) return false;
  m_pos = pos;
  return true;
}

bool CByteCursor::Skip(size_t bytes) {
  if (bytes > Remaining()) return false;
  m_pos += bytes;
  return true;
}

bool CByteCursor::U8(uint8_t& value) {
  if (Remaining() < 1) return false;
  value = m_data[m_pos++];
  return true;
}

bool CByteCursor::U16(uint16_t& value) {
  if (Remaining() < 2) return false;
  value = static_cast<uint16_t>(m_data[m_pos] | (m_data[m_pos + 1] << 8));
  m_pos += 2;
  return true;
}

bool CByteCursor::PeekU32(uint32_t& value) const {
  if (Remaining() < 4) return false;
  const uint8_t* p = m_data + m_pos;
  value = static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
          (static_cast<uint32_t>(p[3]) << 24);
  return true;
}

bool CByteCursor::U32(uint32_t& value) {
  if (!PeekU32(value)) return false;
  m_pos += 4;
  return true;
}

// The length word counts bytes, not characters, and the whole stretch is passed over even when the
// text ends early. With n = 6 and the bytes 41 00 00 00 42 00 the text is "A" and the position
// moves 10 bytes. An odd last byte is dropped.
bool CByteCursor::WideText(std::u16string& text) {
  const size_t start = m_pos;
  uint32_t n = 0;
  if (!U32(n) || n > Remaining()) {
    m_pos = start;
    return false;
  }
  const uint8_t* p = Here();
  text.clear();
  for (size_t i = 0; i + 1 < n; i += 2) {
    const char16_t c = static_cast<char16_t>(p[i] | (p[i + 1] << 8));
    if (c == 0) break;
    text += c;
  }
  m_pos += n;
  return true;
}

bool CByteCursor::NarrowText(std::string& text) {
  const size_t start = m_pos;
  uint32_t n = 0;
  if (!U32(n) || n > Remaining()) {
    m_pos = start;
    return false;
  }
  text = TextUpToZero(Here(), n);
  m_pos += n;
  return true;
}

bool CByteCursor::SkipBlob() {
  const size_t start = m_pos;
  uint32_t n = 0;
  if (!U32(n) || !Skip(n)) {
    m_pos = start;
    return false;
  }
  return true;
}

}  // namespace legacy
