// The fake engine writer logs what it is handed in order and keeps every block by address;
// scripted answers come back as set.
#include <gtest/gtest.h>

#include <vector>

#include "runtime/MakeObject.h"
#include "support/AudioTestDoubles.h"
#include "support/FakeEngineWriter.h"
#include "support/RecordingDataSink.h"

namespace {

using tmtest::WriterCall;
using Kind = WriterCall::Kind;

TEST(FakeEngineWriterTest, LogsCallsAndKeepsBlocksByAddress) {
  InterfacePtr<tmtest::CFakeEngineWriter> fake;
  ASSERT_EQ(MakeObject<tmtest::CFakeEngineWriter>(fake.Put(), 4u, kDataBlockBytes), BO_OK);
  IEngineWriter* writer = fake.Get();
  ASSERT_EQ(writer->Initialize(), BO_OK);
  InterfacePtr<IWriterTrack> data, fileSystem;
  ASSERT_EQ(writer->CreateTrack(data.Put()), BO_OK);
  ASSERT_EQ(writer->CreateTrack(fileSystem.Put()), BO_OK);

  BYTE* buffer = nullptr;
  ULONG blocks = 0;
  ASSERT_EQ(data->GetWriteBuffer(&buffer, &blocks), BO_OK);
  ASSERT_EQ(blocks, 4u);
  // Block 0 is filled with 1 and block 1 with 2, so a stored byte tells which block it came from.
  // Only two of the buffer's four blocks are used.
  for (ULONG i = 0; i < 2 * kDataBlockBytes; ++i) buffer[i] = static_cast<BYTE>(i / kDataBlockBytes + 1);
  // One scripted answer: the first write below gets BO_E_CALLAGAIN, and the same write repeated
  // goes through.
  fake->tracks[0]->callAgainAnswers = 1;
  BYTE* next = nullptr;
  EXPECT_EQ(data->WriteBlocks(buffer, 2, 100, &next, 0), BO_E_CALLAGAIN);
  EXPECT_EQ(data->WriteBlocks(buffer, 2, 100, &next, 0), BO_OK);
  EXPECT_EQ(next, buffer);
  EXPECT_EQ(writer->BuildFileSystem(20, 102), BO_OK);
  EXPECT_EQ(writer->WriteFileSystemTrack(fileSystem.Get(), 20), BO_OK);
  fake->closeTrackResult = BO_E_WRITEFAILED;
  EXPECT_EQ(writer->CloseTrack(data.Get(), 102), BO_E_WRITEFAILED);

  // Nine calls leave seven entries: GetWriteBuffer and the write answered with BO_E_CALLAGAIN are
  // not logged, while the failed CloseTrack is.
  EXPECT_EQ(fake->log.Calls(), (std::vector<WriterCall>{{Kind::Initialize},
                                                        {Kind::CreateTrack, 0},
                                                        {Kind::CreateTrack, 1},
                                                        {Kind::WriteBlocks, 0, 100, 2},
                                                        {Kind::BuildFileSystem, 0, 20, 0, 102},
                                                        {Kind::WriteFileSystemTrack, 1, 20},
                                                        {Kind::CloseTrack, 0, 0, 0, 102}}));
  // Two blocks written at 100 take up addresses 100 and 101, so 101 holds the block of 2s and 102,
  // one past the end, gives an empty vector.
  EXPECT_EQ(fake->tracks[0]->BlockAt(101), std::vector<BYTE>(kDataBlockBytes, 2));
  EXPECT_TRUE(fake->tracks[0]->BlockAt(102).empty());
  InterfacePtr<IWriterTrack> again;
  EXPECT_EQ(writer->GetTrack(1, again.Put()), BO_OK);
  EXPECT_EQ(again.Get(), fileSystem.Get());
  // Two tracks were created, so index 2 is the first one out of range.
  EXPECT_EQ(writer->GetTrack(2, again.Put()), BO_E_OUTOFRANGE);
}

TEST(FakeEngineWriterTest, RecordingSinkKeepsEveryPushedBlock) {
  InterfacePtr<tmtest::CRecordingDataSink> sink(new tmtest::CRecordingDataSink);
  // The sink copies blocks * blockSize bytes, so the size has to fit these small arrays: 2 * 4 = 8
  // bytes for first and 1 * 4 for second.
  sink->blockSize = 4;
  const BYTE first[] = {1, 2, 3, 4, 5, 6, 7, 8};
  const BYTE second[] = {9, 9, 9, 9};
  EXPECT_EQ(sink->BeginData(nullptr, 0), BO_OK);
  EXPECT_EQ(sink->PushData(nullptr, 0, first, 2), BO_OK);
  // The sink counts a push and stores its bytes before it chooses its answer, so push number 2 is
  // refused and its four 9s are still among the bytes below.
  sink->failAtPush = 2;
  sink->pushResult = BO_E_CANCELLED;
  EXPECT_EQ(sink->PushData(nullptr, 0, second, 1), BO_E_CANCELLED);
  EXPECT_EQ(sink->EndData(nullptr, 0), BO_OK);
  EXPECT_EQ(sink->bytes, (std::vector<BYTE>{1, 2, 3, 4, 5, 6, 7, 8, 9, 9, 9, 9}));
  EXPECT_EQ(sink->begun, 1);
  EXPECT_EQ(sink->ended, 1);
}

TEST(AudioTestDoublesTest, MemorySourceKeepsTheReadContract) {
  InterfacePtr<audiotest::CMemorySource> source;
  ASSERT_EQ(MakeObject<audiotest::CMemorySource>(source.Put(), 10u), BO_OK);
  audiotest::ExpectReadContract(source.Get(), 10);
  bool end = false;
  ASSERT_EQ(source->Seek(3), BO_OK);
  auto block = audiotest::ReadBlocks(source.Get(), 1, &end);
  ASSERT_EQ(block.size(), kAudioBlockBytes);
  // A stereo frame of 16-bit samples takes 4 bytes, so offset 4 is frame 1, channel 0, of block 3,
  // where Seek put the source.
  EXPECT_EQ(ReadSample16(block.data() + 4), audiotest::SourceSample(3, 1, 0));
}

}  // namespace
