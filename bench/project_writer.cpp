// Saving a data project of 1,000,000 files (the tree of the layout-tree benchmark: 50,000
// folders of 20 files) in mode 1, against reading that file's tree with the reader in the same
// run. Reports MB/s of UTF-16 text for each, and the resident memory the save adds beyond the
// tree (the tree text goes to a scratch file past a bound, so it stays flat).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/Paths.h"
#include "projectfile/InfReader.h"
#include "projectfile/ProjectFileWriter.h"
#include "support/FakeProjectSource.h"

namespace {

constexpr ULONG kFolders = 50000;
constexpr ULONG kFilesPerFolder = 20;

double ResidentMb() {
  std::ifstream statm("/proc/self/statm");
  long pages = 0, resident = 0;
  statm >> pages >> resident;
  return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE)) / 1e6;
}

tmtest::FakeProjectSource& Project() {
  static tmtest::FakeProjectSource* project = [] {
    auto* p = new tmtest::FakeProjectSource;
    tmtest::BuildGrid(p->tree.root.Get(), kFolders, kFilesPerFolder);
    return p;
  }();
  return *project;
}

const std::string& FilePath() {
  static const std::string path =
      (std::filesystem::temp_directory_path() / ("tm-bench-writer-" + std::to_string(getpid()) + ".kfp")).string();
  return path;
}

void BM_SaveDataProject(benchmark::State& state) {
  tmtest::FakeProjectSource& project = Project();
  const double before = ResidentMb();
  for (auto _ : state) {
    CProjectFileWriter writer;
    if (!writer.WriteProjectFile(kWriteDataProject, &project, plat::ToWindowsPath(FilePath()), 1, 0)) {
      state.SkipWithError("save failed");
      return;
    }
  }
  const auto bytes = std::filesystem::file_size(FilePath());
  state.SetBytesProcessed(static_cast<int64_t>(bytes) * state.iterations());
  state.counters["file_MB"] = static_cast<double>(bytes) / 1e6;
  state.counters["resident_added_MB"] = ResidentMb() - before;
}
BENCHMARK(BM_SaveDataProject)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_ReadSavedProject(benchmark::State& state) {
  const auto bytes = std::filesystem::file_size(FilePath());
  uint64_t files = 0;
  for (auto _ : state) {
    CInfReader reader;
    if (!reader.ReadLayoutSectionStart(plat::ToWindowsPath(FilePath()), true)) {
      state.SkipWithError("read failed");
      return;
    }
    std::unique_ptr<InfFolderGroup> group;
    files = 0;
    while (reader.GetNextData(group)) files += group->fileCount;
    reader.ReadNonLayoutSectionStop();
  }
  state.SetBytesProcessed(static_cast<int64_t>(bytes) * state.iterations());
  state.counters["file_records"] = static_cast<double>(files);
  std::filesystem::remove(FilePath());
}
BENCHMARK(BM_ReadSavedProject)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
