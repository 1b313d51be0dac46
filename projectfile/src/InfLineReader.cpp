/*
 * Reads a text file line by line through one buffer, either as UTF-16 little-endian or as
 * Windows-1252, and hands out UTF-16 lines without their line end. The buffer holds raw bytes and
 * the file's own position stands at m_bufferStart + m_len, which lets Seek and Reopen work inside
 * it. Open must succeed first; a failed read counts as the end of the file.
 */
#include "projectfile/InfLineReader.h"

#include <bit>
#include <cstring>

#include "platform/Text.h"

namespace inf {

namespace {
constexpr size_t kBufferBytes = 1u << 18;
}

// Trailing tabs go as well as CR and LF, but blanks stay: "ab \t\r" becomes "ab ".
void TrimLineEnd(std::u16string& line) {
  size_t n = line.size();
  while (n > 0 && (line[n - 1] == u'\n' || line[n - 1] == u'\r' || line[n - 1] == u'\t')) --n;
  line.resize(n);
}

CInfLineReader::~CInfLineReader() { Close(); }

bool CInfLineReader::Open(std::u16string_view windowsPath, Encoding encoding) {
  Close();
  if (m_file.Open(windowsPath) != 0) return false;
  m_buffer.resize(kBufferBytes);
  m_encoding = encoding;
  m_pos = m_len = 0;
  m_bufferStart = 0;
  m_eof = false;
  return true;
}

bool CInfLineReader::Reopen(Encoding encoding) {
  if (!m_file.IsOpen()) return false;
  m_encoding = encoding;
  return Seek(0);
}

void CInfLineReader::Close() {
  m_file.Close();
  m_pos = m_len = 0;
  m_bufferStart = 0;
  m_eof = false;
}

bool CInfLineReader::Seek(uint64_t offset) {
  if (!m_file.IsOpen()) return false;
  // An offset inside the buffered range, its end included, needs no file access. With
  // m_bufferStart = 1000 and m_len = 500, offset 1500 sets m_pos to 500 and the next read calls
  // Fill.
  if (offset >= m_bufferStart && offset <= m_bufferStart + m_len) {
    m_pos = static_cast<size_t>(offset - m_bufferStart);
    return true;
  }
  if (m_file.Seek(static_cast<int64_t>(offset), plat::SeekOrigin::Begin) != 0) return false;
  m_bufferStart = offset;
  m_pos = m_len = 0;
  m_eof = false;
  return true;
}

// Moves the unread bytes to the front and reads more; false when nothing more came.
bool CInfLineReader::Fill() {
  if (m_eof || !m_file.IsOpen()) return false;
  if (m_pos > 0) {
    std::memmove(m_buffer.data(), m_buffer.data() + m_pos, m_len - m_pos);
    m_bufferStart += m_pos;
    m_len -= m_pos;
    m_pos = 0;
  }
  size_t got = 0;
  // Callers have fewer than two unread bytes here, so the move above leaves room. A read into a
  // full buffer would get nothing and be taken for the end.
  if (m_file.Read(m_buffer.data() + m_len, m_buffer.size() - m_len, &got) != 0 || got == 0) {
    m_eof = true;
    return false;
  }
  m_len += got;
  return true;
}

CInfLineReader::Status CInfLineReader::ReadLine(std::u16string& line) {
  line.clear();
  if (!m_file.IsOpen()) return Status::End;
  return m_encoding == Encoding::Utf16Le ? ReadUtf16(line) : ReadNarrow(line);
}

CInfLineReader::Status CInfLineReader::ReadUtf16(std::u16string& line) {
  bool any = false;
  bool tooLong = false;
  for (;;) {
    if (m_len - m_pos < 2 && !Fill()) {
      // A dangling odd byte at the end of the file is no code unit.
      m_pos = m_len;
      break;
    }
    // A read may bring a single byte, which is half a code unit; go round again.
    if (m_len - m_pos < 2) continue;
    any = true;
    const unsigned char* p = m_buffer.data() + m_pos;
    const size_t units = (m_len - m_pos) / 2;
    // Both bytes are compared, since 0A also occurs as half of other characters, such as U+010A.
    size_t i = 0;
    while (i < units && !(p[2 * i] == 0x0A && p[2 * i + 1] == 0)) ++i;
    const bool found = i < units;
    if (!tooLong) {
      // A line over the limit is still consumed up to its line feed, so the next call starts on
      // the following line.
      if (line.size() + i > kMaxLineUnits) {
        tooLong = true;
        line.clear();
      } else {
        const size_t old = line.size();
        line.resize(old + i);
        if constexpr (std::endian::native == std::endian::little) {
          std::memcpy(line.data() + old, p, i * 2);
        } else {
          for (size_t k = 0; k < i; ++k) line[old + k] = static_cast<char16_t>(p[2 * k] | (p[2 * k + 1] << 8));
        }
      }
    }
    m_pos += (found ? i + 1 : i) * 2;
    if (found) break;
  }
  if (!any) return Status::End;
  if (tooLong) return Status::TooLong;
  TrimLineEnd(line);
  return Status::Line;
}

CInfLineReader::Status CInfLineReader::ReadNarrow(std::u16string& line) {
  m_narrow.clear();
  bool any = false;
  bool tooLong = false;
  for (;;) {
    // A last line without a line feed is still returned, because any is set once a byte was seen.
    if (m_pos >= m_len && !Fill()) break;
    any = true;
    const unsigned char* p = m_buffer.data() + m_pos;
    const size_t n = m_len - m_pos;
    const void* nl = std::memchr(p, '\n', n);
    const size_t i = nl ? static_cast<size_t>(static_cast<const unsigned char*>(nl) - p) : n;
    if (!tooLong) {
      if (m_narrow.size() + i > kMaxLineUnits) {
        tooLong = true;
        m_narrow.clear();
      } else {
        m_narrow.append(reinterpret_cast<const char*>(p), i);
      }
    }
    m_pos += nl ? i + 1 : i;
    if (nl) break;
  }
  if (!any) return Status::End;
  if (tooLong) return Status::TooLong;
  line = plat::Cp1252ToUtf16(m_narrow);
  TrimLineEnd(line);
  return Status::Line;
}

}  // namespace inf
