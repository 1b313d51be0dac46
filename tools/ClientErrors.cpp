// Texts for the client's messages, from the error-text service.
#include <string>

#include "platform/Text.h"
#include "platform/Types.h"
#include "runtime/AllocatorBlock.h"
#include "runtime/ClassIds.h"
#include "runtime/ErrorTextService.h"
#include "runtime/InterfacePtr.h"
#include "runtime/ObjectRuntime.h"
#include "runtime/ResultCodes.h"

namespace {

// Runs one query of a new service object; the text as UTF-8, empty when there is none.
template <class Query>
std::string AskService(Query query) {
  InterfacePtr<IErrorText> service;
  if (BoCreate<IErrorText>(CLSID_ErrorText, service.Put()) != BO_OK || !service) return {};
  AllocatorBlock<char16_t> text(service.Get());
  if (query(service.Get(), text.Put()) != BO_OK || !text) return {};
  return plat::Utf16ToUtf8(text.Get());
}

}  // namespace

std::string ErrorTextFor(HRESULT code) {
  return AskService([code](IErrorText* s, char16_t** text) { return s->GetErrorText(code, text); });
}

std::string MessageTextFor(ULONG id, ULONG languageId) {
  return AskService([id, languageId](IErrorText* s, char16_t** text) { return s->GetMessageTextEx(id, languageId, text); });
}
