#pragma once
// The incremental session of a backup: the current source tree is walked folder by folder
// against the tree of the earlier sessions, and every file that is new or changed, and every
// folder that is new, is copied into a third tree with its folder path. In check-only mode no
// file is copied and the first difference ends the walk (folders are still created).
//
// Threads: runs on the layout's worker; the trees are not shared during the walk.
#include <vector>

#include "backup/TraverseCompare.h"
#include "runtime/InterfacePtr.h"

// Compares each first-level folder of current (its children of "Node Type" 1; files directly
// in current are not visited) with the folder of previous that has the same first-level source
// path. BO_OK when done; BO_E_CANCELLED for a difference in check-only mode or a cancel
// request through progress (may be null); the failure of reading a child of current.
HRESULT GenerateIncrementalLayout(IFolderNode* previous, IFolderNode* current, IFolderNode* incremental,
                                  bool checkOnly, CLayoutProgress* progress);

// The child of folder of "Node Type" 1 whose first-level source path equals node's, with a
// reference in out. BO_OK found; BO_E_NOTFOUND none; the failure of reading a child.
HRESULT FindFolderBySourcePath(IFolderNode* folder, ILayoutNode* node, InterfacePtr<IFolderNode>& out);

// True when either node is not a file, or their source paths, times or sizes differ.
bool IsChanged(ILayoutNode* node, ILayoutNode* previous);

class Traverse_GenerateIncremental : public CTraverseCompare {
 public:
  Traverse_GenerateIncremental(IFolderNode* firstLevel, IFolderNode* incrementalRoot, CLayoutProgress* progress,
                               bool checkOnly, bool filesFirst);

  HRESULT fn_folder_preprocess(IFolderNode* parent, ILayoutNode* folder, ULONG index, uintptr_t user) override;
  HRESULT fn_folder_postprocess(IFolderNode* parent, ILayoutNode* folder, ULONG index, uintptr_t user) override;
  HRESULT fn_file(IFolderNode* folder, ILayoutNode* file, ULONG index, uintptr_t user) override;
  HRESULT OnEnterChildren(IFolderNode*, ILayoutNode*, uintptr_t) override { return BO_OK; }
  // Preprocess, then the folder's children with the folder's match as the walk's value, then
  // postprocess (not after a failing children loop).
  HRESULT VisitFolder(IFolderNode* parent, ILayoutNode* folder, ULONG index, uintptr_t user) override;
  // Stops the walk once cancellation was requested; moves no position.
  void update_progress() override;
  // The files-first children loop of folder with user (the matching folder) as value; nothing
  // without the files-first flag.
  HRESULT Run(IFolderNode* parent, ILayoutNode* folder, uintptr_t user) override;

  // The child of folder whose "Long Name" is node's, with a reference in out.
  HRESULT FindChildByLongName(IFolderNode* folder, ILayoutNode* node, InterfacePtr<ILayoutNode>& out);
  // Adds node to the incremental tree below the counterparts of the folder stack, which are
  // created where missing; the new node in out.
  HRESULT CopyToIncremental(ILayoutNode* node, InterfacePtr<ILayoutNode>& out);

 private:
  InterfacePtr<IFolderNode> m_match;
  InterfacePtr<IFolderNode> m_incrementalRoot;
  std::vector<InterfacePtr<IFolderNode>> m_folders;
  ULONG m_incrementalCount = 0;
  bool m_checkOnly;
  bool m_noProgressLogged = false;
};
