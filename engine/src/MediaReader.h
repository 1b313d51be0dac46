#pragma once
// CMediaReader<Derived>: the run of the engine's readers (the track data reader and the disc
// track reader). The client configures the reader through attributes, registers its sinks,
// then calls PrepareRun and Run.
//
// Progress: with "Re-use Progress interface" set and a progress object in PrepareRun's slot,
// the reader reports into that object (its partial entry "Index of current partial progress
// operation") and leaves its state alone; otherwise it makes its own progress object, hands
// it out in the slot (releasing what it overwrites), and runs it active for the time of the
// run.
//
// Threads: PrepareRun and Run come from the client; the work (Derived::Execute) runs on the
// reader's own thread and calls the sinks there without holding the reader's mutex. Run (0)
// from inside a sink answers BO_S_RUNNING while the run goes on. The mutex guards the run state.
#include <memory>
#include <mutex>

#include "CallbackSinks.h"
#include "Disc.h"
#include "engine/EngineMediaValues.h"
#include "Progress.h"
#include "platform/Sync.h"
#include "platform/Thread.h"
#include "runtime/AttributeIds.h"
#include "runtime/MakeObject.h"
#include "runtime/QueryCallback.h"
#include "runtime/ResultCodes.h"

// Where a run reports: the progress object and the partial entry of its blocks.
class ReaderProgress {
 public:
  ReaderProgress(InterfacePtr<IProgress> progress, bool own);
  bool CancelRequested();
  // Sets the entry's "Length in Blocks" (own progress only: a re-used one was sized by its owner).
  void Start(ULONG blocks);
  void Advance(ULONG blocks);
  void Fail(HRESULT code);

 private:
  InterfacePtr<IProgress> m_progress;
  InterfacePtr<IAttributeContainer> m_entry;
  bool m_own;
  ULONG m_done = 0;
};

template <class Derived>
class CMediaReader : public CEngineObject<Derived, IEngineReader, ICallbackRegistration> {
 public:
  explicit CMediaReader(MediumPtr medium) : m_medium(std::move(medium)) {}
  ~CMediaReader() override {
    if (m_thread) m_thread->Wait();
  }

  ENGINE_CALLBACK_REGISTRATION

  HRESULT PrepareRun(IProgress** progress) override {
    std::lock_guard<std::mutex> guard(m_mutex);
    if (m_started && !m_done.IsSet()) return BO_E_NOTREADY;
    bool reuse = this->GetBool(ATTR_RE_USE_PROGRESS_INTERFACE) && progress && *progress;
    if (reuse) {
      m_progress.Assign(*progress);
    } else {
      InterfacePtr<CProgress> made;
      HRESULT hr = MakeObject<CProgress>(made.Put());
      if (hr != BO_OK) return hr;
      m_progress = made;
      ReplaceInSlot(progress, static_cast<IProgress*>(m_progress.Get()));
    }
    m_ownProgress = !reuse;
    m_prepared = true;
    m_started = false;
    m_result = BO_S_RUNNING;
    m_done.Reset();
    return BO_OK;
  }

  // The first call after PrepareRun starts the run; every call waits up to waitMs for its end.
  HRESULT Run(ULONG waitMs) override {
    {
      std::lock_guard<std::mutex> guard(m_mutex);
      if (!m_prepared) return BO_E_NOTREADY;
      if (!m_started) {
        m_started = true;
        if (m_ownProgress) m_progress->SetActive(1);
        if (m_thread) m_thread->Wait();
        // The reader outlives its run: its destruction waits for the thread.
        m_thread = plat::Thread::Start([this] { return static_cast<DWORD>(Work()); });
        if (!m_thread) {
          m_result = BO_E_THREAD;
          m_done.Set();
        }
      }
    }
    if (m_thread && m_thread->IsCurrent()) return m_done.IsSet() ? Result() : BO_S_RUNNING;
    if (m_done.Wait(waitMs) != plat::WaitResult::Signaled) return BO_S_RUNNING;
    return Result();
  }

 protected:
  const MediumPtr& Medium() const { return m_medium; }
  // The registered IDataOutputCallback sinks, in their order.
  InterfacePtrVector<IDataOutputCallback> OutputSinks() {
    InterfacePtrVector<IDataOutputCallback> sinks;
    const ULONG count = this->GetInterfaceCount(IDataOutputCallback::kIid);
    for (ULONG i = 0; i < count; ++i) {
      InterfacePtr<IDataOutputCallback> sink;
      if (this->GetInterface(IDataOutputCallback::kIid, i, sink.PutVoid()) == BO_OK && sink) sinks.push_back(std::move(sink));
    }
    return sinks;
  }

 private:
  HRESULT Result() {
    std::lock_guard<std::mutex> guard(m_mutex);
    return m_result;
  }

  HRESULT Work() {
    InterfacePtr<IProgress> progress;
    bool own;
    {
      std::lock_guard<std::mutex> guard(m_mutex);
      progress = m_progress;
      own = m_ownProgress;
    }
    ReaderProgress reporter(progress, own);
    HRESULT result = static_cast<Derived*>(this)->Execute(reporter);
    if (result != BO_OK) reporter.Fail(result);
    {
      std::lock_guard<std::mutex> guard(m_mutex);
      m_result = result;
      m_prepared = false;
    }
    if (own) progress->SetActive(0);
    m_done.Set();
    return result;
  }

  MediumPtr m_medium;
  std::mutex m_mutex;
  InterfacePtr<IProgress> m_progress;
  bool m_ownProgress = true;
  bool m_prepared = false;
  bool m_started = false;
  HRESULT m_result = BO_S_RUNNING;
  plat::Event m_done{true, false};
  std::unique_ptr<plat::Thread> m_thread;
};
