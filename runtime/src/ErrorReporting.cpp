#include "runtime/ErrorReporting.h"

#include <mutex>

#include "platform/Volumes.h"
#include "platform/Text.h"
#include "runtime/AllocatorBlock.h"
#include "runtime/AttributeIds.h"
#include "runtime/ClassIds.h"
#include "runtime/ErrorTextService.h"
#include "runtime/InterfacePtr.h"
#include "runtime/ProcessGlobal.h"
#include "runtime/ReadAttribute.h"
#include "runtime/Log.h"
#include "runtime/ObjectRuntime.h"
#include "runtime/ResultCodes.h"
#include "runtime/Units.h"
#include "engine/EngineProgress.h"

namespace {


constexpr size_t kFileNameShownMax = 45;
constexpr size_t kFileNameHeadChars = 11;
constexpr size_t kFileNameTailChars = 30;

constinit ProcessGlobal<IErrorText> g_errorText;

// A reference to the service, created on first use; a failed creation is retried next time.
HRESULT AcquireService(InterfacePtr<IErrorText>& out) {
  return g_errorText.Acquire(out, [](IErrorText** made) { return BoCreate<IErrorText>(CLSID_ErrorText, made); });
}

// Runs one query of the service and hands its text to out (when given) on success.
template <class Query>
HRESULT AskService(std::u16string* out, Query query) {
  InterfacePtr<IErrorText> service;
  HRESULT hr = AcquireService(service);
  if (hr != BO_OK) return hr;
  AllocatorBlock<char16_t> text(service.Get());
  hr = query(service.Get(), text.Put());
  if (hr == BO_OK && out) *out = plat::WideFrom(text.Get());
  return hr;
}

}  // namespace

bool WStringEqualNoCase(const std::u16string& a, const std::u16string& b) { return StrEqualNoCase(a, b); }

HRESULT QueryAttributeString(ULONG id, IAttributeContainer* container, std::u16string& out) {
  HRESULT hr = BO_OK;
  auto text = ReadString(container, id, &hr);
  if (hr != BO_OK) return hr;
  out = text.value_or(u"");
  return BO_OK;
}

HRESULT GetErrorText(HRESULT code, std::u16string* out) {
  return AskService(out, [code](IErrorText* s, char16_t** text) { return s->GetErrorText(code, text); });
}

HRESULT GetMessageTextEx(ULONG id, ULONG value, std::u16string* out) {
  return AskService(out, [id, value](IErrorText* s, char16_t** text) { return s->GetMessageTextEx(id, value, text); });
}

HRESULT GetMessageText(ULONG id, std::u16string* out) {
  return AskService(out, [id](IErrorText* s, char16_t** text) { return s->GetMessageText(id, text); });
}

void ReleaseErrorTextService() { g_errorText.Release(); }

HRESULT GetDriveVolumeLabel(char16_t letter, std::u16string* out) {
  std::u16string root{letter, u':', u'\\'};
  auto label = plat::GetVolumeLabel(root);
  if (!label) {
    constexpr DWORD kErrorNotReady = 21;
    LogLevel2(u"Failed to get Volume for drive='%C', dwError=0x%x", static_cast<char>(letter), kErrorNotReady);
    if (out) out->clear();
    return BO_E_WRITEFAILED;
  }
  if (out) *out = label->substr(0, MAX_PATH);
  return BO_OK;
}

std::u16string ProgressFileNameText(std::u16string_view name) {
  std::u16string text = u" ";
  if (name.size() + 1 <= kFileNameShownMax) {
    text += name;
    return text;
  }
  text += name.substr(0, Utf16HeadLength(name, kFileNameHeadChars));
  text += u"...";
  text += name.substr(Utf16TailStart(name, kFileNameTailChars));
  return text;
}

void AddFileNameStringInProgress(const std::u16string& name, IAttributeContainer* progress) {
  if (!progress) return;
  std::u16string text = ProgressFileNameText(name);
  progress->SetString(ATTR_FILE_NAME, text.c_str());
  LogLevel2(u"AddFileNameStringInProgress() %s", text);
}

std::u16string ErrorEntryText(HRESULT code, const char16_t* extra) {
  std::u16string text;
  if (GetErrorText(code, &text) == BO_OK) return text + plat::WideFrom(extra);
  text = plat::FormatW(u"Error 0x%08X", code);
  if (extra && *extra) text += u' ' + plat::WideFrom(extra);
  return text;
}

HRESULT SetErrorText(IProgress* progress, HRESULT code, const char16_t* extra) {
  if (!progress) return BO_E_INVALIDARG;
  InterfacePtr<IAttributeContainer> entry;
  HRESULT hr = progress->AddError(code, entry.Put());
  if (hr != BO_OK || !entry) return hr;
  std::u16string text = ErrorEntryText(code, extra);
  return entry->SetString(ATTR_ERROR_STRING, text.c_str());
}
