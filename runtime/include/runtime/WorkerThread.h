#pragma once
// CWorkerThread: one thread that takes WorkerOperation records from a first-in first-out
// queue and hands each to its owner, telling the owner when the thread starts and ends.
//
// Threads: PostOperation may be called from any thread; GetNextOperation, Run and the
// owner's DispatchOperation run on the worker. Start, Stop and the destructor run on the
// owner's thread (Stop from the worker itself only posts the quit record). queueLock guards
// the queue; wakeEvent is signalled while records wait.
#include <cstdint>
#include <deque>
#include <memory>

#include "platform/Sync.h"
#include "platform/Thread.h"
#include "platform/Types.h"
#include "runtime/ResultCodes.h"

// operId 0 ends the thread; the other ids and the arguments belong to the owner. The
// arguments are pointer-sized, so that a record may carry a pointer.
struct WorkerOperation {
  ULONG operId = 0;
  uintptr_t arg1 = 0;
  uintptr_t arg2 = 0;
};

enum WorkerThreadEvent : ULONG { kWorkerThreadStarted = 2, kWorkerThreadEnding = 3 };

class IMessageHandler {
 public:
  virtual HRESULT DispatchOperation(const WorkerOperation* operation) = 0;
  virtual HRESULT OnThreadEvent(ULONG event, ULONG reserved) = 0;

 protected:
  ~IMessageHandler() = default;
};

class CWorkerThread {
 public:
  CWorkerThread();
  virtual ~CWorkerThread();
  CWorkerThread(const CWorkerThread&) = delete;
  CWorkerThread& operator=(const CWorkerThread&) = delete;

  virtual HRESULT Run();
  virtual HRESULT DispatchOperation(const WorkerOperation* operation);
  virtual HRESULT PostOperation(ULONG operId, uintptr_t arg1, uintptr_t arg2);
  virtual HRESULT GetNextOperation(WorkerOperation* out);
  virtual DWORD GetThreadId();
  virtual HRESULT GetLastError();

  HRESULT SetOwner(IMessageHandler* owner);
  // 0 started; 12 a thread of this object still runs; 16 the thread cannot be created.
  HRESULT Start();
  // Posts the quit record behind every pending record and waits for the thread to end.
  // Called on the worker itself it only posts the record (a thread cannot wait for itself).
  HRESULT Stop();
  bool IsRunning();
  bool IsWorkerThread();
  void WaitOperationDone();
  void SignalOperationDone();
  size_t PendingCount();  // records still queued
  void DiscardPending();  // drops queued records without handling them

  // How long Stop waits before it logs that the thread has not ended yet (and waits on).
  static constexpr DWORD kStopLogIntervalMs = 30000;

 private:
  static DWORD ThreadProc(CWorkerThread* self);
  void JoinEndedThread();

  IMessageHandler* m_owner = nullptr;  // not owned
  std::unique_ptr<plat::Thread> m_thread;
  DWORD m_threadId = 0;
  std::deque<WorkerOperation> m_queue;
  plat::Semaphore m_queueLock{1, 1};
  plat::Semaphore m_startGate{1, 1};  // held by Start until m_thread is stored
  plat::Event m_wakeEvent{false, false};
  HRESULT m_lastError = BO_OK;
  plat::Event m_doneEvent{false, false};
};
