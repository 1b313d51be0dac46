/*
 * Checks how POSIX locale names become Windows language ids, and that the user's defaults follow
 * LANG.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "platform/Locale.h"

using namespace plat;

// Encoding, @ modifier, letter case and the choice of "-" or "_" make no difference. Unknown or
// empty names give 0x0409.
TEST(LocaleTest, LocaleNamesMapToWindowsIds) {
  struct Case {
    const char* name;
    LANGID id;
  } cases[] = {
      {"en_US.UTF-8", 0x0409}, {"de_DE.UTF-8", 0x0407}, {"fr_FR", 0x040C},     {"de_AT.utf8", 0x0C07},
      {"fr_CA.UTF-8", 0x0C0C}, {"zh_TW.UTF-8", 0x0404}, {"zh_CN.GB18030", 0x0804}, {"pt_PT", 0x0816},
      {"pt_BR", 0x0416},       {"es_ES", 0x0C0A},       {"es_AR", 0x2C0A},     {"sv_FI", 0x081D},
      {"nb_NO.UTF-8", 0x0414}, {"de_DE@euro", 0x0407},  {"de-CH", 0x0807},     {"DE_de", 0x0407},
      {"de", 0x0407},          {"de_BE", 0x0407},  // a territory not listed: the language's main one
      {"C", 0x0409},           {"POSIX", 0x0409},       {"C.UTF-8", 0x0409},   {"", 0x0409},
      {"xx_YY", 0x0409},
  };
  for (const Case& c : cases) EXPECT_EQ(LangIdFromLocaleName(c.name), c.id) << c.name;
}

TEST(LocaleTest, UserLocaleComesFromLang) {
  const char* saved = std::getenv("LANG");
  // Copied because setenv may invalidate the pointer from getenv.
  const std::string previous = saved ? saved : "";
  setenv("LANG", "ja_JP.UTF-8", 1);
  EXPECT_EQ(GetUserDefaultLangID(), 0x0411);
  EXPECT_EQ(GetUserDefaultLCID(), 0x0411u);
  unsetenv("LANG");
  EXPECT_EQ(GetUserDefaultLCID(), 0x0409u);
  // If LANG was not set before, the unsetenv above has already restored that state.
  if (saved) setenv("LANG", previous.c_str(), 1);
}
