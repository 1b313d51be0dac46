/*
 * Two helpers: one switches a progress object and removes its partial entries, the other turns the
 * exception being handled into a result code.
 */
#include "framework/ProjectImpl.h"

HRESULT SetProgressActive(IProgress* progress, BOOL active) {
  if (!progress) return BO_E_INVALIDARG;
  progress->SetActive(active);
  const ULONG pending = progress->GetLong(ATTR_PROGRESS_PARTIAL_COUNT);
  for (ULONG i = 0; i < pending; ++i) progress->RemovePartialProgress(0);
  return BO_OK;
}

HRESULT CurrentExceptionCode() {
  try {
    throw;
  } catch (HRESULT code) {
    return code;
  } catch (...) {
    return BO_E_BUSY;
  }
}
