#pragma once
// The writer's text paths: a stream of UTF-16 little-endian text into the output, checked at
// every write; the tree text, kept in memory up to a bound and spilled past it to a scratch
// file beside the target, so a tree of any size costs flat memory; and the test whether a
// value can be stored in its field.
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "platform/FileApi.h"
#include "projectfile/ProjectFileWriter.h"

namespace inf {

class TextStream {
 public:
  explicit TextStream(IProjectFileOutput* output);  // non-owning
  bool Put(std::u16string_view text);
  bool PutBytes(const void* data, size_t size);
  // Writes what is pending; false once any write failed.
  bool Drain();
  DWORD Error() const { return m_error; }

 private:
  bool SetError(DWORD error);
  IProjectFileOutput* m_output;
  std::u16string m_pending;
  std::vector<uint8_t> m_bytes;
  DWORD m_error = 0;
};

class TreeSpool {
 public:
  // nearPath: the file being written; the scratch file goes into its folder.
  explicit TreeSpool(std::u16string_view nearPath) : m_folderOf(nearPath) {}
  ~TreeSpool();
  TreeSpool(const TreeSpool&) = delete;
  TreeSpool& operator=(const TreeSpool&) = delete;
  bool Append(std::u16string_view text);
  bool CopyTo(TextStream& out);
  DWORD Error() const { return m_error; }

  static constexpr size_t kSpillUnits = size_t{1} << 22;  // 8 MiB of text in memory

 private:
  bool Spill();
  bool Fail(DWORD error);
  std::u16string m_folderOf;
  std::u16string m_text;
  plat::FileHandle m_scratch;
  std::u16string m_scratchPath;
  DWORD m_error = 0;
};

// Empty when value can be stored in a field of width (terminator included; 0: no bound) that
// the reader cuts at any character of forbidden; else what is wrong with it. Control
// characters are never stored: a line break would end the line.
std::u16string Unstorable(std::u16string_view value, std::u16string_view forbidden, size_t width);

}  // namespace inf
