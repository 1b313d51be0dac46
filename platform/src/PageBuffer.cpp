/*
 * Owns page-aligned, zero-filled memory mapped straight from the system. One object holds a
 * mapping at a time: a move empties the source, and destruction or move assignment unmaps what the
 * target held.
 */
#include "platform/PageBuffer.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <utility>

namespace plat {

size_t PageBuffer::PageSize() {
  static const size_t size = [] {
    long page = sysconf(_SC_PAGESIZE);
    return page > 0 ? static_cast<size_t>(page) : size_t{4096};
  }();
  return size;
}

PageBuffer::PageBuffer(size_t size) {
  if (size == 0) size = 1;
  const size_t page = PageSize();
  // Rounding up below could wrap around for such a size, so nothing is mapped.
  if (size > SIZE_MAX - page) return;
  // With 4096-byte pages, 4097 becomes 8192; munmap needs this length, while m_size keeps the
  // unrounded one.
  const size_t mapped = (size + page - 1) / page * page;
  void* data = mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (data == MAP_FAILED) return;
  m_data = data;
  m_size = size;
  m_mapped = mapped;
}

PageBuffer::~PageBuffer() { Release(); }

PageBuffer::PageBuffer(PageBuffer&& other) noexcept
    : m_data(std::exchange(other.m_data, nullptr)),
      m_size(std::exchange(other.m_size, 0)),
      m_mapped(std::exchange(other.m_mapped, 0)) {}

PageBuffer& PageBuffer::operator=(PageBuffer&& other) noexcept {
  if (this != &other) {
    Release();
    m_data = std::exchange(other.m_data, nullptr);
    m_size = std::exchange(other.m_size, 0);
    m_mapped = std::exchange(other.m_mapped, 0);
  }
  return *this;
}

void PageBuffer::Release() {
  if (m_data) munmap(m_data, m_mapped);
  m_data = nullptr;
  m_size = 0;
  m_mapped = 0;
}

}  // namespace plat
