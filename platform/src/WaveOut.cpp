// The wave-output device: its queue of headers, the device thread that plays them through a
// back-end (WaveSink.h) and the Windows semantics listed in WaveOut.h.
//
// Threads: client calls run on any thread; the device thread runs the back-end and every
// callback. m_lock guards the queue, the pause, reset and close requests; the callback is
// always called without it, so a callback may call waveOutWrite, waveOutPrepareHeader,
// waveOutUnprepareHeader and the volume calls.
#include "platform/WaveOut.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <set>
#include <vector>

#include "WaveSink.h"
#include "platform/Registry.h"
#include "platform/Text.h"
#include "platform/Thread.h"

namespace plat {

// State of one open handle, shared by client threads and the device thread. The callback,
// instance, format and sink are set before the thread starts and not replaced afterwards; lock
// guards the queue, its progress and the requests, while volume is atomic and is used without it.
struct WaveOutDevice {
  WaveOutCallback callback = nullptr;
  uintptr_t instance = 0;
  WAVEFORMATEX format;
  std::unique_ptr<detail::IWaveSink> sink;
  std::unique_ptr<Thread> thread;
  std::atomic<DWORD> volume = 0xFFFFFFFFu;

  std::mutex lock;
  std::condition_variable changed;
  std::deque<WAVEHDR*> queue;  // written, not yet done, in order
  size_t playedBytes = 0;      // of the queue's first header
  bool paused = false;
  bool closing = false;
  // A reset is pending while the two counters differ. Counting, unlike a flag, lets each waiting
  // waveOutReset tell whether its own request has been served.
  uint64_t resetsAsked = 0;
  uint64_t resetsDone = 0;
  // Written by the device thread as it ends and read by waveOutClose after Wait, so it needs no
  // lock.
  MMRESULT closeResult = MMSYSERR_NOERROR;

  DWORD Run();
  void Notify(UINT message, uintptr_t param1) {
    if (callback != nullptr) callback(this, message, instance, param1, 0);
  }
};

namespace {

// Pieces a buffer is played in, so that pause, reset and close act within about 20 ms.
constexpr size_t kPieceFrames = 882;

// Held just around the set operations and never together with a device's own lock.
std::mutex g_devicesLock;
std::set<HWAVEOUT> g_devices;  // the open handles
std::atomic<WaveOutLogSink> g_logSink = nullptr;

// Compares the handle by value without following the pointer, so a handle that is not in the set
// is refused before its memory is touched.
bool IsOpen(HWAVEOUT device) {
  std::lock_guard guard(g_devicesLock);
  return device != nullptr && g_devices.count(device) != 0;
}

// One atomic step, so a reader of the flags never sees a buffer neither queued nor done.
void MarkDone(WAVEHDR* header) { SetWaveHeaderFlags(header, WHDR_DONE, WHDR_INQUEUE); }

// sample * v / 0xFFFF, so that 0xFFFF is the identity and 0x8000 halves (towards zero).
void ApplyVolume(std::vector<uint8_t>& bytes, DWORD volume, WORD channels) {
  // The low word is the left gain and the high word the right; mono uses the low word alone. At
  // 0x8000 a sample of 1000 becomes 1000 * 32768 / 65535 = 500, and -3 becomes -1.
  const int64_t gains[2] = {volume & 0xFFFF, channels == 2 ? (volume >> 16) : (volume & 0xFFFF)};
  const size_t samples = bytes.size() / 2;
  for (size_t i = 0; i < samples; ++i) {
    int16_t s;
    std::memcpy(&s, &bytes[i * 2], 2);
    s = static_cast<int16_t>(int64_t{s} * gains[i % channels] / 0xFFFF);
    std::memcpy(&bytes[i * 2], &s, 2);
  }
}

MMRESULT CheckHeader(HWAVEOUT device, const WAVEHDR* header, UINT size) {
  if (!IsOpen(device)) return MMSYSERR_INVALHANDLE;
  if (header == nullptr || size < sizeof(WAVEHDR) || (header->lpData == nullptr && header->dwBufferLength != 0))
    return MMSYSERR_INVALPARAM;
  return MMSYSERR_NOERROR;
}

}  // namespace

// Body of the device thread. Each round waits for work, then serves a reset first, a close second,
// and otherwise plays one piece of the front buffer. The lock is released around back-end calls
// and callbacks, so the shared state must be checked again after each.
DWORD WaveOutDevice::Run() {
  Notify(WOM_OPEN, 0);
  // For 16-bit stereo a piece is 882 * 4 = 3528 bytes; a buffer of 10000 bytes is played as 3528,
  // 3528 and 2944.
  const size_t pieceBytes = kPieceFrames * format.nBlockAlign;
  std::vector<uint8_t> scratch;
  std::unique_lock guard(lock);
  for (;;) {
    // A pause holds back playing only: a reset or close still wakes the thread.
    changed.wait(guard, [&] { return closing || resetsAsked != resetsDone || (!paused && !queue.empty()); });
    if (resetsAsked != resetsDone) {
      // Remembers which requests this round covers. If a second reset arrives while the lock is
      // released, asked is 1 and resetsAsked 2, so the counters still differ and another round
      // follows.
      const uint64_t asked = resetsAsked;
      std::deque<WAVEHDR*> returned;
      // Emptying the queue under the lock separates old buffers from new: one written by a
      // callback below lands in the fresh queue and is played after the reset.
      returned.swap(queue);
      playedBytes = 0;
      paused = false;
      guard.unlock();
      sink->Drop();
      for (WAVEHDR* header : returned) {
        MarkDone(header);
        Notify(WOM_DONE, reinterpret_cast<uintptr_t>(header));
      }
      guard.lock();
      resetsDone = asked;
      changed.notify_all();
      continue;
    }
    // waveOutClose sets closing only on an empty queue and waveOutWrite refuses buffers
    // afterwards, so no buffer is left behind here.
    if (closing) break;
    WAVEHDR* header = queue.front();
    const size_t offset = playedBytes;
    const size_t size = std::min(pieceBytes, size_t{header->dwBufferLength} - offset);
    guard.unlock();
    // Read once per piece, so a volume change takes effect from the next piece on.
    const DWORD gain = volume.load();
    const uint8_t* data = reinterpret_cast<const uint8_t*>(header->lpData) + offset;
    if (gain != 0xFFFFFFFFu && size > 0) {
      // The gain is applied to a copy; the client's buffer stays unchanged. Full volume skips the
      // copy.
      scratch.assign(data, data + size);
      ApplyVolume(scratch, gain, format.nChannels);
      data = scratch.data();
    }
    // A piece the back-end refuses is lost, as a device error loses it on Windows; the
    // buffer still completes, so the client's ring keeps moving.
    if (size > 0) sink->Play(data, size);
    guard.lock();
    // A reset may have been asked while the piece played. The header is then still queued, and the
    // next round returns it; completing it here too would report it twice.
    if (resetsAsked != resetsDone || queue.empty() || queue.front() != header) continue;
    playedBytes += size;
    // Going back to the wait between pieces is what lets a pause act in mid-buffer; playedBytes
    // keeps the place for the restart. A buffer of length 0 falls through and completes at once.
    if (playedBytes < header->dwBufferLength) continue;
    queue.pop_front();
    playedBytes = 0;
    // The header is already off the queue and the lock is free, so the callback may write the same
    // buffer again.
    guard.unlock();
    MarkDone(header);
    Notify(WOM_DONE, reinterpret_cast<uintptr_t>(header));
    guard.lock();
    changed.notify_all();
  }
  guard.unlock();
  // Closing comes after the last buffer's callback, and the result is stored before WOM_CLOSE is
  // sent.
  closeResult = sink->Close();
  Notify(WOM_CLOSE, 0);
  return 0;
}

DWORD WaveHeaderFlags(const WAVEHDR* header) {
  // The const_cast is there because atomic_ref needs a non-const object; the header is only read.
  return std::atomic_ref<DWORD>(const_cast<WAVEHDR*>(header)->dwFlags).load();
}

uintptr_t WaveHeaderUser(const WAVEHDR* header) {
  return std::atomic_ref<uintptr_t>(const_cast<WAVEHDR*>(header)->dwUser).load(std::memory_order_relaxed);
}

void SetWaveHeaderUser(WAVEHDR* header, uintptr_t value) {
  std::atomic_ref<uintptr_t>(header->dwUser).store(value, std::memory_order_relaxed);
}

// Sets and clears bits in one exchange, retried with the fresh value if another thread changed the
// flags meanwhile. Clearing comes last, so a bit in both masks ends up clear.
void SetWaveHeaderFlags(WAVEHDR* header, DWORD set, DWORD clear) {
  std::atomic_ref<DWORD> flags(header->dwFlags);
  DWORD old = flags.load();
  while (!flags.compare_exchange_weak(old, (old | set) & ~clear)) {
  }
}

// Splits at the first colon only, so "alsa:hw:0,0" gives the device "hw:0,0". "null" plays in real
// time, "null:fast" does not, and "null:", "wav" and "alsa:" are refused.
std::optional<WaveOutChoice> ParseWaveOutChoice(std::string_view text) {
  WaveOutChoice choice;
  const size_t colon = text.find(':');
  const std::string_view name = text.substr(0, colon);
  const std::string_view rest = colon == std::string_view::npos ? std::string_view{} : text.substr(colon + 1);
  const bool hasRest = colon != std::string_view::npos;
  if (CompareNoCase(name, "null") == 0) {
    if (hasRest && CompareNoCase(rest, "fast") != 0) return std::nullopt;
    choice.backend = WaveOutBackend::Null;
    choice.device.clear();
    choice.realTime = !hasRest;
  } else if (CompareNoCase(name, "wav") == 0) {
    if (rest.empty()) return std::nullopt;
    choice.backend = WaveOutBackend::Wav;
    choice.device = std::string(rest);
  } else if (CompareNoCase(name, "alsa") == 0) {
    if (hasRest && rest.empty()) return std::nullopt;
    choice.backend = WaveOutBackend::Alsa;
    if (hasRest) choice.device = std::string(rest);
  } else {
    return std::nullopt;
  }
  return choice;
}

// A non-empty environment value wins outright: if it does not parse, the answer is empty and the
// registry is not tried. Registry values are joined into the same text form, "alsa" and "hw:0"
// giving "alsa:hw:0"; with no backend stored the default choice applies.
std::optional<WaveOutChoice> CurrentWaveOutChoice() {
  if (const char* env = std::getenv(kWaveOutEnvironment); env != nullptr && *env != '\0')
    return ParseWaveOutChoice(env);
  const auto backend = reg::GetString(reg::Hive::CurrentUser, kWaveOutSettingKey, "Backend");
  if (!backend || backend->empty()) return WaveOutChoice{};
  const auto device = reg::GetString(reg::Hive::CurrentUser, kWaveOutSettingKey, "Device");
  std::string text = *backend;
  if (device && !device->empty()) text += ":" + *device;
  return ParseWaveOutChoice(text);
}

void SetWaveOutLogSink(WaveOutLogSink sink) { g_logSink.store(sink); }

void detail::LogWaveOutMessage(std::string_view text) {
  // Loaded once, so the pointer tested is the pointer called even if the sink is changed
  // meanwhile.
  if (WaveOutLogSink sink = g_logSink.load(); sink != nullptr) sink(text);
}

MMRESULT waveOutOpen(HWAVEOUT* device, UINT deviceId, const WAVEFORMATEX* format, WaveOutCallback callback,
                     uintptr_t instance) {
  if (device == nullptr || format == nullptr) return MMSYSERR_INVALPARAM;
  *device = nullptr;
  if (deviceId != WAVE_MAPPER && deviceId != 0) return MMSYSERR_BADDEVICEID;
  const WAVEFORMATEX& f = *format;
  // The derived fields must agree: 44100 Hz stereo needs a block of 4 and 176400 bytes per second.
  // The back-ends and Run compute with these fields without checking them again.
  if (f.wFormatTag != WAVE_FORMAT_PCM || f.wBitsPerSample != 16 || (f.nChannels != 1 && f.nChannels != 2) ||
      f.nSamplesPerSec == 0 || f.nBlockAlign != f.nChannels * 2 || f.nAvgBytesPerSec != f.nSamplesPerSec * f.nBlockAlign)
    return WAVERR_BADFORMAT;
  const auto choice = CurrentWaveOutChoice();
  if (!choice) return MMSYSERR_BADDEVICEID;

  auto owned = std::make_unique<WaveOutDevice>();
  owned->callback = callback;
  owned->instance = instance;
  owned->format = f;
  MMRESULT r = MMSYSERR_NOERROR;
  switch (choice->backend) {
    case WaveOutBackend::Null: r = detail::OpenNullSink(f, choice->realTime, &owned->sink); break;
    case WaveOutBackend::Wav: r = detail::OpenWavSink(f, choice->device, &owned->sink); break;
    case WaveOutBackend::Alsa: r = detail::OpenAlsaSink(f, choice->device, &owned->sink); break;
  }
  if (r != MMSYSERR_NOERROR) return r;
  WaveOutDevice* raw = owned.get();
  // The thread gets a plain pointer; ownership stays with owned until the release below, and from
  // then on with the handle until waveOutClose deletes it.
  owned->thread = Thread::Start([raw] { return raw->Run(); });
  if (!owned->thread) return MMSYSERR_NOMEM;
  {
    std::lock_guard guard(g_devicesLock);
    g_devices.insert(raw);
  }
  *device = owned.release();
  return MMSYSERR_NOERROR;
}

MMRESULT waveOutPrepareHeader(HWAVEOUT device, WAVEHDR* header, UINT headerSize) {
  if (MMRESULT r = CheckHeader(device, header, headerSize); r != 0) return r;
  SetWaveHeaderFlags(header, WHDR_PREPARED, 0);
  return MMSYSERR_NOERROR;
}

MMRESULT waveOutUnprepareHeader(HWAVEOUT device, WAVEHDR* header, UINT headerSize) {
  if (MMRESULT r = CheckHeader(device, header, headerSize); r != 0) return r;
  // A queued buffer is still read by the device thread, so it keeps its prepared mark until it is
  // done.
  if ((WaveHeaderFlags(header) & WHDR_INQUEUE) != 0) return WAVERR_STILLPLAYING;
  SetWaveHeaderFlags(header, 0, WHDR_PREPARED);
  return MMSYSERR_NOERROR;
}

MMRESULT waveOutWrite(HWAVEOUT device, WAVEHDR* header, UINT headerSize) {
  if (MMRESULT r = CheckHeader(device, header, headerSize); r != 0) return r;
  const DWORD flags = WaveHeaderFlags(header);
  if ((flags & WHDR_PREPARED) == 0) return WAVERR_UNPREPARED;
  if ((flags & WHDR_INQUEUE) != 0) return MMSYSERR_INVALPARAM;
  std::lock_guard guard(device->lock);
  if (device->closing) return MMSYSERR_INVALHANDLE;
  // Flags change before the header is queued and under the lock, so the device thread cannot mark
  // it done first and have that overwritten here. The client must keep header and data alive until
  // WHDR_DONE.
  SetWaveHeaderFlags(header, WHDR_INQUEUE, WHDR_DONE);
  device->queue.push_back(header);
  device->changed.notify_all();
  return MMSYSERR_NOERROR;
}

MMRESULT waveOutPause(HWAVEOUT device) {
  if (!IsOpen(device)) return MMSYSERR_INVALHANDLE;
  std::lock_guard guard(device->lock);
  // No wake-up is needed: the piece being played finishes, and the thread sees the flag at its
  // next wait.
  device->paused = true;
  return MMSYSERR_NOERROR;
}

MMRESULT waveOutRestart(HWAVEOUT device) {
  if (!IsOpen(device)) return MMSYSERR_INVALHANDLE;
  std::lock_guard guard(device->lock);
  device->paused = false;
  device->changed.notify_all();
  return MMSYSERR_NOERROR;
}

MMRESULT waveOutReset(HWAVEOUT device) {
  if (!IsOpen(device)) return MMSYSERR_INVALHANDLE;
  // The device thread returns the buffers; waiting for it from inside its callback would
  // never end.
  if (device->thread->IsCurrent()) return MMSYSERR_ERROR;
  std::unique_lock guard(device->lock);
  // Waits for its own ticket: a round that saw resetsAsked at 2 releases the callers holding 1 and
  // 2. By then the returned buffers have had their callbacks, and any pause is lifted.
  const uint64_t ticket = ++device->resetsAsked;
  device->changed.notify_all();
  device->changed.wait(guard, [&] { return device->resetsDone >= ticket; });
  return MMSYSERR_NOERROR;
}

MMRESULT waveOutClose(HWAVEOUT device) {
  if (!IsOpen(device)) return MMSYSERR_INVALHANDLE;
  if (device->thread->IsCurrent()) return MMSYSERR_ERROR;
  {
    std::lock_guard guard(device->lock);
    // The client must have all buffers back, normally through waveOutReset, before closing; a
    // refused close changes nothing.
    if (!device->queue.empty() || device->resetsAsked != device->resetsDone || device->closing)
      return WAVERR_STILLPLAYING;
    device->closing = true;
    device->changed.notify_all();
  }
  {
    std::lock_guard guard(g_devicesLock);
    g_devices.erase(device);
  }
  // The device thread uses the device until it ends, WOM_CLOSE callback included, so the delete
  // must come after this wait.
  device->thread->Wait();
  const MMRESULT r = device->closeResult;
  delete device;
  return r;
}

MMRESULT waveOutSetVolume(HWAVEOUT device, DWORD volume) {
  if (!IsOpen(device)) return MMSYSERR_INVALHANDLE;
  device->volume.store(volume);
  return MMSYSERR_NOERROR;
}

MMRESULT waveOutGetVolume(HWAVEOUT device, DWORD* volume) {
  if (!IsOpen(device)) return MMSYSERR_INVALHANDLE;
  if (volume == nullptr) return MMSYSERR_INVALPARAM;
  *volume = device->volume.load();
  return MMSYSERR_NOERROR;
}

}  // namespace plat
