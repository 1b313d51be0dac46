/*
 * Switches LC_NUMERIC to a German locale with a decimal comma for the lifetime of an object.
 * Installed locales are tried first; failing that, one is compiled with localedef and LOCPATH is
 * pointed at it. Locale and environment belong to the whole process, so other threads see the
 * change.
 */
#include "support/CommaLocale.h"

#include <clocale>
#include <cstdlib>
#include <filesystem>
#include <string>

#if defined(__SANITIZE_ADDRESS__) && __has_include(<sanitizer/lsan_interface.h>)
#include <sanitizer/lsan_interface.h>
#define TM_LSAN_DISABLE() __lsan_disable()
#define TM_LSAN_ENABLE() __lsan_enable()
#else
#define TM_LSAN_DISABLE() (void)0
#define TM_LSAN_ENABLE() (void)0
#endif

namespace tmtest {

namespace {

// glibc keeps a copy of LOCPATH it never frees: not a leak of the code under test.
bool SetNumericLocale(const char* name) {
  TM_LSAN_DISABLE();
  bool set = std::setlocale(LC_NUMERIC, name) != nullptr;
  TM_LSAN_ENABLE();
  return set;
}

bool TrySet() {
  for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "de_DE"}) {
    if (SetNumericLocale(name)) {
      const std::lconv* conv = std::localeconv();
      // An accepted name is not enough: the separator must really be a comma. A false result can
      // leave another locale set, which the constructor's Restore undoes.
      if (conv && conv->decimal_point && std::string(conv->decimal_point) == ",") return true;
    }
  }
  return false;
}

// The locale folder in the test home, compiled on first use.
std::string CompiledLocaleFolder() {
  namespace fs = std::filesystem;
  const char* home = std::getenv("TM_TEST_HOME");
  fs::path folder = fs::path(home ? home : fs::temp_directory_path().string()) / "locales";
  std::error_code ec;
  fs::create_directories(folder, ec);
  fs::path target = folder / "de_DE.UTF-8";
  if (!fs::exists(target / "LC_NUMERIC")) {
    std::string command = "localedef -i de_DE -f UTF-8 '" + target.string() + "' >/dev/null 2>&1";
    // A nonzero exit from localedef is tolerated as long as the LC_NUMERIC file was written.
    if (std::system(command.c_str()) != 0 && !fs::exists(target / "LC_NUMERIC")) return {};
  }
  return folder.string();
}

}  // namespace

ScopedCommaLocale::ScopedCommaLocale() {
  const char* current = std::setlocale(LC_NUMERIC, nullptr);
  // Copied at once, because later setlocale calls may overwrite the returned string.
  m_previous = current ? current : "C";
  if (const char* locPath = std::getenv("LOCPATH")) {
    m_hadLocPath = true;
    m_previousLocPath = locPath;
  }
  m_active = TrySet();
  if (!m_active) {
    std::string folder = CompiledLocaleFolder();
    if (!folder.empty()) {
      setenv("LOCPATH", folder.c_str(), 1);
      m_active = TrySet();
    }
  }
  // The destructor restores only when active, so a failed attempt has to be undone here.
  if (!m_active) Restore();
}

ScopedCommaLocale::~ScopedCommaLocale() {
  if (m_active) Restore();
}

void ScopedCommaLocale::Restore() {
  SetNumericLocale(m_previous.c_str());
  if (m_hadLocPath) {
    setenv("LOCPATH", m_previousLocPath.c_str(), 1);
  } else {
    // A variable that was not set before is removed, not left empty.
    unsetenv("LOCPATH");
  }
}

}  // namespace tmtest
