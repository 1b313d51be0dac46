#pragma once
// The name index of a layout tree: nodes by a 64-bit key (the hash of parent and folded name),
// in one open-addressed table of (key, node) slots probed linearly. An insert takes no
// allocation of its own and the tree's end frees one block, where a node-based hash map
// allocates and frees once per name. Several nodes may share a key (a hash collision, two
// names the owner lets through); FindIf visits each of them. Removed slots are marked and
// dropped at the next growth.
//
// Threads: none of its own; the tree's lock guards it.
#include <cstdint>
#include <vector>

class CLayoutNode;

class NodeNameIndex {
 public:
  void Insert(uint64_t key, CLayoutNode* node) {
    if ((m_used + 1) * 10 > m_slots.size() * 7) Grow();
    Slot& slot = m_slots[FreeSlotFor(key)];
    if (!slot.node) ++m_used;
    slot = {key, node};
    ++m_live;
  }

  void Erase(uint64_t key, const CLayoutNode* node) {
    if (m_slots.empty()) return;
    for (size_t i = Home(key);; i = (i + 1) & Mask()) {
      Slot& slot = m_slots[i];
      if (!slot.node) return;
      if (slot.key == key && slot.node == node) {
        slot.node = Erased();
        --m_live;
        return;
      }
    }
  }

  // Every name gone at once, with the table's block.
  void Clear() {
    std::vector<Slot>().swap(m_slots);
    m_shift = 64;
    m_used = 0;
    m_live = 0;
  }

  // The first node of key for which match(node) holds, or null.
  template <class Match>
  CLayoutNode* FindIf(uint64_t key, Match&& match) const {
    if (m_slots.empty()) return nullptr;
    for (size_t i = Home(key);; i = (i + 1) & Mask()) {
      const Slot& slot = m_slots[i];
      if (!slot.node) return nullptr;
      if (slot.key == key && slot.node != Erased() && match(slot.node)) return slot.node;
    }
  }

 private:
  struct Slot {
    uint64_t key = 0;
    CLayoutNode* node = nullptr;  // not owned; null: never used, Erased(): removed
  };
  static CLayoutNode* Erased() { return reinterpret_cast<CLayoutNode*>(alignof(void*)); }
  size_t Mask() const { return m_slots.size() - 1; }
  // Fibonacci hashing spreads keys whose low bits agree.
  size_t Home(uint64_t key) const { return static_cast<size_t>((key * 0x9E3779B97F4A7C15ull) >> m_shift); }

  size_t FreeSlotFor(uint64_t key) const {
    size_t i = Home(key);
    while (m_slots[i].node && m_slots[i].node != Erased()) i = (i + 1) & Mask();
    return i;
  }

  // Twice the live names' room (at least 16 slots), the removed ones dropped.
  void Grow() {
    size_t size = 16;
    while (size * 7 < (m_live + 1) * 20) size *= 2;
    std::vector<Slot> old(size);
    old.swap(m_slots);
    m_shift = 64;
    for (size_t s = size; s > 1; s >>= 1) --m_shift;
    m_used = 0;
    for (const Slot& slot : old) {
      if (!slot.node || slot.node == Erased()) continue;
      m_slots[FreeSlotFor(slot.key)] = slot;
      ++m_used;
    }
  }

  std::vector<Slot> m_slots;
  unsigned m_shift = 64;
  size_t m_used = 0;  // slots holding a node or marked removed
  size_t m_live = 0;  // slots holding a node
};
