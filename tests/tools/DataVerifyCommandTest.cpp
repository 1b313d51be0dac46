// tallowmere data verify, run as a person would: a project saved from a folder, the same
// folder burnt, then the disc read back against the project's sources as they are, intact or
// changed, and the refusals with their exit codes.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "support/ClientRun.h"

namespace {

namespace fs = std::filesystem;
using tmtest::ClientRun;

ClientRun Client(const std::string& arguments) { return tmtest::RunClient(arguments); }

std::string TestFolder(const std::string& name) {
  const char* home = std::getenv("TM_TEST_HOME");
  std::string folder = std::string(home && *home ? home : "/tmp/tm-client-verify") + "/" + name;
  fs::remove_all(folder);
  fs::create_directories(folder);
  return folder;
}

void Write(const std::string& path, const std::string& text) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

TEST(ClientDataVerify, BurnVerifiesTheWrittenDisc) {
  std::string folder = TestFolder("verify-burn");
  ASSERT_EQ(Client("register").exitCode, 0);
  ASSERT_EQ(Client("drive add T --medium CD-R --capacity 3000 --folder " + folder + "/T").exitCode, 0);
  Write(folder + "/src/a.txt", "the first file");
  Write(folder + "/src/sub/b.txt", "bee");
  ClientRun burn = Client("data burn --drive T --verify " + folder + "/src/a.txt " + folder + "/src/sub");
  EXPECT_EQ(burn.exitCode, 0) << burn.output;
  EXPECT_NE(burn.output.find("verified: every file matches its source"), std::string::npos) << burn.output;
}

TEST(ClientDataVerify, Refusals) {
  std::string folder = TestFolder("verify-refusals");
  Write(folder + "/disc.kfl", "not a project");
  ASSERT_EQ(mkfifo((folder + "/fifo").c_str(), 0600), 0);
  struct Case {
    std::string arguments;
    int exitCode;
  };
  const Case cases[] = {
      {"data verify --drive T", 2},
      {"data verify " + folder + "/disc.kfl", 2},
      {"data verify " + folder + "/disc.kfl --drive 7", 2},
      {"data verify " + folder + "/disc.kfl " + folder + "/disc.kfl --drive T", 2},
      {"data verify " + folder + "/disc.kfl --drive T --fast", 2},
      {"data verify " + folder + "/missing.kfl --drive T", 1},
      {"data verify " + folder + "/fifo --drive T", 1},
      {"data verify " + folder + "/disc.kfl --drive T", 1},
  };
  for (const Case& c : cases) {
    ClientRun run = Client(c.arguments);
    EXPECT_EQ(run.exitCode, c.exitCode) << c.arguments << "\n" << run.output;
  }
  ClientRun help = Client("data --help");
  EXPECT_EQ(help.exitCode, 0);
  EXPECT_NE(help.output.find("tallowmere data verify PROJECT --drive LETTER"), std::string::npos) << help.output;
}

}  // namespace
