/*
 * Presents a source stream with blocks cut from its start and end. Positions seen by the caller
 * count from the start trim, while the source keeps the only running position: Seek and
 * GetPosition translate between the two, and Read stops at the end trim. Open has to seek to 0
 * because Read does not skip the start trim itself.
 */
#include "audio/TruncateEffect.h"

#include <algorithm>

#include "audio/PersistText.h"
#include "framework/PersistKeys.h"

namespace {
}  // namespace

HRESULT CTruncateEffect::GetStartTrim(ULONG* blocks) {
  if (blocks) *blocks = m_start;
  return BO_OK;
}

HRESULT CTruncateEffect::GetEndTrim(ULONG* blocks) {
  if (blocks) *blocks = m_end;
  return BO_OK;
}

// A source of 1000 blocks with trims of 100 and 50 leaves 850. Trims that TrimsFit rejects give 0,
// before the unsigned subtraction is reached.
ULONG CTruncateEffect::TruncatedLength(ULONG length) const {
  return TrimsFit(m_start, m_end, length) ? length - m_start - m_end : 0;
}

HRESULT CTruncateEffect::Open() {
  if (!m_source) return BO_E_NOTREADY;
  if (HRESULT hr = m_source->Open(); hr != BO_OK) return hr;
  return Seek(0);
}

HRESULT CTruncateEffect::Close() {
  if (!m_source) return BO_E_NOTREADY;
  return m_source->Close();
}

HRESULT CTruncateEffect::GetLength(ULONG* blocks) {
  if (!m_source) return BO_E_NOTREADY;
  ULONG length = 0;
  HRESULT hr = m_source->GetLength(&length);
  if (blocks) *blocks = hr == BO_OK ? TruncatedLength(length) : 0;
  return hr;
}

HRESULT CTruncateEffect::Seek(ULONG block) {
  if (!m_source) return BO_E_NOTREADY;
  ULONG length = 0;
  if (HRESULT hr = m_source->GetLength(&length); hr != BO_OK) return hr;
  ULONGLONG target = ULONGLONG{m_start} + block;
  // A target beyond the cut-off goes to the source's real end. With 1000 blocks and trims of 100
  // and 50, block 850 lands on 950, but 851 lands on 1000; Read reports the end at both, and
  // GetPosition caps both at 850.
  if (target + m_end > length) target = length;
  return m_source->Seek(static_cast<ULONG>(target));
}

HRESULT CTruncateEffect::GetPosition(ULONG* block) {
  if (!m_source) return BO_E_NOTREADY;
  ULONG position = 0;
  ULONG length = 0;
  if (HRESULT hr = m_source->GetPosition(&position); hr != BO_OK) return hr;
  if (HRESULT hr = m_source->GetLength(&length); hr != BO_OK) return hr;
  ULONG value;
  if (position < m_start) {
    value = 0;
  } else {
    value = std::min(position - m_start, TruncatedLength(length));
  }
  if (block) *block = value;
  return BO_OK;
}

// Reads from the source's own position; the read that reaches the cut-off end sets the end.
HRESULT CTruncateEffect::Read(BYTE* buffer, ULONG* blocks, bool* end) {
  if (!m_source) return BO_E_NOTREADY;
  if (!blocks || !end) return BO_E_INVALIDARG;
  ULONG position = 0;
  ULONG length = 0;
  if (HRESULT hr = m_source->GetPosition(&position); hr != BO_OK) return hr;
  if (HRESULT hr = m_source->GetLength(&length); hr != BO_OK) return hr;
  const ULONGLONG stop = length >= m_end ? ULONGLONG{length} - m_end : 0;
  if (position >= stop) {
    *blocks = 0;
    *end = true;
    return BO_OK;
  }
  const ULONGLONG left = stop - position;
  // The comparison is strict so that a request for exactly what is left takes the path below and
  // sets *end. With stop at 950 and position 940, asking for 5 passes through, while asking for 10
  // or 32 reads at most 10 and ends.
  if (*blocks < left) {
    ULONG wanted = *blocks;
    HRESULT hr = m_source->Read(buffer, blocks, end);
    *blocks = std::min(*blocks, wanted);
    return hr;
  }
  *blocks = static_cast<ULONG>(left);
  HRESULT hr = m_source->Read(buffer, blocks, end);
  *blocks = std::min<ULONG>(*blocks, static_cast<ULONG>(left));
  *end = true;
  return hr;
}

HRESULT CTruncateEffect::IsValid(bool* valid) {
  if (!m_source) return BO_E_NOTREADY;
  ULONG length = 0;
  if (HRESULT hr = m_source->GetLength(&length); hr != BO_OK) return hr;
  if (valid) *valid = TrimsFit(m_start, m_end, length);
  return BO_OK;
}

HRESULT CTruncateEffect::Load(IKflContainer* record) {
  if (HRESULT hr = CheckRecord(record, kRecordTruncateEffect); hr != BO_OK) return hr;
  ULONG start = m_start;
  ULONG endTrim = m_end;
  ReadRecordULong(record, key::kStartTrim, &start);
  ReadRecordULong(record, key::kEndTrim, &endTrim);
  // A record is held to the same limits as a client's values: the trims fit the source.
  if (m_source) {
    ULONG length = 0;
    if (HRESULT hr = m_source->GetLength(&length); hr != BO_OK) return hr;
    if (!TrimsFit(start, endTrim, length)) return BO_E_INVALIDARG;
  }
  // The members change only after the checks, so a rejected record leaves the old trims in force.
  // Without a source there is no length to check against, and the values are taken as read.
  m_start = start;
  m_end = endTrim;
  return BO_OK;
}

HRESULT CTruncateEffect::Save(IKflContainer* record) {
  if (!record) return BO_E_INVALIDARG;
  record->SetRecordType(kRecordTruncateEffect);
  record->SetLong(key::kStartTrim, m_start);
  record->SetLong(key::kEndTrim, m_end);
  return BO_OK;
}
