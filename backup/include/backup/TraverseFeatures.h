#pragma once
// Traverse_Features: the per-file feature pass of a data project. It copies the layout's tree
// into the first per-disc project (files before folders in every folder) and applies the
// features of the project's feature container to each copy: spanning and splitting, cached
// sources, hidden names, cipher streams, feature suffixes, and the layout text.
//
// Every failing hook is kept by the walk (FirstError), so that the feature run fails instead
// of dropping a file or writing it unenciphered.
//
// Threads: the layout's worker, like every walk.
#include "framework/TraverseCopyTree.h"

class CFeatureContainer;

class Traverse_Features : public Traverse_CopyTree {
 public:
  // container: not owned, outlives the walk. total: the project's folders and files.
  Traverse_Features(CFeatureContainer& container, IFolderNode* destinationRoot, CLayoutProgress* progress,
                    ULONG total)
      : Traverse_CopyTree(destinationRoot, true, progress, total), m_container(container) {}

  HRESULT OnEnterChildren(IFolderNode*, ILayoutNode*, uintptr_t) override { return BO_OK; }
  HRESULT fn_folder_preprocess(IFolderNode* parent, ILayoutNode* folder, ULONG index, uintptr_t user) override;
  HRESULT fn_file(IFolderNode* folder, ILayoutNode* file, ULONG index, uintptr_t user) override;

 private:
  CFeatureContainer& m_container;
};
