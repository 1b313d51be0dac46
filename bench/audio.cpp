// Effect reads over an in-memory source against a plain copy, and decoding a FLAC file
// through the codec module's decoder against libsndfile directly.
#include <benchmark/benchmark.h>
#include <sndfile.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <vector>

#include "CodecObjects.h"
#include "audio/AudioTrack.h"
#include "audio/FadeInFadeOut.h"
#include "audio/GapEffect.h"
#include "audio/Normalization.h"
#include "audio/OverlapEffect.h"
#include "audio/TruncateEffect.h"
#include "platform/Paths.h"
#include "runtime/MakeObject.h"
#include "support/FakeAudioTrack.h"
#include "support/OverlapWiring.h"

namespace {

// At the 75 blocks a second of CD audio this is 18,000 blocks of 2,352 bytes, about 42 MB.
constexpr ULONG kSourceBlocks = kBlocksPerSecond * 60 * 4;  // four minutes
// One second of audio, so the plain copy takes 240 reads to get through the source.
constexpr ULONG kReadBlocks = kBlocksPerSecond;

// Writes one 16-bit sample every two bytes, left and right in turn along a single sine with a
// period of about 1,885 bytes. The peak of 12,000 leaves headroom: even two such signals added
// together stay below 32,767.
std::vector<BYTE> MakePcm(ULONG blocks) {
  std::vector<BYTE> pcm(static_cast<size_t>(blocks) * kAudioBlockBytes);
  for (size_t i = 0; i + 1 < pcm.size(); i += 2) {
    WriteSample16(static_cast<int16_t>(12000 * std::sin(static_cast<double>(i) / 300.0)), &pcm[i]);
  }
  return pcm;
}

// A source that copies its blocks out of memory.
class CBenchSource : public CAttributeForwarder<CBenchSource, IAudioSource> {
 public:
  static constexpr const char16_t* kClassName = u"CBenchSource";
  // The PCM is borrowed, so the vector must outlive the source and keep its size. A partial block
  // at its end is not counted in the length.
  explicit CBenchSource(const std::vector<BYTE>* pcm) : m_pcm(pcm), m_length(static_cast<ULONG>(pcm->size() / kAudioBlockBytes)) {}
  HRESULT Open() override {
    m_position = 0;
    return BO_OK;
  }
  HRESULT Close() override { return BO_OK; }
  HRESULT GetLength(ULONG* blocks) override {
    *blocks = m_length;
    return BO_OK;
  }
  HRESULT Seek(ULONG block) override {
    // The clamp keeps m_position at or below m_length; Read subtracts the two as unsigned numbers
    // and would otherwise wrap to a huge count.
    m_position = std::min(block, m_length);
    return BO_OK;
  }
  HRESULT GetPosition(ULONG* block) override {
    *block = m_position;
    return BO_OK;
  }
  // Takes the wanted count in blocks and puts the delivered one in its place, which is smaller at
  // the end of the data and zero past it. The end flag is only set here, never cleared, so the
  // caller has to start it at false.
  HRESULT Read(BYTE* buffer, ULONG* blocks, bool* end) override {
    ULONG n = std::min(*blocks, m_length - m_position);
    std::memcpy(buffer, m_pcm->data() + static_cast<size_t>(m_position) * kAudioBlockBytes, static_cast<size_t>(n) * kAudioBlockBytes);
    m_position += n;
    *blocks = n;
    if (m_position >= m_length) *end = true;
    return BO_OK;
  }
  HRESULT GetFormat(IAttributeContainer*) override { return BO_OK; }
  HRESULT IsValid(bool* valid) override {
    *valid = true;
    return BO_OK;
  }
  HRESULT GetSizeInBytes(ULONGLONG*) override { return BO_OK; }
  HRESULT SetOwner(IBoUnknown*) override { return BO_OK; }
  HRESULT GetOwner(IBoUnknown**) override { return BO_E_NOTFOUND; }

 private:
  const std::vector<BYTE>* m_pcm;  // not owned
  ULONG m_length;
  ULONG m_position = 0;
};

class CBenchTrack : public CStubAudioTrack<CBenchTrack> {
 public:
  static constexpr const char16_t* kClassName = u"CBenchTrack";
};

const std::vector<BYTE>& Pcm() {
  // Built on the first call and kept until the program exits, so the sources may hold a pointer to
  // it. The callers reach it before their timed loops, which keeps the sine out of the results.
  static const std::vector<BYTE> pcm = MakePcm(kSourceBlocks);
  return pcm;
}

// Reads the whole chain in runs of kReadBlocks, as the engine does.
void ReadAll(benchmark::State& state, IAudioStream* stream) {
  std::vector<BYTE> buffer(static_cast<size_t>(kReadBlocks) * kAudioBlockBytes);
  for (auto _ : state) {
    // Opening rewinds a CBenchSource to block 0, so every iteration can read the audio again from
    // its start.
    stream->Open();
    bool end = false;
    while (!end) {
      // Set anew for each read, because Read overwrites it with the delivered count.
      ULONG count = kReadBlocks;
      if (stream->Read(buffer.data(), &count, &end) != BO_OK || count == 0) break;
      benchmark::DoNotOptimize(buffer.data());
    }
    stream->Close();
  }
  // Counts the bytes of the source, not those delivered. An effect that lengthens or shortens the
  // stream is thus rated on the same amount of audio as the plain copy.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(Pcm().size()));
}

// Puts one effect of class E, driven through its interface I, between an in-memory source and
// ReadAll. The setup runs once, outside the timed loop. As configure is a plain function pointer,
// the lambdas passed for it cannot capture anything. Locals go in reverse order, so the function
// lets go of the effect before the track and the source it was given.
template <class E, class I>
void EffectRead(benchmark::State& state, void (*configure)(I*)) {
  InterfacePtr<IAudioSource> source;
  source.Attach(new CBenchSource(&Pcm()));
  // Attach takes the pointer over without counting it; this call supplies the reference that the
  // holder releases at the end.
  source->AddRef();
  InterfacePtr<CBenchTrack> madeTrack;
  MakeObject<CBenchTrack>(madeTrack.Put());
  InterfacePtr<IAttributeContainer> track = madeTrack;
  InterfacePtr<E> madeEffect;
  MakeObject<E>(madeEffect.Put());
  InterfacePtr<I> effect = madeEffect;
  InterfacePtr<IAudioSource> asSource;
  asSource.QueryFrom(effect);
  asSource->SetOwner(track.Get());
  effect->SetSource(source.Get());
  configure(effect.Get());
  ReadAll(state, effect.Get());
}

// The baseline: the effect cases read from the same kind of source, so their extra time over this
// one is the cost of the effect.
void BM_PlainCopy(benchmark::State& state) {
  InterfacePtr<IAudioSource> source;
  source.Attach(new CBenchSource(&Pcm()));
  source->AddRef();
  ReadAll(state, source.Get());
}
BENCHMARK(BM_PlainCopy);

void BM_Gap(benchmark::State& state) {
  EffectRead<CGapEffect, IGapEffect>(state, [](IGapEffect* e) {
    e->SetLeadingGap(150);
    e->SetTrailingGap(150);
  });
}
BENCHMARK(BM_Gap);

void BM_Truncate(benchmark::State& state) {
  EffectRead<CTruncateEffect, ITruncateEffect>(state, [](ITruncateEffect* e) {
    e->SetStartTrim(75);
    e->SetEndTrim(75);
  });
}
BENCHMARK(BM_Truncate);

void BM_NormalizationUnity(benchmark::State& state) {
  // A factor of 1.0 leaves the samples as they are; set against the 0.8 case below, it shows what
  // the scaling itself costs.
  EffectRead<CNormalization, INormalization>(state, [](INormalization* e) { e->SetFactor(1.0); });
}
BENCHMARK(BM_NormalizationUnity);

void BM_Normalization(benchmark::State& state) {
  EffectRead<CNormalization, INormalization>(state, [](INormalization* e) { e->SetFactor(0.8); });
}
BENCHMARK(BM_Normalization);

void BM_FadeLinear(benchmark::State& state) {
  EffectRead<CFadeInFadeOut, IFadeInFadeOut>(state, [](IFadeInFadeOut* e) {
    // Ten seconds at each end, so 1,500 of the 18,000 blocks are faded and the remainder is not.
    // The curve type stays at the effect's default.
    e->SetFadeInLength(750);
    e->SetFadeOutLength(750);
  });
}
BENCHMARK(BM_FadeLinear);

void BM_FadeEqPower(benchmark::State& state) {
  EffectRead<CFadeInFadeOut, IFadeInFadeOut>(state, [](IFadeInFadeOut* e) {
    e->SetCurveType(kCurveEqPower);
    e->SetFadeInLength(750);
    e->SetFadeOutLength(750);
  });
}
BENCHMARK(BM_FadeEqPower);

// --- decoding ---

const std::string& FlacFile() {
  // The lambda encodes the file on the first call only; later calls return the stored path.
  static const std::string path = [] {
    std::string file = (std::filesystem::temp_directory_path() / "tm_audio_bench.flac").string();
    SF_INFO info{};
    info.samplerate = kSampleRate;
    info.channels = 2;
    info.format = SF_FORMAT_FLAC | SF_FORMAT_PCM_16;
    SNDFILE* f = sf_open(file.c_str(), SFM_WRITE, &info);
    const auto& pcm = Pcm();
    // libsndfile counts frames here, and a frame of two 16-bit samples takes 4 bytes.
    sf_writef_short(f, reinterpret_cast<const short*>(pcm.data()), static_cast<sf_count_t>(pcm.size() / 4));
    sf_close(f);
    return file;
  }();
  return path;
}

// One second, 75 * 588 = 44,100 frames, for both decoders, so that the chunk size does not tilt
// the comparison.
constexpr ULONG kDecodeFrames = kReadBlocks * kFramesPerBlock;

void BM_FlacLibsndfile(benchmark::State& state) {
  // Called for its side effect: the file is encoded before the timed loop starts.
  FlacFile();
  std::vector<short> buffer(kDecodeFrames * 2);
  for (auto _ : state) {
    // Zeroed for each open, since libsndfile wants the format field to be 0 when a file is opened
    // for reading.
    SF_INFO info{};
    SNDFILE* f = sf_open(FlacFile().c_str(), SFM_READ, &info);
    while (sf_readf_short(f, buffer.data(), kDecodeFrames) > 0) benchmark::DoNotOptimize(buffer.data());
    sf_close(f);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(Pcm().size()));
}
BENCHMARK(BM_FlacLibsndfile);

void BM_FlacCodecModule(benchmark::State& state) {
  InterfacePtr<CCodecManager> codec;
  MakeObject<CCodecManager>(codec.Put());
  std::u16string path = plat::ToWindowsPath(FlacFile());
  std::vector<BYTE> buffer(kDecodeFrames * 4);
  for (auto _ : state) {
    // A new decoder for every pass, so opening and closing are timed here just as they are in the
    // libsndfile case; the codec manager is made once, outside.
    InterfacePtr<IAudioDecoder> decoder;
    codec->GetDecoder(path.c_str(), decoder.Put());
    decoder->Open(path.c_str(), kDecoderOpenDefault);
    decoder->SetOutputFormat(kChannels, kSampleRate, kBitsPerSample / 8);
    // Starts at a full chunk to let the loop begin; a shorter read then ends it. The file is
    // exactly 240 chunks long, so it takes one more read, past the last frame, to stop.
    ULONG delivered = kDecodeFrames;
    BYTE flag = 0;
    while (delivered == kDecodeFrames && decoder->Read(buffer.data(), kDecodeFrames, &delivered, &flag) == BO_OK) {
      benchmark::DoNotOptimize(buffer.data());
    }
    decoder->Close();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(Pcm().size()));
}
BENCHMARK(BM_FlacCodecModule);

// ---- Tracks: an 80-minute CD through full chains, and an overlapping pair -------------------

HRESULT EnglishByDefault(ULONG* language) {
  *language = 9;
  return BO_OK;
}

// Tracks of the given lengths on a fake layout, each over one in-memory source.
struct BenchCd {
  InterfacePtr<CFakeAudioLayout> layout;
  std::vector<InterfacePtr<IAudioTrackInternal>> tracks;
  std::vector<std::vector<BYTE>> pcm;

  explicit BenchCd(const std::vector<ULONG>& lengths) {
    SetCdTextDefaultLanguageSource(&EnglishByDefault);  // no recording engine here
    MakeObject<CFakeAudioLayout>(layout.Put());
    // Each source keeps a pointer to its element of pcm. Without the reserve, a growing vector
    // would move the elements and leave the earlier pointers dangling.
    pcm.reserve(lengths.size());
    for (ULONG length : lengths) {
      pcm.push_back(MakePcm(length));
      InterfacePtr<CAudioTrack> track;
      MakeObject<CAudioTrack>(track.Put());
      track->SetLayout(static_cast<IAudioLayoutInternal*>(layout.Get()));
      InterfacePtr<IAudioSource> source(new CBenchSource(&pcm.back()));
      track->Insert(0xFFFFFFFF, source.Get());
      tracks.emplace_back(static_cast<IAudioTrackInternal*>(track.Get()));
    }
  }
  std::vector<IAudioTrack*> Raw() const {
    // The pointers are borrowed from tracks and carry no reference of their own.
    std::vector<IAudioTrack*> raw;
    for (const auto& t : tracks) raw.push_back(t.Get());
    return raw;
  }
  // Puts an overlap on every track but the last, so 20 tracks get 19. All effects have to exist
  // before the tracks are wired, and they are looked up again afterwards to set length and split,
  // both in blocks.
  void Overlaps(ULONG length, ULONG split) {
    for (size_t i = 0; i + 1 < tracks.size(); ++i) tracks[i]->AddEffect(kEffectOverlap, nullptr);
    tmtest::WireOverlaps(Raw());
    for (size_t i = 0; i + 1 < tracks.size(); ++i) {
      InterfacePtr<IAudioEffect> effect;
      tracks[i]->FindEffect(kEffectOverlap, effect.Put());
      InterfacePtr<IOverlapEffect>(effect)->SetOverlap(length, split);
    }
  }
  // Reads every track's output to its end in runs of n; the blocks read.
  ULONGLONG ReadAll(ULONG n, std::vector<BYTE>* buffer) const {
    ULONGLONG total = 0;
    for (const auto& track : tracks) {
      InterfacePtr<IAudioSource> out;
      track->GetOutputStream(out.Put());
      out->Open();
      bool end = false;
      while (!end) {
        ULONG count = n;
        // A failed or empty read ends only this track; the total then holds what was delivered and
        // the next track follows. The buffer must have room for n blocks.
        if (out->Read(buffer->data(), &count, &end) != 0 || count == 0) break;
        total += count;
        benchmark::DoNotOptimize(buffer->data());
      }
      out->Close();
    }
    return total;
  }
};

void BM_CdFullChains(benchmark::State& state) {
  const ULONG n = static_cast<ULONG>(state.range(0));
  // 20 tracks of four minutes make the 80 minutes, and each has PCM of its own, about 847 MB in
  // all.
  BenchCd cd(std::vector<ULONG>(20, kSourceBlocks));
  for (auto& track : cd.tracks) {
    InterfacePtr<IAudioEffect> effect;
    track->AddEffect(kEffectTruncate, effect.Put());
    InterfacePtr<ITruncateEffect>(effect)->SetStartTrim(10);
    track->AddEffect(kEffectFade, effect.Put());
    InterfacePtr<IFadeInFadeOut>(effect)->SetFadeInLength(150);
    InterfacePtr<IFadeInFadeOut>(effect)->SetFadeOutLength(150);
    track->AddEffect(kEffectGap, effect.Put());
    InterfacePtr<IGapEffect>(effect)->SetLeadingGap(75);
    track->AddEffect(kEffectNormalization, effect.Put());
    InterfacePtr<INormalization>(effect)->SetFactor(0.8);
  }
  // Comes after the loop, so the overlap is the last effect added to each track.
  cd.Overlaps(5 * kBlocksPerSecond, 2 * kBlocksPerSecond);
  std::vector<BYTE> buffer(static_cast<size_t>(n) * kAudioBlockBytes);
  ULONGLONG blocks = 0;
  for (auto _ : state) blocks = cd.ReadAll(n, &buffer);
  // Uses the block count of the last pass for all iterations, which holds as long as each pass
  // delivers the same amount.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * blocks * kAudioBlockBytes));
  // Seconds of audio read per second of run time: 360,000 blocks are 4,800 seconds, so a pass
  // taking 2 seconds would show 2,400.
  state.counters["x_realtime"] = benchmark::Counter(static_cast<double>(blocks) / kBlocksPerSecond * state.iterations(),
                                                    benchmark::Counter::kIsRate);
}
BENCHMARK(BM_CdFullChains)->Arg(27)->Arg(588)->Unit(benchmark::kMillisecond);

// A pair with a 10-second overlap through effect and proxy, and the same blocks copied plain.
void BM_OverlapPair(benchmark::State& state) {
  BenchCd cd({kSourceBlocks, kSourceBlocks});
  // Argument 0 leaves the tracks without effects as the baseline, 1 adds the overlap.
  if (state.range(0)) cd.Overlaps(10 * kBlocksPerSecond, 5 * kBlocksPerSecond);
  std::vector<BYTE> buffer(static_cast<size_t>(kReadBlocks) * kAudioBlockBytes);
  ULONGLONG blocks = 0;
  // The run of 27 blocks has to stay within the kReadBlocks the buffer is sized for.
  for (auto _ : state) blocks = cd.ReadAll(27, &buffer);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * blocks * kAudioBlockBytes));
}
BENCHMARK(BM_OverlapPair)->ArgName("overlap")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
