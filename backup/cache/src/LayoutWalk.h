#pragma once
// The walk of a layout tree's files that the plan, the sums and the jobs share.
#include "engine/EngineLayoutTree.h"
#include "runtime/AttributeIds.h"
#include "runtime/InterfacePtr.h"

namespace cache {

// Calls visit with every file node below folder, depth first, children in index order.
template <class Visit>
void WalkFiles(IFolderNode* folder, Visit&& visit) {
  const ULONG count = folder->GetLong(ATTR_NUMBER_OF_NODES_IN_FOLDER);
  for (ULONG i = 0; i < count; ++i) {
    InterfacePtr<ILayoutNode> child;
    if (folder->GetChild(i, child.Put()) != BO_OK || !child) continue;
    if (child->GetLong(ATTR_NODE_TYPE) == kNodeTypeFolder) {
      InterfacePtr<IFolderNode> sub;
      if (sub.QueryFrom(child) == BO_OK) WalkFiles(sub.Get(), visit);
    } else {
      visit(child.Get());
    }
  }
}

}  // namespace cache
