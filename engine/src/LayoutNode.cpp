/*
 * Keeps a tree of files and folders in memory, as reference-counted nodes that share one
 * LayoutTree with the lock, the owner, the running counts and two hash indexes of names. A folder
 * holds references to its children, while a child points back with a plain pointer that is cleared
 * when it leaves. Additions, moves and copies link nodes through Attach, and removals and moves
 * unlink them through Detach, which keeps positions, counts and both indexes in step. Lookup,
 * naming and linking helpers take no lock themselves, so their caller holds the tree's recursive
 * lock. New nodes are built and checked while still unlinked, so a refused one is simply dropped.
 */
#include "LayoutNode.h"

#include <algorithm>

#include "platform/Files.h"
#include "platform/Paths.h"
#include "platform/Text.h"
#include "platform/Volumes.h"
#include "runtime/AttributeIds.h"
#include "runtime/InterfacePtr.h"
#include "runtime/MakeObject.h"
#include "runtime/PlatformWrappers.h"
#include "runtime/ReadAttribute.h"
#include "runtime/ResultCodes.h"
#include "EngineObject.h"
#include "SourceFileInfo.h"

namespace {

// Names that SameName takes as equal need equal keys, so this folding has to agree with
// plat::CompareNoCase. ASCII is folded without a platform call, and a character whose upper case
// is not exactly one unit stays as it is.
char16_t FoldChar(char16_t c) {
  if (c < 0x80) return (c >= u'a' && c <= u'z') ? static_cast<char16_t>(c - 0x20) : c;
  std::u16string upper = plat::ToUpper(std::u16string_view(&c, 1));
  return upper.size() == 1 ? upper[0] : c;
}

// Hashes the folded name in the manner of FNV-1a (xor, then multiply) and mixes in the folder's
// address, so one index serves every folder of the tree. The result is only a hash: different
// names may share a key, and a lookup must still compare parent and text.
uint64_t NameKey(const void* parent, std::u16string_view name) {
  uint64_t h = 1469598103934665603ull;
  for (char16_t c : name) {
    h ^= FoldChar(c);
    h *= 1099511628211ull;
  }
  uint64_t p = reinterpret_cast<uintptr_t>(parent);
  h ^= p + 0x9E3779B97F4A7C15ull + (h << 6) + (h >> 2);
  return h;
}

bool SameName(std::u16string_view a, std::u16string_view b) {
  return a.size() == b.size() && plat::CompareNoCase(a, b) == 0;
}

// A fixed-size field that is completely full has no terminating null, so the scan also stops at
// the capacity.
std::u16string FixedText(const WCHAR* text, size_t capacity) {
  size_t n = 0;
  while (n < capacity && text[n]) ++n;
  return std::u16string(text, n);
}

}  // namespace

CLayoutNode::CLayoutNode(LayoutTreePtr tree, bool folder) : m_tree(std::move(tree)), m_folder(folder) {}

CLayoutNode::~CLayoutNode() {
  // The children go with their last reference; one that outlives this node is a removed one.
  // Either way their names leave the tree's index, whose keys name this node: an entry left
  // there would point at a freed child once a new folder took this node's address.
  if (m_children.empty()) return;
  // The guard is a local and ends with the destructor's body, before the member m_tree is
  // released, so the mutex still exists when it is unlocked.
  Guard guard(m_tree->lock);
  // A root whose tree holds no node outside it (every holder of the tree is an attached node
  // or the root) takes the whole tree down: the index is emptied at once instead of one
  // removal per name, and a node that outlives the release (held elsewhere) enters the names
  // below it again. The children are released here, while the mark is set.
  const bool wholeTree = m_root && !m_tree->tearingDown &&
                         m_tree.use_count() == static_cast<long>(m_tree->files) + m_tree->folders + 1;
  // With 3 files and 2 folders below the root, 3 + 2 + 1 = 6 holders are expected. A removed node
  // still in use makes it 7, and the names are then taken out one by one.
  if (wholeTree) {
    m_tree->tearingDown = true;
    m_tree->longNames.Clear();
    m_tree->shortNames.Clear();
  }
  for (const InterfacePtr<CLayoutNode>& child : m_children) {
    if (m_tree->tearingDown) {
      // The vector accounts for one reference, so a higher count means that somebody else keeps
      // this child after the release.
      if (child->RefCount() > 1) {
        child->ReindexSubtree();
        m_tree->outlived = true;
      }
      // While nothing has outlived the teardown the indexes are empty and unlinking is enough.
      // Once a surviving branch has entered names again, the following children take the removal
      // by name below.
      if (!m_tree->outlived) {
        child->m_parent = nullptr;
        continue;
      }
    }
    child->UnindexName(false);
    child->UnindexName(true);
    child->m_parent = nullptr;
  }
  if (wholeTree) {
    m_children.clear();
    // Survivors go on sharing this tree, and their own destruction later must remove names in the
    // ordinary way, so both marks are reset.
    m_tree->tearingDown = false;
    m_tree->outlived = false;
  }
}

// Enters the names below this node but not its own, since this node is about to lose its parent.
// The keys come from each child's m_parent, which is still set here.
void CLayoutNode::ReindexSubtree() {
  for (const InterfacePtr<CLayoutNode>& child : m_children) {
    child->IndexName(false);
    child->IndexName(true);
    child->ReindexSubtree();
  }
}

// The root has no parent and is not counted in the tree's folders, which is why Remove and Move
// refuse it. The owner is kept as a plain pointer and has to be withdrawn with ReleaseOwner before
// it goes away.
CLayoutNode* CLayoutNode::CreateRoot(ILayoutTreeOwner* owner) {
  auto tree = std::make_shared<LayoutTree>();
  tree->owner = owner;
  CLayoutNode* root = nullptr;
  if (MakeObject<CLayoutNode>(&root, tree, true) != BO_OK) return nullptr;
  root->m_root = true;
  return root;
}

// Nodes may live longer than the owner. Without one, names are no longer checked for validity,
// duplicates are always refused, and the display name is the long name.
void CLayoutNode::ReleaseOwner(const LayoutTreePtr& tree) {
  if (!tree) return;
  std::lock_guard<std::recursive_mutex> guard(tree->lock);
  tree->owner = nullptr;
}

HRESULT CLayoutNode::InternalQueryInterface(REFIID iid, void** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  // One class serves both files and folders, so a file has to deny the folder interfaces
  // explicitly before the map is consulted.
  if (!m_folder && (IsEqualGUID(iid, IFolderNode::kIid) || IsEqualGUID(iid, IID_IFolderNodeWriter))) {
    return E_NOINTERFACE;
  }
  if (IsEqualGUID(iid, IID_IFolderNodeWriter)) {
    AddRef();
    *out = static_cast<IFolderNode*>(this);
    return BO_OK;
  }
  return QueryFromMap(iid, out);
}

// The result is a borrowed pointer: the reference taken for the query ends on return, so the
// caller's own reference must keep the node alive.
CLayoutNode* CLayoutNode::FromInterface(IBoUnknown* node) {
  if (!node) return nullptr;
  // Only this class answers its own class name through the node interfaces; other objects
  // are refused rather than cast.
  InterfacePtr<ILayoutNode> layoutNode;
  if (layoutNode.QueryFrom(node) != BO_OK) return nullptr;
  auto* candidate = dynamic_cast<CLayoutNode*>(layoutNode.Get());
  return candidate;
}

void* CLayoutNode::Alloc(ULONG bytes) { return EngineAlloc(bytes); }
HRESULT CLayoutNode::Free(void* p) {
  std::free(p);
  return BO_OK;
}

// ---- tree ----

std::u16string CLayoutNode::LayoutPath(bool shortNames) const {
  // Collects the nodes upwards and writes them in reverse: for b in folder a the chain is b, a and
  // the path "\a\b". The root gives "\", and a removed branch gives a path that starts at its
  // topmost node.
  std::vector<const CLayoutNode*> chain;
  for (const CLayoutNode* n = this; n && !n->m_root; n = n->m_parent) chain.push_back(n);
  std::u16string path;
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
    const CLayoutNode* n = *it;
    path += u'\\';
    // The fallback is made for each part, so a short path can contain long names where a node has
    // no short one.
    path += (shortNames && !n->m_shortName.empty()) ? n->m_shortName : n->m_longName;
  }
  if (path.empty()) path = u"\\";
  return path;
}

// The root is level 0 and its children are level 1. A node outside the tree also answers 0.
ULONG CLayoutNode::Level() const {
  ULONG level = 0;
  for (const CLayoutNode* n = m_parent; n; n = n->m_parent) ++level;
  return level;
}

// A node counts as part of its own subtree, so the callers' cycle checks also catch a folder put
// into itself.
bool CLayoutNode::IsInSubtreeOf(const CLayoutNode* folder) const {
  for (const CLayoutNode* n = this; n; n = n->m_parent) {
    if (n == folder) return true;
  }
  return false;
}

// Looks in the shared index instead of walking the children. The predicate settles hash collisions
// between folders or names. The pointer returned carries no reference.
CLayoutNode* CLayoutNode::FindByName(const std::u16string& name, bool shortName) const {
  const auto& index = shortName ? m_tree->shortNames : m_tree->longNames;
  return index.FindIf(NameKey(this, name), [&](const CLayoutNode* n) {
    return n->m_parent == this && SameName(shortName ? n->m_shortName : n->m_longName, name);
  });
}

// The key is built from the present parent and name, so both must be set before this call. An
// empty name is not entered, and a lookup for one finds nothing.
void CLayoutNode::IndexName(bool shortName) {
  const std::u16string& name = shortName ? m_shortName : m_longName;
  if (!m_parent || name.empty()) return;
  (shortName ? m_tree->shortNames : m_tree->longNames).Insert(NameKey(m_parent, name), this);
}

// Must run while parent and name are still those the entry was made with. After a change the key
// would differ and the old entry would stay behind.
void CLayoutNode::UnindexName(bool shortName) {
  const std::u16string& name = shortName ? m_shortName : m_longName;
  if (!m_parent || name.empty()) return;
  (shortName ? m_tree->shortNames : m_tree->longNames).Erase(NameKey(m_parent, name), this);
}

// Adds or subtracts a whole branch, this node included: a folder with 2 files and 1 subfolder
// counts as 2 files and 2 folders. The destructor compares these totals with the tree's holders,
// so each link or unlink has to pass through here.
void CLayoutNode::CountSubtree(int sign) {
  ULONG files = 0, folders = 0;
  if (m_folder) {
    GetSubtreeCounts(&files, &folders);
    ++folders;
  } else {
    files = 1;
  }
  if (sign > 0) {
    m_tree->files += files;
    m_tree->folders += folders;
  } else {
    m_tree->files -= files;
    m_tree->folders -= folders;
  }
}

// The parent is set before the names are entered, as their keys depend on it. Names deeper in the
// branch are keyed by their own folders, whose addresses do not change, so moving a folder needs
// no reindexing below it.
void CLayoutNode::Attach(InterfacePtr<CLayoutNode> child) {
  child->m_parent = this;
  child->m_index = static_cast<ULONG>(m_children.size());
  child->IndexName(false);
  child->IndexName(true);
  child->CountSubtree(+1);
  m_children.push_back(std::move(child));
}

// Needs an index below the number of children. The reference is handed to the caller and may be
// the last one, so dropping the result can destroy the node.
InterfacePtr<CLayoutNode> CLayoutNode::Detach(ULONG index) {
  InterfacePtr<CLayoutNode> child = std::move(m_children[index]);
  child->CountSubtree(-1);
  // Both names leave the indexes before m_parent is cleared, because their keys contain the
  // parent.
  child->UnindexName(false);
  child->UnindexName(true);
  m_children.erase(m_children.begin() + index);
  // Later siblings move down by one: removing index 1 of 4 turns the old 2 and 3 into 1 and 2.
  for (size_t i = index; i < m_children.size(); ++i) m_children[i]->m_index = static_cast<ULONG>(i);
  child->m_parent = nullptr;
  return child;
}

HRESULT CLayoutNode::CheckNewName(const std::u16string& name) const {
  ILayoutTreeOwner* owner = m_tree->owner;
  if (owner && owner->NameChecking() && !owner->NameIsValid(name)) return ENGINE_E_INVALID_NAME;
  if ((!owner || owner->DupChecking()) && FindByName(name, false)) return ENGINE_E_DUPLICATE_NAME;
  return BO_OK;
}

HRESULT CLayoutNode::Rename(bool shortName, std::u16string name) {
  // Only the root may have an empty long name. An empty short name is allowed and clears the old
  // one.
  if (!shortName && name.empty() && !m_root) return BO_E_INVALIDARG;
  std::u16string& target = shortName ? m_shortName : m_longName;
  if (target == name) return BO_OK;
  if (!shortName && m_parent) {
    CLayoutNode* other = m_parent->FindByName(name, false);
    ILayoutTreeOwner* owner = m_tree->owner;
    // A change of case only, such as "readme" to "README", finds this very node and must not count
    // as a duplicate.
    if (other && other != this && (!owner || owner->DupChecking())) return ENGINE_E_DUPLICATE_NAME;
  }
  // The old name is taken out before it is overwritten and the new one is entered afterwards,
  // since both calls read the current name.
  UnindexName(shortName);
  target = std::move(name);
  IndexName(shortName);
  return BO_OK;
}

HRESULT CLayoutNode::GetParent(IFolderNode** parent) {
  if (!parent) return BO_E_INVALIDARG;
  Guard guard(m_tree->lock);
  *parent = m_parent;
  if (!m_parent) return BO_E_NOTFOUND;
  m_parent->AddRef();
  return BO_OK;
}

HRESULT CLayoutNode::GetFileSystem(IFileSystemObject** fileSystem) {
  if (!fileSystem) return BO_E_INVALIDARG;
  Guard guard(m_tree->lock);
  *fileSystem = m_tree->owner ? m_tree->owner->FileSystem() : nullptr;
  if (!*fileSystem) return BO_E_NOTFOUND;
  (*fileSystem)->AddRef();
  return BO_OK;
}

HRESULT CLayoutNode::GetIndexInParent(ULONG* index) {
  if (!index) return BO_E_INVALIDARG;
  Guard guard(m_tree->lock);
  if (!m_parent) return ENGINE_E_NOT_IN_TREE;
  *index = m_index;
  return BO_OK;
}

HRESULT CLayoutNode::Remove() {
  Guard guard(m_tree->lock);
  if (!m_parent) return ENGINE_E_NOT_IN_TREE;
  CLayoutNode* parent = m_parent;
  parent->Detach(m_index);  // the caller's reference keeps this node alive
  return BO_OK;
}

HRESULT CLayoutNode::Move(IFolderNode* folder) {
  CLayoutNode* target = FromInterface(folder);
  if (!target || !target->m_folder) return BO_E_INVALIDARG;
  Guard guard(m_tree->lock);
  // A node keeps the tree it was made with, so it cannot be moved into another one;
  // AddExistingNode copies it instead.
  if (target->m_tree != m_tree || !m_parent) return ENGINE_E_NOT_IN_TREE;
  // Staying in the same folder is settled before the duplicate check, which would otherwise find
  // the node itself.
  if (target == m_parent) return BO_OK;
  // Moving a folder below itself would cut the branch off from the root and close it into a ring.
  if (m_folder && target->IsInSubtreeOf(this)) return ENGINE_E_NOT_IN_TREE;
  ILayoutTreeOwner* owner = m_tree->owner;
  if ((!owner || owner->DupChecking()) && target->FindByName(m_longName, false)) return ENGINE_E_DUPLICATE_NAME;
  // The reference passes from Detach straight to Attach, so the node is held throughout the move.
  // It becomes the last child of the target.
  target->Attach(m_parent->Detach(m_index));
  return BO_OK;
}

HRESULT CLayoutNode::RemoveAllChildren() {
  if (!m_folder) return E_NOINTERFACE;
  std::vector<InterfacePtr<CLayoutNode>> removed;  // released once the lock is left
  {
    // Taking children from the back leaves no later siblings to renumber, so clearing a large
    // folder stays cheap.
    Guard guard(m_tree->lock);
    while (!m_children.empty()) removed.push_back(Detach(static_cast<ULONG>(m_children.size() - 1)));
  }
  return BO_OK;
}

HRESULT CLayoutNode::Prepare() { return m_folder ? BO_OK : E_NOINTERFACE; }

ULONG CLayoutNode::ChildExists(const char16_t* name) {
  if (!name || !m_folder) return 0;
  Guard guard(m_tree->lock);
  std::u16string text(name);
  return (FindByName(text, false) || FindByName(text, true)) ? 1 : 0;
}

HRESULT CLayoutNode::FindChild(ULONG attributeId, const char16_t* name, ILayoutNode** child) {
  if (!child) return BO_E_INVALIDARG;
  *child = nullptr;
  if (!name || !m_folder) return BO_E_INVALIDARG;
  Guard guard(m_tree->lock);
  // The display name is an alias that is resolved first, so it can still use an index when the
  // owner maps it to the long or the short name.
  if (attributeId == ATTR_ATTRIBUTEID_OF_THE_DISPLAY_NAME) {
    attributeId = m_tree->owner ? m_tree->owner->DisplayNameAttribute() : ATTR_LONG_NAME;
  }
  std::u16string text(name);
  CLayoutNode* found = nullptr;
  if (attributeId == ATTR_LONG_NAME || attributeId == ATTR_SHORT_NAME) {
    found = FindByName(text, attributeId == ATTR_SHORT_NAME);
  } else {
    // Other attributes have no index: the children are read in order and the first match wins. A
    // child without the attribute is passed over.
    for (const InterfacePtr<CLayoutNode>& c : m_children) {
      auto value = ReadString(c.Get(), attributeId);
      if (value && SameName(value->c_str(), text)) {
        found = c.Get();
        break;
      }
    }
  }
  if (!found) return ENGINE_E_NODE_NOT_FOUND;
  found->AddRef();
  *child = found;
  return BO_OK;
}

// Walks down by long names only. Empty parts are skipped, so "\a\\b" is read as a, b, and an empty
// path or "\" gives this folder itself.
HRESULT CLayoutNode::FindChildByPath(const char16_t* path, ILayoutNode** child) {
  if (!child) return BO_E_INVALIDARG;
  *child = nullptr;
  if (!path || !m_folder) return BO_E_INVALIDARG;
  Guard guard(m_tree->lock);
  std::u16string_view rest(path);
  CLayoutNode* current = this;
  while (!rest.empty()) {
    size_t cut = rest.find(u'\\');
    std::u16string part(rest.substr(0, cut));
    rest = cut == std::u16string_view::npos ? std::u16string_view() : rest.substr(cut + 1);
    if (part.empty()) continue;
    // Further parts after a file cannot be resolved.
    if (!current->m_folder) return ENGINE_E_NODE_NOT_FOUND;
    current = current->FindByName(part, false);
    if (!current) return ENGINE_E_NODE_NOT_FOUND;
  }
  current->AddRef();
  *child = current;
  return BO_OK;
}

// Counts everything below this node but not the node itself, with a list of pending folders in
// place of recursion. Either output may be null. CountSubtree calls it with the lock already held,
// which the recursive mutex permits.
HRESULT CLayoutNode::GetSubtreeCounts(ULONG* files, ULONG* folders) {
  Guard guard(m_tree->lock);
  ULONG f = 0, d = 0;
  std::vector<const CLayoutNode*> pending{this};
  while (!pending.empty()) {
    const CLayoutNode* n = pending.back();
    pending.pop_back();
    for (const InterfacePtr<CLayoutNode>& c : n->m_children) {
      if (c->m_folder) {
        ++d;
        pending.push_back(c.Get());
      } else {
        ++f;
      }
    }
  }
  if (files) *files = f;
  if (folders) *folders = d;
  return BO_OK;
}

HRESULT CLayoutNode::GetChildIndex(ILayoutNode* child, ULONG* index) {
  if (!index) return BO_E_INVALIDARG;
  CLayoutNode* node = FromInterface(child);
  Guard guard(m_tree->lock);
  // A position means something only within the node's own folder, so the parent is compared before
  // m_index is handed out.
  if (!node || node->m_parent != this) return ENGINE_E_NODE_NOT_FOUND;
  *index = node->m_index;
  return BO_OK;
}

// The capacities are those of the two name arrays in the Win32 find-data layout.
void CLayoutNode::FillFromFindData(const EngineFindData& data) {
  m_values.FillFrom(data);
  m_longName = FixedText(data.cFileName, MAX_PATH);
  m_shortName = FixedText(data.cAlternateFileName, 14);
}

HRESULT CLayoutNode::AddSingleFile(const char16_t* sourcePath, const char16_t* longName, const char16_t* shortName,
                                   ILayoutNode** file) {
  if (file) *file = nullptr;
  if (!m_folder) return E_NOINTERFACE;
  if (!sourcePath) return BO_E_INVALIDARG;
  Guard guard(m_tree->lock);
  InterfacePtr<CLayoutNode> node;
  if (HRESULT hr = MakeObject<CLayoutNode>(node.Put(), m_tree, false); hr != BO_OK) return hr;
  node->m_values.source = sourcePath;
  void* findData = nullptr;
  // The record comes in as an attribute of this folder, set before the call, and has to stay valid
  // until it is read here.
  if (m_values.extra) m_values.extra->GetPtr(ATTR_POINTER_TO_A_WIN32_FIND_DATAW_STRUCTURE_FOR_ADDING_OFFLINE_FILES, &findData);
  if (findData) {
    // Offline: everything from the record; the pointer is used once.
    node->FillFromFindData(*static_cast<const EngineFindData*>(findData));
    // Cleared before the name and filter checks, so a call that fails there has used up the record
    // too.
    m_values.extra->SetPtr(ATTR_POINTER_TO_A_WIN32_FIND_DATAW_STRUCTURE_FOR_ADDING_OFFLINE_FILES, nullptr);
  } else {
    SourceFileInfo info;
    if (!ReadSourceFileInfo(sourcePath, &info) || info.folder) return ENGINE_E_SOURCE_MISSING;
    // A FIFO or device would block or never end when it is read.
    if (!info.regular) return ENGINE_E_NOT_REGULAR_FILE;
    node->m_values.attributes = info.attributes;
    node->m_values.time = info.fileTime;
    node->m_values.size = info.size;
    // A file of a disc or a removable medium carries its volume's label: the disc is found
    // by it again (asked for, told from another disc in the same drive) when it is read.
    const char16_t root[] = {sourcePath[0], u':', u'\\', u'\0'};
    // The root is built from the first character of the path: "D:\a\b.txt" gives "D:\".
    const DWORD driveType = plat::GetDriveType(root);
    if (driveType == plat::DRIVE_CDROM || driveType == plat::DRIVE_REMOVABLE) {
      auto label = plat::GetVolumeLabel(root);
      // The attribute store is requested only when there is a label to put in it.
      IAttributeContainer* store = label ? node->WriteTarget() : nullptr;
      if (store) store->SetString(ATTR_VOLUME_LABEL, label->c_str());
    }
  }
  // Names given by the caller win over those of the record. The last part of the source path is
  // used only when there is no long name from either.
  if (longName && *longName) node->m_longName = longName;
  if (shortName && *shortName) node->m_shortName = shortName;
  if (node->m_longName.empty()) node->m_longName = plat::FileNamePart(node->m_values.source);
  HRESULT hr = node->m_longName.empty() ? BO_E_INVALIDARG : CheckNewName(node->m_longName);
  ILayoutTreeOwner* owner = m_tree->owner;
  // The filter comes last because it judges the final name together with the attributes and size
  // just read.
  if (hr == BO_OK && owner && owner->FileIsFilteredOut(node->m_longName, node->m_values.attributes, node->m_values.size)) {
    hr = ENGINE_E_FILTERED;
  }
  if (hr != BO_OK) return hr;
  Attach(node);
  // Attach took a reference of its own, so the one left in the smart pointer can go to the caller.
  // When no output is wanted it is released on return.
  if (file) *file = node.Detach();
  return BO_OK;
}

HRESULT CLayoutNode::AddSingleFolder(const char16_t* longName, const char16_t* shortName, IFolderNode** folder) {
  if (folder) *folder = nullptr;
  if (!m_folder) return E_NOINTERFACE;
  // A folder has no source path from which a missing name could be taken.
  if (!longName || !*longName) return BO_E_INVALIDARG;
  Guard guard(m_tree->lock);
  std::u16string name(longName);
  HRESULT hr = CheckNewName(name);
  if (hr != BO_OK) return hr;
  InterfacePtr<CLayoutNode> node;
  hr = MakeObject<CLayoutNode>(node.Put(), m_tree, true);
  if (hr != BO_OK) return hr;
  node->m_longName = std::move(name);
  if (shortName) node->m_shortName = shortName;
  Attach(node);
  if (folder) *folder = node.Detach();
  return BO_OK;
}

HRESULT CLayoutNode::RemoveChild(ULONG index) {
  if (!m_folder) return E_NOINTERFACE;
  InterfacePtr<CLayoutNode> removed;  // released once the lock is left
  {
    Guard guard(m_tree->lock);
    if (index >= m_children.size()) return BO_E_OUTOFRANGE;
    removed = Detach(index);
  }
  return BO_OK;
}

HRESULT CLayoutNode::GetSubtreeSize(ULONGLONG* bytes) {
  if (!bytes) return BO_E_INVALIDARG;
  Guard guard(m_tree->lock);
  // A file contributes its own size here, and the walk below then finds no children. An empty
  // folder gives 0.
  ULONGLONG total = m_folder ? 0 : m_values.size;
  std::vector<const CLayoutNode*> pending{this};
  while (!pending.empty()) {
    const CLayoutNode* n = pending.back();
    pending.pop_back();
    for (const InterfacePtr<CLayoutNode>& c : n->m_children) {
      if (c->m_folder) {
        pending.push_back(c.Get());
      } else {
        total += c->m_values.size;
      }
    }
  }
  *bytes = total;
  return BO_OK;
}

HRESULT CLayoutNode::SortChildren() {
  if (!m_folder) return E_NOINTERFACE;
  Guard guard(m_tree->lock);
  // Names that compare equal keep their previous order. The name indexes need no update, as their
  // keys do not depend on position.
  std::stable_sort(m_children.begin(), m_children.end(), [](const InterfacePtr<CLayoutNode>& a, const InterfacePtr<CLayoutNode>& b) {
    return plat::CompareNoCase(a->m_longName, b->m_longName) < 0;
  });
  // Remove and Move pass m_index to Detach, so a stale position would take out the wrong sibling.
  for (size_t i = 0; i < m_children.size(); ++i) m_children[i]->m_index = static_cast<ULONG>(i);
  return BO_OK;
}

// Copies the branch recursively without checking names, which is left to the caller. The output is
// set only on success.
HRESULT CLayoutNode::CopyInto(CLayoutNode* target, InterfacePtr<CLayoutNode>* copy) const {
  InterfacePtr<CLayoutNode> node;
  if (HRESULT hr = MakeObject<CLayoutNode>(node.Put(), target->m_tree, m_folder); hr != BO_OK) return hr;
  node->m_longName = m_longName;
  node->m_shortName = m_shortName;
  if (HRESULT hr = node->m_values.CopyFrom(m_values); hr != BO_OK) return hr;
  // The copy is attached while still empty and counts as one node; each child then adds itself, so
  // nothing is counted twice.
  target->Attach(node);
  for (const InterfacePtr<CLayoutNode>& child : m_children) {
    InterfacePtr<CLayoutNode> childCopy;
    if (HRESULT hr = child->CopyInto(node.Get(), &childCopy); hr != BO_OK) {
      // Takes back this copy with all that was already made below it. Each level does the same on
      // the way up, so a failed copy leaves no partial branch in the target.
      target->Detach(node->m_index);
      return hr;
    }
  }
  *copy = std::move(node);
  return BO_OK;
}

HRESULT CLayoutNode::AddExistingNode(ILayoutNode* node, ILayoutNode** copy) {
  if (copy) *copy = nullptr;
  if (!m_folder) return E_NOINTERFACE;
  CLayoutNode* source = FromInterface(node);
  if (!source || source->m_root) return BO_E_INVALIDARG;
  // Both trees' locks, in a fixed order, when the node comes from another tree.
  std::recursive_mutex* first = &m_tree->lock;
  std::recursive_mutex* second = &source->m_tree->lock;
  // Ordering by address makes two threads that copy in opposite directions between the same trees
  // take the locks in the same sequence, so neither waits for the other forever.
  if (first > second) std::swap(first, second);
  std::lock_guard<std::recursive_mutex> guardFirst(*first);
  std::unique_lock<std::recursive_mutex> guardSecond(*second, std::defer_lock);
  // Within one tree both pointers name the same mutex, and one lock is enough.
  if (second != first) guardSecond.lock();
  // A folder copied into its own branch would add to the child lists being walked and meet its own
  // copy again.
  if (source->m_folder && IsInSubtreeOf(source)) return ENGINE_E_NOT_IN_TREE;
  ILayoutTreeOwner* owner = m_tree->owner;
  if ((!owner || owner->DupChecking()) && FindByName(source->m_longName, false)) return ENGINE_E_DUPLICATE_NAME;
  InterfacePtr<CLayoutNode> made;
  HRESULT hr = source->CopyInto(this, &made);
  if (hr != BO_OK) return hr;
  if (copy) *copy = made.Detach();
  return BO_OK;
}

// Hands out the children in pages: with 5 children, first 3 and capacity 10 the count is 2. A
// start beyond the end succeeds with a count of 0. Each entry carries a reference that the caller
// must release.
HRESULT CLayoutNode::EnumChildren(ULONG first, ULONG capacity, LayoutChildEntry* entries, ULONG* count) {
  if (!count || (capacity && !entries)) return BO_E_INVALIDARG;
  *count = 0;
  if (!m_folder) return E_NOINTERFACE;
  Guard guard(m_tree->lock);
  ULONG handed = 0;
  for (size_t i = first; i < m_children.size() && handed < capacity; ++i, ++handed) {
    CLayoutNode* child = m_children[i].Get();
    child->AddRef();
    LayoutChildEntry& entry = entries[handed];
    entry.node = child;
    entry.type = child->m_folder ? kNodeTypeFolder : kNodeTypeFile;
    // The kind of a node is held in m_folder, so the directory bit is added here whatever the
    // stored attributes say.
    entry.attributes = child->m_values.attributes | (child->m_folder ? plat::FILE_ATTRIBUTE_DIRECTORY : 0);
    entry.time = child->m_values.time;
    entry.size = child->m_folder ? 0 : child->m_values.size;
    entry.otherAttributes = child->m_values.extra && child->m_values.extra->GetAttributeCount() != 0;
  }
  *count = handed;
  return BO_OK;
}

// The caller receives a reference of its own, so the child stays valid even if it is removed from
// the folder afterwards.
HRESULT CLayoutNode::GetChild(ULONG index, ILayoutNode** child) {
  if (!child) return BO_E_INVALIDARG;
  *child = nullptr;
  if (!m_folder) return E_NOINTERFACE;
  Guard guard(m_tree->lock);
  if (index >= m_children.size()) return BO_E_OUTOFRANGE;
  *child = InterfacePtr<CLayoutNode>(m_children[index]).Detach();
  return BO_OK;
}
