// Effect reads over an in-memory source against a plain copy, and decoding a FLAC file
// through the codec module's decoder against libsndfile directly.
#include <benchmark/benchmark.h>
#include <sndfile.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <vector>

#include "CodecObjects.h"
#include "audio/FadeInFadeOut.h"
#include "audio/GapEffect.h"
#include "audio/Normalization.h"
#include "audio/TruncateEffect.h"
#include "platform/Paths.h"
#include "runtime/MakeObject.h"
#include "support/FakeAudioTrack.h"

namespace {

constexpr ULONG kSourceBlocks = kBlocksPerSecond * 60 * 4;  // four minutes
constexpr ULONG kReadBlocks = kBlocksPerSecond;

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
    m_position = std::min(block, m_length);
    return BO_OK;
  }
  HRESULT GetPosition(ULONG* block) override {
    *block = m_position;
    return BO_OK;
  }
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
  static const std::vector<BYTE> pcm = MakePcm(kSourceBlocks);
  return pcm;
}

// Reads the whole chain in runs of kReadBlocks, as the engine does.
void ReadAll(benchmark::State& state, IAudioStream* stream) {
  std::vector<BYTE> buffer(static_cast<size_t>(kReadBlocks) * kAudioBlockBytes);
  for (auto _ : state) {
    stream->Open();
    bool end = false;
    while (!end) {
      ULONG count = kReadBlocks;
      if (stream->Read(buffer.data(), &count, &end) != BO_OK || count == 0) break;
      benchmark::DoNotOptimize(buffer.data());
    }
    stream->Close();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(Pcm().size()));
}

template <class E, class I>
void EffectRead(benchmark::State& state, void (*configure)(I*)) {
  InterfacePtr<IAudioSource> source;
  source.Attach(new CBenchSource(&Pcm()));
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
  EffectRead<CNormalization, INormalization>(state, [](INormalization* e) { e->SetFactor(1.0); });
}
BENCHMARK(BM_NormalizationUnity);

void BM_Normalization(benchmark::State& state) {
  EffectRead<CNormalization, INormalization>(state, [](INormalization* e) { e->SetFactor(0.8); });
}
BENCHMARK(BM_Normalization);

void BM_FadeLinear(benchmark::State& state) {
  EffectRead<CFadeInFadeOut, IFadeInFadeOut>(state, [](IFadeInFadeOut* e) {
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
  static const std::string path = [] {
    std::string file = (std::filesystem::temp_directory_path() / "tm_audio_bench.flac").string();
    SF_INFO info{};
    info.samplerate = kSampleRate;
    info.channels = 2;
    info.format = SF_FORMAT_FLAC | SF_FORMAT_PCM_16;
    SNDFILE* f = sf_open(file.c_str(), SFM_WRITE, &info);
    const auto& pcm = Pcm();
    sf_writef_short(f, reinterpret_cast<const short*>(pcm.data()), static_cast<sf_count_t>(pcm.size() / 4));
    sf_close(f);
    return file;
  }();
  return path;
}

constexpr ULONG kDecodeFrames = kReadBlocks * kFramesPerBlock;

void BM_FlacLibsndfile(benchmark::State& state) {
  FlacFile();
  std::vector<short> buffer(kDecodeFrames * 2);
  for (auto _ : state) {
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
    InterfacePtr<IAudioDecoder> decoder;
    codec->GetDecoder(path.c_str(), decoder.Put());
    decoder->Open(path.c_str(), kDecoderOpenDefault);
    decoder->SetOutputFormat(kChannels, kSampleRate, kBitsPerSample / 8);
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

}  // namespace

BENCHMARK_MAIN();
