#include "platform/FileApi.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>

#include "HostFiles.h"
#include "platform/Clock.h"
#include "platform/Paths.h"
#include "platform/Text.h"
#include "platform/Volumes.h"

namespace plat {

using detail::ErrorFromErrno;
using detail::HostBaseName;
using detail::HostDirName;

namespace {

// The most one read or write call moves, well within ssize_t.
constexpr size_t kMaxTransfer = size_t{1} << 30;

// Where a Windows-form path leads.
struct Located {
  DriveKind kind = DriveKind::None;
  std::u16string windows;  // the path as given, without a "\\?\" prefix
  std::string host;        // host drives: the existing entry, else the literal name in its folder
  std::string literal;     // host drives: the name as given in its (resolved) folder
  bool exists = false;
};

std::string JoinHostName(const std::string& folder, const std::string& name) {
  return folder.empty() || folder.back() == '/' ? folder + name : folder + "/" + name;
}

DWORD Locate(std::u16string_view path, Located* out) {
  if (path.starts_with(u"\\\\?\\")) path.remove_prefix(4);
  if (path.size() < 2 || path[1] != u':' || path.find(u'\0') != std::u16string_view::npos) {
    return ERROR_INVALID_NAME;
  }
  auto drive = Drive(path[0]);
  if (!drive || drive->kind == DriveKind::None) return ERROR_PATH_NOT_FOUND;
  out->kind = drive->kind;
  out->windows = std::u16string(path);
  if (drive->kind == DriveKind::Optical) return 0;
  auto host = ToHostPath(path);
  if (!host) return ERROR_INVALID_NAME;
  if (auto existing = ResolveExisting(*host)) {
    out->exists = true;
    out->host = *existing;
    out->literal = JoinHostName(HostDirName(*existing), HostBaseName(*host));
    return 0;
  }
  // Not there: the folder must be, under its own name or in another case.
  auto folder = ResolveExisting(HostDirName(*host));
  if (!folder || !FolderExists(*folder)) return ERROR_PATH_NOT_FOUND;
  out->host = out->literal = JoinHostName(*folder, HostBaseName(*host));
  return 0;
}

// Why a file of an optical medium cannot be read.
DWORD OpticalError(std::u16string_view path) {
  auto medium = ReadMedium(path[0]);
  if (!medium || medium->status == MediumStatus::NoMedium) return ERROR_NOT_READY;
  if (auto entry = StatPath(path); entry && entry->isFolder) return ERROR_DIRECTORY;
  return ERROR_FILE_NOT_FOUND;
}

timespec FromStatx(const statx_timestamp& t) {
  return timespec{static_cast<time_t>(t.tv_sec), static_cast<long>(t.tv_nsec)};
}

// The times of an open file or a path (fd AT_FDCWD); the creation time is the birth time
// where the file system keeps one, else the last write.
DWORD HostTimes(int fd, const char* path, FileTimes* times, struct statx* out = nullptr) {
  struct statx st {};
  const int flags = path[0] ? 0 : AT_EMPTY_PATH;
  if (::statx(fd, path, flags, STATX_BASIC_STATS | STATX_BTIME, &st) != 0)
    return ErrorFromErrno(errno, ERROR_READ_FAULT);
  times->lastWrite = TimespecToFileTime(FromStatx(st.stx_mtime));
  times->lastAccess = TimespecToFileTime(FromStatx(st.stx_atime));
  times->creation = (st.stx_mask & STATX_BTIME) ? TimespecToFileTime(FromStatx(st.stx_btime)) : times->lastWrite;
  if (out) *out = st;
  return 0;
}

}  // namespace

// ---- FileHandle -----------------------------------------------------------------------------

struct FileHandle::Impl {
  int fd = -1;                         // a host file
  std::unique_ptr<VolumeFile> volume;  // or a file of an optical medium
  uint64_t position = 0;               // of the medium's file
  uint64_t writeTime = 0;
  bool kernelCopy = true;              // copy_file_range serves this file as a source

  Impl() = default;
  Impl(const Impl&) = delete;
  Impl& operator=(const Impl&) = delete;
  ~Impl() {
    if (fd >= 0) ::close(fd);
  }
};

FileHandle::FileHandle() = default;
FileHandle::~FileHandle() = default;
FileHandle::FileHandle(FileHandle&& other) noexcept = default;
FileHandle& FileHandle::operator=(FileHandle&& other) noexcept = default;

void FileHandle::Close() { m_impl.reset(); }

bool FileHandle::IsOpen() const { return m_impl != nullptr; }

bool FileHandle::IsReadOnlyMedium() const { return m_impl && m_impl->volume; }

void FileHandle::AdoptHostDescriptor(int fd) {
  m_impl = std::make_unique<Impl>();
  m_impl->fd = fd;
}

DWORD FileHandle::Open(std::u16string_view windowsPath, const FileOpenMode& mode) {
  Close();
  if (mode.creation == FileCreation::TruncateExisting && mode.access == FileAccess::Read)
    return ERROR_INVALID_PARAMETER;
  Located at;
  if (DWORD error = Locate(windowsPath, &at)) return error;
  const bool creates = mode.creation != FileCreation::OpenExisting && mode.creation != FileCreation::TruncateExisting;
  const bool writes = mode.access != FileAccess::Read || mode.append || mode.creation == FileCreation::CreateNew ||
                      mode.creation == FileCreation::CreateAlways || mode.creation == FileCreation::TruncateExisting;
  auto impl = std::make_unique<Impl>();
  if (at.kind == DriveKind::Optical) {
    if (writes) return ERROR_WRITE_PROTECT;
    impl->volume = std::make_unique<VolumeFile>();
    if (!impl->volume->Open(at.windows)) return OpticalError(at.windows);
    if (auto entry = StatPath(at.windows)) impl->writeTime = entry->writeTime;
    m_impl = std::move(impl);
    return 0;
  }
  int flags = mode.access == FileAccess::Read ? O_RDONLY : mode.access == FileAccess::Write ? O_WRONLY : O_RDWR;
  // What is written or created is never reached through a link.
  if (writes || creates) flags |= O_NOFOLLOW;
  if (mode.append) flags |= O_APPEND;
  switch (mode.creation) {
    case FileCreation::OpenExisting:
    case FileCreation::TruncateExisting:
      if (!at.exists) return ERROR_FILE_NOT_FOUND;
      break;
    case FileCreation::CreateNew:
      if (at.exists) return ERROR_FILE_EXISTS;
      flags |= O_CREAT | O_EXCL;
      break;
    case FileCreation::CreateAlways:
    case FileCreation::OpenAlways:
      flags |= O_CREAT;
      break;
  }
  if (DWORD error = detail::OpenRegularFile(at.host, flags, mode.permissions, &impl->fd)) return error;
  if (mode.denyWriters && ::flock(impl->fd, LOCK_EX | LOCK_NB) != 0) {
    return errno == EWOULDBLOCK ? ERROR_SHARING_VIOLATION : ErrorFromErrno(errno, ERROR_ACCESS_DENIED);
  }
  // Emptied only now, once the entry is known to be a regular file and ours to write.
  if ((mode.creation == FileCreation::CreateAlways || mode.creation == FileCreation::TruncateExisting) &&
      ::ftruncate(impl->fd, 0) != 0) {
    return ErrorFromErrno(errno, ERROR_WRITE_FAULT);
  }
  m_impl = std::move(impl);
  return 0;
}

DWORD FileHandle::Read(void* buffer, size_t size, size_t* got) {
  if (got) *got = 0;
  if (!m_impl) return ERROR_INVALID_HANDLE;
  if (!got || (size && !buffer)) return ERROR_INVALID_PARAMETER;
  size = std::min(size, kMaxTransfer);
  if (m_impl->volume) {
    auto read = m_impl->volume->Read(m_impl->position, buffer, size);
    if (!read) return ERROR_READ_FAULT;
    m_impl->position += *read;
    *got = *read;
    return 0;
  }
  for (;;) {
    const ssize_t n = ::read(m_impl->fd, buffer, size);
    if (n >= 0) {
      *got = static_cast<size_t>(n);
      return 0;
    }
    if (errno != EINTR) return ErrorFromErrno(errno, ERROR_READ_FAULT);
  }
}

DWORD FileHandle::ReadFull(void* buffer, size_t size) {
  auto* bytes = static_cast<uint8_t*>(buffer);
  while (size) {
    size_t got = 0;
    if (DWORD error = Read(bytes, size, &got)) return error;
    if (got == 0) return ERROR_HANDLE_EOF;
    bytes += got;
    size -= got;
  }
  return m_impl ? 0 : ERROR_INVALID_HANDLE;
}

DWORD FileHandle::Write(const void* data, size_t size) {
  if (!m_impl) return ERROR_INVALID_HANDLE;
  if (size && !data) return ERROR_INVALID_PARAMETER;
  if (m_impl->volume) return ERROR_ACCESS_DENIED;
  const auto* bytes = static_cast<const uint8_t*>(data);
  while (size) {
    const ssize_t n = ::write(m_impl->fd, bytes, std::min(size, kMaxTransfer));
    if (n < 0) {
      if (errno == EINTR) continue;
      return ErrorFromErrno(errno, ERROR_WRITE_FAULT);
    }
    if (n == 0) return ERROR_DISK_FULL;
    bytes += n;
    size -= static_cast<size_t>(n);
  }
  return 0;
}

DWORD FileHandle::Seek(int64_t distance, SeekOrigin origin, uint64_t* position) {
  if (!m_impl) return ERROR_INVALID_HANDLE;
  if (m_impl->volume) {
    const uint64_t base = origin == SeekOrigin::Begin     ? 0
                          : origin == SeekOrigin::Current ? m_impl->position
                                                          : m_impl->volume->Size();
    if (distance < 0 && static_cast<uint64_t>(-(distance + 1)) + 1 > base) return ERROR_NEGATIVE_SEEK;
    m_impl->position = base + static_cast<uint64_t>(distance);
    if (position) *position = m_impl->position;
    return 0;
  }
  const int whence = origin == SeekOrigin::Begin ? SEEK_SET : origin == SeekOrigin::Current ? SEEK_CUR : SEEK_END;
  const off_t at = ::lseek(m_impl->fd, static_cast<off_t>(distance), whence);
  if (at < 0) return errno == EINVAL ? ERROR_NEGATIVE_SEEK : ErrorFromErrno(errno, ERROR_READ_FAULT);
  if (position) *position = static_cast<uint64_t>(at);
  return 0;
}

uint64_t FileHandle::Position() const {
  if (!m_impl) return 0;
  if (m_impl->volume) return m_impl->position;
  const off_t at = ::lseek(m_impl->fd, 0, SEEK_CUR);
  return at < 0 ? 0 : static_cast<uint64_t>(at);
}

DWORD FileHandle::GetSize(uint64_t* size) const {
  if (!m_impl) return ERROR_INVALID_HANDLE;
  if (!size) return ERROR_INVALID_PARAMETER;
  if (m_impl->volume) {
    *size = m_impl->volume->Size();
    return 0;
  }
  struct stat st {};
  if (::fstat(m_impl->fd, &st) != 0) return ErrorFromErrno(errno, ERROR_READ_FAULT);
  *size = static_cast<uint64_t>(st.st_size);
  return 0;
}

DWORD FileHandle::SetEndOfFile() {
  if (!m_impl) return ERROR_INVALID_HANDLE;
  if (m_impl->volume) return ERROR_ACCESS_DENIED;
  const off_t at = ::lseek(m_impl->fd, 0, SEEK_CUR);
  if (at < 0 || ::ftruncate(m_impl->fd, at) != 0) return ErrorFromErrno(errno, ERROR_WRITE_FAULT);
  return 0;
}

DWORD FileHandle::Flush() {
  if (!m_impl) return ERROR_INVALID_HANDLE;
  if (m_impl->volume) return 0;
  return ::fsync(m_impl->fd) == 0 ? 0 : ErrorFromErrno(errno, ERROR_WRITE_FAULT);
}

DWORD FileHandle::GetTimes(FileTimes* times) const {
  if (!m_impl) return ERROR_INVALID_HANDLE;
  if (!times) return ERROR_INVALID_PARAMETER;
  if (m_impl->volume) {
    times->creation = times->lastAccess = times->lastWrite = m_impl->writeTime;
    return 0;
  }
  return HostTimes(m_impl->fd, "", times);
}

DWORD FileHandle::SetTimes(const FileTimes& times) {
  if (!m_impl) return ERROR_INVALID_HANDLE;
  if (m_impl->volume) return ERROR_WRITE_PROTECT;
  timespec both[2] = {{0, UTIME_OMIT}, {0, UTIME_OMIT}};
  if (times.lastAccess) both[0] = FileTimeToTimespec(times.lastAccess);
  if (times.lastWrite) both[1] = FileTimeToTimespec(times.lastWrite);
  return ::futimens(m_impl->fd, both) == 0 ? 0 : ErrorFromErrno(errno, ERROR_ACCESS_DENIED);
}

DWORD FileHandle::CopyTo(FileHandle& target, size_t size, void* buffer, size_t bufferSize, size_t* copied,
                         bool* targetFailed) {
  if (!copied || !targetFailed || !buffer || bufferSize == 0) return ERROR_INVALID_PARAMETER;
  *copied = 0;
  *targetFailed = false;
  if (!m_impl || !target.m_impl) return ERROR_INVALID_HANDLE;
  if (target.m_impl->volume) {
    *targetFailed = true;
    return ERROR_ACCESS_DENIED;
  }
  size = std::min(size, kMaxTransfer);
  if (!m_impl->volume && m_impl->kernelCopy) {
    for (;;) {
      const ssize_t n = ::copy_file_range(m_impl->fd, nullptr, target.m_impl->fd, nullptr, size, 0);
      if (n >= 0) {
        *copied = static_cast<size_t>(n);
        return 0;
      }
      if (errno != EINTR) break;
    }
    // A pair of files the kernel cannot copy between goes through the buffer from now on; any
    // other failure is tried once more through it, which tells the side that fails.
    if (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP) m_impl->kernelCopy = false;
  }
  size_t got = 0;
  if (DWORD error = Read(buffer, std::min(size, bufferSize), &got)) return error;
  if (got == 0) return 0;
  if (DWORD error = target.Write(buffer, got)) {
    *targetFailed = true;
    return error;
  }
  *copied = got;
  return 0;
}

// ---- Paths ----------------------------------------------------------------------------------

DWORD GetFileInfoW(std::u16string_view windowsPath, FileInfo* info) {
  if (!info) return ERROR_INVALID_PARAMETER;
  Located at;
  if (DWORD error = Locate(windowsPath, &at)) return error;
  *info = FileInfo{};
  if (at.kind == DriveKind::Optical) {
    auto entry = StatPath(at.windows);
    if (!entry) return OpticalError(at.windows);
    info->isFolder = entry->isFolder;
    info->size = entry->size;
    info->attributes = entry->attributes;
    info->times.creation = info->times.lastAccess = info->times.lastWrite = entry->writeTime;
    return 0;
  }
  if (!at.exists) return ERROR_FILE_NOT_FOUND;
  struct statx st {};
  if (DWORD error = HostTimes(AT_FDCWD, at.host.c_str(), &info->times, &st)) return error;
  info->isFolder = S_ISDIR(st.stx_mode);
  info->size = info->isFolder ? 0 : st.stx_size;
  info->attributes = GetFileAttributes(at.host);
  return 0;
}

DWORD GetFileAttributesW(std::u16string_view windowsPath) {
  FileInfo info;
  return GetFileInfoW(windowsPath, &info) == 0 ? info.attributes : INVALID_FILE_ATTRIBUTES;
}

DWORD SetFileAttributesW(std::u16string_view windowsPath, DWORD attributes) {
  Located at;
  if (DWORD error = Locate(windowsPath, &at)) return error;
  if (at.kind == DriveKind::Optical) return ERROR_WRITE_PROTECT;
  if (!at.exists) return ERROR_FILE_NOT_FOUND;
  return SetFileAttributes(at.host, attributes) ? 0 : ERROR_ACCESS_DENIED;
}

namespace {

// The rest of an open file, up to maxBytes.
DWORD ReadToEnd(FileHandle& file, size_t maxBytes, std::vector<uint8_t>* content) {
  uint64_t size = 0;
  if (DWORD error = file.GetSize(&size)) return error;
  if (size > maxBytes) return ERROR_FILE_TOO_LARGE;
  std::vector<uint8_t> bytes;
  bytes.reserve(static_cast<size_t>(size));
  uint8_t buffer[65536];
  for (;;) {
    size_t got = 0;
    if (DWORD error = file.Read(buffer, sizeof buffer, &got)) return error;
    if (got == 0) break;
    // A file that grows while it is read is still held to the limit.
    if (bytes.size() + got > maxBytes) return ERROR_FILE_TOO_LARGE;
    bytes.insert(bytes.end(), buffer, buffer + got);
  }
  *content = std::move(bytes);
  return 0;
}

}  // namespace

DWORD ReadWholeFileW(std::u16string_view windowsPath, std::vector<uint8_t>* content, size_t maxBytes) {
  if (!content) return ERROR_INVALID_PARAMETER;
  FileHandle file;
  if (DWORD error = file.Open(windowsPath)) return error;
  return ReadToEnd(file, maxBytes, content);
}

DWORD detail::HostFileAccess::Open(const std::string& hostPath, int flags, unsigned permissions, FileHandle* file) {
  int fd = -1;
  if (DWORD error = OpenRegularFile(hostPath, flags, permissions, &fd)) return error;
  file->AdoptHostDescriptor(fd);
  return 0;
}

DWORD detail::HostFileAccess::ReadWhole(const std::string& hostPath, std::vector<uint8_t>* content) {
  FileHandle file;
  if (DWORD error = Open(hostPath, O_RDONLY, 0, &file)) return error;
  return ReadToEnd(file, SIZE_MAX, content);
}

DWORD WriteWholeFileW(std::u16string_view windowsPath, const void* data, size_t size, unsigned permissions) {
  if (size && !data) return ERROR_INVALID_PARAMETER;
  FileReplacement replacement;
  if (DWORD error = replacement.Begin(windowsPath, permissions)) return error;
  if (DWORD error = replacement.File().Write(data, size)) return error;
  return replacement.Commit();
}

DWORD SyncFileSystemW(std::u16string_view windowsPath) {
  Located at;
  if (DWORD error = Locate(windowsPath, &at)) return error;
  if (at.kind == DriveKind::Optical) return 0;
  if (!at.exists) return ERROR_FILE_NOT_FOUND;
  const int fd = ::open(at.host.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return ErrorFromErrno(errno, ERROR_ACCESS_DENIED);
  const int synced = ::syncfs(fd);
  const int code = errno;
  ::close(fd);
  return synced == 0 ? 0 : ErrorFromErrno(code, ERROR_WRITE_FAULT);
}

DWORD DeleteFileW(std::u16string_view windowsPath) {
  Located at;
  if (DWORD error = Locate(windowsPath, &at)) return error;
  if (at.kind == DriveKind::Optical) return ERROR_WRITE_PROTECT;
  if (!at.exists) return ERROR_FILE_NOT_FOUND;
  struct stat st {};
  if (::lstat(at.host.c_str(), &st) != 0) return ErrorFromErrno(errno, ERROR_ACCESS_DENIED);
  if (S_ISDIR(st.st_mode)) return ERROR_ACCESS_DENIED;
  // As on Windows, a read-only file is not deleted until its attribute is cleared.
  if (GetFileAttributes(at.host) & FILE_ATTRIBUTE_READONLY && !S_ISLNK(st.st_mode)) return ERROR_ACCESS_DENIED;
  return ::unlink(at.host.c_str()) == 0 ? 0 : ErrorFromErrno(errno, ERROR_ACCESS_DENIED);
}

DWORD MoveFileW(std::u16string_view from, std::u16string_view to) {
  Located source, target;
  if (DWORD error = Locate(from, &source)) return error;
  if (DWORD error = Locate(to, &target)) return error;
  if (source.kind == DriveKind::Optical || target.kind == DriveKind::Optical) return ERROR_WRITE_PROTECT;
  if (!source.exists) return ERROR_FILE_NOT_FOUND;
  // A new name that differs only in case names the same entry: that is a rename in place.
  if (target.exists && target.host != source.host) return ERROR_ALREADY_EXISTS;
  if (target.exists)
    return std::rename(source.host.c_str(), target.literal.c_str()) == 0 ? 0
                                                                         : ErrorFromErrno(errno, ERROR_ACCESS_DENIED);
  if (::renameat2(AT_FDCWD, source.host.c_str(), AT_FDCWD, target.literal.c_str(), RENAME_NOREPLACE) == 0) return 0;
  if (errno == EEXIST) return ERROR_ALREADY_EXISTS;
  if (errno != EINVAL && errno != ENOSYS) return ErrorFromErrno(errno, ERROR_ACCESS_DENIED);
  // A file system without the no-replace rename: a file is linked and unlinked, which
  // refuses a target that appeared meanwhile.
  struct stat st {};
  if (::lstat(source.host.c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) {
    if (::link(source.host.c_str(), target.literal.c_str()) != 0) return ErrorFromErrno(errno, ERROR_ACCESS_DENIED);
    ::unlink(source.host.c_str());
    return 0;
  }
  return std::rename(source.host.c_str(), target.literal.c_str()) == 0 ? 0 : ErrorFromErrno(errno, ERROR_ACCESS_DENIED);
}

DWORD CreateDirectoryW(std::u16string_view windowsPath) {
  Located at;
  if (DWORD error = Locate(windowsPath, &at)) return error;
  if (at.kind == DriveKind::Optical) return ERROR_WRITE_PROTECT;
  if (at.exists) return ERROR_ALREADY_EXISTS;
  return ::mkdir(at.literal.c_str(), 0777) == 0 ? 0 : ErrorFromErrno(errno, ERROR_ACCESS_DENIED);
}

DWORD CreateDirectoriesW(std::u16string_view windowsPath) {
  // Each folder of the chain in turn, from the first below the root.
  for (size_t at = 3; at <= windowsPath.size(); ++at) {
    if (at < windowsPath.size() && windowsPath[at] != u'\\' && windowsPath[at] != u'/') continue;
    const std::u16string_view prefix = windowsPath.substr(0, at);
    if (prefix.size() > 3 && (prefix.back() == u'\\' || prefix.back() == u'/')) continue;
    const DWORD error = CreateDirectoryW(prefix);
    if (error == ERROR_ALREADY_EXISTS) {
      FileInfo info;
      if (GetFileInfoW(prefix, &info) != 0 || !info.isFolder) return ERROR_PATH_NOT_FOUND;
    } else if (error) {
      return error;
    }
  }
  FileInfo info;
  if (DWORD error = GetFileInfoW(windowsPath, &info)) return error;
  return info.isFolder ? 0 : ERROR_PATH_NOT_FOUND;
}

DWORD RemoveDirectoryW(std::u16string_view windowsPath) {
  Located at;
  if (DWORD error = Locate(windowsPath, &at)) return error;
  if (at.kind == DriveKind::Optical) return ERROR_WRITE_PROTECT;
  if (!at.exists) return ERROR_FILE_NOT_FOUND;
  if (::rmdir(at.host.c_str()) == 0) return 0;
  if (errno == ENOTEMPTY || errno == EEXIST) return ERROR_DIR_NOT_EMPTY;
  if (errno == ENOTDIR) return ERROR_DIRECTORY;
  return ErrorFromErrno(errno, ERROR_ACCESS_DENIED);
}

DWORD CreateTempFileW(std::u16string_view windowsFolder, std::string_view prefix, std::u16string* path) {
  if (!path) return ERROR_INVALID_PARAMETER;
  Located at;
  if (DWORD error = Locate(windowsFolder, &at)) return error;
  if (at.kind == DriveKind::Optical) return ERROR_WRITE_PROTECT;
  if (!at.exists || !FolderExists(at.host)) return ERROR_PATH_NOT_FOUND;
  auto file = CreateTempFile(at.host, prefix);
  if (!file) return ERROR_ACCESS_DENIED;
  *path = JoinPath(windowsFolder, Utf8ToUtf16(HostBaseName(*file)));
  return 0;
}

// ---- TargetFolder ---------------------------------------------------------------------------

DWORD TargetFolder::Open(std::u16string_view windowsPath, bool fresh) { return OpenLocated(windowsPath, fresh, true); }

DWORD TargetFolder::OpenLocated(std::u16string_view windowsPath, bool fresh, bool mayBeLink) {
  Located at;
  if (DWORD error = Locate(windowsPath, &at)) return error;
  if (at.kind == DriveKind::Optical) return ERROR_WRITE_PROTECT;
  if (!at.exists) return ERROR_PATH_NOT_FOUND;
  // The folder the caller names may be reached through a link; a folder below it never is.
  struct stat st {};
  if (::lstat(at.host.c_str(), &st) != 0) return ErrorFromErrno(errno, ERROR_PATH_NOT_FOUND);
  if (S_ISLNK(st.st_mode) && (!mayBeLink || ::stat(at.host.c_str(), &st) != 0)) return ERROR_ACCESS_DENIED;
  if (!S_ISDIR(st.st_mode)) return mayBeLink ? ERROR_PATH_NOT_FOUND : ERROR_ACCESS_DENIED;
  m_windows = at.windows;
  m_host = at.host;
  m_fresh = fresh;
  return 0;
}

DWORD TargetFolder::OpenChild(std::u16string_view name, TargetFolder* child) const {
  if (!child || m_host.empty()) return ERROR_INVALID_PARAMETER;
  if (!IsSafeComponent(name)) return ERROR_INVALID_NAME;
  const std::u16string windows = JoinPath(m_windows, name);
  if (m_fresh) {
    const std::string host = JoinHostName(m_host, Utf16ToUtf8(name));
    if (::mkdir(host.c_str(), 0777) == 0) {
      child->m_windows = windows;
      child->m_host = host;
      child->m_fresh = true;
      return 0;
    }
    if (errno != EEXIST) return ErrorFromErrno(errno, ERROR_ACCESS_DENIED);
    // Something came under the name since this folder was made: it is looked at as anywhere.
    return child->OpenLocated(windows, false, false);
  }
  const DWORD made = CreateDirectoryW(windows);
  if (made != 0 && made != ERROR_ALREADY_EXISTS) return made;
  return child->OpenLocated(windows, made == 0, false);
}

// ---- FileReplacement ------------------------------------------------------------------------

FileReplacement::FileReplacement() = default;

FileReplacement::~FileReplacement() { Abandon(); }

DWORD FileReplacement::Begin(std::u16string_view windowsPath, unsigned permissions) {
  Abandon();
  Located at;
  if (DWORD error = Locate(windowsPath, &at)) return error;
  if (at.kind == DriveKind::Optical) return ERROR_WRITE_PROTECT;
  return BeginHost(at.host, permissions);
}

DWORD FileReplacement::BeginHost(const std::string& hostPath, unsigned permissions) {
  Abandon();
  if (hostPath.empty() || hostPath.back() == '/') return ERROR_INVALID_NAME;
  struct stat st {};
  if (::stat(hostPath.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return ERROR_DIRECTORY;
    if (!S_ISREG(st.st_mode)) return ERROR_BAD_FILE_TYPE;
  }
  m_permissions = permissions;
  const DWORD error = CreateTemporary(HostDirName(hostPath), HostBaseName(hostPath), 0600);
  if (!error) m_target = hostPath;
  return error;
}

std::optional<std::string> TargetFolder::HostEntry(std::u16string_view name) {
  if (!m_names) {
    DIR* dir = ::opendir(m_host.c_str());
    if (!dir) return std::nullopt;
    auto names = std::make_shared<std::unordered_map<std::u16string, std::string>>();
    while (const dirent* entry = ::readdir(dir)) {
      const std::string_view found(entry->d_name);
      if (found == "." || found == "..") continue;
      // The first in byte order of names that differ only in case, as every lookup takes it.
      auto [at, added] = names->try_emplace(ToUpper(Utf8ToUtf16(found)), found);
      if (!added && found < at->second) at->second = std::string(found);
    }
    ::closedir(dir);
    m_names = std::move(names);
  }
  const std::string literal = Utf16ToUtf8(name);
  auto [at, added] = m_names->try_emplace(ToUpper(name), literal);
  return JoinHostName(m_host, added ? literal : at->second);
}

DWORD FileReplacement::BeginIn(TargetFolder& folder, std::u16string_view name, unsigned permissions) {
  if (!folder.IsFresh()) {
    if (!IsSafeComponent(name)) return ERROR_INVALID_NAME;
    auto host = folder.m_host.empty() ? std::nullopt : folder.HostEntry(name);
    return host ? BeginHost(*host, permissions) : Begin(JoinPath(folder.WindowsPath(), name), permissions);
  }
  Abandon();
  if (folder.m_host.empty()) return ERROR_INVALID_PARAMETER;
  if (!IsSafeComponent(name)) return ERROR_INVALID_NAME;
  m_permissions = permissions;
  const DWORD error = CreateTemporary(folder.m_host, Utf16ToUtf8(name), permissions);
  m_fresh = error == 0;
  return error;
}

// A new file under a unique hidden name beside base in folder, created exclusively and never
// through a link (O_EXCL with O_NOFOLLOW), so it is a regular file of ours.
DWORD FileReplacement::CreateTemporary(const std::string& folder, const std::string& base, unsigned mode) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string temporary = JoinHostName(folder, "." + base + "." + detail::RandomSuffix() + ".tmp");
    const int fd = ::open(temporary.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY,
                          static_cast<mode_t>(mode & 07777));
    if (fd < 0 && errno == EEXIST) continue;
    if (fd < 0) return ErrorFromErrno(errno, ERROR_ACCESS_DENIED);
    m_file.AdoptHostDescriptor(fd);
    m_temporary = std::move(temporary);
    m_target = JoinHostName(folder, base);
    return 0;
  }
  return ERROR_FILE_EXISTS;
}

DWORD FileReplacement::Commit() { return CommitWith(true); }

DWORD FileReplacement::CommitDeferred() { return CommitWith(false); }

DWORD FileReplacement::CommitWith(bool durable) {
  if (m_temporary.empty() || !m_file.IsOpen()) return ERROR_INVALID_HANDLE;
  const int fd = m_file.m_impl->fd;
  DWORD error = 0;
  // A file that is replaced keeps its permissions; a new one gets them less the umask (one
  // begun in a fresh folder was created with them).
  if (!m_fresh) {
    struct stat existing {};
    mode_t mode = 0;
    if (::stat(m_target.c_str(), &existing) == 0) {
      mode = existing.st_mode & 07777;
    } else {
      mode = static_cast<mode_t>(m_permissions) & 07777 & ~detail::ProcessUmask();
    }
    if (::fchmod(fd, mode) != 0) error = ErrorFromErrno(errno, ERROR_ACCESS_DENIED);
  }
  if (!error && durable) error = m_file.Flush();
  const int closed = ::close(fd);
  m_file.m_impl->fd = -1;
  m_file.Close();
  if (!error && closed != 0) error = ErrorFromErrno(errno, ERROR_WRITE_FAULT);
  if (!error && m_fresh) {
    error = RenameOntoFreeName();
  } else if (!error && std::rename(m_temporary.c_str(), m_target.c_str()) != 0) {
    error = ErrorFromErrno(errno, ERROR_ACCESS_DENIED);
  }
  if (error) {
    Abandon();
    return error;
  }
  m_temporary.clear();
  if (durable) detail::SyncFolder(HostDirName(m_target));
  return 0;
}

// The temporary file of a fresh folder onto its name, unless an entry came there meanwhile:
// a regular file is then replaced keeping its permissions, anything else is refused.
DWORD FileReplacement::RenameOntoFreeName() {
  if (::renameat2(AT_FDCWD, m_temporary.c_str(), AT_FDCWD, m_target.c_str(), RENAME_NOREPLACE) == 0) return 0;
  if (errno != EEXIST && errno != EINVAL && errno != ENOSYS) return ErrorFromErrno(errno, ERROR_ACCESS_DENIED);
  struct stat existing {};
  if (::lstat(m_target.c_str(), &existing) == 0) {
    if (S_ISDIR(existing.st_mode)) return ERROR_DIRECTORY;
    if (!S_ISREG(existing.st_mode)) return ERROR_BAD_FILE_TYPE;
    if (::chmod(m_temporary.c_str(), existing.st_mode & 07777) != 0) return ErrorFromErrno(errno, ERROR_ACCESS_DENIED);
  }
  return std::rename(m_temporary.c_str(), m_target.c_str()) == 0 ? 0 : ErrorFromErrno(errno, ERROR_ACCESS_DENIED);
}

void FileReplacement::Abandon() {
  m_file.Close();
  if (!m_temporary.empty()) ::unlink(m_temporary.c_str());
  m_temporary.clear();
  m_fresh = false;
}

}  // namespace plat
