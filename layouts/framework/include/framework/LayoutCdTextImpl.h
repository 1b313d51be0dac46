#pragma once
// CLayoutCdTextImpl<Derived, IMain, Others...>: the CD-Text level of a layout, on the shared
// CD-Text container (framework/CdText.h: one block per language, the routing of the CD-Text ids
// to the current language's block, the block map under its own lock).
//
// Here the host decides where the current language lives: the routed calls and CopyCdText read
// and write AttrCdTextLanguage through the object's own attribute methods (the most derived
// version), which keep it in this level's store unless a derived class routes it elsewhere.
// What this level adds to the container:
//  - a block's language cannot be rewritten through a routed set (BO_E_ATTRIBUTELOCKED).
//
// Threads: any, as the container.
#include <iterator>

#include "framework/CdText.h"

template <class Derived, class IMain, class... Others>
class CLayoutCdTextImpl : public CCdTextImpl<Derived, IMain, Others...> {
  using Container = CCdTextImpl<Derived, IMain, Others...>;

 public:
  using MainInterface = IMain;

  // The current language, as the object itself answers it.
  virtual ULONG CurrentLanguage() { return static_cast<IMain*>(this)->GetLong(AttrCdTextLanguage); }

  ULONG GetLong(ULONG id) override {
    if (!IsCdTextLongId(id)) return Container::GetLong(id);
    auto block = this->Block(CurrentLanguage());
    return block ? block->GetLong(id) : 0;
  }
  HRESULT SetLong(ULONG id, ULONG value) override {
    if (id == AttrCdTextBlockLanguage) return BO_E_ATTRIBUTELOCKED;
    if (!IsCdTextLongId(id)) return Container::SetLong(id, value);
    auto block = this->Block(CurrentLanguage());
    return block ? block->SetLong(id, value) : BO_E_BUSY;
  }
  HRESULT GetString(ULONG id, char16_t** text) override {
    if (!IsCdTextStringId(id)) return Container::GetString(id, text);
    auto block = this->Block(CurrentLanguage());
    return block ? block->GetString(id, text) : BO_E_BUSY;
  }
  HRESULT SetString(ULONG id, const char16_t* text) override {
    if (!IsCdTextStringId(id)) return Container::SetString(id, text);
    auto block = this->Block(CurrentLanguage());
    return block ? block->SetString(id, text) : BO_E_BUSY;
  }
};
