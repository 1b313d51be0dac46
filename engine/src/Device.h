#pragma once
// CDevice: an optical drive of the drive table (a virtual recorder or a real drive) as the
// engine's device. The medium is read anew for every GetDiscInfo and readiness test, so
// loads and ejects by other processes are seen at once. Taking the device, the tray lock,
// the file-system switch and the read mode are the device object's own state.
//
// Threads: any; one mutex guards the state and the open reader, so reads are serialised.
#include <mutex>

#include "EngineObject.h"
#include "engine/EngineDevices.h"
#include "platform/Paths.h"
#include "platform/Volumes.h"

class CDevice : public CEngineObject<CDevice, IDevice> {
 public:
  static constexpr const char16_t* kClassName = u"CDevice";

  CDevice(const plat::DriveEntry& drive, ULONG index);
  // BO_E_NOTFOUND for a drive that is not optical.
  HRESULT Initialize();

  HRESULT TestUnitReady() override;
  HRESULT Acquire(ULONG take, ULONG a, ULONG b, ULONG c, ULONG d, ULONG e) override;
  HRESULT Refresh() override;
  HRESULT GetDeviceIndex(ULONG* index) override;
  HRESULT SetOption(ULONG option, ULONG value, ULONG state) override;
  HRESULT GetDiscInfo(IDisc** disc) override;
  HRESULT GetReadMode(ULONG* dataMode, ULONG* blockSize) override;
  HRESULT Control(ULONG code) override;
  HRESULT IsAcquired(BOOL* taken) override;
  HRESULT SetReadMode(ULONG dataMode, ULONG blockSize) override;
  HRESULT ReadBlocks(ULONG address, ULONG count, BYTE* buffer) override;
  HRESULT EndRead() override;

  char16_t Letter() const { return m_drive.letter; }

 private:
  // The medium now in the drive (fault injection applied); an error code when there is none.
  HRESULT ReadMediumNow(plat::MediumInfo* medium);

  const plat::DriveEntry m_drive;
  const ULONG m_index;
  std::mutex m_mutex;
  ULONG m_acquired = 0;         // nesting count of Acquire (1, ...)
  bool m_locked = false;
  bool m_fileSystemOn = true;
  ULONG m_readMode = 0;         // 0: no read mode set
  ULONG m_blockSize = 0;
  plat::MediumReader m_reader;  // open while a read mode is set
};
