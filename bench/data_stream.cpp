// The file data stream over a mixed tree (40 % text-like, 40 % random, 20 % files of 1 to
// 64 KiB; 1 GB unless TM_BENCH_STREAM_MB says otherwise), warm in the page cache:
// - compressed and enciphered (write flags 3) into a discarding sink on 1, 2, 4 and 8 threads,
//   against `tar | pigz -6 -p 8` over the same tree in the same run; aim: 0.9x pigz's rate;
// - write flags 0 into files of a target folder, and the same tree through the hard-disk
//   writer (the layout's folders and files under its target folder), against `cp -r` of the
//   tree onto the same file system (and `cp -r` followed by a sync, as the writer syncs once at
//   its end); aim: at most 1.2x its time;
// - the same for many small files in a few large folders (the per-file costs), also into
//   target folders that exist before the run.
// Each runs once per repetition, wall time. The tree lives under $TMPDIR (or /tmp) and is
// removed afterwards.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "backup/Cryptographor.h"
#include "backup/FileDataStream.h"
#include "platform/FileApi.h"
#include "platform/Files.h"
#include "platform/Paths.h"
#include "runtime/AttributeIds.h"
#include "runtime/ClassIds.h"
#include "runtime/ObjectRuntime.h"
#include "runtime/OrvathHelper.h"
#include "writers/HardDiskWriter.h"

namespace {

namespace fs = std::filesystem;

std::u16string WindowsPath(const std::string& host) {
  std::u16string out = u"Z:";
  for (char c : host) out.push_back(c == '/' ? u'\\' : static_cast<char16_t>(static_cast<unsigned char>(c)));
  return out;
}

struct Tree {
  std::string root;
  std::vector<std::string> files;
  uint64_t bytes = 0;

  Tree() {
    root = plat::TempFolder() + "/tm-bench-stream-" + std::to_string(::getpid());
    const char* mb = std::getenv("TM_BENCH_STREAM_MB");
    const uint64_t total = (mb ? std::strtoull(mb, nullptr, 10) : 1024) << 20;
    std::mt19937_64 random(2026);
    static const char* words[] = {"layout ", "session ", "disc ", "folder\n", "file ", "block ", "track ", "name "};
    std::string text, noise(1 << 20, '\0');
    while (text.size() < (1u << 20)) text += words[random() % 8];
    text.resize(1 << 20);
    for (char& c : noise) c = static_cast<char>(random());
    auto write = [&](const std::string& kind, uint64_t size, const std::string& pattern) {
      const std::string folder = root + "/src/" + kind + std::to_string(files.size() % 16);
      fs::create_directories(folder);
      const std::string path = folder + "/f" + std::to_string(files.size());
      std::ofstream out(path, std::ios::binary);
      // Each file starts elsewhere in its pattern, so files differ.
      for (uint64_t done = 0, at = random() % pattern.size(); done < size;) {
        uint64_t n = std::min<uint64_t>(pattern.size() - at, size - done);
        out.write(pattern.data() + at, static_cast<std::streamsize>(n));
        done += n;
        at = 0;
      }
      files.push_back(path);
      bytes += size;
    };
    for (uint64_t done = 0; done < total * 4 / 10; done += 8 << 20) write("text", 8 << 20, text);
    for (uint64_t done = 0; done < total * 4 / 10; done += 8 << 20) write("random", 8 << 20, noise);
    std::uniform_int_distribution<uint64_t> small(1024, 65536);
    for (uint64_t done = 0; done < total * 2 / 10;) {
      uint64_t size = small(random);
      write(files.size() % 2 ? "small-text" : "small-random", size, files.size() % 2 ? text : noise);
      done += size;
    }
    Shell("cat " + root + "/src/*/* > /dev/null; sync");
  }
  ~Tree() { fs::remove_all(root); }
  static void Shell(const std::string& command) {
    if (std::system(command.c_str()) != 0) std::abort();
  }
};

Tree& TheTree() {
  static Tree tree;
  return tree;
}

// Many small files in a few large folders (TM_BENCH_SMALL_FILES, 20,000 unless said, of 100 to
// 8,000 bytes in 4 folders): the per-file and per-name costs of a writer.
struct SmallTree {
  std::string root;
  std::vector<std::string> files;
  uint64_t bytes = 0;

  SmallTree() {
    root = plat::TempFolder() + "/tm-bench-small-" + std::to_string(::getpid());
    const char* count = std::getenv("TM_BENCH_SMALL_FILES");
    const uint64_t total = count ? std::strtoull(count, nullptr, 10) : 20000;
    std::mt19937_64 random(2027);
    std::uniform_int_distribution<uint64_t> size(100, 8000);
    std::string noise(8000, '\0');
    for (char& c : noise) c = static_cast<char>(random());
    for (uint64_t i = 0; i < total; ++i) {
      const std::string folder = root + "/src/d" + std::to_string(i % 4);
      if (i < 4) fs::create_directories(folder);
      const std::string path = folder + "/f" + std::to_string(i) + ".txt";
      const uint64_t n = size(random);
      std::ofstream(path, std::ios::binary).write(noise.data() + i % 64, static_cast<std::streamsize>(n - 64));
      files.push_back(path);
      bytes += n - 64;
    }
    Tree::Shell("cat " + root + "/src/*/* > /dev/null; sync");
  }
  ~SmallTree() { fs::remove_all(root); }
};

SmallTree& TheSmallTree() {
  static SmallTree tree;
  return tree;
}

struct DiscardSink : IStreamTarget {
  bool Put(const BYTE*, ULONG) override { return true; }
  bool BeforeChunk(bool*) override { return true; }
};

// One file of the target folder per source, written through the file API.
struct FileSink : IStreamTarget {
  plat::FileHandle* file = nullptr;
  bool Put(const BYTE* data, ULONG size) override { return file->Write(data, size) == 0; }
  bool BeforeChunk(bool*) override { return true; }
};

double Seconds(const std::chrono::steady_clock::time_point& start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_StreamCompressEncipher(benchmark::State& state) {
  Tree& tree = TheTree();
  CCryptographor cryptographor;
  cryptographor.SetPassword(u"bench-pass");
  if (!cryptographor.SelectAlgorithm(3)) {
    state.SkipWithError("no AES-128M");
    return;
  }
  CCryptographorStreamCipher cipher(&cryptographor);
  for (auto _ : state) {
    CFileDataStream stream(static_cast<ULONG>(state.range(0)), &cipher);
    std::vector<StreamSource> sources;
    for (const auto& file : tree.files) sources.push_back({WindowsPath(file), kStreamCompress | kStreamEncipher, 0});
    auto start = std::chrono::steady_clock::now();
    stream.Plan(sources);
    DiscardSink sink;
    uint64_t out = 0;
    for (const auto& source : sources) out += stream.WriteFile(source, sink, false).streamBytes;
    state.SetIterationTime(Seconds(start));
    state.counters["ratio"] = static_cast<double>(out) / static_cast<double>(tree.bytes);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * tree.bytes));
}
BENCHMARK(BM_StreamCompressEncipher)->Arg(1)->Arg(2)->Arg(4)->Arg(8)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_Pigz(benchmark::State& state) {
  Tree& tree = TheTree();
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    Tree::Shell("tar cf - -C " + tree.root + " src | pigz -6 -p 8 > /dev/null");
    state.SetIterationTime(Seconds(start));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * tree.bytes));
}
BENCHMARK(BM_Pigz)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_StreamPlainToFiles(benchmark::State& state) {
  Tree& tree = TheTree();
  for (auto _ : state) {
    const std::string target = tree.root + "/stream-copy";
    fs::remove_all(target);
    fs::create_directories(target);
    CFileDataStream stream(8);
    auto start = std::chrono::steady_clock::now();
    std::vector<StreamSource> sources;
    for (const auto& file : tree.files) sources.push_back({WindowsPath(file), 0, 0});
    stream.Plan(sources);
    for (size_t i = 0; i < sources.size(); ++i) {
      plat::FileHandle out;
      plat::FileOpenMode mode;
      mode.access = plat::FileAccess::Write;
      mode.creation = plat::FileCreation::CreateAlways;
      if (out.Open(WindowsPath(target + "/f" + std::to_string(i)), mode) != 0) {
        state.SkipWithError("target not opened");
        return;
      }
      FileSink sink;
      sink.file = &out;
      stream.WriteFile(sources[i], sink, false);
    }
    state.SetIterationTime(Seconds(start));
    fs::remove_all(target);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * tree.bytes));
}
BENCHMARK(BM_StreamPlainToFiles)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

// The hard-disk writer's owner of a plain data project: no feature, no special files.
class PlainOwner : public IWriterOwner {
 public:
  ULONG FeatureFlags() const override { return 0; }
  void SetFeatureBits(ULONG) override {}
  HRESULT AdviseSinks(IBoUnknown*) override { return BO_OK; }
  HRESULT UnadviseSinks(IBoUnknown*) override { return BO_OK; }
  std::u16string BackupName() override { return u"copy"; }
};

// The files of a tree through the hard-disk writer into root/hd, one folder of the layout per
// folder of the tree; with earlierFolders the target's folders are there (empty) before the
// run, so every name is matched without regard to case.
template <class AnyTree>
void RunHardDiskWriter(benchmark::State& state, AnyTree& tree, bool earlierFolders = false) {
  InterfacePtr<IProjectEngine> project;
  InterfacePtr<IFolderNode> root;
  if (BoCreate<IProjectEngine>(CLSID_EngineDataProject, project.Put()) != BO_OK ||
      GetRootFolder(project.Get(), root.Put()) != BO_OK) {
    state.SkipWithError("no engine project");
    return;
  }
  // The tree's folders and files as the layout holds them.
  std::map<std::string, InterfacePtr<IFolderNode>> folders;
  for (const auto& file : tree.files) {
    const fs::path path(file);
    const std::string folderName = path.parent_path().filename().string();
    InterfacePtr<IFolderNode>& folder = folders[folderName];
    if (!folder) {
      const std::u16string name(folderName.begin(), folderName.end());
      root->AddSingleFolder(name.c_str(), nullptr, folder.Put());
    }
    const std::string leafName = path.filename().string();
    const std::u16string leaf(leafName.begin(), leafName.end());
    InterfacePtr<ILayoutNode> node;
    if (folder->AddSingleFile(WindowsPath(file).c_str(), leaf.c_str(), nullptr, node.Put()) != BO_OK) {
      state.SkipWithError("file not added");
      return;
    }
  }
  const std::string target = tree.root + "/hd";
  project->SetString(ATTR_BACKUP_HARD_DRIVE_PATH, WindowsPath(target).c_str());
  InterfacePtr<IProgress> progressObject;
  BoCreate<IProgress>(CLSID_Progress, progressObject.Put());
  PlainOwner owner;
  for (auto _ : state) {
    fs::remove_all(target);
    if (earlierFolders) {
      for (const auto& [name, folder] : folders) fs::create_directories(target + "/copy/" + name);
    }
    CRTProjectHD writer(project.Get(), 0, &owner);
    CLayoutProgress progress;
    progress.AddPartialProgress(progressObject.Get(), 10000);
    auto start = std::chrono::steady_clock::now();
    if (writer.Execute(progress, false) != BO_OK) {
      state.SkipWithError("write failed");
      return;
    }
    state.SetIterationTime(Seconds(start));
  }
  fs::remove_all(target);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * tree.bytes));
}

void BM_HardDiskWriterPlain(benchmark::State& state) { RunHardDiskWriter(state, TheTree()); }
BENCHMARK(BM_HardDiskWriterPlain)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

template <class AnyTree>
void RunCopyTree(benchmark::State& state, AnyTree& tree) {
  for (auto _ : state) {
    const std::string target = tree.root + "/cp-copy";
    fs::remove_all(target);
    auto start = std::chrono::steady_clock::now();
    Tree::Shell("cp -r " + tree.root + "/src " + target);
    state.SetIterationTime(Seconds(start));
    fs::remove_all(target);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * tree.bytes));
}

void BM_CopyTree(benchmark::State& state) { RunCopyTree(state, TheTree()); }
BENCHMARK(BM_CopyTree)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_HardDiskWriterSmallFiles(benchmark::State& state) { RunHardDiskWriter(state, TheSmallTree()); }
BENCHMARK(BM_HardDiskWriterSmallFiles)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_HardDiskWriterSmallFilesIntoEarlierFolders(benchmark::State& state) {
  RunHardDiskWriter(state, TheSmallTree(), true);
}
BENCHMARK(BM_HardDiskWriterSmallFilesIntoEarlierFolders)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_CopySmallFiles(benchmark::State& state) { RunCopyTree(state, TheSmallTree()); }
BENCHMARK(BM_CopySmallFiles)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

// The hard-disk writer ends with a sync of its target's file system; the same for the copy.
void BM_CopyTreeAndSync(benchmark::State& state) {
  Tree& tree = TheTree();
  for (auto _ : state) {
    const std::string target = tree.root + "/cp-copy";
    fs::remove_all(target);
    auto start = std::chrono::steady_clock::now();
    Tree::Shell("cp -r " + tree.root + "/src " + target + " && sync -f " + target);
    state.SetIterationTime(Seconds(start));
    fs::remove_all(target);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * tree.bytes));
}
BENCHMARK(BM_CopyTreeAndSync)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
