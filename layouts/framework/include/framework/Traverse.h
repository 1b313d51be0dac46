#pragma once
// Traverse: the base of every walk over a layout tree. It owns the recursion over the engine's
// layout-tree nodes (folders give their children by index), calls the hooks for folders and
// files, carries the stop code through which a hook or the progress object ends the whole walk,
// and moves a CLayoutProgress forward (level 2) as items are counted.
//
// A hook's result never stops a walk; only the stop code does. The first failing hook or
// child read is kept (FirstError), so that the owner of the walk can tell a walk in which
// items failed from a clean one.
//
// Threads: a walk runs entirely on the thread that calls TraverseChildren; the object is not
// shared. Child nodes are borrowed: a hook that keeps a node takes its own reference.
#include <cstdint>

#include "engine/EngineLayoutTree.h"
#include "framework/LayoutProgress.h"

// The traversal level every walk moves.
constexpr ULONG kTraverseProgressLevel = 2;
// Stop code of a walk cancelled through the progress object.
constexpr ULONG kTraverseStopCancelled = 1;

class Traverse {
 public:
  // progress: not owned, may be null. total: the items the walk is expected to count.
  Traverse(bool filesFirst, CLayoutProgress* progress, ULONG total);
  virtual ~Traverse() = default;
  Traverse(const Traverse&) = delete;
  Traverse& operator=(const Traverse&) = delete;

  // Hooks; the base versions answer 0.
  virtual HRESULT fn_folder_preprocess(IFolderNode* parent, ILayoutNode* folder, ULONG index, uintptr_t user);
  virtual HRESULT fn_folder_postprocess(IFolderNode* parent, ILayoutNode* folder, ULONG index, uintptr_t user);
  virtual HRESULT fn_file(IFolderNode* folder, ILayoutNode* file, ULONG index, uintptr_t user);
  virtual HRESULT OnEnterChildren(IFolderNode* parent, ILayoutNode* folder, uintptr_t user);
  // Preprocess, children, postprocess (not after a failing children loop).
  virtual HRESULT VisitFolder(IFolderNode* parent, ILayoutNode* folder, ULONG index, uintptr_t user);
  // The children loop in index order from first; the entry point of a walk (parent null at
  // the root). With the files-first flag it is TraverseChildrenFilesFirst. 0 also when the
  // walk was stopped; a failing child read ends the loop with its code; BO_E_INVALIDARG for a folder that
  // is no IFolderNode.
  virtual HRESULT TraverseChildren(IFolderNode* parent, ILayoutNode* folder, uintptr_t user, ULONG first);
  virtual ULONG GetStopCode() { return m_stopCode; }
  virtual void SetStopCode(ULONG code) { m_stopCode = code; }
  virtual bool IsStopped() { return m_stopCode != 0; }
  // Counts one item; sends the level-2 position to the progress when it has moved, and stops
  // the walk (code BO_E_BUSY) when the progress refuses.
  virtual void update_progress();
  // Files of the folder from first, then its subfolders from index 0.
  virtual HRESULT TraverseChildrenFilesFirst(IFolderNode* parent, ILayoutNode* folder, uintptr_t user, ULONG first);

  // The first nonzero result of a hook or child read during the walk, 0 when none failed.
  HRESULT FirstError() const { return m_firstError; }
  ULONG Counter() const { return m_counter; }

 protected:
  // Keeps code as the walk's first error when it is the first failure; answers code.
  HRESULT NoteResult(HRESULT code) {
    if (code != BO_OK && m_firstError == BO_OK) m_firstError = code;
    return code;
  }
  // Reads a child and its type; logs and answers the failure.
  HRESULT ReadChild(IFolderNode* folder, ULONG index, InterfacePtr<ILayoutNode>& child, ULONG& type);
  // The folder's IFolderNode and its child count; BO_E_INVALIDARG for a folder that is none.
  HRESULT OpenFolder(ILayoutNode* folder, InterfacePtr<IFolderNode>& node, ULONG& count);
  // The index-order loop over the children from first: a folder child is visited, any other
  // is handed to fn_file. Ends early once stopped or once done() is true.
  template <class Done>
  HRESULT LoopInIndexOrder(IFolderNode* folder, ULONG count, ULONG first, uintptr_t user, Done done) {
    for (ULONG i = first; i < count && !done(); ++i) {
      InterfacePtr<ILayoutNode> child;
      ULONG type = 0;
      if (HRESULT hr = ReadChild(folder, i, child, type); hr != BO_OK) return hr;
      if (type == kNodeTypeFolder) {
        NoteResult(VisitFolder(folder, child.Get(), i, user));
      } else {
        NoteResult(fn_file(folder, child.Get(), i, user));
      }
      if (IsStopped()) break;
    }
    return BO_OK;
  }

  bool m_filesFirst;
  ULONG m_stopCode = 0;
  CLayoutProgress* m_pProgress;  // not owned (the project owns it)
  ULONG m_levelStart = 0;
  ULONG m_levelEnd = 0;
  ULONG m_total;
  ULONG m_counter = 0;
  HRESULT m_firstError = BO_OK;
};
