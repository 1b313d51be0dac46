#pragma once
// A bounds-checked little-endian reader over a byte buffer. Every read checks the bytes that
// remain; a read that does not fit fails and leaves the position where it was, so hostile
// lengths and counts end in a clear failure, never a read past the buffer.
#include <cstddef>
#include <cstdint>
#include <string>

namespace legacy {

class CByteCursor {
 public:
  CByteCursor(const uint8_t* data, size_t size) : m_data(data), m_size(size) {}

  size_t Position() const { return m_pos; }
  size_t Remaining() const { return m_size - m_pos; }
  const uint8_t* Here() const { return m_data + m_pos; }
  bool Seek(size_t pos);
  bool Skip(size_t bytes);

  bool U8(uint8_t& value);
  bool U16(uint16_t& value);
  bool U32(uint32_t& value);
  bool PeekU32(uint32_t& value) const;
  bool SkipU32(size_t count = 1) { return Skip(count * 4); }
  // u32 byte length n, then n bytes that begin with a zero-terminated UTF-16 text (the text
  // ends at its terminator or at the end of the n bytes).
  bool WideText(std::u16string& text);
  // u32 byte length n, then n bytes that begin with a zero-terminated 8-bit text.
  bool NarrowText(std::string& text);
  // u32 byte length n, then n bytes passed over.
  bool SkipBlob();
  // Whether count items of at least minBytes each could still follow.
  bool CountFits(uint64_t count, size_t minBytes) const { return count <= Remaining() / (minBytes ? minBytes : 1); }

 private:
  const uint8_t* m_data;
  size_t m_size;
  size_t m_pos = 0;
};

// The 8-bit text of a zero-terminated run within bytes.
std::string TextUpToZero(const uint8_t* bytes, size_t size);

}  // namespace legacy
