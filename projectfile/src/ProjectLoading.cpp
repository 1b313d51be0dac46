#include "projectfile/ProjectLoading.h"

#include <iterator>

#include "platform/FileApi.h"
#include "platform/Files.h"
#include "platform/Format.h"
#include "platform/Paths.h"
#include "projectfile/EngineLegacyTarget.h"
#include "projectfile/InfReader.h"
#include "projectfile/InfTextForms.h"
#include "projectfile/LegacyProjectReader.h"
#include "projectfile/ProjectFileWriter.h"
#include "runtime/AttributeIds.h"
#include "runtime/InterfacePtr.h"
#include "runtime/Log.h"
#include "runtime/PrivateAttributeIds.h"
#include "runtime/ReadAttribute.h"
#include "runtime/ResultCodes.h"
#include "runtime/ScopeGuard.h"

namespace {

constexpr ULONG kLogProjectFile = 16;
// The audio project kinds with a data part (3 and 4), as their files' [ProjectSettings] name them.
constexpr LONG kFirstAudioKindWithData = 3;
constexpr LONG kLastAudioKindWithData = 4;

// The source path of a record: its folder (which ends in "\" as the path table keeps it) and
// its source name.
std::u16string SourcePath(const std::u16string& folder, const std::u16string& name) {
  if (folder.empty()) return name;
  if (folder.back() == u'\\') return folder + name;
  return folder + u"\\" + name;
}

bool CancelRequested(IAttributeContainer* progress) {
  return progress && progress->GetBool(ATTR_OVERALL_PROGRESS_OPERATION_CANCEL_WAS_REQUESTED);
}

InterfacePtr<IFolderNode> AsFolder(ILayoutNode* node) {
  InterfacePtr<IFolderNode> folder;
  if (node) folder.QueryFrom(node);
  return folder;
}

// The source path of the group's first-level folder; empty when the reader has none for it.
std::u16string FirstLevelSourcePath(const InfFolderGroup& group, const GroupPopulation& how) {
  if (!how.firstLevel || group.folderNumber == 0 || group.folderNumber > how.firstLevel->size()) return {};
  return (*how.firstLevel)[group.folderNumber - 1].cDiskPath;
}

// The child of folder that stands for component at level of the group's path. By long name;
// in an incremental load level 0 is the folder's first child whatever its name (the session
// folder) and level 1 the child that carries the group's first-level source path.
InterfacePtr<IFolderNode> FindChildEntry(IFolderNode* folder, size_t level, const std::u16string& component,
                                         const std::u16string& sourcePath, bool incremental) {
  InterfacePtr<ILayoutNode> child;
  if (incremental && level == 0) {
    if (folder->GetChild(0, child.Put()) != BO_OK) return {};
    return AsFolder(child.Get());
  }
  if (incremental && level == 1 && !sourcePath.empty()) {
    const ULONG count = folder->GetLong(ATTR_NUMBER_OF_NODES_IN_FOLDER);
    for (ULONG i = 0; i < count; ++i) {
      InterfacePtr<ILayoutNode> each;
      if (folder->GetChild(i, each.Put()) != BO_OK || !each) continue;
      InterfacePtr<IFolderNode> candidate = AsFolder(each.Get());
      if (candidate && ReadString(candidate.Get(), AttrFirstLevelSourcePath).value_or(u"") == sourcePath)
        return candidate;
    }
    return {};
  }
  if (folder->FindChild(ATTR_LONG_NAME, component.c_str(), child.Put()) != BO_OK) return {};
  return AsFolder(child.Get());
}

// The folder of a group's first path: its parent found from the root, then the folder made
// (or, in an incremental load, found and made only when missing). Null when a folder on the
// way is not there or the folder cannot be added.
InterfacePtr<IFolderNode> GroupFolder(IFolderNode* root, const InfFolderGroup& group, const GroupPopulation& how) {
  InterfacePtr<IFolderNode> folder(root);
  if (!group.firstPath) return folder;
  const std::u16string& path = *group.firstPath;
  const size_t slash = path.rfind(u'\\');
  const std::u16string parentPath = slash == std::u16string::npos ? std::u16string() : path.substr(0, slash + 1);
  const std::u16string name = slash == std::u16string::npos ? path : path.substr(slash + 1);
  const std::u16string sourcePath = FirstLevelSourcePath(group, how);
  size_t level = 0;
  size_t at = 0;
  while (at < parentPath.size()) {
    const size_t end = parentPath.find(u'\\', at);
    const std::u16string component = parentPath.substr(at, end - at);
    at = end + 1;
    if (component.empty()) continue;
    InterfacePtr<IFolderNode> next = FindChildEntry(folder.Get(), level, component, sourcePath, how.incremental);
    if (!next) return {};
    folder = std::move(next);
    ++level;
  }
  if (how.incremental) {
    if (InterfacePtr<IFolderNode> found = FindChildEntry(folder.Get(), level, name, sourcePath, true)) return found;
  }
  std::u16string longName = name;
  std::u16string shortName;
  if (group.secondPath) {
    const size_t s = group.secondPath->rfind(u'\\');
    shortName = s == std::u16string::npos ? *group.secondPath : group.secondPath->substr(s + 1);
  }
  // A first-level folder new to an incremental load is numbered after those already there;
  // when earlier numbers are sparse that name may be taken, and the next free one is used.
  ULONG siblings = folder->GetLong(ATTR_NUMBER_OF_NODES_IN_FOLDER);
  if (how.incremental && level == 1) {
    for (;; ++siblings) {
      longName = plat::FormatW(u"D_%3.3d", siblings);
      InterfacePtr<ILayoutNode> taken;
      if (folder->FindChild(ATTR_LONG_NAME, longName.c_str(), taken.Put()) != BO_OK || !taken) break;
    }
    shortName = longName;
  }
  InterfacePtr<IFolderNode> made;
  if (folder->AddSingleFolder(longName.c_str(), shortName.c_str(), made.Put()) != BO_OK || !made) {
    LogWithLevel(kLogProjectFile, 0, u"CProjectFile::PopulateNextData(), AddSingleFolder() failed : long-name: %s, short-name: %s\n",
                 longName, shortName);
    return made;
  }
  // The first-level folder carries its source path and number, as the scan of the disk
  // gives them, so that a later session finds it and a written tree numbers it again.
  if (level == 1 && !sourcePath.empty()) {
    made->SetString(AttrFirstLevelSourcePath, sourcePath.c_str());
    made->SetLong(AttrFirstLevelNumber, how.incremental ? siblings + 1 : group.folderNumber);
  }
  return made;
}

}  // namespace

bool PopulateNextData(IFolderNode* root, const InfFolderGroup& group, IAttributeContainer* progress,
                      const GroupPopulation& how) {
  if (!root) return false;
  if (how.incremental && !group.firstPath) return false;
  InterfacePtr<IFolderNode> folder = GroupFolder(root, group, how);
  for (const InfTreeEntry& entry : group.files) {
    if (CancelRequested(progress)) return false;
    if (!folder) continue;
    const std::u16string source = SourcePath(entry.sourceFolder, entry.sourceName);
    if (progress) progress->SetString(ATTR_LONG_NAME, source.c_str());
    if (how.incremental) {
      // A later session's file replaces the earlier one of its name.
      InterfacePtr<ILayoutNode> earlier;
      if (folder->FindChild(ATTR_LONG_NAME, entry.name.c_str(), earlier.Put()) == BO_OK && earlier) earlier->Remove();
    }
    EngineFindData data{};
    data.dwFileAttributes = AttributeLettersToFlags(entry.flagText);
    data.ftLastWriteTime = {static_cast<DWORD>(entry.time), static_cast<DWORD>(entry.time >> 32)};
    data.nFileSizeHigh = static_cast<DWORD>(entry.size >> 32);
    data.nFileSizeLow = static_cast<DWORD>(entry.size);
    entry.name.copy(data.cFileName, MAX_PATH - 1);
    if (entry.shortName) entry.shortName->copy(data.cAlternateFileName, std::size(data.cAlternateFileName) - 1);
    folder->SetPtr(ATTR_POINTER_TO_A_WIN32_FIND_DATAW_STRUCTURE_FOR_ADDING_OFFLINE_FILES, &data);
    const bool upnp = entry.cached && entry.sourceVolume && *entry.sourceVolume == inf::kUpnpVolumeLabel;
    InterfacePtr<ILayoutNode> node;
    HRESULT hr = BO_E_INVALIDARG;
    if (upnp) {
      // The name is joined into the temporary folder: one plain component only.
      if (plat::IsSafeComponent(entry.name))
        hr = folder->AddSingleFile(plat::JoinPath(how.tempFolder, entry.name).c_str(), u"", u"", node.Put());
    } else {
      hr = folder->AddSingleFile(source.c_str(), entry.name.c_str(), entry.shortName ? entry.shortName->c_str() : u"",
                                 node.Put());
    }
    folder->SetPtr(ATTR_POINTER_TO_A_WIN32_FIND_DATAW_STRUCTURE_FOR_ADDING_OFFLINE_FILES, nullptr);
    if (hr != BO_OK || !node) {
      LogWithLevel(kLogProjectFile, 0,
                   u"CProjectFile::PopulateNextData(), AddSingleFile() failed : source: %s, long-name: %s, short-name: %s\n",
                   source, entry.name, entry.shortName.value_or(u""));
      continue;
    }
    if (upnp) {
      node->SetBool(ATTR_SKIP_VALIDATION, true);
      node->SetString(AttrUpnpSourcePath, SourcePath(entry.sourceFolder, entry.name).c_str());
    }
    node->SetLongLong(ATTR_FILETIME_64_BIT, entry.time);
    node->SetLongLong(ATTR_FILE_SIZE_IN_BYTES_64_BIT, entry.size);
    if (how.compareOnly) continue;
    node->SetString(ATTR_ORIGINAL_SOURCE_NAME, entry.sourceName.c_str());
    if (entry.sourceVolume && !upnp) node->SetString(ATTR_VOLUME_LABEL, entry.sourceVolume->c_str());
    if (entry.fixedAddress) {
      node->SetBool(ATTR_FILE_AT_FIXED_LBN, true);
      node->SetLong(ATTR_FILE_FOLDER_AT_LBN, entry.fixedAddress);
    }
  }
  return true;
}

namespace {

// A file that begins as the written files do: the byte-order mark, or the banner's "#" in
// 8-bit text.
bool IsTextProjectFile(std::u16string_view path) {
  plat::FileHandle file;
  if (file.Open(path) != 0) return false;
  uint8_t head[2] = {0, 0};
  size_t got = 0;
  if (file.Read(head, 2, &got) != 0 || got == 0) return false;
  return (got == 2 && head[0] == inf::kByteOrderMark[0] && head[1] == inf::kByteOrderMark[1]) || head[0] == '#';
}

}  // namespace

namespace {
constexpr ULONG kTreeChecks[2] = {ATTR_ENABLE_DUP_CHECKING_WHEN_ADDING_NODES_TRUE_BY_DEFAULT,
                                  ATTR_ENABLES_NAME_CHECKING_WITH_FILE_SYSTEM_FOR_ADDSINGLEFILE_FOLDER};
}  // namespace

TreeValidation::TreeValidation(IFileSystemObject* fileSystem, std::function<void()> applyFilter)
    : m_fileSystem(fileSystem), m_applyFilter(std::move(applyFilter)) {
  if (!fileSystem) return;
  for (size_t i = 0; i < 2; ++i) m_before[i] = fileSystem->GetBool(kTreeChecks[i]);
  m_filteringBefore = fileSystem->GetBool(ATTR_FILE_FILTERING_ENABLED);
}

void TreeValidation::Set(bool on) {
  if (!m_fileSystem) return;
  LogWithLevel(kLogProjectFile, 0, u"KFL: DataBase validation: %d", on ? 1 : 0);
  for (size_t i = 0; i < 2; ++i) m_fileSystem->SetBool(kTreeChecks[i], on && m_before[i]);
  if (!on) m_fileSystem->SetBool(ATTR_FILE_FILTERING_ENABLED, false);
  else if (m_applyFilter) m_applyFilter();
  else m_fileSystem->SetBool(ATTR_FILE_FILTERING_ENABLED, m_filteringBefore);
}

ULONG AttributeLettersToFlags(std::u16string_view letters) {
  ULONG flags = 0;
  for (char16_t c : letters) {
    if (c == u'r') flags |= 1;
    if (c == u'h') flags |= 2;
    if (c == u's') flags |= 4;
  }
  return flags;
}

HRESULT PopulateDataBaseFromProjectFile(CInfReader& reader, std::u16string_view path, IFileSystemObject* fileSystem,
                                        IAttributeContainer* progress) {
  if (!fileSystem) return BO_E_INVALIDARG;
  LogWithLevel(kLogProjectFile, 0, u"KFL:  populating the DataBase");
  ULONG files = 0, folders = 0;
  fileSystem->GetNodeCounts(&files, &folders);
  if (files + folders != 0) return BO_E_BUSY;
  InterfacePtr<IFolderNode> root;
  if (fileSystem->GetRootFolder(root.Put()) != BO_OK || !root) return BO_E_BUSY;
  if (!reader.ReadLayoutSectionStart(path, true)) return BO_E_BUSY;
  // A load that does not finish takes back what it added.
  ScopeGuard undo([&] {
    reader.ReadNonLayoutSectionStop();
    root->RemoveAllChildren();
    fileSystem->CancelLoad();
  });
  GroupPopulation how;
  how.tempFolder = plat::ToWindowsPath(plat::TempFolder());
  std::unique_ptr<InfFolderGroup> group;
  while (reader.GetNextData(group)) {
    const bool go = PopulateNextData(root.Get(), *group, progress, how);
    FreeFolderGroup(group);
    if (!go) return BO_E_CANCELLED;
  }
  undo.Dismiss();
  reader.ReadNonLayoutSectionStop();
  LogWithLevel(kLogProjectFile, 0, u"KFL:  finish populating the DataBase");
  return BO_OK;
}

void LoadProjectSettings(const CInfReader& reader, const ProjectLoadTarget& target) {
  const InfProjectSettings* s = reader.ProjectSettings();
  IFileSystemObject* fs = target.fileSystem;
  if (!s || !fs) return;
  fs->SetBool(ATTR_USE_JOLIET_BRIDGE, s->jBridge != 0);
  fs->SetBool(ATTR_USE_ISO9660_BRIDGE, s->iBridge != 0);
  fs->SetBool(ATTR_PERFORM_DATABASE_VALIDATION_BEFORE_BURNING, s->bPreValidate != 0);
  fs->SetLong(ATTR_FILE_SYSTEM_TYPE, s->iFileSystemId);
  if (s->iFileSystemId == kFileSystemUdf && s->iFileSystemVersion != 0)
    fs->SetLong(ATTR_UDF_VERSION_TO_USE, s->iFileSystemVersion);
  fs->SetString(ATTR_VOLUME_LABEL, s->cVolumeLabel.c_str());
  fs->SetString(ATTR_PUBLISHER_ID, s->cPublisher.c_str());
  fs->SetString(ATTR_BIBLIOGRAPHIC_FILE_ID, s->cBibliographic.c_str());
  fs->SetString(ATTR_ABSTRACT_FILE_ID, s->cAbstract.c_str());
  fs->SetString(ATTR_COPYRIGHT_FILE_ID, s->cCopyright.c_str());
  fs->SetString(ATTR_DATA_PREPARER_ID, s->cPreparer.c_str());
  fs->SetSettings(s->ulCharSet, s->ulIsoLevel, s->bHonorDirDepth != 0);
  if (IAttributeContainer* layout = target.layout) {
    layout->SetBool(ATTR_DATA_WILL_BE_VERIFIED, s->PostBurnValidate != 0);
    layout->SetLong(AttrFileFilterMode, s->nFilterType);
    layout->SetString(AttrFileFilterText, s->cFilterString.c_str());
  }
}

void LoadCatalogName(const CInfReader& reader, IAttributeContainer* layout) {
  const InfCatalogInfo* catalog = reader.CatalogInfo();
  if (catalog && layout && !catalog->cName.empty()) layout->SetString(AttrCatalogName, catalog->cName.c_str());
}

void LoadBootInfo(const CInfReader& reader, IFileSystemObject* fileSystem) {
  const InfBootInfo* boot = reader.BootInfo();
  if (!boot || !fileSystem) return;
  fileSystem->SetBool(ATTR_PROJECT_HAS_BOOTABLE_INFORMATION, boot->IsBootable != 0);
  if (!boot->IsBootable) return;
  InterfacePtr<IBootInfo> info;
  if (fileSystem->GetBootInfo(info.Put()) != BO_OK || !info) {
    fileSystem->SetBool(ATTR_PROJECT_HAS_BOOTABLE_INFORMATION, false);
    return;
  }
  info->SetLong(ATTR_EMULATION_TYPE, boot->nEmulation);
  info->SetLong(ATTR_LOAD_SEGMENT, boot->nLoadSegment);
  info->SetLong(ATTR_SECTOR_COUNT, boot->nBootImgSectorCount);
  info->SetString(ATTR_FILE_NAME, boot->cBootImgPath.c_str());
}

bool LoadApplicationSettings(const CInfReader& reader, IKflContainer* settings) {
  if (!settings) return false;
  settings->SetRecordType(inf::kSettingsRecordType);
  for (const InfAppSetting& entry : reader.ApplicationSettings()) settings->SetText(entry.key, entry.value.c_str());
  return true;
}

HRESULT LoadDataProjectFile(std::u16string_view path, const ProjectLoadTarget& target) {
  if (path.empty()) return BO_E_INVALIDARG;
  CInfReader reader;
  if (target.fileSystem) {
    if (target.setValidation) target.setValidation(false);
    ScopeGuard validation([&] {
      if (target.setValidation) target.setValidation(true);
    });
    const HRESULT hr = PopulateDataBaseFromProjectFile(reader, path, target.fileSystem, target.progress);
    if (hr == BO_OK) {
      // The settings sections were read on the way to the tree.
      LoadProjectSettings(reader, target);
      LoadCatalogName(reader, target.layout);
      LoadBootInfo(reader, target.fileSystem);
      if (target.settings) LoadApplicationSettings(reader, target.settings);
      return BO_OK;
    }
    // A text project file is no legacy file; neither is a cancelled load.
    if (hr == BO_E_CANCELLED || IsTextProjectFile(path)) return hr;
    ULONG files = 0, folders = 0;
    target.fileSystem->GetNodeCounts(&files, &folders);
    if (files + folders != 0) return BO_E_BUSY;
  }
  CEngineLegacyTarget legacyTarget(target.layout, target.fileSystem, std::nullopt);
  CLegacyProjectReader legacy;
  const HRESULT hr = legacy.Load(path, &legacyTarget);
  if (hr == BO_E_WRITEFAILED) return hr;
  return hr == BO_OK ? BO_OK : BO_E_BUSY;
}

namespace {

// A record number of the ":AUDIO" block: one to eight hexadecimal digits and nothing else
// (a line the writer never makes is a broken file, not a record).
bool ParseRecordNumber(std::u16string_view text, ULONG* number) {
  if (text.empty() || text.size() > 8) return false;
  ULONG value = 0;
  for (char16_t c : text) {
    ULONG digit = 0;
    if (c >= u'0' && c <= u'9') digit = c - u'0';
    else if (c >= u'a' && c <= u'f') digit = c - u'a' + 10;
    else if (c >= u'A' && c <= u'F') digit = c - u'A' + 10;
    else return false;
    value = value * 16 + digit;
  }
  *number = value;
  return true;
}

// An entry line's key: "0x" and its digits.
bool ParseEntryKey(std::u16string_view name, ULONG* key) {
  if (name.size() < 3 || name[0] != u'0' || (name[1] != u'x' && name[1] != u'X')) return false;
  return ParseRecordNumber(name.substr(2), key);
}

}  // namespace

bool ReadAudioRecords(CInfReader& reader, KflContainer& record, std::vector<std::u16string>& names) {
  InfAudioEntry entry;
  while (reader.GetNextAudioData(entry)) {
    if (entry.kind == 1) {
      ULONG key = 0;
      if (!ParseEntryKey(entry.name, &key)) return false;
      record.Insert(key, std::move(entry.value));  // a repeated key keeps its first text
      continue;
    }
    if (entry.IsClosing()) {
      // The root was never pushed: its closing ends the block's records without comparison.
      return names.empty() || names.back() == entry.name;
    }
    ULONG type = 0;
    if (!ParseRecordNumber(entry.name, &type) || names.size() + 1 >= inf::kMaxRecordDepth) return false;
    KflContainer child;
    child.SetRecordType(type);
    names.push_back(entry.name);
    const bool read = ReadAudioRecords(reader, child, names);
    names.pop_back();
    if (!read) return false;
    record.Children().push_back(std::move(child));
  }
  // The block or the file ended inside this record: a cut file.
  return false;
}

bool LoadAudioRecords(std::u16string_view path, KflContainer* root) {
  if (!root || path.empty()) return false;
  CInfReader reader;
  if (!reader.ReadAudioLayoutSectionStart(path)) return false;
  ScopeGuard close([&] { reader.ReadNonLayoutSectionStop(); });
  InfAudioEntry first;
  ULONG type = 0;
  if (!reader.GetNextAudioData(first) || first.kind != 0 || first.IsClosing() || !ParseRecordNumber(first.name, &type))
    return false;
  KflContainer read;
  read.SetRecordType(type);
  std::vector<std::u16string> names;
  if (!ReadAudioRecords(reader, read, names)) return false;
  // Nothing but the block's end may follow the root's closing.
  InfAudioEntry after;
  if (reader.GetNextAudioData(after) || !reader.AudioBlockEnded()) return false;
  *root = std::move(read);
  return true;
}

HRESULT LoadAudioProjectFile(std::u16string_view path, const AudioProjectLoadTarget& target) {
  if (path.empty() || !target.loadRecord) return BO_E_INVALIDARG;
  if (target.isEmpty && !target.isEmpty()) return BO_E_BUSY;
  {
    plat::FileHandle probe;
    if (probe.Open(path) != 0) return BO_E_WRITEFAILED;
  }
  const ProjectLoadTarget& data = target.data;
  KflContainer root;
  if (!LoadAudioRecords(path, &root)) {
    // A text project file is no legacy file.
    ULONG legacyType = 0;
    if (IsTextProjectFile(path) || !GetLegacyProjectType(path, legacyType) || legacyType == 0) return BO_E_BUSY;
    CEngineLegacyTarget legacyTarget(data.layout, data.fileSystem, std::nullopt,
                                     [&](IKflContainer* records) { return target.loadRecord(records); });
    CLegacyProjectReader legacy;
    const HRESULT hr = legacy.Load(path, &legacyTarget);
    if (hr == BO_OK) return BO_OK;
    if (target.undo) target.undo();
    return hr == BO_E_WRITEFAILED ? hr : BO_E_BUSY;
  }
  // A file with a data part goes only into a project that has one, and the other way round:
  // neither part is left out unnoticed.
  const LONG kind = CInfReader::GetProjectTypeFromFile(path);
  const bool fileHasDataPart = kind >= kFirstAudioKindWithData && kind <= kLastAudioKindWithData;
  if (fileHasDataPart != (data.fileSystem != nullptr)) return BO_E_BUSY;
  // The data part first: its load takes back what it added when it fails, so the layout is
  // still untouched then.
  CInfReader reader;
  bool settingsRead = false;
  if (data.fileSystem) {
    if (data.setValidation) data.setValidation(false);
    ScopeGuard validation([&] {
      if (data.setValidation) data.setValidation(true);
    });
    if (HRESULT hr = PopulateDataBaseFromProjectFile(reader, path, data.fileSystem, data.progress); hr != BO_OK)
      return hr;
    settingsRead = true;
  }
  ScopeGuard undo([&] {
    if (target.undo) target.undo();
  });
  if (HRESULT hr = target.loadRecord(&root); hr != BO_OK) return hr;
  if (!settingsRead && !reader.ReadNonLayoutSections(path)) return BO_E_BUSY;
  if (data.fileSystem) {
    ProjectLoadTarget settings = data;
    settings.layout = nullptr;  // the data part's settings go to its file system only
    LoadProjectSettings(reader, settings);
    LoadBootInfo(reader, data.fileSystem);
  }
  if (data.settings) LoadApplicationSettings(reader, data.settings);
  undo.Dismiss();
  return BO_OK;
}

bool SaveAudioProjectFile(IProjectFileSource* project, std::u16string_view path, std::u16string* error) {
  CProjectFileWriter writer;
  const bool ok = writer.WriteProjectFile(kWriteAudioProject, project, path, 1, 0);
  if (error) *error = writer.LastError();
  return ok;
}

bool SaveDataProjectFile(IProjectFileSource* project, std::u16string_view path, std::u16string* error) {
  CProjectFileWriter writer;
  const bool ok = writer.WriteProjectFile(kWriteDataProject, project, path, 1, 0);
  if (error) *error = writer.LastError();
  return ok;
}

namespace {

std::u16string MasterPath(std::u16string_view workFolder) { return plat::JoinPath(workFolder, inf::kMasterFileName); }
std::u16string BackupCopyPath(std::u16string_view workFolder) { return MasterPath(workFolder) + u".bak"; }

// Copies a file whole into the place of another; readers see the old or the new bytes.
bool CopyWhole(std::u16string_view from, std::u16string_view to) {
  std::vector<uint8_t> bytes;
  if (plat::ReadWholeFileW(from, &bytes) != 0) return false;
  return plat::WriteWholeFileW(to, bytes.data(), bytes.size()) == 0;
}

}  // namespace

bool SaveBackupProjectFiles(IProjectFileSource* backup, std::u16string_view workFolder, BYTE skipTree,
                            std::u16string* error) {
  auto fail = [&](std::u16string text) {
    if (error) *error = std::move(text);
    return false;
  };
  if (!backup || !backup->Backup() || workFolder.empty()) return fail(u"no backup or no work folder");
  const std::u16string master = MasterPath(workFolder);
  if (plat::GetFileAttributesW(master) != plat::INVALID_FILE_ATTRIBUTES && !CopyWhole(master, BackupCopyPath(workFolder)))
    return fail(u"the copy of \"LAYOUT.kfl\" could not be made");
  const std::u16string session =
      plat::JoinPath(workFolder, plat::FormatW(inf::form::SessionLayoutFile, backup->Backup()->sessionNumber));
  CProjectFileWriter writer;
  if (!writer.WriteProjectFile(kWriteSessionLayout, backup, session, 1, skipTree)) return fail(writer.LastError());
  if (!writer.WriteProjectFile(kWriteBackupMaster, backup, master, 1, 0)) return fail(writer.LastError());
  return true;
}

bool RestoreBackupProjectFile(std::u16string_view workFolder) {
  const std::u16string copy = BackupCopyPath(workFolder);
  if (plat::GetFileAttributesW(copy) == plat::INVALID_FILE_ATTRIBUTES) return false;
  return CopyWhole(copy, MasterPath(workFolder));
}

bool SaveApplicationSettings(IProjectFileSource* backup, std::u16string_view workFolder) {
  CProjectFileWriter writer;
  return writer.ReplaceApplicationSettings(backup, MasterPath(workFolder));
}
