#pragma once
// UniqueHandle<T, Close>: owns one handle of a C interface (a cryptographic provider or key,
// a FILE*) and closes it with Close when the owner goes. The empty value is T{} (0 or null);
// Close is never called with it. What Close answers is dropped; where the close result
// matters (a written file), Release the handle and close it in the open.
//
//   using FilePtr = UniqueHandle<std::FILE*, CloseFile>;
//   FilePtr file(std::fopen(path, "rb"));
//   if (!file) return ...;
#include <utility>

template <class T, auto Close>
class UniqueHandle {
 public:
  UniqueHandle() = default;
  explicit UniqueHandle(T handle) : m_handle(handle) {}
  ~UniqueHandle() { Reset(); }
  UniqueHandle(const UniqueHandle&) = delete;
  UniqueHandle& operator=(const UniqueHandle&) = delete;
  UniqueHandle(UniqueHandle&& other) noexcept : m_handle(std::exchange(other.m_handle, T{})) {}
  UniqueHandle& operator=(UniqueHandle&& other) noexcept {
    if (this != &other) Reset(std::exchange(other.m_handle, T{}));
    return *this;
  }

  T Get() const { return m_handle; }
  explicit operator bool() const { return m_handle != T{}; }
  // Address of the handle for out parameters; a handle already held is closed first.
  T* Put() {
    Reset();
    return &m_handle;
  }
  // Hands the handle to the caller, who closes it.
  T Release() { return std::exchange(m_handle, T{}); }
  // Closes the held handle (when there is one) and holds handle instead.
  void Reset(T handle = T{}) {
    T old = std::exchange(m_handle, handle);
    if (old != T{}) Close(old);
  }

 private:
  T m_handle{};
};
