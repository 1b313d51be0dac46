#pragma once
// What the volume layer's files share about media: block sizes, the handles of libcdio and
// libiso9660, the text forms of the state file, and the reading of a medium's content.
#include <cdio/cdio.h>
#include <cdio/iso9660.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Volumes.h"

namespace plat::media {

constexpr DWORD kCddaBytes = 2352;
constexpr DWORD kDataBytes = 2048;

class RegularFile;
struct CueSheet;

struct CdioCloser {
  void operator()(CdIo_t* p) const;
};
using CdioPtr = std::unique_ptr<CdIo_t, CdioCloser>;
// An ISO handle keeps the image file it was opened through (its size is the image's).
struct IsoCloser {
  std::shared_ptr<const RegularFile> image;
  void operator()(iso9660_t* p) const;
};
using IsoPtr = std::unique_ptr<iso9660_t, IsoCloser>;

// A CD image (DRIVER_BINCUE: a CUE sheet, checked first; see CueSheet.h) or a drive
// (DRIVER_DEVICE: a block device); libcdio's own messages are kept quiet. Null with the
// reason in *error when it cannot be read.
CdioPtr OpenCdio(const std::string& source, driver_id_t driver, std::string* error = nullptr);
CdioPtr OpenCueCdio(const CueSheet& sheet, std::string* error = nullptr);
// An ISO 9660 image (a regular file) with its Joliet tree.
IsoPtr OpenIso(const std::string& path, std::string* error = nullptr);
// Whether the data track holds an ISO 9660 volume (its primary descriptor 16 blocks in).
bool HoldsIsoVolume(CdIo_t* cdio, const MediumTrack& track);

const char* TrackModeName(TrackMode mode);
std::optional<TrackMode> ParseTrackMode(std::string_view text);
std::optional<uint64_t> ParseDecimal(std::string_view text);
std::string UpperAscii(std::string_view text);

// Fills the tracks, label and signature of a medium from its content images or drive
// (stateTracks: the data tracks the state file lists for an ISO image). A CUE sheet of
// 2048-byte blocks becomes the ISO image it is (dataImage its file, audioImage cleared).
// false, with status NoMedium and the reason in *error, when the content cannot be read.
bool ReadContent(MediumInfo& medium, const std::vector<MediumTrack>& stateTracks, std::string* error = nullptr);

}  // namespace plat::media
