#pragma once
// As<I>(object): object's interface I, null when object is null or does not answer it.
#include "runtime/InterfacePtr.h"

template <class I, class Src>
InterfacePtr<I> As(Src* object) {
  InterfacePtr<I> out;
  if (object) out.QueryFrom(object);
  return out;
}
