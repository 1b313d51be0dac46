#pragma once
// CProjectImpl<Derived, Levels>: the project template every layout builds on, standing on the
// layout's base levels (LayoutObject.h for a data layout, AudioLayoutLevels.h for the audio
// layout), whose main interface it implements the project interface on. It owns the engine
// project (m_spProject, made by the derived constructor), to which it forwards the attribute
// methods (CForwardAttributes: without an engine project they answer BO_E_NOTREADY, counts 0); the
// connection points through which the engine calls the project back; and the operation road
// (CProjectOperations, compiled: the worker, the queued records, the quit and closing state,
// the current and the default progress object, the application-settings record, the
// query-callback distributor, the project's own GetInterface ids and the registrations). This
// header keeps what depends on the concrete class: the handlers, ExecuteOperation and the
// virtual steps the layouts override.
//
// The operation road: PrepareForRecording and WriteToTargets choose the progress object on the
// caller's thread, activate it and post the operation with a counted reference to it;
// RecordFinish posts the finish and waits until the worker has handled it. On the worker,
// DispatchOperation hands the record to ExecuteOperation, which makes the record's progress
// object current, calls the handler (OnPrepareForRecording and its siblings) and restores the
// default one. A layout may run further workers of its own (the audio layout's normalisation):
// StartFurtherWorker and PostToWorker queue records with their progress objects there, and
// the same DispatchOperation and ExecuteOperation run them on that worker.
//
// Threads:
//  - client threads: the recording calls, GetInterface, the registrations, the attribute calls;
//  - a worker of the project: DispatchOperation, ExecuteOperation, the handlers, OnThreadEvent;
//  - engine threads: the connection points (PrepareCallback, Notify) and queries.
// Locks: those of the operation road (ProjectOperations.h: the state lock serialises the
// client calls that post or restart the worker, the quit lock guards the quit-pending and
// closing states together with every post, the progress lock the current and the default
// progress object, which only a worker changes while the project lives, the records lock the
// queued records, the settings lock the settings record); the distributor guards its clients.
// m_spProject is set by the derived constructor and cleared only by UnadviseEngine.
//
// A derived class calls ShutdownWorker first in its destructor: queued operations are dropped
// and the running ones end, on every worker of the project, before any derived member goes.
// The cache manager: the template cannot name its class (it lies above), so a layout that caches
// gives it one through a static Derived::MakeCacheManager(ICacheManager**), which the template's
// constructor calls; a failure ends the project's creation. Without one the caching steps
// behave as for a project with nothing to cache. The manager runs on the worker only, in the
// caching step of the prepare and in the finish step.
#include <atomic>
#include <memory>
#include <type_traits>

#include "engine/EngineInterfaces.h"
#include "framework/LayoutObject.h"
#include "framework/ProjectOperation.h"
#include "framework/ProjectOperations.h"
#include "runtime/AttributeForwarder.h"
#include "runtime/CacheManagerInterface.h"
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
#include "runtime/SharedHelpers.h"
#include "runtime/WorkerThread.h"

// Progress status of an operation that still runs.
constexpr HRESULT kProgressStatusRunning = BO_S_RUNNING;
// Weights of the template's partial-progress entries.
constexpr ULONG kPrepareProgressWeight = 100;
constexpr ULONG kCachingStepWeight = 10000;
constexpr ULONG kWriteProgressWeight = 10000;

template <class Derived, class Levels>
class CProjectImpl : public CForwardAttributes<CProjectImpl<Derived, Levels>, Levels>, public IMessageHandler {
  using IMain = typename Levels::MainInterface;
  static_assert(std::is_base_of_v<ILayoutProject, IMain>, "the main interface is a project interface");

 public:
  CProjectImpl() {
    m_notifyPoint.Advise(static_cast<INotifyCallback*>(this));
    m_preparePoint.Advise(static_cast<IPrepareCallback*>(this));
    if (HRESULT hr = CProjectImpl::CreateDefaultProgress(); hr != BO_OK) throw hr;
    if (HRESULT hr = m_road.Initialize(); hr != BO_OK) throw hr;
    if constexpr (requires(ICacheManager** out) { Derived::MakeCacheManager(out); }) {
      if (HRESULT hr = Derived::MakeCacheManager(m_cacheManager.Put()); hr != BO_OK) throw hr;
    }
  }

  ~CProjectImpl() override {
    try {
      ShutdownWorker();
      CProjectImpl::UnadviseEngine();
      m_preparePoint.Unadvise(nullptr);
      m_notifyPoint.Unadvise(nullptr);
      m_road.ReleaseAll();
      if (m_cacheManager) m_cacheManager->Reset();
      m_cacheManager = nullptr;
    } catch (...) {
    }
    LogLevel2(u"CProjectImpl::~CProjectImpl exit\n");
  }

  // --- ISharedAllocator ---
  void* Alloc(ULONG bytes) override { return SharedAlloc(bytes); }
  HRESULT Free(void* p) override { return SharedFree(p); }

  // --- IAttributeContainer: forwarded to the engine project (CForwardAttributes) ---
  IAttributeContainer* ReadTarget() { return m_spProject.Get(); }
  IAttributeContainer* WriteTarget() { return m_spProject.Get(); }

  // The current progress (IProgress, index ignored), a registered query client by index
  // (IQueryCallback), the settings record (IKflContainer), else the engine project's answer.
  // BO_E_BUSY without an engine project or without the object asked for; BO_E_INVALIDARG for a null out there.
  HRESULT GetInterface(REFIID iid, ULONG index, void** out) override {
    return m_road.GetInterface(m_spProject.Get(), iid, index, out);
  }

  // --- ILayoutProject ---
  ULONG CopyAllAttributes(IAttributeContainer* source) override {
    return m_spProject ? m_spProject->CopyAllAttributes(source) : 0;
  }

  // Starts the worker when needed (joining one that is ending after a finish) and posts the
  // prepare; 0 once posted, the start's failure otherwise. The slot follows the in/out rule.
  HRESULT PrepareForRecording(IProgress** slot) override { return m_road.PrepareCall(slot, ReuseProgress()); }

  // Posts the write; 1 with error 1 in the current progress when the worker does not run or
  // ends after a finish.
  HRESULT WriteToTargets(IProgress** slot) override { return m_road.WriteCall(slot, ReuseProgress()); }

  // Posts the finish and waits until the worker has handled it; 0 then, whatever the handler
  // answered. 1 when the worker does not run or ends after a finish.
  HRESULT RecordFinish() override { return m_road.FinishCall(); }

  // --- IMessageHandler (the worker) ---
  HRESULT DispatchOperation(const WorkerOperation* operation) override {
    return m_road.Dispatch(operation, [this](ULONG operId, ProjectOperationArgs& args) {
      return ExecuteOperation(operId, args);
    });
  }
  HRESULT OnThreadEvent(ULONG, ULONG) override { return BO_OK; }

  // --- ICallbackRegistration ---
  // A query client goes to the distributor and to the engine project; when the engine
  // project refuses it, it is taken out of the distributor again.
  HRESULT RegisterCallback(REFIID iid, IBoUnknown* sink) override {
    return m_road.RegisterCallback(m_spProject.Get(), iid, sink);
  }
  HRESULT UnregisterCallback(REFIID iid, IBoUnknown* sink) override {
    return m_road.UnregisterCallback(m_spProject.Get(), iid, sink);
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

  // The caching step of the prepare, with the current progress object: plans, asks for the
  // discs that are not in their drives and copies what must be read from the cache. 0 without
  // a cache manager or with nothing to cache. Once the manager's progress entries exist, the
  // progress is made active again (emptying them) whatever the copy answered.
  virtual HRESULT PrepareCaching() {
    if (!m_cacheManager) return BO_OK;
    IAttributeContainer* self = static_cast<IMain*>(this);
    if (HRESULT hr = m_cacheManager->AttachProject(self); hr != BO_OK) return hr;
    CopyBoolAttribute(AttrForceCaching, self, m_cacheManager.Get());
    BYTE needed = 0;
    if (HRESULT hr = m_cacheManager->NeedsCaching(&needed); hr != BO_OK) return hr;
    if (!needed) return BO_OK;
    if (HRESULT hr = m_cacheManager->RegisterSourceDevices(); hr != BO_OK) return hr;
    InterfacePtr<IProgress> progress = CurrentProgress();
    if (HRESULT hr = m_cacheManager->InitProgress(progress.Get(), kCachingStepWeight); hr != BO_OK) return hr;
    const HRESULT result = m_cacheManager->PrepareCache();
    SetOperationActive(true);
    return result;
  }

  // The project's cache manager (null when the layout has none), AddRef'd.
  InterfacePtr<ICacheManager> CacheManager() const { return m_cacheManager; }

  virtual ULONG GetProjectType() { return m_spProject ? m_spProject->GetLong(ATTR_PROJECT_TYPE) : 0; }

  // With a current progress object: makes it inactive. Otherwise creates the default one.
  virtual HRESULT CreateDefaultProgress() {
    if (InterfacePtr<IProgress> current = CurrentProgress()) {
      SetProgressActive(current.Get(), false);
      return BO_OK;
    }
    return m_road.MakeDefaultProgress();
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
        if (args.progress) m_road.Adopt(args.progress);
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
    m_road.RestoreDefault();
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

  // BO_E_NOTREADY when the project is not prepared; 1 (also into the progress) when its last prepare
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

  // Frees the source drives, deletes the copies the caching step made and points the sources
  // at their originals again, then clears the prepared state.
  virtual HRESULT OnFinishRecording(IProgress*, uintptr_t) {
    LogLevel2(u"OnFinishRecording enter, status=0x%x", StatusOfCurrent());
    HRESULT result = BO_OK;
    if (m_cacheManager) {
      m_cacheManager->ReleaseSourceDevices();
      m_cacheManager->RestoreSources();
      result = m_cacheManager->Reset();
    }
    static_cast<IMain*>(this)->SetBool(AttrValid, false);
    m_prepareSucceeded = false;
    LogLevel2(u"OnFinishRecording exit, retVal=0x%x, status=0x%x", result, StatusOfCurrent());
    return result;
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

  // Drops every queued operation without running it, waits for the running ones and ends every
  // worker of the project. Called first by a derived destructor; later posts are refused.
  void ShutdownWorker() { m_road.Shutdown(); }

  // Starts the worker when it does not run (joining one that ends after a finish).
  HRESULT EnsureWorker() { return m_road.StartWorker(); }
  // Starts the worker for one operation that must not overlap others (the data and backup
  // layouts' project-file and import operations): BO_E_NOTREADY (12) when it already runs.
  HRESULT StartIdleWorker() { return m_road.StartIdleWorker(); }

  // Queues an operation whose record the worker hands to ExecuteOperation (from any thread, the
  // worker's included). 1 when no worker was started, it ends after a finish, or the project
  // is closing.
  HRESULT PostProjectOperation(ULONG operId, std::unique_ptr<ProjectOperationArgs> args) {
    return m_road.Post(operId, std::move(args));
  }
  // Queues the worker's end behind the operations queued so far; later posts are refused
  // until a start makes a new worker.
  void QueueQuit() { m_road.QueueQuit(); }

  // A further worker of the layout (it lives until ShutdownWorker): started for the project,
  // BO_E_NOTREADY (12) when it already runs; records posted to it, progress object and all, run
  // through ExecuteOperation on that worker. A null record posts the bare id (OpQuit).
  HRESULT StartFurtherWorker(CWorkerThread& worker) { return m_road.StartFurtherWorker(worker); }
  HRESULT PostToWorker(CWorkerThread& worker, ULONG operId, std::unique_ptr<ProjectOperationArgs> args) {
    return m_road.PostTo(worker, operId, std::move(args));
  }

  // Posts one operation that must not overlap others (a project-file step, an import) on a
  // worker started for it alone, which ends after it. The current progress object, reset and
  // made active, goes into slot (the in/out rule of EngineProgress.h). BO_E_NOTREADY when the
  // worker runs already; a failed post stops the worker and answers its code.
  HRESULT PostSingleOperation(ULONG operId, std::unique_ptr<ProjectOperationArgs> args, IProgress** slot) {
    SetOperationActive(false);
    InterfacePtr<IProgress> progress = CurrentProgress();
    if (progress) progress->Reset();
    if (HRESULT hr = StartIdleWorker(); hr != BO_OK) return hr;
    if (progress) progress->SetActive(true);
    ReplaceInSlot(slot, progress.Get());
    if (HRESULT hr = PostProjectOperation(operId, std::move(args)); hr != BO_OK) {
      ShutdownWorker();
      return hr;
    }
    QueueQuit();
    return BO_OK;
  }
  // The load and save of the project file as a client posts them: the path copied (a load
  // without one answers BO_E_BUSY; a save without one answers it on the progress object).
  HRESULT PostLoadProject(const char16_t* path, IProgress** slot) {
    if (!path) return BO_E_BUSY;
    auto args = std::make_unique<ProjectOperationArgs>();
    args->text = path;
    args->hasText = true;
    return PostSingleOperation(OpLoadProject, std::move(args), slot);
  }
  HRESULT PostSaveProject(const char16_t* path, IProgress** slot) {
    auto args = std::make_unique<ProjectOperationArgs>();
    if (path) {
      args->text = path;
      args->hasText = true;
    }
    return PostSingleOperation(OpSaveProject, std::move(args), slot);
  }

  InterfacePtr<IProgress> CurrentProgress() { return m_road.Current(); }
  InterfacePtr<IProgress> DefaultProgress() { return m_road.Default(); }
  // Whether the project is closing: posts are refused and queued operations do not run.
  bool Closing() { return m_road.Closing(); }
  // Whether the last prepare succeeded (and no finish came since).
  bool PrepareSucceeded() const { return m_prepareSucceeded; }
  CWorkerThread& Worker() { return m_road.Worker(); }
  CQueryCallbackDistribute& QueryDistributor() { return m_road.Distributor(); }
  IPrepareCallback* PreparePoint() { return &m_preparePoint; }
  INotifyCallback* NotificationPoint() { return &m_notifyPoint; }

 protected:
  InterfacePtr<IProjectEngine> m_spProject;  // made by the derived constructor

 private:
  bool ReuseProgress() { return m_spProject && m_spProject->GetBool(ATTR_RE_USE_PROGRESS_INTERFACE); }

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

  std::atomic<bool> m_prepareSucceeded{false};
  InterfacePtr<ICacheManager> m_cacheManager;  // from Derived::MakeCacheManager, or none
  CWONotificationConnectionPoint m_notifyPoint;
  CWOPrepareCallbackConnectionPoint m_preparePoint;
  CProjectOperations m_road{this};
};
