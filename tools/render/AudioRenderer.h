#pragma once
// What `tallowmere audio render` does once it has tracks: the track grammar of the client
// (each TRACK followed by its own options), the set-up of each track's sources and effects,
// the overlaps set once every track is in (so a pair that does not fit is refused, not reset),
// and the WAV file written through a replacement: the target appears whole or not at all.
//
// The tracks come from a maker (the audio layout's CreateTrack and CreateCdTrack) and the
// overlaps are connected by a wiring step (the layout's Update), both handed in, so the
// renderer runs over the library's layout as over a test's fake one.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "audio/AudioTrackInterfaces.h"
#include "runtime/InterfacePtr.h"

struct RenderTrackSpec {
  std::string source;                // an audio file, or "LETTER:N" (track N from 1 of that drive)
  std::vector<std::string> appends;  // further sources, merged after it
  std::optional<std::string> title, performer, isrc;
  std::optional<std::pair<ULONG, ULONG>> trim;     // start, end (blocks)
  std::optional<std::pair<ULONG, ULONG>> fade;     // in, out
  ULONG curve = 0;                                  // 0 linear, 1 equal power
  std::optional<double> exponent;
  std::optional<std::pair<ULONG, ULONG>> gap;      // leading, trailing
  std::optional<double> gain;
  std::optional<std::pair<ULONG, ULONG>> overlap;  // length, split (with the next track)
};

struct RenderPlan {
  std::string output;
  std::optional<ULONG> track;  // from 1; all tracks back to back when absent
  ULONG blocksPerRead = 27;
  std::vector<RenderTrackSpec> tracks;
};

// One word of the track grammar at args[*at] (a TRACK, or an option of the track before it,
// whose value *at then steps over): kTaken, kError with a message, or kNotTrack for a word
// the grammar does not know (left to the caller).
enum class TrackArg { kTaken, kNotTrack, kError };
TrackArg ParseTrackArg(const std::vector<std::string>& args, size_t* at, std::vector<RenderTrackSpec>* tracks,
                       std::string* error);
// At least one track, and no overlap on the last.
bool CheckTrackSpecs(const std::vector<RenderTrackSpec>& tracks, std::string* error);

// Parses the words after "render"; false and a message on a usage error.
bool ParseRenderArgs(const std::vector<std::string>& args, RenderPlan* plan, std::string* error);

struct RenderHooks {
  // A new track of the layout for a file (a Windows-form path) or for a CD track.
  std::function<HRESULT(const std::u16string& path, IAudioTrack** track)> makeFileTrack;
  std::function<HRESULT(char16_t drive, ULONG number, IAudioTrack** track)> makeCdTrack;
  // Connects the overlaps of the tracks as they stand (the layout's own wiring).
  std::function<HRESULT(const std::vector<IAudioTrack*>& tracks)> wire;
  // Progress in blocks written of the blocks to write.
  std::function<void(ULONGLONG done, ULONGLONG total)> progress;
};

// What failed, for the message: the step and the code.
struct RenderFailure {
  std::string what;
  HRESULT code = BO_OK;
};

// Makes the tracks of specs through the hooks, sets each up (sources, CD-Text, effects), wires
// them and sets the overlaps; the tracks in order into *tracks. 0, or the first failure.
HRESULT MakeRenderTracks(const std::vector<RenderTrackSpec>& specs, const RenderHooks& hooks,
                         std::vector<InterfacePtr<IAudioTrack>>* tracks, RenderFailure* failure);

// Makes the tracks, sets them up, and writes the plan's output (a host path) as 44.1 kHz
// 16-bit stereo WAV. 0, or the first failure with what failed.
HRESULT RenderTracks(const RenderPlan& plan, const RenderHooks& hooks, RenderFailure* failure);
