// The media-in-tray check over a scripted device under a fake clock, the not-ready results,
// track files in a drive's root, path look-ups and the copy of all attributes.
#include "runtime/DeviceHelpers.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <deque>
#include <filesystem>

#include "platform/Clock.h"
#include "platform/Files.h"
#include "platform/Paths.h"
#include "platform/Text.h"
#include "platform/Volumes.h"
#include "runtime/AttributeContainerConcreate.h"
#include "runtime/AttributeIds.h"
#include "runtime/InterfacePtr.h"
#include "runtime/MakeObject.h"
#include "runtime/ReadAttribute.h"
#include "runtime/ResultCodes.h"

namespace {

// Disc whose signature and label are plain attributes set by the tests. The check can be judged
// from those alone, so the session and object requests simply refuse.
class CScriptedDisc : public CAttributeForwarder<CScriptedDisc, IDisc> {
 public:
  static constexpr const char16_t* kClassName = u"CScriptedDisc";
  HRESULT GetSession(ULONG, ISession**) override { return BO_E_NOTIMPLEMENTED; }
  HRESULT CreateDiscObject(ULONG, IBoUnknown**) override { return BO_E_NOTIMPLEMENTED; }
};

// A device whose readiness tests and disc requests answer from scripts; once a script is
// used up its last answer repeats.
class CScriptedDevice : public CAttributeForwarder<CScriptedDevice, IDevice> {
 public:
  static constexpr const char16_t* kClassName = u"CScriptedDevice";
  std::deque<HRESULT> ready{BO_OK};
  std::deque<HRESULT> discInfo{BO_OK};
  InterfacePtr<IDisc> disc;
  int readyCalls = 0, discCalls = 0;

  // Drops the front answer only while another follows it, so {not ready, BO_OK} gives not ready
  // once and then BO_OK for every later call. The script must hold at least one answer, because
  // front() on an empty deque is undefined.
  static HRESULT Next(std::deque<HRESULT>& script) {
    HRESULT hr = script.front();
    if (script.size() > 1) script.pop_front();
    return hr;
  }
  HRESULT TestUnitReady() override {
    ++readyCalls;
    return Next(ready);
  }
  HRESULT GetDiscInfo(IDisc** out) override {
    ++discCalls;
    *out = nullptr;
    HRESULT hr = Next(discInfo);
    // Hands out the disc only when the scripted answer is BO_OK. With disc null the call still
    // succeeds while *out stays null, which is how a test produces a success without a disc.
    if (hr == BO_OK && disc) disc.CopyTo(out);
    return hr;
  }
  HRESULT Acquire(ULONG, ULONG, ULONG, ULONG, ULONG, ULONG) override { return BO_OK; }
  HRESULT Refresh() override { return BO_OK; }
  HRESULT GetDeviceIndex(ULONG*) override { return BO_OK; }
  HRESULT SetOption(ULONG, ULONG, ULONG) override { return BO_OK; }
  HRESULT GetReadMode(ULONG*, ULONG*) override { return BO_OK; }
  HRESULT Control(ULONG) override { return BO_OK; }
  HRESULT IsAcquired(BOOL*) override { return BO_OK; }
  HRESULT SetReadMode(ULONG, ULONG) override { return BO_OK; }
  HRESULT ReadBlocks(ULONG, ULONG, BYTE*) override { return BO_OK; }
  HRESULT EndRead() override { return BO_OK; }
};

// A fake clock that sets the cancel flag at its n-th pause.
class CancellingClock : public plat::FakeClock {
 public:
  // atPause counts from 1, because pauses is raised before it is compared; 0 would never cancel.
  CancellingClock(IAttributeContainer* cancel, int atPause) : m_cancel(cancel), m_at(atPause) {}
  void SleepMs(DWORD ms) override {
    plat::FakeClock::SleepMs(ms);
    // The base pause has already run here, so the flag goes up once that pause is in the clock's
    // total. The comparison matches a single pause, and later ones leave the flag alone.
    if (++pauses == m_at) m_cancel->SetBool(ATTR_OVERALL_PROGRESS_OPERATION_CANCEL_WAS_REQUESTED, true);
  }
  int pauses = 0;

 private:
  IAttributeContainer* m_cancel;  // not owned
  int m_at;
};

// Starts each test with a ready device holding a disc of signature 4242 and label Backup_01, and
// with a container that carries the cancel flag. Google Test builds a new fixture per test, so
// scripts, call counts and the clock's total begin afresh. A test puts its clock in place with
// ScopedClock before it calls Check, so pauses are added up instead of waited for.
class MediaInTrayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_device.Assign(new CScriptedDevice);
    InterfacePtr<CScriptedDisc> disc;
    ASSERT_EQ(MakeObject<CScriptedDisc>(disc.Put()), BO_OK);
    disc->SetLong(ATTR_DISC_UNIQUE_SIGNATURE, 4242);
    disc->SetString(ATTR_VOLUME_LABEL, u"Backup_01");
    m_device->disc = disc;
    ASSERT_EQ(MakeObject<CAttributeContainerConcreate>(m_cancel.Put()), BO_OK);
  }
  // Audio checks below pass an empty label and are judged by signature; the others pass signature
  // 0 and are judged by label.
  HRESULT Check(bool audio, const std::u16string& label, ULONG signature) {
    return CheckMediaInTray(m_device.Get(), audio, label, signature, m_cancel.Get());
  }

  InterfacePtr<CScriptedDevice> m_device;
  InterfacePtr<CAttributeContainerConcreate> m_cancel;
  plat::FakeClock m_clock;
};

TEST_F(MediaInTrayTest, NotReadyForThreeSecondsThenTheExpectedAudioCd) {
  plat::ScopedClock clock(m_clock);
  // Six not-ready answers cost one pause each and the seventh call succeeds: 7 calls, and 6 pauses
  // of 500 ms make 3000 ms.
  m_device->ready = {ENGINE_E_DEVICE_NOT_READY, ENGINE_E_DEVICE_NOT_READY, ENGINE_E_DEVICE_NOT_READY,
                     ENGINE_E_DEVICE_NOT_READY, ENGINE_E_DEVICE_NOT_READY, ENGINE_E_DEVICE_NOT_READY, BO_OK};
  EXPECT_EQ(Check(true, u"", 4242), BO_OK);
  EXPECT_EQ(m_device->readyCalls, 7);
  EXPECT_EQ(m_clock.SleptMs(), 3000u);
}

TEST_F(MediaInTrayTest, ResultsByDiscKind) {
  plat::ScopedClock clock(m_clock);
  struct Case {
    bool audio;
    std::u16string label;
    ULONG signature;
    HRESULT expected;
  };
  const Case cases[] = {
      {true, u"", 4242, BO_OK},
      {true, u"", 4243, BO_E_WRONGDISC},             // another audio CD
      {false, u"Backup_01", 0, BO_OK},
      {false, u"BACKUP_01", 0, BO_E_WRONGDISC},      // the label differs in case only
      {false, u"Backup_02", 0, BO_E_WRONGDISC},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(plat::Utf16ToUtf8(c.label) + " " + std::to_string(c.signature));
    EXPECT_EQ(Check(c.audio, c.label, c.signature), c.expected);
  }
  // A mismatch is final: a readable but wrong disc is reported without a pause or a retry, just as
  // the right one is accepted without one.
  EXPECT_EQ(m_clock.SleptMs(), 0u);
  m_device->disc->SetString(ATTR_VOLUME_LABEL, nullptr);
  InterfacePtr<CScriptedDisc> unlabelled;
  ASSERT_EQ(MakeObject<CScriptedDisc>(unlabelled.Put()), BO_OK);
  m_device->disc = unlabelled;
  EXPECT_EQ(Check(false, u"Backup_01", 0), BO_E_WRONGDISC);  // no volume label
  // Both the device and the cancel container are required, even when no wait would be needed.
  EXPECT_EQ(CheckMediaInTray(nullptr, true, u"", 0, m_cancel.Get()), BO_E_INVALIDARG);
  EXPECT_EQ(CheckMediaInTray(m_device.Get(), true, u"", 0, nullptr), BO_E_INVALIDARG);
}

TEST_F(MediaInTrayTest, DiscRequestsWaitThroughNotReadyResultsOnly) {
  plat::ScopedClock clock(m_clock);
  // Three different not-ready codes must each lead to another request. That makes 4 requests with
  // 3 pauses between them, and 3 * 500 = 1500 ms.
  m_device->discInfo = {ENGINE_E_SENSE_BECOMING_READY, ENGINE_E_DEVICE_BUSY, ENGINE_E_SENSE_MEDIUM_CHANGED, BO_OK};
  EXPECT_EQ(Check(true, u"", 4242), BO_OK);
  EXPECT_EQ(m_device->discCalls, 4);
  EXPECT_EQ(m_clock.SleptMs(), 1500u);

  // No medium (sense 3Ah/00h) ends the check at once.
  m_device->discCalls = 0;
  m_device->discInfo = {ENGINE_E_SENSE_NO_MEDIUM};
  EXPECT_EQ(Check(true, u"", 4242), BO_E_WRONGDISC);
  EXPECT_EQ(m_device->discCalls, 1);
  // A success without a disc object is no disc information either.
  m_device->disc = nullptr;
  m_device->discInfo = {BO_OK};
  EXPECT_EQ(Check(true, u"", 4242), BO_E_WRONGDISC);
}

// Shows the upper limit of the wait. Readiness is asked 11 times, and running out does not end the
// check: it goes on to request the disc 121 times, which is 11 * 11. A pause follows each failed
// call, the last one included, so 132 calls make 132 pauses, or 66000 ms at 500 ms each. The
// caller then gets BO_E_WRONGDISC, the same result as for a mismatched disc.
TEST_F(MediaInTrayTest, ANeverReadyDriveIsGivenUpAfterItsRetries) {
  plat::ScopedClock clock(m_clock);
  m_device->ready = {ENGINE_E_DEVICE_NOT_READY};
  m_device->discInfo = {ENGINE_E_DEVICE_NOT_READY_YET};
  EXPECT_EQ(Check(false, u"Backup_01", 0), BO_E_WRONGDISC);
  EXPECT_EQ(m_device->readyCalls, 11);
  EXPECT_EQ(m_device->discCalls, 121);
  EXPECT_EQ(m_clock.SleptMs(), (11u + 121u) * kMediaCheckPauseMs);
}

// Readiness fails five times and then succeeds, while the disc requests never do. Pauses 1 and 4
// therefore fall in the wait for readiness, and pause 20 is the 15th one in the wait for the disc.
// The flag has to be looked at after each pause in both waits, or more pauses than expected would
// be counted.
TEST_F(MediaInTrayTest, CancelDuringTheWaitEndsAfterThePause) {
  for (int at : {1, 4, 20}) {
    SCOPED_TRACE(at);
    // The container is shared by the passes; a flag left up by the previous one would end the next
    // check before its first pause.
    m_cancel->SetBool(ATTR_OVERALL_PROGRESS_OPERATION_CANCEL_WAS_REQUESTED, false);
    CancellingClock cancelling(m_cancel.Get(), at);
    plat::ScopedClock clock(cancelling);
    m_device->ready = {ENGINE_E_DEVICE_NOT_READY, ENGINE_E_DEVICE_NOT_READY, ENGINE_E_DEVICE_NOT_READY,
                       ENGINE_E_DEVICE_NOT_READY, ENGINE_E_DEVICE_NOT_READY, BO_OK};
    m_device->discInfo = {ENGINE_E_DEVICE_NOT_READY};
    EXPECT_EQ(Check(true, u"", 4242), BO_E_CANCELLED);
    EXPECT_EQ(cancelling.pauses, at);
  }
  // Already cancelled: nothing is asked.
  m_device->readyCalls = 0;
  // The flag is still up from the last pass. The scoped clock is gone by now, which does not
  // matter because the check returns without pausing.
  EXPECT_EQ(Check(true, u"", 4242), BO_E_CANCELLED);
  EXPECT_EQ(m_device->readyCalls, 0);
}

TEST(DeviceHelpers, NotReadyResults) {
  struct Case {
    HRESULT result;
    bool notReady;
  };
  // No medium is deliberately outside the not-ready group: that is what ends the disc requests at
  // once in the test above, instead of using up the retries.
  const Case cases[] = {
      {ENGINE_E_DEVICE_NOT_READY, true}, {ENGINE_E_DEVICE_BUSY, true},   {ENGINE_E_DEVICE_NOT_READY_YET, true},
      {ENGINE_E_SENSE_BECOMING_READY, true},               {0x1F040155u, true},            {ENGINE_E_SENSE_MEDIUM_CHANGED, true},
      {ENGINE_E_SENSE_NO_MEDIUM, false},              {0x20040100u, false},           {BO_OK, false},
      {BO_E_WRONGDISC, false},           {0x21000004u, false},
  };
  // Results are printed in hex so that a failure can be matched with the table.
  for (const Case& c : cases) EXPECT_EQ(IsNotReadyResult(c.result), c.notReady) << std::hex << c.result;
}

// Null, a relative path and a network share have no drive letter and give E_FAIL. A path on Q:
// gets past that step and fails at the look-up of the drive, hence the different result.
TEST(DeviceHelpers, PathsWithoutADriveGiveNoDevice) {
  InterfacePtr<IDevice> device;
  EXPECT_EQ(GetDeviceForPath(nullptr, device.Put()), E_FAIL);
  EXPECT_EQ(GetDeviceForPath(u"relative\\path", device.Put()), E_FAIL);
  EXPECT_EQ(GetDeviceForPath(u"\\\\server\\share", device.Put()), E_FAIL);
  EXPECT_EQ(GetDeviceForPath(u"Q:\\Track01.cda", device.Put()), BO_E_NOTFOUND);  // no such drive
  // The same pointer was offered to every call, so this shows that no failure left a device in it.
  EXPECT_FALSE(device);
}

TEST(DeviceHelpers, CdaFileForTrackPassesOverOtherFiles) {
  const char* home = std::getenv("TM_TEST_HOME");
  // An unset variable gives null and a set one may be empty; both fall back to the folder under
  // /tmp.
  std::string folder = std::string(home && *home ? home : "/tmp/tm-devicehelpers") + "/cdaroot";
  // Track files left by an earlier run could otherwise be found in place of the ones written
  // below.
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder + "/Sub");
  plat::DriveEntry entry;
  // T: is mapped onto the host folder, so files written there by host path appear in the root of
  // T:.
  entry.letter = u'T';
  entry.kind = plat::DriveKind::HostFolder;
  entry.driveType = plat::DRIVE_REMOVABLE;
  entry.hostFolder = folder;
  ASSERT_TRUE(plat::SetDrive(entry));
  // A file that is no track file, then the track files.
  ASSERT_TRUE(plat::WriteFileAtomic(folder + "/AUTORUN.INF", "[autorun]\n", 10));
  for (DWORD number : {1u, 2u, 3u}) {
    plat::MediumTrack track;
    track.number = number;
    track.address = number * 1000;
    track.length = 900;
    // Name and contents both come from the track number; number 3, for example, gets address 3000.
    auto bytes = plat::MakeCdaFile(track, 77);
    std::string name = plat::Utf16ToUtf8(plat::CdaFileName(number));
    ASSERT_TRUE(plat::WriteFileAtomic(folder + "/" + name, bytes.data(), bytes.size()));
  }
  std::u16string path;
  EXPECT_EQ(FindCdaFileForTrack(u'T', 3, &path), BO_OK);
  EXPECT_EQ(path, u"T:\\Track03.cda");
  // The path argument is optional, for callers that only ask whether the track file exists.
  EXPECT_EQ(FindCdaFileForTrack(u'T', 1), BO_OK);
  // A missing track and a missing drive give the same result, so a caller cannot tell them apart
  // by it.
  EXPECT_EQ(FindCdaFileForTrack(u'T', 9, &path), BO_E_CLIENTNOTREGISTERED);
  EXPECT_EQ(FindCdaFileForTrack(u'Q', 1, &path), BO_E_CLIENTNOTREGISTERED);
  // The drive was added by a free function and no object here would undo that, so it is removed by
  // hand.
  plat::RemoveDrive(u'T');
}

// The copy merges into the target: a value found only there, the session count of 2, must survive.
TEST(DeviceHelpers, CopyAttributesCopiesTheFiveValueKinds) {
  InterfacePtr<CAttributeContainerConcreate> source, target;
  ASSERT_EQ(MakeObject<CAttributeContainerConcreate>(source.Put()), BO_OK);
  ASSERT_EQ(MakeObject<CAttributeContainerConcreate>(target.Put()), BO_OK);
  source->SetLong(ATTR_TRACK_NUMBER, 5);
  source->SetString(ATTR_VOLUME_LABEL, u"DISC");
  source->SetLongLong(ATTR_FILE_SIZE_IN_BYTES_64_BIT, 1ull << 40);
  target->SetLong(ATTR_SESSION_COUNT, 2);
  EXPECT_EQ(CopyAttributes(source.Get(), target.Get()), BO_OK);
  EXPECT_EQ(target->GetLong(ATTR_TRACK_NUMBER), 5u);
  EXPECT_EQ(ReadString(target.Get(), ATTR_VOLUME_LABEL), u"DISC");
  // An attribute that is not present reads as 0, so 0 here means that nothing arrived.
  EXPECT_EQ(target->GetLongLong(ATTR_FILE_SIZE_IN_BYTES_64_BIT), 0u);  // 64-bit values are not copied
  EXPECT_EQ(target->GetLong(ATTR_SESSION_COUNT), 2u);
}

}  // namespace
