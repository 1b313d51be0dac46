#include "audio/AudioEffectCollection.h"

#include <algorithm>

#include "runtime/ResultCodes.h"

HRESULT CAudioEffectColection::GetCount(ULONG* count) {
  std::lock_guard guard(m_lock);
  if (count) *count = static_cast<ULONG>(m_effects.size());
  return BO_OK;
}

HRESULT CAudioEffectColection::Insert(ULONG position, IAudioEffect* effect) {
  if (!effect) return E_FAIL;
  std::lock_guard guard(m_lock);
  if (position == 0xFFFFFFFFu) position = static_cast<ULONG>(m_effects.size());
  if (position > m_effects.size()) return E_FAIL;
  m_effects.insert(m_effects.begin() + position, InterfacePtr<IAudioEffect>(effect));
  return BO_OK;
}

HRESULT CAudioEffectColection::RemoveAt(ULONG index) {
  InterfacePtr<IAudioEffect> dropped;  // released after the lock
  std::lock_guard guard(m_lock);
  if (index >= m_effects.size()) return E_FAIL;
  dropped = std::move(m_effects[index]);
  m_effects.erase(m_effects.begin() + index);
  return BO_OK;
}

HRESULT CAudioEffectColection::Move(ULONG from, ULONG to) {
  std::lock_guard guard(m_lock);
  if (m_effects.empty() || from >= m_effects.size()) return E_FAIL;
  if (to != 0xFFFFFFFFu && to >= m_effects.size()) return E_FAIL;
  InterfacePtr<IAudioEffect> effect = std::move(m_effects[from]);
  m_effects.erase(m_effects.begin() + from);
  if (to == 0xFFFFFFFFu || to > m_effects.size()) to = static_cast<ULONG>(m_effects.size());
  m_effects.insert(m_effects.begin() + to, std::move(effect));
  return BO_OK;
}

HRESULT CAudioEffectColection::GetItem(ULONG index, IAudioEffect** effect) {
  if (!effect) return E_FAIL;
  *effect = nullptr;
  std::lock_guard guard(m_lock);
  if (index >= m_effects.size()) return E_FAIL;
  return m_effects[index].CopyTo(effect);
}

std::vector<InterfacePtr<IAudioEffect>> CAudioEffectColection::Snapshot() const {
  std::lock_guard guard(m_lock);
  return m_effects;
}

HRESULT CAudioEffectColection::Sort() {
  std::vector<InterfacePtr<IAudioEffect>> effects = Snapshot();
  std::vector<std::pair<ULONG, InterfacePtr<IAudioEffect>>> keyed;
  keyed.reserve(effects.size());
  for (auto& effect : effects) {
    ULONG type = 0;
    if (HRESULT hr = effect->GetEffectType(&type); hr != BO_OK) return hr;
    keyed.emplace_back(type, std::move(effect));
  }
  std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<InterfacePtr<IAudioEffect>> sorted;
  sorted.reserve(keyed.size());
  for (auto& entry : keyed) sorted.push_back(std::move(entry.second));
  std::lock_guard guard(m_lock);
  if (sorted.size() == m_effects.size()) m_effects.swap(sorted);  // a concurrent edit wins
  return BO_OK;
}
