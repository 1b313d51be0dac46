// The process-wide shared allocator, kept in a module global guarded by one lock.
#include "runtime/SharedAllocator.h"

#include <cstdlib>

#include "runtime/ClassIds.h"
#include "runtime/InterfacePtr.h"
#include "runtime/ProcessGlobal.h"
#include "runtime/ObjectRuntime.h"
#include "runtime/ResultCodes.h"

namespace {

constinit ProcessGlobal<ISharedAllocator> g_allocator;

// The kept allocator, created on first use; empty with the creation's result otherwise.
InterfacePtr<ISharedAllocator> Acquire(HRESULT* result) {
  InterfacePtr<ISharedAllocator> allocator;
  *result = g_allocator.Acquire(allocator, [](ISharedAllocator** made) {
    return BoCreate<ISharedAllocator>(CLSID_SharedAllocator, made);
  });
  return allocator;
}

}  // namespace

HRESULT GetSharedAllocator(ISharedAllocator** out) {
  HRESULT hr = BO_OK;
  InterfacePtr<ISharedAllocator> allocator = Acquire(&hr);
  if (hr != BO_OK) return hr;
  if (out) *out = allocator.Detach();
  return BO_OK;
}

void* SharedAlloc(ULONG bytes) {
  HRESULT hr = BO_OK;
  InterfacePtr<ISharedAllocator> allocator = Acquire(&hr);
  if (!allocator) return nullptr;
  return allocator->Alloc(bytes);
}

HRESULT SharedFree(void* p) {
  if (!p) return BO_OK;
  HRESULT hr = BO_OK;
  InterfacePtr<ISharedAllocator> allocator = Acquire(&hr);
  if (!allocator) {
    std::free(p);
    return hr;
  }
  return allocator->Free(p);
}

void ReleaseSharedAllocator() { g_allocator.Release(); }
