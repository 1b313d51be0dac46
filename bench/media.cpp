// Optical media through the volume layer: reading a medium's table of contents (done for
// every device call), CD-DA block reads, and files read from an ISO image in parts.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/Volumes.h"
#include "support/CdImageBuilder.h"

namespace {

// Set once by main before the benchmarks run and deleted as a folder at the end. The images and
// the recorder's own folder lie below it, so nothing here may be used before main has filled it
// in.
std::string g_root;

// The static flag makes this a one-time step, although both audio benchmarks call it and the
// library may enter each several times to settle the iteration count. The flag is not reset when
// BM_ReadIsoFileInParts puts its image into R, so the audio benchmarks have to run before that
// one, as their registration order gives.
void LoadAudioDisc() {
  static bool loaded = false;
  if (loaded) return;
  std::vector<cdfix::TrackSpec> tracks(12);
  for (auto& track : tracks) track.blocks = 75 * 60;  // a minute each
  tracks[11].session = 2;
  auto image = cdfix::WriteBinCue(g_root, "album", tracks, "Album");
  plat::LoadImageMedium(u'R', image.cue);
  loaded = true;
}

void BM_ReadMediumToc(benchmark::State& state) {
  LoadAudioDisc();
  for (auto _ : state) {
    auto medium = plat::ReadMedium(u'R');
    benchmark::DoNotOptimize(medium);
  }
}
BENCHMARK(BM_ReadMediumToc);

void BM_ReadCddaBlocks(benchmark::State& state) {
  LoadAudioDisc();
  auto medium = plat::ReadMedium(u'R');
  plat::MediumReader reader;
  reader.Open(*medium);
  const DWORD blocks = static_cast<DWORD>(state.range(0));
  std::vector<uint8_t> buffer(blocks * cdfix::kCddaBytes);
  DWORD address = 0;
  for (auto _ : state) {
    // Starts again at block 0 before a read would pass the end of the first track. With a length
    // of 4500 and 27 blocks per read, 166 reads bring the address to 4482. As 4482 + 27 is more
    // than 4500, the next read is at 0.
    if (address + blocks > medium->tracks[0].length) address = 0;
    benchmark::DoNotOptimize(reader.ReadAudio(address, blocks, buffer.data()));
    address += blocks;
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * blocks * cdfix::kCddaBytes);
}
BENCHMARK(BM_ReadCddaBlocks)->Arg(1)->Arg(27)->Arg(75);

void BM_ReadIsoFileInParts(benchmark::State& state) {
  static bool made = false;
  if (!made) {
    // The 32 MiB image is written on the first entry only, but the medium is loaded on every entry
    // because R may still hold the audio disc.
    std::string iso = g_root + "/data.iso";
    cdfix::WriteIsoImage(iso, "DATA", {{"BIG.DAT", std::string(32 << 20, 'x')}});
    made = true;
  }
  plat::LoadImageMedium(u'R', g_root + "/data.iso");
  std::vector<uint8_t> chunk(static_cast<size_t>(state.range(0)));
  int64_t total = 0;
  for (auto _ : state) {
    plat::VolumeFile file;
    file.Open(u"R:\\BIG.DAT");
    uint64_t at = 0;
    // Ends on an empty result or on a read of 0 bytes. The position moves by what was really read,
    // so a short read neither skips data nor inflates the total.
    while (auto got = file.Read(at, chunk.data(), chunk.size())) {
      if (*got == 0) break;
      at += *got;
    }
    total += static_cast<int64_t>(at);
  }
  state.SetBytesProcessed(total);
}
BENCHMARK(BM_ReadIsoFileInParts)->Arg(64 << 10)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  g_root = (std::filesystem::temp_directory_path() / ("tm-bench-media-" + std::to_string(::getpid()))).string();
  std::filesystem::create_directories(g_root);
  // Both variables point into the scratch folder before the first platform call in this program,
  // the AddRecorder below. The last argument replaces values inherited from the user's
  // environment.
  setenv("TALLOWMERE_HOME", (g_root + "/config").c_str(), 1);
  setenv("XDG_DATA_HOME", (g_root + "/data").c_str(), 1);
  plat::AddRecorder(u'R', "CD-R", g_root + "/R");
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::filesystem::remove_all(g_root);
  return 0;
}
