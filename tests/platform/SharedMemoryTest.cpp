/*
 * Exercises SharedMemory against the system's real POSIX shared memory, looking at the same names
 * from outside through shm_open and stat on /dev/shm. The tests follow a segment's name from
 * creation to the close of its last view, to an unlink or to the end of the process that made it,
 * and check which requests and existing segments are refused. Segments that are meant to come into
 * being carry the process id in their names, so test processes running side by side do not meet.
 * Views are held in unique_ptrs, and many checks depend on the order in which these are reset.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <vector>

#include "platform/SharedMemory.h"
#include "platform/Thread.h"

using namespace plat;

namespace {

// In process 42 the base "x" gives "x.42". The id is read at the call, so parent and child of a
// fork share a name only if it was made before the fork.
std::string UniqueName(const char* base) { return std::string(base) + "." + std::to_string(getpid()); }

// Asks the system directly, so that looking does not count as one more user of the segment.
// Without O_CREAT the call cannot make what it looks for; any failure to open reads as absent.
bool NameExists(const std::string& name) {
  int fd = shm_open(("/" + name).c_str(), O_RDONLY, 0);
  if (fd < 0) return false;
  close(fd);
  return true;
}

}  // namespace

TEST(SharedMemoryTest, OneSegmentPerNameUntilItsLastUserCloses) {
  const std::string name = UniqueName("tm-shmtest-share");
  bool created = false;
  auto first = SharedMemory::OpenOrCreate(name, 4096, &created);
  ASSERT_NE(first, nullptr);
  EXPECT_TRUE(created);
  EXPECT_EQ(first->Size(), 4096u);
  const auto* bytes = static_cast<const unsigned char*>(first->Data());
  EXPECT_EQ(std::count(bytes, bytes + 4096, 0), 4096);
  // A mapping begins on a page boundary, so this checks that whatever Data() may add to it stays a
  // multiple of 16.
  EXPECT_EQ(reinterpret_cast<uintptr_t>(first->Data()) % 16, 0u);
  // The 13 bytes are the twelve characters and the terminator, which the string comparison through
  // the second view needs.
  std::memcpy(first->Data(), "module table", 13);

  // The leading slash is optional: this must reach the segment that was made without it.
  auto second = SharedMemory::OpenOrCreate("/" + name, 4096, &created);
  ASSERT_NE(second, nullptr);
  EXPECT_FALSE(created);
  EXPECT_STREQ(static_cast<const char*>(second->Data()), "module table");

  struct stat st{};
  ASSERT_EQ(stat(("/dev/shm/" + name).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  first.reset();
  EXPECT_TRUE(NameExists(name));
  second.reset();
  EXPECT_FALSE(NameExists(name));
  auto fresh = SharedMemory::OpenOrCreate(name, 4096, &created);
  ASSERT_NE(fresh, nullptr);
  EXPECT_TRUE(created);
  EXPECT_EQ(static_cast<const char*>(fresh->Data())[0], 0);
}

TEST(SharedMemoryTest, UnlinkKeepsMappedViews) {
  const std::string name = UniqueName("tm-shmtest-unlink");
  auto view = SharedMemory::OpenOrCreate(name, 64);
  ASSERT_NE(view, nullptr);
  static_cast<char*>(view->Data())[0] = 'x';
  // Unlink takes away the name only. The mapping stays usable until it is unmapped, and a second
  // Unlink finds nothing to remove.
  EXPECT_TRUE(SharedMemory::Unlink(name));
  EXPECT_FALSE(SharedMemory::Unlink(name));
  EXPECT_EQ(static_cast<char*>(view->Data())[0], 'x');
  bool created = false;
  // From here two segments exist side by side, the old one without a name and the new one that
  // holds it.
  auto other = SharedMemory::OpenOrCreate(name, 64, &created);
  ASSERT_NE(other, nullptr);
  EXPECT_TRUE(created);
  view.reset();  // the old view's last close must not remove the new segment's name
  EXPECT_TRUE(NameExists(name));
}

TEST(SharedMemoryTest, ConcurrentOpenersInitialiseOnce) {
  const std::string name = UniqueName("tm-shmtest-race");
  std::atomic<int> initialisations{0};
  // Sized in advance, so that each thread writes its own slot and nothing is reallocated under the
  // others.
  std::vector<std::unique_ptr<SharedMemory>> views(8);
  std::vector<std::unique_ptr<Thread>> threads;
  // A manual-reset event: one Set lets all eight threads go at nearly the same time, which an
  // auto-reset event would not.
  Event go(true, false);
  for (size_t i = 0; i < views.size(); ++i) {
    threads.push_back(Thread::Start([&, i]() -> DWORD {
      go.Wait(INFINITE);
      views[i] = SharedMemory::OpenOrCreateWith(name, sizeof(uint32_t), [&](void* data) {
        ++initialisations;
        *static_cast<uint32_t*>(data) = 0xC0FFEE;
      });
      return 0;
    }));
  }
  go.Set();
  for (auto& thread : threads) thread->Wait(INFINITE);
  EXPECT_EQ(initialisations.load(), 1);
  for (auto& view : views) {
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(*static_cast<uint32_t*>(view->Data()), 0xC0FFEEu);
  }
  *static_cast<uint32_t*>(views[0]->Data()) = 7;
  // Equal start values could also come from eight separate copies; a write through one view that
  // shows in another proves one memory.
  EXPECT_EQ(*static_cast<uint32_t*>(views[7]->Data()), 7u);
}

TEST(SharedMemoryTest, LeftoversAndForeignSegmentsAreNotTrusted) {
  // A segment with the name but not our marks (an earlier process with the same id) is
  // started afresh.
  const std::string stale = UniqueName("tm-shmtest-stale");
  int fd = shm_open(("/" + stale).c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
  ASSERT_GE(fd, 0);
  std::vector<unsigned char> junk(512, 0xAB);
  ASSERT_EQ(write(fd, junk.data(), junk.size()), static_cast<ssize_t>(junk.size()));
  close(fd);
  bool created = false;
  auto view = SharedMemory::OpenOrCreate(stale, 256, &created);
  ASSERT_NE(view, nullptr);
  EXPECT_TRUE(created);
  const auto* bytes = static_cast<const unsigned char*>(view->Data());
  EXPECT_EQ(std::count(bytes, bytes + 256, 0), 256);
  view.reset();

  // One that others may read is refused.
  const std::string open = UniqueName("tm-shmtest-open");
  fd = shm_open(("/" + open).c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
  ASSERT_GE(fd, 0);
  // The mode is set with fchmod because the umask would filter a mode given to shm_open.
  ASSERT_EQ(fchmod(fd, 0644), 0);
  close(fd);
  EXPECT_EQ(SharedMemory::OpenOrCreate(open, 64), nullptr);
  // No view was opened, so nothing else would take this name away.
  shm_unlink(("/" + open).c_str());
}

TEST(SharedMemoryTest, SegmentOfARunningProcessIsSharedOfAnEndedOneRenewed) {
  const std::string name = UniqueName("tm-shmtest-child");
  int toParent[2];
  int toChild[2];
  ASSERT_EQ(pipe(toParent), 0);
  ASSERT_EQ(pipe(toChild), 0);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The child makes the segment, reports, waits for the word to end, and ends without
    // closing it (as a crashed process would).
    auto memory = SharedMemory::OpenOrCreate(name, 64);
    if (memory) static_cast<char*>(memory->Data())[0] = 'z';
    char byte = memory ? 'y' : 'n';
    (void)!write(toParent[1], &byte, 1);
    (void)!read(toChild[0], &byte, 1);
    // Letting go of the pointer without deleting it skips the destructor, and _exit skips the exit
    // handlers, so the segment is left as it is.
    memory.release();
    _exit(0);
  }
  char byte = 0;
  ASSERT_EQ(read(toParent[0], &byte, 1), 1);
  ASSERT_EQ(byte, 'y');
  // Starts as true, so that the false expected below must have been written by the call.
  bool created = true;
  auto shared = SharedMemory::OpenOrCreate(name, 64, &created);
  ASSERT_NE(shared, nullptr);
  EXPECT_FALSE(created);
  EXPECT_EQ(static_cast<char*>(shared->Data())[0], 'z');
  // The parent lets go while the child still lives; otherwise its own view would keep the segment
  // in use past the child's end.
  shared.reset();
  ASSERT_EQ(write(toChild[1], &byte, 1), 1);
  int status = 0;
  // An ended child keeps its process id until it is waited for, so it must be reaped before the
  // segment can count as left behind.
  ASSERT_EQ(waitpid(child, &status, 0), child);
  for (int fd : {toParent[0], toParent[1], toChild[0], toChild[1]}) close(fd);

  auto renewed = SharedMemory::OpenOrCreate(name, 64, &created);
  ASSERT_NE(renewed, nullptr);
  EXPECT_TRUE(created);
  EXPECT_EQ(static_cast<char*>(renewed->Data())[0], 0);
}

TEST(SharedMemoryTest, RefusesBadRequests) {
  EXPECT_EQ(SharedMemory::OpenOrCreate("tm-shmtest-zero", 0), nullptr);
  // Only a leading slash is accepted; one inside the name is refused. The 300 characters below
  // exceed the 255 a file name may have.
  EXPECT_EQ(SharedMemory::OpenOrCreate("tm-shmtest/nested", 64), nullptr);
  EXPECT_EQ(SharedMemory::OpenOrCreate(std::string(300, 'n'), 64), nullptr);
}
