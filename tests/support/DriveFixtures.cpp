/*
 * Constructors enter a drive in the table under its letter and destructors remove it by that
 * letter, so a fixture must outlive every read through its drive.
 */
#include "support/DriveFixtures.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "platform/Paths.h"
#include "platform/Volumes.h"

namespace tmtest {

ScopedHostDrive::ScopedHostDrive(char16_t letter, const std::string& hostFolder) : m_letter(letter) {
  plat::DriveEntry entry;
  entry.letter = letter;
  entry.kind = plat::DriveKind::HostFolder;
  entry.driveType = plat::DRIVE_FIXED;
  entry.hostFolder = hostFolder;
  EXPECT_TRUE(plat::SetDrive(entry));
}

ScopedHostDrive::~ScopedHostDrive() { plat::RemoveDrive(m_letter); }

ScopedOpticalImage::ScopedOpticalImage(char16_t letter, const std::string& workFolder,
                                       const std::vector<cdfix::IsoFile>& files, const std::string& volumeId)
    : m_letter(letter) {
  std::error_code ec;
  std::filesystem::create_directories(workFolder + "/images", ec);
  // With the default volumeId this is workFolder/images/FIXTURE.iso, so fixtures sharing folder
  // and id share one file.
  const std::string& image = m_image = workFolder + "/images/" + volumeId + ".iso";
  std::string error;
  // The order matters: the image file comes first, then the recorder whose tray takes it. A failed
  // step skips the rest, leaving error empty unless loading was reached.
  m_loaded = cdfix::WriteIsoImage(image, volumeId, files) &&
             plat::AddRecorder(letter, "CD-R", workFolder + "/recorder") &&
             plat::LoadImageMedium(letter, image, &error);
  EXPECT_TRUE(m_loaded) << error;
}

ScopedOpticalImage::~ScopedOpticalImage() { plat::RemoveDrive(m_letter); }

}  // namespace tmtest
