#include "platform/Volumes.h"

#include <cdio/cdio.h>
#include <cdio/cdtext.h>
#include <cdio/iso9660.h>
#include <cdio/logging.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <sys/statvfs.h>

#include <algorithm>
#include <cstdio>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>

#include "platform/Clock.h"
#include "platform/Files.h"
#include "platform/Text.h"

namespace plat {

namespace {

constexpr DWORD kCddaBytes = 2352;
constexpr DWORD kDataBytes = 2048;

const char* TrackModeName(TrackMode mode) {
  switch (mode) {
    case TrackMode::Audio: return "audio";
    case TrackMode::Mode1: return "mode1";
    case TrackMode::Mode2: return "mode2";
  }
  return "audio";
}

std::optional<TrackMode> ParseTrackMode(std::string_view text) {
  if (text == "audio") return TrackMode::Audio;
  if (text == "mode1") return TrackMode::Mode1;
  if (text == "mode2") return TrackMode::Mode2;
  return std::nullopt;
}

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

std::optional<uint64_t> ParseDecimal(std::string_view text) {
  if (text.empty() || text.size() > 19) return std::nullopt;
  uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<uint64_t>(c - '0');
  }
  return value;
}

std::string UpperAscii(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

// The drive letter of "X:", "X:\..." (upper case); 0 when the text has none.
char16_t LetterOf(std::u16string_view path) {
  if (path.size() < 2 || path[1] != u':') return 0;
  char16_t c = path[0];
  if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - u'a' + u'A');
  if (c < u'A' || c > u'Z') return 0;
  return c;
}

// The components of the path after "X:\", split at "\" (empty components dropped).
std::vector<std::u16string> ComponentsOf(std::u16string_view path) {
  std::vector<std::u16string> parts;
  size_t at = 2;
  while (at < path.size()) {
    size_t next = path.find(u'\\', at);
    if (next == std::u16string_view::npos) next = path.size();
    if (next > at) parts.emplace_back(path.substr(at, next - at));
    at = next + 1;
  }
  return parts;
}

std::string ImagePathIn(const std::string& folder, const std::string& value) {
  if (value.empty() || value[0] == '/') return value;
  return folder + "/" + value;
}

// ---- CUE sheets ------------------------------------------------------------------------------

// Session numbers of the tracks of a CUE sheet, in TRACK order: "REM SESSION nn" starts a
// session (libcdio reads the tracks but not the session marks).
std::vector<DWORD> CueTrackSessions(const std::string& cuePath) {
  std::vector<DWORD> sessions;
  std::ifstream in(cuePath);
  std::string line;
  DWORD session = 1;
  while (std::getline(in, line)) {
    std::istringstream words(line);
    std::string first, second, third;
    words >> first >> second >> third;
    first = UpperAscii(first);
    if (first == "REM" && UpperAscii(second) == "SESSION") {
      auto n = ParseDecimal(third);
      if (n && *n >= 1 && *n <= 99) session = static_cast<DWORD>(*n);
    } else if (first == "TRACK") {
      sessions.push_back(session);
    }
  }
  return sessions;
}

struct CdioCloser {
  void operator()(CdIo_t* p) const {
    if (p) cdio_destroy(p);
  }
};
using CdioPtr = std::unique_ptr<CdIo_t, CdioCloser>;

struct IsoCloser {
  void operator()(iso9660_t* p) const {
    if (p) iso9660_close(p);
  }
};
using IsoPtr = std::unique_ptr<iso9660_t, IsoCloser>;

void QuietCdio() {
  static std::once_flag once;
  std::call_once(once, [] { cdio_loglevel_default = CDIO_LOG_ERROR; });
}

CdioPtr OpenCdio(const std::string& source, driver_id_t driver) {
  QuietCdio();
  return CdioPtr(cdio_open(source.c_str(), driver));
}

std::u16string CdTextField(cdtext_t* text, cdtext_field_t field, track_t track) {
  if (!text) return {};
  const char* value = cdtext_get_const(text, field, track);
  return value ? Utf8ToUtf16(value) : std::u16string{};
}

// The tracks of a CD image or drive through libcdio; sessions as given (missing ones 1).
std::optional<std::vector<MediumTrack>> ReadCdioTracks(CdIo_t* cdio, const std::vector<DWORD>& sessions) {
  track_t first = cdio_get_first_track_num(cdio);
  track_t count = cdio_get_num_tracks(cdio);
  if (first == CDIO_INVALID_TRACK || count == CDIO_INVALID_TRACK || count == 0) return std::nullopt;
  cdtext_t* text = cdio_get_cdtext(cdio);
  std::vector<MediumTrack> tracks;
  for (track_t i = 0; i < count; ++i) {
    track_t number = static_cast<track_t>(first + i);
    lsn_t start = cdio_get_track_lsn(cdio, number);
    lsn_t last = cdio_get_track_last_lsn(cdio, number);
    if (start == CDIO_INVALID_LSN || last == CDIO_INVALID_LSN || last < start) return std::nullopt;
    MediumTrack track;
    track.number = number;
    track.session = i < sessions.size() ? sessions[i] : (sessions.empty() ? 1 : sessions.back());
    switch (cdio_get_track_format(cdio, number)) {
      case TRACK_FORMAT_AUDIO: track.mode = TrackMode::Audio; break;
      case TRACK_FORMAT_XA: track.mode = TrackMode::Mode2; break;
      default: track.mode = TrackMode::Mode1; break;
    }
    track.address = static_cast<DWORD>(start);
    track.length = static_cast<DWORD>(last - start + 1);
    track.title = CdTextField(text, CDTEXT_FIELD_TITLE, number);
    track.performer = CdTextField(text, CDTEXT_FIELD_PERFORMER, number);
    tracks.push_back(std::move(track));
  }
  return tracks;
}

// The label of the newest ISO 9660 volume on a CD image or drive: the primary volume
// descriptor 16 blocks into the last data track.
std::u16string CdioDataLabel(CdIo_t* cdio, const std::vector<MediumTrack>& tracks) {
  for (auto it = tracks.rbegin(); it != tracks.rend(); ++it) {
    if (it->mode == TrackMode::Audio) continue;
    std::array<uint8_t, kDataBytes> block{};
    driver_return_code_t rc = it->mode == TrackMode::Mode2
                                  ? cdio_read_data_sectors(cdio, block.data(), it->address + ISO_PVD_SECTOR,
                                                           ISO_BLOCKSIZE, 1)
                                  : cdio_read_mode1_sector(cdio, block.data(), it->address + ISO_PVD_SECTOR, false);
    if (rc != DRIVER_OP_SUCCESS || std::memcmp(block.data() + 1, ISO_STANDARD_ID, 5) != 0) continue;
    char* id = iso9660_get_volume_id(reinterpret_cast<const iso9660_pvd_t*>(block.data()));
    if (!id) return {};
    std::u16string label = Utf8ToUtf16(id);
    cdio_free(id);
    return label;
  }
  return {};
}

std::u16string IsoLabel(iso9660_t* iso) {
  cdio_utf8_t* id = nullptr;
  if (!iso9660_ifs_get_volume_id(iso, &id) || !id) return {};
  std::u16string label = Utf8ToUtf16(id);
  cdio_free(id);
  return label;
}

IsoPtr OpenIso(const std::string& path) {
  QuietCdio();
  return IsoPtr(iso9660_open_ext(path.c_str(), ISO_EXTENSION_JOLIET_LEVEL1 | ISO_EXTENSION_JOLIET_LEVEL2 |
                                                    ISO_EXTENSION_JOLIET_LEVEL3));
}

// Fills the tracks, label and signature of a medium from its content.
void ReadContent(MediumInfo& medium, const std::vector<MediumTrack>& stateTracks) {
  std::vector<MediumTrack> tracks;
  std::u16string label;
  if (!medium.device.empty() || !medium.audioImage.empty()) {
    std::vector<DWORD> sessions;
    if (!medium.audioImage.empty()) {
      sessions = CueTrackSessions(medium.audioImage);
    }
    CdioPtr cdio = medium.device.empty() ? OpenCdio(medium.audioImage, DRIVER_BINCUE)
                                         : OpenCdio(medium.device, DRIVER_DEVICE);
    if (!cdio) {
      medium.status = MediumStatus::NoMedium;
      return;
    }
    if (!medium.device.empty()) {
      // A real drive: tracks from the first track of the last session on are its last session.
      lsn_t lastSession = 0;
      if (cdio_get_last_session(cdio.get(), &lastSession) == DRIVER_OP_SUCCESS && lastSession > 0) {
        track_t first = cdio_get_first_track_num(cdio.get());
        track_t count = cdio_get_num_tracks(cdio.get());
        for (track_t i = 0; i < count; ++i) {
          lsn_t start = cdio_get_track_lsn(cdio.get(), static_cast<track_t>(first + i));
          sessions.push_back(start >= lastSession ? 2 : 1);
        }
      }
    }
    auto read = ReadCdioTracks(cdio.get(), sessions);
    if (!read) {
      medium.status = MediumStatus::NoMedium;
      return;
    }
    tracks = std::move(*read);
    label = CdioDataLabel(cdio.get(), tracks);
  }
  if (!medium.dataImage.empty()) {
    // The data sessions of the ISO image follow the audio content; their tracks are those of
    // the state file (the image itself does not list them).
    IsoPtr iso = OpenIso(medium.dataImage);
    if (!iso) {
      medium.status = MediumStatus::NoMedium;
      return;
    }
    bool imageHasData = std::any_of(tracks.begin(), tracks.end(), [](const MediumTrack& t) { return t.mode != TrackMode::Audio; });
    for (const auto& track : stateTracks) {
      if (track.mode != TrackMode::Audio && !imageHasData) tracks.push_back(track);
    }
    if (tracks.empty()) {
      auto size = FileSize(medium.dataImage);
      MediumTrack track;
      track.mode = TrackMode::Mode1;
      track.length = size ? static_cast<DWORD>(*size / kDataBytes) : 0;
      tracks.push_back(track);
    }
    std::u16string isoLabel = IsoLabel(iso.get());
    if (!isoLabel.empty()) label = isoLabel;
  }
  std::sort(tracks.begin(), tracks.end(), [](const MediumTrack& a, const MediumTrack& b) { return a.number < b.number; });
  medium.tracks = std::move(tracks);
  if (!label.empty() || medium.label.empty()) medium.label = label;
  if (medium.signature == 0) medium.signature = ComputeDiscSignature(medium.tracks, medium.label);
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

// ---- Media ----------------------------------------------------------------------------------

const std::vector<MediumType>& MediumTypes() {
  static const std::vector<MediumType> kTypes = {
      {"CD-R", 1, 359849, true, false},        {"CD-RW", 2, 359849, true, true},
      {"DVD-R", 3, 2298496, false, false},     {"DVD+R", 4, 2295104, false, false},
      {"DVD-RW", 5, 2298496, false, true},     {"DVD+RW", 6, 2295104, false, true},
      {"DVD+R DL", 7, 4173824, false, false},  {"BD-R", 8, 12219392, false, false},
      {"BD-RE", 9, 12219392, false, true},     {"CD-ROM", 10, 359849, true, false},
      {"DVD-ROM", 11, 2298496, false, false},
  };
  return kTypes;
}

const MediumType* FindMediumType(std::string_view name) {
  for (const auto& type : MediumTypes()) {
    if (CompareNoCase(name, std::string_view(type.name)) == 0) return &type;
  }
  return nullptr;
}

DWORD MediumInfo::SessionCount() const {
  DWORD sessions = 0;
  for (const auto& track : tracks) sessions = std::max(sessions, track.session);
  return sessions;
}

DWORD MediumInfo::UsedBlocks() const {
  DWORD end = 0;
  for (const auto& track : tracks) end = std::max(end, track.address + track.length);
  return end;
}

DWORD MediumInfo::AvailableBlocks() const {
  if (status != MediumStatus::Blank && status != MediumStatus::Appendable) return 0;
  DWORD used = UsedBlocks();
  return used < capacityBlocks ? capacityBlocks - used : 0;
}

bool MediumInfo::HasAudio() const {
  return std::any_of(tracks.begin(), tracks.end(), [](const MediumTrack& t) { return t.mode == TrackMode::Audio; });
}

bool MediumInfo::HasData() const {
  return std::any_of(tracks.begin(), tracks.end(), [](const MediumTrack& t) { return t.mode != TrackMode::Audio; });
}

DWORD ComputeDiscSignature(const std::vector<MediumTrack>& tracks, std::u16string_view label) {
  std::string text;
  for (const auto& track : tracks) {
    text += std::to_string(track.number) + ' ' + std::to_string(track.session) + ' ' + TrackModeName(track.mode) +
            ' ' + std::to_string(track.address) + ' ' + std::to_string(track.length) + '\n';
  }
  text += Utf16ToUtf8(label);
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  if (EVP_Digest(text.data(), text.size(), digest, &size, EVP_md5(), nullptr) != 1 || size < 4) return 1;
  DWORD signature = DWORD(digest[0]) | DWORD(digest[1]) << 8 | DWORD(digest[2]) << 16 | DWORD(digest[3]) << 24;
  return signature ? signature : 1;
}

std::optional<MediumInfo> ReadMedium(char16_t letter) {
  auto drive = Drive(letter);
  if (!drive || drive->kind != DriveKind::Optical) return std::nullopt;
  MediumInfo medium;
  medium.letter = drive->letter;
  if (!drive->device.empty()) {
    medium.device = drive->device;
    medium.mediumType = "CD-ROM";
    medium.status = MediumStatus::Closed;
    if (const MediumType* type = FindMediumType(medium.mediumType)) {
      medium.engineType = type->engineType;
      medium.capacityBlocks = type->capacityBlocks;
    }
    ReadContent(medium, {});
    if (medium.status == MediumStatus::NoMedium) medium.tracks.clear();
    return medium;
  }
  auto state = ReadRecorderState(drive->hostFolder);
  if (!state) return medium;  // an unreadable state file reads as an empty tray
  state->letter = drive->letter;
  if (state->status == MediumStatus::NoMedium) {
    state->tracks.clear();
    return state;
  }
  if (!state->audioImage.empty() || !state->dataImage.empty()) {
    std::vector<MediumTrack> stateTracks = state->tracks;
    ReadContent(*state, stateTracks);
    if (state->status == MediumStatus::NoMedium) state->tracks.clear();
  }
  return state;
}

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

// ---- Reading a medium -----------------------------------------------------------------------

struct MediumReader::Impl {
  MediumInfo medium;
  CdioPtr cdio;
  IsoPtr iso;

  const MediumTrack* TrackAt(DWORD address, DWORD count) const {
    for (const auto& track : medium.tracks) {
      if (address >= track.address && count <= track.length && address - track.address <= track.length - count) {
        return &track;
      }
    }
    return nullptr;
  }
  bool InCdio(const MediumTrack& track) const {
    // The ISO image holds the data tracks when the medium has one; the CD image the rest.
    return cdio && !(iso && track.mode != TrackMode::Audio);
  }
};

MediumReader::MediumReader() : m_impl(new Impl) {}
MediumReader::~MediumReader() { delete m_impl; }

bool MediumReader::Open(const MediumInfo& medium) {
  Close();
  if (medium.status == MediumStatus::NoMedium) return false;
  m_impl->medium = medium;
  if (!medium.device.empty()) {
    m_impl->cdio = OpenCdio(medium.device, DRIVER_DEVICE);
    if (!m_impl->cdio) return false;
  } else if (!medium.audioImage.empty()) {
    m_impl->cdio = OpenCdio(medium.audioImage, DRIVER_BINCUE);
    if (!m_impl->cdio) return false;
  }
  if (!medium.dataImage.empty()) {
    m_impl->iso = OpenIso(medium.dataImage);
    if (!m_impl->iso) {
      Close();
      return false;
    }
  }
  return IsOpen();
}

void MediumReader::Close() {
  m_impl->cdio.reset();
  m_impl->iso.reset();
  m_impl->medium = MediumInfo{};
}

bool MediumReader::IsOpen() const { return m_impl->cdio || m_impl->iso; }

bool MediumReader::ReadAudio(DWORD address, DWORD count, uint8_t* buffer) {
  if (!buffer || count == 0) return count == 0;
  const MediumTrack* track = m_impl->TrackAt(address, count);
  if (!track || track->mode != TrackMode::Audio || !m_impl->cdio) return false;
  return cdio_read_audio_sectors(m_impl->cdio.get(), buffer, address, count) == DRIVER_OP_SUCCESS;
}

bool MediumReader::ReadData(DWORD address, DWORD count, uint8_t* buffer) {
  if (!buffer || count == 0) return count == 0;
  const MediumTrack* track = m_impl->TrackAt(address, count);
  if (!track || track->mode == TrackMode::Audio) return false;
  if (m_impl->InCdio(*track)) {
    if (track->mode == TrackMode::Mode2) {
      return cdio_read_data_sectors(m_impl->cdio.get(), buffer, address, kDataBytes, count) == DRIVER_OP_SUCCESS;
    }
    return cdio_read_mode1_sectors(m_impl->cdio.get(), buffer, address, false, count) == DRIVER_OP_SUCCESS;
  }
  if (!m_impl->iso) return false;
  long got = iso9660_iso_seek_read(m_impl->iso.get(), buffer, address, count);
  return got == static_cast<long>(count) * static_cast<long>(kDataBytes);
}

// ---- Volumes --------------------------------------------------------------------------------

DWORD GetDriveType(std::u16string_view rootPath) {
  char16_t letter = LetterOf(rootPath);
  if (!letter) return DRIVE_NO_ROOT_DIR;
  auto drive = Drive(letter);
  if (!drive || drive->kind == DriveKind::None) return DRIVE_NO_ROOT_DIR;
  if (drive->kind == DriveKind::Optical) return DRIVE_CDROM;
  return drive->driveType;
}

std::optional<std::u16string> GetVolumeLabel(std::u16string_view rootPath) {
  char16_t letter = LetterOf(rootPath);
  if (!letter) return std::nullopt;
  auto drive = Drive(letter);
  if (!drive || drive->kind == DriveKind::None) return std::nullopt;
  if (drive->kind != DriveKind::Optical) return drive->label;
  auto medium = ReadMedium(letter);
  if (!medium || medium->status == MediumStatus::NoMedium) return std::nullopt;
  return medium->label;
}

std::optional<DiskSpace> GetDiskFreeSpace(std::u16string_view rootPath) {
  char16_t letter = LetterOf(rootPath);
  if (!letter) return std::nullopt;
  auto drive = Drive(letter);
  if (!drive || drive->kind == DriveKind::None) return std::nullopt;
  DiskSpace space;
  if (drive->kind == DriveKind::Optical) {
    auto medium = ReadMedium(letter);
    if (!medium || medium->status == MediumStatus::NoMedium) return std::nullopt;
    space.total = static_cast<uint64_t>(medium->UsedBlocks()) * kDataBytes;
    return space;
  }
  auto host = ToHostPath(std::u16string(1, letter) + u":\\");
  if (!host) return std::nullopt;
  struct statvfs info {};
  if (::statvfs(host->c_str(), &info) != 0) return std::nullopt;
  space.freeToCaller = static_cast<uint64_t>(info.f_bavail) * info.f_frsize;
  space.totalFree = static_cast<uint64_t>(info.f_bfree) * info.f_frsize;
  space.total = static_cast<uint64_t>(info.f_blocks) * info.f_frsize;
  return space;
}

std::u16string CdaFileName(DWORD trackNumber) {
  std::string name = "Track";
  if (trackNumber < 10) name += '0';
  name += std::to_string(trackNumber);
  name += ".cda";
  return Utf8ToUtf16(name);
}

namespace {

void Put16(uint8_t* at, DWORD v) {
  at[0] = static_cast<uint8_t>(v);
  at[1] = static_cast<uint8_t>(v >> 8);
}
void Put32(uint8_t* at, DWORD v) {
  Put16(at, v & 0xFFFF);
  Put16(at + 2, v >> 16);
}
// Frames, seconds, minutes, 0.
void PutMsf(uint8_t* at, DWORD blocks) {
  at[0] = static_cast<uint8_t>(blocks % 75);
  at[1] = static_cast<uint8_t>((blocks / 75) % 60);
  at[2] = static_cast<uint8_t>(blocks / (75 * 60));
  at[3] = 0;
}

}  // namespace

std::array<uint8_t, 44> MakeCdaFile(const MediumTrack& track, DWORD discSerial) {
  std::array<uint8_t, 44> file{};
  uint8_t* f = file.data();
  std::memcpy(f, "RIFF", 4);
  Put32(f + 4, 36);
  std::memcpy(f + 8, "CDDAfmt ", 8);
  Put32(f + 16, 24);
  Put16(f + 20, 1);
  Put16(f + 22, track.number);
  Put32(f + 24, discSerial);
  Put32(f + 28, track.address);
  Put32(f + 32, track.length);
  PutMsf(f + 36, track.address + 150);  // MSF addresses count the two-second lead-in
  PutMsf(f + 40, track.length);
  return file;
}

std::array<uint8_t, 44> MakeCddaWaveHeader(uint32_t dataBytes) {
  std::array<uint8_t, 44> header{};
  uint8_t* h = header.data();
  std::memcpy(h, "RIFF", 4);
  Put32(h + 4, 36 + dataBytes);
  std::memcpy(h + 8, "WAVEfmt ", 8);
  Put32(h + 16, 16);
  Put16(h + 20, 1);          // PCM
  Put16(h + 22, 2);          // channels
  Put32(h + 24, 44100);      // frames per second
  Put32(h + 28, 44100 * 4);  // bytes per second
  Put16(h + 32, 4);          // bytes per frame
  Put16(h + 34, 16);         // bits per sample
  std::memcpy(h + 36, "data", 4);
  Put32(h + 40, dataBytes);
  return header;
}

namespace {

// One optical medium opened for its file tree.
struct MediumTree {
  MediumInfo medium;
  CdioPtr cdio;  // the file tree of a CD image or drive whose first track is data
  IsoPtr iso;    // or of the ISO image
  bool hasTree = false;
};

std::optional<MediumTree> OpenTree(char16_t letter) {
  auto medium = ReadMedium(letter);
  if (!medium || medium->status == MediumStatus::NoMedium) return std::nullopt;
  MediumTree tree;
  tree.medium = std::move(*medium);
  if (!tree.medium.dataImage.empty()) {
    tree.iso = OpenIso(tree.medium.dataImage);
    tree.hasTree = tree.iso != nullptr;
  } else if (!tree.medium.tracks.empty() && tree.medium.tracks.front().mode != TrackMode::Audio &&
             tree.medium.tracks.front().address == 0) {
    std::string source = tree.medium.device.empty() ? tree.medium.audioImage : tree.medium.device;
    tree.cdio = OpenCdio(source, tree.medium.device.empty() ? DRIVER_BINCUE : DRIVER_DEVICE);
    tree.hasTree = tree.cdio && iso9660_fs_read_superblock(tree.cdio.get(), ISO_EXTENSION_ALL);
  }
  return tree;
}

// The display name of an ISO 9660 entry: the version (";1") and a trailing "." dropped.
std::u16string EntryName(const char* raw) {
  std::string name(raw);
  size_t semicolon = name.rfind(';');
  if (semicolon != std::string::npos) name.erase(semicolon);
  if (!name.empty() && name.back() == '.') name.pop_back();
  return Utf8ToUtf16(name);
}

uint64_t EntryTime(const iso9660_stat_t& stat) {
  struct tm copy = stat.tm;
  time_t t = timegm(&copy);
  if (t < 0) return 0;
  timespec ts{t, 0};
  return TimespecToFileTime(ts);
}

VolumeEntry ToEntry(const iso9660_stat_t& stat) {
  VolumeEntry entry;
  entry.name = EntryName(stat.filename);
  entry.isFolder = stat.type == iso9660_stat_s::_STAT_DIR;
  entry.size = entry.isFolder ? 0 : stat.size;
  entry.attributes = FILE_ATTRIBUTE_READONLY | (entry.isFolder ? FILE_ATTRIBUTE_DIRECTORY : 0);
  entry.writeTime = EntryTime(stat);
  return entry;
}

struct StatList {
  CdioList_t* list = nullptr;
  ~StatList() {
    if (list) iso9660_filelist_free(list);
  }
};

// The raw entries of an ISO folder path ("/" or "/A/B").
std::optional<std::vector<std::pair<VolumeEntry, lsn_t>>> ReadIsoFolder(MediumTree& tree, const std::string& isoPath) {
  StatList holder;
  holder.list = tree.iso ? iso9660_ifs_readdir(tree.iso.get(), isoPath.c_str())
                         : iso9660_fs_readdir(tree.cdio.get(), isoPath.c_str());
  if (!holder.list) return std::nullopt;
  std::vector<std::pair<VolumeEntry, lsn_t>> entries;
  for (CdioListNode_t* node = _cdio_list_begin(holder.list); node; node = _cdio_list_node_next(node)) {
    auto* stat = static_cast<iso9660_stat_t*>(_cdio_list_node_data(node));
    if (!stat) continue;
    if (std::strcmp(stat->filename, ".") == 0 || std::strcmp(stat->filename, "..") == 0) continue;
    if (stat->filename[0] == '\0' || (stat->filename[0] == '\1' && stat->filename[1] == '\0')) continue;
    entries.emplace_back(ToEntry(*stat), stat->lsn);
  }
  return entries;
}

// Walks the components, matching names without regard to case; the ISO path of the match
// in *isoPath and its entry (the root when there are no components).
std::optional<std::pair<VolumeEntry, lsn_t>> FindIsoEntry(MediumTree& tree, const std::vector<std::u16string>& parts,
                                                          std::string* isoPath) {
  std::string path = "/";
  VolumeEntry entry;
  entry.isFolder = true;
  entry.attributes = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_DIRECTORY;
  lsn_t lsn = 0;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (!entry.isFolder) return std::nullopt;
    auto entries = ReadIsoFolder(tree, path);
    if (!entries) return std::nullopt;
    auto match = std::find_if(entries->begin(), entries->end(),
                              [&](const auto& e) { return CompareNoCase(e.first.name, parts[i]) == 0; });
    if (match == entries->end()) return std::nullopt;
    entry = match->first;
    lsn = match->second;
    if (path.back() != '/') path += '/';
    path += Utf16ToUtf8(entry.name);
  }
  if (isoPath) *isoPath = path;
  return std::make_pair(entry, lsn);
}

std::vector<VolumeEntry> CdaEntries(const MediumInfo& medium) {
  std::vector<VolumeEntry> entries;
  for (const auto& track : medium.tracks) {
    if (track.mode != TrackMode::Audio) continue;
    VolumeEntry entry;
    entry.name = CdaFileName(track.number);
    entry.size = 44;
    entry.attributes = FILE_ATTRIBUTE_READONLY;
    entries.push_back(std::move(entry));
  }
  return entries;
}

const MediumTrack* CdaTrackOf(const MediumInfo& medium, std::u16string_view name) {
  for (const auto& track : medium.tracks) {
    if (track.mode == TrackMode::Audio && CompareNoCase(CdaFileName(track.number), name) == 0) return &track;
  }
  return nullptr;
}

std::optional<std::vector<VolumeEntry>> ListHostFolder(const std::string& host) {
  std::error_code ec;
  std::filesystem::directory_iterator it(host, ec);
  if (ec) return std::nullopt;
  std::vector<VolumeEntry> entries;
  for (const auto& item : it) {
    VolumeEntry entry;
    std::string path = item.path().string();
    entry.name = Utf8ToUtf16(item.path().filename().string());
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) continue;
    entry.isFolder = S_ISDIR(st.st_mode);
    entry.size = entry.isFolder ? 0 : static_cast<uint64_t>(st.st_size);
    entry.attributes = GetFileAttributes(path);
    if (entry.attributes == INVALID_FILE_ATTRIBUTES) entry.attributes = 0;
    entry.writeTime = TimespecToFileTime(st.st_mtim);
    entries.push_back(std::move(entry));
  }
  return entries;
}

}  // namespace

std::optional<std::vector<VolumeEntry>> ListFolder(std::u16string_view windowsFolder) {
  char16_t letter = LetterOf(windowsFolder);
  if (!letter) return std::nullopt;
  auto drive = Drive(letter);
  if (!drive || drive->kind == DriveKind::None) return std::nullopt;
  auto parts = ComponentsOf(windowsFolder);
  if (drive->kind != DriveKind::Optical) {
    auto host = ToHostPath(windowsFolder);
    if (host) host = ResolveExisting(*host);
    if (!host) return std::nullopt;
    return ListHostFolder(*host);
  }
  auto tree = OpenTree(letter);
  if (!tree) return std::nullopt;
  if (!tree->hasTree) {
    if (!parts.empty()) return std::nullopt;
    return CdaEntries(tree->medium);
  }
  std::string isoPath;
  auto folder = FindIsoEntry(*tree, parts, &isoPath);
  if (!folder || !folder->first.isFolder) return std::nullopt;
  auto entries = ReadIsoFolder(*tree, isoPath);
  if (!entries) return std::nullopt;
  std::vector<VolumeEntry> out;
  for (auto& e : *entries) out.push_back(std::move(e.first));
  return out;
}

bool MatchesFileName(std::u16string_view pattern, std::u16string_view name) {
  // One backtrack point, at the last "*".
  size_t p = 0, n = 0, star = std::u16string_view::npos, mark = 0;
  auto same = [](char16_t a, char16_t b) {
    return a == b || CompareNoCase(std::u16string_view(&a, 1), std::u16string_view(&b, 1)) == 0;
  };
  while (n < name.size()) {
    if (p < pattern.size() && (pattern[p] == u'?' || (pattern[p] != u'*' && same(pattern[p], name[n])))) {
      ++p;
      ++n;
    } else if (p < pattern.size() && pattern[p] == u'*') {
      star = p++;
      mark = n;
    } else if (star != std::u16string_view::npos) {
      p = star + 1;
      n = ++mark;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == u'*') ++p;
  return p == pattern.size();
}

std::optional<VolumeEntry> StatPath(std::u16string_view windowsPath) {
  char16_t letter = LetterOf(windowsPath);
  if (!letter) return std::nullopt;
  auto parts = ComponentsOf(windowsPath);
  auto drive = Drive(letter);
  if (!drive || drive->kind == DriveKind::None) return std::nullopt;
  if (drive->kind != DriveKind::Optical || !parts.empty()) {
    std::u16string folder(windowsPath.substr(0, 3));
    for (size_t i = 0; i + 1 < parts.size(); ++i) folder = JoinPath(folder, parts[i]);
    if (parts.empty()) {
      VolumeEntry root;
      root.isFolder = true;
      root.attributes = FILE_ATTRIBUTE_DIRECTORY;
      if (drive->kind != DriveKind::Optical) {
        auto host = ToHostPath(std::u16string(1, letter) + u":\\");
        if (!host || !FolderExists(*host)) return std::nullopt;
      }
      return root;
    }
    auto entries = ListFolder(folder);
    if (!entries) return std::nullopt;
    for (auto& entry : *entries) {
      if (CompareNoCase(entry.name, parts.back()) == 0) return entry;
    }
    return std::nullopt;
  }
  auto tree = OpenTree(letter);
  if (!tree) return std::nullopt;
  VolumeEntry root;
  root.isFolder = true;
  root.attributes = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_DIRECTORY;
  return root;
}

std::optional<std::vector<uint8_t>> ReadVolumeFile(std::u16string_view windowsPath, uint64_t offset, size_t maxBytes) {
  char16_t letter = LetterOf(windowsPath);
  if (!letter) return std::nullopt;
  auto drive = Drive(letter);
  if (!drive || drive->kind == DriveKind::None) return std::nullopt;
  auto parts = ComponentsOf(windowsPath);
  if (parts.empty()) return std::nullopt;
  if (drive->kind != DriveKind::Optical) {
    auto host = ToHostPath(windowsPath);
    if (host) host = ResolveExisting(*host);
    if (!host) return std::nullopt;
    std::ifstream in(*host, std::ios::binary);
    if (!in) return std::nullopt;
    in.seekg(static_cast<std::streamoff>(offset));
    std::vector<uint8_t> bytes(maxBytes);
    in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(maxBytes));
    bytes.resize(static_cast<size_t>(in.gcount()));
    return bytes;
  }
  auto tree = OpenTree(letter);
  if (!tree) return std::nullopt;
  if (!tree->hasTree) {
    if (parts.size() != 1) return std::nullopt;
    const MediumTrack* track = CdaTrackOf(tree->medium, parts[0]);
    if (!track) return std::nullopt;
    auto file = MakeCdaFile(*track, tree->medium.signature);
    std::vector<uint8_t> bytes;
    if (offset < file.size()) {
      size_t n = std::min<size_t>(maxBytes, file.size() - static_cast<size_t>(offset));
      bytes.assign(file.begin() + static_cast<long>(offset), file.begin() + static_cast<long>(offset + n));
    }
    return bytes;
  }
  auto found = FindIsoEntry(*tree, parts, nullptr);
  if (!found || found->first.isFolder) return std::nullopt;
  const uint64_t size = found->first.size;
  std::vector<uint8_t> bytes;
  if (offset >= size || maxBytes == 0) return bytes;
  size_t want = static_cast<size_t>(std::min<uint64_t>(maxBytes, size - offset));
  uint64_t firstBlock = offset / kDataBytes;
  uint64_t lastBlock = (offset + want - 1) / kDataBytes;
  DWORD blocks = static_cast<DWORD>(lastBlock - firstBlock + 1);
  std::vector<uint8_t> raw(static_cast<size_t>(blocks) * kDataBytes);
  lsn_t start = found->second + static_cast<lsn_t>(firstBlock);
  bool ok;
  if (tree->iso) {
    ok = iso9660_iso_seek_read(tree->iso.get(), raw.data(), start, blocks) ==
         static_cast<long>(blocks) * static_cast<long>(kDataBytes);
  } else {
    ok = cdio_read_data_sectors(tree->cdio.get(), raw.data(), start, kDataBytes, blocks) == DRIVER_OP_SUCCESS;
  }
  if (!ok) return std::nullopt;
  size_t skip = static_cast<size_t>(offset - firstBlock * kDataBytes);
  bytes.assign(raw.begin() + static_cast<long>(skip), raw.begin() + static_cast<long>(skip + want));
  return bytes;
}

}  // namespace plat
