// Verifying a written data disc: about 2 GB in 64 files (TM_BENCH_VERIFY_MB sets the size),
// burnt once onto a DVD+R virtual recorder by the engine, then read back and compared with its
// sources by the disc verifier, against `cmp` of each source with a host copy of the tree in
// the same run. Both read warm from the page cache. Aim: the verification within 1.2 times
// cmp's time.
//
// The tree, the copy, the recorder and the settings home live under $TMPDIR (or /tmp) and are
// removed afterwards.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "engine/EngineInterfaces.h"
#include "orvath/OrvathObjects.h"
#include "platform/Files.h"
#include "platform/Paths.h"
#include "platform/RecorderSettings.h"
#include "platform/Text.h"
#include "platform/Volumes.h"
#include "runtime/AttributeIds.h"
#include "runtime/InterfacePtr.h"
#include "runtime/ResultCodes.h"
#include "support/EngineBurn.h"
#include "verifydisc/VerifyFile.h"

namespace {

namespace fs = std::filesystem;

constexpr char16_t kLetter = u'B';
// Spread over eight folders by i % 8, eight files in each. The fill loop, the layout loop and the
// cmp loop all rely on this same rule.
constexpr int kFiles = 64;

// The constructor does all the preparation, and ready turns true only at its very end, so any
// early return leaves it false and BM_VerifyFile skips. The source tree and its host copy are made
// before the first such return, which is why BM_CmpWithHostCopy does not look at ready.
struct Fixture {
  std::string root;
  uint64_t bytes = 0;
  InterfacePtr<IProjectEngine> engine;
  InterfacePtr<IProgress> progress;
  bool ready = false;

  Fixture() {
    root = plat::TempFolder() + "/tm-bench-verify-" + std::to_string(::getpid());
    fs::create_directories(root + "/home");
    // Set before the recorder settings are written and the recorder is added, so that these steps
    // work with the scratch home and not the user's own.
    setenv("TALLOWMERE_HOME", (root + "/home").c_str(), 1);
    setenv("XDG_DATA_HOME", (root + "/xdg").c_str(), 1);
    const char* mb = std::getenv("TM_BENCH_VERIFY_MB");
    // The shift turns MiB into bytes for either branch. An unset or empty variable gives 2048,
    // which is 2 GiB in all or 32 MiB per file.
    uint64_t total = (mb && *mb ? std::strtoull(mb, nullptr, 10) : 2048) << 20;
    // The fixed seed gives the same file contents in every run, which keeps runs comparable.
    std::mt19937_64 random(2026);
    std::string block(1 << 20, '\0');
    for (char& c : block) c = static_cast<char>(random());
    for (int i = 0; i < kFiles; ++i) {
      std::string folder = root + "/data/d" + std::to_string(i % 8);
      fs::create_directories(folder);
      std::ofstream out(folder + "/f" + std::to_string(i) + ".bin", std::ios::binary);
      uint64_t size = total / kFiles;
      for (uint64_t done = 0; done < size; done += block.size()) {
        block[done % 997] ^= static_cast<char>(i);  // no two blocks alike
        // The last piece is cut to what is left of the file. With a setting of 100, each file has
        // 1,638,400 bytes: one full block of 1,048,576 and one piece of 589,824.
        out.write(block.data(), static_cast<std::streamsize>(std::min<uint64_t>(block.size(), size - done)));
      }
      // Adds up the per-file sizes after the integer division, so the throughput rests on what the
      // files hold and not on the requested total.
      bytes += size;
    }
    // The copy folder must not exist yet: cp then makes it the twin of data. If it did exist, the
    // files would land in copy/data and cmp would not find them under the paths it builds.
    Run("cp -r " + root + "/data " + root + "/copy && sync");

    plat::WriteRecorderSettings(kLetter, plat::RecorderSettings{});
    if (!plat::AddRecorder(kLetter, "DVD+R", root + "/B")) return;
    InterfacePtr<IEngineRoot> engineRoot;
    InterfacePtr<IDevice> device;
    InterfacePtr<IDeviceCollection> devices;
    InterfacePtr<IBoUnknown> object;
    InterfacePtr<IFileSystemObject> fileSystem;
    InterfacePtr<IFolderNode> top;
    // The order matters, as each step uses what an earlier one put out: the device comes from the
    // engine root, the collection and file system from the project, and the top folder from the
    // file system. The || chain stops at the first failure, so no later call runs on an empty
    // pointer.
    if (OrvathCreate<IEngineRoot>(CLSID_EngineRoot, engineRoot.Put()) != BO_OK ||
        engineRoot->GetDevice(kLetter, device.Put()) != BO_OK ||
        OrvathCreate<IProjectEngine>(CLSID_EngineDataProject, engine.Put()) != BO_OK ||
        engine->GetInterface(IDeviceCollection::kIid, 0, devices.PutVoid()) != BO_OK ||
        devices->Add(device.Get(), 0) != BO_OK || engine->GetEngineObject(object.Put()) != BO_OK ||
        fileSystem.QueryFrom(object) != BO_OK || fileSystem->GetRootFolder(top.Put()) != BO_OK)
      return;
    fileSystem->SetString(ATTR_VOLUME_LABEL, u"BENCH");
    for (int d = 0; d < 8; ++d) {
      InterfacePtr<IFolderNode> folder;
      std::u16string name = plat::Utf8ToUtf16("d" + std::to_string(d));
      if (top->AddSingleFolder(name.c_str(), nullptr, folder.Put()) != BO_OK) return;
      // Picks the files the fill loop put into this folder, those with i % 8 == d. For d = 3 these
      // are 3, 11, 19 and so on up to 59.
      for (int i = d; i < kFiles; i += 8) {
        std::string file = "f" + std::to_string(i) + ".bin";
        std::u16string source = plat::ToWindowsPath(root + "/data/d" + std::to_string(d) + "/" + file);
        if (folder->AddSingleFile(source.c_str(), plat::Utf8ToUtf16(file).c_str(), nullptr, nullptr) != BO_OK) return;
      }
    }
    if (tmtest::BurnEngineProject(engine.Get()) != BO_OK) return;
    if (OrvathCreate<IProgress>(CLSID_Progress, progress.Put()) != BO_OK) return;
    // Warm cache for both sides.
    Run("cat " + root + "/data/*/* " + root + "/copy/*/* " + root + "/B/* > /dev/null");
    ready = true;
  }
  ~Fixture() {
    std::error_code ec;
    fs::remove_all(root, ec);
  }
  // Runs the command through the shell and blocks until it ends. The result is the raw status of
  // std::system, of which the callers may only use zero or nonzero.
  static int Run(const std::string& command) { return std::system(command.c_str()); }
};

// Built on the first call, which comes before the timed loop of whichever benchmark runs first,
// and destroyed at normal program exit, when the scratch folder is deleted.
Fixture& TheFixture() {
  static Fixture fixture;
  return fixture;
}

void BM_VerifyFile(benchmark::State& state) {
  Fixture& f = TheFixture();
  if (!f.ready) {
    state.SkipWithError("the disc could not be written");
    return;
  }
  for (auto _ : state) {
    CDiscVerifier verifier;
    // The progress object belongs to the fixture and is used again by each iteration, so errors
    // left from an earlier verification are cleared first.
    f.progress->ClearErrors();
    if (verifier.SetupVerify(f.engine.Get(), f.progress.Get()) != BO_OK) {
      state.SkipWithError("SetupVerify failed");
      return;
    }
    VerifyRequest request;
    request.project = f.engine.Get();
    if (verifier.Verify(request) != BO_OK) {
      state.SkipWithError("the disc does not match");
      return;
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * f.bytes));
}
BENCHMARK(BM_VerifyFile)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

// Each file costs a new shell and a cmp process, and those 64 starts are part of the measured
// time. The statuses are ORed together, so all files are compared even after a difference, keeping
// the work the same.
void BM_CmpWithHostCopy(benchmark::State& state) {
  Fixture& f = TheFixture();
  for (auto _ : state) {
    int failed = 0;
    for (int i = 0; i < kFiles; ++i) {
      std::string rel = "/d" + std::to_string(i % 8) + "/f" + std::to_string(i) + ".bin";
      failed |= Fixture::Run("cmp -s " + f.root + "/data" + rel + " " + f.root + "/copy" + rel);
    }
    if (failed) state.SkipWithError("cmp found a difference");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * f.bytes));
}
// The comparing happens in child processes, whose CPU time is not this process's own, so only
// wall-clock time is meaningful. BM_VerifyFile uses it as well to keep the two figures comparable.
BENCHMARK(BM_CmpWithHostCopy)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
