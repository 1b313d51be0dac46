#include "runtime/ClassRegistration.h"

#include "platform/Module.h"
#include "platform/Paths.h"
#include "platform/Registry.h"
#include "platform/Text.h"
#include "platform/Uuid.h"
#include "runtime/ResultCodes.h"
#include "runtime/RuntimeLog.h"

namespace {

std::string ClassKey(const CLSID& clsid) { return std::string(kClassRegistryKey) + "\\" + GuidToText(clsid); }

}  // namespace

std::string GuidToText(const GUID& id) { return plat::GuidToBraceText(id); }

bool RegisterClassServer(const CLSID& clsid, const std::string& path, bool inProcess) {
  if (path.empty() || path.size() >= kServerPathBufferSize) return false;
  return plat::reg::SetString(plat::reg::Hive::ClassesRoot, ClassKey(clsid),
                              inProcess ? kInProcServerValue : kOutProcServerValue, path);
}

bool UnregisterClassServer(const CLSID& clsid) {
  return plat::reg::DeleteKey(plat::reg::Hive::ClassesRoot, ClassKey(clsid));
}

bool FindClassServerInRegistry(const CLSID& clsid, std::string* path, bool inProcess) {
  if (!path) return false;
  path->clear();
  auto value = plat::reg::GetValue(plat::reg::Hive::ClassesRoot, ClassKey(clsid),
                                   inProcess ? kInProcServerValue : kOutProcServerValue);
  // Only a text value that fits the server path buffer counts; the text ends at the first
  // terminator within the stored length.
  if (!value || value->type != plat::reg::REG_SZ || value->data.size() >= kServerPathBufferSize) return false;
  std::string text(value->data.begin(), value->data.end());
  if (size_t nul = text.find('\0'); nul != std::string::npos) text.resize(nul);
  *path = std::move(text);
  return !path->empty();
}

HRESULT RegisterModuleClasses(std::span<const CLSID> ids, const void* addressInModule) {
  std::string hostPath = plat::ModulePathOf(addressInModule);
  std::string path = plat::Utf16ToUtf8(plat::ToWindowsPath(hostPath));
  HRESULT result = BO_E_BUSY;
  for (const CLSID& id : ids) {
    if (!RegisterClassServer(id, path, true)) {
      RuntimeLog0(u"DllRegisterServer: the key of class %S could not be written\n", GuidToText(id).c_str());
      result = SELFREG_E_CLASS;
    }
  }
  return result;
}

HRESULT UnregisterModuleClasses(std::span<const CLSID> ids) {
  HRESULT result = BO_E_BUSY;
  for (const CLSID& id : ids) {
    if (!UnregisterClassServer(id) && plat::reg::KeyExists(plat::reg::Hive::ClassesRoot, ClassKey(id))) {
      RuntimeLog0(u"DllUnregisterServer: the key of class %S could not be removed\n", GuidToText(id).c_str());
      result = SELFREG_E_CLASS;
    }
  }
  return result;
}
