// Virtual recorders: the medium types, the state file, and putting media in and out of the tray.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <sstream>

#include "MediumContent.h"
#include "RegularFile.h"
#include "platform/Files.h"
#include "platform/RecorderSettings.h"
#include "platform/RecorderShelf.h"
#include "platform/Text.h"

namespace plat {

using namespace media;

namespace {

// A state file is a few lines per track.
constexpr size_t kMaxStateBytes = 1u << 20;
constexpr const char* kSessionImagePrefix = "sessions-";

const char* StatusName(MediumStatus status) {
  switch (status) {
    case MediumStatus::NoMedium: return "none";
    case MediumStatus::Blank: return "blank";
    case MediumStatus::Appendable: return "appendable";
    case MediumStatus::Closed: return "closed";
  }
  return "none";
}

std::optional<MediumStatus> ParseStatus(std::string_view text) {
  if (text == "none") return MediumStatus::NoMedium;
  if (text == "blank") return MediumStatus::Blank;
  if (text == "appendable") return MediumStatus::Appendable;
  if (text == "closed") return MediumStatus::Closed;
  return std::nullopt;
}

// A name of a file of the recorder's own in its folder: one plain component, not the state
// file.
bool IsOwnFileName(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
         name.find('\0') == std::string_view::npos && name != kRecorderStateFile;
}

// An image path of the state file: absolute (an image loaded from anywhere, only read), or
// relative to the folder and inside it; nullopt for a relative path that leaves the folder.
std::optional<std::string> ImagePathIn(const std::string& folder, const std::string& value) {
  if (value.empty()) return value;
  if (value[0] == '/') return std::filesystem::path(value).lexically_normal().string();
  std::filesystem::path relative = std::filesystem::path(value).lexically_normal();
  if (relative.empty() || *relative.begin() == "..") return std::nullopt;
  return (std::filesystem::path(folder) / relative).lexically_normal().string();
}

std::string StateLine(std::string_view key, std::string_view value) {
  std::string line(key);
  line += '=';
  line += value;
  line += '\n';
  return line;
}

// Serialises writers of the state files within the process; the rename keeps readers safe.
std::mutex& StateLock() {
  static std::mutex lock;
  return lock;
}

}  // namespace

// ---- Virtual recorders ----------------------------------------------------------------------

std::string DefaultRecorderFolder(char16_t letter) {
  std::string name(1, static_cast<char>(letter >= u'a' && letter <= u'z' ? letter - u'a' + u'A' : letter));
  return AppDataFolder() + "/tallowmere/recorders/" + name;
}

std::optional<MediumInfo> ReadRecorderState(const std::string& folder, std::string* error) {
  const std::string path = folder + "/" + kRecorderStateFile;
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0 && errno == ENOENT) return std::nullopt;  // a recorder not yet used
  std::string why;
  auto text = ReadRegularFile(path, kMaxStateBytes, &why);
  if (!text) {
    if (error) *error = "the recorder's state file cannot be read: " + why;
    return std::nullopt;
  }
  MediumInfo state;
  std::istringstream lines(*text);
  std::string line;
  std::string refused;  // an image path that leaves the folder
  while (std::getline(lines, line)) {
    if (line.empty() || line[0] == '#') continue;
    size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    std::string key = line.substr(0, eq);
    std::string value = line.substr(eq + 1);
    if (!value.empty() && value.back() == '\r') value.pop_back();
    if (key == "medium") {
      state.mediumType = value;
      if (const MediumType* type = FindMediumType(value)) state.engineType = type->engineType;
    } else if (key == "capacity") {
      if (auto n = ParseDecimal(value)) state.capacityBlocks = static_cast<DWORD>(*n);
    } else if (key == "status") {
      if (auto s = ParseStatus(value)) state.status = *s;
    } else if (key == "label") {
      state.label = Utf8ToUtf16(value);
    } else if (key == "signature") {
      if (auto n = ParseDecimal(value)) state.signature = static_cast<DWORD>(*n);
    } else if (key == "audio" || key == "data") {
      auto image = ImagePathIn(folder, value);
      if (!image) {
        refused = value;
        continue;
      }
      (key == "audio" ? state.audioImage : state.dataImage) = *image;
    } else if (key == "own") {
      if (IsOwnFileName(value) && std::find(state.ownFiles.begin(), state.ownFiles.end(), value) == state.ownFiles.end()) {
        state.ownFiles.push_back(value);
      }
    } else if (key == "track") {
      std::istringstream words(value);
      std::string number, session, mode, address, length;
      words >> number >> session >> mode >> address >> length;
      auto n = ParseDecimal(number), s = ParseDecimal(session), a = ParseDecimal(address), l = ParseDecimal(length);
      auto m = ParseTrackMode(mode);
      if (!n || !s || !a || !l || !m || *n < 1 || *n > 99 || *s < 1 || *s > 99) continue;
      MediumTrack track;
      track.number = static_cast<DWORD>(*n);
      track.session = static_cast<DWORD>(*s);
      track.mode = *m;
      track.address = static_cast<DWORD>(*a);
      track.length = static_cast<DWORD>(*l);
      state.tracks.push_back(track);
    }
  }
  if (!refused.empty() && state.status != MediumStatus::NoMedium) {
    // Content that cannot be found where the state says is no medium to read.
    state.status = MediumStatus::NoMedium;
    state.readError = "the recorder's state names the image " + refused + ", which leaves its folder " + folder;
  }
  return state;
}

bool WriteRecorderState(const std::string& folder, const MediumInfo& state) {
  std::string text = "# Tallowmere virtual recorder\n";
  text += StateLine("medium", state.mediumType);
  text += StateLine("capacity", std::to_string(state.capacityBlocks));
  text += StateLine("status", StatusName(state.status));
  std::string label = Utf16ToUtf8(state.label);
  label.erase(std::remove_if(label.begin(), label.end(), [](char c) { return c == '\n' || c == '\r'; }), label.end());
  text += StateLine("label", label);
  text += StateLine("signature", std::to_string(state.signature));
  if (!state.audioImage.empty()) text += StateLine("audio", state.audioImage);
  if (!state.dataImage.empty()) text += StateLine("data", state.dataImage);
  for (const auto& name : state.ownFiles) {
    if (IsOwnFileName(name) && name.find_first_of("\r\n") == std::string::npos) text += StateLine("own", name);
  }
  for (const auto& track : state.tracks) {
    text += StateLine("track", std::to_string(track.number) + ' ' + std::to_string(track.session) + ' ' +
                                   TrackModeName(track.mode) + ' ' + std::to_string(track.address) + ' ' +
                                   std::to_string(track.length));
  }
  std::lock_guard<std::mutex> guard(StateLock());
  if (!CreateFolders(folder)) return false;
  return WriteFileAtomic(folder + "/" + kRecorderStateFile, text.data(), text.size(), 0644);
}

namespace {

std::optional<DriveEntry> RecorderDrive(char16_t letter) {
  auto drive = Drive(letter);
  if (!drive || drive->kind != DriveKind::Optical || !drive->device.empty() || drive->hostFolder.empty()) {
    return std::nullopt;
  }
  return drive;
}

MediumInfo BlankState(const MediumType& type, char16_t letter) {
  MediumInfo state;
  state.mediumType = type.name;
  state.engineType = type.engineType;
  state.capacityBlocks = type.capacityBlocks;
  // A recorder set up for small test discs loads blank media of that capacity.
  if (DWORD capacity = ReadRecorderSettings(letter).capacityBlocks) state.capacityBlocks = std::min(capacity, type.capacityBlocks);
  state.status = MediumStatus::Blank;
  return state;
}

bool SameFile(const std::string& a, const struct stat& b) {
  struct stat st {};
  return !a.empty() && ::stat(a.c_str(), &st) == 0 && st.st_dev == b.st_dev && st.st_ino == b.st_ino;
}

// Once the state file no longer names them, the files the recorder made for the previous
// medium go: only those, by name, in its folder, and only regular files (never a link, never
// an image the new medium reads).
void RemoveOwnFiles(const std::string& folder, const MediumInfo& previous, const MediumInfo& now) {
  for (const std::string& name : previous.ownFiles) {
    if (!IsOwnFileName(name) || std::find(now.ownFiles.begin(), now.ownFiles.end(), name) != now.ownFiles.end()) continue;
    const std::string path = folder + "/" + name;
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    if (SameFile(now.audioImage, st) || SameFile(now.dataImage, st)) continue;
    ::unlink(path.c_str());
  }
}

// Writes the recorder's new state, then removes what only the previous one needed.
bool ReplaceState(const std::string& folder, const std::optional<MediumInfo>& previous, const MediumInfo& now) {
  if (!WriteRecorderState(folder, now)) return false;
  if (previous) RemoveOwnFiles(folder, *previous, now);
  return true;
}

}  // namespace

bool AddRecorder(char16_t letter, std::string_view mediumType, const std::string& folder) {
  const MediumType* type = FindMediumType(mediumType);
  if (!type) return false;
  if (letter >= u'a' && letter <= u'z') letter = static_cast<char16_t>(letter - u'a' + u'A');
  if (letter < u'A' || letter > u'Z' || letter == u'Z') return false;
  std::string where = folder.empty() ? DefaultRecorderFolder(letter) : folder;
  if (!CreateFolders(where)) return false;
  auto existing = ReadRecorderState(where);
  MediumInfo state = BlankState(*type, letter);
  if (existing && existing->status != MediumStatus::NoMedium && existing->status != MediumStatus::Blank &&
      FindMediumType(existing->mediumType) == type) {
    state = *existing;  // a folder that already holds a medium of that type keeps it
  }
  if (!ReplaceState(where, existing, state)) return false;
  DriveEntry entry;
  entry.letter = letter;
  entry.kind = DriveKind::Optical;
  entry.driveType = DRIVE_CDROM;
  entry.hostFolder = where;
  return SetDrive(entry);
}

bool AddOpticalDevice(char16_t letter, const std::string& device, std::string* error) {
  if (letter >= u'a' && letter <= u'z') letter = static_cast<char16_t>(letter - u'a' + u'A');
  if (letter < u'A' || letter > u'Z' || letter == u'Z') {
    if (error) *error = "an optical drive needs a letter from A to Y";
    return false;
  }
  if (device.empty() || device[0] != '/') {
    if (error) *error = "the device needs an absolute path";
    return false;
  }
  if (!IsBlockDevice(device, error)) return false;
  DriveEntry entry;
  entry.letter = letter;
  entry.kind = DriveKind::Optical;
  entry.driveType = DRIVE_CDROM;
  entry.device = device;
  return SetDrive(entry);
}

bool EnsureDefaultRecorder() {
  for (const auto& drive : Drives()) {
    if (drive.kind == DriveKind::Optical) return true;
  }
  return AddRecorder(kDefaultRecorderLetter, "CD-R");
}

bool LoadBlankMedium(char16_t letter) {
  auto drive = RecorderDrive(letter);
  if (!drive) return false;
  auto state = ReadRecorderState(drive->hostFolder);
  const MediumType* type = state ? FindMediumType(state->mediumType) : nullptr;
  if (!type) type = FindMediumType("CD-R");
  return ReplaceState(drive->hostFolder, state, BlankState(*type, letter));
}

namespace {

// The data tracks of a CD image that does not begin with one (a CD-Extra) go into the
// recorder's own ISO image: each block at its disc address (the audio part stays a hole), and
// the volume descriptors of the newest data track also at the image's start, so ISO readers
// see the newest tree. The image gets a name of its own ("sessions-XXXXXXXX.iso"), never one
// that a file of the folder has. Returns that name, "" on failure.
std::string CopyDataSessions(const std::string& folder, const MediumInfo& medium, CdIo_t* cdio) {
  std::vector<const MediumTrack*> data;
  for (const auto& track : medium.tracks) {
    if (track.mode != TrackMode::Audio) data.push_back(&track);
  }
  auto temp = CreateTempFile(folder, kSessionImagePrefix);
  if (!temp) return {};
  std::FILE* out = std::fopen(temp->c_str(), "r+b");
  bool ok = out != nullptr;
  std::vector<uint8_t> block(kDataBytes);
  auto readBlock = [&](const MediumTrack& track, DWORD address) {
    return (track.mode == TrackMode::Mode2
                ? cdio_read_data_sectors(cdio, block.data(), address, kDataBytes, 1)
                : cdio_read_mode1_sector(cdio, block.data(), address, false)) == DRIVER_OP_SUCCESS;
  };
  auto writeBlock = [&](DWORD at) {
    return std::fseek(out, static_cast<long>(at) * static_cast<long>(kDataBytes), SEEK_SET) == 0 &&
           std::fwrite(block.data(), 1, kDataBytes, out) == kDataBytes;
  };
  for (const MediumTrack* track : data) {
    for (DWORD b = 0; ok && b < track->length; ++b) ok = readBlock(*track, track->address + b) && writeBlock(track->address + b);
  }
  // Volume descriptors: from block 16 of the newest data track up to the set terminator.
  const MediumTrack& newest = *data.back();
  for (DWORD b = ISO_PVD_SECTOR; ok && b < newest.length && b < ISO_PVD_SECTOR + 32; ++b) {
    ok = readBlock(newest, newest.address + b) && writeBlock(b);
    if (ok && block[0] == ISO_VD_END) break;
  }
  if (out && std::fclose(out) != 0) ok = false;
  // The temporary name is unique; the image takes it with ".iso" for ".tmp", and a link never
  // replaces a file that has that name already.
  std::string target = temp->substr(0, temp->size() - 4) + ".iso";
  if (ok && ::link(temp->c_str(), target.c_str()) != 0) ok = false;
  ::unlink(temp->c_str());
  if (!ok) return {};
  return std::filesystem::path(target).filename().string();
}

}  // namespace

bool LoadImageMedium(char16_t letter, const std::string& hostImage, std::string* error) {
  auto fail = [&](const std::string& why) {
    if (error) *error = why;
    return false;
  };
  auto drive = RecorderDrive(letter);
  if (!drive) return fail("not a virtual recorder");
  std::error_code ec;
  std::string image = std::filesystem::absolute(hostImage, ec).lexically_normal().string();
  if (ec) return fail("no such image file");
  std::string why;
  RegularFile check;
  if (!check.Open(image, &why)) return fail(why);
  std::string extension = UpperAscii(std::filesystem::path(image).extension().string());
  if (extension != ".CUE" && extension != ".ISO") return fail("the image is neither a CUE sheet nor an ISO image");
  auto previous = ReadRecorderState(drive->hostFolder);
  const MediumType* type = previous ? FindMediumType(previous->mediumType) : nullptr;

  MediumInfo state;
  (extension == ".CUE" ? state.audioImage : state.dataImage) = image;
  state.status = MediumStatus::Closed;
  state.mediumType = type ? type->name : "CD-R";
  if (const MediumType* t = FindMediumType(state.mediumType)) {
    state.engineType = t->engineType;
    state.capacityBlocks = t->capacityBlocks;
  }
  if (!ReadContent(state, {}, &why)) return fail(why.empty() ? "the image cannot be read" : why);
  if (state.tracks.empty()) return fail("the image holds no tracks");
  if (state.UsedBlocks() > state.capacityBlocks) state.capacityBlocks = state.UsedBlocks();
  // A CD image whose data tracks follow its audio (a CD-Extra) gets an ISO image of its data
  // sessions, when the newest one holds an ISO 9660 volume; otherwise the audio tracks are
  // served without a file tree.
  std::string copy;
  const MediumTrack* newestData = nullptr;
  for (const auto& track : state.tracks) {
    if (track.mode != TrackMode::Audio) newestData = &track;
  }
  if (!state.audioImage.empty() && newestData && state.tracks.front().mode == TrackMode::Audio) {
    CdioPtr cdio = OpenCdio(state.audioImage, DRIVER_BINCUE, &why);
    if (!cdio) return fail(why);
    if (HoldsIsoVolume(cdio.get(), *newestData)) {
      copy = CopyDataSessions(drive->hostFolder, state, cdio.get());
      if (copy.empty()) return fail("the data sessions cannot be copied into " + drive->hostFolder);
      state.dataImage = drive->hostFolder + "/" + copy;
      state.ownFiles.push_back(copy);
      state.signature = 0;
      if (!ReadContent(state, {}, &why)) {  // the label of the newest data session
        ::unlink(state.dataImage.c_str());
        return fail(why);
      }
    }
  }
  if (!ReplaceState(drive->hostFolder, previous, state)) {
    if (!copy.empty()) ::unlink(state.dataImage.c_str());
    return fail("the recorder's state cannot be written");
  }
  return true;
}

bool EjectMedium(char16_t letter, std::string* shelved) {
  if (shelved) shelved->clear();
  auto real = Drive(letter);
  if (real && real->kind == DriveKind::Optical && !real->device.empty()) {
    return IsBlockDevice(real->device, nullptr) && cdio_eject_media_drive(real->device.c_str()) == DRIVER_OP_SUCCESS;
  }
  auto drive = RecorderDrive(letter);
  if (!drive) return false;
  auto state = ReadRecorderState(drive->hostFolder);
  MediumInfo empty;
  if (state) {
    empty.mediumType = state->mediumType;
    empty.capacityBlocks = state->capacityBlocks;
    // A medium the recorder wrote goes to the shelf, its files with it; when it cannot be
    // shelved it stays in the tray, since ejecting would delete what was written.
    if (auto place = ShelveMedium(drive->hostFolder, *state)) {
      if (shelved) *shelved = *place;
      state->ownFiles.clear();
    } else if (IsRecorderWritten(drive->hostFolder, *state)) {
      return false;
    }
  }
  empty.status = MediumStatus::NoMedium;
  return ReplaceState(drive->hostFolder, state, empty);
}

}  // namespace plat
