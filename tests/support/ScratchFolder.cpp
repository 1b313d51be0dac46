/*
 * Makes a uniquely named folder under a root taken from the environment and deletes it on
 * destruction, and swaps an environment variable for the length of a scope. The root is looked up
 * anew for each folder, so a changed variable moves the folders made after it.
 */
#include "support/ScratchFolder.h"

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>

namespace tmtest {

namespace {

// A variable set to an empty string is passed over like an unset one.
std::string ScratchRoot() {
  if (const char* home = std::getenv("TM_TEST_HOME"); home && *home) return home;
  if (const char* temp = std::getenv("TMPDIR"); temp && *temp) return temp;
  return "/tmp";
}

}  // namespace

ScratchFolder::ScratchFolder(const std::string& label) {
  std::filesystem::create_directories(ScratchRoot());
  std::string pattern = ScratchRoot() + "/" + label + ".XXXXXX";
  // mkdtemp writes the unique suffix over the X's in place, so pattern is the real path
  // afterwards.
  if (!mkdtemp(pattern.data())) throw std::runtime_error("cannot create a scratch folder in " + ScratchRoot());
  m_path = pattern;
}

ScratchFolder::~ScratchFolder() {
  std::error_code ec;
  // Read-only folders left by a test would stop the removal.
  for (auto it = std::filesystem::recursive_directory_iterator(m_path, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    // chmod follows links, so a symlink is skipped to leave its target's mode alone.
    if (it->is_directory(ec) && !it->is_symlink(ec)) chmod(it->path().c_str(), 0700);
  }
  std::filesystem::remove_all(m_path, ec);
}

ScopedEnv::ScopedEnv(const char* name, const std::optional<std::string>& value) : m_name(name) {
  // An empty m_saved means the variable was unset, which differs from set but empty.
  if (const char* old = std::getenv(name)) m_saved = old;
  if (value) {
    setenv(name, value->c_str(), 1);
  } else {
    unsetenv(name);
  }
}

ScopedEnv::~ScopedEnv() {
  if (m_saved) {
    setenv(m_name.c_str(), m_saved->c_str(), 1);
  } else {
    unsetenv(m_name.c_str());
  }
}

}  // namespace tmtest
