#pragma once
// A fresh folder for one test, removed with everything in it afterwards, and a scoped
// override of an environment variable.
#include <optional>
#include <string>

namespace tmtest {

class ScratchFolder {
 public:
  explicit ScratchFolder(const std::string& label = "scratch");
  ~ScratchFolder();
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;

  const std::string& Path() const { return m_path; }
  std::string operator/(const std::string& name) const { return m_path + "/" + name; }

 private:
  std::string m_path;
};

// Sets (or, with nullopt, unsets) a variable for its lifetime and restores it afterwards.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::optional<std::string>& value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string m_name;
  std::optional<std::string> m_saved;
};

}  // namespace tmtest
