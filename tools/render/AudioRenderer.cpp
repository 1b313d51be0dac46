/*
 * Turns the words of a render command into a plan, and the plan into one WAV file. ParseRenderArgs
 * takes the plan-wide options itself and hands the other words to ParseTrackArg, which attaches
 * each option to the last track in the list. RenderTracks has MakeRenderTracks build and wire the
 * tracks through the hooks, then pulls each chosen output stream through one buffer into a
 * replacement file. Order matters twice: overlap values are set after wiring, and the header is
 * written again with the real length before the commit. While rendering, a failure travels up as a
 * result code, with the failing step in RenderFailure.
 */
#include "AudioRenderer.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "WavHeader.h"
#include "audio/AudioUnits.h"
#include "platform/FileApi.h"
#include "platform/Paths.h"
#include "platform/Text.h"
#include "runtime/AttributeIds.h"
#include "runtime/ResultCodes.h"

namespace {

constexpr ULONG kMaxBlocksPerRead = 75 * 60;  // one minute a read at most
constexpr size_t kWavHeaderBytes = 44;
// The RIFF size field is 32 bits wide and counts 36 header bytes besides the samples, so the
// samples get 36 bytes less.
constexpr ULONGLONG kMaxWavData = 0xFFFFFFFFull - 36;

// Plain decimal digits only: the loop refuses the signs and spaces strtoull would accept. Ten
// characters cannot overflow the 64-bit result, so the range test is exact: 4294967295 passes,
// 4294967296 fails.
bool ParseULong(const std::string& text, ULONG* value) {
  if (text.empty() || text.size() > 10) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  unsigned long long v = std::strtoull(text.c_str(), nullptr, 10);
  if (v > 0xFFFFFFFFull) return false;
  *value = static_cast<ULONG>(v);
  return true;
}

// "A" or "A:B"; B defaults to fallback.
bool ParsePair(const std::string& text, ULONG fallback, std::pair<ULONG, ULONG>* out) {
  size_t colon = text.find(':');
  ULONG a = 0, b = fallback;
  // Without a colon, substr takes the whole text. "150" gives 150 and the fallback; "150:" and
  // ":150" fail, since ParseULong refuses an empty half.
  if (!ParseULong(text.substr(0, colon), &a)) return false;
  if (colon != std::string::npos && !ParseULong(text.substr(colon + 1), &b)) return false;
  *out = {a, b};
  return true;
}

bool ParseDouble(const std::string& text, double* out) {
  if (text.empty()) return false;
  char* end = nullptr;
  *out = std::strtod(text.c_str(), &end);
  // The whole text must be used up, so "1.5x" fails; "inf" and "nan" parse but are not finite.
  // *out is written even on failure.
  return end && *end == '\0' && std::isfinite(*out);
}

// "D:3" or "D3": a CD track of a drive.
bool ParseCdTrack(const std::string& text, char16_t* drive, ULONG* number) {
  // A path such as "D:\a.wav" passes this line but fails the number parse below, so
  // MakeRenderTracks treats it as a file.
  if (text.size() < 3 || text[1] != ':' || !std::isalpha(static_cast<unsigned char>(text[0]))) return false;
  if (!ParseULong(text.substr(2), number) || *number == 0) return false;
  *drive = static_cast<char16_t>(std::toupper(static_cast<unsigned char>(text[0])));
  return true;
}

std::u16string WindowsPathOf(const std::string& host) {
  std::error_code error;
  return plat::ToWindowsPath(std::filesystem::absolute(host, error).string());
}

// A null object gives an empty pointer; callers test the pointer and choose the error code
// themselves.
template <class I, class Src>
InterfacePtr<I> As(Src* object) {
  InterfacePtr<I> out;
  if (object) out.QueryFrom(object);
  return out;
}

// Hands the code back so that a caller records the step and returns in one statement. A null
// failure drops the text but keeps the code.
HRESULT Fail(RenderFailure* failure, std::string what, HRESULT code) {
  if (failure) *failure = {std::move(what), code};
  return code;
}

// Adds the effect first and then asks it for the interface that sets its values; if that query
// fails, the effect has already been added to the track.
template <class I>
HRESULT AddEffect(IAudioTrack* track, ULONG kind, InterfacePtr<I>* out) {
  InterfacePtr<IAudioEffect> effect;
  if (HRESULT hr = track->AddEffect(kind, effect.Put()); hr != BO_OK) return hr;
  return out->QueryFrom(effect.Get());
}

// Applies the options in a fixed order whatever their order on the command line: appended sources,
// texts, trim, fade, gap, gain, overlap. The first failure ends it and leaves the track partly set
// up.
HRESULT SetUp(IAudioTrack* track, const RenderTrackSpec& spec, RenderFailure* failure) {
  const std::string name = "track " + spec.source;
  for (const std::string& append : spec.appends) {
    InterfacePtr<IAudioSource> source;
    HRESULT hr = track->AddSourceFromFile(WindowsPathOf(append).c_str(), source.Put());
    if (hr == BO_OK) {
      auto list = As<IAudioStreamList>(track);
      hr = list ? list->Insert(0xFFFFFFFFu, source.Get()) : E_NOINTERFACE;
    }
    // One merge effect goes in for each appended source, so two --append options add two.
    if (hr == BO_OK) hr = track->AddEffect(kEffectMerge, nullptr);
    if (hr != BO_OK) return Fail(failure, name + ": --append " + append, hr);
  }
  auto text = As<IAttributeContainer>(track);
  const std::pair<ULONG, const std::optional<std::string>*> texts[] = {
      {ATTR_TITLE, &spec.title}, {ATTR_ARTIST_PERFORMER, &spec.performer}, {ATTR_ISRC, &spec.isrc}};
  for (auto [id, value] : texts) {
    // Tests whether the option was given, not whether its text is empty: --title "" still sets an
    // empty title. A track without the attribute interface fails only when some text was asked
    // for.
    if (!*value) continue;
    HRESULT hr = text ? text->SetString(id, plat::Utf8ToUtf16(**value).c_str()) : E_NOINTERFACE;
    if (hr != BO_OK) return Fail(failure, name + ": CD-Text", hr);
  }
  if (spec.trim) {
    InterfacePtr<ITruncateEffect> trim;
    HRESULT hr = AddEffect(track, kEffectTruncate, &trim);
    if (hr == BO_OK) hr = trim->SetStartTrim(spec.trim->first);
    if (hr == BO_OK) hr = trim->SetEndTrim(spec.trim->second);
    if (hr != BO_OK) return Fail(failure, name + ": --trim", hr);
  }
  // The curve and the exponent are applied only inside this branch, so --curve or --exponent
  // without --fade changes nothing.
  if (spec.fade) {
    InterfacePtr<IFadeInFadeOut> fade;
    HRESULT hr = AddEffect(track, kEffectFade, &fade);
    if (hr == BO_OK) hr = fade->SetCurveType(spec.curve);
    if (hr == BO_OK && spec.exponent) hr = fade->SetExponent(*spec.exponent);
    if (hr == BO_OK) hr = fade->SetFadeInLength(spec.fade->first);
    if (hr == BO_OK) hr = fade->SetFadeOutLength(spec.fade->second);
    if (hr != BO_OK) return Fail(failure, name + ": --fade", hr);
  }
  if (spec.gap) {
    InterfacePtr<IGapEffect> gap;
    HRESULT hr = AddEffect(track, kEffectGap, &gap);
    if (hr == BO_OK) hr = gap->SetLeadingGap(spec.gap->first);
    if (hr == BO_OK) hr = gap->SetTrailingGap(spec.gap->second);
    if (hr != BO_OK) return Fail(failure, name + ": --gap", hr);
  }
  if (spec.gain) {
    InterfacePtr<INormalization> gain;
    HRESULT hr = AddEffect(track, kEffectNormalization, &gain);
    if (hr == BO_OK) hr = gain->SetFactor(*spec.gain);
    if (hr != BO_OK) return Fail(failure, name + ": --gain", hr);
  }
  if (spec.overlap) {
    InterfacePtr<IOverlapEffect> overlap;  // its values come once every track is in
    if (HRESULT hr = AddEffect(track, kEffectOverlap, &overlap); hr != BO_OK) return Fail(failure, name + ": --overlap", hr);
  }
  return BO_OK;
}

// Writes the low byte first whatever the host's byte order: 44100 (0xAC44) becomes 44 AC 00 00.
void PutU32(BYTE* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<BYTE>(v >> (8 * i));
}
void PutU16(BYTE* p, uint16_t v) {
  p[0] = static_cast<BYTE>(v);
  p[1] = static_cast<BYTE>(v >> 8);
}

// The size at offset 4 leaves out the first 8 of the 44 bytes, hence 36 plus the data. The caller
// must keep dataBytes within kMaxWavData, or the casts to 32 bits cut it. RenderTracks calls this
// twice, first with 0 to reserve the space.
std::vector<BYTE> WavHeader(ULONGLONG dataBytes) {
  std::vector<BYTE> h(kWavHeaderBytes);
  std::memcpy(h.data(), "RIFF", 4);
  PutU32(&h[4], static_cast<uint32_t>(36 + dataBytes));
  std::memcpy(&h[8], "WAVEfmt ", 8);
  PutU32(&h[16], 16);
  PutU16(&h[20], 1);  // PCM
  PutU16(&h[22], kChannels);
  PutU32(&h[24], kSampleRate);
  PutU32(&h[28], kSampleRate * kChannels * (kBitsPerSample / 8));
  PutU16(&h[32], kChannels * (kBitsPerSample / 8));
  PutU16(&h[34], kBitsPerSample);
  std::memcpy(&h[36], "data", 4);
  PutU32(&h[40], static_cast<uint32_t>(dataBytes));
  return h;
}

// Folds every platform error into one result code; 0 stays success.
HRESULT FileFailure(DWORD error) { return error == 0 ? BO_OK : BO_E_WRITEFAILED; }

}  // namespace

TrackArg ParseTrackArg(const std::vector<std::string>& args, size_t* at, std::vector<RenderTrackSpec>* tracks,
                       std::string* error) {
  // A reference into the caller's index, so stepping over a value here moves the caller's loop
  // too. The word a stays bound to the option itself, and messages after ++i still name it.
  size_t& i = *at;
  const std::string& a = args[i];
  // Checks only that another word exists. A value that looks like an option is taken as it is:
  // "--title --gain" sets the title "--gain".
  auto need = [&](const std::string& option) {
    if (i + 1 < args.size()) return true;
    *error = option + " needs a value";
    return false;
  };
  RenderTrackSpec* current = tracks->empty() ? nullptr : &tracks->back();
  auto trackOption = [&]() {
    if (current) return true;
    *error = a + " belongs after a TRACK";
    return false;
  };
  if (a == "--title" || a == "--performer" || a == "--isrc") {
    if (!trackOption() || !need(a)) return TrackArg::kError;
    // A repeated option replaces the earlier value, whereas --append adds to its list.
    auto& field = a == "--title" ? current->title : a == "--performer" ? current->performer : current->isrc;
    field = args[++i];
  } else if (a == "--append") {
    if (!trackOption() || !need(a)) return TrackArg::kError;
    current->appends.push_back(args[++i]);
  } else if (a == "--trim" || a == "--fade" || a == "--gap" || a == "--overlap") {
    if (!trackOption() || !need(a)) return TrackArg::kError;
    std::pair<ULONG, ULONG> value;
    // The second number falls back to 0: "--trim 150" trims 150 blocks at the start and none at
    // the end.
    if (!ParsePair(args[++i], 0, &value)) {
      *error = a + " needs blocks as N or N:M";
      return TrackArg::kError;
    }
    if (a == "--trim") current->trim = value;
    if (a == "--fade") current->fade = value;
    if (a == "--gap") current->gap = value;
    if (a == "--overlap") current->overlap = value;
  } else if (a == "--curve") {
    if (!trackOption() || !need(a)) return TrackArg::kError;
    const std::string& v = args[++i];
    if (v != "linear" && v != "eqpower") {
      *error = "--curve is linear or eqpower";
      return TrackArg::kError;
    }
    current->curve = v == "eqpower" ? 1 : 0;
  } else if (a == "--exponent" || a == "--gain") {
    if (!trackOption() || !need(a)) return TrackArg::kError;
    double value = 0;
    if (!ParseDouble(args[++i], &value) || value < 0) {
      *error = a + " needs a number";
      return TrackArg::kError;
    }
    (a == "--gain" ? current->gain : current->exponent) = value;
  } else if (a.size() > 1 && a[0] == '-') {
    // Neither the index nor the list has changed here, so the caller can still try the word
    // itself. A lone "-" does not reach this branch and becomes a track source.
    return TrackArg::kNotTrack;
  } else {
    tracks->push_back({});
    tracks->back().source = a;
  }
  return TrackArg::kTaken;
}

// The comma expressions store the message and then return false. Only the last track needs the
// overlap test, as every earlier one has a successor.
bool CheckTrackSpecs(const std::vector<RenderTrackSpec>& tracks, std::string* error) {
  if (tracks.empty()) return *error = "no TRACK given", false;
  if (!tracks.back().overlap) return true;
  return *error = "--overlap of the last track has no next track", false;
}

// Plan options may stand between a track and its own options, as they leave the track list alone:
// "a.wav -o out.wav --trim 150" still trims a.wav.
bool ParseRenderArgs(const std::vector<std::string>& args, RenderPlan* plan, std::string* error) {
  *plan = {};
  auto need = [&](size_t i, const std::string& option) {
    if (i + 1 < args.size()) return true;
    *error = option + " needs a value";
    return false;
  };
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "-o" || a == "--output") {
      if (!need(i, a)) return false;
      plan->output = args[++i];
    } else if (a == "--track") {
      ULONG k = 0;
      if (!need(i, a) || !ParseULong(args[++i], &k) || k == 0) return *error = "--track needs a number from 1", false;
      plan->track = k;
    } else if (a == "--blocks") {
      ULONG n = 0;
      if (!need(i, a) || !ParseULong(args[++i], &n) || n == 0 || n > kMaxBlocksPerRead) {
        return *error = "--blocks needs a number from 1 to " + std::to_string(kMaxBlocksPerRead), false;
      }
      plan->blocksPerRead = n;
    } else {
      TrackArg taken = ParseTrackArg(args, &i, &plan->tracks, error);
      if (taken == TrackArg::kError) return false;
      if (taken == TrackArg::kNotTrack) return *error = "unknown option " + a, false;
    }
  }
  if (plan->output.empty()) return *error = "-o OUT.wav is required", false;
  if (!CheckTrackSpecs(plan->tracks, error)) return false;
  // Checked after the loop because --track may come before the tracks it counts.
  if (plan->track && *plan->track > plan->tracks.size()) return *error = "--track is beyond the tracks given", false;
  return true;
}

// Works in two passes around the wiring, since an overlap concerns a track and its successor. On
// failure *out keeps the tracks finished so far.
HRESULT MakeRenderTracks(const std::vector<RenderTrackSpec>& specs, const RenderHooks& hooks,
                         std::vector<InterfacePtr<IAudioTrack>>* out, RenderFailure* failure) {
  std::vector<InterfacePtr<IAudioTrack>>& tracks = *out;
  tracks.clear();
  std::vector<IAudioTrack*> raw;
  for (const RenderTrackSpec& spec : specs) {
    // A WAV file cut short decodes as the shorter track it now is: said before it is used.
    std::vector<std::string> files = spec.appends;
    files.insert(files.begin(), spec.source);
    for (const std::string& file : files) {
      // CD sources such as "D:3" go through this check too, and give no warning unless a regular
      // file has that name.
      if (auto shortfall = CutShortWav(file))
        std::fprintf(stderr, "tallowmere: warning: %s\n", CutShortWarning(file, *shortfall).c_str());
    }
    InterfacePtr<IAudioTrack> track;
    char16_t drive = 0;
    ULONG number = 0;
    HRESULT hr = ParseCdTrack(spec.source, &drive, &number) ? hooks.makeCdTrack(drive, number, track.Put())
                                                             : hooks.makeFileTrack(WindowsPathOf(spec.source), track.Put());
    // A maker that reports success but hands over no track counts as not found, so SetUp gets a
    // real pointer.
    if (hr == BO_OK && !track) hr = BO_E_NOTFOUND;
    if (hr != BO_OK) return Fail(failure, spec.source, hr);
    if (hr = SetUp(track.Get(), spec, failure); hr != BO_OK) return hr;
    // The raw pointer is taken before the move empties track. It does not own the object; the
    // entry in tracks keeps it alive for the wiring.
    raw.push_back(track.Get());
    tracks.push_back(std::move(track));
  }
  // The wire hook is optional; without one this step counts as done.
  if (HRESULT hr = hooks.wire ? hooks.wire(raw) : BO_OK; hr != BO_OK) return Fail(failure, "overlaps", hr);
  for (size_t i = 0; i < specs.size(); ++i) {
    const auto& overlap = specs[i].overlap;
    if (!overlap) continue;
    InterfacePtr<IAudioEffect> effect;
    InterfacePtr<IOverlapEffect> values;
    HRESULT hr = tracks[i]->FindEffect(kEffectOverlap, effect.Put());
    if (hr == BO_OK) hr = values.QueryFrom(effect.Get());
    if (hr == BO_OK) hr = values->SetOverlap(overlap->first, overlap->second);
    if (hr != BO_OK) return Fail(failure, "track " + specs[i].source + ": --overlap does not fit", hr);
  }
  return BO_OK;
}

HRESULT RenderTracks(const RenderPlan& plan, const RenderHooks& hooks, RenderFailure* failure) {
  std::vector<InterfacePtr<IAudioTrack>> tracks;
  if (HRESULT hr = MakeRenderTracks(plan.tracks, hooks, &tracks, failure); hr != BO_OK) return hr;

  std::vector<InterfacePtr<IAudioSource>> outputs;
  ULONGLONG total = 0;
  for (size_t i = 0; i < tracks.size(); ++i) {
    // --track selects only what is written. The other tracks are still made and wired, so the
    // chosen one keeps its overlaps with its neighbours.
    if (plan.track && *plan.track != i + 1) continue;
    InterfacePtr<IAudioSource> out;
    ULONG length = 0;
    HRESULT hr = tracks[i]->GetOutputStream(out.Put());
    if (hr == BO_OK) hr = out->GetLength(&length);
    if (hr != BO_OK) return Fail(failure, "track " + plan.tracks[i].source, hr);
    total += length;
    outputs.push_back(std::move(out));
  }
  // Tested before the output is begun, so a plan that is too long fails without touching the
  // target.
  if (total * kAudioBlockBytes > kMaxWavData) return Fail(failure, "output longer than a WAV file holds", BO_E_INVALIDARG);

  plat::FileReplacement file;
  const std::u16string target = WindowsPathOf(plan.output);
  if (DWORD error = file.Begin(target); error != 0) return Fail(failure, plan.output, FileFailure(error));
  // Holds the place of the header; the data length is known only after the last read.
  std::vector<BYTE> header = WavHeader(0);
  if (DWORD error = file.File().Write(header.data(), header.size()); error != 0) return Fail(failure, plan.output, FileFailure(error));
  std::vector<BYTE> buffer(static_cast<size_t>(plan.blocksPerRead) * kAudioBlockBytes);
  ULONGLONG written = 0;
  for (size_t i = 0; i < outputs.size(); ++i) {
    IAudioSource* out = outputs[i].Get();
    if (HRESULT hr = out->Open(); hr != BO_OK) return Fail(failure, "opening a track", hr);
    bool end = false;
    HRESULT hr = BO_OK;
    while (!end) {
      // Goes in as the room in the buffer and comes back as the blocks read, so it is set afresh
      // each round.
      ULONG count = plan.blocksPerRead;
      if ((hr = out->Read(buffer.data(), &count, &end)) != BO_OK) break;
      // Keeps the write inside the buffer should a source report more than was asked for.
      count = std::min(count, plan.blocksPerRead);
      // A source that returns nothing without setting end would otherwise loop forever; this track
      // then ends as a success. Blocks that arrive together with end are still written, as the
      // flag is tested at the top.
      if (count == 0) break;
      if (DWORD error = file.File().Write(buffer.data(), static_cast<size_t>(count) * kAudioBlockBytes); error != 0) {
        hr = FileFailure(error);
        break;
      }
      written += count;
      if (hooks.progress) hooks.progress(written, total);
    }
    // Reached from every exit of the loop, so an opened source is closed after a failure too.
    out->Close();
    if (hr != BO_OK) return Fail(failure, "reading a track", hr);
  }
  // Uses the blocks actually written, not the announced total, so the header fits the data even
  // when a source ends early.
  header = WavHeader(written * kAudioBlockBytes);
  DWORD error = file.File().Seek(0, plat::SeekOrigin::Begin);
  if (error == 0) error = file.File().Write(header.data(), header.size());
  // Comes last and only if the header went in; every earlier return leaves the replacement
  // uncommitted.
  if (error == 0) error = file.Commit();
  if (error != 0) return Fail(failure, plan.output, FileFailure(error));
  return BO_OK;
}
