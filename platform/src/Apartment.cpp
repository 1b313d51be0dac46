#include "platform/Apartment.h"

#include <pthread.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <memory>

#include "platform/SharedMemory.h"

namespace plat {

namespace {

// The per-thread state is one thread-specific slot whose key every module of the process
// shares, so that an enter in one module counts for the others on the same thread, as
// CoInitializeEx does. The first module makes the key and leaves it in shared memory.
struct SharedKey {
  pthread_key_t key;
  int32_t valid;
};

std::unique_ptr<SharedMemory> g_keySegment;  // kept while this module is loaded

pthread_key_t MakeKey() {
  char name[48];
  std::snprintf(name, sizeof name, "/tm-apartment.%08X", static_cast<unsigned>(getpid()));
  g_keySegment = SharedMemory::OpenOrCreateWith(name, sizeof(SharedKey), [](void* data) {
    auto* shared = static_cast<SharedKey*>(data);
    shared->valid = pthread_key_create(&shared->key, nullptr) == 0;
  });
  if (g_keySegment && static_cast<SharedKey*>(g_keySegment->Data())->valid) {
    return static_cast<SharedKey*>(g_keySegment->Data())->key;
  }
  // Without shared memory the count is this module's own.
  pthread_key_t own{};
  pthread_key_create(&own, nullptr);
  return own;
}

pthread_key_t Key() {
  static const pthread_key_t key = MakeKey();
  return key;
}

// The slot holds depth * 4 + kind (1 multithreaded, 2 apartment-threaded); 0 when outside.
constexpr uintptr_t kMultithreaded = 1;
constexpr uintptr_t kApartmentThreaded = 2;

uintptr_t Load() { return reinterpret_cast<uintptr_t>(pthread_getspecific(Key())); }
void Store(uintptr_t value) { pthread_setspecific(Key(), reinterpret_cast<void*>(value)); }

}  // namespace

HRESULT CoInitializeEx(void* /*reserved*/, DWORD coinit) {
  const uintptr_t kind = (coinit & COINIT_APARTMENTTHREADED) ? kApartmentThreaded : kMultithreaded;
  const uintptr_t state = Load();
  const uintptr_t depth = state >> 2;
  if (depth == 0) {
    Store((1u << 2) | kind);
    return S_OK;
  }
  if ((state & 3) != kind) return RPC_E_CHANGED_MODE;
  Store(((depth + 1) << 2) | kind);
  return S_FALSE;
}

void CoUninitialize() {
  const uintptr_t state = Load();
  const uintptr_t depth = state >> 2;
  if (depth == 0) return;  // an unbalanced leave changes nothing
  Store(depth == 1 ? 0 : (((depth - 1) << 2) | (state & 3)));
}

int ApartmentDepth() { return static_cast<int>(Load() >> 2); }

}  // namespace plat
