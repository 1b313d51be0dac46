#include "LegacySettingsHelper.h"

#include "EngineAttributes.h"

HRESULT CLegacySettingsHelper::ApplySettings(const char16_t* text, ULONG kind) {
  if (!text) return BO_E_INVALIDARG;
  (void)kind;  // every kind's text is kept the same way
  return SetString(engine_attr::kName, text);
}
