// The span distributor: discs opened in turn, each charged for what it takes, files split at
// block boundaries over as many discs as they need.
#include "overspan/SpanDistributor.h"

#include <algorithm>
#include <optional>

#include "runtime/AttributeIds.h"
#include "runtime/CheckFailure.h"
#include "runtime/Log.h"
#include "runtime/OrvathHelper.h"
#include "runtime/ReadAttribute.h"
#include "runtime/ResultCodes.h"
#include "runtime/Units.h"

namespace {
// Assigns files and folders to discs by keeping a count of free blocks per open disc.
// SpanDistribute has to run first: it fixes the flags, the overhead share and the room of a fresh
// disc, opens disc 1 and makes the scratch project. After that SpanEnterFolder and SpanFile charge
// a disc in m_open or have NewDisc open another, which also rebuilds the caller's folder stack
// there. A file that fits nowhere whole goes to SpanFileSplit, which puts all but the last segment
// straight onto discs and returns the last one from the scratch project.
constexpr char kSource[] = "OverSpan\\span";

// Writes *fileSystem only when every step succeeded, and Detach hands that reference to the
// caller. Pass a null root when the root folder is not needed; otherwise a missing root is an
// error.
HRESULT FileSystemOf(IProjectEngine* project, IFileSystemObject** fileSystem, IFolderNode** root) {
  InterfacePtr<IBoUnknown> object;
  InterfacePtr<IFileSystemObject> found;
  HRESULT hr = project ? project->GetEngineObject(object.Put()) : BO_E_INVALIDARG;
  if (hr == BO_OK) hr = found.QueryFrom(object);
  if (hr == BO_OK && root) hr = found->GetRootFolder(root);
  if (hr == BO_OK && root && !*root) hr = BO_E_NOTFOUND;
  if (hr == BO_OK) *fileSystem = found.Detach();
  return hr;
}

ULONGLONG BlocksOf(ULONGLONG bytes) { return (bytes + kDataBlockBytes - 1) / kDataBlockBytes; }
}  // namespace

CSpanDistributor::CSpanDistributor(ISpanHost* host, IProjectEngine* layoutProject)
    : m_host(host), m_layoutProject(layoutProject) {
  // A failure here shows up later: m_layoutFileSystem stays null and SpanDistribute answers
  // BO_E_INVALIDARG.
  if (m_layoutProject) FileSystemOf(m_layoutProject.Get(), m_layoutFileSystem.Put(), nullptr);
}

ULONGLONG CSpanDistributor::ChargedBlocks(ULONGLONG bytes) const {
  // The cipher head is added before rounding up, so it can share the last data block. An empty
  // file takes no block in the clear but at least one when enciphered.
  return BlocksOf(bytes + ((m_features & kFeatureEncrypt) ? kEncipheredGrowthBytes : 0));
}

HRESULT CSpanDistributor::SpanDistribute(IProjectEngine* firstProject, ULONG capacity) {
  if (!m_host || !firstProject || !m_layoutFileSystem) {
    LogCheckFailure(kSource);
    return BO_E_INVALIDARG;
  }
  m_features = m_host->SpanFeatureFlags();
  m_noSplit = (m_features & kFeatureNoSplit) != 0;
  m_capacity = capacity;
  InterfacePtr<IAttributeContainer> project;
  project.QueryFrom(m_layoutProject);
  m_share = ComputeOverheadShare(project.Get(), m_layoutFileSystem.Get());
  m_discRoom = SpanDiscRoom(capacity, m_host->SpanDiscReserve());
  // An empty disc that cannot take one block beside the share would open discs for ever.
  if (m_discRoom <= m_share.blocks) return BO_E_FOLDERNOTCREATED;
  // With room for 100000 blocks the limit is 2560, with 3000 it is 1500. It never exceeds half the
  // room, so a fresh disc is not nearly full.
  m_fullBelow = std::min<ULONG>(kSpanBaseReserve, m_discRoom / 2);
  m_open.clear();
  m_records.clear();
  m_discCounter = 0;
  m_currentDisc = 0;
  Disc* first = nullptr;
  if (HRESULT hr = OpenDisc(firstProject, &first); hr != BO_OK) return hr;
  m_currentDisc = first->number;
  m_scratch.Release();
  m_scratchFileSystem.Release();
  m_scratchRoot.Release();
  HRESULT hr = m_host->CreateScratchProject(m_scratch.Put());
  if (hr == BO_OK && !m_scratch) hr = BO_E_NOTCREATED;
  if (hr == BO_OK) hr = FileSystemOf(m_scratch.Get(), m_scratchFileSystem.Put(), m_scratchRoot.Put());
  if (hr != BO_OK) LogCheckFailure(kSource);
  return hr;
}

HRESULT CSpanDistributor::OpenDisc(IProjectEngine* project, Disc** opened) {
  auto disc = std::make_unique<Disc>();
  disc->project.Assign(project);
  if (HRESULT hr = FileSystemOf(project, disc->fileSystem.Put(), disc->root.Put()); hr != BO_OK) {
    LogCheckFailure(kSource);
    return hr;
  }
  disc->number = m_discCounter + 1;
  if (HRESULT hr = SetDiscVolumeLabel(disc->fileSystem.Get(), disc->number); hr != BO_OK) return hr;
  disc->freeBlocks = m_discRoom;
  // The counter moves only after the file system and label succeeded, so a failed disc uses up no
  // number.
  m_discCounter = disc->number;
  *opened = disc.get();
  // The record lives on the heap, so *opened stays valid when the vector grows, until RemoveDisc
  // erases the record.
  m_open.push_back(std::move(disc));
  return BO_OK;
}

HRESULT CSpanDistributor::SetDiscVolumeLabel(IFileSystemObject* fileSystem, ULONG number) {
  const std::u16string label = ReadString(m_layoutFileSystem.Get(), ATTR_VOLUME_LABEL).value_or(u"");
  return SetNumberedVolumeLabel(fileSystem, number, label);
}

// Takes the blocks plus one node's overhead share, stopping at 0. The fraction collects in carry:
// with a share of 2 blocks and 0.4, three files of 10 blocks take a disc from 1000 to 988, 976 and
// then 963, as carry reaches 1.2 on the third and costs one more block.
void CSpanDistributor::ChargeDisc(Disc& disc, ULONG blocks) {
  const ULONGLONG charge = ULONGLONG(m_share.blocks) + blocks;
  disc.freeBlocks = disc.freeBlocks > charge ? ULONG(disc.freeBlocks - charge) : 0;
  disc.carry += m_share.fraction;
  if (disc.carry >= 1.0) {
    if (disc.freeBlocks > 1) --disc.freeBlocks;
    disc.carry -= 1.0;
  }
  disc.used = true;
}

// Finds the disc a folder stack belongs to by the identity of its front folder. The result is null
// once that disc has been removed from m_open.
CSpanDistributor::Disc* CSpanDistributor::FindDiscByRoot(IFolderNode* root) {
  for (auto& disc : m_open)
    if (disc->root.Get() == root) return disc.get();
  return nullptr;
}

// Erasing destroys the record, so disc must not be used afterwards. The scan reads disc->project,
// so disc must not be null.
bool CSpanDistributor::RemoveDisc(const Disc* disc) {
  auto found = std::find_if(m_open.begin(), m_open.end(), [disc](const auto& open) {
    return open.get() == disc || open->project.Get() == disc->project.Get();
  });
  if (found == m_open.end()) return false;
  m_open.erase(found);
  return true;
}

// Closes the disc passed in for good and replaces it with a new one; a null disc leaves the other
// open discs available. The caller's stack then points into the new disc.
HRESULT CSpanDistributor::NewDisc(Disc*& disc, SpanFolderStack& stack) {
  if (disc) {
    RemoveDisc(disc);
    disc = nullptr;
  }
  // Labels and layout files number discs with two digits.
  if (m_discCounter >= kSpanMaxDiscNumber) return BO_E_FOLDERNOTCREATED;
  InterfacePtr<IProjectEngine> project;
  HRESULT hr = m_host->CreateDiscProject(project.Put());
  if (hr == BO_OK && !project) hr = BO_E_NOTCREATED;
  if (hr == BO_OK) hr = OpenDisc(project.Get(), &disc);
  if (hr == BO_OK) hr = RebuildFolderPath(*disc, stack);
  if (hr != BO_OK) LogCheckFailure(kSource);
  return hr;
}

// Recreates the stack's folders below the disc's root by name, reusing those already there. The
// new stack is built aside, so a failure leaves the caller's stack as it was.
HRESULT CSpanDistributor::RebuildFolderPath(const Disc& disc, SpanFolderStack& stack) {
  if (!stack.empty() && stack.front().Get() == disc.root.Get()) return BO_OK;
  SpanFolderStack rebuilt;
  rebuilt.push_back(disc.root);
  for (size_t i = 1; i < stack.size(); ++i) {
    const std::u16string name = ReadString(stack[i].Get(), ATTR_LONG_NAME).value_or(u"");
    const std::u16string shortName = ReadString(stack[i].Get(), ATTR_SHORT_NAME).value_or(u"");
    InterfacePtr<ILayoutNode> child;
    InterfacePtr<IFolderNode> folder;
    if (rebuilt.back()->FindChild(ATTR_LONG_NAME, name.c_str(), child.Put()) == BO_OK && child) {
      // A file of the folder's name in the way cannot take the folder's contents.
      if (folder.QueryFrom(child) != BO_OK) return BO_E_FOLDERNOTCREATED;
    } else if (HRESULT hr = rebuilt.back()->AddSingleFolder(name.c_str(), shortName.c_str(), folder.Put());
               hr != BO_OK || !folder) {
      return hr != BO_OK ? hr : BO_E_NOTCREATED;
    }
    rebuilt.push_back(std::move(folder));
  }
  stack = std::move(rebuilt);
  return BO_OK;
}

HRESULT CSpanDistributor::SpanEnterFolder(SpanFolderStack& stack) {
  if (stack.empty()) return BO_E_INVALIDARG;
  Disc* disc = FindDiscByRoot(stack.front().Get());
  if (!disc || NearlyFull(*disc)) {
    if (HRESULT hr = NewDisc(disc, stack); hr != BO_OK) return hr;
  }
  // A folder has no data blocks and costs only the overhead share.
  ChargeDisc(*disc, 0);
  return BO_OK;
}

HRESULT CSpanDistributor::SpanFile(ILayoutNode* file, SpanFolderStack& stack, ILayoutNode** fragment, ULONG index) {
  if (!file || !fragment || stack.empty()) return BO_E_INVALIDARG;
  *fragment = nullptr;
  const ULONGLONG size = file->GetLongLong(ATTR_FILE_SIZE_IN_BYTES_64_BIT);
  const ULONGLONG blocks = ChargedBlocks(size);
  const ULONGLONG need = blocks + m_share.blocks;
  // Ends as the last disc examined, where a split begins, or null when that disc was removed or
  // none is open.
  Disc* tried = nullptr;
  for (size_t i = 0; i < m_open.size();) {
    Disc* disc = m_open[i].get();
    tried = disc;
    if (disc->freeBlocks >= need) {
      ChargeDisc(*disc, ULONG(blocks));
      m_currentDisc = disc->number;
      if (!m_noSplit) return BO_OK;
      // Without splitting, the fit may be on an earlier disc than the one the stack is on, so the
      // stack has to move there.
      if (HRESULT hr = RebuildFolderPath(*disc, stack); hr != BO_OK) return hr;
      if (NearlyFull(*disc)) RemoveDisc(disc);
      return BO_OK;
    }
    if (m_noSplit && NearlyFull(*disc)) {
      RemoveDisc(disc);
      tried = nullptr;
      // The erase moved the next disc to index i, so i must not advance.
      continue;
    }
    ++i;
  }
  // No split: a file an empty disc can hold goes whole onto a new one, charged like any other.
  if (m_noSplit && need <= m_discRoom) {
    // Starting from null keeps the other discs open for smaller files that follow.
    Disc* disc = nullptr;
    if (HRESULT hr = NewDisc(disc, stack); hr != BO_OK) return hr;
    ChargeDisc(*disc, ULONG(blocks));
    m_currentDisc = disc->number;
    if (NearlyFull(*disc)) RemoveDisc(disc);
    return BO_OK;
  }
  // Even with no split, a file too large for an empty disc ends up here and is cut.
  return SpanFileSplit(tried, file, stack, fragment, size, index);
}

HRESULT CSpanDistributor::SpanFileSplit(Disc* disc, ILayoutNode* file, SpanFolderStack& stack, ILayoutNode** fragment,
                                        ULONGLONG size, ULONG index) {
  const std::u16string name = ReadString(file, ATTR_LONG_NAME).value_or(u"");
  LogLevel2(u"SpanFile_Split()\n");
  LogLevel2(u"file name: %s, file size: %I64x.\n", name, size);
  HRESULT hr = (!disc || NearlyFull(*disc)) ? NewDisc(disc, stack) : RebuildFolderPath(*disc, stack);
  if (hr != BO_OK) return hr;
  m_currentDisc = disc->number;
  if (size == 0) return BO_OK;

  // An enciphered segment carries its own stream head: one block more than its data.
  const ULONG head = (m_features & kFeatureEncrypt) ? ULONG(BlocksOf(kEncipheredGrowthBytes)) : 0;
  // Stays empty until the first cut, which is how the code below tells a split file from one moved
  // whole.
  std::optional<SpanFileRecord> record;
  ULONG offset = 0;
  for (;;) {
    const ULONG room = disc->freeBlocks > m_share.blocks ? disc->freeBlocks - m_share.blocks : 0;
    if (ChargedBlocks(size) <= room) break;
    if (room <= head) {
      // Nothing of the file fits here: a disc that holds something is full, an empty one too small.
      if (!disc->used) return BO_E_FOLDERNOTCREATED;
      if (hr = NewDisc(disc, stack); hr != BO_OK) return hr;
      // Until something is cut, the file's first segment moves along with the disc.
      if (!record) m_currentDisc = disc->number;
      continue;
    }
    // Cuts whole blocks so that offsets stay in blocks. With 1000 free, a share of 2 and a head of
    // 1, room is 998 and data 997; charging room plus the share then brings the disc to 0.
    const ULONG data = room - head;
    const ULONGLONG bytes = ULONGLONG(data) * kDataBlockBytes;
    ChargeDisc(*disc, room);
    LogLevel2(u"split file segment size: %I64x (%I64x blks), offset: %I64x blks.\n", bytes, ULONGLONG(data),
              ULONGLONG(offset));
    if (!record) {
      record.emplace();
      record->sourceName = ReadString(file, ATTR_ORIGINAL_SOURCE_NAME).value_or(u"");
      record->sourcePath = ReadString(file, ATTR_LONG_PATH_NAME).value_or(u"");
      record->targetName = name;
      InterfacePtr<IFolderNode> parent;
      if (file->GetParent(parent.Put()) == BO_OK && parent)
        record->layoutPath = ReadString(parent.Get(), ATTR_LONG_LAYOUT_PATH_NAME).value_or(u"");
      record->firstDisc = disc->number;
    }
    record->segmentSizes.push_back(bytes);
    ++record->segmentCount;
    InterfacePtr<ILayoutNode> segment;
    hr = stack.back()->AddExistingNode(file, segment.Put());
    if (hr == BO_OK && !segment) hr = BO_E_NOTCREATED;
    if (hr == BO_OK) hr = PlaceFragment(segment.Get(), offset, bytes, record->segmentCount);
    if (hr == BO_OK && (m_features & kFeatureCachedSources)) hr = m_host->UseCachedSource(file, segment.Get());
    if (hr == BO_OK && (m_features & kFeatureEncrypt)) hr = m_host->SetCryptName(segment.Get(), index);
    // Has to follow the placing of the segment, because it moves the stack to the next disc.
    if (hr == BO_OK) hr = NewDisc(disc, stack);
    if (hr != BO_OK) return hr;
    // Cannot wrap or reach 0: a rest that fitted in data blocks plus its head would have left the
    // loop above.
    size -= bytes;
    offset += data;
  }
  if (record) {
    record->segmentSizes.push_back(size);
    ++record->segmentCount;
    // Each cut opens exactly one further disc, so the numbers are consecutive: 4 segments from
    // disc 3 end on disc 6.
    record->lastDisc = record->firstDisc + record->segmentCount - 1;
  }
  if (hr = MakeLastFragment(file, fragment); hr != BO_OK) {
    LogCheckFailure(kSource);
    return hr;
  }
  if (hr = PlaceFragment(*fragment, offset, size, record ? record->segmentCount : 0); hr != BO_OK) return hr;
  ChargeDisc(*disc, ULONG(ChargedBlocks(size)));
  LogLevel2(u"split file segment size: %I64x (%I64x blks), offset: %I64x blks.\n\n", size, BlocksOf(size),
            ULONGLONG(offset));
  // Stored only at the end, so a split that fails leaves no record.
  if (record) m_records.push_back(std::move(*record));
  return BO_OK;
}

HRESULT CSpanDistributor::MakeLastFragment(ILayoutNode* file, ILayoutNode** fragment) {
  if (!m_scratchRoot) return BO_E_NOTREADY;
  // The scratch root holds one fragment at a time, so the one returned earlier must be copied
  // before the next split.
  HRESULT hr = m_scratchRoot->RemoveAllChildren();
  if (hr == BO_OK) hr = m_scratchRoot->AddExistingNode(file, fragment);
  if (hr == BO_OK && !*fragment) hr = BO_E_NOTCREATED;
  return hr;
}

HRESULT CSpanDistributor::PlaceFragment(ILayoutNode* fragment, ULONG offset, ULONGLONG size, ULONG number) {
  HRESULT hr = fragment->SetLong(ATTR_ADDRESS_IN_BLOCKS, offset);
  if (hr == BO_OK) hr = fragment->SetLongLong(ATTR_FILE_SIZE_IN_BYTES_64_BIT, size);
  if (hr == BO_OK) hr = fragment->SetLong(ATTR_FILE_FRAGMENT_NUMBER, number);
  return hr;
}
