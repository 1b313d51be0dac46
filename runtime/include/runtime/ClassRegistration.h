#pragma once
// Registration of class ids under HKEY_CLASSES_ROOT "BEXCLSID": one subkey per class id in
// its brace text form, with the REG_SZ value "InProcServer" (or "OutProcServer") holding the
// module's path in Windows form.
#include <span>
#include <string>

#include "platform/Types.h"

inline constexpr const char* kClassRegistryKey = "BEXCLSID";
inline constexpr const char* kInProcServerValue = "InProcServer";
inline constexpr const char* kOutProcServerValue = "OutProcServer";
// Server paths are at most 1023 bytes: a value of 1024 bytes or more is refused.
inline constexpr size_t kServerPathBufferSize = 1024;

// "{8DC518C0-C3FA-47BF-B0B7-6CE3AA41E8D7}": upper case, with braces.
std::string GuidToText(const GUID& id);

bool RegisterClassServer(const CLSID& clsid, const std::string& path, bool inProcess);
bool UnregisterClassServer(const CLSID& clsid);
// The registered path, when the value exists, is REG_SZ and is shorter than 1024 bytes.
bool FindClassServerInRegistry(const CLSID& clsid, std::string* path, bool inProcess);

// Registers every id with the Windows-form path of the module holding addressInModule.
// BO_E_BUSY when every key was written (as the exports answer), else SELFREG_E_CLASS, logged.
HRESULT RegisterModuleClasses(std::span<const CLSID> ids, const void* addressInModule);
HRESULT UnregisterModuleClasses(std::span<const CLSID> ids);

inline constexpr HRESULT SELFREG_E_CLASS = 0x80040201u;
