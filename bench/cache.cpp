// Caching sources before a write. A disc image of about 700 MB (100 files of 1 MiB and six of
// 100 MiB; TM_BENCH_CACHE_MB scales it) in recorder R:, written there by the engine; a data
// layout over R:\ aimed at recorder S: with every source cached (cache-all): its prepare copies
// the disc into the cache folder, its finish removes the copies again. Against `cp -r` of the
// same files, warm, into the same file system in the same run. Aim: the copy within 1.2 times
// cp's time (best of three each). Also about 700 MB of CD-DA (66 minutes in three tracks of a
// BIN/CUE image in R:) cached as WAV files through the disc track reader by an audio layout's
// prepare (aimed at the CD-R recorder T:), without an aim.
//
// Everything lives under $TMPDIR (or /tmp) and is removed afterwards.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>

#include "audio/AudioLayoutInterface.h"
#include "audiolayout/AudioLayout.h"
#include "datalayout/DataLayout.h"
#include "engine/EngineDevices.h"
#include "engine/EngineInterfaces.h"
#include "orvath/OrvathObjects.h"
#include "platform/Files.h"
#include "platform/Paths.h"
#include "platform/Text.h"
#include "platform/Volumes.h"
#include "runtime/AttributeIds.h"
#include "runtime/ClassIds.h"
#include "runtime/EngineRoot.h"
#include "runtime/InterfacePtr.h"
#include "runtime/MakeObject.h"
#include "runtime/Object.h"
#include "runtime/PrivateAttributeIds.h"
#include "runtime/QueryCallback.h"
#include "runtime/ResultCodes.h"
#include "support/CdImageBuilder.h"
#include "support/EngineBurn.h"
#include "support/ModuleRegistration.h"
#include "support/RecordingSteps.h"

namespace {

namespace fs = std::filesystem;

// The caching step needs a query client; nothing is asked of it here.
class CSilentClient : public CObject<CSilentClient, IQueryCallback> {
 public:
  static constexpr const char16_t* kClassName = u"CSilentClient";
  HRESULT QueryCallback(IBoUnknown*, IAttributeContainer*) override { return BO_E_NOTHANDLED; }
};

int Run(const std::string& command) { return std::system(command.c_str()); }

// The project aimed at the recorder, with a silent query client and the cache folder below temp.
HRESULT AimAt(char16_t letter, IAttributeContainer* project, CSilentClient* client, const std::string& temp) {
  InterfacePtr<IEngineRoot> root;
  InterfacePtr<IDevice> device;
  InterfacePtr<IDeviceCollection> devices;
  InterfacePtr<ICallbackRegistration> registration;
  HRESULT hr = GetEngineRoot(root.Put());
  if (hr == BO_OK) hr = root->Refresh();
  if (hr == BO_OK) hr = root->GetDevice(letter, device.Put());
  if (hr == BO_OK) hr = project->GetInterface(IDeviceCollection::kIid, 0, devices.PutVoid());
  if (hr == BO_OK) hr = devices->Add(device.Get(), 0);
  if (hr == BO_OK) hr = registration.QueryFrom(project);
  if (hr == BO_OK) hr = registration->RegisterCallback(IQueryCallback::kIid, client);
  const std::u16string folder = plat::ToWindowsPath(temp) + u"\\";
  project->SetString(ATTR_TEMP_PATH_DIRECTORY_ENDING_WITH_A_BACKSLASH, folder.c_str());
  project->SetBool(AttrForceCaching, true);
  project->SetBool(ATTR_RE_USE_PROGRESS_INTERFACE, true);
  return hr;
}

struct Fixture {
  std::string root;
  uint64_t bytes = 0;
  bool ready = false;

  Fixture() {
    root = plat::TempFolder() + "/tm-bench-cache-" + std::to_string(::getpid());
    fs::create_directories(root + "/home");
    fs::create_directories(root + "/temp");
    setenv("TALLOWMERE_HOME", (root + "/home").c_str(), 1);
    setenv("XDG_DATA_HOME", (root + "/xdg").c_str(), 1);
    // The cached WAV files are read through the codec module built beside the benchmark.
    std::error_code ec;
    const fs::path bin = fs::read_symlink("/proc/self/exe", ec).parent_path().parent_path();
    if (!tmtest::RegisterBuiltModule((bin / "AudioCodec/libTmCodec30.so").string())) return;
    const char* mb = std::getenv("TM_BENCH_CACHE_MB");
    const uint64_t scale = mb && *mb ? std::strtoull(mb, nullptr, 10) : 700;
    std::mt19937_64 random(2026);
    std::string block(1 << 20, '\0');
    for (char& c : block) c = static_cast<char>(random());
    auto write = [&](const std::string& path, uint64_t size, int seed) {
      fs::create_directories(fs::path(path).parent_path());
      std::ofstream out(path, std::ios::binary);
      for (uint64_t done = 0; done < size; done += block.size()) {
        block[(done >> 20) % 4093] ^= static_cast<char>(seed + 1);  // no two blocks alike
        out.write(block.data(), static_cast<std::streamsize>(std::min<uint64_t>(block.size(), size - done)));
      }
      bytes += size;
    };
    // 100 MiB of small files and six tenths of large ones, scaled.
    const uint64_t small = std::max<uint64_t>(1, scale / 7);
    for (uint64_t i = 0; i < small; ++i) write(root + "/data/small/s" + std::to_string(i) + ".bin", 1 << 20, int(i));
    for (int i = 0; i < 6; ++i) write(root + "/data/large/l" + std::to_string(i) + ".bin", (scale / 7) << 20, 500 + i);

    if (!plat::AddRecorder(u'R', "DVD+R", root + "/R") || !plat::AddRecorder(u'S', "DVD+R", root + "/S") ||
        !plat::AddRecorder(u'T', "CD-R", root + "/T"))
      return;
    InterfacePtr<IEngineRoot> engineRoot;
    InterfacePtr<IDevice> device;
    InterfacePtr<IDeviceCollection> devices;
    InterfacePtr<IProjectEngine> engine;
    InterfacePtr<IBoUnknown> object;
    InterfacePtr<IFileSystemObject> fileSystem;
    InterfacePtr<IFolderNode> top;
    if (OrvathCreate<IEngineRoot>(CLSID_EngineRoot, engineRoot.Put()) != BO_OK ||
        engineRoot->GetDevice(u'R', device.Put()) != BO_OK ||
        OrvathCreate<IProjectEngine>(CLSID_EngineDataProject, engine.Put()) != BO_OK ||
        engine->GetInterface(IDeviceCollection::kIid, 0, devices.PutVoid()) != BO_OK ||
        devices->Add(device.Get(), 0) != BO_OK || engine->GetEngineObject(object.Put()) != BO_OK ||
        fileSystem.QueryFrom(object) != BO_OK || fileSystem->GetRootFolder(top.Put()) != BO_OK)
      return;
    fileSystem->SetString(ATTR_VOLUME_LABEL, u"CACHEBENCH");
    for (const char* group : {"small", "large"}) {
      InterfacePtr<IFolderNode> folder;
      if (top->AddSingleFolder(plat::Utf8ToUtf16(group).c_str(), nullptr, folder.Put()) != BO_OK) return;
      for (const auto& entry : fs::directory_iterator(root + "/data/" + group)) {
        std::u16string source = plat::ToWindowsPath(entry.path().string());
        std::u16string name = plat::Utf8ToUtf16(entry.path().filename().string());
        if (folder->AddSingleFile(source.c_str(), name.c_str(), nullptr, nullptr) != BO_OK) return;
      }
    }
    if (tmtest::BurnEngineProject(engine.Get()) != BO_OK) return;
    Run("cat " + root + "/data/*/* " + root + "/R/* > /dev/null 2>&1");
    ready = true;
  }
  ~Fixture() {
    std::error_code ec;
    fs::remove_all(root, ec);
  }
};

Fixture& TheFixture() {
  static Fixture fixture;
  return fixture;
}

// Times each prepare of the layout (its caching); the finish that removes the copies is not
// timed. False, with the benchmark's error set, when a prepare fails.
template <typename Layout>
bool TimePrepares(benchmark::State& state, Layout* layout) {
  for (auto _ : state) {
    HRESULT hr = tmtest::RunRecordingStep([&](IProgress** slot) { return layout->PrepareForRecording(slot); });
    state.PauseTiming();
    layout->RecordFinish();
    state.ResumeTiming();
    if (hr != BO_OK) {
      state.SkipWithError(("the prepare failed: " + std::to_string(hr)).c_str());
      return false;
    }
  }
  return true;
}

void BM_CacheDataDisc(benchmark::State& state) {
  Fixture& f = TheFixture();
  if (!f.ready) return state.SkipWithError("the source disc could not be written");
  InterfacePtr<IDataLayout> layout;
  InterfacePtr<CSilentClient> client;
  InterfacePtr<IBoUnknown> object;
  InterfacePtr<IFileSystemObject> fileSystem;
  InterfacePtr<IFolderNode> tree;
  if (CreateDataLayout(IDataLayout::kIid, layout.PutVoid()) != BO_OK || MakeObject(client.Put()) != BO_OK ||
      AimAt(u'S', layout.Get(), client.Get(), f.root + "/temp") != BO_OK || layout->GetEngineObject(object.Put()) != BO_OK ||
      fileSystem.QueryFrom(object) != BO_OK || fileSystem->GetRootFolder(tree.Put()) != BO_OK ||
      !tmtest::AddVolumeTree(tree.Get(), u"R:\\"))
    return state.SkipWithError("the layout over R: cannot be made");
  if (!TimePrepares(state, layout.Get())) return;
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * f.bytes));
}
BENCHMARK(BM_CacheDataDisc)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3)->UseRealTime();

void BM_CpSameBytes(benchmark::State& state) {
  Fixture& f = TheFixture();
  if (!f.ready) return state.SkipWithError("the source disc could not be written");
  for (auto _ : state) {
    if (Run("cp -r " + f.root + "/data " + f.root + "/temp/cp-copy") != 0) state.SkipWithError("cp failed");
    state.PauseTiming();
    fs::remove_all(f.root + "/temp/cp-copy");
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * f.bytes));
}
BENCHMARK(BM_CpSameBytes)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3)->UseRealTime();

// About 700 MB of CD-DA in three tracks of a BIN/CUE image in R:, through an audio layout.
void BM_CacheCdAudio(benchmark::State& state) {
  Fixture& f = TheFixture();
  if (!f.ready) return state.SkipWithError("the fixture could not be made");
  const uint32_t blocks = static_cast<uint32_t>((f.bytes / 2352) / 3);
  std::vector<cdfix::TrackSpec> tracks(3);
  for (auto& track : tracks) track.blocks = blocks;
  fs::create_directories(f.root + "/cd");
  static const cdfix::CdImage image = cdfix::WriteBinCue(f.root + "/cd", "album", tracks, "Album", "Band");
  std::string error;
  if (!plat::LoadImageMedium(u'R', image.cue, &error)) return state.SkipWithError(error.c_str());
  InterfacePtr<IAudioLayout> layout;
  InterfacePtr<CSilentClient> client;
  InterfacePtr<IAudioTrackList> list;
  if (CreateAudioLayout2(IAudioLayout::kIid, layout.PutVoid()) != BO_OK || MakeObject(client.Put()) != BO_OK ||
      AimAt(u'T', layout.Get(), client.Get(), f.root + "/temp") != BO_OK || list.QueryFrom(layout) != BO_OK)
    return state.SkipWithError("the audio layout cannot be made");
  for (ULONG n = 1; n <= 3; ++n) {
    InterfacePtr<IAudioTrack> track;
    if (layout->CreateCdTrack(track.Put(), u'R', n) != BO_OK || list->Insert(0xFFFFFFFFu, track.Get()) != BO_OK)
      return state.SkipWithError("the CD tracks cannot be made");
  }
  Run("cat " + f.root + "/cd/* > /dev/null 2>&1");
  if (!TimePrepares(state, layout.Get())) return;
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * blocks * 3ull * 2352));
}
BENCHMARK(BM_CacheCdAudio)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
