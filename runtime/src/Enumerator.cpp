#include "runtime/Enumerator.h"

HRESULT CEnumerator::Reset() {
  m_position = 0;
  return BO_OK;
}

HRESULT CEnumerator::Next() {
  if (m_position >= m_items.size()) return E_FAIL;
  ++m_position;
  return m_position < m_items.size() ? BO_OK : E_FAIL;
}

HRESULT CEnumerator::Current(IBoUnknown** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  if (m_position >= m_items.size()) return E_FAIL;
  InterfacePtr<IBoUnknown> item = m_items[m_position];
  *out = item.Detach();
  return BO_OK;
}

HRESULT CEnumerator::GetCount(ULONG* count) {
  if (count) *count = static_cast<ULONG>(m_items.size());
  return BO_OK;
}
