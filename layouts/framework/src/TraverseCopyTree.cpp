/*
 * Copies the visited tree below a destination root. The top of m_stack is the destination for the
 * children of the folder being visited: the preprocess pushes the new folder, and the postprocess,
 * or else VisitFolder, takes it off again.
 */
#include "framework/TraverseCopyTree.h"

#include <string>

#include "runtime/AttributeIds.h"
#include "runtime/CheckFailure.h"
#include "runtime/ErrorReporting.h"
#include "runtime/PlatformWrappers.h"

namespace {
constexpr const char* kSource = "Traverse";
}

Traverse_CopyTree::Traverse_CopyTree(IFolderNode* destinationRoot, bool filesFirst, CLayoutProgress* progress,
                                     ULONG total)
    : Traverse(filesFirst, progress, total) {
  m_stack.emplace_back(destinationRoot);
}

HRESULT Traverse_CopyTree::fn_folder_preprocess(IFolderNode*, ILayoutNode* folder, ULONG, uintptr_t) {
  InterfacePtr<IFolderNode> top = m_stack.back();
  m_lastFolder = nullptr;
  HRESULT hr = top ? BO_OK : BO_E_NOTFOUND;
  std::u16string longName;
  std::u16string shortName;
  if (hr == BO_OK) {
    QueryAttributeString(ATTR_LONG_NAME, folder, longName);
    QueryAttributeString(ATTR_SHORT_NAME, folder, shortName);
    hr = top->AddSingleFolder(longName.c_str(), shortName.c_str(), m_lastFolder.Put());
    if (hr == BO_OK && !m_lastFolder) hr = BO_E_NOTCREATED;
  }
  if (hr == BO_OK) hr = CopyAttributesExcept(folder, m_lastFolder.Get());
  if (hr != BO_OK) {
    LogCheckFailure(kSource);
    // The empty entry keeps pushes and pops in step; files and folders below it fail with
    // BO_E_NOTFOUND rather than land in the wrong parent.
    m_stack.emplace_back();  // the children of this folder have no place
    return hr;
  }
  m_stack.push_back(m_lastFolder);
  return BO_OK;
}

HRESULT Traverse_CopyTree::fn_folder_postprocess(IFolderNode*, ILayoutNode*, ULONG, uintptr_t) {
  // The destination root at the bottom is never popped.
  if (m_stack.size() > 1) m_stack.pop_back();
  return BO_OK;
}

HRESULT Traverse_CopyTree::fn_file(IFolderNode*, ILayoutNode* file, ULONG, uintptr_t) {
  m_lastFile = nullptr;
  IFolderNode* top = m_stack.back().Get();
  HRESULT hr = top ? top->AddExistingNode(file, m_lastFile.Put()) : BO_E_NOTFOUND;
  if (hr != BO_OK) {
    LogCheckFailure(kSource);
    return hr;
  }
  update_progress();
  return BO_OK;
}

HRESULT Traverse_CopyTree::VisitFolder(IFolderNode* parent, ILayoutNode* folder, ULONG index, uintptr_t user) {
  // A failing child read skips the postprocess: the folder's entry goes all the same.
  const size_t depth = m_stack.size();
  // The result is not passed on: a failure inside one folder comes back to the caller as BO_OK.
  Traverse::VisitFolder(parent, folder, index, user);
  if (m_stack.size() > depth) m_stack.resize(depth);
  // A folder counts after its contents and even if it failed, while a file counts only once it is
  // added.
  update_progress();
  return BO_OK;
}
