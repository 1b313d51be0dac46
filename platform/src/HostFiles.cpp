/*
 * Supports the file functions with regular-file opening, errno translation, random name parts, the
 * umask, folder syncing and path splitting. OpenRegularFile reports through KindError and
 * ErrorFromErrno, so callers see Windows error codes, with 0 for success. The helpers keep no
 * state of their own.
 */
#include "HostFiles.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/WinErrors.h"

namespace plat::detail {

namespace {

DWORD KindError(mode_t mode) { return S_ISDIR(mode) ? ERROR_DIRECTORY : ERROR_BAD_FILE_TYPE; }

}  // namespace

DWORD OpenRegularFile(const std::string& hostPath, int flags, unsigned permissions, int* fd) {
  if (!fd || hostPath.empty() || hostPath.find('\0') != std::string::npos) return ERROR_INVALID_NAME;
  *fd = -1;
  // What is there is looked at first, so that a device is not even opened.
  struct stat st {};
  // A failed stat is not an error yet: with O_CREAT in flags the open below may create the file.
  if (::stat(hostPath.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) return KindError(st.st_mode);
  // Should a pipe or terminal have taken the file's place since the stat, O_NONBLOCK keeps the
  // open from waiting and O_NOCTTY keeps the terminal from becoming the controlling one.
  const int opened =
      ::open(hostPath.c_str(), flags | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, static_cast<mode_t>(permissions));
  if (opened < 0) return ErrorFromErrno(errno, ERROR_ACCESS_DENIED);
  // Checks the opened object itself, because the path may have changed since the first look.
  if (::fstat(opened, &st) != 0 || !S_ISREG(st.st_mode)) {
    const DWORD error = KindError(st.st_mode);
    ::close(opened);
    return error;
  }
  const int status = ::fcntl(opened, F_GETFL);
  // The flag was needed only for opening; callers get a blocking descriptor.
  if (status >= 0) ::fcntl(opened, F_SETFL, status & ~O_NONBLOCK);
  *fd = opened;
  return 0;
}

// Codes without a case return the caller's fallback.
DWORD ErrorFromErrno(int error, DWORD otherwise) {
  switch (error) {
    case ENOENT: return ERROR_FILE_NOT_FOUND;
    case ENOTDIR: return ERROR_PATH_NOT_FOUND;
    case EACCES:
    case EPERM:
    case EBADF: return ERROR_ACCESS_DENIED;
    case EEXIST: return ERROR_FILE_EXISTS;
    case EISDIR: return ERROR_DIRECTORY;
    case ELOOP:
    case ENXIO:
    case ENODEV:
    case ESPIPE: return ERROR_BAD_FILE_TYPE;
    case ENOSPC:
    case EDQUOT: return ERROR_DISK_FULL;
    case EROFS: return ERROR_WRITE_PROTECT;
    case ENAMETOOLONG: return ERROR_INVALID_NAME;
    case EFBIG: return ERROR_FILE_TOO_LARGE;
    case EXDEV: return ERROR_NOT_SAME_DEVICE;
    case ENOTEMPTY: return ERROR_DIR_NOT_EMPTY;
    case EWOULDBLOCK: return ERROR_SHARING_VIOLATION;
    case EINVAL: return ERROR_INVALID_PARAMETER;
    default: return otherwise;
  }
}

std::string RandomSuffix() {
  static const char kChars[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  uint8_t random[8] = {};
  if (getrandom(random, sizeof random, 0) != static_cast<ssize_t>(sizeof random)) {
    const auto seed = static_cast<uint64_t>(getpid()) ^ reinterpret_cast<uintptr_t>(&random);
    std::memcpy(random, &seed, sizeof random);
  }
  std::string out;
  // The remainder picks one of 36 characters: byte 40 gives index 4, "e". Names can still clash,
  // so CreateTempFile retries.
  for (uint8_t b : random) out.push_back(kChars[b % 36]);
  return out;
}

unsigned ProcessUmask() {
  // "Umask:\t0022" in the process's status, since Linux 4.7.
  int fd = ::open("/proc/self/status", O_RDONLY | O_CLOEXEC);
  if (fd >= 0) {
    char text[4096];
    const ssize_t got = ::read(fd, text, sizeof text - 1);
    ::close(fd);
    if (got > 0) {
      text[got] = '\0';
      if (const char* line = std::strstr(text, "\nUmask:")) {
        // Skips the eight characters of "\nUmask:\t" and reads octal, so "0022" gives 18.
        return static_cast<unsigned>(std::strtoul(line + 8, nullptr, 8)) & 0777;
      }
    }
  }
  // umask can be read only by setting it, which briefly affects the whole process, so this is the
  // fallback.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return mask;
}

// A new or renamed entry is durable only once its folder is synced. Failures are ignored.
void SyncFolder(const std::string& folder) {
  int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

// Trailing slashes are skipped: "/a/b//" gives "b", and "/" gives an empty name.
std::string HostBaseName(const std::string& path) {
  size_t end = path.size();
  while (end > 1 && path[end - 1] == '/') --end;
  const size_t slash = path.rfind('/', end - 1);
  return slash == std::string::npos ? path.substr(0, end) : path.substr(slash + 1, end - slash - 1);
}

// Does not skip trailing slashes: "/a/b/" gives "/a/b", so CreatePrivateFolder strips them first.
std::string HostDirName(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

}  // namespace plat::detail
