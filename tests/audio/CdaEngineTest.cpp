// The CD track stream over the recording engine stand-in: a virtual recorder loaded with a
// BIN/CUE image, its blocks read back, and another disc refused.
#include <gtest/gtest.h>

#include <filesystem>

#include "AudioStreamTestSupport.h"
#include "support/AudioTestDoubles.h"
#include "audio/CdaAudioStream.h"
#include "platform/Volumes.h"
#include "runtime/MakeObject.h"
#include "support/AudioFixtures.h"
#include "support/CdImageBuilder.h"

namespace {

constexpr char16_t kRecorder = u'R';

class CdaEngineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* bin = std::getenv("TM_BIN_DIR");
    if (!bin || !std::filesystem::exists(std::string(bin) + "/Orvath/libOrvath30.so")) {
      GTEST_SKIP() << "the recording engine stand-in is not built";
    }
    folder = fixtures::AudioTestFolder(::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(folder + "/images");
    ASSERT_TRUE(plat::AddRecorder(kRecorder, "CD-R", folder + "/recorder"));
    std::vector<cdfix::TrackSpec> tracks(2);
    tracks[0].blocks = 40;
    tracks[1].blocks = 30;
    image = cdfix::WriteBinCue(folder + "/images", "audio", tracks);
    ASSERT_TRUE(plat::LoadImageMedium(kRecorder, image.cue));
  }
  void TearDown() override { plat::RemoveDrive(kRecorder); }

  audiotest::DefaultLanguageScope language{9};
  std::string folder;
  cdfix::CdImage image;
};

TEST_F(CdaEngineTest, ReadsTheTrackFromTheRecorder) {
  InterfacePtr<CCdaAudioStream> stream;
  ASSERT_EQ(MakeObject<CCdaAudioStream>(stream.Put()), BO_OK);
  auto* cda = static_cast<CCdaAudioStream*>(stream.Get());
  ASSERT_EQ(cda->InitializeFromDevice(kRecorder, 1), BO_OK);
  EXPECT_EQ(stream->GetLong(ATTR_TRACK_NUMBER), 2u);
  ULONG length = 0;
  stream->GetLength(&length);
  EXPECT_EQ(length, 30u);
  ASSERT_EQ(stream->Open(), BO_OK);
  bool end = false;
  auto blocks = audiotest::ReadBlocks(stream.Get(), 50, &end);
  ASSERT_EQ(blocks.size(), 30 * kAudioBlockBytes);
  EXPECT_TRUE(end);
  for (uint32_t b : {0u, 29u}) {
    auto expected = cdfix::AudioBlock(2, b);
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), blocks.begin() + b * kAudioBlockBytes)) << b;
  }
  EXPECT_EQ(stream->Close(), BO_OK);
  audiotest::ExpectReadContract(stream.Get(), 30);

  // The drive's "TrackNN.cda" file names the same track by its number.
  InterfacePtr<CCdaAudioStream> byFile;
  ASSERT_EQ(MakeObject<CCdaAudioStream>(byFile.Put()), BO_OK);
  ASSERT_EQ(static_cast<CCdaAudioStream*>(byFile.Get())->Initialize(u"R:\\Track02.cda"), BO_OK);
  EXPECT_EQ(byFile->GetLong(ATTR_TRACK_POSITION_INDEX_ON_DISC), 1u);

  // Another disc in the drive is refused.
  std::vector<cdfix::TrackSpec> other(1);
  other[0].blocks = 90;
  auto otherImage = cdfix::WriteBinCue(folder + "/images", "other", other);
  ASSERT_TRUE(plat::LoadImageMedium(kRecorder, otherImage.cue));
  EXPECT_EQ(stream->Open(), BO_E_OTHERDISC);
}

}  // namespace
