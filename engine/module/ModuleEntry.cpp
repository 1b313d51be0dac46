// Entry points of the recording-engine stand-in module.
#include "OrvathServed.h"
#include "orvath/OrvathObjects.h"
#include "runtime/BoUnknown.h"
#include "runtime/ClassRegistration.h"
#include "runtime/LibraryEntry.h"
#include "runtime/ResultCodes.h"

BO_EXPORT HRESULT DllBoInitialize(ULONG) { return BO_OK; }

// Before the module goes: the root is dropped (its last client reference ends it).
BO_EXPORT HRESULT DllBoCleanUpBeforeUnload(ULONG, ULONG) {
  OrvathDropRoot();
  return BO_OK;
}

BO_EXPORT HRESULT DllBoGetClassObject(REFCLSID clsid, REFIID iid, void** out) {
  return OrvathCreateObject(clsid, iid, out);
}

BO_EXPORT HRESULT DllRegisterServer() {
  return RegisterModuleClasses(OrvathRegisteredClasses(), reinterpret_cast<const void*>(&DllRegisterServer));
}

BO_EXPORT HRESULT DllUnregisterServer() { return UnregisterModuleClasses(OrvathRegisteredClasses()); }
