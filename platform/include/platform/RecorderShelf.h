#pragma once
// The shelf of a virtual recorder (<folder>/shelf/NN-<label>/): where a medium the recorder
// wrote goes when it is ejected, and where it is loaded back from in the state it left.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Volumes.h"

namespace plat {

struct ShelvedMedium {
  std::string name;    // "01-MYDISC"
  std::string folder;  // its host folder
  MediumInfo state;    // as it left the tray
};

// True for a written medium whose images all lie in the recorder's folder.
bool IsRecorderWritten(const std::string& recorderFolder, const MediumInfo& state);
// Moves such a medium's images and state to a new shelf folder; its path, nullopt when the
// medium is no such one or cannot be moved. The tray itself is left to the caller.
std::optional<std::string> ShelveMedium(const std::string& recorderFolder, const MediumInfo& state);
// The recorder's shelf, by name.
std::vector<ShelvedMedium> ShelvedMedia(char16_t letter);
// Puts the shelved medium named "NN-label" (or "NN") into the tray, after ejecting what it
// holds; false with the reason in *error.
bool LoadShelvedMedium(char16_t letter, std::string_view name, std::string* error = nullptr);

}  // namespace plat
