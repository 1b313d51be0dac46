#pragma once
// CProgress: the engine's progress object (CLSID_Progress).
//
// Threads: the client reads status and entries and may ask to cancel from any thread while an
// engine thread (or the system's worker) adds entries and errors and ends the operation. One
// mutex guards the entry lists, the active flag and the status; the attributes are the store's.
// GetStatus waits on an event outside the mutex.
#include <mutex>
#include <vector>

#include "engine/EngineProgress.h"
#include "platform/Sync.h"
#include "EngineObject.h"
#include "runtime/InterfacePtr.h"

class CProgress : public CEngineObject<CProgress, IProgress> {
 public:
  static constexpr const char16_t* kClassName = u"CProgress";

  CProgress();

  // Live values: "Progress Partial count", "Error Count".
  ULONG GetLong(ULONG id) override;

  HRESULT GetPartialProgress(ULONG index, IAttributeContainer** entry) override;
  HRESULT SetStatus(HRESULT status) override;
  HRESULT IsActive(BOOL* active) override;
  HRESULT GetStatus(ULONG waitMs) override;
  HRESULT Abort() override;
  HRESULT GetErrorEntry(ULONG index, IAttributeContainer** entry) override;
  HRESULT ClearErrors() override;
  HRESULT AddPartialProgress(ULONG* position, IAttributeContainer** entry) override;
  HRESULT RemovePartialProgress(ULONG index) override;
  HRESULT AddError(HRESULT code, IAttributeContainer** entry) override;
  HRESULT Reset() override;
  HRESULT SetActive(BOOL active) override;

  // Engine side: marks the operation started / ended with a result.
  void Begin();
  void Finish(HRESULT result);
  bool CancelRequested();

 private:
  HRESULT ResultLocked();

  std::mutex m_mutex;
  InterfacePtrVector<IAttributeContainer> m_partials;
  InterfacePtrVector<IAttributeContainer> m_errors;
  bool m_active = false;
  HRESULT m_status = BO_OK;
  ULONG m_heldRunning = 0;  // fault injection: polls still to answer BO_S_RUNNING after the end
  plat::Event m_idle{true, true};
};

