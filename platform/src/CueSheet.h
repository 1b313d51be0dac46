#pragma once
// CUE sheets, read and checked here before libcdio sees them. libcdio's BIN/CUE driver reads
// "<sheet name>.bin" whatever the sheet's FILE line says, reads every block as a 2352-byte
// sector, gives a TRACK without INDEX the address -150 and renumbers tracks out of order; so
// the sheet is parsed here, refused with a reason where libcdio would read it wrongly, and
// handed to libcdio as a view (CueView) in which the names are the ones libcdio looks for.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "RegularFile.h"
#include "platform/Volumes.h"

namespace plat::media {

// A sheet is a few kilobytes; anything this large is no CUE sheet.
constexpr size_t kMaxCueSheetBytes = 1u << 20;

struct CueTrack {
  DWORD number = 0;
  DWORD session = 1;
  TrackMode mode = TrackMode::Audio;
  DWORD address = 0;  // INDEX 01, in blocks from the start of the file
  DWORD length = 0;   // blocks, up to the next track's INDEX 01 or the file's end
};

struct CueSheet {
  std::string path;                     // the sheet
  std::vector<std::string> lines;       // its lines, without line ends
  std::string binPath;                  // the file its FILE line names
  std::shared_ptr<RegularFile> bin;     // open
  std::shared_ptr<RegularFile> cdText;  // the CDTEXTFILE it names, open; null without one
  DWORD blockBytes = 2352;              // of every track in the file: 2352 (raw) or 2048
  std::vector<CueTrack> tracks;         // in sheet order, numbered in sequence
};

// Reads and checks a sheet: one FILE of type BINARY that is a regular file; tracks numbered in
// sequence (1 to 99), each with an INDEX 01 after the previous track's and inside the file;
// AUDIO, MODE1/2352 and MODE2/2352 tracks (2352-byte sectors), or only MODE1/2048 and
// MODE2/2048 tracks (a file of 2048-byte blocks); sessions ("REM SESSION nn") from 1 in
// sequence. nullopt with the reason in *error otherwise.
std::optional<CueSheet> ReadCueSheet(const std::string& path, std::string* error);

// The sheet as libcdio reads it from a folder of its own: the FILE line names "<base>.bin",
// the CDTEXTFILE line "<base>.cdt", keywords in upper case; the other lines as they are.
std::string CueViewText(const CueSheet& sheet, const std::string& base);

}  // namespace plat::media
