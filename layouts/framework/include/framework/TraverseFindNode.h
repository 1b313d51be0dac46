#pragma once
// Traverse_FindNode: looks for a child of the wanted "Node Type" whose "Long Name" (else
// "Short Name") equals a name: in the folder the walk starts at and, with the descend flag,
// in its subfolders. The first match is kept; the walk ends as soon as one is found.
#include <string>

#include "framework/Traverse.h"

class Traverse_FindNode : public Traverse {
 public:
  Traverse_FindNode(std::u16string name, ULONG nodeType, bool descend);

  HRESULT OnEnterChildren(IFolderNode* parent, ILayoutNode* folder, uintptr_t user) override;
  // The search loop: the first index is not used.
  HRESULT TraverseChildren(IFolderNode* parent, ILayoutNode* folder, uintptr_t user, ULONG first) override;
  HRESULT TraverseChildren(IFolderNode* parent, ILayoutNode* folder, uintptr_t user) {
    return TraverseChildren(parent, folder, user, 0);
  }

  ILayoutNode* Found() const { return m_found.Get(); }  // not AddRef'd; null until found

 private:
  std::u16string m_name;
  ULONG m_nodeType;
  bool m_descend;
  InterfacePtr<ILayoutNode> m_found;
};
