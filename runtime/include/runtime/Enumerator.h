#pragma once
// IEnumerator and CEnumerator: a snapshot over a list of objects (the audio layout hands one
// out for its tracks' sources). The list is copied at creation, with a reference on each
// object, so later changes of the source list do not show and the items live as long as the
// enumerator does. Walk it with Reset, then Current (stop when it does not answer BO_OK), use
// the item, Next.
//
// Threads: no lock; an enumerator is meant for one thread at a time.
#include "runtime/BoUnknown.h"
#include "runtime/InterfacePtr.h"
#include "runtime/MakeObject.h"
#include "runtime/Object.h"

struct IEnumerator : IBoUnknown {
  using Base = IBoUnknown;
  static constexpr GUID kIid = {0x9E753021, 0x576B, 0x40AD, {0x83, 0x1F, 0xEB, 0xB1, 0x20, 0x34, 0x49, 0x3A}};
  // BO_OK: the position back to the first item.
  virtual HRESULT Reset() = 0;
  // E_FAIL when the position already is past the last item; else one on, and E_FAIL when it
  // is now past the last item, BO_OK when it stands on an item.
  virtual HRESULT Next() = 0;
  // The item at the position, AddRef'd; the caller owns it. E_POINTER for a null out; else
  // *out is cleared first and E_FAIL answered past the last item.
  virtual HRESULT Current(IBoUnknown** out) = 0;
  // BO_OK; the number of items into *count (nothing written for a null count).
  virtual HRESULT GetCount(ULONG* count) = 0;
};

class CEnumerator : public CObject<CEnumerator, IEnumerator> {
 public:
  static constexpr const char16_t* kClassName = u"CEnumerator";

  explicit CEnumerator(InterfacePtrVector<IBoUnknown> items) : m_items(std::move(items)) {}

  HRESULT Reset() override;
  HRESULT Next() override;
  HRESULT Current(IBoUnknown** out) override;
  HRESULT GetCount(ULONG* count) override;

 private:
  InterfacePtrVector<IBoUnknown> m_items;  // one reference on each item
  size_t m_position = 0;
};

// A new enumerator over items (each seen as its identity) into *out; MakeObject's result.
template <class I>
HRESULT MakeEnumerator(const InterfacePtrVector<I>& items, IEnumerator** out) {
  if (!out) return BO_E_INVALIDARG;
  *out = nullptr;
  InterfacePtrVector<IBoUnknown> copy;
  copy.reserve(items.size());
  for (const InterfacePtr<I>& item : items) copy.emplace_back(static_cast<IBoUnknown*>(item.Get()));
  InterfacePtr<CEnumerator> made;
  if (HRESULT hr = MakeObject<CEnumerator>(made.Put(), std::move(copy)); hr != BO_OK) return hr;
  *out = made.Detach();
  return BO_OK;
}
