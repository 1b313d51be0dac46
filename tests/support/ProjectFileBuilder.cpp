#include "support/ProjectFileBuilder.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace tmtest {

const std::vector<std::u16string>& BannerLines() {
  static const std::vector<std::u16string> lines = [] {
    std::u16string hashes(69, u'#');
    std::u16string blank = u"####" + std::u16string(61, u' ') + u"####";
    std::u16string company = u"####" + std::u16string(38, u' ') + u"-- Pyrel Labs" + std::u16string(10, u' ') + u"####";
    return std::vector<std::u16string>{
        hashes,
        u"#### WARNINGS: Please do not EDIT or DELETE this file !          ####",
        u"####           Doing so might corrupt your data restoration!     ####",
        blank,
        company,
        hashes,
    };
  }();
  return lines;
}

ProjectFileBuilder& ProjectFileBuilder::Banner() {
  for (const std::u16string& line : BannerLines()) Line(line);
  return *this;
}

ProjectFileBuilder& ProjectFileBuilder::Head(std::u16string_view tag) {
  Banner();
  Line(u"");
  return Line(tag);
}

ProjectFileBuilder& ProjectFileBuilder::Line(std::u16string_view line) {
  m_text += line;
  m_text += u"\r\n";
  return *this;
}

ProjectFileBuilder& ProjectFileBuilder::Lines(std::initializer_list<std::u16string_view> lines) {
  for (std::u16string_view line : lines) Line(line);
  return *this;
}

ProjectFileBuilder& ProjectFileBuilder::Raw(std::u16string_view text) {
  m_text += text;
  return *this;
}

std::vector<uint8_t> ProjectFileBuilder::Bytes(bool byteOrderMark) const {
  std::vector<uint8_t> bytes;
  bytes.reserve(m_text.size() * 2 + 2);
  if (byteOrderMark) {
    bytes.push_back(0xFF);
    bytes.push_back(0xFE);
  }
  for (char16_t c : m_text) {
    bytes.push_back(static_cast<uint8_t>(c & 0xFF));
    bytes.push_back(static_cast<uint8_t>(c >> 8));
  }
  return bytes;
}

std::vector<uint8_t> ProjectFileBuilder::NarrowBytes() const {
  std::vector<uint8_t> bytes;
  for (char16_t c : m_text) bytes.push_back(c <= 0xFF ? static_cast<uint8_t>(c) : '?');
  return bytes;
}

bool ProjectFileBuilder::WriteTo(const std::string& hostPath, bool byteOrderMark) const {
  return WriteBytes(hostPath, Bytes(byteOrderMark));
}

bool ProjectFileBuilder::WriteNarrowTo(const std::string& hostPath) const { return WriteBytes(hostPath, NarrowBytes()); }

std::string FreshTestFolder(std::string_view name) {
  const char* home = std::getenv("TM_TEST_HOME");
  std::filesystem::path folder = std::filesystem::path(home && *home ? home : "/tmp/tm-test-home") / "work" / std::string(name);
  std::error_code ec;
  std::filesystem::remove_all(folder, ec);
  std::filesystem::create_directories(folder, ec);
  return folder.string();
}

bool WriteBytes(const std::string& hostPath, const std::vector<uint8_t>& bytes) {
  std::ofstream out(hostPath, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out);
}

std::vector<uint8_t> ReadBytes(const std::string& hostPath) {
  std::ifstream in(hostPath, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace tmtest
