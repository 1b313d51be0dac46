/*
 * Keeps the state of one running operation for the client that watches it and the engine thread
 * that does it. Begin marks it active and resets the idle event; Finish or SetActive(false) clears
 * the mark and sets the event, which wakes a waiting GetStatus. Partial entries and errors live in
 * two lists under m_mutex, while the cancel request, the stored status and the current index are
 * attributes in the base's store. Reset empties the lists and returns those attributes to zero,
 * but does not end a running operation.
 */
#include "Progress.h"

#include "FaultInjection.h"
#include "runtime/AttributeIds.h"
#include "runtime/MakeObject.h"
#include "runtime/ResultCodes.h"

CProgress::CProgress() = default;


// The two counts are taken from the lists at the moment of asking, so a value stored under those
// ids is not what a reader gets.
ULONG CProgress::GetLong(ULONG id) {
  if (id == ATTR_PROGRESS_PARTIAL_COUNT) {
    std::lock_guard<std::mutex> guard(m_mutex);
    return static_cast<ULONG>(m_partials.size());
  }
  if (id == ATTR_ERROR_COUNT) {
    std::lock_guard<std::mutex> guard(m_mutex);
    return static_cast<ULONG>(m_errors.size());
  }
  return CAttributeForwarder::GetLong(id);
}

HRESULT CProgress::GetPartialProgress(ULONG index, IAttributeContainer** entry) {
  if (!entry) return BO_E_INVALIDARG;
  *entry = nullptr;
  std::lock_guard<std::mutex> guard(m_mutex);
  if (index >= m_partials.size()) return BO_E_OUTOFRANGE;
  return m_partials[index].CopyTo(entry);
}

HRESULT CProgress::SetStatus(HRESULT status) {
  std::lock_guard<std::mutex> guard(m_mutex);
  m_status = status;
  return BO_OK;
}

HRESULT CProgress::IsActive(BOOL* active) {
  if (!active) return BO_E_INVALIDARG;
  std::lock_guard<std::mutex> guard(m_mutex);
  *active = m_active ? 1 : 0;
  return BO_OK;
}

// The caller holds m_mutex. The first source with something to say wins: the status set by Finish
// or SetStatus, then the stored attribute, then the newest error. With the first two clear and
// errors numbered 5 and 9, the answer is 9.
HRESULT CProgress::ResultLocked() {
  if (m_status != BO_OK) return m_status;
  ULONG stored = CAttributeForwarder::GetLong(ATTR_OVERALL_PROGRESS_OPERATION_STATUS);
  if (stored != 0) return stored;
  if (!m_errors.empty()) return m_errors.back()->GetLong(ATTR_ERROR_NUMBER);
  return BO_OK;
}

HRESULT CProgress::GetStatus(ULONG waitMs) {
  {
    std::lock_guard<std::mutex> guard(m_mutex);
    if (!m_active) {
      // With m_heldRunning at 2, two calls on an ended operation still answer BO_S_RUNNING and the
      // third gives the result.
      if (m_heldRunning > 0) {
        --m_heldRunning;
        return BO_S_RUNNING;
      }
      return ResultLocked();
    }
  }
  // Finish needs m_mutex to set the event, so waiting with the mutex held would keep the operation
  // from ending. The wait's own answer is not used: m_active, read again under the lock, tells an
  // end from a timeout or a new Begin.
  m_idle.Wait(waitMs);
  std::lock_guard<std::mutex> guard(m_mutex);
  if (m_active) return BO_S_RUNNING;
  if (m_heldRunning > 0) {
    --m_heldRunning;
    return BO_S_RUNNING;
  }
  return ResultLocked();
}

// This only raises a flag; the operation goes on until its own code asks CancelRequested and
// stops.
HRESULT CProgress::Abort() { return CAttributeForwarder::SetBool(ATTR_OVERALL_PROGRESS_OPERATION_CANCEL_WAS_REQUESTED, true); }

bool CProgress::CancelRequested() { return CAttributeForwarder::GetBool(ATTR_OVERALL_PROGRESS_OPERATION_CANCEL_WAS_REQUESTED); }

HRESULT CProgress::GetErrorEntry(ULONG index, IAttributeContainer** entry) {
  if (!entry) return BO_E_INVALIDARG;
  *entry = nullptr;
  std::lock_guard<std::mutex> guard(m_mutex);
  if (index >= m_errors.size()) return BO_E_OUTOFRANGE;
  return m_errors[index].CopyTo(entry);
}

HRESULT CProgress::ClearErrors() {
  // Declared outside the guard's block, so the entries are released after the mutex is free.
  InterfacePtrVector<IAttributeContainer> old;
  {
    std::lock_guard<std::mutex> guard(m_mutex);
    old.swap(m_errors);
  }
  return BO_OK;
}

HRESULT CProgress::AddPartialProgress(ULONG* position, IAttributeContainer** entry) {
  if (entry) *entry = nullptr;
  InterfacePtr<CEngineContainer> made;
  HRESULT hr = MakeObject<CEngineContainer>(made.Put());
  if (hr != BO_OK) return hr;
  std::lock_guard<std::mutex> guard(m_mutex);
  // A position past the end is brought back to the end: 10 with three entries inserts at 3, and 3
  // is written back. A null position appends.
  size_t at = position ? std::min<size_t>(*position, m_partials.size()) : m_partials.size();
  m_partials.insert(m_partials.begin() + static_cast<ptrdiff_t>(at), made);
  if (position) *position = static_cast<ULONG>(at);
  CAttributeForwarder::SetLong(ATTR_INDEX_OF_CURRENT_PARTIAL_PROGRESS_OPERATION, static_cast<ULONG>(at));
  if (entry) made.CopyTo(entry);
  return BO_OK;
}

HRESULT CProgress::RemovePartialProgress(ULONG index) {
  InterfacePtr<IAttributeContainer> removed;
  std::lock_guard<std::mutex> guard(m_mutex);
  if (m_partials.empty()) return BO_E_OUTOFRANGE;
  // An index past the end removes the last entry: 9 with three entries removes number 2. Only an
  // empty list is an error.
  if (index >= m_partials.size()) index = static_cast<ULONG>(m_partials.size() - 1);
  removed = m_partials[index];
  m_partials.erase(m_partials.begin() + index);
  return BO_OK;
}

HRESULT CProgress::AddError(HRESULT code, IAttributeContainer** entry) {
  if (entry) *entry = nullptr;
  InterfacePtr<CEngineContainer> made;
  HRESULT hr = MakeObject<CEngineContainer>(made.Put());
  if (hr != BO_OK) return hr;
  // The number is set before the entry joins the list, so no reader of the list finds an error
  // without it.
  made->SetLong(ATTR_ERROR_NUMBER, code);
  std::lock_guard<std::mutex> guard(m_mutex);
  m_errors.push_back(made);
  if (entry) made.CopyTo(entry);
  return BO_OK;
}

HRESULT CProgress::Reset() {
  InterfacePtrVector<IAttributeContainer> partials, errors;
  {
    std::lock_guard<std::mutex> guard(m_mutex);
    partials.swap(m_partials);
    errors.swap(m_errors);
    m_status = BO_OK;
    m_heldRunning = 0;
  }
  CAttributeForwarder::SetBool(ATTR_OVERALL_PROGRESS_OPERATION_CANCEL_WAS_REQUESTED, false);
  // A status left here would be the next operation's result too, as ResultLocked looks at it
  // whenever m_status is BO_OK.
  CAttributeForwarder::SetLong(ATTR_OVERALL_PROGRESS_OPERATION_STATUS, 0);
  CAttributeForwarder::SetLong(ATTR_INDEX_OF_CURRENT_PARTIAL_PROGRESS_OPERATION, 0);
  return BO_OK;
}

HRESULT CProgress::SetActive(BOOL active) {
  if (active) {
    Begin();
  } else {
    std::lock_guard<std::mutex> guard(m_mutex);
    // Taken only on the step from active to ended, so ending twice does not fetch a second count.
    if (m_active) m_heldRunning = Faults().TakeStatusHeldRunning();
    m_active = false;
    m_idle.Set();
  }
  return BO_OK;
}

// Clears the last result only; the errors, the stored status and the cancel flag stay until Reset
// or ClearErrors takes them away.
void CProgress::Begin() {
  std::lock_guard<std::mutex> guard(m_mutex);
  m_active = true;
  m_status = BO_OK;
  m_idle.Reset();
}

void CProgress::Finish(HRESULT result) {
  std::lock_guard<std::mutex> guard(m_mutex);
  // A good result does not overwrite m_status, so a failure set through SetStatus during the run
  // is still reported.
  if (result != BO_OK) m_status = result;
  if (m_active) m_heldRunning = Faults().TakeStatusHeldRunning();
  m_active = false;
  m_idle.Set();
}
