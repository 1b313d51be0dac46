/*
 * Checks whether the paths a backup layout will have on its target stay within kMaxTargetPath. The
 * check keeps the source, long and short path of the current node as growing strings: entering a
 * node appends its name and leaving it cuts that name off. A file does both in one call, a folder
 * before and after its children, so the two folder hooks must stay paired. A second, smaller
 * walker only adds a start call and a cancel test.
 */
#include "backup/TraverseCompare.h"

#include "runtime/AttributeIds.h"
#include "runtime/ErrorReporting.h"
#include "runtime/PrivateAttributeIds.h"

namespace {
constexpr const char16_t* kGenericFolderName = u"D0000000";
constexpr const char16_t* kGenericFileName = u"D0000000.$cr";
constexpr const char16_t* kCryptSuffix = u".$cr";
// The depth of the "D_" folders of a session, and the first depth whose items are tested.
constexpr ULONG kFirstLevelDepth = 2;
constexpr ULONG kFirstTestedDepth = 3;

// Cuts path before its last backslash; a path without one becomes empty.
void CutLastComponent(std::u16string& path) {
  const size_t cut = path.rfind(u'\\');
  path.erase(cut == std::u16string::npos ? 0 : cut);
}

std::u16string Name(ILayoutNode* node, ULONG id) {
  std::u16string text;
  QueryAttributeString(id, node, text);
  return text;
}
}  // namespace

CTraverseCompare::CTraverseCompare(CLayoutProgress* progress, bool filesFirst)
    : Traverse(filesFirst, nullptr, 0), m_compareProgress(progress) {}

HRESULT CTraverseCompare::Run(IFolderNode* parent, ILayoutNode* folder, uintptr_t user) {
  return TraverseChildren(parent, folder, user, 0);
}

bool CTraverseCompare::CancelRequested() {
  // A progress that reads complete is taken as the request to stop; with no progress object the
  // answer is always no.
  return m_compareProgress && m_compareProgress->GetProgress() == kProgressComplete;
}

Traverse_CheckTargetPaths::Traverse_CheckTargetPaths(std::u16string basePath, bool addCryptSuffix, bool genericNames,
                                                     CLayoutProgress* progress)
    : Traverse(true, progress, 0),
      m_addCryptSuffix(addCryptSuffix),
      m_genericNames(genericNames),
      m_basePath(std::move(basePath)) {}

HRESULT Traverse_CheckTargetPaths::fn_folder_preprocess(IFolderNode*, ILayoutNode* folder, ULONG, uintptr_t) {
  ++m_depth;
  if (ItemDepth(false) == kFirstLevelDepth) {
    // The "D_" folder stands for its source folder's parent: the source folder itself, or for
    // a drive root its files and folders, lie below it.
    m_sourcePath = Name(folder, AttrFirstLevelSourcePath);
    // A source of C:\Data\Docs leaves C:\Data, and the folder Docs below then appends itself.
    CutLastComponent(m_sourcePath);
  }
  SetTargetNames(folder, false);
  return BO_OK;
}

HRESULT Traverse_CheckTargetPaths::fn_file(IFolderNode*, ILayoutNode* file, ULONG, uintptr_t) {
  SetTargetNames(file, true);
  CutLastComponent(m_longPath);
  CutLastComponent(m_shortPath);
  if (ItemDepth(true) >= kFirstTestedDepth) CutLastComponent(m_sourcePath);
  return BO_OK;
}

HRESULT Traverse_CheckTargetPaths::fn_folder_postprocess(IFolderNode*, ILayoutNode*, ULONG, uintptr_t) {
  CutLastComponent(m_longPath);
  CutLastComponent(m_shortPath);
  // Mirrors SetTargetNames: at lesser depths no name was appended, so a cut would eat into the
  // source parent. The depth is read before m_depth drops.
  if (ItemDepth(false) >= kFirstTestedDepth) CutLastComponent(m_sourcePath);
  --m_depth;
  return BO_OK;
}

void Traverse_CheckTargetPaths::SetTargetNames(ILayoutNode* node, bool isFile) {
  const ULONG depth = ItemDepth(isFile);
  const std::u16string longName = Name(node, ATTR_LONG_NAME);
  m_longPath += u'\\';
  m_shortPath += u'\\';
  if (depth >= kFirstTestedDepth) m_sourcePath += u'\\' + longName;
  if (m_genericNames) {
    // The generic file name already ends in the suffix, so m_addCryptSuffix plays no part in this
    // branch.
    const char16_t* generic = isFile ? kGenericFileName : kGenericFolderName;
    m_longPath += generic;
    m_shortPath += generic;
  } else {
    m_longPath += longName;
    m_shortPath += Name(node, ATTR_SHORT_NAME);
    if (isFile && m_addCryptSuffix) m_longPath += kCryptSuffix;
  }
  update_progress();
  if (depth < kFirstTestedDepth) return;
  // A total equal to kMaxTargetPath still passes. If both paths of a node are too long, the short
  // code is set last and wins.
  if (m_stopCode != kPathCheckLongTooLong && m_basePath.size() + m_longPath.size() > kMaxTargetPath) {
    m_stopCode = kPathCheckLongTooLong;
    m_offendingPath = m_sourcePath;
  }
  if (m_basePath.size() + m_shortPath.size() > kMaxTargetPath) {
    m_stopCode = kPathCheckShortTooLong;
    m_offendingPath = m_sourcePath;
  }
}
