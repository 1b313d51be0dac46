#include "runtime/DeviceHelpers.h"

#include "platform/Clock.h"
#include "platform/Paths.h"
#include "platform/Text.h"
#include "platform/Volumes.h"
#include "runtime/AttributeIds.h"
#include "runtime/EngineRoot.h"
#include "runtime/InterfacePtr.h"
#include "runtime/Log.h"
#include "runtime/PlatformWrappers.h"
#include "runtime/ReadAttribute.h"
#include "runtime/ResultCodes.h"
#include "runtime/SharedHelpers.h"

namespace {

constexpr HRESULT kSenseFlag = 0x10000000u;
constexpr HRESULT kSenseMask = 0x00FFFF00u;
constexpr HRESULT kSenseBecomingReady = 0x00040100u;  // 04h/01h
constexpr HRESULT kSenseMediumChanged = 0x00280000u;  // 28h/00h

// The drive letter of "X:..." in upper case; 0 without one.
WCHAR LetterOf(const std::u16string& path) {
  if (path.size() < 2 || path[1] != u':') return 0;
  WCHAR c = path[0];
  if (c >= u'a' && c <= u'z') c = static_cast<WCHAR>(c - u'a' + u'A');
  return c >= u'A' && c <= u'Z' ? c : 0;
}

bool Cancelled(IAttributeContainer* cancel) { return cancel->GetBool(ATTR_OVERALL_PROGRESS_OPERATION_CANCEL_WAS_REQUESTED); }

}  // namespace

HRESULT GetDeviceForDrive(WCHAR letter, IDevice** device) {
  if (!device) return BO_E_INVALIDARG;
  *device = nullptr;
  InterfacePtr<IEngineRoot> root;
  HRESULT hr = GetEngineRoot(root.Put());
  if (hr != BO_OK) return hr;
  IDevice* found = nullptr;
  hr = root->GetDevice(letter, &found);
  if (hr != BO_OK) {
    if (found) found->Release();
    return hr;
  }
  *device = found;
  return BO_OK;
}

HRESULT GetDeviceForPath(const char16_t* path, IDevice** device) {
  if (device) *device = nullptr;
  if (!path) return E_FAIL;
  if (!device) return BO_E_INVALIDARG;
  WCHAR letter = LetterOf(plat::WideFrom(path));
  if (!letter) return E_FAIL;
  auto drive = plat::Drive(letter);
  if (!drive || drive->kind == plat::DriveKind::None) return BO_E_NOTFOUND;
  return GetDeviceForDrive(drive->letter, device);
}

bool IsNotReadyResult(HRESULT result) {
  if (result == ENGINE_E_DEVICE_NOT_READY || result == ENGINE_E_DEVICE_BUSY || result == ENGINE_E_DEVICE_NOT_READY_YET) {
    return true;
  }
  if ((result >> 28) != (kSenseFlag >> 28)) return false;
  HRESULT sense = result & kSenseMask;
  return sense == kSenseBecomingReady || sense == kSenseMediumChanged;
}

HRESULT CheckMediaInTray(IDevice* device, bool audio, const std::u16string& label, ULONG signature,
                         IAttributeContainer* cancel) {
  if (!device || !cancel) return BO_E_INVALIDARG;
  if (Cancelled(cancel)) return BO_E_CANCELLED;

  // Readiness: up to ten more tests, then on regardless.
  if (device->TestUnitReady() != BO_OK) {
    bool ready = false;
    for (ULONG retry = 0; retry < kMediaCheckReadyRetries && !ready; ++retry) {
      plat::Sleep(kMediaCheckPauseMs);
      if (Cancelled(cancel)) return BO_E_CANCELLED;
      ready = device->TestUnitReady() == BO_OK;
    }
    if (!ready) {
      plat::Sleep(kMediaCheckPauseMs);
      if (Cancelled(cancel)) return BO_E_CANCELLED;
      LogLevel2(u"CheckMediaInTray() TestUnitReady() expired after 5S");
    }
  }

  InterfacePtr<IDisc> disc;
  HRESULT hr = device->GetDiscInfo(disc.Put());
  for (ULONG retry = 1; IsNotReadyResult(hr); ++retry) {
    plat::Sleep(kMediaCheckPauseMs);
    if (Cancelled(cancel)) return BO_E_CANCELLED;
    if (retry > kMediaCheckDiscRetries) {
      LogLevel2(u"CheckMediaInTray() GetDiscInfo() expired 120S error=%x", BO_E_WRONGDISC);
      LogLevel2(u"CheckMediaInTray() data-disc mismatch no disc info, ret=%x, pDev=%x", BO_E_WRONGDISC, 0u);
      return BO_E_WRONGDISC;
    }
    LogLevel2(u"CheckMediaInTray() GetDiscInfo() error=%x, retry=%d", hr, retry);
    hr = device->GetDiscInfo(disc.Put());
  }
  if (hr != BO_OK || !disc) {
    LogLevel2(u"CheckMediaInTray() data-disc mismatch no disc info, ret=%x, pDev=%x", hr,
              static_cast<ULONG>(reinterpret_cast<uintptr_t>(disc.Get())));
    return BO_E_WRONGDISC;
  }

  if (audio) {
    ULONG found = disc->GetLong(ATTR_DISC_UNIQUE_SIGNATURE);
    if (found == signature) {
      LogLevel2(u"CheckMediaInTray() get audio CD, sig=%d", found);
      return BO_OK;
    }
    LogLevel2(u"CheckMediaInTray() a-CD mismatch sig=%x", found);
    return BO_E_WRONGDISC;
  }
  auto volume = ReadString(disc.Get(), ATTR_VOLUME_LABEL);
  if (!volume) {
    LogLevel2(u"CheckMediaInTray() data-disc mismatch no volume");
    return BO_E_WRONGDISC;
  }
  const std::u16string& found = *volume;
  if (found == label) {
    LogLevel2(u"CheckMediaInTray() get data disc %s", label);
    return BO_OK;
  }
  LogLevel2(u"CheckMediaInTray() data-disc mismatch volume=%s", found);
  return BO_E_WRONGDISC;
}

HRESULT FindCdaTrack(const std::u16string& path, ITrack** track) {
  if (!track) return BO_E_INVALIDARG;
  *track = nullptr;
  InterfacePtr<IDevice> device;
  HRESULT hr = GetDeviceForPath(path.c_str(), device.Put());
  if (hr != BO_OK) return hr;
  ULONG number = 0;
  hr = ReadCdaTrackNumber(path, &number);
  if (hr != BO_OK) return hr;
  InterfacePtr<IDisc> disc;
  hr = device->GetDiscInfo(disc.Put());
  if (hr != BO_OK) return hr;
  const ULONG sessions = disc->GetLong(ATTR_SESSION_COUNT);
  for (ULONG s = 0; s < sessions; ++s) {
    InterfacePtr<ISession> session;
    if (disc->GetSession(s, session.Put()) != BO_OK || !session) continue;
    const ULONG tracks = session->GetLong(ATTR_TRACK_COUNT);
    for (ULONG t = 0; t < tracks; ++t) {
      InterfacePtr<ITrack> candidate;
      if (session->GetTrack(t, candidate.Put()) != BO_OK || !candidate) continue;
      if (candidate->GetLong(ATTR_TRACK_NUMBER) == number) {
        *track = candidate.Detach();
        return BO_OK;
      }
    }
  }
  return E_FAIL;
}

HRESULT FindCdaFileForTrack(WCHAR letter, ULONG number, std::u16string* path) {
  std::u16string root = std::u16string(1, letter) + u":\\";
  auto entries = plat::ListFolder(root);
  if (!entries) return BO_E_CLIENTNOTREGISTERED;
  for (const auto& entry : *entries) {
    if (entry.isFolder || entry.name == u".") continue;
    std::u16string candidate = root + entry.name;
    ULONG found = 0;
    // A file that is no track file is passed over: the root may hold other files too.
    if (ReadCdaTrackNumber(candidate, &found) != BO_OK || found != number) continue;
    if (path) *path = candidate;
    return BO_OK;
  }
  return BO_E_CLIENTNOTREGISTERED;
}

HRESULT CopyAttributes(IAttributeContainer* source, IAttributeContainer* target) {
  return CopyAttributesExcept(source, target);
}
