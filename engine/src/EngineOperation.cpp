/*
 * Picks the progress object for an operation and marks the operation's start and end on it. A
 * recording method chooses the progress first, calls BeginOperation, and calls EndOperation once
 * on the path that ends the work, which may be on another thread. The begin, end and cancel
 * helpers accept a null progress.
 */
#include "EngineOperation.h"

#include <string>

#include "Progress.h"
#include "runtime/AttributeIds.h"
#include "runtime/MakeObject.h"
#include "runtime/ResultCodes.h"

namespace {

// A new engine progress object, put into the slot (the caller's object there released).
InterfacePtr<IProgress> OwnProgress(IProgress** slot) {
  InterfacePtr<IProgress> chosen;
  CProgress* made = nullptr;
  if (MakeObject<CProgress>(&made) != BO_OK) return chosen;
  chosen.Attach(made);
  if (slot) ReplaceInSlot(slot, chosen.Get());
  return chosen;
}

}  // namespace

InterfacePtr<IProgress> ChooseOperationProgress(IAttributeContainer* object, IProgress** slot) {
  // A null slot, an empty slot or a null object all lead to a new progress object.
  bool reuse = slot && *slot && object && object->GetBool(ATTR_RE_USE_PROGRESS_INTERFACE);
  return reuse ? CallerOrOwnProgress(slot) : OwnProgress(slot);
}

InterfacePtr<IProgress> CallerOrOwnProgress(IProgress** slot) {
  if (slot && *slot) {
    InterfacePtr<IProgress> chosen;
    chosen.Assign(*slot);
    return chosen;
  }
  return OwnProgress(slot);
}

void BeginOperation(IProgress* progress) {
  if (progress) progress->SetActive(1);
}

void EndOperation(IProgress* progress, HRESULT result, const std::u16string& where) {
  if (!progress) return;
  if (result != BO_OK) {
    InterfacePtr<IAttributeContainer> entry;
    progress->AddError(result, entry.Put());
    if (entry && !where.empty()) entry->SetString(ATTR_LONG_PATH_NAME, where.c_str());
    // Error entry and status are both set before SetActive(0), so whoever waits for the inactive
    // state can read the result.
    progress->SetStatus(result);
  }
  progress->SetActive(0);
}

bool OperationCancelled(IProgress* progress) {
  return progress && progress->GetBool(ATTR_OVERALL_PROGRESS_OPERATION_CANCEL_WAS_REQUESTED);
}
