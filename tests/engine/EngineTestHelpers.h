#pragma once
// Small builders for the engine tests: offline find-data records, trees, and reading text
// attributes. Engine objects come from the engine's class factory and are used through the
// engine interfaces.
#include <string>

#include "engine/EngineLayoutTree.h"
#include "engine/EngineProject.h"
#include "orvath/OrvathObjects.h"
#include "platform/Registry.h"
#include "runtime/AttributeIds.h"
#include "runtime/ClassIds.h"
#include "runtime/InterfacePtr.h"
#include "runtime/ReadAttribute.h"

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
  return ReadString(object, id).value_or(u"<none>");
}

// A new engine object of class clsid answering I, null when the factory refuses.
template <class I>
InterfacePtr<I> Make(REFCLSID clsid) {
  InterfacePtr<I> object;
  OrvathCreate<I>(clsid, object.Put());
  return object;
}

// The engine's scripted faults are registry values it reads (orvath/OrvathObjects.h).
inline void ClearFaults() { plat::reg::DeleteKey(plat::reg::Hive::CurrentUser, orvath::kFaultsKey); }
inline bool SetFault(const char* name, DWORD value) {
  return plat::reg::SetDword(plat::reg::Hive::CurrentUser, orvath::kFaultsKey, name, value);
}

// An empty layout tree: the file-system object of a new engine data project.
struct Tree {
  InterfacePtr<IProjectEngine> project;
  InterfacePtr<IFileSystemObject> fileSystem;
  InterfacePtr<IFolderNode> root;
  Tree() : project(Make<IProjectEngine>(CLSID_EngineDataProject)) {
    InterfacePtr<IBoUnknown> object;
    project->GetEngineObject(object.Put());
    fileSystem.QueryFrom(object);
    fileSystem->GetRootFolder(root.Put());
  }
};

}  // namespace enginetest
