// The encoding job: CD tracks of a BIN/CUE image in a virtual recorder encoded through the
// codec module's writers and read back with libsndfile; and runs over a scripted reader, which
// reaches the cancel, a failing write, a run that is still going and the apartment rules.
#include <gtest/gtest.h>
#include <sndfile.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "runtime/ResultCodes.h"
#include "TestModules.h"
#include "audio/AudioEncoder.h"
#include "audio/AudioEncoderCollection.h"
#include "platform/Apartment.h"
#include "platform/Paths.h"
#include "platform/Sync.h"
#include "platform/Volumes.h"
#include "runtime/AttributeContainerConcreate.h"
#include "runtime/AttributeIds.h"
#include "runtime/ClassIds.h"
#include "runtime/MakeObject.h"
#include "runtime/ObjectRuntime.h"
#include "runtime/PrivateAttributeIds.h"
#include "runtime/QueryCallback.h"
#include "engine/AudioData.h"
#include "engine/EngineProject.h"
#include "support/AudioFixtures.h"
#include "support/CdImageBuilder.h"

namespace {

namespace fs = std::filesystem;

constexpr char16_t kRecorder = u'E';
constexpr ULONG kWav = 0, kFlac = 1, kMp3 = 3;
// 44100 sample frames a second of 4 bytes each, in bits: 1411200, the rate of 16-bit stereo PCM.
constexpr ULONG kPcmBitRate = 44100 * 4 * 8;

// True only when TM_BIN_DIR is set, the engine library lies below it and the test environment has
// registered the codec module. Both fixtures skip their tests otherwise.
bool EngineBuilt() {
  const char* bin = std::getenv("TM_BIN_DIR");
  return bin && fs::exists(std::string(bin) + "/Orvath/libOrvath30.so") &&
         audiotest::TestModulesEnvironment::codecRegistered;
}

// The writer is fixed when the object is made; the format follows as attributes, which have to be
// set before a run is started. Callers get only the IAudioEncoder interface.
InterfacePtr<IAudioEncoder> MakeEncoder(ULONG writer, EncodeRequest request) {
  InterfacePtr<CAudioEncoder> encoder;
  EXPECT_EQ(MakeObject<CAudioEncoder>(encoder.Put(), writer), BO_OK);
  encoder->SetLong(AttrEncoderChannels, request.channels);
  encoder->SetLong(AttrEncoderSampleRate, request.sampleRate);
  encoder->SetLong(AttrEncoderBitRate, request.bitRate);
  encoder->SetLong(AttrEncoderSampleBits, request.sampleSize);
  encoder->SetLong(AttrEncoderVariableBitRate, request.variable ? 1 : 0);
  return InterfacePtr<IAudioEncoder>(encoder);
}

// Waits for the run's end: its result (BO_S_RUNNING after 60 s).
HRESULT Finish(IProgress* progress) {
  // The 60 s are 600 calls of up to 100 ms each; any answer but BO_S_RUNNING ends the loop at
  // once.
  for (int i = 0; i < 600; ++i) {
    HRESULT hr = progress->GetStatus(100);
    if (hr != BO_S_RUNNING) return hr;
  }
  return BO_S_RUNNING;
}

// An entry that cannot be fetched is left out. Tests compare the whole list, so a second,
// unexpected error fails them as well as a missing one.
std::vector<HRESULT> Errors(IProgress* progress) {
  std::vector<HRESULT> errors;
  for (ULONG i = 0; i < progress->GetLong(ATTR_ERROR_COUNT); ++i) {
    InterfacePtr<IAttributeContainer> entry;
    if (progress->GetErrorEntry(i, entry.Put()) == BO_OK) errors.push_back(entry->GetLong(ATTR_ERROR_NUMBER));
  }
  return errors;
}

// Starts from active, so a call that leaves the value untouched reads as still running and fails
// the tests that expect an ended progress.
bool Active(IProgress* progress) {
  BOOL active = 1;
  progress->IsActive(&active);
  return active != 0;
}

// The file's samples as 16-bit stereo, and its frame count.
std::vector<int16_t> Decode(const std::string& path, SF_INFO* info) {
  *info = {};
  // A file that cannot be opened gives no samples. Callers check info->frames before they compare
  // memory, since memcmp would otherwise read past the empty vector.
  SNDFILE* file = sf_open(path.c_str(), SFM_READ, info);
  if (!file) return {};
  // libsndfile counts a frame as one sample of every channel, so the buffer needs frames times
  // channels values.
  std::vector<int16_t> samples(static_cast<size_t>(info->frames) * info->channels);
  sf_readf_short(file, samples.data(), info->frames);
  sf_close(file);
  return samples;
}

// The PCM bytes expected for the first blocks of a track's pattern. Patterns count from 1 but
// EncodeCdTrack counts tracks from 0, so its track 1 is compared with TrackBytes(2, ...).
std::vector<uint8_t> TrackBytes(uint32_t track, uint32_t blocks) {
  std::vector<uint8_t> bytes;
  for (uint32_t b = 0; b < blocks; ++b) {
    auto block = cdfix::AudioBlock(track, b);
    bytes.insert(bytes.end(), block.begin(), block.end());
  }
  return bytes;
}

// The root mean square, a loudness that can be compared after lossy coding, where the bytes
// differ. Samples 3 and 4 give the root of 25 / 2, about 3.54. Squares are summed as double
// because a 32-bit integer would overflow after a few loud samples; no samples give 0 instead of a
// division by zero.
double Rms(const int16_t* samples, size_t count) {
  double sum = 0;
  for (size_t i = 0; i < count; ++i) sum += static_cast<double>(samples[i]) * samples[i];
  return count ? std::sqrt(sum / static_cast<double>(count)) : 0;
}

// Sorted because a directory iterator promises no order, and the tests compare the list as a
// whole.
std::vector<std::string> FolderEntries(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

std::string ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Gives each test a folder of its own and a virtual recorder loaded with a disc image of two audio
// tracks. Encoded files go to the out folder, apart from the image, so a test can check that
// nothing else was left there.
class AudioEncoderCdTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!EngineBuilt()) GTEST_SKIP() << "the recording engine stand-in or the codec module is not built";
    folder = fixtures::AudioTestFolder(::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(folder + "/images");
    fs::create_directories(folder + "/out");
    ASSERT_TRUE(plat::AddRecorder(kRecorder, "CD-R", folder + "/recorder"));
    // Different lengths, so that encoding the wrong track already shows in the frame count: 120
    // blocks are 70560 frames, 230 blocks are 135240.
    std::vector<cdfix::TrackSpec> tracks(2);
    tracks[0].blocks = 120;
    tracks[1].blocks = 230;
    image = cdfix::WriteBinCue(folder + "/images", "audio", tracks);
    ASSERT_TRUE(plat::LoadImageMedium(kRecorder, image.cue));
  }
  // Googletest calls this after a skipped or failed SetUp too, when the recorder may never have
  // been added.
  void TearDown() override { plat::RemoveDrive(kRecorder); }

  // The encoder takes Windows paths, while the tests open the same file by its host path under
  // folder.
  std::u16string Out(const std::string& name) { return plat::ToWindowsPath(folder + "/out/" + name); }

  std::string folder;
  cdfix::CdImage image;
};

struct LosslessCase {
  const char* name;
  ULONG writer;
  const char* file;
};

// Lossless writers give the track's sectors back exactly; the progress shows the whole run.
TEST_F(AudioEncoderCdTest, LosslessFileHoldsTheTrackExactly) {
  // Both cases encode the second track into the same folder under different names, so the check
  // after the loop sees the results of both runs.
  const LosslessCase cases[] = {{"WAV", kWav, "two.wav"}, {"FLAC", kFlac, "two.flac"}};
  for (const LosslessCase& c : cases) {
    SCOPED_TRACE(c.name);
    auto encoder = MakeEncoder(c.writer, {2, 44100, kPcmBitRate, 16, false});
    InterfacePtr<IProgress> progress;
    InterfacePtr<IEncodeRunHandle> thread;
    ASSERT_EQ(encoder->EncodeCdTrack(kRecorder, 1, Out(c.file).c_str(), nullptr, 0, progress.Put(), thread.Put()),
              BO_OK);
    ASSERT_TRUE(thread);
    EXPECT_EQ(Finish(progress.Get()), BO_OK);
    // The end of the progress and the end of the run's thread are separate events, so the handle
    // is waited for on its own.
    EXPECT_EQ(thread->Wait(10000), BO_OK);
    EXPECT_TRUE(Errors(progress.Get()).empty());
    EXPECT_FALSE(Active(progress.Get()));
    EXPECT_EQ(progress->GetLong(ATTR_CURRENT_PROGRESS_PHASE), kEncoderPhaseWriting);
    InterfacePtr<IAttributeContainer> partial;
    ASSERT_EQ(progress->GetPartialProgress(0, partial.Put()), BO_OK);
    EXPECT_EQ(partial->GetLong(ATTR_LENGTH_IN_BLOCKS), 230u);
    EXPECT_EQ(partial->GetLong(ATTR_PROCESSED_LENGTH_IN_BLOCKS), 230u);

    SF_INFO info;
    auto samples = Decode(folder + "/out/" + c.file, &info);
    // A CD block holds 588 sample frames, 44100 a second over 75 blocks, so 230 blocks must decode
    // to 135240. The check also guards the memcmp below, which reads as many bytes as the track
    // has.
    ASSERT_EQ(info.frames, 230 * 588);
    EXPECT_EQ(info.channels, 2);
    EXPECT_EQ(info.samplerate, 44100);
    auto expected = TrackBytes(2, 230);
    EXPECT_EQ(std::memcmp(samples.data(), expected.data(), expected.size()), 0);
  }
  // The exact list also shows any temporary file that a run left behind.
  EXPECT_EQ(FolderEntries(folder + "/out"), (std::vector<std::string>{"two.flac", "two.wav"}));
}

// MP3 at 128000 bit/s constant: every frame header says 128 kbit/s; the length and the
// loudness are the track's.
TEST_F(AudioEncoderCdTest, Mp3AtAConstantBitRate) {
  auto encoder = MakeEncoder(kMp3, {2, 44100, 128000, 16, false});
  InterfacePtr<IProgress> progress;
  // No run handle is asked for here: that slot may be null, unlike the one for the progress.
  ASSERT_EQ(encoder->EncodeCdTrack(kRecorder, 1, Out("two.mp3").c_str(), nullptr, 0, progress.Put(), nullptr), BO_OK);
  ASSERT_EQ(Finish(progress.Get()), BO_OK);
  std::string bytes = ReadBytes(folder + "/out/two.mp3");
  size_t offset = 0;
  if (bytes.compare(0, 3, "ID3") == 0) {
    // An ID3v2 header is 10 bytes long and stores the tag's size in four bytes of 7 bits each.
    // Size bytes 0, 0, 2, 1 mean 2 * 128 + 1 = 257, which puts the first audio frame at offset
    // 267.
    offset = 10 + ((bytes[6] & 0x7F) << 21 | (bytes[7] & 0x7F) << 14 | (bytes[8] & 0x7F) << 7 | (bytes[9] & 0x7F));
  }
  int frames = 0;
  // MPEG-1 layer III: 1152 samples a frame, 144 * bitrate / rate bytes (+ padding).
  while (offset + 4 <= bytes.size()) {
    auto b = reinterpret_cast<const unsigned char*>(bytes.data() + offset);
    ASSERT_EQ(b[0], 0xFF) << "frame " << frames;
    // Holds the rest of the sync bits, MPEG-1 and layer III. The masked lowest bit only tells
    // whether a checksum follows, so either value passes.
    ASSERT_EQ(b[1] & 0xFE, 0xFA) << "frame " << frames;
    ASSERT_EQ(b[2] >> 4, 9) << "frame " << frames;  // 128 kbit/s
    // Integer division gives 417 bytes, and the padding bit makes it 418. A wrong step would miss
    // the next header and fail the sync check in the following turn, so the walk also proves that
    // the frames join without gaps.
    offset += 144 * 128000 / 44100 + ((b[2] >> 1) & 1);
    ++frames;
  }
  // 135240 samples fill 117 whole frames. This is a lower bound only, as an encoder adds frames
  // for its delay and for the last partial frame.
  EXPECT_GE(frames, static_cast<int>(230 * 588 / 1152));
  SF_INFO info;
  auto samples = Decode(folder + "/out/two.mp3", &info);
  ASSERT_GT(info.frames, 0);
  // Two MP3 frames of tolerance, 2304 samples, for the delay and padding that the format brings
  // with it.
  EXPECT_NEAR(static_cast<double>(info.frames), 230.0 * 588, 2 * 1152.0);
  auto source = TrackBytes(2, 230);
  // Half the byte count is the number of 16-bit values of both channels together, the same unit as
  // samples.size() below.
  double sourceRms = Rms(reinterpret_cast<const int16_t*>(source.data()), source.size() / 2);
  double rms = Rms(samples.data(), samples.size());
  EXPECT_GT(rms, 0.5 * sourceRms);
  EXPECT_LT(rms, 1.5 * sourceRms);
}

// A text tag is passed when it is not empty, a number when it is not 0.
TEST_F(AudioEncoderCdTest, TagsOfTheTagBlocks) {
  InterfacePtr<CAttributeContainerConcreate> block;
  ASSERT_EQ(MakeObject<CAttributeContainerConcreate>(block.Put()), BO_OK);
  block->SetString(ATTR_TITLE, u"Zweite Spur");
  // The empty composer and the zero below are the values that must not reach the file; the title
  // and the track number are those that must.
  block->SetString(ATTR_COMPOSER, u"");
  block->SetLong(AttrTagValue1, 0);
  block->SetLong(ATTR_TRACK_NUMBER, 2);
  InterfacePtr<CAttributeContainerConcreate> album;
  ASSERT_EQ(MakeObject<CAttributeContainerConcreate>(album.Put()), BO_OK);
  album->SetString(AttrCdTextExtraText1, u"Album");
  // The null entry stands between two filled blocks. Finding the title of the first and the album
  // of the last shows that a null is passed over and does not end the list.
  IAttributeContainer* blocks[] = {block.Get(), nullptr, album.Get()};
  auto encoder = MakeEncoder(kMp3, {2, 44100, 128000, 16, false});
  InterfacePtr<IProgress> progress;
  ASSERT_EQ(encoder->EncodeCdTrack(kRecorder, 1, Out("tags.mp3").c_str(), blocks, 3, progress.Put(), nullptr), BO_OK);
  ASSERT_EQ(Finish(progress.Get()), BO_OK);
  std::string bytes = ReadBytes(folder + "/out/tags.mp3");
  auto has = [&](const std::string& frame) { return bytes.find(frame) != std::string::npos; };
  EXPECT_TRUE(has("TIT2"));
  EXPECT_TRUE(has("TRCK"));
  EXPECT_TRUE(has("TALB"));
  // These are the ID3v2.3 frames for composer and year; leaving out a value means leaving out its
  // frame, not writing an empty one.
  EXPECT_FALSE(has("TCOM"));
  EXPECT_FALSE(has("TYER"));
  std::u16string title = u"Zweite Spur";
  // Searches for the title's UTF-16 units as they lie in memory, 11 characters in 22 bytes, so a
  // title written in a one-byte encoding would not be found.
  EXPECT_NE(bytes.find(std::string(reinterpret_cast<const char*>(title.data()), title.size() * 2)), std::string::npos);

  // FLAC's comments read back through libsndfile.
  auto flac = MakeEncoder(kFlac, {2, 44100, kPcmBitRate, 16, false});
  InterfacePtr<IProgress> flacProgress;
  ASSERT_EQ(flac->EncodeCdTrack(kRecorder, 0, Out("tags.flac").c_str(), blocks, 3, flacProgress.Put(), nullptr),
            BO_OK);
  ASSERT_EQ(Finish(flacProgress.Get()), BO_OK);
  SF_INFO info{};
  SNDFILE* file = sf_open((folder + "/out/tags.flac").c_str(), SFM_READ, &info);
  ASSERT_TRUE(file);
  EXPECT_STREQ(sf_get_string(file, SF_STR_TITLE), "Zweite Spur");
  EXPECT_STREQ(sf_get_string(file, SF_STR_ALBUM), "Album");
  sf_close(file);
}

// A start that must fail: the drive and track asked for, and the code expected both as the return
// value and as the progress's single error.
struct StartFailure {
  const char* name;
  char16_t drive;
  ULONG track;
  HRESULT code;
};

// A start that finds no track answers its code and ends the progress it handed out with it.
TEST_F(AudioEncoderCdTest, NoTrackEndsTheProgress) {
  // This recorder exists but gets no medium, while drive Q in the table below is never added.
  ASSERT_TRUE(plat::AddRecorder(u'F', "CD-R", folder + "/empty"));
  const StartFailure cases[] = {
      {"no disc in the drive", u'F', 0, BO_E_INVALIDARG},
      {"no such drive", u'Q', 0, BO_E_INVALIDARG},
      {"no such track", kRecorder, 2, BO_E_INVALIDARG},
  };
  for (const StartFailure& c : cases) {
    SCOPED_TRACE(c.name);
    auto encoder = MakeEncoder(kFlac, {2, 44100, kPcmBitRate, 16, false});
    InterfacePtr<IProgress> progress;
    InterfacePtr<IEncodeRunHandle> thread;
    EXPECT_EQ(encoder->EncodeCdTrack(c.drive, c.track, Out("none.flac").c_str(), nullptr, 0, progress.Put(),
                                     thread.Put()),
              c.code);
    // The progress is handed out although the start failed, so a client that watches only the
    // progress learns the reason too. The run handle stays null because there is no run to wait
    // for.
    ASSERT_TRUE(progress);
    EXPECT_FALSE(thread);
    EXPECT_FALSE(Active(progress.Get()));
    EXPECT_EQ(Errors(progress.Get()), std::vector<HRESULT>{c.code});
  }
  plat::RemoveDrive(u'F');
  auto encoder = MakeEncoder(kFlac, {2, 44100, kPcmBitRate, 16, false});
  // A missing progress slot, and the missing path below, are refused as bad arguments before a
  // progress is handed out, unlike the cases above.
  EXPECT_EQ(encoder->EncodeCdTrack(kRecorder, 0, Out("x.flac").c_str(), nullptr, 0, nullptr, nullptr),
            BO_E_INVALIDARG);
  InterfacePtr<IProgress> progress;
  EXPECT_EQ(encoder->EncodeCdTrack(kRecorder, 0, nullptr, nullptr, 0, progress.Put(), nullptr), BO_E_INVALIDARG);
  EXPECT_FALSE(progress);
  EXPECT_TRUE(FolderEntries(folder + "/out").empty());
}

// The client may let the encoder go right after the start; the run finishes all the same.
TEST_F(AudioEncoderCdTest, EncoderReleasedRightAfterTheStart) {
  InterfacePtr<IProgress> progress;
  {
    // The test's reference to the encoder ends with this block while the progress lives on outside
    // it, so the run itself has to keep alive whatever it still needs.
    auto encoder = MakeEncoder(kFlac, {2, 44100, kPcmBitRate, 16, false});
    ASSERT_EQ(encoder->EncodeCdTrack(kRecorder, 0, Out("one.flac").c_str(), nullptr, 0, progress.Put(), nullptr),
              BO_OK);
  }
  ASSERT_EQ(Finish(progress.Get()), BO_OK);
  SF_INFO info;
  auto samples = Decode(folder + "/out/one.flac", &info);
  ASSERT_EQ(info.frames, 120 * 588);
  auto expected = TrackBytes(1, 120);
  EXPECT_EQ(std::memcmp(samples.data(), expected.data(), expected.size()), 0);
}

// A data source of delivered blocks of a CD image track's pattern, pushed in the engine's runs.
class CBlockSource : public CObject<CBlockSource, IAudioDataSource> {
 public:
  static constexpr const char16_t* kClassName = u"CBlockSource";
  CBlockSource(uint32_t pattern, ULONG delivered) : m_pattern(pattern), m_delivered(delivered) {}
  // Fills the buffer with at most perRead blocks, hands them to the sink and goes on in the buffer
  // the sink returns. With perRead 27, 60 blocks go out as 27, 27 and 6. The unnamed parameters
  // are ignored, so a source can deliver fewer or more blocks than its track is long. The first
  // write that fails ends the push with its code.
  HRESULT PushData(ULONG cookie, ULONG, ULONG, BYTE* buffer, ULONG perRead, IAudioDataSink* sink) override {
    for (ULONG done = 0; done < m_delivered;) {
      ULONG now = std::min(perRead, m_delivered - done);
      for (ULONG b = 0; b < now; ++b) {
        auto block = cdfix::AudioBlock(m_pattern, done + b);
        std::memcpy(buffer + static_cast<size_t>(b) * kAudioBlockBytes, block.data(), block.size());
      }
      // Preset to the current buffer, so the next turn has a valid one even if the sink leaves the
      // pointer alone.
      BYTE* next = buffer;
      if (HRESULT hr = sink->WriteData(cookie, buffer, 0, now, &next, 1000); hr != BO_OK) return hr;
      buffer = next;
      done += now;
    }
    return BO_OK;
  }

 private:
  uint32_t m_pattern;
  ULONG m_delivered;
};

// One pairing of the track's declared length with the blocks its source really pushes; the encoded
// file has to follow the length.
struct ProjectTrackCase {
  const char* name;
  ULONG length;
  ULONG delivered;
};

// A track of an engine audio project, reached as an ITrack through the project, is encoded as
// the disc would hold it: exactly its length, a short source made up with silence.
TEST_F(AudioEncoderCdTest, ProjectTrackAsEngineTrack) {
  // In the short case blocks 60 to 99 must be silence; in the long case blocks 50 to 79 must not
  // reach the file.
  const ProjectTrackCase cases[] = {{"whole", 100, 100}, {"short source", 100, 60}, {"long source", 50, 80}};
  for (const ProjectTrackCase& c : cases) {
    SCOPED_TRACE(c.name);
    InterfacePtr<IAttributeContainer> project;
    ASSERT_EQ(BoCreate<IAttributeContainer>(CLSID_EngineAudioProject2, project.Put()), BO_OK);
    InterfacePtr<IEngineTrackList> list;
    list.QueryFrom(project);
    ASSERT_TRUE(list);
    std::vector<InterfacePtr<CBlockSource>> sources;
    // Track 0 is a 10-block neighbour with pattern 5. Track 1 is the one encoded and has pattern
    // 6, so taking the wrong track shows in the data.
    for (uint32_t t = 0; t < 2; ++t) {
      InterfacePtr<IAttributeContainer> engineTrack;
      // The second insertion has to land at index 1, where the track is fetched below.
      ASSERT_EQ(list->InsertTrack(0xFFFFFFFF, engineTrack.Put()), BO_OK);
      engineTrack->SetLong(ATTR_LENGTH_IN_BLOCKS, t == 1 ? c.length : 10);
      InterfacePtr<CBlockSource> source;
      ASSERT_EQ(MakeObject<CBlockSource>(source.Put(), 5 + t, t == 1 ? c.delivered : 10), BO_OK);
      InterfacePtr<ICallbackRegistration> registration;
      registration.QueryFrom(engineTrack);
      ASSERT_EQ(registration->RegisterCallback(IAudioDataSource::kIid, source->Identity()), BO_OK);
      // Keeps a reference to each source until the case is over, whatever the registration itself
      // holds.
      sources.push_back(source);
    }
    EXPECT_EQ(project->GetInterfaceCount(ITrack::kIid), 2u);
    InterfacePtr<ITrack> track;
    ASSERT_EQ(project->GetInterface(ITrack::kIid, 1, track.PutVoid()), BO_OK);
    InterfacePtr<ITrack> beyond;
    // Two tracks have the indexes 0 and 1, so 2 is the first one out of range.
    EXPECT_EQ(project->GetInterface(ITrack::kIid, 2, beyond.PutVoid()), BO_E_OUTOFRANGE);

    auto encoder = MakeEncoder(kFlac, {2, 44100, kPcmBitRate, 16, false});
    InterfacePtr<IProgress> progress;
    ASSERT_EQ(encoder->EncodeTrackObject(track.Get(), Out("project.flac").c_str(), nullptr, 0, progress.Put()), BO_OK);
    ASSERT_EQ(Finish(progress.Get()), BO_OK);
    SF_INFO info;
    auto samples = Decode(folder + "/out/project.flac", &info);
    ASSERT_EQ(info.frames, static_cast<sf_count_t>(c.length) * 588);
    auto* bytes = reinterpret_cast<const uint8_t*>(samples.data());
    for (ULONG b = 0; b < c.length; ++b) {
      // The vector is filled with zeros, which is silence in 16-bit PCM.
      std::vector<uint8_t> expected = b < c.delivered ? cdfix::AudioBlock(6, b) : std::vector<uint8_t>(kAudioBlockBytes);
      ASSERT_EQ(std::memcmp(bytes + static_cast<size_t>(b) * kAudioBlockBytes, expected.data(), kAudioBlockBytes), 0)
          << "block " << b;
    }
  }
}

// --- runs over a scripted reader ---

// The reader of a track: its Run calls the registered sinks on the calling thread, with a
// hook before each push; Run (0) inside a sink answers BO_S_RUNNING.
class CScriptedReader : public CAttributeForwarder<CScriptedReader, IEngineReader, ICallbackRegistration> {
 public:
  static constexpr const char16_t* kClassName = u"CScriptedReader";
  // By default two pushes of 27 blocks, equal to the length the fixture sets on the track.
  ULONG blocks = 54;
  // Called on the thread that executes Run, with pushes counted from 0, so a test can cancel or
  // hold a run at a known point.
  std::function<void(ULONG push)> beforePush;
  bool nullBuffer = false;  // pushes no buffer, which the writer refuses
  // Anything but BO_OK is returned by PrepareRun before it creates a progress.
  HRESULT prepareResult = BO_OK;
  DWORD apartmentBefore = 0xFFFFFFFF;  // an apartment the reader's thread is in before BeginData
  int depthAfter = -1;                 // apartments entered after EndData

  // Takes a data output callback and nothing else, and keeps it in m_sink. Run calls it and lets
  // it go at its end, so a sink has to be registered before every run.
  HRESULT RegisterCallback(REFIID iid, IBoUnknown* client) override {
    if (!IsEqualGUID(iid, IDataOutputCallback::kIid)) return BO_E_INVALIDARG;
    return client->QueryInterface(iid, m_sink.PutVoid());
  }
  HRESULT UnregisterCallback(REFIID, IBoUnknown*) override { return BO_OK; }
  HRESULT PrepareRun(IProgress** progress) override {
    if (prepareResult != BO_OK) return prepareResult;
    InterfacePtr<IProgress> own;
    if (HRESULT hr = BoCreate<IProgress>(CLSID_Progress, own.Put()); hr != BO_OK) return hr;
    ReplaceInSlot(progress, own.Get());
    return BO_OK;
  }
  // A wait of 0 only reports whether a run is under way. Any other value carries out the whole run
  // before returning: BeginData, pushes of at most 27 blocks, EndData. The first sink answer other
  // than BO_OK stops the pushes and becomes the result, but EndData is called in every case.
  HRESULT Run(ULONG waitMs) override {
    if (waitMs == 0) return m_running ? BO_S_RUNNING : BO_OK;
    // Entered before the sink is first called and left only after the depth is taken, so
    // depthAfter counts this entry plus whatever the sink did not leave.
    if (apartmentBefore != 0xFFFFFFFF) plat::CoInitializeEx(nullptr, apartmentBefore);
    m_running = true;
    IBoUnknown* sender = Identity();
    HRESULT result = m_sink->BeginData(sender, 0);
    for (ULONG done = 0, push = 0; result == BO_OK && done < blocks; ++push) {
      if (beforePush) beforePush(push);
      ULONG count = std::min<ULONG>(27, blocks - done);
      std::vector<uint8_t> bytes;
      for (ULONG b = 0; b < count; ++b) {
        auto block = cdfix::AudioBlock(1, done + b);
        bytes.insert(bytes.end(), block.begin(), block.end());
      }
      result = m_sink->PushData(sender, 0, nullBuffer ? nullptr : bytes.data(), count);
      done += count;
    }
    m_sink->EndData(sender, 0);
    // Cleared after EndData, so Run (0) called from within EndData still answers BO_S_RUNNING.
    m_running = false;
    depthAfter = plat::ApartmentDepth();
    if (apartmentBefore != 0xFFFFFFFF) plat::CoUninitialize();
    m_sink.Release();
    return result;
  }

 private:
  InterfacePtr<IDataOutputCallback> m_sink;
  bool m_running = false;
};

// A track that hands out the scripted reader. It can fail in two ways: createResult makes the call
// itself fail, and a released reader makes it succeed with a null object.
class CScriptedTrack : public CAttributeForwarder<CScriptedTrack, ITrack> {
 public:
  static constexpr const char16_t* kClassName = u"CScriptedTrack";
  InterfacePtr<CScriptedReader> reader;
  HRESULT createResult = BO_OK;
  HRESULT CreateTrackObject(ULONG kind, IBoUnknown** object) override {
    *object = nullptr;
    if (kind != kReaderObjectKind) return BO_E_INVALIDARG;
    if (createResult != BO_OK) return createResult;
    // Detach passes the reference on to the caller, who has to release it. Without a reader the
    // object stays null beside BO_OK, and the encoder must turn that into BO_E_NOTFOUND.
    if (reader) *object = InterfacePtr<IBoUnknown>(reader->Identity()).Detach();
    return BO_OK;
  }
};

// Needs no drive or disc, as the track and its reader are made in memory. Encoded files go
// straight into folder, so an empty folder means that a run left nothing.
class AudioEncoderRunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!EngineBuilt()) GTEST_SKIP() << "the recording engine stand-in or the codec module is not built";
    folder = fixtures::AudioTestFolder(::testing::UnitTest::GetInstance()->current_test_info()->name());
    // FailuresEndTheProgress calls SetUp again for each case, so this must replace the track and
    // reader with new ones.
    ASSERT_EQ(MakeObject<CScriptedTrack>(track.Put()), BO_OK);
    ASSERT_EQ(MakeObject<CScriptedReader>(track->reader.Put()), BO_OK);
    track->SetLong(ATTR_LENGTH_IN_BLOCKS, 54);
  }

  // Runs the track to the end: the progress's result.
  HRESULT Encode(const std::string& name, InterfacePtr<IProgress>* progress) {
    auto encoder = MakeEncoder(kFlac, {2, 44100, kPcmBitRate, 16, false});
    HRESULT hr = encoder->EncodeTrackObject(track.Get(), plat::ToWindowsPath(folder + "/" + name).c_str(), nullptr, 0,
                                            progress->Put());
    // A failed start and a failed run come back through the same return value, which lets one
    // check cover both kinds.
    if (hr != BO_OK) return hr;
    return Finish(progress->Get());
  }

  std::string folder;
  InterfacePtr<CScriptedTrack> track;
};

TEST_F(AudioEncoderRunTest, TrackObjectEncodedExactly) {
  InterfacePtr<IProgress> progress;
  ASSERT_EQ(Encode("scripted.flac", &progress), BO_OK);
  SF_INFO info;
  auto samples = Decode(folder + "/scripted.flac", &info);
  ASSERT_EQ(info.frames, 54 * 588);
  auto expected = TrackBytes(1, 54);
  EXPECT_EQ(std::memcmp(samples.data(), expected.data(), expected.size()), 0);
  // The scripted reader sets no attributes itself, so the block size found here was put there by
  // the encoding.
  EXPECT_EQ(track->reader->GetLong(ATTR_ACCESS_MODE), kAudioBlockBytes);
  EXPECT_FALSE(track->reader->GetBool(ATTR_RE_USE_PROGRESS_INTERFACE));
}

// A cancel stops the run at the next push: error 7, the progress ended, and neither the file
// nor a piece of it is left, whatever its name's characters.
TEST_F(AudioEncoderRunTest, CancelLeavesNoFile) {
  InterfacePtr<IProgress> progress;
  auto encoder = MakeEncoder(kFlac, {2, 44100, kPcmBitRate, 16, false});
  // Push 0 goes through, so the cancel comes when 27 of the 54 blocks have been delivered and
  // there is something to clean up. The progress is captured by reference because only the start
  // below fills it.
  track->reader->beforePush = [&](ULONG push) {
    if (push == 1) progress->Abort();
  };
  // The escapes are the UTF-8 bytes of a three-byte and a two-byte character, next to a Latin
  // umlaut, so removing the file has to work for names outside one code page.
  const std::string name = "Überspielt \xE6\x9B\xB2 \xD0\x96.flac";
  ASSERT_EQ(encoder->EncodeTrackObject(track.Get(), plat::ToWindowsPath(folder + "/" + name).c_str(), nullptr, 0,
                                       progress.Put()),
            BO_OK);
  EXPECT_EQ(Finish(progress.Get()), BO_E_CANCELLED);
  EXPECT_EQ(Errors(progress.Get()), std::vector<HRESULT>{BO_E_CANCELLED});
  EXPECT_FALSE(Active(progress.Get()));
  EXPECT_TRUE(FolderEntries(folder).empty());
}

// A script changes the new track or its reader so that encoding fails at one stage; code is
// expected as the result and as the only error.
struct RunFailure {
  const char* name;
  std::function<void(CScriptedTrack*)> script;
  HRESULT code;
};

// Every way a run fails reaches the progress, which ends; no file is put in place.
TEST_F(AudioEncoderRunTest, FailuresEndTheProgress) {
  const RunFailure cases[] = {
      {"the writer refuses a write", [](CScriptedTrack* t) { t->reader->nullBuffer = true; }, BO_E_INVALIDARG},
      {"no reader", [](CScriptedTrack* t) { t->reader.Release(); }, BO_E_NOTFOUND},
      {"the track makes no reader", [](CScriptedTrack* t) { t->createResult = BO_E_OUTOFMEMORY; }, BO_E_OUTOFMEMORY},
      {"the reader cannot be prepared", [](CScriptedTrack* t) { t->reader->prepareResult = BO_E_NOTREADY; },
       BO_E_NOTREADY},
  };
  for (const RunFailure& c : cases) {
    SCOPED_TRACE(c.name);
    // Called by hand because each script changes the track or reader for good, and one even
    // releases the reader; no case may inherit the fault of the one before.
    SetUp();
    c.script(track.Get());
    InterfacePtr<IProgress> progress;
    EXPECT_EQ(Encode("failed.flac", &progress), c.code);
    EXPECT_EQ(Errors(progress.Get()), std::vector<HRESULT>{c.code});
    EXPECT_FALSE(Active(progress.Get()));
    EXPECT_TRUE(FolderEntries(folder).empty());
  }
}

// before is the apartment the reader's thread enters first, 0xFFFFFFFF for none. depthAfter is the
// number of entries expected after EndData, while the reader's own is still open.
struct ApartmentCase {
  const char* name;
  DWORD before;
  int depthAfter;
};

// The callback leaves only an apartment it entered; one of the other kind is no failure.
TEST_F(AudioEncoderRunTest, ApartmentLeftAsFound) {
  // COM wants a repeated entry of the same kind to be left again, but a refused entry of the other
  // kind must not be. Either mistake would show as a depth other than 1 in the last two cases.
  const ApartmentCase cases[] = {
      {"none", 0xFFFFFFFF, 0},
      {"multithreaded already", plat::COINIT_MULTITHREADED, 1},
      {"single-threaded already", plat::COINIT_APARTMENTTHREADED, 1},
  };
  for (const ApartmentCase& c : cases) {
    SCOPED_TRACE(c.name);
    // One reader serves all cases in turn, which works because each encoding registers its sink
    // anew.
    track->reader->apartmentBefore = c.before;
    InterfacePtr<IProgress> progress;
    EXPECT_EQ(Encode("apartment.flac", &progress), BO_OK);
    EXPECT_EQ(track->reader->depthAfter, c.depthAfter);
  }
}

// A start while a run is active answers BO_E_NOTREADY and leaves the run alone; once it has
// ended, the encoder runs again.
TEST_F(AudioEncoderRunTest, SecondStartWhileRunning) {
  // pushing tells the test that the run has reached a push, and release holds it there. The second
  // push waits on release as well, so the event has to stay set once it is set.
  plat::Event release(true, false);
  plat::Event pushing(true, false);
  track->reader->beforePush = [&](ULONG) {
    pushing.Set();
    release.Wait();
  };
  auto encoder = MakeEncoder(kFlac, {2, 44100, kPcmBitRate, 16, false});
  const std::u16string path = plat::ToWindowsPath(folder + "/first.flac");
  InterfacePtr<IProgress> first;
  ASSERT_EQ(encoder->EncodeTrackObject(track.Get(), path.c_str(), nullptr, 0, first.Put()), BO_OK);
  // Without this wait the second start could come before the first run has pushed anything, and
  // the test would depend on timing.
  ASSERT_EQ(pushing.Wait(10000), plat::WaitResult::Signaled);
  InterfacePtr<IProgress> second;
  EXPECT_EQ(encoder->EncodeTrackObject(track.Get(), plat::ToWindowsPath(folder + "/second.flac").c_str(), nullptr, 0,
                                       second.Put()),
            BO_E_NOTREADY);
  // A start refused for this reason hands out no progress, while one that finds no track does.
  EXPECT_FALSE(second);
  release.Set();
  EXPECT_EQ(Finish(first.Get()), BO_OK);
  // Cleared only after the first run has ended, since its thread calls the hook until then.
  track->reader->beforePush = nullptr;
  ASSERT_EQ(encoder->EncodeTrackObject(track.Get(), plat::ToWindowsPath(folder + "/second.flac").c_str(), nullptr, 0,
                                       second.Put()),
            BO_OK);
  EXPECT_EQ(Finish(second.Get()), BO_OK);
  // second.flac comes from the later start alone, and first.flac shows that the refused start did
  // not disturb the run in progress.
  EXPECT_EQ(FolderEntries(folder), (std::vector<std::string>{"first.flac", "second.flac"}));
}

}  // namespace
