#pragma once
// Units of CD-DA PCM and the small conversions the audio side shares: block and frame
// arithmetic, one 16-bit sample read and written, texts of persistence records back into
// numbers, the language tables of CD-Text, number lists stored as text, and a page-aligned
// PCM buffer. None of them holds state or logs.
#include "platform/PageBuffer.h"
#include "platform/Types.h"
#include "runtime/Units.h"

// A block (kAudioBlockBytes) is 588 frames of kChannels samples of kBitsPerSample bits.
constexpr ULONG kFrameBytes = 4;
constexpr ULONG kFramesPerBlock = kAudioBlockBytes / kFrameBytes;  // 588
constexpr ULONG kChannels = 2;
constexpr ULONG kBitsPerSample = 16;
constexpr ULONG kDataModeAudio = 10;  // "Data Mode" of CD-DA audio
constexpr ULONG kSourceTypeAudio = 3; // "Source Type" that sources and effects report

// Fade curves.
constexpr ULONG kCurveLinear = 0;
constexpr ULONG kCurveEqPower = 1;

// Blocks to frames and bytes to blocks, in 64 bits.
constexpr ULONGLONG BlocksToFrames(ULONG blocks) { return static_cast<ULONGLONG>(blocks) * kFramesPerBlock; }
constexpr ULONGLONG BlocksToBytes(ULONG blocks) { return static_cast<ULONGLONG>(blocks) * kAudioBlockBytes; }
constexpr ULONGLONG BytesToBlocks(ULONGLONG bytes) { return bytes / kAudioBlockBytes; }
// Frames to whole blocks, a partial last block counted.
constexpr ULONGLONG FramesToBlocksRoundUp(ULONGLONG frames) {
  return frames / kFramesPerBlock + (frames % kFramesPerBlock != 0 ? 1 : 0);
}

// The signed 16-bit sample at p, low byte first.
inline int16_t ReadSample16(const BYTE* p) {
  return static_cast<int16_t>(static_cast<uint16_t>(p[0] | (p[1] << 8)));
}
// Writes one sample, low byte first.
inline void WriteSample16(int16_t sample, BYTE* out) {
  out[0] = static_cast<BYTE>(static_cast<uint16_t>(sample) & 0xFF);
  out[1] = static_cast<BYTE>(static_cast<uint16_t>(sample) >> 8);
}
// Writes value as a sample, low byte first: saturated to [-32768, 32767], else truncated
// toward zero; a value that is not a number gives 0.
inline void DoubleToSample16(double value, BYTE* out) {
  int16_t sample;
  if (value > 32767.0) {
    sample = 32767;
  } else if (value < -32768.0) {
    sample = -32768;
  } else if (value == value) {
    sample = static_cast<int16_t>(value);
  } else {
    sample = 0;
  }
  WriteSample16(sample, out);
}

// C runtime style conversions of record texts (null reads as empty).
ULONG TextToULong(const char16_t* text);          // 64-bit parse, low 32 bits kept
ULONGLONG TextToULongLong(const char16_t* text);
double TextToDouble(const char16_t* text);        // "C" locale
bool IsTrueString(const char16_t* text);          // "true" in any case
ULONG CurveTypeFromName(const char16_t* text);    // 1 only for exactly "EQPower"
const char16_t* CurveTypeName(ULONG type);        // "EQPower" for 1, else "Linear"

// The language table of CD-Text. Only the primary language (low 10 bits) of an id counts.
ULONG LangIdToEbu(ULONG languageId);              // 0 for a language not in the table
const char16_t* LangIdToLangCode(ULONG languageId);  // "en" for a language not in the table
BYTE CdTextCharCode(ULONG ebuCode);
bool IsDoubleByteCdTextLanguage(ULONG ebuCode);

// Every run of digits in text is one number (a minus is no sign, a point splits a number).
// count receives the number of numbers; values a new array from SharedAlloc (also for 0
// numbers) that the caller frees through ISharedAllocator::Free. Either may be null.
void StringToULongArray(const char16_t* text, ULONG** values, ULONG* count);

// A page-aligned, zero-filled PCM buffer from the page allocator. Throws the code BO_E_OUTOFMEMORY when
// there is no memory.
class CAlignedBuffer {
 public:
  explicit CAlignedBuffer(ULONG size);
  ~CAlignedBuffer() = default;
  CAlignedBuffer(const CAlignedBuffer&) = delete;
  CAlignedBuffer& operator=(const CAlignedBuffer&) = delete;
  BYTE* GetData() const { return static_cast<BYTE*>(m_memory.Data()); }
  ULONG GetSize() const { return static_cast<ULONG>(m_memory.Size()); }

 private:
  plat::PageBuffer m_memory;
};
