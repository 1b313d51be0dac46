// The spanning feature run over a layout tree of 1,000,000 files in 50,000 folders (250,000
// bytes each, about ten BD-R discs), against Traverse_CopyTree alone over the same tree in the
// same run. Reported: time, nodes per second, discs, layout text size and peak RSS.
#include <sys/resource.h>

#include <benchmark/benchmark.h>

#include <chrono>

#include "backup/FeatureContainer.h"
#include "framework/TraverseCopyTree.h"
#include "runtime/AttributeIds.h"
#include "support/FakeFeatureOwner.h"
#include "support/LayoutTreeBuilder.h"

namespace {

constexpr ULONG kFolders = 50000;
constexpr ULONG kFilesPerFolder = 20;
constexpr ULONG kFileBytes = 250000;
constexpr ULONG kBdrBlocks = 12219392;
// The 1.0 counts the folder itself beside its 20 files and makes the product a double: 50,000 * 21
// = 1,050,000 nodes. The root is not included.
constexpr double kNodes = kFolders * (kFilesPerFolder + 1.0);

// Linux gives ru_maxrss in KiB, hence the division by 1024. It is a high-water mark of the whole
// process and never falls, so the second benchmark's figure includes whatever the first one
// reached.
double PeakRssMiB() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss / 1024.0;
}

// Builds the source tree on the first call and hands the same object to both benchmarks, which
// call it ahead of their timed loops. The object is deliberately reached through a pointer that is
// never deleted, so no time goes into tearing down a million nodes at exit.
tmtest::FakeFeatureOwner& Owner() {
  static tmtest::FakeFeatureOwner* owner = [] {
    auto* made = new tmtest::FakeFeatureOwner;
    for (ULONG d = 0; d < kFolders; ++d) {
      InterfacePtr<IFolderNode> folder = tmtest::AddFolder(made->layout.root.Get(), tmtest::GridFolderName(d));
      for (ULONG f = 0; f < kFilesPerFolder; ++f) tmtest::AddOffline(folder.Get(), tmtest::GridFileName(f), kFileBytes);
    }
    made->capacity = kBdrBlocks;
    made->useEstimate = true;
    return made;
  }();
  return *owner;
}

// Two clocks run here. The seconds variable covers TraverseChildren alone and feeds nodes_per_s,
// while the library's own time also includes making the empty target and the walk object.
void BM_CopyTreeAlone(benchmark::State& state) {
  tmtest::FakeFeatureOwner& owner = Owner();
  double seconds = 0;
  for (auto _ : state) {
    tmtest::LayoutTree target;
    Traverse_CopyTree walk(target.root.Get(), true, nullptr, static_cast<ULONG>(kNodes));
    auto start = std::chrono::steady_clock::now();
    walk.TraverseChildren(nullptr, owner.layout.root.Get(), 0, 0);
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.PauseTiming();
    // Assigning an empty tree drops the copy while the timer is paused. Left to the end of the
    // scope, the release would count towards the iteration's time.
    target = tmtest::LayoutTree();
    state.ResumeTiming();
  }
  state.counters["nodes_per_s"] = kNodes * static_cast<double>(state.iterations()) / seconds;
  state.counters["peak_rss_MiB"] = PeakRssMiB();
}
BENCHMARK(BM_CopyTreeAlone)->Unit(benchmark::kMillisecond)->Iterations(1);

// Apply is the only call inside the seconds measurement; setting up the container and its features
// falls outside it. The owner outlives each iteration, so its list of discs is emptied before a
// run to keep the count to that run's discs.
void BM_SpanningFeatureRun(benchmark::State& state) {
  tmtest::FakeFeatureOwner& owner = Owner();
  double seconds = 0;
  size_t discs = 0;
  ULONG textBytes = 0;
  for (auto _ : state) {
    owner.discs.clear();
    CFeatureContainer container(&owner);
    container.UpdateFeatures(kFeatureMaskAll, true);
    auto start = std::chrono::steady_clock::now();
    const HRESULT hr = container.Apply();
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (hr != BO_OK) state.SkipWithError("the feature run failed");
    // Both results must be taken before the cleanup below, because clearing the list would leave a
    // disc count of 0.
    discs = owner.discs.size();
    textBytes = container.LayoutTextBytes();
    state.PauseTiming();
    container.OnFinish();
    owner.discs.clear();
    state.ResumeTiming();
  }
  state.counters["nodes_per_s"] = kNodes * static_cast<double>(state.iterations()) / seconds;
  state.counters["discs"] = static_cast<double>(discs);
  state.counters["text_MiB"] = textBytes / (1024.0 * 1024.0);
  state.counters["peak_rss_MiB"] = PeakRssMiB();
}
BENCHMARK(BM_SpanningFeatureRun)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
