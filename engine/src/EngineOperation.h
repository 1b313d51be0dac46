#pragma once
// What the engine's recording objects share about running an operation on a progress object.
#include <string>

#include "engine/EngineProgress.h"
#include "runtime/InterfacePtr.h"

// The progress an operation reports on: the caller's, when the object's "Re-use Progress
// interface" is set and the slot holds one; otherwise a new engine progress object, handed
// out through the slot by the in/out rule of EngineProgress.h. Null when no progress object
// can be made.
InterfacePtr<IProgress> ChooseOperationProgress(IAttributeContainer* object, IProgress** slot);

// The progress in the slot when it holds one (whatever "Re-use Progress interface" says: the
// caller reads that object); otherwise a new engine progress object, put into the slot.
InterfacePtr<IProgress> CallerOrOwnProgress(IProgress** slot);

// Starts an operation on progress (active: status 13).
void BeginOperation(IProgress* progress);
// Ends it: a failure becomes an error entry (with "Long Path Name" = where, when given) and the
// status; then inactive.
void EndOperation(IProgress* progress, HRESULT result, const std::u16string& where = {});

// True once the cancel request (0x7C) is set on progress.
bool OperationCancelled(IProgress* progress);
