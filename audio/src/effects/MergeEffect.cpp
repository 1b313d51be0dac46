#include "audio/MergeEffect.h"

#include <algorithm>

namespace {
ULONG Clamp(ULONGLONG value) { return static_cast<ULONG>(std::min<ULONGLONG>(value, 0xFFFFFFFFu)); }
}  // namespace

CMergeEffect::~CMergeEffect() { m_current = nullptr; }

InterfacePtr<IAudioStreamList> CMergeEffect::Members() const { return m_owner.Query<IAudioStreamList>(); }

HRESULT CMergeEffect::GetCount(ULONG* count) {
  auto members = Members();
  return members ? members->GetCount(count) : BO_E_BUSY;
}

HRESULT CMergeEffect::GetItem(ULONG index, IAudioStream** stream) {
  auto members = Members();
  return members ? members->GetItem(index, stream) : BO_E_BUSY;
}

void CMergeEffect::Reset() {
  m_index = 0;
  m_start = 0;
  m_current = nullptr;
}

HRESULT CMergeEffect::Open() {
  ULONG count = 0;
  if (HRESULT hr = GetCount(&count); hr != BO_OK) return hr;
  if (count == 0) return BO_E_BUSY;
  InterfacePtr<IAudioStream> first;
  if (HRESULT hr = GetItem(0, first.Put()); hr != BO_OK) return hr;
  m_index = 0;
  m_start = 0;
  m_current = std::move(first);
  return m_current->Open();
}

HRESULT CMergeEffect::Close() { return m_current ? m_current->Close() : BO_E_BUSY; }

HRESULT CMergeEffect::GetLength(ULONG* blocks) {
  ULONG count = 0;
  if (HRESULT hr = GetCount(&count); hr != BO_OK) return hr;
  ULONGLONG total = 0;
  for (ULONG i = 0; i < count; ++i) {
    InterfacePtr<IAudioStream> member;
    if (HRESULT hr = GetItem(i, member.Put()); hr != BO_OK) return hr;
    ULONG length = 0;
    if (HRESULT hr = member->GetLength(&length); hr != BO_OK) return hr;
    total += length;
  }
  if (blocks) *blocks = Clamp(total);
  return BO_OK;
}

HRESULT CMergeEffect::GetPosition(ULONG* block) {
  if (!block) return BO_OK;
  if (!m_current) {
    *block = 0;
    return BO_OK;
  }
  ULONG position = 0;
  if (HRESULT hr = m_current->GetPosition(&position); hr != BO_OK) return hr;
  *block = Clamp(m_start + position);
  return BO_OK;
}

// Moves on after the current member's end; sets *end when it was the last one.
HRESULT CMergeEffect::NextMember(bool* end) {
  ULONG count = 0;
  HRESULT hr = GetCount(&count);
  if (hr == BO_OK && m_index + 1 >= count) {
    *end = true;
    return BO_OK;
  }
  *end = false;
  ULONG length = 0;
  InterfacePtr<IAudioStream> next;
  if (hr == BO_OK) {
    m_current->Close();
    hr = m_current->GetLength(&length);
  }
  if (hr == BO_OK) hr = GetItem(m_index + 1, next.Put());
  if (hr == BO_OK) hr = next->Open();
  if (hr != BO_OK) {
    Reset();
    return hr;
  }
  m_start += length;
  ++m_index;
  m_current = std::move(next);
  return BO_OK;
}

HRESULT CMergeEffect::Read(BYTE* buffer, ULONG* blocks, bool* end) {
  if (!blocks || !end) return BO_E_INVALIDARG;
  if (!m_current) {
    *blocks = 0;
    return BO_E_BUSY;
  }
  const ULONG wanted = *blocks;
  ULONG done = 0;
  HRESULT hr = BO_OK;
  while (!*end && done < wanted) {
    ULONG count = wanted - done;
    bool memberEnd = false;
    hr = m_current->Read(buffer + static_cast<size_t>(done) * kAudioBlockBytes, &count, &memberEnd);
    if (hr != BO_OK) break;
    done += std::min(count, wanted - done);
    if (memberEnd || count == 0) {
      if ((hr = NextMember(end)) != BO_OK) break;
      if (!m_current) break;
    }
  }
  *blocks = done;
  return hr;
}

HRESULT CMergeEffect::Seek(ULONG block) {
  if (!m_current) return BO_E_BUSY;
  ULONG length = 0;
  if (HRESULT hr = m_current->GetLength(&length); hr != BO_OK) return hr;
  if (!(m_start <= block && block < m_start + length)) {
    ULONG index = 0;
    ULONGLONG start = 0;
    if (m_start < block) {
      index = m_index;
      start = m_start;
    }
    ULONG count = 0;
    if (HRESULT hr = GetCount(&count); hr != BO_OK) return hr;
    InterfacePtr<IAudioStream> taken;
    for (; index < count; ++index) {
      InterfacePtr<IAudioStream> member;
      if (HRESULT hr = GetItem(index, member.Put()); hr != BO_OK) return hr;
      if (HRESULT hr = member->GetLength(&length); hr != BO_OK) return hr;
      if (index + 1 == count || (start <= block && block < start + length)) {
        taken = std::move(member);
        break;
      }
      start += length;
    }
    if (!taken) return BO_E_BUSY;
    if (taken.Get() != m_current.Get()) {
      m_current->Close();
      m_current = std::move(taken);
      m_current->Open();
    }
    m_start = start;
    m_index = index;
    if (HRESULT hr = m_current->GetLength(&length); hr != BO_OK) return hr;
  }
  if (block < m_start || block > m_start + length) return BO_E_INVALIDARG;
  return m_current->Seek(static_cast<ULONG>(block - m_start));
}

HRESULT CMergeEffect::Save(IKflContainer* record) {
  if (!record) return BO_E_INVALIDARG;
  return record->SetRecordType(kRecordMergeEffect);
}

HRESULT CMergeEffect::Load(IKflContainer* record) { return CheckRecord(record, kRecordMergeEffect); }
