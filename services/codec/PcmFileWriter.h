#pragma once
// Writing CD-DA PCM (44100 Hz, 2 channels, 16 bits) into audio files: libsndfile writes WAV,
// FLAC and Ogg Vorbis, libmp3lame writes MP3 at an exact constant or average bit rate; a
// format of another rate or channel count is converted on the way (libsamplerate, down-mix).
// One thread at a time; the COM writer object serialises its callers.
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/FileApi.h"
#include "platform/Types.h"

enum class WriterKind : ULONG { Wav = 0, Flac = 1, Vorbis = 2, Mp3 = 3 };
constexpr ULONG kWriterKindCount = 4;

struct WriterFormat {
  ULONG channels;
  ULONG rate;
  ULONG bits;
  ULONG kbps;        // compressed formats: the bit rate; PCM formats: 0
  bool variable;
  bool lossless;
  ULONG AverageBytesPerSecond() const { return kbps ? kbps * 125 : rate * channels * bits / 8; }
};

// Tags by attribute id: texts and numbers.
struct WriterTags {
  std::map<ULONG, std::u16string> texts;
  std::map<ULONG, ULONG> numbers;
};

const std::vector<WriterFormat>& WriterFormats(WriterKind kind);
std::u16string WriterFormatName(WriterKind kind, const WriterFormat& format);
const char16_t* WriterName(WriterKind kind);       // "WAV", "FLAC", "Ogg Vorbis", "MP3"
const char16_t* WriterExtension(WriterKind kind);  // ".wav", ".flac", ".ogg", ".mp3"

class CPcmFileWriter {
 public:
  virtual ~CPcmFileWriter() = default;
  // Writes the file into an open, empty file (which the caller owns and closes after
  // Finish) in the format, with the tags.
  virtual HRESULT Open(plat::FileHandle* file, const WriterFormat& format, const WriterTags& tags) = 0;
  virtual HRESULT Write(const int16_t* frames, ULONG count) = 0;  // stereo 44100 Hz
  // Finishes and closes the file; the writer may be opened again.
  virtual HRESULT Finish() = 0;
};

std::unique_ptr<CPcmFileWriter> MakePcmFileWriter(WriterKind kind);
