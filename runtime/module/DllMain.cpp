// Placeholder until the library entry lands.
#include "runtime/BoUnknown.h"
BO_EXPORT HRESULT DllBoGetClassObject(REFCLSID, REFIID, void** out) {
  if (!out) return 4;
  *out = nullptr;
  return 3;
}
