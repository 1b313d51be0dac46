/*
 * Checks the bit fields of an attribute id and the two lists of named ids, private and shared.
 * Private ids come from a table in the program, while shared ones are parsed from the header's
 * source text, because their comments have to match the description table too.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <string>

#include "runtime/AttributeStore.h"
#include "runtime/PrivateAttributeIds.h"

namespace {

TEST(AttributeIdsTest, FieldsOfAnId) {
  EXPECT_EQ(AttributeNamespace(0x14400003), 1u);
  EXPECT_EQ(AttributeValueType(0x14400003), ULONG{kAttrString});
  EXPECT_EQ(AttributeNumber(0x14400003), 0x400003u);
  // The parts are joined as 1 << 28, 2 << 24 and 0x900007, giving 0x12900007.
  EXPECT_EQ(MakeAttributeId(1, kAttrUlong, 0x900007), 0x12900007u);
  EXPECT_EQ(AttributeValueType(ATTR_LOG_FILENAME), ULONG{kAttrString});
}

// Private ids: each name and id once, in namespace 1, with the value-type field of its use,
// and never found in the description table.
TEST(AttributeIdsTest, PrivateIdsAreUniqueAndTyped) {
  std::set<ULONG> ids;
  std::set<std::string> names;
  for (const PrivateAttributeInfo& info : kPrivateAttributes) {
    SCOPED_TRACE(info.name);
    EXPECT_TRUE(ids.insert(info.id).second) << "id used twice";
    EXPECT_TRUE(names.insert(info.name).second) << "name used twice";
    EXPECT_EQ(AttributeNamespace(info.id), kAttrNamespacePrivate);
    EXPECT_EQ(AttributeValueType(info.id), ULONG{info.type});
    char hex[16];
    std::snprintf(hex, sizeof hex, "0x%08X", info.id);
    // Listed texts start with a type word, so a text that starts with the hex id shows that the id
    // is not in the table.
    EXPECT_EQ(std::string(AttributeStore::DescribeAttribute(info.id)).rfind(hex, 0), 0u);
  }
  EXPECT_EQ(AttrCdTextBlockLanguage, 0x12900007u);
  EXPECT_EQ(AttrValid, 0x10000001u);
}

// Every named shared id is listed in the table, and its comment quotes the table's text.
TEST(AttributeIdsTest, SharedNamesMatchTheTable) {
  const char* source = std::getenv("TM_SOURCE_DIR");
  if (!source) GTEST_SKIP() << "TM_SOURCE_DIR not set";
  std::ifstream header(std::string(source) + "/runtime/include/runtime/AttributeIds.h");
  ASSERT_TRUE(header);
  std::regex line(R"re(^constexpr ULONG (ATTR_\w+) = (0x[0-9A-F]+);\s+// "(.*)"$)re");
  std::set<ULONG> seen;
  int named = 0;
  for (std::string text; std::getline(header, text);) {
    std::smatch m;
    if (!std::regex_match(text, m, line)) continue;
    ++named;
    ULONG id = static_cast<ULONG>(std::stoul(m[2].str(), nullptr, 16));
    SCOPED_TRACE(m[1].str());
    EXPECT_TRUE(seen.insert(id).second) << "id named twice";
    std::string description = AttributeStore::DescribeAttribute(id);
    size_t colon = description.find(": ");
    // The text built for an unlisted id has no space after its colon, as in (type:BOOL), so this
    // search fails for it.
    ASSERT_NE(colon, std::string::npos) << "not in the table";
    EXPECT_EQ(description.substr(colon + 2), m[3].str());
  }
  // Lines that do not fit the pattern are skipped silently, so this lower bound catches a header
  // whose format no longer matches.
  EXPECT_GT(named, 100);
}

}  // namespace
