#pragma once
// The layout builder of backup sessions: the tree of what earlier sessions hold, rebuilt from
// the layout files stored with the backup (the last full session, then every later
// incremental one in order, a later file replacing an earlier one of its name), and the tree
// of what the source folders hold now, built by scanning the disk. Under the root one folder "D_%3.3d" per first-level source folder, carrying
// the source path (AttrFirstLevelSourcePath) and its number from 1 (AttrFirstLevelNumber);
// under it the source folder's own folder (except for a drive root), then its contents.
//
// The scan adds only regular files and real folders: folders reached through a link (whose
// loops would never end), FIFOs, devices and sockets are left out and logged, as are host
// names that cannot name a file in a Windows-form path ("\" in a name, text that is no valid
// UTF-8). Folders the scan leaves empty are removed.
//
// Threads: the caller's; nothing is shared. Before the walk the scan lists the folders it
// will enter level by level, each level's folders at once on the platform's listing threads;
// the walk, on the caller's thread, takes each folder's listing from there in the order the
// folder gave it, so the tree is the same as a listing of one folder at a time would make.
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "engine/EngineLayoutTree.h"
#include "framework/Traverse.h"
#include "platform/Volumes.h"
#include "projectfile/InfRecords.h"
#include "runtime/OrvathHelper.h"

// Filter types of the scan: the data project's filter modes, one meaning for both.
constexpr ULONG kScanFilterKeepListed = kFilterModeKeep;
constexpr ULONG kScanFilterDropListed = kFilterModeDrop;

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

  // Lists every folder below the source folder that the walk will enter, ahead of it.
  void ListAhead();
  void SetFilter(ULONG type, const std::u16string& text);
  bool IsExcludedFolder(const std::u16string& fullPath) const;
  bool IsFileFilteredOut(const plat::VolumeEntry& entry) const;
  // Entries of the disk the scan left out, each with the reason, for the log.
  const std::vector<std::u16string>& Skipped() const { return m_skipped; }

 private:
  // Why the walk leaves entry out (and logs it), or null when it takes it.
  const char16_t* SkipReason(const plat::VolumeEntry& entry) const;
  bool EntersFolder(const plat::VolumeEntry& entry, const std::u16string& full) const;

  std::u16string m_basePath;
  // Listings made ahead of the walk, by folder path; each is taken once.
  std::unordered_map<std::u16string, std::optional<std::vector<plat::VolumeEntry>>> m_listings;
  std::u16string m_currentPath;
  bool m_excludeSystem = false;
  bool m_excludeHidden = false;
  ULONG m_filterType = 0;
  std::vector<std::u16string> m_patterns;
  const std::vector<std::u16string>* m_excluded;  // not owned
  std::vector<std::u16string> m_skipped;
};

class CInfReader;

class CProjectFile {
 public:
  virtual ~CProjectFile() = default;
  // The tree of sessions 1 to last of the backup in folder (Windows form) under root: the
  // last full session at or before last, then each later one. BO_E_INVALIDARG for a null
  // folder or root or last 0; E_FAIL when a layout file cannot be read or a cancel was asked
  // for (the progress object's cancel flag; it shows each file's source as "Long Name").
  HRESULT LoadLayoutChain(const char16_t* folder, ULONG last, IFolderNode* root, IAttributeContainer* progress);
  // Whether the trees read from layout files keep only what a compare of sessions reads (see
  // GroupPopulation::compareOnly); off unless set.
  void SetCompareOnly(bool on) { m_compareOnly = on; }
  // The number of the last full session at or before session, by the master file's history;
  // 0 when there is none or the files cannot be read.
  ULONG FindBaseLayoutNumber(const std::u16string& folder, ULONG session);
  // One layout file's tree under root; false when it cannot be read or a group fails.
  bool PopulateDataBase(const std::u16string& path, IFolderNode* root, IAttributeContainer* progress, bool incremental);
  // One folder group of reader's tree under root (the shared population of projectfile/).
  bool PopulateNextData(CInfReader& reader, IFolderNode* root, const InfFolderGroup& group,
                        IAttributeContainer* progress, bool incremental);

  // The scanned tree of the first-level folders under root; project gives the filter type
  // (AttrFileFilterMode) and text (AttrFileFilterText). A D_ folder that cannot be added
  // ends it with its code, as does a source folder that cannot be added (not scanned then).
  HRESULT AddSourceFolders(const std::vector<FirstLevelDirEntry>& folders, IFolderNode* root,
                           IAttributeContainer* project);

 private:
  bool m_compareOnly = false;
};

// File attribute bits of a record's flag letters (r 1, h 2, s 4; others ignored) into *out;
// false for a null argument.
bool ParseAttributeLetters(ULONG* out, const char16_t* text);

// "X:\" (three characters).
bool IsDriveRootPath(const std::u16string& path);
