#pragma once
// The fade effect: the level rises from silence over the first blocks and falls to silence
// over the last ones. The Linear curve computes a gain per frame; EQPower interpolates a gain
// per block in a table (one step per 25 blocks) that an exponent shapes. It changes neither
// the length nor the positions of its source.
#include <vector>

#include "audio/AudioEffectBase.h"

constexpr ULONG kFadeTableStepBlocks = 25;

class CFadeInFadeOut : public CAudioEffectBase<CFadeInFadeOut, IFadeInFadeOut> {
 public:
  static constexpr const char16_t* kClassName = u"CFadeInFadeOut";
  static constexpr ULONG kEffectType = kEffectFade;

  HRESULT SetCurveType(ULONG curve) override { return SetParameterChecked(&m_curve, curve); }
  HRESULT GetCurveType(ULONG* curve) override;
  HRESULT SetFadeInLength(ULONG blocks) override { return SetParameterChecked(&m_fadeIn, blocks); }
  HRESULT GetFadeInLength(ULONG* blocks) override;
  HRESULT SetFadeOutLength(ULONG blocks) override { return SetParameterChecked(&m_fadeOut, blocks); }
  HRESULT GetFadeOutLength(ULONG* blocks) override;
  // Needs no source; a NaN exponent is refused with BO_E_INVALIDARG.
  HRESULT SetExponent(double exponent) override;
  HRESULT GetExponent(double* exponent) override;

  HRESULT Open() override;
  HRESULT Close() override;
  HRESULT Read(BYTE* buffer, ULONG* blocks, bool* end) override;

  HRESULT IsValid(bool* valid) override;
  HRESULT Load(IKflContainer* record) override;
  HRESULT Save(IKflContainer* record) override;

 private:
  // A gain table of the EQPower curve for one fade, made for a given fade length.
  struct FadeTable {
    ULONG length = 0;              // the fade length it was made for; 0: none
    ULONG count = 0;
    ULONG step = 0;
    std::vector<double> gains;     // count + 1 entries
  };
  HRESULT BuildFadeInTable();
  HRESULT BuildFadeOutTable();
  void BuildTable(FadeTable* table, ULONG length, bool fadeIn) const;
  double TableGain(const FadeTable& table, ULONG k, bool fadeIn) const;

  void LinearFadeIn(BYTE* buffer, ULONG position, ULONG count) const;
  void LinearFadeOut(BYTE* buffer, ULONG position, ULONG count, ULONG length) const;
  void TableFadeIn(BYTE* buffer, ULONG position, ULONG count);
  void TableFadeOut(BYTE* buffer, ULONG position, ULONG count, ULONG length);

  ULONG m_fadeIn = 0;
  ULONG m_fadeOut = 0;
  ULONG m_curve = kCurveLinear;
  double m_exponent = 1.0;
  FadeTable m_inTable;
  FadeTable m_outTable;
};
