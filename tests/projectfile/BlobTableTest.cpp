// Name tables of legacy files: flat lists and folder records, bounds and cycles.
#include <gtest/gtest.h>

#include "projectfile/BlobTable.h"
#include "support/LegacyProjectBuilder.h"

using tmtest::LegacyProjectBuilder;

namespace {

// The serialised table without its marker word.
std::vector<uint8_t> TableBytes(const LegacyProjectBuilder& b) {
  // Load is tested without the four-byte marker that the builder writes first, so the copy starts
  // at offset 4. Both iterators come from separate Data() calls and must refer to the same
  // container.
  return std::vector<uint8_t>(b.Data().begin() + 4, b.Data().end());
}

}  // namespace

TEST(BlobTable, FlatListItemsAndBounds) {
  LegacyProjectBuilder b;
  b.FlatNameTable({"A\\", "B\\"});
  const auto bytes = TableBytes(b);
  auto table = CreateBlobTable(false);
  EXPECT_FALSE(table->IsFolderRecordForm());
  EXPECT_EQ(table->Load(bytes.data(), bytes.size()), bytes.size());
  EXPECT_EQ(table->ItemText(1), "B\\");
  // An index past the last item gives empty text; the list has indexes 0 and 1 only.
  EXPECT_EQ(table->ItemText(5), "");
  // Cut anywhere short of the end, the table refuses to load and stays empty.
  for (size_t cut = 0; cut < bytes.size(); ++cut) {
    EXPECT_EQ(table->Load(bytes.data(), cut), 0u) << cut;
    // The table was filled before this loop, so a count of zero after the first cut shows that a
    // failed load also drops the earlier items.
    EXPECT_EQ(table->Count(), 0u);
  }
}

TEST(BlobTable, EmptyListReadsFourBytes) {
  const uint8_t zero[4] = {0, 0, 0, 0};
  for (bool records : {false, true}) {
    auto table = CreateBlobTable(records);
    // An empty list returns 4, the bytes of its count word, which keeps 0 free to mean failure.
    EXPECT_EQ(table->Load(zero, sizeof zero), 4u);
    EXPECT_EQ(table->Count(), 0u);
  }
}

TEST(BlobTable, RecordListBuildsPathsFromParentChains) {
  LegacyProjectBuilder b;
  // The second value of a record is the index of its parent, and 0xFFFFFFFF marks a record without
  // one. Item 2 follows 2, 1, 0 and joins the names from the outermost inwards.
  b.RecordNameTable({{"Music\\", 0xFFFFFFFF}, {"Live\\", 0}, {"2001\\", 1}}, false);
  const auto bytes = TableBytes(b);
  auto table = CreateBlobTable(true);
  EXPECT_EQ(table->Load(bytes.data(), bytes.size()), bytes.size());
  EXPECT_EQ(table->ItemText(0), "Music\\");
  EXPECT_EQ(table->ItemText(1), "Music\\Live\\");
  EXPECT_EQ(table->ItemText(2), "Music\\Live\\2001\\");
  EXPECT_EQ(table->ItemText(3), "");
  for (size_t cut = 0; cut < bytes.size(); ++cut) EXPECT_EQ(table->Load(bytes.data(), cut), 0u) << cut;
}

TEST(BlobTable, RecordListRefusesCyclesAndBadLengths) {
  LegacyProjectBuilder cycle;
  // Parents run 0 to 2, 2 to 1 and 1 back to 0, so building any path would never reach a root.
  cycle.RecordNameTable({{"a\\", 2}, {"b\\", 0}, {"c\\", 1}}, false);
  auto bytes = TableBytes(cycle);
  auto table = CreateBlobTable(true);
  EXPECT_EQ(table->Load(bytes.data(), bytes.size()), 0u);
  EXPECT_EQ(table->Count(), 0u);

  LegacyProjectBuilder self;
  // The shortest cycle is a record that is its own parent.
  self.RecordNameTable({{"a\\", 0}}, false);
  bytes = TableBytes(self);
  EXPECT_EQ(table->Load(bytes.data(), bytes.size()), 0u);

  LegacyProjectBuilder bad;
  // Adding 4 to 0xFFFFFFFC in 32 bits gives 0, so a bounds check on such a sum would let this
  // value through.
  bad.U32(1).U32(0xFFFFFFFC);
  EXPECT_EQ(table->Load(bad.Data().data(), bad.Data().size()), 0u);
  LegacyProjectBuilder huge;
  // The count claims 0xFFFFFFFF records while four bytes follow it.
  huge.U32(0xFFFFFFFF).U32(1);
  EXPECT_EQ(table->Load(huge.Data().data(), huge.Data().size()), 0u);
}

TEST(BlobTable, EachTableIsItsOwn) {
  LegacyProjectBuilder b;
  b.FlatNameTable({"X\\"});
  const auto bytes = TableBytes(b);
  auto first = CreateBlobTable(false);
  auto second = CreateBlobTable(true);
  first->Load(bytes.data(), bytes.size());
  EXPECT_EQ(first->ItemText(0), "X\\");
  // Loading one table must leave the other empty, so no item storage may be shared between them.
  EXPECT_EQ(second->Count(), 0u);
}
