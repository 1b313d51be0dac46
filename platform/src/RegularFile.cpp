/*
 * Opens host files by path for reading, refuses whatever is not a regular file, and turns each
 * failure into a sentence for the caller. Open keeps the descriptor and the size taken at that
 * moment, and ReadRegularFile builds on it to load a whole file under a byte limit. IsBlockDevice
 * is the opposite test and looks only at the path, opening nothing.
 */
#include "RegularFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "HostFiles.h"
#include "platform/WinErrors.h"

namespace plat::media {

namespace {

void SetError(std::string* error, std::string text) {
  if (error) *error = std::move(text);
}

const char* KindOf(mode_t mode) {
  if (S_ISDIR(mode)) return "a folder";
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISCHR(mode)) return "a character device";
  if (S_ISBLK(mode)) return "a block device";
  if (S_ISSOCK(mode)) return "a socket";
  return "an entry of another kind";
}

}  // namespace

RegularFile::~RegularFile() {
  if (m_fd >= 0) ::close(m_fd);
}

bool RegularFile::Open(const std::string& path, std::string* error) {
  if (m_fd >= 0) ::close(m_fd);
  // Cleared before the new attempt, so a failed Open leaves the object closed with size 0 and the
  // destructor cannot close the old number twice.
  m_fd = -1;
  m_size = 0;
  int fd = -1;
  const DWORD code = detail::OpenRegularFile(path, O_RDONLY, 0, &fd);
  struct stat st {};
  if (code != 0 || ::fstat(fd, &st) != 0) {
    if (fd >= 0) ::close(fd);
    if (code == ERROR_BAD_FILE_TYPE || code == ERROR_DIRECTORY) {
      // Looks at the name again only to word the message; the refusal itself is already decided.
      const bool known = ::stat(path.c_str(), &st) == 0;  // a link loop cannot be looked at
      SetError(error, known ? path + " is " + KindOf(st.st_mode) + ", not a regular file" : path + " is not a regular file");
    } else if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND) {
      SetError(error, path + ": no such file");
    } else {
      SetError(error, path + " cannot be opened (error " + std::to_string(code) + ")");
    }
    return false;
  }
  m_fd = fd;
  m_size = static_cast<uint64_t>(st.st_size);
  return true;
}

// Valid only while this object stays open, since the number may be reused after the close.
std::string RegularFile::ProcPath() const { return "/proc/self/fd/" + std::to_string(m_fd); }

std::optional<std::string> ReadRegularFile(const std::string& path, size_t maxBytes, std::string* error) {
  RegularFile file;
  if (!file.Open(path, error)) return std::nullopt;
  if (file.Size() > maxBytes) {
    SetError(error, path + " is larger than " + std::to_string(maxBytes) + " bytes");
    return std::nullopt;
  }
  std::string text;
  text.resize(static_cast<size_t>(file.Size()) + 1);  // one more byte sees a file that grew
  size_t used = 0;
  while (used < text.size()) {
    ssize_t got = ::read(file.Descriptor(), text.data() + used, text.size() - used);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      SetError(error, path + ": " + std::strerror(errno));
      return std::nullopt;
    }
    if (got == 0) break;
    used += static_cast<size_t>(got);
  }
  // The earlier check used the size at opening. With a limit of 10 and a file of 10 bytes that
  // grew, the buffer of 11 fills up and is refused here.
  if (used > maxBytes) {
    SetError(error, path + " is larger than " + std::to_string(maxBytes) + " bytes");
    return std::nullopt;
  }
  text.resize(used);
  return text;
}

bool IsBlockDevice(const std::string& path, std::string* error) {
  struct stat st {};
  if (path.empty() || ::stat(path.c_str(), &st) != 0) {
    SetError(error, path + ": " + (path.empty() ? "no device name" : std::strerror(errno)));
    return false;
  }
  if (!S_ISBLK(st.st_mode)) {
    // KindOf has no words for a regular file, so that case is named here.
    SetError(error, path + " is " + (S_ISREG(st.st_mode) ? "a regular file" : KindOf(st.st_mode)) +
                        ", not a block device");
    return false;
  }
  return true;
}

}  // namespace plat::media
