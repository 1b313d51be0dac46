// The playback writer: owns the wave device and runs the write pump on its worker thread.
#include <cstring>

#include "audio/PlaybackBuffers.h"
#include "platform/Clock.h"
#include "runtime/Log.h"
#include "runtime/ResultCodes.h"
#include "runtime/Units.h"

namespace audio {
namespace {

// Together with the pause below this bounds the wait for one header at about 10 seconds.
constexpr int kUnprepareRounds = 1000;
constexpr DWORD kUnprepareRetryMs = 10;
constexpr DWORD kPumpIdleMs = 100;

// 16-bit stereo PCM at 44100 Hz: a frame is 2 x 16 / 8 = 4 bytes, so a second is 44100 x 4 =
// 176400 bytes. These fields must stay consistent with each other or the device refuses the
// format.
constexpr plat::WAVEFORMATEX kCdFormat{plat::WAVE_FORMAT_PCM, 2, 44100, 176400, 4, 16, 0};

}  // namespace

CWriterThread::CWriterThread(CBufferQueue* queue) : m_queue(queue) {}

CWriterThread::~CWriterThread() {
  LogLevel2(u"CWriterThread::~CWriterThread enter \n");
  const HRESULT r = Uninitialize();
  LogLevel2(u"CWriterThread::~CWriterThread exit, retVal=0x%x \n", r);
}

// The owner is set before the thread starts, so the first operation already has a handler.
HRESULT CWriterThread::Initialize() {
  if (HRESULT r = m_worker.SetOwner(this); r != BO_OK) return r;
  if (HRESULT r = m_worker.Start(); r != BO_OK) return r;
  return m_worker.IsRunning() ? BO_OK : BO_E_THREAD;
}

HRESULT CWriterThread::Uninitialize() { return m_worker.Stop(); }

plat::HWAVEOUT CWriterThread::Device() { return m_device.load(); }

HRESULT CWriterThread::GetPosition(ULONG* block) {
  if (block == nullptr) return BO_E_INVALIDARG;
  *block = m_position.load();
  return BO_OK;
}

// The volume calls use the device under the device lock, so a close cannot free it beneath them.
HRESULT CWriterThread::SetVolume(uint16_t left, uint16_t right) {
  std::lock_guard guard(m_deviceLock);
  if (Device() == nullptr) return BO_OK;
  // The left channel goes into the low word and the right into the high one: left 0x8000 and right
  // 0xFFFF give 0xFFFF8000.
  return plat::waveOutSetVolume(Device(), DWORD{left} | DWORD{right} << 16) != plat::MMSYSERR_NOERROR ? BO_E_WAVEOUT
                                                                                                      : BO_OK;
}

HRESULT CWriterThread::GetVolume(uint16_t* left, uint16_t* right) {
  std::lock_guard guard(m_deviceLock);
  // Without a device the call succeeds but leaves both outputs untouched, so callers should preset
  // them.
  if (Device() == nullptr) return BO_OK;
  DWORD volume = 0;
  if (plat::waveOutGetVolume(Device(), &volume) != plat::MMSYSERR_NOERROR) return BO_E_WAVEOUT;
  if (left != nullptr) *left = static_cast<uint16_t>(volume & 0xFFFF);
  if (right != nullptr) *right = static_cast<uint16_t>(volume >> 16);
  return BO_OK;
}

HRESULT CWriterThread::PrepareHeader(plat::WAVEHDR* header) {
  if (header == nullptr) return BO_E_INVALIDARG;
  return plat::waveOutPrepareHeader(Device(), header, sizeof(plat::WAVEHDR)) != plat::MMSYSERR_NOERROR ? BO_E_WAVEOUT
                                                                                                       : BO_OK;
}

// Called while buffers are destroyed, also from OnClose, which holds m_deviceLock; it therefore
// takes no lock itself. It waits while the header is queued or still playing, and any other answer
// from the device ends the loop.
HRESULT CWriterThread::UnprepareHeader(plat::WAVEHDR* header) {
  if (header == nullptr) return BO_E_INVALIDARG;
  for (int i = 0; i < kUnprepareRounds; ++i) {
    if ((plat::WaveHeaderFlags(header) & plat::WHDR_INQUEUE) == 0 &&
        plat::waveOutUnprepareHeader(Device(), header, sizeof(plat::WAVEHDR)) != plat::WAVERR_STILLPLAYING)
      break;
    plat::Sleep(kUnprepareRetryMs);
  }
  return BO_OK;
}

bool CWriterThread::IsBusy() {
  // The ring is checked before the copies. OnWrite lists a copy before it frees the ring buffer,
  // so a ring found idle means the copy can already be seen; the other order could miss both in
  // between.
  if (m_queue->IsBusy()) return true;
  std::lock_guard guard(m_extraLock);
  for (const auto& copy : m_extraBuffers) {
    if (copy->GetState() != kBufferFree) return true;
  }
  return false;
}

HRESULT CWriterThread::Open(ULONG deviceId) { return m_worker.PostOperation(kWriterOpen, deviceId, 0); }
HRESULT CWriterThread::Close() { return m_worker.PostOperation(kWriterClose, 0, 0); }
HRESULT CWriterThread::Restart() { return m_worker.PostOperation(kWriterRestart, 0, 0); }
HRESULT CWriterThread::Pause() { return m_worker.PostOperation(kWriterPause, 0, 0); }
HRESULT CWriterThread::Reset(ULONG block) {
  // The request is noted at once on the caller's thread, while the reset itself waits its turn on
  // the worker. The queue thus knows of a reset before it is done.
  m_queue->AskReset();
  return m_worker.PostOperation(kWriterReset, block, 0);
}
// The pump handles at most one buffer per message and posts itself again, so a close, pause or
// reset gets its turn between two buffers.
HRESULT CWriterThread::PostWrite() { return m_worker.PostOperation(kWriterWrite, 0, 0); }

HRESULT CWriterThread::DispatchOperation(const WorkerOperation* operation) {
  if (operation == nullptr) return BO_E_INVALIDARG;
  switch (operation->operId) {
    case kWriterOpen: return OnOpen();  // the wave mapper, whatever device was asked for
    case kWriterClose: return OnClose();
    case kWriterRestart: return OnRestart();
    case kWriterPause: return OnPause();
    case kWriterReset: return OnReset(static_cast<ULONG>(operation->arg1));
    case kWriterWrite: return OnWrite();
    default: return BO_OK;
  }
}

HRESULT CWriterThread::OnThreadEvent(ULONG, ULONG) { return BO_OK; }

// The device calls this outside the worker's message order, so it touches nothing but the atomic
// position. A finished buffer carries its position in the header's user field; instance is the
// this pointer given to waveOutOpen.
void CWriterThread::WaveOutProc(plat::HWAVEOUT, plat::UINT message, uintptr_t instance, uintptr_t param1, uintptr_t) {
  auto* self = reinterpret_cast<CWriterThread*>(instance);
  if (self == nullptr) return;
  if (message == plat::WOM_OPEN || message == plat::WOM_CLOSE) {
    self->m_position = 0;
  } else if (message == plat::WOM_DONE && param1 != 0) {
    self->m_position = static_cast<ULONG>(plat::WaveHeaderUser(reinterpret_cast<const plat::WAVEHDR*>(param1)));
  }
}

HRESULT CWriterThread::OnOpen() {
  {
    std::lock_guard guard(m_deviceLock);
    // A second open succeeds without doing anything, which also keeps a second write pump from
    // starting.
    if (Device() != nullptr) return BO_OK;
    m_format = kCdFormat;
    plat::HWAVEOUT device = nullptr;
    if (plat::waveOutOpen(&device, plat::WAVE_MAPPER, &m_format, &CWriterThread::WaveOutProc,
                          reinterpret_cast<uintptr_t>(this)) != plat::MMSYSERR_NOERROR) {
      m_format = {};
      m_openResult = BO_E_WAVEOUT;
      return BO_E_WAVEOUT;
    }
    m_device = device;
    m_openResult = BO_OK;
  }
  if (HRESULT r = m_queue->Initialize(this, kPlaybackBufferBlocks, kPlaybackBufferCount); r != BO_OK) return r;
  return PostWrite();
}

HRESULT CWriterThread::OnWrite() {
  // Without a device the pump ends here by not posting itself again; OnOpen starts it anew. Once a
  // buffer has been found, every path below unlocks it and posts the next write.
  if (Device() == nullptr) return BO_OK;
  CWaveBuffer* buffer = nullptr;
  if (m_queue->GetBuffer(kBufferFilled, &buffer) != BO_OK) {
    plat::Sleep(kPumpIdleMs);
    return PostWrite();
  }
  plat::MMRESULT r = plat::MMSYSERR_NOERROR;
  if (buffer->m_blocks == buffer->m_capacity) {
    r = plat::waveOutWrite(Device(), &buffer->m_header, sizeof(plat::WAVEHDR));
  } else if (buffer->m_blocks == 0) {
    buffer->SetFilled(false);
  } else {
    // A track's last, partial buffer: an exact-size copy plays it, tagged with the ring
    // buffer's position so the position reaches the track's end rather than dropping to 0.
    // The copy is listed before it is written and the ring buffer freed only after, so IsBusy
    // sees one of them busy until the device has played the copy.
    try {
      // A buffer with 3 blocks read gets a copy of capacity 3, so old audio behind the third block
      // is not played.
      auto copy = std::make_unique<CWaveBuffer>(this, buffer->m_blocks);
      std::memcpy(copy->m_header.lpData, buffer->m_header.lpData, size_t{buffer->m_blocks} * kAudioBlockBytes);
      copy->m_blocks = buffer->m_blocks;
      plat::SetWaveHeaderUser(&copy->m_header, plat::WaveHeaderUser(&buffer->m_header));
      // Taken before the copy is moved into the list. The buffer object stays where it is on the
      // heap even when the list grows.
      plat::WAVEHDR* header = &copy->m_header;
      {
        std::lock_guard guard(m_extraLock);
        m_extraBuffers.push_back(std::move(copy));
      }
      r = plat::waveOutWrite(Device(), header, sizeof(plat::WAVEHDR));
      if (r == plat::MMSYSERR_NOERROR) buffer->SetFilled(false);
    } catch (...) {
      // The ring buffer is still marked filled, so a later round tries it again.
      buffer->Unlock();
      return PostWrite();
    }
  }
  if (r == plat::WAVERR_STILLPLAYING) {
    // The buffer stays filled and is offered again after the pause.
    plat::Sleep(kPumpIdleMs);
  } else if (r != plat::MMSYSERR_NOERROR) {
    buffer->SetFilled(false);  // the device refused it: its audio is dropped
  }
  buffer->Unlock();
  return PostWrite();
}

HRESULT CWriterThread::OnClose() {
  std::lock_guard guard(m_deviceLock);
  if (Device() == nullptr) return BO_OK;
  // The order matters: the reset makes the device give its buffers back, the copies and the ring
  // are then unprepared while the handle is still valid, and only then is the device closed.
  // Clearing m_device makes the next queued write end the pump.
  plat::waveOutReset(Device());
  FreeExtraBuffers();
  const HRESULT r = m_queue->Uninitialize();
  plat::waveOutClose(Device());
  m_device = nullptr;
  m_format = {};
  m_position = 0;
  return r;
}

HRESULT CWriterThread::FreeExtraBuffers() {
  std::lock_guard guard(m_extraLock);
  // Each copy is locked before it is freed, and m_extraLock makes IsBusy wait until the list is
  // consistent again.
  for (auto& buffer : m_extraBuffers) CWaveBuffer::FreeWhenUnlocked(buffer);
  m_extraBuffers.clear();
  return BO_OK;
}

HRESULT CWriterThread::OnReset(ULONG block) {
  HRESULT r = BO_OK;
  if (Device() != nullptr && plat::waveOutReset(Device()) != plat::MMSYSERR_NOERROR) r = BO_E_WAVEOUT;
  // The queue is reset even if the device call failed; the device's error is the one reported
  // first.
  const HRESULT q = m_queue->Reset();
  // Set last, because waveOutReset returns the pending buffers as done and their callbacks would
  // overwrite the new position with old ones.
  m_position = block;
  return r != BO_OK ? r : q;
}

// Only the device pauses. The pump goes on handing it filled buffers, which wait there until
// OnRestart.
HRESULT CWriterThread::OnPause() {
  if (Device() == nullptr) return BO_OK;
  return plat::waveOutPause(Device()) != plat::MMSYSERR_NOERROR ? BO_E_WAVEOUT : BO_OK;
}

HRESULT CWriterThread::OnRestart() {
  if (Device() == nullptr) return BO_OK;
  return plat::waveOutRestart(Device()) != plat::MMSYSERR_NOERROR ? BO_E_WAVEOUT : BO_OK;
}

}  // namespace audio
