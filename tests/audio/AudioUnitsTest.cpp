// Block and sample arithmetic, record-text conversions and the CD-Text language tables.
#include <gtest/gtest.h>

#include <cmath>

#include "audio/AudioUnits.h"
#include "runtime/SharedAllocator.h"

namespace {

// The largest block count times 588 is far beyond 32 bits, so the product must be widened first.
// Bytes round down: the extra 2351 don't make another block. Frames round up: 1000000 / 588 is
// about 1700.7 and gives 1701, while exactly 588 stays 1.
TEST(AudioUnits, BlockArithmeticIn64Bits) {
  EXPECT_EQ(BlocksToFrames(0xFFFFFFFFu), 2525440769460ull);
  EXPECT_EQ(BlocksToFrames(1), 588u);
  EXPECT_EQ(BytesToBlocks(2352ull * 5000000000ull + 2351), 5000000000ull);
  EXPECT_EQ(FramesToBlocksRoundUp(1000000), 1701u);
  EXPECT_EQ(FramesToBlocksRoundUp(588), 1u);
  EXPECT_EQ(FramesToBlocksRoundUp(0), 0u);
}

// Values beyond the range stop at its ends, fractions are cut towards zero (-1.9 becomes -1,
// 0xFFFF), and a NaN becomes silence.
TEST(AudioUnits, SamplesSaturateAndTruncate) {
  struct Case {
    double value;
    uint16_t bits;
  } cases[] = {{32767.0, 0x7FFF},  {32767.9, 0x7FFF}, {40000.0, 0x7FFF}, {-32768.0, 0x8000}, {-32768.5, 0x8000},
               {-1.9, 0xFFFF},     {1.9, 0x0001},     {0.0, 0x0000},     {std::nan(""), 0x0000},
               {INFINITY, 0x7FFF}, {-INFINITY, 0x8000}};
  for (const Case& c : cases) {
    // Filled beforehand so that a byte left unwritten shows. The low byte comes first.
    BYTE out[2] = {0xAA, 0xAA};
    DoubleToSample16(c.value, out);
    EXPECT_EQ(out[0] | (out[1] << 8), c.bits) << c.value;
  }
  const BYTE raw[2] = {0x00, 0x80};
  EXPECT_EQ(ReadSample16(raw), -32768);
  const BYTE one[2] = {0x01, 0x00};
  EXPECT_EQ(ReadSample16(one), 1);
}

// Numbers skip leading blanks, accept a sign and stop at the first character that doesn't fit.
// Curve names must match in case, unlike the true string, and an unknown number gives "Linear".
TEST(AudioUnits, RecordTexts) {
  EXPECT_EQ(TextToULong(u"  +42xyz"), 42u);
  EXPECT_EQ(TextToULong(u"-1"), 0xFFFFFFFFu);
  EXPECT_EQ(TextToULong(u"4294967296"), 0u);  // wraps modulo 2^32
  EXPECT_EQ(TextToULong(u"abc"), 0u);
  EXPECT_EQ(TextToULong(nullptr), 0u);
  EXPECT_EQ(TextToULongLong(u"5000000000"), 5000000000ull);
  EXPECT_DOUBLE_EQ(TextToDouble(u"0.800000"), 0.8);
  EXPECT_TRUE(IsTrueString(u"TrUe"));
  EXPECT_FALSE(IsTrueString(u""));
  EXPECT_FALSE(IsTrueString(u"yes"));
  EXPECT_EQ(CurveTypeFromName(u"EQPower"), 1u);
  EXPECT_EQ(CurveTypeFromName(u"eqpower"), 0u);
  EXPECT_EQ(std::u16string(CurveTypeName(1)), u"EQPower");
  EXPECT_EQ(std::u16string(CurveTypeName(7)), u"Linear");
}

// The sublanguage doesn't count: 0x0409 and 0x0809 both give 9. 0x0406 gets 0 but still the code
// "en".
TEST(AudioUnits, LanguageTable) {
  struct Case {
    ULONG id, ebu;
    const char16_t* code;
    BYTE charCode;
    bool doubleByte;
  } cases[] = {{0x0409, 9, u"en", 0x00, false}, {0x0809, 9, u"en", 0x00, false}, {0x0406, 0, u"en", 0x00, false},
               {0x0413, 29, u"nl", 0x00, false}, {0x0411, 105, u"ja", 0x80, true}, {0x0412, 101, u"ko", 0x81, true},
               {0x0804, 117, u"zh", 0x82, true}, {0x0407, 8, u"de", 0x00, false}, {0x0419, 86, u"ru", 0x00, false}};
  for (const Case& c : cases) {
    EXPECT_EQ(LangIdToEbu(c.id), c.ebu) << c.id;
    EXPECT_EQ(std::u16string(LangIdToLangCode(c.id)), c.code) << c.id;
    EXPECT_EQ(CdTextCharCode(c.ebu), c.charCode) << c.id;
    EXPECT_EQ(IsDoubleByteCdTextLanguage(c.ebu), c.doubleByte) << c.id;
  }
}

// Each run of digits is one number and anything else only separates, so "-5" gives 5 and "1.5"
// gives 1 and 5.
TEST(AudioUnits, NumberLists) {
  struct Case {
    const char16_t* text;
    std::vector<ULONG> values;
  } cases[] = {{u"1 22 333", {1, 22, 333}}, {u"letters only", {}}, {u"-5", {5}}, {u"1.5", {1, 5}}, {u"", {}}};
  for (const Case& c : cases) {
    ULONG* values = nullptr;
    ULONG count = 99;
    StringToULongArray(c.text, &values, &count);
    ASSERT_EQ(count, c.values.size());
    // Even with no numbers found there is an array to free.
    ASSERT_NE(values, nullptr);
    EXPECT_EQ(std::vector<ULONG>(values, values + count), c.values);
    SharedFree(values);
  }
  ULONG count = 0;
  // Without an output pointer the call only counts.
  StringToULongArray(u"7,8", nullptr, &count);
  EXPECT_EQ(count, 2u);
}

TEST(AudioUnits, AlignedBuffer) {
  // A size of 0 is raised to 1, so there is always memory behind GetData.
  CAlignedBuffer empty(0);
  EXPECT_EQ(empty.GetSize(), 1u);
  CAlignedBuffer buffer(10000);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(buffer.GetData()) % 4096, 0u);
  EXPECT_EQ(buffer.GetData()[9999], 0);
}

}  // namespace
