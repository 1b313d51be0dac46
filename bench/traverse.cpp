// Walks over a layout tree of 1,000,000 files in 50,000 folders built in the engine stand-in:
// a counting walk (every node counted, the progress moved as a data project's prepare moves
// it) and Traverse_CopyTree into a second tree. Reported as nodes per second.
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>

#include "engine/EngineTestHelpers.h"
#include "support/LayoutTreeBuilder.h"
#include "framework/Traverse.h"
#include "framework/TraverseCopyTree.h"
#include "runtime/AttributeIds.h"
#include "runtime/InterfacePtr.h"

namespace {

constexpr ULONG kFolders = 50000;
constexpr ULONG kFilesPerFolder = 20;
constexpr double kNodes = kFolders * (kFilesPerFolder + 1.0);

// A data project's file-system object and its root folder.
using BuiltTree = tmtest::LayoutTree;

BuiltTree& SourceTree() {
  static BuiltTree* tree = [] {
    auto* t = new BuiltTree;
    tmtest::BuildGrid(t->root.Get(), kFolders, kFilesPerFolder);
    return t;
  }();
  return *tree;
}

class CountingWalk : public Traverse {
 public:
  using Traverse::Traverse;
  HRESULT fn_file(IFolderNode*, ILayoutNode*, ULONG, uintptr_t) override {
    ++files;
    update_progress();
    return BO_OK;
  }
  HRESULT VisitFolder(IFolderNode* parent, ILayoutNode* folder, ULONG index, uintptr_t user) override {
    ++folders;
    HRESULT hr = Traverse::VisitFolder(parent, folder, index, user);
    update_progress();
    return hr;
  }
  ULONG files = 0;
  ULONG folders = 0;
};

// A progress entry of 10,000 positions, level 2 the whole of it.
struct Progress {
  InterfacePtr<IProgress> object;
  CLayoutProgress layout;
  Progress() {
    object = enginetest::Make<IProgress>(CLSID_Progress);
    layout.AddPartialProgress(object.Get(), 10000);
    layout.SetupLevels(nullptr, kProgressModeWhole, 0);
  }
};

void BM_CountingWalk(benchmark::State& state) {
  BuiltTree& tree = SourceTree();
  double seconds = 0;
  ULONG counted = 0;
  for (auto _ : state) {
    Progress progress;
    CountingWalk walk(state.range(0) != 0, &progress.layout, static_cast<ULONG>(kNodes));
    auto start = std::chrono::steady_clock::now();
    walk.TraverseChildren(nullptr, tree.root.Get(), 0, 0);
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    counted = walk.files + walk.folders;
  }
  state.counters["nodes"] = counted;
  state.counters["nodes_per_s"] = counted * static_cast<double>(state.iterations()) / seconds;
}
BENCHMARK(BM_CountingWalk)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_CopyTree(benchmark::State& state) {
  BuiltTree& tree = SourceTree();
  double seconds = 0;
  ULONG copied = 0;
  for (auto _ : state) {
    BuiltTree target;
    Progress progress;
    Traverse_CopyTree walk(target.root.Get(), false, &progress.layout, static_cast<ULONG>(kNodes));
    auto start = std::chrono::steady_clock::now();
    walk.TraverseChildren(nullptr, tree.root.Get(), 0, 0);
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    copied = walk.Counter();
    state.PauseTiming();
    target = BuiltTree();  // the copy's teardown is not part of the walk
    state.ResumeTiming();
  }
  state.counters["nodes"] = copied;
  state.counters["nodes_per_s"] = copied * static_cast<double>(state.iterations()) / seconds;
}
BENCHMARK(BM_CopyTree)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
