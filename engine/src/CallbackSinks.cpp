#include "CallbackSinks.h"

#include <cstring>
#include <deque>
#include <mutex>

#include "runtime/ResultCodes.h"

const IID& InternIid(REFIID iid) {
  static std::mutex lock;
  static std::deque<IID> ids;  // addresses stay valid as the list grows
  std::lock_guard<std::mutex> guard(lock);
  for (const IID& known : ids) {
    if (IsEqualGUID(known, iid)) return known;
  }
  ids.push_back(iid);
  return ids.back();
}

HRESULT RegisterSink(IAttributeContainer* object, REFIID iid, IBoUnknown* client) {
  if (!client) return BO_E_INVALIDARG;
  return object->AddInterface(InternIid(iid), client, true);
}

HRESULT UnregisterSink(IAttributeContainer* object, REFIID iid, IBoUnknown* client) {
  if (!client) return BO_E_INVALIDARG;
  ULONG before = object->GetInterfaceCount(iid);
  object->RemoveInterface(iid, client);
  return object->GetInterfaceCount(iid) < before ? BO_OK : BO_E_CLIENTNOTREGISTERED;
}
