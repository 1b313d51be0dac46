#pragma once
// AttributeValue: the byte block of a DATA attribute. Blocks of 61440 bytes or more (and
// blocks made with the aligned flag) start on a 4096-byte boundary; the bytes start zeroed.
// Reading the size and the data pointer takes the value's own lock.
#include <mutex>

#include "platform/Types.h"

class AttributeValue {
 public:
  static constexpr ULONG kAlignment = 4096;
  static constexpr ULONG kAlignedFromSize = 0xF000;  // 61440

  // A size of 0 leaves no block. Check Valid(): the block may not have been allocated.
  explicit AttributeValue(ULONG size, bool aligned = false);
  virtual ~AttributeValue();
  AttributeValue(const AttributeValue&) = delete;
  AttributeValue& operator=(const AttributeValue&) = delete;

  bool Valid() const { return m_size == 0 || m_data != nullptr; }
  ULONG Size() const;
  BYTE* Data() const;
  ULONG Alignment() const { return m_alignment; }

 private:
  ULONG m_size = 0;
  BYTE* m_data = nullptr;
  BYTE* m_block = nullptr;  // owned, from the module's heap
  ULONG m_blockSize = 0;
  ULONG m_alignOffset = 0;
  ULONG m_alignment = 0;
  mutable std::mutex m_lock;
};
