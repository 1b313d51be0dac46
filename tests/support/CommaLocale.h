#pragma once
// A process locale whose decimal separator is a comma (German), to show that number text
// is written and read in the "C" locale whatever the process locale says.
#include <string>

namespace tmtest {

// Sets LC_NUMERIC of the process to a German locale for its lifetime and restores the
// previous one after. When no such locale is installed it compiles one with localedef into
// the test home (LOCPATH); Active() is false when that is not possible either.
class ScopedCommaLocale {
 public:
  ScopedCommaLocale();
  ~ScopedCommaLocale();
  ScopedCommaLocale(const ScopedCommaLocale&) = delete;
  ScopedCommaLocale& operator=(const ScopedCommaLocale&) = delete;
  bool Active() const { return m_active; }

 private:
  void Restore();

  bool m_active = false;
  std::string m_previous;
  bool m_hadLocPath = false;
  std::string m_previousLocPath;
};

}  // namespace tmtest
