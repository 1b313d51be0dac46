#pragma once
// A write aimed at a recorder whose medium it cannot write (a closed disc, a loaded image, a
// disc that is not blank for an audio write) asks the project's query clients for a writable
// medium instead of failing at once: the query kQueryTypeWritableMedium (under AttrQueryType)
// names the drive and the refusal; an answer of 0 means a medium was put in, and the recorder
// is checked again; any other answer ends the wait with that answer (BO_E_CANCELLED when the
// client cancelled). A project without a client that handles the query keeps the refusal.
//
// Threads: the caller's (the project's prepare); the clients are called with no lock of the
// engine held.
#include <functional>

#include "engine/EngineProgress.h"
#include "runtime/AttributeContainer.h"

// check answers 0 for a medium it can write, else its refusal, and sets *ask when another
// medium would mend the refusal (a refusal it does not ask about ends the wait). A cancel
// requested on progress (when given) after an answer ends it with BO_E_CANCELLED.
HRESULT WaitForWritableMedium(IAttributeContainer* project, IProgress* progress, char16_t letter,
                              const std::function<HRESULT(bool* ask)>& check);
