/*
 * Finds the texts for result codes and message numbers and hands out copies of them. A request
 * settles on a language, from the environment or a Windows language id; Lookup asks that
 * language's catalog and then the English one, and HandOut copies the text into memory that the
 * caller returns through Free. The catalogs are shared by all objects of the class.
 */
#include "ErrorText.h"

#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <vector>

#include "MessageCatalog.h"
#include "platform/FileApi.h"
#include "platform/Module.h"
#include "platform/Paths.h"
#include "runtime/ResultCodes.h"

namespace {

constexpr const char* kFallbackLanguage = "en";

std::string CatalogFolder() {
  // The address of this very function identifies the module, so the folder is that of the module
  // file and not of the host program.
  std::string module = plat::ModulePathOf(reinterpret_cast<const void*>(&CatalogFolder));
  size_t slash = module.rfind('/');
  return slash == std::string::npos ? std::string(".") : module.substr(0, slash);
}

// Catalogs by language name; a language whose file is missing is kept as an empty catalog.
const MessageCatalog& Catalog(const std::string& language) {
  static std::mutex lock;
  static std::map<std::string, MessageCatalog> catalogs;
  // Held during the file read too, so two threads cannot load the same language twice. The
  // returned reference outlives the lock: map entries do not move when others are added, and none
  // is changed or erased.
  std::lock_guard guard(lock);
  auto it = catalogs.find(language);
  if (it != catalogs.end()) return it->second;
  MessageCatalog catalog;
  std::vector<uint8_t> bytes;
  if (plat::ReadWholeFileW(plat::ToWindowsPath(CatalogFolder() + "/Tmr20." + language + ".msg"), &bytes) == 0) {
    catalog = MessageCatalog::Parse(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  }
  return catalogs.emplace(language, std::move(catalog)).first->second;
}

// The fallback works for single texts: if the German catalog lacks one number, only that number
// comes back in English.
template <class Find>
const std::u16string* Lookup(const std::string& language, Find find) {
  if (const std::u16string* text = find(Catalog(language))) return text;
  if (language != kFallbackLanguage) return find(Catalog(kFallbackLanguage));
  return nullptr;
}

}  // namespace

std::string DefaultLanguageName() {
  // The first variable that is set and not empty decides, even if it names no two-letter language:
  // with LC_ALL=C and LANG=de_DE the result is "en".
  for (const char* variable : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* value = std::getenv(variable);
    if (!value || !*value) continue;
    std::string name;
    for (const char* p = value; *p && *p != '_' && *p != '.' && *p != '@'; ++p) {
      if (*p < 'A' || (*p > 'Z' && *p < 'a') || *p > 'z') return kFallbackLanguage;
      // Setting bit 0x20 makes an ASCII capital small, 'D' (0x44) becoming 'd' (0x64); the test
      // above lets only letters through.
      name += static_cast<char>(*p | 0x20);
    }
    if (name.size() != 2) return kFallbackLanguage;
    return name;
  }
  return kFallbackLanguage;
}

// malloc(0) may return null, which a caller would take for a lack of memory.
void* CErrorText::Alloc(ULONG bytes) { return std::malloc(bytes ? bytes : 1); }

HRESULT CErrorText::Free(void* p) {
  std::free(p);
  return BO_OK;
}

HRESULT CErrorText::HandOut(const std::u16string* found, char16_t** text) {
  if (!text) return BO_E_INVALIDARG;
  *text = nullptr;
  if (!found) return BO_E_NOTFOUND;
  auto* copy = static_cast<char16_t*>(Alloc(static_cast<ULONG>((found->size() + 1) * sizeof(char16_t))));
  if (!copy) return BO_E_OUTOFMEMORY;
  std::memcpy(copy, found->c_str(), (found->size() + 1) * sizeof(char16_t));
  *text = copy;
  return BO_OK;
}

HRESULT CErrorText::GetErrorText(HRESULT code, char16_t** text) {
  return HandOut(Lookup(DefaultLanguageName(), [code](const MessageCatalog& c) { return c.ErrorText(code); }), text);
}

HRESULT CErrorText::GetMessageTextEx(ULONG id, ULONG languageId, char16_t** text) {
  std::string language = DefaultLanguageName();
  // Id 0 asks for the default language. An id without a catalog name goes to English, not to the
  // language of the environment.
  if (languageId != 0) language = LanguageNameOf(languageId).value_or(kFallbackLanguage);
  return HandOut(Lookup(language, [id](const MessageCatalog& c) { return c.MessageText(id); }), text);
}

HRESULT CErrorText::GetMessageText(ULONG id, char16_t** text) { return GetMessageTextEx(id, 0, text); }
