/*
 * Looks up a node by name and exact node type in a folder and, with m_descend, in the folders
 * below it. TraverseChildren asks OnEnterChildren about a folder's own children before looping
 * into them, and m_found then stops the loop.
 */
#include "framework/TraverseFindNode.h"

#include "runtime/AttributeIds.h"

Traverse_FindNode::Traverse_FindNode(std::u16string name, ULONG nodeType, bool descend)
    : Traverse(false, nullptr, 0), m_name(std::move(name)), m_nodeType(nodeType), m_descend(descend) {}

HRESULT Traverse_FindNode::OnEnterChildren(IFolderNode*, ILayoutNode* folder, uintptr_t) {
  if (m_found) return BO_OK;  // a match once found is kept
  InterfacePtr<IFolderNode> node;
  if (!folder || node.QueryFrom(folder) != BO_OK) return BO_E_BUSY;
  for (ULONG id : {ATTR_LONG_NAME, ATTR_SHORT_NAME}) {
    InterfacePtr<ILayoutNode> child;
    if (node->FindChild(id, m_name.c_str(), child.Put()) != BO_OK || !child) continue;
    // A long-name match of another type does not end the search; the short name is still tried.
    if (child->GetLong(ATTR_NODE_TYPE) != m_nodeType) continue;
    m_found = std::move(child);
    return BO_OK;
  }
  return BO_E_BUSY;
}

HRESULT Traverse_FindNode::TraverseChildren(IFolderNode* parent, ILayoutNode* folder, uintptr_t user, ULONG) {
  OnEnterChildren(parent, folder, user);
  if (m_found || !m_descend) return BO_OK;
  InterfacePtr<IFolderNode> node;
  ULONG count = 0;
  if (HRESULT hr = OpenFolder(folder, node, count); hr != BO_OK) return hr;
  return LoopInIndexOrder(node.Get(), count, 0, user, [this] { return m_found != nullptr; });
}
