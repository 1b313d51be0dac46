#pragma once
// IErrorText: the error-text service (CLSID_ErrorText), a sibling module that answers the texts
// of result codes and message numbers from a message catalog per language. Every text it hands
// out with result BO_OK is freed through the service's own ISharedAllocator::Free; a code or
// message without a text answers nonzero and hands out nothing.
#include "runtime/AttributeContainer.h"

struct IErrorText : ISharedAllocator {
  using Base = ISharedAllocator;
  static constexpr GUID kIid = {0xB0568ACA, 0x8DCB, 0x41FE, {0x89, 0x7C, 0x6E, 0x4B, 0x1D, 0xF6, 0x37, 0xEA}};
  // The text of a result code in the service's default language.
  virtual HRESULT GetErrorText(HRESULT code, char16_t** text) = 0;
  // The text of a message number in the language given as a Windows language id (0: the
  // default language); a language without the message falls back to English.
  virtual HRESULT GetMessageTextEx(ULONG id, ULONG languageId, char16_t** text) = 0;
  // The text of a message number in the default language.
  virtual HRESULT GetMessageText(ULONG id, char16_t** text) = 0;
};

// Message numbers the system asks the service for.
constexpr ULONG kMsgVerifyContentMismatch = 450;  // format with one path
constexpr ULONG kMsgVerifySizeMismatch = 451;     // format with one path
constexpr ULONG kMsgVerifyDateMismatch = 452;     // format with one path
constexpr ULONG kMsgCdTrackTitle = 500;           // format with one track number
constexpr ULONG kMsgDefaultArtist = 501;
constexpr ULONG kMsgDefaultTitle = 502;
