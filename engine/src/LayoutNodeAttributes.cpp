/*
 * Answers, sets, lists and copies the attributes of a layout node. Each getter and setter first
 * handles the ids kept as members or computed from the tree, then passes any other id to the
 * forwarding base, which works on the store that ReadTarget or WriteTarget picks. Enumeration
 * follows the same split: core entries first, stored ones after. The tree's lock is recursive, so
 * these methods can call each other and the tree methods (Level, LayoutPath, Rename) while holding
 * it.
 */
#include "LayoutNode.h"

#include <algorithm>

#include "EngineObject.h"
#include "platform/Files.h"
#include "runtime/AllocatorBlock.h"
#include "runtime/AttributeIds.h"
#include "runtime/PlatformWrappers.h"
#include "runtime/ResultCodes.h"

namespace {

// Gives the caller a terminated copy in a block from EngineAlloc, which the caller must free. The
// terminator is counted in the size: "ab" takes (2 + 1) * 2 = 6 bytes. On failure *text is left
// untouched.
HRESULT CopyOut(const std::u16string& value, char16_t** text) {
  size_t bytes = (value.size() + 1) * sizeof(char16_t);
  auto* copy = static_cast<char16_t*>(EngineAlloc(static_cast<ULONG>(bytes)));
  if (!copy) return BO_E_OUTOFMEMORY;
  std::copy(value.begin(), value.end(), copy);
  copy[value.size()] = 0;
  *text = copy;
  return BO_OK;
}

// The high half is widened before the shift; shifted as a 32-bit value it would be lost. High 1
// and low 2 give 0x100000002.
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

// What a node without a store of its own reads: a store that is never written.
AttributeStore& EmptyStore() {
  static AttributeStore empty;
  return empty;
}

}  // namespace

// ---- the values ----

void LayoutNodeValues::FillFrom(const EngineFindData& data) {
  // The directory bit is never kept here: GetLong adds it from m_folder, so the stored bits cannot
  // contradict the kind of the node.
  attributes = data.dwFileAttributes & ~plat::FILE_ATTRIBUTE_DIRECTORY;
  time = FileTimeOf(data.ftLastWriteTime);
  size = (static_cast<ULONGLONG>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
  offline = true;
}

// Merges rather than replaces: stored attributes that other lacks stay in this store. The core
// values are already copied when making the store fails.
HRESULT LayoutNodeValues::CopyFrom(const LayoutNodeValues& other) {
  source = other.source;
  size = other.size;
  time = other.time;
  attributes = other.attributes;
  offline = other.offline;
  if (!other.extra) return BO_OK;
  if (!extra) extra.reset(new (std::nothrow) AttributeStore(nullptr, false));
  if (!extra) return BO_E_OUTOFMEMORY;
  ULONG count = other.extra->GetAttributeCount();
  for (ULONG i = 0; i < count; ++i) {
    ULONG id = 0, type = 0;
    // By the type the value is held under: ids carried as pointers stay pointers.
    if (other.extra->GetAttributeByIndex(i, &id, &type) == BO_OK) CopyAttributeByType(id, type, other.extra.get(), extra.get());
  }
  return BO_OK;
}

// ---- the node's attribute methods ----

IAttributeContainer* CLayoutNode::ReadTarget() {
  Guard guard(m_tree->lock);
  // The pointer is used after the guard is gone. That works because a store, once made, is not
  // replaced while the node lives.
  return m_values.extra ? m_values.extra.get() : static_cast<IAttributeContainer*>(&EmptyStore());
}

IAttributeContainer* CLayoutNode::WriteTarget() {
  Guard guard(m_tree->lock);
  // Tested and made under the lock, so two first writers cannot each make a store and one destroy
  // the other's.
  if (!m_values.extra) m_values.extra.reset(new (std::nothrow) AttributeStore(nullptr, false));
  return m_values.extra.get();
}


// Fills at most seven entries, which the callers' arrays of eight can hold. Empty names and an
// empty source are left out, so the indexes of all later attributes shift when one of them is set
// or emptied.
size_t CLayoutNode::CoreEntries(CoreEntry* entries) const {
  size_t n = 0;
  if (!m_longName.empty()) entries[n++] = {ATTR_LONG_NAME, kStoreString};
  if (!m_shortName.empty()) entries[n++] = {ATTR_SHORT_NAME, kStoreString};
  if (!m_values.source.empty()) entries[n++] = {ATTR_LONG_PATH_NAME, kStoreString};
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
  return static_cast<ULONG>(core + (m_values.extra ? m_values.extra->GetAttributeCount() : 0));
}

// With seven core entries, index 9 reads stored index 2. Either out pointer may be null for a core
// entry.
HRESULT CLayoutNode::GetAttributeByIndex(ULONG index, ULONG* id, ULONG* type) {
  Guard guard(m_tree->lock);
  CoreEntry entries[8];
  size_t core = CoreEntries(entries);
  if (index < core) {
    if (id) *id = entries[index].id;
    if (type) *type = entries[index].type;
    return BO_OK;
  }
  if (!m_values.extra) return BO_E_OUTOFRANGE;
  return m_values.extra->GetAttributeByIndex(static_cast<ULONG>(index - core), id, type);
}

ULONG CLayoutNode::GetLong(ULONG id) {
  Guard guard(m_tree->lock);
  switch (id) {
    case ATTR_NODE_TYPE: return m_folder ? 1 : 0;
    case ATTR_NUMBER_OF_NODES_IN_FOLDER: return static_cast<ULONG>(m_children.size());
    case ATTR_NODE_LEVEL_IN_LAYOUT_TREE: return Level();
    case ATTR_ATTRIBUTES: return m_values.attributes | (m_folder ? plat::FILE_ATTRIBUTE_DIRECTORY : 0);
    case ATTR_FILETIME_HIGH_DWORD: return static_cast<ULONG>(m_values.time >> 32);
    case ATTR_FILETIME_LOW_DWORD: return static_cast<ULONG>(m_values.time);
    default: return Forward::GetLong(id);
  }
}

HRESULT CLayoutNode::SetLong(ULONG id, ULONG value) {
  Guard guard(m_tree->lock);
  if (IsComputedLong(id)) return BO_OK;
  switch (id) {
    case ATTR_ATTRIBUTES: m_values.attributes = value & ~plat::FILE_ATTRIBUTE_DIRECTORY; return BO_OK;
    case ATTR_FILETIME_HIGH_DWORD:
      // Replaces one half and keeps the other: time 0x100000002 with high 5 becomes 0x500000002.
      // Between two separate half writes a reader can see a mixed time; ATTR_FILETIME_64_BIT
      // changes both at once.
      m_values.time = (static_cast<ULONGLONG>(value) << 32) | (m_values.time & 0xFFFFFFFFu);
      return BO_OK;
    // The mask must be 64 bits wide; a 32-bit ~0xFFFFFFFF is 0 and would wipe the high half too.
    case ATTR_FILETIME_LOW_DWORD: m_values.time = (m_values.time & ~0xFFFFFFFFull) | value; return BO_OK;
    default: break;
  }
  return Forward::SetLong(id, value);
}

HRESULT CLayoutNode::GetString(ULONG id, char16_t** text) {
  if (!text) return BO_E_INVALIDARG;
  *text = nullptr;
  Guard guard(m_tree->lock);
  switch (id) {
    case ATTR_LONG_NAME:
      // Only the root may answer with an empty name; for any other node a missing name is an
      // error.
      return m_longName.empty() && !m_root ? BO_E_INVALIDARG : CopyOut(m_longName, text);
    case ATTR_SHORT_NAME:
      return m_shortName.empty() ? BO_E_INVALIDARG : CopyOut(m_shortName, text);
    case ATTR_LONG_PATH_NAME:
      // Without a source the layout path is answered instead, although CoreEntries does not list
      // the attribute then.
      return CopyOut(m_values.source.empty() ? LayoutPath(false) : m_values.source, text);
    case ATTR_SHORT_PATH_NAME:
    case ATTR_SHORT_LAYOUT_PATH_NAME:
      return CopyOut(LayoutPath(true), text);
    case ATTR_LONG_LAYOUT_PATH_NAME:
      return CopyOut(LayoutPath(false), text);
    default:
      return Forward::GetString(id, text);
  }
}

HRESULT CLayoutNode::SetString(ULONG id, const char16_t* text) {
  if (!text) return BO_E_INVALIDARG;
  Guard guard(m_tree->lock);
  if (IsComputedString(id)) return BO_OK;
  switch (id) {
    // Names go through Rename because the tree's index finds children by them; a plain assignment
    // would leave the index on the old name.
    case ATTR_LONG_NAME: return Rename(false, text);
    case ATTR_SHORT_NAME: return Rename(true, text);
    case ATTR_LONG_PATH_NAME: m_values.source = text; return BO_OK;
    default: break;
  }
  return Forward::SetString(id, text);
}

HRESULT CLayoutNode::SetLongLong(ULONG id, ULONGLONG value) {
  Guard guard(m_tree->lock);
  if (id == ATTR_FILE_SIZE_IN_BYTES_64_BIT) {
    m_values.size = value;
    return BO_OK;
  }
  if (id == ATTR_FILETIME_64_BIT) {
    m_values.time = value;
    return BO_OK;
  }
  return Forward::SetLongLong(id, value);
}
ULONGLONG CLayoutNode::GetLongLong(ULONG id) {
  Guard guard(m_tree->lock);
  if (id == ATTR_FILE_SIZE_IN_BYTES_64_BIT) {
    ULONGLONG bytes = m_values.size;
    // A folder reports the total of its subtree, so a size set on it does not show here.
    if (m_folder) GetSubtreeSize(&bytes);
    return bytes;
  }
  if (id == ATTR_FILETIME_64_BIT) return m_values.time;
  return Forward::GetLongLong(id);
}
HRESULT CLayoutNode::Clear() {
  Guard guard(m_tree->lock);
  // The names and the place in the tree stay: a node without names cannot be found again.
  m_values.attributes = 0;
  m_values.time = 0;
  if (!m_folder) m_values.size = 0;
  // The store is emptied but not freed, so pointers handed out by WriteTarget stay valid.
  return m_values.extra ? m_values.extra->Clear() : BO_OK;
}

// Returns the bytes copied for strings and longs: "abc" gives 6, a long 4. The 64-bit core values
// return 0, so 0 alone does not mean that nothing was copied. For core and computed ids the source
// is asked before the setter takes this tree's lock, so a copy between two trees does not hold
// both locks at once.
ULONG CLayoutNode::CopyAttribute(ULONG id, IAttributeContainer* source) {
  if (!source) return 0;
  if (IsCoreString(id) || IsComputedString(id)) {
    AllocatorBlock<char16_t> text(source);
    source->GetString(id, text.Put());
    if (!text) return 0;
    std::u16string value(text.Get());
    text.Reset();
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
  return Forward::CopyAttribute(id, source);
}

