/*
 * Keeps a text log in the application data folder, open for as long as its object lives. The
 * constructor opens the file and the destructor closes it, each adding a banner line. Messages and
 * banners all pass through WriteText, which converts them to bytes and appends them in one write.
 * If the file can't be opened, the object still works, but its write methods return false.
 */
#include "projectfile/ScanLog.h"

#include <ctime>

#include "platform/Files.h"
#include "platform/Paths.h"
#include "platform/Text.h"

namespace {

constexpr std::u16string_view kOpeningLine = u"\n--- Opening Log: %s, %s ---\n\n";
constexpr std::u16string_view kClosingLine = u"\n--- Closing Log ---\n\n";
constexpr std::u16string_view kLogFolder1 = u"Bexil";
constexpr std::u16string_view kLogFolder2 = u"Tallowmere";
constexpr std::u16string_view kLogFileName = u"infscan.log";

// FILE_ATTRIBUTE_NORMAL is valid only on its own, so it is cleared when the system bit is added.
void MarkSystem(const std::u16string& path) {
  const DWORD attributes = plat::GetFileAttributesW(path);
  if (attributes == plat::INVALID_FILE_ATTRIBUTES) return;
  if (!(attributes & plat::FILE_ATTRIBUTE_SYSTEM)) {
    plat::SetFileAttributesW(path, (attributes & ~plat::FILE_ATTRIBUTE_NORMAL) | plat::FILE_ATTRIBUTE_SYSTEM);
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

std::u16string CScanLog::LogPath() {
  const std::string appData = plat::AppDataFolder();
  if (appData.empty()) return {};
  return plat::JoinPath(plat::JoinPath(plat::JoinPath(plat::ToWindowsPath(appData), kLogFolder1), kLogFolder2), kLogFileName);
}

void CScanLog::Open() {
  // Must run before m_path changes, because Close marks the file that m_path names.
  Close();
  const std::u16string path = LogPath();
  if (path.empty() || plat::CreateDirectoriesW(plat::FolderPart(path)) != 0) return;
  m_path = path;
  plat::FileInfo info;
  bool existed = plat::GetFileInfoW(m_path, &info) == 0;
  // A successful delete returns 0 and clears existed, so the file counts as new below; if the
  // delete fails, the oversized log is appended to.
  if (existed && !info.isFolder && info.size > kMaxLogBytes) existed = plat::DeleteFileW(m_path) != 0;
  // Appended to by each reader; every message goes to the end in one write.
  if (m_file.Open(m_path, {.access = plat::FileAccess::Write, .creation = plat::FileCreation::OpenAlways, .append = true}) != 0) {
    return;
  }
  if (!existed) MarkSystem(m_path);
  WriteText(plat::FormatW(kOpeningLine, NowText("%m/%d/%Y"), NowText("%H:%M:%S")));
}

void CScanLog::Close() {
  if (m_file.IsOpen()) {
    WriteText(kClosingLine);
    m_file.Close();
    MarkSystem(m_path);
  }
}

bool CScanLog::Write(const char16_t* text, size_t length) {
  if (!text || !m_file.IsOpen()) return false;
  return WriteText(std::u16string_view(text, length));
}

bool CScanLog::WriteMessage(std::u16string message) {
  if (!m_file.IsOpen()) return false;
  // The limit counts characters before conversion; each "\n" still grows to two bytes.
  if (message.size() > kMaxMessageChars) message.resize(kMaxMessageChars);
  return WriteText(message);
}

bool CScanLog::WriteText(std::u16string_view text) {
  if (!m_file.IsOpen()) return false;
  const std::string bytes = ToLogBytes(text);
  return m_file.Write(bytes.data(), bytes.size()) == 0;
}
