// The ALSA back-end. A piece is done once snd_pcm_writei has taken all of it; underruns (the
// device ran dry while paused or slow) and suspends are recovered and the write repeated.
#include <alsa/asoundlib.h>

#include <cstdarg>
#include <cstdio>
#include <mutex>

#include "WaveSink.h"

namespace plat::detail {
namespace {

// ALSA reports its errors through one process-wide handler: they go to the wave-output log.
void AlsaErrorHandler(const char* file, int line, const char* function, int err, const char* fmt, ...) {
  // Both buffers are fixed in size: a long message is cut to fit and still ends in a zero.
  char text[512];
  va_list args;
  va_start(args, fmt);
  std::vsnprintf(text, sizeof text, fmt, args);
  va_end(args);
  char line_text[768];
  std::snprintf(line_text, sizeof line_text, "ALSA %s:%d (%s): %s%s%s", file ? file : "", line,
                function ? function : "", text, err != 0 ? ": " : "", err != 0 ? snd_strerror(err) : "");
  LogWaveOutMessage(line_text);
}

// Called on each open, but call_once sets the process-wide handler the first time only, even when
// opens race.
void InstallErrorHandler() {
  static std::once_flag once;
  std::call_once(once, [] { snd_lib_error_set_handler(&AlsaErrorHandler); });
}

void LogFailure(const char* what, const std::string& device, int err) {
  std::string text = "ALSA ";
  text += what;
  text += " \"" + device + "\": ";
  text += snd_strerror(err);
  LogWaveOutMessage(text);
}

constexpr unsigned kLatencyUs = 500000;

class AlsaSink final : public IWaveSink {
 public:
  AlsaSink(snd_pcm_t* pcm, size_t frameBytes, std::string device)
      : m_pcm(pcm), m_frameBytes(frameBytes), m_device(std::move(device)) {}
  // Close leaves m_pcm null, so this acts just for a sink destroyed without Close; nothing is
  // drained then.
  ~AlsaSink() override {
    if (m_pcm != nullptr) snd_pcm_close(m_pcm);
  }

  // Works in whole frames: with 4-byte frames, 3528 bytes are 882 frames, and a trailing part of a
  // frame is not written. A write may take fewer frames than asked, so the loop advances by what
  // was taken.
  MMRESULT Play(const uint8_t* data, size_t size) override {
    snd_pcm_uframes_t frames = size / m_frameBytes;
    while (frames > 0) {
      const snd_pcm_sframes_t n = snd_pcm_writei(m_pcm, data, frames);
      if (n < 0) {
        // After a successful recovery data and frames have not moved, so the same frames are
        // written again; an error it cannot handle comes back negative and ends the piece.
        const int err = snd_pcm_recover(m_pcm, static_cast<int>(n), 1);
        if (err < 0) {
          LogFailure("write to", m_device, err);
          return MMSYSERR_ERROR;
        }
        continue;
      }
      data += size_t(n) * m_frameBytes;
      frames -= snd_pcm_uframes_t(n);
    }
    return MMSYSERR_NOERROR;
  }

  void Drop() override {
    snd_pcm_drop(m_pcm);
    // snd_pcm_drop leaves the stream stopped; without prepare the next write would fail.
    snd_pcm_prepare(m_pcm);
  }

  MMRESULT Close() override {
    int err = snd_pcm_drain(m_pcm);
    // Drain errors never change the result; an underrun (-EPIPE) or a stream in no state to drain
    // (-EBADFD) is not even logged.
    if (err < 0 && err != -EPIPE && err != -EBADFD) LogFailure("drain of", m_device, err);
    err = snd_pcm_close(m_pcm);
    // Cleared even when the close failed, so the destructor does not close the handle again.
    m_pcm = nullptr;
    if (err < 0) {
      LogFailure("close of", m_device, err);
      return MMSYSERR_ERROR;
    }
    return MMSYSERR_NOERROR;
  }

 private:
  snd_pcm_t* m_pcm;
  size_t m_frameBytes;
  std::string m_device;
};

}  // namespace

MMRESULT OpenAlsaSink(const WAVEFORMATEX& format, const std::string& device, std::unique_ptr<IWaveSink>* sink) {
  InstallErrorHandler();
  snd_pcm_t* pcm = nullptr;
  int err = snd_pcm_open(&pcm, device.c_str(), SND_PCM_STREAM_PLAYBACK, 0);
  if (err < 0) {
    LogFailure("open of", device, err);
    return err == -EBUSY ? MMSYSERR_ALLOCATED : MMSYSERR_NODRIVER;
  }
  err = snd_pcm_set_params(pcm, SND_PCM_FORMAT_S16_LE, SND_PCM_ACCESS_RW_INTERLEAVED, format.nChannels,
                           format.nSamplesPerSec, 1, kLatencyUs);
  if (err < 0) {
    LogFailure("format of", device, err);
    // No sink owns the handle yet, so it is closed by hand.
    snd_pcm_close(pcm);
    return WAVERR_BADFORMAT;
  }
  *sink = std::make_unique<AlsaSink>(pcm, format.nBlockAlign, device);
  return MMSYSERR_NOERROR;
}

}  // namespace plat::detail
