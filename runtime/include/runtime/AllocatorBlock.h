#pragma once
// AllocatorBlock<T>: owns a block of memory that an object handed out through an out
// parameter (attribute getters' copies, the error-text service's texts, SharedAlloc) and
// frees it when the owner goes, through the Free of the object that handed it out, or
// through the shared allocator when no object is named.
//
//   AllocatorBlock<ULONG> values(source);
//   ULONG count = 0;
//   if (source->GetLongArray(id, values.Put(), &count) != BO_OK) return ...;
//   target->SetLongArray(id, values.Get(), count);
#include <cstddef>
#include <utility>

#include "runtime/AttributeContainer.h"
#include "runtime/SharedAllocator.h"

template <class T>
class AllocatorBlock {
 public:
  // Freed through SharedFree.
  AllocatorBlock() = default;
  // Freed through owner's Free; owner is not held and must outlive the block.
  explicit AllocatorBlock(ISharedAllocator* owner) : m_owner(owner) {}
  ~AllocatorBlock() { Reset(); }
  AllocatorBlock(const AllocatorBlock&) = delete;
  AllocatorBlock& operator=(const AllocatorBlock&) = delete;
  AllocatorBlock(AllocatorBlock&& other) noexcept
      : m_owner(other.m_owner), m_p(std::exchange(other.m_p, nullptr)) {}
  AllocatorBlock& operator=(AllocatorBlock&& other) noexcept {
    if (this != &other) {
      Reset();
      m_owner = other.m_owner;
      m_p = std::exchange(other.m_p, nullptr);
    }
    return *this;
  }

  // Address of the pointer for out parameters; a block already held is freed first.
  T** Put() {
    Reset();
    return &m_p;
  }
  T* Get() const { return m_p; }
  T& operator[](size_t i) const { return m_p[i]; }
  explicit operator bool() const { return m_p != nullptr; }
  // Hands the block to the caller, who frees it through the same allocator.
  T* Release() { return std::exchange(m_p, nullptr); }
  // Frees the block now.
  void Reset() {
    T* p = std::exchange(m_p, nullptr);
    if (!p) return;
    if (m_owner) {
      m_owner->Free(p);
    } else {
      SharedFree(p);
    }
  }

 private:
  ISharedAllocator* m_owner = nullptr;  // not owned
  T* m_p = nullptr;
};
