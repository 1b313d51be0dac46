/*
 * Keeps callback clients as interfaces on an attribute container and calls them in turn.
 * Registration and removal go by interface id; NotifySinks and QuerySinks first collect the
 * matching clients, then call each one and merge the results into one.
 */
#include "CallbackSinks.h"

#include <cstring>
#include <deque>
#include <mutex>

#include "runtime/InterfacePtr.h"
#include "runtime/ResultCodes.h"

// Returns one lasting copy for each distinct id, so the reference stays good after the caller's
// own id is gone.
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
  // Success is judged by the count going down.
  ULONG before = object->GetInterfaceCount(iid);
  object->RemoveInterface(iid, client);
  return object->GetInterfaceCount(iid) < before ? BO_OK : BO_E_CLIENTNOTREGISTERED;
}

namespace {
// Holds its own references, so a client that unregisters during a callback does not disturb the
// loop.
template <class Sink>
InterfacePtrVector<Sink> SinksOf(IAttributeContainer* object) {
  InterfacePtrVector<Sink> sinks;
  ULONG count = object->GetInterfaceCount(Sink::kIid);
  for (ULONG i = 0; i < count; ++i) {
    InterfacePtr<Sink> sink;
    if (object->GetInterface(Sink::kIid, i, sink.PutVoid()) == BO_OK && sink) sinks.push_back(std::move(sink));
  }
  return sinks;
}
}  // namespace

HRESULT NotifySinks(IAttributeContainer* object, ULONG type, IAttributeContainer* parameters) {
  if (!object) return BO_E_INVALIDARG;
  HRESULT first = BO_OK;
  for (auto& sink : SinksOf<INotifyCallback>(object)) {
    HRESULT hr = sink->Notify(type, parameters);
    // The first error is kept, but the remaining clients are still called.
    if (hr != BO_OK && first == BO_OK) first = hr;
  }
  return first;
}

HRESULT QuerySinks(IAttributeContainer* object, IBoUnknown* sender, IAttributeContainer* query) {
  if (!object) return BO_E_INVALIDARG;
  bool handled = false;
  HRESULT first = BO_OK;
  for (auto& sink : SinksOf<IQueryCallback>(object)) {
    HRESULT hr = sink->QueryCallback(sender, query);
    // Declining is no error; only when every client declines, or there is none, does the caller
    // get BO_E_NOTHANDLED.
    if (hr == BO_E_NOTHANDLED) continue;
    handled = true;
    if (hr != BO_OK && first == BO_OK) first = hr;
  }
  return handled ? first : BO_E_NOTHANDLED;
}
