/*
 * Builds the tree of what changed between two layouts. For each first-level folder of the current
 * layout a walk is started beside the folder of the previous layout that has the same source path,
 * and the matching folder travels down the walk as the user value. New folders and new or changed
 * files are copied into the incremental tree, under parent folders that are created when first
 * needed. In check-only mode the first differing file stops the walk instead, and a cancel uses
 * the same stop code, so the caller gets one result for both.
 */
#include "datalayout/IncrementalLayout.h"

#include <cstdio>
#include <string>

#include "runtime/AttributeIds.h"
#include "runtime/CheckFailure.h"
#include "runtime/ErrorReporting.h"
#include "runtime/Log.h"
#include "runtime/PrivateAttributeIds.h"
#include "runtime/ReadAttribute.h"

namespace {
constexpr const char* kBuilderSource = "LayoutBuilder";
constexpr const char* kWalkSource = "TraverseLayoutBuilder";
// Stop code of a walk that found a difference in check-only mode or was cancelled.
constexpr ULONG kStopDifference = 1;

// Empty when the node has none; the read text is moved out, not copied again.
std::u16string Text(ILayoutNode* node, ULONG id) { return ReadString(node, id).value_or(std::u16string()); }

// The folder interface of node when it is a folder ("Node Type" 1), else empty.
InterfacePtr<IFolderNode> AsFolder(ILayoutNode* node) {
  InterfacePtr<IFolderNode> folder;
  if (node && node->GetLong(ATTR_NODE_TYPE) == kNodeTypeFolder) folder.QueryFrom(node);
  return folder;
}

// Child index of folder; a failure (a missing child counts as one) is logged for source.
HRESULT ChildAt(IFolderNode* folder, ULONG index, InterfacePtr<ILayoutNode>& child, const char* source) {
  HRESULT hr = folder->GetChild(index, child.Put());
  // Turns a success without a child into a failure, so callers can use the child without a null
  // test of their own.
  if (hr == BO_OK && !child) hr = BO_E_NOTFOUND;
  if (hr != BO_OK) LogCheckFailure(source);
  return hr;
}

// "D_%3.3d" of n.
std::u16string FirstLevelName(ULONG n) {
  char digits[16];
  std::snprintf(digits, sizeof digits, "D_%03lu", static_cast<unsigned long>(n));
  return std::u16string(digits, digits + std::char_traits<char>::length(digits));
}
}  // namespace

// Compares source paths rather than names because first-level names are renumbered in the
// incremental tree: the same source may be D_002 in one tree and D_000 in another. Files among the
// children are passed over, a child that cannot be read ends the search with its error, and out
// stays null unless a match is found.
HRESULT FindFolderBySourcePath(IFolderNode* folder, ILayoutNode* node, InterfacePtr<IFolderNode>& out) {
  out = nullptr;
  if (!folder || !node) return BO_E_NOTFOUND;
  const std::u16string wanted = Text(node, AttrFirstLevelSourcePath);
  const ULONG count = folder->GetLong(ATTR_NUMBER_OF_NODES_IN_FOLDER);
  for (ULONG i = 0; i < count; ++i) {
    InterfacePtr<ILayoutNode> child;
    if (HRESULT hr = ChildAt(folder, i, child, kWalkSource); hr != BO_OK) return hr;
    InterfacePtr<IFolderNode> candidate = AsFolder(child.Get());
    if (candidate && Text(child.Get(), AttrFirstLevelSourcePath) == wanted) {
      out = std::move(candidate);
      return BO_OK;
    }
  }
  return BO_E_NOTFOUND;
}

// Decides by path, write time and size; contents are not read. Anything but two files counts as
// changed, so a file that took the place of a folder of the same name is copied.
bool IsChanged(ILayoutNode* node, ILayoutNode* previous) {
  if (node->GetLong(ATTR_NODE_TYPE) != kNodeTypeFile || previous->GetLong(ATTR_NODE_TYPE) != kNodeTypeFile) return true;
  return Text(node, ATTR_LONG_PATH_NAME) != Text(previous, ATTR_LONG_PATH_NAME) ||
         node->GetLongLong(ATTR_FILETIME_64_BIT) != previous->GetLongLong(ATTR_FILETIME_64_BIT) ||
         node->GetLongLong(ATTR_FILE_SIZE_IN_BYTES_64_BIT) != previous->GetLongLong(ATTR_FILE_SIZE_IN_BYTES_64_BIT);
}

Traverse_GenerateIncremental::Traverse_GenerateIncremental(IFolderNode* firstLevel, IFolderNode* incrementalRoot,
                                                           CLayoutProgress* progress, bool checkOnly, bool filesFirst)
    : CTraverseCompare(progress, filesFirst), m_incrementalRoot(incrementalRoot), m_checkOnly(checkOnly) {
  // The number of folders already in the incremental tree is taken once per walk and becomes the
  // number of the first-level folder this walk may add.
  if (m_incrementalRoot) m_incrementalCount = m_incrementalRoot->GetLong(ATTR_NUMBER_OF_NODES_IN_FOLDER);
  // The stack of entered folders starts with the first-level folder, which stays at the bottom for
  // the whole walk and gives CopyToIncremental its starting level.
  m_folders.emplace_back(firstLevel);
}

HRESULT Traverse_GenerateIncremental::Run(IFolderNode* parent, ILayoutNode* folder, uintptr_t user) {
  if (m_filesFirst) TraverseChildrenFilesFirst(parent, folder, user, 0);
  return BO_OK;
}

// Matches the folder, walks its contents with that match as user value, then leaves it. A failed
// preprocess is only noted: the match is then null, and everything below is treated as new. The
// local match holds the reference while the nested calls use the raw pointer.
HRESULT Traverse_GenerateIncremental::VisitFolder(IFolderNode* parent, ILayoutNode* folder, ULONG index,
                                                  uintptr_t user) {
  NoteResult(fn_folder_preprocess(parent, folder, index, user));
  // Nested visits overwrite the match slot: this folder's match is taken now.
  InterfacePtr<IFolderNode> match = std::move(m_match);
  if (HRESULT hr = Run(parent, folder, reinterpret_cast<uintptr_t>(match.Get())); hr != BO_OK) {
    LogCheckFailure(kWalkSource);
    return hr;
  }
  NoteResult(fn_folder_postprocess(parent, folder, index, reinterpret_cast<uintptr_t>(match.Get())));
  return BO_OK;
}

// Finds the folder in the previous tree that the children are compared with. When there is none,
// the folder just made in the incremental tree takes that role; it is still empty, so its files
// find no counterpart and are copied in turn.
HRESULT Traverse_GenerateIncremental::fn_folder_preprocess(IFolderNode*, ILayoutNode* folder, ULONG, uintptr_t user) {
  update_progress();
  auto* parentMatch = reinterpret_cast<IFolderNode*>(user);
  m_match = nullptr;
  if (parentMatch) {
    // Only a folder of the same name is this folder's match: a file of its name that the
    // folder replaced leaves the folder new.
    InterfacePtr<ILayoutNode> child;
    if (FindChildByLongName(parentMatch, folder, child) == BO_OK) m_match = AsFolder(child.Get());
  }
  HRESULT hr = BO_OK;
  if (!m_match) {
    // A new folder: created in the incremental tree (in check-only mode as well), and its
    // contents compared against it, empty.
    InterfacePtr<ILayoutNode> made;
    hr = CopyToIncremental(folder, made);
    if (hr == BO_OK) m_match = AsFolder(made.Get());
  }
  // Pushed only after the copy above: CopyToIncremental reads the stack as the path of parents,
  // and with the folder already on it, the folder would be created inside itself.
  InterfacePtr<IFolderNode> entered;
  entered.QueryFrom(folder);
  m_folders.push_back(std::move(entered));
  return hr;
}

HRESULT Traverse_GenerateIncremental::fn_folder_postprocess(IFolderNode*, ILayoutNode*, ULONG, uintptr_t) {
  // The size test keeps the first-level folder on the stack, since no preprocess call pushed it.
  if (m_folders.size() > 1) m_folders.pop_back();
  return BO_OK;
}

// A lookup that fails leaves previous null, which makes the file new. With a stop code set the
// file is skipped, so nothing more is copied after a cancel.
HRESULT Traverse_GenerateIncremental::fn_file(IFolderNode*, ILayoutNode* file, ULONG, uintptr_t user) {
  update_progress();
  if (IsStopped()) return BO_OK;
  auto* match = reinterpret_cast<IFolderNode*>(user);
  InterfacePtr<ILayoutNode> previous;
  if (match) FindChildByLongName(match, file, previous);
  if (previous && !IsChanged(file, previous.Get())) return BO_OK;
  if (m_checkOnly) {
    SetStopCode(kStopDifference);
    return BO_OK;
  }
  InterfacePtr<ILayoutNode> copy;
  return CopyToIncremental(file, copy);
}

void Traverse_GenerateIncremental::update_progress() {
  if (!m_compareProgress) {
    // Once per walk: the walk asks between every two items.
    if (!m_noProgressLogged) LogLevel2(u"Traverse_GenerateIncremental::update_progress() -- m_pProgress is NULL.\n");
    m_noProgressLogged = true;
    return;
  }
  // A cancel sets the same code as a found difference; GenerateIncrementalLayout answers
  // BO_E_CANCELLED to either.
  if (CancelRequested()) SetStopCode(kStopDifference);
}

HRESULT Traverse_GenerateIncremental::FindChildByLongName(IFolderNode* folder, ILayoutNode* node,
                                                          InterfacePtr<ILayoutNode>& out) {
  out = nullptr;
  const std::u16string name = Text(node, ATTR_LONG_NAME);
  HRESULT hr = folder->FindChild(ATTR_LONG_NAME, name.c_str(), out.Put());
  if (hr == BO_OK && !out) hr = BO_E_NOTFOUND;
  return hr;
}

// Walks the stack of entered folders down from the incremental root, reusing or creating one
// folder per level, and adds the node to the last one. With first level, A and B on the stack, a
// changed file x ends up as D_000\A\B\x, and A and B appear in the tree only because something
// below them was copied.
HRESULT Traverse_GenerateIncremental::CopyToIncremental(ILayoutNode* node, InterfacePtr<ILayoutNode>& out) {
  out = nullptr;
  if (!m_incrementalRoot) return BO_E_INVALIDARG;
  InterfacePtr<IFolderNode> position = m_incrementalRoot;
  for (size_t level = 0; level < m_folders.size(); ++level) {
    IFolderNode* folder = m_folders[level].Get();
    if (!folder) return BO_E_INVALIDARG;
    InterfacePtr<IFolderNode> next;
    if (level == 0) {
      FindFolderBySourcePath(position.Get(), folder, next);
    } else {
      InterfacePtr<ILayoutNode> child;
      if (FindChildByLongName(position.Get(), folder, child) == BO_OK) next = AsFolder(child.Get());
    }
    if (!next) {
      std::u16string name = Text(folder, ATTR_LONG_NAME);
      // Renumbers by position in the incremental tree: if it holds no folders yet, the current
      // layout's D_002 is added as D_000. A first-level folder with another kind of name keeps it.
      if (level == 0 && name.starts_with(u"D_")) name = FirstLevelName(m_incrementalCount);
      if (HRESULT hr = position->AddSingleFolder(name.c_str(), name.c_str(), next.Put()); hr != BO_OK) return hr;
      if (!next) return BO_E_NOTCREATED;
      if (level == 0) {
        // The source path must be set on the new folder, or the next copy of this walk would not
        // find it and would add a second one. The original first-level number is kept although the
        // name may have changed.
        next->SetString(AttrFirstLevelSourcePath, Text(folder, AttrFirstLevelSourcePath).c_str());
        next->SetLong(AttrFirstLevelNumber, folder->GetLong(AttrFirstLevelNumber));
      }
    }
    position = std::move(next);
  }
  // A folder is added empty; its contents follow through the walk's own visits, which leaves out
  // files that did not change.
  if (node->GetLong(ATTR_NODE_TYPE) == kNodeTypeFolder) {
    const std::u16string longName = Text(node, ATTR_LONG_NAME);
    const std::u16string shortName = Text(node, ATTR_SHORT_NAME);
    InterfacePtr<IFolderNode> folder;
    HRESULT hr = position->AddSingleFolder(longName.c_str(), shortName.c_str(), folder.Put());
    if (hr == BO_OK) out = std::move(folder);
    return hr;
  }
  // The file goes in as scanned (source path, names, size and time): its source is not read
  // again, so what was compared is what the session records.
  return position->AddExistingNode(node, out.Put());
}

HRESULT GenerateIncrementalLayout(IFolderNode* previous, IFolderNode* current, IFolderNode* incremental,
                                  bool checkOnly, CLayoutProgress* progress) {
  // The previous tree may be null; no folder then finds a match and the whole current layout is
  // copied.
  if (!current || !incremental) return BO_E_INVALIDARG;
  const ULONG count = current->GetLong(ATTR_NUMBER_OF_NODES_IN_FOLDER);
  for (ULONG i = 0; i < count; ++i) {
    InterfacePtr<ILayoutNode> child;
    if (HRESULT hr = ChildAt(current, i, child, kBuilderSource); hr != BO_OK) return hr;
    InterfacePtr<IFolderNode> firstLevel = AsFolder(child.Get());
    if (!firstLevel) continue;
    // One walk per first-level folder, so the count of incremental folders is read afresh. If
    // D_000 is unchanged while D_001 and D_002 have changes, the second walk adds D_000 and the
    // third D_001.
    Traverse_GenerateIncremental walk(firstLevel.Get(), incremental, progress, checkOnly, true);
    InterfacePtr<IFolderNode> match;
    if (previous) FindFolderBySourcePath(previous, child.Get(), match);
    // No parent is passed because the walk starts inside the first-level folder; match keeps the
    // previous folder alive until Run returns.
    walk.Run(nullptr, child.Get(), reinterpret_cast<uintptr_t>(match.Get()));
    if (walk.GetStopCode() == kStopDifference) return BO_E_CANCELLED;
  }
  return BO_OK;
}
