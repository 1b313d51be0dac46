// The engine's layout tree at scale: a tree of 1,000,000 files in 50,000 folders is built
// through the offline add the project loaders use, every file is found by name and the tree is
// walked by index. Memory is the heap growth of the build per node, with the bytes of the
// names and source paths (strings longer than the in-place buffer) counted apart. A second
// benchmark finds names in folders of very different sizes: the time per lookup must not grow.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "support/LayoutTreeBuilder.h"
#include "runtime/AttributeIds.h"
#include "runtime/InterfacePtr.h"
#include "runtime/ResultCodes.h"

namespace {

constexpr ULONG kFolders = 50000;
constexpr ULONG kFilesPerFolder = 20;
constexpr size_t kInPlaceChars = 7;  // a u16string keeps up to 7 units without a heap block

size_t HeapBytesOf(const std::u16string& s) {
  return s.size() > kInPlaceChars ? (s.size() + 1) * sizeof(char16_t) : 0;
}

struct BuiltTree {
  tmtest::LayoutTree tree;  // a data project's file-system object
  InterfacePtr<IFolderNode> root;
  std::vector<InterfacePtr<IFolderNode>> folders;
  size_t stringBytes = 0;
};

void Build(BuiltTree& tree, ULONG folders, ULONG filesPerFolder) {
  tree.root = tree.tree.root;
  tree.folders = tmtest::BuildGrid(tree.root.Get(), folders, filesPerFolder);
  for (ULONG d = 0; d < folders; ++d) {
    const std::u16string folderName = tmtest::GridFolderName(d);
    tree.stringBytes += HeapBytesOf(folderName);
    for (ULONG f = 0; f < filesPerFolder; ++f) {
      const std::u16string name = tmtest::GridFileName(f);
      tree.stringBytes += HeapBytesOf(name) + HeapBytesOf(u"Z:\\src\\" + folderName + u"\\" + name);
    }
  }
}

void BM_BuildFindWalk(benchmark::State& state) {
  for (auto _ : state) {
    BuiltTree tree;
    size_t before = mallinfo2().uordblks;
    auto start = std::chrono::steady_clock::now();
    Build(tree, kFolders, kFilesPerFolder);
    auto built = std::chrono::steady_clock::now();
    size_t heap = mallinfo2().uordblks - before;

    ULONG found = 0;
    for (ULONG d = 0; d < kFolders; ++d) {
      for (ULONG f = 0; f < kFilesPerFolder; ++f) {
        std::u16string name = tmtest::GridName(u"FILE", f, u".DAT");  // other case: lookups ignore case
        InterfacePtr<ILayoutNode> node;
        if (tree.folders[d]->FindChild(ATTR_LONG_NAME, name.c_str(), node.Put()) == BO_OK) ++found;
      }
    }
    auto searched = std::chrono::steady_clock::now();

    ULONG walked = 0;
    ULONG count = tree.root->GetLong(ATTR_NUMBER_OF_NODES_IN_FOLDER);
    for (ULONG d = 0; d < count; ++d) {
      InterfacePtr<ILayoutNode> child;
      tree.root->GetChild(d, child.Put());
      InterfacePtr<IFolderNode> folder;
      folder.QueryFrom(child);
      ULONG files = folder->GetLong(ATTR_NUMBER_OF_NODES_IN_FOLDER);
      for (ULONG f = 0; f < files; ++f) {
        InterfacePtr<ILayoutNode> file;
        folder->GetChild(f, file.Put());
        walked += file->GetLong(ATTR_NODE_TYPE) == 0 ? 1 : 0;
      }
    }
    auto end = std::chrono::steady_clock::now();

    const double nodes = kFolders * (kFilesPerFolder + 1.0);
    auto seconds = [](auto a, auto b) { return std::chrono::duration<double>(b - a).count(); };
    state.counters["build_s"] = seconds(start, built);
    state.counters["find_all_s"] = seconds(built, searched);
    state.counters["walk_s"] = seconds(searched, end);
    state.counters["bytes_per_node"] = heap / nodes;
    state.counters["bytes_per_node_beside_strings"] = (heap - tree.stringBytes) / nodes;
    state.counters["files_found"] = found;
    state.counters["files_walked"] = walked;
    state.counters["file_count_attribute"] = tree.tree.fileSystem->GetLong(ATTR_FILE_COUNT);
  }
}
BENCHMARK(BM_BuildFindWalk)->Iterations(1)->Unit(benchmark::kSecond);

// Lookups in one folder of range(0) files: the time per lookup stays the same.
void BM_FindInFolderOfSize(benchmark::State& state) {
  BuiltTree tree;
  Build(tree, 1, static_cast<ULONG>(state.range(0)));
  std::vector<std::u16string> names;
  for (ULONG f = 0; f < 1000; ++f) names.push_back(tmtest::GridFileName(static_cast<ULONG>(f % state.range(0))));
  size_t i = 0;
  for (auto _ : state) {
    InterfacePtr<ILayoutNode> node;
    benchmark::DoNotOptimize(tree.folders[0]->FindChild(ATTR_LONG_NAME, names[i++ % names.size()].c_str(), node.Put()));
  }
}
BENCHMARK(BM_FindInFolderOfSize)->Arg(10)->Arg(1000)->Arg(100000)->Arg(1000000);

}  // namespace

BENCHMARK_MAIN();
