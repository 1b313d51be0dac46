// The overspan estimate over plain attribute stores standing for the layout's engine project
// and its file-system object.
#include "overspan/OverspanEstimate.h"

#include <gtest/gtest.h>

#include "runtime/AttributeContainerConcreate.h"
#include "runtime/AttributeIds.h"
#include "runtime/InterfacePtr.h"
#include "runtime/MakeObject.h"
#include "runtime/PrivateAttributeIds.h"
#include "runtime/ResultCodes.h"

namespace {

// Feeds the overspan estimate and the overhead share from two attribute stores: one holds the
// project size and the encryption flag, the other the folder and file counts and the overhead. A
// table of cases checks disc count and reserves against hand-worked numbers, and separate tests
// check what is cached between calls. The two functions are linked through the cached overhead in
// the engine store: the estimate writes it when it needs more than one disc, and the share reads
// it, so the share is only as current as that value.
struct Project {
  InterfacePtr<CAttributeContainerConcreate> engine;
  InterfacePtr<CAttributeContainerConcreate> fileSystem;
  Project(ULONG folders, ULONG files, ULONG size, ULONG overhead, bool encrypted) {
    EXPECT_EQ(MakeObject<CAttributeContainerConcreate>(engine.Put()), BO_OK);
    EXPECT_EQ(MakeObject<CAttributeContainerConcreate>(fileSystem.Put()), BO_OK);
    fileSystem->SetLong(ATTR_FOLDER_COUNT, folders);
    fileSystem->SetLong(ATTR_FILE_COUNT, files);
    fileSystem->SetLong(ATTR_FILE_SYSTEM_OVERHEAD_FOR_A_DATA_PROJECT, overhead);
    engine->SetLong(ATTR_PROJECT_SIZE_IN_BLOCKS, size);
    engine->SetBool(ATTR_DATA_IS_ENCRYPTED, encrypted);
  }
};

// Reserve is the total over all discs and is 0 when the project fits on one, while discReserve is
// the part per disc and is filled in even then.
struct EstimateCase {
  const char* name;
  ULONG folders, files, size, overhead;
  bool encrypted;
  ULONG capacity;
  HRESULT result;
  ULONG discs, reserve, discReserve;
};

// G = min(folders + files / 4, 25,600) + 2,560; T = trunc((O - 550) x 0.3 + (S - 550));
// discs = ceil(T / (C - G - 550)); reserve = discs x G.
const EstimateCase kEstimates[] = {
    {"worked example", 100, 4000, 1000000, 12000, false, 359847, BO_OK, 3, 10980, 3660},
    // S = 1,000,000 + 2,500 + 1; T = 1,005,386.
    {"worked example enciphered", 100, 4000, 1000000, 12000, true, 359847, BO_OK, 3, 10980, 3660},
    {"one block below the capacity", 100, 4000, 359846, 12000, false, 359847, BO_OK, 1, 0, 3660},
    // S = C goes through the formula: T = 15 + 9,450 = 9,465 over R = 6,890.
    {"exactly the capacity", 0, 0, 10000, 600, false, 10000, BO_OK, 2, 5120, 2560},
    {"no folders, three files", 0, 3, 10000, 600, false, 10000, BO_OK, 2, 5120, 2560},
    {"reserve at its bound", 30000, 400000, 10000000, 550, false, 4000000, BO_OK, 3, 84480, 28160},
    // R = 6,890: T = 2R gives 2 discs, 2R + 1 gives 3.
    {"T an exact multiple of R", 0, 0, 13780 + 550, 550, false, 10000, BO_OK, 2, 5120, 2560},
    {"remainder of one block", 0, 0, 13781 + 550, 550, false, 10000, BO_OK, 3, 7680, 2560},
    // 4,000,000 x 1,280 bytes passes 32 bits: 2,500,001 blocks are added, not 402,849.
    {"4,000,000 enciphered files", 0, 4000000, 1000000, 0, true, 3500000, BO_OK, 2, 56320, 28160},
    {"capacity at G + 550", 0, 0, 5000, 550, false, 3110, BO_E_FOLDERNOTCREATED, 1, 0, 2560},
    {"capacity one above G + 550", 0, 0, 5000, 550, false, 3111, BO_OK, 4450, 11392000, 2560},
    {"capacity never given", 0, 0, 5000, 550, false, 0, BO_OK, 1, 0, 2560},
    {"small project on a tiny capacity", 0, 0, 100, 550, false, 3000, BO_OK, 1, 0, 2560},
};

class OverspanEstimateTable : public testing::TestWithParam<EstimateCase> {};

TEST_P(OverspanEstimateTable, CountsDiscsAndReserve) {
  const EstimateCase& c = GetParam();
  Project project(c.folders, c.files, c.size, c.overhead, c.encrypted);
  OverspanResult result;
  // For the worked example, G = 100 + 1,000 + 2,560 = 3,660 and T = 3,435 + 999,450 = 1,002,885.
  // Each disc takes 359,847 - 3,660 - 550 = 355,637 blocks, so 2.82 is rounded up to 3 discs and
  // the reserve is 10,980.
  EXPECT_EQ(OverspanEstimate(project.engine.Get(), project.fileSystem.Get(), c.capacity, false, &result), c.result);
  // The results are checked for the failing row too. At capacity 3,110 no blocks remain per disc,
  // so the formula has no divisor; the call gives an error but still sets one disc and no reserve.
  EXPECT_EQ(result.discCount, c.discs);
  EXPECT_EQ(result.reserve, c.reserve);
  EXPECT_EQ(result.discReserve, c.discReserve);
}

INSTANTIATE_TEST_SUITE_P(Cases, OverspanEstimateTable, testing::ValuesIn(kEstimates),
                         [](const testing::TestParamInfo<EstimateCase>& info) {
                           // GoogleTest accepts only letters, digits and underscores in these
                           // names and needs them to be unique, so two case names must not differ
                           // in punctuation alone.
                           std::string name;
                           for (const char* p = info.param.name; *p; ++p)
                             name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                           return name;
                         });

TEST(OverspanEstimate, CachesTheSizeAndStoresTheOverheadItUsed) {
  Project project(100, 4000, 1000000, 12000, false);
  OverspanResult result;
  ASSERT_EQ(OverspanEstimate(project.engine.Get(), project.fileSystem.Get(), 359847, false, &result), BO_OK);
  EXPECT_EQ(project.engine->GetLong(AttrEstimateProjectSize), 1000000u);
  EXPECT_EQ(project.engine->GetLong(AttrCachedOverhead), 12000u);

  // A changed size is not seen until the estimate recomputes.
  project.engine->SetLong(ATTR_PROJECT_SIZE_IN_BLOCKS, 2000000);
  ASSERT_EQ(OverspanEstimate(project.engine.Get(), project.fileSystem.Get(), 359847, false, &result), BO_OK);
  EXPECT_EQ(result.discCount, 3u);
  // With the flag set the size is read again: T = 3,435 + 1,999,450 = 2,002,885 over 355,637
  // blocks is 5.63, hence 6 discs, and the cached size is replaced.
  ASSERT_EQ(OverspanEstimate(project.engine.Get(), project.fileSystem.Get(), 359847, true, &result), BO_OK);
  EXPECT_EQ(result.discCount, 6u);
  EXPECT_EQ(project.engine->GetLong(AttrEstimateProjectSize), 2000000u);
}

TEST(OverspanEstimate, OneDiscLeavesTheCachedOverheadAlone) {
  Project project(100, 4000, 1000, 12000, false);
  // The value 77 differs from the real overhead of 12,000, so a write by the estimate would show.
  // A project of 1,000 blocks fits on one disc and never reaches the formula.
  project.engine->SetLong(AttrCachedOverhead, 77);
  OverspanResult result;
  ASSERT_EQ(OverspanEstimate(project.engine.Get(), project.fileSystem.Get(), 359847, false, &result), BO_OK);
  EXPECT_EQ(result.discCount, 1u);
  EXPECT_EQ(project.engine->GetLong(AttrCachedOverhead), 77u);
}

TEST(OverspanEstimate, RefusesNullArguments) {
  Project project(0, 0, 0, 0, false);
  OverspanResult result;
  // Each pointer is null in turn while the others are valid, so each of the three checks is tested
  // by itself.
  EXPECT_EQ(OverspanEstimate(nullptr, project.fileSystem.Get(), 1000, false, &result), BO_E_INVALIDARG);
  EXPECT_EQ(OverspanEstimate(project.engine.Get(), nullptr, 1000, false, &result), BO_E_INVALIDARG);
  EXPECT_EQ(OverspanEstimate(project.engine.Get(), project.fileSystem.Get(), 1000, false, nullptr), BO_E_INVALIDARG);
}

// The share per node is split into whole blocks and the fraction left over, for example 15,435 /
// 4,100 = 3.76 into 3 and about 0.76.
struct ShareCase {
  const char* name;
  ULONG folders, files, overhead;
  ULONG blocks;
  double fraction;
};

const ShareCase kShares[] = {
    // A = 12,000 + 3,435 = 15,435 over 4,100 nodes.
    {"worked example", 100, 4000, 12000, 3, 15435.0 / 4100 - 3},
    {"no folders and files", 0, 0, 12000, 0, 0.0},
    {"no overhead", 10, 10, 0, 0, 0.0},
    {"overhead of the fixed part", 1, 1, 550, 275, 0.0},
};

TEST(OverheadShare, SplitsTheGrownOverheadOverTheNodes) {
  for (const ShareCase& c : kShares) {
    SCOPED_TRACE(c.name);
    Project project(c.folders, c.files, 0, 0, false);
    // The overhead is taken from the engine's cached value, not from the file-system object, where
    // this project holds 0. Without an earlier estimate or a value set by hand there would be
    // nothing to share out.
    project.engine->SetLong(AttrCachedOverhead, c.overhead);
    // No nodes must give zero instead of a division by zero. An overhead of 0 must give zero as
    // well, although the growth term (0 - 550) x 0.3 on its own would be -165.
    const OverheadShare share = ComputeOverheadShare(project.engine.Get(), project.fileSystem.Get());
    EXPECT_EQ(share.blocks, c.blocks);
    // The fraction is the result of floating-point arithmetic, so it is compared with a tolerance,
    // while the whole blocks must match exactly.
    EXPECT_NEAR(share.fraction, c.fraction, 1e-12);
  }
}

}  // namespace
