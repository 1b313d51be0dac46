#pragma once
// The truncate effect: whole blocks cut off the start and the end of its source. It keeps no
// position of its own; every position maps onto the source's.
#include "audio/AudioEffectBase.h"

class CTruncateEffect : public CAudioEffectBase<CTruncateEffect, ITruncateEffect> {
 public:
  static constexpr const char16_t* kClassName = u"CTruncateEffect";
  static constexpr ULONG kEffectType = kEffectTruncate;

  HRESULT SetStartTrim(ULONG blocks) override { return SetParameterChecked(&m_start, blocks); }
  HRESULT GetStartTrim(ULONG* blocks) override;
  HRESULT SetEndTrim(ULONG blocks) override { return SetParameterChecked(&m_end, blocks); }
  HRESULT GetEndTrim(ULONG* blocks) override;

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
  // The truncated length for a source of length blocks (0 when the trims do not fit).
  ULONG TruncatedLength(ULONG length) const;
  bool TrimsFit(ULONG start, ULONG end, ULONG length) const {
    return ULONGLONG{start} + end <= length;
  }

  ULONG m_start = 0;
  ULONG m_end = 0;
};
