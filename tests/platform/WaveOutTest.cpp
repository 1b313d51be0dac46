/*
 * Tests the waveOut calls from choosing a back-end to the bytes that come out. Most tests point
 * the choice variable at a back-end, open a device, queue Buffer objects and wait until a callback
 * object has counted their WOM_DONE messages. Callbacks arrive on the device's own thread, so the
 * callback objects use a mutex or atomics and have to outlive the open device. Output is compared
 * after waveOutClose, because the WAV file does not exist before that. One parameterised fixture
 * runs the shared rules on two back-ends; separate tests cover volume, file layout, pacing and
 * ALSA.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>
#include <vector>

#include "platform/Clock.h"
#include "platform/Registry.h"
#include "platform/Thread.h"
#include "platform/WaveOut.h"
#include "support/ScratchFolder.h"

using namespace plat;

namespace {

// The fields have to agree: 2 channels of 16 bits make 4 bytes a frame, and 44100 frames a second
// make 176400 bytes a second.
constexpr WAVEFORMATEX kCdFormat{WAVE_FORMAT_PCM, 2, 44100, 176400, 4, 16, 0};

// A file that cannot be opened reads as an empty string, the same as an empty file.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

bool Exists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

// What the device's callback saw, in order.
struct Recorder {
  // Guards the three vectors, which the device thread appends to while the test thread polls the
  // counts.
  std::mutex lock;
  std::vector<UINT> messages;
  std::vector<WAVEHDR*> done;
  std::vector<DWORD> threads;

  // The instance value given to waveOutOpen comes back here as the Recorder pointer. For WOM_DONE,
  // param1 is the address of the finished header, which is how tests tell buffers apart.
  static void Callback(HWAVEOUT, UINT message, uintptr_t instance, uintptr_t param1, uintptr_t) {
    auto* self = reinterpret_cast<Recorder*>(instance);
    std::lock_guard guard(self->lock);
    self->messages.push_back(message);
    self->threads.push_back(CurrentThreadId());
    if (message == WOM_DONE) self->done.push_back(reinterpret_cast<WAVEHDR*>(param1));
  }
  size_t DoneCount() {
    std::lock_guard guard(lock);
    return done.size();
  }
  size_t MessageCount() {
    std::lock_guard guard(lock);
    return messages.size();
  }
};

// A buffer of 16-bit samples with a header prepared on the device.
struct Buffer {
  std::vector<int16_t> samples;
  WAVEHDR header;
  // Fills in only the address and length; each test still prepares the header itself. The header
  // points into samples, so that vector must not be resized afterwards. Lists of buffers hold
  // unique_ptr so that a header keeps its address when the list grows.
  explicit Buffer(std::vector<int16_t> s) : samples(std::move(s)) {
    header.lpData = reinterpret_cast<char*>(samples.data());
    header.dwBufferLength = static_cast<DWORD>(samples.size() * 2);
  }
  std::string Bytes() const { return std::string(reinterpret_cast<const char*>(samples.data()), samples.size() * 2); }
};

// Makes interleaved stereo data, two samples a frame, each 7 above the last: Ramp(2, 1) gives 1,
// 8, 15, 22. Long ramps wrap around in 16 bits.
std::vector<int16_t> Ramp(size_t frames, int16_t start) {
  std::vector<int16_t> s(frames * 2);
  for (size_t i = 0; i < s.size(); ++i) s[i] = static_cast<int16_t>(start + int(i) * 7);
  return s;
}

// Polls about once a millisecond for at least five seconds, then returns without reporting a
// timeout. A test that depends on the outcome has to check it again afterwards.
void WaitFor(const std::function<bool()>& condition) {
  for (int i = 0; i < 5000 && !condition(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// Skips the 44 header bytes: 12 for RIFF and WAVE, 24 for the format chunk, 8 for the data chunk's
// name and length. The size check matters because substr throws when the start lies past the end.
std::string Pcm(const std::string& wavFile) {
  const std::string all = ReadFile(wavFile);
  return all.size() < 44 ? std::string() : all.substr(44);
}

TEST(WaveOutChoiceTest, ParsesEveryForm) {
  struct Case {
    const char* text;
    std::optional<WaveOutChoice> want;
  };
  // The last field is true unless ":fast" is given. Only the first colon separates, so a path or
  // ALSA name may hold more of them. A bare "alsa" means the device "default", while "wav" has no
  // default path, and an empty name after the colon is refused for both.
  const Case cases[] = {
      {"null", WaveOutChoice{WaveOutBackend::Null, "", true}},
      {"NULL:fast", WaveOutChoice{WaveOutBackend::Null, "", false}},
      {"null:slow", std::nullopt},
      {"wav:/tmp/a b.wav", WaveOutChoice{WaveOutBackend::Wav, "/tmp/a b.wav", true}},
      {"wav:Z:\\tmp\\x.wav", WaveOutChoice{WaveOutBackend::Wav, "Z:\\tmp\\x.wav", true}},
      {"wav", std::nullopt},
      {"wav:", std::nullopt},
      {"alsa", WaveOutChoice{WaveOutBackend::Alsa, "default", true}},
      {"alsa:file:FILE=/tmp/x,FORMAT=raw", WaveOutChoice{WaveOutBackend::Alsa, "file:FILE=/tmp/x,FORMAT=raw", true}},
      {"alsa:", std::nullopt},
      {"pulse", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(ParseWaveOutChoice(c.text), c.want) << c.text;
}

TEST(WaveOutChoiceTest, EnvironmentOverSettingOverDefault) {
  tmtest::ScratchFolder folder("waveout-choice");
  tmtest::ScopedEnv home("TALLOWMERE_HOME", folder / "home");
  // The variable outranks the settings, so a value inherited from the shell would hide both the
  // default and the stored choice checked next.
  tmtest::ScopedEnv none(kWaveOutEnvironment, std::nullopt);
  EXPECT_EQ(CurrentWaveOutChoice(), WaveOutChoice{});
  ASSERT_TRUE(reg::SetString(reg::Hive::CurrentUser, kWaveOutSettingKey, "Backend", "wav"));
  ASSERT_TRUE(reg::SetString(reg::Hive::CurrentUser, kWaveOutSettingKey, "Device", "/tmp/out.wav"));
  EXPECT_EQ(CurrentWaveOutChoice(), (WaveOutChoice{WaveOutBackend::Wav, "/tmp/out.wav", true}));
  {
    tmtest::ScopedEnv env(kWaveOutEnvironment, std::string("null:fast"));
    EXPECT_EQ(CurrentWaveOutChoice(), (WaveOutChoice{WaveOutBackend::Null, "", false}));
  }
  {
    // An unknown name in the variable is an error and does not fall back to the stored "wav"
    // setting, which is still in place here.
    tmtest::ScopedEnv env(kWaveOutEnvironment, std::string("speaker"));
    EXPECT_EQ(CurrentWaveOutChoice(), std::nullopt);
    // Starts as a non-null value so that the check below proves a failed open clears the handle.
    HWAVEOUT device = reinterpret_cast<HWAVEOUT>(1);
    EXPECT_EQ(waveOutOpen(&device, WAVE_MAPPER, &kCdFormat, nullptr, 0), MMSYSERR_BADDEVICEID);
    EXPECT_EQ(device, nullptr);
  }
}

// The semantics every back-end shares, run on the null and the WAV back-ends.
class WaveOutSemanticsTest : public testing::TestWithParam<std::string> {
 protected:
  // Declaration order counts here: the path needs the folder, and the variable needs the path. All
  // of it is in place before SetUp opens the device.
  tmtest::ScratchFolder m_folder{"waveout"};
  std::string m_wav = m_folder / "out.wav";
  tmtest::ScopedEnv m_env{kWaveOutEnvironment, GetParam() == "wav" ? "wav:" + m_wav : GetParam()};
  Recorder m_recorder;
  HWAVEOUT m_device = nullptr;

  void SetUp() override {
    ASSERT_EQ(waveOutOpen(&m_device, WAVE_MAPPER, &kCdFormat, &Recorder::Callback, reinterpret_cast<uintptr_t>(&m_recorder)),
              MMSYSERR_NOERROR);
  }
  // Close refuses while buffers are queued, so a test that stopped early needs the reset first.
  // After Close() the handle is null and nothing is left to do.
  void TearDown() override {
    if (m_device != nullptr) {
      waveOutReset(m_device);
      EXPECT_EQ(waveOutClose(m_device), MMSYSERR_NOERROR);
    }
  }
  void Prepare(Buffer& b) { ASSERT_EQ(waveOutPrepareHeader(m_device, &b.header, sizeof(WAVEHDR)), MMSYSERR_NOERROR); }
  bool IsWav() const { return GetParam() == "wav"; }
  // If closing fails, the assertion returns before the handle is cleared, so TearDown still resets
  // the device and tries again.
  void Close() {
    ASSERT_EQ(waveOutClose(m_device), MMSYSERR_NOERROR);
    m_device = nullptr;
  }
};

TEST_P(WaveOutSemanticsTest, BuffersCompleteInOrderOnTheDeviceThread) {
  std::vector<std::unique_ptr<Buffer>> buffers;
  std::string played;
  // The frame counts are 300, 1000, 1700, 0, 3100 and 3800. Start values lie 1000 apart, so
  // buffers played in the wrong order would change the bytes in the WAV file.
  for (int i = 0; i < 6; ++i) {
    // Sizes across the device's piece size, and one empty buffer.
    buffers.push_back(std::make_unique<Buffer>(Ramp(i == 3 ? 0 : 300 + 700 * i, int16_t(i * 1000))));
    Prepare(*buffers.back());
    played += buffers.back()->Bytes();
  }
  for (auto& b : buffers) ASSERT_EQ(waveOutWrite(m_device, &b->header, sizeof(WAVEHDR)), MMSYSERR_NOERROR);
  WaitFor([&] { return m_recorder.DoneCount() == buffers.size(); });
  ASSERT_EQ(m_recorder.DoneCount(), buffers.size());
  for (size_t i = 0; i < buffers.size(); ++i) {
    EXPECT_EQ(m_recorder.done[i], &buffers[i]->header) << i;
    // WHDR_INQUEUE has to be gone again, and the header stays prepared, so it could be written
    // once more.
    EXPECT_EQ(WaveHeaderFlags(&buffers[i]->header), WHDR_DONE | WHDR_PREPARED) << i;
  }
  // WOM_OPEN is in this list too, so even the first message must come from the device thread and
  // not from the thread that called waveOutOpen.
  for (DWORD id : m_recorder.threads) {
    EXPECT_EQ(id, m_recorder.threads.front());
    EXPECT_NE(id, CurrentThreadId());
  }
  EXPECT_EQ(m_recorder.messages.front(), WOM_OPEN);
  Close();
  EXPECT_EQ(m_recorder.messages.back(), WOM_CLOSE);
  if (IsWav()) {
    EXPECT_EQ(Pcm(m_wav), played);
  }
}

TEST_P(WaveOutSemanticsTest, PauseKeepsBuffersQueuedAndResetReturnsThemDone) {
  Buffer a(Ramp(1000, 1)), b(Ramp(1000, 2)), c(Ramp(1000, 3));
  Prepare(a), Prepare(b), Prepare(c);
  // Pausing before the first write makes sure that no buffer can finish early.
  ASSERT_EQ(waveOutPause(m_device), MMSYSERR_NOERROR);
  for (Buffer* x : {&a, &b, &c}) ASSERT_EQ(waveOutWrite(m_device, &x->header, sizeof(WAVEHDR)), MMSYSERR_NOERROR);
  // A buffer of 1000 frames lasts about 23 ms, so without the pause one would be done by now, even
  // at real-time speed.
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  EXPECT_EQ(m_recorder.DoneCount(), 0u);
  for (Buffer* x : {&a, &b, &c}) EXPECT_EQ(WaveHeaderFlags(&x->header), WHDR_INQUEUE | WHDR_PREPARED);
  // A queued header cannot be unprepared, written again, or the device closed under it.
  EXPECT_EQ(waveOutUnprepareHeader(m_device, &a.header, sizeof(WAVEHDR)), WAVERR_STILLPLAYING);
  EXPECT_EQ(waveOutWrite(m_device, &a.header, sizeof(WAVEHDR)), MMSYSERR_INVALPARAM);
  EXPECT_EQ(waveOutClose(m_device), WAVERR_STILLPLAYING);

  ASSERT_EQ(waveOutReset(m_device), MMSYSERR_NOERROR);
  ASSERT_EQ(m_recorder.DoneCount(), 3u);  // before reset returned
  EXPECT_EQ(m_recorder.done, (std::vector<WAVEHDR*>{&a.header, &b.header, &c.header}));
  for (Buffer* x : {&a, &b, &c}) EXPECT_EQ(WaveHeaderFlags(&x->header), WHDR_DONE | WHDR_PREPARED);
  // Unpreparing clears only WHDR_PREPARED. The header keeps WHDR_DONE, but the next write refuses
  // it.
  EXPECT_EQ(waveOutUnprepareHeader(m_device, &a.header, sizeof(WAVEHDR)), MMSYSERR_NOERROR);
  EXPECT_EQ(WaveHeaderFlags(&a.header), WHDR_DONE);
  EXPECT_EQ(waveOutWrite(m_device, &a.header, sizeof(WAVEHDR)), WAVERR_UNPREPARED);

  // The reset also ended the pause: a new buffer plays, and only it reaches the output.
  ASSERT_EQ(waveOutWrite(m_device, &b.header, sizeof(WAVEHDR)), MMSYSERR_NOERROR);
  // Three completions came from the reset, so the fourth belongs to b, which is still prepared and
  // needs no second prepare call.
  WaitFor([&] { return m_recorder.DoneCount() == 4; });
  EXPECT_EQ(m_recorder.DoneCount(), 4u);
  Close();
  if (IsWav()) {
    EXPECT_EQ(Pcm(m_wav), b.Bytes());
  }
}

TEST_P(WaveOutSemanticsTest, RestartPlaysWhatWasQueued) {
  Buffer a(Ramp(500, 1));
  Prepare(a);
  ASSERT_EQ(waveOutPause(m_device), MMSYSERR_NOERROR);
  ASSERT_EQ(waveOutWrite(m_device, &a.header, sizeof(WAVEHDR)), MMSYSERR_NOERROR);
  ASSERT_EQ(waveOutRestart(m_device), MMSYSERR_NOERROR);
  WaitFor([&] { return m_recorder.DoneCount() == 1; });
  EXPECT_EQ(m_recorder.DoneCount(), 1u);
  Close();
  if (IsWav()) {
    EXPECT_EQ(Pcm(m_wav), a.Bytes());
  }
}

TEST_P(WaveOutSemanticsTest, NoCallbackOnceCloseReturns) {
  Buffer a(Ramp(2000, 1));
  Prepare(a);
  ASSERT_EQ(waveOutWrite(m_device, &a.header, sizeof(WAVEHDR)), MMSYSERR_NOERROR);
  WaitFor([&] { return m_recorder.DoneCount() == 1; });
  Close();
  // Counted after Close has returned; any message during the following 20 ms would raise the
  // number.
  const size_t seen = m_recorder.MessageCount();
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(m_recorder.MessageCount(), seen);
  EXPECT_EQ(m_recorder.messages.back(), WOM_CLOSE);
  // Close() has set m_device to null, so this write passes a null handle.
  EXPECT_EQ(waveOutWrite(m_device, &a.header, sizeof(WAVEHDR)), MMSYSERR_INVALHANDLE);
}

TEST_P(WaveOutSemanticsTest, BadCallsAnswerTheirCodes) {
  Buffer a(Ramp(10, 1));
  // This header was never prepared, so the write must be refused before anything is queued.
  EXPECT_EQ(waveOutWrite(m_device, &a.header, sizeof(WAVEHDR)), WAVERR_UNPREPARED);
  EXPECT_EQ(waveOutPrepareHeader(m_device, nullptr, sizeof(WAVEHDR)), MMSYSERR_INVALPARAM);
  EXPECT_EQ(waveOutPrepareHeader(m_device, &a.header, 8), MMSYSERR_INVALPARAM);
  EXPECT_EQ(waveOutPrepareHeader(nullptr, &a.header, sizeof(WAVEHDR)), MMSYSERR_INVALHANDLE);
  EXPECT_EQ(waveOutGetVolume(m_device, nullptr), MMSYSERR_INVALPARAM);
  // Starts at 0 so that the check below proves the call stored a value. A new device has both
  // channels at full volume, 0xFFFF in each word.
  DWORD volume = 0;
  EXPECT_EQ(waveOutGetVolume(m_device, &volume), MMSYSERR_NOERROR);
  EXPECT_EQ(volume, 0xFFFFFFFFu);
}

// A callback may write the next buffer; calls that wait for the device thread answer an error
// there instead of waiting for ever.
struct Chain {
  HWAVEOUT device = nullptr;
  std::vector<std::unique_ptr<Buffer>> buffers;
  std::atomic<size_t> done = 0;
  // Both start as success, so finding MMSYSERR_ERROR later proves that the callback made the calls
  // and that they were refused.
  std::atomic<MMRESULT> resetInside = MMSYSERR_NOERROR, closeInside = MMSYSERR_NOERROR;
  static void Callback(HWAVEOUT device, UINT message, uintptr_t instance, uintptr_t, uintptr_t) {
    auto* self = reinterpret_cast<Chain*>(instance);
    if (message != WOM_DONE) return;
    // The count after this completion is also the index of the next buffer: with four buffers,
    // completions 1 to 3 write buffers 1 to 3, and the fourth writes nothing.
    const size_t n = ++self->done;
    if (n < self->buffers.size()) waveOutWrite(device, &self->buffers[n]->header, sizeof(WAVEHDR));
    if (n == 1) {
      // Tried once, after the next buffer has been queued. As both calls are refused, that buffer
      // still plays and the chain goes on.
      self->resetInside = waveOutReset(device);
      self->closeInside = waveOutClose(device);
    }
  }
};

TEST_P(WaveOutSemanticsTest, CallbackWritesTheNextBuffer) {
  Chain chain;
  // Opens a device of its own, because the fixture's device reports to a Recorder.
  HWAVEOUT device = nullptr;
  ASSERT_EQ(waveOutOpen(&device, WAVE_MAPPER, &kCdFormat, &Chain::Callback, reinterpret_cast<uintptr_t>(&chain)),
            MMSYSERR_NOERROR);
  // The list is complete before the first write, since from then on the callback reads it on the
  // device thread without a lock.
  for (int i = 0; i < 4; ++i) {
    chain.buffers.push_back(std::make_unique<Buffer>(Ramp(1000, int16_t(i))));
    ASSERT_EQ(waveOutPrepareHeader(device, &chain.buffers.back()->header, sizeof(WAVEHDR)), MMSYSERR_NOERROR);
  }
  ASSERT_EQ(waveOutWrite(device, &chain.buffers[0]->header, sizeof(WAVEHDR)), MMSYSERR_NOERROR);
  // The two inner results are stored during the first completion, so they are set by the time the
  // count reaches 4.
  WaitFor([&] { return chain.done == 4; });
  EXPECT_EQ(chain.done, 4u);
  EXPECT_EQ(chain.resetInside, MMSYSERR_ERROR);
  EXPECT_EQ(chain.closeInside, MMSYSERR_ERROR);
  EXPECT_EQ(waveOutClose(device), MMSYSERR_NOERROR);
}

// "null:fast" is used as it stands; the fixture turns "wav" into "wav:" plus a path in its scratch
// folder.
INSTANTIATE_TEST_SUITE_P(Backends, WaveOutSemanticsTest, testing::Values("null:fast", "wav"));

// The volume on the WAV output: left in the low word, right in the high word.
TEST(WaveOutVolumeTest, AppliedPerChannelInTheBackEnd) {
  struct Case {
    DWORD volume;
    int16_t left, right;        // input
    int16_t wantLeft, wantRight;
  };
  // Full volume must keep samples exact, and 0x0000FFFF silences only the right channel. Scaling
  // rounds toward zero: at 0x8000, 1001 becomes 500 and -1001 becomes -500, where an arithmetic
  // shift would give -501.
  const Case cases[] = {
      {0xFFFFFFFFu, 32767, -32768, 32767, -32768},
      {0x0000FFFFu, 12345, -12345, 12345, 0},
      {0x80008000u, 32767, -32768, 16383, -16384},
      {0x80008000u, 1001, -1001, 500, -500},
      {0xFFFF8000u, -7, 7, -3, 7},
      {0x00000000u, 100, -100, 0, 0},
  };
  for (const Case& c : cases) {
    tmtest::ScratchFolder folder("waveout-volume");
    tmtest::ScopedEnv env(kWaveOutEnvironment, "wav:" + folder / "v.wav");
    HWAVEOUT device = nullptr;
    Recorder recorder;
    ASSERT_EQ(waveOutOpen(&device, WAVE_MAPPER, &kCdFormat, &Recorder::Callback, reinterpret_cast<uintptr_t>(&recorder)),
              MMSYSERR_NOERROR);
    // Set before the write so that the whole buffer is scaled and one expected value holds for
    // each channel.
    ASSERT_EQ(waveOutSetVolume(device, c.volume), MMSYSERR_NOERROR);
    Buffer b(std::vector<int16_t>(2000));
    for (size_t i = 0; i < b.samples.size(); i += 2) b.samples[i] = c.left, b.samples[i + 1] = c.right;
    // Volume has to be applied to the output only, so this copy is compared with the client's
    // samples after playing.
    const std::vector<int16_t> original = b.samples;
    ASSERT_EQ(waveOutPrepareHeader(device, &b.header, sizeof(WAVEHDR)), MMSYSERR_NOERROR);
    ASSERT_EQ(waveOutWrite(device, &b.header, sizeof(WAVEHDR)), MMSYSERR_NOERROR);
    WaitFor([&] { return recorder.DoneCount() == 1; });
    ASSERT_EQ(waveOutClose(device), MMSYSERR_NOERROR);
    EXPECT_EQ(b.samples, original) << "the client's buffer is left as it was";
    const std::string pcm = Pcm(folder / "v.wav");
    // This has to stop the test on a mismatch, because the copy below writes pcm.size() bytes into
    // a vector sized from the input.
    ASSERT_EQ(pcm.size(), b.samples.size() * 2);
    std::vector<int16_t> out(b.samples.size());
    std::memcpy(out.data(), pcm.data(), pcm.size());
    for (size_t i = 0; i < out.size(); i += 2) {
      ASSERT_EQ(out[i], c.wantLeft) << std::hex << c.volume;
      ASSERT_EQ(out[i + 1], c.wantRight) << std::hex << c.volume;
    }
  }
}

TEST(WaveOutWavTest, FileIsAValidRiffWrittenOnlyAtClose) {
  tmtest::ScratchFolder folder("waveout-wav");
  const std::string file = folder / "out.wav";
  tmtest::ScopedEnv env(kWaveOutEnvironment, "wav:" + file);
  HWAVEOUT device = nullptr;
  Recorder recorder;
  const WAVEFORMATEX mono{WAVE_FORMAT_PCM, 1, 22050, 44100, 2, 16, 0};
  ASSERT_EQ(waveOutOpen(&device, WAVE_MAPPER, &mono, &Recorder::Callback, reinterpret_cast<uintptr_t>(&recorder)),
            MMSYSERR_NOERROR);
  // Ramp counts stereo frames, so 100 of them are 200 samples, which this mono device plays as 200
  // frames.
  Buffer b(Ramp(100, 5));  // 400 bytes
  ASSERT_EQ(waveOutPrepareHeader(device, &b.header, sizeof(WAVEHDR)), MMSYSERR_NOERROR);
  ASSERT_EQ(waveOutWrite(device, &b.header, sizeof(WAVEHDR)), MMSYSERR_NOERROR);
  WaitFor([&] { return recorder.DoneCount() == 1; });
  // The buffer is already done here, yet the file must not appear until the device is closed.
  EXPECT_FALSE(Exists(file));
  ASSERT_EQ(waveOutClose(device), MMSYSERR_NOERROR);
  const std::string all = ReadFile(file);
  ASSERT_EQ(all.size(), 444u);
  // Header fields are copied out with memcpy in host byte order, which matches the file's
  // little-endian fields on a little-endian machine.
  auto u32 = [&](size_t at) { uint32_t v; std::memcpy(&v, &all[at], 4); return v; };
  auto u16 = [&](size_t at) { uint16_t v; std::memcpy(&v, &all[at], 2); return v; };
  EXPECT_EQ(all.substr(0, 4), "RIFF");
  // The RIFF length leaves out its own 8-byte chunk header: 444 - 8 = 436.
  EXPECT_EQ(u32(4), 436u);
  EXPECT_EQ(all.substr(8, 8), "WAVEfmt ");
  EXPECT_EQ(u32(16), 16u);
  EXPECT_EQ(u16(20), 1u);
  EXPECT_EQ(u16(22), 1u);
  EXPECT_EQ(u32(24), 22050u);
  EXPECT_EQ(u32(28), 44100u);
  EXPECT_EQ(u16(32), 2u);
  EXPECT_EQ(u16(34), 16u);
  EXPECT_EQ(all.substr(36, 4), "data");
  EXPECT_EQ(u32(40), 400u);
  EXPECT_EQ(all.substr(44), b.Bytes());
}

// The file is written only at close, but a path that cannot work has to be reported by the open
// call already.
TEST(WaveOutWavTest, OpenFailsWhenTheFolderIsMissing) {
  tmtest::ScratchFolder folder("waveout-wav");
  tmtest::ScopedEnv env(kWaveOutEnvironment, "wav:" + folder / "missing/out.wav");
  HWAVEOUT device = nullptr;
  EXPECT_NE(waveOutOpen(&device, WAVE_MAPPER, &kCdFormat, nullptr, 0), MMSYSERR_NOERROR);
  EXPECT_EQ(device, nullptr);
}

TEST(WaveOutOpenTest, RefusesFormatsAndDevicesItDoesNotHave) {
  tmtest::ScopedEnv env(kWaveOutEnvironment, std::string("null:fast"));
  HWAVEOUT device = nullptr;
  // Each entry is wrong in one respect and consistent otherwise: a non-PCM tag, 8-bit samples, six
  // channels, a byte rate one above 44100 * 4, and a sample rate of zero.
  const WAVEFORMATEX bad[] = {
      {2, 2, 44100, 176400, 4, 16, 0},
      {WAVE_FORMAT_PCM, 2, 44100, 88200, 2, 8, 0},
      {WAVE_FORMAT_PCM, 6, 44100, 529200, 12, 16, 0},
      {WAVE_FORMAT_PCM, 2, 44100, 176401, 4, 16, 0},
      {WAVE_FORMAT_PCM, 2, 0, 0, 4, 16, 0},
  };
  for (const WAVEFORMATEX& f : bad) EXPECT_EQ(waveOutOpen(&device, WAVE_MAPPER, &f, nullptr, 0), WAVERR_BADFORMAT);
  EXPECT_EQ(waveOutOpen(&device, 3, &kCdFormat, nullptr, 0), MMSYSERR_BADDEVICEID);
  EXPECT_EQ(waveOutOpen(nullptr, WAVE_MAPPER, &kCdFormat, nullptr, 0), MMSYSERR_INVALPARAM);
}

TEST(WaveOutNullTest, PacesOnTheInjectedClock) {
  FakeClock clock;
  // Installed before the device is opened, so the device's sleeps are counted by the fake clock.
  ScopedClock installed(clock);
  tmtest::ScopedEnv env(kWaveOutEnvironment, std::string("null"));
  HWAVEOUT device = nullptr;
  Recorder recorder;
  ASSERT_EQ(waveOutOpen(&device, WAVE_MAPPER, &kCdFormat, &Recorder::Callback, reinterpret_cast<uintptr_t>(&recorder)),
            MMSYSERR_NOERROR);
  Buffer b(Ramp(44100 * 2, 0));  // two seconds
  ASSERT_EQ(waveOutPrepareHeader(device, &b.header, sizeof(WAVEHDR)), MMSYSERR_NOERROR);
  ASSERT_EQ(waveOutWrite(device, &b.header, sizeof(WAVEHDR)), MMSYSERR_NOERROR);
  WaitFor([&] { return recorder.DoneCount() == 1; });
  ASSERT_EQ(waveOutClose(device), MMSYSERR_NOERROR);
  // 88200 frames at 44100 a second are 2000 ms. Plain "null" keeps this pace, unlike "null:fast".
  EXPECT_EQ(clock.SleptMs(), 2000u);
}

// ALSA through its always-present devices; its own messages go to the log sink.
std::mutex g_alsaLogLock;
std::vector<std::string> g_alsaLog;
// Copies the text into an owned string, because a string_view need not stay valid after the call.
void CollectLog(std::string_view text) {
  std::lock_guard guard(g_alsaLogLock);
  g_alsaLog.emplace_back(text);
}

TEST(WaveOutAlsaTest, FileDeviceGetsWhatWasWritten) {
  tmtest::ScratchFolder folder("waveout-alsa");
  const std::string raw = folder / "out.raw";
  tmtest::ScopedEnv env(kWaveOutEnvironment, "alsa:file:FILE=" + raw + ",FORMAT=raw");
  HWAVEOUT device = nullptr;
  Recorder recorder;
  ASSERT_EQ(waveOutOpen(&device, WAVE_MAPPER, &kCdFormat, &Recorder::Callback, reinterpret_cast<uintptr_t>(&recorder)),
            MMSYSERR_NOERROR);
  std::vector<std::unique_ptr<Buffer>> buffers;
  std::string played;
  // The buffers hold 5000, 6234, 7468 and 8702 frames, about 0.62 seconds together, well inside
  // WaitFor's limit even at real-time speed.
  for (int i = 0; i < 4; ++i) {
    buffers.push_back(std::make_unique<Buffer>(Ramp(5000 + 1234 * i, int16_t(i))));
    ASSERT_EQ(waveOutPrepareHeader(device, &buffers.back()->header, sizeof(WAVEHDR)), MMSYSERR_NOERROR);
    ASSERT_EQ(waveOutWrite(device, &buffers.back()->header, sizeof(WAVEHDR)), MMSYSERR_NOERROR);
    played += buffers.back()->Bytes();
  }
  WaitFor([&] { return recorder.DoneCount() == buffers.size(); });
  ASSERT_EQ(recorder.DoneCount(), buffers.size());
  ASSERT_EQ(waveOutClose(device), MMSYSERR_NOERROR);
  // The raw file has no header, so it must equal the joined buffers byte for byte.
  EXPECT_EQ(ReadFile(raw), played);
}

TEST(WaveOutAlsaTest, NullDevicePlaysAndResets) {
  tmtest::ScopedEnv env(kWaveOutEnvironment, std::string("alsa:null"));
  HWAVEOUT device = nullptr;
  Recorder recorder;
  ASSERT_EQ(waveOutOpen(&device, WAVE_MAPPER, &kCdFormat, &Recorder::Callback, reinterpret_cast<uintptr_t>(&recorder)),
            MMSYSERR_NOERROR);
  Buffer a(Ramp(4410, 1)), b(Ramp(4410, 2));
  for (Buffer* x : {&a, &b}) {
    ASSERT_EQ(waveOutPrepareHeader(device, &x->header, sizeof(WAVEHDR)), MMSYSERR_NOERROR);
    ASSERT_EQ(waveOutWrite(device, &x->header, sizeof(WAVEHDR)), MMSYSERR_NOERROR);
  }
  // Some buffers may have played and others may still be queued. Either way both must be reported
  // before reset returns, so no wait is needed.
  ASSERT_EQ(waveOutReset(device), MMSYSERR_NOERROR);
  EXPECT_EQ(recorder.DoneCount(), 2u);
  ASSERT_EQ(waveOutClose(device), MMSYSERR_NOERROR);
}

TEST(WaveOutAlsaTest, OpenFailureGoesToTheLogNotToStderr) {
  SetWaveOutLogSink(&CollectLog);
  tmtest::ScopedEnv env(kWaveOutEnvironment, std::string("alsa:no_such_device_here"));
  HWAVEOUT device = nullptr;
  testing::internal::CaptureStderr();
  const MMRESULT r = waveOutOpen(&device, WAVE_MAPPER, &kCdFormat, nullptr, 0);
  const std::string err = testing::internal::GetCapturedStderr();
  // The sink is removed and the capture ended before the first check, so a failed assertion cannot
  // leave either active for later tests.
  SetWaveOutLogSink(nullptr);
  EXPECT_NE(r, MMSYSERR_NOERROR);
  EXPECT_EQ(device, nullptr);
  EXPECT_EQ(err, "");
  std::lock_guard guard(g_alsaLogLock);
  // Stops the test on an empty log, since back() on an empty vector is undefined.
  ASSERT_FALSE(g_alsaLog.empty());
  EXPECT_NE(g_alsaLog.back().find("no_such_device_here"), std::string::npos);
}

}  // namespace
