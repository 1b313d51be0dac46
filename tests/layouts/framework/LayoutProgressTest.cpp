// Progress ranges of the data projects: level layouts per mode, scaling, clamped positions,
// completion, cancellation and the refusals.
#include <gtest/gtest.h>

#include "LayoutTestTrees.h"
#include "framework/LayoutProgress.h"

using namespace layouttest;

namespace {

// An engine data project whose tree holds folders folders and files files.
InterfacePtr<IProjectEngine> DataProject(ULONG folders, ULONG files) {
  // Names are a prefix and one character counted up from 'a'. The prefix keeps folders and files
  // apart, and counts above 26 run past 'z' but still give distinct names.
  Tree tree;
  IFolderNode* root = tree.root.Get();
  for (ULONG d = 0; d < folders; ++d) AddFolder(root, u"d" + std::u16string(1, char16_t(u'a' + d)));
  for (ULONG f = 0; f < files; ++f) AddFile(root, u"f" + std::u16string(1, char16_t(u'a' + f)));
  return tree.project;
}

// Start and end of levels 1 to 3, so l2s is the start of level 2.
struct Levels {
  ULONG l1s, l1e, l2s, l2e, l3s, l3e;
};

// One row: the tree's size, the mode and features asked for, and the total that the entry is
// given. The expected levels are on the scale of that total, not in numbers of files.
struct SetupCase {
  const char* name;
  ULONG mode;
  ULONG features;
  ULONG folders, files, total;
  Levels expected;
};

class SetupLevelsTest : public ::testing::TestWithParam<SetupCase> {};

TEST_P(SetupLevelsTest, LaysOutAndScales) {
  const SetupCase& c = GetParam();
  auto project = DataProject(c.folders, c.files);
  InterfacePtr<IProgress> progress = NewProgress();
  CLayoutProgress layout;
  // Comes before SetupLevels because it supplies the total to which the levels are scaled.
  ASSERT_EQ(layout.AddPartialProgress(progress.Get(), c.total), BO_OK);
  ASSERT_TRUE(layout.SetupLevels(project.Get(), c.mode, c.features));
  Levels got{layout.GetLevelStart(1), layout.GetLevelEnd(1), layout.GetLevelStart(2),
             layout.GetLevelEnd(2), layout.GetLevelStart(3), layout.GetLevelEnd(3)};
  EXPECT_EQ(got.l1s, c.expected.l1s) << c.name;
  EXPECT_EQ(got.l1e, c.expected.l1e) << c.name;
  EXPECT_EQ(got.l2s, c.expected.l2s) << c.name;
  EXPECT_EQ(got.l2e, c.expected.l2e) << c.name;
  EXPECT_EQ(got.l3s, c.expected.l3s) << c.name;
  EXPECT_EQ(got.l3e, c.expected.l3e) << c.name;
  // Levels 0 and 6 lie just outside the range and read as 0 instead of failing.
  EXPECT_EQ(layout.GetLevelStart(0), 0u);
  EXPECT_EQ(layout.GetLevelEnd(6), 0u);
}

// Halves split by whole numbers: of 21 the first half ends at 10 and the second takes the rest, 10
// to 21. The first half is level 1 with validation and level 3 without it. An empty tree or an
// unknown mode leaves the levels at 0.
INSTANTIATE_TEST_SUITE_P(
    Modes, SetupLevelsTest,
    ::testing::Values(SetupCase{"prepare with validation", 0, kFeatureDatabaseValidation, 10, 30, 20, {0, 10, 10, 20, 0, 0}},
                      SetupCase{"prepare", 0, 0, 10, 30, 20, {0, 0, 0, 20, 0, 0}},
                      SetupCase{"prepare empty tree", 0, 0, 0, 0, 20, {0, 0, 0, 0, 0, 0}},
                      SetupCase{"halves with validation", 1, kFeatureDatabaseValidation, 1, 1, 21, {0, 10, 10, 21, 0, 0}},
                      SetupCase{"halves", 1, 0, 1, 1, 21, {0, 0, 10, 21, 0, 10}},
                      SetupCase{"whole", 2, 0, 1, 1, 50, {0, 0, 0, 50, 0, 0}},
                      SetupCase{"features ignore validation", 4, kFeatureDatabaseValidation, 2, 2, 8, {0, 0, 0, 8, 0, 0}},
                      SetupCase{"unknown mode", 3, 0, 2, 2, 8, {0, 0, 0, 0, 0, 0}}));

TEST(LayoutProgress, LevelsOfAnEarlierLayoutAreNotScaledAgain) {
  // Mode 1 lays level 3 out on the entry's scale; a later mode 0 with a larger range must
  // leave it where it is.
  auto project = DataProject(0, 40);
  InterfacePtr<IProgress> progress = NewProgress();
  CLayoutProgress layout;
  layout.AddPartialProgress(progress.Get(), 20);
  layout.SetupLevels(project.Get(), kProgressModeHalves, 0);
  ASSERT_EQ(layout.GetLevelEnd(3), 10u);
  // Level 3 already ends at 10 on the total's scale. Shrinking it along with the new, larger range
  // would pull that end below 10.
  layout.SetupLevels(project.Get(), kProgressModePrepare, 0);
  EXPECT_EQ(layout.GetLevelStart(3), 0u);
  EXPECT_EQ(layout.GetLevelEnd(3), 10u);
  EXPECT_EQ(layout.GetLevelEnd(2), 20u);
}

TEST(LayoutProgress, SetupWithoutFileSystemFails) {
  InterfacePtr<IProgress> progress = NewProgress();
  CLayoutProgress layout;
  layout.AddPartialProgress(progress.Get(), 20);
  // These two modes depend on the project's tree and fail without one. The whole mode needs only
  // the total, so it works with a null project.
  EXPECT_FALSE(layout.SetupLevels(nullptr, kProgressModePrepare, 0));
  EXPECT_FALSE(layout.SetupLevels(nullptr, kProgressModeFeatures, 0));
  EXPECT_TRUE(layout.SetupLevels(nullptr, kProgressModeWhole, 0));
}

struct Fixture {
  InterfacePtr<IProgress> progress = NewProgress();
  CLayoutProgress layout;
  // The halves come from the total alone, so no project is needed. The progress object is a member
  // with an initializer and therefore exists before this body runs.
  Fixture() {
    layout.AddPartialProgress(progress.Get(), 20);
    layout.SetupLevels(nullptr, kProgressModeHalves, 0);  // level 2 = [10, 20], level 3 = [0, 10]
  }
  // Reads the position from the entry itself and not from the layout, so it shows what other
  // holders of the progress object see. Without an entry it returns a number that no test expects.
  ULONG Processed() {
    InterfacePtr<IAttributeContainer> entry;
    progress->GetPartialProgress(0, entry.Put());
    return entry ? entry->GetLong(ATTR_PROCESSED_LENGTH_IN_BLOCKS) : 0xDEAD;
  }
};

// The rows share one fixture and run in order: the position 5 set by the fourth row is what the
// later rows expect to find unchanged. Reordering them would break the expectations.
TEST(LayoutProgress, SetProgressTable) {
  struct Case {
    ULONG value, level;
    bool answer;
    ULONG processed;
    ULONG position;
  } cases[] = {
      {15, 2, true, 15, 15},                 // inside the level
      {25, 2, true, 20, 20},                 // above the end: the end
      {3, 2, true, 20, 20},                  // below the start: the end too
      {5, 3, true, 5, 5},                    //
      {kProgressComplete, 4, true, 20, 5},   // complete: the total, position unchanged
      {kProgressComplete, 0, true, 20, 5},
      {1, 6, false, 20, 5},                  // a level beyond 5 is refused
  };
  Fixture f;
  for (const Case& c : cases) {
    EXPECT_EQ(f.layout.SetProgress(c.value, c.level), c.answer) << c.value << "," << c.level;
    EXPECT_EQ(f.Processed(), c.processed) << c.value << "," << c.level;
    EXPECT_EQ(f.layout.GetProgress(), c.position) << c.value << "," << c.level;
  }
  // Only levels that were given a position count as started. Level 0 was merely used to report
  // completion, so it does not.
  EXPECT_TRUE(f.layout.IsLevelStarted(2));
  EXPECT_TRUE(f.layout.IsLevelStarted(3));
  EXPECT_FALSE(f.layout.IsLevelStarted(1));
  EXPECT_FALSE(f.layout.IsLevelStarted(0));
}

TEST(LayoutProgress, CancelRequestRefusesEveryLaterPosition) {
  Fixture f;
  f.layout.SetProgress(12, 2);
  // The request is made on the progress object, and the layout finds out by itself. From then on
  // even the completion value is refused, and the entry stays at 12.
  f.progress->Abort();
  EXPECT_EQ(f.layout.GetProgress(), kProgressComplete);
  EXPECT_FALSE(f.layout.SetProgress(13, 2));
  EXPECT_FALSE(f.layout.SetProgress(kProgressComplete, 2));
  EXPECT_EQ(f.Processed(), 12u);
}

TEST(LayoutProgress, EntryCarriesTheLengthAndClearStartsOver) {
  Fixture f;
  InterfacePtr<IAttributeContainer> entry;
  // Fetched before the length changes, so the later read shows that this same entry is updated and
  // not replaced by a new one.
  f.progress->GetPartialProgress(0, entry.Put());
  EXPECT_EQ(entry->GetLong(ATTR_LENGTH_IN_BLOCKS), 20u);
  EXPECT_TRUE(f.layout.SetTotalLength(40));
  EXPECT_EQ(entry->GetLong(ATTR_LENGTH_IN_BLOCKS), 40u);
  f.layout.SetProgress(12, 2);
  f.layout.ClearProgress();
  EXPECT_EQ(f.layout.ProgressObject(), nullptr);
  EXPECT_EQ(f.layout.GetLevelEnd(2), 0u);
  EXPECT_EQ(f.layout.GetProgress(), 0u);
  EXPECT_TRUE(f.layout.IsLevelStarted(2));  // the started flags stay
  // After clearing there is no entry left to carry a length, so the call reports failure.
  EXPECT_FALSE(f.layout.SetTotalLength(10));
}

TEST(LayoutProgress, NullProgressObjectIsRefused) {
  CLayoutProgress layout;
  EXPECT_EQ(layout.Total(), kInitialProgressTotal);
  // Refused with a code, but the layout stays usable: the next call still answers true.
  EXPECT_EQ(layout.AddPartialProgress(nullptr, 10), BO_E_INVALIDARG);
  EXPECT_TRUE(layout.SetProgress(3, 2));  // nothing to write to, nothing cancelled
}

TEST(LayoutProgress, ReferencesGoBackWhenReplaced) {
  InterfacePtr<IProgress> progress = NewProgress();
  {
    CLayoutProgress layout;
    layout.AddPartialProgress(progress.Get(), 10);
    // Adding the same object again makes a second entry, while the layout's earlier references
    // must be given back.
    layout.AddPartialProgress(progress.Get(), 10);
    EXPECT_EQ(progress->GetLong(ATTR_PROGRESS_PARTIAL_COUNT), 2u);
  }
  progress->AddRef();
  // The layout is gone, so a count of 1 leaves just the test's own pointer. A reference kept from
  // either call would make it higher.
  EXPECT_EQ(progress->Release(), 1u);
}

}  // namespace
