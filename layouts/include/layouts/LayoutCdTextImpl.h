#pragma once
// CLayoutCdTextImpl<Derived, IMain, Others...>: the CD-Text level of a layout, on the shared
// CD-Text container (audio/CdText.h: one block per language, the routing of the CD-Text ids
// to the current language's block, the block map under its own lock).
//
// Here the host decides where the current language lives: the routed calls and CopyCdText read
// and write AttrCdTextLanguage through the object's own attribute methods (the most derived
// version), which keep it in this level's store unless a derived class routes it elsewhere.
// What this level adds to the container:
//  - CopyCdText copies the CD-Text of the source and its language blocks only, never the
//    source's other (private) attributes;
//  - a block's language cannot be rewritten through a routed set (BO_E_ATTRIBUTELOCKED).
//
// Threads: any, as the container.
#include <iterator>

#include "audio/CdText.h"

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

  // The source's CD-Text values held outside its blocks, then each of its language blocks
  // (added here through the object's own AddLanguageBlock); the current language stays. A
  // null source gives 1. The first failure is answered; the other languages are still copied.
  HRESULT CopyCdText(ICdTextContainer* source) override {
    IMain* self = static_cast<IMain*>(this);
    const ULONG current = self->GetLong(AttrCdTextLanguage);
    HRESULT result = source ? CopyCdTextFrom(source) : BO_E_BUSY;
    self->SetLong(AttrCdTextLanguage, current);
    return result;
  }

 private:
  HRESULT CopyCdTextFrom(ICdTextContainer* source) {
    // CD-Text the source keeps outside its language blocks.
    static constexpr ULONG kOwnTexts[] = {ATTR_BARCODE};
    HRESULT result = BO_OK;
    for (ULONG id : kOwnTexts) {
      char16_t* text = nullptr;
      if (source->GetString(id, &text) != BO_OK || !text) continue;
      HRESULT hr = static_cast<IMain*>(this)->SetString(id, text);
      source->Free(text);
      if (result == BO_OK) result = hr;
    }
    ULONG* languages = nullptr;
    ULONG count = 0;
    if (HRESULT hr = source->GetLanguages(&languages, &count); hr != BO_OK) return hr;
    static constexpr ULONG kBlockOwnIds[] = {AttrCdTextBlockLanguage};
    for (ULONG i = 0; i < count; ++i) {
      InterfacePtr<IAttributeContainer> from;
      InterfacePtr<IAttributeContainer> to;
      HRESULT hr = source->GetLanguageBlock(languages[i], from.Put());
      if (hr == BO_OK) hr = static_cast<Derived*>(this)->AddLanguageBlock(languages[i], to.Put());
      if (hr == BO_OK) hr = CopyAttributesExcept(from.Get(), to.Get(), kBlockOwnIds);
      if (result == BO_OK) result = hr;
    }
    source->Free(languages);
    return result;
  }
};
