/*
 * Carries a session's blocks from the disc writer to the image and tracks how the session ends.
 * The tracks share one WriterSessionState: WriteBlocks needs the Writing phase, GetStatus waits on
 * changes of the phase, and End wakes the waiters. The lock is dropped before image writes and
 * before the operation is ended.
 */
#include "WriterTrack.h"

#include <chrono>

#include "EngineOperation.h"
#include "FaultInjection.h"
#include "IsoVolume.h"
#include "runtime/ResultCodes.h"

// Failed and Committed are final, so the first failure code stays. A failure after Done still
// changes the phase, but operationEnded keeps the operation from being ended twice.
void WriterSessionState::End(Phase to, HRESULT code) {
  InterfacePtr<IProgress> ending;
  {
    std::lock_guard<std::mutex> guard(lock);
    if (phase == Phase::Committed || phase == Phase::Failed) return;
    phase = to;
    failure = code;
    if (!operationEnded) {
      operationEnded = true;
      ending = progress;
    }
  }
  changed.notify_all();
  // Called without the lock, on a reference of its own taken under it.
  if (ending) EndOperation(ending.Get(), code);
}

void WriterSessionState::Fail(HRESULT code) { End(Phase::Failed, code); }

void WriterSessionState::Finish() { End(Phase::Done, BO_OK); }

HRESULT WriterSessionState::Check() {
  InterfacePtr<IProgress> watched;
  {
    std::lock_guard<std::mutex> guard(lock);
    if (phase == Phase::Failed) return failure;
    watched = progress;
  }
  // Asked outside the lock because Fail takes it again, and the mutex is not recursive.
  if (OperationCancelled(watched.Get())) {
    Fail(BO_E_CANCELLED);
    return BO_E_CANCELLED;
  }
  return BO_OK;
}

CWriterTrack::CWriterTrack(std::shared_ptr<WriterSessionState> state, ULONG index)
    : m_state(std::move(state)), m_index(index) {}

ULONG CWriterTrack::Release() {
  bool dataTrack = m_index == kDataTrack;
  // Copied first, since the base Release may destroy this object; after it only locals are used.
  std::shared_ptr<WriterSessionState> state = dataTrack ? m_state : nullptr;
  ULONG left = CEngineObject::Release();
  // The one reference left is the writer's own.
  if (left == 1 && state) {
    bool unclosed;
    {
      std::lock_guard<std::mutex> guard(state->lock);
      unclosed = (state->phase == WriterSessionState::Phase::Writing || state->phase == WriterSessionState::Phase::Built) &&
                 !state->dataClosed;
    }
    if (unclosed) state->Fail(ENGINE_E_WRITE_INCOMPLETE);
  }
  return left;
}

HRESULT CWriterTrack::GetWriteBuffer(BYTE** buffer, ULONG* blocks) {
  if (!buffer || !blocks) return BO_E_INVALIDARG;
  *buffer = nullptr;
  *blocks = 0;
  if (m_index != kDataTrack) return ENGINE_E_OUTSIDE_TRACK;
  DWORD bytes;
  {
    std::lock_guard<std::mutex> guard(m_state->lock);
    bytes = m_state->bufferBytes;
  }
  if (bytes == 0) return BO_E_NOTREADY;
  // Both buffers get the current size; one that already has it keeps its bytes.
  for (auto& b : m_buffers) {
    if (b.size() != bytes) b.assign(bytes, 0);
  }
  m_current = 0;
  *buffer = m_buffers[0].data();
  *blocks = bytes / kDataBlockBytes;
  return BO_OK;
}

HRESULT CWriterTrack::WriteBlocks(BYTE* buffer, ULONG blocks, ULONG address, BYTE** nextBuffer, ULONG) {
  if (nextBuffer) *nextBuffer = nullptr;
  if (!buffer && blocks) return BO_E_INVALIDARG;
  if (m_index != kDataTrack) return ENGINE_E_OUTSIDE_TRACK;
  HRESULT hr = m_state->Check();
  if (hr != BO_OK) return hr;
  SessionImage* image;
  {
    std::lock_guard<std::mutex> guard(m_state->lock);
    if (m_state->phase != WriterSessionState::Phase::Writing || m_state->dataClosed || !m_state->image) {
      return BO_E_NOTREADY;
    }
    // Summed in 64 bits so that a large address cannot wrap past the check. With dataStart 1000
    // and dataMax 500, 10 blocks at 1490 end at 1500 and pass; 11 are refused.
    uint64_t end = static_cast<uint64_t>(address) + blocks;
    if (address < m_state->dataStart || end > static_cast<uint64_t>(m_state->dataStart) + m_state->dataMax ||
        static_cast<uint64_t>(blocks) * kDataBlockBytes > m_state->bufferBytes) {
      return ENGINE_E_OUTSIDE_TRACK;
    }
    image = m_state->image.get();
  }
  // Answered before anything is written, so the caller can repeat the same call.
  if (Faults().TakeWriteAgain()) return BO_E_CALLAGAIN;
  hr = image->Write(address, buffer, blocks);
  if (hr != BO_OK) {
    m_state->Fail(hr);
    return hr;
  }
  if (nextBuffer) {
    bool ours = !m_buffers[0].empty() && (buffer == m_buffers[0].data() || buffer == m_buffers[1].data());
    // Handing in the current buffer switches to the other, so the two alternate. A caller's own
    // buffer switches nothing, and it is handed back if no buffers were lent yet.
    m_current = ours && buffer == m_buffers[m_current].data() ? 1 - m_current : m_current;
    *nextBuffer = m_buffers[m_current].empty() ? buffer : m_buffers[m_current].data();
  }
  return BO_OK;
}

HRESULT CWriterTrack::GetStatus(ULONG waitMs) {
  using Phase = WriterSessionState::Phase;
  std::unique_lock<std::mutex> guard(m_state->lock);
  // An ended session counts as settled too, so a failure wakes a waiting caller before its time is
  // up.
  auto settled = [&] {
    Phase p = m_state->phase;
    if (p == Phase::Failed || p == Phase::Done || p == Phase::Committed) return true;
    // The data track takes blocks while the session is written; the file-system track is
    // ready once its file system is built and the data track closed.
    return m_index == kDataTrack ? p == Phase::Writing || p == Phase::Built
                                 : p == Phase::Built && m_state->dataClosed;
  };
  Phase p = m_state->phase;
  if (p == Phase::Idle || p == Phase::Prepared) return BO_E_NOTREADY;  // no write was started
  if (!settled()) m_state->changed.wait_for(guard, std::chrono::milliseconds(waitMs), settled);
  if (m_state->phase == Phase::Failed) return m_state->failure;
  if (!settled()) return BO_S_RUNNING;
  guard.unlock();
  if (!m_heldTaken) {
    // The fault is drawn once per track. A count of 2 makes two ready polls answer BO_S_RUNNING
    // and the third BO_OK; kForever is not counted down.
    m_heldTaken = true;
    m_heldPolls = Faults().TakeStatusHeldRunning();
  }
  if (m_heldPolls > 0) {
    if (m_heldPolls != FaultInjection::kForever) --m_heldPolls;
    return BO_S_RUNNING;
  }
  return BO_OK;
}
