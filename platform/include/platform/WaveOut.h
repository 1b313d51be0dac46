#pragma once
// Wave output shaped like Windows' waveOut calls, over three back-ends:
//   null  completes buffers in order on the device thread, at real-time pace on the
//         injectable clock ("null"), or as fast as possible ("null:fast");
//   wav   writes what was played to a RIFF WAVE file, written under a temporary name and
//         renamed into place when the device closes ("wav:FILE", a host path or a
//         Windows-form path);
//   alsa  plays through libasound ("alsa" is the device "default", "alsa:DEVICE" another).
// The back-end comes from TALLOWMERE_WAVEOUT when set, else from the setting HKCU
// "SOFTWARE\Tallowmere\WaveOut" (values "Backend" null|wav|alsa and "Device"), else ALSA's
// "default".
//
// Windows semantics kept:
// - waveOutWrite clears WHDR_DONE and sets WHDR_INQUEUE; the device thread sets WHDR_DONE and
//   clears WHDR_INQUEUE in one atomic step (read the flags with WaveHeaderFlags), then sends
//   one WOM_DONE per buffer, in the order written, on the device thread.
// - waveOutReset returns every queued buffer done (their WOM_DONE sent before it returns);
//   waveOutPause keeps them queued until waveOutRestart or waveOutReset.
// - waveOutUnprepareHeader of a queued header answers WAVERR_STILLPLAYING; waveOutWrite
//   never does (a header already queued answers MMSYSERR_INVALPARAM).
// - waveOutClose answers WAVERR_STILLPLAYING while buffers are queued; once it returns no
//   callback runs. WOM_OPEN and WOM_CLOSE come on the device thread too. Calls on the
//   device's own thread (inside the callback) that would wait for it answer MMSYSERR_ERROR.
// - The volume is applied here, to a copy of the samples (16-bit PCM): left in the low word,
//   right in the high word (mono uses the low word); sample * v / 0xFFFF, so 0xFFFF passes
//   samples unchanged and 0x8000 halves them.
// - ALSA: a buffer is done once ALSA has taken all of it (it may still be in ALSA's ring);
//   underruns are recovered; ALSA's own messages go to the sink set with SetWaveOutLogSink,
//   never to stderr.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/Types.h"

namespace plat {

using MMRESULT = uint32_t;
using UINT = uint32_t;

constexpr MMRESULT MMSYSERR_NOERROR = 0;
constexpr MMRESULT MMSYSERR_ERROR = 1;
constexpr MMRESULT MMSYSERR_BADDEVICEID = 2;
constexpr MMRESULT MMSYSERR_ALLOCATED = 4;
constexpr MMRESULT MMSYSERR_INVALHANDLE = 5;
constexpr MMRESULT MMSYSERR_NODRIVER = 6;
constexpr MMRESULT MMSYSERR_NOMEM = 7;
constexpr MMRESULT MMSYSERR_INVALPARAM = 11;
constexpr MMRESULT WAVERR_BADFORMAT = 32;
constexpr MMRESULT WAVERR_STILLPLAYING = 33;
constexpr MMRESULT WAVERR_UNPREPARED = 34;

constexpr UINT WAVE_MAPPER = 0xFFFFFFFFu;
constexpr UINT WOM_OPEN = 0x3BB;
constexpr UINT WOM_CLOSE = 0x3BC;
constexpr UINT WOM_DONE = 0x3BD;

constexpr DWORD WHDR_DONE = 0x01;
constexpr DWORD WHDR_PREPARED = 0x02;
constexpr DWORD WHDR_INQUEUE = 0x10;

constexpr WORD WAVE_FORMAT_PCM = 1;

struct WAVEFORMATEX {
  WORD wFormatTag = 0;
  WORD nChannels = 0;
  DWORD nSamplesPerSec = 0;
  DWORD nAvgBytesPerSec = 0;
  WORD nBlockAlign = 0;
  WORD wBitsPerSample = 0;
  WORD cbSize = 0;
};

struct WAVEHDR {
  char* lpData = nullptr;
  DWORD dwBufferLength = 0;
  DWORD dwBytesRecorded = 0;
  uintptr_t dwUser = 0;
  DWORD dwFlags = 0;  // changed by the device thread: read through WaveHeaderFlags
  DWORD dwLoops = 0;
  WAVEHDR* lpNext = nullptr;
  uintptr_t reserved = 0;
};

// The header's flags, read atomically (the device thread changes them without a lock).
DWORD WaveHeaderFlags(const WAVEHDR* header);
// Sets or clears flag bits atomically, for the owner of a header that is not queued.
void SetWaveHeaderFlags(WAVEHDR* header, DWORD set, DWORD clear);
// The header's user value, read and set atomically: the device thread reads it in its done
// callback while the owner may already be refilling the buffer.
uintptr_t WaveHeaderUser(const WAVEHDR* header);
void SetWaveHeaderUser(WAVEHDR* header, uintptr_t value);

struct WaveOutDevice;
using HWAVEOUT = WaveOutDevice*;
// Runs on the device thread; parameter 1 of WOM_DONE is the finished WAVEHDR*.
using WaveOutCallback = void (*)(HWAVEOUT device, UINT message, uintptr_t instance, uintptr_t param1, uintptr_t param2);

// deviceId: WAVE_MAPPER or 0. Formats: PCM, 1 or 2 channels, 16 bits, block align and byte
// rate consistent (else WAVERR_BADFORMAT).
MMRESULT waveOutOpen(HWAVEOUT* device, UINT deviceId, const WAVEFORMATEX* format, WaveOutCallback callback,
                     uintptr_t instance);
MMRESULT waveOutPrepareHeader(HWAVEOUT device, WAVEHDR* header, UINT headerSize);
MMRESULT waveOutUnprepareHeader(HWAVEOUT device, WAVEHDR* header, UINT headerSize);
MMRESULT waveOutWrite(HWAVEOUT device, WAVEHDR* header, UINT headerSize);
MMRESULT waveOutPause(HWAVEOUT device);
MMRESULT waveOutRestart(HWAVEOUT device);
MMRESULT waveOutReset(HWAVEOUT device);
MMRESULT waveOutClose(HWAVEOUT device);
MMRESULT waveOutSetVolume(HWAVEOUT device, DWORD volume);
MMRESULT waveOutGetVolume(HWAVEOUT device, DWORD* volume);

// The back-end choice.
enum class WaveOutBackend { Null, Wav, Alsa };
struct WaveOutChoice {
  WaveOutBackend backend = WaveOutBackend::Alsa;
  std::string device = "default";  // ALSA device name, or the WAV file
  bool realTime = true;            // null: paced by the clock
  bool operator==(const WaveOutChoice&) const = default;
};
// "null", "null:fast", "wav:FILE", "alsa", "alsa:DEVICE"; nullopt for anything else.
std::optional<WaveOutChoice> ParseWaveOutChoice(std::string_view text);
constexpr const char* kWaveOutEnvironment = "TALLOWMERE_WAVEOUT";
constexpr const char* kWaveOutSettingKey = "SOFTWARE\\Tallowmere\\WaveOut";
// The environment over the setting over ALSA's default; nullopt when the environment or the
// setting names no back-end we have (waveOutOpen then answers MMSYSERR_BADDEVICEID).
std::optional<WaveOutChoice> CurrentWaveOutChoice();

// Where the back-ends' own messages go (ALSA's error texts); nullptr drops them.
using WaveOutLogSink = void (*)(std::string_view text);
void SetWaveOutLogSink(WaveOutLogSink sink);

}  // namespace plat
