#include "runtime/WorkerThread.h"

#include "runtime/Locks.h"
#include "runtime/ResultCodes.h"
#include "runtime/RuntimeLog.h"

CWorkerThread::CWorkerThread() = default;

CWorkerThread::~CWorkerThread() {
  Stop();
  JoinEndedThread();
  m_owner = nullptr;
}

HRESULT CWorkerThread::SetOwner(IMessageHandler* owner) {
  if (!owner) return BO_E_INVALIDARG;
  m_owner = owner;
  return BO_OK;
}

void CWorkerThread::JoinEndedThread() {
  // A thread that ended (or was asked to end from itself) is joined before a new one starts.
  if (m_thread && !m_thread->IsCurrent()) {
    m_thread->Wait(INFINITE);
    m_thread.reset();
    m_threadId = 0;
  }
}

HRESULT CWorkerThread::Start() {
  if (IsRunning()) return BO_E_NOTREADY;
  JoinEndedThread();
  // The new thread waits at the gate until its handle and id are stored: a worker that stops
  // itself at once must find them (else it takes itself for stopped, posts no quit record and
  // never ends).
  SemaphoreLock gate(m_startGate);
  m_thread = plat::Thread::Start([this] {
    { SemaphoreLock started(m_startGate); }
    return ThreadProc(this);
  });
  if (!m_thread) return BO_E_THREAD;
  m_threadId = m_thread->Id();
  return BO_OK;
}

HRESULT CWorkerThread::Stop() {
  if (!m_thread) {
    m_threadId = 0;
    return BO_OK;
  }
  HRESULT posted = BO_OK;
  if (m_thread->IsCurrent()) {
    // The worker cannot wait for its own end: it ends after the current record.
    return PostOperation(0, 0, 0);
  }
  if (m_thread->IsRunning()) {
    posted = PostOperation(0, 0, 0);
    // There is no forced thread end: wait, and log while the thread has not ended.
    while (m_thread->Wait(kStopLogIntervalMs) == plat::WaitResult::Timeout)
      RuntimeLog0(u"CWorkerThread::Stop: worker thread 0x%x has not ended yet, still waiting\n", m_threadId);
  }
  m_thread.reset();
  m_threadId = 0;
  return posted;
}

bool CWorkerThread::IsRunning() { return m_thread && m_thread->IsRunning(); }

bool CWorkerThread::IsWorkerThread() { return m_thread && m_thread->IsCurrent(); }

HRESULT CWorkerThread::PostOperation(ULONG operId, uintptr_t arg1, uintptr_t arg2) {
  SemaphoreLock lock(m_queueLock);
  m_queue.push_back(WorkerOperation{operId, arg1, arg2});
  m_wakeEvent.Set();
  return BO_OK;
}

HRESULT CWorkerThread::GetNextOperation(WorkerOperation* out) {
  if (!out) return BO_E_INVALIDARG;
  m_wakeEvent.Wait(INFINITE);
  SemaphoreLock lock(m_queueLock);
  if (!m_queue.empty()) {
    *out = m_queue.front();
    m_queue.pop_front();
    if (!m_queue.empty()) m_wakeEvent.Set();
  }
  return BO_OK;
}

size_t CWorkerThread::PendingCount() {
  SemaphoreLock lock(m_queueLock);
  return m_queue.size();
}

void CWorkerThread::DiscardPending() {
  SemaphoreLock lock(m_queueLock);
  m_queue.clear();
  m_wakeEvent.Reset();
}

HRESULT CWorkerThread::DispatchOperation(const WorkerOperation* operation) {
  return m_owner ? m_owner->DispatchOperation(operation) : BO_E_INVALIDARG;
}

HRESULT CWorkerThread::Run() {
  WorkerOperation record;
  GetNextOperation(&record);
  HRESULT result = BO_OK;
  while (record.operId != 0) {
    m_lastError = BO_OK;
    result = DispatchOperation(&record);
    if (result != BO_OK) {
      RuntimeLog2(u"Worker thread received error from operation handler function, operId=0x%x, retVal=0x%x",
                  record.operId, result);
      m_lastError = result;
    }
    record = WorkerOperation{};
    GetNextOperation(&record);
  }
  return result;
}

DWORD CWorkerThread::GetThreadId() { return m_threadId; }

HRESULT CWorkerThread::GetLastError() { return m_lastError; }

void CWorkerThread::WaitOperationDone() { m_doneEvent.Wait(INFINITE); }

void CWorkerThread::SignalOperationDone() { m_doneEvent.Set(); }

DWORD CWorkerThread::ThreadProc(CWorkerThread* self) {
  if (!self) return BO_E_INVALIDARG;
  HRESULT result = BO_OK;
  try {
    self->m_owner->OnThreadEvent(kWorkerThreadStarted, 0);
    try {
      result = self->Run();
    } catch (HRESULT code) {
      result = code;
    } catch (...) {
      result = BO_E_BUSY;
    }
  } catch (HRESULT code) {
    result = code;
  } catch (...) {
    result = BO_E_BUSY;
  }
  try {
    self->m_owner->OnThreadEvent(kWorkerThreadEnding, 0);
  } catch (...) {
  }
  if (result != BO_OK) self->m_lastError = result;
  return result;
}
