#pragma once
// The root interface of the object model. Every interface starts with these three methods.
// An interface names its id as kIid and the interface it extends as Base (the root has none).
#include "platform/Types.h"

struct IBoUnknown {
  static constexpr GUID kIid = {0x88486D15, 0x9A25, 0x4C88, {0x9A, 0x7D, 0x2D, 0xB7, 0x5C, 0xA5, 0xFC, 0xC4}};
  virtual HRESULT QueryInterface(REFIID iid, void** out) = 0;
  virtual ULONG AddRef() = 0;
  virtual ULONG Release() = 0;

 protected:
  ~IBoUnknown() = default;
};

template <class I>
constexpr const GUID& IidOf() {
  return I::kIid;
}

// Exported entry points of a module.
#define BO_EXPORT extern "C" __attribute__((visibility("default")))
