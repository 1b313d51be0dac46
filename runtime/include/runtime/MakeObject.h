#pragma once
// MakeObject<T>: the one way the system makes its objects. It makes a T with new, gives the
// caller its one reference through a T** and answers a result code; no exception leaves it.
//
//   InterfacePtr<CThing> thing;
//   HRESULT hr = MakeObject<CThing>(thing.Put(), settings);
//   if (hr != BO_OK) return hr;
//   *out = thing.Detach();  // or thing->QueryInterface(iid, out) where T has several bases of *out
//
// The steps, in order:
// - out null: BO_E_INVALIDARG, nothing made. Otherwise *out is cleared first.
// - T is built from args when it has such a constructor. Where it has none and T declares
//   Initialize(args...), T is built empty and the arguments go to Initialize.
// - Where T declares Initialize (with no arguments, or taking args as above), it is called on
//   the counted object; a result other than BO_OK releases the object and is answered.
// - A result code (HRESULT) thrown by the constructor or Initialize is answered as it is (an
//   attribute-carrying object whose store cannot be made throws std::bad_alloc);
//   std::bad_alloc is BO_E_OUTOFMEMORY; any other exception is BO_E_BUSY, the generic failure.
//   A half-made object is destroyed: by the language when its constructor throws, by its
//   Release when Initialize throws.
// Initialize runs on the object once its count is 1, so it may hand out `this` (Advise,
// AddInterface) as a constructor could not safely do.
#include <new>
#include <type_traits>
#include <utility>

#include "runtime/ResultCodes.h"

namespace detail {

template <class T, class... Args>
concept HasInitialize = requires(T& object, Args&&... args) {
  { object.Initialize(std::forward<Args>(args)...) } -> std::convertible_to<HRESULT>;
};

// The code of the exception in flight.
inline HRESULT MakeObjectExceptionCode() {
  try {
    throw;
  } catch (HRESULT code) {
    return code;
  } catch (const std::bad_alloc&) {
    return BO_E_OUTOFMEMORY;
  } catch (...) {
    return BO_E_BUSY;
  }
}

}  // namespace detail

template <class T, class... Args>
HRESULT MakeObject(T** out, Args&&... args) {
  constexpr bool kByConstructor = std::is_constructible_v<T, Args&&...>;
  constexpr bool kByInitialize =
      !kByConstructor && sizeof...(Args) > 0 && std::is_default_constructible_v<T> && detail::HasInitialize<T, Args...>;
  static_assert(kByConstructor || kByInitialize, "T takes these arguments neither in its constructor nor in Initialize");
  if (!out) return BO_E_INVALIDARG;
  *out = nullptr;
  T* object = nullptr;
  try {
    if constexpr (kByConstructor) {
      object = new T(std::forward<Args>(args)...);
    } else {
      object = new T();
    }
    object->AddRef();
    HRESULT hr = BO_OK;
    if constexpr (kByInitialize) {
      hr = object->Initialize(std::forward<Args>(args)...);
    } else if constexpr (detail::HasInitialize<T>) {
      hr = object->Initialize();
    }
    if (hr != BO_OK) {
      object->Release();
      return hr;
    }
  } catch (...) {
    if (object) object->Release();
    return detail::MakeObjectExceptionCode();
  }
  *out = object;
  return BO_OK;
}
