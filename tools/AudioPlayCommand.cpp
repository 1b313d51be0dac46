// tallowmere audio play: tracks played through the library's playlist on the wave output (ALSA,
// a WAV file or the null device), with one status line while they play; on a terminal the keys
// pause, skip, move and stop.
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "Command.h"
#include "audio/AudioLayoutInterface.h"
#include "audio/AudioTrack.h"
#include "audio/AudioUnits.h"
#include "audio/Playlist.h"
#include "audio/TrackListOwner.h"
#include "platform/Clock.h"
#include "platform/Paths.h"
#include "platform/WaveOut.h"
#include "render/AudioRenderer.h"
#include "runtime/InterfacePtr.h"
#include "runtime/ClassIds.h"
#include "runtime/MakeObject.h"
#include "runtime/ObjectRuntime.h"
#include "runtime/PrivateAttributeIds.h"
#include "runtime/ResultCodes.h"

namespace {

int RunPlay(const std::vector<std::string>& args);

const SubcommandRegistrar kPlay{
    {"audio", "play",
     "usage: tallowmere audio play [--output null|wav:FILE|alsa[:DEVICE]] [--no-continuous] [--start N]\n"
     "                             TRACK [options] [TRACK [options]]...\n"
     "  Plays the tracks one after the other, from track N (from 1; default 1), on the output:\n"
     "  ALSA's device \"default\" or DEVICE, a WAV file of what was played (FILE appears when playing\n"
     "  ends), or the null device. Without --output, TALLOWMERE_WAVEOUT or the WaveOut setting\n"
     "  chooses. --no-continuous plays only the first track. TRACK and its options are those of\n"
     "  'audio render' (--overlap needs the library's audio layout).\n"
     "  On a terminal: space pauses and resumes, n and p go to the next and previous track, the\n"
     "  left and right arrows move 10 seconds, q stops. One status line shows the track, its\n"
     "  position and its length. Exit 0 at the end, 1 when the output or a track fails.",
     &RunPlay}};

int Usage(const std::string& message) {
  return SubcommandUsageError("audio", "play", message);
}

struct PlayPlan {
  std::optional<std::string> output;
  bool continuous = true;
  ULONG start = 1;
  std::vector<RenderTrackSpec> tracks;
};

bool ParsePlayArgs(const std::vector<std::string>& args, PlayPlan* plan, std::string* error) {
  std::vector<std::string> rest{"-o", "-"};  // the track grammar is the renderer's
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--output" || a == "--start") {
      if (i + 1 >= args.size()) return *error = a + " needs a value", false;
      const std::string& value = args[++i];
      if (a == "--output") {
        if (!plat::ParseWaveOutChoice(value)) return *error = "--output is null, wav:FILE, alsa or alsa:DEVICE", false;
        plan->output = value;
      } else {
        char* end = nullptr;
        const unsigned long n = std::strtoul(value.c_str(), &end, 10);
        if (value.empty() || *end != '\0' || n == 0 || n > 99) return *error = "--start needs a track number from 1", false;
        plan->start = static_cast<ULONG>(n);
      }
    } else if (a == "--no-continuous") {
      plan->continuous = false;
    } else if (a == "-o" || a == "--track" || a == "--blocks") {
      return *error = "unknown option " + a, false;
    } else {
      rest.push_back(a);
    }
  }
  RenderPlan render;
  if (!ParseRenderArgs(rest, &render, error)) return false;
  plan->tracks = std::move(render.tracks);
  if (plan->start > plan->tracks.size()) return *error = "--start is beyond the tracks given", false;
  return true;
}

// A WAV file named by a relative host path is made absolute here, since the back-end reads a
// name without a leading "/" as a Windows-form path.
std::string OutputForProcess(const std::string& output) {
  if (!output.starts_with("wav:")) return output;
  std::error_code error;
  return "wav:" + std::filesystem::absolute(output.substr(4), error).string();
}

// Reads keys without echo while it lives, when standard input is a terminal.
class KeyReader {
 public:
  KeyReader() : m_tty(isatty(STDIN_FILENO) && isatty(STDOUT_FILENO)) {
    if (!m_tty || tcgetattr(STDIN_FILENO, &m_saved) != 0) {
      m_tty = false;
      return;
    }
    termios raw = m_saved;
    raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
    raw.c_cc[VMIN] = 0;
    raw.c_cc[VTIME] = 0;
    tcsetattr(STDIN_FILENO, TCSANOW, &raw);
  }
  ~KeyReader() {
    if (m_tty) tcsetattr(STDIN_FILENO, TCSANOW, &m_saved);
  }
  KeyReader(const KeyReader&) = delete;
  KeyReader& operator=(const KeyReader&) = delete;
  bool Interactive() const { return m_tty; }
  // The next key, waiting at most ms; 0 for none. Arrows come as 'L' and 'R'.
  int Next(int ms) {
    if (!m_tty) {
      plat::Sleep(static_cast<DWORD>(ms));
      return 0;
    }
    pollfd in{STDIN_FILENO, POLLIN, 0};
    if (poll(&in, 1, ms) <= 0) return 0;
    char c[3] = {};
    const ssize_t n = read(STDIN_FILENO, c, sizeof c);
    if (n == 3 && c[0] == 27 && c[1] == '[') return c[2] == 'C' ? 'R' : c[2] == 'D' ? 'L' : 0;
    return n >= 1 ? c[0] : 0;
  }

 private:
  bool m_tty;
  termios m_saved{};
};

std::string Time(ULONG blocks) {
  char text[32];
  std::snprintf(text, sizeof text, "%02u:%02u", blocks / kBlocksPerSecond / 60, blocks / kBlocksPerSecond % 60);
  return text;
}

// Plays until the playlist stops by itself, q or Ctrl-C. The reader runs ahead of the device,
// so the line names the track the reader opened only once the device's position starts over.
void PlayThrough(IPlaylist* playlist, const std::vector<ULONG>& lengths, ULONG first) {
  const ULONG trackCount = static_cast<ULONG>(lengths.size());
  ULONG shown = first, lastPosition = 0;
  KeyReader keys;
  InterruptScope interrupt;
  bool paused = false;
  std::string lastLine;
  ULONG lastSecond = 0xFFFFFFFFu;
  for (;;) {
    const int key = keys.Next(100);
    if (key == 'q' || InterruptScope::Interrupted()) break;
    ULONG position = 0;
    playlist->GetPosition(&position);
    const ULONG reading = playlist->GetLong(AttrCurrentTrackIndex);
    if (reading != shown && reading < trackCount && position < lastPosition) shown = reading;
    lastPosition = position;
    const ULONG length = lengths[shown];
    if (key == ' ') {
      paused ? playlist->Resume() : playlist->Pause();
      paused = !paused;
    } else if (key == 'n') {
      playlist->Next();
    } else if (key == 'p') {
      playlist->Previous();
    } else if (key == 'R' || key == 'L') {
      const ULONG step = 10 * kBlocksPerSecond;
      playlist->Move(key == 'R' ? std::min(position + step, length) : position > step ? position - step : 0);
    }
    // The state is read before the line is shown, so even a playlist that ends before the first
    // look shows its line once.
    const bool ended = !paused && playlist->GetLong(AttrPlaylistState) == 14;
    const std::string line = "track " + std::to_string(shown + 1) + "/" + std::to_string(trackCount) + "  " +
                             Time(position) + " / " + Time(length) + (paused ? "  paused" : "");
    if (keys.Interactive()) {
      if (line != lastLine) std::printf("\r%-60s", line.c_str());
      std::fflush(stdout);
    } else if (position / kBlocksPerSecond != lastSecond || line != lastLine) {
      // Plain lines: one a second of what was played.
      if (position / kBlocksPerSecond != lastSecond) std::printf("%s\n", line.c_str());
      lastSecond = position / kBlocksPerSecond;
    }
    lastLine = line;
    if (ended) break;
  }
  if (keys.Interactive()) std::printf("\n");
  std::fflush(stdout);
}

int RunPlay(const std::vector<std::string>& args) {
  if (WantsHelp(args)) {
    std::printf("%s\n", FindSubcommand("audio", "play")->help);
    return 0;
  }
  PlayPlan plan;
  std::string error;
  if (!ParsePlayArgs(args, &plan, &error)) return Usage(error);
  if (plan.output) setenv(plat::kWaveOutEnvironment, OutputForProcess(*plan.output).c_str(), 1);
  const std::optional<plat::WaveOutChoice> choice = plat::CurrentWaveOutChoice();
  if (!choice) return ReportFailure("audio play: the wave output named in the settings is unknown", BO_E_WAVEOUT);
  // The playlist opens the device on its own thread and reports nothing to its client, so a
  // device that does not open is found here first (a WAV file is checked once it should be there).
  if (choice->backend != plat::WaveOutBackend::Wav) {
    constexpr plat::WAVEFORMATEX kCdFormat{plat::WAVE_FORMAT_PCM, kChannels, kSampleRate, kSampleRate * 4, 4, 16, 0};
    plat::HWAVEOUT device = nullptr;
    if (plat::waveOutOpen(&device, plat::WAVE_MAPPER, &kCdFormat, nullptr, 0) != plat::MMSYSERR_NOERROR) {
      return ReportFailure("audio play: the wave output does not open", BO_E_WAVEOUT);
    }
    plat::waveOutClose(device);
  }

  // The tracks go into the library's audio layout, which makes the playlist, when it is served
  // and makes playlists (an empty layout then answers anything but "not done here"). Otherwise
  // the tracks are this client's own, in a plain list that is their layout too.
  InterfacePtr<IAudioLayout> layout;
  InterfacePtr<IAudioTrackList> list;
  if (BoCreate<IAudioLayout>(CLSID_AudioLayout2, layout.Put()) == BO_OK && layout) {
    InterfacePtr<IPlaylist> probe;
    if (layout->CreatePlaylist(probe.Put()) == BO_E_NOTIMPLEMENTED || list.QueryFrom(layout.Get()) != BO_OK) {
      layout = nullptr;
    }
  }
  for (const RenderTrackSpec& spec : plan.tracks) {
    if (spec.overlap && !layout) return Usage("--overlap needs the library's audio layout");
  }
  InterfacePtr<CTrackListOwner> owner;
  if (HRESULT hr = MakeObject<CTrackListOwner>(owner.Put()); hr != BO_OK) return ReportFailure("audio play", hr);
  RenderHooks hooks;
  auto make = [&](auto addSource, IAudioTrack** out) -> HRESULT {
    InterfacePtr<CAudioTrack> track;
    if (HRESULT hr = MakeObject<CAudioTrack>(track.Put()); hr != BO_OK) return hr;
    track->SetLayout(static_cast<IAudioLayoutInternal*>(owner.Get()));
    InterfacePtr<IAudioSource> source;
    if (HRESULT hr = addSource(track.Get(), source.Put()); hr != BO_OK) return hr;
    if (HRESULT hr = InterfacePtr<IAudioStreamList>(track)->Insert(0, source.Get()); hr != BO_OK) return hr;
    *out = InterfacePtr<IAudioTrack>(track).Detach();
    return BO_OK;
  };
  // A track the layout made goes to the end of its list.
  auto inLayout = [&](HRESULT made, InterfacePtr<IAudioTrack>& track, IAudioTrack** out) {
    if (made == BO_OK) made = list->Insert(0xFFFFFFFFu, track.Get());
    if (made == BO_OK) *out = track.Detach();
    return made;
  };
  hooks.makeFileTrack = [&](const std::u16string& path, IAudioTrack** out) {
    if (layout) {
      InterfacePtr<IAudioTrack> track;
      return inLayout(layout->CreateTrack(track.Put(), path.c_str()), track, out);
    }
    return make([&](CAudioTrack* t, IAudioSource** s) { return t->AddSourceFromFile(path.c_str(), s); }, out);
  };
  hooks.makeCdTrack = [&](char16_t drive, ULONG number, IAudioTrack** out) {
    if (layout) {
      InterfacePtr<IAudioTrack> track;
      return inLayout(layout->CreateCdTrack(track.Put(), drive, number), track, out);
    }
    return make([&](CAudioTrack* t, IAudioSource** s) { return t->AddSourceFromCdTrack(drive, number, s); }, out);
  };
  hooks.wire = [&](const std::vector<IAudioTrack*>&) -> HRESULT {
    InterfacePtr<IAudioLayoutInternal> internal;
    return layout && internal.QueryFrom(layout.Get()) == BO_OK ? internal->Update() : BO_OK;
  };
  RenderFailure failure;
  std::vector<InterfacePtr<IAudioTrack>> made;
  if (HRESULT hr = MakeRenderTracks(plan.tracks, hooks, layout ? &made : &owner->tracks, &failure); hr != BO_OK) {
    return ReportFailure("audio play: " + failure.what, hr);
  }
  const std::vector<InterfacePtr<IAudioTrack>>& tracks = layout ? made : owner->tracks;
  // Each track's chain, made now, so a track that cannot play is reported before playing.
  std::vector<ULONG> lengths;
  for (size_t i = 0; i < tracks.size(); ++i) {
    InterfacePtr<IAudioSource> out;
    ULONG length = 0;
    HRESULT hr = tracks[i]->GetOutputStream(out.Put());
    if (hr == BO_OK) hr = out->GetLength(&length);
    if (hr != BO_OK) return ReportFailure("audio play: track " + plan.tracks[i].source, hr);
    lengths.push_back(length);
  }

  InterfacePtr<IPlaylist> playlist;
  HRESULT created = layout ? layout->CreatePlaylist(playlist.Put()) : CreatePlaylist(owner.Get(), playlist.Put());
  if (created != BO_OK) return ReportFailure("audio play", created);
  playlist->SetBool(AttrContinuousPlay, plan.continuous);
  if (HRESULT hr = playlist->Play(plan.start - 1, 0); hr != BO_OK) return ReportFailure("audio play", hr);
  PlayThrough(playlist.Get(), lengths, plan.start - 1);
  // The device closes with the playlist; a WAV file is put in place then.
  playlist->Stop();
  playlist = nullptr;
  owner->ReleaseTracks();
  if (choice->backend == plat::WaveOutBackend::Wav && !std::filesystem::exists(choice->device)) {
    return ReportFailure("audio play: the WAV file " + choice->device + " was not written", BO_E_WAVEOUT);
  }
  return 0;
}

}  // namespace
