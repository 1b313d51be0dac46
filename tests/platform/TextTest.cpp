/*
 * Checks the conversions between UTF-8, UTF-16 and Windows-1252, comparison without regard to
 * case, and the number parsers. The two kinds of conversion treat bad input differently: between
 * the Unicode forms it becomes U+FFFD, while text that does not fit the code page gives no result
 * at all. The parsers stop at the first character that does not belong to the number and can
 * report how many they used, where 0 means that no number was found. Many checks are tables of
 * input and expected result.
 */
#include <gtest/gtest.h>

#include "platform/Text.h"
#include "support/CommaLocale.h"

using namespace plat;

TEST(TextTest, Utf8AndUtf16RoundTrip) {
  // Holds characters of one, two, three and four bytes. The four-byte one becomes a surrogate
  // pair, so 11 bytes correspond to 6 UTF-16 units.
  const std::string utf8 = "A\xC3\xA9\xE2\x82\xAC\xF0\x9F\x8E\xB5z";  // A é € 🎵 z
  const std::u16string utf16 = u"A\u00E9\u20AC\U0001F3B5z";
  EXPECT_EQ(Utf8ToUtf16(utf8), utf16);
  EXPECT_EQ(Utf16ToUtf8(utf16), utf8);
  EXPECT_EQ(Utf8ToUtf16(""), u"");
}

TEST(TextTest, BrokenInputBecomesReplacementCharacters) {
  // In these cases each broken byte gives its own U+FFFD: E2 82 before an x gives two. The
  // literals are split because a hex escape would otherwise take in a following letter such as b.
  struct Case {
    std::string input;
    std::u16string expected;
  } cases[] = {
      {"a\xFF" "b", u"a\uFFFDb"},            // byte that never starts a sequence
      {"a\xC3", u"a\uFFFD"},                 // sequence cut at the end
      {"\xC0\xAF", u"\uFFFD\uFFFD"},         // overlong "/"
      {"\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},  // encoded surrogate
      {"\xE2\x82" "x", u"\uFFFD\uFFFDx"},    // continuation missing
  };
  for (const Case& c : cases) EXPECT_EQ(Utf8ToUtf16(c.input), c.expected) << c.input;
  // A surrogate without its partner also becomes U+FFFD, which is EF BF BD in UTF-8.
  EXPECT_EQ(Utf16ToUtf8(std::u16string{u'a', char16_t(0xD800), u'b'}), "a\xEF\xBF\xBD" "b");
  EXPECT_EQ(Utf16ToUtf8(std::u16string{char16_t(0xDC00)}), "\xEF\xBF\xBD");
}

TEST(TextTest, Windows1252BothWaysAndLosslessCheck) {
  // E9 has the same value in Unicode, but 80 and 9F do not: they stand for U+20AC and U+0178, so a
  // plain widening of bytes would fail here.
  const std::string bytes = "Caf\xE9 \x80 \x9F";
  const std::u16string text = u"Caf\u00E9 \u20AC \u0178";
  EXPECT_EQ(Cp1252ToUtf16(bytes), text);
  ASSERT_TRUE(Utf16ToCp1252(text).has_value());
  EXPECT_EQ(*Utf16ToCp1252(text), bytes);
  // The five undefined bytes map to the C1 controls of the same value and back.
  EXPECT_EQ(Cp1252ToUtf16("\x81\x8D"), std::u16string(u"\u0081\u008D"));
  EXPECT_EQ(Utf16ToCp1252(u"\u0081\u008D"), std::optional<std::string>("\x81\x8D"));
  // Text the code page cannot hold is refused, never approximated.
  EXPECT_FALSE(Utf16ToCp1252(u"pass\u0416word").has_value());
  EXPECT_FALSE(Utf16ToCp1252(u"\U0001F3B5").has_value());
  // A lone surrogate is refused here, not replaced as in the conversion to UTF-8.
  EXPECT_FALSE(Utf16ToCp1252(std::u16string{u'x', char16_t(0xD800)}).has_value());
  EXPECT_EQ(Utf16ToCp1252(u""), std::optional<std::string>(""));
}

TEST(TextTest, NullTolerantHelpers) {
  EXPECT_EQ(WideLength(nullptr), 0u);
  EXPECT_EQ(WideLength(u"abc"), 3u);
  EXPECT_EQ(WideFrom(nullptr), u"");
  EXPECT_EQ(WideFrom(u"abc"), u"abc");
}

TEST(TextTest, CaseInsensitiveComparison) {
  struct Case {
    std::u16string a, b;
    int sign;
  } cases[] = {
      {u"LAYOUT.kfl", u"layout.KFL", 0},
      {u"\u00C4rger", u"\u00E4RGER", 0},     // Latin-1
      {u"\u0416\u0401", u"\u0436\u0451", 0},  // Cyrillic
      {u"abc", u"abd", -1},
      {u"abd", u"ABC", 1},
      {u"ab", u"abc", -1},
      {u"", u"", 0},
      {u"Stra\u00DFe", u"STRASSE", 1},  // simple folding: sharp s stays one letter
  };
  for (const Case& c : cases) {
    int result = CompareNoCase(c.a, c.b);
    // Only the sign of the result is promised, so it is reduced to -1, 0 or 1 before comparing.
    EXPECT_EQ((result > 0) - (result < 0), c.sign) << Utf16ToUtf8(c.a) << " / " << Utf16ToUtf8(c.b);
  }
  EXPECT_EQ(CompareNoCase(std::string_view("Tm20.DLL"), std::string_view("tm20.dll")), 0);
  // The narrow overload reads UTF-8 and folds beyond ASCII: C3 A9 and C3 89 are the two cases of
  // one letter.
  EXPECT_EQ(CompareNoCase(std::string_view("\xC3\xA9t\xC3\xA9"), std::string_view("\xC3\x89T\xC3\x89")), 0);
  EXPECT_EQ(ToUpper(u"tr\u00E4ck 01"), u"TR\u00C4CK 01");
  EXPECT_EQ(ToLower(u"TR\u00C4CK 01"), u"tr\u00E4ck 01");
}

TEST(TextTest, IntegerParsing) {
  size_t used = 0;
  // The count includes the leading blanks: two of them and the three characters of -42 make 5.
  EXPECT_EQ(ParseInt64(u"  -42xyz", 10, &used), -42);
  EXPECT_EQ(used, 5u);
  EXPECT_EQ(ParseInt64(u"+7"), 7);
  EXPECT_EQ(ParseInt64(u"ff", 16), 255);
  // Base 0 takes the base from the prefix, so 0x1F is read as hexadecimal.
  EXPECT_EQ(ParseInt64(u"0x1F", 0), 31);
  EXPECT_EQ(ParseInt64(u"9223372036854775807"), INT64_MAX);
  EXPECT_EQ(ParseInt64(u"99999999999999999999"), INT64_MAX);  // saturates like the C runtime
  EXPECT_EQ(ParseInt64(u"abc", 10, &used), 0);
  // The count tells a text without a number from one that really says 0.
  EXPECT_EQ(used, 0u);
  EXPECT_EQ(ParseInt64(u"12", 1), 0);  // invalid base
  EXPECT_EQ(ParseInt64(u"12\u0663"), 12);  // a non-ASCII digit ends the number
  EXPECT_EQ(ParseUInt64(u"18446744073709551615"), UINT64_MAX);
  EXPECT_EQ(ParseUInt64(u"FFFFFFFFFFFFFFFF", 16), UINT64_MAX);

  // ParseULong keeps the low 32 bits instead of saturating: 4294967297 is 2^32 + 1 and gives 1,
  // and -1 gives 0xFFFFFFFF.
  struct Case {
    std::u16string text;
    uint32_t expected;
  } truncated[] = {
      {u"-1", 0xFFFFFFFFu},       {u"4294967295", 0xFFFFFFFFu}, {u"4294967296", 0u},
      {u"4294967297", 1u},        {u"-2", 0xFFFFFFFEu},         {u"123", 123u},
      {u"", 0u},                  {u"  17 ", 17u},
  };
  for (const Case& c : truncated) EXPECT_EQ(ParseULong(c.text), c.expected) << Utf16ToUtf8(c.text);
}

TEST(TextTest, DoublesReadInTheCLocaleWhateverTheProcessLocale) {
  size_t used = 0;
  EXPECT_DOUBLE_EQ(ParseDouble(u"3.25", &used), 3.25);
  EXPECT_EQ(used, 4u);
  EXPECT_DOUBLE_EQ(ParseDouble(u" -1e3"), -1000.0);
  EXPECT_DOUBLE_EQ(ParseDouble(u"x", &used), 0.0);
  EXPECT_EQ(used, 0u);

  tmtest::ScopedCommaLocale comma;
  // The checks above have already run by then; only the part that needs such a locale is skipped.
  if (!comma.Active()) GTEST_SKIP() << "no locale with a decimal comma available";
  EXPECT_DOUBLE_EQ(ParseDouble(u"3.25", &used), 3.25);
  EXPECT_EQ(used, 4u);
  // The comma ends the number even where the locale uses it as the decimal sign, so one character
  // is used.
  EXPECT_DOUBLE_EQ(ParseDouble(u"3,25", &used), 3.0);
  EXPECT_EQ(used, 1u);
}
