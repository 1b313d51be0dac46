#pragma once
// Reading a value that a getter copies out into a block of its own: the value comes back owned,
// and the block is freed through the object that handed it out, on every path. Container is
// any object with the getter and an ISharedAllocator Free (attribute containers, persistence
// records); Id is its key type.
//
// Each answers nullopt for a null container (result BO_E_INVALIDARG) or when the getter fails (its result);
// the result goes to *result when given. A text that is there but empty comes back empty; a
// getter that succeeds without handing out a text answers nullopt (result BO_OK).
#include <optional>
#include <string>
#include <vector>

#include "runtime/AllocatorBlock.h"
#include "runtime/ResultCodes.h"

template <class Container, class Id>
std::optional<std::u16string> ReadString(Container* container, Id id, HRESULT* result = nullptr) {
  HRESULT hr = BO_E_INVALIDARG;
  std::optional<std::u16string> value;
  if (container) {
    AllocatorBlock<char16_t> text(container);
    hr = container->GetString(id, text.Put());
    if (hr == BO_OK && text) value.emplace(text.Get());
  }
  if (result) *result = hr;
  return value;
}

// A ULONG array. Stores hand out no block for an empty array, so success with count 0 reads
// as an empty array; success with a count and no block as nullopt (result BO_OK).
template <class Container, class Id>
std::optional<std::vector<ULONG>> ReadLongArray(Container* container, Id id, HRESULT* result = nullptr) {
  HRESULT hr = BO_E_INVALIDARG;
  std::optional<std::vector<ULONG>> value;
  if (container) {
    AllocatorBlock<ULONG> values(container);
    ULONG count = 0;
    hr = container->GetLongArray(id, values.Put(), &count);
    if (hr == BO_OK && (values || count == 0)) value.emplace(values.Get(), values.Get() + (values ? count : 0));
  }
  if (result) *result = hr;
  return value;
}
