#pragma once
// Private to the runtime helpers: a copy handed out by a container, freed through that
// container's ISharedAllocator::Free when the holder goes.
#include "runtime/AttributeContainer.h"

template <class T>
class ContainerCopy {
 public:
  explicit ContainerCopy(ISharedAllocator* owner) : m_owner(owner) {}
  ~ContainerCopy() {
    if (m_p) m_owner->Free(m_p);
  }
  ContainerCopy(const ContainerCopy&) = delete;
  ContainerCopy& operator=(const ContainerCopy&) = delete;
  T** Put() { return &m_p; }
  T* Get() const { return m_p; }

 private:
  ISharedAllocator* m_owner;  // not owned
  T* m_p = nullptr;
};
