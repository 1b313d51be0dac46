#pragma once
// The merge effect: its owner track's sources played back to back as one stream. It reads the
// owner's source list live (the element the chain gives it is not used), opening each member
// when it becomes current and closing it when it is left. A member that delivers no block is
// at its end, whether or not it set the end flag.
#include "audio/AudioEffectBase.h"

class CMergeEffect : public CAudioEffectBase<CMergeEffect, IMergeEffect, IAudioStreamList> {
 public:
  static constexpr const char16_t* kClassName = u"CMergeEffect";
  static constexpr ULONG kEffectType = kEffectMerge;
  ~CMergeEffect() override;

  HRESULT SetSource(IAudioStream*) override { return BO_OK; }
  HRESULT GetSource(IAudioStream**) override { return BO_E_NOTSUPPORTED; }

  // The owner's list: count and items; BO_E_BUSY without owner. Changes go through the track: 11.
  HRESULT GetCount(ULONG* count) override;
  HRESULT GetItem(ULONG index, IAudioStream** stream) override;
  HRESULT Insert(ULONG, IAudioStream*) override { return BO_E_NOTSUPPORTED; }
  HRESULT RemoveAt(ULONG) override { return BO_E_NOTSUPPORTED; }
  HRESULT Move(ULONG, ULONG) override { return BO_E_NOTSUPPORTED; }

  HRESULT Open() override;
  HRESULT Close() override;
  // The sum of the members' lengths, clamped to 32 bits.
  HRESULT GetLength(ULONG* blocks) override;
  HRESULT Seek(ULONG block) override;
  HRESULT GetPosition(ULONG* block) override;
  HRESULT Read(BYTE* buffer, ULONG* blocks, bool* end) override;

  HRESULT Load(IKflContainer* record) override;
  HRESULT Save(IKflContainer* record) override;

 private:
  InterfacePtr<IAudioStreamList> Members() const;
  HRESULT NextMember(bool* end);
  void Reset();

  InterfacePtr<IAudioStream> m_current;
  ULONG m_index = 0;
  ULONGLONG m_start = 0;  // merged position of the current member's first block
};
