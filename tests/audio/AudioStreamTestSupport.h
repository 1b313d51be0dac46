#pragma once
// Set-up shared by the source-stream tests: the default CD-Text language they start with,
// and the codec module registered so the streams find it as the system does.
#include <gtest/gtest.h>


#include "framework/CdText.h"
#include "TestModules.h"

namespace audiotest {

inline ULONG g_defaultLanguage = 9;

inline HRESULT TestDefaultLanguage(ULONG* language) {
  *language = g_defaultLanguage;
  return BO_OK;
}

// Uses g_defaultLanguage as the engine's default language while it lives.
struct DefaultLanguageScope {
  explicit DefaultLanguageScope(ULONG language) {
    g_defaultLanguage = language;
    SetCdTextDefaultLanguageSource(&TestDefaultLanguage);
  }
  ~DefaultLanguageScope() { SetCdTextDefaultLanguageSource(nullptr); }
};

// Whether the codec module was registered for this test binary.
inline bool RegisterCodecModule() { return TestModulesEnvironment::codecRegistered; }

}  // namespace audiotest
