#pragma once
// Small builders for the engine tests: offline find-data records, trees, and reading text
// attributes.
#include <string>

#include "EngineAttributes.h"
#include "FileSystemObject.h"
#include "engine/EngineLayoutTree.h"
#include "runtime/AttributeIds.h"
#include "runtime/InterfacePtr.h"

namespace enginetest {

inline EngineFindData FindData(const std::u16string& name, ULONGLONG size, ULONGLONG time = 0,
                               const std::u16string& shortName = u"", DWORD attributes = 0) {
  EngineFindData data{};
  data.dwFileAttributes = attributes;
  data.ftLastWriteTime = {static_cast<DWORD>(time), static_cast<DWORD>(time >> 32)};
  data.nFileSizeHigh = static_cast<DWORD>(size >> 32);
  data.nFileSizeLow = static_cast<DWORD>(size);
  name.copy(data.cFileName, 259);
  shortName.copy(data.cAlternateFileName, 13);
  return data;
}

// Adds an offline file the way the project loaders do: the record's address on the folder,
// then AddSingleFile with the source path alone.
inline HRESULT AddOffline(IFolderNode* folder, const std::u16string& name, ULONGLONG size,
                          ILayoutNode** file = nullptr, const std::u16string& shortName = u"") {
  EngineFindData data = FindData(name, size, 0x01D0000000000000ull, shortName);
  folder->SetPtr(ATTR_POINTER_TO_A_WIN32_FIND_DATAW_STRUCTURE_FOR_ADDING_OFFLINE_FILES, &data);
  std::u16string source = u"Z:\\offline\\" + name;
  return folder->AddSingleFile(source.c_str(), u"", u"", file);
}

inline std::u16string Text(IAttributeContainer* object, ULONG id) {
  char16_t* text = nullptr;
  if (object->GetString(id, &text) != 0 || !text) return u"<none>";
  std::u16string value(text);
  object->Free(text);
  return value;
}

struct Tree {
  InterfacePtr<CFileSystemObject> fileSystem;
  InterfacePtr<IFolderNode> root;
  Tree() {
    CFileSystemObject* made = nullptr;
    CFileSystemObject::Create(&made);
    fileSystem.Attach(made);
    fileSystem->GetRootFolder(root.Put());
  }
};

}  // namespace enginetest
