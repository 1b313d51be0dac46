#include "LegacySettingsHelper.h"

#include "runtime/AttributeIds.h"

HRESULT CLegacySettingsHelper::ApplySettings(const char16_t* text, ULONG kind) {
  if (!text) return BO_E_INVALIDARG;
  (void)kind;  // every kind's text is kept the same way
  return SetString(ATTR_NAME, text);
}
