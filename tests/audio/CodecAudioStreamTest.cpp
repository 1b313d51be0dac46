// The source stream of an audio file, through the registered codec module: lengths in blocks,
// the padded last block, the read contract, seeks, the private attributes and records.
#include <gtest/gtest.h>
#include <sndfile.h>
#include <sys/stat.h>

#include <fstream>

#include "AudioStreamTestSupport.h"
#include "support/AudioTestDoubles.h"
#include "audio/CodecAudioStream.h"
#include "platform/Paths.h"
#include "runtime/ReadAttribute.h"
#include "framework/KflContainer.h"
#include "runtime/MakeObject.h"
#include "support/AudioFixtures.h"
#include "support/DriveFixtures.h"
#include "support/WithinTime.h"

namespace {

using fixtures::AudioFileSpec;

// Each test gets a new, uninitialized stream and a folder of its own. The codec module is
// registered once for the suite, and SetUp fails each test if that did not work, because a missing
// decoder would otherwise look like a bad file.
class CodecAudioStreamTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { registered = audiotest::RegisterCodecModule(); }
  void SetUp() override {
    ASSERT_TRUE(registered) << "codec module not registered";
    InterfacePtr<CCodecAudioStream> madeStream;
    ASSERT_EQ(MakeObject<CCodecAudioStream>(madeStream.Put()), BO_OK);
    // The stream interface holds the object; raw is a plain pointer to the same object for calls
    // to Initialize and must not be used once stream lets go.
    stream = madeStream;
    raw = static_cast<CCodecAudioStream*>(stream.Get());
    folder = fixtures::AudioTestFolder(::testing::UnitTest::GetInstance()->current_test_info()->name());
  }
  // Writes the file under its host path and returns the Windows form that Initialize takes. A
  // second call with the same name replaces the file, which the shrinking test relies on. EXPECT
  // is used because ASSERT cannot return from a function with a result.
  std::u16string MakeFile(const std::string& name, const AudioFileSpec& spec) {
    std::string host = folder + "/" + name;
    EXPECT_TRUE(fixtures::WriteAudioFile(host, spec));
    return plat::ToWindowsPath(host);
  }

  // Static, because SetUpTestSuite runs before any fixture object exists.
  static inline bool registered = false;
  audiotest::DefaultLanguageScope language{9};
  InterfacePtr<IAudioSource> stream;
  CCodecAudioStream* raw = nullptr;  // the object behind stream
  std::string folder;
};

TEST_F(CodecAudioStreamTest, PartialLastBlockIsPaddedAndCounted) {
  auto path = MakeFile("million.wav", AudioFileSpec(SF_FORMAT_WAV | SF_FORMAT_PCM_16, 44100, 2, 1000000));
  ASSERT_EQ(raw->Initialize(path.c_str()), BO_OK);
  ULONG length = 0;
  stream->GetLength(&length);
  // 1000000 frames at 588 to a block fill 1700 blocks and leave 400 frames, so a 1701st block is
  // counted.
  EXPECT_EQ(length, 1701u);
  ULONGLONG bytes = 0;
  stream->GetSizeInBytes(&bytes);
  // The size is that of the file, a 44 byte header and four bytes a frame, not that of the padded
  // blocks.
  EXPECT_EQ(bytes, 44u + 4000000u);
  ASSERT_EQ(stream->Open(), BO_OK);
  bool end = false;
  auto blocks = audiotest::ReadBlocks(stream.Get(), 2000, &end);
  ASSERT_EQ(blocks.size(), 1701u * kAudioBlockBytes);
  EXPECT_TRUE(end);
  std::vector<int16_t> signal = fixtures::TestSignal(AudioFileSpec(SF_FORMAT_WAV | SF_FORMAT_PCM_16, 44100, 2, 1000000));
  EXPECT_EQ(std::memcmp(blocks.data(), signal.data(), signal.size() * 2), 0);
  // The last block holds 400 real frames; the other 188 frames, 752 bytes, have to be zero.
  for (size_t i = signal.size() * 2; i < blocks.size(); ++i) ASSERT_EQ(blocks[i], 0) << i;
  audiotest::ExpectReadContract(stream.Get(), 1701);
}

TEST_F(CodecAudioStreamTest, ConvertedRateDeliversTheStatedLength) {
  // A mono file at 48000 Hz makes the stream convert both rate and channel count, and 96077 frames
  // do not come out as whole blocks.
  auto path = MakeFile("rate.flac", AudioFileSpec(SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 48000, 1, 48000 * 2 + 77));
  ASSERT_EQ(raw->Initialize(path.c_str()), BO_OK);
  ULONG length = 0;
  stream->GetLength(&length);
  // The converted length is rounded to the nearest frame by adding half the divisor: 88271 frames,
  // which is 150 full blocks and a part, so 151. The ull suffix matters, as the product is above
  // 4.2 billion and would overflow an int.
  EXPECT_EQ(length, FramesToBlocksRoundUp((96077ull * 44100 + 24000) / 48000));
  audiotest::ExpectReadContract(stream.Get(), length);
  ASSERT_EQ(stream->Open(), BO_OK);
  // Seeking works in output blocks, so the position reads 40 and 111 of the 151 blocks are left,
  // whatever the rate of the file.
  ASSERT_EQ(stream->Seek(40), BO_OK);
  ULONG position = 0;
  stream->GetPosition(&position);
  EXPECT_EQ(position, 40u);
  bool end = false;
  auto rest = audiotest::ReadBlocks(stream.Get(), length, &end);
  EXPECT_EQ(rest.size(), (length - 40) * kAudioBlockBytes);
  EXPECT_TRUE(end);
  stream->GetPosition(&position);
  EXPECT_EQ(position, length);
}

TEST_F(CodecAudioStreamTest, FileThatShrankIsPaddedToTheStatedLength) {
  auto path = MakeFile("shrinks.wav", AudioFileSpec(SF_FORMAT_WAV | SF_FORMAT_PCM_16, 44100, 2, 10 * 588));
  ASSERT_EQ(raw->Initialize(path.c_str()), BO_OK);
  // The file is cut from ten blocks to five after Initialize has measured it and before Open, so
  // the stated length and the real data disagree.
  MakeFile("shrinks.wav", AudioFileSpec(SF_FORMAT_WAV | SF_FORMAT_PCM_16, 44100, 2, 5 * 588));
  ASSERT_EQ(stream->Open(), BO_OK);
  bool end = false;
  auto blocks = audiotest::ReadBlocks(stream.Get(), 4, &end);
  EXPECT_EQ(blocks.size(), 4 * kAudioBlockBytes);
  // Four blocks lie within the real data, and six of the stated ten are still to come.
  EXPECT_FALSE(end);
  blocks = audiotest::ReadBlocks(stream.Get(), 20, &end);
  ASSERT_EQ(blocks.size(), 6 * kAudioBlockBytes);
  EXPECT_TRUE(end);
  // The first of these six is block 4 of the file, the last real one. The five after it exist only
  // as padding and are silent.
  EXPECT_FALSE(audiotest::IsSilent(&blocks[0]));
  for (size_t b = 1; b < 6; ++b) EXPECT_TRUE(audiotest::IsSilent(&blocks[b * kAudioBlockBytes])) << b;
}

TEST_F(CodecAudioStreamTest, CallsOutOfOrderAndBadFiles) {
  BYTE buffer[kAudioBlockBytes];
  ULONG count = 1;
  bool end = false;
  EXPECT_EQ(stream->Read(buffer, &count, &end), BO_E_NOTREADY);
  EXPECT_EQ(stream->Seek(0), BO_E_NOTREADY);
  // Starts at 7 so that the 0 expected below must have been written by the call.
  ULONG position = 7;
  EXPECT_EQ(stream->GetPosition(&position), BO_OK);
  EXPECT_EQ(position, 0u);
  EXPECT_EQ(stream->GetPosition(nullptr), BO_E_INVALIDARG);

  std::u16string missing = plat::ToWindowsPath(folder + "/missing.wav");
  EXPECT_EQ(raw->Initialize(missing.c_str()), BO_E_WRITEFAILED);
  // The refused file leaves no path behind in the stream.
  EXPECT_EQ(ReadString(stream.Get(), AttrStreamPath), u"");

  std::string junk = folder + "/junk.ogg";
  // The file exists and has an audio extension, but its content is no audio. It therefore gives
  // another code than the missing file above.
  FILE* f = std::fopen(junk.c_str(), "w");
  std::fputs("no audio", f);
  std::fclose(f);
  std::u16string junkPath = plat::ToWindowsPath(junk);
  EXPECT_EQ(raw->Initialize(junkPath.c_str()), BO_E_NODECODER);

  auto path = MakeFile("ok.wav", AudioFileSpec(SF_FORMAT_WAV | SF_FORMAT_PCM_16, 44100, 2, 588));
  ASSERT_EQ(raw->Initialize(path.c_str()), BO_OK);
  ASSERT_EQ(stream->Open(), BO_OK);
  // An open stream refuses to be bound again, even to the same file; it has to be closed first.
  EXPECT_EQ(raw->Initialize(path.c_str()), BO_E_NOTREADY);
  ASSERT_EQ(stream->Close(), BO_OK);
}

// A track's source on a disc: the stream measures and decodes it through the file API, and a
// FIFO named as a source is refused without a read.
TEST_F(CodecAudioStreamTest, SourceOnAnOpticalMediumAndAFifo) {
  // Exactly three blocks, so the decoded data can be compared whole, without padding.
  const AudioFileSpec spec(SF_FORMAT_WAV | SF_FORMAT_PCM_16, 44100, 2, 588 * 3);
  ASSERT_TRUE(fixtures::WriteAudioFile(folder + "/disc.wav", spec));
  std::ifstream in(folder + "/disc.wav", std::ios::binary);
  // The whole file is copied, header included, so the disc carries the same WAV file as the
  // folder.
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  tmtest::ScopedOpticalImage disc(u'R', folder + "/optical", {{"DISC.WAV", bytes}});
  ASSERT_TRUE(disc.Loaded());
  // The disc lists DISC.WAV and the path asks for disc.wav, so the lookup must ignore case.
  ASSERT_EQ(raw->Initialize(u"R:\\disc.wav"), BO_OK);
  ULONG length = 0;
  stream->GetLength(&length);
  EXPECT_EQ(length, 3u);
  ULONGLONG size = 0;
  stream->GetSizeInBytes(&size);
  // The size comes to 44 + 7056 = 7100 bytes, header included, as for a file on a hard disk.
  EXPECT_EQ(size, 44u + 588u * 3 * 4);
  ASSERT_EQ(stream->Open(), BO_OK);
  bool end = false;
  auto blocks = audiotest::ReadBlocks(stream.Get(), 10, &end);
  ASSERT_EQ(blocks.size(), 3u * kAudioBlockBytes);
  const std::vector<int16_t> signal = fixtures::TestSignal(spec);
  EXPECT_EQ(std::memcmp(blocks.data(), signal.data(), blocks.size()), 0);
  ASSERT_EQ(stream->Close(), BO_OK);

  // Opening a FIFO for reading normally waits for a writer, and none comes here. Initialize must
  // refuse it before it gets that far.
  ASSERT_EQ(mkfifo((folder + "/pipe.wav").c_str(), 0600), 0);
  const std::u16string pipe = plat::ToWindowsPath(folder + "/pipe.wav");
  CCodecAudioStream* target = raw;
  // The call runs under a time limit so that a blocked open fails the test instead of hanging the
  // run. The lambda copies the pointer and the path, so it does not refer to locals of this test.
  auto answer = tmtest::WithinTime(std::chrono::seconds(1), [target, pipe] { return target->Initialize(pipe.c_str()); });
  ASSERT_TRUE(answer) << "the source blocked";
  EXPECT_EQ(*answer, BO_E_WRITEFAILED);
}

TEST_F(CodecAudioStreamTest, PrivateAttributesFormatAndRecords) {
  // A stream that was never initialized answers zero for its source attributes instead of failing.
  EXPECT_EQ(stream->GetLong(AttrSourceDrive), 0u);
  EXPECT_EQ(stream->GetLong(AttrSourceSizeKB), 0u);
  EXPECT_EQ(stream->GetLong(AttrSourceStamp), 0u);
  EXPECT_FALSE(stream->GetBool(AttrIsCdTrack));
  ASSERT_EQ(stream->SetLong(AttrSourceSizeKB, 3), BO_OK);
  ULONGLONG bytes = 0;
  stream->GetSizeInBytes(&bytes);
  // With no file behind the stream the size comes from the attribute: 3 KB are 3 x 1024 = 3072
  // bytes.
  EXPECT_EQ(bytes, 3072u);
  ASSERT_EQ(stream->SetString(AttrStreamPath, u"Q:\\music\\a.flac"), BO_OK);
  // Nothing set the drive directly; it follows from the first letter of the path.
  EXPECT_EQ(stream->GetLong(AttrSourceDrive), static_cast<ULONG>(u'Q'));
  ASSERT_EQ(stream->SetLong(AttrSourceStamp, 1000), BO_OK);

  InterfacePtr<CAttributeContainerConcreate> format;
  ASSERT_EQ(MakeObject<CAttributeContainerConcreate>(format.Put()), BO_OK);
  ASSERT_EQ(stream->GetFormat(format.Get()), BO_OK);
  // The length in the format is the 1000 just stored under AttrSourceStamp, the one place where
  // that number was set. No file is opened for it.
  EXPECT_EQ(format->GetLong(ATTR_LENGTH_IN_BLOCKS), 1000u);
  EXPECT_EQ(format->GetLong(ATTR_SOURCE_TYPE), 3u);
  EXPECT_EQ(format->GetLong(ATTR_ACCESS_MODE), 2352u);
  EXPECT_EQ(format->GetLong(ATTR_DATA_MODE), 10u);
  bool valid = false;
  EXPECT_EQ(stream->IsValid(&valid), BO_OK);
  EXPECT_TRUE(valid);

  InterfacePtr<IPersistItem> persist;
  ASSERT_EQ(persist.QueryFrom(stream), BO_OK);
  KflContainer record;
  ASSERT_EQ(persist->Save(&record), BO_OK);
  EXPECT_EQ(record.RecordType(), kRecordAudioFileSource);
  InterfacePtr<CCodecAudioStream> copy;
  ASSERT_EQ(MakeObject<CCodecAudioStream>(copy.Put()), BO_OK);
  InterfacePtr<IPersistItem> copyPersist;
  ASSERT_EQ(copyPersist.QueryFrom(copy), BO_OK);
  // The second object starts empty, so the values checked below can only come from the record.
  ASSERT_EQ(copyPersist->Load(&record), BO_OK);
  EXPECT_EQ(copy->GetLong(AttrSourceStamp), 1000u);
  EXPECT_EQ(copy->GetLong(AttrSourceSizeKB), 3u);
  EXPECT_EQ(copy->GetLong(AttrSourceDrive), static_cast<ULONG>(u'Q'));

  KflContainer pathOnly;
  pathOnly.SetRecordType(kRecordAudioFileSource);
  // This record carries a path and nothing else, and it is loaded over the values the copy already
  // has.
  pathOnly.SetString(0x2500003, u"R:\\b.wav");
  ASSERT_EQ(copyPersist->Load(&pathOnly), BO_OK);
  EXPECT_EQ(copy->GetLong(AttrSourceDrive), static_cast<ULONG>(u'R'));
  // The new path moves the drive to R, but a field the record lacks keeps its old value instead of
  // going back to zero.
  EXPECT_EQ(copy->GetLong(AttrSourceStamp), 1000u);
  KflContainer cd;
  // A record of another source type is refused by its type alone; it has no fields.
  cd.SetRecordType(kRecordCdTrackSource);
  EXPECT_EQ(copyPersist->Load(&cd), BO_E_INVALIDARG);
}

}  // namespace
