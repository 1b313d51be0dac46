#pragma once
// Decoding of one audio file into CD-DA PCM (44100 Hz, 2 channels, 16 bits): libsndfile reads
// WAV, AIFF, FLAC, Ogg Vorbis/Opus and MP3, libsamplerate converts other rates. The length in
// frames is fixed when the file is opened (counted by decoding when the file does not give it,
// as a cut Ogg stream does not), and reads deliver exactly that many frames: a converter that
// runs short is padded with silence, one that runs long is cut.
//
// One thread at a time; the COM decoder object serialises its callers.
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/FileApi.h"
#include "platform/Types.h"

struct sf_private_tag;
struct SRC_STATE_tag;

class CPcmDecoder {
 public:
  CPcmDecoder();
  ~CPcmDecoder();
  CPcmDecoder(const CPcmDecoder&) = delete;
  CPcmDecoder& operator=(const CPcmDecoder&) = delete;

  // Opens a Windows-form path through the file API (a host file or a file of an optical
  // medium): 0, BO_E_WRITEFAILED when the file cannot be opened (missing, or no regular file), BO_E_NODECODER
  // when it holds no audio we decode (also a rate that cannot be converted to 44100 Hz).
  HRESULT Open(std::u16string_view windowsPath);
  void Close();
  bool IsOpen() const { return m_file != nullptr; }

  ULONGLONG Length() const { return m_length; }   // output frames
  ULONGLONG Position() const { return m_position; }
  ULONG SourceRate() const { return m_sourceRate; }
  ULONG SourceChannels() const { return m_sourceChannels; }
  // Moves to an output frame (clamped to the length).
  HRESULT Seek(ULONGLONG frame);
  // Writes up to frames stereo 16-bit frames; fewer only at the end.
  HRESULT Read(int16_t* out, ULONG frames, ULONG* delivered);

  // Tags of the file by sndfile string id (SF_STR_*), UTF-8.
  const std::map<int, std::string>& Tags() const { return m_tags; }

 private:
  // Counts the source frames by decoding them all, then goes back to the start.
  bool CountSourceFrames();
  // Source frames as stereo float (or short, when no conversion is needed).
  size_t ReadSourceStereo(float* out, size_t frames);
  size_t ReadSourceStereo(int16_t* out, size_t frames);
  HRESULT ReadConverted(int16_t* out, ULONG frames, ULONG* delivered);

  plat::FileHandle m_source;         // read by libsndfile until m_file is closed
  sf_private_tag* m_file = nullptr;
  SRC_STATE_tag* m_converter = nullptr;
  ULONG m_sourceRate = 0;
  ULONG m_sourceChannels = 0;
  ULONGLONG m_sourceFrames = 0;
  bool m_floatSource = false;
  bool m_sourceEnded = false;
  ULONGLONG m_length = 0;
  ULONGLONG m_position = 0;
  std::vector<float> m_interleaved;  // raw source frames, all channels
  std::vector<float> m_pending;      // stereo source frames not yet converted
  std::vector<float> m_converted;
  std::vector<int16_t> m_shorts;
  std::map<int, std::string> m_tags;
};
