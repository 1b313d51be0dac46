#pragma once
// AttributeIndex: the attribute store's map from an id to the chain of its records (first and
// last record number), an open-addressing table so that a lookup costs the same on a store of
// ten values as on one of hundreds. Not thread-safe: the store's lock guards it.
#include <cstdint>
#include <vector>

#include "platform/Types.h"

class AttributeIndex {
 public:
  static constexpr uint32_t kNone = UINT32_MAX;
  struct Chain {
    uint32_t first;
    uint32_t last;
  };

  // The chain of id, or null.
  Chain* Find(ULONG id) {
    if (m_slots.empty()) return nullptr;
    for (size_t i = Home(id);; i = (i + 1) & (m_slots.size() - 1)) {
      Slot& slot = m_slots[i];
      if (slot.chain.first == kNone) return nullptr;
      if (slot.id == id) return &slot.chain;
    }
  }

  // The chain of id; a new one {record, record} when id had none (*added set). May throw
  // std::bad_alloc, leaving the index as it was.
  Chain& Insert(ULONG id, uint32_t record, bool* added) {
    if ((m_used + 1) * 4 > m_slots.size()) Grow();
    for (size_t i = Home(id);; i = (i + 1) & (m_slots.size() - 1)) {
      Slot& slot = m_slots[i];
      if (slot.chain.first == kNone) {
        slot = Slot{id, Chain{record, record}};
        ++m_used;
        *added = true;
        return slot.chain;
      }
      if (slot.id == id) {
        *added = false;
        return slot.chain;
      }
    }
  }

  void Clear() {
    std::vector<Slot>().swap(m_slots);
    m_used = 0;
    m_shift = 32;
  }

 private:
  struct Slot {
    ULONG id;
    Chain chain;  // first == kNone: a free slot
  };

  size_t Home(ULONG id) const { return static_cast<uint32_t>(id * 2654435769u) >> m_shift; }

  void Grow() {
    size_t size = m_slots.empty() ? 16 : m_slots.size() * 2;
    std::vector<Slot> old(size, Slot{0, Chain{kNone, kNone}});
    old.swap(m_slots);
    m_shift = 32;
    for (size_t s = size; s > 1; s >>= 1) --m_shift;
    for (const Slot& slot : old) {
      if (slot.chain.first == kNone) continue;
      size_t i = Home(slot.id);
      while (m_slots[i].chain.first != kNone) i = (i + 1) & (size - 1);
      m_slots[i] = slot;
    }
  }

  std::vector<Slot> m_slots;  // a power of two in size, at most a quarter full
  size_t m_used = 0;
  int m_shift = 32;
};
