// A 10-minute CD track of a BIN/CUE image in a virtual recorder encoded through the encoder
// (EncodeCdTrack: the engine's track reader, the codec module's writer, the file renamed into
// place) to FLAC and to MP3 at 192000 bit/s constant, against libsndfile's FLAC encoder and
// libmp3lame directly on the same PCM in memory with the same settings.
#include <benchmark/benchmark.h>
#include <lame/lame.h>
#include <sndfile.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <vector>

#include "audio/AudioEncoder.h"
#include "platform/Paths.h"
#include "platform/Volumes.h"
#include "runtime/MakeObject.h"
#include "runtime/PrivateAttributeIds.h"
#include "support/CdImageBuilder.h"

namespace {

// A CD plays 75 blocks a second, so ten minutes are 45,000 blocks, or 105,840,000 bytes at 2352
// bytes each.
constexpr uint32_t kTrackBlocks = 75 * 60 * 10;
constexpr ULONG kChunkBlocks = 27;  // what the engine's reader pushes at a time
// 2352 bytes divided by 4 (two channels of 16 bits) give 588 frames. A full chunk is therefore 27
// * 588 = 15,876 frames.
constexpr ULONG kFramesPerBlock = 588;

// Filled in by main before the benchmarks run; they read it when they execute, not when they are
// registered.
std::string g_root;
std::vector<int16_t> g_pcm;  // the track's samples, as the image holds them

void EncodeThroughEncoder(benchmark::State& state, ULONG writer, ULONG bitRate, const char* file) {
  const std::u16string path = plat::ToWindowsPath(g_root + "/" + file);
  for (auto _ : state) {
    // Encoder and progress object are made anew for each iteration, so their creation counts
    // towards the measured time.
    InterfacePtr<CAudioEncoder> encoder;
    MakeObject<CAudioEncoder>(encoder.Put(), writer);
    encoder->SetLong(AttrEncoderChannels, 2);
    encoder->SetLong(AttrEncoderSampleRate, 44100);
    encoder->SetLong(AttrEncoderBitRate, bitRate);
    encoder->SetLong(AttrEncoderSampleBits, 16);
    InterfacePtr<IProgress> progress;
    if (encoder->EncodeCdTrack(u'R', 0, path.c_str(), nullptr, 0, progress.Put(), nullptr) != BO_OK) {
      state.SkipWithError("EncodeCdTrack failed");
      return;
    }
    // BO_OK from EncodeCdTrack does not yet mean a finished file. The loop polls until the status
    // is no longer BO_S_RUNNING, and that last status is the result of the encoding.
    HRESULT hr = BO_S_RUNNING;
    while ((hr = progress->GetStatus(1000)) == BO_S_RUNNING) {
    }
    if (hr != BO_OK) {
      state.SkipWithError("the encoding failed");
      return;
    }
  }
  // Counts the PCM bytes taken in, not the encoded bytes written, so the rates of all four
  // benchmarks can be compared directly.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kTrackBlocks * 2352);
}

// 44100 * 32 = 1,411,200 bit/s is the rate of the uncompressed stereo 16-bit samples.
void BM_EncodeCdTrackFlac(benchmark::State& state) { EncodeThroughEncoder(state, 1, 44100 * 32, "encoder.flac"); }
void BM_EncodeCdTrackMp3Cbr192(benchmark::State& state) { EncodeThroughEncoder(state, 3, 192000, "encoder.mp3"); }

void BM_LibsndfileFlac(benchmark::State& state) {
  const std::string path = g_root + "/direct.flac";
  for (auto _ : state) {
    // When writing, libsndfile takes the format from this structure, so it must be filled in
    // before sf_open.
    SF_INFO info{};
    info.channels = 2;
    info.samplerate = 44100;
    info.format = SF_FORMAT_FLAC | SF_FORMAT_PCM_16;
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    if (!file) {
      state.SkipWithError("sf_open failed");
      return;
    }
    const sf_count_t frames = static_cast<sf_count_t>(g_pcm.size() / 2);
    for (sf_count_t done = 0; done < frames;) {
      // 45,000 blocks are not a multiple of 27: after 1,666 full chunks a last one of 18 blocks
      // (10,584 frames) remains.
      sf_count_t n = std::min<sf_count_t>(kChunkBlocks * kFramesPerBlock, frames - done);
      // The count is in frames but the pointer moves in samples, hence done * 2 for the two
      // channels.
      sf_writef_short(file, g_pcm.data() + done * 2, n);
      done += n;
    }
    sf_close(file);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kTrackBlocks * 2352);
}

void BM_LameMp3Cbr192(benchmark::State& state) {
  const std::string path = g_root + "/direct.mp3";
  // LAME's worst case for one call is 1.25 times the samples per channel plus 7200 bytes, here
  // 19,845 + 7,200 = 27,045. The multiplication by 5 comes first, as 5 / 4 alone would be 1 in
  // integers.
  std::vector<unsigned char> buffer(kChunkBlocks * kFramesPerBlock * 5 / 4 + 7200);
  for (auto _ : state) {
    lame_t lame = lame_init();
    lame_set_in_samplerate(lame, 44100);
    lame_set_out_samplerate(lame, 44100);
    lame_set_num_channels(lame, 2);
    lame_set_mode(lame, JOINT_STEREO);
    lame_set_quality(lame, 5);
    lame_set_VBR(lame, vbr_off);
    // LAME takes kbit/s here, whereas the encoder's attribute is given 192000 bit/s.
    lame_set_brate(lame, 192);
    // Puts the settings above into effect, so it has to follow them and precede the first encode
    // call.
    lame_init_params(lame);
    FILE* out = std::fopen(path.c_str(), "wb");
    const int frames = static_cast<int>(g_pcm.size() / 2);
    for (int done = 0; done < frames;) {
      int n = std::min<int>(kChunkBlocks * kFramesPerBlock, frames - done);
      int bytes = lame_encode_buffer_interleaved(lame, g_pcm.data() + done * 2, n, buffer.data(),
                                                 static_cast<int>(buffer.size()));
      // Zero is a normal result: LAME may hold samples back until it has enough for a frame.
      if (bytes > 0) std::fwrite(buffer.data(), 1, static_cast<size_t>(bytes), out);
      done += n;
    }
    // Writes out what LAME still holds; without it the end of the track would be missing from the
    // file.
    int bytes = lame_encode_flush(lame, buffer.data(), static_cast<int>(buffer.size()));
    if (bytes > 0) std::fwrite(buffer.data(), 1, static_cast<size_t>(bytes), out);
    std::fclose(out);
    lame_close(lame);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kTrackBlocks * 2352);
}

// Wall-clock time is used because CPU time by default covers only the benchmark's own thread and
// would miss work done on others.
BENCHMARK(BM_EncodeCdTrackFlac)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_LibsndfileFlac)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_EncodeCdTrackMp3Cbr192)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_LameMp3Cbr192)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
  // The process id keeps the folders of simultaneous runs apart.
  g_root = (std::filesystem::temp_directory_path() / ("tm-bench-encode-" + std::to_string(::getpid()))).string();
  std::filesystem::create_directories(g_root);
  // Both variables must be set before the register command, which inherits them, so that it and
  // this process see the same folders.
  setenv("TALLOWMERE_HOME", (g_root + "/config").c_str(), 1);
  setenv("XDG_DATA_HOME", (g_root + "/data").c_str(), 1);
  // The modules beside the client, registered as the client registers them.
  const std::string bin = std::filesystem::canonical("/proc/self/exe").parent_path().parent_path().string();
  if (std::system((bin + "/tallowmere register > /dev/null").c_str()) != 0) {
    std::fprintf(stderr, "audio_encode: 'tallowmere register' failed\n");
    return 1;
  }
  std::vector<cdfix::TrackSpec> tracks(1);
  tracks[0].blocks = kTrackBlocks;
  cdfix::CdImage image = cdfix::WriteBinCue(g_root, "ten", tracks);
  plat::AddRecorder(u'R', "CD-R", g_root + "/R");
  if (!plat::LoadImageMedium(u'R', image.cue)) {
    std::fprintf(stderr, "audio_encode: the image cannot be loaded\n");
    return 1;
  }
  std::ifstream in(image.bin, std::ios::binary);
  // Two bytes make one sample, giving 52,920,000 values with left and right alternating.
  g_pcm.resize(static_cast<size_t>(kTrackBlocks) * 2352 / 2);
  in.read(reinterpret_cast<char*>(g_pcm.data()), static_cast<std::streamsize>(g_pcm.size() * 2));
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  // The drive goes before the folder that holds its files is deleted.
  plat::RemoveDrive(u'R');
  std::filesystem::remove_all(g_root);
  return 0;
}
