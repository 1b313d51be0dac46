#pragma once
// The layout builder of backup sessions: the tree of what the source folders hold now, built by
// scanning the disk. Under the root one folder "D_%3.3d" per first-level source folder, carrying
// the source path (AttrFirstLevelSourcePath) and its number from 1 (AttrFirstLevelNumber);
// under it the source folder's own folder (except for a drive root), then its contents.
//
// The scan adds only regular files and real folders: folders reached through a link (whose
// loops would never end), FIFOs, devices and sockets are left out and logged, as are host
// names that cannot name a file in a Windows-form path ("\" in a name, text that is no valid
// UTF-8). Folders the scan leaves empty are removed.
//
// Threads: the caller's; nothing is shared.
#include <string>
#include <vector>

#include "engine/EngineLayoutTree.h"
#include "framework/Traverse.h"
#include "platform/Volumes.h"
#include "projectfile/InfRecords.h"

// Filter types of the scan.
enum ScanFilterType : ULONG { kScanFilterKeepListed = 1, kScanFilterDropListed = 2 };

class Traverse_AddFromDisk : public Traverse {
 public:
  // excluded: full paths of folders to leave out (not owned, may be null).
  Traverse_AddFromDisk(const std::u16string& sourcePath, const std::vector<std::u16string>* excluded, ULONG filterType,
                       const std::u16string& filter);

  HRESULT OnEnterChildren(IFolderNode* parent, ILayoutNode* folder, uintptr_t user) override;
  HRESULT fn_folder_preprocess(IFolderNode* parent, ILayoutNode* folder, ULONG index, uintptr_t user) override;
  HRESULT fn_folder_postprocess(IFolderNode* parent, ILayoutNode* folder, ULONG index, uintptr_t user) override;
  // The children loop; then the folders it left empty are removed.
  HRESULT TraverseChildren(IFolderNode* parent, ILayoutNode* folder, uintptr_t user, ULONG first) override;

  void SetFilter(ULONG type, const std::u16string& text);
  bool IsExcludedFolder(const std::u16string& fullPath) const;
  bool IsFileFilteredOut(const plat::VolumeEntry& entry) const;
  // Entries of the disk the scan left out, each with the reason, for the log.
  const std::vector<std::u16string>& Skipped() const { return m_skipped; }

 private:
  std::u16string m_basePath;
  std::u16string m_currentPath;
  bool m_excludeSystem = false;
  bool m_excludeHidden = false;
  ULONG m_filterType = 0;
  std::vector<std::u16string> m_patterns;
  const std::vector<std::u16string>* m_excluded;  // not owned
  std::vector<std::u16string> m_skipped;
};

class CProjectFile {
 public:
  virtual ~CProjectFile() = default;
  // The scanned tree of the first-level folders under root; project gives the filter type
  // (AttrFileFilterMode) and text (AttrFileFilterText). A D_ folder that cannot be added
  // ends it with its code, as does a source folder that cannot be added (not scanned then).
  HRESULT AddSourceFolders(const std::vector<FirstLevelDirEntry>& folders, IFolderNode* root,
                           IAttributeContainer* project);
};

// "X:\" (three characters).
bool IsDriveRootPath(const std::u16string& path);
