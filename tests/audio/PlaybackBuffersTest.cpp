#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

#include "PlaybackTestSupport.h"
#include "audio/PlaybackBuffers.h"
#include "platform/WaveOut.h"
#include "runtime/ResultCodes.h"
#include "runtime/Units.h"
#include "support/ScratchFolder.h"

using namespace audio;

namespace {

using playbacktest::WaitFor;
using playbacktest::WavPcm;

// The writer on the WAV back-end, with the test as the reader.
class PlaybackWriterTest : public testing::Test {
 protected:
  tmtest::ScratchFolder m_folder{"playback"};
  std::string m_wav = m_folder / "out.wav";
  tmtest::ScopedEnv m_env{plat::kWaveOutEnvironment, "wav:" + m_wav};
  CBufferQueue m_queue;
  std::unique_ptr<CWriterThread> m_writer = std::make_unique<CWriterThread>(&m_queue);
  std::string m_played;  // what the test handed over, in order

  void SetUp() override {
    ASSERT_EQ(m_writer->Initialize(), BO_OK);
    ASSERT_EQ(m_writer->Open(plat::WAVE_MAPPER), BO_OK);
  }
  void TearDown() override { CloseWriter(); }
  void CloseWriter() {
    if (!m_writer) return;
    m_writer->Close();
    m_writer.reset();  // the close runs before the worker ends
  }

  CWaveBuffer* TakeFree() {
    CWaveBuffer* buffer = nullptr;
    WaitFor([&] { return m_queue.GetBuffer(kBufferFree, &buffer) == BO_OK; });
    return buffer;
  }
  // Fills a buffer with a pattern of its own and hands it to the writer.
  void Fill(CWaveBuffer* buffer, ULONG blocks, ULONG tag, char seed) {
    std::string bytes(size_t{blocks} * kAudioBlockBytes, '\0');
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(seed + i % 251);
    std::memcpy(buffer->m_header.lpData, bytes.data(), bytes.size());
    // What lies beyond the valid blocks must never be played.
    std::memset(buffer->m_header.lpData + bytes.size(), 0x7F, buffer->m_header.dwBufferLength - bytes.size());
    buffer->m_blocks = blocks;
    buffer->m_header.dwUser = tag;
    buffer->SetFilled(true);
    buffer->Unlock();
    m_played += bytes;
  }
  bool Drained() { return !m_writer->IsBusy(); }
};

TEST_F(PlaybackWriterTest, FullAndPartialBuffersPlayExactlyTheirBlocks) {
  struct Step {
    ULONG blocks;
    ULONG tag;
  };
  // Full buffers, a 0-block buffer (nothing played), a track's last partial buffer.
  const Step steps[] = {{27, 27}, {27, 54}, {0, 54}, {27, 81}, {5, 86}};
  char seed = 1;
  for (const Step& s : steps) Fill(TakeFree(), s.blocks, s.tag, seed++);
  ASSERT_TRUE(WaitFor([&] { return Drained(); }));
  ULONG position = 0;
  ASSERT_TRUE(WaitFor([&] { return m_writer->GetPosition(&position) == BO_OK && position == 86; }));
  EXPECT_EQ(position, 86u) << "after a track's last buffer the position is its end";
  CloseWriter();
  EXPECT_EQ(WavPcm(m_wav), m_played);
}

TEST_F(PlaybackWriterTest, BuffersPlayInStrictRingOrder) {
  CWaveBuffer* first = TakeFree();  // held by the reader, not yet filled
  CWaveBuffer* second = TakeFree();
  ASSERT_NE(first, second);
  std::string secondBytes;
  {
    const std::string before = m_played;
    Fill(second, 27, 54, 'b');
    secondBytes = m_played.substr(before.size());
    m_played = before;
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(250));
  EXPECT_EQ(second->GetState(), kBufferFilled) << "the second buffer waits for the first";
  Fill(first, 27, 27, 'a');
  m_played += secondBytes;
  ASSERT_TRUE(WaitFor([&] { return Drained(); }));
  CloseWriter();
  EXPECT_EQ(WavPcm(m_wav), m_played);
}

TEST_F(PlaybackWriterTest, ResetFreesFilledBuffersAndSetsThePosition) {
  ASSERT_EQ(m_writer->Pause(), BO_OK);
  for (int i = 0; i < 3; ++i) Fill(TakeFree(), 27, 27 * (i + 1), char(i));
  ASSERT_TRUE(WaitFor([&] { return m_writer->IsBusy(); }));
  ASSERT_EQ(m_writer->Reset(1000), BO_OK);
  ASSERT_TRUE(WaitFor([&] { return Drained(); }));
  ULONG position = 0;
  ASSERT_TRUE(WaitFor([&] { return m_writer->GetPosition(&position) == BO_OK && position == 1000; }));
  // After the reset the ring starts over at its first buffer and plays what comes next.
  ASSERT_EQ(m_writer->Restart(), BO_OK);
  m_played.clear();
  Fill(TakeFree(), 27, 1027, 'z');
  ASSERT_TRUE(WaitFor([&] { return Drained(); }));
  CloseWriter();
  EXPECT_EQ(WavPcm(m_wav), m_played);
}

// A partial buffer plays from a copy and its ring buffer is free at once: the writer stays busy
// until the device has played the copy, or a stop on "not busy" would drop the track's end.
TEST_F(PlaybackWriterTest, BusyUntilThePartialCopyIsPlayed) {
  ASSERT_EQ(m_writer->Pause(), BO_OK);
  CWaveBuffer* partial = TakeFree();
  Fill(partial, 4, 4, 'p');
  ASSERT_TRUE(WaitFor([&] {
    if (!partial->Lock(0)) return false;
    const bool free = partial->GetState() == kBufferFree;
    partial->Unlock();
    return free;
  })) << "the writer hands the copy to the device";
  EXPECT_TRUE(m_writer->IsBusy()) << "the copy waits at the paused device";
  ASSERT_EQ(m_writer->Restart(), BO_OK);
  ASSERT_TRUE(WaitFor([&] { return Drained(); }));
  CloseWriter();
  EXPECT_EQ(WavPcm(m_wav), m_played);
}

TEST_F(PlaybackWriterTest, VolumeReachesTheDevice) {
  TakeFree()->Unlock();  // the device is open once the ring exists
  ASSERT_EQ(m_writer->SetVolume(0x8000, 0xFFFF), BO_OK);
  uint16_t left = 0, right = 0;
  ASSERT_EQ(m_writer->GetVolume(&left, &right), BO_OK);
  EXPECT_EQ(left, 0x8000);
  EXPECT_EQ(right, 0xFFFF);
  EXPECT_EQ(m_writer->GetVolume(nullptr, &right), BO_OK);
  EXPECT_EQ(m_writer->GetPosition(nullptr), BO_E_INVALIDARG);
}

TEST(PlaybackQueueTest, EmptyRingAndBadArguments) {
  CBufferQueue queue;
  CWaveBuffer* buffer = reinterpret_cast<CWaveBuffer*>(1);
  EXPECT_EQ(queue.GetBuffer(kBufferFree, &buffer), BO_E_CALLAGAIN);
  EXPECT_EQ(buffer, nullptr);
  EXPECT_EQ(queue.GetBuffer(kBufferFilled, nullptr), BO_E_INVALIDARG);
  EXPECT_FALSE(queue.IsBusy());
  CWriterThread writer(&queue);
  EXPECT_EQ(queue.Initialize(nullptr, 27, 10), BO_E_INVALIDARG);
  EXPECT_EQ(queue.Initialize(&writer, 0, 10), BO_E_INVALIDARG);
  EXPECT_EQ(queue.Initialize(&writer, 27, 0), BO_E_INVALIDARG);
  // Without an open device no header can be prepared.
  EXPECT_EQ(queue.Initialize(&writer, 27, 10), BO_E_WAVEOUT);
  EXPECT_EQ(queue.Uninitialize(), BO_OK);
}

TEST(PlaybackWriterClosedTest, VolumeWithoutADeviceChangesNothing) {
  CBufferQueue queue;
  CWriterThread writer(&queue);
  uint16_t left = 7, right = 9;
  EXPECT_EQ(writer.SetVolume(1, 2), BO_OK);
  EXPECT_EQ(writer.GetVolume(&left, &right), BO_OK);
  EXPECT_EQ(left, 7);
  EXPECT_EQ(right, 9);
}

TEST(PlaybackWriterClosedTest, FailedOpenLeavesTheWriterClosed) {
  tmtest::ScopedEnv env(plat::kWaveOutEnvironment, std::string("alsa:no_such_device_here"));
  CBufferQueue queue;
  CWriterThread writer(&queue);
  ASSERT_EQ(writer.Initialize(), BO_OK);
  ASSERT_EQ(writer.Open(plat::WAVE_MAPPER), BO_OK);
  ASSERT_EQ(writer.Close(), BO_OK);
  EXPECT_EQ(writer.Uninitialize(), BO_OK);
  CWaveBuffer* buffer = nullptr;
  EXPECT_EQ(queue.GetBuffer(kBufferFree, &buffer), BO_E_CALLAGAIN);
}

}  // namespace
