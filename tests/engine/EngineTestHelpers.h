#pragma once
// Small builders for the engine tests: offline find-data records, trees, and reading text
// attributes. Engine objects come from the engine's class factory and are used through the
// engine interfaces.
#include <string>

#include "engine/EngineLayoutTree.h"
#include "engine/EngineProject.h"
#include "orvath/OrvathObjects.h"
#include "platform/Registry.h"
#include "runtime/AttributeIds.h"
#include "runtime/ClassIds.h"
#include "runtime/InterfacePtr.h"
#include "runtime/ReadAttribute.h"
#include "support/LayoutTreeBuilder.h"

namespace enginetest {

// Trees come from the one builder of the test support.
using tmtest::AddOffline;
using tmtest::FindData;
using Tree = tmtest::LayoutTree;

inline std::u16string Text(IAttributeContainer* object, ULONG id) {
  return ReadString(object, id).value_or(u"<none>");
}

// A new engine object of class clsid answering I, null when the factory refuses.
template <class I>
InterfacePtr<I> Make(REFCLSID clsid) {
  InterfacePtr<I> object;
  OrvathCreate<I>(clsid, object.Put());
  return object;
}

// The engine's scripted faults are registry values it reads (orvath/OrvathObjects.h).
inline void ClearFaults() { plat::reg::DeleteKey(plat::reg::Hive::CurrentUser, orvath::kFaultsKey); }
inline bool SetFault(const char* name, DWORD value) {
  return plat::reg::SetDword(plat::reg::Hive::CurrentUser, orvath::kFaultsKey, name, value);
}

}  // namespace enginetest
