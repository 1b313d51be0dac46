#include "runtime/AttributeValue.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

AttributeValue::AttributeValue(ULONG size, bool aligned) : m_size(size) {
  if (size == 0) return;
  m_alignment = (aligned || size >= kAlignedFromSize) ? kAlignment : 0;
  m_blockSize = size + m_alignment;
  if (m_blockSize < size) return;  // wrapped: no block
  m_block = static_cast<BYTE*>(std::malloc(m_blockSize));
  if (!m_block) return;
  m_data = m_block;
  if (m_alignment != 0) {
    ULONG misalign = static_cast<ULONG>(reinterpret_cast<uintptr_t>(m_block) % m_alignment);
    if (misalign != 0) m_alignOffset = m_alignment - misalign;
    m_data = m_block + m_alignOffset;
  }
  std::memset(m_data, 0, size);
}

AttributeValue::~AttributeValue() { std::free(m_block); }

ULONG AttributeValue::Size() const {
  std::lock_guard<std::mutex> guard(m_lock);
  return m_size;
}

BYTE* AttributeValue::Data() const {
  std::lock_guard<std::mutex> guard(m_lock);
  return m_data;
}
