// The null back-end: takes the samples and lets the clock run for their duration.
#include "WaveSink.h"
#include "platform/Clock.h"

namespace plat::detail {
namespace {

class NullSink final : public IWaveSink {
 public:
  NullSink(DWORD bytesPerSecond, bool realTime) : m_bytesPerSecond(bytesPerSecond), m_realTime(realTime) {}

  MMRESULT Play(const uint8_t*, size_t size) override {
    if (!m_realTime) return MMSYSERR_NOERROR;
    // Whole milliseconds are slept; the remainder is carried so long runs keep real time.
    m_pendingBytesMs += uint64_t{size} * 1000;
    const uint64_t ms = m_pendingBytesMs / m_bytesPerSecond;
    m_pendingBytesMs %= m_bytesPerSecond;
    if (ms > 0) Sleep(static_cast<DWORD>(ms));
    return MMSYSERR_NOERROR;
  }
  MMRESULT Close() override { return MMSYSERR_NOERROR; }

 private:
  DWORD m_bytesPerSecond;
  bool m_realTime;
  uint64_t m_pendingBytesMs = 0;
};

}  // namespace

MMRESULT OpenNullSink(const WAVEFORMATEX& format, bool realTime, std::unique_ptr<IWaveSink>* sink) {
  *sink = std::make_unique<NullSink>(format.nAvgBytesPerSec, realTime);
  return MMSYSERR_NOERROR;
}

}  // namespace plat::detail
