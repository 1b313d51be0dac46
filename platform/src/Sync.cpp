#include "platform/Sync.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <mutex>

#include "RecursiveLock.h"
#include "TimedWait.h"
#include "platform/SharedMemory.h"
#include "platform/Thread.h"

namespace plat {

// ---- Event ----

struct Event::Impl {
  std::mutex lock;
  std::condition_variable changed;
  bool manualReset;
  bool set;
  int waiters = 0;   // threads blocked in Wait of an auto-reset event
  int releases = 0;  // Sets handed to blocked waiters and not yet taken; never above waiters
};

Event::Event(bool manualReset, bool initiallySet) : m_impl(std::make_unique<Impl>()) {
  m_impl->manualReset = manualReset;
  m_impl->set = initiallySet;
}

Event::~Event() = default;

void Event::Set() {
  std::lock_guard<std::mutex> guard(m_impl->lock);
  if (!m_impl->manualReset && m_impl->releases < m_impl->waiters) {
    ++m_impl->releases;
  } else {
    m_impl->set = true;
  }
  m_impl->changed.notify_all();
}

void Event::Reset() {
  std::lock_guard<std::mutex> guard(m_impl->lock);
  m_impl->set = false;
}

WaitResult Event::Wait(DWORD timeoutMs) {
  std::unique_lock<std::mutex> guard(m_impl->lock);
  Impl& impl = *m_impl;
  if (impl.manualReset) return WaitUntilReady(guard, impl.changed, timeoutMs, [&] { return impl.set; });
  if (impl.set) {
    impl.set = false;
    return WaitResult::Signaled;
  }
  ++impl.waiters;
  WaitResult result = WaitUntilReady(guard, impl.changed, timeoutMs, [&] { return impl.releases > 0 || impl.set; });
  --impl.waiters;
  if (result == WaitResult::Signaled) {
    if (impl.releases > 0) {
      --impl.releases;
    } else {
      impl.set = false;
    }
  }
  return result;
}

bool Event::IsSet() const {
  std::lock_guard<std::mutex> guard(m_impl->lock);
  return m_impl->set;
}

// ---- Semaphore ----

struct Semaphore::Impl {
  std::mutex lock;
  std::condition_variable changed;
  LONG count;
  LONG maximum;
};

Semaphore::Semaphore(LONG initialCount, LONG maximumCount) : m_impl(std::make_unique<Impl>()) {
  m_impl->maximum = std::max<LONG>(maximumCount, 1);
  m_impl->count = std::clamp<LONG>(initialCount, 0, m_impl->maximum);
}

Semaphore::~Semaphore() = default;

WaitResult Semaphore::Wait(DWORD timeoutMs) {
  std::unique_lock<std::mutex> guard(m_impl->lock);
  Impl& impl = *m_impl;
  WaitResult result = WaitUntilReady(guard, impl.changed, timeoutMs, [&] { return impl.count > 0; });
  if (result == WaitResult::Signaled) --impl.count;
  return result;
}

bool Semaphore::Release(LONG count, LONG* previous) {
  std::lock_guard<std::mutex> guard(m_impl->lock);
  Impl& impl = *m_impl;
  if (count <= 0 || impl.count > impl.maximum - count) return false;
  if (previous) *previous = impl.count;
  impl.count += count;
  if (count == 1) {
    impl.changed.notify_one();
  } else {
    impl.changed.notify_all();
  }
  return true;
}

// ---- Mutex ----

namespace {

// A mutex with its owner: Release by a thread that does not own it is refused here, before
// the pthread call (which would answer EPERM but counts as misuse to the thread checkers).
// Lives in the shared segment for a named mutex, so every module sees the same owner.
struct MutexState {
  pthread_mutex_t lock;
  std::atomic<DWORD> owner;  // CurrentThreadId() of the owner, 0 when free
  DWORD depth;               // changed only by the owner
};

}  // namespace

struct Mutex::Impl {
  MutexState own;                        // an unnamed mutex
  MutexState* state = nullptr;           // own, or the one in the shared segment
  std::unique_ptr<SharedMemory> shared;  // holds a named mutex
};

Mutex::Mutex(bool initiallyOwned) : m_impl(std::make_unique<Impl>()) {
  m_impl->own.owner = 0;
  m_impl->own.depth = 0;
  if (InitRecursiveLock(&m_impl->own.lock, false)) {
    m_impl->state = &m_impl->own;
    if (initiallyOwned) Wait(INFINITE);
  }
}

Mutex::Mutex(NamedTag) : m_impl(std::make_unique<Impl>()) {}

Mutex::~Mutex() {
  if (m_impl->state == &m_impl->own) pthread_mutex_destroy(&m_impl->own.lock);
  // A named mutex stays initialised in its segment for the other modules; the segment
  // goes away with its last user.
}

std::string Mutex::SegmentName(const std::string& name) {
  // Letters, digits and "._-" stay; every other byte (the "\" of "Global\x" included) is
  // written as %XX, so that any name gives a valid segment name of its own.
  std::string escaped;
  for (unsigned char c : name) {
    bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
                 c == '_' || c == '-';
    if (plain) {
      escaped.push_back(static_cast<char>(c));
    } else {
      char hex[4];
      std::snprintf(hex, sizeof hex, "%%%02X", c);
      escaped += hex;
    }
  }
  char process[16];
  std::snprintf(process, sizeof process, "%08X", static_cast<unsigned>(getpid()));
  if (escaped.size() > 200) {
    // Too long for a segment name: a 64-bit FNV-1a hash of the name stands in for it.
    uint64_t hash = 0xCBF29CE484222325ull;
    for (unsigned char c : name) hash = (hash ^ c) * 0x100000001B3ull;
    char digest[24];
    std::snprintf(digest, sizeof digest, "#%016llX", static_cast<unsigned long long>(hash));
    escaped = escaped.substr(0, 100) + digest;
  }
  return "/tm-mutex." + escaped + "." + process;
}

std::unique_ptr<Mutex> Mutex::OpenNamed(const std::string& name, bool initiallyOwned) {
  bool created = false;
  bool initialised = true;
  auto segment = SharedMemory::OpenOrCreateWith(
      SegmentName(name), sizeof(MutexState),
      [&](void* data) { initialised = InitRecursiveLock(&static_cast<MutexState*>(data)->lock, true); }, &created);
  if (!segment || !initialised) return nullptr;
  std::unique_ptr<Mutex> mutex(new Mutex(NamedTag{}));
  mutex->m_impl->state = static_cast<MutexState*>(segment->Data());
  mutex->m_impl->shared = std::move(segment);
  if (created && initiallyOwned) mutex->Wait(INFINITE);
  return mutex;
}

WaitResult Mutex::Wait(DWORD timeoutMs) {
  MutexState* state = m_impl->state;
  if (!state) return WaitResult::Failed;
  WaitResult result = AcquireRecursiveLock(&state->lock, timeoutMs);
  if (result == WaitResult::Signaled && state->depth++ == 0) state->owner.store(CurrentThreadId());
  return result;
}

bool Mutex::Release() {
  MutexState* state = m_impl->state;
  if (!state || state->owner.load() != CurrentThreadId()) return false;
  if (--state->depth == 0) state->owner.store(0);
  return ReleaseRecursiveLock(&state->lock);
}

// ---- CriticalSection ----

struct CriticalSection::Impl {
  pthread_mutex_t lock;
  bool ready = false;
};

CriticalSection::CriticalSection() : m_impl(std::make_unique<Impl>()) {
  m_impl->ready = InitRecursiveLock(&m_impl->lock, false);
}

CriticalSection::~CriticalSection() {
  if (m_impl->ready) pthread_mutex_destroy(&m_impl->lock);
}

void CriticalSection::Enter() {
  if (m_impl->ready) AcquireRecursiveLock(&m_impl->lock, INFINITE);
}

bool CriticalSection::TryEnter() {
  return m_impl->ready && AcquireRecursiveLock(&m_impl->lock, 0) == WaitResult::Signaled;
}

void CriticalSection::Leave() {
  if (m_impl->ready) ReleaseRecursiveLock(&m_impl->lock);
}

}  // namespace plat
