/*
 * Reads one audio track of a CD as a stream of raw blocks. Binding looks the track up through the
 * drive's device and disc, and keeps its index and length and the disc's signature. Open then
 * checks that the same disc is in the drive, fetches the track's start address and sets the read
 * mode, and must succeed before Read delivers anything. Positions are relative to the track, and
 * Read alone adds the start address. The class takes no lock, so its callers must serialize their
 * calls.
 */
#include "audio/CdaAudioStream.h"

#include <algorithm>
#include <atomic>

#include "platform/Clock.h"
#include "runtime/EngineRoot.h"
#include "runtime/SharedHelpers.h"
#include "framework/PersistKeys.h"

namespace {

HRESULT EngineDevice(WCHAR drive, IDevice** device) {
  InterfacePtr<IEngineRoot> root;
  if (HRESULT hr = GetEngineRoot(root.Put()); hr != BO_OK) return hr;
  return root->GetDevice(drive, device);
}

// Atomic, so the source can be replaced while another thread is looking up a device.
std::atomic<CdaDeviceSource> g_deviceSource{&EngineDevice};

HRESULT DiscTrack(IDisc* disc, ULONG index, InterfacePtr<ITrack>* track) {
  HRESULT hr = disc->GetInterface(ITrack::kIid, index, track->PutVoid());
  // A success without an object becomes an error, so callers may use the track after BO_OK without
  // a null check.
  if (hr == BO_OK && !*track) hr = BO_E_NOTFOUND;
  return hr;
}

}  // namespace

// A null source brings back the engine's own lookup.
void SetCdaDeviceSource(CdaDeviceSource source) { g_deviceSource = source ? source : &EngineDevice; }

HRESULT GetCdaDevice(WCHAR drive, IDevice** device) {
  if (!device) return BO_E_INVALIDARG;
  *device = nullptr;
  HRESULT hr = g_deviceSource.load()(drive, device);
  // As in DiscTrack, BO_OK guarantees a device; on entry the output is cleared, so no stale
  // pointer is left in it.
  if (hr == BO_OK && !*device) hr = BO_E_NOTFOUND;
  return hr;
}

CCdaAudioStream::CCdaAudioStream() {
  CAttributeForwarder::SetBool(AttrIsCdTrack, true);
}

CCdaAudioStream::~CCdaAudioStream() {
  // Ends a read still running on the device, which others may share.
  if (m_device) Close();
}

ULONG CCdaAudioStream::GetLong(ULONG id) {
  if (id == AttrSourceDrive) return m_drive;
  if (id == ATTR_TRACK_POSITION_INDEX_ON_DISC) return m_trackIndex;
  return CAudioStream::GetLong(id);
}

HRESULT CCdaAudioStream::SetLong(ULONG id, ULONG value) {
  // Drive and index live in members rather than in the attribute store. Setting them here is how a
  // source restores a stream that was made without binding.
  if (id == AttrSourceDrive) {
    m_drive = static_cast<WCHAR>(value);
    return BO_OK;
  }
  if (id == ATTR_TRACK_POSITION_INDEX_ON_DISC) {
    m_trackIndex = value;
    return BO_OK;
  }
  return CAudioStream::SetLong(id, value);
}

HRESULT CCdaAudioStream::Bind(WCHAR drive, ULONG index, IDisc* disc, ITrack* track) {
  // Checked before anything is stored, so a data track leaves the earlier binding as it was.
  if (track->GetLong(ATTR_DATA_MODE) != kDataModeAudio) return BO_E_NOTAUDIOTRACK;
  m_drive = drive;
  // The real start address is fetched by Open; until then it is not valid for reading.
  m_start = 0;
  m_position = 0;
  m_trackIndex = index;
  m_length = track->GetLong(ATTR_LENGTH_IN_BLOCKS);
  CAttributeForwarder::SetLong(ATTR_TRACK_NUMBER, track->GetLong(ATTR_NUMBER));
  // Open compares this value with the disc then in the drive.
  CAttributeForwarder::SetLong(ATTR_DISC_UNIQUE_SIGNATURE, disc->GetLong(ATTR_DISC_UNIQUE_SIGNATURE));
  m_size = BlocksToBytes(m_length);
  return BO_OK;
}

// The one place where a track number is given: it becomes the index of that track on the disc.
HRESULT CCdaAudioStream::Initialize(const char16_t* path) {
  CAudioStream::Initialize(path);
  if (m_path.empty()) return BO_E_INVALIDARG;
  ULONG number = 0;
  if (HRESULT hr = ReadCdaTrackNumber(m_path, &number); hr != BO_OK) return hr;
  // The path's first character is taken as the drive letter: for D:\Track03.cda it is D, while the
  // number comes from ReadCdaTrackNumber.
  return BindTrackNumber(m_path[0], number);
}

HRESULT CCdaAudioStream::SetCdTrack(WCHAR drive, ULONG number) {
  CAudioStream::Initialize(nullptr);
  return BindTrackNumber(drive, number);
}

HRESULT CCdaAudioStream::BindTrackNumber(WCHAR drive, ULONG number) {
  InterfacePtr<IDevice> device;
  if (HRESULT hr = GetCdaDevice(drive, device.Put()); hr != BO_OK) return hr;
  InterfacePtr<IDisc> disc;
  if (HRESULT hr = device->GetDiscInfo(disc.Put()); hr != BO_OK) return hr;
  if (!disc) return BO_E_WRONGDISC;
  const ULONG tracks = disc->GetInterfaceCount(ITrack::kIid);
  // Numbers and indexes differ when a disc does not start at track 1: if its first track is number
  // 5, number 6 is found at index 1. Tracks that cannot be fetched are skipped, and no match gives
  // E_FAIL.
  for (ULONG index = 0; index < tracks; ++index) {
    InterfacePtr<ITrack> track;
    if (DiscTrack(disc.Get(), index, &track) != BO_OK) continue;
    if (track->GetLong(ATTR_NUMBER) == number) return Bind(drive, index, disc.Get(), track.Get());
  }
  return E_FAIL;
}

// Takes the zero-based index directly, not the track number SetCdTrack expects.
HRESULT CCdaAudioStream::InitializeFromDevice(WCHAR drive, ULONG index) {
  CAudioStream::Initialize(nullptr);
  InterfacePtr<IDevice> device;
  if (HRESULT hr = GetCdaDevice(drive, device.Put()); hr != BO_OK) return hr;
  InterfacePtr<IDisc> disc;
  if (HRESULT hr = device->GetDiscInfo(disc.Put()); hr != BO_OK) return hr;
  if (!disc) return BO_E_WRONGDISC;
  InterfacePtr<ITrack> track;
  if (HRESULT hr = DiscTrack(disc.Get(), index, &track); hr != BO_OK) return hr;
  return Bind(drive, index, disc.Get(), track.Get());
}

HRESULT CCdaAudioStream::Open() {
  // Cleared first, so after a failed reopen Read answers BO_E_NOTREADY instead of using old
  // values.
  m_open = false;
  if (!m_drive) return BO_E_INVALIDARG;
  m_device = nullptr;
  if (HRESULT hr = GetCdaDevice(m_drive, m_device.Put()); hr != BO_OK) return hr;
  InterfacePtr<IDisc> disc;
  if (HRESULT hr = m_device->GetDiscInfo(disc.Put()); hr != BO_OK) return hr;
  if (!disc) return BO_E_WRONGDISC;
  // The kept index and length belong to one disc; on another they would select the wrong audio.
  if (disc->GetLong(ATTR_DISC_UNIQUE_SIGNATURE) != CAttributeForwarder::GetLong(ATTR_DISC_UNIQUE_SIGNATURE)) {
    return BO_E_OTHERDISC;
  }
  InterfacePtr<ITrack> track;
  if (HRESULT hr = DiscTrack(disc.Get(), m_trackIndex, &track); hr != BO_OK) return hr;
  m_start = track->GetLong(ATTR_ADDRESS_IN_BLOCKS);
  if (HRESULT hr = m_device->SetReadMode(kReadModeCdda, kAudioBlockBytes); hr != BO_OK) return hr;
  m_position = 0;
  m_open = true;
  return BO_OK;
}

HRESULT CCdaAudioStream::Close() {
  m_open = false;
  if (!m_device) return BO_OK;
  m_position = 0;
  return m_device->EndRead();
}

HRESULT CCdaAudioStream::GetLength(ULONG* blocks) {
  if (blocks) *blocks = m_length;
  return BO_OK;
}

HRESULT CCdaAudioStream::Seek(ULONG block) {
  // No device access: a seek to 1200 in a track of 1000 blocks stops at 1000, and the next Read
  // returns 0 blocks with the end flag set.
  m_position = std::min(block, m_length);
  return BO_OK;
}

HRESULT CCdaAudioStream::GetPosition(ULONG* block) {
  if (block) *block = m_position;
  return BO_OK;
}

// On entry blocks is the number wanted, on return the number read. The end flag is set but not
// cleared here, so the caller must start it at false.
HRESULT CCdaAudioStream::Read(BYTE* buffer, ULONG* blocks, bool* end) {
  if (!blocks || !end) return BO_E_INVALIDARG;
  if (!m_open || !m_device) {
    *blocks = 0;
    return BO_E_NOTREADY;
  }
  if (m_position >= m_length) {
    *blocks = 0;
    *end = true;
    return BO_OK;
  }
  // The check above keeps the subtraction from wrapping. At position 90 of 100 a request for 26
  // blocks becomes 10, and the end flag is set with them.
  const ULONG count = std::min(*blocks, m_length - m_position);
  *blocks = count;
  if (count > 0) {
    HRESULT hr = BO_OK;
    for (ULONG attempt = 1; attempt <= kCdaReadAttempts; ++attempt) {
      hr = m_device->ReadBlocks(m_start + m_position, count, buffer);
      if (hr == BO_OK) break;
      // No pause follows the last attempt. The thread sleeps here, so a bad spot delays whoever
      // holds a lock around Read.
      if (attempt < kCdaReadAttempts) plat::Sleep(kCdaRetryPauseMs);
    }
    if (hr != BO_OK) {
      *blocks = 0;
      *end = true;
      // The position has not moved, so it still names the block that failed.
      return hr;
    }
  }
  m_position += count;
  if (m_position >= m_length) *end = true;
  return BO_OK;
}

HRESULT CCdaAudioStream::Load(IKflContainer* record) {
  if (!record || record->GetRecordType() != kRecordCdTrackSource) return BO_E_INVALIDARG;
  LoadBase(record);
  ReadRecordULong(record, key::kTrackIndex, &m_trackIndex);
  ULONG drive = m_drive;
  // A record without a drive keeps the current one.
  if (ReadRecordULong(record, key::kDrive, &drive)) m_drive = static_cast<WCHAR>(drive & 0xFFFF);
  m_device = nullptr;
  return GetCdaDevice(m_drive, m_device.Put());
}

HRESULT CCdaAudioStream::Save(IKflContainer* record) {
  if (!record) return BO_E_INVALIDARG;
  record->SetRecordType(kRecordCdTrackSource);
  record->SetLong(key::kTrackIndex, m_trackIndex);
  record->SetLong(key::kDrive, m_drive);
  return SaveBase(record);
}
