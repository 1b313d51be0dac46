// The media side through the module: the process-wide engine root's devices, CD-audio track
// files on an audio disc of two sessions, and the media check against a real device object
// with scripted faults.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "engine/EngineInterfaces.h"
#include "platform/Clock.h"
#include "platform/Registry.h"
#include "platform/Volumes.h"
#include "runtime/AttributeContainerConcreate.h"
#include "runtime/AttributeIds.h"
#include "runtime/DeviceHelpers.h"
#include "runtime/EngineRoot.h"
#include "runtime/InterfacePtr.h"
#include "runtime/MakeObject.h"
#include "runtime/ResultCodes.h"
#include "support/CdImageBuilder.h"

namespace {

// The stand-in's fault settings (shared with the module through the registry).
constexpr const char* kFaultKey = "SOFTWARE\\Tallowmere\\Engine\\Faults";

class ModuleMediaTest : public ::testing::Test {
 protected:
  void SetUp() override {
    plat::reg::DeleteKey(plat::reg::Hive::CurrentUser, kFaultKey);
    const char* home = std::getenv("TM_TEST_HOME");
    m_folder = std::string(home && *home ? home : "/tmp/tm-module-media") + "/module-media";
    std::filesystem::remove_all(m_folder);
    std::filesystem::create_directories(m_folder);
    ASSERT_TRUE(plat::AddRecorder(u'R', "CD-R", m_folder + "/R"));
    // Two audio sessions: tracks 1 and 2, then 3 and 4.
    std::vector<cdfix::TrackSpec> tracks(4);
    tracks[2].session = 2;
    tracks[3].session = 2;
    tracks[3].blocks = 150;
    auto image = cdfix::WriteBinCue(m_folder, "sessions", tracks);
    ASSERT_TRUE(plat::LoadImageMedium(u'R', image.cue));
    m_signature = plat::ReadMedium(u'R')->signature;
  }
  void TearDown() override { plat::reg::DeleteKey(plat::reg::Hive::CurrentUser, kFaultKey); }

  std::string m_folder;
  ULONG m_signature = 0;
};

TEST_F(ModuleMediaTest, TrackFilesLeadToTheirTracks) {
  InterfacePtr<IDevice> device;
  ASSERT_EQ(GetDeviceForPath(u"r:\\Track04.cda", device.Put()), BO_OK);
  InterfacePtr<IDevice> same;
  ASSERT_EQ(GetDeviceForDrive(u'R', same.Put()), BO_OK);
  EXPECT_EQ(device.Get(), same.Get());

  InterfacePtr<ITrack> track;
  ASSERT_EQ(FindCdaTrack(u"R:\\Track04.cda", track.Put()), BO_OK);
  EXPECT_EQ(track->GetLong(ATTR_TRACK_NUMBER), 4u);
  EXPECT_EQ(track->GetLong(ATTR_LENGTH_IN_BLOCKS), 150u);
  EXPECT_EQ(track->GetLong(ATTR_TRACK_POSITION_INDEX_ON_DISC), 3u);  // its position on the disc
  EXPECT_NE(FindCdaTrack(u"R:\\Track09.cda", track.Put()), BO_OK);

  std::u16string path;
  ASSERT_EQ(FindCdaFileForTrack(u'R', 3, &path), BO_OK);
  EXPECT_EQ(path, u"R:\\Track03.cda");
  EXPECT_EQ(FindCdaFileForTrack(u'R', 5, &path), BO_E_CLIENTNOTREGISTERED);
}

TEST_F(ModuleMediaTest, MediaCheckWaitsForTheDevice) {
  plat::FakeClock fake;
  plat::ScopedClock clock(fake);
  InterfacePtr<IDevice> device;
  ASSERT_EQ(GetDeviceForDrive(u'R', device.Put()), BO_OK);
  InterfacePtr<CAttributeContainerConcreate> cancel;
  ASSERT_EQ(MakeObject<CAttributeContainerConcreate>(cancel.Put()), BO_OK);

  EXPECT_EQ(CheckMediaInTray(device.Get(), true, u"", m_signature, cancel.Get()), BO_OK);
  EXPECT_EQ(CheckMediaInTray(device.Get(), true, u"", m_signature + 1, cancel.Get()), BO_E_WRONGDISC);
  // Three answers "not ready", then the disc.
  plat::reg::SetDword(plat::reg::Hive::CurrentUser, kFaultKey, "DeviceNotReadyCount", 3);
  EXPECT_EQ(CheckMediaInTray(device.Get(), true, u"", m_signature, cancel.Get()), BO_OK);
  EXPECT_EQ(fake.SleptMs(), 2u * kMediaCheckPauseMs + kMediaCheckPauseMs);
  // Another disc is in the drive.
  plat::reg::SetDword(plat::reg::Hive::CurrentUser, kFaultKey, "WrongDiscSignature", 99);
  EXPECT_EQ(CheckMediaInTray(device.Get(), true, u"", m_signature, cancel.Get()), BO_E_WRONGDISC);
  // An empty tray.
  plat::reg::DeleteKey(plat::reg::Hive::CurrentUser, kFaultKey);
  ASSERT_EQ(device->Control(kDeviceControlEject), BO_OK);
  EXPECT_EQ(CheckMediaInTray(device.Get(), true, u"", m_signature, cancel.Get()), BO_E_WRONGDISC);
}

}  // namespace
