// An audio CD of FLAC tracks (74 minutes by default, TM_BENCH_AUDIO_MINUTES shrinks it), each
// with a leading gap and a fade in and out, written through the library's audio layout
// (prepare, write, finish) to a virtual recorder, against decoding the same files with
// libsndfile alone. The engine's write ends with an fsync of the image: a third case times
// the same bytes written and fsynced by hand, the fsync reported apart.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sndfile.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "audio/AudioLayoutInterface.h"
#include "audio/AudioStreams.h"
#include "audio/AudioUnits.h"
#include "engine/EngineDevices.h"
#include "platform/Paths.h"
#include "platform/Volumes.h"
#include "runtime/AttributeIds.h"
#include "runtime/ClassIds.h"
#include "runtime/DeviceHelpers.h"
#include "runtime/InterfacePtr.h"
#include "runtime/ObjectRuntime.h"
#include "runtime/ResultCodes.h"

namespace {

constexpr ULONG kTrackCount = 18;
constexpr ULONG kGapBlocks = 150;
constexpr ULONG kFadeBlocks = 75;
constexpr ULONG kFramesPerBlock = 588;
constexpr ULONG kChunkBlocks = 32;  // what the engine asks of a track at a time by default
constexpr char16_t kRecorder = u'B';

std::string g_root;
std::vector<std::string> g_files;
ULONG g_trackBlocks = 0;  // audio of one track, without its gap
double g_burnSeconds = 0, g_decodeSeconds = 0, g_writeSeconds = 0, g_fsyncSeconds = 0;

using Clock = std::chrono::steady_clock;
double Since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

uint64_t DiscBytes() {
  return static_cast<uint64_t>(kTrackCount) * (g_trackBlocks + kGapBlocks) * kAudioBlockBytes;
}

// Test signal: two tones a channel under a little noise, so FLAC has real work on both sides.
bool MakeTrack(const std::string& path, ULONG index) {
  SF_INFO info{};
  info.channels = 2;
  info.samplerate = 44100;
  info.format = SF_FORMAT_FLAC | SF_FORMAT_PCM_16;
  SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
  if (!file) return false;
  std::vector<int16_t> chunk(kChunkBlocks * kFramesPerBlock * 2);
  const uint64_t frames = static_cast<uint64_t>(g_trackBlocks) * kFramesPerBlock;
  uint32_t noise = 0x9E3779B9u ^ index;
  const double left = 220.0 + 20.0 * index, right = 330.0 + 15.0 * index;
  for (uint64_t done = 0; done < frames;) {
    const uint64_t n = std::min<uint64_t>(chunk.size() / 2, frames - done);
    for (uint64_t f = 0; f < n; ++f) {
      const double t = static_cast<double>(done + f) / 44100.0;
      noise = noise * 1664525u + 1013904223u;
      const double hiss = static_cast<double>(static_cast<int32_t>(noise) >> 20);
      chunk[2 * f] = static_cast<int16_t>(9000 * std::sin(2 * M_PI * left * t) + 4000 * std::sin(2 * M_PI * 3 * left * t) + hiss);
      chunk[2 * f + 1] = static_cast<int16_t>(9000 * std::sin(2 * M_PI * right * t) + 3000 * std::sin(2 * M_PI * 5 * right * t) - hiss);
    }
    if (sf_writef_short(file, chunk.data(), static_cast<sf_count_t>(n)) != static_cast<sf_count_t>(n)) {
      sf_close(file);
      return false;
    }
    done += n;
  }
  return sf_close(file) == 0;
}

// Runs a recording call on a progress object of its own and waits for it: the step's result.
template <class Call>
HRESULT RunStep(Call call) {
  InterfacePtr<IProgress> own;
  if (HRESULT hr = BoCreate<IProgress>(CLSID_Progress, own.Put()); hr != BO_OK) return hr;
  IProgress* slot = own.Get();
  slot->AddRef();  // the slot's reference, which the caller owns
  HRESULT hr = call(&slot);
  InterfacePtr<IProgress> progress;
  progress.Assign(slot);
  if (slot) slot->Release();
  if (hr != BO_OK) return hr;
  if (!progress) return BO_E_NOTFOUND;
  return progress->GetStatus(INFINITE);
}

template <class I>
HRESULT AddEffect(IAudioTrack* track, ULONG kind, InterfacePtr<I>* out) {
  InterfacePtr<IAudioEffect> effect;
  if (HRESULT hr = track->AddEffect(kind, effect.Put()); hr != BO_OK) return hr;
  return out->QueryFrom(effect);
}

// The whole disc through the layout: tracks made from the files, gap and fade set, the
// recorder as the target, then prepare, write and finish. The result, or the first failure.
HRESULT Burn() {
  InterfacePtr<IAudioLayout> layout;
  HRESULT hr = BoCreate<IAudioLayout>(CLSID_AudioLayout2, layout.Put());
  if (hr == BO_OK && !layout) hr = BO_E_NOTFOUND;
  InterfacePtr<IAudioTrackList> list;
  InterfacePtr<IAudioLayoutInternal> internal;
  if (hr == BO_OK) hr = list.QueryFrom(layout);
  if (hr == BO_OK) hr = internal.QueryFrom(layout);
  InterfacePtr<IDevice> device;
  InterfacePtr<IDeviceCollection> devices;
  if (hr == BO_OK) hr = GetDeviceForDrive(kRecorder, device.Put());
  if (hr == BO_OK) hr = layout->GetInterface(IDeviceCollection::kIid, 0, devices.PutVoid());
  if (hr == BO_OK && !devices) hr = BO_E_NOTFOUND;
  if (hr == BO_OK) hr = devices->Add(device.Get(), 0);
  for (size_t i = 0; hr == BO_OK && i < g_files.size(); ++i) {
    InterfacePtr<IAudioTrack> track;
    const std::u16string path = plat::ToWindowsPath(g_files[i]);
    hr = layout->CreateTrack(track.Put(), path.c_str());
    if (hr == BO_OK) hr = list->Insert(0xFFFFFFFFu, track.Get());
    InterfacePtr<IGapEffect> gap;
    if (hr == BO_OK) hr = AddEffect(track.Get(), kEffectGap, &gap);
    if (hr == BO_OK) hr = gap->SetLeadingGap(kGapBlocks);
    InterfacePtr<IFadeInFadeOut> fade;
    if (hr == BO_OK) hr = AddEffect(track.Get(), kEffectFade, &fade);
    if (hr == BO_OK) hr = fade->SetFadeInLength(kFadeBlocks);
    if (hr == BO_OK) hr = fade->SetFadeOutLength(kFadeBlocks);
  }
  if (hr == BO_OK) hr = internal->Update();
  if (hr != BO_OK) return hr;
  layout->SetLong(ATTR_WRITE_METHOD, kWriteMethodDiscAtOnce);
  layout->SetBool(ATTR_RE_USE_PROGRESS_INTERFACE, true);
  hr = RunStep([&](IProgress** slot) { return layout->PrepareForRecording(slot); });
  if (hr == BO_OK) hr = RunStep([&](IProgress** slot) { return layout->WriteToTargets(slot); });
  HRESULT finished = layout->RecordFinish();
  return hr != BO_OK ? hr : finished;
}

void BM_BurnThroughLayout(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    if (!plat::LoadBlankMedium(kRecorder)) {
      state.SkipWithError("no blank medium");
      return;
    }
    state.ResumeTiming();
    const auto start = Clock::now();
    HRESULT hr = Burn();
    g_burnSeconds = Since(start);
    if (hr != BO_OK) {
      char text[64];
      std::snprintf(text, sizeof text, "the burn failed: 0x%08X", static_cast<unsigned>(hr));
      state.SkipWithError(text);
      return;
    }
    auto medium = plat::ReadMedium(kRecorder);
    if (!medium || medium->tracks.size() != kTrackCount) {
      state.SkipWithError("the disc does not hold every track");
      return;
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * DiscBytes()));
}

// Every file decoded to 16-bit PCM by libsndfile alone, in the engine's chunk size.
void BM_LibsndfileDecode(benchmark::State& state) {
  std::vector<int16_t> chunk(kChunkBlocks * kFramesPerBlock * 2);
  for (auto _ : state) {
    const auto start = Clock::now();
    for (const std::string& path : g_files) {
      SF_INFO info{};
      SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
      if (!file) {
        state.SkipWithError("sf_open failed");
        return;
      }
      while (sf_readf_short(file, chunk.data(), static_cast<sf_count_t>(chunk.size() / 2)) > 0) {
      }
      sf_close(file);
    }
    g_decodeSeconds = Since(start);
    benchmark::DoNotOptimize(chunk.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * DiscBytes()));
}

// The image's bytes written to a file in the recorder's folder and fsynced, the fsync timed
// apart: the share of the burn's time the final fsync takes on this disk.
void BM_ImageWriteThenFsync(benchmark::State& state) {
  const std::string path = g_root + "/fsync.bin";
  std::vector<char> chunk(kChunkBlocks * kAudioBlockBytes, 1);
  for (auto _ : state) {
    const auto start = Clock::now();
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) {
      state.SkipWithError("open failed");
      return;
    }
    for (uint64_t left = DiscBytes(); left > 0;) {
      const size_t n = static_cast<size_t>(std::min<uint64_t>(chunk.size(), left));
      if (::write(fd, chunk.data(), n) != static_cast<ssize_t>(n)) {
        ::close(fd);
        state.SkipWithError("write failed");
        return;
      }
      left -= n;
    }
    g_writeSeconds = Since(start);
    const auto synced = Clock::now();
    ::fsync(fd);
    g_fsyncSeconds = Since(synced);
    ::close(fd);
    state.counters["fsync_s"] = g_fsyncSeconds;
  }
  std::filesystem::remove(path);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * DiscBytes()));
}

BENCHMARK(BM_LibsndfileDecode)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_BurnThroughLayout)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_ImageWriteThenFsync)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

}  // namespace

int main(int argc, char** argv) {
  double minutes = 74;
  if (const char* text = std::getenv("TM_BENCH_AUDIO_MINUTES"); text && *text) {
    minutes = std::strtod(text, nullptr);
    if (!(minutes > 0 && minutes <= 74)) {
      std::fprintf(stderr, "audio_burn: TM_BENCH_AUDIO_MINUTES is a number of minutes from 0 to 74\n");
      return 2;
    }
  }
  const double discBlocks = minutes * 60 * kBlocksPerSecond;
  const double perTrack = discBlocks / kTrackCount - kGapBlocks;
  g_trackBlocks = perTrack > 2 * kFadeBlocks ? static_cast<ULONG>(perTrack) : 2 * kFadeBlocks;
  g_root = (std::filesystem::temp_directory_path() / ("tm-bench-burn-" + std::to_string(::getpid()))).string();
  std::filesystem::create_directories(g_root);
  setenv("TALLOWMERE_HOME", (g_root + "/config").c_str(), 1);
  setenv("XDG_DATA_HOME", (g_root + "/data").c_str(), 1);
  // The modules beside the client, registered as the client registers them.
  const std::string bin = std::filesystem::canonical("/proc/self/exe").parent_path().parent_path().string();
  if (std::system((bin + "/tallowmere register > /dev/null").c_str()) != 0) {
    std::fprintf(stderr, "audio_burn: 'tallowmere register' failed\n");
    return 1;
  }
  for (ULONG i = 0; i < kTrackCount; ++i) {
    g_files.push_back(g_root + "/track" + std::to_string(i + 1) + ".flac");
    if (!MakeTrack(g_files.back(), i)) {
      std::fprintf(stderr, "audio_burn: %s cannot be written\n", g_files.back().c_str());
      return 1;
    }
  }
  if (!plat::AddRecorder(kRecorder, "CD-R", g_root + "/B")) {
    std::fprintf(stderr, "audio_burn: the virtual recorder cannot be set up\n");
    return 1;
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (g_burnSeconds > 0 && g_decodeSeconds > 0) {
    std::printf("disc: %u tracks of %u blocks + %u gap, %.1f MB\n", kTrackCount, g_trackBlocks, kGapBlocks,
                static_cast<double>(DiscBytes()) / 1e6);
    std::printf("burn through the layout: %.3f s; libsndfile decode alone: %.3f s; ratio %.2fx\n", g_burnSeconds,
                g_decodeSeconds, g_burnSeconds / g_decodeSeconds);
    if (g_fsyncSeconds > 0 || g_writeSeconds > 0) {
      std::printf("image bytes written by hand: %.3f s, then fsync %.3f s (the burn includes its own final fsync)\n",
                  g_writeSeconds, g_fsyncSeconds);
    }
  }
  plat::RemoveDrive(kRecorder);
  std::filesystem::remove_all(g_root);
  return 0;
}
