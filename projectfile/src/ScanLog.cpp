#include "projectfile/ScanLog.h"

#include <ctime>

#include "platform/Files.h"
#include "platform/Text.h"

namespace {

constexpr std::u16string_view kOpeningLine = u"\n--- Opening Log: %s, %s ---\n\n";
constexpr std::u16string_view kClosingLine = u"\n--- Closing Log ---\n\n";
constexpr const char* kLogFolder1 = "Bexil";
constexpr const char* kLogFolder2 = "Tallowmere";
constexpr const char* kLogFileName = "infscan.log";

void MarkSystem(const std::string& path) {
  const DWORD attributes = plat::GetFileAttributes(path);
  if (attributes == plat::INVALID_FILE_ATTRIBUTES) return;
  if (!(attributes & plat::FILE_ATTRIBUTE_SYSTEM)) {
    plat::SetFileAttributes(path, attributes | plat::FILE_ATTRIBUTE_SYSTEM);
  }
}

// Windows-1252 bytes of text with "\n" as CR LF; a character without a 1252 form becomes "?".
std::string ToLogBytes(std::u16string_view text) {
  std::u16string crlf;
  crlf.reserve(text.size() + 8);
  for (char16_t c : text) {
    if (c == u'\n') crlf += u'\r';
    crlf += c;
  }
  if (auto bytes = plat::Utf16ToCp1252(crlf)) return *bytes;
  std::string out;
  for (char16_t c : crlf) {
    auto one = plat::Utf16ToCp1252(std::u16string_view(&c, 1));
    out += one && one->size() == 1 ? (*one)[0] : '?';
  }
  return out;
}

std::u16string NowText(const char* format) {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  if (!localtime_r(&now, &local)) return {};
  char text[64];
  const size_t n = std::strftime(text, sizeof text, format, &local);
  return plat::Utf8ToUtf16(std::string_view(text, n));
}

}  // namespace

CScanLog::CScanLog() { Open(); }

CScanLog::~CScanLog() { Close(); }

std::string CScanLog::LogPath() {
  const std::string appData = plat::AppDataFolder();
  if (appData.empty()) return {};
  return appData + "/" + kLogFolder1 + "/" + kLogFolder2 + "/" + kLogFileName;
}

void CScanLog::Open() {
  Close();
  const std::string appData = plat::AppDataFolder();
  if (appData.empty()) return;
  const std::string folder1 = appData + "/" + kLogFolder1;
  const std::string folder2 = folder1 + "/" + kLogFolder2;
  if (!plat::CreateFolders(appData) || !plat::CreateFolder(folder1) || !plat::CreateFolder(folder2)) return;
  m_path = folder2 + "/" + kLogFileName;
  if (!plat::FileExists(m_path)) {
    if (FILE* created = std::fopen(m_path.c_str(), "ab")) {
      std::fclose(created);
      MarkSystem(m_path);
    }
  } else if (auto size = plat::FileSize(m_path); size && *size > kMaxLogBytes) {
    std::remove(m_path.c_str());
  }
  m_file = std::fopen(m_path.c_str(), "ab");
  if (!m_file) return;
  WriteText(plat::FormatW(kOpeningLine, NowText("%m/%d/%Y"), NowText("%H:%M:%S")));
}

void CScanLog::Close() {
  if (m_file) {
    WriteText(kClosingLine);
    std::fclose(m_file);
    m_file = nullptr;
    MarkSystem(m_path);
  }
}

bool CScanLog::Write(const char16_t* text, size_t length) {
  if (!text || !m_file) return false;
  return WriteText(std::u16string_view(text, length));
}

bool CScanLog::WriteMessage(std::u16string message) {
  if (!m_file) return false;
  if (message.size() > kMaxMessageChars) message.resize(kMaxMessageChars);
  return WriteText(message);
}

bool CScanLog::WriteText(std::u16string_view text) {
  if (!m_file) return false;
  const std::string bytes = ToLogBytes(text);
  const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), m_file) == bytes.size();
  std::fflush(m_file);
  return ok;
}
