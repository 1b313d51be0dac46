#include "audio/GapEffect.h"

#include <algorithm>
#include <cstring>

#include "audio/PersistText.h"
#include "framework/PersistKeys.h"

namespace {
ULONG ClampToULong(ULONGLONG value) { return static_cast<ULONG>(std::min<ULONGLONG>(value, 0xFFFFFFFFu)); }
}  // namespace

HRESULT CGapEffect::GetLeadingGap(ULONG* blocks) {
  if (blocks) *blocks = m_leading;
  return BO_OK;
}

HRESULT CGapEffect::GetTrailingGap(ULONG* blocks) {
  if (blocks) *blocks = m_trailing;
  return BO_OK;
}

HRESULT CGapEffect::Open() {
  if (!m_source) return BO_E_NOTREADY;
  HRESULT hr = m_source->Open();
  m_position = 0;
  return hr;
}

HRESULT CGapEffect::Close() {
  if (!m_source) return BO_E_NOTREADY;
  m_position = 0;
  return m_source->Close();
}

HRESULT CGapEffect::GetLength(ULONG* blocks) {
  if (!m_source) return BO_E_NOTREADY;
  ULONG source = 0;
  HRESULT hr = m_source->GetLength(&source);
  if (blocks) *blocks = hr == BO_OK ? ClampToULong(ULONGLONG{m_leading} + source + m_trailing) : 0;
  return hr;
}

HRESULT CGapEffect::GetPosition(ULONG* block) {
  if (block) *block = m_position;
  return BO_OK;
}

HRESULT CGapEffect::Seek(ULONG block) {
  if (!m_source) return BO_E_NOTREADY;
  ULONG source = 0;
  if (HRESULT hr = m_source->GetLength(&source); hr != BO_OK) return hr;
  const ULONGLONG lead = m_leading;
  const ULONGLONG sourceEnd = lead + source;
  const ULONG total = ClampToULong(sourceEnd + m_trailing);
  ULONG target = block;
  ULONG sourceTarget;
  if (block >= total) {
    sourceTarget = source;
    target = total;
  } else if (block < lead) {
    sourceTarget = 0;
  } else if (block >= sourceEnd) {
    sourceTarget = source;
  } else {
    sourceTarget = static_cast<ULONG>(block - lead);
  }
  HRESULT hr = m_source->Seek(sourceTarget);
  if (hr == BO_OK) m_position = target;
  return hr;
}

// Silence before the source, the source's blocks, then silence: the trailing silence follows
// the blocks the source actually delivered, and the end is known from position and total.
HRESULT CGapEffect::Read(BYTE* buffer, ULONG* blocks, bool* end) {
  if (!m_source) return BO_E_NOTREADY;
  if (!blocks || !end) return BO_E_INVALIDARG;
  ULONG source = 0;
  if (HRESULT hr = m_source->GetLength(&source); hr != BO_OK) return hr;
  const ULONGLONG lead = m_leading;
  const ULONGLONG sourceEnd = lead + source;
  const ULONGLONG total = std::min<ULONGLONG>(sourceEnd + m_trailing, 0xFFFFFFFFu);
  const ULONGLONG position = m_position;
  if (position >= total) {
    *blocks = 0;
    *end = true;
    return BO_OK;
  }
  const ULONGLONG wanted = std::min<ULONGLONG>(*blocks, total - position);
  ULONGLONG produced = 0;
  if (position < lead) {
    produced = std::min(wanted, lead - position);
    std::memset(buffer, 0, produced * kAudioBlockBytes);
  }
  HRESULT hr = BO_OK;
  ULONGLONG shortfall = 0;
  if (produced < wanted && position + produced < sourceEnd) {
    ULONGLONG run = std::min(wanted - produced, sourceEnd - (position + produced));
    ULONG got = static_cast<ULONG>(run);
    bool sourceDone = false;
    hr = m_source->Read(buffer + produced * kAudioBlockBytes, &got, &sourceDone);
    if (hr != BO_OK) {
      m_position = static_cast<ULONG>(position + produced);
      *blocks = static_cast<ULONG>(produced);
      return hr;
    }
    got = static_cast<ULONG>(std::min<ULONGLONG>(got, run));
    shortfall = run - got;
    produced += got;
  }
  // The rest of the request lies in the trailing gap.
  ULONGLONG silence = wanted - produced - shortfall;
  std::memset(buffer + produced * kAudioBlockBytes, 0, silence * kAudioBlockBytes);
  produced += silence;
  m_position = static_cast<ULONG>(position + produced);
  *blocks = static_cast<ULONG>(produced);
  *end = m_position >= total;
  return BO_OK;
}

HRESULT CGapEffect::IsValid(bool* valid) {
  if (valid) *valid = m_leading < kMaxGapBlocks && m_trailing < kMaxGapBlocks;
  return BO_OK;
}

HRESULT CGapEffect::Load(IKflContainer* record) {
  if (HRESULT hr = CheckRecord(record, kRecordGapEffect); hr != BO_OK) return hr;
  ULONG leading = m_leading;
  ULONG trailing = m_trailing;
  ReadRecordULong(record, key::kGapBefore, &leading);
  ReadRecordULong(record, key::kGapAfter, &trailing);
  // A record is held to the same limits as a client's values.
  if (leading >= kMaxGapBlocks || trailing >= kMaxGapBlocks) return BO_E_INVALIDARG;
  m_leading = leading;
  m_trailing = trailing;
  return BO_OK;
}

HRESULT CGapEffect::Save(IKflContainer* record) {
  if (!record) return BO_E_INVALIDARG;
  record->SetRecordType(kRecordGapEffect);
  record->SetLong(key::kGapBefore, m_leading);
  record->SetLong(key::kGapAfter, m_trailing);
  return BO_OK;
}
