#pragma once
// Drives for tests of code that reads through the file API: a host folder under its own
// letter, and an optical drive holding an ISO 9660 image of given files. Each removes its
// drive-table entry when it goes.
#include <string>
#include <vector>

#include "support/CdImageBuilder.h"

namespace tmtest {

class ScopedHostDrive {
 public:
  ScopedHostDrive(char16_t letter, const std::string& hostFolder);
  ~ScopedHostDrive();
  ScopedHostDrive(const ScopedHostDrive&) = delete;
  ScopedHostDrive& operator=(const ScopedHostDrive&) = delete;

  std::u16string Root() const { return std::u16string{m_letter, u':', u'\\'}; }

 private:
  char16_t m_letter;
};

// A virtual recorder at letter (its folder and the image under workFolder) with the ISO
// image of files in the tray, so that "R:\NAME.EXT" reads a file of the medium.
class ScopedOpticalImage {
 public:
  ScopedOpticalImage(char16_t letter, const std::string& workFolder, const std::vector<cdfix::IsoFile>& files,
                     const std::string& volumeId = "FIXTURE");
  ~ScopedOpticalImage();
  ScopedOpticalImage(const ScopedOpticalImage&) = delete;
  ScopedOpticalImage& operator=(const ScopedOpticalImage&) = delete;

  bool Loaded() const { return m_loaded; }
  std::u16string Root() const { return std::u16string{m_letter, u':', u'\\'}; }
  const std::string& ImagePath() const { return m_image; }  // host path, to load it again

 private:
  char16_t m_letter;
  std::string m_image;
  bool m_loaded = false;
};

}  // namespace tmtest
