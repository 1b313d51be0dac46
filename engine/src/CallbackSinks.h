#pragma once
// Callback registration on engine objects: a registered sink becomes an interface entry of the
// object under the sink's IID, so GetInterfaceCount (iid) and GetInterface (iid, index) list
// the sinks of each kind in registration order.
#include "runtime/AttributeContainer.h"
#include "runtime/ConnectionPoints.h"
#include "runtime/QueryCallback.h"

// The store keeps IID pointers; interned ids live as long as the module.
const IID& InternIid(REFIID iid);

// The client's QueryInterface result for iid; on success the object keeps the client.
HRESULT RegisterSink(IAttributeContainer* object, REFIID iid, IBoUnknown* client);
// 0, or BO_E_CLIENTNOTREGISTERED when the client is not registered under iid.
HRESULT UnregisterSink(IAttributeContainer* object, REFIID iid, IBoUnknown* client);

// Calls every INotifyCallback sink of object, in registration order, with no lock of the
// engine held (the sinks are taken as a referenced snapshot first). The first nonzero answer,
// else 0; 0 without sinks.
HRESULT NotifySinks(IAttributeContainer* object, ULONG type, IAttributeContainer* parameters);
// Offers a query to every IQueryCallback sink of object in registration order, as the
// system's distributor does: the first nonzero answer of a sink that handled it (not 18); 0
// when all that handled it answered 0; BO_E_NOTHANDLED when none did.
HRESULT QuerySinks(IAttributeContainer* object, IBoUnknown* sender, IAttributeContainer* query);

// Registration through the object's own attribute methods, for classes that answer
// ICallbackRegistration beside an attribute interface.
#define ENGINE_CALLBACK_REGISTRATION                                                  \
  HRESULT RegisterCallback(REFIID iid, IBoUnknown* client) override {                 \
    return RegisterSink(this, iid, client);                                           \
  }                                                                                   \
  HRESULT UnregisterCallback(REFIID iid, IBoUnknown* client) override {               \
    return UnregisterSink(this, iid, client);                                         \
  }
