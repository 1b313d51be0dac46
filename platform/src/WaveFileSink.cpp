// The WAV-file back-end: a RIFF WAVE file of what was played, written under a temporary name
// beside the target and renamed into place at close, so a stopped process leaves no half file.
#include <array>
#include <cstring>

#include "WaveSink.h"
#include "platform/FileApi.h"
#include "platform/Text.h"

namespace plat::detail {
namespace {

constexpr size_t kHeaderBytes = 44;
// RIFF sizes are 32-bit: the data may not grow past what the header can state.
constexpr uint64_t kMaxDataBytes = 0xFFFFFFFFull - (kHeaderBytes - 8);

void Put16(uint8_t* p, uint16_t v) { p[0] = uint8_t(v); p[1] = uint8_t(v >> 8); }
void Put32(uint8_t* p, uint32_t v) { Put16(p, uint16_t(v)); Put16(p + 2, uint16_t(v >> 16)); }

std::array<uint8_t, kHeaderBytes> WaveHeader(const WAVEFORMATEX& f, uint32_t dataBytes) {
  std::array<uint8_t, kHeaderBytes> h{};
  std::memcpy(&h[0], "RIFF", 4);
  Put32(&h[4], dataBytes + uint32_t(kHeaderBytes - 8));
  std::memcpy(&h[8], "WAVEfmt ", 8);
  Put32(&h[16], 16);
  Put16(&h[20], f.wFormatTag);
  Put16(&h[22], f.nChannels);
  Put32(&h[24], f.nSamplesPerSec);
  Put32(&h[28], f.nAvgBytesPerSec);
  Put16(&h[32], f.nBlockAlign);
  Put16(&h[34], f.wBitsPerSample);
  std::memcpy(&h[36], "data", 4);
  Put32(&h[40], dataBytes);
  return h;
}

class WavSink final : public IWaveSink {
 public:
  explicit WavSink(const WAVEFORMATEX& format) : m_format(format) {}

  DWORD Begin(const std::string& file) {
    const DWORD r = file.starts_with('/') ? m_file.BeginHost(file) : m_file.Begin(Utf8ToUtf16(file));
    if (r != 0) return r;
    const auto header = WaveHeader(m_format, 0);
    return m_file.File().Write(header.data(), header.size());
  }

  MMRESULT Play(const uint8_t* data, size_t size) override {
    if (m_failed || m_dataBytes + size > kMaxDataBytes) {
      m_failed = true;
      return MMSYSERR_ERROR;
    }
    if (m_file.File().Write(data, size) != 0) {
      m_failed = true;
      return MMSYSERR_ERROR;
    }
    m_dataBytes += size;
    return MMSYSERR_NOERROR;
  }

  MMRESULT Close() override {
    // A file that lost audio is not put in place: the target stays as it was.
    if (m_failed) return MMSYSERR_ERROR;
    const auto header = WaveHeader(m_format, static_cast<uint32_t>(m_dataBytes));
    if (m_file.File().Seek(0, SeekOrigin::Begin) != 0 || m_file.File().Write(header.data(), header.size()) != 0 ||
        m_file.Commit() != 0)
      return MMSYSERR_ERROR;
    return MMSYSERR_NOERROR;
  }

 private:
  WAVEFORMATEX m_format;
  FileReplacement m_file;
  uint64_t m_dataBytes = 0;
  bool m_failed = false;
};

}  // namespace

MMRESULT OpenWavSink(const WAVEFORMATEX& format, const std::string& file, std::unique_ptr<IWaveSink>* sink) {
  if (file.empty()) return MMSYSERR_BADDEVICEID;
  auto wav = std::make_unique<WavSink>(format);
  if (wav->Begin(file) != 0) return MMSYSERR_NODRIVER;
  *sink = std::move(wav);
  return MMSYSERR_NOERROR;
}

}  // namespace plat::detail
