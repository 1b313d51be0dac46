// Virtual recorders: the medium types, the state file, and putting media in and out of the tray.
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <sstream>

#include "MediumContent.h"
#include "platform/Files.h"
#include "platform/Text.h"

namespace plat {

using namespace media;

namespace {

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

std::string ImagePathIn(const std::string& folder, const std::string& value) {
  if (value.empty() || value[0] == '/') return value;
  return folder + "/" + value;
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

std::optional<MediumInfo> ReadRecorderState(const std::string& folder) {
  auto bytes = ReadWholeFile(folder + "/" + kRecorderStateFile);
  if (!bytes) return std::nullopt;
  MediumInfo state;
  std::string text(bytes->begin(), bytes->end());
  std::istringstream lines(text);
  std::string line;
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
    } else if (key == "audio") {
      state.audioImage = ImagePathIn(folder, value);
    } else if (key == "data") {
      state.dataImage = ImagePathIn(folder, value);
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

MediumInfo BlankState(const MediumType& type) {
  MediumInfo state;
  state.mediumType = type.name;
  state.engineType = type.engineType;
  state.capacityBlocks = type.capacityBlocks;
  state.status = MediumStatus::Blank;
  return state;
}

// Content images the recorder wrote itself (inside its folder) go with the medium.
void RemoveOwnImages(const std::string& folder, const MediumInfo& state) {
  for (const std::string& image : {state.audioImage, state.dataImage}) {
    if (image.empty() || image.rfind(folder + "/", 0) != 0) continue;
    std::error_code ignored;
    std::filesystem::remove(image, ignored);
  }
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
  MediumInfo state = BlankState(*type);
  if (existing && existing->status != MediumStatus::NoMedium && existing->status != MediumStatus::Blank &&
      FindMediumType(existing->mediumType) == type) {
    state = *existing;  // a folder that already holds a medium of that type keeps it
  } else if (existing) {
    RemoveOwnImages(where, *existing);
  }
  if (!WriteRecorderState(where, state)) return false;
  DriveEntry entry;
  entry.letter = letter;
  entry.kind = DriveKind::Optical;
  entry.driveType = DRIVE_CDROM;
  entry.hostFolder = where;
  return SetDrive(entry);
}

bool AddOpticalDevice(char16_t letter, const std::string& device) {
  if (letter >= u'a' && letter <= u'z') letter = static_cast<char16_t>(letter - u'a' + u'A');
  if (letter < u'A' || letter > u'Z' || letter == u'Z') return false;
  struct stat st {};
  if (device.empty() || device[0] != '/' || ::stat(device.c_str(), &st) != 0) return false;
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
  if (state) RemoveOwnImages(drive->hostFolder, *state);
  return WriteRecorderState(drive->hostFolder, BlankState(*type));
}

namespace {

constexpr const char* kSessionImageName = "sessions.iso";

// The data tracks of a CD image that does not begin with one (a CD-Extra) go into the
// recorder's own ISO image: each block at its disc address (the audio part stays a hole), and
// the volume descriptors of the newest data track also at the image's start, so ISO readers
// see the newest tree. Returns the image's path, "" when there is nothing to copy or on failure.
std::string CopyDataSessions(const std::string& folder, const MediumInfo& medium) {
  std::vector<const MediumTrack*> data;
  for (const auto& track : medium.tracks) {
    if (track.mode != TrackMode::Audio) data.push_back(&track);
  }
  if (data.empty() || data.front()->address == 0) return {};
  CdioPtr cdio = OpenCdio(medium.audioImage, DRIVER_BINCUE);
  if (!cdio) return {};
  auto temp = CreateTempFile(folder, ".session");
  if (!temp) return {};
  std::FILE* out = std::fopen(temp->c_str(), "r+b");
  bool ok = out != nullptr;
  std::vector<uint8_t> block(kDataBytes);
  auto readBlock = [&](const MediumTrack& track, DWORD address) {
    return (track.mode == TrackMode::Mode2
                ? cdio_read_data_sectors(cdio.get(), block.data(), address, kDataBytes, 1)
                : cdio_read_mode1_sector(cdio.get(), block.data(), address, false)) == DRIVER_OP_SUCCESS;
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
  std::string target = folder + "/" + kSessionImageName;
  if (ok && std::rename(temp->c_str(), target.c_str()) != 0) ok = false;
  if (!ok) {
    std::remove(temp->c_str());
    return {};
  }
  return target;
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
  if (ec || !FileExists(image)) return fail("no such image file");
  auto previous = ReadRecorderState(drive->hostFolder);
  const MediumType* type = previous ? FindMediumType(previous->mediumType) : nullptr;

  MediumInfo state;
  std::string extension = UpperAscii(std::filesystem::path(image).extension().string());
  if (extension == ".CUE") {
    state.audioImage = image;
  } else if (extension == ".ISO") {
    state.dataImage = image;
  } else {
    return fail("the image is neither a CUE sheet nor an ISO image");
  }
  state.status = MediumStatus::Closed;
  state.mediumType = type && type->isCd ? type->name : (type ? type->name : "CD-R");
  if (const MediumType* t = FindMediumType(state.mediumType)) {
    state.engineType = t->engineType;
    state.capacityBlocks = t->capacityBlocks;
  }
  ReadContent(state, {});
  if (state.status == MediumStatus::NoMedium || state.tracks.empty()) return fail("the image cannot be read");
  if (state.UsedBlocks() > state.capacityBlocks) state.capacityBlocks = state.UsedBlocks();
  if (previous) RemoveOwnImages(drive->hostFolder, *previous);
  if (!state.audioImage.empty()) {
    std::string sessions = CopyDataSessions(drive->hostFolder, state);
    if (!sessions.empty()) {
      state.dataImage = sessions;
      state.signature = 0;
      ReadContent(state, {});  // the label of the newest data session
    }
  }
  if (!WriteRecorderState(drive->hostFolder, state)) return fail("the recorder's state cannot be written");
  return true;
}

bool EjectMedium(char16_t letter) {
  auto real = Drive(letter);
  if (real && real->kind == DriveKind::Optical && !real->device.empty()) {
    return cdio_eject_media_drive(real->device.c_str()) == DRIVER_OP_SUCCESS;
  }
  auto drive = RecorderDrive(letter);
  if (!drive) return false;
  auto state = ReadRecorderState(drive->hostFolder);
  MediumInfo empty;
  if (state) {
    RemoveOwnImages(drive->hostFolder, *state);
    empty.mediumType = state->mediumType;
    empty.capacityBlocks = state->capacityBlocks;
  }
  empty.status = MediumStatus::NoMedium;
  return WriteRecorderState(drive->hostFolder, empty);
}

}  // namespace plat
