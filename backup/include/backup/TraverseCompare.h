#pragma once
// The two walks of the backup over a layout tree.
//
// CTraverseCompare: the base of the walks that compare the current source tree with the tree
// of the earlier sessions. It keeps the progress object apart from the base's progress (the
// base moves none), so that a derived walk can look for a cancel request between items, and
// adds one operation: the walk of one folder's children.
//
// Traverse_CheckTargetPaths: forms, for every item of a session tree, the path the item gets
// below the backup's target folder, with long and with short names (or the fixed names of
// disguised projects), and ends with stop code 2 when a long-name path, 3 when a short-name
// path would be longer than 260 characters. The offending path is the item's source path.
//
// Threads: a walk runs on the thread that starts it; neither object is shared.
#include <string>

#include "framework/Traverse.h"

class CTraverseCompare : public Traverse {
 public:
  // progress: not owned, may be null; the base walk is given none.
  CTraverseCompare(CLayoutProgress* progress, bool filesFirst);

  // The walk of folder's children with user as the walk's value; the base runs the children
  // loop.
  virtual HRESULT Run(IFolderNode* parent, ILayoutNode* folder, uintptr_t user);

 protected:
  // True once cancellation was requested through the progress object.
  bool CancelRequested();

  CLayoutProgress* m_compareProgress;  // not owned
};

// Stop codes of the path check.
constexpr ULONG kPathCheckLongTooLong = 2;
constexpr ULONG kPathCheckShortTooLong = 3;
// The longest target path that fits.
constexpr size_t kMaxTargetPath = 260;

class Traverse_CheckTargetPaths : public Traverse {
 public:
  // basePath: the target folder, ending in the backup's name. addCryptSuffix: file long names
  // get ".$cr". genericNames: every folder is "D0000000", every file "D0000000.$cr".
  // Runs files first; progress: not owned, may be null.
  Traverse_CheckTargetPaths(std::u16string basePath, bool addCryptSuffix, bool genericNames,
                            CLayoutProgress* progress);

  HRESULT fn_folder_preprocess(IFolderNode* parent, ILayoutNode* folder, ULONG index, uintptr_t user) override;
  HRESULT fn_folder_postprocess(IFolderNode* parent, ILayoutNode* folder, ULONG index, uintptr_t user) override;
  HRESULT fn_file(IFolderNode* folder, ILayoutNode* file, ULONG index, uintptr_t user) override;
  // A long-name overflow (2) does not end the walk: a later short-name overflow may follow.
  bool IsStopped() override { return m_stopCode != 0 && m_stopCode != kPathCheckLongTooLong; }

  // Appends the node's target names to the paths and tests them.
  void SetTargetNames(ILayoutNode* node, bool isFile);
  const std::u16string& GetOffendingPath() const { return m_offendingPath; }

 private:
  // The depth of a node: a folder's is the walk's depth once it is entered, a file's one more
  // than its folder's. The session folder is at 1, its "D_" folders at 2; items from depth 3 on
  // are named in the source path and tested, so the files of a drive-root source, which lie in
  // the "D_" folder itself, are tested too.
  ULONG ItemDepth(bool isFile) const { return static_cast<ULONG>(m_depth) + (isFile ? 1u : 0u); }

  bool m_addCryptSuffix;
  bool m_genericNames;
  std::u16string m_basePath;
  std::u16string m_longPath;
  std::u16string m_shortPath;
  std::u16string m_sourcePath;
  std::u16string m_offendingPath;
  int32_t m_depth = 0;
};
