#pragma once
// CDiscTrackReader: made by a disc (CreateDiscObject (kReaderObjectKind)); its run writes the
// audio tracks named by "Track Numbers" one after another into the file "File Name" (a
// Windows-form path), as raw CD-DA or, with "Use RIFF Header", as a WAVE file (16-bit stereo
// PCM at 44100 Hz behind the 44-byte RIFF header). "Access Mode" must be 2352 (or unset).
// The file is written under a temporary name and renamed when complete, so a failed or
// cancelled run leaves no partial file.
#include "MediaReader.h"

class CDiscTrackReader : public CMediaReader<CDiscTrackReader> {
 public:
  static constexpr const char16_t* kClassName = u"CDiscTrackReader";
  static constexpr ULONG kBlocksPerWrite = kBlocksPerSecond;  // a second of audio per write

  explicit CDiscTrackReader(MediumPtr medium);
  HRESULT Execute(ReaderProgress& progress);
};
