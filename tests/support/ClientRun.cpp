/*
 * Runs the client through the shell and captures what it prints and how it ends. ExpectRun wraps
 * RunClient with non-fatal checks and hands the run back even when they fail.
 */
#include "support/ClientRun.h"

#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include <gtest/gtest.h>

namespace tmtest {

ClientRun ExpectRun(const ExpectedRun& expected, const std::string& shellPrefix) {
  SCOPED_TRACE(expected.arguments);
  ClientRun run = RunClient(expected.arguments, shellPrefix);
  EXPECT_EQ(run.exitCode, expected.exitCode) << run.output;
  EXPECT_NE(run.output.find(expected.text), std::string::npos) << run.output;
  return run;
}

ClientRun RunClient(const std::string& arguments, const std::string& shellPrefix) {
  const char* bin = std::getenv("TM_BIN_DIR");
  // The arguments reach the shell unquoted, so callers must quote them as needed. An empty
  // TM_BIN_DIR counts as unset and means the current directory.
  const std::string command =
      shellPrefix + " timeout 120 " + std::string(bin && *bin ? bin : ".") + "/tallowmere " + arguments + " 2>&1";
  ClientRun run;
  std::FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return run;
  std::array<char, 4096> buffer;
  size_t n;
  while ((n = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0) run.output.append(buffer.data(), n);
  int status = ::pclose(pipe);
  // -1 stands for a shell that did not exit normally, and is also what a failed popen leaves.
  run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

std::string EmptyTestFolder(const std::string& fallback, const std::string& name) {
  const char* home = std::getenv("TM_TEST_HOME");
  const std::string folder = std::string(home && *home ? home : fallback.c_str()) + "/" + name;
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder);
  return folder;
}

}  // namespace tmtest
