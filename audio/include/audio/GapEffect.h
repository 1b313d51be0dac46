#pragma once
// The gap effect: a leading gap of silent blocks before its source and a trailing gap after
// it, each under 4500 blocks (one minute).
#include "audio/AudioEffectBase.h"

constexpr ULONG kMaxGapBlocks = 4500;  // a gap must stay below this

class CGapEffect : public CAudioEffectBase<CGapEffect, IGapEffect> {
 public:
  static constexpr const char16_t* kClassName = u"CGapEffect";
  static constexpr ULONG kEffectType = kEffectGap;

  HRESULT SetLeadingGap(ULONG blocks) override { return SetParameterChecked(&m_leading, blocks); }
  HRESULT GetLeadingGap(ULONG* blocks) override;
  HRESULT SetTrailingGap(ULONG blocks) override { return SetParameterChecked(&m_trailing, blocks); }
  HRESULT GetTrailingGap(ULONG* blocks) override;

  HRESULT Open() override;
  HRESULT Close() override;
  HRESULT GetLength(ULONG* blocks) override;
  HRESULT Seek(ULONG block) override;
  HRESULT GetPosition(ULONG* block) override;
  HRESULT Read(BYTE* buffer, ULONG* blocks, bool* end) override;

  HRESULT IsValid(bool* valid) override;
  HRESULT Load(IKflContainer* record) override;
  HRESULT Save(IKflContainer* record) override;

 private:
  ULONG m_leading = 0;
  ULONG m_trailing = 0;
  ULONG m_position = 0;  // over silence and source together
};
