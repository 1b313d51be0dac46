#pragma once
// CTrackDataReader: made by a track (CreateTrackObject (kReaderObjectKind)); its run reads the
// track's blocks ("Access Mode" 2352 for audio tracks, 2048 for data tracks; 2352 when unset)
// and hands them to every registered IDataOutputCallback: BeginData, PushData for each run of
// blocks, EndData. A sink's nonzero answer, a read failure or a cancel request (7) ends the
// run with that result; EndData is called on every sink whose BeginData was called.
#include "MediaReader.h"

class CTrackDataReader : public CMediaReader<CTrackDataReader> {
 public:
  static constexpr const char16_t* kClassName = u"CTrackDataReader";
  static constexpr ULONG kBlocksPerPush = 27;

  CTrackDataReader(MediumPtr medium, size_t trackIndex);
  HRESULT Execute(ReaderProgress& progress);

 private:
  size_t m_trackIndex;
};
