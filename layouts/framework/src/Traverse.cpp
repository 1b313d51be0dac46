/*
 * Walks a layout tree depth first and calls hooks that a derived class can fill in.
 * TraverseChildren opens a folder and goes through its children; VisitFolder puts a preprocess and
 * a postprocess call around a subfolder and comes back to TraverseChildren for what lies inside. A
 * stop is not an error: it ends the files-first loop with BO_OK, while a child that cannot be read
 * ends it with an error code.
 */
#include "framework/Traverse.h"

#include "runtime/AttributeIds.h"
#include "runtime/CheckFailure.h"

namespace {
constexpr const char* kSource = "Traverse";
}

Traverse::Traverse(bool filesFirst, CLayoutProgress* progress, ULONG total)
    : m_filesFirst(filesFirst), m_pProgress(progress), m_total(total) {
  if (m_pProgress) {
    // The bounds are read once, so SetupLevels must have run before the traverser is constructed.
    m_levelStart = m_pProgress->GetLevelStart(kTraverseProgressLevel);
    m_levelEnd = m_pProgress->GetLevelEnd(kTraverseProgressLevel);
  }
}

HRESULT Traverse::fn_folder_preprocess(IFolderNode*, ILayoutNode*, ULONG, uintptr_t) { return BO_OK; }
HRESULT Traverse::fn_folder_postprocess(IFolderNode*, ILayoutNode*, ULONG, uintptr_t) { return BO_OK; }
HRESULT Traverse::fn_file(IFolderNode*, ILayoutNode*, ULONG, uintptr_t) { return BO_OK; }
HRESULT Traverse::OnEnterChildren(IFolderNode*, ILayoutNode*, uintptr_t) { return BO_OK; }

HRESULT Traverse::ReadChild(IFolderNode* folder, ULONG index, InterfacePtr<ILayoutNode>& child, ULONG& type) {
  HRESULT hr = folder->GetChild(index, child.Put());
  if (hr == BO_OK && !child) hr = BO_E_NOTFOUND;
  if (hr != BO_OK) {
    LogCheckFailure(kSource);
    return NoteResult(hr);
  }
  type = child->GetLong(ATTR_NODE_TYPE);
  return BO_OK;
}

HRESULT Traverse::OpenFolder(ILayoutNode* folder, InterfacePtr<IFolderNode>& node, ULONG& count) {
  if (!folder || node.QueryFrom(folder) != BO_OK) return NoteResult(BO_E_INVALIDARG);
  count = node->GetLong(ATTR_NUMBER_OF_NODES_IN_FOLDER);
  return BO_OK;
}

HRESULT Traverse::TraverseChildren(IFolderNode* parent, ILayoutNode* folder, uintptr_t user, ULONG first) {
  if (m_filesFirst) return TraverseChildrenFilesFirst(parent, folder, user, first);
  OnEnterChildren(parent, folder, user);
  if (IsStopped()) return BO_OK;
  InterfacePtr<IFolderNode> node;
  ULONG count = 0;
  if (HRESULT hr = OpenFolder(folder, node, count); hr != BO_OK) return hr;
  return LoopInIndexOrder(node.Get(), count, first, user, [] { return false; });
}

HRESULT Traverse::TraverseChildrenFilesFirst(IFolderNode* parent, ILayoutNode* folder, uintptr_t user, ULONG first) {
  OnEnterChildren(parent, folder, user);
  if (IsStopped()) return BO_OK;
  InterfacePtr<IFolderNode> node;
  ULONG count = 0;
  if (HRESULT hr = OpenFolder(folder, node, count); hr != BO_OK) return hr;
  // Files from first, then every subfolder from index 0; other node types in neither pass.
  for (ULONG pass = 0; pass < 2; ++pass) {
    const ULONG wanted = pass == 0 ? kNodeTypeFile : kNodeTypeFolder;
    // For folder A, file b, folder C and file d in that order, first 0 gives b, d, A, C, and first
    // 2 gives d, A, C.
    for (ULONG i = pass == 0 ? first : 0; i < count; ++i) {
      InterfacePtr<ILayoutNode> child;
      ULONG type = 0;
      if (HRESULT hr = ReadChild(node.Get(), i, child, type); hr != BO_OK) return hr;
      if (type != wanted) continue;
      NoteResult(pass == 0 ? fn_file(node.Get(), child.Get(), i, user) : VisitFolder(node.Get(), child.Get(), i, user));
      if (IsStopped()) return BO_OK;
    }
  }
  return BO_OK;
}

HRESULT Traverse::VisitFolder(IFolderNode* parent, ILayoutNode* folder, ULONG index, uintptr_t user) {
  // A failing preprocess does not return here. After a stop TraverseChildren gives BO_OK, so the
  // postprocess still runs; a read error skips it.
  NoteResult(fn_folder_preprocess(parent, folder, index, user));
  if (HRESULT hr = TraverseChildren(parent, folder, user, 0); hr != BO_OK) {
    LogCheckFailure(kSource);
    return hr;
  }
  NoteResult(fn_folder_postprocess(parent, folder, index, user));
  return BO_OK;
}

void Traverse::update_progress() {
  if (!m_pProgress) return;
  ++m_counter;
  // Without a total there is nothing to scale by: the position stays at the level start.
  ULONG step = 0;
  if (m_total != 0) {
    // On the 50th call with a total of 200 and a level of 500-1000, a quarter of 500 makes step
    // 125 and position 625. Calls beyond the total overshoot the level, and SetProgress holds them
    // at its end.
    const double share = static_cast<double>(m_counter) / static_cast<double>(m_total);
    const double extent = static_cast<double>(static_cast<ULONG>(m_levelEnd - m_levelStart));
    step = static_cast<ULONG>(static_cast<uint64_t>(share * extent));
  }
  const ULONG position = m_levelStart + step;
  // Fractions are cut off, so several calls may share a position and need no write. After a cancel
  // GetProgress gives kProgressComplete, which normally differs from the position, and the
  // SetProgress call then returns false and sets the stop code.
  if (position == m_pProgress->GetProgress()) return;
  if (!m_pProgress->SetProgress(position, kTraverseProgressLevel)) SetStopCode(kTraverseStopCancelled);
}
