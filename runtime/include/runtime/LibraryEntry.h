#pragma once
// The parts of a module's entry points that do not depend on which classes it serves: the
// class-factory walk over a table of served classes, and the library's detach sequence.
#include <functional>
#include <span>
#include <vector>

#include "platform/Module.h"
#include "platform/Types.h"
#include "runtime/InterfacePtr.h"
#include "runtime/MakeObject.h"

// One served class. create makes the object and answers QueryInterface for iid into out
// (destroying the object again when that fails); null while the class is not built yet.
struct ServedClass {
  CLSID clsid;
  const char* name;
  HRESULT (*create)(REFIID iid, void** out);
};

// The create function of a served class T: a new T, made by MakeObject, answering iid into
// out. BO_E_INVALIDARG for a null out; else MakeObject's or QueryInterface's result.
template <class T>
HRESULT MakeServedObject(REFIID iid, void** out) {
  if (!out) return BO_E_INVALIDARG;
  *out = nullptr;
  InterfacePtr<T> object;
  if (HRESULT hr = MakeObject<T>(object.Put()); hr != BO_OK) return hr;
  return object->QueryInterface(iid, out);
}

// The library's class factory: creates the process-wide logger when it is missing (its
// outcome does not count), answers BO_E_INVALIDARG for a null out, BO_E_NOTFOUND for an id not served or not built,
// and otherwise the class's creation result. A thrown result code becomes the result; any
// other exception gives BO_E_BUSY. out stays null on every failure.
HRESULT GetClassObjectFromTable(std::span<const ServedClass> classes, REFCLSID clsid, REFIID iid, void** out,
                                const std::function<void()>& ensureLogger);

// The library's process-detach work, one step after the other; an exception in a step is
// swallowed and the next step still runs.
struct DetachStep {
  const char* name;
  std::function<void()> run;
};
void RunDetachSequence(const std::vector<DetachStep>& steps);

// The module handle kept by DllMain on attach.
void SetLibraryModuleHandle(plat::ModuleHandle module);
plat::ModuleHandle LibraryModuleHandle();

constexpr ULONG DLL_PROCESS_DETACH = 0;
constexpr ULONG DLL_PROCESS_ATTACH = 1;
