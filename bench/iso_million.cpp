// Laying out and writing a data disc of 1,000,000 small files (1 B to 2 KiB, 50 to a folder
// in 20,000 folders under 100 top folders): `tallowmere data burn` onto a DVD+R virtual
// recorder against `xorriso -as mkisofs -J -r -o` over the same tree. One run each, wall time
// and peak resident memory of the child (its rusage). The burn is split into its phases by
// the lines it prints: the tree added ("writing N file(s)"), the session prepared and laid out
// ("session laid out") and written (its end). Aims: within 1.5 times xorriso's time and under
// 1 GB resident.
//
// The tree and the settings home live under $TMPDIR (or /tmp) and are removed afterwards.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "platform/Files.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

constexpr int kTopFolders = 100;
constexpr int kFoldersEach = 200;
constexpr int kFilesEach = 50;

struct Fixture {
  std::string root;
  std::string source;
  std::string bin;
  uint64_t files = 0;

  Fixture() {
    root = plat::TempFolder() + "/tm-bench-million-" + std::to_string(::getpid());
    source = root + "/data";
    bin = fs::path(fs::read_symlink("/proc/self/exe")).parent_path().parent_path().string();
    std::mt19937 random(2026);
    std::uniform_int_distribution<int> size(1, 2048);
    std::string bytes(2048, 'x');
    for (int top = 0; top < kTopFolders; ++top) {
      for (int sub = 0; sub < kFoldersEach; ++sub) {
        const std::string folder = source + "/t" + std::to_string(top) + "/s" + std::to_string(sub);
        fs::create_directories(folder);
        for (int f = 0; f < kFilesEach; ++f) {
          const std::string path = folder + "/file" + std::to_string(f) + ".txt";
          std::FILE* out = std::fopen(path.c_str(), "wb");
          if (!out) continue;
          std::fwrite(bytes.data(), 1, static_cast<size_t>(size(random)), out);
          std::fclose(out);
          ++files;
        }
      }
    }
    Run("sync");
    Client("register");
    Client("drive add M --medium DVD+R --folder " + root + "/M");
  }
  ~Fixture() {
    std::error_code ec;
    fs::remove_all(root, ec);
  }
  static int Run(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()); }
  int Client(const std::string& arguments) const {
    return Run("TALLOWMERE_HOME=" + root + "/home XDG_DATA_HOME=" + root + "/xdg " + bin + "/tallowmere " + arguments);
  }
};

Fixture& TheFixture() {
  static Fixture fixture;
  return fixture;
}

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration<double>(to - from).count();
}

struct ChildRun {
  int status = -1;
  double peakMb = 0;
  double seconds = 0;
  // The time each line of standard output arrived, after the start, with the line.
  std::vector<std::pair<double, std::string>> lines;
};

// Runs argv with standard output read line by line; the child's peak resident memory from
// its rusage.
ChildRun Spawn(const std::vector<std::string>& argv) {
  ChildRun run;
  int pipeFds[2];
  if (::pipe(pipeFds) != 0) return run;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  const Clock::time_point start = Clock::now();
  pid_t child = -1;
  const int spawned = posix_spawnp(&child, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipeFds[1]);
  if (spawned != 0) {
    ::close(pipeFds[0]);
    return run;
  }
  std::string pending;
  char buffer[4096];
  ssize_t got;
  while ((got = ::read(pipeFds[0], buffer, sizeof buffer)) > 0) {
    pending.append(buffer, static_cast<size_t>(got));
    size_t end;
    while ((end = pending.find('\n')) != std::string::npos) {
      run.lines.emplace_back(Seconds(start, Clock::now()), pending.substr(0, end));
      pending.erase(0, end + 1);
    }
  }
  ::close(pipeFds[0]);
  struct rusage usage {};
  ::wait4(child, &run.status, 0, &usage);
  run.seconds = Seconds(start, Clock::now());
  run.peakMb = static_cast<double>(usage.ru_maxrss) / 1024.0;
  return run;
}

double LineTime(const ChildRun& run, const std::string& prefix) {
  for (const auto& [time, line] : run.lines) {
    if (line.rfind(prefix, 0) == 0) return time;
  }
  return 0;
}

void BM_TallowmereDataBurnMillionFiles(benchmark::State& state) {
  Fixture& f = TheFixture();
  ChildRun run;
  for (auto _ : state) {
    state.PauseTiming();
    f.Client("drive load M blank");
    Fixture::Run("sync");
    state.ResumeTiming();
    const std::string home = "TALLOWMERE_HOME=" + f.root + "/home";
    const std::string xdg = "XDG_DATA_HOME=" + f.root + "/xdg";
    run = Spawn({"env", home, xdg, f.bin + "/tallowmere", "data", "burn", "--drive", "M", f.source});
    if (!WIFEXITED(run.status) || WEXITSTATUS(run.status) != 0) state.SkipWithError("data burn failed");
  }
  const double added = LineTime(run, "M: writing");
  const double prepared = LineTime(run, "M: session laid out");
  state.counters["files"] = static_cast<double>(f.files);
  state.counters["add_s"] = added;
  state.counters["prepare_s"] = prepared - added;
  state.counters["write_s"] = run.seconds - prepared;
  state.counters["total_s"] = run.seconds;
  state.counters["peak_rss_MB"] = run.peakMb;
}
BENCHMARK(BM_TallowmereDataBurnMillionFiles)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_XorrisoMkisofsMillionFiles(benchmark::State& state) {
  Fixture& f = TheFixture();
  const std::string image = f.root + "/M/xorriso.iso";
  ChildRun run;
  for (auto _ : state) {
    state.PauseTiming();
    fs::remove(image);
    Fixture::Run("sync");
    state.ResumeTiming();
    run = Spawn({"xorriso", "-as", "mkisofs", "-J", "-r", "-quiet", "-graft-points", "-o", image, "/data=" + f.source});
    if (!WIFEXITED(run.status) || WEXITSTATUS(run.status) != 0) state.SkipWithError("xorriso failed");
  }
  state.counters["total_s"] = run.seconds;
  state.counters["peak_rss_MB"] = run.peakMb;
}
BENCHMARK(BM_XorrisoMkisofsMillionFiles)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
