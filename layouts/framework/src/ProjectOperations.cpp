/*
 * Runs project operations on worker threads and keeps the progress, settings and callback objects
 * they share. A recording call picks a progress object, activates it and posts; the arguments wait
 * in m_records under a key that travels through the worker's queue, and Dispatch takes them out
 * again before it runs the operation. Where locks nest, the order is m_stateLock, m_quitLock,
 * m_recordsLock. A queued quit closes the project's own worker to new work until it is restarted.
 */
#include "framework/ProjectOperations.h"

#include <algorithm>
#include <future>

#include "runtime/AttributeIds.h"
#include "runtime/ClassIds.h"
#include "runtime/ErrorReporting.h"
#include "runtime/Log.h"
#include "runtime/ObjectRuntime.h"
#include "runtime/ResultCodes.h"
#include "runtime/ScopeGuard.h"

// Switching in either direction also empties the list of partial entries. The count is read once
// and index 0 removed that many times, which relies on the remaining entries moving down.
HRESULT SetProgressActive(IProgress* progress, BOOL active) {
  if (!progress) return BO_E_INVALIDARG;
  progress->SetActive(active);
  const ULONG pending = progress->GetLong(ATTR_PROGRESS_PARTIAL_COUNT);
  for (ULONG i = 0; i < pending; ++i) progress->RemovePartialProgress(0);
  return BO_OK;
}

// Call it only inside a catch handler: a bare throw with no exception being handled ends the
// process. A thrown HRESULT comes back as it is, while a std::bad_alloc, say, becomes BO_E_BUSY.
HRESULT CurrentExceptionCode() {
  try {
    throw;
  } catch (HRESULT code) {
    return code;
  } catch (...) {
    return BO_E_BUSY;
  }
}

CProjectOperations::CProjectOperations(IMessageHandler* owner) : m_owner(owner) {}

CProjectOperations::~CProjectOperations() { Shutdown(); }

HRESULT CProjectOperations::Initialize() { return m_worker.SetOwner(m_owner); }

// ---- progress ----

InterfacePtr<IProgress> CProjectOperations::Current() {
  std::lock_guard guard(m_progressLock);
  return m_spProgress;
}

InterfacePtr<IProgress> CProjectOperations::Default() {
  std::lock_guard guard(m_progressLock);
  return m_spDefaultProgress;
}

void CProjectOperations::Adopt(const InterfacePtr<IProgress>& progress) {
  std::lock_guard guard(m_progressLock);
  m_spProgress = progress;
}

void CProjectOperations::RestoreDefault() {
  std::lock_guard guard(m_progressLock);
  m_spProgress = m_spDefaultProgress;
}

// The old default goes first, so a failed creation leaves no default, while m_spProgress keeps its
// object.
HRESULT CProjectOperations::MakeDefaultProgress() {
  {
    std::lock_guard guard(m_progressLock);
    m_spDefaultProgress = nullptr;
  }
  InterfacePtr<IProgress> made;
  HRESULT hr = BoCreate<IProgress>(CLSID_Progress, made.Put());
  if (hr == BO_OK && !made) hr = BO_E_NOTCREATED;
  if (hr == BO_OK) {
    std::lock_guard guard(m_progressLock);
    m_spDefaultProgress = made;
    m_spProgress = made;
  }
  return hr;
}

// With re-use on, the caller's object; otherwise (and for an empty slot) the project's own,
// handed out in the slot by the in/out rule: it replaces, and releases, a caller's object.
InterfacePtr<IProgress> CProjectOperations::ChooseProgress(IProgress** slot, bool reuse, const char16_t* caller) {
  InterfacePtr<IProgress> chosen = Default();
  if (!slot) return chosen;
  if (reuse && *slot) {
    chosen.Assign(*slot);
  } else {
    if (!reuse) LogLevel0(u"%s !!! reuse progress is false.\n", caller);
    ReplaceInSlot(slot, chosen.Get());
  }
  LogLevel0(u"%s --- progress pointer is: %x.\n", caller, static_cast<const void*>(chosen.Get()));
  return chosen;
}

// Activates and resets the progress object and posts the operation with a counted reference
// to it.
HRESULT CProjectOperations::ActivateAndPost(ULONG operId, const InterfacePtr<IProgress>& progress) {
  // Activation and reset come before the post, since the worker may start at once and a later
  // reset could undo progress it had already reported. An empty progress is let through: the
  // operation is posted without one.
  SetProgressActive(progress.Get(), true);
  if (progress) progress->Reset();
  auto args = std::make_unique<ProjectOperationArgs>();
  args->progress = progress;
  return Post(operId, std::move(args));
}

// ---- the recording calls ----

HRESULT CProjectOperations::PrepareCall(IProgress** slot, bool reuse) {
  std::lock_guard state(m_stateLock);
  HRESULT hr = StartWorkerLocked();
  if (hr != BO_OK) {
    InterfacePtr<IProgress> current = Current();
    SetErrorText(current.Get(), hr);
    SetProgressActive(current.Get(), false);
    return hr;
  }
  InterfacePtr<IProgress> chosen = ChooseProgress(slot, reuse, u"CProjectImpl<Derived>::PrepareForRecording()");
  hr = ActivateAndPost(OpPrepareForRecording, chosen);
  // A finish queued by another caller may have ended the worker meanwhile: start again.
  if (hr != BO_OK && (hr = StartWorkerLocked()) == BO_OK) hr = ActivateAndPost(OpPrepareForRecording, chosen);
  if (hr != BO_OK) {
    SetErrorText(chosen.Get(), hr);
    SetProgressActive(chosen.Get(), false);
  }
  return hr;
}

HRESULT CProjectOperations::WriteCall(IProgress** slot, bool reuse) {
  std::lock_guard state(m_stateLock);
  // Unlike PrepareCall this starts no worker: without one that accepts work the call is refused.
  if (!WorkerAccepts()) {
    InterfacePtr<IProgress> current = Current();
    SetErrorText(current.Get(), BO_E_BUSY);
    SetProgressActive(current.Get(), false);
    return BO_E_BUSY;
  }
  InterfacePtr<IProgress> chosen = ChooseProgress(slot, reuse, u"CProjectImpl<Derived>::WriteToTargets()");
  HRESULT hr = ActivateAndPost(OpWriteToTargets, chosen);
  if (hr != BO_OK) {
    SetErrorText(chosen.Get(), hr);
    SetProgressActive(chosen.Get(), false);
  }
  return hr;
}

HRESULT CProjectOperations::FinishCall() {
  auto done = std::make_shared<std::promise<void>>();
  std::future<void> handled = done->get_future();
  {
    std::lock_guard state(m_stateLock);
    if (!WorkerAccepts()) return BO_E_BUSY;
    auto args = std::make_unique<ProjectOperationArgs>();
    // The promise is moved, so the record becomes its sole owner. If the record is dropped unrun,
    // the promise is destroyed and the future becomes ready; a copy kept here would leave the
    // caller waiting.
    args->done = std::move(done);
    if (Post(OpFinishRecording, std::move(args)) != BO_OK) return BO_E_BUSY;
  }
  // The wait is outside m_stateLock, so that other calls and Shutdown can go on. wait() also
  // returns quietly for a broken promise, where get() would throw, so BO_OK does not prove that
  // the finish ran. On the worker's own thread this would wait for itself.
  handled.wait();
  return BO_OK;
}

// ---- the project's worker ----

bool CProjectOperations::WorkerAcceptsLocked() {
  return !m_closing && !m_quitPending && m_workerStarted && m_worker.IsRunning();
}

bool CProjectOperations::WorkerAccepts() {
  std::lock_guard quit(m_quitLock);
  return WorkerAcceptsLocked();
}

HRESULT CProjectOperations::StartWorker() {
  std::lock_guard state(m_stateLock);
  return StartWorkerLocked();
}

// Here a worker that already accepts work is an error, whereas StartWorkerLocked keeps it and
// reports success.
HRESULT CProjectOperations::StartIdleWorker() {
  std::lock_guard state(m_stateLock);
  {
    std::lock_guard quit(m_quitLock);
    if (m_closing) return BO_E_BUSY;
    if (WorkerAcceptsLocked()) return BO_E_NOTREADY;
  }
  return RestartWorkerLocked();
}

// A running worker with no quit queued is kept.
HRESULT CProjectOperations::StartWorkerLocked() {
  {
    std::lock_guard quit(m_quitLock);
    if (m_closing) return BO_E_BUSY;
    if (WorkerAcceptsLocked()) return BO_OK;
  }
  return RestartWorkerLocked();
}

// A worker ending after a finish is waited for; its queue then holds nothing but quit records,
// since nothing is accepted behind a quit. The quit-pending state is cleared only once no
// thread of the old worker is left, so that no post goes to a worker that is ending.
HRESULT CProjectOperations::RestartWorkerLocked() {
  {
    std::lock_guard quit(m_quitLock);
    if (m_closing) return BO_E_BUSY;
    // From here Post refuses work. The lock is let go before Stop, because the ending thread may
    // still need it in Dispatch and could then never be joined. If Start fails, the flag stays
    // false.
    m_workerStarted = false;
  }
  m_worker.Stop();
  m_worker.DiscardPending();
  DropQueuedRecords(&m_worker);
  if (HRESULT hr = m_worker.Start(); hr != BO_OK) return hr;
  std::lock_guard quit(m_quitLock);
  m_quitPending = false;
  m_workerStarted = true;
  return BO_OK;
}

// Check and post happen under one hold of m_quitLock, so no quit can get in between and nothing is
// queued behind one.
HRESULT CProjectOperations::Post(ULONG operId, std::unique_ptr<ProjectOperationArgs> args) {
  std::lock_guard quit(m_quitLock);
  if (m_closing || m_quitPending || !m_workerStarted) return BO_E_BUSY;
  return PostLocked(m_worker, operId, std::move(args));
}

HRESULT CProjectOperations::PostLocked(CWorkerThread& worker, ULONG operId, std::unique_ptr<ProjectOperationArgs> args) {
  if (!args) return worker.PostOperation(operId, 0, 0);
  const uintptr_t arg2 = args->arg2;
  uintptr_t key;
  {
    // The record is stored before the post, as the worker may dispatch the operation before
    // PostOperation has even returned.
    std::lock_guard guard(m_recordsLock);
    key = m_nextRecord++;
    m_records.emplace(key, Record{&worker, std::move(args)});
  }
  HRESULT hr = worker.PostOperation(operId, key, arg2);
  if (hr != BO_OK) {
    std::unique_ptr<ProjectOperationArgs> refused = TakeRecord(key);
    if (refused && refused->progress) SetProgressActive(refused->progress.Get(), false);
  }
  return hr;
}

// Takes m_quitLock but not m_stateLock, so a quit can fall between the start check and the post in
// PrepareCall, hence the second try there. The flag refuses later posts and keeps a second quit
// out of the queue.
void CProjectOperations::QueueQuit() {
  std::lock_guard quit(m_quitLock);
  if (m_quitPending || m_closing) return;
  m_quitPending = true;
  m_worker.PostOperation(OpQuit, 0, 0);
}

// ---- further workers ----

HRESULT CProjectOperations::StartFurtherWorker(CWorkerThread& worker) {
  if (&worker == &m_worker) return BO_E_INVALIDARG;
  {
    std::lock_guard quit(m_quitLock);
    if (m_closing) return BO_E_BUSY;
    if (worker.IsRunning()) return BO_E_NOTREADY;
    // Listed before it starts, so that Shutdown finds it. The list holds bare pointers until then,
    // so the worker object has to outlive Shutdown; a worker started again is not listed twice.
    std::lock_guard guard(m_recordsLock);
    if (std::find(m_furtherWorkers.begin(), m_furtherWorkers.end(), &worker) == m_furtherWorkers.end()) {
      m_furtherWorkers.push_back(&worker);
    }
  }
  if (HRESULT hr = worker.SetOwner(m_owner); hr != BO_OK) return hr;
  // A thread that has ended is joined; what it left queued never runs.
  worker.Stop();
  worker.DiscardPending();
  DropQueuedRecords(&worker);
  return worker.Start();
}

HRESULT CProjectOperations::PostTo(CWorkerThread& worker, ULONG operId, std::unique_ptr<ProjectOperationArgs> args) {
  // The project's own worker goes through Post for the quit and start checks; a further worker has
  // only to be running.
  if (&worker == &m_worker) return Post(operId, std::move(args));
  std::lock_guard quit(m_quitLock);
  if (m_closing || !worker.IsRunning()) return BO_E_BUSY;
  return PostLocked(worker, operId, std::move(args));
}

// ---- the worker side ----

std::unique_ptr<ProjectOperationArgs> CProjectOperations::TakeRecord(uintptr_t key) {
  std::lock_guard guard(m_recordsLock);
  auto it = m_records.find(key);
  if (it == m_records.end()) return nullptr;
  std::unique_ptr<ProjectOperationArgs> args = std::move(it->second.args);
  m_records.erase(it);
  return args;
}

HRESULT CProjectOperations::Dispatch(const WorkerOperation* operation,
                                     const std::function<HRESULT(ULONG operId, ProjectOperationArgs& args)>& execute) {
  if (!operation) return BO_E_INVALIDARG;
  std::unique_ptr<ProjectOperationArgs> args = TakeRecord(operation->arg1);
  // A finish caller is released once everything, an exception's report included, is done.
  ScopeGuard released([&] {
    // The guard is declared after args and so destroyed before it, which keeps the record alive
    // while the promise is set.
    if (args && args->done) args->done->set_value();
  });
  if (Closing()) {
    // Taken from the queue just before the project closed: not run. A finish caller waiting
    // for it is released as the record goes.
    if (args && args->progress) SetProgressActive(args->progress.Get(), false);
    return BO_OK;
  }
  if (!args) {
    args = std::make_unique<ProjectOperationArgs>();
    args->arg2 = operation->arg2;
  }
  HRESULT result = BO_OK;
  try {
    result = execute(operation->operId, *args);
  } catch (...) {
    result = CurrentExceptionCode();
    // The report may throw in its turn; that is swallowed, so that Dispatch still returns the
    // first exception's code. The error is written before RestoreDefault, which may put another
    // object in the current one's place.
    try {
      InterfacePtr<IProgress> current = Current();
      if (current) {
        SetErrorText(current.Get(), result);
        SetProgressActive(current.Get(), false);
      }
      RestoreDefault();
      LogLevel0(u"Layout::DispatchOperation catched an exception, retVal=0x%x", result);
    } catch (...) {
    }
  }
  return result;
}

// ---- the end ----

bool CProjectOperations::Closing() {
  std::lock_guard quit(m_quitLock);
  return m_closing;
}

void CProjectOperations::Shutdown() {
  std::lock_guard state(m_stateLock);
  std::vector<CWorkerThread*> further;
  {
    // m_closing makes the start and post methods refuse. m_quitLock and m_recordsLock are let go
    // before Stop, as a thread finishing its operation takes them in Dispatch. m_stateLock stays
    // held throughout, so an operation must not call methods that need it, such as PrepareCall.
    std::lock_guard quit(m_quitLock);
    m_closing = true;
    m_workerStarted = false;
    std::lock_guard guard(m_recordsLock);
    further.swap(m_furtherWorkers);
  }
  further.push_back(&m_worker);
  for (CWorkerThread* worker : further) {
    worker->DiscardPending();
    worker->Stop();
  }
  DropQueuedRecords(nullptr);
}

void CProjectOperations::DropQueuedRecords(const CWorkerThread* worker) {
  // The records are moved out under the lock and released after it, so that neither the progress
  // calls nor the destruction of the arguments runs under m_recordsLock. A null worker selects the
  // records of all workers.
  std::vector<std::unique_ptr<ProjectOperationArgs>> dropped;
  {
    std::lock_guard guard(m_recordsLock);
    for (auto it = m_records.begin(); it != m_records.end();) {
      if (!worker || it->second.worker == worker) {
        dropped.push_back(std::move(it->second.args));
        it = m_records.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (auto& args : dropped) {
    if (args->progress) SetProgressActive(args->progress.Get(), false);
  }
}

// ---- settings ----

InterfacePtr<IKflContainer> CProjectOperations::Settings() {
  // The lock is held across the creation so that two first callers get the same container. A
  // failed creation leaves the member empty, and the next call tries again.
  std::lock_guard guard(m_settingsLock);
  if (!m_spSettings) {
    InterfacePtr<IKflContainer> made;
    if (CreateKflRecord(made.Put()) == BO_OK && made) m_spSettings.QueryFrom(made);
  }
  return m_spSettings;
}

void CProjectOperations::ReleaseAll() {
  {
    std::lock_guard guard(m_progressLock);
    m_spProgress = nullptr;
    m_spDefaultProgress = nullptr;
  }
  std::lock_guard guard(m_settingsLock);
  m_spSettings = nullptr;
}

// ---- interfaces and registrations ----

HRESULT CProjectOperations::GetInterface(IAttributeContainer* engine, REFIID iid, ULONG index, void** out) {
  if (out) *out = nullptr;
  if (!engine) return BO_E_BUSY;
  if (IsEqualGUID(iid, IProgress::kIid)) {
    if (!out) return BO_E_INVALIDARG;
    InterfacePtr<IProgress> current = Current();
    return current ? current.CopyTo(out) : BO_E_BUSY;
  }
  if (IsEqualGUID(iid, IQueryCallback::kIid)) {
    // Without clients the answer is BO_E_BUSY even if out is null. Detach passes the reference on,
    // so the caller has to release it.
    if (!m_distributor.HasClients()) return BO_E_BUSY;
    if (!out) return BO_E_INVALIDARG;
    *out = m_distributor.GetClient(index).Detach();
    return BO_OK;
  }
  if (IsEqualGUID(iid, IKflContainer::kIid)) {
    if (!out) return BO_E_INVALIDARG;
    InterfacePtr<IKflContainer> settings = Settings();
    return settings ? settings.CopyTo(out) : BO_E_BUSY;
  }
  return engine->GetInterface(iid, index, out);
}

HRESULT CProjectOperations::RegisterCallback(IBoUnknown* engine, REFIID iid, IBoUnknown* sink) {
  const bool query = IsEqualGUID(iid, IQueryCallback::kIid);
  if (query) {
    if (HRESULT hr = m_distributor.RegisterCallback(iid, sink); hr != BO_OK) return hr;
  }
  InterfacePtr<ICallbackRegistration> registration;
  if (engine) registration.QueryFrom(engine);
  HRESULT hr = registration ? registration->RegisterCallback(iid, sink) : BO_E_BUSY;
  // A query sink is to be held by both the distributor and the engine or by neither: if the engine
  // refuses, or is null, the first registration is undone.
  if (hr != BO_OK && query) m_distributor.UnregisterCallback(iid, sink);
  return hr;
}

HRESULT CProjectOperations::UnregisterCallback(IBoUnknown* engine, REFIID iid, IBoUnknown* sink) {
  if (IsEqualGUID(iid, IQueryCallback::kIid)) m_distributor.UnregisterCallback(iid, sink);
  InterfacePtr<ICallbackRegistration> registration;
  if (engine) registration.QueryFrom(engine);
  return registration ? registration->UnregisterCallback(iid, sink) : BO_E_BUSY;
}
