#include "projectfile/BlobTable.h"

#include "projectfile/ByteCursor.h"

using legacy::CByteCursor;

std::unique_ptr<CBlobTable> CreateBlobTable(bool folderRecords) {
  if (folderRecords) return std::make_unique<CRecordListBlob>();
  return std::make_unique<CStringListBlob>();
}

std::string CStringListBlob::ItemText(ULONG index) const {
  return index < m_items.size() ? m_items[index] : std::string();
}

void CStringListBlob::Clear() {
  m_items.clear();
  m_current.clear();
  m_currentIndex = -1;
}

size_t CStringListBlob::Load(const uint8_t* bytes, size_t size) {
  Clear();
  CByteCursor cursor(bytes, size);
  uint32_t count = 0;
  if (!cursor.U32(count)) return 0;
  // Every item takes its length word and at least four bytes more.
  if (!cursor.CountFits(count, 8)) return 0;
  for (uint32_t i = 0; i < count; ++i) {
    uint32_t n = 0;
    if (!cursor.U32(n) || static_cast<uint64_t>(n) + 4 > cursor.Remaining()) {
      Clear();
      return 0;
    }
    m_items.push_back(legacy::TextUpToZero(cursor.Here(), n + 4));
    cursor.Skip(n + 4);
  }
  m_currentIndex = static_cast<LONG>(count) - 1;
  if (count) m_current = m_items.back();
  return cursor.Position();
}

std::string CRecordListBlob::ItemText(ULONG index) const {
  // Names of the parent chain, from the top. Load refuses chains with a cycle; the walk is
  // bounded by the table's size all the same.
  std::vector<const CKeyedRecord*> chain;
  while (index != kNoParent && index < m_records.size() && chain.size() <= m_records.size()) {
    chain.push_back(m_records[index].get());
    index = m_records[index]->value;
  }
  if (chain.size() > m_records.size()) return {};
  std::string text;
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) text += (*it)->name;
  return text;
}

void CRecordListBlob::Clear() {
  m_records.clear();
  m_byName.clear();
}

size_t CRecordListBlob::Load(const uint8_t* bytes, size_t size) {
  Clear();
  CByteCursor cursor(bytes, size);
  uint32_t count = 0;
  if (!cursor.U32(count)) return 0;
  // A record takes at least its name length, parent index and pair count.
  if (!cursor.CountFits(count, 12)) return 0;
  auto readName = [&cursor](std::string& text) {
    uint32_t n = 0;
    if (!cursor.PeekU32(n) || n >= kBadKeyLength) return false;
    return cursor.NarrowText(text);
  };
  for (uint32_t i = 0; i < count; ++i) {
    auto record = std::make_unique<CKeyedRecord>();
    uint32_t pairs = 0;
    bool ok = readName(record->name) && cursor.U32(record->value) && cursor.U32(pairs) && cursor.CountFits(pairs, 8);
    for (uint32_t p = 0; ok && p < pairs; ++p) {
      std::string key;
      uint32_t value = 0;
      ok = readName(key) && cursor.U32(value);
      if (ok) record->pairs.emplace(std::move(key), value);
    }
    if (!ok) {
      Clear();
      return 0;
    }
    m_byName.emplace(record->name, m_records.size());
    m_records.push_back(std::move(record));
  }
  // A parent chain that comes back to itself names no folder: refuse the table. Each record
  // is walked once: 0 not seen, 1 on the chain being walked, 2 known to end.
  std::vector<uint8_t> state(m_records.size(), 0);
  std::vector<size_t> chain;
  for (size_t i = 0; i < m_records.size(); ++i) {
    chain.clear();
    ULONG index = static_cast<ULONG>(i);
    while (index != kNoParent && index < m_records.size() && state[index] != 2) {
      if (state[index] == 1) {
        Clear();
        return 0;
      }
      state[index] = 1;
      chain.push_back(index);
      index = m_records[index]->value;
    }
    for (size_t c : chain) state[c] = 2;
  }
  return cursor.Position();
}
