#pragma once
// The normalization effect: every sample of its source times one gain factor, saturated to
// the 16-bit range. A factor of exactly 1.0 passes the audio through untouched.
#include "audio/AudioEffectBase.h"

class CNormalization : public CAudioEffectBase<CNormalization, INormalization> {
 public:
  static constexpr const char16_t* kClassName = u"CNormalization";
  static constexpr ULONG kEffectType = kEffectNormalization;

  // Needs neither owner nor source and asks no validation; refused only while the owning
  // track's layout refuses edits.
  HRESULT SetFactor(double factor) override;
  HRESULT GetFactor(double* factor) override;

  HRESULT Read(BYTE* buffer, ULONG* blocks, bool* end) override;
  HRESULT Load(IKflContainer* record) override;
  HRESULT Save(IKflContainer* record) override;

  // Multiplies count samples in place.
  static void ApplyFactor(BYTE* samples, size_t count, double factor);

 private:
  double m_factor = 1.0;
};
