// The incremental backup session over 100,000 files in 2,000 folders with 1,000 changed (one in
// every hundred): the compare step alone over trees in memory (changed by size; the
// incremental tree made anew, outside the timing, for each run), and the whole build from disk
// against find and rsync over the same tree. Reported as files per second.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "backuplayout/BackupLayout.h"
#include "datalayout/IncrementalLayout.h"
#include "platform/Paths.h"
#include "runtime/PrivateAttributeIds.h"
#include "support/LayoutTreeBuilder.h"

namespace {

namespace fs = std::filesystem;

constexpr ULONG kFolders = 2000;
constexpr ULONG kFilesPerFolder = 50;
constexpr ULONG kChangeEvery = 100;

// root -> "D_000" (source "Z:\src") -> the grid; every kChangeEvery-th file one byte longer
// when changed is set.
tmtest::LayoutTree* SessionTree(bool changed) {
  auto* tree = new tmtest::LayoutTree;
  auto first = tmtest::AddFolder(tree->root.Get(), u"D_000", u"D_000");
  first->SetString(AttrFirstLevelSourcePath, u"Z:\\src");
  auto folders = tmtest::BuildGrid(first.Get(), kFolders, kFilesPerFolder);
  if (changed) {
    ULONG n = 0;
    for (auto& folder : folders) {
      for (ULONG f = 0; f < kFilesPerFolder; ++f, ++n) {
        if (n % kChangeEvery != 0) continue;
        InterfacePtr<ILayoutNode> file;
        folder->GetChild(f, file.Put());
        file->SetLongLong(ATTR_FILE_SIZE_IN_BYTES_64_BIT, 4097);
      }
    }
  }
  return tree;
}

void BM_CompareSessions(benchmark::State& state) {
  static tmtest::LayoutTree* previous = SessionTree(false);
  static tmtest::LayoutTree* current = SessionTree(true);
  for (auto _ : state) {
    state.PauseTiming();
    auto* incremental = new tmtest::LayoutTree;
    state.ResumeTiming();
    HRESULT hr = GenerateIncrementalLayout(previous->root.Get(), current->root.Get(), incremental->root.Get(),
                                           false, nullptr);
    state.PauseTiming();
    ULONG files = 0, folders = 0;
    incremental->root->GetSubtreeCounts(&files, &folders);
    if (hr != BO_OK || files != kFolders * kFilesPerFolder / kChangeEvery) state.SkipWithError("wrong result");
    delete incremental;
    state.ResumeTiming();
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kFolders * kFilesPerFolder);
}
BENCHMARK(BM_CompareSessions)->Unit(benchmark::kMillisecond)->UseRealTime();

// --- the whole incremental build over a disk tree ---
//
// 100,000 files in 2,000 folders on disk, session 1 recorded (its layout file written), then
// 1,000 files changed (a new time). Timed: the incremental session's build without writing
// (the master file loaded, the chain's layout file read, the source folders scanned, the
// trees compared), against `find SRC -type f -newer STAMP` over the same tree in the same run
// (warm), and `rsync -n` when it is installed.

fs::path g_root;
fs::path Src() { return g_root / "src"; }
std::u16string Win(const fs::path& path) { return plat::ToWindowsPath(path.string()); }
std::u16string Master() { return Win(g_root / "work/Bench/LAYOUT.kfl"); }

HRESULT Wait(IProgress* progress) { return progress ? progress->GetStatus(INFINITE) : BO_E_NOTFOUND; }

struct BackupObject {
  BackupObject() {
    CreateBackupLayout(IDataLayout::kIid, reinterpret_cast<void**>(main.Put()));
    object = static_cast<CBackupLayout*>(main.Get());
  }
  HRESULT Load() {
    InterfacePtr<IProgress> progress;
    HRESULT hr = main->LoadProject(Master().c_str(), progress.Put());
    return hr == BO_OK ? Wait(progress.Get()) : hr;
  }
  InterfacePtr<IDataLayout> main;
  CBackupLayout* object = nullptr;  // not owned: main holds it
};

bool MakeDiskBackup() {
  std::string block(512, 'x');
  for (ULONG d = 0; d < kFolders; ++d) {
    const fs::path folder = Src() / ("d" + std::to_string(d / 100)) / ("f" + std::to_string(d));
    fs::create_directories(folder);
    for (ULONG f = 0; f < kFilesPerFolder; ++f) {
      std::ofstream(folder / ("file" + std::to_string(f) + ".txt"), std::ios::binary) << block;
    }
  }
  {
    BackupObject b;
    if (!b.object || b.object->Initialize(Win(g_root / "work/Bench").c_str(), u"Bench", kBackupTypeIncremental) != BO_OK)
      return false;
    if (b.object->EditFirstLevelDir(kFirstLevelAdd, Win(Src()).c_str(), u"", 0, nullptr) != BO_OK) return false;
    if (b.object->BuildSession() != BO_OK) return false;
    b.object->AddHistoryEntry();
    if (b.object->SaveBackupFiles(0) != BO_OK) return false;
  }
  // The stamp lies between session 1 and the changes.
  const auto later = fs::last_write_time(Src() / "d0/f0/file0.txt") + std::chrono::seconds(30);
  std::ofstream(g_root / "STAMP") << "stamp";
  fs::last_write_time(g_root / "STAMP", later);
  ULONG n = 0;
  for (const auto& entry : fs::recursive_directory_iterator(Src())) {
    if (entry.is_regular_file() && n++ % kChangeEvery == 0) {
      fs::last_write_time(entry.path(), later + std::chrono::seconds(30));
    }
  }
  return true;
}

void BM_IncrementalBuildFromDisk(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    auto* b = new BackupObject;
    state.ResumeTiming();
    HRESULT hr = b->Load();
    if (hr == BO_OK) hr = b->object->BuildSession();
    state.PauseTiming();
    InterfacePtr<IFolderNode> root;
    ULONG files = 0, folders = 0;
    if (hr == BO_OK && b->object->GetProjectRootFolder(root.Put()) == BO_OK && root)
      root->GetSubtreeCounts(&files, &folders);
    if (hr != BO_OK || files != kFolders * kFilesPerFolder / kChangeEvery) state.SkipWithError("wrong result");
    delete b;
    state.ResumeTiming();
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kFolders * kFilesPerFolder);
}
// Best of 3 (the "_min" line) beside the mean, for the build and the find walk alike.
double Fastest(const std::vector<double>& times) { return *std::min_element(times.begin(), times.end()); }

BENCHMARK(BM_IncrementalBuildFromDisk)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1)
    ->Repetitions(3)
    ->ComputeStatistics("min", Fastest);

void RunShell(benchmark::State& state, const std::string& command) {
  for (auto _ : state) {
    if (std::system(command.c_str()) != 0) state.SkipWithError(("failed: " + command).c_str());
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kFolders * kFilesPerFolder);
}

void BM_FindNewer(benchmark::State& state) {
  RunShell(state, "find '" + Src().string() + "' -type f -newer '" + (g_root / "STAMP").string() + "' > /dev/null");
}
BENCHMARK(BM_FindNewer)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1)
    ->Repetitions(3)
    ->ComputeStatistics("min", Fastest);

void BM_RsyncDryRun(benchmark::State& state) {
  if (std::system("command -v rsync > /dev/null 2>&1") != 0) {
    state.SkipWithError("rsync is not installed");
    return;
  }
  fs::create_directories(g_root / "mirror");
  RunShell(state, "rsync -a -n '" + Src().string() + "/' '" + (g_root / "mirror").string() + "/' > /dev/null");
}
BENCHMARK(BM_RsyncDryRun)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
  g_root = fs::temp_directory_path() / ("tm-bench-backup-" + std::to_string(::getpid()));
  fs::create_directories(g_root);
  setenv("TALLOWMERE_HOME", (g_root / "config").c_str(), 1);
  setenv("XDG_DATA_HOME", (g_root / "data").c_str(), 1);
  // The modules beside the client, registered as the client registers them.
  const std::string bin = fs::canonical("/proc/self/exe").parent_path().parent_path().string();
  if (std::system((bin + "/tallowmere register > /dev/null").c_str()) != 0) {
    std::fprintf(stderr, "backup_compare: 'tallowmere register' failed\n");
    return 1;
  }
  if (!MakeDiskBackup()) {
    std::fprintf(stderr, "backup_compare: the first session was not recorded\n");
    return 1;
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  fs::remove_all(g_root);
  return 0;
}
