#pragma once
// CAudioEffectColection: a track's effects, at most one of each kind, sorted into chain order
// by Sort. Embedded in its track and never handed out, so its reference count is unused.
//
// Threads: any. The list sits under a small lock that no call out (an effect's method) is
// made under; Sort asks the kinds outside it and writes the order back.
#include <mutex>
#include <vector>

#include "audio/AudioTrackInterfaces.h"
#include "runtime/Object.h"

class CAudioEffectColection : public CObject<CAudioEffectColection, IAudioEffectCollection> {
 public:
  static constexpr const char16_t* kClassName = u"CAudioEffectColection";

  HRESULT GetCount(ULONG* count) override;
  HRESULT Insert(ULONG position, IAudioEffect* effect) override;
  HRESULT RemoveAt(ULONG index) override;
  HRESULT Move(ULONG from, ULONG to) override;
  HRESULT GetItem(ULONG index, IAudioEffect** effect) override;

  // Ascending by kind (unsigned); 0, or the first failure of a kind query (order kept).
  virtual HRESULT Sort();
  // The effects as they stand, each with a reference.
  std::vector<InterfacePtr<IAudioEffect>> Snapshot() const;

 private:
  mutable std::mutex m_lock;
  std::vector<InterfacePtr<IAudioEffect>> m_effects;
};
