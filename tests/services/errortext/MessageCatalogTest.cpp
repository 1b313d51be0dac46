/*
 * Checks the parser that turns catalog text into error texts and message texts, and the mapping
 * from language ids to language names. Small catalogs written in the tests cover the line format
 * and the encoding. The last test reads the shipped English catalog from the source tree and
 * requires a text for every code and id it lists.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "MessageCatalog.h"
#include "runtime/ErrorTextService.h"
#include "runtime/ResultCodes.h"

namespace {

std::string ReadSourceFile(const std::string& relative) {
  const char* root = std::getenv("TM_SOURCE_DIR");
  // Binary mode passes line ends to the parser unchanged. A file that can't be opened yields an
  // empty string, which callers see as missing texts.
  std::ifstream in(std::string(root ? root : ".") + "/" + relative, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(MessageCatalogTest, ReadsEntriesAndSkipsWhatIsNotOne) {
  MessageCatalog catalog = MessageCatalog::Parse(
      "# comment\r\n"
      "E 0x30000001 Generic\r\n"
      "E 7 Cancelled\\nby you\n"
      "M 500 Track %d\n"
      "M 500 Second text is ignored\n"
      "X 1 unknown kind\n"
      "E zz not a number\n"
      "E 0x1FFFFFFFF too large\n"
      "M 501\n"
      "\n"
      "M 502 Ends without a line end");
  ASSERT_NE(catalog.ErrorText(BO_E_GENERIC), nullptr);
  // The line ends in a carriage return and a line feed, and neither may stay in the text.
  EXPECT_EQ(*catalog.ErrorText(BO_E_GENERIC), u"Generic");
  ASSERT_NE(catalog.ErrorText(7), nullptr);
  // The catalog line holds a backslash followed by an n; the parser turns the pair into one line
  // feed.
  EXPECT_EQ(*catalog.ErrorText(7), u"Cancelled\nby you");
  EXPECT_EQ(*catalog.MessageText(500), u"Track %d");
  EXPECT_EQ(catalog.MessageText(501), nullptr);
  EXPECT_EQ(*catalog.MessageText(502), u"Ends without a line end");
  EXPECT_EQ(catalog.ErrorText(1), nullptr);
  // The two kinds are looked up separately: 7 exists as an E entry but not as a message.
  EXPECT_EQ(catalog.MessageText(7), nullptr);
}

TEST(MessageCatalogTest, TextsAreUtf8) {
  MessageCatalog catalog = MessageCatalog::Parse("M 501 Unbekannter K\xC3\xBCnstler \xF0\x9F\x8E\xB5\n");
  ASSERT_NE(catalog.MessageText(501), nullptr);
  // The last character lies above U+FFFF, so its four UTF-8 bytes become two char16_t units.
  EXPECT_EQ(*catalog.MessageText(501), u"Unbekannter Künstler \U0001F3B5");
}

TEST(MessageCatalogTest, LanguageIdsMapByPrimaryLanguage) {
  EXPECT_EQ(LanguageNameOf(0x409).value_or(""), "en");
  // The low ten bits of an id hold the primary language: 0x409 and 0x809 both give 9, 0x407 gives
  // 7 and 0x411 gives 17.
  EXPECT_EQ(LanguageNameOf(0x809).value_or(""), "en");
  EXPECT_EQ(LanguageNameOf(0x407).value_or(""), "de");
  EXPECT_FALSE(LanguageNameOf(0x411).has_value());
}

TEST(MessageCatalogTest, ShippedEnglishCatalogAnswersWhatTheSystemAsks) {
  MessageCatalog catalog = MessageCatalog::Parse(ReadSourceFile("services/errortext/catalog/Tmr20.en.msg"));
  for (ULONG id : {kMsgVerifyContentMismatch, kMsgVerifySizeMismatch, kMsgVerifyDateMismatch, kMsgCdTrackTitle,
                   kMsgDefaultArtist, kMsgDefaultTitle}) {
    EXPECT_NE(catalog.MessageText(id), nullptr) << id;
  }
  for (HRESULT code : {BO_E_BUSY, BO_E_OUTOFMEMORY, BO_E_NOTFOUND, BO_E_INVALIDARG, BO_E_NOTIMPLEMENTED,
                       BO_E_NOTCREATED, BO_E_CANCELLED, BO_E_WRITEFAILED, BO_E_NOTREADY, BO_E_THREAD,
                       BO_E_NOTHANDLED, BO_E_MOREDISCS, BO_E_GENERIC, BO_E_CLIENTNOTREGISTERED, BO_E_NOTHINGTOCACHE,
                       BO_E_WRONGDISC, BO_E_NOCODEC, BO_E_NODECODER, BO_E_NOTAUDIOTRACK, BO_E_OTHERDISC,
                       BO_E_SOURCEREAD, BO_E_WAVEOUT, BO_E_VERIFYCONTENT, BO_E_VERIFYSIZE,
                       BO_E_VERIFYDATE, CRYPT_E_BADPASSWORD, CRYPT_E_WRONGPASSWORD, CRYPT_E_DECRYPT, E_FAIL,
                       E_NOINTERFACE, E_POINTER}) {
    EXPECT_NE(catalog.ErrorText(code), nullptr) << std::hex << code;
  }
  // The track title is a format with exactly one number.
  ASSERT_NE(catalog.MessageText(kMsgCdTrackTitle), nullptr);
  EXPECT_NE(catalog.MessageText(kMsgCdTrackTitle)->find(u"%d"), std::u16string::npos);
}

}  // namespace
