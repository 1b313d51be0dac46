#pragma once
// Runs the client program as a person would (from the test's TM_BIN_DIR), with a time limit
// that only guards against a hang: a run that hangs ends with exit code 124.
#include <string>

namespace tmtest {

struct ClientRun {
  int exitCode = -1;
  std::string output;  // standard output and standard error
};

// shellPrefix goes before the program on the shell's line: "cd DIR &&", "VAR=value".
ClientRun RunClient(const std::string& arguments, const std::string& shellPrefix = "");

// A client run expected to end with exitCode and to say text.
struct ExpectedRun {
  std::string arguments;
  int exitCode;
  std::string text;
};

// Runs expected.arguments and checks its exit code and that its output holds expected.text;
// the run, for the caller's further checks.
ClientRun ExpectRun(const ExpectedRun& expected, const std::string& shellPrefix = "");

// An empty folder name below the test's home ($TM_TEST_HOME, else the folder fallback),
// emptied and made again for each call.
std::string EmptyTestFolder(const std::string& fallback, const std::string& name);

}  // namespace tmtest
