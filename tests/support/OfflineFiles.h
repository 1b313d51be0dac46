#pragma once
// Offline files and folders in an engine layout tree, for tests and benchmarks: files added the
// way the project loaders add them (a find-data record on the folder, then AddSingleFile with
// the source path alone, so no source file has to exist; the record is taken off the folder
// again, since it lives on the stack), folders, and the shapes the tests share. Works on any
// folder node, of the engine linked in or of the module loaded by the runtime. Header only.
#include <algorithm>
#include <iterator>
#include <string>
#include <vector>

#include "engine/EngineLayoutTree.h"
#include "runtime/AttributeIds.h"
#include "runtime/InterfacePtr.h"
#include "runtime/Units.h"

namespace tmtest {

// A find-data record of a file; time is a FILETIME, names are cut to their fields.
inline EngineFindData FindData(const std::u16string& name, ULONGLONG size, ULONGLONG time = 0,
                               const std::u16string& shortName = u"", DWORD attributes = 0) {
  EngineFindData data{};
  data.dwFileAttributes = attributes;
  data.ftLastWriteTime = {static_cast<DWORD>(time), static_cast<DWORD>(time >> 32)};
  data.nFileSizeHigh = static_cast<DWORD>(size >> 32);
  data.nFileSizeLow = static_cast<DWORD>(size);
  name.copy(data.cFileName, MAX_PATH - 1);
  shortName.copy(data.cAlternateFileName, std::size(data.cAlternateFileName) - 1);
  return data;
}

// The file time every offline file of the builder carries.
constexpr ULONGLONG kOfflineFileTime = 0x01D0000000000000ull;

// Adds an offline file of size bytes from source (default "Z:\offline\<name>") to folder; the
// new node AddRef'd into file when given. AddSingleFile's result.
inline HRESULT AddOffline(IFolderNode* folder, const std::u16string& name, ULONGLONG size,
                          ILayoutNode** file = nullptr, const std::u16string& shortName = u"",
                          const std::u16string& source = u"") {
  EngineFindData data = FindData(name, size, kOfflineFileTime, shortName);
  folder->SetPtr(ATTR_POINTER_TO_A_WIN32_FIND_DATAW_STRUCTURE_FOR_ADDING_OFFLINE_FILES, &data);
  std::u16string from = source.empty() ? u"Z:\\offline\\" + name : source;
  HRESULT hr = folder->AddSingleFile(from.c_str(), u"", u"", file);
  folder->SetPtr(ATTR_POINTER_TO_A_WIN32_FIND_DATAW_STRUCTURE_FOR_ADDING_OFFLINE_FILES, nullptr);
  return hr;
}

// An offline file of 100 bytes.
inline HRESULT AddFile(IFolderNode* folder, const std::u16string& name, ILayoutNode** file = nullptr) {
  return AddOffline(folder, name, 100, file);
}

// A new folder in parent; empty when the tree refuses it.
inline InterfacePtr<IFolderNode> AddFolder(IFolderNode* parent, const std::u16string& name,
                                           const std::u16string& shortName = u"") {
  InterfacePtr<IFolderNode> folder;
  parent->AddSingleFolder(name.c_str(), shortName.c_str(), folder.Put());
  return folder;
}

// root: a.txt, sub/ (x.txt, deep/ (y.txt)), b.txt: folders and files mixed in index order.
inline void BuildMixed(IFolderNode* root) {
  AddFile(root, u"a.txt");
  auto sub = AddFolder(root, u"sub");
  AddFile(sub.Get(), u"x.txt");
  auto deep = AddFolder(sub.Get(), u"deep");
  AddFile(deep.Get(), u"y.txt");
  AddFile(root, u"b.txt");
}

// The names of the grid's nodes: "dir<d>" and "file<f>.dat".
inline std::u16string GridName(const char16_t* prefix, ULONG n, const char16_t* suffix = u"") {
  std::u16string text(prefix);
  std::string digits = std::to_string(n);
  text.append(digits.begin(), digits.end());
  return text + suffix;
}
inline std::u16string GridFolderName(ULONG d) { return GridName(u"dir", d); }
inline std::u16string GridFileName(ULONG f) { return GridName(u"file", f, u".dat"); }

// The large trees of the benchmarks: folders "dir<d>" in root, each with filesPerFolder files
// "file<f>.dat" of 4096 bytes from "Z:\src\dir<d>\file<f>.dat". The folders in order.
inline std::vector<InterfacePtr<IFolderNode>> BuildGrid(IFolderNode* root, ULONG folders, ULONG filesPerFolder) {
  std::vector<InterfacePtr<IFolderNode>> made;
  made.reserve(folders);
  EngineFindData data{};
  data.nFileSizeLow = 4096;
  for (ULONG d = 0; d < folders; ++d) {
    const std::u16string folderName = GridFolderName(d);
    InterfacePtr<IFolderNode> folder = AddFolder(root, folderName);
    for (ULONG f = 0; f < filesPerFolder; ++f) {
      const std::u16string name = GridFileName(f);
      const std::u16string source = u"Z:\\src\\" + folderName + u"\\" + name;
      std::fill(std::begin(data.cFileName), std::end(data.cFileName), 0);
      name.copy(data.cFileName, MAX_PATH - 1);
      folder->SetPtr(ATTR_POINTER_TO_A_WIN32_FIND_DATAW_STRUCTURE_FOR_ADDING_OFFLINE_FILES, &data);
      folder->AddSingleFile(source.c_str(), u"", u"", nullptr);
    }
    folder->SetPtr(ATTR_POINTER_TO_A_WIN32_FIND_DATAW_STRUCTURE_FOR_ADDING_OFFLINE_FILES, nullptr);
    made.push_back(std::move(folder));
  }
  return made;
}

}  // namespace tmtest
