#pragma once
// Named POSIX shared memory (mode 0600, no backing file), for state that must be one per
// process across modules: the module table, named mutexes.
//
// A segment behaves like a Windows named file mapping: every OpenOrCreate of the same name
// in the process maps the same zero-filled memory, and the name goes away when the last
// SharedMemory of it is destroyed. Opening, first initialisation and the last close are
// serialised by a lock on the segment itself, so two modules opening a name at the same time
// never see half-made memory. A segment left behind by a process that has ended (also an
// earlier process whose id we now have) is started afresh; a segment owned by another user,
// or open to others, is refused.
#include <cstddef>
#include <functional>
#include <memory>
#include <string>

namespace plat {

class SharedMemory {
 public:
  // Opens the segment "name" (a leading "/" is added) or creates it zero-filled with the
  // given size. created tells which happened. nullptr on failure.
  static std::unique_ptr<SharedMemory> OpenOrCreate(const std::string& name, size_t size, bool* created = nullptr);
  // As OpenOrCreate; initialise runs on the fresh zero-filled memory while the segment is
  // still locked, before any other opener can see it (e.g. to set up a process-shared mutex).
  static std::unique_ptr<SharedMemory> OpenOrCreateWith(const std::string& name, size_t size,
                                                        const std::function<void(void* data)>& initialise,
                                                        bool* created = nullptr);
  ~SharedMemory();  // unmaps; the last one of a name removes the name
  SharedMemory(const SharedMemory&) = delete;
  SharedMemory& operator=(const SharedMemory&) = delete;
  void* Data() const { return m_data; }
  size_t Size() const { return m_size; }
  // Removes the name now; views already mapped stay valid. False when there is none.
  static bool Unlink(const std::string& name);

 private:
  SharedMemory() = default;
  void* m_data = nullptr;
  size_t m_size = 0;
  void* m_mapping = nullptr;  // the whole mapping, our header first
  size_t m_mappingSize = 0;
  int m_fd = -1;
  std::string m_name;
};

}  // namespace plat
