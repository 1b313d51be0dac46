#pragma once
// CSpanDistributor: assigns the folders and files of a data project that needs several discs
// to per-disc engine projects while the feature run copies the tree, splitting a file that
// does not fit over consecutive discs, or, with no split, moving it whole to the first disc
// with room. Each disc keeps free, beside the file blocks, the overhead share of every folder
// and file it takes (OverspanEstimate.h).
//
// Threads: everything runs on the layout's worker inside the feature run; no lock.
#include <memory>
#include <string>
#include <vector>

#include "engine/EngineLayoutTree.h"
#include "engine/EngineProject.h"
#include "framework/FeatureFlags.h"
#include "overspan/OverspanEstimate.h"
#include "runtime/InterfacePtr.h"
#include "runtime/SpanFileRecord.h"

// The highest disc number: labels and layout files carry two digits.
constexpr ULONG kSpanMaxDiscNumber = 99;

// What the distributor asks of its owner, the feature container.
struct ISpanHost {
  virtual ULONG SpanFeatureFlags() = 0;
  // The disc reserve G of the owning layout's last estimate.
  virtual ULONG SpanDiscReserve() = 0;
  // The next per-disc project: a clone of the layout's project with its settings, devices and
  // sinks, appended to the layout's per-disc list.
  virtual HRESULT CreateDiscProject(IProjectEngine** out) = 0;
  // An empty engine data project that holds a split file's last fragment.
  virtual HRESULT CreateScratchProject(IProjectEngine** out) = 0;
  // With cached sources: the fragment reads the cached copy of node's source.
  virtual HRESULT UseCachedSource(ILayoutNode* node, ILayoutNode* fragment) = 0;
  // With encipherment: the intermediate fragment gets its enciphered name and stream.
  virtual HRESULT SetCryptName(ILayoutNode* fragment, ULONG index) = 0;

 protected:
  ~ISpanHost() = default;
};

namespace overspan {

// One disc that may still take files.
struct SpanDiscRecord {
  InterfacePtr<IProjectEngine> project;
  InterfacePtr<IFileSystemObject> fileSystem;
  InterfacePtr<IFolderNode> root;
  ULONG freeBlocks = 0;
  double carry = 0.0;
  ULONG number = 0;
  bool used = false;  // it took a folder or file
};

}  // namespace overspan

// Folders from the disc's root (front) down to the folder being filled (back).
using SpanFolderStack = std::vector<InterfacePtr<IFolderNode>>;

class CSpanDistributor {
 public:
  // host and its layout project outlive the distributor; not owned.
  CSpanDistributor(ISpanHost* host, IProjectEngine* layoutProject);
  virtual ~CSpanDistributor() = default;
  CSpanDistributor(const CSpanDistributor&) = delete;
  CSpanDistributor& operator=(const CSpanDistributor&) = delete;

  // Starts a distribution onto firstProject (disc 1) for capacity blocks: the overhead share,
  // disc 1's label, the scratch project. BO_E_FOLDERNOTCREATED when an empty disc cannot take one block
  // beside the share.
  HRESULT SpanDistribute(IProjectEngine* firstProject, ULONG capacity);
  // Charges a folder that is about to be created on the stack's top folder's disc, moving the
  // stack onto a new disc when that one is nearly full.
  HRESULT SpanEnterFolder(SpanFolderStack& stack);
  // Places file (at index in its folder). When the file was split, or moved whole by the split
  // routine, *fragment is the node the run copies into the stack's top folder in the file's
  // place; its "File Fragment Number" is 0 for a file moved whole.
  HRESULT SpanFile(ILayoutNode* file, SpanFolderStack& stack, ILayoutNode** fragment, ULONG index);

  const std::vector<SpanFileRecord>& SpanRecords() const { return m_records; }
  std::vector<SpanFileRecord>& SpanRecords() { return m_records; }
  // The disc of the file placed last (its first segment for a split file).
  ULONG CurrentDisc() const { return m_currentDisc; }
  ULONG DiscCount() const { return m_discCounter; }
  const OverheadShare& Share() const { return m_share; }
  ULONG Capacity() const { return m_capacity; }

 private:
  using Disc = overspan::SpanDiscRecord;

  HRESULT SpanFileSplit(Disc* disc, ILayoutNode* file, SpanFolderStack& stack, ILayoutNode** fragment,
                        ULONGLONG size, ULONG index);
  HRESULT NewDisc(Disc*& disc, SpanFolderStack& stack);
  HRESULT OpenDisc(IProjectEngine* project, Disc** opened);
  HRESULT RebuildFolderPath(const Disc& disc, SpanFolderStack& stack);
  bool RemoveDisc(const Disc* disc);
  Disc* FindDiscByRoot(IFolderNode* root);
  void ChargeDisc(Disc& disc, ULONG blocks);
  HRESULT MakeLastFragment(ILayoutNode* file, ILayoutNode** fragment);
  static HRESULT PlaceFragment(ILayoutNode* fragment, ULONG offset, ULONGLONG size, ULONG number);
  // True when the disc counts as full: fewer free blocks than the base reserve, or than a
  // half a fresh disc's room on discs that small (else each folder would open a disc).
  bool NearlyFull(const Disc& disc) const { return disc.freeBlocks < m_fullBelow; }
  HRESULT SetDiscVolumeLabel(IFileSystemObject* fileSystem, ULONG number);
  // Blocks a segment of bytes takes on a disc, with the cipher head when enciphered.
  ULONGLONG ChargedBlocks(ULONGLONG bytes) const;

  ISpanHost* m_host;  // not owned: the feature container that owns this distributor
  ULONG m_capacity = 0;
  ULONG m_discRoom = 0;
  ULONG m_fullBelow = kSpanBaseReserve;
  std::vector<std::unique_ptr<Disc>> m_open;
  ULONG m_discCounter = 0;
  bool m_noSplit = false;
  ULONG m_features = 0;
  InterfacePtr<IProjectEngine> m_layoutProject;
  InterfacePtr<IFileSystemObject> m_layoutFileSystem;
  OverheadShare m_share;
  InterfacePtr<IProjectEngine> m_scratch;
  InterfacePtr<IFileSystemObject> m_scratchFileSystem;
  InterfacePtr<IFolderNode> m_scratchRoot;
  std::vector<SpanFileRecord> m_records;
  ULONG m_currentDisc = 0;
};
