#pragma once
// The two walks that give the nodes of a session imported from a disc written with hidden
// names their original names back, from the disc's layout file:
//  1. Traverse_ReadOriginalNames looks every imported node up in the layout file and notes its
//     original name (AttrOriginalName) and, for a file, its original source, path and size;
//  2. Traverse_RestoreOriginalNames renames every noted node and then removes the nodes of the
//     root folder whose names the restored first-level nodes take over.
// A name from the layout file that cannot name a node ("", ".", "..", "\", "/", NUL) is not
// noted: the node keeps its hidden name, and the refusal is logged.
//
// Threads: the caller's (the layout's worker); nothing is shared.
#include <string>
#include <vector>

#include "framework/Traverse.h"
#include "projectfile/InfReader.h"
#include "runtime/InterfacePtr.h"

class Traverse_ReadOriginalNames : public Traverse {
 public:
  // reader: positioned at the layout file's tree (not owned). folderNames: also note the
  // names of folders.
  Traverse_ReadOriginalNames(CInfReader& reader, bool folderNames, bool filesFirst);

  HRESULT fn_folder_preprocess(IFolderNode* parent, ILayoutNode* folder, ULONG index, uintptr_t user) override;
  HRESULT fn_file(IFolderNode* folder, ILayoutNode* file, ULONG index, uintptr_t user) override;
  // A folder whose preprocess answers nonzero is neither descended nor postprocessed (0).
  HRESULT VisitFolder(IFolderNode* parent, ILayoutNode* folder, ULONG index, uintptr_t user) override;

  // 0 to go on (a folder is descended), 1 to skip the node.
  HRESULT GetDisplayName(IFolderNode* parent, ILayoutNode* node);

 private:
  CInfReader& m_reader;
  bool m_folderNames;
};

class Traverse_RestoreOriginalNames : public Traverse {
 public:
  Traverse_RestoreOriginalNames(IFolderNode* root, bool filesFirst);

  HRESULT fn_folder_postprocess(IFolderNode* parent, ILayoutNode* folder, ULONG index, uintptr_t user) override;
  HRESULT fn_file(IFolderNode* folder, ILayoutNode* file, ULONG index, uintptr_t user) override;

  // Renames a noted node. A node of the root folder whose original name another child of the
  // root carries takes that child's place: the child is removed after the pass and the node
  // renamed then. A deeper node whose name is taken in its folder keeps its hidden name.
  HRESULT CollectNode(IFolderNode* parent, ILayoutNode* node);
  // The pass from the root, then the removal of the collected nodes; the pass's result.
  HRESULT Execute(uintptr_t user);

 private:
  // A root child that carries a restored name, and the node that takes it.
  struct Clash {
    InterfacePtr<ILayoutNode> holder;
    InterfacePtr<ILayoutNode> node;
    std::u16string name;
  };
  static void Rename(ILayoutNode* node, const std::u16string& name);

  InterfacePtr<IFolderNode> m_root;
  std::vector<Clash> m_clashes;
};

// Whether a name read from a layout file may name a node of the tree.
bool IsRecoverableName(const std::u16string& name);
