#pragma once
// CProjectImpl<Derived, Levels>: the project template every layout builds on, standing on the
// layout's base levels (LayoutObject.h for a data layout, AudioLayoutLevels.h for the audio
// layout), whose main interface it implements the project interface on. It owns
// the engine project (m_spProject, made by the derived constructor), to which it forwards the
// attribute methods; the current and the default progress object; the worker thread on which
// the project's long operations run; the connection points through which the engine calls the
// project back; the query-callback distributor; and the application-settings record.
//
// The operation road: PrepareForRecording and WriteToTargets choose the progress object on the
// caller's thread, activate it and post the operation with a counted reference to it;
// RecordFinish posts the finish and waits until the worker has handled it. On the worker,
// DispatchOperation runs ExecuteOperation, which makes the record's progress object current,
// calls the handler (OnPrepareForRecording and its siblings) and restores the default one.
//
// Threads:
//  - client threads: the recording calls, GetInterface, the registrations, the attribute calls;
//  - the worker: DispatchOperation, ExecuteOperation, the handlers, OnThreadEvent;
//  - engine threads: the connection points (PrepareCallback, Notify) and queries.
// Locks: m_stateLock serialises the client calls that post or restart the worker (never taken
// on the worker); m_quitLock guards the quit-pending and closing states together with every
// post, so that nothing is accepted behind a quit; m_progressLock guards the current and the
// default progress object, which only the worker changes while the project lives;
// m_recordsLock guards the records of queued operations; m_settingsLock the settings record.
//
// A derived class calls ShutdownWorker first in its destructor: queued operations are dropped
// and the running one ends before any derived member goes. There is no cache manager yet: the
// caching steps behave as for a project with nothing to cache.
#include <atomic>
#include <future>
#include <memory>
#include <mutex>
#include <type_traits>
#include <unordered_map>

#include "engine/EngineInterfaces.h"
#include "framework/LayoutObject.h"
#include "framework/ProjectOperation.h"
#include "runtime/ScopeGuard.h"
#include "framework/KflContainer.h"
#include "runtime/AttributeIds.h"
#include "runtime/ErrorReporting.h"
#include "runtime/Log.h"
#include "runtime/Object.h"
#include "runtime/ObjectRuntime.h"
#include "runtime/PrivateAttributeIds.h"
#include "runtime/ResultCodes.h"
#include "runtime/SharedAllocator.h"
#include "runtime/WorkerThread.h"

// Progress status of an operation that still runs.
constexpr HRESULT kProgressStatusRunning = BO_S_RUNNING;
// Weights of the template's partial-progress entries.
constexpr ULONG kPrepareProgressWeight = 100;
constexpr ULONG kWriteProgressWeight = 10000;

// Makes progress active or inactive and empties its partial-progress list; 4 for null.
HRESULT SetProgressActive(IProgress* progress, BOOL active);
// The thrown value of the exception in flight as a result code: an HRESULT as it is, else 1.
HRESULT CurrentExceptionCode();

template <class Derived, class Levels>
class CProjectImpl : public Levels, public IMessageHandler {
  using IMain = typename Levels::MainInterface;
  static_assert(std::is_base_of_v<ILayoutProject, IMain>, "the main interface is a project interface");

 public:
  CProjectImpl() {
    m_notifyPoint.Advise(static_cast<INotifyCallback*>(this));
    m_preparePoint.Advise(static_cast<IPrepareCallback*>(this));
    if (HRESULT hr = CProjectImpl::CreateDefaultProgress(); hr != BO_OK) throw hr;
    if (HRESULT hr = m_worker.SetOwner(this); hr != BO_OK) throw hr;
  }

  ~CProjectImpl() override {
    try {
      ShutdownWorker();
      CProjectImpl::UnadviseEngine();
      m_preparePoint.Unadvise(nullptr);
      m_notifyPoint.Unadvise(nullptr);
      {
        std::lock_guard guard(m_progressLock);
        m_spProgress = nullptr;
        m_spDefaultProgress = nullptr;
      }
      std::lock_guard guard(m_settingsLock);
      m_spSettings = nullptr;
    } catch (...) {
    }
    LogLevel2(u"CProjectImpl::~CProjectImpl exit\n");
  }

  // --- ISharedAllocator ---
  void* Alloc(ULONG bytes) override { return SharedAlloc(bytes); }
  HRESULT Free(void* p) override { return SharedFree(p); }

  // --- IAttributeContainer: forwarded to the engine project ---
  ULONG GetAttributeCount() override { return m_spProject ? m_spProject->GetAttributeCount() : 0; }
  HRESULT GetAttributeByIndex(ULONG index, ULONG* id, ULONG* type) override {
    return m_spProject ? m_spProject->GetAttributeByIndex(index, id, type) : BO_E_NOTREADY;
  }
  const char* GetAttributeName(ULONG id) override { return m_spProject ? m_spProject->GetAttributeName(id) : nullptr; }
  ULONG GetLong(ULONG id) override { return m_spProject ? m_spProject->GetLong(id) : 0; }
  HRESULT SetLong(ULONG id, ULONG value) override {
    return m_spProject ? m_spProject->SetLong(id, value) : BO_E_NOTREADY;
  }
  bool GetBool(ULONG id) override { return m_spProject && m_spProject->GetBool(id); }
  HRESULT SetBool(ULONG id, bool value) override {
    return m_spProject ? m_spProject->SetBool(id, value) : BO_E_NOTREADY;
  }
  HRESULT GetLongArray(ULONG id, ULONG** values, ULONG* count) override {
    return m_spProject ? m_spProject->GetLongArray(id, values, count) : BO_E_NOTREADY;
  }
  HRESULT SetLongArray(ULONG id, const ULONG* values, ULONG count) override {
    return m_spProject ? m_spProject->SetLongArray(id, values, count) : BO_E_NOTREADY;
  }
  HRESULT GetString(ULONG id, char16_t** text) override {
    return m_spProject ? m_spProject->GetString(id, text) : BO_E_NOTREADY;
  }
  HRESULT SetString(ULONG id, const char16_t* text) override {
    return m_spProject ? m_spProject->SetString(id, text) : BO_E_NOTREADY;
  }
  HRESULT GetData(ULONG id, BYTE** data, ULONG* size) override {
    return m_spProject ? m_spProject->GetData(id, data, size) : BO_E_NOTREADY;
  }
  HRESULT SetData(ULONG id, const BYTE* data, ULONG size) override {
    return m_spProject ? m_spProject->SetData(id, data, size) : BO_E_NOTREADY;
  }
  ULONG GetInterfaceEntryCount() override { return m_spProject ? m_spProject->GetInterfaceEntryCount() : 0; }
  ULONG GetInterfaceCount(REFIID iid) override { return m_spProject ? m_spProject->GetInterfaceCount(iid) : 0; }
  HRESULT AddInterface(REFIID iid, IBoUnknown* object, bool query) override {
    return m_spProject ? m_spProject->AddInterface(iid, object, query) : BO_E_NOTREADY;
  }
  HRESULT SetLongLong(ULONG id, ULONGLONG value) override {
    return m_spProject ? m_spProject->SetLongLong(id, value) : BO_E_NOTREADY;
  }
  ULONGLONG GetLongLong(ULONG id) override { return m_spProject ? m_spProject->GetLongLong(id) : 0; }
  HRESULT SetLongLongArray(ULONG id, const ULONGLONG* values, ULONG count) override {
    return m_spProject ? m_spProject->SetLongLongArray(id, values, count) : BO_E_NOTREADY;
  }
  HRESULT GetLongLongArray(ULONG id, ULONGLONG** values, ULONG* count) override {
    return m_spProject ? m_spProject->GetLongLongArray(id, values, count) : BO_E_NOTREADY;
  }
  HRESULT SetPtr(ULONG id, void* value) override { return m_spProject ? m_spProject->SetPtr(id, value) : BO_E_NOTREADY; }
  HRESULT GetPtr(ULONG id, void** value) override {
    return m_spProject ? m_spProject->GetPtr(id, value) : BO_E_NOTREADY;
  }
  HRESULT SetPointerArray(ULONG id, void* const* values, ULONG count) override {
    return m_spProject ? m_spProject->SetPointerArray(id, values, count) : BO_E_NOTREADY;
  }
  HRESULT GetPointerArray(ULONG id, void*** values, ULONG* count) override {
    return m_spProject ? m_spProject->GetPointerArray(id, values, count) : BO_E_NOTREADY;
  }
  HRESULT Clear() override { return m_spProject ? m_spProject->Clear() : BO_E_NOTREADY; }
  HRESULT RemoveInterface(REFIID iid, IBoUnknown* object) override {
    return m_spProject ? m_spProject->RemoveInterface(iid, object) : BO_E_NOTREADY;
  }
  ULONG CopyAttribute(ULONG id, IAttributeContainer* source) override {
    return m_spProject ? m_spProject->CopyAttribute(id, source) : 0;
  }

  // The current progress (IProgress, index ignored), a registered query client by index
  // (IQueryCallback), the settings record (IKflContainer), else the engine project's answer.
  // 1 without an engine project or without the object asked for; 4 for a null out there.
  HRESULT GetInterface(REFIID iid, ULONG index, void** out) override {
    if (out) *out = nullptr;
    if (!m_spProject) return BO_E_BUSY;
    if (IsEqualGUID(iid, IProgress::kIid)) {
      if (!out) return BO_E_INVALIDARG;
      InterfacePtr<IProgress> current = CurrentProgress();
      return current ? current.CopyTo(out) : BO_E_BUSY;
    }
    if (IsEqualGUID(iid, IQueryCallback::kIid)) {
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
    return m_spProject->GetInterface(iid, index, out);
  }

  // --- ILayoutProject ---
  ULONG CopyAllAttributes(IAttributeContainer* source) override {
    return m_spProject ? m_spProject->CopyAllAttributes(source) : 0;
  }

  // Starts the worker when needed (joining one that is ending after a finish) and posts the
  // prepare; 0 once posted, the start's failure otherwise.
  HRESULT PrepareForRecording(IProgress** slot) override {
    std::lock_guard state(m_stateLock);
    HRESULT hr = StartWorkerLocked();
    if (hr != BO_OK) {
      SetErrorText(CurrentProgress().Get(), hr);
      SetOperationActive(false);
      return hr;
    }
    InterfacePtr<IProgress> chosen = ChooseProgress(slot, u"CProjectImpl<Derived>::PrepareForRecording()");
    hr = ActivateAndPost(OpPrepareForRecording, chosen);
    // A finish queued by another caller may have ended the worker meanwhile: start again.
    if (hr != BO_OK && (hr = StartWorkerLocked()) == BO_OK) hr = ActivateAndPost(OpPrepareForRecording, chosen);
    if (hr != BO_OK) {
      SetErrorText(chosen.Get(), hr);
      SetProgressActive(chosen.Get(), false);
    }
    return hr;
  }

  // Posts the write; 1 with error 1 in the current progress when the worker does not run or
  // ends after a finish.
  HRESULT WriteToTargets(IProgress** slot) override {
    std::lock_guard state(m_stateLock);
    if (!WorkerAccepts()) {
      SetErrorText(CurrentProgress().Get(), BO_E_BUSY);
      SetOperationActive(false);
      return BO_E_BUSY;
    }
    InterfacePtr<IProgress> chosen = ChooseProgress(slot, u"CProjectImpl<Derived>::WriteToTargets()");
    HRESULT hr = ActivateAndPost(OpWriteToTargets, chosen);
    if (hr != BO_OK) {
      SetErrorText(chosen.Get(), hr);
      SetProgressActive(chosen.Get(), false);
    }
    return hr;
  }

  // Posts the finish and waits until the worker has handled it; 0 then, whatever the handler
  // answered. 1 when the worker does not run or ends after a finish.
  HRESULT RecordFinish() override {
    auto done = std::make_shared<std::promise<void>>();
    std::future<void> handled = done->get_future();
    {
      std::lock_guard state(m_stateLock);
      if (!WorkerAccepts()) return BO_E_BUSY;
      auto args = std::make_unique<ProjectOperationArgs>();
      args->done = std::move(done);
      if (PostProjectOperation(OpFinishRecording, std::move(args)) != BO_OK) return BO_E_BUSY;
    }
    handled.wait();
    return BO_OK;
  }

  // --- IMessageHandler (the worker) ---
  HRESULT DispatchOperation(const WorkerOperation* operation) override {
    if (!operation) return BO_E_INVALIDARG;
    std::unique_ptr<ProjectOperationArgs> args = TakeRecord(operation->arg1);
    // A finish caller is released once everything, an exception's report included, is done.
    ScopeGuard released([&] {
      if (args && args->done) args->done->set_value();
    });
    if (Closing()) {
      // Taken from the queue just before the project closed: not run. A finish caller
      // waiting for it is released as the record goes.
      if (args && args->progress) SetProgressActive(args->progress.Get(), false);
      return BO_OK;
    }
    if (!args) {
      args = std::make_unique<ProjectOperationArgs>();
      args->arg2 = operation->arg2;
    }
    HRESULT result = BO_OK;
    try {
      result = ExecuteOperation(operation->operId, *args);
    } catch (...) {
      result = CurrentExceptionCode();
      try {
        InterfacePtr<IProgress> current = CurrentProgress();
        if (current) {
          SetErrorText(current.Get(), result);
          SetProgressActive(current.Get(), false);
        }
        RestoreDefaultProgress();
        LogLevel0(u"Layout::DispatchOperation catched an exception, retVal=0x%x", result);
      } catch (...) {
      }
    }
    return result;
  }
  HRESULT OnThreadEvent(ULONG, ULONG) override { return BO_OK; }

  // --- ICallbackRegistration ---
  // A query client goes to the distributor and to the engine project; when the engine
  // project refuses it, it is taken out of the distributor again.
  HRESULT RegisterCallback(REFIID iid, IBoUnknown* sink) override {
    const bool query = IsEqualGUID(iid, IQueryCallback::kIid);
    if (query) {
      if (HRESULT hr = m_distributor.RegisterCallback(iid, sink); hr != BO_OK) return hr;
    }
    InterfacePtr<ICallbackRegistration> registration = EngineRegistration();
    HRESULT hr = registration ? registration->RegisterCallback(iid, sink) : BO_E_BUSY;
    if (hr != BO_OK && query) m_distributor.UnregisterCallback(iid, sink);
    return hr;
  }
  HRESULT UnregisterCallback(REFIID iid, IBoUnknown* sink) override {
    if (IsEqualGUID(iid, IQueryCallback::kIid)) m_distributor.UnregisterCallback(iid, sink);
    InterfacePtr<ICallbackRegistration> registration = EngineRegistration();
    return registration ? registration->UnregisterCallback(iid, sink) : BO_E_BUSY;
  }

  // --- the engine's callbacks: the concrete classes supply the handlers ---
  HRESULT PrepareCallback(ULONG, ULONG) override { return BO_OK; }
  HRESULT Notify(ULONG, IAttributeContainer*) override { return BO_OK; }

  // --- the template's own methods ---
  virtual HRESULT GetEngineProject(IProjectEngine** out) {
    if (!out) return E_FAIL;
    return m_spProject.CopyTo(out);
  }

  // Registers both connection points with the engine project and tells it the project kind.
  virtual HRESULT AdviseEngine() {
    if (!m_spProject) return BO_E_NOTREADY;
    InterfacePtr<ICallbackRegistration> registration = EngineRegistration();
    if (!registration) return BO_E_BUSY;
    if (HRESULT hr = registration->RegisterCallback(IPrepareCallback::kIid, &m_preparePoint); hr != BO_OK) return hr;
    if (HRESULT hr = registration->RegisterCallback(INotifyCallback::kIid, &m_notifyPoint); hr != BO_OK) return hr;
    m_spProject->SetLong(AttrProjectKind, GetProjectType());
    return BO_OK;
  }

  // No cache manager yet: nothing needs caching.
  virtual HRESULT PrepareCaching() { return BO_OK; }

  virtual ULONG GetProjectType() { return m_spProject ? m_spProject->GetLong(ATTR_PROJECT_TYPE) : 0; }

  // With a current progress object: makes it inactive. Otherwise creates the default one.
  virtual HRESULT CreateDefaultProgress() {
    if (InterfacePtr<IProgress> current = CurrentProgress()) {
      SetProgressActive(current.Get(), false);
      return BO_OK;
    }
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

  // Activates or deactivates the current progress object, emptying its partial progress.
  virtual HRESULT SetOperationActive(BOOL active) {
    SetProgressActive(CurrentProgress().Get(), active);
    return BO_OK;
  }

  virtual HRESULT AddPartialProgress(IProgress*, ULONG) { return BO_OK; }

  // Runs one operation on the worker with the record's progress object current, then
  // restores the default one. A finish always ends by queuing the worker's end, unless it
  // answered 19 (more discs follow); DispatchOperation then releases its caller.
  virtual HRESULT ExecuteOperation(ULONG operId, ProjectOperationArgs& args) {
    HRESULT result = BO_OK;
    switch (operId) {
      case OpPrepareForRecording:
      case OpWriteToTargets: {
        if (args.progress) AdoptProgress(args.progress);
        InterfacePtr<IProgress> current = CurrentProgress();
        if (operId == OpPrepareForRecording) {
          m_prepareSucceeded = false;
          result = OnPrepareForRecording(current.Get(), args.arg2);
          m_prepareSucceeded = result == BO_OK;
        } else {
          result = OnWriteToTargets(current.Get(), args.arg2);
        }
        if (current) current->SetActive(false);
        break;
      }
      case OpFinishRecording: {
        bool keepWorker = false;
        ScopeGuard finished([&] {
          if (!keepWorker) QueueQuit();
        });
        result = OnFinishRecording(nullptr, args.arg2);
        keepWorker = result == BO_E_MOREDISCS;
        // The caller only learns that the finish ran: its failure goes to the error list.
        if (result != BO_OK && !keepWorker) SetErrorText(CurrentProgress().Get(), result);
        break;
      }
      case OpCheckStatus:
        result = OnCheckStatus(args.text, args.arg2);
        break;
      case OpLoadProject:
        result = OnLoadProject(args.text, args.arg2);
        break;
      case OpSaveProject:
        result = OnSaveProject(args.hasText ? &args.text : nullptr, args.arg2);
        break;
      case OpImportSession:
        result = OnImportSession(args.object.Get(), args.text);
        break;
      default:
        break;
    }
    RestoreDefaultProgress();
    return result;
  }

  // Takes the connection points back from the engine project and releases it.
  virtual HRESULT UnadviseEngine() {
    if (!m_spProject) return BO_OK;
    if (InterfacePtr<ICallbackRegistration> registration = EngineRegistration()) {
      registration->UnregisterCallback(IPrepareCallback::kIid, &m_preparePoint);
      registration->UnregisterCallback(INotifyCallback::kIid, &m_notifyPoint);
    }
    m_spProject = nullptr;
    return BO_OK;
  }

  // Marks the project prepared (the edit lock) while the operation runs; its result is
  // that of the caching step and the partial progress.
  virtual HRESULT OnPrepareForRecording(IProgress* progress, uintptr_t) {
    const HRESULT status = progress ? progress->GetStatus(0) : BO_OK;
    LogLevel2(u"OnPrepareForRecording enter, status=0x%x", status);
    if (status == kProgressStatusRunning) static_cast<IMain*>(this)->SetBool(AttrValid, true);
    HRESULT result = PrepareCaching();
    if (result == BO_OK) result = AddPartialProgress(progress, kPrepareProgressWeight);
    LogLevel2(u"CProjectImpl<Derived>::OnPrepareForRecording exit, retVal=0x%x, status=0x%x", result,
              progress ? progress->GetStatus(0) : BO_OK);
    return result;
  }

  // 12 when the project is not prepared; 1 (also into the progress) when its last prepare
  // failed.
  virtual HRESULT OnWriteToTargets(IProgress* progress, uintptr_t) {
    LogLevel2(u"OnBurn enter, status=0x%x", progress ? progress->GetStatus(0) : BO_OK);
    HRESULT result = static_cast<IMain*>(this)->GetBool(AttrValid) ? BO_OK : BO_E_NOTREADY;
    LogLevel0(u"CProjectImpl<Derived>::OnWriteToTargets() --- progress pointer is: %x.\n",
              static_cast<const void*>(progress));
    if (result != BO_OK) return result;
    if (!m_prepareSucceeded) {
      SetErrorText(progress, BO_E_BUSY);
      return BO_E_BUSY;
    }
    return AddPartialProgress(progress, kWriteProgressWeight);
  }

  // Clears the prepared state. Nothing was cached, so nothing is restored.
  virtual HRESULT OnFinishRecording(IProgress*, uintptr_t) {
    LogLevel2(u"OnFinishRecording enter, status=0x%x", StatusOfCurrent());
    static_cast<IMain*>(this)->SetBool(AttrValid, false);
    m_prepareSucceeded = false;
    LogLevel2(u"OnFinishRecording exit, retVal=0x%x, status=0x%x", BO_OK, StatusOfCurrent());
    return BO_OK;
  }

  virtual HRESULT OnCheckStatus(const std::u16string&, uintptr_t) {
    return Unexpected(u"CProjectImpl<Derived>::OnCheckStatus(), this should never have happened !!!!!!!!!!");
  }
  virtual HRESULT OnLoadProject(const std::u16string& path, uintptr_t arg2) {
    return RunProjectFileStep([&] { return LoadProjectFile(path, arg2); });
  }
  virtual HRESULT OnSaveProject(const std::u16string* path, uintptr_t arg2) {
    return RunProjectFileStep([&] { return SaveProjectFile(path, arg2); });
  }
  virtual HRESULT OnImportSession(IBoUnknown*, const std::u16string&) {
    return Unexpected(u"CProjectImpl<Derived>::OnImportSession(), this should never have happened !!!!!!!!!!");
  }
  virtual HRESULT LoadProjectFile(const std::u16string&, uintptr_t) { return BO_OK; }
  virtual HRESULT SaveProjectFile(const std::u16string*, uintptr_t) { return BO_OK; }

  // --- for the derived classes ---

  // Drops every queued operation without running it, waits for the running one and ends the
  // worker. Called first by a derived destructor; later posts are refused.
  void ShutdownWorker() {
    std::lock_guard state(m_stateLock);
    {
      std::lock_guard quit(m_quitLock);
      m_closing = true;
      m_workerStarted = false;
    }
    m_worker.DiscardPending();
    m_worker.Stop();
    DropQueuedRecords();
  }

  // Starts the worker when it does not run (joining one that ends after a finish).
  HRESULT EnsureWorker() {
    std::lock_guard state(m_stateLock);
    return StartWorkerLocked();
  }

  // Queues an operation whose record the worker hands to ExecuteOperation (from any thread,
  // the worker's included). 1 when no worker was started, it ends after a finish, or the
  // project is closing.
  HRESULT PostProjectOperation(ULONG operId, std::unique_ptr<ProjectOperationArgs> args) {
    std::lock_guard quit(m_quitLock);
    if (m_closing || m_quitPending || !m_workerStarted) return BO_E_BUSY;
    const uintptr_t arg2 = args->arg2;
    const uintptr_t key = StoreRecord(std::move(args));
    m_worker.PostOperation(operId, key, arg2);
    return BO_OK;
  }

  // Queues the worker's end behind the operations queued so far; later posts are refused
  // until a prepare starts a new worker.
  void QueueQuit() {
    std::lock_guard quit(m_quitLock);
    if (m_quitPending || m_closing) return;
    m_quitPending = true;
    m_worker.PostOperation(OpQuit, 0, 0);
  }

  InterfacePtr<IProgress> CurrentProgress() {
    std::lock_guard guard(m_progressLock);
    return m_spProgress;
  }
  InterfacePtr<IProgress> DefaultProgress() {
    std::lock_guard guard(m_progressLock);
    return m_spDefaultProgress;
  }
  // Whether the project is closing: posts are refused and queued operations do not run.
  bool Closing() {
    std::lock_guard quit(m_quitLock);
    return m_closing;
  }
  // Whether the last prepare succeeded (and no finish came since).
  bool PrepareSucceeded() const { return m_prepareSucceeded; }
  CWorkerThread& Worker() { return m_worker; }
  CQueryCallbackDistribute& QueryDistributor() { return m_distributor; }
  IPrepareCallback* PreparePoint() { return &m_preparePoint; }
  INotifyCallback* NotificationPoint() { return &m_notifyPoint; }

 protected:
  InterfacePtr<IProjectEngine> m_spProject;  // made by the derived constructor

 private:
  // Under m_stateLock, which also guards every start and stop of the thread.
  bool WorkerAccepts() {
    std::lock_guard quit(m_quitLock);
    return !m_closing && !m_quitPending && m_workerStarted && m_worker.IsRunning();
  }

  // Under m_stateLock. A running worker with no quit queued is kept. A worker ending after a
  // finish is waited for; its queue then holds nothing but quit records, since nothing is
  // accepted behind a quit. The quit-pending state is cleared only once no thread of the old
  // worker is left, so that no post goes to a worker that is ending.
  HRESULT StartWorkerLocked() {
    bool quitPending = false;
    {
      std::lock_guard quit(m_quitLock);
      if (m_closing) return BO_E_BUSY;
      quitPending = m_quitPending;
      if (!quitPending && m_workerStarted && m_worker.IsRunning()) return BO_OK;
      m_workerStarted = false;
    }
    m_worker.Stop();
    m_worker.DiscardPending();
    DropQueuedRecords();
    if (HRESULT hr = m_worker.Start(); hr != BO_OK) return hr;
    std::lock_guard quit(m_quitLock);
    m_quitPending = false;
    m_workerStarted = true;
    return BO_OK;
  }

  // The caller's side of a prepare or write: the progress object the operation reports
  // through and the slot's answer. With re-use on, the caller's object; otherwise (and for
  // an empty slot) the project's own, handed out in the slot by the in/out rule
  // (EngineProgress.h): it replaces, and releases, a caller's object.
  InterfacePtr<IProgress> ChooseProgress(IProgress** slot, const char16_t* caller) {
    InterfacePtr<IProgress> chosen = DefaultProgress();
    if (!slot) return chosen;
    const bool reuse = m_spProject && m_spProject->GetBool(ATTR_RE_USE_PROGRESS_INTERFACE);
    if (reuse && *slot) {
      chosen.Assign(*slot);
    } else {
      if (!reuse) LogLevel0(u"%s !!! reuse progress is false.\n", caller);
      ReplaceInSlot(slot, chosen.Get());
    }
    LogLevel0(u"%s --- progress pointer is: %x.\n", caller, static_cast<const void*>(chosen.Get()));
    return chosen;
  }

  // Activates and resets the progress object and posts the operation with a counted
  // reference to it.
  HRESULT ActivateAndPost(ULONG operId, const InterfacePtr<IProgress>& progress) {
    SetProgressActive(progress.Get(), true);
    if (progress) progress->Reset();
    auto args = std::make_unique<ProjectOperationArgs>();
    args->progress = progress;
    return PostProjectOperation(operId, std::move(args));
  }

  void AdoptProgress(const InterfacePtr<IProgress>& progress) {
    std::lock_guard guard(m_progressLock);
    m_spProgress = progress;
  }
  void RestoreDefaultProgress() {
    std::lock_guard guard(m_progressLock);
    m_spProgress = m_spDefaultProgress;
  }
  HRESULT StatusOfCurrent() {
    InterfacePtr<IProgress> current = CurrentProgress();
    return current ? current->GetStatus(0) : BO_OK;
  }

  HRESULT Unexpected(const char16_t* line) {
    LogLevel2(line);
    SetErrorText(CurrentProgress().Get(), BO_E_BUSY);
    SetOperationActive(false);
    return BO_E_BUSY;
  }

  template <class Step>
  HRESULT RunProjectFileStep(Step step) {
    HRESULT result = BO_OK;
    try {
      result = step();
    } catch (...) {
      result = BO_E_BUSY;
    }
    if (result != BO_OK) SetErrorText(CurrentProgress().Get(), result);
    SetOperationActive(false);
    return result;
  }

  InterfacePtr<ICallbackRegistration> EngineRegistration() {
    InterfacePtr<ICallbackRegistration> registration;
    if (m_spProject) registration.QueryFrom(m_spProject);
    return registration;
  }

  InterfacePtr<IKflContainer> Settings() {
    std::lock_guard guard(m_settingsLock);
    if (!m_spSettings) {
      InterfacePtr<IKflContainer> made;
      if (CreateKflRecord(made.Put()) == BO_OK && made) m_spSettings.QueryFrom(made);
    }
    return m_spSettings;
  }

  uintptr_t StoreRecord(std::unique_ptr<ProjectOperationArgs> args) {
    std::lock_guard guard(m_recordsLock);
    const uintptr_t key = m_nextRecord++;
    m_records.emplace(key, std::move(args));
    return key;
  }
  std::unique_ptr<ProjectOperationArgs> TakeRecord(uintptr_t key) {
    std::lock_guard guard(m_recordsLock);
    auto it = m_records.find(key);
    if (it == m_records.end()) return nullptr;
    std::unique_ptr<ProjectOperationArgs> args = std::move(it->second);
    m_records.erase(it);
    return args;
  }
  // Records whose operation will never run: their progress objects end inactive and a
  // finish caller waiting for one is released.
  void DropQueuedRecords() {
    std::unordered_map<uintptr_t, std::unique_ptr<ProjectOperationArgs>> dropped;
    {
      std::lock_guard guard(m_recordsLock);
      dropped.swap(m_records);
    }
    for (auto& entry : dropped) {
      if (entry.second->progress) SetProgressActive(entry.second->progress.Get(), false);
    }
  }

  std::mutex m_stateLock;
  std::mutex m_quitLock;
  bool m_quitPending = false;  // m_quitLock
  bool m_closing = false;      // m_quitLock
  bool m_workerStarted = false;  // m_quitLock: a thread was started and not yet joined
  std::mutex m_progressLock;
  InterfacePtr<IProgress> m_spProgress;         // m_progressLock
  InterfacePtr<IProgress> m_spDefaultProgress;  // m_progressLock
  std::atomic<bool> m_prepareSucceeded{false};
  CQueryCallbackDistribute m_distributor;
  std::mutex m_settingsLock;
  InterfacePtr<IKflContainer> m_spSettings;  // m_settingsLock
  std::mutex m_recordsLock;
  std::unordered_map<uintptr_t, std::unique_ptr<ProjectOperationArgs>> m_records;  // m_recordsLock
  uintptr_t m_nextRecord = 1;                                                      // m_recordsLock
  CWONotificationConnectionPoint m_notifyPoint;
  CWOPrepareCallbackConnectionPoint m_preparePoint;
  CWorkerThread m_worker;
};
