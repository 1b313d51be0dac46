// tallowmere audio probe FILE...: what the codec module makes of audio files: their length in
// blocks and as time, and their tags. audio render: tracks of the library's audio layout
// written as WAV. audio burn: an audio CD written through the library's audio layout.
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <string>

#include "Command.h"
#include "DataVerify.h"
#include "MediumAnswers.h"
#include "CacheOptions.h"
#include "ProjectFiles.h"
#include "audio/AudioLayoutInterface.h"
#include "engine/EngineDevices.h"
#include "platform/Volumes.h"
#include "runtime/AllocatorBlock.h"
#include "runtime/CdTextContainer.h"
#include "runtime/AttributeIds.h"
#include "runtime/DeviceHelpers.h"
#include "render/AudioRenderer.h"
#include "runtime/PrivateAttributeIds.h"
#include "audio/AudioUnits.h"
#include "codec/CodecModule.h"
#include "platform/Paths.h"
#include "platform/Text.h"
#include "runtime/ClassIds.h"
#include "runtime/InterfacePtr.h"
#include "runtime/MakeObject.h"
#include "runtime/ReadAttribute.h"
#include "runtime/ObjectRuntime.h"
#include "runtime/ResultCodes.h"

namespace {

// Runs the audio command: it measures files through the codec module, renders a track list to WAV,
// burns it as an audio CD, or saves it as a project file. Rendering, burning and saving share one
// path: the arguments become a plan, a layout object is created, and the plan's tracks are made
// through hooks that insert them into that layout. A burn then adds the recorder, prepares, writes
// and finishes, in that order, while Ctrl-C just sets a flag that the wait loop polls. Other
// subcommands registered under audio are looked up by name.
int RunAudio(const std::vector<std::string>& args);

// Holds the address of RunAudio, hence the declaration above, while RunAudio in turn prints the
// help from here. A new burn switch needs its line in this text as well as its branch in
// ParseBurnArgs.
const Command kAudio{"audio", "Audio CDs: tracks probed, rendered, burnt, played and encoded",
                     "usage: tallowmere audio probe FILE...\n"
                     "  Prints each file's length in blocks (75 to a second) and as minutes:seconds:blocks,\n"
                     "  and the tags the codec module reads from it.\n"
                     "usage: tallowmere audio render -o OUT.wav [--track K] [--blocks N] TRACK [options] [TRACK [options]]...\n"
                     "  Writes the tracks back to back, or track K (from 1), as 44.1 kHz 16-bit stereo WAV, reading\n"
                     "  N blocks at a time (default 27). OUT.wav appears only when it is whole.\n"
                     "  TRACK is an audio file or LETTER:N (track N of the disc in that drive); its options follow it:\n"
                     "    --title T  --performer P  --isrc CODE   its CD-Text\n"
                     "    --append FILE                           another source, played after it\n"
                     "    --trim START[:END]                      blocks cut off its start and end\n"
                     "    --fade IN[:OUT] [--curve linear|eqpower] [--exponent X]\n"
                     "    --gap LEAD[:TRAIL]                      silence before and after it\n"
                     "    --gain F                                every sample times F\n"
                     "    --overlap LENGTH[:SPLIT]                mixed with the next track; SPLIT of it is the next's\n"
                     "  Lengths are in blocks, 75 to a second. Overlaps are set once every track is in: a pair\n"
                     "  that does not fit is refused.\n"
                     "usage: tallowmere audio burn [--drive LETTER] [--kind 2|3|4] [--languages ID,...] [--language ID]\n"
                     "                             [--disc-title T] [--disc-performer P] [--normalize] [--submit-disc-info]\n"
                     "                             [--simulate] [--insert LETTER=blank|IMAGE]... [--cache-all] [--cache-folder DIR]\n"
                     "                             TRACK [options] [TRACK [options]]...\n"
                     "  Writes the tracks as an audio CD (disc at once) onto the blank medium in the recorder (the\n"
                     "  default recorder without --drive), with the same track options as render. --languages makes\n"
                     "  the CD-Text blocks of these Windows language ids (9 English, 7 German, 12 French, 17 Japanese...);\n"
                     "  --language ID picks the block the texts after it go to (disc and track texts alike).\n"
                     "  --normalize levels the tracks to one loudness; --submit-disc-info hands the disc's track\n"
                     "  list and CD-Text to the local disc-metadata service after the write; --simulate writes\n"
                     "  nothing (a test write). A medium that is not blank is asked to be replaced: --insert answers\n"
                     "  in order, else the terminal, else the burn is cancelled. Ctrl-C cancels; the medium then stays\n"
                     "  blank. CD tracks of the recorder being written, and of several CDs read from one drive, are\n"
                     "  copied into the cache folder as WAV files first (--cache-all: every CD track and every file\n"
                     "  of an optical or removable drive); the recorder is then asked for a blank medium. The cache\n"
                     "  folder lies in the temporary folder, or below DIR with --cache-folder; the copies are removed\n"
                     "  when the burn ends. A source CD that is not in its drive and too little room for the cache\n"
                     "  are asked about too: --insert answers, else the terminal (retry checks the drive again).",
                     &RunAudio};
// Has to stay below kAudio: objects of one source file are initialised in the order they are
// written, so the command is complete when the registrar's constructor receives it.
const CommandRegistrar kAudioRegistrar{kAudio};

// Pairs an attribute id with the label Probe prints in front of its value.
struct TagName {
  ULONG id;
  const char* label;
};
// Printed in this order. CdTrackTags in the encode command stores a disc's title under the id that
// is labelled album here, so the two places have to agree.
constexpr TagName kTextTags[] = {{ATTR_TITLE, "title"},          {ATTR_ARTIST_PERFORMER, "performer"},
                                 {AttrCdTextExtraText1, "album"},       {ATTR_GENRE_INFORMATION, "genre"},
                                 {ATTR_CD_TEXT_MESSAGE, "comment"}, {AttrCdTextExtraText14, "copyright"}};
// Numbers have no separate state for absent: Probe takes 0 as no value and prints nothing for it.
constexpr TagName kNumberTags[] = {{ATTR_TRACK_NUMBER, "track"}, {AttrTagValue1, "year"}};

// Measures one file through a decoder. The output format is set before the length is asked for,
// because the block arithmetic counts frames of that format. Each call runs while hr is still
// BO_OK, so the first failure is the one reported, and then neither length nor tags are printed.
int Probe(IAudioCodecManager* codec, const std::string& file) {
  std::error_code error;
  std::filesystem::path absolute = std::filesystem::absolute(file, error);
  // The path was made absolute before this conversion, so a bare name such as a.mp3 reaches the
  // codec module with its folder in front.
  std::u16string path = plat::ToWindowsPath(absolute.string());
  InterfacePtr<IAudioDecoder> decoder;
  HRESULT hr = codec->GetDecoder(path.c_str(), decoder.Put());
  if (hr == BO_OK) hr = decoder->Open(path.c_str(), kDecoderOpenDefault);
  if (hr == BO_OK) hr = decoder->SetOutputFormat(kChannels, kSampleRate, kBitsPerSample / 8);
  LONGLONG frames = 0;
  if (hr == BO_OK) hr = decoder->GetLength(&frames);
  if (hr != BO_OK) return ReportFailure(file, hr);
  // A partly filled last block counts as a whole one. With 75 blocks to a second, 4576 blocks are
  // 61 whole seconds and one block over, shown as 01:01:01.
  ULONGLONG blocks = FramesToBlocksRoundUp(static_cast<ULONGLONG>(frames));
  ULONGLONG seconds = blocks / kBlocksPerSecond;
  std::printf("%s\n", file.c_str());
  std::printf("  length: %llu blocks (%02llu:%02llu:%02llu), %lld frames\n", static_cast<unsigned long long>(blocks),
              static_cast<unsigned long long>(seconds / 60), static_cast<unsigned long long>(seconds % 60),
              static_cast<unsigned long long>(blocks % kBlocksPerSecond), static_cast<long long>(frames));
  for (const TagName& tag : kTextTags) {
    // An empty result drops the line, so the output lists just the tags that could be read.
    if (auto text = ReadString(decoder.Get(), tag.id)) std::printf("  %s: %s\n", tag.label, plat::Utf16ToUtf8(*text).c_str());
  }
  for (const TagName& tag : kNumberTags) {
    if (ULONG value = decoder->GetLong(tag.id); value != 0) std::printf("  %s: %u\n", tag.label, value);
  }
  decoder->Close();
  return 0;
}

// Set by the signal handler and polled by WaitForStep. It is not cleared between the two recording
// steps, so a Ctrl-C that comes too late to stop the preparation still cancels the writing.
std::atomic<bool> g_interrupted{false};
// Does no more than store a flag, since few library calls are allowed inside a signal handler; the
// cancelling is done in WaitForStep.
void OnInterrupt(int) { g_interrupted = true; }

// The library's audio layout of a kind, with its track list.
struct AudioProject {
  // The three pointers are interfaces of one object: OpenAudioProject creates the layout and
  // queries the other two from it, so use list and internal after it has returned BO_OK.
  InterfacePtr<IAudioLayout> layout;
  InterfacePtr<IAudioTrackList> list;
  InterfacePtr<IAudioLayoutInternal> internal;
};

// Kinds 3 and 4 have their own layout class and any other value gets the class for 2;
// ParseBurnArgs lets through just 2, 3 and 4. A creation that reports BO_OK but yields no object
// becomes BO_E_NOTFOUND, so a null layout is not passed on as success.
HRESULT OpenAudioProject(ULONG kind, AudioProject* project) {
  const CLSID& clsid = kind == 3 ? CLSID_AudioLayout3 : kind == 4 ? CLSID_AudioLayout4 : CLSID_AudioLayout2;
  HRESULT hr = BoCreate<IAudioLayout>(clsid, project->layout.Put());
  if (hr != BO_OK || !project->layout) return hr != BO_OK ? hr : BO_E_NOTFOUND;
  hr = project->list.QueryFrom(project->layout);
  if (hr == BO_OK) hr = project->internal.QueryFrom(project->layout);
  return hr;
}

// The renderer's hooks over the layout: each track is made by the layout and put at the end
// of its list at once, so it reads through the layout from the start.
RenderHooks LayoutHooks(AudioProject& project) {
  // The lambdas hold project by reference, so the hooks must not outlive it. insert is a local of
  // this function and is therefore copied into the lambdas that call it.
  RenderHooks hooks;
  // The creating call is an argument here, so it has finished before the body reads *track. After
  // a failed creation, or one that gave no track, nothing is inserted and hr passes through
  // unchanged.
  auto insert = [&project](HRESULT hr, IAudioTrack** track) {
    if (hr == BO_OK && *track) hr = project.list->Insert(0xFFFFFFFFu, *track);
    return hr;
  };
  hooks.makeFileTrack = [&project, insert](const std::u16string& path, IAudioTrack** track) {
    return insert(project.layout->CreateTrack(track, path.c_str()), track);
  };
  hooks.makeCdTrack = [&project, insert](char16_t drive, ULONG number, IAudioTrack** track) {
    return insert(project.layout->CreateCdTrack(track, drive, number), track);
  };
  // The vector of tracks goes unused: the tracks are already in the layout's own list, so one
  // Update on the layout does the wiring.
  hooks.wire = [&project](const std::vector<IAudioTrack*>&) { return project.internal->Update(); };
  return hooks;
}

// Leaves the work to RenderTracks, which calls back through the hooks to make the tracks in a
// layout of kind 2. On failure the message is the text that RenderTracks put into failure.
int RunRender(const std::vector<std::string>& args) {
  RenderPlan plan;
  std::string error;
  if (!ParseRenderArgs(args, &plan, &error)) return UsageError(kAudio, error);
  AudioProject project;
  if (HRESULT hr = OpenAudioProject(2, &project); hr != BO_OK) {
    return ReportFailure("audio render: the library's audio layout is not available (run 'tallowmere register')", hr);
  }
  RenderHooks hooks = LayoutHooks(project);
  ProgressPrinter printer("rendering");
  // The hook refers to printer, which therefore has to live until RenderTracks returns. Finish is
  // called on success alone.
  hooks.progress = [&](ULONGLONG done, ULONGLONG total) { printer.Update(done, total); };
  RenderFailure failure;
  if (HRESULT hr = RenderTracks(plan, hooks, &failure); hr != BO_OK) return ReportFailure(failure.what, hr);
  printer.Finish();
  return 0;
}

// A text for a CD-Text block: the language it goes to (0: the layout's current one).
struct BlockText {
  // Copied from the --language in force when the text was parsed, so 0 means that none had been
  // given by then.
  ULONG language = 0;
  ULONG id = 0;
  std::string text;
};

// Filled by ParseBurnArgs for both RunBurn and SaveAudioProject. A drive of 0 stands for no
// --drive: RunBurn then fills in the default, and SaveAudioProject insists on it.
struct BurnPlan {
  char16_t drive = 0;
  ULONG kind = 2;
  std::vector<ULONG> languages;
  std::vector<BlockText> discTexts;
  std::vector<RenderTrackSpec> tracks;
  // Entry t belongs to tracks[t]. ParseBurnArgs keeps the two the same length and FillLayout
  // indexes both with one counter.
  std::vector<std::vector<BlockText>> trackTexts;  // per track
  bool normalize = false, submit = false, simulate = false;
  MediumAnswers answers;
  CacheOptions cache;
};

// Accepts plain digits that give 1 to 1023, the 10 bits of a Windows primary language id; a full
// locale id such as 1033 is refused. Length and digits are tested before stoul, which would throw
// on text it cannot convert and would accept a sign.
bool ParseLanguage(const std::string& text, ULONG* language) {
  if (text.empty() || text.size() > 5 || text.find_first_not_of("0123456789") != std::string::npos) return false;
  *language = static_cast<ULONG>(std::stoul(text));
  return *language != 0 && *language <= 0x3FF;
}

// Walks the arguments once, and position matters twice: --language applies to the texts after it,
// and a text option belongs to the last track before it. Values are taken by ++i inside a branch,
// so args[i] in an error message is already the value. An option handled here that lacks its value
// fails its hasValue test and falls through to the last branch.
bool ParseBurnArgs(const std::vector<std::string>& args, BurnPlan* plan, std::string* error) {
  ULONG language = 0;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    const bool hasValue = i + 1 < args.size();
    // The cache parser gets i by address, so it can step over a value it has taken. Anything it
    // does not recognise goes on to the branches below.
    if (CacheArg taken = ParseCacheOption(args, &i, &plan->cache, error); taken != CacheArg::kNotCacheOption) {
      if (taken == CacheArg::kError) return false;
    } else if (a == "--drive" && hasValue) {
      plan->drive = ParseDriveLetterText(args[++i]);
      if (!plan->drive) return *error = "'" + args[i] + "' is not a drive letter", false;
    } else if (a == "--kind" && hasValue) {
      const std::string& v = args[++i];
      if (v != "2" && v != "3" && v != "4") return *error = "--kind is 2, 3 or 4", false;
      plan->kind = static_cast<ULONG>(v[0] - '0');
    } else if (a == "--languages" && hasValue) {
      std::string list = args[++i];
      // The bound is <= so that an empty last item is noticed. For 9,7 the loop takes 9, then 7,
      // and stops with start at 4, past the length of 3. With a comma after a lone 9, start
      // becomes 2, equal to the length, and the empty item is refused.
      for (size_t start = 0; start <= list.size();) {
        size_t comma = list.find(',', start);
        if (comma == std::string::npos) comma = list.size();
        ULONG id = 0;
        if (!ParseLanguage(list.substr(start, comma - start), &id)) return *error = "--languages needs ids such as 9,7", false;
        plan->languages.push_back(id);
        start = comma + 1;
      }
    } else if (a == "--language" && hasValue) {
      if (!ParseLanguage(args[++i], &language)) return *error = "--language needs a language id such as 9", false;
    } else if ((a == "--disc-title" || a == "--disc-performer") && hasValue) {
      plan->discTexts.push_back({language, a == "--disc-title" ? ATTR_TITLE : ATTR_ARTIST_PERFORMER, args[++i]});
    } else if ((a == "--title" || a == "--performer" || a == "--isrc") && hasValue && !plan->tracks.empty()) {
      // These three are taken here and not left to ParseTrackArg, because they need the language
      // in force and can be repeated for several languages. Before the first track the condition
      // above fails and the option goes on to the track parser.
      const ULONG id = a == "--title" ? ATTR_TITLE : a == "--performer" ? ATTR_ARTIST_PERFORMER : ATTR_ISRC;
      plan->trackTexts.back().push_back({language, id, args[++i]});
    } else if (a == "--normalize") {
      plan->normalize = true;
    } else if (a == "--submit-disc-info") {
      plan->submit = true;
    } else if (a == "--simulate") {
      plan->simulate = true;
    } else if (a == "--insert" && hasValue) {
      if (!ParseInsert(args[++i], &plan->answers)) return *error = "'" + args[i] + "' is no LETTER=blank|IMAGE", false;
    } else {
      TrackArg taken = ParseTrackArg(args, &i, &plan->tracks, error);
      if (taken == TrackArg::kError) return false;
      if (taken == TrackArg::kNotTrack) return *error = "unknown or incomplete option " + a, false;
      // Keeps one text list per track, so back() above is the list of the latest track. If the
      // argument added no track, the size is the same and the texts already collected stay.
      plan->trackTexts.resize(plan->tracks.size());
    }
  }
  // Left to the end, when the whole list is known; an overlap, for one, also involves the track
  // that follows.
  return CheckTrackSpecs(plan->tracks, error);
}

// Writes one text into the block of its language. A language of 0 is replaced by the one the
// object itself reports, and that object may be the layout or a single track.
HRESULT SetBlockText(IAttributeContainer* object, const BlockText& text) {
  InterfacePtr<ICdTextContainer> container;
  if (HRESULT hr = container.QueryFrom(object); hr != BO_OK) return hr;
  InterfacePtr<IAttributeContainer> block;
  const ULONG language = text.language ? text.language : object->GetLong(AttrCdTextLanguage);
  if (HRESULT hr = container->AddLanguageBlock(language, block.Put()); hr != BO_OK) return hr;
  return block->SetString(text.id, plat::Utf8ToUtf16(text.text).c_str());
}

// Waits for a recording step; Ctrl-C asks it to cancel. The step's result.
HRESULT WaitForStep(IProgress* progress, ProgressPrinter* printer) {
  bool aborted = false;
  for (;;) {
    HRESULT status = progress->GetStatus(200);
    // Comes before the status test, so the last position is shown even when the step has just
    // ended. The preparation passes no printer.
    if (printer) printer->Update(progress->GetLong(ATTR_PROCESSED_LENGTH_IN_BLOCKS), progress->GetLong(ATTR_LENGTH_IN_BLOCKS));
    if (status != BO_S_RUNNING) return status;
    // Abort is a request and goes out once. The loop then keeps turning until the status is no
    // longer BO_S_RUNNING, and that final status is what the caller gets.
    if (g_interrupted && !aborted) {
      progress->Abort();
      aborted = true;
    }
  }
}

// A new progress object in the slot, for one recording step: the layout reports on it, so the
// end of one step never ends the wait for the next. The slot owns its reference.
HRESULT FreshProgress(InterfacePtr<IProgress>* slot) { return BoCreate<IProgress>(CLSID_Progress, slot->Put()); }

// Runs a recording call through the in/out slot.
template <class Call>
HRESULT StartStep(InterfacePtr<IProgress>* slot, Call call) {
  if (HRESULT hr = FreshProgress(slot); hr != BO_OK) return hr;
  IProgress* raw = slot->Get();
  // The call receives the address of raw and may put another object there, so raw carries a
  // reference of its own besides the slot's. The Release below gives that one back after the slot
  // has taken over whatever raw then holds.
  raw->AddRef();
  HRESULT hr = call(&raw);
  slot->Assign(raw);
  // raw can be null after the call, which is why RunBurn tests its progress pointer before it
  // waits on it.
  if (raw) raw->Release();
  return hr;
}

// The last error entry of a failed step, for the message.
HRESULT LastError(IProgress* progress, HRESULT fallback) {
  // Entries count from 0, so with 3 of them index 2 is read. A null progress object, an empty
  // list, an unreadable entry and an entry with code 0 all give the fallback.
  const ULONG count = progress ? progress->GetLong(ATTR_ERROR_COUNT) : 0;
  InterfacePtr<IAttributeContainer> entry;
  if (count == 0 || progress->GetErrorEntry(count - 1, entry.Put()) != BO_OK || !entry) return fallback;
  const ULONG code = entry->GetLong(ATTR_ERROR_NUMBER);
  return code != 0 ? code : fallback;
}

// The plan's CD-Text languages, disc texts, tracks with their options and texts, and the
// levelling switch, into the project's layout. On failure what names the step.
HRESULT FillLayout(const BurnPlan& plan, AudioProject& project, std::vector<InterfacePtr<IAudioTrack>>* tracks,
                   std::string* what) {
  IAudioLayout* layout = project.layout.Get();
  HRESULT hr = BO_OK;
  // Without --languages the attribute is left as the layout has it, rather than being set to an
  // empty list.
  if (!plan.languages.empty()) {
    hr = layout->SetLongArray(AttrCdTextLanguages, plan.languages.data(), static_cast<ULONG>(plan.languages.size()));
    if (hr != BO_OK) return *what = "--languages", hr;
  }
  for (const BlockText& text : plan.discTexts) {
    if (hr = SetBlockText(layout, text); hr != BO_OK) return *what = "disc CD-Text \"" + text.text + "\"", hr;
  }
  RenderHooks hooks = LayoutHooks(project);
  RenderFailure failure;
  // The tracks have to exist before their texts can be set. The loop below pairs tracks[t] with
  // plan.trackTexts[t], so it depends on the order of plan.tracks being kept.
  if (hr = MakeRenderTracks(plan.tracks, hooks, tracks, &failure); hr != BO_OK) return *what = failure.what, hr;
  for (size_t t = 0; t < tracks->size(); ++t) {
    InterfacePtr<IAttributeContainer> attributes;
    attributes.QueryFrom((*tracks)[t]);
    for (const BlockText& text : plan.trackTexts[t]) {
      // A track that lacks the attribute interface fails here, inside the loop over its texts, so
      // one without texts gets through.
      hr = attributes ? SetBlockText(attributes.Get(), text) : BO_E_NOTFOUND;
      if (hr != BO_OK) return *what = "track " + plan.tracks[t].source + ": CD-Text \"" + text.text + "\"", hr;
    }
  }
  return layout->SetBool(AttrNormalizeTracks, plan.normalize);
}

// Up to the preparation a failure simply returns. Once the signal handler is installed, each way
// out has to call RecordFinish and put the previous handler back, so a new early return in that
// stretch needs both.
int RunBurn(const std::vector<std::string>& args) {
  BurnPlan plan;
  std::string error;
  if (!ParseBurnArgs(args, &plan, &error)) return UsageError(kAudio, error);
  plat::EnsureDefaultRecorder();
  // From here on plan.drive is set, which the comparison with the source tracks and the search for
  // the device rely on.
  if (!plan.drive) plan.drive = plat::kDefaultRecorderLetter;
  const std::string driveName(1, static_cast<char>(plan.drive));
  auto medium = plat::ReadMedium(plan.drive);
  if (!medium) return ReportFailure(driveName + ": is no optical drive", BO_E_NOTFOUND);
  // CD tracks of the recorder itself are read (and cached) first: the recorder asks for a blank
  // medium once they are.
  const bool readsTarget = std::any_of(plan.tracks.begin(), plan.tracks.end(), [&](const RenderTrackSpec& track) {
    // For D:3 the part up to the colon is parsed and compared with the recorder. Without a colon
    // find gives npos, npos + 1 wraps to 0, and the text to parse is empty.
    return track.source.size() > 2 && ParseDriveLetterText(track.source.substr(0, track.source.find(':') + 1)) == plan.drive;
  });
  if (medium->status != plat::MediumStatus::Blank && !readsTarget) {
    if (HRESULT hr = AskForBlankMedium(plan.drive, 1, &plan.answers); hr != BO_OK) {
      return ReportFailure(driveName + ": no blank medium", hr);
    }
  }

  AudioProject project;
  if (HRESULT hr = OpenAudioProject(plan.kind, &project); hr != BO_OK) {
    return ReportFailure("the library's audio layout is not available (run 'tallowmere register')", hr);
  }
  IAudioLayout* layout = project.layout.Get();
  std::string why;
  if (HRESULT hr = ApplyCacheOptions(layout, plan.cache, &why); hr != BO_OK) return ReportFailure(why, hr);
  InterfacePtr<CClientQueries> queries;
  if (MakeObject(queries.Put()) != BO_OK) return ReportFailure("out of memory", BO_E_OUTOFMEMORY);
  // The handler keeps a pointer to the same answers that AskForBlankMedium was given above, so
  // plan has to outlive it.
  queries->answers = &plan.answers;
  queries->cacheFolder = plan.cache.folder;
  // Declared after queries and project, so it is destroyed before them, as locals go in reverse
  // order; layout and handler still exist at that moment.
  QueryRegistration registration(layout, queries.Get());
  if (registration.Result() != BO_OK) return ReportFailure("the audio layout takes no questions", registration.Result());
  InterfacePtr<IDevice> device;
  InterfacePtr<IDeviceCollection> devices;
  HRESULT hr = GetDeviceForDrive(plan.drive, device.Put());
  // The recorder is added to the device collection that the layout itself hands out. No collection
  // despite BO_OK counts as not found, so Add is not called on null.
  if (hr == BO_OK) hr = layout->GetInterface(IDeviceCollection::kIid, 0, devices.PutVoid());
  if (hr == BO_OK && !devices) hr = BO_E_NOTFOUND;
  if (hr == BO_OK) hr = devices->Add(device.Get(), 0);
  if (hr != BO_OK) return ReportFailure(driveName + ": the recorder cannot be used", hr);

  std::vector<InterfacePtr<IAudioTrack>> tracks;
  std::string what;
  if (hr = FillLayout(plan, project, &tracks, &what); hr != BO_OK) return ReportFailure(what, hr);
  layout->SetBool(AttrSubmitDiscInfo, plan.submit);
  layout->SetLong(ATTR_WRITE_METHOD, kWriteMethodDiscAtOnce);
  layout->SetBool(ATTR_PERFORM_TEST_WRITE, plan.simulate);
  ULONG total = 0;
  layout->GetTotalLength(&total);

  // Cleared before the handler goes in; the other way round, a Ctrl-C arriving between the two
  // would be wiped out.
  g_interrupted = false;
  struct sigaction action {};
  action.sa_handler = &OnInterrupt;
  struct sigaction previous {};
  sigaction(SIGINT, &action, &previous);
  layout->SetBool(ATTR_RE_USE_PROGRESS_INTERFACE, true);
  InterfacePtr<IProgress> progress;
  hr = StartStep(&progress, [&](IProgress** slot) { return layout->PrepareForRecording(slot); });
  // BO_OK from the call tells that the step was started. Its outcome comes from the wait, so both
  // have to be checked before writing begins.
  if (hr == BO_OK && progress) hr = WaitForStep(progress.Get(), nullptr);
  if (hr != BO_OK) {
    hr = LastError(progress.Get(), hr);
    layout->RecordFinish();
    sigaction(SIGINT, &previous, nullptr);
    return ReportFailure("the audio disc cannot be written", hr);
  }
  std::printf("%s: writing %zu track(s), %u blocks (%02u:%02u:%02u)%s\n", driveName.c_str(), tracks.size(), total,
              total / kBlocksPerSecond / 60, total / kBlocksPerSecond % 60, total % kBlocksPerSecond,
              plan.simulate ? ", test write" : "");
  InterfacePtr<IProgress> writing;
  hr = StartStep(&writing, [&](IProgress** slot) { return layout->WriteToTargets(slot); });
  if (hr == BO_OK && writing) {
    ProgressPrinter printer("writing");
    hr = WaitForStep(writing.Get(), &printer);
    if (hr == BO_OK) printer.Finish();
    if (hr != BO_OK) hr = LastError(writing.Get(), hr);
  }
  layout->RecordFinish();
  sigaction(SIGINT, &previous, nullptr);
  if (hr != BO_OK) return ReportFailure("the audio disc was not written; the medium stays blank", hr);
  // The medium is read again to show what is on it now, not what was planned. If it cannot be read
  // after a real burn, the summary is left out and the result is still 0.
  if (auto after = plat::ReadMedium(plan.drive); after && !plan.simulate) {
    std::printf("%s: %zu audio track(s) written, %u of %u blocks used\n", driveName.c_str(), after->tracks.size(),
                after->UsedBlocks(), after->capacityBlocks);
  } else if (plan.simulate) {
    std::printf("%s: test write done; the medium stays blank\n", driveName.c_str());
  }
  return 0;
}

// render and burn are matched before the registered subcommands, probe after them. args[0] is
// looked at once args is known not to be empty, and begin() + 1 then drops the subcommand's name.
int RunAudio(const std::vector<std::string>& args) {
  if (WantsHelp(args)) {
    std::printf("%s\n", kAudio.help);
    return 0;
  }
  if (!args.empty() && args[0] == "render") return RunRender({args.begin() + 1, args.end()});
  if (!args.empty() && args[0] == "burn") return RunBurn({args.begin() + 1, args.end()});
  if (const Subcommand* sub = args.empty() ? nullptr : FindSubcommand("audio", args[0])) return sub->run({args.begin() + 1, args.end()});
  if (args.size() < 2 || args[0] != "probe") return UsageError(kAudio, "expected 'probe FILE...', 'render ...' or 'burn ...'");
  InterfacePtr<IAudioCodecManager> codec;
  HRESULT hr = BoCreate<IAudioCodecManager>(CLSID_CodecMain3, codec.Put());
  if (hr != BO_OK || !codec) {
    // BO_OK without an object would be reported as a failure with a success code, so BO_E_NOCODEC
    // takes its place.
    return ReportFailure("the codec module is not available (run 'tallowmere register')", hr ? hr : BO_E_NOCODEC);
  }
  int result = 0;
  for (size_t i = 1; i < args.size(); ++i) {
    // A file that fails does not stop the ones after it; it makes the exit code 1.
    if (Probe(codec.Get(), args[i]) != 0) result = 1;
  }
  return result;
}

}  // namespace

// Builds the same layout as a burn, from the same argument grammar, and saves it instead of
// writing it. No recorder is added and no medium is looked at.
int SaveAudioProject(const std::string& out, const std::vector<std::string>& args) {
  BurnPlan plan;
  std::string error;
  if (!ParseBurnArgs(args, &plan, &error)) return UsageError(ProjectCommandForUsage(), error);
  // ParseBurnArgs accepts the burn switches too, so they are refused here by what they leave in
  // the plan. --kind, --languages, the texts and --normalize stay allowed, since OpenAudioProject
  // and FillLayout carry them into the layout.
  if (plan.drive || plan.simulate || plan.submit || !plan.answers.byLetter.empty() || plan.cache.cacheAll ||
      !plan.cache.folder.empty())
    return UsageError(ProjectCommandForUsage(),
                      "--drive, --insert, --simulate, --submit-disc-info and the cache options are for audio burn");
  if (plan.tracks.empty()) return UsageError(ProjectCommandForUsage(), "an audio project needs at least one TRACK");
  AudioProject project;
  if (HRESULT hr = OpenAudioProject(plan.kind, &project); hr != BO_OK) {
    return ReportFailure("the library's audio layout is not available (run 'tallowmere register')", hr);
  }
  std::vector<InterfacePtr<IAudioTrack>> tracks;
  std::string what;
  if (HRESULT hr = FillLayout(plan, project, &tracks, &what); hr != BO_OK) return ReportFailure(what, hr);
  std::string why;
  // The lambda starts the save and WaitForProjectFile sees it through. If it fills why, that text
  // follows the file name in brackets.
  const HRESULT hr = WaitForProjectFile(
      [&](IProgress** progress) { return project.layout->SaveProject(WindowsPathOfHost(out).c_str(), progress); }, &why);
  if (hr != BO_OK) return ReportFailure("cannot save " + out + (why.empty() ? "" : " (" + why + ")"), hr);
  ULONG total = 0;
  project.layout->GetTotalLength(&total);
  std::printf("saved %s: audio project of %zu track(s), %u blocks (%02u:%02u:%02u)\n", out.c_str(), tracks.size(), total,
              total / kBlocksPerSecond / 60, total / kBlocksPerSecond % 60, total % kBlocksPerSecond);
  return 0;
}
