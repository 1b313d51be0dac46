// tallowmere audio probe FILE...: what the codec module makes of audio files: their length in
// blocks and as time, and their tags.
#include <cstdio>
#include <filesystem>
#include <string>

#include "Command.h"
#include "render/AudioRenderer.h"
#include "runtime/PrivateAttributeIds.h"
#include "audio/AudioUnits.h"
#include "codec/CodecModule.h"
#include "platform/Paths.h"
#include "platform/Text.h"
#include "runtime/ClassIds.h"
#include "runtime/InterfacePtr.h"
#include "runtime/ReadAttribute.h"
#include "runtime/ObjectRuntime.h"
#include "runtime/ResultCodes.h"

namespace {

int RunAudio(const std::vector<std::string>& args);

const Command kAudio{"audio", "Audio files through the codec module; audio tracks rendered to WAV",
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
                     "  that does not fit is refused. Needs the library's audio layout.",
                     &RunAudio};
const CommandRegistrar kAudioRegistrar{kAudio};

struct TagName {
  ULONG id;
  const char* label;
};
constexpr TagName kTextTags[] = {{ATTR_TITLE, "title"},          {ATTR_ARTIST_PERFORMER, "performer"},
                                 {AttrCdTextExtraText1, "album"},       {ATTR_GENRE_INFORMATION, "genre"},
                                 {ATTR_CD_TEXT_MESSAGE, "comment"}, {AttrCdTextExtraText14, "copyright"}};
constexpr TagName kNumberTags[] = {{ATTR_TRACK_NUMBER, "track"}, {AttrTagValue1, "year"}};

int Probe(IAudioCodecManager* codec, const std::string& file) {
  std::error_code error;
  std::filesystem::path absolute = std::filesystem::absolute(file, error);
  std::u16string path = plat::ToWindowsPath(absolute.string());
  InterfacePtr<IAudioDecoder> decoder;
  HRESULT hr = codec->GetDecoder(path.c_str(), decoder.Put());
  if (hr == BO_OK) hr = decoder->Open(path.c_str(), kDecoderOpenDefault);
  if (hr == BO_OK) hr = decoder->SetOutputFormat(kChannels, kSampleRate, kBitsPerSample / 8);
  LONGLONG frames = 0;
  if (hr == BO_OK) hr = decoder->GetLength(&frames);
  if (hr != BO_OK) return ReportFailure(file, hr);
  ULONGLONG blocks = FramesToBlocksRoundUp(static_cast<ULONGLONG>(frames));
  ULONGLONG seconds = blocks / kBlocksPerSecond;
  std::printf("%s\n", file.c_str());
  std::printf("  length: %llu blocks (%02llu:%02llu:%02llu), %lld frames\n", static_cast<unsigned long long>(blocks),
              static_cast<unsigned long long>(seconds / 60), static_cast<unsigned long long>(seconds % 60),
              static_cast<unsigned long long>(blocks % kBlocksPerSecond), static_cast<long long>(frames));
  for (const TagName& tag : kTextTags) {
    if (auto text = ReadString(decoder.Get(), tag.id)) std::printf("  %s: %s\n", tag.label, plat::Utf16ToUtf8(*text).c_str());
  }
  for (const TagName& tag : kNumberTags) {
    if (ULONG value = decoder->GetLong(tag.id); value != 0) std::printf("  %s: %u\n", tag.label, value);
  }
  decoder->Close();
  return 0;
}

// The tracks come from the library's audio layout, made through its class factory.
int RunRender(const std::vector<std::string>& args) {
  RenderPlan plan;
  std::string error;
  if (!ParseRenderArgs(args, &plan, &error)) return UsageError(kAudio, error);
  InterfacePtr<IBoUnknown> layout;
  HRESULT hr = BoCreate<IBoUnknown>(CLSID_AudioLayout2, layout.Put());
  if (hr != BO_OK || !layout) {
    return ReportFailure("audio render: the audio layout is not available yet", hr != BO_OK ? hr : BO_E_NOTFOUND);
  }
  // The layout's track-making interface comes with the layout itself.
  return ReportFailure("audio render: this client cannot make tracks in the audio layout yet", BO_E_NOTIMPLEMENTED);
}

int RunAudio(const std::vector<std::string>& args) {
  if (WantsHelp(args)) {
    std::printf("%s\n", kAudio.help);
    return 0;
  }
  if (!args.empty() && args[0] == "render") return RunRender({args.begin() + 1, args.end()});
  if (const Subcommand* sub = args.empty() ? nullptr : FindSubcommand("audio", args[0])) return sub->run({args.begin() + 1, args.end()});
  if (args.size() < 2 || args[0] != "probe") return UsageError(kAudio, "expected 'probe FILE...' or 'render ...'");
  InterfacePtr<IAudioCodecManager> codec;
  HRESULT hr = BoCreate<IAudioCodecManager>(CLSID_CodecMain3, codec.Put());
  if (hr != BO_OK || !codec) {
    return ReportFailure("the codec module is not available (run 'tallowmere register')", hr ? hr : BO_E_NOCODEC);
  }
  int result = 0;
  for (size_t i = 1; i < args.size(); ++i) {
    if (Probe(codec.Get(), args[i]) != 0) result = 1;
  }
  return result;
}

}  // namespace
