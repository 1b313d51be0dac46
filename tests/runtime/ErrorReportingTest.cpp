/*
 * Checks the text helpers behind error and progress messages: wide formatting, comparison without
 * case, shortening of long file names, and reading a drive's volume label. Several cases sit
 * exactly on a limit, where a character stored as two UTF-16 units could be cut in half. Others
 * look at what an output string holds after a failure: a failed attribute query leaves it alone,
 * while a failed label look-up empties it.
 */
#include <gtest/gtest.h>

#include <string>

#include "platform/Volumes.h"
#include "runtime/AttributeStore.h"
#include "runtime/AttributeIds.h"
#include "runtime/ErrorReporting.h"
#include "runtime/InterfacePtr.h"
#include "runtime/ResultCodes.h"

namespace {

TEST(ErrorReportingTest, FormatWStringUsesTheWideMeaningsAndGrowsAsNeeded) {
  std::u16string out = u"old";
  // Here %s takes wide text and %S narrow text.
  FormatWString(out, u"%s-%S-%d-%c", u"wide", "narrow", -3, u'x');
  EXPECT_EQ(out, u"wide-narrow--3-x");
  std::u16string exact(512, u'e');
  FormatWString(out, u"%s", exact);
  EXPECT_EQ(out, exact);
  // Outside text is an argument: its percent signs stay as they are.
  FormatWString(out, u"Title: %s", u"100%d");
  EXPECT_EQ(out, u"Title: 100%d");
}

TEST(ErrorReportingTest, FormatWStringStopsAtItsCapWithoutSplittingAPair) {
  // This is one unit below the cap, and the pair adds two. Only its first half would fit, so the
  // whole pair is dropped and the result ends one unit short of the cap.
  std::u16string huge(kFormatWStringMaxChars - 1, u'h');
  huge += u"\U0001F3B5";
  std::u16string out;
  FormatWString(out, u"%s", huge);
  EXPECT_EQ(out.size(), kFormatWStringMaxChars - 1);
  FormatWString(out, u"%s%s", huge, huge);
  EXPECT_LE(out.size(), kFormatWStringMaxChars);
}

TEST(ErrorReportingTest, WideStringsCompareWithoutCase) {
  EXPECT_TRUE(WStringEqualNoCase(u"abc", u"ABC"));
  EXPECT_FALSE(WStringEqualNoCase(u"abc", u"ab"));
}

TEST(ErrorReportingTest, LongFileNamesAreShownByTheirEnds) {
  std::u16string name44(44, u'n');
  EXPECT_EQ(ProgressFileNameText(name44), u" " + name44);
  std::u16string name60;
  for (int i = 0; i < 60; ++i) name60 += static_cast<char16_t>(u'A' + i % 26);
  // 11 leading units, three dots and the last 30, after a space: 1 + 11 + 3 + 30 = 45. A name of
  // 44 is shown whole and comes to 45 as well.
  EXPECT_EQ(ProgressFileNameText(name60), u" " + name60.substr(0, 11) + u"..." + name60.substr(30));
  EXPECT_EQ(ProgressFileNameText(name60).size(), 45u);

  // A pair at either cut is kept whole, never split.
  std::u16string pairs = std::u16string(10, u'a') + u"\U0001F3B5" + std::u16string(30, u'b') + u"\U0001F3B5" +
                         std::u16string(29, u'c');
  // The front cut after 11 units and the rear cut 30 from the end both land inside a pair. Each
  // pair is left out entirely, leaving 10 and 29 units.
  std::u16string shown = ProgressFileNameText(pairs);
  EXPECT_EQ(shown, u" " + std::u16string(10, u'a') + u"..." + std::u16string(29, u'c'));
}

TEST(ErrorReportingTest, FileNameGoesOnTheProgressObject) {
  InterfacePtr<IAttributeContainer> progress(new AttributeStore());
  AddFileNameStringInProgress(u"song.wav", progress.Get());
  std::u16string shown;
  ASSERT_EQ(QueryAttributeString(ATTR_FILE_NAME, progress.Get(), shown), BO_OK);
  EXPECT_EQ(shown, u" song.wav");
  // A null progress object is accepted and ignored.
  AddFileNameStringInProgress(u"ignored", nullptr);

  std::u16string kept = u"kept";
  EXPECT_NE(QueryAttributeString(ATTR_ERROR_STRING, progress.Get(), kept), BO_OK);
  EXPECT_EQ(kept, u"kept");
}

TEST(ErrorReportingTest, VolumeLabelOfAnUnknownDriveIsAFailure) {
  std::u16string label = u"old";
  EXPECT_EQ(GetDriveVolumeLabel(u'Q', &label), BO_E_WRITEFAILED);
  EXPECT_EQ(label, u"");
  EXPECT_EQ(GetDriveVolumeLabel(u'Z', &label), BO_OK);
}

TEST(ErrorReportingTest, VolumeLabelOfADriveWithoutMediumIsAFailure) {
  ASSERT_TRUE(plat::AddRecorder(u'S', "CD-R"));
  // The drive stays known without its medium, unlike Q: above, yet the result is the same.
  ASSERT_TRUE(plat::EjectMedium(u'S'));
  std::u16string label = u"old";
  EXPECT_EQ(GetDriveVolumeLabel(u'S', &label), BO_E_WRITEFAILED);
  EXPECT_EQ(label, u"");
  plat::RemoveDrive(u'S');
}

}  // namespace
