#include "audio/OwnerLink.h"

#include "runtime/ResultCodes.h"

void OwnerLink::Set(IBoUnknown* owner) {
  m_lifetime.reset();
  m_owner = owner;
  InterfacePtr<IOwnerLifetime> source;
  if (owner && source.QueryFrom(owner) == BO_OK) m_lifetime = source->GetLifetime();
}

InterfacePtr<IBoUnknown> OwnerLink::Lock() const {
  if (!m_owner) return {};
  if (!m_lifetime) return InterfacePtr<IBoUnknown>(m_owner);
  std::lock_guard guard(m_lifetime->lock);
  if (!m_lifetime->owner) return {};
  return InterfacePtr<IBoUnknown>(m_owner);
}

bool OwnerLink::Names(IBoUnknown* owner) const {
  auto held = Lock();
  if (!held || !owner) return false;
  InterfacePtr<IBoUnknown> a, b;
  a.QueryFrom(held.Get());
  b.QueryFrom(owner);
  return a && a == b;
}

HRESULT OwnerLink::HandOut(IBoUnknown** out) const {
  if (!out) return BO_E_INVALIDARG;
  *out = nullptr;
  auto held = Lock();
  if (!held) return BO_E_NOTFOUND;
  *out = held.Detach();
  return BO_OK;
}
