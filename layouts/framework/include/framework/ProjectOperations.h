#pragma once
// CProjectOperations: the compiled part of the project template (the template, ProjectImpl.h,
// keeps what depends on the concrete class). It holds the project's worker and the records of
// the operations queued to it or to a further worker of the project, the quit and closing
// state, the current and the default progress object with the choice between the caller's and
// the project's own, the application-settings record and the query-callback distributor, and
// answers the project's own GetInterface ids and its callback registrations.
//
// Threads:
//  - client threads: PrepareCall, WriteCall, FinishCall, StartWorker, StartIdleWorker,
//    StartFurtherWorker, the posts, Settings, Current/Default, GetInterface, the registrations;
//  - a worker of the project: Dispatch, the posts, QueueQuit, Adopt/RestoreDefault;
//  - the project's destructor: Shutdown.
// Locks: m_stateLock serialises the client calls that post to, start or stop the project's
// worker (never taken on a worker); m_quitLock guards the quit-pending, started and closing
// states together with every post, so that nothing is accepted behind a quit or once the
// project closes; m_progressLock guards the current and the default progress object, which
// only a worker changes while the project lives; m_recordsLock guards the queued records and
// the list of further workers; m_settingsLock the settings record. Order: m_stateLock, then
// m_quitLock, then m_recordsLock; m_progressLock and m_settingsLock are taken alone.
#include <functional>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "engine/EngineProgress.h"
#include "framework/KflContainer.h"
#include "framework/ProjectOperation.h"
#include "runtime/InterfacePtr.h"
#include "runtime/QueryCallback.h"
#include "runtime/WorkerThread.h"

// Makes progress active or inactive and empties its partial-progress list; BO_E_INVALIDARG for null.
HRESULT SetProgressActive(IProgress* progress, BOOL active);
// The thrown value of the exception in flight as a result code: an HRESULT as it is, else 1.
HRESULT CurrentExceptionCode();

class CProjectOperations {
 public:
  // The handler of every worker the project runs (its DispatchOperation hands the records back
  // through Dispatch); not owned.
  explicit CProjectOperations(IMessageHandler* owner);
  ~CProjectOperations();
  CProjectOperations(const CProjectOperations&) = delete;
  CProjectOperations& operator=(const CProjectOperations&) = delete;

  // 0, or the code that makes the project unusable (the worker refused its owner).
  HRESULT Initialize();

  // --- progress ---
  InterfacePtr<IProgress> Current();
  InterfacePtr<IProgress> Default();
  void Adopt(const InterfacePtr<IProgress>& progress);
  void RestoreDefault();
  // A new default progress object (CLSID_Progress), current as well; the creation's result.
  HRESULT MakeDefaultProgress();

  // --- the recording calls' caller side ---
  // Starts the worker when needed (joining one that ends after a finish), chooses the progress
  // object, activates and resets it and posts the prepare; 0 once posted, else the start's or
  // the post's failure, also in the progress object.
  HRESULT PrepareCall(IProgress** slot, bool reuse);
  // Posts the write; 1 with error 1 in the current progress when the worker does not run or
  // ends after a finish.
  HRESULT WriteCall(IProgress** slot, bool reuse);
  // Posts the finish and waits until a worker has handled it; 0 then, BO_E_BUSY when the worker does not
  // run or ends after a finish.
  HRESULT FinishCall();

  // --- the project's worker ---
  // Starts the worker when it does not run (joining one that ends after a finish); a running
  // one is kept: 0.
  HRESULT StartWorker();
  // Starts the worker for work that must not overlap another (project-file operations):
  // BO_E_NOTREADY (12) when it runs and takes work, BO_E_THREAD when no thread can be made, BO_E_BUSY once the
  // project closes. A worker that ends after a finish is waited for and started again.
  HRESULT StartIdleWorker();
  // Queues an operation whose record the worker hands to the project (from any thread, the
  // worker's included). 1 when no worker was started, it ends after a finish, or the project
  // is closing.
  HRESULT Post(ULONG operId, std::unique_ptr<ProjectOperationArgs> args);
  // Queues the worker's end behind the operations queued so far; later posts are refused until
  // a start makes a new worker.
  void QueueQuit();
  CWorkerThread& Worker() { return m_worker; }

  // --- further workers of the project (the audio layout's normalisation worker) ---
  // Starts worker for the project (the project handles its operations): BO_E_NOTREADY (12)
  // when it already runs, BO_E_THREAD when no thread can be made, BO_E_BUSY once the project closes. The worker
  // must live until Shutdown, which stops it.
  HRESULT StartFurtherWorker(CWorkerThread& worker);
  // Queues an operation with its record (progress object and all) to worker; a null record
  // posts the bare id (OpQuit ends the worker behind what it holds). 1 when the worker does not
  // run or the project is closing.
  HRESULT PostTo(CWorkerThread& worker, ULONG operId, std::unique_ptr<ProjectOperationArgs> args);

  // --- the worker side ---
  // Runs one operation from any of the project's workers: takes its record (a bare record
  // when it has none), runs it through execute and releases a finish caller once everything
  // is done. Closing: not run, its progress ends inactive. An exception from execute becomes
  // the result, goes into the current progress, which ends inactive, and the default progress
  // is made current again.
  HRESULT Dispatch(const WorkerOperation* operation,
                   const std::function<HRESULT(ULONG operId, ProjectOperationArgs& args)>& execute);

  // Drops every queued operation without running it, waits for the running ones and ends every
  // worker of the project. Called first by the project's destructor; later posts are refused.
  void Shutdown();
  // Whether the project is closing: posts are refused and queued operations do not run.
  bool Closing();

  // The application-settings record, made empty on first use; null when it cannot be made.
  InterfacePtr<IKflContainer> Settings();
  // Releases the progress objects and the settings record (the project's end).
  void ReleaseAll();

  // --- the project's own interfaces and registrations, beside its engine project ---
  // GetInterface: the current progress (IProgress, index ignored), a registered query client
  // by index (IQueryCallback; null beyond the clients), the settings record (IKflContainer),
  // else the engine project's answer. 1 without an engine project or without the object asked
  // for; BO_E_INVALIDARG for a null out there.
  HRESULT GetInterface(IAttributeContainer* engine, REFIID iid, ULONG index, void** out);
  // A query client goes to the distributor and to the engine project; when the engine project
  // refuses it (1 when it has no registration interface), it is taken out of the distributor.
  HRESULT RegisterCallback(IBoUnknown* engine, REFIID iid, IBoUnknown* sink);
  HRESULT UnregisterCallback(IBoUnknown* engine, REFIID iid, IBoUnknown* sink);
  CQueryCallbackDistribute& Distributor() { return m_distributor; }

 private:
  struct Record {
    CWorkerThread* worker;  // not owned: the worker the record was queued to
    std::unique_ptr<ProjectOperationArgs> args;
  };

  bool WorkerAcceptsLocked();  // under m_quitLock
  bool WorkerAccepts();
  HRESULT StartWorkerLocked();  // under m_stateLock
  HRESULT RestartWorkerLocked();  // under m_stateLock: joins, drops and starts
  InterfacePtr<IProgress> ChooseProgress(IProgress** slot, bool reuse, const char16_t* caller);
  HRESULT ActivateAndPost(ULONG operId, const InterfacePtr<IProgress>& progress);
  HRESULT PostLocked(CWorkerThread& worker, ULONG operId, std::unique_ptr<ProjectOperationArgs> args);
  std::unique_ptr<ProjectOperationArgs> TakeRecord(uintptr_t key);
  // Records of worker (all records for null) whose operation will never run: their progress
  // objects end inactive and a finish caller waiting for one is released.
  void DropQueuedRecords(const CWorkerThread* worker);

  IMessageHandler* m_owner;  // not owned: the project
  std::mutex m_stateLock;
  std::mutex m_quitLock;
  bool m_quitPending = false;    // m_quitLock
  bool m_closing = false;        // m_quitLock
  bool m_workerStarted = false;  // m_quitLock: a thread was started and not yet joined
  std::mutex m_progressLock;
  InterfacePtr<IProgress> m_spProgress;         // m_progressLock
  InterfacePtr<IProgress> m_spDefaultProgress;  // m_progressLock
  std::mutex m_recordsLock;
  std::unordered_map<uintptr_t, Record> m_records;  // m_recordsLock
  uintptr_t m_nextRecord = 1;                       // m_recordsLock
  std::vector<CWorkerThread*> m_furtherWorkers;     // m_recordsLock; not owned
  std::mutex m_settingsLock;
  InterfacePtr<IKflContainer> m_spSettings;  // m_settingsLock
  CQueryCallbackDistribute m_distributor;
  CWorkerThread m_worker;
};
