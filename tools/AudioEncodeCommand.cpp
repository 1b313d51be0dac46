// tallowmere audio encoders | audio encode: the writers of the codec module as the library's
// encoder collection describes them, and tracks encoded into files through its encoders.
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "Command.h"
#include "audio/AudioEncoderInterfaces.h"
#include "audio/AudioLayoutInterface.h"
#include "platform/Paths.h"
#include "render/AudioRenderer.h"
#include "platform/Text.h"
#include "runtime/AllocatorBlock.h"
#include "runtime/AttributeContainerConcreate.h"
#include "runtime/AttributeIds.h"
#include "runtime/ClassIds.h"
#include "runtime/InterfacePtr.h"
#include "runtime/MakeObject.h"
#include "runtime/ObjectRuntime.h"
#include "runtime/PrivateAttributeIds.h"
#include "runtime/ReadAttribute.h"
#include "runtime/ResultCodes.h"

namespace {

// Lists the codec module's writers with the formats they offer, and encodes audio files and CD
// tracks with one of them. The arguments become one ordered job list, where a job is either a
// drive with a track number or an index into the audio file specs. Audio files are first made into
// tracks of one layout and encoded from there by that index, while CD tracks go to the encoder by
// drive letter. Each job gets its own encoder and a progress wait; a cancel ends the loop.
int RunEncoders(const std::vector<std::string>& args);
int RunEncode(const std::vector<std::string>& args);

// Registered under audio, so RunAudio finds it through FindSubcommand and passes on the arguments
// after the name.
const SubcommandRegistrar kEncoders{
    {"audio", "encoders",
     "usage: tallowmere audio encoders\n"
     "  Lists the writers of the codec module: each one's number, name and file extension, then\n"
     "  what it can make: channels, sample rates, sample sizes, whether it has a variable bit\n"
     "  rate, and the bit rates (bits per second) of each channels/rate/size in cbr or vbr.",
     &RunEncoders}};
// The options listed first here are the branches of ParseEncode, and the two have to be kept in
// step; the track options are parsed by ParseTrackArg.
const SubcommandRegistrar kEncode{
    {"audio", "encode",
     "usage: tallowmere audio encode --writer N|NAME [--channels C] [--rate HZ] [--bits B] [--bitrate BPS] [--vbr]\n"
     "                               (-o FILE | --output-dir DIR) TRACK [TRACK OPTIONS]...\n"
     "  Encodes each TRACK, an audio file or LETTER:N (track N, from 1, of the disc in that drive), into a file\n"
     "  through the writer N (from 'audio encoders') or of that name. The format asked for is C\n"
     "  channels (2), HZ (44100), B bits (16) at BPS bits per second (default: the first bit rate\n"
     "  the writer lists for them), constant or with --vbr variable; the nearest the writer has is\n"
     "  used. -o names the file of a single track; --output-dir DIR writes TrackNN (a CD track) or\n"
     "  the audio file's own name plus the writer's extension there. A CD track's CD-Text title and\n"
     "  performer become its tags. Audio files are read through the library's audio layout, as a\n"
     "  disc would get them, and take the track options of 'audio render' after them (--append,\n"
     "  --trim, --fade, --curve, --exponent, --gap, --gain, --overlap, --title, --performer, --isrc):\n"
     "  the file holds what the track's chain gives, with its --title and --performer as tags.\n"
     "  A file appears under its name only when it is whole; Ctrl-C cancels.",
     &RunEncode}};


int Usage(const std::string& message) {
  return SubcommandUsageError("audio", "encode", message);
}

std::string Narrow(const std::u16string& text) { return plat::Utf16ToUtf8(text); }

// A list method's values.
using ListMethod = HRESULT (IEncoderProperty::*)(ULONG*, ULONG**);
// One body serves the getters for channels, rates, sizes and VBR values, which share a signature.
// The values are copied into a vector, because the block belongs to AllocatorBlock and ends with
// it. A failed call and an empty list look the same to the caller.
std::vector<ULONG> List(IEncoderProperty* property, ListMethod method) {
  ULONG count = 0;
  AllocatorBlock<ULONG> list(property);
  if ((property->*method)(&count, list.Put()) != BO_OK || !list) return {};
  return {list.Get(), list.Get() + count};
}

// Separate from List because GetBitRates also takes the format. On an empty result RunEncoders
// skips the line, and RunEncode gives up choosing a default bit rate.
std::vector<ULONG> BitRates(IEncoderProperty* property, ULONG channels, ULONG rate, ULONG bits, bool variable) {
  ULONG count = 0;
  AllocatorBlock<ULONG> list(property);
  if (property->GetBitRates(channels, rate, bits, variable ? 1 : 0, &count, list.Put()) != BO_OK || !list) return {};
  return {list.Get(), list.Get() + count};
}

// Puts a space before each value, the first included, so the format strings have none after their
// colon and an empty list leaves nothing behind it.
std::string Joined(const std::vector<ULONG>& values) {
  std::string text;
  for (ULONG v : values) text += " " + std::to_string(v);
  return text;
}

// A failed call gives an empty text. RunEncode appends the extension directly to the file name, so
// the dot has to be part of the writer's text.
std::u16string WriterText(IEncoderProperty* property, bool extension) {
  AllocatorBlock<char16_t> text(property);
  HRESULT hr = extension ? property->GetWriterString3(text.Put()) : property->GetWriterString1(text.Put());
  return hr == BO_OK && text ? std::u16string(text.Get()) : std::u16string();
}

// Initialize yields the number of writers, so it has to come before GetItem is used; item numbers
// run from 0 to count - 1. Success without an object becomes BO_E_NOTFOUND before anything is
// called through it.
HRESULT OpenCollection(InterfacePtr<IAudioEncoderCollection>* collection, ULONG* count) {
  HRESULT hr = BoCreate<IAudioEncoderCollection>(CLSID_AudioEncoderCollection, collection->Put());
  if (hr == BO_OK && !*collection) hr = BO_E_NOTFOUND;
  if (hr == BO_OK) hr = (*collection)->Initialize(count);
  return hr;
}

int RunEncoders(const std::vector<std::string>& args) {
  if (!args.empty()) return Usage("audio encoders takes no arguments");
  InterfacePtr<IAudioEncoderCollection> collection;
  ULONG count = 0;
  if (HRESULT hr = OpenCollection(&collection, &count); hr != BO_OK) {
    return ReportFailure("audio encoders: the encoders are not available (run 'tallowmere register')", hr);
  }
  if (count == 0) std::printf("no writers\n");
  for (ULONG i = 0; i < count; ++i) {
    InterfacePtr<IEncoderProperty> property;
    if (HRESULT hr = collection->GetItem(i, property.Put()); hr != BO_OK) return ReportFailure("audio encoders", hr);
    // i is the number --writer takes, since FindWriter uses it as the same index into the
    // collection.
    std::printf("%u: %s (%s)\n", i, Narrow(WriterText(property.Get(), false)).c_str(),
                Narrow(WriterText(property.Get(), true)).c_str());
    auto channels = List(property.Get(), &IEncoderProperty::GetChannelCounts);
    auto rates = List(property.Get(), &IEncoderProperty::GetSampleRates);
    auto sizes = List(property.Get(), &IEncoderProperty::GetSampleSizes);
    std::printf("  channels:%s\n  sample rates:%s\n  sample sizes:%s\n  vbr: %s\n", Joined(channels).c_str(),
                Joined(rates).c_str(), Joined(sizes).c_str(),
                List(property.Get(), &IEncoderProperty::GetVbrValues).empty() ? "no" : "yes");
    for (ULONG c : channels) {
      for (ULONG r : rates) {
        for (ULONG b : sizes) {
          for (bool variable : {false, true}) {
            auto bitRates = BitRates(property.Get(), c, r, b, variable);
            // A combination without bit rates is left out. A writer with 2 channel counts, 3 rates
            // and 1 size is asked 12 times, as cbr and as vbr for each of the 6 combinations.
            if (bitRates.empty()) continue;
            std::printf("  bit rates %u/%u/%u %s:%s\n", c, r, b, variable ? "vbr" : "cbr", Joined(bitRates).c_str());
          }
        }
      }
    }
  }
  return 0;
}

struct EncodeOptions {
  std::string writer;
  // A bitRate of 0 means none was asked for, and RunEncode takes the first one the writer lists;
  // --bitrate 0 has the same effect. The other defaults are the CD format.
  ULONG channels = 2, rate = 44100, bits = 16, bitRate = 0;
  bool variable = false;
  std::string output, outputDir;
  // An empty file marks a CD track: RunEncode tells the two sorts apart by that, not by drive.
  struct Track {
    char16_t drive = 0;  // a CD track: drive letter and number from 1
    ULONG number = 0;
    std::string file;    // else an audio file, made with the options of files[fileIndex]
    size_t fileIndex = 0;
  };
  // Keeps the order of the command line with both sorts mixed, while files holds the audio files
  // alone.
  std::vector<Track> tracks;
  std::vector<RenderTrackSpec> files;
};

// A new option field in RenderTrackSpec has to be added here too. CD tracks do not go through the
// layout, so an option missed by this test would be dropped silently. curve is a plain value whose
// unset state is 0.
bool HasTrackOptions(const RenderTrackSpec& spec) {
  return !spec.appends.empty() || spec.title || spec.performer || spec.isrc || spec.trim || spec.fade ||
         spec.curve != 0 || spec.exponent || spec.gap || spec.gain || spec.overlap;
}

std::optional<ULONG> Number(const std::string& text) {
  // With 9 digits at most, the largest value is 999999999, which fits a 32-bit ULONG and cannot
  // make stoul throw. Signs, spaces and an empty text give no value.
  if (text.empty() || text.size() > 9 || text.find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
  return static_cast<ULONG>(std::stoul(text));
}

// LETTER:N with N from 1.
std::optional<std::pair<char16_t, ULONG>> CdTrack(const std::string& text) {
  // Three characters are the least for a letter, a colon and a digit, and make text[1] valid to
  // read. d:3 gives D and 3, while C:song.wav has no number after the colon and so is not a CD
  // track.
  if (text.size() < 3 || text[1] != ':') return std::nullopt;
  char c = text[0];
  if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  auto number = Number(text.substr(2));
  if (c < 'A' || c > 'Z' || !number || *number == 0) return std::nullopt;
  return std::make_pair(static_cast<char16_t>(c), *number);
}

// Works in two passes: the first collects the tracks with their options into specs, the second
// sorts specs into CD tracks and audio files. Sorting has to wait, because a track's options
// follow it. error must come in empty, since the closing checks write to it and success is read
// from it.
bool ParseEncode(const std::vector<std::string>& args, EncodeOptions* o, std::string* error) {
  std::vector<RenderTrackSpec> specs;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    // Moves i onto the value and returns it. a is bound to the option's own element, so it still
    // names the option afterwards, as the messages in number need.
    auto value = [&]() -> const std::string* {
      if (i + 1 >= args.size()) {
        *error = a + " needs a value";
        return nullptr;
      }
      return &args[++i];
    };
    auto number = [&](ULONG* out) {
      const std::string* v = value();
      if (!v) return false;
      auto n = Number(*v);
      if (!n) {
        *error = a + ": not a number: " + *v;
        return false;
      }
      *out = *n;
      return true;
    };
    if (a == "--writer") {
      const std::string* v = value();
      if (!v) return false;
      o->writer = *v;
    } else if (a == "--channels") {
      if (!number(&o->channels)) return false;
    } else if (a == "--rate") {
      if (!number(&o->rate)) return false;
    } else if (a == "--bits") {
      if (!number(&o->bits)) return false;
    } else if (a == "--bitrate") {
      if (!number(&o->bitRate)) return false;
    } else if (a == "--vbr") {
      o->variable = true;
    } else if (a == "-o" || a == "--output") {
      const std::string* v = value();
      if (!v) return false;
      o->output = *v;
    } else if (a == "--output-dir") {
      const std::string* v = value();
      if (!v) return false;
      o->outputDir = *v;
    } else if (a.size() >= 3 && a[1] == ':' && Number(a.substr(2)) == 0u) {
      *error = "CD tracks count from 1: " + a;
      // D:0 has to be stopped here, because CdTrack does not accept it and it would pass on as the
      // name of an audio file. Text that is no number gives an empty optional, which does not
      // equal 0.
      return false;
    } else {
      // A TRACK or an option of the track before it, in the grammar of 'audio render'.
      TrackArg taken = ParseTrackArg(args, &i, &specs, error);
      if (taken == TrackArg::kError) return false;
      if (taken == TrackArg::kNotTrack) return *error = "unknown or incomplete option " + a, false;
    }
  }
  for (RenderTrackSpec& spec : specs) {
    if (auto track = CdTrack(spec.source)) {
      // CD tracks are encoded straight from the drive, not through the layout that applies these
      // options, so the options are refused rather than ignored.
      if (HasTrackOptions(spec)) return *error = "track options are for audio files: " + spec.source, false;
      o->tracks.push_back({track->first, track->second, {}, 0});
    } else {
      // files.size() is the place the spec is about to get. This line has to come before the move
      // below, which may leave spec.source empty.
      o->tracks.push_back({0, 0, spec.source, o->files.size()});
      o->files.push_back(std::move(spec));
    }
  }
  if (!o->files.empty() && !CheckTrackSpecs(o->files, error)) return false;
  // The first condition that applies gives the message. In the third, the two empty() results are
  // equal when neither output was given or when both were.
  if (o->writer.empty()) *error = "--writer is missing";
  else if (o->tracks.empty()) *error = "no TRACK given";
  else if (o->output.empty() == o->outputDir.empty()) *error = "give either -o FILE or --output-dir DIR";
  else if (!o->output.empty() && o->tracks.size() != 1) *error = "-o names the file of a single track";
  return error->empty();
}

// The item of the writer named by number or name (any case).
std::optional<ULONG> FindWriter(IAudioEncoderCollection* collection, ULONG count, const std::string& writer) {
  // Text that Number can read is taken as an item number and is not tried as a name. With 3
  // writers, 2 is the last one and 3 finds nothing.
  if (auto n = Number(writer)) return *n < count ? n : std::nullopt;
  for (ULONG i = 0; i < count; ++i) {
    InterfacePtr<IEncoderProperty> property;
    if (collection->GetItem(i, property.Put()) != BO_OK) continue;
    std::string name = Narrow(WriterText(property.Get(), false));
    // The lengths are compared first, because std::equal reads as many characters from writer as
    // name has.
    if (name.size() == writer.size() &&
        std::equal(name.begin(), name.end(), writer.begin(), [](char x, char y) { return tolower(x) == tolower(y); })) {
      return i;
    }
  }
  return std::nullopt;
}

// The tag block of a CD track: its CD-Text title and performer, the disc's title as the
// album, and its number.
InterfacePtr<IAttributeContainer> CdTrackTags(char16_t drive, ULONG number) {
  InterfacePtr<CAttributeContainerConcreate> tags;
  if (MakeObject<CAttributeContainerConcreate>(tags.Put()) != BO_OK) return {};
  // Set before the disc is opened, so the block carries the track number even if no drive, disc or
  // CD-Text can be read.
  tags->SetLong(ATTR_TRACK_NUMBER, number);
  InterfacePtr<IEngineRoot> root;
  InterfacePtr<IDevice> device;
  InterfacePtr<IDisc> disc;
  InterfacePtr<ITrack> track;
  // Each call needs the object from the one before it, and && stops at the first that fails.
  if (BoCreate<IEngineRoot>(CLSID_EngineRoot, root.Put()) == BO_OK && root &&
      root->GetDevice(drive, device.Put()) == BO_OK && device && device->GetDiscInfo(disc.Put()) == BO_OK && disc) {
    if (auto album = ReadString(disc.Get(), ATTR_TITLE)) tags->SetString(AttrCdTextExtraText1, album->c_str());
    // The disc's tracks are indexed from 0, while number counts from 1: D:3 reads item 2 and keeps
    // 3 as its tag.
    if (disc->GetInterface(ITrack::kIid, number - 1, track.PutVoid()) == BO_OK && track) {
      for (ULONG id : {ATTR_TITLE, ATTR_ARTIST_PERFORMER}) {
        if (auto text = ReadString(track.Get(), id)) tags->SetString(id, text->c_str());
      }
    }
  }
  return InterfacePtr<IAttributeContainer>(tags);
}

// The tag block of an audio file track: its --title and --performer; none without them.
InterfacePtr<IAttributeContainer> FileTrackTags(const RenderTrackSpec& spec) {
  InterfacePtr<CAttributeContainerConcreate> tags;
  // With neither text the returned pointer is empty, and RunEncode then passes a tag count of 0.
  // Either text alone is enough for a block.
  if ((!spec.title && !spec.performer) || MakeObject<CAttributeContainerConcreate>(tags.Put()) != BO_OK) return {};
  if (spec.title) tags->SetString(ATTR_TITLE, plat::Utf8ToUtf16(*spec.title).c_str());
  if (spec.performer) tags->SetString(ATTR_ARTIST_PERFORMER, plat::Utf8ToUtf16(*spec.performer).c_str());
  return InterfacePtr<IAttributeContainer>(tags);
}

// Follows the run to its end with a progress line; Ctrl-C asks it to stop.
HRESULT Follow(IProgress* progress, const std::string& label) {
  ProgressPrinter printer(label);
  bool cancelled = false;
  HRESULT status = BO_S_RUNNING;
  while ((status = progress->GetStatus(100)) == BO_S_RUNNING) {
    if (InterruptScope::Interrupted() && !cancelled) {
      // Sent once; the loop goes on until the run has really ended, so the caller gets its final
      // status.
      progress->Abort();
      cancelled = true;
    }
    InterfacePtr<IAttributeContainer> partial;
    // The position comes from partial entry 0, not from the progress object itself as in the burn.
    // Without such an entry the line stays as it was.
    if (progress->GetPartialProgress(0, partial.Put()) == BO_OK && partial) {
      printer.Update(partial->GetLong(ATTR_PROCESSED_LENGTH_IN_BLOCKS), partial->GetLong(ATTR_LENGTH_IN_BLOCKS));
    }
  }
  if (status == BO_OK) {
    // Fills the line up, since the last reading may have been taken before the end.
    printer.Update(1, 1);
    printer.Finish();
  }
  return status;
}

int RunEncode(const std::vector<std::string>& args) {
  EncodeOptions o;
  std::string error;
  if (!ParseEncode(args, &o, &error)) return Usage(error);
  InterfacePtr<IAudioEncoderCollection> collection;
  ULONG count = 0;
  if (HRESULT hr = OpenCollection(&collection, &count); hr != BO_OK) {
    return ReportFailure("audio encode: the encoders are not available (run 'tallowmere register')", hr);
  }
  auto item = FindWriter(collection.Get(), count, o.writer);
  if (!item) return Usage("no writer " + o.writer + " (see 'tallowmere audio encoders')");
  InterfacePtr<IEncoderProperty> property;
  if (HRESULT hr = collection->GetItem(*item, property.Put()); hr != BO_OK) return ReportFailure("audio encode", hr);
  // A bit rate named by the user skips this lookup, and with it the refusal of a format for which
  // the writer lists none.
  if (o.bitRate == 0) {
    auto rates = BitRates(property.Get(), o.channels, o.rate, o.bits, o.variable);
    if (rates.empty()) {
      return Usage("the writer has no " + std::string(o.variable ? "vbr" : "cbr") + " format of " +
                   std::to_string(o.channels) + " channels, " + std::to_string(o.rate) + " Hz, " +
                   std::to_string(o.bits) + " bits");
    }
    o.bitRate = rates.front();
  }
  const std::string extension = Narrow(WriterText(property.Get(), true));
  std::error_code ec;
  // The overload with ec returns false instead of throwing, so a path that cannot be examined is
  // reported as a missing folder.
  if (!o.outputDir.empty() && !std::filesystem::is_directory(o.outputDir, ec)) {
    return Usage("no such folder: " + o.outputDir);
  }
  if (!o.output.empty()) {
    // Made absolute so that there is a folder to test: the parent of a bare out.mp3 would be an
    // empty path.
    const std::filesystem::path out = std::filesystem::absolute(o.output, ec);
    if (std::filesystem::is_directory(out, ec)) return Usage(o.output + " is a folder; -o names the file to write");
    if (!std::filesystem::is_directory(out.parent_path(), ec)) return Usage("no such folder: " + out.parent_path().string());
  }

  // Audio files become tracks of a layout of the library, set up as 'audio render' sets them
  // up, whose engine tracks are encoded.
  InterfacePtr<IAudioLayout> layout;
  InterfacePtr<IAudioTrackList> list;
  std::vector<InterfacePtr<IAudioTrack>> made;
  // With CD tracks alone no layout is made and layout stays null; the branch further down that
  // uses it is for audio files.
  if (!o.files.empty()) {
    HRESULT hr = BoCreate<IAudioLayout>(CLSID_AudioLayout2, layout.Put());
    if (hr == BO_OK && !layout) hr = BO_E_NOTFOUND;
    if (hr == BO_OK) hr = list.QueryFrom(layout);
    if (hr != BO_OK) return ReportFailure("audio encode: the audio layout is not available", hr);
    RenderHooks hooks;
    hooks.makeFileTrack = [&](const std::u16string& path, IAudioTrack** track) {
      // This made is the result of the call and hides the vector of that name outside. The track
      // goes to the end of the list, and the encoding loop later asks for engine tracks by
      // fileIndex, so the order of o.files has to be kept.
      HRESULT made = layout->CreateTrack(track, path.c_str());
      if (made == BO_OK && *track) made = list->Insert(0xFFFFFFFFu, *track);
      return made;
    };
    // This layout takes audio files, so a disc track asked for through the hooks is refused.
    hooks.makeCdTrack = [](char16_t, ULONG, IAudioTrack**) -> HRESULT { return BO_E_INVALIDARG; };
    hooks.wire = [&](const std::vector<IAudioTrack*>&) -> HRESULT {
      InterfacePtr<IAudioLayoutInternal> internal;
      HRESULT wired = internal.QueryFrom(layout.Get());
      return wired == BO_OK ? internal->Update() : wired;
    };
    RenderFailure failure;
    // made keeps the tracks referenced until the function returns, after the last one has been
    // encoded.
    if (hr = MakeRenderTracks(o.files, hooks, &made, &failure); hr != BO_OK) {
      return ReportFailure("audio encode: " + failure.what, hr);
    }
  }

  // Covers the whole loop, so Follow sees a Ctrl-C whichever track is running.
  InterruptScope interrupt;
  // Set when a track fails and not reset by a later success, so one failure among many still shows
  // in the exit code.
  int result = 0;
  for (const auto& track : o.tracks) {
    std::string file = o.output;
    std::string label = track.file;
    if (track.file.empty()) {
      label = std::string(1, static_cast<char>(track.drive)) + ":" + std::to_string(track.number);
      char name[32];
      // Pads to at least two digits: 3 gives Track03 and 100 gives Track100.
      std::snprintf(name, sizeof(name), "Track%02u", track.number);
      if (file.empty()) file = o.outputDir + "/" + name + extension;
    } else if (file.empty()) {
      // stem drops the folder and the last extension, so music/song.flac becomes song before the
      // writer's extension is added.
      file = o.outputDir + "/" + std::filesystem::path(track.file).stem().string() + extension;
    }
    std::filesystem::path absolute = std::filesystem::absolute(file, ec);
    InterfacePtr<IAudioEncoder> encoder;
    // Each track gets a new encoder, so the whole format is set again below. A failure to create
    // one ends the command, whereas a failed encoding goes on with the next track.
    HRESULT hr = collection->CreateEncoder(*item, encoder.Put());
    if (hr != BO_OK) return ReportFailure("audio encode", hr);
    encoder->SetLong(AttrEncoderChannels, o.channels);
    encoder->SetLong(AttrEncoderSampleRate, o.rate);
    encoder->SetLong(AttrEncoderBitRate, o.bitRate);
    encoder->SetLong(AttrEncoderSampleBits, o.bits);
    encoder->SetLong(AttrEncoderVariableBitRate, o.variable ? 1 : 0);
    const std::u16string target = plat::ToWindowsPath(absolute.string());
    InterfacePtr<IProgress> progress;
    if (track.file.empty()) {
      InterfacePtr<IAttributeContainer> tags = CdTrackTags(track.drive, track.number);
      // Without tags the array holds a null pointer, and the count passed along with it is 0.
      IAttributeContainer* blocks[] = {tags.Get()};
      // The encoder counts a disc's tracks from 0, so D:3 is passed as 2.
      hr = encoder->EncodeCdTrack(track.drive, track.number - 1, target.c_str(), blocks, tags ? 1 : 0, progress.Put(),
                                  nullptr);
    } else {
      InterfacePtr<ITrack> engineTrack;
      // What gets encoded is the layout's engine track and not the file itself, which is how
      // trims, fades and the other track options take effect.
      hr = layout->GetInterface(ITrack::kIid, static_cast<ULONG>(track.fileIndex), engineTrack.PutVoid());
      if (hr == BO_OK && !engineTrack) hr = BO_E_NOTFOUND;
      InterfacePtr<IAttributeContainer> tags = FileTrackTags(o.files[track.fileIndex]);
      IAttributeContainer* blocks[] = {tags.Get()};
      if (hr == BO_OK) {
        hr = encoder->EncodeTrackObject(engineTrack.Get(), target.c_str(), blocks, tags ? 1 : 0, progress.Put());
      }
    }
    // BO_OK up to here means the run has been started; whether the file was made is what Follow
    // returns.
    if (hr == BO_OK) hr = Follow(progress.Get(), label);
    if (hr != BO_OK) {
      result = ReportFailure("audio encode " + label + " into " + absolute.string() +
                                 (hr == BO_E_INVALIDARG && track.file.empty() ? " (no such disc or track)" : ""),
                             hr);
      // After a cancel the remaining tracks are not started.
      if (hr == BO_E_CANCELLED) break;
      continue;
    }
    std::printf("%s: %s\n", label.c_str(), absolute.string().c_str());
  }
  return result;
}

}  // namespace
