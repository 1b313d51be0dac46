#include "SessionImport.h"

#include <algorithm>
#include <cstring>
#include <mutex>

#include "FileSystemObject.h"
#include "engine/EngineDevices.h"
#include "platform/Paths.h"
#include "platform/Text.h"
#include "platform/Volumes.h"
#include "runtime/AttributeIds.h"
#include "runtime/ReadAttribute.h"
#include "runtime/InterfacePtr.h"
#include "runtime/ResultCodes.h"

namespace {

// An imported node lies where the disc has it: "File and Folder extent array." (64-bit
// length, 32-bit first block, 32-bit 0) and "File/Folder at LBN", so a later session lists
// it there instead of copying it.
void SetImportedExtent(IAttributeContainer* node, uint64_t length, DWORD address) {
  BYTE extent[16] = {};
  std::memcpy(extent, &length, 8);
  std::memcpy(extent + 8, &address, 4);
  node->SetData(ATTR_FILE_AND_FOLDER_EXTENT_ARRAY, extent, sizeof extent);
  node->SetLong(ATTR_FILE_FOLDER_AT_LBN, address);
}

void CopyName(const std::u16string& name, WCHAR* out, size_t capacity) {
  size_t n = std::min(name.size(), capacity - 1);
  std::copy_n(name.begin(), n, out);
  out[n] = 0;
}

HRESULT ImportFolder(const std::u16string& discFolder, IFolderNode* folder, CProgress* progress, int depth) {
  if (depth > 64) return BO_E_INVALIDARG;  // deeper than any ISO 9660 tree may go
  auto entries = plat::ListFolder(discFolder);
  if (!entries) return ENGINE_E_READ_FAILED;
  for (const auto& entry : *entries) {
    if (progress && progress->CancelRequested()) return BO_E_CANCELLED;
    if (!plat::IsSafeComponent(entry.name)) continue;
    std::u16string discPath = plat::JoinPath(discFolder, entry.name);
    InterfacePtr<ILayoutNode> existing;
    bool exists = folder->FindChild(ATTR_LONG_NAME, entry.name.c_str(), existing.Put()) == BO_OK && existing;
    if (entry.isFolder) {
      InterfacePtr<IFolderNode> child;
      if (exists) {
        if (child.QueryFrom(existing) != BO_OK) continue;  // a file of that name stays
      } else {
        HRESULT hr = folder->AddSingleFolder(entry.name.c_str(), nullptr, child.Put());
        if (hr != BO_OK) return hr;
        child->SetBool(ATTR_FILE_IS_IMPORTED, true);
        child->SetLong(ATTR_FILE_FOLDER_AT_LBN, entry.address);
        child->SetLongLong(ATTR_FILETIME_64_BIT, entry.writeTime);
      }
      HRESULT hr = ImportFolder(discPath, child.Get(), progress, depth + 1);
      if (hr != BO_OK) return hr;
      continue;
    }
    if (exists) continue;
    EngineFindData data{};
    data.dwFileAttributes = entry.attributes;
    data.ftLastWriteTime = {static_cast<DWORD>(entry.writeTime), static_cast<DWORD>(entry.writeTime >> 32)};
    data.ftCreationTime = data.ftLastWriteTime;
    data.ftLastAccessTime = data.ftLastWriteTime;
    data.nFileSizeHigh = static_cast<DWORD>(entry.size >> 32);
    data.nFileSizeLow = static_cast<DWORD>(entry.size);
    CopyName(entry.name, data.cFileName, MAX_PATH);
    HRESULT hr = folder->SetPtr(ATTR_POINTER_TO_A_WIN32_FIND_DATAW_STRUCTURE_FOR_ADDING_OFFLINE_FILES, &data);
    if (hr != BO_OK) return hr;
    InterfacePtr<ILayoutNode> file;
    hr = folder->AddSingleFile(discPath.c_str(), entry.name.c_str(), nullptr, file.Put());
    folder->SetPtr(ATTR_POINTER_TO_A_WIN32_FIND_DATAW_STRUCTURE_FOR_ADDING_OFFLINE_FILES, nullptr);
    if (hr == ENGINE_E_FILTERED) continue;
    if (hr != BO_OK) return hr;
    file->SetBool(ATTR_FILE_IS_IMPORTED, true);
    SetImportedExtent(file.Get(), entry.size, entry.address);
  }
  return BO_OK;
}

}  // namespace

HRESULT ImportDiscSession(IBoUnknown* session, IFolderNode* root, CProgress* progress) {
  if (!session || !root) return BO_E_INVALIDARG;
  InterfacePtr<IAttributeContainer> object;
  InterfacePtr<ISession> asSession;
  InterfacePtr<ITrack> asTrack;
  if (asSession.QueryFrom(session) == BO_OK) {
    object.QueryFrom(asSession);
  } else if (asTrack.QueryFrom(session) == BO_OK) {
    object.QueryFrom(asTrack);
  } else {
    return BO_E_INVALIDARG;
  }
  auto letter = ReadString(object.Get(), ATTR_DRIVE_LETTER);
  if (!letter || letter->empty()) return BO_E_INVALIDARG;
  std::u16string rootPath = std::u16string(1, (*letter)[0]) + u":\\";
  if (!plat::StatPath(rootPath) || !plat::ReadMedium(rootPath[0]) || !plat::ReadMedium(rootPath[0])->HasData()) {
    return BO_E_NOTFOUND;
  }
  return ImportFolder(rootPath, root, progress, 0);
}

void InstallSessionImporter() {
  static std::once_flag once;
  std::call_once(once, [] { SetSessionImporter(&ImportDiscSession); });
}
