// The process-wide shared allocator, kept in a module global guarded by one lock.
#include "runtime/SharedAllocator.h"

#include <cstdlib>
#include <mutex>

#include "runtime/ClassIds.h"
#include "runtime/InterfacePtr.h"
#include "runtime/ObjectRuntime.h"
#include "runtime/ResultCodes.h"

namespace {

std::mutex& AllocatorLock() {
  static std::mutex lock;
  return lock;
}

InterfacePtr<ISharedAllocator>& AllocatorGlobal() {
  static InterfacePtr<ISharedAllocator>* global = new InterfacePtr<ISharedAllocator>();  // lives to process end
  return *global;
}

// The kept allocator, created on first use; empty with the creation's result otherwise.
InterfacePtr<ISharedAllocator> Acquire(HRESULT* result) {
  std::lock_guard<std::mutex> guard(AllocatorLock());
  InterfacePtr<ISharedAllocator>& global = AllocatorGlobal();
  *result = 0;
  if (!global) {
    InterfacePtr<ISharedAllocator> created;
    HRESULT hr = BoCreate<ISharedAllocator>(CLSID_SharedAllocator, created.Put());
    if (hr == 0 && !created) hr = BO_E_NOTCREATED;
    if (hr != 0) {
      *result = hr;
      return nullptr;
    }
    global = std::move(created);
  }
  return global;
}

}  // namespace

HRESULT GetSharedAllocator(ISharedAllocator** out) {
  HRESULT hr = 0;
  InterfacePtr<ISharedAllocator> allocator = Acquire(&hr);
  if (hr != 0) return hr;
  if (out) *out = allocator.Detach();
  return 0;
}

void* SharedAlloc(ULONG bytes) {
  HRESULT hr = 0;
  InterfacePtr<ISharedAllocator> allocator = Acquire(&hr);
  if (!allocator) return nullptr;
  return allocator->Alloc(bytes);
}

HRESULT SharedFree(void* p) {
  if (!p) return 0;
  HRESULT hr = 0;
  InterfacePtr<ISharedAllocator> allocator = Acquire(&hr);
  if (!allocator) {
    std::free(p);
    return hr;
  }
  return allocator->Free(p);
}

void ReleaseSharedAllocator() {
  InterfacePtr<ISharedAllocator> dropped;
  {
    std::lock_guard<std::mutex> guard(AllocatorLock());
    dropped = std::move(AllocatorGlobal());
  }
}
