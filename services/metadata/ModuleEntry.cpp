// Entry points of the disc-metadata service module.
#include <array>

#include "DiscMetadata.h"
#include "runtime/ClassIds.h"
#include "runtime/ClassRegistration.h"
#include "runtime/InterfacePtr.h"
#include "runtime/LibraryEntry.h"
#include "runtime/ResultCodes.h"

namespace {

// Class object requests are looked up in this table, while registration and unregistration work
// from kServedIds. A class has to stand in both: in one table alone it would be creatable but
// never registered, or registered but not found.
constexpr std::array<ServedClass, 1> kServed = {
    {{CLSID_DiscMetadata, "CLSID_DiscMetadata", &MakeServedObject<CDiscMetadata>}}};
constexpr std::array<CLSID, 1> kServedIds = {CLSID_DiscMetadata};

}  // namespace

BO_EXPORT HRESULT DllBoInitialize(ULONG) { return BO_OK; }

BO_EXPORT HRESULT DllBoCleanUpBeforeUnload(ULONG, ULONG) { return BO_OK; }

BO_EXPORT HRESULT DllBoGetClassObject(REFCLSID clsid, REFIID iid, void** out) {
  return GetClassObjectFromTable(kServed, clsid, iid, out, nullptr);
}

BO_EXPORT HRESULT DllRegisterServer() {
  // The second argument is an address that lies inside this module.
  return RegisterModuleClasses(kServedIds, reinterpret_cast<const void*>(&DllRegisterServer));
}

BO_EXPORT HRESULT DllUnregisterServer() { return UnregisterModuleClasses(kServedIds); }
