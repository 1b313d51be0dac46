/*
 * Exercises a keyed record that stores each value as UTF-16 text: typed setters format a value
 * under a numeric key, and typed getters parse that text when asked. Since the storage is plain
 * text, several tests write with SetString and read with a typed getter, which checks parsing
 * apart from formatting. Other tests cover the tree of child records and its copies, the reference
 * count behind the create and destroy functions, and interface lookup. Blocks handed out by the
 * string, data and array getters go back through the record's Free.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "framework/KflContainer.h"
#include "runtime/InterfacePtr.h"
#include "runtime/ResultCodes.h"
#include "support/CommaLocale.h"

namespace {

constexpr PersistKey kBoolKey = 0x2100001;
constexpr PersistKey kLongKey = 0x2300001;
constexpr PersistKey kArrayKey = 0x2400001;
constexpr PersistKey kStringKey = 0x2500001;
constexpr PersistKey kDoubleKey = 0x2600001;
constexpr PersistKey kLongLongKey = 0x2700001;
constexpr PersistKey kDataKey = 0x2500002;

// Turns a missing entry into a marker text, so that an expectation can tell an absent key from a
// key stored with empty text.
std::u16string TextOf(const KflContainer& record, PersistKey key) {
  const std::u16string* text = record.Find(key);
  return text ? *text : u"<absent>";
}

TEST(KflContainerTest, NewAndClearedRecordHasNoType) {
  KflContainer record;
  EXPECT_EQ(record.RecordType(), kRecordTypeNone);
  EXPECT_TRUE(record.Entries().empty());
  EXPECT_TRUE(record.Children().empty());

  // Type, entries and children are all filled before Clear, so the checks after it cannot pass
  // merely because the record was still new.
  record.SetRecordType(kRecordTrack);
  record.SetLong(kLongKey, 5);
  record.AppendChild(KflContainer());
  record.Clear();
  EXPECT_EQ(record.GetRecordType(), kRecordTypeNone);
  EXPECT_TRUE(record.Entries().empty());
  EXPECT_TRUE(record.Children().empty());
}

TEST(KflContainerTest, SettersWriteTheirTextForms) {
  KflContainer record;
  // The last element has all 32 bits set. Long values are written as signed decimals, so it ends
  // up as "-1", both in the array and through SetLong.
  const ULONG values[] = {1, 2, 3, 0xFFFFFFFFu};
  const BYTE bytes[] = {0x0A, 0xFF};
  record.SetLong(kLongKey, 0xFFFFFFFFu);
  // This is 2 to the power of 32, one more than 32 bits can hold, so a setter that cut the value
  // down would store "0".
  record.SetLongLong(kLongLongKey, 0x100000000ull);
  record.SetLongArray(kArrayKey, values, 4);
  record.SetBool(kBoolKey, false);
  record.SetData(kDataKey, bytes, 2);
  record.SetDouble(kDoubleKey, 2.5);
  EXPECT_EQ(TextOf(record, kLongKey), u"-1");
  EXPECT_EQ(TextOf(record, kLongLongKey), u"4294967296");
  EXPECT_EQ(TextOf(record, kArrayKey), u"1 2 3 -1");
  EXPECT_EQ(TextOf(record, kBoolKey), u"false");
  EXPECT_EQ(TextOf(record, kDataKey), u"0aff");
  EXPECT_EQ(TextOf(record, kDoubleKey), u"2.500000");

  // Setting nothing is still a set: the earlier "1 2 3 -1" and "0aff" are replaced by empty text,
  // and the keys stay present. A null array is accepted as long as its count is 0.
  record.SetLongArray(kArrayKey, nullptr, 0);
  record.SetData(kDataKey, bytes, 0);
  record.SetEmpty(kStringKey);
  EXPECT_EQ(TextOf(record, kArrayKey), u"");
  EXPECT_EQ(TextOf(record, kDataKey), u"");
  EXPECT_EQ(TextOf(record, kStringKey), u"");
}

TEST(KflContainerTest, LaterSetReplacesEarlierAndInsertKeepsFirst) {
  KflContainer record;
  record.SetString(kStringKey, u"first");
  record.SetString(kStringKey, u"second");
  EXPECT_EQ(TextOf(record, kStringKey), u"second");
  EXPECT_EQ(record.Entries().size(), 1u);
  // Insert reports false for a key that exists and leaves its text alone, whereas SetString
  // overwrites it.
  EXPECT_FALSE(record.Insert(kStringKey, u"third"));
  EXPECT_EQ(TextOf(record, kStringKey), u"second");
}

TEST(KflContainerTest, EntriesIterateInAscendingKeyOrder) {
  KflContainer record;
  // The keys go in out of order, so the ascending result must come from the container and not from
  // the order of the calls.
  record.SetLong(0x2300003, 3);
  record.SetLong(0x2100001, 1);
  record.SetLong(0x2300002, 2);
  std::vector<PersistKey> keys;
  for (const auto& [key, text] : record.Entries()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<PersistKey>{0x2100001, 0x2300002, 0x2300003}));
}

struct NumberCase {
  const char16_t* text;
  ULONG expected;
};

// Parsing skips leading blanks, takes a sign and stops at the first character that is not a digit,
// so "+7x" reads as 7. Text without digits reads as 0 and still succeeds. "-1" and "4294967295"
// give the same 32 bits.
TEST(KflContainerTest, GetLongReadsDecimalTextAsThirtyTwoBits) {
  const NumberCase cases[] = {
      {u"-1", 0xFFFFFFFFu}, {u"4294967295", 0xFFFFFFFFu}, {u"  42", 42}, {u"+7x", 7}, {u"abc", 0}, {u"", 0},
  };
  KflContainer record;
  for (const NumberCase& c : cases) {
    record.SetString(kLongKey, c.text);
    // The start value differs from all expected ones, so a getter that left the output untouched
    // would be noticed, even where 0 is expected.
    ULONG value = 123;
    EXPECT_EQ(record.GetLong(kLongKey, &value), BO_OK);
    EXPECT_EQ(value, c.expected) << std::string(c.text, c.text + std::char_traits<char16_t>::length(c.text));
  }
  ULONG value = 123;
  // A missing key also yields 0, just like "abc", so only the result code tells the two apart.
  EXPECT_EQ(record.GetLong(0x2300099, &value), BO_E_BUSY);
  EXPECT_EQ(value, 0u);
}

TEST(KflContainerTest, GetBoolIsTrueOnlyForExactTrue) {
  KflContainer record;
  // Starts as true so that the first text, "True", proves that the getter writes false and that
  // the comparison is case-sensitive.
  bool value = true;
  for (const char16_t* text : {u"True", u"false", u"1", u""}) {
    record.SetString(kBoolKey, text);
    EXPECT_EQ(record.GetBool(kBoolKey, &value), BO_OK);
    EXPECT_FALSE(value);
  }
  record.SetBool(kBoolKey, true);
  EXPECT_EQ(record.GetBool(kBoolKey, &value), BO_OK);
  EXPECT_TRUE(value);
  // The value is still true from the read before, so this shows that a missing key resets the
  // output as well.
  EXPECT_EQ(record.GetBool(0x2100099, &value), BO_E_BUSY);
  EXPECT_FALSE(value);
}

TEST(KflContainerTest, GetDataReadsHexPairsAndIgnoresAnOddLastCharacter) {
  KflContainer record;
  // A pair that is not hex becomes a zero byte and reading goes on, so "zz10" gives 00 10. A lone
  // last digit is dropped: "0af" gives 0A, and "a" succeeds with a size of 0.
  struct DataCase {
    const char16_t* text;
    std::vector<BYTE> expected;
  } cases[] = {
      {u"0aff", {0x0A, 0xFF}}, {u"0af", {0x0A}}, {u"0AFf", {0x0A, 0xFF}}, {u"zz10", {0x00, 0x10}}, {u"a", {}},
  };
  for (const DataCase& c : cases) {
    record.SetString(kDataKey, c.text);
    BYTE* data = nullptr;
    ULONG size = 99;
    ASSERT_EQ(record.GetData(kDataKey, &data, &size), BO_OK);
    EXPECT_EQ(std::vector<BYTE>(data, data + size), c.expected);
    record.Free(data);
  }
  // A non-null start value that is only compared, never read through. The failing call has to
  // replace it with null, and the size with 0.
  BYTE* data = reinterpret_cast<BYTE*>(&record);
  ULONG size = 5;
  EXPECT_EQ(record.GetData(0x2500099, &data, &size), BO_E_BUSY);
  EXPECT_EQ(data, nullptr);
  EXPECT_EQ(size, 0u);
}

TEST(KflContainerTest, GetLongArraySplitsAtRunsOfBlanks) {
  KflContainer record;
  // The double blank and the trailing blank must not produce extra zero elements, so exactly three
  // values come back.
  record.SetString(kArrayKey, u"1  2 -1 ");
  ULONG* values = nullptr;
  ULONG count = 0;
  ASSERT_EQ(record.GetLongArray(kArrayKey, &values, &count), BO_OK);
  EXPECT_EQ(std::vector<ULONG>(values, values + count), (std::vector<ULONG>{1, 2, 0xFFFFFFFFu}));
  record.Free(values);

  // A missing array key counts as an empty array and succeeds, unlike the single-value getters.
  // The pointer still holds the freed address, so the null must come from this call.
  ASSERT_EQ(record.GetLongArray(0x2400099, &values, &count), BO_OK);
  EXPECT_EQ(values, nullptr);
  EXPECT_EQ(count, 0u);
}

TEST(KflContainerTest, StringArraysTravelAsTheirUtf16Bytes) {
  KflContainer record;
  const char16_t* strings[] = {u"ab", u"c"};
  ASSERT_EQ(record.SetStringArray(kDataKey, strings, 2), BO_OK);
  // Each character is stored low byte first and each string keeps its terminator: "ab" is 6100
  // 6200 0000 and "c" is 6300 0000, ten bytes in all.
  EXPECT_EQ(TextOf(record, kDataKey), u"61006200000063000000");

  char16_t** out = nullptr;
  ULONG count = 0;
  ASSERT_EQ(record.GetStringArray(kDataKey, &out, &count), BO_OK);
  ASSERT_EQ(count, 2u);
  EXPECT_EQ(std::u16string(out[0]), u"ab");
  EXPECT_EQ(std::u16string(out[1]), u"c");
  // Each string is a block of its own, and the array of pointers is another. The strings go first
  // because the array holds their addresses.
  for (ULONG i = 0; i < count; ++i) record.Free(out[i]);
  record.Free(out);

  EXPECT_EQ(record.GetStringArray(0x2500099, &out, &count), BO_E_BUSY);
  EXPECT_EQ(out, nullptr);
}

TEST(KflContainerTest, GetStringArrayStopsAtTheEndOfTheData) {
  KflContainer record;
  // "ab" without a terminator, then an odd byte: the data ends the string.
  record.SetString(kDataKey, u"610062004");
  char16_t** out = nullptr;
  ULONG count = 0;
  ASSERT_EQ(record.GetStringArray(kDataKey, &out, &count), BO_OK);
  ASSERT_EQ(count, 1u);
  // The whole pairs 61 00 62 00 make two characters. The result must carry a terminator that the
  // data lacks, since this conversion reads up to one.
  EXPECT_EQ(std::u16string(out[0]), u"ab");
  record.Free(out[0]);
  record.Free(out);
}

TEST(KflContainerTest, GetStringHandsOutACopy) {
  KflContainer record;
  record.SetString(kStringKey, u"Title");
  char16_t* text = nullptr;
  ASSERT_EQ(record.GetString(kStringKey, &text), BO_OK);
  EXPECT_EQ(std::u16string(text), u"Title");
  record.Free(text);
  text = reinterpret_cast<char16_t*>(&record);
  EXPECT_EQ(record.GetString(0x2500099, &text), BO_E_BUSY);
  EXPECT_EQ(text, nullptr);
}

TEST(KflContainerTest, DoublesUseTheCLocaleWhateverTheProcessLocale) {
  // The guard has to live across both the write and the read, because formatting and parsing could
  // each pick up a decimal comma. Without such a locale the test would prove nothing, so it is
  // skipped.
  tmtest::ScopedCommaLocale comma;
  if (!comma.Active()) GTEST_SKIP() << "no comma locale available";
  KflContainer record;
  record.SetDouble(kDoubleKey, 1.25);
  EXPECT_EQ(TextOf(record, kDoubleKey), u"1.250000");
  double value = 0;
  ASSERT_EQ(record.GetDouble(kDoubleKey, &value), BO_OK);
  EXPECT_DOUBLE_EQ(value, 1.25);
}

TEST(KflContainerTest, LongLongRoundTripsSixtyFourBits) {
  KflContainer record;
  record.SetLongLong(kLongLongKey, 0xFFFFFFFFFFFFFFFFull);
  // Here the full bit pattern is written unsigned, unlike SetLong, which writes its own all-ones
  // value as "-1".
  EXPECT_EQ(TextOf(record, kLongLongKey), u"18446744073709551615");
  ULONGLONG value = 0;
  ASSERT_EQ(record.GetLongLong(kLongLongKey, &value), BO_OK);
  EXPECT_EQ(value, 0xFFFFFFFFFFFFFFFFull);
}

TEST(KflContainerTest, CopiesAreDeepAndIndependent) {
  KflContainer grandChild;
  grandChild.SetRecordType(kRecordGapEffect);
  grandChild.SetLong(kLongKey, 9);
  KflContainer child;
  child.SetRecordType(kRecordTrack);
  child.AppendChild(grandChild);
  KflContainer root;
  root.SetRecordType(kRecordAudioLayout);
  root.SetString(kStringKey, u"root");
  // The same child goes in twice, giving two equal branches. One can then be cleared and the other
  // edited in the copy.
  root.AppendChild(child);
  root.AppendChild(child);

  KflContainer copy(root);
  KflContainer assigned;
  assigned = root;
  for (KflContainer* c : {&copy, &assigned}) {
    EXPECT_EQ(c->RecordType(), kRecordAudioLayout);
    ASSERT_EQ(c->Children().size(), 2u);
    ASSERT_EQ(c->Children()[1].Children().size(), 1u);
    EXPECT_EQ(TextOf(c->Children()[1].Children()[0], kLongKey), u"9");
  }
  // The edits touch a leaf, a whole branch and the top level of the copy, so storage shared at any
  // of these depths would show up in root or assigned.
  copy.Children()[1].Children()[0].SetLong(kLongKey, 10);
  copy.Children()[0].Clear();
  copy.SetString(kStringKey, u"copy");
  EXPECT_EQ(TextOf(root, kStringKey), u"root");
  EXPECT_EQ(root.Children()[0].RecordType(), kRecordTrack);
  EXPECT_EQ(TextOf(root.Children()[1].Children()[0], kLongKey), u"9");
  EXPECT_EQ(TextOf(assigned.Children()[1].Children()[0], kLongKey), u"9");

  // Assigning a record from its own child keeps the child's content.
  KflContainer self(root);
  // The source lives inside the target. An assignment that dropped the old children before copying
  // would destroy what it is about to read.
  self = self.Children()[1];
  EXPECT_EQ(self.RecordType(), kRecordTrack);
  ASSERT_EQ(self.Children().size(), 1u);
  EXPECT_EQ(self.Children()[0].RecordType(), kRecordGapEffect);
}

TEST(KflContainerTest, CreatedRecordHoldsOneReferenceThatDestroyReleases) {
  IKflContainer* record = nullptr;
  ASSERT_EQ(CreateKflRecord(&record), BO_OK);
  ASSERT_NE(record, nullptr);
  KflContainer* object = KflContainer::From(record);
  ASSERT_NE(object, nullptr);
  EXPECT_EQ(object->RefCount(), 1);
  record->SetLong(kLongKey, 1);
  // This second reference keeps the object alive past the destroy call, so that the count can
  // still be read through object afterwards.
  InterfacePtr<IKflContainer> extra(record);
  EXPECT_EQ(DestroyKflRecord(record), BO_OK);
  EXPECT_EQ(object->RefCount(), 1);  // the other holder keeps it alive
  EXPECT_EQ(DestroyKflRecord(nullptr), BO_OK);
}

TEST(KflContainerTest, InterfaceMapAnswersItsThreeInterfaces) {
  InterfacePtr<IKflContainer> record;
  ASSERT_EQ(CreateKflRecord(record.Put()), BO_OK);
  InterfacePtr<ISharedAllocator> allocator;
  EXPECT_EQ(allocator.QueryFrom(record), BO_OK);
  InterfacePtr<IBoUnknown> root;
  EXPECT_EQ(root.QueryFrom(record), BO_OK);
  // The interface types differ, so the pointers are compared as plain addresses: asking for the
  // root interface must lead back to the same object.
  EXPECT_EQ(static_cast<void*>(root.Get()), static_cast<void*>(record.Get()));
  InterfacePtr<IAttributeContainer> none;
  EXPECT_EQ(none.QueryFrom(record), E_NOINTERFACE);
  EXPECT_EQ(std::u16string(KflContainer::From(record.Get())->GetClassName()), u"KflContainer");
}

TEST(KflContainerTest, NullOutputsAreRefused) {
  KflContainer record;
  // The key exists, so the refusals below come from the null outputs and not from a missing entry.
  record.SetString(kStringKey, u"x");
  EXPECT_EQ(record.GetString(kStringKey, nullptr), BO_E_INVALIDARG);
  EXPECT_EQ(record.GetLong(kStringKey, nullptr), BO_E_INVALIDARG);
  EXPECT_EQ(record.GetData(kStringKey, nullptr, nullptr), BO_E_INVALIDARG);
  // Null bytes with a non-zero size are refused, and the refused call leaves no entry behind, as
  // the last check shows.
  EXPECT_EQ(record.SetData(kDataKey, nullptr, 3), BO_E_INVALIDARG);
  EXPECT_EQ(record.Find(kDataKey), nullptr);
}

}  // namespace
