// The ring of playback buffers, handed out strictly in ring order by state.
#include <new>

#include "audio/PlaybackBuffers.h"
#include "runtime/Locks.h"
#include "runtime/ResultCodes.h"

namespace audio {
HRESULT CBufferQueue::Initialize(CWriterThread* owner, ULONG blocks, ULONG count) {
  if (owner == nullptr || blocks == 0 || count == 0) return BO_E_INVALIDARG;
  SemaphoreLock guard(m_lock);
  // A failure part way returns at once, and the buffers made before it stay in the ring until
  // Uninitialize clears them.
  for (ULONG i = 0; i < count; ++i) {
    try {
      m_buffers.push_back(std::make_unique<CWaveBuffer>(owner, blocks));
    } catch (HRESULT code) {
      return code;
    } catch (...) {
      return BO_E_OUTOFMEMORY;
    }
  }
  m_reader = m_writer = 0;
  return BO_OK;
}

HRESULT CBufferQueue::Uninitialize() {
  SemaphoreLock guard(m_lock);
  for (auto& buffer : m_buffers) CWaveBuffer::FreeWhenUnlocked(buffer);
  m_buffers.clear();
  m_reader = m_writer = 0;
  return BO_OK;
}

HRESULT CBufferQueue::Reset() {
  SemaphoreLock guard(m_lock);
  for (auto& buffer : m_buffers) {
    // The reader holds a buffer's lock while filling it, so this waits for that fill to end and
    // then drops its audio too.
    buffer->Lock(INFINITE);
    if (buffer->GetState() == kBufferFilled) buffer->SetFilled(false);
    buffer->Unlock();
  }
  m_reader = m_writer = 0;
  // Counted only once the buffers are emptied, because the reader holds back its fills until this
  // count reaches the resets asked for.
  ++m_resetsDone;
  return BO_OK;
}

// On BO_OK the buffer comes back locked, and the caller must unlock it after changing its state.
HRESULT CBufferQueue::GetBuffer(ULONG wantedState, CWaveBuffer** out) {
  if (out == nullptr) return BO_E_INVALIDARG;
  *out = nullptr;
  SemaphoreLock guard(m_lock);
  if (m_buffers.empty()) return BO_E_CALLAGAIN;
  size_t& cursor = wantedState == kBufferFilled ? m_writer : m_reader;
  // The wrap is put off to the next call: with 4 buffers, handing out index 3 leaves the cursor at
  // 4, which becomes 0 here.
  if (cursor >= m_buffers.size()) cursor = 0;
  CWaveBuffer* buffer = m_buffers[cursor].get();
  if (!buffer->Lock(0)) return BO_E_CALLAGAIN;
  // The cursor stays put on a mismatch, so later buffers are never taken out of turn.
  if (buffer->GetState() != wantedState) {
    buffer->Unlock();
    return BO_E_CALLAGAIN;
  }
  ++cursor;
  *out = buffer;
  return BO_OK;
}

bool CBufferQueue::IsBusy() {
  SemaphoreLock guard(m_lock);
  for (auto& buffer : m_buffers) {
    buffer->Lock(INFINITE);
    const bool busy = buffer->GetState() != kBufferFree;
    buffer->Unlock();
    if (busy) return true;
  }
  return false;
}

}  // namespace audio
