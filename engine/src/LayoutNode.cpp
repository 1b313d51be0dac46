#include "LayoutNode.h"

#include <algorithm>

#include "EngineAttributes.h"
#include "platform/Paths.h"
#include "platform/Text.h"
#include "runtime/AttributeIds.h"
#include "runtime/InterfacePtr.h"
#include "runtime/PlatformWrappers.h"
#include "runtime/ResultCodes.h"
#include "EngineObject.h"
#include "SourceFileInfo.h"

namespace {

char16_t FoldChar(char16_t c) {
  if (c < 0x80) return (c >= u'a' && c <= u'z') ? static_cast<char16_t>(c - 0x20) : c;
  std::u16string upper = plat::ToUpper(std::u16string_view(&c, 1));
  return upper.size() == 1 ? upper[0] : c;
}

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

HRESULT CopyOut(const std::u16string& value, char16_t** text) {
  size_t bytes = (value.size() + 1) * sizeof(char16_t);
  auto* copy = static_cast<char16_t*>(EngineAlloc(static_cast<ULONG>(bytes)));
  if (!copy) return BO_E_OUTOFMEMORY;
  std::copy(value.begin(), value.end(), copy);
  copy[value.size()] = 0;
  *text = copy;
  return BO_OK;
}

std::u16string FixedText(const WCHAR* text, size_t capacity) {
  size_t n = 0;
  while (n < capacity && text[n]) ++n;
  return std::u16string(text, n);
}

ULONGLONG FileTimeOf(const EngineFileTime& t) {
  return (static_cast<ULONGLONG>(t.dwHighDateTime) << 32) | t.dwLowDateTime;
}

bool IsCoreString(ULONG id) { return id == ATTR_LONG_NAME || id == ATTR_SHORT_NAME || id == ATTR_LONG_PATH_NAME; }
bool IsComputedString(ULONG id) {
  return id == ATTR_LONG_LAYOUT_PATH_NAME || id == ATTR_SHORT_LAYOUT_PATH_NAME || id == ATTR_SHORT_PATH_NAME;
}
bool IsCoreLong(ULONG id) {
  return id == ATTR_ATTRIBUTES || id == ATTR_FILETIME_HIGH_DWORD || id == ATTR_FILETIME_LOW_DWORD;
}
bool IsComputedLong(ULONG id) {
  return id == ATTR_NODE_TYPE || id == ATTR_NUMBER_OF_NODES_IN_FOLDER || id == ATTR_NODE_LEVEL_IN_LAYOUT_TREE;
}
bool IsCoreLongLong(ULONG id) { return id == ATTR_FILE_SIZE_IN_BYTES_64_BIT || id == ATTR_FILETIME_64_BIT; }

}  // namespace

CLayoutNode::CLayoutNode(LayoutTreePtr tree, bool folder) : m_tree(std::move(tree)), m_folder(folder) {}

CLayoutNode::~CLayoutNode() {
  for (CLayoutNode* child : m_children) {
    child->m_parent = nullptr;
    child->Release();
  }
}

CLayoutNode* CLayoutNode::CreateRoot(ILayoutTreeOwner* owner) {
  auto tree = std::make_shared<LayoutTree>();
  tree->owner = owner;
  auto* root = new (std::nothrow) CLayoutNode(tree, true);
  if (!root) return nullptr;
  root->m_root = true;
  root->AddRef();
  return root;
}

void CLayoutNode::ReleaseOwner(const LayoutTreePtr& tree) {
  if (!tree) return;
  std::lock_guard<std::recursive_mutex> guard(tree->lock);
  tree->owner = nullptr;
}

HRESULT CLayoutNode::InternalQueryInterface(REFIID iid, void** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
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

CLayoutNode* CLayoutNode::FromInterface(IBoUnknown* node) {
  if (!node) return nullptr;
  // Only this class answers its own class name through the node interfaces; other objects
  // are refused rather than cast.
  InterfacePtr<ILayoutNode> layoutNode;
  if (layoutNode.QueryFrom(node) != BO_OK) return nullptr;
  auto* candidate = dynamic_cast<CLayoutNode*>(layoutNode.Get());
  return candidate;
}

AttributeStore* CLayoutNode::Extra() {
  if (!m_extra) m_extra.reset(new (std::nothrow) AttributeStore(nullptr, false));
  return m_extra.get();
}

void* CLayoutNode::Alloc(ULONG bytes) { return EngineAlloc(bytes); }
HRESULT CLayoutNode::Free(void* p) {
  std::free(p);
  return BO_OK;
}

// ---- attributes ----

size_t CLayoutNode::CoreEntries(CoreEntry* entries) const {
  size_t n = 0;
  if (!m_longName.empty()) entries[n++] = {ATTR_LONG_NAME, kStoreString};
  if (!m_shortName.empty()) entries[n++] = {ATTR_SHORT_NAME, kStoreString};
  if (!m_source.empty()) entries[n++] = {ATTR_LONG_PATH_NAME, kStoreString};
  entries[n++] = {ATTR_NODE_TYPE, kStoreUlong};
  entries[n++] = {ATTR_ATTRIBUTES, kStoreUlong};
  entries[n++] = {ATTR_FILETIME_64_BIT, kStoreUlongLong};
  if (!m_folder) entries[n++] = {ATTR_FILE_SIZE_IN_BYTES_64_BIT, kStoreUlongLong};
  return n;
}

ULONG CLayoutNode::GetAttributeCount() {
  Guard guard(m_tree->lock);
  CoreEntry entries[8];
  size_t core = CoreEntries(entries);
  return static_cast<ULONG>(core + (m_extra ? m_extra->GetAttributeCount() : 0));
}

HRESULT CLayoutNode::GetAttributeByIndex(ULONG index, ULONG* id, ULONG* type) {
  Guard guard(m_tree->lock);
  CoreEntry entries[8];
  size_t core = CoreEntries(entries);
  if (index < core) {
    if (id) *id = entries[index].id;
    if (type) *type = entries[index].type;
    return BO_OK;
  }
  if (!m_extra) return BO_E_OUTOFRANGE;
  return m_extra->GetAttributeByIndex(static_cast<ULONG>(index - core), id, type);
}

const char* CLayoutNode::GetAttributeName(ULONG id) { return AttributeStore::DescribeAttribute(id); }

ULONG CLayoutNode::GetLong(ULONG id) {
  Guard guard(m_tree->lock);
  switch (id) {
    case ATTR_NODE_TYPE: return m_folder ? 1 : 0;
    case ATTR_NUMBER_OF_NODES_IN_FOLDER: return static_cast<ULONG>(m_children.size());
    case ATTR_NODE_LEVEL_IN_LAYOUT_TREE: return Level();
    case ATTR_ATTRIBUTES: return m_attributes | (m_folder ? kFileAttributeDirectory : 0);
    case ATTR_FILETIME_HIGH_DWORD: return static_cast<ULONG>(m_time >> 32);
    case ATTR_FILETIME_LOW_DWORD: return static_cast<ULONG>(m_time);
    default: return m_extra ? m_extra->GetLong(id) : 0;
  }
}

HRESULT CLayoutNode::SetLong(ULONG id, ULONG value) {
  Guard guard(m_tree->lock);
  if (IsComputedLong(id)) return BO_OK;
  switch (id) {
    case ATTR_ATTRIBUTES: m_attributes = value & ~kFileAttributeDirectory; return BO_OK;
    case ATTR_FILETIME_HIGH_DWORD: m_time = (static_cast<ULONGLONG>(value) << 32) | (m_time & 0xFFFFFFFFu); return BO_OK;
    case ATTR_FILETIME_LOW_DWORD: m_time = (m_time & ~0xFFFFFFFFull) | value; return BO_OK;
    default: break;
  }
  AttributeStore* extra = Extra();
  return extra ? extra->SetLong(id, value) : BO_E_OUTOFMEMORY;
}

bool CLayoutNode::GetBool(ULONG id) {
  Guard guard(m_tree->lock);
  return m_extra ? m_extra->GetBool(id) : false;
}
HRESULT CLayoutNode::SetBool(ULONG id, bool value) {
  Guard guard(m_tree->lock);
  AttributeStore* extra = Extra();
  return extra ? extra->SetBool(id, value) : BO_E_OUTOFMEMORY;
}
HRESULT CLayoutNode::GetLongArray(ULONG id, ULONG** values, ULONG* count) {
  Guard guard(m_tree->lock);
  AttributeStore* extra = Extra();
  return extra ? extra->GetLongArray(id, values, count) : BO_E_OUTOFMEMORY;
}
HRESULT CLayoutNode::SetLongArray(ULONG id, const ULONG* values, ULONG count) {
  Guard guard(m_tree->lock);
  AttributeStore* extra = Extra();
  return extra ? extra->SetLongArray(id, values, count) : BO_E_OUTOFMEMORY;
}

HRESULT CLayoutNode::GetString(ULONG id, char16_t** text) {
  if (!text) return BO_E_INVALIDARG;
  *text = nullptr;
  Guard guard(m_tree->lock);
  switch (id) {
    case ATTR_LONG_NAME:
      return m_longName.empty() && !m_root ? BO_E_INVALIDARG : CopyOut(m_longName, text);
    case ATTR_SHORT_NAME:
      return m_shortName.empty() ? BO_E_INVALIDARG : CopyOut(m_shortName, text);
    case ATTR_LONG_PATH_NAME:
      return CopyOut(m_source.empty() ? LayoutPath(false) : m_source, text);
    case ATTR_SHORT_PATH_NAME:
    case ATTR_SHORT_LAYOUT_PATH_NAME:
      return CopyOut(LayoutPath(true), text);
    case ATTR_LONG_LAYOUT_PATH_NAME:
      return CopyOut(LayoutPath(false), text);
    default:
      if (!m_extra) return BO_E_INVALIDARG;
      return m_extra->GetString(id, text);
  }
}

HRESULT CLayoutNode::SetString(ULONG id, const char16_t* text) {
  if (!text) return BO_E_INVALIDARG;
  Guard guard(m_tree->lock);
  if (IsComputedString(id)) return BO_OK;
  switch (id) {
    case ATTR_LONG_NAME: return Rename(false, text);
    case ATTR_SHORT_NAME: return Rename(true, text);
    case ATTR_LONG_PATH_NAME: m_source = text; return BO_OK;
    default: break;
  }
  AttributeStore* extra = Extra();
  return extra ? extra->SetString(id, text) : BO_E_OUTOFMEMORY;
}

HRESULT CLayoutNode::GetData(ULONG id, BYTE** data, ULONG* size) {
  Guard guard(m_tree->lock);
  AttributeStore* extra = Extra();
  return extra ? extra->GetData(id, data, size) : BO_E_OUTOFMEMORY;
}
HRESULT CLayoutNode::SetData(ULONG id, const BYTE* data, ULONG size) {
  Guard guard(m_tree->lock);
  AttributeStore* extra = Extra();
  return extra ? extra->SetData(id, data, size) : BO_E_OUTOFMEMORY;
}
ULONG CLayoutNode::GetInterfaceEntryCount() {
  Guard guard(m_tree->lock);
  return m_extra ? m_extra->GetInterfaceEntryCount() : 0;
}
ULONG CLayoutNode::GetInterfaceCount(REFIID iid) {
  Guard guard(m_tree->lock);
  return m_extra ? m_extra->GetInterfaceCount(iid) : 0;
}
HRESULT CLayoutNode::GetInterface(REFIID iid, ULONG index, void** out) {
  AttributeStore* extra;
  {
    Guard guard(m_tree->lock);
    extra = Extra();
  }
  return extra ? extra->GetInterface(iid, index, out) : BO_E_OUTOFMEMORY;
}
HRESULT CLayoutNode::AddInterface(REFIID iid, IBoUnknown* object, bool query) {
  AttributeStore* extra;
  {
    Guard guard(m_tree->lock);
    extra = Extra();
  }
  return extra ? extra->AddInterface(iid, object, query) : BO_E_OUTOFMEMORY;
}
HRESULT CLayoutNode::RemoveInterface(REFIID iid, IBoUnknown* object) {
  AttributeStore* extra;
  {
    Guard guard(m_tree->lock);
    extra = Extra();
  }
  return extra ? extra->RemoveInterface(iid, object) : BO_E_OUTOFMEMORY;
}

HRESULT CLayoutNode::SetLongLong(ULONG id, ULONGLONG value) {
  Guard guard(m_tree->lock);
  if (id == ATTR_FILE_SIZE_IN_BYTES_64_BIT) {
    m_size = value;
    return BO_OK;
  }
  if (id == ATTR_FILETIME_64_BIT) {
    m_time = value;
    return BO_OK;
  }
  AttributeStore* extra = Extra();
  return extra ? extra->SetLongLong(id, value) : BO_E_OUTOFMEMORY;
}
ULONGLONG CLayoutNode::GetLongLong(ULONG id) {
  Guard guard(m_tree->lock);
  if (id == ATTR_FILE_SIZE_IN_BYTES_64_BIT) {
    ULONGLONG bytes = m_size;
    if (m_folder) GetSubtreeSize(&bytes);
    return bytes;
  }
  if (id == ATTR_FILETIME_64_BIT) return m_time;
  return m_extra ? m_extra->GetLongLong(id) : 0;
}
HRESULT CLayoutNode::SetLongLongArray(ULONG id, const ULONGLONG* values, ULONG count) {
  Guard guard(m_tree->lock);
  AttributeStore* extra = Extra();
  return extra ? extra->SetLongLongArray(id, values, count) : BO_E_OUTOFMEMORY;
}
HRESULT CLayoutNode::GetLongLongArray(ULONG id, ULONGLONG** values, ULONG* count) {
  Guard guard(m_tree->lock);
  AttributeStore* extra = Extra();
  return extra ? extra->GetLongLongArray(id, values, count) : BO_E_OUTOFMEMORY;
}
HRESULT CLayoutNode::SetPtr(ULONG id, void* value) {
  Guard guard(m_tree->lock);
  AttributeStore* extra = Extra();
  return extra ? extra->SetPtr(id, value) : BO_E_OUTOFMEMORY;
}
HRESULT CLayoutNode::GetPtr(ULONG id, void** value) {
  if (!value) return BO_E_INVALIDARG;
  Guard guard(m_tree->lock);
  if (!m_extra) {
    *value = nullptr;
    return BO_OK;
  }
  return m_extra->GetPtr(id, value);
}
HRESULT CLayoutNode::SetPointerArray(ULONG id, void* const* values, ULONG count) {
  Guard guard(m_tree->lock);
  AttributeStore* extra = Extra();
  return extra ? extra->SetPointerArray(id, values, count) : BO_E_OUTOFMEMORY;
}
HRESULT CLayoutNode::GetPointerArray(ULONG id, void*** values, ULONG* count) {
  Guard guard(m_tree->lock);
  AttributeStore* extra = Extra();
  return extra ? extra->GetPointerArray(id, values, count) : BO_E_OUTOFMEMORY;
}

HRESULT CLayoutNode::Clear() {
  Guard guard(m_tree->lock);
  // The names and the place in the tree stay: a node without names cannot be found again.
  m_attributes = 0;
  m_time = 0;
  if (!m_folder) m_size = 0;
  return m_extra ? m_extra->Clear() : BO_OK;
}

ULONG CLayoutNode::CopyAttribute(ULONG id, IAttributeContainer* source) {
  if (!source) return 0;
  if (IsCoreString(id) || IsComputedString(id)) {
    char16_t* text = nullptr;
    source->GetString(id, &text);
    if (!text) return 0;
    std::u16string value(text);
    source->Free(text);
    SetString(id, value.c_str());
    return static_cast<ULONG>(value.size() * 2);
  }
  if (IsCoreLong(id) || IsComputedLong(id)) {
    SetLong(id, source->GetLong(id));
    return 4;
  }
  if (IsCoreLongLong(id)) {
    SetLongLong(id, source->GetLongLong(id));
    return 0;
  }
  AttributeStore* extra;
  {
    Guard guard(m_tree->lock);
    extra = Extra();
  }
  return extra ? extra->CopyAttribute(id, source) : 0;
}

// ---- tree ----

std::u16string CLayoutNode::LayoutPath(bool shortNames) const {
  std::vector<const CLayoutNode*> chain;
  for (const CLayoutNode* n = this; n && !n->m_root; n = n->m_parent) chain.push_back(n);
  std::u16string path;
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
    const CLayoutNode* n = *it;
    path += u'\\';
    path += (shortNames && !n->m_shortName.empty()) ? n->m_shortName : n->m_longName;
  }
  if (path.empty()) path = u"\\";
  return path;
}

ULONG CLayoutNode::Level() const {
  ULONG level = 0;
  for (const CLayoutNode* n = m_parent; n; n = n->m_parent) ++level;
  return level;
}

bool CLayoutNode::IsInSubtreeOf(const CLayoutNode* folder) const {
  for (const CLayoutNode* n = this; n; n = n->m_parent) {
    if (n == folder) return true;
  }
  return false;
}

CLayoutNode* CLayoutNode::FindByName(const std::u16string& name, bool shortName) const {
  auto& index = shortName ? m_tree->shortNames : m_tree->longNames;
  auto range = index.equal_range(NameKey(this, name));
  for (auto it = range.first; it != range.second; ++it) {
    CLayoutNode* n = it->second;
    if (n->m_parent == this && SameName(shortName ? n->m_shortName : n->m_longName, name)) return n;
  }
  return nullptr;
}

void CLayoutNode::IndexName(bool shortName) {
  const std::u16string& name = shortName ? m_shortName : m_longName;
  if (!m_parent || name.empty()) return;
  (shortName ? m_tree->shortNames : m_tree->longNames).emplace(NameKey(m_parent, name), this);
}

void CLayoutNode::UnindexName(bool shortName) {
  const std::u16string& name = shortName ? m_shortName : m_longName;
  if (!m_parent || name.empty()) return;
  auto& index = shortName ? m_tree->shortNames : m_tree->longNames;
  auto range = index.equal_range(NameKey(m_parent, name));
  for (auto it = range.first; it != range.second; ++it) {
    if (it->second == this) {
      index.erase(it);
      return;
    }
  }
}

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

void CLayoutNode::Attach(CLayoutNode* child) {
  child->m_parent = this;
  child->m_index = static_cast<ULONG>(m_children.size());
  m_children.push_back(child);
  child->IndexName(false);
  child->IndexName(true);
  child->CountSubtree(+1);
}

CLayoutNode* CLayoutNode::Detach(ULONG index) {
  CLayoutNode* child = m_children[index];
  child->CountSubtree(-1);
  child->UnindexName(false);
  child->UnindexName(true);
  m_children.erase(m_children.begin() + index);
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
  if (!shortName && name.empty() && !m_root) return BO_E_INVALIDARG;
  std::u16string& target = shortName ? m_shortName : m_longName;
  if (target == name) return BO_OK;
  if (!shortName && m_parent) {
    CLayoutNode* other = m_parent->FindByName(name, false);
    ILayoutTreeOwner* owner = m_tree->owner;
    if (other && other != this && (!owner || owner->DupChecking())) return ENGINE_E_DUPLICATE_NAME;
  }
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
  parent->Detach(m_index)->Release();  // the caller's reference keeps this node alive
  return BO_OK;
}

HRESULT CLayoutNode::Move(IFolderNode* folder) {
  CLayoutNode* target = FromInterface(folder);
  if (!target || !target->m_folder) return BO_E_INVALIDARG;
  Guard guard(m_tree->lock);
  if (target->m_tree != m_tree || !m_parent) return ENGINE_E_NOT_IN_TREE;
  if (target == m_parent) return BO_OK;
  if (m_folder && target->IsInSubtreeOf(this)) return ENGINE_E_NOT_IN_TREE;
  ILayoutTreeOwner* owner = m_tree->owner;
  if ((!owner || owner->DupChecking()) && target->FindByName(m_longName, false)) return ENGINE_E_DUPLICATE_NAME;
  CLayoutNode* self = m_parent->Detach(m_index);
  target->Attach(self);
  return BO_OK;
}

HRESULT CLayoutNode::RemoveAllChildren() {
  if (!m_folder) return E_NOINTERFACE;
  std::vector<CLayoutNode*> removed;
  {
    Guard guard(m_tree->lock);
    while (!m_children.empty()) removed.push_back(Detach(static_cast<ULONG>(m_children.size() - 1)));
  }
  for (CLayoutNode* child : removed) child->Release();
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
  if (attributeId == ATTR_ATTRIBUTEID_OF_THE_DISPLAY_NAME) {
    attributeId = m_tree->owner ? m_tree->owner->DisplayNameAttribute() : ATTR_LONG_NAME;
  }
  std::u16string text(name);
  CLayoutNode* found = nullptr;
  if (attributeId == ATTR_LONG_NAME || attributeId == ATTR_SHORT_NAME) {
    found = FindByName(text, attributeId == ATTR_SHORT_NAME);
  } else {
    for (CLayoutNode* c : m_children) {
      char16_t* value = nullptr;
      if (c->GetString(attributeId, &value) == BO_OK && value) {
        bool same = SameName(value, text);
        std::free(value);
        if (same) {
          found = c;
          break;
        }
      }
    }
  }
  if (!found) return ENGINE_E_NODE_NOT_FOUND;
  found->AddRef();
  *child = found;
  return BO_OK;
}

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
    if (!current->m_folder) return ENGINE_E_NODE_NOT_FOUND;
    current = current->FindByName(part, false);
    if (!current) return ENGINE_E_NODE_NOT_FOUND;
  }
  current->AddRef();
  *child = current;
  return BO_OK;
}

HRESULT CLayoutNode::GetSubtreeCounts(ULONG* files, ULONG* folders) {
  Guard guard(m_tree->lock);
  ULONG f = 0, d = 0;
  std::vector<const CLayoutNode*> pending{this};
  while (!pending.empty()) {
    const CLayoutNode* n = pending.back();
    pending.pop_back();
    for (const CLayoutNode* c : n->m_children) {
      if (c->m_folder) {
        ++d;
        pending.push_back(c);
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
  if (!node || node->m_parent != this) return ENGINE_E_NODE_NOT_FOUND;
  *index = node->m_index;
  return BO_OK;
}

HRESULT CLayoutNode::AddSingleFile(const char16_t* sourcePath, const char16_t* longName, const char16_t* shortName,
                                   ILayoutNode** file) {
  if (file) *file = nullptr;
  if (!m_folder) return E_NOINTERFACE;
  if (!sourcePath) return BO_E_INVALIDARG;
  Guard guard(m_tree->lock);
  auto* node = new (std::nothrow) CLayoutNode(m_tree, false);
  if (!node) return BO_E_OUTOFMEMORY;
  node->AddRef();
  node->m_source = sourcePath;
  void* findData = nullptr;
  if (m_extra) m_extra->GetPtr(ATTR_POINTER_TO_A_WIN32_FIND_DATAW_STRUCTURE_FOR_ADDING_OFFLINE_FILES, &findData);
  if (findData) {
    // Offline: everything from the record; the pointer is used once.
    const auto* data = static_cast<const EngineFindData*>(findData);
    node->m_attributes = data->dwFileAttributes & ~kFileAttributeDirectory;
    node->m_time = FileTimeOf(data->ftLastWriteTime);
    node->m_size = (static_cast<ULONGLONG>(data->nFileSizeHigh) << 32) | data->nFileSizeLow;
    node->m_longName = FixedText(data->cFileName, 260);
    node->m_shortName = FixedText(data->cAlternateFileName, 14);
    m_extra->SetPtr(ATTR_POINTER_TO_A_WIN32_FIND_DATAW_STRUCTURE_FOR_ADDING_OFFLINE_FILES, nullptr);
    node->m_offline = true;
  } else {
    SourceFileInfo info;
    if (!ReadSourceFileInfo(sourcePath, &info) || info.folder) {
      node->Release();
      return ENGINE_E_SOURCE_MISSING;
    }
    node->m_attributes = info.attributes;
    node->m_time = info.fileTime;
    node->m_size = info.size;
  }
  if (longName && *longName) node->m_longName = longName;
  if (shortName && *shortName) node->m_shortName = shortName;
  if (node->m_longName.empty()) node->m_longName = plat::FileNamePart(node->m_source);
  HRESULT hr = node->m_longName.empty() ? BO_E_INVALIDARG : CheckNewName(node->m_longName);
  ILayoutTreeOwner* owner = m_tree->owner;
  if (hr == BO_OK && owner && owner->FileIsFilteredOut(node->m_longName, node->m_attributes, node->m_size)) hr = ENGINE_E_FILTERED;
  if (hr != BO_OK) {
    node->Release();
    return hr;
  }
  Attach(node);  // the tree takes the creation reference
  if (file) {
    node->AddRef();
    *file = node;
  }
  return BO_OK;
}

HRESULT CLayoutNode::AddFromFindData(const char16_t* sourcePath, const EngineFindData& data, ILayoutNode** file) {
  if (file) *file = nullptr;
  if (!m_folder || !sourcePath) return BO_E_INVALIDARG;
  Guard guard(m_tree->lock);
  auto* node = new (std::nothrow) CLayoutNode(m_tree, false);
  if (!node) return BO_E_OUTOFMEMORY;
  node->AddRef();
  node->m_source = sourcePath;
  node->m_attributes = data.dwFileAttributes & ~kFileAttributeDirectory;
  node->m_time = FileTimeOf(data.ftLastWriteTime);
  node->m_size = (static_cast<ULONGLONG>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
  node->m_longName = FixedText(data.cFileName, 260);
  node->m_shortName = FixedText(data.cAlternateFileName, 14);
  node->m_offline = true;
  if (node->m_longName.empty()) {
    node->Release();
    return BO_E_INVALIDARG;
  }
  Attach(node);
  if (file) {
    node->AddRef();
    *file = node;
  }
  return BO_OK;
}

HRESULT CLayoutNode::AddSingleFolder(const char16_t* longName, const char16_t* shortName, IFolderNode** folder) {
  if (folder) *folder = nullptr;
  if (!m_folder) return E_NOINTERFACE;
  if (!longName || !*longName) return BO_E_INVALIDARG;
  Guard guard(m_tree->lock);
  std::u16string name(longName);
  HRESULT hr = CheckNewName(name);
  if (hr != BO_OK) return hr;
  auto* node = new (std::nothrow) CLayoutNode(m_tree, true);
  if (!node) return BO_E_OUTOFMEMORY;
  node->AddRef();
  node->m_longName = std::move(name);
  if (shortName) node->m_shortName = shortName;
  Attach(node);
  if (folder) {
    node->AddRef();
    *folder = node;
  }
  return BO_OK;
}

HRESULT CLayoutNode::RemoveChild(ULONG index) {
  if (!m_folder) return E_NOINTERFACE;
  CLayoutNode* removed;
  {
    Guard guard(m_tree->lock);
    if (index >= m_children.size()) return BO_E_OUTOFRANGE;
    removed = Detach(index);
  }
  removed->Release();
  return BO_OK;
}

HRESULT CLayoutNode::GetSubtreeSize(ULONGLONG* bytes) {
  if (!bytes) return BO_E_INVALIDARG;
  Guard guard(m_tree->lock);
  ULONGLONG total = m_folder ? 0 : m_size;
  std::vector<const CLayoutNode*> pending{this};
  while (!pending.empty()) {
    const CLayoutNode* n = pending.back();
    pending.pop_back();
    for (const CLayoutNode* c : n->m_children) {
      if (c->m_folder) {
        pending.push_back(c);
      } else {
        total += c->m_size;
      }
    }
  }
  *bytes = total;
  return BO_OK;
}

HRESULT CLayoutNode::SortChildren() {
  if (!m_folder) return E_NOINTERFACE;
  Guard guard(m_tree->lock);
  std::stable_sort(m_children.begin(), m_children.end(), [](const CLayoutNode* a, const CLayoutNode* b) {
    return plat::CompareNoCase(a->m_longName, b->m_longName) < 0;
  });
  for (size_t i = 0; i < m_children.size(); ++i) m_children[i]->m_index = static_cast<ULONG>(i);
  return BO_OK;
}

HRESULT CLayoutNode::CopyInto(CLayoutNode* target, CLayoutNode** copy) const {
  auto* node = new (std::nothrow) CLayoutNode(target->m_tree, m_folder);
  if (!node) return BO_E_OUTOFMEMORY;
  node->AddRef();
  node->m_longName = m_longName;
  node->m_shortName = m_shortName;
  node->m_source = m_source;
  node->m_size = m_size;
  node->m_time = m_time;
  node->m_attributes = m_attributes;
  node->m_offline = m_offline;
  if (m_extra) {
    AttributeStore* extra = node->Extra();
    if (!extra) {
      node->Release();
      return BO_E_OUTOFMEMORY;
    }
    ULONG count = m_extra->GetAttributeCount();
    for (ULONG i = 0; i < count; ++i) {
      ULONG id = 0, type = 0;
      // By the type the value is held under: ids carried as pointers stay pointers.
      if (m_extra->GetAttributeByIndex(i, &id, &type) == BO_OK) CopyAttributeByType(id, type, m_extra.get(), extra);
    }
  }
  target->Attach(node);  // the tree takes the creation reference
  node->AddRef();        // the copy handed out
  for (const CLayoutNode* child : m_children) {
    CLayoutNode* childCopy = nullptr;
    HRESULT hr = child->CopyInto(node, &childCopy);
    if (hr != BO_OK) {
      node->m_parent->Detach(node->m_index)->Release();
      node->Release();
      return hr;
    }
    childCopy->Release();
  }
  *copy = node;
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
  if (first > second) std::swap(first, second);
  std::lock_guard<std::recursive_mutex> guardFirst(*first);
  std::unique_lock<std::recursive_mutex> guardSecond(*second, std::defer_lock);
  if (second != first) guardSecond.lock();
  if (source->m_folder && IsInSubtreeOf(source)) return ENGINE_E_NOT_IN_TREE;
  ILayoutTreeOwner* owner = m_tree->owner;
  if ((!owner || owner->DupChecking()) && FindByName(source->m_longName, false)) return ENGINE_E_DUPLICATE_NAME;
  CLayoutNode* made = nullptr;
  HRESULT hr = source->CopyInto(this, &made);
  if (hr != BO_OK) return hr;
  if (copy) {
    *copy = made;  // hands over the creation reference
  } else {
    made->Release();
  }
  return BO_OK;
}

HRESULT CLayoutNode::GetChild(ULONG index, ILayoutNode** child) {
  if (!child) return BO_E_INVALIDARG;
  *child = nullptr;
  if (!m_folder) return E_NOINTERFACE;
  Guard guard(m_tree->lock);
  if (index >= m_children.size()) return BO_E_OUTOFRANGE;
  CLayoutNode* c = m_children[index];
  c->AddRef();
  *child = c;
  return BO_OK;
}
