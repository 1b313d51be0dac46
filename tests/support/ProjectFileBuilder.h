#pragma once
// Builds project files for tests: UTF-16 little-endian text with the byte-order mark and
// CR LF line ends (or 8-bit text), the banner and a version tag, then any lines. The banner
// and tags are spelled out here on their own, so that tests compare the code under test
// with an independent copy of the format.
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace tmtest {

class ProjectFileBuilder {
 public:
  // The six banner lines, an empty line and the tag (default: the written version 8 tag).
  ProjectFileBuilder& Head(std::u16string_view tag = u"[BexilINF80]");
  ProjectFileBuilder& Banner();
  ProjectFileBuilder& Line(std::u16string_view line);
  ProjectFileBuilder& Lines(std::initializer_list<std::u16string_view> lines);
  // Text as it stands (no line end added).
  ProjectFileBuilder& Raw(std::u16string_view text);

  const std::u16string& Text() const { return m_text; }
  // UTF-16LE bytes, with the byte-order mark unless told otherwise.
  std::vector<uint8_t> Bytes(bool byteOrderMark = true) const;
  // Windows-1252 bytes (characters above 0xFF become "?").
  std::vector<uint8_t> NarrowBytes() const;
  bool WriteTo(const std::string& hostPath, bool byteOrderMark = true) const;
  bool WriteNarrowTo(const std::string& hostPath) const;

 private:
  std::u16string m_text;
};

// The banner lines of the format, for golden comparisons.
const std::vector<std::u16string>& BannerLines();

// A fresh folder for one test under the test binary's home ($TM_TEST_HOME, else /tmp).
std::string FreshTestFolder(std::string_view name);
bool WriteBytes(const std::string& hostPath, const std::vector<uint8_t>& bytes);
std::vector<uint8_t> ReadBytes(const std::string& hostPath);

}  // namespace tmtest
