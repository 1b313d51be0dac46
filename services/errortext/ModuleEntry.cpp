// Entry points of the error-text service module.
#include <array>

#include "ErrorText.h"
#include "runtime/ClassIds.h"
#include "runtime/ClassRegistration.h"
#include "runtime/InterfacePtr.h"
#include "runtime/LibraryEntry.h"
#include "runtime/ResultCodes.h"

namespace {

// DllBoGetClassObject finds a class in this table, which pairs its id with the function that makes
// the object. Registration reads kServedIds instead, so a new class needs an entry in both.
constexpr std::array<ServedClass, 1> kServed = {{{CLSID_ErrorText, "CLSID_ErrorText", &MakeServedObject<CErrorText>}}};
constexpr std::array<CLSID, 1> kServedIds = {CLSID_ErrorText};

}  // namespace

BO_EXPORT HRESULT DllBoInitialize(ULONG) { return BO_OK; }

// Nothing is released here: texts handed out come from malloc, and the catalogs are statics of the
// module.
BO_EXPORT HRESULT DllBoCleanUpBeforeUnload(ULONG, ULONG) { return BO_OK; }

BO_EXPORT HRESULT DllBoGetClassObject(REFCLSID clsid, REFIID iid, void** out) {
  return GetClassObjectFromTable(kServed, clsid, iid, out, nullptr);
}

BO_EXPORT HRESULT DllRegisterServer() {
  return RegisterModuleClasses(kServedIds, reinterpret_cast<const void*>(&DllRegisterServer));
}

BO_EXPORT HRESULT DllUnregisterServer() { return UnregisterModuleClasses(kServedIds); }
