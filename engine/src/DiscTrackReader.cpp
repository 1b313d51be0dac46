#include "DiscTrackReader.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/FileApi.h"
#include "platform/Paths.h"
#include "platform/Text.h"
#include "platform/Volumes.h"
#include "runtime/AttributeIds.h"

CDiscTrackReader::CDiscTrackReader(MediumPtr medium) : CMediaReader(std::move(medium)) {}

HRESULT CDiscTrackReader::Execute(ReaderProgress& progress) {
  ULONG blockSize = GetLong(ATTR_ACCESS_MODE);
  if (blockSize != 0 && blockSize != kCddaBlockSize) return BO_E_INVALIDARG;
  ULONG* numbers = nullptr;
  ULONG numberCount = 0;
  if (GetLongArray(ATTR_TRACK_NUMBERS, &numbers, &numberCount) != BO_OK || numberCount == 0) {
    Free(numbers);
    return BO_E_INVALIDARG;
  }
  std::vector<const plat::MediumTrack*> tracks;
  for (ULONG i = 0; i < numberCount; ++i) {
    const plat::MediumTrack* found = nullptr;
    for (const auto& track : Medium()->tracks) {
      if (track.number == numbers[i]) found = &track;
    }
    if (!found) {
      Free(numbers);
      return BO_E_NOTFOUND;
    }
    if (found->mode != plat::TrackMode::Audio) {
      Free(numbers);
      return BO_E_NOTAUDIOTRACK;
    }
    tracks.push_back(found);
  }
  Free(numbers);

  char16_t* name = nullptr;
  if (GetString(ATTR_FILE_NAME, &name) != BO_OK || !name) return BO_E_INVALIDARG;
  std::u16string fileName = plat::WideFrom(name);
  Free(name);
  if (fileName.size() < 4) return BO_E_INVALIDARG;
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
  if (totalBlocks * kCddaBlockSize > 0xFFFFFFFFull - 36) result = BO_E_INVALIDARG;
  if (result == BO_OK && GetBool(ATTR_USE_RIFF_HEADER)) {
    auto header = plat::MakeCddaWaveHeader(static_cast<uint32_t>(totalBlocks * kCddaBlockSize));
    if (file.Write(header.data(), header.size()) != 0) result = BO_E_WRITEFAILED;
  }
  plat::MediumReader reader;
  if (result == BO_OK && !reader.Open(*Medium())) result = ENGINE_E_READ_FAILED;
  std::vector<uint8_t> buffer(static_cast<size_t>(kBlocksPerWrite) * kCddaBlockSize);
  for (const auto* track : tracks) {
    for (ULONG done = 0; result == BO_OK && done < track->length;) {
      if (progress.CancelRequested()) {
        result = BO_E_CANCELLED;
        break;
      }
      ULONG blocks = std::min(kBlocksPerWrite, track->length - done);
      if (!reader.ReadAudio(track->address + done, blocks, buffer.data())) {
        result = ENGINE_E_READ_FAILED;
      } else if (file.Write(buffer.data(), static_cast<size_t>(blocks) * kCddaBlockSize) != 0) {
        result = BO_E_WRITEFAILED;
      }
      done += blocks;
      progress.Advance(blocks);
    }
  }
  if (result == BO_OK && output.Commit() != 0) result = BO_E_WRITEFAILED;
  return result;
}
