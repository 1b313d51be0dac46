/*
 * Gives imported nodes their original names back in two walks over the layout. The first looks
 * each node up in a CInfReader by its hidden path and name and stores the answer on the node as
 * AttrOriginalName; the second turns that attribute into the long name and clears it. The nodes
 * carry the result from one walk to the other, so the reading walk has to run first. Name clashes
 * directly below the root are put off until the second walk has ended.
 */
#include "backup/TraverseEncryption.h"

#include "platform/Paths.h"
#include "runtime/AttributeIds.h"
#include "runtime/CheckFailure.h"
#include "runtime/Log.h"
#include "runtime/PrivateAttributeIds.h"
#include "runtime/ReadAttribute.h"
#include "runtime/ResultCodes.h"

namespace {

constexpr char16_t kPrivateFolderPath[] = u"\\$BEXIL$";
constexpr HRESULT kSkipNode = 1;

// Compares the IBoUnknown pointers, as COM identity asks, since two interfaces of one object may
// have different addresses. Two null pointers do not count as the same object.
bool SameObject(IBoUnknown* a, IBoUnknown* b) {
  if (!a || !b) return false;
  InterfacePtr<IBoUnknown> first;
  InterfacePtr<IBoUnknown> second;
  a->QueryInterface(IBoUnknown::kIid, first.PutVoid());
  b->QueryInterface(IBoUnknown::kIid, second.PutVoid());
  return first && first.Get() == second.Get();
}

}  // namespace

bool IsRecoverableName(const std::u16string& name) { return plat::IsSafeComponent(name); }

Traverse_ReadOriginalNames::Traverse_ReadOriginalNames(CInfReader& reader, bool folderNames, bool filesFirst)
    : Traverse(filesFirst, nullptr, 0), m_reader(reader), m_folderNames(folderNames) {}

HRESULT Traverse_ReadOriginalNames::fn_folder_preprocess(IFolderNode* parent, ILayoutNode* folder, ULONG, uintptr_t) {
  return GetDisplayName(parent, folder);
}

HRESULT Traverse_ReadOriginalNames::fn_file(IFolderNode* folder, ILayoutNode* file, ULONG, uintptr_t) {
  return GetDisplayName(folder, file);
}

HRESULT Traverse_ReadOriginalNames::VisitFolder(IFolderNode* parent, ILayoutNode* folder, ULONG index,
                                                uintptr_t user) {
  // Any result but BO_OK leaves out the whole subtree, postprocess included, yet BO_OK is returned
  // so that the skip does not count as a failure.
  if (fn_folder_preprocess(parent, folder, index, user) != BO_OK) return BO_OK;
  if (HRESULT hr = TraverseChildren(parent, folder, user, 0); hr != BO_OK) {
    LogCheckFailure("TraverseEncryption");
    return hr;
  }
  fn_folder_postprocess(parent, folder, index, user);
  return BO_OK;
}

HRESULT Traverse_ReadOriginalNames::GetDisplayName(IFolderNode* parent, ILayoutNode* node) {
  if (!node || !node->GetBool(ATTR_FILE_IS_IMPORTED)) return kSkipNode;
  const bool isFolder = node->GetLong(ATTR_NODE_TYPE) == kNodeTypeFolder;
  // A file is looked up by its parent's layout path plus its own name, a folder by its own path
  // and an empty name.
  IAttributeContainer* pathOwner = isFolder ? static_cast<IAttributeContainer*>(node) : parent;
  std::u16string hiddenPath = pathOwner ? ReadString(pathOwner, ATTR_LONG_LAYOUT_PATH_NAME).value_or(u"") : u"";
  // Compared while the leading backslash is still there; the reader gets the path without it, so
  // \A\B is looked up as A\B.
  if (hiddenPath == kPrivateFolderPath) return kSkipNode;
  if (!hiddenPath.empty()) hiddenPath.erase(0, 1);
  const std::u16string hiddenName = ReadString(node, ATTR_LONG_NAME).value_or(u"");
  std::u16string original, source, sourceFolder;
  ULONGLONG size = 0;
  const bool found = m_reader.ParseOriginalFilename(hiddenPath, isFolder ? std::u16string() : hiddenName, &original,
                                                    &source, &sourceFolder, &size);
  LogLevel0(u"display_name -- hidden path is \"%s\", hidden file is\"%s\", original name is\"%s\"\n", hiddenPath,
            hiddenName, original);
  // BO_OK rather than kSkipNode, so VisitFolder still goes on to the children of a folder that
  // keeps its hidden name.
  if (isFolder && !m_folderNames) return BO_OK;
  if (!found) return BO_OK;
  // A name that would leave its folder or name nothing keeps the node under its hidden name.
  if (!IsRecoverableName(original)) {
    LogLevel0(u"display_name -- the original name of \"%s\" cannot name a node; the hidden name stays\n", hiddenName);
    return BO_OK;
  }
  node->SetString(AttrOriginalName, original.c_str());
  if (!isFolder) {
    node->SetString(ATTR_ORIGINAL_SOURCE_NAME, source.c_str());
    // The record's folder ends in its separator; one "\\" joins it to the name.
    node->SetString(ATTR_LONG_PATH_NAME, plat::JoinPath(sourceFolder, source).c_str());
    node->SetLongLong(ATTR_ORIGINAL_FILE_SIZE_IN_BYTES_64_BIT, size);
  }
  return BO_OK;
}

Traverse_RestoreOriginalNames::Traverse_RestoreOriginalNames(IFolderNode* root, bool filesFirst)
    : Traverse(filesFirst, nullptr, 0) {
  m_root.Assign(root);
}

HRESULT Traverse_RestoreOriginalNames::fn_folder_postprocess(IFolderNode* parent, ILayoutNode* folder, ULONG,
                                                             uintptr_t) {
  // Done after the children, so the folder still has its hidden name while they are walked.
  return CollectNode(parent, folder);
}

HRESULT Traverse_RestoreOriginalNames::fn_file(IFolderNode* folder, ILayoutNode* file, ULONG, uintptr_t) {
  return CollectNode(folder, file);
}

HRESULT Traverse_RestoreOriginalNames::CollectNode(IFolderNode* parent, ILayoutNode* node) {
  if (!node) return BO_OK;
  const std::u16string original = ReadString(node, AttrOriginalName).value_or(u"");
  if (original.empty()) return BO_OK;
  // Cleared before the later returns, so a repeated walk finds nothing left to do here, even where
  // the rename was refused.
  node->SetString(AttrOriginalName, u"");
  const std::u16string current = ReadString(node, ATTR_LONG_NAME).value_or(u"");
  if (original == current) return BO_OK;
  // A first-level node takes the place of the root's child that carries its name; never of
  // itself (a name that changes only in case). The child goes after the pass, and the node is
  // renamed then, once the name is free.
  if (m_root && SameObject(parent, m_root.Get())) {
    InterfacePtr<ILayoutNode> holder;
    if (m_root->FindChild(ATTR_LONG_NAME, original.c_str(), holder.Put()) == BO_OK && holder &&
        !SameObject(holder.Get(), node)) {
      InterfacePtr<ILayoutNode> renamed;
      renamed.Assign(node);
      // The entry holds references to both nodes, which keeps them alive until Execute deals with
      // them.
      m_clashes.push_back({holder, renamed, original});
      return BO_OK;
    }
  }
  Rename(node, original);
  return BO_OK;
}

void Traverse_RestoreOriginalNames::Rename(ILayoutNode* node, const std::u16string& name) {
  if (node->SetString(ATTR_LONG_NAME, name.c_str()) != BO_OK) {
    LogLevel0(u"restore_name -- \"%s\" is taken in its folder; the node keeps its hidden name\n", name);
  }
}

HRESULT Traverse_RestoreOriginalNames::Execute(uintptr_t user) {
  const HRESULT hr = TraverseChildren(nullptr, m_root.Get(), user, 0);
  // Runs even if the walk failed, for the clashes found up to then. Remove has to come before
  // Rename, or the name would still be taken. The result is the walk's alone; a refused rename is
  // only logged.
  for (Clash& clash : m_clashes) {
    clash.holder->Remove();
    Rename(clash.node.Get(), clash.name);
  }
  m_clashes.clear();
  return hr;
}
