#pragma once
// CEngineRootObject: the engine root (CLSID_EngineRoot), one per module. Its settings
// attributes ("Default Language ID", "Log Filename", "Temp Path directory ending with a
// backslash") live in the registry under HKEY_CURRENT_USER "SOFTWARE\Tallowmere\Engine\Settings"
// and are read when the root is made; setting one writes it through. Devices come from the
// media side of the engine through EngineDeviceHooks; without them no drive letter is a device.
//
// Threads: any; the hooks are read under m_mutex and called without it.
#include <functional>
#include <mutex>
#include <string>

#include "DeviceCollection.h"
#include "EngineObject.h"
#include "engine/EngineDevices.h"
#include "orvath/OrvathObjects.h"

struct EngineDeviceHooks {
  std::function<HRESULT(WCHAR letter, IDevice** device)> getDevice;
  std::function<HRESULT(ULONG index, IDevice** device)> getDeviceByIndex;
  std::function<ULONG()> deviceCount;
  std::function<HRESULT()> refresh;
};
void SetEngineDeviceHooks(EngineDeviceHooks hooks);

// The engine's own temporary folder (made per user, mode 0700) in Windows form with a final
// backslash; empty when it cannot be made.
std::u16string EngineTempPath();

class CEngineRootObject : public CEngineObject<CEngineRootObject, IEngineRoot> {
 public:
  static constexpr const char16_t* kClassName = u"CEngineRootObject";
  static constexpr const char* kSettingsKey = orvath::kSettingsKey;

  // Reads the settings from the registry.
  HRESULT Initialize();

  HRESULT SetLong(ULONG id, ULONG value) override;
  HRESULT SetString(ULONG id, const char16_t* text) override;

  HRESULT GetDeviceCollection(IDeviceCollection** devices) override;
  HRESULT Refresh() override;
  HRESULT GetDevice(WCHAR driveLetter, IDevice** device) override;
  HRESULT GetDeviceByIndex(ULONG index, IDevice** device) override;
  HRESULT SaveSettings() override;
  HRESULT SetOption(ULONG option, ULONG value, ULONG state) override;

  bool VerificationRunning() const { return m_verifying; }

 private:
  bool m_verifying = false;
};
