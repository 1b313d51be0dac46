#pragma once
// CD-Text routing of an engine audio project and its tracks: the project's "Current CD-Text
// Block Index" selects the block that CD-Text texts set on the project or on any of its tracks
// go to, and are read from. Block 0 lives in the object's own attribute store (so copies and
// listings see it); blocks 1 to 7 live beside it.
//
// Threads: any; the store has its own lock, the current index is atomic.
#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "platform/Types.h"

constexpr ULONG kMaxCdTextBlocks = 8;

// The block selection a project shares with its tracks.
struct CdTextSelection {
  std::atomic<ULONG> current{0};
};

// Whether id is a text that CD-Text holds per block (titles, performers... of disc or track).
bool IsBlockText(ULONG id);
// Whether id is a project value held per block (language code, character code, genre code).
bool IsBlockValue(ULONG id);

class CdTextBlockStore {
 public:
  void SetText(ULONG block, ULONG id, std::u16string text);
  // nullopt when the block has no such text.
  bool GetText(ULONG block, ULONG id, std::u16string* text) const;
  void SetValue(ULONG block, ULONG id, ULONG value);
  bool GetValue(ULONG block, ULONG id, ULONG* value) const;

 private:
  mutable std::mutex m_lock;
  std::map<std::pair<ULONG, ULONG>, std::u16string> m_texts;
  std::map<std::pair<ULONG, ULONG>, ULONG> m_values;
};

// Attribute methods of an engine object whose per-block texts (and, for the project, values)
// follow the selection. Base is the object's attribute base class; Alloc is the object's.
#define ENGINE_CD_TEXT_ROUTING(Base)                                            \
  HRESULT SetString(ULONG id, const char16_t* text) override {                                \
    ULONG block = m_cdTextSelection ? m_cdTextSelection->current.load() : 0;                  \
    if (block == 0 || !IsBlockText(id)) return Base::SetString(id, text);                     \
    m_cdTextBlocks.SetText(block, id, text ? std::u16string(text) : std::u16string());        \
    return BO_OK;                                                                             \
  }                                                                                           \
  HRESULT GetString(ULONG id, char16_t** text) override {                                     \
    ULONG block = m_cdTextSelection ? m_cdTextSelection->current.load() : 0;                  \
    if (block == 0 || !IsBlockText(id)) return Base::GetString(id, text);                     \
    return CopyBlockText(block, id, text);                                                    \
  }                                                                                           \
  HRESULT CopyBlockText(ULONG block, ULONG id, char16_t** text) {                             \
    if (!text) return BO_E_INVALIDARG;                                                        \
    *text = nullptr;                                                                          \
    if (block == 0) return Base::GetString(id, text);                                         \
    std::u16string value;                                                                     \
    if (!m_cdTextBlocks.GetText(block, id, &value)) return BO_E_NOTFOUND;                     \
    auto* out = static_cast<char16_t*>(this->Alloc(static_cast<ULONG>((value.size() + 1) * 2))); \
    if (!out) return BO_E_OUTOFMEMORY;                                                        \
    std::char_traits<char16_t>::copy(out, value.c_str(), value.size() + 1);                   \
    *text = out;                                                                              \
    return BO_OK;                                                                             \
  }                                                                                           \
  std::shared_ptr<CdTextSelection> m_cdTextSelection;                                         \
  CdTextBlockStore m_cdTextBlocks;
