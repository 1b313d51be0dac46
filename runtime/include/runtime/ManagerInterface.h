#pragma once
// IManager: the library's services that need no project, offered by the one manager object of
// the process (CLSID_Manager). Alloc and Free are the process-wide shared allocator's.
#include "runtime/AttributeContainer.h"

struct IManager : ISharedAllocator {
  using Base = ISharedAllocator;
  static constexpr GUID kIid = {0xA9B97C77, 0x7D6B, 0x456F, {0xB1, 0xED, 0xAC, 0xE4, 0x87, 0x7B, 0xD3, 0x79}};
  // Removes the stored password of the backup name: BO_OK when the password store took the
  // removal and wrote its file (also when no password was stored); BO_E_BUSY otherwise, and
  // for a null or empty name.
  virtual HRESULT RemoveBackupPassword(const char16_t* name) = 0;
  // Converts the backup name kept in the older project-file form in the Windows-form folder
  // sourceBase into the current form in targetBase. BO_OK converted; BO_E_INVALIDARG for a
  // null argument or a name that is no plain folder name; BO_E_WRITEFAILED when the target
  // folder exists; BO_E_BUSY when the conversion failed.
  virtual HRESULT ConvertLegacyProject(const char16_t* name, const char16_t* sourceBase, const char16_t* targetBase) = 0;
};
