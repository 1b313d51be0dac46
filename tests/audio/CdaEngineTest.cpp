// The CD track stream over the recording engine stand-in: a virtual recorder loaded with a
// BIN/CUE image, its blocks read back, and another disc refused.
#include <gtest/gtest.h>

#include <filesystem>

#include "AudioStreamTestSupport.h"
#include "support/AudioTestDoubles.h"
#include "audio/AudioTrack.h"
#include "audio/CdaAudioStream.h"
#include "audio/SourceStream.h"
#include "platform/Volumes.h"
#include "runtime/MakeObject.h"
#include "support/AudioFixtures.h"
#include "support/CdImageBuilder.h"
#include "support/FakeAudioTrack.h"

namespace {

// SetUp registers the virtual recorder under this letter, and the literal path in the drive file
// check below has to name the same one.
constexpr char16_t kRecorder = u'R';

// Each test runs against a fresh virtual recorder holding a two-track audio image, in a folder
// named after the test. Since googletest runs TearDown even when SetUp skips or fails, RemoveDrive
// is also called for a recorder that was not added.
class CdaEngineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The engine is a separate shared library found through the environment. Without the variable
    // or the library the tests are skipped, not failed.
    const char* bin = std::getenv("TM_BIN_DIR");
    if (!bin || !std::filesystem::exists(std::string(bin) + "/Orvath/libOrvath30.so")) {
      GTEST_SKIP() << "the recording engine stand-in is not built";
    }
    folder = fixtures::AudioTestFolder(::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(folder + "/images");
    ASSERT_TRUE(plat::AddRecorder(kRecorder, "CD-R", folder + "/recorder"));
    // The tracks differ in length, 40 and 30 blocks, so a stream bound to the wrong one already
    // shows in its length.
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
  // The track argument counts from zero: index 1 selects the second track, whose ATTR_TRACK_NUMBER
  // is 2 and whose length is 30 blocks.
  ASSERT_EQ(cda->InitializeFromDevice(kRecorder, 1), BO_OK);
  EXPECT_EQ(stream->GetLong(ATTR_TRACK_NUMBER), 2u);
  ULONG length = 0;
  stream->GetLength(&length);
  EXPECT_EQ(length, 30u);
  ASSERT_EQ(stream->Open(), BO_OK);
  bool end = false;
  // Fifty blocks are asked of a track of 30, so the read has to stop at the end of the track and
  // raise the end flag.
  auto blocks = audiotest::ReadBlocks(stream.Get(), 50, &end);
  ASSERT_EQ(blocks.size(), 30 * kAudioBlockBytes);
  EXPECT_TRUE(end);
  // Comparing the first and the last block catches a start that is off by a sector as well as a
  // drift. AudioBlock takes the track number counted from one and the block counted from zero
  // within the track.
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
  // The 02 in the file name counts from one and the attribute from zero, so Track02 answers 1.
  EXPECT_EQ(byFile->GetLong(ATTR_TRACK_POSITION_INDEX_ON_DISC), 1u);

  // Another disc in the drive is refused.
  std::vector<cdfix::TrackSpec> other(1);
  // One track of 90 blocks matches the first image in neither track count nor length.
  other[0].blocks = 90;
  auto otherImage = cdfix::WriteBinCue(folder + "/images", "other", other);
  ASSERT_TRUE(plat::LoadImageMedium(kRecorder, otherImage.cue));
  // The stream was initialized from the first disc, so the swap comes to light when it is opened
  // again.
  EXPECT_EQ(stream->Open(), BO_E_OTHERDISC);
}

// The blocks of one track of the image, read through an audio source.
void ExpectTrackBlocks(IAudioSource* stream, uint32_t trackNumber, uint32_t count) {
  ULONG length = 0;
  ASSERT_EQ(stream->GetLength(&length), BO_OK);
  EXPECT_EQ(length, count);
  ASSERT_EQ(stream->Open(), BO_OK);
  bool end = false;
  // Asking for ten blocks more than expected shows a track that runs too long, which a request of
  // exactly count blocks would hide.
  auto blocks = audiotest::ReadBlocks(stream, count + 10, &end);
  ASSERT_EQ(blocks.size(), count * kAudioBlockBytes);
  EXPECT_TRUE(end);
  for (uint32_t b = 0; b < count; ++b) {
    auto expected = cdfix::AudioBlock(trackNumber, b);
    // A failed ASSERT leaves only this helper; the calling test carries on after it.
    ASSERT_TRUE(std::equal(expected.begin(), expected.end(), blocks.begin() + b * kAudioBlockBytes))
        << "track " << trackNumber << " block " << b;
  }
  EXPECT_EQ(stream->Close(), BO_OK);
}

// A track's source bound to a CD track by its number reads that track's sectors of the
// image; a data track is refused; a track's copy of the source reads the same blocks.
TEST_F(CdaEngineTest, SourceStreamReadsACdTrackOfTheImage) {
  std::vector<cdfix::TrackSpec> tracks(3);
  tracks[0].blocks = 40;
  tracks[1].blocks = 30;
  // The data track comes last, as track 3, so the audio tracks keep the numbers 1 and 2.
  tracks[2].audio = false;
  tracks[2].blocks = 20;
  auto mixed = cdfix::WriteBinCue(folder + "/images", "mixed", tracks);
  // This image takes the place of the one SetUp loaded.
  ASSERT_TRUE(plat::LoadImageMedium(kRecorder, mixed.cue));

  InterfacePtr<CSourceStream> source;
  ASSERT_EQ(MakeObject<CSourceStream>(source.Put()), BO_OK);
  // SetCdTrack counts from one, unlike InitializeFromDevice: track 2 here is position index 1
  // below.
  ASSERT_EQ(source->SetCdTrack(kRecorder, 2), BO_OK);
  EXPECT_TRUE(source->GetBool(AttrIsCdTrack));
  EXPECT_EQ(source->GetLong(ATTR_TRACK_POSITION_INDEX_ON_DISC), 1u);
  ExpectTrackBlocks(static_cast<IAudioSource*>(source.Get()), 2, 30);

  InterfacePtr<CSourceStream> data;
  ASSERT_EQ(MakeObject<CSourceStream>(data.Put()), BO_OK);
  EXPECT_EQ(data->SetCdTrack(kRecorder, 3), BO_E_NOTAUDIOTRACK);
  // The refused track leaves the source without a decoder, not half bound.
  EXPECT_FALSE(data->HasDecoder());

  InterfacePtr<CFakeAudioLayout> layout;
  ASSERT_EQ(MakeObject<CFakeAudioLayout>(layout.Put()), BO_OK);
  InterfacePtr<CAudioTrack> a, b;
  ASSERT_EQ(MakeObject<CAudioTrack>(a.Put()), BO_OK);
  ASSERT_EQ(MakeObject<CAudioTrack>(b.Put()), BO_OK);
  a->SetLayout(static_cast<IAudioLayoutInternal*>(layout.Get()));
  b->SetLayout(static_cast<IAudioLayoutInternal*>(layout.Get()));
  ASSERT_EQ(a->Insert(0xFFFFFFFF, static_cast<IAudioSource*>(source.Get())), BO_OK);
  ASSERT_EQ(b->AddSourceCopy(static_cast<IAudioTrackInternal*>(a.Get())), BO_OK);
  InterfacePtr<IAudioStream> copy;
  ASSERT_EQ(b->GetItem(0, copy.Put()), BO_OK);
  // GetItem hands out a plain IAudioStream, while the block check below takes an IAudioSource, so
  // the copy is queried for it.
  InterfacePtr<IAudioSource> copied;
  ASSERT_EQ(copied.QueryFrom(copy.Get()), BO_OK);
  // Both sides are IAudioSource pointers; pointers to different interfaces could differ even for
  // one object and would prove nothing.
  EXPECT_NE(copied.Get(), static_cast<IAudioSource*>(source.Get())) << "a copy, not the same source";
  ExpectTrackBlocks(copied.Get(), 2, 30);
}

}  // namespace
