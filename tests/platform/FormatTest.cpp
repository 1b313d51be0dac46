/*
 * Pins the exact output of the printf-style formatters, wide and narrow. Most cases are rows of
 * one table, which FormatRow passes to FormatWideArgs; the other tests go through the FormatW and
 * FormatA templates. In a wide format %s takes UTF-16 text and %S narrow text, and a narrow format
 * swaps the two. Missing arguments, null strings and unknown specifiers have a fixed result as
 * well.
 */
#include <gtest/gtest.h>

#include <clocale>

#include "platform/Format.h"
#include "platform/Text.h"
#include "support/CommaLocale.h"

using namespace plat;

namespace {

struct Row {
  std::u16string format;
  std::vector<FormatArg> args;
  std::u16string expected;
};

// The length of an initializer list is fixed at compile time, hence one call for each count. A row
// with a fifth argument would lose it silently, so a longer row needs a new case here.
std::u16string FormatRow(const Row& row) {
  // The formatter takes an initializer list; rows hold up to four arguments.
  const auto& a = row.args;
  switch (a.size()) {
    case 0: return FormatWideArgs(row.format, {});
    case 1: return FormatWideArgs(row.format, {a[0]});
    case 2: return FormatWideArgs(row.format, {a[0], a[1]});
    case 3: return FormatWideArgs(row.format, {a[0], a[1], a[2]});
    default: return FormatWideArgs(row.format, {a[0], a[1], a[2], a[3]});
  }
}

// Typed nulls, so that a row can pass a null wide or narrow string; a bare nullptr carries no
// character type.
const char16_t* const kNullWide = nullptr;
const char* const kNullNarrow = nullptr;

}  // namespace

// Integers are cut to the size the specifier names, then read as signed or unsigned. %hd keeps 16
// bits, so 70000 gives 70000 - 65536 = 4464; %hhd keeps 8, so 200 gives 200 - 256 = -56.
TEST(FormatTest, WideSpecifiersTable) {
  // Width counts the sign, so %03d of -5 is "-05", while precision counts digits only, so %+.3d of
  // 5 is "+005". A negative * width means left alignment. Zero with precision 0 prints nothing,
  // except that %#.0o keeps its one "0". Precision also cuts the "(null)" text. 2.25 is exact in
  // binary, and the tie at one decimal goes to the even digit, 2.2.
  const Row rows[] = {
      {u"plain text", {}, u"plain text"},
      {u"100%%", {}, u"100%"},
      {u"%d|%i", {42, -7}, u"42|-7"},
      {u"%u", {-1}, u"4294967295"},
      {u"%x %X", {255u, 255u}, u"ff FF"},
      {u"%o", {8}, u"10"},
      {u"%02d:%02d", {5, 17}, u"05:17"},
      {u"%03d", {-5}, u"-05"},
      {u"%07d", {123}, u"0000123"},
      {u"%3.3d", {7}, u"007"},
      {u"%.2d", {5}, u"05"},
      {u"%.2x", {10}, u"0a"},
      {u"%.0d", {0}, u""},
      {u"%08X", {0xBEEFu}, u"0000BEEF"},
      {u"%02X", {0xABCu}, u"ABC"},
      {u"%-5d|", {42}, u"42   |"},
      {u"%+d % d", {3, 3}, u"+3  3"},
      {u"%#x %#X %#o %#x", {255, 255, 8, 0}, u"0xff 0XFF 010 0"},
      {u"%5s|", {u"ab"}, u"   ab|"},
      {u"%-5s|", {u"ab"}, u"ab   |"},
      {u"%.3s", {u"abcdef"}, u"abc"},
      {u"%*d|%-*d|", {4, 1, 3, 2}, u"   1|2  |"},
      {u"%*d|", {-4, 1}, u"1   |"},
      {u"%.*s", {2, u"abcdef"}, u"ab"},
      {u"%s", {u"wide"}, u"wide"},
      {u"%S", {"narrow \xC3\xA9"}, u"narrow \u00E9"},
      {u"%hs|%ls|%ws", {"n", u"w", u"w"}, u"n|w|w"},
      {u"%s", {kNullWide}, u"(null)"},
      {u"%S", {kNullNarrow}, u"(null)"},
      {u"%s", {}, u"(null)"},  // missing argument
      {u"%.3s", {kNullWide}, u"(nu"},
      {u"%c%C", {u'W', 'n'}, u"Wn"},
      {u"%C", {'\xE9'}, u"\u00E9"},  // a single narrow character reads as the system code page
      {u"%3c|", {u'x'}, u"  x|"},
      {u"%I64d", {INT64_MIN}, u"-9223372036854775808"},
      {u"%I64u", {UINT64_MAX}, u"18446744073709551615"},
      {u"%I64x %I64X", {0x1234567890ABCDEFull, 0x1234567890ABCDEFull}, u"1234567890abcdef 1234567890ABCDEF"},
      {u"%lld %llu", {-1ll, 5ull}, u"-1 5"},
      {u"%d", {0x100000001ll}, u"1"},          // without a size prefix the argument is an int
      {u"%ld", {0x1FFFFFFFFll}, u"-1"},        // long is 32 bits, as on Windows
      {u"%hd %hu %hhu", {70000, -1, 257}, u"4464 65535 1"},
      {u"%p", {reinterpret_cast<void*>(0x12FF7C)}, u"000000000012FF7C"},
      {u"%p", {nullptr}, u"0000000000000000"},
      {u"%f", {1.5}, u"1.500000"},
      {u"%.2f", {3.14159}, u"3.14"},
      {u"%8.3f|", {-2.5}, u"  -2.500|"},
      {u"%e", {12345.678}, u"1.234568e+04"},
      {u"%g %g", {0.0001, 1e20}, u"0.0001 1e+20"},
      {u"%5.1f%%", {99.94}, u" 99.9%"},
      {u"%n%d", {nullptr, 4}, u"4"},  // %n never writes through its argument
      {u"%q %", {}, u"%q %"},          // unknown and unfinished specifiers stay as they are
      {u"%d %d", {1}, u"1 0"},
      {u"%I32d|%Iu|%zu|%jd", {-1, 1ull << 40, 7u, -3ll}, u"-1|1099511627776|7|-3"},
      {u"%hhd|%-08d|%+.3d|% d", {200, 42, 5, -5}, u"-56|42      |+005|-5"},
      {u"%#o|%#.0o|%.0x", {0, 0, 0}, u"0|0|"},
      {u"%05s|%-05s|", {u"ab", u"ab"}, u"000ab|ab   |"},  // Windows pads strings with zeros too
      {u"%E|%G|%+.1f", {1234.5, 0.00001234, 2.25}, u"1.234500E+03|1.234E-05|+2.2"},
      {u"%.3a", {1.0}, u"0x1.000p+0"},
      {u"%s and %S", {u"\U0001F3B5", "x"}, u"\U0001F3B5 and x"},
      {u"%.1s|", {u"\U0001F3B5"}, u"|"},  // precision never splits a surrogate pair
  };
  // EXPECT lets the remaining rows run after a failure, and the printed format tells which row
  // failed.
  for (const Row& row : rows) EXPECT_EQ(FormatRow(row), row.expected) << Utf16ToUtf8(row.format);
}

TEST(FormatTest, NarrowFormatSwapsTheStringKinds) {
  EXPECT_EQ(FormatA("%s-%S", "narrow", u"wide"), "narrow-wide");
  EXPECT_EQ(FormatA("%c%C", 'n', u'\u00E9'), "n\xC3\xA9");
  // Width counts characters, not UTF-8 bytes: the first string is 3 characters in 5 bytes and gets
  // 3 spaces to reach 6. In the second, precision cuts to "ab" before the width pads it to 5.
  EXPECT_EQ(FormatA("%-6s|%5.2s|", "\xC3\xA9t\xC3\xA9", "abc"), "\xC3\xA9t\xC3\xA9   |   ab|");
  EXPECT_EQ(FormatA("%08X %I64u", 0xABCDu, 1ull << 40), "0000ABCD 1099511627776");
  EXPECT_EQ(FormatA("%s", static_cast<const char*>(nullptr)), "(null)");
}

TEST(FormatTest, TemplatesTakeStringsAndEnums) {
  enum Code : uint32_t { kCode = 0x30000001 };
  std::u16string wide = u"CDataLayout";
  std::string narrow = "file.cpp";
  // String objects are passed without c_str(), and the enum prints as its underlying number.
  EXPECT_EQ(FormatW(u"%s at line: %d of file: %S, retVal=0x%x", wide, 12, narrow, kCode),
            u"CDataLayout at line: 12 of file: file.cpp, retVal=0x30000001");
}

TEST(FormatTest, OutsideTextIsNeverReadAsFormat) {
  const std::u16string outside = u"100% %s %n %d";
  // Inserted text is not scanned again. A second pass would turn its %s into "(null)" and its %d
  // into 0.
  EXPECT_EQ(FormatW(u"name: %s", outside), u"name: 100% %s %n %d");
}

TEST(FormatTest, DoublesWrittenInTheCLocale) {
  tmtest::ScopedCommaLocale comma;
  if (!comma.Active()) GTEST_SKIP() << "no locale with a decimal comma available";
  // Without this probe the checks below would also pass if the locale had not taken effect, and so
  // prove nothing.
  char probe[16];
  std::snprintf(probe, sizeof probe, "%.2f", 1.5);
  ASSERT_STREQ(probe, "1,50");  // the process locale really writes a comma
  EXPECT_EQ(FormatW(u"%.2f", 3.14159), u"3.14");
  EXPECT_EQ(FormatA("%f|%g|%e", 0.5, 2.5, 1.0), "0.500000|2.5|1.000000e+00");
}
