#pragma once
// A process-wide object of a module (the shared allocator, the engine root, the error-text
// service): made on first use under a lock, retried after a failed creation, released by the
// module's detach work. The holder is constant-initialised and trivially destructible, so it
// is usable at any point of start-up and shutdown, and it owns nothing a module unload could
// strand.
#include <mutex>
#include <type_traits>
#include <utility>

#include "runtime/InterfacePtr.h"
#include "runtime/ResultCodes.h"

template <class I>
class ProcessGlobal {
 public:
  constexpr ProcessGlobal() = default;
  ProcessGlobal(const ProcessGlobal&) = delete;
  ProcessGlobal& operator=(const ProcessGlobal&) = delete;

  // The kept object into out; create(I**) makes it when there is none yet.
  template <class Create>
  HRESULT Acquire(InterfacePtr<I>& out, Create&& create) {
    std::lock_guard<std::mutex> guard(m_lock);
    if (!m_object) {
      InterfacePtr<I> made;
      HRESULT hr = create(made.Put());
      if (hr != BO_OK) return hr;
      if (!made) return BO_E_NOTCREATED;
      m_object = made.Detach();
    }
    out.Assign(m_object);
    return BO_OK;
  }

  // Clears the global first, then releases the object outside the lock.
  void Release() {
    I* old = nullptr;
    {
      std::lock_guard<std::mutex> guard(m_lock);
      old = std::exchange(m_object, nullptr);
    }
    if (old) old->Release();
  }

 private:
  std::mutex m_lock;
  I* m_object = nullptr;  // one reference while set
};

static_assert(std::is_trivially_destructible_v<ProcessGlobal<IBoUnknown>>);
