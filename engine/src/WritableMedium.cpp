/*
 * Repeats a caller's medium check, putting each refusal to the project's query sinks, until it
 * passes or something ends the wait.
 */
#include "WritableMedium.h"

#include "CallbackSinks.h"
#include "engine/EngineProject.h"
#include "runtime/AttributeIds.h"
#include "runtime/AttributeStore.h"
#include "runtime/InterfacePtr.h"
#include "runtime/MakeObject.h"
#include "runtime/PrivateAttributeIds.h"
#include "runtime/ResultCodes.h"

HRESULT WaitForWritableMedium(IAttributeContainer* project, IProgress* progress, char16_t letter,
                              const std::function<HRESULT(bool* ask)>& check) {
  bool ask = false;
  HRESULT hr = check(&ask);
  // Without a project there is nobody to ask, so the first refusal is returned.
  while (hr != BO_OK && ask && project) {
    InterfacePtr<AttributeStore> query;
    if (HRESULT made = MakeObject(query.Put()); made != BO_OK) return made;
    const char16_t drive[2] = {letter, 0};
    query->SetLong(AttrQueryType, kQueryTypeWritableMedium);
    query->SetString(ATTR_DRIVE_LETTER, drive);
    query->SetLong(ATTR_ERROR_NUMBER, hr);
    HRESULT answer = QuerySinks(project, project, query.Get());
    if (answer == BO_E_NOTHANDLED) return hr;
    if (answer != BO_OK) return answer;
    if (progress && progress->GetBool(ATTR_OVERALL_PROGRESS_OPERATION_CANCEL_WAS_REQUESTED)) return BO_E_CANCELLED;
    // Cleared because check need only set it: an old true would ask again about a refusal no other
    // medium mends.
    ask = false;
    hr = check(&ask);
  }
  return hr;
}
