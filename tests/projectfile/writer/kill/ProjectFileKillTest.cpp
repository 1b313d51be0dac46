// A save killed at any moment leaves the old file or the new one, never a cut one: forked
// children save a 100,000-file project over existing files and are killed with SIGKILL at
// moments spread over the save (50 runs).
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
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

  // Runs go in batches of children that save at once, each over a file of its own, each
  // killed at its own moment (the last run of all saves to the end).
  std::mt19937 random(7);
  int sawOld = 0, sawNew = 0;
  constexpr int kRuns = 50;
  constexpr int kBatch = 10;
  for (int first = 0; first < kRuns; first += kBatch) {
    std::vector<std::pair<std::chrono::microseconds, int>> kills;
    std::vector<pid_t> children;
    for (int run = first; run < first + kBatch; ++run) {
      const std::string runFolder = folder + "/run" + std::to_string(run);
      std::filesystem::create_directories(runFolder);
      ASSERT_TRUE(tmtest::WriteBytes(runFolder + "/project.kfp", oldBytes));
      const auto wait = std::chrono::duration_cast<std::chrono::microseconds>(
          std::chrono::duration_cast<std::chrono::microseconds>(saveTime) *
          std::uniform_real_distribution<double>(0.0, 1.5)(random));
      const pid_t child = fork();
      ASSERT_GE(child, 0);
      if (child == 0) {
        CProjectFileWriter writer;
        _exit(writer.WriteProjectFile(kWriteDataProject, &project, plat::ToWindowsPath(runFolder + "/project.kfp"), 1, 0) ? 0 : 1);
      }
      children.push_back(child);
      if (run + 1 < kRuns) kills.emplace_back(wait, child);
    }
    std::sort(kills.begin(), kills.end());
    const auto batchStart = std::chrono::steady_clock::now();
    for (const auto& [at, child] : kills) {
      std::this_thread::sleep_until(batchStart + at);
      kill(child, SIGKILL);
    }
    for (pid_t child : children) {
      int status = 0;
      waitpid(child, &status, 0);
    }
    for (int run = first; run < first + kBatch; ++run) {
      SCOPED_TRACE(run);
      const std::string runFolder = folder + "/run" + std::to_string(run);
      const std::vector<uint8_t> now = tmtest::ReadBytes(runFolder + "/project.kfp");
      if (now == oldBytes) {
        ++sawOld;
      } else {
        ASSERT_EQ(now.size(), newBytes.size());
        ASSERT_TRUE(now == newBytes);
        ++sawNew;
      }
      // A killed save may leave its temporary file behind, never a second project file.
      for (const auto& entry : std::filesystem::directory_iterator(runFolder)) {
        const std::string name = entry.path().filename().string();
        EXPECT_TRUE(name == "project.kfp" || name[0] == '.' || name.rfind("tree", 0) == 0) << name;
      }
      std::filesystem::remove_all(runFolder);
    }
  }
  EXPECT_GT(sawOld, 0);
  EXPECT_GT(sawNew, 0);
}

}  // namespace
