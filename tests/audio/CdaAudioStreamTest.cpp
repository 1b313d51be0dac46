// The CD track stream over a small fake of the engine's device, disc and tracks: binding by
// index and by ".cda" file, the disc signature, retried reads, the read contract, records.
#include <gtest/gtest.h>

#include <fstream>

#include "AudioStreamTestSupport.h"
#include "support/AudioTestDoubles.h"
#include "audio/AudioTrack.h"
#include "audio/CdaAudioStream.h"
#include "audio/SourceStream.h"
#include "runtime/ReadAttribute.h"
#include "support/FakeAudioTrack.h"
#include "platform/Clock.h"
#include "platform/Paths.h"
#include "framework/KflContainer.h"
#include "runtime/MakeObject.h"
#include "support/AudioFixtures.h"

namespace {

// The disc's identity in these tests. Its value has no meaning beyond being compared.
constexpr ULONG kSignature = 0x5EED1234;

class CFakeCdTrack : public CAttributeForwarder<CFakeCdTrack, ITrack> {
 public:
  static constexpr const char16_t* kClassName = u"CFakeCdTrack";
  HRESULT CreateTrackObject(ULONG, IBoUnknown**) override { return BO_E_NOTFOUND; }
};

class CFakeDisc : public CAttributeForwarder<CFakeDisc, IDisc> {
 public:
  static constexpr const char16_t* kClassName = u"CFakeDisc";
  HRESULT GetSession(ULONG, ISession**) override { return BO_E_NOTFOUND; }
  HRESULT CreateDiscObject(ULONG, IBoUnknown**) override { return BO_E_NOTFOUND; }
  // The disc keeps each track as a registered interface, so the order of the calls gives the
  // index, from 0, while number is what the disc calls the track.
  void AddTrack(ULONG number, ULONG address, ULONG length, ULONG dataMode) {
    InterfacePtr<CFakeCdTrack> track;
    ASSERT_EQ(MakeObject<CFakeCdTrack>(track.Put()), BO_OK);
    track->SetLong(ATTR_NUMBER, number);
    track->SetLong(ATTR_ADDRESS_IN_BLOCKS, address);
    track->SetLong(ATTR_LENGTH_IN_BLOCKS, length);
    track->SetLong(ATTR_DATA_MODE, dataMode);
    ASSERT_EQ(AddInterface(ITrack::kIid, track.Get(), true), BO_OK);
  }
};

// Blocks on the disc carry their address in every sample.
class CFakeDevice : public CAttributeForwarder<CFakeDevice, IDevice> {
 public:
  static constexpr const char16_t* kClassName = u"CFakeDevice";
  InterfacePtr<IDisc> disc;
  // That many reads fail with the code in failure before the device works again. This drives the
  // retry test.
  ULONG failuresLeft = 0;
  HRESULT failure = 0x80040500;
  ULONG reads = 0, endReads = 0, lastAddress = 0;

  HRESULT TestUnitReady() override { return BO_OK; }
  HRESULT Acquire(ULONG, ULONG, ULONG, ULONG, ULONG, ULONG) override { return BO_OK; }
  HRESULT Refresh() override { return BO_OK; }
  HRESULT GetDeviceIndex(ULONG* index) override {
    *index = 0;
    return BO_OK;
  }
  HRESULT SetOption(ULONG, ULONG, ULONG) override { return BO_OK; }
  HRESULT GetDiscInfo(IDisc** out) override { return disc ? disc.CopyTo(out) : 0x80040401u; }
  HRESULT GetReadMode(ULONG* mode, ULONG* size) override {
    *mode = m_mode;
    *size = m_size;
    return BO_OK;
  }
  HRESULT Control(ULONG) override { return BO_OK; }
  HRESULT IsAcquired(BOOL* taken) override {
    *taken = 0;
    return BO_OK;
  }
  HRESULT SetReadMode(ULONG mode, ULONG size) override {
    m_mode = mode;
    m_size = size;
    return BO_OK;
  }
  HRESULT ReadBlocks(ULONG address, ULONG count, BYTE* buffer) override {
    // Counts failed attempts too. A failed read leaves lastAddress and the buffer untouched.
    ++reads;
    if (failuresLeft > 0) {
      --failuresLeft;
      return failure;
    }
    lastAddress = address;
    for (ULONG b = 0; b < count; ++b) {
      // Any sample shows which block it came from. The addresses used here stay below 32768 and so
      // fit a sample unchanged.
      for (ULONG i = 0; i < kAudioBlockBytes / 2; ++i) WriteSample16(static_cast<int16_t>(address + b), buffer + b * kAudioBlockBytes + 2 * i);
    }
    return BO_OK;
  }
  HRESULT EndRead() override {
    ++endReads;
    return BO_OK;
  }

 private:
  ULONG m_mode = 0, m_size = 0;
};

CFakeDevice* g_device = nullptr;  // the drive 'Z' of the tests; not held

HRESULT FakeDeviceSource(WCHAR drive, IDevice** device) {
  if (drive != u'Z' || !g_device) return BO_E_NOTFOUND;
  // The caller gets a reference of its own to release, as g_device itself holds none.
  g_device->AddRef();
  *device = g_device;
  return BO_OK;
}

class CdaAudioStreamTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Attach takes the pointer without counting it, and a new object starts uncounted, so the
    // AddRef supplies the reference that device later releases.
    device.Attach(new CFakeDevice);
    device->AddRef();
    InterfacePtr<CFakeDisc> disc;
    ASSERT_EQ(MakeObject<CFakeDisc>(disc.Put()), BO_OK);
    fakeDisc = static_cast<CFakeDisc*>(disc.Get());
    fakeDisc->SetLong(ATTR_DISC_UNIQUE_SIGNATURE, kSignature);
    // The gap between the first two tracks makes a block's address differ from its place in the
    // track: track 2 has 100 blocks from 250. Track 3 has another data mode and serves as the
    // track that isn't audio.
    fakeDisc->AddTrack(1, 0, 100, kDataModeAudio);
    fakeDisc->AddTrack(2, 250, 100, kDataModeAudio);
    fakeDisc->AddTrack(3, 400, 50, 1);
    device->disc = disc;
    g_device = device.Get();
    SetCdaDeviceSource(&FakeDeviceSource);
    InterfacePtr<CCdaAudioStream> madeStream;
    ASSERT_EQ(MakeObject<CCdaAudioStream>(madeStream.Put()), BO_OK);
    stream = madeStream;
    raw = static_cast<CCdaAudioStream*>(stream.Get());
  }
  void TearDown() override {
    // The stream goes first, while the drive it may still use can be reached. The globals are
    // cleared after it so that no later test sees this fixture's device.
    stream = nullptr;
    SetCdaDeviceSource(nullptr);
    g_device = nullptr;
  }

  audiotest::DefaultLanguageScope language{9};
  InterfacePtr<CFakeDevice> device;
  CFakeDisc* fakeDisc = nullptr;  // held by device
  InterfacePtr<IAudioSource> stream;
  CCdaAudioStream* raw = nullptr;
  // Makes the pauses between retries cost no real time and lets the test add them up. The clock is
  // declared before its scope, so it outlives it.
  plat::FakeClock clock;
  plat::ScopedClock clockScope{clock};
};

// A track's source for a CD track, named by the track's number as the disc numbers it.
TEST_F(CdaAudioStreamTest, SourceStreamBindsACdTrackByItsNumber) {
  InterfacePtr<CSourceStream> source;
  ASSERT_EQ(MakeObject<CSourceStream>(source.Put()), BO_OK);
  ISourceStream* attributes = source.Get();
  ASSERT_EQ(source->SetCdTrack(u'Z', 2), BO_OK);
  EXPECT_TRUE(source->GetBool(AttrIsCdTrack)) << "the decoder's flag";
  // The call takes the track's number, 2, and the stored index is its place on the disc counted
  // from 0, so 1.
  EXPECT_EQ(source->GetLong(ATTR_TRACK_POSITION_INDEX_ON_DISC), 1u) << "found by its number";
  EXPECT_EQ(source->GetLong(AttrSourceDrive), static_cast<ULONG>(u'Z'));
  EXPECT_EQ(ReadString(attributes, AttrSourcePath).value_or(u""), u"Z:\\Track02.cda") << "no track file in the root";
  EXPECT_EQ(ReadString(attributes, AttrSourceFileName).value_or(u""), u"Track02.cda");
  EXPECT_EQ(source->GetLong(AttrSourceStamp), 100u);
  IAudioSource* stream = static_cast<IAudioSource*>(source.Get());
  ASSERT_EQ(stream->Open(), BO_OK);
  bool end = false;
  auto blocks = audiotest::ReadBlocks(stream, 3, &end);
  ASSERT_EQ(blocks.size(), 3 * kAudioBlockBytes);
  // The first sample is 250, the address where track 2 starts, so position 0 of the source is the
  // start of the track and not of the disc.
  EXPECT_EQ(ReadSample16(&blocks[0]), 250);
  stream->Close();
  // A failed binding also drops the decoder of the earlier one, so the source isn't left playing
  // track 2. A number that isn't on the disc gives E_FAIL, and an unknown drive gives the device
  // source's own error.
  EXPECT_EQ(source->SetCdTrack(u'Z', 3), BO_E_NOTAUDIOTRACK);
  EXPECT_FALSE(source->HasDecoder());
  EXPECT_EQ(source->SetCdTrack(u'Z', 9), E_FAIL);
  EXPECT_EQ(source->SetCdTrack(u'Y', 1), BO_E_NOTFOUND);
}

// A copy of a CD source reopens its decoder from the attributes alone and plays the same.
TEST_F(CdaAudioStreamTest, TrackCopiesACdSourceWithoutReadingTheMedium) {
  InterfacePtr<CFakeAudioLayout> layout;
  ASSERT_EQ(MakeObject<CFakeAudioLayout>(layout.Put()), BO_OK);
  InterfacePtr<CAudioTrack> a, b;
  ASSERT_EQ(MakeObject<CAudioTrack>(a.Put()), BO_OK);
  ASSERT_EQ(MakeObject<CAudioTrack>(b.Put()), BO_OK);
  // Both tracks share one layout, as tracks of one project do.
  a->SetLayout(static_cast<IAudioLayoutInternal*>(layout.Get()));
  b->SetLayout(static_cast<IAudioLayoutInternal*>(layout.Get()));
  InterfacePtr<IAudioSource> source;
  ASSERT_EQ(a->AddSourceFromCdTrack(u'Z', 1, source.Put()), BO_OK);
  ASSERT_EQ(a->Insert(0xFFFFFFFF, source.Get()), BO_OK);
  // The copy must carry the drive and the track index along, since those are what its own decoder
  // is opened from. The length of 100 at the output shows that this worked.
  ASSERT_EQ(b->AddSourceCopy(static_cast<IAudioTrackInternal*>(a.Get())), BO_OK);
  InterfacePtr<IAudioStream> copy;
  ASSERT_EQ(b->GetItem(0, copy.Put()), BO_OK);
  EXPECT_TRUE(copy->GetBool(AttrIsCdTrack));
  EXPECT_EQ(copy->GetLong(ATTR_TRACK_POSITION_INDEX_ON_DISC), 0u);
  InterfacePtr<IAudioSource> out;
  ASSERT_EQ(b->GetOutputStream(out.Put()), BO_OK);
  ULONG length = 0;
  ASSERT_EQ(out->GetLength(&length), BO_OK);
  EXPECT_EQ(length, 100u);
}

TEST_F(CdaAudioStreamTest, BindsByIndexAndReadsFromTheTrackStart) {
  // The flag is there before any binding. It tells the kind of stream, not its state.
  EXPECT_TRUE(stream->GetBool(AttrIsCdTrack));
  ASSERT_EQ(raw->InitializeFromDevice(u'Z', 1), BO_OK);
  EXPECT_EQ(stream->GetLong(ATTR_TRACK_NUMBER), 2u);
  EXPECT_EQ(stream->GetLong(ATTR_TRACK_POSITION_INDEX_ON_DISC), 1u);
  EXPECT_EQ(stream->GetLong(AttrSourceDrive), static_cast<ULONG>(u'Z'));
  ULONGLONG bytes = 0;
  stream->GetSizeInBytes(&bytes);
  EXPECT_EQ(bytes, 100u * 2352);
  ASSERT_EQ(stream->Open(), BO_OK);
  // Five blocks remain from 95, so a request for ten returns five and reports the end in the same
  // call. The device is asked at 250 + 95 = 345, the value in the first sample.
  ASSERT_EQ(stream->Seek(95), BO_OK);
  bool end = false;
  auto blocks = audiotest::ReadBlocks(stream.Get(), 10, &end);
  ASSERT_EQ(blocks.size(), 5 * kAudioBlockBytes);
  EXPECT_TRUE(end);
  EXPECT_EQ(device->lastAddress, 250u + 95);
  EXPECT_EQ(ReadSample16(&blocks[0]), 345);
  // A read at the end is no error. It gives no blocks and reports the end again.
  blocks = audiotest::ReadBlocks(stream.Get(), 10, &end);
  EXPECT_TRUE(blocks.empty());
  // A target beyond the end is brought back to the length, 100.
  ASSERT_EQ(stream->Seek(500), BO_OK);
  ULONG position = 0;
  stream->GetPosition(&position);
  EXPECT_EQ(position, 100u);
  audiotest::ExpectReadContract(stream.Get(), 100);
}

TEST_F(CdaAudioStreamTest, ReadBeforeOpenAndOpenStartsAtZero) {
  ASSERT_EQ(raw->InitializeFromDevice(u'Z', 0), BO_OK);
  BYTE buffer[kAudioBlockBytes];
  ULONG count = 1;
  bool end = false;
  // Even a refused read sets its outputs: count goes to 0 and end stays false, so a caller can't
  // take the buffer for filled.
  EXPECT_EQ(stream->Read(buffer, &count, &end), BO_E_NOTREADY);
  EXPECT_EQ(count, 0u);
  EXPECT_FALSE(end);
  // Seeking is accepted before Open but has no lasting effect, since Open starts at 0 again.
  ASSERT_EQ(stream->Seek(40), BO_OK);
  ASSERT_EQ(stream->Open(), BO_OK);
  ULONG position = 9;
  stream->GetPosition(&position);
  EXPECT_EQ(position, 0u);
  EXPECT_EQ(stream->Close(), BO_OK);
  // Close passes the end of reading on to the device, once.
  EXPECT_EQ(device->endReads, 1u);
  EXPECT_EQ(stream->Read(buffer, &count, &end), BO_E_NOTREADY);
}

TEST_F(CdaAudioStreamTest, ReadsAreTriedThreeTimes) {
  ASSERT_EQ(raw->InitializeFromDevice(u'Z', 0), BO_OK);
  ASSERT_EQ(stream->Open(), BO_OK);
  // Two failures are within the three attempts, so the caller sees nothing of them. The device
  // counts three reads, and the two waits add up to 20 ms.
  device->failuresLeft = 2;
  bool end = false;
  auto blocks = audiotest::ReadBlocks(stream.Get(), 4, &end);
  EXPECT_EQ(blocks.size(), 4 * kAudioBlockBytes);
  EXPECT_EQ(device->reads, 3u);
  EXPECT_EQ(clock.SleptMs(), 20u);
  // Three failures use up the attempts. The device's own code is returned, the end is reported,
  // and the position stays at 4, behind the blocks read before.
  device->failuresLeft = 3;
  HRESULT hr = BO_OK;
  blocks = audiotest::ReadBlocks(stream.Get(), 4, &end, &hr);
  EXPECT_EQ(hr, 0x80040500u);
  EXPECT_TRUE(end);
  ULONG position = 0;
  stream->GetPosition(&position);
  EXPECT_EQ(position, 4u);
}

TEST_F(CdaAudioStreamTest, AnotherDiscIsRefused) {
  ASSERT_EQ(raw->InitializeFromDevice(u'Z', 0), BO_OK);
  // The signature is remembered at the binding and compared at Open, so a disc changed in between
  // is noticed before anything is read from it.
  fakeDisc->SetLong(ATTR_DISC_UNIQUE_SIGNATURE, kSignature + 1);
  EXPECT_EQ(stream->Open(), BO_E_OTHERDISC);
}

TEST_F(CdaAudioStreamTest, CdaFileNamesATrackByNumber) {
  std::string folder = fixtures::AudioTestFolder("cda");
  auto writeCda = [&](const std::string& name, uint16_t number) {
    BYTE header[44] = {'R', 'I', 'F', 'F', 36, 0, 0, 0, 'C', 'D', 'D', 'A', 'f', 'm', 't', ' ', 24, 0, 0, 0, 1, 0};
    // The track number sits at offset 22. Only its low byte is filled, which is enough for the
    // numbers used here.
    header[22] = static_cast<BYTE>(number);
    std::ofstream(folder + "/" + name, std::ios::binary).write(reinterpret_cast<char*>(header), sizeof(header));
    return plat::ToWindowsPath(folder + "/" + name);
  };
  auto second = writeCda("Track02.cda", 2);
  // The drive is taken from the path, and the fake device answers only to Z. This fails early if
  // the test folder maps to another letter.
  ASSERT_EQ(second[0], u'Z');
  ASSERT_EQ(raw->Initialize(second.c_str()), BO_OK);
  EXPECT_EQ(stream->GetLong(ATTR_TRACK_POSITION_INDEX_ON_DISC), 1u);
  EXPECT_EQ(stream->GetLong(ATTR_TRACK_NUMBER), 2u);

  InterfacePtr<CCdaAudioStream> data;
  ASSERT_EQ(MakeObject<CCdaAudioStream>(data.Put()), BO_OK);
  auto third = writeCda("Track03.cda", 3);
  // The file is valid in itself, so the refusal comes from the disc's track 3, which isn't audio.
  // The same stream is then tried with track 9, which the disc doesn't have.
  EXPECT_EQ(static_cast<CCdaAudioStream*>(data.Get())->Initialize(third.c_str()), BO_E_NOTAUDIOTRACK);
  auto missing = writeCda("Track09.cda", 9);
  EXPECT_EQ(static_cast<CCdaAudioStream*>(data.Get())->Initialize(missing.c_str()), E_FAIL);
}

TEST_F(CdaAudioStreamTest, RecordsKeepIndexAndDrive) {
  ASSERT_EQ(raw->InitializeFromDevice(u'Z', 1), BO_OK);
  InterfacePtr<IPersistItem> persist;
  ASSERT_EQ(persist.QueryFrom(stream), BO_OK);
  KflContainer record;
  ASSERT_EQ(persist->Save(&record), BO_OK);
  EXPECT_EQ(record.RecordType(), kRecordCdTrackSource);
  // The drive is stored as the decimal text of its character: 'Z' is 90.
  EXPECT_EQ(*record.Find(0x2300010), u"90");
  InterfacePtr<CCdaAudioStream> copy;
  ASSERT_EQ(MakeObject<CCdaAudioStream>(copy.Put()), BO_OK);
  InterfacePtr<IPersistItem> copyPersist;
  ASSERT_EQ(copyPersist.QueryFrom(copy), BO_OK);
  // Loading binds to the disc again, so the device source must still be set at this point. The
  // index and the stamp of the copy match the saved stream's.
  ASSERT_EQ(copyPersist->Load(&record), BO_OK);
  EXPECT_EQ(copy->GetLong(ATTR_TRACK_POSITION_INDEX_ON_DISC), 1u);
  EXPECT_EQ(copy->GetLong(AttrSourceStamp), 100u);
  // A record that names a drive which can't be found fails to load, with the device source's code.
  record.SetLong(0x2300010, u'Q');
  EXPECT_EQ(copyPersist->Load(&record), BO_E_NOTFOUND);
}

}  // namespace
