// tallowmere audio probe FILE...: what the codec module makes of audio files: their length in
// blocks and as time, and their tags.
#include <cstdio>
#include <filesystem>
#include <string>

#include "Command.h"
#include "runtime/PrivateAttributeIds.h"
#include "audio/AudioUnits.h"
#include "codec/CodecModule.h"
#include "platform/Paths.h"
#include "platform/Text.h"
#include "runtime/InterfacePtr.h"
#include "runtime/ReadAttribute.h"
#include "runtime/ObjectRuntime.h"
#include "runtime/ResultCodes.h"

namespace {

int RunAudio(const std::vector<std::string>& args);

const Command kAudio{"audio", "Audio files through the codec module",
                     "usage: tallowmere audio probe FILE...\n"
                     "  Prints each file's length in blocks (75 to a second) and as minutes:seconds:blocks,\n"
                     "  and the tags the codec module reads from it.",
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

int RunAudio(const std::vector<std::string>& args) {
  if (WantsHelp(args)) {
    std::printf("%s\n", kAudio.help);
    return 0;
  }
  if (args.size() < 2 || args[0] != "probe") return UsageError(kAudio, "expected 'probe FILE...'");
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
