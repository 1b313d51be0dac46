/*
 * Checks that a GUID is written in both text forms, that braced text in mixed case reads back to
 * the same value, and that incomplete text is refused.
 */
#include <gtest/gtest.h>

#include "platform/Uuid.h"

TEST(UuidTest, TextFormsRoundTrip) {
  // The last eight bytes print in order as two groups: B0 B7, then the other six.
  constexpr GUID manager = {0x8DC518C0, 0xC3FA, 0x47BF, {0xB0, 0xB7, 0x6C, 0xE3, 0xAA, 0x41, 0xE8, 0xD7}};
  EXPECT_EQ(plat::GuidToBraceText(manager), "{8DC518C0-C3FA-47BF-B0B7-6CE3AA41E8D7}");
  EXPECT_EQ(plat::GuidToLowerText(manager), "8dc518c0-c3fa-47bf-b0b7-6ce3aa41e8d7");
  GUID parsed{};
  ASSERT_TRUE(plat::ParseGuid("{8dc518c0-C3FA-47bf-B0B7-6CE3AA41E8D7}", &parsed));
  EXPECT_EQ(parsed, manager);
  EXPECT_FALSE(plat::ParseGuid("{8dc518c0-C3FA-47bf-B0B7}", &parsed));
  EXPECT_NE(plat::NewGuid(), plat::NewGuid());
}
