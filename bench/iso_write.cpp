// Writing a data disc: 1 GB in 2,000 files of 4 KiB to 16 MiB, warm in the page cache, burnt by
// `tallowmere data burn` onto a DVD+R virtual recorder, and made into the same file system by
// `xorriso -as mkisofs -J -r -o`. One run each, wall time; aim: the burn within 1.2 times
// xorriso's time. Both write their image into the same folder, each after a sync. The burn's
// time includes syncing its image (a session is committed only once its blocks are on the
// disk); xorriso's leaves its image in the page cache.
//
// The tree and the settings home live under $TMPDIR (or /tmp) and are removed afterwards.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "platform/Files.h"

namespace {

namespace fs = std::filesystem;

struct Fixture {
  std::string root;    // everything of the benchmark
  std::string source;  // the tree burnt
  std::string bin;     // the folder of the client program
  uint64_t bytes = 0;

  Fixture() {
    root = plat::TempFolder() + "/tm-bench-iso-" + std::to_string(::getpid());
    source = root + "/data";
    bin = fs::path(fs::read_symlink("/proc/self/exe")).parent_path().parent_path().string();
    // 2,000 sizes, log-uniform between 4 KiB and 16 MiB, scaled to 1 GB in all.
    std::mt19937_64 random(2026);
    std::uniform_real_distribution<double> exponent(std::log(4096.0), std::log(16.0 * 1024 * 1024));
    std::vector<double> sizes(2000);
    double sum = 0;
    for (double& s : sizes) sum += (s = std::exp(exponent(random)));
    std::string block(1 << 20, '\0');
    for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>(random());
    for (size_t i = 0; i < sizes.size(); ++i) {
      uint64_t size = std::max<uint64_t>(4096, static_cast<uint64_t>(sizes[i] * 1e9 / sum));
      size = std::min<uint64_t>(size, 16u << 20);
      std::string folder = source + "/d" + std::to_string(i % 40);
      fs::create_directories(folder);
      std::ofstream out(folder + "/f" + std::to_string(i) + ".bin", std::ios::binary);
      for (uint64_t done = 0; done < size; done += block.size()) {
        out.write(block.data(), static_cast<std::streamsize>(std::min<uint64_t>(block.size(), size - done)));
      }
      bytes += size;
    }
    // Warm cache; the tree's own write-back is done before anything is timed.
    Run("cat " + source + "/*/* > /dev/null; sync");
    Env("register >/dev/null");
    Env("drive add B --medium DVD+R --folder " + root + "/B >/dev/null");
  }
  ~Fixture() {
    std::error_code ec;
    fs::remove_all(root, ec);
  }
  static int Run(const std::string& command) { return std::system(command.c_str()); }
  int Env(const std::string& arguments) const {
    return Run("TALLOWMERE_HOME=" + root + "/home XDG_DATA_HOME=" + root + "/xdg " + bin + "/tallowmere " + arguments);
  }
};

Fixture& TheFixture() {
  static Fixture fixture;
  return fixture;
}

void BM_TallowmereDataBurn(benchmark::State& state) {
  Fixture& f = TheFixture();
  for (auto _ : state) {
    state.PauseTiming();
    f.Env("drive load B blank >/dev/null");
    Fixture::Run("sync");
    state.ResumeTiming();
    if (f.Env("data burn --drive B " + f.source + " > /dev/null") != 0) state.SkipWithError("data burn failed");
  }
  state.SetBytesProcessed(static_cast<int64_t>(f.bytes * state.iterations()));
}
BENCHMARK(BM_TallowmereDataBurn)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_XorrisoMkisofs(benchmark::State& state) {
  Fixture& f = TheFixture();
  std::string image = f.root + "/B/xorriso.iso";
  for (auto _ : state) {
    state.PauseTiming();
    fs::remove(image);
    Fixture::Run("sync");
    state.ResumeTiming();
    if (Fixture::Run("xorriso -as mkisofs -J -r -quiet -graft-points -o " + image + " /data=" + f.source +
                     " > /dev/null 2>&1") != 0) {
      state.SkipWithError("xorriso failed");
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(f.bytes * state.iterations()));
}
BENCHMARK(BM_XorrisoMkisofs)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
