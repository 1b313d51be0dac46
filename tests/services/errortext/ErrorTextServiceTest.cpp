/*
 * Tests the text service twice over: through an interface pointer made from its class id, and
 * through the entry function its module exports. The service hands out raw strings that go back to
 * it through Free, which Take does for the tests. The language follows LANG, or the id passed to
 * GetMessageTextEx, and a text missing in that language is answered in English.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "platform/Module.h"
#include "runtime/ClassIds.h"
#include "runtime/ErrorTextService.h"
#include "runtime/InterfacePtr.h"
#include "runtime/ModuleTable.h"
#include "runtime/ObjectRuntime.h"
#include "runtime/ResultCodes.h"

namespace {

constexpr GUID kUnknownIid = {0x12345678, 0x1234, 0x1234, {1, 2, 3, 4, 5, 6, 7, 8}};

// The service module is found beside the test program, in its component folder.
class ErrorTextServiceTest : public testing::Test {
 protected:
  void SetUp() override {
    ::setenv("LANG", "en_US.UTF-8", 1);
    ::unsetenv("LC_ALL");
    ::unsetenv("LC_MESSAGES");
    ASSERT_EQ(BoCreate<IErrorText>(CLSID_ErrorText, m_service.Put()), BO_OK);
    ASSERT_TRUE(m_service);
  }

  std::u16string Take(char16_t* text) {
    // The copy has to be made before Free, as the text can't be read afterwards. A null text gives
    // an empty string.
    std::u16string copy(text ? text : u"");
    m_service->Free(text);
    return copy;
  }

  InterfacePtr<IErrorText> m_service;
};

TEST_F(ErrorTextServiceTest, KnownCodesAndMessagesAnswerTheirTexts) {
  char16_t* text = nullptr;
  ASSERT_EQ(m_service->GetErrorText(BO_E_CANCELLED, &text), BO_OK);
  EXPECT_EQ(Take(text), u"The operation was cancelled by the user.");
  ASSERT_EQ(m_service->GetMessageText(kMsgCdTrackTitle, &text), BO_OK);
  EXPECT_EQ(Take(text), u"Track %d");
  ASSERT_EQ(m_service->GetMessageTextEx(kMsgDefaultArtist, 0x407, &text), BO_OK);
  EXPECT_EQ(Take(text), u"Unbekannter Interpret");
}

TEST_F(ErrorTextServiceTest, UnknownCodesAnswerNoText) {
  // Starts as a non-null pointer, so the null checks below prove that the service itself clears it
  // on failure.
  char16_t* text = reinterpret_cast<char16_t*>(this);
  EXPECT_NE(m_service->GetErrorText(0x7EADBEEF, &text), BO_OK);
  EXPECT_EQ(text, nullptr);
  EXPECT_NE(m_service->GetMessageText(99999, &text), BO_OK);
  EXPECT_EQ(text, nullptr);
  EXPECT_EQ(m_service->GetErrorText(BO_E_CANCELLED, nullptr), BO_E_INVALIDARG);
}

TEST_F(ErrorTextServiceTest, LanguagesWithoutATextFallBackToEnglish) {
  char16_t* text = nullptr;
  // German has no text for 18; an unknown language id reads English.
  ::setenv("LANG", "de_DE.UTF-8", 1);
  ASSERT_EQ(m_service->GetErrorText(BO_E_NOTHANDLED, &text), BO_OK);
  EXPECT_EQ(Take(text), u"No client handled the request.");
  // The service was created while LANG was English, so a German answer means the language isn't
  // fixed at creation.
  ASSERT_EQ(m_service->GetErrorText(BO_E_CANCELLED, &text), BO_OK);
  EXPECT_EQ(Take(text), u"Der Vorgang wurde vom Benutzer abgebrochen.");
  ASSERT_EQ(m_service->GetMessageTextEx(kMsgDefaultTitle, 0x411, &text), BO_OK);
  EXPECT_EQ(Take(text), u"Audio CD");
}

TEST_F(ErrorTextServiceTest, EntryServesOnlyTheServiceClass) {
  const char* bin = std::getenv("TM_BIN_DIR");
  ASSERT_NE(bin, nullptr);
  plat::ModuleHandle module = plat::LoadModule(std::string(bin) + "/Tallowmere/Tmr20.dll");
  ASSERT_NE(module, nullptr) << plat::LastLoadError();
  auto entry = reinterpret_cast<DllBoGetClassObjectFn>(plat::GetProcAddress(module, "DllBoGetClassObject"));
  ASSERT_NE(entry, nullptr);
  // Non-null at first, to show that a refused request clears it.
  void* out = this;
  EXPECT_EQ(entry(CLSID_DiscMetadata, IErrorText::kIid, &out), BO_E_NOTFOUND);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(entry(CLSID_ErrorText, IErrorText::kIid, nullptr), BO_E_INVALIDARG);
  EXPECT_EQ(entry(CLSID_ErrorText, kUnknownIid, &out), E_NOINTERFACE);
  EXPECT_EQ(out, nullptr);
  ASSERT_EQ(entry(CLSID_ErrorText, IBoUnknown::kIid, &out), BO_OK);
  // Gives back the reference from the entry function. This must come before FreeModule, because
  // Release runs code inside the module.
  static_cast<IBoUnknown*>(out)->Release();
  plat::FreeModule(module);
}

}  // namespace
