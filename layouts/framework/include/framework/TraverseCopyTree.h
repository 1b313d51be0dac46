#pragma once
// Traverse_CopyTree: rebuilds the walked tree under a destination folder of another layout
// tree. Folders are created with their names and attributes; files are added as existing
// nodes. Each folder and file counts one progress item.
//
// A folder whose copy cannot be made stands on the destination stack as an empty entry, so
// that its children are refused (each a failure kept by the walk) instead of landing in the
// wrong folder, and its postprocess still pops exactly its own entry.
#include <vector>

#include "framework/Traverse.h"

class Traverse_CopyTree : public Traverse {
 public:
  Traverse_CopyTree(IFolderNode* destinationRoot, bool filesFirst, CLayoutProgress* progress, ULONG total);

  HRESULT fn_folder_preprocess(IFolderNode* parent, ILayoutNode* folder, ULONG index, uintptr_t user) override;
  HRESULT fn_folder_postprocess(IFolderNode* parent, ILayoutNode* folder, ULONG index, uintptr_t user) override;
  HRESULT fn_file(IFolderNode* folder, ILayoutNode* file, ULONG index, uintptr_t user) override;
  HRESULT VisitFolder(IFolderNode* parent, ILayoutNode* folder, ULONG index, uintptr_t user) override;

  // Entries of the destination stack, the root included (the folder level of the feature pass).
  ULONG StackDepth() const { return static_cast<ULONG>(m_stack.size()); }
  const std::vector<InterfacePtr<IFolderNode>>& DestinationStack() const { return m_stack; }
  ILayoutNode* LastFile() const { return m_lastFile.Get(); }        // not AddRef'd
  IFolderNode* LastFolder() const { return m_lastFolder.Get(); }    // not AddRef'd

 protected:
  InterfacePtr<ILayoutNode> m_lastFile;
  InterfacePtr<IFolderNode> m_lastFolder;
  std::vector<InterfacePtr<IFolderNode>> m_stack;  // destination root at the bottom
};
