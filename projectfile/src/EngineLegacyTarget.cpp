/*
 * Carries out a loader's requests on the engine's file system, settings helper and boot objects.
 * Nodes go out as plain handles: Hold keeps the reference that an engine call returned in m_nodes,
 * and FolderOf turns a handle back into a folder interface before a child is added or looked up.
 * OpenFileSystem must succeed before RootFolder gives a handle; a missing file system ends in
 * false, null or an error code.
 */
#include "projectfile/EngineLegacyTarget.h"

#include <algorithm>
#include <iterator>

#include "runtime/AttributeIds.h"
#include "runtime/ClassIds.h"
#include "runtime/ObjectRuntime.h"
#include "runtime/ResultCodes.h"

namespace {

// The low half comes first: 0x0000000100000002 becomes {2, 1}.
EngineFileTime SplitTime(ULONGLONG time) {
  return {static_cast<DWORD>(time), static_cast<DWORD>(time >> 32)};
}

// The name fields of a find-data record, cut to their widths.
void CopyName(const std::u16string& name, WCHAR* field, size_t width) {
  // One place is kept for the closing zero, so a field of 14 takes at most 13 characters. width
  // must be at least 1, since width - 1 would wrap at 0.
  const size_t n = std::min(name.size(), width - 1);
  name.copy(field, n);
  field[n] = 0;
}

}  // namespace

CEngineLegacyTarget::CEngineLegacyTarget(IAttributeContainer* layout, IFileSystemObject* fileSystem,
                                         std::optional<std::string> workFolder, PersistLoad persistLoad)
    : m_layout(layout), m_fileSystem(fileSystem), m_workFolder(std::move(workFolder)),
      m_persistLoad(std::move(persistLoad)) {}

CEngineLegacyTarget::~CEngineLegacyTarget() = default;

bool CEngineLegacyTarget::CreateSettingsHelper() {
  // The old helper goes first, so after a failure there is none and SettingsHelperText does
  // nothing.
  m_helper = nullptr;
  ILegacySettingsHelper* helper = nullptr;
  if (BoCreate<ILegacySettingsHelper>(CLSID_LegacySettingsHelper, &helper) != BO_OK || !helper) return false;
  m_helper.Attach(helper);
  return true;
}

void CEngineLegacyTarget::SettingsHelperText(const std::u16string& text, ULONG value) {
  if (m_helper) m_helper->ApplySettings(text.c_str(), value);
}

void CEngineLegacyTarget::ReleaseSettingsHelper() { m_helper = nullptr; }

bool CEngineLegacyTarget::OpenFileSystem() {
  if (!m_fileSystem) return false;
  if (!m_root) {
    IFolderNode* root = nullptr;
    if (m_fileSystem->GetRootFolder(&root) != BO_OK || !root) return false;
    m_root.Attach(root);
  }
  return true;
}

legacy::NodeHandle CEngineLegacyTarget::RootFolder() {
  // The cast to ILayoutNode comes first because the other methods cast a handle back to exactly
  // that type; a handle made straight from the folder pointer could carry another address.
  return m_root ? static_cast<legacy::NodeHandle>(static_cast<ILayoutNode*>(m_root.Get())) : nullptr;
}

HRESULT CEngineLegacyTarget::SelectFileSystem(ULONG kind) {
  return m_fileSystem ? m_fileSystem->SelectFileSystem(kind) : E_POINTER;
}

HRESULT CEngineLegacyTarget::SetIsoParameters(ULONG charSet, ULONG isoLevel, ULONG dirDepth) {
  // The depth is handed on only as yes or no: 0 gives false, 8 gives true.
  return m_fileSystem ? m_fileSystem->SetSettings(charSet, isoLevel, dirDepth != 0) : E_POINTER;
}

// Takes over the caller's reference without adding one. Entries stay in m_nodes even after
// RemoveNode, so a handle given out keeps its object alive; a node found twice is held twice, once
// for each reference.
legacy::NodeHandle CEngineLegacyTarget::Hold(ILayoutNode* node) {
  if (!node) return nullptr;
  m_nodes.emplace_back();
  m_nodes.back().Attach(node);
  return static_cast<legacy::NodeHandle>(node);
}

InterfacePtr<IFolderNode> CEngineLegacyTarget::FolderOf(legacy::NodeHandle handle) {
  InterfacePtr<IFolderNode> folder;
  if (!handle) return folder;
  void* out = nullptr;
  // QueryInterface hands back a reference of its own, which Attach takes over. A node without the
  // folder interface leaves the pointer empty, and the callers then return null.
  if (static_cast<ILayoutNode*>(handle)->QueryInterface(IFolderNode::kIid, &out) == BO_OK && out) {
    folder.Attach(static_cast<IFolderNode*>(out));
  }
  return folder;
}

legacy::NodeHandle CEngineLegacyTarget::AddSingleFolder(legacy::NodeHandle parent, const std::u16string& longName,
                                                        const std::u16string& shortName) {
  InterfacePtr<IFolderNode> folder = FolderOf(parent);
  if (!folder) return nullptr;
  IFolderNode* added = nullptr;
  if (folder->AddSingleFolder(longName.c_str(), shortName.c_str(), &added) != BO_OK) return nullptr;
  return Hold(added);
}

legacy::NodeHandle CEngineLegacyTarget::AddSingleFile(legacy::NodeHandle parent, const std::u16string& sourcePath,
                                                      const std::u16string& longName, const std::u16string& shortName) {
  InterfacePtr<IFolderNode> folder = FolderOf(parent);
  if (!folder) return nullptr;
  ILayoutNode* added = nullptr;
  if (folder->AddSingleFile(sourcePath.c_str(), longName.c_str(), shortName.c_str(), &added) != BO_OK) return nullptr;
  return Hold(added);
}

legacy::NodeHandle CEngineLegacyTarget::AddOfflineFile(legacy::NodeHandle parent, const legacy::FindData& data,
                                                       const std::u16string& sourcePath) {
  InterfacePtr<IFolderNode> folder = FolderOf(parent);
  if (!folder) return nullptr;
  EngineFindData record{};
  record.dwFileAttributes = data.attributes;
  record.ftCreationTime = SplitTime(data.creationTime);
  record.ftLastAccessTime = SplitTime(data.lastAccessTime);
  record.ftLastWriteTime = SplitTime(data.lastWriteTime);
  // A size of 0x100000005 is stored as high 1 and low 5.
  record.nFileSizeHigh = static_cast<DWORD>(data.size >> 32);
  record.nFileSizeLow = static_cast<DWORD>(data.size);
  CopyName(data.longName, record.cFileName, std::size(record.cFileName));
  CopyName(data.shortName, record.cAlternateFileName, std::size(record.cAlternateFileName));
  // The record is read during the call only; the pointer is cleared whatever the result.
  folder->SetPtr(ATTR_POINTER_TO_A_WIN32_FIND_DATAW_STRUCTURE_FOR_ADDING_OFFLINE_FILES, &record);
  ILayoutNode* added = nullptr;
  // The name arguments are empty because the record set above carries both names.
  const HRESULT hr = folder->AddSingleFile(sourcePath.c_str(), u"", u"", &added);
  folder->SetPtr(ATTR_POINTER_TO_A_WIN32_FIND_DATAW_STRUCTURE_FOR_ADDING_OFFLINE_FILES, nullptr);
  return hr == BO_OK ? Hold(added) : nullptr;
}

IAttributeContainer* CEngineLegacyTarget::NodeAttributes(legacy::NodeHandle node) {
  return static_cast<ILayoutNode*>(node);
}

legacy::NodeHandle CEngineLegacyTarget::FindChild(legacy::NodeHandle parent, const std::u16string& displayName) {
  InterfacePtr<IFolderNode> folder = FolderOf(parent);
  if (!folder) return nullptr;
  ILayoutNode* child = nullptr;
  if (folder->FindChild(ATTR_ATTRIBUTEID_OF_THE_DISPLAY_NAME, displayName.c_str(), &child) != BO_OK) return nullptr;
  return Hold(child);
}

HRESULT CEngineLegacyTarget::RemoveNode(legacy::NodeHandle node) {
  return node ? static_cast<ILayoutNode*>(node)->Remove() : E_POINTER;
}

IAttributeContainer* CEngineLegacyTarget::BootInfo() {
  // Fetched at the first call and kept; a failed attempt leaves m_boot empty, so the next call
  // tries again.
  if (!m_boot && m_fileSystem) {
    void* out = nullptr;
    if (m_fileSystem->GetInterface(IBootInfo::kIid, 0, &out) == BO_OK && out) m_boot.Attach(static_cast<IBootInfo*>(out));
  }
  return m_boot.Get();
}

HRESULT CEngineLegacyTarget::LoadRecords(IKflContainer* root) {
  return m_persistLoad ? m_persistLoad(root) : BO_E_NOTIMPLEMENTED;
}
