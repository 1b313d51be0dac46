#pragma once
// The CD-Text container as other modules see it: an object's CD-Text kept in one attribute
// block per language. Readers (the disc-metadata service) list the languages and read each
// block's texts; the implementation lives with the layouts (framework/CdText.h).
#include "runtime/AttributeContainer.h"

struct ICdTextContainer : IAttributeContainer {
  using Base = IAttributeContainer;
  static constexpr GUID kIid = {0x5A979D41, 0x7FA1, 0x4624, {0x92, 0x53, 0xE1, 0x4C, 0x95, 0x47, 0xF7, 0xBF}};
  virtual HRESULT CopyCdText(ICdTextContainer* source) = 0;                             // 33
  // The languages that have a block, in ascending order; the list is allocated through the
  // object's allocator (Alloc) and freed by the caller with Free.
  virtual HRESULT GetLanguages(ULONG** languages, ULONG* count) = 0;                     // 34
  virtual HRESULT RemoveAllLanguages() = 0;                                              // 35
  // The block of a language (its texts under the CD-Text attribute ids); the caller owns the
  // reference it gets. A language without a block answers BO_E_CLIENTNOTREGISTERED.
  virtual HRESULT GetLanguageBlock(ULONG language, IAttributeContainer** block) = 0;     // 36
  virtual HRESULT AddLanguageBlock(ULONG language, IAttributeContainer** block) = 0;     // 37
  virtual HRESULT RemoveLanguageBlock(ULONG language) = 0;                               // 38
};

constexpr ULONG kLanguageMask = 0x3FF;  // the primary language of a Windows language id
constexpr ULONG kLanguageEnglish = 9;
