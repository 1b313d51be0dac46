/*
 * Turns a locale name such as "de_AT.UTF-8" into a Windows language id by searching one fixed
 * table. The name loses its encoding and modifier, is split into language and territory, and both
 * are brought to the table's letter case. An exact pair wins, then the language's first entry,
 * then kDefaultLangId. The user's default runs the LANG variable through the same lookup and reads
 * it anew on every call, so nothing is cached; the locale id is the same number.
 */
#include "platform/Locale.h"

#include <cstdlib>
#include <string>

namespace plat {

namespace {

// The language is stored in lower and the territory in upper case, because the lookup compares
// exactly after converting its input. In an id the low 10 bits are the language and the bits above
// them the variant: 0x0C07 (de, AT) is language 0x07, variant 3.
struct LocaleEntry {
  const char* language;
  const char* territory;  // the first entry of a language is its main territory
  LANGID id;
};

// Windows locale ids of the languages and territories the system has texts for, and of
// the common others.
constexpr LocaleEntry kLocales[] = {
    {"ar", "SA", 0x0401}, {"ar", "IQ", 0x0801}, {"ar", "EG", 0x0C01}, {"ar", "LY", 0x1001},
    {"ar", "DZ", 0x1401}, {"ar", "MA", 0x1801}, {"ar", "TN", 0x1C01}, {"ar", "OM", 0x2001},
    {"ar", "YE", 0x2401}, {"ar", "SY", 0x2801}, {"ar", "JO", 0x2C01}, {"ar", "LB", 0x3001},
    {"ar", "KW", 0x3401}, {"ar", "AE", 0x3801}, {"ar", "BH", 0x3C01}, {"ar", "QA", 0x4001},
    {"bg", "BG", 0x0402}, {"ca", "ES", 0x0403},
    {"zh", "CN", 0x0804}, {"zh", "TW", 0x0404}, {"zh", "HK", 0x0C04}, {"zh", "SG", 0x1004},
    {"zh", "MO", 0x1404},
    {"cs", "CZ", 0x0405}, {"da", "DK", 0x0406},
    {"de", "DE", 0x0407}, {"de", "CH", 0x0807}, {"de", "AT", 0x0C07}, {"de", "LU", 0x1007},
    {"de", "LI", 0x1407},
    {"el", "GR", 0x0408},
    {"en", "US", 0x0409}, {"en", "GB", 0x0809}, {"en", "AU", 0x0C09}, {"en", "CA", 0x1009},
    {"en", "NZ", 0x1409}, {"en", "IE", 0x1809}, {"en", "ZA", 0x1C09}, {"en", "JM", 0x2009},
    {"en", "BZ", 0x2809}, {"en", "TT", 0x2C09}, {"en", "ZW", 0x3009}, {"en", "PH", 0x3409},
    {"en", "IN", 0x4009}, {"en", "MY", 0x4409}, {"en", "SG", 0x4809},
    {"es", "ES", 0x0C0A}, {"es", "MX", 0x080A}, {"es", "GT", 0x100A}, {"es", "CR", 0x140A},
    {"es", "PA", 0x180A}, {"es", "DO", 0x1C0A}, {"es", "VE", 0x200A}, {"es", "CO", 0x240A},
    {"es", "PE", 0x280A}, {"es", "AR", 0x2C0A}, {"es", "EC", 0x300A}, {"es", "CL", 0x340A},
    {"es", "UY", 0x380A}, {"es", "PY", 0x3C0A}, {"es", "BO", 0x400A}, {"es", "SV", 0x440A},
    {"es", "HN", 0x480A}, {"es", "NI", 0x4C0A}, {"es", "PR", 0x500A}, {"es", "US", 0x540A},
    {"fi", "FI", 0x040B},
    {"fr", "FR", 0x040C}, {"fr", "BE", 0x080C}, {"fr", "CA", 0x0C0C}, {"fr", "CH", 0x100C},
    {"fr", "LU", 0x140C}, {"fr", "MC", 0x180C},
    {"he", "IL", 0x040D}, {"hu", "HU", 0x040E}, {"is", "IS", 0x040F},
    {"it", "IT", 0x0410}, {"it", "CH", 0x0810},
    {"ja", "JP", 0x0411}, {"ko", "KR", 0x0412},
    {"nl", "NL", 0x0413}, {"nl", "BE", 0x0813},
    {"nb", "NO", 0x0414}, {"no", "NO", 0x0414}, {"nn", "NO", 0x0814},
    {"pl", "PL", 0x0415},
    {"pt", "BR", 0x0416}, {"pt", "PT", 0x0816},
    {"ro", "RO", 0x0418}, {"ru", "RU", 0x0419}, {"hr", "HR", 0x041A}, {"sk", "SK", 0x041B},
    {"sq", "AL", 0x041C},
    {"sv", "SE", 0x041D}, {"sv", "FI", 0x081D},
    {"th", "TH", 0x041E}, {"tr", "TR", 0x041F}, {"id", "ID", 0x0421}, {"uk", "UA", 0x0422},
    {"be", "BY", 0x0423}, {"sl", "SI", 0x0424}, {"et", "EE", 0x0425}, {"lv", "LV", 0x0426},
    {"lt", "LT", 0x0427}, {"vi", "VN", 0x042A}, {"hi", "IN", 0x0439}, {"ms", "MY", 0x043E},
};

// Changes ASCII letters only, so the result does not depend on the process's C locale.
std::string Lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  return out;
}

std::string Upper(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
  return out;
}

}  // namespace

LANGID LangIdFromLocaleName(std::string_view name) {
  name = name.substr(0, name.find_first_of(".@"));
  size_t separator = name.find_first_of("_-");
  const std::string language = Lower(name.substr(0, separator));
  // Without a separator the territory must stay empty: npos + 1 wraps to 0, and the whole name
  // would be taken as the territory.
  const std::string territory = separator == std::string_view::npos ? std::string() : Upper(name.substr(separator + 1));
  const LocaleEntry* main = nullptr;
  for (const LocaleEntry& entry : kLocales) {
    if (language != entry.language) continue;
    if (territory == entry.territory) return entry.id;
    // No return here, as an exact pair may still follow: "de_AT" passes DE and CH first, while
    // "de_XX" ends with DE, 0x0407.
    if (!main) main = &entry;
  }
  return main ? main->id : kDefaultLangId;
}

// An unset LANG gives the default at once; "C" or an empty value gets there through the lookup, as
// no entry has that language.
LANGID GetUserDefaultLangID() {
  const char* lang = std::getenv("LANG");
  return lang ? LangIdFromLocaleName(lang) : kDefaultLangId;
}

LCID GetUserDefaultLCID() { return GetUserDefaultLangID(); }

}  // namespace plat
