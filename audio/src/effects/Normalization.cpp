#include "audio/Normalization.h"

#include <algorithm>
#include <cmath>

#include "audio/PersistText.h"
#include "framework/PersistKeys.h"

namespace {
}  // namespace

HRESULT CNormalization::SetFactor(double factor) {
  if (HRESULT hr = CheckModifiable(); hr != BO_OK) return hr;
  m_factor = factor;
  return BO_OK;
}

HRESULT CNormalization::GetFactor(double* factor) {
  if (factor) *factor = m_factor;
  return BO_OK;
}

void CNormalization::ApplyFactor(BYTE* samples, size_t count, double factor) {
  for (size_t i = 0; i < count; ++i, samples += 2) DoubleToSample16(ReadSample16(samples) * factor, samples);
}

// Only the blocks a successful read delivered are transformed, and never more than asked.
HRESULT CNormalization::Read(BYTE* buffer, ULONG* blocks, bool* end) {
  if (!blocks) return BO_E_INVALIDARG;
  const ULONG wanted = *blocks;
  HRESULT hr = CAudioEffectBase::Read(buffer, blocks, end);
  if (hr != BO_OK) return hr;
  *blocks = std::min(*blocks, wanted);
  if (m_factor == 1.0) return hr;
  ApplyFactor(buffer, static_cast<size_t>(*blocks) * kFramesPerBlock * 2, m_factor);
  return hr;
}

HRESULT CNormalization::Load(IKflContainer* record) {
  if (HRESULT hr = CheckRecord(record, kRecordNormalizationEffect); hr != BO_OK) return hr;
  double factor = m_factor;
  ReadRecordDouble(record, key::kNormalizationFactor, &factor);
  if (std::isnan(factor)) return BO_E_INVALIDARG;
  m_factor = factor;
  return BO_OK;
}

HRESULT CNormalization::Save(IKflContainer* record) {
  if (!record) return BO_E_INVALIDARG;
  record->SetRecordType(kRecordNormalizationEffect);
  record->SetDouble(key::kNormalizationFactor, m_factor);
  return BO_OK;
}
