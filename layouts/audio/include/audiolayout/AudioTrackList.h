#pragma once
// CInterfaceListImpl, the collection that implements the audio layout's list of tracks
// (IAudioTrackList, declared with the track's interfaces in audio/) over counted interface
// pointers. Positions count from 0 and keep insertion order.
//
// CInterfaceListImpl<IList> is listed in a class's interface list in place of IList; it
// answers IList's id. The list is not locked: its callers are the client's thread and the
// project's operations (the audio layout keeps them apart).
#include <vector>

#include "audio/AudioTrackInterfaces.h"
#include "runtime/InterfacePtr.h"
#include "runtime/ResultCodes.h"

// Position that appends.
constexpr ULONG kListEnd = 0xFFFFFFFFu;

template <class IList>
class CInterfaceListImpl : public IList {
 public:
  // The element count, 0 when empty; a null pointer is passed over. Always 0.
  HRESULT GetCount(ULONG* count) override {
    if (count) *count = static_cast<ULONG>(m_items.size());
    return BO_OK;
  }
  // kListEnd or the count appends; a smaller position inserts before that element.
  HRESULT Insert(ULONG position, IBoUnknown* item) override {
    if (!item) return E_FAIL;
    if (position == kListEnd) position = static_cast<ULONG>(m_items.size());
    if (position > m_items.size()) return E_FAIL;
    m_items.insert(m_items.begin() + position, InterfacePtr<IBoUnknown>(item));
    return BO_OK;
  }
  HRESULT RemoveAt(ULONG index) override {
    if (index >= m_items.size()) return E_FAIL;
    m_items.erase(m_items.begin() + index);
    return BO_OK;
  }
  // The element moves to kListEnd (appended) or before position to of the shortened list.
  HRESULT Move(ULONG from, ULONG to) override {
    if (from >= m_items.size()) return E_FAIL;
    if (to != kListEnd && to >= m_items.size()) return E_FAIL;
    InterfacePtr<IBoUnknown> item = std::move(m_items[from]);
    m_items.erase(m_items.begin() + from);
    if (to == kListEnd || to > m_items.size()) to = static_cast<ULONG>(m_items.size());
    m_items.insert(m_items.begin() + to, std::move(item));
    return BO_OK;
  }
  HRESULT GetItem(ULONG index, IBoUnknown** item) override {
    if (!item || index >= m_items.size()) return E_FAIL;
    return m_items[index].CopyTo(item);
  }

 protected:
  InterfacePtrVector<IBoUnknown> m_items;
};
