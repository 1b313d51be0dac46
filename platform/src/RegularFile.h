#pragma once
// Host files that the media code reads, opened as the file API opens them (only regular
// files, never blocking), so that a FIFO, a device or a link to one is refused at once
// instead of hanging a read ("drive load" of a FIFO, a state file naming "/dev/zero"), with
// the reason in words.
#include <cstdint>
#include <optional>
#include <string>

namespace plat::media {

// An open descriptor of a regular file, closed with the object. Libraries that open files by
// name (libcdio, libiso9660) are handed ProcPath(), which names this very descriptor, so the
// file they read is the one checked here even when its name is replaced meanwhile.
class RegularFile {
 public:
  RegularFile() = default;
  ~RegularFile();
  RegularFile(const RegularFile&) = delete;
  RegularFile& operator=(const RegularFile&) = delete;

  // false with the reason in *error for a missing file, a folder, or anything but a regular
  // file.
  bool Open(const std::string& path, std::string* error);
  bool IsOpen() const { return m_fd >= 0; }
  int Descriptor() const { return m_fd; }
  uint64_t Size() const { return m_size; }
  std::string ProcPath() const;  // "/proc/self/fd/N"

 private:
  int m_fd = -1;
  uint64_t m_size = 0;
};

// The whole of a regular file of at most maxBytes; nullopt with the reason in *error for
// another kind of file, a larger one or a read failure.
std::optional<std::string> ReadRegularFile(const std::string& path, size_t maxBytes, std::string* error);

// Whether path names a block device (following links); the reason in *error when not.
bool IsBlockDevice(const std::string& path, std::string* error);

}  // namespace plat::media
