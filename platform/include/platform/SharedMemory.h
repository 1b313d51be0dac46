#pragma once
// Named POSIX shared memory (mode 0600, no backing file), for state that must be one per
// process across modules: the module table, named mutexes.
#include <cstddef>
#include <memory>
#include <string>

namespace plat {

class SharedMemory {
 public:
  // Opens the segment "name" (a leading "/" is added) or creates it zero-filled with the
  // given size. created tells which happened. nullptr on failure.
  static std::unique_ptr<SharedMemory> OpenOrCreate(const std::string& name, size_t size, bool* created = nullptr);
  ~SharedMemory();  // unmaps; the segment is unlinked by Unlink or at process exit cleanup
  SharedMemory(const SharedMemory&) = delete;
  SharedMemory& operator=(const SharedMemory&) = delete;
  void* Data() const { return m_data; }
  size_t Size() const { return m_size; }
  static bool Unlink(const std::string& name);

 private:
  SharedMemory() = default;
  void* m_data = nullptr;
  size_t m_size = 0;
};

}  // namespace plat
