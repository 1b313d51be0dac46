#pragma once
// The back-ends behind the wave output (WaveOut.cpp). A sink is driven by the device thread
// alone: Open, then Play for each piece of a buffer, Drop on a reset, Close once.
#include <cstddef>
#include <memory>

#include "platform/WaveOut.h"

namespace plat::detail {

class IWaveSink {
 public:
  virtual ~IWaveSink() = default;
  // Returns once the sink has taken all the bytes (the null sink paces itself here).
  virtual MMRESULT Play(const uint8_t* data, size_t size) = 0;
  virtual void Drop() {}  // a reset: what the sink still holds is discarded
  // Ends the output: the WAV file is finished and renamed into place, ALSA drains.
  virtual MMRESULT Close() = 0;
};

// Each opens its output for the format or answers the failure.
MMRESULT OpenNullSink(const WAVEFORMATEX& format, bool realTime, std::unique_ptr<IWaveSink>* sink);
MMRESULT OpenWavSink(const WAVEFORMATEX& format, const std::string& file, std::unique_ptr<IWaveSink>* sink);
MMRESULT OpenAlsaSink(const WAVEFORMATEX& format, const std::string& device, std::unique_ptr<IWaveSink>* sink);

void LogWaveOutMessage(std::string_view text);

}  // namespace plat::detail
