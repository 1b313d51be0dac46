#pragma once
// Readable errors and file names for the user: texts of the error-text service, the error text
// of a failed operation on a progress object's error entry, the name of the file being worked
// on, the volume label of a drive, and two wide-string helpers.
//
// The error-text service is one module global, created on the first call of a wrapper (from
// whatever thread comes first, serialised; retried after a failure), held by each call while it
// runs, and released by ReleaseErrorTextService when the library is unloaded.
#include <string>
#include <string_view>

#include "platform/Format.h"
#include "runtime/AttributeContainer.h"
#include "runtime/SharedHelpers.h"

struct IProgress;

// Longest text FormatWString produces; longer results are cut there.
constexpr size_t kFormatWStringMaxChars = 1u << 20;

// out = the formatted text (the formatter's Windows wide-printf meanings), cut at
// kFormatWStringMaxChars without splitting a surrogate pair; empty when formatting fails.
template <class... A>
void FormatWString(std::u16string& out, std::u16string_view format, const A&... args) {
  out.clear();
  try {
    std::u16string text = plat::FormatW(format, args...);
    text.resize(Utf16HeadLength(text, kFormatWStringMaxChars));
    out = std::move(text);
  } catch (...) {
    out.clear();
  }
}

bool WStringEqualNoCase(const std::u16string& a, const std::u16string& b);

// IAttributeContainer::GetString; on success out gets the text (freed through the container),
// on failure the code is returned and out stays as it was.
HRESULT QueryAttributeString(ULONG id, IAttributeContainer* container, std::u16string& out);

// Texts of the error-text service: the service's result (or the creation's failure); out, when
// given, is set only on success.
HRESULT GetErrorText(HRESULT code, std::u16string* out = nullptr);
HRESULT GetMessageTextEx(ULONG id, ULONG value, std::u16string* out = nullptr);
HRESULT GetMessageText(ULONG id, std::u16string* out = nullptr);
// Clears the service global, then releases it (the library's detach calls this).
void ReleaseErrorTextService();

// The volume label of the drive "<letter>:\": 0 and the label; 9, an empty string and a log
// line when the drive has no volume.
HRESULT GetDriveVolumeLabel(char16_t letter, std::u16string* out = nullptr);

// Shows a blank and the name as the progress object's "File Name"; a name of more than 44
// characters is shown as its first 11, "..." and its last 30 (surrogate pairs kept whole).
void AddFileNameStringInProgress(const std::u16string& name, IAttributeContainer* progress);
// The text AddFileNameStringInProgress shows.
std::u16string ProgressFileNameText(std::u16string_view name);

// Adds the code to the progress object's error list and sets the entry's "Error String" to the
// service's text of the code followed by the extra text; when the service has no text, to
// "Error 0x%08X" and, after a blank, the extra text. 4 for a null progress; else the setter's
// result, or AddError's result when it gives no entry.
HRESULT SetErrorText(IProgress* progress, HRESULT code, const char16_t* extra = nullptr);
// The text SetErrorText stores.
std::u16string ErrorEntryText(HRESULT code, const char16_t* extra);
