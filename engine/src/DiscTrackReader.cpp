/*
 * Copies selected audio tracks from a disc into one file. Execute first resolves the track numbers
 * and checks the file name, so bad input is refused before an output file is begun. After that a
 * single result variable steers the run: each later stage proceeds only while it is BO_OK, and the
 * file is committed only at the end.
 */
#include "DiscTrackReader.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/FileApi.h"
#include "platform/Paths.h"
#include "platform/Text.h"
#include "platform/Volumes.h"
#include "runtime/AttributeIds.h"
#include "runtime/ReadAttribute.h"

CDiscTrackReader::CDiscTrackReader(MediumPtr medium) : CMediaReader(std::move(medium)) {}

HRESULT CDiscTrackReader::Execute(ReaderProgress& progress) {
  ULONG blockSize = GetLong(ATTR_ACCESS_MODE);
  // Zero is what an unset attribute is taken as, and it is accepted like the audio block size.
  if (blockSize != 0 && blockSize != kAudioBlockBytes) return BO_E_INVALIDARG;
  auto numbers = ReadLongArray(this, ATTR_TRACK_NUMBERS);
  if (!numbers || numbers->empty()) return BO_E_INVALIDARG;
  std::vector<const plat::MediumTrack*> tracks;
  // The tracks are collected in the order requested, not in disc order, and a number given twice
  // is written twice.
  for (ULONG number : *numbers) {
    const plat::MediumTrack* found = nullptr;
    for (const auto& track : Medium()->tracks) {
      if (track.number == number) found = &track;
    }
    if (!found) return BO_E_NOTFOUND;
    if (found->mode != plat::TrackMode::Audio) return BO_E_NOTAUDIOTRACK;
    tracks.push_back(found);
  }

  auto name = ReadString(this, ATTR_FILE_NAME);
  if (!name) return BO_E_INVALIDARG;
  const std::u16string& fileName = *name;
  if (fileName.size() < 4) return BO_E_INVALIDARG;
  // The check starts behind a drive prefix of three characters and takes one path component at a
  // time. For C:\Music\a.wav it tests "Music" (3 up to 8), then "a.wav" (9 up to 14); find returns
  // npos there, which min turns into the length.
  for (size_t at = 3; at < fileName.size();) {
    size_t next = std::min(fileName.find(u'\\', at), fileName.size());
    if (!plat::IsSafeComponent(std::u16string_view(fileName).substr(at, next - at))) return BO_E_INVALIDARG;
    at = next + 1;
  }
  // Written under a temporary name and renamed into place when whole; a failed or cancelled
  // run leaves nothing behind.
  plat::FileReplacement output;
  if (const DWORD error = output.Begin(fileName)) {
    return error == plat::ERROR_INVALID_NAME ? BO_E_INVALIDARG : BO_E_WRITEFAILED;
  }
  plat::FileHandle& file = output.File();

  uint64_t totalBlocks = 0;
  for (const auto* track : tracks) totalBlocks += track->length;
  progress.Start(static_cast<ULONG>(totalBlocks));
  HRESULT result = BO_OK;
  // A WAVE header stores the data size plus 36 in a 32-bit field, so the audio may have at most
  // 1826091 blocks of 2352 bytes. The limit also applies without a header.
  if (totalBlocks * kAudioBlockBytes > 0xFFFFFFFFull - 36) result = BO_E_INVALIDARG;
  if (result == BO_OK && GetBool(ATTR_USE_RIFF_HEADER)) {
    auto header = plat::MakeCddaWaveHeader(static_cast<uint32_t>(totalBlocks * kAudioBlockBytes));
    if (file.Write(header.data(), header.size()) != 0) result = BO_E_WRITEFAILED;
  }
  plat::MediumReader reader;
  if (result == BO_OK && !reader.Open(*Medium())) result = ENGINE_E_READ_FAILED;
  std::vector<uint8_t> buffer(static_cast<size_t>(kBlocksPerWrite) * kAudioBlockBytes);
  for (const auto* track : tracks) {
    for (ULONG done = 0; result == BO_OK && done < track->length;) {
      // Cancelling is checked before each piece. The break leaves only the inner loop, but the
      // changed result keeps the loops of the remaining tracks from starting.
      if (progress.CancelRequested()) {
        result = BO_E_CANCELLED;
        break;
      }
      // The last piece of a track may be shorter: at 75 blocks per write, 200 blocks go out as 75,
      // 75 and 50.
      ULONG blocks = std::min(kBlocksPerWrite, track->length - done);
      if (!reader.ReadAudio(track->address + done, blocks, buffer.data())) {
        result = ENGINE_E_READ_FAILED;
      } else if (file.Write(buffer.data(), static_cast<size_t>(blocks) * kAudioBlockBytes) != 0) {
        result = BO_E_WRITEFAILED;
      }
      done += blocks;
      progress.Advance(blocks);
    }
  }
  if (result == BO_OK && output.Commit() != 0) result = BO_E_WRITEFAILED;
  return result;
}
