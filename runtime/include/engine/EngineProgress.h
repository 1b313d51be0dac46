#pragma once
// The engine's progress object (CLSID_Progress): the state of one running operation, its
// partial-progress entries and its error list. An operation is running while the object is
// active; GetStatus then answers BO_S_RUNNING and, once the object is made inactive, the operation's
// result ("Overall Progress Operation Status", else the number of the last error entry, else 0).
#include "runtime/AttributeContainer.h"

struct IProgress : IAttributeContainer {
  using Base = IAttributeContainer;
  static constexpr GUID kIid = {0xD7ABAFB4, 0x2E31, 0x42F1, {0x96, 0xAC, 0x02, 0x02, 0xC0, 0x9F, 0x7A, 0x17}};
  // 33: the partial-progress entry at index, AddRef'd.
  virtual HRESULT GetPartialProgress(ULONG index, IAttributeContainer** entry) = 0;
  // 34: the result the operation ends with; kept until Reset.
  virtual HRESULT SetStatus(HRESULT status) = 0;
  // 35: whether the object is active (an operation runs).
  virtual HRESULT IsActive(BOOL* active) = 0;
  // 36: waits up to waitMs for the operation to end: BO_S_RUNNING while it runs, else its result.
  virtual HRESULT GetStatus(ULONG waitMs) = 0;
  // 37: asks the operation to stop: sets the cancel request (0x7C).
  virtual HRESULT Abort() = 0;
  // 38: the error entry at index, AddRef'd.
  virtual HRESULT GetErrorEntry(ULONG index, IAttributeContainer** entry) = 0;
  // 39: empties the error list.
  virtual HRESULT ClearErrors() = 0;
  // 40: inserts a new entry at *position (clamped to the count; the index used is written
  // back) and hands it out AddRef'd when entry is not null.
  virtual HRESULT AddPartialProgress(ULONG* position, IAttributeContainer** entry) = 0;
  // 41: removes the entry at index, or the last entry for an index beyond the list, so that
  // "Progress Partial count" calls empty the list whatever index they pass; BO_E_OUTOFRANGE when empty.
  virtual HRESULT RemovePartialProgress(ULONG index) = 0;
  // 42: appends an error entry with "Error Number" = code and hands it out when entry is not null.
  virtual HRESULT AddError(HRESULT code, IAttributeContainer** entry) = 0;
  // 43: back to the idle state: entries, errors, status and cancel request cleared.
  virtual HRESULT Reset() = 0;
  // 44: an operation starts (TRUE: status 13) or ends (FALSE).
  virtual HRESULT SetActive(BOOL active) = 0;
};

// In/out progress slots (an IProgress** that may hold the caller's object on entry and that
// the callee may fill: the recording calls PrepareForRecording and WriteToTargets, the readers'
// PrepareRun) follow one rule on both sides, the system's and the engine's: the callee that
// puts an object into the slot adds a reference for the caller and releases the value it
// overwrites; the caller owns what the slot holds on return (a value left in place stays the
// caller's). ReplaceInSlot is that step for the callee.
template <class T>
void ReplaceInSlot(T** slot, T* value) {
  if (!slot || *slot == value) return;
  if (value) value->AddRef();
  T* old = *slot;
  *slot = value;
  if (old) old->Release();
}
