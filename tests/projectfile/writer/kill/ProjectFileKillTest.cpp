// A save killed at any moment leaves the old file or the new one, never a cut one: a forked
// child saves a 100,000-file project over an existing file and is killed with SIGKILL at
// moments spread over the save.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <random>
#include <thread>

#include "platform/Paths.h"
#include "projectfile/ProjectFileWriter.h"
#include "support/FakeProjectSource.h"
#include "support/ProjectFileBuilder.h"

namespace {

TEST(ProjectFileKill, KilledSaveLeavesOldOrNewBytes) {
  const std::string folder = tmtest::FreshTestFolder("writer_kill");
  tmtest::FakeProjectSource project;
  tmtest::BuildGrid(project.tree.root.Get(), 1000, 100);
  const std::u16string target = plat::ToWindowsPath(folder + "/project.kfp");

  // The new bytes, and how long a save takes.
  const auto start = std::chrono::steady_clock::now();
  {
    CProjectFileWriter writer;
    ASSERT_TRUE(writer.WriteProjectFile(kWriteDataProject, &project, plat::ToWindowsPath(folder + "/new.kfp"), 1, 0));
  }
  const auto saveTime = std::chrono::steady_clock::now() - start;
  const std::vector<uint8_t> newBytes = tmtest::ReadBytes(folder + "/new.kfp");
  std::filesystem::remove(folder + "/new.kfp");
  const std::vector<uint8_t> oldBytes = {0xFF, 0xFE, 'o', 0, 'l', 0, 'd', 0};

  std::mt19937 random(7);
  int sawOld = 0, sawNew = 0;
  constexpr int kRuns = 50;
  for (int run = 0; run < kRuns; ++run) {
    SCOPED_TRACE(run);
    if (tmtest::ReadBytes(folder + "/project.kfp") != oldBytes) {
      ASSERT_TRUE(tmtest::WriteBytes(folder + "/project.kfp", oldBytes));
    }
    const auto wait = std::chrono::duration_cast<std::chrono::microseconds>(saveTime) *
                      std::uniform_real_distribution<double>(0.0, 1.0)(random);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      CProjectFileWriter writer;
      _exit(writer.WriteProjectFile(kWriteDataProject, &project, target, 1, 0) ? 0 : 1);
    }
    // The last run saves to the end: the new bytes are whole.
    if (run + 1 < kRuns) {
      std::this_thread::sleep_for(wait);
      kill(child, SIGKILL);
    }
    int status = 0;
    waitpid(child, &status, 0);
    const std::vector<uint8_t> now = tmtest::ReadBytes(folder + "/project.kfp");
    if (now == oldBytes) {
      ++sawOld;
    } else {
      ASSERT_EQ(now.size(), newBytes.size());
      ASSERT_TRUE(now == newBytes);
      ++sawNew;
    }
    // A killed save may leave its temporary file behind, never a second project file.
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
      const std::string name = entry.path().filename().string();
      EXPECT_TRUE(name == "project.kfp" || name[0] == '.' || name.rfind("tree", 0) == 0) << name;
    }
  }
  EXPECT_GT(sawOld, 0);
  EXPECT_GT(sawNew, 0);
}

}  // namespace
