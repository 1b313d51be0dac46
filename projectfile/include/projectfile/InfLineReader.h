#pragma once
// Reads the lines of a project file over its bytes: UTF-16 little-endian code units, or 8-bit
// text in Windows-1252 (the system code page of the format). Lines end at LF; trailing LF, CR
// and TAB are cut. Whole lines are read, up to kMaxLineUnits; a longer line is passed over
// and reported, never split into further lines. Offsets are byte offsets of line starts.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/FileApi.h"

namespace inf {

class CInfLineReader {
 public:
  enum class Encoding { Utf16Le, Narrow };
  enum class Status { Line, End, TooLong };
  static constexpr size_t kMaxLineUnits = 1u << 20;

  CInfLineReader() = default;
  ~CInfLineReader();
  CInfLineReader(const CInfLineReader&) = delete;
  CInfLineReader& operator=(const CInfLineReader&) = delete;

  // A Windows-form path, through the file API (host folders and optical media alike).
  bool Open(std::u16string_view windowsPath, Encoding encoding);
  // Reads from the start again in another encoding.
  bool Reopen(Encoding encoding);
  void Close();
  bool IsOpen() const { return m_file.IsOpen(); }
  Encoding GetEncoding() const { return m_encoding; }

  Status ReadLine(std::u16string& line);
  uint64_t Tell() const { return m_bufferStart + m_pos; }
  bool Seek(uint64_t offset);

 private:
  bool Fill();
  Status ReadUtf16(std::u16string& line);
  Status ReadNarrow(std::u16string& line);

  plat::FileHandle m_file;
  Encoding m_encoding = Encoding::Utf16Le;
  std::vector<unsigned char> m_buffer;
  size_t m_pos = 0;              // next unread byte in m_buffer
  size_t m_len = 0;              // valid bytes in m_buffer
  uint64_t m_bufferStart = 0;    // file offset of m_buffer[0]
  bool m_eof = false;
  std::string m_narrow;          // work buffer of 8-bit lines
};

// Cuts every trailing LF, CR and TAB.
void TrimLineEnd(std::u16string& line);

}  // namespace inf
