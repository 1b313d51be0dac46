#pragma once
// Small engine layout trees for the layout tests, built in the engine stand-in's file-system
// object with offline files (no source file on disk).
#include <string>
#include <vector>

#include "engine/EngineTestHelpers.h"
#include "runtime/AttributeIds.h"
#include "runtime/InterfacePtr.h"

namespace layouttest {

inline HRESULT AddFile(IFolderNode* folder, const std::u16string& name, ILayoutNode** file = nullptr) {
  return enginetest::AddOffline(folder, name, 100, file);
}

inline InterfacePtr<IFolderNode> AddFolder(IFolderNode* parent, const std::u16string& name) {
  InterfacePtr<IFolderNode> folder;
  parent->AddSingleFolder(name.c_str(), u"", folder.Put());
  return folder;
}

using enginetest::Text;
using enginetest::Tree;

inline std::string Narrow(const std::u16string& text) { return std::string(text.begin(), text.end()); }

// root: a.txt, sub/ (x.txt, deep/ (y.txt)), b.txt: folders and files mixed in index order.
inline void BuildMixed(Tree& tree) {
  AddFile(tree.root.Get(), u"a.txt");
  auto sub = AddFolder(tree.root.Get(), u"sub");
  AddFile(sub.Get(), u"x.txt");
  auto deep = AddFolder(sub.Get(), u"deep");
  AddFile(deep.Get(), u"y.txt");
  AddFile(tree.root.Get(), u"b.txt");
}

inline InterfacePtr<IProgress> NewProgress() { return enginetest::Make<IProgress>(CLSID_Progress); }

}  // namespace layouttest
