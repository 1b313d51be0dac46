#include "SessionImage.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>

#include "IsoVolume.h"
#include "platform/Files.h"
#include "platform/Paths.h"
#include "runtime/ResultCodes.h"

namespace {

constexpr off_t kBlock = iso::kBlockBytes;

bool WriteAll(int fd, const void* data, size_t bytes, off_t at) {
  const auto* p = static_cast<const uint8_t*>(data);
  while (bytes > 0) {
    ssize_t n = ::pwrite(fd, p, bytes, at);
    if (n <= 0) return false;
    p += n;
    at += n;
    bytes -= static_cast<size_t>(n);
  }
  return true;
}

bool ReadAll(int fd, void* data, size_t bytes, off_t at) {
  auto* p = static_cast<uint8_t*>(data);
  while (bytes > 0) {
    ssize_t n = ::pread(fd, p, bytes, at);
    if (n <= 0) return false;
    p += n;
    at += n;
    bytes -= static_cast<size_t>(n);
  }
  return true;
}

const plat::MediumTrack* NewestDataTrack(const plat::MediumInfo& medium) {
  const plat::MediumTrack* newest = nullptr;
  for (const auto& track : medium.tracks) {
    if (track.mode != plat::TrackMode::Audio && (!newest || track.address > newest->address)) newest = &track;
  }
  return newest;
}

bool InsideFolder(const std::string& path, const std::string& folder) {
  return path.size() > folder.size() + 1 && path.compare(0, folder.size() + 1, folder + "/") == 0 &&
         path.find('/', folder.size() + 1) == std::string::npos;
}

}  // namespace

bool RestoreCommittedImage(int fd, const plat::MediumInfo& medium) {
  const plat::MediumTrack* newest = NewestDataTrack(medium);
  DWORD end = medium.UsedBlocks();
  if (newest && newest->address != 0) {
    std::vector<uint8_t> descriptors(iso::kDescriptorBlocks * kBlock);
    off_t from = static_cast<off_t>(newest->address + iso::kSystemAreaBlocks) * kBlock;
    if (!ReadAll(fd, descriptors.data(), descriptors.size(), from)) return false;
    if (!WriteAll(fd, descriptors.data(), descriptors.size(), iso::kSystemAreaBlocks * kBlock)) return false;
  }
  if (::ftruncate(fd, static_cast<off_t>(end) * kBlock) != 0) return false;
  return ::fdatasync(fd) == 0;
}

SessionImage::~SessionImage() {
  if (!m_committed) Abandon();
  if (m_fd >= 0) ::close(m_fd);
}

HRESULT SessionImage::Begin(char16_t letter, DWORD expectedStart, std::unique_ptr<SessionImage>* out) {
  if (!out) return BO_E_INVALIDARG;
  out->reset();
  auto drive = plat::Drive(letter);
  if (!drive || drive->kind != plat::DriveKind::Optical || !drive->device.empty() || drive->hostFolder.empty()) {
    return ENGINE_E_WRITE_UNAVAILABLE;
  }
  auto state = plat::ReadRecorderState(drive->hostFolder);
  if (!state || state->status == plat::MediumStatus::NoMedium) return ENGINE_E_SENSE_NO_MEDIUM;
  if (state->status != plat::MediumStatus::Blank && state->status != plat::MediumStatus::Appendable) {
    return ENGINE_E_MEDIUM_NOT_WRITABLE;
  }
  std::unique_ptr<SessionImage> image(new SessionImage());
  image->m_folder = drive->hostFolder;
  image->m_medium = *state;
  image->m_start = state->status == plat::MediumStatus::Blank ? 0 : state->UsedBlocks();
  if (expectedStart != 0xFFFFFFFFu && expectedStart != image->m_start) return ENGINE_E_SENSE_MEDIUM_CHANGED;
  if (state->status == plat::MediumStatus::Appendable && !state->dataImage.empty()) {
    // Only an image the recorder wrote itself, in its folder, is ever written.
    if (!InsideFolder(state->dataImage, drive->hostFolder)) return ENGINE_E_MEDIUM_NOT_WRITABLE;
    image->m_image = state->dataImage;
    image->m_fd = ::open(image->m_image.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
    if (image->m_fd < 0) return ENGINE_E_WRITE_FAILED;
    if (!RestoreCommittedImage(image->m_fd, *state)) return ENGINE_E_WRITE_FAILED;
  } else {
    auto temp = plat::CreateTempFile(drive->hostFolder, "disc-");
    if (!temp) return ENGINE_E_WRITE_FAILED;
    image->m_image = *temp;
    image->m_newImage = true;
    image->m_fd = ::open(image->m_image.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
    if (image->m_fd < 0) {
      std::remove(image->m_image.c_str());
      return ENGINE_E_WRITE_FAILED;
    }
  }
  *out = std::move(image);
  return BO_OK;
}

HRESULT SessionImage::Write(DWORD address, const void* data, size_t count) {
  if (m_fd < 0 || m_committed || address < m_start) return ENGINE_E_WRITE_FAILED;
  return WriteAll(m_fd, data, count * kBlock, static_cast<off_t>(address) * kBlock) ? BO_OK : ENGINE_E_WRITE_FAILED;
}

HRESULT SessionImage::WriteFileSystem(const std::vector<uint8_t>& blocks) {
  size_t descriptorsAt = iso::kSystemAreaBlocks * kBlock;
  if (blocks.size() < descriptorsAt + iso::kDescriptorBlocks * kBlock || blocks.size() % kBlock != 0) {
    return BO_E_INVALIDARG;
  }
  m_descriptors.assign(blocks.begin() + static_cast<ptrdiff_t>(descriptorsAt),
                       blocks.begin() + static_cast<ptrdiff_t>(descriptorsAt + iso::kDescriptorBlocks * kBlock));
  return Write(m_start, blocks.data(), blocks.size() / kBlock);
}

HRESULT SessionImage::Commit(DWORD end, const std::u16string& label, bool close) {
  if (m_fd < 0 || m_committed || m_descriptors.empty() || end <= m_start) return BO_E_NOTREADY;
  // Data and directories first; the image must reach the session's end even when its last
  // blocks were never written (empty files at the end).
  off_t size = ::lseek(m_fd, 0, SEEK_END);
  if (size < static_cast<off_t>(end) * kBlock && ::ftruncate(m_fd, static_cast<off_t>(end) * kBlock) != 0) {
    return ENGINE_E_WRITE_FAILED;
  }
  if (::fdatasync(m_fd) != 0) return ENGINE_E_WRITE_FAILED;
  if (m_start != 0) {
    if (!WriteAll(m_fd, m_descriptors.data(), m_descriptors.size(), iso::kSystemAreaBlocks * kBlock) ||
        ::fdatasync(m_fd) != 0) {
      return ENGINE_E_WRITE_FAILED;
    }
  }
  std::string image = m_image;
  if (m_newImage) {
    image = m_image + ".iso";
    if (std::rename(m_image.c_str(), image.c_str()) != 0) return ENGINE_E_WRITE_FAILED;
    m_image = image;
  }
  plat::MediumInfo state = m_medium;
  plat::MediumTrack track;
  track.number = 1;
  track.session = 1;
  for (const auto& t : state.tracks) {
    track.number = std::max(track.number, t.number + 1);
    track.session = std::max(track.session, t.session + 1);
  }
  track.mode = plat::TrackMode::Mode1;
  track.address = m_start;
  track.length = end - m_start;
  state.tracks.push_back(track);
  state.status = close ? plat::MediumStatus::Closed : plat::MediumStatus::Appendable;
  state.label = label;
  state.signature = 0;  // read anew from the tracks and label
  state.dataImage = image;
  if (!plat::WriteRecorderState(m_folder, state)) return ENGINE_E_WRITE_FAILED;
  m_committed = true;
  return BO_OK;
}

void SessionImage::Abandon() {
  if (m_fd < 0) return;
  if (m_newImage) {
    ::close(m_fd);
    m_fd = -1;
    std::remove(m_image.c_str());
    return;
  }
  RestoreCommittedImage(m_fd, m_medium);
}
