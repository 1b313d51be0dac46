/*
 * Fills a layout tree from two kinds of source: folders on disk and the session files of earlier
 * layouts. For disk folders, a numbered first-level folder is created per source, the disk tree is
 * listed ahead level by level, and a walk then adds the entries folder by folder from those
 * listings. For sessions, the nearest full backup is looked up and loaded first, and the later
 * sessions are applied over it in ascending order. The walk keeps its place on disk in a current
 * path that must be extended on entering a folder and cut back on leaving it.
 */
#include "datalayout/ProjectFile.h"

#include "platform/Files.h"
#include "platform/Paths.h"
#include "platform/Format.h"
#include "platform/Text.h"
#include "runtime/AttributeIds.h"
#include "runtime/ErrorReporting.h"
#include "runtime/Log.h"
#include "runtime/OrvathHelper.h"
#include "runtime/PrivateAttributeIds.h"
#include "runtime/ReadAttribute.h"
#include "projectfile/InfReader.h"
#include "projectfile/InfTextForms.h"
#include "projectfile/ProjectLoading.h"

namespace {

// Log component of the layout files.
constexpr ULONG kLogLayoutFile = 16;

bool ContainsNoCase(const std::u16string& text, const std::u16string& word) {
  // Folds A to Z only, which is enough for the ASCII option words searched for here.
  auto fold = [](std::u16string s) {
    for (char16_t& c : s) {
      if (c >= u'A' && c <= u'Z') c = char16_t(c - u'A' + u'a');
    }
    return s;
  };
  return fold(text).find(fold(word)) != std::u16string::npos;
}

// "folder\name" without doubling the separator of a drive root.
std::u16string Join(const std::u16string& folder, const std::u16string& name) {
  if (!folder.empty() && folder.back() == u'\\') return folder + name;
  return folder + u"\\" + name;
}

}  // namespace

bool IsDriveRootPath(const std::u16string& path) { return path.size() == 3 && path[1] == u':' && path[2] == u'\\'; }

Traverse_AddFromDisk::Traverse_AddFromDisk(const std::u16string& sourcePath, const std::vector<std::u16string>* excluded,
                                           ULONG filterType, const std::u16string& filter)
    : Traverse(false, nullptr, 0), m_basePath(sourcePath), m_currentPath(sourcePath), m_excluded(excluded) {
  SetFilter(filterType, filter);
}

// The two exclude words may stand anywhere in the text and take effect with every filter type; the
// text is split into patterns only for the two list types. Old patterns are cleared first, so a
// second call does not add to the first.
void Traverse_AddFromDisk::SetFilter(ULONG type, const std::u16string& text) {
  m_excludeSystem = ContainsNoCase(text, u"exclude-system");
  m_excludeHidden = ContainsNoCase(text, u"exclude-hidden");
  m_filterType = type;
  m_patterns.clear();
  if (type == kScanFilterKeepListed || type == kScanFilterDropListed) SplitFilterPatterns(text, m_patterns);
}

bool Traverse_AddFromDisk::IsExcludedFolder(const std::u16string& fullPath) const {
  if (!m_excluded) return false;
  for (const auto& path : *m_excluded) {
    // The whole path is compared, so an exclusion names one folder; the folders below it drop out
    // because the walk does not enter it.
    if (WStringEqualNoCase(path, fullPath)) return true;
  }
  return false;
}

// Applied to files only: a hidden folder is still entered. The attribute tests come before the
// filter type, so they hold without a list as well.
bool Traverse_AddFromDisk::IsFileFilteredOut(const plat::VolumeEntry& entry) const {
  if (m_excludeHidden && (entry.attributes & plat::FILE_ATTRIBUTE_HIDDEN)) return true;
  if (m_excludeSystem && (entry.attributes & plat::FILE_ATTRIBUTE_SYSTEM)) return true;
  if (m_filterType != kScanFilterKeepListed && m_filterType != kScanFilterDropListed) return false;
  const size_t dot = entry.name.rfind(u'.');
  // A file without an extension cannot be on the list: it is left out when only listed ones are
  // kept, and stays when listed ones are dropped.
  if (dot == std::u16string::npos) return m_filterType == kScanFilterKeepListed;
  // Counts from the last dot and includes it, so "a.tar.gz" is compared as ".gz".
  const std::u16string extension = entry.name.substr(dot);
  bool listed = false;
  for (const auto& pattern : m_patterns) listed = listed || WStringEqualNoCase(pattern, extension);
  return m_filterType == kScanFilterKeepListed ? !listed : listed;
}

// Gives the text for the skip record, or null when the entry can be added. A link to a folder is
// refused, as it could lead back to a folder above it and the scan would not end; a link to a file
// passes this test.
const char16_t* Traverse_AddFromDisk::SkipReason(const plat::VolumeEntry& entry) const {
  // A name with "\" or one that is no valid UTF-8 would name another file in a Windows-form path.
  if (entry.name.find(u'\\') != std::u16string::npos || entry.name.find(u'\uFFFD') != std::u16string::npos) {
    return u"name cannot be written as a path";
  }
  if (entry.isLink && entry.isFolder) return u"folder reached through a link";
  if (entry.isSpecial) return u"no regular file";
  return nullptr;
}

// Must refuse the same folders as OnEnterChildren does, so that the listings made ahead are those
// the walk will ask for.
bool Traverse_AddFromDisk::EntersFolder(const plat::VolumeEntry& entry, const std::u16string& full) const {
  return entry.isFolder && entry.name != u"." && entry.name != u".." && !SkipReason(entry) && !IsExcludedFolder(full);
}

// Goes through the disk tree breadth first, with one ListFolders call for all folders of a level.
// For C:\data the first round lists C:\data, the second all its subfolders together, and so on
// until a level has none to enter.
void Traverse_AddFromDisk::ListAhead() {
  std::vector<std::u16string> level{m_basePath};
  while (!level.empty()) {
    auto listings = plat::ListFolders(level);
    std::vector<std::u16string> below;
    for (size_t i = 0; i < level.size(); ++i) {
      if (listings[i]) {
        for (const auto& entry : *listings[i]) {
          std::u16string full = Join(level[i], entry.name);
          if (EntersFolder(entry, full)) below.push_back(std::move(full));
        }
      }
      // A failed listing is stored too, as an empty value, so the walk does not try that folder a
      // second time. The path is moved out here, after the loop above has finished joining names
      // to it.
      m_listings.insert_or_assign(std::move(level[i]), std::move(listings[i]));
    }
    level = std::move(below);
  }
}

// Adds the disk entries of the current path to the folder the walk is about to go through. The
// subfolders are added empty and get their own contents when the walk enters them. Problems with
// single entries are recorded and the rest is still added.
HRESULT Traverse_AddFromDisk::OnEnterChildren(IFolderNode*, ILayoutNode* folder, uintptr_t) {
  InterfacePtr<IFolderNode> target;
  if (!folder || target.QueryFrom(folder) != BO_OK) return BO_OK;
  std::optional<std::vector<plat::VolumeEntry>> entries;
  if (auto listed = m_listings.find(m_currentPath); listed != m_listings.end()) {
    // Each listing is used once, so it is taken out of the map and its memory is released as the
    // walk proceeds.
    entries = std::move(listed->second);
    m_listings.erase(listed);
  } else {
    entries = plat::ListFolder(m_currentPath);
  }
  // A folder that could not be listed stays empty and does not stop the scan.
  if (!entries) return BO_OK;
  for (const auto& entry : *entries) {
    if (entry.name == u"." || entry.name == u"..") continue;
    const std::u16string full = Join(m_currentPath, entry.name);
    auto skip = [&](const char16_t* why) {
      m_skipped.push_back(full + u": " + why);
      LogLevel1(u"Traverse_AddFromDisk: %s left out: %s\n", full, std::u16string(why));
    };
    if (const char16_t* why = SkipReason(entry)) {
      skip(why);
      continue;
    }
    if (entry.isFolder) {
      // Folders excluded by the user and files removed by the filter are intended omissions, so
      // neither goes into the skipped list.
      if (IsExcludedFolder(full)) continue;
      InterfacePtr<IFolderNode> added;
      if (HRESULT hr = target->AddSingleFolder(entry.name.c_str(), entry.name.c_str(), added.Put()); hr != BO_OK) {
        skip(u"folder not added");
      }
      continue;
    }
    if (IsFileFilteredOut(entry)) continue;
    // The listing's values go with the add, so the engine does not look at the file again.
    EngineFindData data{};
    data.dwFileAttributes = entry.attributes;
    // Time and size are split into 32-bit halves, the time with its low half first. A file of
    // 5368709120 bytes gets nFileSizeHigh 1 and nFileSizeLow 1073741824.
    data.ftLastWriteTime = {static_cast<DWORD>(entry.writeTime), static_cast<DWORD>(entry.writeTime >> 32)};
    data.nFileSizeHigh = static_cast<DWORD>(entry.size >> 32);
    data.nFileSizeLow = static_cast<DWORD>(entry.size);
    // Copies at most MAX_PATH - 1 characters; the zeroed structure supplies the terminator.
    entry.name.copy(data.cFileName, MAX_PATH - 1);
    target->SetPtr(ATTR_POINTER_TO_A_WIN32_FIND_DATAW_STRUCTURE_FOR_ADDING_OFFLINE_FILES, &data);
    InterfacePtr<ILayoutNode> added;
    const HRESULT hr = target->AddSingleFile(full.c_str(), entry.name.c_str(), entry.name.c_str(), added.Put());
    // The attribute points to a local variable, so it is reset right after the add, whether that
    // worked or not.
    target->SetPtr(ATTR_POINTER_TO_A_WIN32_FIND_DATAW_STRUCTURE_FOR_ADDING_OFFLINE_FILES, nullptr);
    if (hr != BO_OK) skip(u"file not added");
  }
  return BO_OK;
}

HRESULT Traverse_AddFromDisk::fn_folder_preprocess(IFolderNode*, ILayoutNode* folder, ULONG, uintptr_t) {
  m_currentPath = Join(m_currentPath, ReadString(folder, ATTR_LONG_NAME).value_or(u""));
  return BO_OK;
}

// Undoes the path step of the preprocess and notes folders that have no nodes.
HRESULT Traverse_AddFromDisk::fn_folder_postprocess(IFolderNode*, ILayoutNode* folder, ULONG, uintptr_t user) {
  const size_t slash = m_currentPath.rfind(u'\\');
  // Cuts the last name but keeps the separator of a drive root: "C:\a\b" becomes "C:\a", and
  // "C:\a", with its separator at index 2, becomes "C:\".
  if (slash != std::u16string::npos) m_currentPath.resize(slash == 2 ? 3 : slash);
  if (folder->GetLong(ATTR_NUMBER_OF_NODES_IN_FOLDER) == 0 && user) {
    reinterpret_cast<std::vector<InterfacePtr<ILayoutNode>>*>(user)->emplace_back(folder);
  }
  return BO_OK;
}

// Replaces the caller's user value with a list that collects the empty folders. They are removed
// after the walk, so the child indexes do not shift under it. If A holds nothing but an empty B, B
// is removed and A stays, because B was still there when A was counted.
HRESULT Traverse_AddFromDisk::TraverseChildren(IFolderNode* parent, ILayoutNode* folder, uintptr_t, ULONG first) {
  std::vector<InterfacePtr<ILayoutNode>> empty;
  HRESULT hr = Traverse::TraverseChildren(parent, folder, reinterpret_cast<uintptr_t>(&empty), first);
  for (auto& node : empty) node->Remove();
  return hr;
}

// Source number 0 with the path C:\data becomes D_000 with first-level number 1, and the scan
// fills a folder "data" inside it. A drive root has no name of its own, so its entries go straight
// into the numbered folder.
HRESULT CProjectFile::AddSourceFolders(const std::vector<FirstLevelDirEntry>& folders, IFolderNode* root,
                                       IAttributeContainer* project) {
  if (!root) return BO_E_INVALIDARG;
  root->Prepare();
  HRESULT last = BO_OK;
  for (size_t i = 0; i < folders.size(); ++i) {
    const FirstLevelDirEntry& entry = folders[i];
    const std::u16string name = plat::FormatW(u"D_%3.3d", ULONG(i));
    InterfacePtr<IFolderNode> numbered;
    if (HRESULT hr = root->AddSingleFolder(name.c_str(), name.c_str(), numbered.Put()); hr != BO_OK) return hr;
    numbered->SetString(AttrFirstLevelSourcePath, entry.cDiskPath.c_str());
    numbered->SetLong(AttrFirstLevelNumber, ULONG(i + 1));
    InterfacePtr<IFolderNode> start = numbered;
    if (!IsDriveRootPath(entry.cDiskPath)) {
      std::u16string path = entry.cDiskPath;
      while (path.size() > 3 && path.back() == u'\\') path.pop_back();
      // Works on a copy without trailing separators; with one left, the text after the last
      // separator would be empty.
      const std::u16string leaf = path.substr(path.rfind(u'\\') + 1);
      InterfacePtr<IFolderNode> own;
      HRESULT hr = numbered->AddSingleFolder(leaf.c_str(), GetShortFileName(path).c_str(), own.Put());
      // A source folder that could not be added is not scanned.
      if (hr != BO_OK || !own) return hr != BO_OK ? hr : BO_E_NOTCREATED;
      start = own;
    }
    // Without a project the mode is 0 and the text empty, so neither exclude word is set.
    const ULONG filterType = project ? project->GetLong(AttrFileFilterMode) : 0;
    const std::u16string filter = project ? ReadString(project, AttrFileFilterText).value_or(u"") : u"";
    Traverse_AddFromDisk scan(entry.cDiskPath, &entry.exclusions, filterType, filter);
    // Has to come before the walk, which otherwise lists each folder singly when it gets there.
    scan.ListAhead();
    last = scan.TraverseChildren(nullptr, start.Get(), 0, 0);
  }
  return last;
}

// False only for a null pointer; the letters themselves are not checked here.
bool ParseAttributeLetters(ULONG* out, const char16_t* text) {
  if (!out || !text) return false;
  *out = AttributeLettersToFlags(text);
  return true;
}

// Looks back from the session for the nearest entry of backup type 0, on which the later ones
// build. Entry n - 1 of the history belongs to session n: with types 0, 1, 1, 0, 1, session 5
// gives 4 and session 3 gives 1. The answer is 0 when the session's file cannot be read, its
// history is shorter than the session number, or no such entry exists.
ULONG CProjectFile::FindBaseLayoutNumber(const std::u16string& folder, ULONG session) {
  CInfReader reader;
  if (!reader.ReadLayoutKfl(folder, session, inf::kVersion8)) return 0;
  const InfBackupInfo* backup = reader.BackupInfo();
  if (!backup || session == 0 || backup->history.size() < session) return 0;
  for (ULONG n = session; n >= 1; --n) {
    if (backup->history[n - 1].nBackupType == 0) return n;
  }
  return 0;
}

bool CProjectFile::PopulateNextData(CInfReader& reader, IFolderNode* root, const InfFolderGroup& group,
                                    IAttributeContainer* progress, bool incremental) {
  GroupPopulation how;
  how.incremental = incremental;
  how.compareOnly = m_compareOnly;
  const InfBackupInfo* backup = reader.BackupInfo();
  // Points into the reader's own data, so the reader has to stay alive during the call below.
  if (backup && !backup->firstLevel.empty()) how.firstLevel = &backup->firstLevel;
  how.tempFolder = plat::ToWindowsPath(plat::TempFolder());
  // The :: is needed: inside this method the plain name would find the member, not the free
  // function that does the work.
  return ::PopulateNextData(root, group, progress, how);
}

// Reads and applies one folder group at a time, so the whole file is not held in memory as groups.
// Once the section has been started, both ways out stop it again. After a failure, what earlier
// groups added stays in the tree.
bool CProjectFile::PopulateDataBase(const std::u16string& path, IFolderNode* root, IAttributeContainer* progress,
                                    bool incremental) {
  if (!root) return false;
  CInfReader reader;
  if (!reader.ReadLayoutSectionStart(path, false)) {
    LogWithLevel(kLogLayoutFile, 0, u"KFL:  finish populating the DataBase");
    return false;
  }
  std::unique_ptr<InfFolderGroup> group;
  while (reader.GetNextData(group)) {
    const bool go = PopulateNextData(reader, root, *group, progress, incremental);
    // The result is kept in a variable so the group can be freed on the failing path as well.
    FreeFolderGroup(group);
    if (!go) {
      reader.ReadNonLayoutSectionStop();
      return false;
    }
  }
  reader.ReadNonLayoutSectionStop();
  LogWithLevel(kLogLayoutFile, 0, u"KFL:  finish populating the DataBase");
  return true;
}

// Loads the base as a full layout and the sessions after it as incremental ones. With base 4 and
// last 6, file 4 fills the tree, then 5 and 6 are applied in that order; another order would let
// older entries act on newer ones. The first file that fails ends the chain with E_FAIL.
HRESULT CProjectFile::LoadLayoutChain(const char16_t* folder, ULONG last, IFolderNode* root,
                                      IAttributeContainer* progress) {
  if (!folder || !root || last == 0) return BO_E_INVALIDARG;
  const std::u16string base(folder);
  const ULONG first = FindBaseLayoutNumber(base, last);
  auto file = [&](ULONG n) { return plat::FormatW(inf::form::SessionFileInFolder, base, n); };
  if (!PopulateDataBase(file(first), root, progress, false)) return E_FAIL;
  for (ULONG n = first + 1; n <= last; ++n) {
    if (!PopulateDataBase(file(n), root, progress, true)) return E_FAIL;
  }
  return BO_OK;
}
