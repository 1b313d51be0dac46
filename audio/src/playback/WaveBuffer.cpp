// One playback buffer: its header's flags are its state, its auto-reset event its lock.
#include "audio/PlaybackBuffers.h"
#include "platform/Clock.h"
#include "runtime/ResultCodes.h"
#include "runtime/Units.h"

namespace audio {

// The device must already be open, because the header is prepared on it here. A failed step throws
// an HRESULT, and the members built so far free themselves.
CWaveBuffer::CWaveBuffer(CWriterThread* owner, ULONG capacity) : m_capacity(capacity), m_owner(owner) {
  m_data = std::make_unique<CAlignedBuffer>(capacity * kAudioBlockBytes);
  if (owner == nullptr || m_data->GetSize() != capacity * kAudioBlockBytes) throw HRESULT{BO_E_INVALIDARG};
  m_lock = std::make_unique<plat::Event>(false, true);
  m_header.lpData = reinterpret_cast<char*>(m_data->GetData());
  m_header.dwBufferLength = m_data->GetSize();
  if (HRESULT r = owner->PrepareHeader(&m_header); r != BO_OK) throw r;
  // GetState takes a header with neither flag for filled, so a new buffer needs WHDR_DONE to count
  // as free.
  plat::SetWaveHeaderFlags(&m_header, plat::WHDR_DONE, 0);
}

CWaveBuffer::~CWaveBuffer() { Destroy(); }

// m_data also marks whether the buffer is still alive, so a second call does nothing. The header
// is unprepared before the memory goes, since the device may still refer to both.
void CWaveBuffer::Destroy() {
  if (!m_data) return;
  m_owner->UnprepareHeader(&m_header);
  m_header = plat::WAVEHDR{};
  m_lock.reset();
  m_data.reset();
}

bool CWaveBuffer::Lock(DWORD timeoutMs) { return m_lock && m_lock->Wait(timeoutMs) == plat::WaitResult::Signaled; }

void CWaveBuffer::Unlock() {
  if (m_lock) m_lock->Set();
}

ULONG CWaveBuffer::GetState() const {
  const DWORD flags = plat::WaveHeaderFlags(&m_header);
  if ((flags & plat::WHDR_INQUEUE) != 0) return kBufferQueued;
  return (flags & plat::WHDR_DONE) == 0 ? kBufferFilled : kBufferFree;
}

void CWaveBuffer::SetFilled(bool filled) {
  if (filled)
    plat::SetWaveHeaderFlags(&m_header, 0, plat::WHDR_DONE);
  else
    plat::SetWaveHeaderFlags(&m_header, plat::WHDR_DONE, 0);
}

// Tries for about 10 seconds (1000 times 10 ms). If the holder keeps the lock longer, the buffer
// is let go unfreed rather than destroyed beneath it, and the reset then finds an empty pointer.
void CWaveBuffer::FreeWhenUnlocked(std::unique_ptr<CWaveBuffer>& buffer) {
  constexpr int kLockAttempts = 1000;
  constexpr DWORD kLockRetryMs = 10;
  bool locked = false;
  for (int i = 0; i < kLockAttempts && !(locked = buffer->Lock(0)); ++i) plat::Sleep(kLockRetryMs);
  if (!locked) (void)buffer.release();
  buffer.reset();
}

}  // namespace audio
