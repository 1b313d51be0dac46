#pragma once
// The legacy reader's target over the engine's objects: the layout's attributes, the
// layout's file-system object with its tree, the engine's legacy-settings helper, and the
// project's persistence load, which the project loader passes in (audio projects).
//
// Used on the loading thread only; the nodes it adds are held until it is destroyed.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "engine/EngineLayoutTree.h"
#include "engine/EngineSettings.h"
#include "projectfile/LegacyProjectTarget.h"
#include "runtime/InterfacePtr.h"

class CEngineLegacyTarget : public legacy::ILegacyProjectTarget {
 public:
  using PersistLoad = std::function<HRESULT(IKflContainer* root)>;

  // layout and fileSystem are AddRef'd; either may be null. workFolder: host folder of the
  // project's work files (the boot image goes there); persistLoad: empty for data projects.
  CEngineLegacyTarget(IAttributeContainer* layout, IFileSystemObject* fileSystem,
                      std::optional<std::string> workFolder, PersistLoad persistLoad = {});
  ~CEngineLegacyTarget() override;

  IAttributeContainer* Layout() override { return m_layout.Get(); }
  bool CreateSettingsHelper() override;
  void SettingsHelperText(const std::u16string& text, ULONG value) override;
  void ReleaseSettingsHelper() override;
  bool OpenFileSystem() override;
  IAttributeContainer* FileSystem() override { return m_fileSystem.Get(); }
  legacy::NodeHandle RootFolder() override;
  HRESULT SelectFileSystem(ULONG kind) override;
  HRESULT SetIsoParameters(ULONG charSet, ULONG isoLevel, ULONG dirDepth) override;
  legacy::NodeHandle AddSingleFolder(legacy::NodeHandle parent, const std::u16string& longName,
                                     const std::u16string& shortName) override;
  legacy::NodeHandle AddSingleFile(legacy::NodeHandle folder, const std::u16string& sourcePath,
                                   const std::u16string& longName, const std::u16string& shortName) override;
  legacy::NodeHandle AddOfflineFile(legacy::NodeHandle folder, const legacy::FindData& data,
                                    const std::u16string& sourcePath) override;
  IAttributeContainer* NodeAttributes(legacy::NodeHandle node) override;
  legacy::NodeHandle FindChild(legacy::NodeHandle folder, const std::u16string& displayName) override;
  HRESULT RemoveNode(legacy::NodeHandle node) override;
  IAttributeContainer* BootInfo() override;
  std::optional<std::string> WorkFolder() override { return m_workFolder; }
  bool HasPersistItem() override { return static_cast<bool>(m_persistLoad); }
  HRESULT LoadRecords(IKflContainer* root) override;

 private:
  // Node handles are ILayoutNode pointers held in m_nodes.
  legacy::NodeHandle Hold(ILayoutNode* node);
  InterfacePtr<IFolderNode> FolderOf(legacy::NodeHandle handle);

  InterfacePtr<IAttributeContainer> m_layout;
  InterfacePtr<IFileSystemObject> m_fileSystem;
  InterfacePtr<IFolderNode> m_root;
  InterfacePtr<IBootInfo> m_boot;
  InterfacePtr<ILegacySettingsHelper> m_helper;
  std::vector<InterfacePtr<ILayoutNode>> m_nodes;
  std::optional<std::string> m_workFolder;
  PersistLoad m_persistLoad;
};
