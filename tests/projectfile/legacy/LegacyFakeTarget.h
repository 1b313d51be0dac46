/*
 * Lets a test run the legacy reader without an engine and look afterwards at what the reader asked
 * for. Node handles are plain FakeNode pointers: RootFolder gives the first, the Add calls hang
 * new nodes below a given handle, and the other node calls cast the handle back. The public
 * switches are set before a load to make certain calls fail or return null; the counters, lists
 * and containers are read after it. The target owns the whole tree, so a handle is good only until
 * its node is removed or the target is destroyed.
 */
#pragma once
// A small stand-in of the project the legacy reader fills: attribute containers for the
// layout, the file-system object, the boot object and each node, a node tree with names and
// source paths, and a record of the helper and persistence calls.
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "projectfile/LegacyProjectTarget.h"
#include "runtime/ReadAttribute.h"
#include "runtime/AttributeContainerConcreate.h"
#include "runtime/InterfacePtr.h"
#include "runtime/MakeObject.h"

namespace tmtest {

inline InterfacePtr<IAttributeContainer> NewContainer() {
  CAttributeContainerConcreate* raw = nullptr;
  MakeObject<CAttributeContainerConcreate>(&raw);
  InterfacePtr<IAttributeContainer> p;
  p.Attach(raw);
  return p;
}

// An attribute that can't be read gives an empty string, so a test can't tell a missing text from
// an empty one here.
inline std::u16string StringOf(IAttributeContainer* c, ULONG id) {
  return ReadString(c, id).value_or(u"");
}

struct FakeNode {
  bool folder = false;
  std::u16string longName, shortName, sourcePath;
  // Null for the root, which is why RemoveNode, which goes through the parent, must not be given
  // the root.
  FakeNode* parent = nullptr;  // non-owning
  // Held by pointer so that a node keeps its address when the vector grows; handles already given
  // to the reader depend on that.
  std::vector<std::unique_ptr<FakeNode>> children;
  InterfacePtr<IAttributeContainer> attributes = NewContainer();
  bool offline = false;
  legacy::FindData findData;
};

class FakeLegacyTarget : public legacy::ILegacyProjectTarget {
 public:
  InterfacePtr<IAttributeContainer> layout = NewContainer();
  InterfacePtr<IAttributeContainer> fileSystem = NewContainer();
  InterfacePtr<IAttributeContainer> boot = NewContainer();
  // Off makes BootInfo return null; the container itself still exists and can be inspected.
  bool hasBoot = true;
  // Off makes OpenFileSystem fail and FileSystem return null together, though RootFolder still
  // hands out the root.
  bool hasFileSystem = true;
  bool helperCreatable = true;
  bool persist = false;
  std::set<std::u16string> unreachableSources;  // AddSingleFile fails for these
  std::string workFolder;
  FakeNode root = FolderNode();

  // Counted separately so that a test can check that each helper created was also released; a
  // refused creation isn't counted.
  int helpersCreated = 0, helpersReleased = 0;
  std::vector<std::u16string> helperTexts;
  // Stays 99 until SelectFileSystem is called, so a call with kind 0 can be told from no call.
  ULONG fileSystemKind = 99;
  ULONG isoParameters[3] = {0, 0, 0};
  int persistLoads = 0;
  KflContainer loadedRoot;
  std::vector<std::u16string> removed;

  IAttributeContainer* Layout() override { return layout.Get(); }
  bool CreateSettingsHelper() override {
    if (!helperCreatable) return false;
    ++helpersCreated;
    return true;
  }
  void SettingsHelperText(const std::u16string& text, ULONG) override { helperTexts.push_back(text); }
  void ReleaseSettingsHelper() override { ++helpersReleased; }
  bool OpenFileSystem() override { return hasFileSystem; }
  IAttributeContainer* FileSystem() override { return hasFileSystem ? fileSystem.Get() : nullptr; }
  legacy::NodeHandle RootFolder() override { return &root; }
  HRESULT SelectFileSystem(ULONG kind) override {
    fileSystemKind = kind;
    return BO_OK;
  }
  HRESULT SetIsoParameters(ULONG a, ULONG b, ULONG c) override {
    isoParameters[0] = a;
    isoParameters[1] = b;
    isoParameters[2] = c;
    return BO_OK;
  }
  legacy::NodeHandle AddSingleFolder(legacy::NodeHandle parent, const std::u16string& l, const std::u16string& s) override {
    return Add(parent, true, l, s, {});
  }
  legacy::NodeHandle AddSingleFile(legacy::NodeHandle folder, const std::u16string& source, const std::u16string& l,
                                   const std::u16string& s) override {
    // Refuses before anything is added, so a failed call leaves the tree unchanged. The source
    // must match an entry in the set exactly.
    if (unreachableSources.count(source)) return nullptr;
    return Add(folder, false, l, s, source);
  }
  // Doesn't consult unreachableSources, so a source that AddSingleFile refused can still be added
  // here. Both names come from the find data, which is kept whole for the checks.
  legacy::NodeHandle AddOfflineFile(legacy::NodeHandle folder, const legacy::FindData& data,
                                    const std::u16string& source) override {
    FakeNode* node = Add(folder, false, data.longName, data.shortName, source);
    node->offline = true;
    node->findData = data;
    return node;
  }
  IAttributeContainer* NodeAttributes(legacy::NodeHandle node) override {
    return static_cast<FakeNode*>(node)->attributes.Get();
  }
  // Looks at direct children only and compares long names exactly, case included. Add doesn't
  // reject duplicates, and of two equal names the first one added wins.
  legacy::NodeHandle FindChild(legacy::NodeHandle folder, const std::u16string& name) override {
    for (auto& child : static_cast<FakeNode*>(folder)->children) {
      if (child->longName == name) return child.get();
    }
    return nullptr;
  }
  HRESULT RemoveNode(legacy::NodeHandle node) override {
    FakeNode* n = static_cast<FakeNode*>(node);
    // Recorded before the erase, because erasing destroys the node together with everything below
    // it.
    removed.push_back(n->longName);
    auto& siblings = n->parent->children;
    for (auto it = siblings.begin(); it != siblings.end(); ++it) {
      if (it->get() == n) {
        siblings.erase(it);
        // The erase has invalidated the iterator, so the loop must not go on to its increment.
        break;
      }
    }
    return BO_OK;
  }
  IAttributeContainer* BootInfo() override { return hasBoot ? boot.Get() : nullptr; }
  // An empty workFolder, the default, is reported as having none.
  std::optional<std::string> WorkFolder() override {
    if (workFolder.empty()) return std::nullopt;
    return workFolder;
  }
  bool HasPersistItem() override { return persist; }
  // Counts the call even when the record isn't a KflContainer; loadedRoot then keeps its former
  // value and the result is still BO_OK.
  HRESULT LoadRecords(IKflContainer* record) override {
    ++persistLoads;
    if (KflContainer* k = KflContainer::From(record)) loadedRoot = *k;
    return BO_OK;
  }

 private:
  // Exists because a FakeNode starts out as a file, and the root member needs the folder flag from
  // its initializer.
  static FakeNode FolderNode() {
    FakeNode node;
    node.folder = true;
    return node;
  }
  // Common end of the three Add calls. The parent must not be null, as the new node is appended
  // through it.
  FakeNode* Add(legacy::NodeHandle parent, bool folder, const std::u16string& l, const std::u16string& s,
                const std::u16string& source) {
    auto node = std::make_unique<FakeNode>();
    node->folder = folder;
    node->longName = l;
    node->shortName = s;
    node->sourcePath = source;
    node->parent = static_cast<FakeNode*>(parent);
    // Taken before the move, which leaves node empty; the parent owns the new node from then on
    // and the caller gets only this bare pointer.
    FakeNode* raw = node.get();
    node->parent->children.push_back(std::move(node));
    return raw;
  }
};

}  // namespace tmtest
