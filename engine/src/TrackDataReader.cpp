/*
 * Streams one track to the registered output callbacks in runs of blocks, stopping at the first
 * result other than BO_OK.
 */
#include "TrackDataReader.h"

#include "runtime/AttributeIds.h"

#include <vector>

CTrackDataReader::CTrackDataReader(MediumPtr medium, size_t trackIndex)
    : CMediaReader(std::move(medium)), m_trackIndex(trackIndex) {}

HRESULT CTrackDataReader::Execute(ReaderProgress& progress) {
  const plat::MediumTrack& track = Medium()->tracks[m_trackIndex];
  const bool audio = track.mode == plat::TrackMode::Audio;
  ULONG blockSize = GetLong(ATTR_ACCESS_MODE);
  // An unset access mode takes the track's own block size; any other size is refused, not
  // converted.
  if (blockSize == 0) blockSize = audio ? kAudioBlockBytes : kDataBlockBytes;
  if (blockSize != (audio ? kAudioBlockBytes : kDataBlockBytes)) return BO_E_INVALIDARG;

  InterfacePtrVector<IDataOutputCallback> sinks = OutputSinks();

  plat::MediumReader reader;
  if (!reader.Open(*Medium())) return ENGINE_E_READ_FAILED;
  progress.Start(track.length);
  IBoUnknown* sender = Identity();
  HRESULT result = BO_OK;
  size_t begun = 0;
  // begun also counts a sink that refuses: if the second of three does, begun is 2 and both get
  // EndData.
  for (; begun < sinks.size() && result == BO_OK; ++begun) result = sinks[begun]->BeginData(sender, 0);
  std::vector<uint8_t> buffer(static_cast<size_t>(kBlocksPerPush) * blockSize);
  for (ULONG done = 0; result == BO_OK && done < track.length;) {
    if (progress.CancelRequested()) {
      result = BO_E_CANCELLED;
      break;
    }
    // A track of 60 blocks goes out as 27, 27 and 6.
    ULONG blocks = std::min(kBlocksPerPush, track.length - done);
    bool ok = audio ? reader.ReadAudio(track.address + done, blocks, buffer.data())
                    : reader.ReadData(track.address + done, blocks, buffer.data());
    if (!ok) {
      result = ENGINE_E_READ_FAILED;
      break;
    }
    for (auto& sink : sinks) {
      result = sink->PushData(sender, 0, buffer.data(), blocks);
      if (result != BO_OK) break;
    }
    done += blocks;
    progress.Advance(blocks);
  }
  // The answers of EndData are ignored, so the result that ended the run stands.
  for (size_t i = 0; i < begun; ++i) sinks[i]->EndData(sender, 0);
  return result;
}
