#include "runtime/Logger.h"

#include <sys/utsname.h>

#include <ctime>
#include <optional>

#include "platform/FileApi.h"
#include "platform/Files.h"
#include "platform/Format.h"
#include "platform/Paths.h"
#include "platform/Registry.h"
#include "platform/Text.h"
#include "runtime/AttributeIds.h"
#include "runtime/EngineRoot.h"
#include "runtime/ErrorReporting.h"
#include "runtime/InterfacePtr.h"
#include "runtime/Locks.h"
#include "runtime/Log.h"
#include "runtime/ResultCodes.h"
#include "runtime/SharedHelpers.h"

namespace {

constexpr const char16_t* kStarLine = u"**********************************************";
constexpr const char16_t* kLineEnd = u"\r\n";
constexpr int kNumberedNames = 9;

// The engine's "Log Filename" setting, when the engine root gives one.
std::optional<std::u16string> EngineLogFileName() {
  InterfacePtr<IEngineRoot> root;
  if (GetEngineRoot(root.Put()) != BO_OK || !root) return std::nullopt;
  std::u16string name;
  if (QueryAttributeString(ATTR_LOG_FILENAME, root.Get(), name) != BO_OK || name.empty()) return std::nullopt;
  return name;
}

// "Major=..., Minor=..." from the kernel's release numbers.
std::u16string OperatingSystemText() {
  struct utsname info {};
  if (::uname(&info) != 0) return {};
  unsigned numbers[3] = {0, 0, 0};
  const char* p = info.release;
  for (int i = 0; i < 3 && *p; ++i) {
    while (*p && (*p < '0' || *p > '9')) ++p;
    while (*p >= '0' && *p <= '9') numbers[i] = numbers[i] * 10 + static_cast<unsigned>(*p++ - '0');
  }
  constexpr int kPlatformNt = 2;
  constexpr int kWorkstation = 1;
  return plat::FormatW(
      u"Major=%d, Minor=%d, BuildNumber=%d, PlatformId=%d, ServicePack='%S', SP Major=%d, SP Minor=%d , Suit=%d, "
      u"Product=%d",
      numbers[0], numbers[1], numbers[2], kPlatformNt, info.version, 0, 0, 0, kWorkstation);
}

// The text as UTF-16 little-endian bytes, written whole.
bool WriteAll(plat::FileHandle& file, const std::u16string& text) {
  std::string bytes;
  bytes.reserve(text.size() * 2);
  for (char16_t unit : text) {
    bytes += static_cast<char>(unit & 0xFF);
    bytes += static_cast<char>(unit >> 8);
  }
  return file.Write(bytes.data(), bytes.size()) == 0;
}

// Each writer denies other writers the file, so that two loggers never share one.
constexpr plat::FileOpenMode kLogWriter{
    .access = plat::FileAccess::Write, .creation = plat::FileCreation::OpenAlways, .denyWriters = true};

// The name with the number: "Tallowmere.log" gives "Tallowmere01.log" for 1 (the text from
// the file name's last "." on is replaced).
std::string NumberedLogName(const std::string& hostPath, int number) {
  size_t slash = hostPath.rfind('/');
  size_t dot = hostPath.rfind('.');
  bool hasExtension = dot != std::string::npos && (slash == std::string::npos || dot > slash);
  return (hasExtension ? hostPath.substr(0, dot) : hostPath) + plat::FormatA("%02d.log", number);
}

// The first name the logger tries (host path): the engine's "Log Filename", else
// "Tallowmere.log" in "Bexil/Tallowmere" of the application-data folder, whose folders (with
// every missing parent) are created when asked. Empty when a folder cannot be made.
std::string LogFileCandidate(bool createFolders) {
  if (auto engineName = EngineLogFileName()) {
    if (auto host = plat::ToHostPath(*engineName)) return *host;
  }
  std::string folder = plat::AppDataFolder();
  if (folder.empty()) return {};
  folder += "/Bexil/Tallowmere";
  // On a fresh machine the application-data folder and its parents may be missing too.
  if (createFolders && !plat::CreateFolders(folder)) return {};
  return folder + "/Tallowmere.log";
}

bool HeldByAWriter(const std::string& hostPath) {
  plat::FileHandle probe;
  return probe.Open(plat::ToWindowsPath(hostPath), {.denyWriters = true}) == plat::ERROR_SHARING_VIOLATION;
}

}  // namespace

CLogger::CLogger() : m_mutex(false) {}

HRESULT CLogger::Initialize() {
  MutexLock lock(m_mutex);
  m_components = kLogAllComponents;
  m_level = 0;
  HRESULT hr = FindLogFile();
  if (hr != BO_OK) return hr;
  ReadSettings();
  if (m_file.Seek(0, plat::SeekOrigin::End) != 0 || !WriteAll(m_file, StartBanner())) {
    m_file.Close();
    return BO_E_WRITEFAILED;
  }
  std::u16string info = std::u16string(kLineEnd) + u"SystemInformation:" + kLineEnd;
  std::u16string os = OperatingSystemText();
  if (!os.empty()) info += u"   Windows OS Version: " + os + kLineEnd;
  info += std::u16string(u"   Tallowmere Dll Version: ") + kLogDllVersion + kLineEnd;
  info += kLineEnd;
  if (!WriteAll(m_file, info)) {
    m_file.Close();
    return BO_E_WRITEFAILED;
  }
  return BO_OK;
}

CLogger::~CLogger() {
  MutexLock lock(m_mutex);
  if (m_file.IsOpen()) {
    WriteAll(m_file, StopBanner());
    m_file.Close();
    DWORD attributes = plat::GetFileAttributesW(m_path);
    if (attributes != plat::INVALID_FILE_ATTRIBUTES && !(attributes & plat::FILE_ATTRIBUTE_SYSTEM)) {
      plat::SetFileAttributesW(m_path, (attributes & ~plat::FILE_ATTRIBUTE_NORMAL) | plat::FILE_ATTRIBUTE_SYSTEM);
    }
  }
  m_path.clear();
}

HRESULT CLogger::FindLogFile() {
  std::string candidate = LogFileCandidate(true);
  if (candidate.empty()) return BO_E_WRITEFAILED;
  std::string chosen = candidate;
  HRESULT hr = CheckLogFile(chosen);
  for (int number = 1; number <= kNumberedNames && hr != BO_OK; ++number) {
    chosen = NumberedLogName(candidate, number);
    hr = CheckLogFile(chosen);
  }
  if (hr != BO_OK) return BO_E_WRITEFAILED;
  m_hostPath = chosen;
  m_path = plat::ToWindowsPath(chosen);
  return BO_OK;
}

// Opens the file for writing (creating it with the system attribute), takes the writer's lock
// and empties a file of the size limit or more. The file stays open as the log on success.
HRESULT CLogger::CheckLogFile(const std::string& hostPath) {
  const std::u16string path = plat::ToWindowsPath(hostPath);
  const bool existed = plat::GetFileAttributesW(path) != plat::INVALID_FILE_ATTRIBUTES;
  plat::FileHandle file;
  if (const DWORD error = file.Open(path, kLogWriter)) return error;
  uint64_t size = 0;
  if (const DWORD error = file.GetSize(&size)) return error;
  if (size >= m_sizeLimit) {
    if (const DWORD error = file.SetEndOfFile()) return error;
  }
  if (!existed) plat::SetFileAttributesW(path, plat::FILE_ATTRIBUTE_SYSTEM);
  m_file = std::move(file);
  return BO_OK;
}

void CLogger::ReadSettings() {
  namespace reg = plat::reg;
  if (!reg::CreateKey(reg::Hive::CurrentUser, kLogSettingsKey)) return;
  // The level is written at every start and never read back: only level 0 is logged.
  reg::SetDword(reg::Hive::CurrentUser, kLogSettingsKey, kLogLevelValue, m_level);
  if (auto components = reg::GetDword(reg::Hive::CurrentUser, kLogSettingsKey, kLogComponentsValue)) {
    m_components = *components;
  } else {
    reg::SetDword(reg::Hive::CurrentUser, kLogSettingsKey, kLogComponentsValue, m_components);
  }
}

std::u16string CLogger::TimePrefix() const {
  std::time_t now = std::time(nullptr);
  std::tm local {};
  if (!::localtime_r(&now, &local)) return {};
  return plat::FormatW(u"%02d:%02d:%02d : ", local.tm_hour, local.tm_min, local.tm_sec);
}

std::u16string CLogger::StartBanner() const {
  std::u16string end(kLineEnd);
  return end + end + kStarLine + end + TimePrefix() + u"Logging started for Tallowmere component" + end + kStarLine +
         end + end;
}

std::u16string CLogger::StopBanner() const {
  std::u16string end(kLineEnd);
  return end + kStarLine + end + TimePrefix() + u"Logging stopped for Tallowmere component" + end + kStarLine + end +
         end + end;
}

std::u16string CLogger::MessageText(std::u16string_view text) {
  std::u16string message(text.substr(0, Utf16HeadLength(text, kLogMessageMaxChars)));
  for (char16_t& c : message) {
    if (c == u'\n') c = u' ';
  }
  return message;
}

HRESULT CLogger::Write(ULONG components, ULONG level, const char16_t* text) {
  MutexLock lock(m_mutex);
  if ((m_components == 0 && components == 0) || level > m_level) return BO_OK;
  if (!m_file.IsOpen()) return BO_E_WRITEFAILED;
  std::u16string line = TimePrefix();
  if (text) {
    line += MessageText(text);
    line += kLineEnd;
  }
  return WriteAll(m_file, line) ? BO_OK : BO_E_WRITEFAILED;
}

HRESULT CLogger::Flush() {
  if (!m_file.IsOpen()) return BO_E_NOTREADY;
  return m_file.Flush() == 0 ? BO_OK : BO_E_WRITEFAILED;
}

std::u16string LogFileInUse() {
  std::string candidate = LogFileCandidate(false);
  if (candidate.empty()) return {};
  for (int number = 0; number <= kNumberedNames; ++number) {
    std::string name = number == 0 ? candidate : NumberedLogName(candidate, number);
    if (HeldByAWriter(name)) return plat::ToWindowsPath(name);
  }
  return {};
}
