/*
 * Keeps a list of query clients and passes each query on to them in the order they registered. The
 * answers are merged into one result, and the count of handling clients and the latest answer are
 * written to the query object. One mutex covers the list and is also held while clients are
 * called.
 */
#include "runtime/QueryCallback.h"

#include "runtime/AttributeIds.h"
#include "runtime/Locks.h"
#include "runtime/ResultCodes.h"

namespace {

// Under the COM identity rule, querying any interface of an object for its base interface gives
// the same pointer, so two results can be compared.
InterfacePtr<IBoUnknown> IdentityOf(IBoUnknown* object) {
  InterfacePtr<IBoUnknown> identity;
  if (object) identity.QueryFrom(object);
  return identity;
}

}  // namespace

CQueryCallbackDistribute::CQueryCallbackDistribute() : m_mutex(false) {}

CQueryCallbackDistribute::~CQueryCallbackDistribute() = default;

HRESULT CQueryCallbackDistribute::RegisterCallback(REFIID iid, IBoUnknown* client) {
  if (!client) return BO_E_INVALIDARG;
  // Only query clients are distributed to; another interface would be called in the wrong slot.
  if (!IsEqualGUID(iid, IQueryCallback::kIid)) return E_NOINTERFACE;
  MutexLock lock(m_mutex);
  InterfacePtr<IQueryCallback> sink;
  HRESULT hr = sink.QueryFrom(client);
  if (hr != BO_OK) return hr;
  // The list holds a reference to each client. Duplicates are not filtered: a client registered
  // twice is called twice and needs two UnregisterCallback calls.
  m_clients.push_back(std::move(sink));
  return BO_OK;
}

HRESULT CQueryCallbackDistribute::UnregisterCallback(REFIID, IBoUnknown* client) {
  if (!client) return BO_E_CLIENTNOTREGISTERED;
  MutexLock lock(m_mutex);
  auto found = m_clients.end();
  for (auto it = m_clients.begin(); it != m_clients.end(); ++it) {
    // The plain pointer comparison comes first, as it needs no query on the clients.
    if (static_cast<IBoUnknown*>(it->Get()) == client) {
      found = it;
      break;
    }
  }
  if (found == m_clients.end()) {
    // The caller may hold another interface of the registered object.
    InterfacePtr<IBoUnknown> identity = IdentityOf(client);
    for (auto it = m_clients.begin(); identity && it != m_clients.end(); ++it) {
      if (IdentityOf(it->Get()) == identity) {
        found = it;
        break;
      }
    }
  }
  if (found == m_clients.end()) return BO_E_CLIENTNOTREGISTERED;
  m_clients.erase(found);
  return BO_OK;
}

HRESULT CQueryCallbackDistribute::QueryCallback(IBoUnknown* sender, IAttributeContainer* query) {
  MutexLock lock(m_mutex);
  // The copy holds its own references, so the loop does not depend on m_clients staying unchanged.
  const InterfacePtrVector<IQueryCallback> snapshot = m_clients;
  HRESULT result = BO_OK;
  bool handled = false;
  for (const InterfacePtr<IQueryCallback>& client : snapshot) {
    HRESULT answer = client->QueryCallback(sender, query);
    if (answer == BO_E_NOTHANDLED) continue;
    // The first answer other than BO_OK is kept: BO_OK, an error, then BO_OK returns the error.
    // The attribute written below holds the last answer instead.
    if (result == BO_OK) result = answer;
    handled = true;
    if (query) {
      query->SetLong(ATTR_NUMBER_OF_CLIENTS_HANDLED,
                     query->GetLong(ATTR_NUMBER_OF_CLIENTS_HANDLED) + 1);
      query->SetLong(ATTR_CLIENTS_ERROR_CODE, answer);
    }
  }
  return handled ? result : BO_E_NOTHANDLED;
}

bool CQueryCallbackDistribute::HasClients() {
  MutexLock lock(m_mutex);
  return !m_clients.empty();
}

// The returned pointer has its own reference, so the client stays valid after it is unregistered.
// An index past the end gives an empty pointer.
InterfacePtr<IQueryCallback> CQueryCallbackDistribute::GetClient(ULONG index) {
  MutexLock lock(m_mutex);
  return index < m_clients.size() ? m_clients[index] : InterfacePtr<IQueryCallback>();
}
