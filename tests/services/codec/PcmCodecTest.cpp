// The decoding and writing core of the codec module: exact PCM for lossless files, exact
// lengths after rate conversion, seeks in output frames, and files written then read back.
#include <gtest/gtest.h>
#include <sndfile.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "PcmDecoder.h"
#include "PcmFileWriter.h"
#include "platform/Paths.h"
#include "runtime/PrivateAttributeIds.h"
#include "codec/CodecModule.h"
#include "runtime/ResultCodes.h"
#include "support/AudioFixtures.h"

namespace {

using fixtures::AudioFileSpec;

// Reads until a block comes back short, which marks the end. When the length is a multiple of
// chunk, one more read delivers 0: 100000 frames in blocks of 5000 take 20 full reads and an empty
// one.
std::vector<int16_t> DecodeAll(CPcmDecoder& decoder, ULONG chunk = 5000) {
  std::vector<int16_t> out;
  // The decoder delivers stereo whatever the file holds, so each frame takes two samples.
  std::vector<int16_t> buffer(static_cast<size_t>(chunk) * 2);
  for (;;) {
    ULONG got = 0;
    EXPECT_EQ(decoder.Read(buffer.data(), chunk, &got), BO_OK);
    out.insert(out.end(), buffer.begin(), buffer.begin() + 2 * got);
    if (got < chunk) break;
  }
  return out;
}

// Stereo form of a test signal: mono duplicated.
std::vector<int16_t> Stereo(const AudioFileSpec& spec) {
  std::vector<int16_t> signal = fixtures::TestSignal(spec);
  if (spec.channels == 2) return signal;
  std::vector<int16_t> out;
  for (int16_t s : signal) {
    out.push_back(s);
    out.push_back(s);
  }
  return out;
}

struct LosslessCase {
  const char* name;
  int format;
  unsigned channels;
};

class LosslessDecode : public ::testing::TestWithParam<LosslessCase> {};

TEST_P(LosslessDecode, DeliversTheFileBitExact) {
  const LosslessCase& c = GetParam();
  std::string path = fixtures::AudioTestFolder(std::string("lossless_") + c.name) + "/in";
  // At 44100 Hz no rate conversion takes place, which is what makes an exact comparison possible.
  AudioFileSpec spec{c.format, 44100, c.channels, 100000};
  ASSERT_TRUE(fixtures::WriteAudioFile(path, spec));
  CPcmDecoder decoder;
  ASSERT_EQ(decoder.Open(plat::ToWindowsPath(path)), BO_OK);
  EXPECT_EQ(decoder.Length(), 100000u);
  EXPECT_EQ(DecodeAll(decoder), Stereo(spec));
  EXPECT_EQ(decoder.Position(), 100000u);
}

// The last argument names each case after its format, so a failure reads as wav or flac and not as
// a number. These names must be unique and contain no punctuation.
INSTANTIATE_TEST_SUITE_P(Formats, LosslessDecode,
                         ::testing::Values(LosslessCase{"wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2},
                                           LosslessCase{"flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 2},
                                           LosslessCase{"aiff", SF_FORMAT_AIFF | SF_FORMAT_PCM_16, 2},
                                           LosslessCase{"mono", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 1}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(PcmDecoder, ConvertedRateDeliversExactlyItsLengthAndSeeksInOutputFrames) {
  std::string path = fixtures::AudioTestFolder("rate48") + "/in.wav";
  AudioFileSpec spec{SF_FORMAT_WAV | SF_FORMAT_PCM_16, 48000, 2, 96001};
  ASSERT_TRUE(fixtures::WriteAudioFile(path, spec));
  CPcmDecoder decoder;
  ASSERT_EQ(decoder.Open(plat::ToWindowsPath(path)), BO_OK);
  // Adding half of 48000 rounds to the nearest frame. 96001 frames convert to 88200.92, so the
  // length is 88201, where plain division would give 88200.
  const ULONGLONG length = (96001ull * 44100 + 24000) / 48000;
  EXPECT_EQ(decoder.Length(), length);
  // The total must not depend on the block size: small blocks, larger ones, and one larger than
  // the whole stream. The seek to 0 also shows that a finished decoder can start again.
  for (ULONG chunk : {588u, 4096u, 100000u}) {
    ASSERT_EQ(decoder.Seek(0), BO_OK);
    EXPECT_EQ(DecodeAll(decoder, chunk).size(), 2 * length) << chunk;
  }
  // The position counts frames at 44100 Hz, not frames of the 48000 Hz file, so 88201 - 30000 =
  // 58201 frames are left to read.
  ASSERT_EQ(decoder.Seek(30000), BO_OK);
  EXPECT_EQ(decoder.Position(), 30000u);
  EXPECT_EQ(DecodeAll(decoder).size(), 2 * (length - 30000));
  EXPECT_EQ(decoder.Position(), length);
  // Seeking past the end is accepted, and the read after it succeeds with no frames. The count
  // starts at 7 to show that the 0 is really written.
  ASSERT_EQ(decoder.Seek(length + 500), BO_OK);
  ULONG got = 7;
  int16_t buffer[8];
  EXPECT_EQ(decoder.Read(buffer, 4, &got), BO_OK);
  EXPECT_EQ(got, 0u);
}

TEST(PcmDecoder, MissingFileAndFileWithoutAudio) {
  std::string folder = fixtures::AudioTestFolder("bad");
  CPcmDecoder decoder;
  EXPECT_EQ(decoder.Open(plat::ToWindowsPath(folder + "/none.wav")), BO_E_WRITEFAILED);
  // The temporary stream is closed at the end of this statement, so the text is on disk before
  // Open reads it.
  std::ofstream(folder + "/text.wav") << "not audio at all";
  EXPECT_EQ(decoder.Open(plat::ToWindowsPath(folder + "/text.wav")), BO_E_NODECODER);
  EXPECT_FALSE(decoder.IsOpen());
}

// An Ogg stream cut short has no end page, and libsndfile then gives no length (SF_COUNT_MAX):
// the decoder counts the frames that are there and delivers them, at the file's own rate and
// through the converter.
TEST(PcmDecoder, ACutOggStreamDeliversThePartThatIsThere) {
  std::string folder = fixtures::AudioTestFolder("cut-ogg");
  struct Case {
    const char* name;
    int format;
    unsigned rate;
  } cases[] = {{"cut.ogg", SF_FORMAT_OGG | SF_FORMAT_VORBIS, 44100}, {"cut.opus", SF_FORMAT_OGG | SF_FORMAT_OPUS, 48000}};
  for (const Case& c : cases) {
    const std::string path = folder + "/" + c.name;
    const AudioFileSpec spec{c.format, c.rate, 2, 20ull * c.rate};
    ASSERT_TRUE(fixtures::WriteAudioFile(path, spec));
    // Cutting at half the bytes removes the end of the stream. Compressed bytes do not map evenly
    // to time, so the length is checked below against wide bounds and not against half.
    std::filesystem::resize_file(path, std::filesystem::file_size(path) / 2);
    CPcmDecoder decoder;
    ASSERT_EQ(decoder.Open(plat::ToWindowsPath(path)), BO_OK) << c.name;
    // Lengths are given at the output rate of 44100 Hz, also for the Opus file at 48000 Hz. Uncut,
    // both would have 882000 frames.
    const ULONGLONG whole = 20ull * 44100;
    EXPECT_GT(decoder.Length(), whole / 4) << c.name;
    EXPECT_LT(decoder.Length(), whole) << c.name;
    const std::vector<int16_t> pcm = DecodeAll(decoder);
    EXPECT_EQ(pcm.size(), 2 * decoder.Length()) << c.name;
    // The tone, not silence: most of the samples are well away from zero.
    size_t loud = 0;
    for (int16_t sample : pcm) loud += std::abs(sample) > 256 ? 1 : 0;
    EXPECT_GT(loud, pcm.size() / 2) << c.name;
    // Seeks stay within the counted length.
    ASSERT_EQ(decoder.Seek(decoder.Length() / 2), BO_OK) << c.name;
    // Written as a difference so that it also holds for an odd length: of 7 frames the seek skips
    // 3 and 4 are left.
    EXPECT_EQ(DecodeAll(decoder).size(), 2 * (decoder.Length() - decoder.Length() / 2)) << c.name;
  }
}

// libsamplerate converts within a ratio of 256 either way: for 44100 Hz, from about 173 Hz to
// about 11.29 MHz. Other rates are refused when the file is opened, not at every read.
TEST(PcmDecoder, RatesTheConverterCannotTakeAreRefusedAtOpen) {
  std::string folder = fixtures::AudioTestFolder("odd-rates");
  struct Case {
    unsigned rate;
    HRESULT open;
  } cases[] = {{100, BO_E_NODECODER}, {172, BO_E_NODECODER}, {173, BO_OK},
               {11289600, BO_OK}, {11289601, BO_E_NODECODER}, {12000000, BO_E_NODECODER}};
  for (const Case& c : cases) {
    const std::string path = folder + "/" + std::to_string(c.rate) + ".wav";
    ASSERT_TRUE(fixtures::WriteAudioFile(path, {SF_FORMAT_WAV | SF_FORMAT_PCM_16, c.rate, 2, 3000}));
    CPcmDecoder decoder;
    EXPECT_EQ(decoder.Open(plat::ToWindowsPath(path)), c.open) << c.rate;
    // A refused rate must also leave the decoder closed.
    EXPECT_EQ(decoder.IsOpen(), c.open == BO_OK) << c.rate;
    if (c.open == BO_OK) {
      // The length is rounded to the nearest frame. At 11289600 Hz the 3000 frames become 11.72,
      // which gives 12, and at 173 Hz they become 764740.
      EXPECT_EQ(decoder.Length(), (3000ull * 44100 + c.rate / 2) / c.rate) << c.rate;
      EXPECT_EQ(DecodeAll(decoder).size(), 2 * decoder.Length()) << c.rate;
    }
  }
}

TEST(PcmDecoder, LossyFilesDecodeToTheirLength) {
  std::string folder = fixtures::AudioTestFolder("lossy");
  struct Case {
    const char* name;
    int format;
    unsigned rate;
  } cases[] = {{"in.ogg", SF_FORMAT_OGG | SF_FORMAT_VORBIS, 44100}, {"in.opus", SF_FORMAT_OGG | SF_FORMAT_OPUS, 48000}};
  for (const Case& c : cases) {
    AudioFileSpec spec{c.format, c.rate, 2, 48000, "Song", "Band"};
    std::string path = folder + "/" + c.name;
    ASSERT_TRUE(fixtures::WriteAudioFile(path, spec));
    CPcmDecoder decoder;
    ASSERT_EQ(decoder.Open(plat::ToWindowsPath(path)), BO_OK) << c.name;
    // The Vorbis file keeps its 48000 frames, and the Opus file, stored at 48000 Hz, shrinks to
    // 44100. One frame either way is allowed for rounding.
    EXPECT_NEAR(static_cast<double>(decoder.Length()), 48000.0 * 44100 / c.rate, 1.0) << c.name;
    EXPECT_EQ(DecodeAll(decoder).size(), 2 * decoder.Length()) << c.name;
    EXPECT_EQ(decoder.Tags().at(SF_STR_TITLE), "Song") << c.name;
  }
}

// Bit rate of the first MPEG audio frame behind an ID3v2 tag, in kbit/s.
int FirstFrameBitRate(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(in)), {});
  size_t pos = 0;
  if (bytes.size() > 10 && bytes[0] == 'I' && bytes[1] == 'D' && bytes[2] == '3') {
    // The tag stores its size in four bytes of seven bits each, without the 10-byte header. The
    // bytes 0, 0, 2, 1 mean 2 * 128 + 1 = 257, so the search starts at 267.
    pos = 10 + ((bytes[6] << 21) | (bytes[7] << 14) | (bytes[8] << 7) | bytes[9]);
  }
  for (; pos + 4 < bytes.size(); ++pos) {
    // A frame header starts with eleven set bits: one full byte and the top three bits of the
    // next.
    if (bytes[pos] == 0xFF && (bytes[pos + 1] & 0xE0) == 0xE0) break;
  }
  if (pos + 4 >= bytes.size()) return -1;
  // Indexed by the upper four bits of the third header byte, so 0xB0 selects entry 11, which is
  // 192. The table holds for MPEG-1 Layer III, which covers the 44100 and 48000 Hz files written
  // here.
  static const int kMpeg1Layer3[] = {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, -1};
  return kMpeg1Layer3[bytes[pos + 2] >> 4];
}

// The exact flag marks the cases whose samples must come back unchanged: lossless kinds that keep
// the input's rate and channels. The mono WAV at 22050 Hz is lossless too but has been converted.
struct WriteCase {
  WriterKind kind;
  WriterFormat format;
  bool exact;
};

class WriteThenRead : public ::testing::TestWithParam<WriteCase> {};

TEST_P(WriteThenRead, KeepsLengthAndTags) {
  const WriteCase& c = GetParam();
  std::string path = fixtures::AudioTestFolder(std::string("write_") + std::to_string(static_cast<int>(c.kind)) + "_" +
                                               std::to_string(c.format.rate) + "_" + std::to_string(c.format.channels)) +
                     "/out" + std::string(c.kind == WriterKind::Wav ? ".wav" : c.kind == WriterKind::Flac ? ".flac" : c.kind == WriterKind::Vorbis ? ".ogg" : ".mp3");
  // The input is 44100 Hz stereo for each case, whatever the file's format. Its 132317 frames go
  // out as 13 blocks of 10000 and a last one of 2317, so the writer also meets a short block.
  AudioFileSpec spec{SF_FORMAT_WAV | SF_FORMAT_PCM_16, 44100, 2, 3 * 44100 + 17};
  std::vector<int16_t> signal = fixtures::TestSignal(spec);
  auto writer = MakePcmFileWriter(c.kind);
  WriterTags tags;
  tags.texts[ATTR_TITLE] = u"Title \u00e9";
  tags.texts[ATTR_ARTIST_PERFORMER] = u"Performer";
  tags.numbers[ATTR_TRACK_NUMBER] = 7;
  plat::FileHandle file;
  // The test owns the file and the writer works through a pointer to it, so the handle stays open
  // until Finish has returned.
  ASSERT_EQ(file.Open(plat::ToWindowsPath(path), {.access = plat::FileAccess::ReadWrite, .creation = plat::FileCreation::CreateAlways}), 0u);
  ASSERT_EQ(writer->Open(&file, c.format, tags), BO_OK);
  for (size_t done = 0; done < spec.frames;) {
    ULONG n = static_cast<ULONG>(std::min<size_t>(10000, spec.frames - done));
    ASSERT_EQ(writer->Write(signal.data() + 2 * done, n), BO_OK);
    done += n;
  }
  ASSERT_EQ(writer->Finish(), BO_OK);
  file.Close();

  CPcmDecoder decoder;
  ASSERT_EQ(decoder.Open(plat::ToWindowsPath(path)), BO_OK);
  // These describe the file itself and not the decoder's output, so they show that the writer
  // converted the input to the requested rate and channels.
  EXPECT_EQ(decoder.SourceRate(), c.format.rate);
  EXPECT_EQ(decoder.SourceChannels(), c.format.channels);
  // Converting and lossy coding may shift the length a little, and 588 frames at 44100 Hz are 1/75
  // of a second.
  EXPECT_NEAR(static_cast<double>(decoder.Length()), static_cast<double>(spec.frames), 588.0);
  std::vector<int16_t> decoded = DecodeAll(decoder);
  EXPECT_EQ(decoded.size(), 2 * decoder.Length());
  if (c.exact) {
    EXPECT_EQ(decoded, signal);
  }
  // Tags go in as UTF-16 and come back as UTF-8, where U+00E9 is the two bytes C3 A9.
  EXPECT_EQ(decoder.Tags().at(SF_STR_TITLE), "Title \xc3\xa9");
  EXPECT_EQ(decoder.Tags().at(SF_STR_ARTIST), "Performer");
  // The first frame's rate speaks for the whole file just when the rate is constant, so the
  // variable case is left out.
  if (c.kind == WriterKind::Mp3 && !c.format.variable) {
    EXPECT_EQ(FirstFrameBitRate(path), static_cast<int>(c.format.kbps));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Writers, WriteThenRead,
    ::testing::Values(WriteCase{WriterKind::Wav, {2, 44100, 16, 0, false, true}, true},
                      WriteCase{WriterKind::Flac, {2, 44100, 16, 0, false, true}, true},
                      WriteCase{WriterKind::Wav, {1, 22050, 16, 0, false, true}, false},
                      WriteCase{WriterKind::Vorbis, {2, 44100, 16, 128, true, false}, false},
                      WriteCase{WriterKind::Mp3, {2, 44100, 16, 192, false, false}, false},
                      WriteCase{WriterKind::Mp3, {1, 48000, 16, 64, false, false}, false},
                      WriteCase{WriterKind::Mp3, {2, 44100, 16, 160, true, false}, false}));

TEST(WriterFormats, RecordsDescribeEachFormat) {
  for (ULONG k = 0; k < kWriterKindCount; ++k) {
    auto kind = static_cast<WriterKind>(k);
    ASSERT_FALSE(WriterFormats(kind).empty());
    // The first format of each kind is the one offered as index 0, so it has to be stereo at 44100
    // Hz.
    const WriterFormat& first = WriterFormats(kind).front();
    EXPECT_EQ(first.channels, 2u);
    EXPECT_EQ(first.rate, 44100u);
  }
  WriterFormat mp3{2, 44100, 16, 128, false, false};
  // 128 kbit/s is 128000 / 8 = 16000 bytes per second.
  EXPECT_EQ(mp3.AverageBytesPerSecond(), 16000u);
  EXPECT_EQ(WriterFormatName(WriterKind::Mp3, mp3), u"MP3 128 kbit/s CBR 44100 Hz stereo");
}

}  // namespace
