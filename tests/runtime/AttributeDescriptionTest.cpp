/*
 * Checks how an attribute id becomes a readable text and what the sorted table behind it must look
 * like. A listed id gives the table's own text, an unlisted one its eight hex digits and the type
 * read from the id's bits. The last test runs the lookup on two threads at once, each repeating an
 * unlisted id and then a listed one.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <thread>

#include "runtime/AttributeStore.h"

namespace {

struct DescribeCase {
  ULONG id;
  const char* text;
};

TEST(AttributeDescriptionTest, ListedUnlistedAndDuplicateIds) {
  // In 0x14400003 the leading 1 is the namespace, which the text does not name, and the 4 after it
  // is the type field, hence STRING. Type fields 5 to 8 give UNKNOWN for an unlisted id, although
  // 0x5000003 and 0x8000001 are listed with such fields.
  const DescribeCase cases[] = {
      {0x1, "BOOL: Can Write Track-At-Once"},
      {0x8000001, "POINTERARRAY: BreadthFirst sort of Folder Nodes. (IFolderNode pointers)"},
      {0x400003E, "STRING: Client Name"},
      {0x4000015, "STRING: Log Filename"},
      {0x5000003, "ULONG: Original File Size in Bytes 64 bit"},
      {0x0, "0x00000000 (type:BOOL)"},
      {0x10000001, "0x10000001 (type:BOOL)"},
      {0x14400003, "0x14400003 (type:STRING)"},
      {0x12400002, "0x12400002 (type:LONG)"},
      {0x200FFFF, "0x0200FFFF (type:LONG)"},
      {0x1000FFF, "0x01000FFF (type:DATA)"},
      {0x3000FFF, "0x03000FFF (type:LONGARRAY)"},
      {0x5000004, "0x05000004 (type:UNKNOWN)"},
      {0x6000001, "0x06000001 (type:UNKNOWN)"},
      {0x7000003, "0x07000003 (type:UNKNOWN)"},
      {0xF8000001, "0xF8000001 (type:UNKNOWN)"},
  };
  for (const DescribeCase& c : cases) EXPECT_STREQ(AttributeStore::DescribeAttribute(c.id), c.text) << std::hex << c.id;
  AttributeStore store;
  EXPECT_STREQ(store.GetAttributeName(0x400003E), "STRING: Client Name");
}

// The table: ascending ids, one duplicate, and a type word that agrees with each id's field.
TEST(AttributeDescriptionTest, TableIsOrderedAndTyped) {
  ASSERT_EQ(kAttributeDescriptionCount, 738u);
  EXPECT_EQ(AttributeDescriptionTable[kAttributeDescriptionCount].id, 0u);
  EXPECT_EQ(AttributeDescriptionTable[kAttributeDescriptionCount].text, nullptr);
  std::set<ULONG> distinct;
  // Indexed by the id's type field. Field 5 also expects ULONG, as in 0x5000003, and the empty
  // word at 6 makes a listed id of that type fail.
  const char* words[] = {"BOOL: ", "DATA: ", "ULONG: ", "ULONGARRAY: ", "STRING: ", "ULONG: ", "", "PTR: ", "POINTERARRAY: "};
  for (size_t i = 0; i < kAttributeDescriptionCount; ++i) {
    const AttributeDescription& record = AttributeDescriptionTable[i];
    if (i > 0) {
      // Equal neighbours pass, since one id is listed twice: 738 records hold 737 distinct ids.
      ASSERT_LE(AttributeDescriptionTable[i - 1].id, record.id) << i;
    }
    distinct.insert(record.id);
    ASSERT_EQ(AttributeNamespace(record.id), kAttrNamespaceShared);
    std::string word = words[AttributeValueType(record.id)];
    ASSERT_FALSE(word.empty());
    EXPECT_EQ(std::string(record.text).rfind(word, 0), 0u) << record.text;
  }
  EXPECT_EQ(distinct.size(), 737u);
}

// Unlisted texts are built per thread: two threads describing at once keep their own texts.
TEST(AttributeDescriptionTest, TwoThreadsKeepTheirOwnTexts) {
  auto describe = [](ULONG unlisted, const char* unlistedText) {
    for (int i = 0; i < 5000; ++i) {
      const char* mine = AttributeStore::DescribeAttribute(unlisted);
      const char* listed = AttributeStore::DescribeAttribute(0x400003E);
      ASSERT_STREQ(mine, unlistedText);
      ASSERT_STREQ(listed, "STRING: Client Name");
    }
  };
  std::thread one(describe, 0x10000001u, "0x10000001 (type:BOOL)");
  std::thread two(describe, 0x14400003u, "0x14400003 (type:STRING)");
  one.join();
  two.join();
}

}  // namespace
