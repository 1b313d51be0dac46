#include "audio/EffectFactory.h"

#include "audio/FadeInFadeOut.h"
#include "audio/GapEffect.h"
#include "audio/MergeEffect.h"
#include "audio/Normalization.h"
#include "audio/OverlapEffect.h"
#include "audio/TruncateEffect.h"
#include "runtime/MakeObject.h"
#include "runtime/ResultCodes.h"

namespace {
template <class T>
HRESULT Make(IAudioEffect** out) {
  InterfacePtr<T> effect;
  if (HRESULT hr = MakeObject<T>(effect.Put()); hr != BO_OK) return hr;
  return effect.CopyTo(out);
}
}  // namespace

HRESULT CreateEffectOfType(ULONG type, IAudioEffect** out) {
  if (!out) return BO_E_INVALIDARG;
  *out = nullptr;
  switch (type) {
    case kEffectMerge: return Make<CMergeEffect>(out);
    case kEffectTruncate: return Make<CTruncateEffect>(out);
    case kEffectOverlapProxy: return Make<COverlapProxy>(out);
    case kEffectOverlap: return Make<COverlapEffect>(out);
    case kEffectFade: return Make<CFadeInFadeOut>(out);
    case kEffectGap: return Make<CGapEffect>(out);
    case kEffectNormalization: return Make<CNormalization>(out);
    default: return BO_E_NOTSUPPORTED;
  }
}
