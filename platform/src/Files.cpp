/*
 * Presents a POSIX file system through Windows-style attributes and creates folders and files on
 * it. Attributes live in two places: read-only is the absence of write bits in the mode, while the
 * flags of kStoredAttributes sit in an extended attribute; reading joins both with the file type
 * and the leading-dot rule. The folder functions make missing parents before the folder itself. No
 * function keeps state between calls, and failures come back as false, nullopt or
 * INVALID_FILE_ATTRIBUTES.
 */
#include "platform/Files.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "HostFiles.h"
#include "UserHome.h"
#include "platform/FileApi.h"

namespace plat {

// HOME counts only as an absolute path, since a relative one would move with the working
// directory. Next comes the password entry of the effective user, then /tmp.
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

// An unset, empty or relative value gives an empty string, which the callers take as the sign to
// use their default. Trailing slashes are dropped, so "/data//" becomes "/data", while "/" stays.
std::string EnvFolder(const char* name) {
  const char* value = std::getenv(name);
  if (!value || value[0] != '/') return std::string();
  std::string folder(value);
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  return folder;
}

std::optional<DWORD> ReadStoredAttributes(const std::string& path) {
  char text[32] = {};
  // One byte of the zeroed buffer is held back, so strtoul finds a terminator. A longer value
  // makes getxattr fail and reads as nothing stored.
  const ssize_t size = getxattr(path.c_str(), kAttributeName, text, sizeof text - 1);
  if (size <= 0) return std::nullopt;
  char* end = nullptr;
  const unsigned long value = std::strtoul(text, &end, 16);
  if (end == text) return std::nullopt;
  // The mask keeps a stored value from claiming flags that the mode decides, such as directory or
  // read-only.
  return static_cast<DWORD>(value) & kStoredAttributes;
}

}  // namespace

DWORD GetFileAttributes(const std::string& hostPath) {
  struct stat st {};
  if (hostPath.empty() || stat(hostPath.c_str(), &st) != 0) return INVALID_FILE_ATTRIBUTES;
  return detail::AttributesOfStatted(hostPath, st.st_mode);
}

DWORD detail::AttributesOfStatted(const std::string& hostPath, uint32_t mode) {
  DWORD attributes = 0;
  if (S_ISDIR(mode)) attributes |= FILE_ATTRIBUTE_DIRECTORY;
  // Read-only means that nobody may write: 0444 has the flag, 0464 does not.
  if ((mode & kWriteBits) == 0) attributes |= FILE_ATTRIBUTE_READONLY;
  if (auto stored = ReadStoredAttributes(hostPath)) attributes |= *stored;
  const std::string name = detail::HostBaseName(hostPath);
  // A dot name such as ".config" is hidden whatever is stored, so clearing the stored flag does
  // not unhide it. "." and ".." are exempt.
  if (name.size() > 1 && name[0] == '.' && name != "..") attributes |= FILE_ATTRIBUTE_HIDDEN;
  return attributes ? attributes : FILE_ATTRIBUTE_NORMAL;
}

bool SetFileAttributes(const std::string& hostPath, DWORD attributes) {
  struct stat st {};
  if (hostPath.empty() || stat(hostPath.c_str(), &st) != 0) return false;
  mode_t mode = st.st_mode & 07777;
  // Read-only clears all three write bits. Without it the owner's bit is added only if none is
  // set, so 0444 becomes 0644 and 0664 stays as it is.
  if (attributes & FILE_ATTRIBUTE_READONLY) {
    mode &= ~kWriteBits;
  } else if ((mode & kWriteBits) == 0) {
    mode |= S_IWUSR;
  }
  if (mode != (st.st_mode & 07777) && chmod(hostPath.c_str(), mode) != 0) return false;
  // With no flag to store, the extended attribute is removed instead of written as zero; ENODATA
  // then means it was already absent, which counts as success.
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

// Missing parents are made by recursion and so are private too: for "/a/b/c" with only "/a"
// present, "/a/b" and then "/a/b/c" are made. Parents already present keep their mode.
std::optional<std::string> CreatePrivateFolder(const std::string& hostPath) {
  std::string path = hostPath;
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  if (path.empty()) return std::nullopt;
  const std::string parent = detail::HostDirName(path);
  if (!FolderExists(parent)) {
    if (!CreatePrivateFolder(parent)) return std::nullopt;
  }
  if (mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return std::nullopt;
  // Whatever is there now is checked through a descriptor opened without following a
  // symlink, so the folder checked is the folder handed back.
  int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  struct stat st {};
  // An existing folder is accepted only if the effective user owns it. Group and other bits are
  // then removed, so 0755 becomes 0700.
  bool ok = fstat(fd, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == geteuid();
  if (ok && (st.st_mode & 077) != 0) ok = fchmod(fd, st.st_mode & 0700) == 0;
  close(fd);
  if (!ok) return std::nullopt;
  return path;
}

bool CreateFolder(const std::string& hostPath) {
  if (hostPath.empty()) return false;
  if (mkdir(hostPath.c_str(), 0777) == 0) return true;
  // errno has to be tested before FolderExists, whose stat call can overwrite it. A plain file of
  // that name also gives EEXIST, but ends in false.
  return errno == EEXIST && FolderExists(hostPath);
}

bool CreateFolders(const std::string& hostPath) {
  if (hostPath.empty()) return false;
  if (FolderExists(hostPath)) return true;
  // The search starts at 1 so that the root slash yields no empty prefix. "/a/b/c" tries "/a" and
  // "/a/b" here, and the full path after the loop.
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
  if (size && !data) return false;
  FileReplacement replacement;
  // Each step returns 0 for success, and the chain stops at the first failure, so Commit runs only
  // after a successful Write.
  return replacement.BeginHost(hostPath, mode) == 0 && replacement.File().Write(data, size) == 0 &&
         replacement.Commit() == 0;
}

std::optional<std::vector<uint8_t>> ReadWholeFile(const std::string& hostPath) {
  std::vector<uint8_t> content;
  if (detail::HostFileAccess::ReadWhole(hostPath, &content) != 0) return std::nullopt;
  return content;
}

std::optional<std::string> CreateTempFile(const std::string& folder, std::string_view prefix) {
  // A slash in the prefix could place the file outside the folder, and a NUL would cut the path
  // short at c_str().
  if (folder.empty() || prefix.find('/') != std::string_view::npos || prefix.find('\0') != std::string_view::npos ||
      prefix == "." || prefix == "..") {
    return std::nullopt;
  }
  std::string base = folder;
  while (base.size() > 1 && base.back() == '/') base.pop_back();
  if (base != "/") base.push_back('/');
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string path = base + std::string(prefix) + detail::RandomSuffix() + ".tmp";
    // O_EXCL makes checking and claiming the name one step. Only a name clash leads to another
    // suffix; other errors end the search at once. The file stays on disk, empty and closed, for
    // the caller to use and delete.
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
