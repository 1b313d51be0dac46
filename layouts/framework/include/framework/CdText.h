#pragma once
// CD-Text for several languages: one attribute container per language, of which the current
// one receives and answers the CD-Text attributes set on the object itself. CCdTextImpl is the
// level between an object's attribute forwarding and its own class; the source streams, the
// tracks and the audio layout use the same template.
//
//   class CStream : public CCdTextImpl<CStream, IAudioSource, IPersistItem, ICdTextContainer>
//
// Threads: any. The map of language blocks is guarded by its own lock; each block and the
// object's store lock their own calls. No call into a block is made under the map's lock.
#include <map>
#include <mutex>
#include <vector>

#include "runtime/AllocatorBlock.h"
#include "runtime/AttributeIds.h"
#include "runtime/PrivateAttributeIds.h"
#include "runtime/AttributeContainerConcreate.h"
#include "runtime/AttributeForwarder.h"
#include "runtime/CdTextContainer.h"
#include "runtime/InterfacePtr.h"
#include "runtime/MakeObject.h"
#include "runtime/PlatformWrappers.h"
#include "runtime/ReadAttribute.h"
#include "runtime/ResultCodes.h"

// Where new CD-Text containers learn the default language: the recording engine's root
// object ("Default Language ID") unless a test sets another source.
using CdTextDefaultLanguageSource = HRESULT (*)(ULONG* language);
void SetCdTextDefaultLanguageSource(CdTextDefaultLanguageSource source);
HRESULT CdTextDefaultLanguage(ULONG* language);

// Whether id is a CD-Text attribute that the current language's block holds.
bool IsCdTextLongId(ULONG id);
bool IsCdTextStringId(ULONG id);

template <class Derived, class I, class... Others>
class CCdTextImpl : public CAttributeForwarder<Derived, I, Others...> {
  using Forwarder = CAttributeForwarder<Derived, I, Others...>;

 public:
  // Throws the result code when the default language cannot be had or its block not made;
  // MakeObject answers it.
  CCdTextImpl() {
    ULONG language = kLanguageEnglish;
    if (HRESULT hr = CdTextDefaultLanguage(&language); hr != BO_OK) throw hr;
    language &= kLanguageMask;
    if (HRESULT hr = AddLanguageBlock(language, nullptr); hr != BO_OK) throw hr;
    if (language != kLanguageEnglish) AddLanguageBlock(kLanguageEnglish, nullptr);
    Forwarder::SetLong(ATTR_DEFAULT_LANGUAGE_ID, language);
    Forwarder::SetLong(AttrCdTextLanguage, language);
  }

  // --- routing of the CD-Text attributes to the current language's block ---
  ULONG GetLong(ULONG id) override {
    if (!IsCdTextLongId(id)) return Forwarder::GetLong(id);
    auto block = CurrentBlock();
    return block ? block->GetLong(id) : 0;
  }
  HRESULT SetLong(ULONG id, ULONG value) override {
    if (id == AttrCdTextLanguage) return Forwarder::SetLong(id, value & kLanguageMask);
    if (!IsCdTextLongId(id)) return Forwarder::SetLong(id, value);
    auto block = CurrentBlock();
    return block ? block->SetLong(id, value) : BO_E_BUSY;
  }
  HRESULT GetString(ULONG id, char16_t** text) override {
    if (!IsCdTextStringId(id)) return Forwarder::GetString(id, text);
    auto block = CurrentBlock();
    return block ? block->GetString(id, text) : BO_E_BUSY;
  }
  HRESULT SetString(ULONG id, const char16_t* text) override {
    if (!IsCdTextStringId(id)) return Forwarder::SetString(id, text);
    auto block = CurrentBlock();
    return block ? block->SetString(id, text) : BO_E_BUSY;
  }
  HRESULT GetLongArray(ULONG id, ULONG** values, ULONG* count) override {
    if (id != AttrCdTextLanguages) return Forwarder::GetLongArray(id, values, count);
    if (!values || !count) return BO_E_BUSY;
    return GetLanguages(values, count);
  }
  HRESULT SetLongArray(ULONG id, const ULONG* values, ULONG count) override {
    if (id != AttrCdTextLanguages) return Forwarder::SetLongArray(id, values, count);
    if (count != 0 && !values) return BO_E_INVALIDARG;
    for (ULONG i = 0; i < count; ++i) {
      if (HRESULT hr = AddLanguageBlock(values[i], nullptr); hr != BO_OK) return hr;
    }
    return BO_OK;
  }

  // --- ICdTextContainer ---
  // The CD-Text of the source and its language blocks, never the source's other (private)
  // attributes: a copied track must not inherit another track's level analysis. The current
  // language stays. The first failure is answered; the other languages are still copied.
  // The language is read and written through the object's own methods, so a host that keeps
  // it elsewhere is served.
  HRESULT CopyCdText(ICdTextContainer* source) override {
    I* self = static_cast<I*>(this);
    const ULONG current = self->GetLong(AttrCdTextLanguage);
    HRESULT result = source ? CopyFrom(source) : BO_E_BUSY;
    self->SetLong(AttrCdTextLanguage, current);
    return result;
  }
  HRESULT GetLanguages(ULONG** languages, ULONG* count) override {
    if (!languages || !count) return BO_E_BUSY;
    std::vector<ULONG> list = Languages();
    *count = static_cast<ULONG>(list.size());
    *languages = nullptr;
    if (list.empty()) return BO_OK;
    *languages = static_cast<ULONG*>(this->Alloc(static_cast<ULONG>(list.size() * sizeof(ULONG))));
    if (!*languages) return BO_E_OUTOFMEMORY;
    std::copy(list.begin(), list.end(), *languages);
    return BO_OK;
  }
  HRESULT RemoveAllLanguages() override {
    std::map<ULONG, InterfacePtr<IAttributeContainer>> dropped;
    {
      std::lock_guard guard(m_blocksLock);
      dropped.swap(m_blocks);
    }
    return BO_OK;
  }
  HRESULT GetLanguageBlock(ULONG language, IAttributeContainer** block) override {
    auto found = Block(language);
    if (!found) return BO_E_CLIENTNOTREGISTERED;
    if (!block) return BO_OK;
    return found.CopyTo(block);
  }
  HRESULT AddLanguageBlock(ULONG language, IAttributeContainer** block) override {
    language &= kLanguageMask;
    if (block) *block = nullptr;
    InterfacePtr<CAttributeContainerConcreate> created;
    if (!Block(language)) {
      if (MakeObject<CAttributeContainerConcreate>(created.Put()) != BO_OK) return BO_E_BUSY;
      created->SetLong(AttrCdTextBlockLanguage, language);
      std::lock_guard guard(m_blocksLock);
      m_blocks.emplace(language, created);  // a block added meanwhile by another thread stays
    }
    return block ? Block(language).CopyTo(block) : BO_OK;
  }
  HRESULT RemoveLanguageBlock(ULONG language) override {
    InterfacePtr<IAttributeContainer> dropped;
    std::lock_guard guard(m_blocksLock);
    auto it = m_blocks.find(language & kLanguageMask);
    if (it == m_blocks.end()) return BO_E_BUSY;
    dropped = std::move(it->second);
    m_blocks.erase(it);
    return BO_OK;
  }

 protected:
  InterfacePtr<IAttributeContainer> Block(ULONG language) const {
    std::lock_guard guard(m_blocksLock);
    auto it = m_blocks.find(language & kLanguageMask);
    return it == m_blocks.end() ? InterfacePtr<IAttributeContainer>() : it->second;
  }
  InterfacePtr<IAttributeContainer> CurrentBlock() { return Block(Forwarder::GetLong(AttrCdTextLanguage)); }
  std::vector<ULONG> Languages() const {
    std::lock_guard guard(m_blocksLock);
    std::vector<ULONG> list;
    for (const auto& entry : m_blocks) list.push_back(entry.first);
    return list;
  }

 private:
  HRESULT CopyFrom(ICdTextContainer* source) {
    // CD-Text the source keeps outside its language blocks.
    static constexpr ULONG kOwnTexts[] = {ATTR_BARCODE};
    HRESULT result = BO_OK;
    for (ULONG id : kOwnTexts) {
      auto text = ReadString(source, id);
      if (!text) continue;
      HRESULT hr = static_cast<I*>(this)->SetString(id, text->c_str());
      if (result == BO_OK) result = hr;
    }
    AllocatorBlock<ULONG> languages(source);
    ULONG count = 0;
    if (HRESULT hr = source->GetLanguages(languages.Put(), &count); hr != BO_OK) return hr;
    static constexpr ULONG kBlockOwnIds[] = {AttrCdTextBlockLanguage};
    for (ULONG i = 0; i < count; ++i) {
      InterfacePtr<IAttributeContainer> from;
      InterfacePtr<IAttributeContainer> to;
      HRESULT hr = source->GetLanguageBlock(languages[i], from.Put());
      if (hr == BO_OK) hr = static_cast<Derived*>(this)->AddLanguageBlock(languages[i], to.Put());
      if (hr == BO_OK) hr = CopyAttributesExcept(from.Get(), to.Get(), kBlockOwnIds);
      if (result == BO_OK) result = hr;
    }
    return result;
  }

  mutable std::mutex m_blocksLock;
  std::map<ULONG, InterfacePtr<IAttributeContainer>> m_blocks;
};
