/*
 * Keeps the engine's settings in step with the registry and answers device queries through
 * replaceable hooks. Initialize fills the attributes from the registry, and the setters write the
 * registry before the attribute. The device methods take a copy of the process-wide hooks and call
 * that copy, so each works with one consistent set. A hook that isn't set gives an empty
 * collection, a not-found or range error, or a successful refresh, depending on the method.
 */
#include "EngineRootObject.h"

#include "platform/Files.h"
#include "platform/Locale.h"
#include "platform/Paths.h"
#include "platform/Registry.h"
#include "platform/Text.h"
#include "runtime/AttributeIds.h"
#include "runtime/MakeObject.h"
#include "runtime/ReadAttribute.h"

namespace reg = plat::reg;

namespace {

constexpr const char* kLanguageValue = orvath::kLanguageValue;
constexpr const char* kLogFilenameValue = orvath::kLogFilenameValue;

// A function-local static is built on first use, so hooks can be installed even while other static
// objects are being initialized.
std::mutex& HooksLock() {
  static std::mutex lock;
  return lock;
}
EngineDeviceHooks& Hooks() {
  static EngineDeviceHooks hooks;
  return hooks;
}
// Returns a copy so the lock is free again before a hook runs; a hook may then call
// SetEngineDeviceHooks without a deadlock.
EngineDeviceHooks CurrentHooks() {
  std::lock_guard<std::mutex> guard(HooksLock());
  return Hooks();
}

}  // namespace

void SetEngineDeviceHooks(EngineDeviceHooks hooks) {
  std::lock_guard<std::mutex> guard(HooksLock());
  Hooks() = std::move(hooks);
}

std::u16string EngineTempPath() {
  auto folder = plat::CreatePrivateFolder(plat::TempFolder() + "/tallowmere-engine");
  if (!folder) return {};
  std::u16string path = plat::ToWindowsPath(*folder);
  // The empty check comes first because back() on an empty string is undefined.
  if (path.empty() || path.back() != u'\\') path += u'\\';
  return path;
}

HRESULT CEngineRootObject::Initialize() {
  DWORD language = reg::GetDword(reg::Hive::CurrentUser, kSettingsKey, kLanguageValue)
                       .value_or(plat::GetUserDefaultLangID());
  // The base-class setters are named here on purpose: this class's own SetLong and SetString would
  // write the values just read straight back to the registry.
  CAttributeForwarder::SetLong(ATTR_DEFAULT_LANGUAGE_ID, language);
  // Without a configured log file the attribute stays unset, so the logger takes its default.
  std::string logFile = reg::GetString(reg::Hive::CurrentUser, kSettingsKey, kLogFilenameValue).value_or("");
  if (!logFile.empty()) CAttributeForwarder::SetString(ATTR_LOG_FILENAME, plat::Utf8ToUtf16(logFile).c_str());
  CAttributeForwarder::SetString(ATTR_TEMP_PATH_DIRECTORY_ENDING_WITH_A_BACKSLASH, EngineTempPath().c_str());
  return BO_OK;
}

HRESULT CEngineRootObject::SetLong(ULONG id, ULONG value) {
  // The registry is written first, and a failure leaves the attribute at its old value, so the two
  // don't drift apart. Other ids go straight to the attribute.
  if (id == ATTR_DEFAULT_LANGUAGE_ID && !reg::SetDword(reg::Hive::CurrentUser, kSettingsKey, kLanguageValue, value)) {
    return BO_E_WRITEFAILED;
  }
  return CAttributeForwarder::SetLong(id, value);
}

HRESULT CEngineRootObject::SetString(ULONG id, const char16_t* text) {
  if (!text) return BO_E_INVALIDARG;
  if (id == ATTR_LOG_FILENAME &&
      !reg::SetString(reg::Hive::CurrentUser, kSettingsKey, kLogFilenameValue, plat::Utf16ToUtf8(text))) {
    return BO_E_WRITEFAILED;
  }
  return CAttributeForwarder::SetString(id, text);
}

HRESULT CEngineRootObject::SaveSettings() {
  bool ok = reg::SetDword(reg::Hive::CurrentUser, kSettingsKey, kLanguageValue, GetLong(ATTR_DEFAULT_LANGUAGE_ID));
  if (auto text = ReadString(this, ATTR_LOG_FILENAME)) {
    // The write stands before "&& ok" so the log file name is still saved when the language
    // failed; one failure is enough to return BO_E_WRITEFAILED.
    ok = reg::SetString(reg::Hive::CurrentUser, kSettingsKey, kLogFilenameValue, plat::Utf16ToUtf8(*text)) && ok;
  }
  return ok ? BO_OK : BO_E_WRITEFAILED;
}

HRESULT CEngineRootObject::GetDeviceCollection(IDeviceCollection** devices) {
  if (!devices) return BO_E_INVALIDARG;
  *devices = nullptr;
  InterfacePtr<CDeviceCollection> collection;
  HRESULT hr = MakeObject<CDeviceCollection>(collection.Put());
  if (hr != BO_OK) return hr;
  EngineDeviceHooks hooks = CurrentHooks();
  ULONG count = hooks.deviceCount ? hooks.deviceCount() : 0;
  for (ULONG i = 0; i < count && hooks.getDeviceByIndex; ++i) {
    InterfacePtr<IDevice> device;
    // A device that can't be opened is left out, so the collection may hold fewer entries than
    // deviceCount reported and its positions needn't match the hook's indexes.
    if (hooks.getDeviceByIndex(i, device.Put()) == BO_OK && device) collection->Add(device.Get(), 0);
  }
  return collection.CopyTo(devices);
}

HRESULT CEngineRootObject::Refresh() {
  EngineDeviceHooks hooks = CurrentHooks();
  return hooks.refresh ? hooks.refresh() : BO_OK;
}

HRESULT CEngineRootObject::GetDevice(WCHAR driveLetter, IDevice** device) {
  if (!device) return BO_E_INVALIDARG;
  *device = nullptr;
  // Lower-case letters are folded to upper case, so 'd' (0x64) becomes 'D' (0x44), and the hook
  // sees just A to Z.
  if (driveLetter >= u'a' && driveLetter <= u'z') driveLetter = static_cast<WCHAR>(driveLetter - 0x20);
  if (driveLetter < u'A' || driveLetter > u'Z') return BO_E_INVALIDARG;
  EngineDeviceHooks hooks = CurrentHooks();
  return hooks.getDevice ? hooks.getDevice(driveLetter, device) : BO_E_NOTFOUND;
}

HRESULT CEngineRootObject::GetDeviceByIndex(ULONG index, IDevice** device) {
  if (!device) return BO_E_INVALIDARG;
  *device = nullptr;
  EngineDeviceHooks hooks = CurrentHooks();
  return hooks.getDeviceByIndex ? hooks.getDeviceByIndex(index, device) : BO_E_OUTOFRANGE;
}

HRESULT CEngineRootObject::SetOption(ULONG option, ULONG, ULONG state) {
  if (option != kRootOptionVerification) return BO_E_NOTSUPPORTED;
  // State 0 turns the flag on and any other state turns it off; the middle argument is ignored.
  m_verifying = state == 0;
  return BO_OK;
}
