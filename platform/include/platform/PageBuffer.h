#pragma once
// Page-aligned, zero-filled memory straight from the system's page allocator (mmap), for
// buffers handed to the wave output and for level scans. Not copyable; movable.
#include <cstddef>

namespace plat {

class PageBuffer {
 public:
  PageBuffer() = default;
  // A size of 0 is taken as 1. Data() is null when the memory cannot be had.
  explicit PageBuffer(size_t size);
  ~PageBuffer();
  PageBuffer(PageBuffer&& other) noexcept;
  PageBuffer& operator=(PageBuffer&& other) noexcept;
  PageBuffer(const PageBuffer&) = delete;
  PageBuffer& operator=(const PageBuffer&) = delete;

  void* Data() const { return m_data; }
  size_t Size() const { return m_size; }  // as asked for (the mapping is whole pages)
  explicit operator bool() const { return m_data != nullptr; }
  void Release();  // gives the memory back now

  static size_t PageSize();

 private:
  void* m_data = nullptr;
  size_t m_size = 0;
  size_t m_mapped = 0;
};

}  // namespace plat
