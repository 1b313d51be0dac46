#pragma once
// Helpers of the layout-level tests (framework and audio layout): plain attribute containers,
// the start language of new CD-Text containers, and a container's language list.
#include <vector>

#include "framework/CdText.h"
#include "runtime/AllocatorBlock.h"
#include "runtime/AttributeContainerConcreate.h"
#include "runtime/InterfacePtr.h"
#include "runtime/MakeObject.h"

namespace leveltest {

// A container with nothing but attributes, for list items and copy sources.
inline InterfacePtr<IAttributeContainer> Item() {
  InterfacePtr<CAttributeContainerConcreate> item;
  MakeObject<CAttributeContainerConcreate>(item.Put());
  return item;
}

// The start language of new CD-Text containers in these tests.
inline ULONG g_startLanguage = 0x407;
inline HRESULT StartLanguage(ULONG* language) {
  *language = g_startLanguage;
  return BO_OK;
}

struct LanguageSource {
  explicit LanguageSource(ULONG language) {
    g_startLanguage = language;
    SetCdTextDefaultLanguageSource(&StartLanguage);
  }
  ~LanguageSource() { SetCdTextDefaultLanguageSource(nullptr); }
};

inline std::vector<ULONG> Languages(ICdTextContainer* object) {
  AllocatorBlock<ULONG> languages(object);
  ULONG count = 0;
  object->GetLanguages(languages.Put(), &count);
  return std::vector<ULONG>(languages.Get(), languages.Get() + (languages ? count : 0));
}

}  // namespace leveltest
