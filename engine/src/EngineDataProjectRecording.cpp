// The recording operations of the engine data project: the engine lays out and writes the
// project's session itself (DataSession).
#include "DataSession.h"
#include "EngineDataProject.h"
#include "EngineOperation.h"
#include "runtime/ResultCodes.h"

CEngineDataProject::~CEngineDataProject() { JoinWrite(); }

// Takes the thread out under the lock but waits without it, so a long write doesn't block
// Writing() or other users of the lock. A second call finds no thread and returns at once.
void CEngineDataProject::JoinWrite() {
  std::unique_ptr<plat::Thread> writer;
  {
    std::lock_guard<std::mutex> guard(m_recordLock);
    writer = std::move(m_writer);
  }
  if (writer) writer->Wait();
}

bool CEngineDataProject::Writing() {
  std::lock_guard<std::mutex> guard(m_recordLock);
  return m_writer && m_writer->IsRunning();
}

HRESULT CEngineDataProject::PrepareForRecording(IProgress** slot) {
  InterfacePtr<IProgress> progress = ChooseOperationProgress(this, slot);
  if (!progress) return BO_E_OUTOFMEMORY;
  BeginOperation(progress.Get());
  if (Writing()) {
    EndOperation(progress.Get(), BO_E_NOTREADY);
    return BO_E_NOTREADY;
  }
  // No write is running at this point, so this normally just collects a thread that has already
  // ended.
  JoinWrite();
  std::shared_ptr<DataSession> session;
  std::u16string where;
  HRESULT hr = DataSession::Prepare(m_fileSystem.Get(), this, progress.Get(), &session, &where);
  {
    std::lock_guard<std::mutex> guard(m_recordLock);
    // The earlier plan is replaced even when Prepare failed, so a later write can't use an
    // outdated one.
    m_session = session;
  }
  EndOperation(progress.Get(), hr, where);
  return hr;
}

HRESULT CEngineDataProject::WriteToTargets(IProgress** slot) {
  InterfacePtr<IProgress> progress = ChooseOperationProgress(this, slot);
  if (!progress) return BO_E_OUTOFMEMORY;
  BeginOperation(progress.Get());
  std::lock_guard<std::mutex> guard(m_recordLock);
  if (!m_session || (m_writer && m_writer->IsRunning())) {
    EndOperation(progress.Get(), BO_E_NOTREADY);
    return BO_E_NOTREADY;
  }
  // Moving the plan out makes it good for one write; the next WriteToTargets gets BO_E_NOTREADY
  // until another prepare succeeds.
  std::shared_ptr<DataSession> session = std::move(m_session);
  m_writer.reset();
  // The operation holds the plan and the progress, never the project, so the project's
  // release can wait for it.
  m_writer = plat::Thread::Start([session, progress]() -> DWORD {
    HRESULT result = session->Write(progress.Get());
    EndOperation(progress.Get(), result);
    return result;
  });
  if (!m_writer) {
    EndOperation(progress.Get(), BO_E_THREAD);
    return BO_E_THREAD;
  }
  return BO_OK;
}

HRESULT CEngineDataProject::RecordFinish() {
  // Joins before taking m_recordLock, because JoinWrite locks the same non-recursive mutex. The
  // write's own result is reported on its progress, not here.
  JoinWrite();
  std::lock_guard<std::mutex> guard(m_recordLock);
  m_session.reset();
  return BO_OK;
}
