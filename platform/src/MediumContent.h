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

struct CdioCloser {
  void operator()(CdIo_t* p) const;
};
using CdioPtr = std::unique_ptr<CdIo_t, CdioCloser>;
struct IsoCloser {
  void operator()(iso9660_t* p) const;
};
using IsoPtr = std::unique_ptr<iso9660_t, IsoCloser>;

// A CD image (DRIVER_BINCUE) or drive (DRIVER_DEVICE); libcdio's own messages are kept quiet.
CdioPtr OpenCdio(const std::string& source, driver_id_t driver);
// An ISO 9660 image with its Joliet tree.
IsoPtr OpenIso(const std::string& path);

const char* TrackModeName(TrackMode mode);
std::optional<TrackMode> ParseTrackMode(std::string_view text);
std::optional<uint64_t> ParseDecimal(std::string_view text);
std::string UpperAscii(std::string_view text);

// Fills the tracks, label and signature of a medium from its content images or drive
// (stateTracks: the data tracks the state file lists for an ISO image); status NoMedium when
// the content cannot be read.
void ReadContent(MediumInfo& medium, const std::vector<MediumTrack>& stateTracks);

}  // namespace plat::media
