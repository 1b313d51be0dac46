/*
 * Supplies the engine root with its optical devices, by letter or by position. Every lookup reads
 * the drive table afresh, and DeviceFor then reuses the device cached under that letter if the
 * drive entry and position still match. The cache is shared by all threads under one mutex.
 * InstallMediaHooks registers these functions.
 */
#include "MediaHooks.h"

#include <map>
#include <mutex>
#include <vector>

#include "Device.h"
#include "EngineRootObject.h"
#include "SessionImport.h"
#include "platform/Volumes.h"
#include "runtime/InterfacePtr.h"
#include "runtime/MakeObject.h"
#include "runtime/ResultCodes.h"

namespace {

struct CachedDevice {
  plat::DriveEntry drive;
  ULONG index;
  InterfacePtr<IDevice> device;
};

std::mutex& CacheLock() {
  static std::mutex lock;
  return lock;
}
// Devices by letter; the map lives to the end of the process (devices may be held that long).
std::map<char16_t, CachedDevice>& Cache() {
  static auto* cache = new std::map<char16_t, CachedDevice>();
  return *cache;
}

bool SameDrive(const plat::DriveEntry& a, const plat::DriveEntry& b) {
  return a.letter == b.letter && a.kind == b.kind && a.hostFolder == b.hostFolder && a.device == b.device;
}

std::vector<plat::DriveEntry> OpticalDrives() {
  plat::EnsureDefaultRecorder();
  std::vector<plat::DriveEntry> drives;
  for (auto& drive : plat::Drives()) {
    if (drive.kind == plat::DriveKind::Optical) drives.push_back(std::move(drive));
  }
  return drives;
}

// The index must lie within drives; both callers check it.
HRESULT DeviceFor(const std::vector<plat::DriveEntry>& drives, size_t index, IDevice** out) {
  const plat::DriveEntry& drive = drives[index];
  std::lock_guard<std::mutex> guard(CacheLock());
  auto it = Cache().find(drive.letter);
  // The position counts as well, since the device is built with it: when the first of two drives
  // goes, the second moves from 1 to 0 and gets a new device.
  if (it == Cache().end() || !SameDrive(it->second.drive, drive) || it->second.index != index) {
    InterfacePtr<CDevice> device;
    HRESULT hr = MakeObject<CDevice>(device.Put(), drive, static_cast<ULONG>(index));
    if (hr != BO_OK) return hr;
    // Reached only once the new device exists, so a failure leaves the earlier entry in place.
    Cache()[drive.letter] = CachedDevice{drive, static_cast<ULONG>(index), std::move(device)};
    it = Cache().find(drive.letter);
  }
  // Copied out under the lock, so a refresh cannot erase the entry meanwhile.
  return it->second.device.CopyTo(out);
}

HRESULT GetDeviceByLetter(WCHAR letter, IDevice** out) {
  auto drives = OpticalDrives();
  for (size_t i = 0; i < drives.size(); ++i) {
    if (drives[i].letter == letter) return DeviceFor(drives, i, out);
  }
  return BO_E_NOTFOUND;
}

HRESULT GetDeviceAt(ULONG index, IDevice** out) {
  auto drives = OpticalDrives();
  if (index >= drives.size()) return BO_E_OUTOFRANGE;
  return DeviceFor(drives, index, out);
}

ULONG DeviceCount() { return static_cast<ULONG>(OpticalDrives().size()); }

HRESULT RefreshDevices() {
  auto drives = OpticalDrives();
  std::lock_guard<std::mutex> guard(CacheLock());
  for (auto it = Cache().begin(); it != Cache().end();) {
    bool kept = false;
    // Position is not compared here; a drive that only moved keeps its entry until DeviceFor
    // replaces it.
    for (const auto& drive : drives) kept = kept || SameDrive(drive, it->second.drive);
    it = kept ? std::next(it) : Cache().erase(it);
  }
  return BO_OK;
}

}  // namespace

void InstallMediaHooks() {
  static std::once_flag once;
  std::call_once(once, [] {
    SetEngineDeviceHooks({&GetDeviceByLetter, &GetDeviceAt, &DeviceCount, &RefreshDevices});
    InstallSessionImporter();
  });
}
