#pragma once
// CLayoutNode: a file or folder node of an engine layout tree, in two parts.
//
// Attributes (LayoutNodeValues, LayoutNodeAttributes.cpp): a node keeps its core values (names,
// source, size, time, file attributes) as members and answers them as attributes; every other
// attribute goes to a store made on first write (a node without one reads as an empty store),
// so a tree of a million nodes stays small. Those calls are the one forwarding list
// (CForwardAttributes) over that store. Computed attributes ("Number of nodes in folder",
// "Node Type", "Node Level in Layout Tree", the layout path names) are made from the current
// tree whenever they are read; setting them changes nothing.
//
// Tree (LayoutNode.cpp): the parent, the children (each held by a counted pointer, the size of
// a raw one), the position among them, the name index of the tree, the adds (from the disk or,
// in one fill, from a find-data record), removal, moves and copies.
//
// Threads: any. Every node of a tree shares the tree's recursive lock (LayoutTree::lock); each
// method takes it. Nodes never call out of the tree while holding it, except to the tree's
// owner (the file-system object), whose checks take no other lock than its own store's. The
// store of further attributes is made under the tree lock, never replaced, and guards its
// values with its own lock.
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "NodeNameIndex.h"
#include "engine/EngineLayoutTree.h"
#include "runtime/AttributeForwarder.h"
#include "runtime/AttributeStore.h"
#include "runtime/InterfacePtr.h"
#include "runtime/Object.h"

class CLayoutNode;

// What the tree asks of the object that owns it.
class ILayoutTreeOwner {
 public:
  virtual bool DupChecking() = 0;
  virtual bool NameChecking() = 0;
  virtual bool NameIsValid(const std::u16string& name) = 0;
  virtual bool FileIsFilteredOut(const std::u16string& name, DWORD attributes, ULONGLONG size) = 0;
  virtual ULONG DisplayNameAttribute() = 0;
  virtual IFileSystemObject* FileSystem() = 0;  // not AddRef'd

 protected:
  ~ILayoutTreeOwner() = default;
};

// State shared by all nodes of one tree.
struct LayoutTree {
  std::recursive_mutex lock;
  ULONG files = 0;    // live, the root not counted
  ULONG folders = 0;  // live, the root not counted
  // Children by (parent, folded name): finding a name costs the same in any folder size.
  NodeNameIndex longNames;
  NodeNameIndex shortNames;
  ILayoutTreeOwner* owner = nullptr;  // not owned; cleared when the owner goes
  // Set while the root's release takes the whole tree down: the index was emptied at once, so
  // the nodes going with it leave it as they are, until one node is found to outlive the
  // release (outlived; from then on names leave the index one by one). See ~CLayoutNode.
  bool tearingDown = false;
  bool outlived = false;
};
using LayoutTreePtr = std::shared_ptr<LayoutTree>;

// The attribute part of a node: its core values beside the names, and the store of every
// further attribute.
struct LayoutNodeValues {
  std::u16string source;  // "Long Path Name" of a file
  ULONGLONG size = 0;
  ULONGLONG time = 0;
  DWORD attributes = 0;
  bool offline = false;  // added from a find-data record: no source to read
  std::unique_ptr<AttributeStore> extra;

  // Attributes, time and size from a find-data record; the node is offline.
  void FillFrom(const EngineFindData& data);
  // The core values and every stored attribute of other, each by the type it is held under
  // (ids carried as pointers stay pointers). 2 when the store cannot be made.
  HRESULT CopyFrom(const LayoutNodeValues& other);
};

class CLayoutNode : public CForwardAttributes<CLayoutNode, CObject<CLayoutNode, IFolderNode>> {
  using Forward = CForwardAttributes<CLayoutNode, CObject<CLayoutNode, IFolderNode>>;

 public:
  static constexpr const char16_t* kClassName = u"CLayoutNode";

  CLayoutNode(LayoutTreePtr tree, bool folder);
  ~CLayoutNode() override;

  // A new root folder of a new tree, AddRef'd.
  static CLayoutNode* CreateRoot(ILayoutTreeOwner* owner);
  // Detaches every node of the tree from its owner (the owner is going away).
  static void ReleaseOwner(const LayoutTreePtr& tree);

  HRESULT InternalQueryInterface(REFIID iid, void** out) override;

  bool IsFolder() const { return m_folder; }
  bool IsOffline() const { return m_values.offline; }
  const LayoutTreePtr& Tree() const { return m_tree; }
  // Node values for walks inside the engine; the tree lock must be held.
  const std::u16string& LongName() const { return m_longName; }
  const std::u16string& Source() const { return m_values.source; }
  const std::vector<InterfacePtr<CLayoutNode>>& Children() const { return m_children; }

  // The store the forwarded attribute methods read (an empty one while the node has none)
  // and write (made on first use; null when memory runs out).
  IAttributeContainer* ReadTarget();
  IAttributeContainer* WriteTarget();

  // ISharedAllocator
  void* Alloc(ULONG bytes) override;
  HRESULT Free(void* p) override;
  // IAttributeContainer: the core and computed values; the rest is forwarded to the store.
  ULONG GetAttributeCount() override;
  HRESULT GetAttributeByIndex(ULONG index, ULONG* id, ULONG* type) override;
  ULONG GetLong(ULONG id) override;
  HRESULT SetLong(ULONG id, ULONG value) override;
  HRESULT GetString(ULONG id, char16_t** text) override;
  HRESULT SetString(ULONG id, const char16_t* text) override;
  HRESULT SetLongLong(ULONG id, ULONGLONG value) override;
  ULONGLONG GetLongLong(ULONG id) override;
  HRESULT Clear() override;
  ULONG CopyAttribute(ULONG id, IAttributeContainer* source) override;
  // ILayoutNode
  HRESULT GetParent(IFolderNode** parent) override;
  HRESULT GetFileSystem(IFileSystemObject** fileSystem) override;
  HRESULT GetIndexInParent(ULONG* index) override;
  HRESULT Remove() override;
  HRESULT Move(IFolderNode* folder) override;
  // IFolderNode
  HRESULT RemoveAllChildren() override;
  HRESULT Prepare() override;
  ULONG ChildExists(const char16_t* name) override;
  HRESULT FindChild(ULONG attributeId, const char16_t* name, ILayoutNode** child) override;
  HRESULT FindChildByPath(const char16_t* path, ILayoutNode** child) override;
  HRESULT GetSubtreeCounts(ULONG* files, ULONG* folders) override;
  HRESULT GetChildIndex(ILayoutNode* child, ULONG* index) override;
  HRESULT AddSingleFile(const char16_t* sourcePath, const char16_t* longName, const char16_t* shortName,
                        ILayoutNode** file) override;
  HRESULT AddSingleFolder(const char16_t* longName, const char16_t* shortName, IFolderNode** folder) override;
  HRESULT RemoveChild(ULONG index) override;
  HRESULT GetSubtreeSize(ULONGLONG* bytes) override;
  HRESULT SortChildren() override;
  HRESULT AddExistingNode(ILayoutNode* node, ILayoutNode** copy) override;
  HRESULT GetChild(ULONG index, ILayoutNode** child) override;
  HRESULT EnumChildren(ULONG first, ULONG capacity, LayoutChildEntry* entries, ULONG* count) override;

 private:
  using Guard = std::lock_guard<std::recursive_mutex>;

  // The core attributes this node lists before its stored ones.
  struct CoreEntry {
    ULONG id;
    ULONG type;
  };
  size_t CoreEntries(CoreEntry* entries) const;
  static CLayoutNode* FromInterface(IBoUnknown* node);  // null for another class's object

  // Tree changes; the tree lock is held.
  CLayoutNode* FindByName(const std::u16string& name, bool shortName) const;
  void IndexName(bool shortName);
  void UnindexName(bool shortName);
  // Enters the names below this node into the tree's index again (a node that outlives the
  // tree's release keeps its own children findable).
  void ReindexSubtree();
  void Attach(InterfacePtr<CLayoutNode> child);  // appends child, whose reference the tree keeps
  InterfacePtr<CLayoutNode> Detach(ULONG index);  // hands back the parent's reference
  void CountSubtree(int sign);
  HRESULT CheckNewName(const std::u16string& name) const;
  HRESULT Rename(bool shortName, std::u16string name);
  HRESULT CopyInto(CLayoutNode* target, InterfacePtr<CLayoutNode>* copy) const;
  // The one fill from a find-data record: attributes, times, size and names.
  void FillFromFindData(const EngineFindData& data);
  std::u16string LayoutPath(bool shortNames) const;
  ULONG Level() const;
  bool IsInSubtreeOf(const CLayoutNode* folder) const;

  LayoutTreePtr m_tree;
  CLayoutNode* m_parent = nullptr;  // not owned: the parent holds this node
  std::u16string m_longName;
  std::u16string m_shortName;
  LayoutNodeValues m_values;
  ULONG m_index = 0;  // position among the parent's children
  bool m_folder;
  bool m_root = false;
  std::vector<InterfacePtr<CLayoutNode>> m_children;
};

// The children are held by counted pointers of a raw pointer's size, so a tree of a million
// nodes costs no more than with raw ones.
static_assert(sizeof(InterfacePtr<CLayoutNode>) == sizeof(CLayoutNode*));
