#pragma once
// CProjectTrackReader: made by a track of an engine audio project (CreateTrackObject
// (kReaderObjectKind)); its run pulls the track's registered IAudioDataSource, as a disc write
// does, and hands the blocks to every registered IDataOutputCallback: BeginData, PushData for
// each run of blocks, EndData. The track gives exactly its "Length in Blocks": a short source is
// made up with silence, blocks beyond it are dropped. A sink's nonzero answer, the source's
// failure or a cancel request (7) ends the run with that result; EndData is called on every
// sink whose BeginData was called. "Track Number" on the reader is not looked at: the reader
// reads the track it was made from.
#include "MediaReader.h"

class CProjectTrackReader : public CMediaReader<CProjectTrackReader> {
 public:
  static constexpr const char16_t* kClassName = u"CProjectTrackReader";
  static constexpr ULONG kBlocksPerPush = 27;

  explicit CProjectTrackReader(IAttributeContainer* track);
  HRESULT Execute(ReaderProgress& progress);

 private:
  InterfacePtr<IAttributeContainer> m_track;
};
