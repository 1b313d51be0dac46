#pragma once
// What the legacy reader needs of the project it fills: the layout's attributes, the
// engine's file-system object with its tree operations, the boot object, the legacy-settings
// helper and the project's own persistence load. The project loader implements it over the
// engine's objects; tests implement it with small fakes.
//
// Node handles are the engine's tree nodes, non-owning and valid during one load.
#include <optional>
#include <string>

#include "platform/Types.h"
#include "framework/KflContainer.h"
#include "runtime/AttributeContainer.h"

namespace legacy {

using NodeHandle = void*;  // non-owning

// The find-data description of a file added offline (a WIN32_FIND_DATAW in the engine).
struct FindData {
  DWORD attributes = 0;
  ULONGLONG creationTime = 0;
  ULONGLONG lastAccessTime = 0;
  ULONGLONG lastWriteTime = 0;
  ULONGLONG size = 0;
  std::u16string longName;
  std::u16string shortName;
};

class ILegacyProjectTarget {
 public:
  virtual ~ILegacyProjectTarget() = default;

  // The layout's own attributes (non-owning).
  virtual IAttributeContainer* Layout() = 0;

  // The engine's legacy-settings helper: created on demand (false when it cannot be), given
  // the settings text (its slot 33 with the value), then released.
  virtual bool CreateSettingsHelper() = 0;
  virtual void SettingsHelperText(const std::u16string& text, ULONG value) = 0;
  virtual void ReleaseSettingsHelper() = 0;

  // The file-system object (layout slot 37) and its root folder (slot 33); false without them.
  virtual bool OpenFileSystem() = 0;
  virtual IAttributeContainer* FileSystem() = 0;  // non-owning, after OpenFileSystem
  virtual NodeHandle RootFolder() = 0;
  virtual HRESULT SelectFileSystem(ULONG kind) = 0;                                     // slot 35
  virtual HRESULT SetIsoParameters(ULONG charSet, ULONG isoLevel, ULONG dirDepth) = 0;  // slot 44

  virtual NodeHandle AddSingleFolder(NodeHandle parent, const std::u16string& longName,
                                     const std::u16string& shortName) = 0;
  // Null when the file cannot be added from its source.
  virtual NodeHandle AddSingleFile(NodeHandle folder, const std::u16string& sourcePath, const std::u16string& longName,
                                   const std::u16string& shortName) = 0;
  virtual NodeHandle AddOfflineFile(NodeHandle folder, const FindData& data, const std::u16string& sourcePath) = 0;
  virtual IAttributeContainer* NodeAttributes(NodeHandle node) = 0;  // non-owning
  // A child of folder by its display name, or null.
  virtual NodeHandle FindChild(NodeHandle folder, const std::u16string& displayName) = 0;
  virtual HRESULT RemoveNode(NodeHandle node) = 0;
  // The file-system object's boot object (IBootInfo), or null when it has none.
  virtual IAttributeContainer* BootInfo() = 0;

  // Host folder in which the project keeps its work files (the boot image goes there).
  virtual std::optional<std::string> WorkFolder() = 0;

  // The project's persistence load (IPersistItem::Load); HasPersistItem false when the
  // project has none (data projects).
  virtual bool HasPersistItem() = 0;
  virtual HRESULT LoadRecords(IKflContainer* root) = 0;
};

}  // namespace legacy
