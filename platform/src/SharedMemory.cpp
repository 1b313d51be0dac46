#include "platform/SharedMemory.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

#include "platform/LoadedModules.h"

namespace plat {

namespace {

// Our bookkeeping at the start of every segment; the caller's memory follows it. Read and
// written only while the segment is locked.
struct SegmentHeader {
  uint64_t magic;
  uint64_t ownerProcess;    // process id of the process that made the segment
  uint64_t ownerStartTime;  // and its start time, to tell a reused process id
  uint64_t users;           // SharedMemory objects attached in this process
  uint64_t reserved[4];
};
constexpr uint64_t kMagic = 0x31474553546D6C54ull;  // "TlmTSEG1"
constexpr size_t kHeaderSize = sizeof(SegmentHeader);
static_assert(kHeaderSize % 16 == 0, "the caller's memory stays 16-byte aligned");

std::string SegmentName(const std::string& name) { return name.empty() || name[0] != '/' ? "/" + name : name; }

// flock on the segment's own descriptor: held while opening and closing, it orders the
// modules of the process (each has its own descriptor) and any other process.
class FileLock {
 public:
  explicit FileLock(int fd) : m_fd(fd) {
    while (flock(m_fd, LOCK_EX) != 0) {
      if (errno != EINTR) {
        m_locked = false;
        return;
      }
    }
  }
  ~FileLock() {
    if (m_locked) flock(m_fd, LOCK_UN);
  }
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  bool Locked() const { return m_locked; }

 private:
  int m_fd;
  bool m_locked = true;
};

bool OwnedByUs(const struct stat& st) { return st.st_uid == geteuid() && (st.st_mode & 077) == 0; }

}  // namespace

std::unique_ptr<SharedMemory> SharedMemory::OpenOrCreate(const std::string& name, size_t size, bool* created) {
  return OpenOrCreateWith(name, size, nullptr, created);
}

std::unique_ptr<SharedMemory> SharedMemory::OpenOrCreateWith(const std::string& name, size_t size,
                                                             const std::function<void(void* data)>& initialise,
                                                             bool* created) {
  if (created) *created = false;
  if (size == 0 || size > (SIZE_MAX >> 1)) return nullptr;
  const std::string segment = SegmentName(name);
  if (segment.size() > 256 || segment.find('/', 1) != std::string::npos) return nullptr;
  const size_t total = kHeaderSize + size;

  // The name may be removed between our open and our lock (its last user closing): then
  // the descriptor names a dead segment and we start over.
  for (int attempt = 0; attempt < 1000; ++attempt) {
    int fd = shm_open(segment.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0 && errno == EEXIST) {
      fd = shm_open(segment.c_str(), O_RDWR | O_CLOEXEC, 0600);
      if (fd < 0 && errno == ENOENT) continue;
    }
    if (fd < 0) return nullptr;
    std::unique_ptr<SharedMemory> memory(new SharedMemory());
    memory->m_fd = fd;  // closed by the destructor from here on
    memory->m_name = segment;
    FileLock lock(fd);
    struct stat st{};
    if (!lock.Locked() || fstat(fd, &st) != 0) return nullptr;
    if (st.st_nlink == 0) continue;
    if (!OwnedByUs(st)) return nullptr;
    size_t length = static_cast<size_t>(st.st_size);
    if (length < total) {
      // Grows zero-filled; a segment is never shrunk under another module's view.
      if (ftruncate(fd, static_cast<off_t>(total)) != 0) return nullptr;
      length = total;
    }
    void* mapping = mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (mapping == MAP_FAILED) return nullptr;
    memory->m_mapping = mapping;
    memory->m_mappingSize = length;
    memory->m_data = static_cast<char*>(mapping) + kHeaderSize;
    memory->m_size = size;

    auto* header = static_cast<SegmentHeader*>(mapping);
    const uint64_t process = static_cast<uint64_t>(getpid());
    const uint64_t startTime = ProcessStartTime();
    // Ours when we made it, or when it belongs to a process that still runs (a process
    // opening another's segment by name shares it). Anything else is a leftover.
    bool fresh = header->magic != kMagic;
    if (!fresh && header->ownerProcess == process) {
      fresh = header->ownerStartTime != startTime;  // an earlier process with our id
    } else if (!fresh) {
      fresh = kill(static_cast<pid_t>(header->ownerProcess), 0) != 0 && errno == ESRCH;
    }
    if (fresh) {
      std::memset(mapping, 0, length);
      header->magic = kMagic;
      header->ownerProcess = process;
      header->ownerStartTime = startTime;
      if (initialise) initialise(memory->m_data);
      if (created) *created = true;
    }
    ++header->users;
    return memory;
  }
  return nullptr;
}

SharedMemory::~SharedMemory() {
  if (m_fd < 0) return;
  {
    FileLock lock(m_fd);
    struct stat st{};
    if (m_mapping && lock.Locked()) {
      auto* header = static_cast<SegmentHeader*>(m_mapping);
      if (header->users > 0) --header->users;
      // While we hold the lock and the segment is still linked, the name is ours to remove.
      if (header->users == 0 && fstat(m_fd, &st) == 0 && st.st_nlink > 0) shm_unlink(m_name.c_str());
    }
    if (m_mapping) munmap(m_mapping, m_mappingSize);
  }
  close(m_fd);
}

bool SharedMemory::Unlink(const std::string& name) {
  const std::string segment = SegmentName(name);
  int fd = shm_open(segment.c_str(), O_RDWR | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  bool removed = false;
  {
    FileLock lock(fd);
    struct stat st{};
    if (lock.Locked() && fstat(fd, &st) == 0 && st.st_nlink > 0 && OwnedByUs(st)) {
      removed = shm_unlink(segment.c_str()) == 0;
    }
  }
  close(fd);
  return removed;
}

}  // namespace plat
