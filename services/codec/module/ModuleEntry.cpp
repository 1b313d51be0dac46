// Entry points of the codec module. Its main object is found through the registry only, so
// registration writes the "InProcServer" value of CLSID_CodecMain3.
#include <array>

#include "CodecObjects.h"
#include "runtime/ClassRegistration.h"
#include "runtime/InterfacePtr.h"
#include "runtime/MakeObject.h"
#include "runtime/ResultCodes.h"
#include "runtime/SharedAllocator.h"

namespace {
constexpr std::array<CLSID, 1> kServedClasses = {CLSID_CodecMain3};
}  // namespace

BO_EXPORT HRESULT DllBoInitialize(ULONG) { return BO_OK; }

// Before the module goes: its reference on the engine's shared allocator, taken when a writer
// first handed out a format name, is dropped (a later use takes it again).
BO_EXPORT HRESULT DllBoCleanUpBeforeUnload(ULONG, ULONG) {
  ReleaseSharedAllocator();
  return BO_OK;
}

BO_EXPORT HRESULT DllBoGetClassObject(REFCLSID clsid, REFIID iid, void** out) {
  if (!out) return BO_E_INVALIDARG;
  *out = nullptr;
  if (!IsEqualGUID(clsid, CLSID_CodecMain3)) return BO_E_NOTFOUND;
  try {
    InterfacePtr<CCodecManager> manager;
    if (HRESULT hr = MakeObject<CCodecManager>(manager.Put()); hr != BO_OK) return hr;
    return manager->QueryInterface(iid, out);
  } catch (HRESULT code) {
    return code;
  } catch (...) {
    return BO_E_BUSY;
  }
}

BO_EXPORT HRESULT DllRegisterServer() {
  return RegisterModuleClasses(kServedClasses, reinterpret_cast<const void*>(&DllRegisterServer));
}

BO_EXPORT HRESULT DllUnregisterServer() { return UnregisterModuleClasses(kServedClasses); }
