/*
 * Presents one drive of the drive table as an engine device. Each question about the medium goes
 * through ReadMediumNow, which reads the drive afresh and applies the injected faults. Block reads
 * instead use a reader that SetReadMode opens on the medium found at that moment, so SetReadMode
 * must succeed before ReadBlocks. EndRead, Refresh and a permitted eject drop the reader and the
 * mode together.
 */
#include "Device.h"

#include "Disc.h"
#include "FaultInjection.h"
#include "engine/EngineMediaValues.h"
#include "platform/Text.h"
#include "runtime/AttributeIds.h"
#include "runtime/MakeObject.h"
#include "runtime/ResultCodes.h"

CDevice::CDevice(const plat::DriveEntry& drive, ULONG index) : m_drive(drive), m_index(index) {
  const char16_t letter[2] = {drive.letter, 0};
  CAttributeForwarder::SetString(ATTR_DRIVE_LETTER, letter);
  CAttributeForwarder::SetLong(ATTR_DEVICE_TYPE, kDeviceTypeOptical);
  CAttributeForwarder::SetString(ATTR_VENDOR_NAME, u"Tallowmere");
  CAttributeForwarder::SetString(ATTR_PRODUCT_NAME, drive.device.empty() ? u"Virtual Recorder"
                                                                         : plat::Utf8ToUtf16(drive.device).c_str());
}

// *medium is written only on success. A simulated full medium keeps its used blocks and has its
// capacity lowered to match them, so no free space remains.
HRESULT CDevice::ReadMediumNow(plat::MediumInfo* medium) {
  if (Faults().TakeDeviceNotReady()) return ENGINE_E_DEVICE_NOT_READY;
  auto read = plat::ReadMedium(m_drive.letter);
  if (!read || read->status == plat::MediumStatus::NoMedium) return ENGINE_E_SENSE_NO_MEDIUM;
  if (DWORD wrong = Faults().WrongDiscSignature()) read->signature = wrong;
  if (Faults().MediumFull()) read->capacityBlocks = read->UsedBlocks();
  *medium = std::move(*read);
  return BO_OK;
}

HRESULT CDevice::TestUnitReady() {
  plat::MediumInfo medium;
  return ReadMediumNow(&medium);
}

// Only the first argument counts: nonzero takes the device, zero releases it once. After two takes
// and one release it is still acquired, and a release at count 0 does nothing and succeeds.
HRESULT CDevice::Acquire(ULONG take, ULONG, ULONG, ULONG, ULONG, ULONG) {
  if (take && Faults().TakeDeviceBusy()) return ENGINE_E_DEVICE_NOT_READY;
  std::lock_guard<std::mutex> guard(m_mutex);
  if (take) {
    ++m_acquired;
  } else if (m_acquired > 0) {
    --m_acquired;
  }
  return BO_OK;
}

// Ends any reading but leaves the acquire count and the tray lock as they are.
HRESULT CDevice::Refresh() {
  std::lock_guard<std::mutex> guard(m_mutex);
  if (m_readMode != 0) m_reader.Close();
  m_readMode = 0;
  m_blockSize = 0;
  return BO_OK;
}

HRESULT CDevice::GetDeviceIndex(ULONG* index) {
  if (!index) return BO_E_INVALIDARG;
  *index = m_index;
  return BO_OK;
}

HRESULT CDevice::SetOption(ULONG option, ULONG, ULONG state) {
  if (option != kDeviceOptionFileSystem) return BO_E_INVALIDARG;
  std::lock_guard<std::mutex> guard(m_mutex);
  m_fileSystemOn = state != 0;
  return BO_OK;
}

// *disc is null after every failure past the argument check.
HRESULT CDevice::GetDiscInfo(IDisc** disc) {
  if (!disc) return BO_E_INVALIDARG;
  *disc = nullptr;
  auto medium = std::make_shared<plat::MediumInfo>();
  HRESULT hr = ReadMediumNow(medium.get());
  if (hr != BO_OK) return hr;
  InterfacePtr<CDisc> made;
  hr = MakeObject<CDisc>(made.Put(), std::move(medium));
  if (hr == BO_OK) *disc = made.Detach();
  return hr;
}

// Both values are 0 while no read mode is set.
HRESULT CDevice::GetReadMode(ULONG* dataMode, ULONG* blockSize) {
  if (!dataMode || !blockSize) return BO_E_INVALIDARG;
  std::lock_guard<std::mutex> guard(m_mutex);
  *dataMode = m_readMode;
  *blockSize = m_blockSize;
  return BO_OK;
}

HRESULT CDevice::Control(ULONG code) {
  switch (code) {
    case kDeviceControlLock:
    case kDeviceControlUnlock: {
      std::lock_guard<std::mutex> guard(m_mutex);
      m_locked = code == kDeviceControlLock;
      return BO_OK;
    }
    // A locked tray refuses before anything changes. Otherwise the reader is closed ahead of the
    // eject, and the read mode stays cleared even if the eject then fails.
    case kDeviceControlEject: {
      std::lock_guard<std::mutex> guard(m_mutex);
      if (m_locked) return ENGINE_E_TRAY_LOCKED;
      m_reader.Close();
      m_readMode = 0;
      m_blockSize = 0;
      return plat::EjectMedium(m_drive.letter) ? BO_OK : ENGINE_E_DEVICE_NOT_READY;
    }
    default:
      return BO_E_INVALIDARG;
  }
}

HRESULT CDevice::IsAcquired(BOOL* taken) {
  if (!taken) return BO_E_INVALIDARG;
  std::lock_guard<std::mutex> guard(m_mutex);
  *taken = m_acquired > 0;
  return BO_OK;
}

// Mode and block size must match: audio goes with kAudioBlockBytes, both data modes with
// kDataBlockBytes. The new mode is recorded only once the reader has opened.
HRESULT CDevice::SetReadMode(ULONG dataMode, ULONG blockSize) {
  bool audio = dataMode == kReadModeCdda && blockSize == kAudioBlockBytes;
  bool data = (dataMode == kDataModeMode1 || dataMode == kDataModeMode2) && blockSize == kDataBlockBytes;
  if (!audio && !data) return BO_E_INVALIDARG;
  plat::MediumInfo medium;
  HRESULT hr = ReadMediumNow(&medium);
  if (hr != BO_OK) return hr;
  std::lock_guard<std::mutex> guard(m_mutex);
  if (!m_reader.Open(medium)) return ENGINE_E_READ_FAILED;
  m_readMode = dataMode;
  m_blockSize = blockSize;
  return BO_OK;
}

// A null buffer is accepted only for a count of 0. The buffer needs room for count blocks of the
// size set with the mode, so 10 data blocks take 20,480 bytes.
HRESULT CDevice::ReadBlocks(ULONG address, ULONG count, BYTE* buffer) {
  if (!buffer && count != 0) return BO_E_INVALIDARG;
  std::lock_guard<std::mutex> guard(m_mutex);
  if (m_readMode == 0 || !m_reader.IsOpen()) return ENGINE_E_NO_READ_MODE;
  bool ok = m_readMode == kReadModeCdda ? m_reader.ReadAudio(address, count, buffer)
                                        : m_reader.ReadData(address, count, buffer);
  return ok ? BO_OK : ENGINE_E_READ_FAILED;
}

HRESULT CDevice::EndRead() {
  std::lock_guard<std::mutex> guard(m_mutex);
  m_reader.Close();
  m_readMode = 0;
  m_blockSize = 0;
  return BO_OK;
}

// The constructor cannot return a code, so the drive's kind is checked here.
HRESULT CDevice::Initialize() { return m_drive.kind == plat::DriveKind::Optical ? BO_OK : BO_E_NOTFOUND; }
