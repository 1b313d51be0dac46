#pragma once
// CErrorText: the object of CLSID_ErrorText. Texts come from the catalogs beside the module
// file, loaded on first use per language and kept for the life of the module; any thread may
// call, the catalog cache is guarded by its own lock.
#include <string>

#include "runtime/ErrorTextService.h"
#include "runtime/Object.h"

class CErrorText : public CObject<CErrorText, IErrorText> {
 public:
  static constexpr const char16_t* kClassName = u"CErrorText";

  void* Alloc(ULONG bytes) override;
  HRESULT Free(void* p) override;
  HRESULT GetErrorText(HRESULT code, char16_t** text) override;
  HRESULT GetMessageTextEx(ULONG id, ULONG languageId, char16_t** text) override;
  HRESULT GetMessageText(ULONG id, char16_t** text) override;

 private:
  HRESULT HandOut(const std::u16string* found, char16_t** text);
};

// The language of texts asked for without one: from LC_ALL, LC_MESSAGES or LANG ("de_DE.UTF-8"
// gives "de"); "en" when none names a language.
std::string DefaultLanguageName();
