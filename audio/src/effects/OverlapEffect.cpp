#include "audio/OverlapEffect.h"

#include <algorithm>

#include "audio/PersistText.h"
#include "framework/PersistKeys.h"

// ---------------------------------------------------------------------------------------------
// COverlapEffect

COverlapEffect::COverlapEffect() { m_mixer.AddRef(); }

COverlapEffect::~COverlapEffect() { m_mixer.SetInputs(nullptr, nullptr); }

HRESULT COverlapEffect::SetOverlap(ULONG overlap, ULONG splitOffset) {
  if (HRESULT hr = CheckModifiable(); hr != BO_OK) return hr;
  if (HRESULT hr = m_mixer.SetOverlap(overlap, splitOffset); hr != BO_OK) return hr;
  MarkLevelsStale();
  return BO_OK;
}

HRESULT COverlapEffect::GetOverlap(ULONG* overlap, ULONG* splitOffset) { return m_mixer.GetOverlap(overlap, splitOffset); }

HRESULT COverlapEffect::AttachProxy(IOverlapProxy* proxy, IOverlapConcrete** mixer) {
  m_mixer.SetInputs(nullptr, nullptr);
  if (mixer) *mixer = nullptr;
  if (!proxy) return BO_OK;
  if (!mixer) return E_POINTER;
  m_mixer.AddRef();
  *mixer = &m_mixer;
  return m_mixer.SetInputs(this, proxy);
}

HRESULT COverlapEffect::Open() {
  if (!m_source) return BO_E_NOTREADY;
  if (m_mixer.IsConnected()) {
    if (HRESULT hr = m_mixer.Open(); hr != BO_OK) return hr;
    return m_mixer.GetSplitPoint(&m_length);
  }
  if (HRESULT hr = m_source->Open(); hr != BO_OK) return hr;
  return m_source->GetLength(&m_length);
}

HRESULT COverlapEffect::Close() {
  if (!m_source) return BO_E_NOTREADY;
  m_length = 0;
  return m_mixer.IsConnected() ? m_mixer.Close() : m_source->Close();
}

HRESULT COverlapEffect::GetLength(ULONG* blocks) {
  if (!blocks) return BO_E_INVALIDARG;
  if (m_length != 0) {
    *blocks = m_length;
    return BO_OK;
  }
  if (!m_source) {
    *blocks = 0;
    return BO_E_NOTREADY;
  }
  return m_mixer.IsConnected() ? m_mixer.GetSplitPoint(blocks) : m_source->GetLength(blocks);
}

HRESULT COverlapEffect::Seek(ULONG block) {
  if (!m_source) return BO_E_NOTREADY;
  if (!m_mixer.IsConnected()) return m_source->Seek(block);
  return m_mixer.Seek(std::min(block, m_length));
}

HRESULT COverlapEffect::GetPosition(ULONG* block) {
  if (!block) return BO_E_INVALIDARG;
  if (!m_source) return BO_E_NOTREADY;
  if (!m_mixer.IsConnected()) return m_source->GetPosition(block);
  HRESULT hr = m_mixer.GetPosition(block);
  *block = std::min(*block, m_length);
  return hr;
}

HRESULT COverlapEffect::Read(BYTE* buffer, ULONG* blocks, bool* end) {
  if (!m_source) return BO_E_NOTREADY;
  if (!m_mixer.IsConnected()) return m_source->Read(buffer, blocks, end);
  if (!blocks || !end) return BO_E_INVALIDARG;
  ULONG position = 0;
  if (HRESULT hr = GetPosition(&position); hr != BO_OK) return hr;
  // Never past the split point: what follows it is the next track's.
  *blocks = std::min(*blocks, m_length - position);
  bool mixerEnd = false;
  if (HRESULT hr = m_mixer.Read(buffer, blocks, &mixerEnd); hr != BO_OK) return hr;
  *end = position + *blocks >= m_length;
  return BO_OK;
}

HRESULT COverlapEffect::IsValid(bool* valid) {
  if (!valid || !m_source) return BO_OK;
  if (!m_mixer.IsConnected()) {
    *valid = true;
    return BO_OK;
  }
  m_mixer.IsValid(valid);
  return BO_OK;
}

HRESULT COverlapEffect::Save(IKflContainer* record) {
  if (!record) return BO_E_INVALIDARG;
  record->SetRecordType(kRecordOverlapEffect);
  ULONG overlap = 0, split = 0;
  HRESULT hr = GetOverlap(&overlap, &split);
  if (hr != BO_OK) return hr;
  hr = record->SetLong(key::kOverlapSplit, split);
  if (HRESULT second = record->SetLong(key::kOverlapLength, overlap); hr == BO_OK) hr = second;
  return hr;
}

HRESULT COverlapEffect::Load(IKflContainer* record) {
  if (HRESULT hr = CheckRecord(record, kRecordOverlapEffect); hr != BO_OK) return hr;
  ULONG overlap = 0, split = 0;
  ReadRecordULong(record, key::kOverlapSplit, &split);
  ReadRecordULong(record, key::kOverlapLength, &overlap);
  // A pair the mixer refuses (split beyond overlap) is a damaged record.
  return m_mixer.SetOverlap(overlap, split) == BO_OK ? BO_OK : BO_E_INVALIDARG;
}

// ---------------------------------------------------------------------------------------------
// COverlapProxy

COverlapProxy::~COverlapProxy() { Disconnect(); }

void COverlapProxy::Disconnect() {
  if (m_overlapSource) m_overlapSource->AttachProxy(nullptr, nullptr);
  m_mixer = nullptr;  // before the effect that embeds it
  m_overlapSource = nullptr;
}

HRESULT COverlapProxy::Connect(IBoUnknown* effect) {
  // The reference is kept until the end of the call: Connect(null) may hold the last one.
  InterfacePtr<IOverlapSource> previous = m_overlapSource;
  Disconnect();
  if (!effect) return BO_OK;
  InterfacePtr<IOverlapSource> source;
  if (HRESULT hr = source.QueryFrom(effect); hr != BO_OK) return hr;
  // The overlap of this proxy's own track would read the proxy through itself.
  InterfacePtr<IBoUnknown> mine, theirs;
  InterfacePtr<IAudioSource> effectSource(source);
  if (m_owner && GetOwner(mine.Put()) == BO_OK && effectSource && effectSource->GetOwner(theirs.Put()) == BO_OK &&
      InterfacePtr<IBoUnknown>(mine).Get() == InterfacePtr<IBoUnknown>(theirs).Get()) {
    return BO_E_INVALIDARG;
  }
  InterfacePtr<IOverlapConcrete> mixer;
  HRESULT hr = source->AttachProxy(this, mixer.Put());
  if (hr != BO_OK) return hr;
  m_overlapSource = std::move(source);
  m_mixer = std::move(mixer);
  bool valid = true;
  if (IsValid(&valid) == BO_OK && !valid) m_overlapSource->SetOverlap(0, 0);
  return BO_OK;
}

HRESULT COverlapProxy::Open() {
  if (!m_source) return BO_E_NOTREADY;
  if (!m_mixer) return m_source->Open();
  if (HRESULT hr = m_mixer->Open(); hr != BO_OK) return hr;
  if (HRESULT hr = Seek(0); hr != BO_OK) {
    m_mixer->Close();
    return hr;
  }
  return BO_OK;
}

HRESULT COverlapProxy::Close() {
  if (!m_source) return BO_E_NOTREADY;
  return m_mixer ? m_mixer->Close() : m_source->Close();
}

HRESULT COverlapProxy::GetLength(ULONG* blocks) {
  if (!m_source) return BO_E_NOTREADY;
  if (!m_mixer) return m_source->GetLength(blocks);
  ULONG total = 0, split = 0;
  if (HRESULT hr = m_mixer->GetLength(&total); hr != BO_OK) return hr;
  if (HRESULT hr = m_mixer->GetSplitPoint(&split); hr != BO_OK) return hr;
  if (blocks) *blocks = total > split ? total - split : 0;
  return BO_OK;
}

HRESULT COverlapProxy::Seek(ULONG block) {
  if (!m_source) return BO_E_NOTREADY;
  if (!m_mixer) return m_source->Seek(block);
  ULONG split = 0;
  if (HRESULT hr = m_mixer->GetSplitPoint(&split); hr != BO_OK) return hr;
  return m_mixer->Seek(static_cast<ULONG>(std::min<ULONGLONG>(ULONGLONG{block} + split, 0xFFFFFFFFu)));
}

HRESULT COverlapProxy::GetPosition(ULONG* block) {
  if (!m_source) return BO_E_NOTREADY;
  if (!m_mixer) return m_source->GetPosition(block);
  ULONG position = 0, split = 0;
  if (HRESULT hr = m_mixer->GetPosition(&position); hr != BO_OK) return hr;
  if (HRESULT hr = m_mixer->GetSplitPoint(&split); hr != BO_OK) return hr;
  if (block) *block = position > split ? position - split : 0;
  return BO_OK;
}

HRESULT COverlapProxy::Read(BYTE* buffer, ULONG* blocks, bool* end) {
  if (!m_source) return BO_E_NOTREADY;
  return m_mixer ? m_mixer->Read(buffer, blocks, end) : m_source->Read(buffer, blocks, end);
}

HRESULT COverlapProxy::IsValid(bool* valid) {
  if (!valid) return BO_E_BUSY;
  if (!m_source) return BO_OK;
  if (!m_mixer) {
    *valid = true;
    return BO_OK;
  }
  m_mixer->IsValid(valid);
  return BO_OK;
}

HRESULT COverlapProxy::Save(IKflContainer* record) {
  if (!record) return BO_E_INVALIDARG;
  return record->SetRecordType(kRecordOverlapProxy);
}
