// The compare step of an incremental backup session: a first-level folder of 100,000 files in
// 2,000 folders against the previous session's tree of the same shape, 1,000 files changed (one
// in every hundred, by size). The incremental tree is made anew, outside the timing, for each
// run. Reported as files compared per second.
#include <benchmark/benchmark.h>

#include "datalayout/IncrementalLayout.h"
#include "runtime/PrivateAttributeIds.h"
#include "support/LayoutTreeBuilder.h"

namespace {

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

}  // namespace

BENCHMARK_MAIN();
