#pragma once
// Builders of CD and DVD image fixtures: a small ISO 9660 image (libiso9660's record
// helpers), and BIN/CUE images with audio and data tracks in one or more sessions ("REM
// SESSION nn" marks) and CD-Text titles. Audio blocks carry a pattern that tests can check.
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace cdfix {

constexpr uint32_t kCddaBytes = 2352;
constexpr uint32_t kDataBytes = 2048;

// A file of an ISO image: "NAME.EXT" in the root or "DIR/NAME.EXT" one folder down.
struct IsoFile {
  IsoFile(std::string p, std::string c, std::string l = {})
      : path(std::move(p)), content(std::move(c)), longName(std::move(l)) {}
  std::string path;
  std::string content;
  std::string longName;  // its Joliet name ("" for the ISO 9660 name)
};

// An ISO 9660 image with level 1 names and a Joliet tree of the same files, of whole
// 2048-byte blocks. Its block numbers count from firstBlock: the disc address where the
// volume begins (a later session's volume addresses its extents from the disc's start).
std::vector<uint8_t> BuildIsoImage(const std::string& volumeId, const std::vector<IsoFile>& files,
                                   uint32_t firstBlock = 0);
// Writes it to path; true on success.
bool WriteIsoImage(const std::string& path, const std::string& volumeId, const std::vector<IsoFile>& files);

struct TrackSpec {
  bool audio = true;
  uint32_t blocks = 75;          // audio: 2352-byte blocks; data: taken from data when empty
  uint32_t session = 1;
  std::string title;             // CD-Text
  std::string performer;
  std::vector<uint8_t> data;     // data tracks: 2048-byte blocks (an ISO image), or
  std::string volumeId;          // an ISO volume of these files built at the track's address
  std::vector<IsoFile> files;
  bool cooked = false;           // data tracks: "MODE1/2048", 2048-byte blocks as they are,
                                 // instead of raw "MODE1/2352" sectors
};

struct CdImage {
  std::string cue;
  std::string bin;
  std::vector<uint32_t> addresses;  // first block of each track in the image
  std::vector<uint32_t> lengths;
};

// Writes <folder>/<name>.bin (raw 2352-byte sectors, or the blocks of cooked data tracks) and
// <folder>/<name>.cue.
CdImage WriteBinCue(const std::string& folder, const std::string& name, const std::vector<TrackSpec>& tracks,
                    const std::string& albumTitle = {}, const std::string& albumPerformer = {});

// The 16-bit sample at sample index i (0..1175, left and right interleaved) of block b of
// audio track t (from 1): what WriteBinCue puts there.
int16_t AudioSample(uint32_t track, uint32_t block, uint32_t i);
// The 2352 bytes of that block.
std::vector<uint8_t> AudioBlock(uint32_t track, uint32_t block);
// The first `blocks` audio blocks of track `track`, back to back.
std::string AudioTrackBytes(uint32_t track, uint32_t blocks);

}  // namespace cdfix
