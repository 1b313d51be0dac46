#pragma once
// Every node of an engine layout tree by its path, for tests that compare trees: folders
// first-to-last in child order, each before its children; a folder's path ends with "/".
#include <functional>
#include <string>
#include <vector>

#include "engine/EngineLayoutTree.h"
#include "platform/Text.h"
#include "runtime/AttributeIds.h"
#include "runtime/InterfacePtr.h"
#include "runtime/ReadAttribute.h"

namespace tmtest {

// visit(path, node, folder): folder is the node as a folder, null for a file.
inline void ForEachNode(IFolderNode* folder, const std::string& prefix,
                        const std::function<void(const std::string&, ILayoutNode*, IFolderNode*)>& visit) {
  const ULONG count = folder->GetLong(ATTR_NUMBER_OF_NODES_IN_FOLDER);
  for (ULONG i = 0; i < count; ++i) {
    InterfacePtr<ILayoutNode> child;
    if (folder->GetChild(i, child.Put()) != BO_OK || !child) continue;
    const std::string name = plat::Utf16ToUtf8(ReadString(child.Get(), ATTR_LONG_NAME).value_or(u""));
    InterfacePtr<IFolderNode> sub;
    if (child->GetLong(ATTR_NODE_TYPE) == 1 && sub.QueryFrom(child) == BO_OK) {
      visit(prefix + name + "/", child.Get(), sub.Get());
      ForEachNode(sub.Get(), prefix + name + "/", visit);
    } else {
      visit(prefix + name, child.Get(), nullptr);
    }
  }
}

// Every node of the tree under root by its path, a file with its size after a blank.
inline std::vector<std::string> TreeLines(IFolderNode* root) {
  std::vector<std::string> lines;
  ForEachNode(root, "", [&](const std::string& path, ILayoutNode* node, IFolderNode* folder) {
    lines.push_back(folder ? path : path + " " + std::to_string(node->GetLongLong(ATTR_FILE_SIZE_IN_BYTES_64_BIT)));
  });
  return lines;
}

}  // namespace tmtest
