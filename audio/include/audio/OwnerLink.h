#pragma once
// The link from a source or an effect to the track that owns it. A track hands out a lifetime
// token that its last Release clears, so a source or effect that outlives its track (one made
// by CreateEffect or AddSourceFrom* and never inserted, or one a client still holds) finds
// the owner gone instead of calling into freed memory. An owner without a token (a test
// double) is linked by a plain pointer and must outlive its users.
//
// Threads: any. The token's lock is held by the owner's Release while it decides to die and
// by Lock while it takes a reference, so no reference is taken on a dying owner.
#include <memory>
#include <mutex>

#include "runtime/InterfacePtr.h"

struct OwnerLifetime {
  std::recursive_mutex lock;
  IBoUnknown* owner = nullptr;  // the owner's identity; not held; null once it is gone
};

// Answered by owners that hand out a lifetime token (the audio track).
struct IOwnerLifetime : IBoUnknown {
  using Base = IBoUnknown;
  static constexpr GUID kIid = {0x2D7B90A4, 0x5E13, 0x4C6F, {0x8B, 0x0D, 0x91, 0x3A, 0x6C, 0xE2, 0x47, 0x58}};
  virtual std::shared_ptr<OwnerLifetime> GetLifetime() = 0;
};

class OwnerLink {
 public:
  // Links to owner (null unlinks).
  void Set(IBoUnknown* owner);
  // The owner with a reference of its own; empty without an owner or once it is gone.
  InterfacePtr<IBoUnknown> Lock() const;
  // The owner, queried for I; empty as Lock.
  template <class I>
  InterfacePtr<I> Query() const {
    InterfacePtr<I> out;
    if (auto owner = Lock()) out.QueryFrom(owner.Get());
    return out;
  }
  // Whether the link names the object whose identity is owner (and it is alive).
  bool Names(IBoUnknown* owner) const;
  // GetOwner's answer: 4 null out, 3 no owner (or gone), else the owner AddRef'd.
  HRESULT HandOut(IBoUnknown** out) const;
  explicit operator bool() const { return static_cast<bool>(Lock()); }

 private:
  IBoUnknown* m_owner = nullptr;  // as given; reached only through the token when there is one
  std::shared_ptr<OwnerLifetime> m_lifetime;
};
