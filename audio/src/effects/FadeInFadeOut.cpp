#include "audio/FadeInFadeOut.h"

#include <algorithm>
#include <cmath>

#include "audio/PersistText.h"
#include "framework/PersistKeys.h"

namespace {

// Gains outside [0, 1] (from an exponent of 0 or less) are clamped; a NaN gain is silence.
double ClampGain(double gain) {
  if (!(gain >= 0.0)) return 0.0;
  return std::min(gain, 1.0);
}

void ScaleFrames(BYTE* frames, size_t count, double gain) {
  for (size_t i = 0; i < count * 2; ++i, frames += 2) DoubleToSample16(ReadSample16(frames) * gain, frames);
}

}  // namespace

HRESULT CFadeInFadeOut::GetCurveType(ULONG* curve) {
  if (curve) *curve = m_curve;
  return BO_OK;
}

HRESULT CFadeInFadeOut::GetFadeInLength(ULONG* blocks) {
  if (blocks) *blocks = m_fadeIn;
  return BO_OK;
}

HRESULT CFadeInFadeOut::GetFadeOutLength(ULONG* blocks) {
  if (blocks) *blocks = m_fadeOut;
  return BO_OK;
}

HRESULT CFadeInFadeOut::SetExponent(double exponent) {
  if (std::isnan(exponent)) return BO_E_INVALIDARG;
  if (HRESULT hr = CheckModifiable(); hr != BO_OK) return hr;
  m_exponent = exponent;
  m_inTable = {};
  m_outTable = {};
  MarkLevelsStale();
  return BO_OK;
}

HRESULT CFadeInFadeOut::GetExponent(double* exponent) {
  if (exponent) *exponent = m_exponent;
  return BO_OK;
}

void CFadeInFadeOut::BuildTable(FadeTable* table, ULONG length, bool fadeIn) const {
  *table = {};
  if (length == 0) return;
  // At least one step, also for fades shorter than one step.
  table->count = std::max<ULONG>(1, length / kFadeTableStepBlocks);
  table->step = std::max<ULONG>(1, length / table->count);
  table->length = length;
  table->gains.resize(table->count + 1);
  for (ULONG i = 0; i < table->count; ++i) {
    double x = fadeIn ? static_cast<double>(table->count - i) / table->count : static_cast<double>(i) / table->count;
    table->gains[i] = ClampGain(1.0 - std::pow(x, m_exponent));
  }
  table->gains[table->count] = fadeIn ? 1.0 : 0.0;
}

HRESULT CFadeInFadeOut::BuildFadeInTable() {
  BuildTable(&m_inTable, m_fadeIn, true);
  return BO_OK;
}

HRESULT CFadeInFadeOut::BuildFadeOutTable() {
  BuildTable(&m_outTable, m_fadeOut, false);
  return BO_OK;
}

double CFadeInFadeOut::TableGain(const FadeTable& table, ULONG k, bool fadeIn) const {
  ULONG q = std::min(k / table.step, table.count);
  ULONG r = k % table.step;
  if (q == table.count) return table.gains[q];
  double a = table.gains[q];
  double b = table.gains[q + 1];
  double gain = fadeIn ? a + (b - a) * r / table.step : a - (a - b) * r / table.step;
  return ClampGain(gain);
}

HRESULT CFadeInFadeOut::Open() {
  if (!m_source) return BO_E_NOTREADY;
  ULONG length = 0;
  if (HRESULT hr = m_source->GetLength(&length); hr != BO_OK) return hr;
  m_fadeIn = std::min(m_fadeIn, length);
  m_fadeOut = std::min(m_fadeOut, length);
  if (m_curve == kCurveEqPower) {
    if (HRESULT hr = BuildFadeInTable(); hr != BO_OK) return hr;
    if (HRESULT hr = BuildFadeOutTable(); hr != BO_OK) return hr;
  }
  return m_source->Open();
}

HRESULT CFadeInFadeOut::Close() {
  if (!m_source) return BO_E_NOTREADY;
  HRESULT hr = m_source->Close();
  m_inTable = {};
  m_outTable = {};
  return hr;
}

void CFadeInFadeOut::LinearFadeIn(BYTE* buffer, ULONG position, ULONG count) const {
  const ULONGLONG fadeFrames = BlocksToFrames(m_fadeIn);
  const ULONGLONG first = BlocksToFrames(position);
  const ULONGLONG frames = std::min(BlocksToFrames(count), fadeFrames - first);
  for (ULONGLONG i = 0; i < frames; ++i) {
    double gain = ClampGain(static_cast<double>(first + i) / static_cast<double>(fadeFrames));
    ScaleFrames(buffer + i * kFrameBytes, 1, gain);
  }
}

void CFadeInFadeOut::LinearFadeOut(BYTE* buffer, ULONG position, ULONG count, ULONG length) const {
  const ULONG start = length - m_fadeOut;
  const ULONGLONG fadeFrames = BlocksToFrames(m_fadeOut);
  ULONGLONG from = 0;
  ULONGLONG k = 0;
  if (position < start) {
    from = BlocksToFrames(start - position);
  } else {
    k = BlocksToFrames(position - start);
  }
  const ULONGLONG frames = BlocksToFrames(count);
  for (ULONGLONG i = from; i < frames; ++i, ++k) {
    double gain = ClampGain(1.0 - static_cast<double>(k) / static_cast<double>(fadeFrames));
    ScaleFrames(buffer + i * kFrameBytes, 1, gain);
  }
}

void CFadeInFadeOut::TableFadeIn(BYTE* buffer, ULONG position, ULONG count) {
  if (m_inTable.length != m_fadeIn) BuildFadeInTable();
  for (ULONG j = 0; j < count; ++j) {
    ULONG b = position + j;
    if (b >= m_fadeIn) break;
    ScaleFrames(buffer + static_cast<size_t>(j) * kAudioBlockBytes, kFramesPerBlock, TableGain(m_inTable, b, true));
  }
}

void CFadeInFadeOut::TableFadeOut(BYTE* buffer, ULONG position, ULONG count, ULONG length) {
  if (m_outTable.length != m_fadeOut) BuildFadeOutTable();
  const ULONG start = length - m_fadeOut;
  for (ULONG j = 0; j < count; ++j) {
    ULONG b = position + j;
    if (b < start) continue;
    ScaleFrames(buffer + static_cast<size_t>(j) * kAudioBlockBytes, kFramesPerBlock,
                TableGain(m_outTable, b - start, false));
  }
}

HRESULT CFadeInFadeOut::Read(BYTE* buffer, ULONG* blocks, bool* end) {
  if (!blocks) return BO_E_INVALIDARG;
  ULONG position = 0;
  ULONG length = 0;
  if (m_source) {
    m_source->GetPosition(&position);
    m_source->GetLength(&length);
  }
  const ULONG wanted = *blocks;
  HRESULT hr = CAudioEffectBase::Read(buffer, blocks, end);
  if (hr != BO_OK) return hr;
  const ULONG count = std::min(*blocks, wanted);
  *blocks = count;
  if (count == 0) return BO_OK;
  // Fades longer than the source apply over the source as it is.
  const ULONG fadeIn = std::min(m_fadeIn, length);
  const ULONG fadeOut = std::min(m_fadeOut, length);
  if (position < fadeIn) {
    ULONG saved = m_fadeIn;
    m_fadeIn = fadeIn;
    if (m_curve == kCurveEqPower) {
      TableFadeIn(buffer, position, count);
    } else if (m_curve == kCurveLinear) {
      LinearFadeIn(buffer, position, count);
    }
    m_fadeIn = saved;
  }
  if (fadeOut > 0 && ULONGLONG{fadeOut} + count + position > length && position < length) {
    ULONG saved = m_fadeOut;
    m_fadeOut = fadeOut;
    if (m_curve == kCurveEqPower) {
      TableFadeOut(buffer, position, count, length);
    } else {
      LinearFadeOut(buffer, position, count, length);
    }
    m_fadeOut = saved;
  }
  return BO_OK;
}

HRESULT CFadeInFadeOut::IsValid(bool* valid) {
  if (!m_source) return BO_E_NOTREADY;
  ULONG length = 0;
  if (HRESULT hr = m_source->GetLength(&length); hr != BO_OK) return hr;
  if (valid) *valid = m_fadeIn <= length && m_fadeOut <= length;
  return BO_OK;
}

HRESULT CFadeInFadeOut::Load(IKflContainer* record) {
  if (HRESULT hr = CheckRecord(record, kRecordFadeEffect); hr != BO_OK) return hr;
  ULONG fadeIn = m_fadeIn;
  ULONG fadeOut = m_fadeOut;
  double exponent = m_exponent;
  ULONG curve = m_curve;
  ReadRecordULong(record, key::kFadeIn, &fadeIn);
  ReadRecordULong(record, key::kFadeOut, &fadeOut);
  ReadRecordDouble(record, key::kFadeExponent, &exponent);
  if (auto name = ReadRecordText(record, key::kFadeCurve)) curve = CurveTypeFromName(name->c_str());
  if (std::isnan(exponent)) return BO_E_INVALIDARG;
  // A record is held to the same limits as a client's values: the fades fit the source.
  if (m_source) {
    ULONG length = 0;
    if (HRESULT hr = m_source->GetLength(&length); hr != BO_OK) return hr;
    if (fadeIn > length || fadeOut > length) return BO_E_INVALIDARG;
  }
  m_fadeIn = fadeIn;
  m_fadeOut = fadeOut;
  m_exponent = exponent;
  m_curve = curve;
  return BO_OK;
}

HRESULT CFadeInFadeOut::Save(IKflContainer* record) {
  if (!record) return BO_E_INVALIDARG;
  record->SetRecordType(kRecordFadeEffect);
  record->SetLong(key::kFadeIn, m_fadeIn);
  record->SetLong(key::kFadeOut, m_fadeOut);
  record->SetDouble(key::kFadeExponent, m_exponent);
  record->SetString(key::kFadeCurve, CurveTypeName(m_curve));
  return BO_OK;
}
