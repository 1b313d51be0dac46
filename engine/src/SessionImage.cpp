/*
 * Writes a new data session into the image file that stands for a recorder's medium. Begin checks
 * the drive and opens the existing image or makes a temporary one; WriteFileSystem and Write then
 * put blocks at their medium addresses, and Commit makes the session part of the medium by writing
 * the recorder state last. Commit needs the descriptors that WriteFileSystem keeps, so that call
 * must come before it. An object destroyed before a successful Commit abandons its work: a new
 * image is deleted, an existing one is cut back to the used blocks the state records.
 */
#include "SessionImage.h"

#include <algorithm>
#include <cstdio>
#include <optional>

#include "FaultInjection.h"
#include "IsoVolume.h"
#include "platform/Clock.h"
#include "platform/FileApi.h"
#include "platform/Paths.h"
#include "runtime/ResultCodes.h"

namespace {

constexpr uint64_t kBlock = kDataBlockBytes;  // 64-bit, so byte offsets of large images do not wrap

// The file calls answer 0 for success; these helpers turn that into true.
bool WriteAt(plat::FileHandle& file, const void* data, size_t bytes, uint64_t at) {
  return file.Seek(static_cast<int64_t>(at), plat::SeekOrigin::Begin) == 0 && file.Write(data, bytes) == 0;
}

bool ReadAt(plat::FileHandle& file, void* data, size_t bytes, uint64_t at) {
  return file.Seek(static_cast<int64_t>(at), plat::SeekOrigin::Begin) == 0 && file.ReadFull(data, bytes) == 0;
}

// Setting the end of file works both ways: RestoreCommittedImage uses it to shorten the image,
// Commit to lengthen it.
bool CutAt(plat::FileHandle& file, uint64_t at) {
  return file.Seek(static_cast<int64_t>(at), plat::SeekOrigin::Begin) == 0 && file.SetEndOfFile() == 0;
}

// Newest means the highest start address, whatever the order of the list; audio tracks are passed
// over, and a medium without data tracks gives null.
const plat::MediumTrack* NewestDataTrack(const plat::MediumInfo& medium) {
  const plat::MediumTrack* newest = nullptr;
  for (const auto& track : medium.tracks) {
    if (track.mode != plat::TrackMode::Audio && (!newest || track.address > newest->address)) newest = &track;
  }
  return newest;
}

// True only for a direct child: for folder /a, /a/b.iso passes, while /a/c/b.iso and /ab/x do not.
// The slash added to the folder is what keeps /ab out.
bool InsideFolder(const std::string& path, const std::string& folder) {
  return path.size() > folder.size() + 1 && path.compare(0, folder.size() + 1, folder + "/") == 0 &&
         path.find('/', folder.size() + 1) == std::string::npos;
}

}  // namespace

bool RestoreCommittedImage(plat::FileHandle& file, const plat::MediumInfo& medium) {
  const plat::MediumTrack* newest = NewestDataTrack(medium);
  if (newest && newest->address != 0) {
    std::vector<uint8_t> descriptors(iso::kDescriptorBlocks * kBlock);
    // Each session keeps its own descriptors behind its system area, and Commit copies those of a
    // later session to the front of the image. For a newest track at 1000 they are read from block
    // 1000 + kSystemAreaBlocks and put back at block kSystemAreaBlocks.
    uint64_t from = static_cast<uint64_t>(newest->address + iso::kSystemAreaBlocks) * kBlock;
    if (!ReadAt(file, descriptors.data(), descriptors.size(), from)) return false;
    if (!WriteAt(file, descriptors.data(), descriptors.size(), iso::kSystemAreaBlocks * kBlock)) return false;
  }
  if (!CutAt(file, static_cast<uint64_t>(medium.UsedBlocks()) * kBlock)) return false;
  return file.Flush() == 0;
}

// This also covers Begin's early returns, where the half-made object goes out of scope.
SessionImage::~SessionImage() {
  if (!m_committed) Abandon();
}

namespace {

// The recorder's drive entry and medium state when a new data session can be written onto the
// medium: a blank medium, or an appendable one whose image the recorder wrote itself, in its
// folder (a loaded image is only ever read).
HRESULT WritableState(char16_t letter, std::optional<plat::DriveEntry>* drive, std::optional<plat::MediumInfo>* state) {
  *drive = plat::Drive(letter);
  // Only an optical drive with a host folder and no device behind it can take the session, since
  // the session is written to a file in that folder.
  if (!*drive || (*drive)->kind != plat::DriveKind::Optical || !(*drive)->device.empty() || (*drive)->hostFolder.empty()) {
    return ENGINE_E_WRITE_UNAVAILABLE;
  }
  *state = plat::ReadRecorderState((*drive)->hostFolder);
  if (!*state || (*state)->status == plat::MediumStatus::NoMedium) return ENGINE_E_SENSE_NO_MEDIUM;
  if ((*state)->status != plat::MediumStatus::Blank && (*state)->status != plat::MediumStatus::Appendable) {
    return ENGINE_E_MEDIUM_NOT_WRITABLE;
  }
  // An appendable medium may have no data image yet; it passes here, and Begin makes a new image
  // for it.
  if ((*state)->status == plat::MediumStatus::Appendable && !(*state)->dataImage.empty()) {
    const std::string& image = (*state)->dataImage;
    // Without a slash rfind gives npos, and npos + 1 wraps to 0, so the whole string is the name.
    std::string name = image.substr(image.rfind('/') + 1);
    if (!InsideFolder(image, (*drive)->hostFolder) ||
        std::find((*state)->ownFiles.begin(), (*state)->ownFiles.end(), name) == (*state)->ownFiles.end()) {
      return ENGINE_E_MEDIUM_NOT_WRITABLE;
    }
  }
  return BO_OK;
}

}  // namespace

// Makes the same tests as Begin but opens and changes nothing. The medium can change after it
// answers, which is why Begin tests again.
HRESULT SessionImage::CheckWritable(char16_t letter) {
  std::optional<plat::DriveEntry> drive;
  std::optional<plat::MediumInfo> state;
  return WritableState(letter, &drive, &state);
}

HRESULT SessionImage::Begin(char16_t letter, DWORD expectedStart, std::unique_ptr<SessionImage>* out) {
  if (!out) return BO_E_INVALIDARG;
  out->reset();
  std::optional<plat::DriveEntry> drive;
  std::optional<plat::MediumInfo> state;
  if (HRESULT hr = WritableState(letter, &drive, &state); hr != BO_OK) return hr;
  std::unique_ptr<SessionImage> image(new SessionImage());
  image->m_folder = drive->hostFolder;
  image->m_medium = *state;
  // A new session starts right behind the used blocks: with 5000 in use, blocks 0 to 4999 are
  // taken and m_start is 5000.
  image->m_start = state->status == plat::MediumStatus::Blank ? 0 : state->UsedBlocks();
  // A caller that has laid out its session for a certain start is turned away if the medium no
  // longer begins there; 0xFFFFFFFF skips the test.
  if (expectedStart != 0xFFFFFFFFu && expectedStart != image->m_start) return ENGINE_E_SENSE_MEDIUM_CHANGED;
  if (state->status == plat::MediumStatus::Appendable && !state->dataImage.empty()) {
    image->m_image = plat::ToWindowsPath(state->dataImage);
    // The image is cut to its recorded length before anything is added, so blocks left by an
    // interrupted write do not end up in the new session.
    if (image->m_file.Open(image->m_image, {plat::FileAccess::ReadWrite, plat::FileCreation::OpenExisting}) != 0 ||
        !RestoreCommittedImage(image->m_file, *state)) {
      return ENGINE_E_WRITE_FAILED;
    }
  } else {
    if (plat::CreateTempFileW(plat::ToWindowsPath(drive->hostFolder), "disc-", &image->m_image) != 0) {
      return ENGINE_E_WRITE_FAILED;
    }
    // Set only once the temporary file exists, because Abandon deletes m_image on the strength of
    // this flag.
    image->m_newImage = true;
    // The state names the new image under its temporary name before a block is written, so
    // whatever an interrupted write leaves goes with the medium (its next load or eject).
    plat::MediumInfo recorded = *state;
    auto host = plat::ToHostPath(image->m_image);
    if (host) recorded.ownFiles.push_back(host->substr(host->rfind('/') + 1));
    // The conditions run in order, so the file is opened for writing only after the state naming
    // it has been stored. On failure the file goes and the earlier state is written back.
    if (!host || !plat::WriteRecorderState(drive->hostFolder, recorded) ||
        image->m_file.Open(image->m_image, {plat::FileAccess::ReadWrite, plat::FileCreation::OpenExisting}) != 0) {
      plat::DeleteFileW(image->m_image);
      plat::WriteRecorderState(drive->hostFolder, *state);
      return ENGINE_E_WRITE_FAILED;
    }
  }
  *out = std::move(image);
  return BO_OK;
}

HRESULT SessionImage::Write(DWORD address, const void* data, size_t count) {
  // Addresses count from the start of the medium, not of the session. With m_start at 5000, block
  // 4999 is refused, which keeps this call off the earlier sessions.
  if (!m_file.IsOpen() || m_committed || address < m_start) return ENGINE_E_WRITE_FAILED;
  if (DWORD delay = Faults().WriteDelayMs()) plat::Sleep(delay);
  return WriteAt(m_file, data, count * kBlock, static_cast<uint64_t>(address) * kBlock) ? BO_OK : ENGINE_E_WRITE_FAILED;
}

HRESULT SessionImage::WriteFileSystem(const std::vector<uint8_t>& blocks) {
  size_t descriptorsAt = iso::kSystemAreaBlocks * kBlock;
  // The buffer must be whole blocks, beginning with the system area and reaching at least to the
  // end of the descriptors; otherwise the copy below would read past it.
  if (blocks.size() < descriptorsAt + iso::kDescriptorBlocks * kBlock || blocks.size() % kBlock != 0) {
    return BO_E_INVALIDARG;
  }
  m_descriptors.assign(blocks.begin() + static_cast<ptrdiff_t>(descriptorsAt),
                       blocks.begin() + static_cast<ptrdiff_t>(descriptorsAt + iso::kDescriptorBlocks * kBlock));
  return Write(m_start, blocks.data(), blocks.size() / kBlock);
}

// The end is exclusive, the first block after the session. The steps go from data to front
// descriptors to file name to recorder state, so the state does not name the session until its
// blocks are in place.
HRESULT SessionImage::Commit(DWORD end, const std::u16string& label, bool close) {
  if (!m_file.IsOpen() || m_committed || m_descriptors.empty() || end <= m_start) return BO_E_NOTREADY;
  // Data and directories first; the image reaches the session's end even when its last
  // blocks were never written (empty files at the end).
  uint64_t size = 0;
  if (m_file.GetSize(&size) != 0) return ENGINE_E_WRITE_FAILED;
  // Reached only when the file is too short, so this lengthens it and never cuts written blocks.
  if (size < static_cast<uint64_t>(end) * kBlock && !CutAt(m_file, static_cast<uint64_t>(end) * kBlock)) {
    return ENGINE_E_WRITE_FAILED;
  }
  // Flushed before the front descriptors change, so they do not reach the file ahead of the data
  // they lead to.
  if (m_file.Flush() != 0) return ENGINE_E_WRITE_FAILED;
  // A session starting at 0 already has its descriptors at the front. For a later one they are
  // copied there with WriteAt, as Write refuses addresses below m_start.
  if (m_start != 0) {
    if (!WriteAt(m_file, m_descriptors.data(), m_descriptors.size(), iso::kSystemAreaBlocks * kBlock) ||
        m_file.Flush() != 0) {
      return ENGINE_E_WRITE_FAILED;
    }
  }
  if (m_newImage) {
    std::u16string image = m_image + u".iso";
    m_file.Close();
    if (plat::MoveFileW(m_image, image) != 0) return ENGINE_E_WRITE_FAILED;
    // From here on Abandon must delete the file under its new name, should a later step fail.
    m_image = image;
  }
  auto host = plat::ToHostPath(m_image);
  if (!host) return ENGINE_E_WRITE_FAILED;
  // A copy of the state as Begin read it, so the temporary name Begin recorded is not carried
  // over, and m_medium stays as it was for Abandon.
  plat::MediumInfo state = m_medium;
  plat::MediumTrack track;
  track.number = 1;
  track.session = 1;
  for (const auto& t : state.tracks) {
    // One above the highest number in use: tracks 1 and 2 in sessions 1 and 2 make the new one
    // track 3 of session 3. On a blank medium both stay 1.
    track.number = std::max(track.number, t.number + 1);
    track.session = std::max(track.session, t.session + 1);
  }
  track.mode = plat::TrackMode::Mode1;
  track.address = m_start;
  // From start 5000 to end 5600 the track is 600 blocks long; the test at the top rules out zero
  // and a wrapped difference.
  track.length = end - m_start;
  state.tracks.push_back(track);
  state.status = close ? plat::MediumStatus::Closed : plat::MediumStatus::Appendable;
  state.label = label;
  state.signature = 0;  // read anew from the tracks and label
  state.dataImage = *host;
  // The state names the image as the recorder's own, so it goes with the medium.
  std::string name = host->substr(host->rfind('/') + 1);
  // An appended image is already listed, as WritableState requires it, so a name is added only for
  // a new one.
  if (std::find(state.ownFiles.begin(), state.ownFiles.end(), name) == state.ownFiles.end()) state.ownFiles.push_back(name);
  if (!plat::WriteRecorderState(m_folder, state)) return ENGINE_E_WRITE_FAILED;
  // Set after the state is stored and not before: until then the destructor still takes the
  // session back.
  m_committed = true;
  return BO_OK;
}

void SessionImage::Abandon() {
  if (m_newImage) {
    // Closed first, so the file is not deleted while this object holds it open.
    m_file.Close();
    plat::DeleteFileW(m_image);
    plat::WriteRecorderState(m_folder, m_medium);  // no longer names the temporary image
    return;
  }
  // The file is not open when Begin gave up before or while opening it, and then there is nothing
  // to put back.
  if (m_file.IsOpen()) RestoreCommittedImage(m_file, m_medium);
}
