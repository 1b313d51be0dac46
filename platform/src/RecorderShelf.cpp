// The shelf of a virtual recorder: a medium the recorder wrote outlives the tray. Ejecting it
// moves its state file and its content images to <folder>/shelf/NN-<label>/; loading it from
// there puts it back in the state it left (an appendable disc stays appendable).
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <system_error>

#include "platform/Files.h"
#include "platform/RecorderShelf.h"
#include "platform/Text.h"

namespace plat {

namespace {

namespace fs = std::filesystem;

std::string ShelfFolder(const std::string& recorderFolder) { return recorderFolder + "/shelf"; }

bool InFolder(const std::string& path, const std::string& folder) {
  return !path.empty() && fs::path(path).parent_path() == fs::path(folder);
}

// The label as a folder-name part: letters, digits, "-" and "_", at most 32; "disc" for none.
std::string LabelPart(const std::u16string& label) {
  std::string out;
  for (char16_t c : label) {
    if (out.size() >= 32) break;
    bool plain = (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') || c == u'-' ||
                 c == u'_';
    out.push_back(plain ? static_cast<char>(c) : '_');
  }
  return out.empty() ? "disc" : out;
}

std::string MoveInto(const std::string& file, const std::string& folder) {
  std::string target = folder + "/" + fs::path(file).filename().string();
  std::error_code ec;
  fs::rename(file, target, ec);
  return ec ? std::string() : target;
}

std::optional<DriveEntry> Recorder(char16_t letter) {
  auto drive = Drive(letter);
  if (!drive || drive->kind != DriveKind::Optical || !drive->device.empty() || drive->hostFolder.empty()) {
    return std::nullopt;
  }
  return drive;
}

}  // namespace

bool IsRecorderWritten(const std::string& recorderFolder, const MediumInfo& state) {
  if (state.status != MediumStatus::Appendable && state.status != MediumStatus::Closed) return false;
  bool own = false;
  for (const std::string& image : {state.audioImage, state.dataImage}) {
    if (image.empty()) continue;
    // Only images the recorder made, named in its state; a loaded image is only ever read.
    std::string name = fs::path(image).filename().string();
    if (!InFolder(image, recorderFolder) ||
        std::find(state.ownFiles.begin(), state.ownFiles.end(), name) == state.ownFiles.end()) {
      return false;
    }
    own = true;
  }
  return own;
}

std::optional<std::string> ShelveMedium(const std::string& recorderFolder, const MediumInfo& state) {
  if (!IsRecorderWritten(recorderFolder, state)) return std::nullopt;
  std::string shelf = ShelfFolder(recorderFolder);
  if (!CreateFolders(shelf)) return std::nullopt;
  unsigned next = 1;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(shelf, ec)) {
    std::string name = entry.path().filename().string();
    unsigned number = 0;
    if (std::sscanf(name.c_str(), "%u-", &number) == 1) next = std::max(next, number + 1);
  }
  char prefix[16];
  std::snprintf(prefix, sizeof prefix, "%02u-", next);
  std::string place = shelf + "/" + prefix + LabelPart(state.label);
  if (!CreateFolder(place)) return std::nullopt;
  // Every file the recorder made for the medium moves; the images are found there again.
  // When one cannot move, those moved go back and the medium stays whole where it was.
  std::vector<std::string> moved;
  auto undo = [&] {
    for (const std::string& file : moved) MoveInto(file, recorderFolder);
    std::error_code ignored;
    fs::remove_all(place, ignored);
    return std::nullopt;
  };
  MediumInfo shelved = state;
  for (const std::string& name : state.ownFiles) {
    std::string from = recorderFolder + "/" + name;
    if (!FileExists(from)) continue;
    std::string to = MoveInto(from, place);
    if (to.empty()) return undo();
    moved.push_back(std::move(to));
  }
  for (std::string* image : {&shelved.audioImage, &shelved.dataImage}) {
    if (!image->empty()) *image = place + "/" + fs::path(*image).filename().string();
  }
  if (!WriteRecorderState(place, shelved)) return undo();
  return place;
}

std::vector<ShelvedMedium> ShelvedMedia(char16_t letter) {
  std::vector<ShelvedMedium> media;
  auto drive = Recorder(letter);
  if (!drive) return media;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(ShelfFolder(drive->hostFolder), ec)) {
    if (!entry.is_directory()) continue;
    auto state = ReadRecorderState(entry.path().string());
    if (!state) continue;
    media.push_back({entry.path().filename().string(), entry.path().string(), *state});
  }
  std::sort(media.begin(), media.end(), [](const ShelvedMedium& a, const ShelvedMedium& b) { return a.name < b.name; });
  return media;
}

bool LoadShelvedMedium(char16_t letter, std::string_view name, std::string* error) {
  auto fail = [&](const char* why) {
    if (error) *error = why;
    return false;
  };
  auto drive = Recorder(letter);
  if (!drive) return fail("not a virtual recorder");
  const ShelvedMedium* found = nullptr;
  auto media = ShelvedMedia(letter);
  for (const auto& medium : media) {
    // "NN-label" or its number alone.
    if (medium.name == name || medium.name.substr(0, medium.name.find('-')) == name) found = &medium;
  }
  if (!found) return fail("no such medium on the shelf");
  // Whatever is in the tray goes first (to the shelf, when the recorder wrote it).
  if (!EjectMedium(letter)) return fail("the tray cannot be emptied");
  MediumInfo state = found->state;
  for (const std::string& name : state.ownFiles) {
    std::string from = found->folder + "/" + name;
    if (FileExists(from) && MoveInto(from, drive->hostFolder).empty()) {
      return fail("the medium's files cannot be moved back");
    }
  }
  for (std::string* image : {&state.audioImage, &state.dataImage}) {
    if (!image->empty()) *image = drive->hostFolder + "/" + fs::path(*image).filename().string();
  }
  if (!WriteRecorderState(drive->hostFolder, state)) return fail("the recorder's state cannot be written");
  std::error_code ec;
  fs::remove_all(found->folder, ec);
  return true;
}

}  // namespace plat
