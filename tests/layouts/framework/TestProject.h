#pragma once
// A small project on the project template over the engine stand-in's data project, for the
// tests of the operation road: its handlers count what ran, can be held at a gate, and answer
// or throw what a test scripts.
#include <atomic>
#include <memory>
#include <thread>

#include "framework/ProjectImpl.h"
#include "platform/Sync.h"

class CTestProject : public CProjectImpl<CTestProject, CLayoutObject<CTestProject, IProjectEngine>> {
 public:
  static constexpr const char16_t* kClassName = u"CTestProject";

  CTestProject() {
    if (HRESULT hr = BoCreate<IProjectEngine>(CLSID_EngineDataProject, m_spProject.Put()); hr != BO_OK) throw hr;
  }
  ~CTestProject() override { ShutdownWorker(); }

  HRESULT GetEngineObject(IBoUnknown** out) override {
    return m_spProject ? m_spProject->GetEngineObject(out) : BO_E_INVALIDARG;
  }

  HRESULT OnPrepareForRecording(IProgress* progress, uintptr_t arg2) override {
    lastPrepareProgress = progress;
    HoldAtGate();
    if (HRESULT thrown = prepareThrows.exchange(BO_OK)) throw thrown;
    HRESULT hr = CProjectImpl::OnPrepareForRecording(progress, arg2);
    ++prepares;
    validAfterPrepare = GetBool(AttrValid);
    if (hr == BO_OK && prepareResult != BO_OK) {
      hr = prepareResult;
      SetErrorText(progress, hr);
    }
    return hr;
  }
  HRESULT OnWriteToTargets(IProgress* progress, uintptr_t arg2) override {
    lastWriteResult = CProjectImpl::OnWriteToTargets(progress, arg2);
    ++writes;
    ++*handled;
    return lastWriteResult;
  }
  HRESULT OnFinishRecording(IProgress* progress, uintptr_t arg2) override {
    ++finishes;
    if (finishThrows) throw BO_E_GENERIC;
    HRESULT hr = CProjectImpl::OnFinishRecording(progress, arg2);
    return hr != BO_OK ? hr : finishResult.load();
  }

  // Normalisation-like runs on the project's further worker: the record's progress object is
  // noted with the thread it ran on, the run can be held at the gate, and it ends inactive.
  HRESULT ExecuteOperation(ULONG operId, ProjectOperationArgs& args) override {
    if (operId != OpNormalize) return CProjectImpl::ExecuteOperation(operId, args);
    furtherProgress = args.progress.Get();
    ranOnFurtherWorker = furtherWorker.IsWorkerThread();
    HoldAtGate();
    if (args.progress) args.progress->SetActive(false);
    ++furtherRuns;
    furtherDone.Set();
    return BO_OK;
  }

  // The prepare handler waits here while the gate is closed; with waitForClosing it waits
  // until the project closes instead.
  void HoldAtGate() {
    if (waitForClosing) {
      atGate.Set();
      while (!Closing()) std::this_thread::yield();
      return;
    }
    if (useGate) {
      atGate.Set();
      gate.Wait(INFINITE);
    }
  }

  // Write handlers run, readable after the project has gone.
  std::shared_ptr<std::atomic<int>> handled = std::make_shared<std::atomic<int>>(0);
  std::atomic<int> prepares{0};
  std::atomic<int> writes{0};
  std::atomic<int> finishes{0};
  std::atomic<HRESULT> prepareResult{BO_OK};
  std::atomic<HRESULT> prepareThrows{BO_OK};
  std::atomic<HRESULT> finishResult{BO_OK};
  std::atomic<bool> finishThrows{false};
  std::atomic<HRESULT> lastWriteResult{BO_OK};
  std::atomic<IProgress*> lastPrepareProgress{nullptr};  // not owned; compared only
  std::atomic<bool> validAfterPrepare{false};
  std::atomic<bool> useGate{false};
  std::atomic<bool> waitForClosing{false};
  CWorkerThread furtherWorker;
  std::atomic<IProgress*> furtherProgress{nullptr};  // not owned; compared only
  std::atomic<bool> ranOnFurtherWorker{false};
  std::atomic<int> furtherRuns{0};
  plat::Event furtherDone{false, false};
  plat::Event gate{true, false};
  plat::Event atGate{true, false};
};
