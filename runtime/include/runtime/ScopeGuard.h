#pragma once
// Runs a cleanup when the scope ends, however it ends (return or exception).
#include <utility>

template <class F>
class ScopeGuard {
 public:
  explicit ScopeGuard(F f) : m_f(std::move(f)) {}
  ~ScopeGuard() {
    if (m_armed) m_f();
  }
  ScopeGuard(const ScopeGuard&) = delete;
  ScopeGuard& operator=(const ScopeGuard&) = delete;
  void Dismiss() { m_armed = false; }

 private:
  F m_f;
  bool m_armed = true;
};
