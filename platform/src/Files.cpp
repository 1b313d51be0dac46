#include "platform/Files.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "UserHome.h"

namespace plat {

std::string detail::UserHomeFolder() {
  if (const char* home = std::getenv("HOME"); home && home[0] == '/') return home;
  if (const passwd* entry = getpwuid(geteuid()); entry && entry->pw_dir) return entry->pw_dir;
  return "/tmp";
}

namespace {

constexpr const char* kAttributeName = "user.tallowmere.attributes";
// The attributes kept in the extended attribute; the others come from the mode bits.
constexpr DWORD kStoredAttributes = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE |
                                    FILE_ATTRIBUTE_TEMPORARY;
constexpr mode_t kWriteBits = S_IWUSR | S_IWGRP | S_IWOTH;

std::string EnvFolder(const char* name) {
  const char* value = std::getenv(name);
  if (!value || value[0] != '/') return std::string();
  std::string folder(value);
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  return folder;
}

std::string BaseName(const std::string& path) {
  size_t end = path.size();
  while (end > 1 && path[end - 1] == '/') --end;
  const size_t slash = path.rfind('/', end - 1);
  return slash == std::string::npos ? path.substr(0, end) : path.substr(slash + 1, end - slash - 1);
}

std::string DirName(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::optional<DWORD> ReadStoredAttributes(const std::string& path) {
  char text[32] = {};
  const ssize_t size = getxattr(path.c_str(), kAttributeName, text, sizeof text - 1);
  if (size <= 0) return std::nullopt;
  char* end = nullptr;
  const unsigned long value = std::strtoul(text, &end, 16);
  if (end == text) return std::nullopt;
  return static_cast<DWORD>(value) & kStoredAttributes;
}

bool WriteAll(int fd, const void* data, size_t size) {
  const auto* bytes = static_cast<const uint8_t*>(data);
  while (size) {
    const ssize_t written = write(fd, bytes, size);
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes += written;
    size -= static_cast<size_t>(written);
  }
  return true;
}

std::string RandomSuffix() {
  static const char kChars[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  uint8_t random[8] = {};
  if (getrandom(random, sizeof random, 0) != static_cast<ssize_t>(sizeof random)) {
    const auto seed = static_cast<uint64_t>(getpid()) ^ reinterpret_cast<uintptr_t>(&random);
    std::memcpy(random, &seed, sizeof random);
  }
  std::string out;
  for (uint8_t b : random) out.push_back(kChars[b % 36]);
  return out;
}

void SyncFolder(const std::string& folder) {
  int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  fsync(fd);
  close(fd);
}

}  // namespace

DWORD GetFileAttributes(const std::string& hostPath) {
  struct stat st {};
  if (hostPath.empty() || stat(hostPath.c_str(), &st) != 0) return INVALID_FILE_ATTRIBUTES;
  DWORD attributes = 0;
  if (S_ISDIR(st.st_mode)) attributes |= FILE_ATTRIBUTE_DIRECTORY;
  if ((st.st_mode & kWriteBits) == 0) attributes |= FILE_ATTRIBUTE_READONLY;
  if (auto stored = ReadStoredAttributes(hostPath)) attributes |= *stored;
  const std::string name = BaseName(hostPath);
  if (name.size() > 1 && name[0] == '.' && name != "..") attributes |= FILE_ATTRIBUTE_HIDDEN;
  return attributes ? attributes : FILE_ATTRIBUTE_NORMAL;
}

bool SetFileAttributes(const std::string& hostPath, DWORD attributes) {
  struct stat st {};
  if (hostPath.empty() || stat(hostPath.c_str(), &st) != 0) return false;
  mode_t mode = st.st_mode & 07777;
  if (attributes & FILE_ATTRIBUTE_READONLY) {
    mode &= ~kWriteBits;
  } else if ((mode & kWriteBits) == 0) {
    mode |= S_IWUSR;
  }
  if (mode != (st.st_mode & 07777) && chmod(hostPath.c_str(), mode) != 0) return false;
  const DWORD stored = attributes & kStoredAttributes;
  if (stored) {
    char text[16];
    std::snprintf(text, sizeof text, "%08x", static_cast<unsigned>(stored));
    // A file system without user attributes keeps no hidden or system flags: they read as
    // not set there, as the attributes of a file system without them would.
    if (setxattr(hostPath.c_str(), kAttributeName, text, std::strlen(text), 0) != 0 && errno != ENOTSUP) return false;
  } else if (removexattr(hostPath.c_str(), kAttributeName) != 0 && errno != ENODATA && errno != ENOTSUP) {
    return false;
  }
  return true;
}

std::string AppDataFolder() {
  std::string folder = EnvFolder("XDG_DATA_HOME");
  return folder.empty() ? detail::UserHomeFolder() + "/.local/share" : folder;
}

std::string TempFolder() {
  std::string folder = EnvFolder("TMPDIR");
  return folder.empty() ? std::string("/tmp") : folder;
}

std::optional<std::string> CreatePrivateFolder(const std::string& hostPath) {
  std::string path = hostPath;
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  if (path.empty()) return std::nullopt;
  const std::string parent = DirName(path);
  if (!FolderExists(parent)) {
    if (!CreatePrivateFolder(parent)) return std::nullopt;
  }
  if (mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return std::nullopt;
  // Whatever is there now is checked through a descriptor opened without following a
  // symlink, so the folder checked is the folder handed back.
  int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  struct stat st {};
  bool ok = fstat(fd, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == geteuid();
  if (ok && (st.st_mode & 077) != 0) ok = fchmod(fd, st.st_mode & 0700) == 0;
  close(fd);
  if (!ok) return std::nullopt;
  return path;
}

bool CreateFolder(const std::string& hostPath) {
  if (hostPath.empty()) return false;
  if (mkdir(hostPath.c_str(), 0777) == 0) return true;
  return errno == EEXIST && FolderExists(hostPath);
}

bool CreateFolders(const std::string& hostPath) {
  if (hostPath.empty()) return false;
  if (FolderExists(hostPath)) return true;
  for (size_t slash = hostPath.find('/', 1); slash != std::string::npos; slash = hostPath.find('/', slash + 1)) {
    const std::string prefix = hostPath.substr(0, slash);
    if (!FolderExists(prefix) && !CreateFolder(prefix)) return false;
  }
  return CreateFolder(hostPath);
}

bool FileExists(const std::string& hostPath) {
  struct stat st {};
  return !hostPath.empty() && stat(hostPath.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

bool FolderExists(const std::string& hostPath) {
  struct stat st {};
  return !hostPath.empty() && stat(hostPath.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::optional<uint64_t> FileSize(const std::string& hostPath) {
  struct stat st {};
  if (hostPath.empty() || stat(hostPath.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) return std::nullopt;
  return static_cast<uint64_t>(st.st_size);
}

bool WriteFileAtomic(const std::string& hostPath, const void* data, size_t size, unsigned mode) {
  if (hostPath.empty() || hostPath.back() == '/' || (size && !data)) return false;
  const std::string folder = DirName(hostPath);
  struct stat existing {};
  const bool replacing = stat(hostPath.c_str(), &existing) == 0;
  if (replacing && S_ISDIR(existing.st_mode)) return false;
  std::string temp;
  int fd = -1;
  for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
    temp = folder + "/." + BaseName(hostPath) + "." + RandomSuffix() + ".tmp";
    fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0 && errno != EEXIST) return false;
  }
  if (fd < 0) return false;
  // A file that is replaced keeps its permissions; a new one gets mode less the umask.
  mode_t finalMode = existing.st_mode & 07777;
  if (!replacing) {
    const mode_t mask = umask(0);
    umask(mask);
    finalMode = static_cast<mode_t>(mode) & 07777 & ~mask;
  }
  bool ok = WriteAll(fd, data, size) && fchmod(fd, finalMode) == 0 && fsync(fd) == 0;
  ok = close(fd) == 0 && ok;
  ok = ok && rename(temp.c_str(), hostPath.c_str()) == 0;
  if (!ok) {
    unlink(temp.c_str());
    return false;
  }
  SyncFolder(folder);
  return true;
}

std::optional<std::vector<uint8_t>> ReadWholeFile(const std::string& hostPath) {
  int fd = hostPath.empty() ? -1 : open(hostPath.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  struct stat st {};
  if (fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
    close(fd);
    return std::nullopt;
  }
  std::vector<uint8_t> data;
  if (S_ISREG(st.st_mode)) data.reserve(static_cast<size_t>(st.st_size));
  uint8_t buffer[65536];
  for (;;) {
    const ssize_t got = read(fd, buffer, sizeof buffer);
    if (got < 0) {
      if (errno == EINTR) continue;
      close(fd);
      return std::nullopt;
    }
    if (got == 0) break;
    data.insert(data.end(), buffer, buffer + got);
  }
  close(fd);
  return data;
}

std::optional<std::string> CreateTempFile(const std::string& folder, std::string_view prefix) {
  if (folder.empty() || prefix.find('/') != std::string_view::npos || prefix.find('\0') != std::string_view::npos ||
      prefix == "." || prefix == "..") {
    return std::nullopt;
  }
  std::string base = folder;
  while (base.size() > 1 && base.back() == '/') base.pop_back();
  if (base != "/") base.push_back('/');
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string path = base + std::string(prefix) + RandomSuffix() + ".tmp";
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0) {
      close(fd);
      return path;
    }
    if (errno != EEXIST) return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace plat
