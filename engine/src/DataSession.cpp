/*
 * Plans one data session and writes it to the project's first target device. Prepare reads the
 * medium, copies the layout tree into an iso::Node tree, checks it, and gives the file system and
 * then each new file its blocks. Write streams the files to those blocks, then writes the file
 * system and commits. The two halves share the plan in DataSession, where each SessionFile points
 * at its node in m_root, so the tree's vectors must not reallocate or be copied between them. The
 * snapshot and the estimate hold the layout tree's lock only while they copy from it.
 */
#include "DataSession.h"

#include <algorithm>
#include <cstring>
#include <optional>

#include "FaultInjection.h"
#include "FileSystemObject.h"
#include "SessionImage.h"
#include "WritableMedium.h"
#include "platform/Clock.h"
#include "platform/FileApi.h"
#include "platform/Volumes.h"
#include "runtime/AllocatorBlock.h"
#include "runtime/AttributeIds.h"
#include "runtime/ReadAttribute.h"
#include "runtime/ResultCodes.h"

namespace {

constexpr size_t kChunkBlocks = 512;  // 1 MiB per read and write

}  // namespace

HRESULT IsoRefusalCode(iso::Refusal refusal) {
  switch (refusal) {
    case iso::Refusal::None: return BO_OK;
    case iso::Refusal::FileTooLarge: return ENGINE_E_FILE_TOO_LARGE;
    case iso::Refusal::TooManyFolders: return ENGINE_E_TOO_MANY_FOLDERS;
    case iso::Refusal::NameTooLong: return ENGINE_E_NAME_TOO_LONG;
    case iso::Refusal::NameBeyondUcs2: return ENGINE_E_NAME_NOT_UCS2;
    case iso::Refusal::TooDeep: return ENGINE_E_TOO_DEEP;
  }
  // Reached only by a value that is none of the enumerators above.
  return BO_E_INVALIDARG;
}

namespace {

// The 16-byte extent record: 64-bit length, 32-bit first block, 32-bit 0.
bool ReadExtent(CLayoutNode* node, uint64_t* length, uint32_t* start) {
  // Only the first 12 bytes of the record are needed, so a shorter one counts as absent and the
  // last field is not read. The fields are copied with memcpy because the byte buffer need not be
  // aligned for them.
  AllocatorBlock<BYTE> data(node);
  ULONG size = 0;
  bool found = node->GetData(ATTR_FILE_AND_FOLDER_EXTENT_ARRAY, data.Put(), &size) == BO_OK && data && size >= 12;
  if (found) {
    std::memcpy(length, data.Get(), 8);
    std::memcpy(start, data.Get() + 8, 4);
  }
  // Without a usable record, a file marked as lying at a fixed block supplies its start and size
  // from separate attributes. When neither source exists, the outputs stay untouched and the
  // result is false.
  if (!found && node->GetBool(ATTR_FILE_AT_FIXED_LBN)) {
    *start = node->GetLong(ATTR_FILE_FOLDER_AT_LBN);
    *length = node->GetLongLong(ATTR_FILE_SIZE_IN_BYTES_64_BIT);
    found = true;
  }
  return found;
}

// What the recursion carries unchanged from folder to folder. A commonTime of 0 means that each
// node keeps its own time.
struct Walk {
  SnapshotMode mode;
  std::vector<SessionFile>* files;
  std::u16string* where;
  uint64_t commonTime = 0;
};

// Copies one folder depth first, so *files ends up in tree order. The first error stops the whole
// walk and leaves the tree and the list partly filled.
HRESULT TakeFolder(Walk& walk, CLayoutNode* folder, iso::Node* into, const std::u16string& path) {
  // The recursion and SessionFile::node keep pointers to elements of this vector, and a
  // reallocation would leave them dangling. The child count is an upper bound, since deleted nodes
  // are skipped below.
  into->children.reserve(folder->Children().size());
  for (const auto& held : folder->Children()) {
    CLayoutNode* child = held.Get();
    // Skipping a folder here drops everything beneath it as well.
    if (child->GetBool(ATTR_NODE_IS_TEMPORARILY_DELETED)) continue;
    iso::Node node;
    node.name = child->LongName();
    node.folder = child->IsFolder();
    node.hidden = (child->GetLong(ATTR_ATTRIBUTES) & plat::FILE_ATTRIBUTE_HIDDEN) != 0;
    node.fileTime = walk.commonTime ? walk.commonTime : child->GetLongLong(ATTR_FILETIME_64_BIT);
    std::u16string childPath = path + u"\\" + node.name;
    into->children.push_back(std::move(node));
    iso::Node& added = into->children.back();  // reserved: stays where it is
    if (added.folder) {
      HRESULT hr = TakeFolder(walk, child, &added, childPath);
      if (hr != BO_OK) return hr;
      continue;
    }
    added.size = child->GetLongLong(ATTR_FILE_SIZE_IN_BYTES_64_BIT);
    uint64_t length = 0;
    uint32_t start = 0;
    // In Extents mode every file must already have an extent, so none reaches *files. In Sources
    // mode only imported files take this path, and the length in their extent replaces the size
    // attribute read above.
    bool imported = walk.mode == SnapshotMode::Extents || child->GetBool(ATTR_FILE_IS_IMPORTED);
    if (imported) {
      if (!ReadExtent(child, &length, &start)) {
        if (walk.where) *walk.where = childPath;
        return ENGINE_E_NO_EXTENT;
      }
      added.size = length;
      added.extent = start;
      continue;
    }
    SessionFile file;
    file.source = child->Source();
    void* stream = nullptr;
    // A stream takes precedence over the source path, and no fragment offset is computed for it.
    // For a fragment read from its source, an address of 100 blocks gives byte offset 204,800.
    child->GetPtr(ATTR_DATA_STREAM_POINTER, &stream);
    file.stream.Assign(static_cast<IDataStream*>(stream));
    // A fragment of a split file is its source's bytes from "Address in Blocks" on.
    if (!stream && child->GetLong(ATTR_FILE_FRAGMENT_NUMBER) != 0)
      file.offset = uint64_t{child->GetLong(ATTR_ADDRESS_IN_BLOCKS)} * kDataBlockBytes;
    file.layoutNode.Assign(child);
    file.node = &added;
    walk.files->push_back(std::move(file));
  }
  return BO_OK;
}

}  // namespace

namespace {

// The names and kinds of the tree, all the estimate needs.
void TakeNames(CLayoutNode* folder, iso::Node* into) {
  // Unlike TakeFolder, this also counts nodes flagged as temporarily deleted.
  into->children.reserve(folder->Children().size());
  for (const auto& held : folder->Children()) {
    iso::Node node;
    node.name = held->LongName();
    node.folder = held->IsFolder();
    into->children.push_back(std::move(node));
    if (held->IsFolder()) TakeNames(held.Get(), &into->children.back());
  }
}

}  // namespace

// The lock covers only the copying of names; the estimate then works on the private copy.
ULONG EstimateFileSystemBlocks(CLayoutNode* root, int isoLevel, uint32_t spareEntries) {
  iso::Node tree;
  tree.folder = true;
  {
    std::lock_guard<std::recursive_mutex> guard(root->Tree()->lock);
    TakeNames(root, &tree);
  }
  return iso::EstimateBlocks(tree, isoLevel, spareEntries);
}

// The entries of *files point into *root, so the two must be kept together, and *root must not be
// copied in place of the original. After a failure neither holds a complete snapshot.
HRESULT SnapshotTree(CFileSystemObject* fileSystem, SnapshotMode mode, iso::Node* root,
                     std::vector<SessionFile>* files, std::u16string* where) {
  if (!fileSystem || !root || !files) return BO_E_INVALIDARG;
  *root = iso::Node{};
  root->folder = true;
  files->clear();
  Walk walk{mode, files, where};
  BOOL same = 0;
  ULONGLONG common = 0;
  if (fileSystem->GetCommonFileTime(&same, &common) == BO_OK && same) walk.commonTime = common;
  CLayoutNode* top = fileSystem->Root();
  std::lock_guard<std::recursive_mutex> guard(top->Tree()->lock);
  return TakeFolder(walk, top, root, u"");
}

// Each missing link (no project, no device collection, no device, no drive letter) gives 0, which
// ReadTargetMedium turns into BO_E_NOTREADY.
char16_t TargetLetter(IAttributeContainer* project) {
  if (!project) return 0;
  InterfacePtr<IDeviceCollection> devices;
  if (project->GetInterface(IDeviceCollection::kIid, 0, devices.PutVoid()) != BO_OK || !devices) return 0;
  InterfacePtr<IDevice> device;
  if (devices->GetLong(ATTR_DEVICE_COUNT) == 0 || devices->GetItem(0, device.Put()) != BO_OK || !device) return 0;
  auto text = ReadString(device.Get(), ATTR_DRIVE_LETTER);
  return text && !text->empty() ? (*text)[0] : 0;
}

HRESULT ReadTargetMedium(IAttributeContainer* project, IProgress* progress, char16_t* letter, DWORD* start,
                         DWORD* capacity) {
  *letter = TargetLetter(project);
  if (!*letter) return BO_E_NOTREADY;
  InterfacePtr<IDeviceCollection> devices;
  InterfacePtr<IDevice> device;
  project->GetInterface(IDeviceCollection::kIid, 0, devices.PutVoid());
  if (!devices || devices->GetItem(0, device.Put()) != BO_OK || !device) return BO_E_NOTREADY;
  std::optional<plat::MediumInfo> medium;
  // Each call of this probe replaces medium, so the figures used after the wait come from the
  // latest one. It sets *ask to true only for a medium that is not writable; a missing medium or
  // an unsuitable drive returns its code without touching the flag.
  HRESULT hr = WaitForWritableMedium(project, progress, *letter, [&](bool* ask) -> HRESULT {
    if (HRESULT ready = device->TestUnitReady(); ready != BO_OK) return ready;
    medium = plat::ReadMedium(*letter);
    if (!medium || medium->status == plat::MediumStatus::NoMedium) return ENGINE_E_SENSE_NO_MEDIUM;
    auto drive = plat::Drive(*letter);
    // Only drives with an empty device name can be written, the ones CDevice presents as virtual
    // recorders.
    if (!drive || !drive->device.empty()) return ENGINE_E_WRITE_UNAVAILABLE;
    HRESULT writable = SessionImage::CheckWritable(*letter);
    *ask = writable == ENGINE_E_MEDIUM_NOT_WRITABLE;
    return writable;
  });
  // A blank medium is written from block 0, any other from the end of its used blocks. The
  // injected full medium reports a capacity equal to *start, which leaves no free block.
  if (hr != BO_OK) return hr;
  *start = medium->status == plat::MediumStatus::Blank ? 0 : medium->UsedBlocks();
  *capacity = Faults().MediumFull() ? *start : medium->capacityBlocks;
  return BO_OK;
}

// *out is set only when the whole plan has succeeded and is empty after any later failure. *where
// is filled only by refusals that concern a particular node.
HRESULT DataSession::Prepare(CFileSystemObject* fileSystem, IAttributeContainer* project, IProgress* progress,
                             std::shared_ptr<DataSession>* out, std::u16string* where) {
  if (!fileSystem || !project || !out) return BO_E_INVALIDARG;
  out->reset();
  // The session is built in its final place on the heap, so handing over the shared pointer at the
  // end moves no node that m_files points to.
  auto session = std::make_shared<DataSession>();
  DWORD capacity = 0;
  HRESULT hr = ReadTargetMedium(project, progress, &session->m_letter, &session->m_volume.start, &capacity);
  if (hr != BO_OK) return hr;
  hr = SnapshotTree(fileSystem, SnapshotMode::Sources, &session->m_root, &session->m_files, where);
  if (hr != BO_OK) return hr;
  ULONG characterSet = 1, isoLevel = 0;
  BOOL deep = 1;
  fileSystem->GetSettings(&characterSet, &isoLevel, &deep);
  iso::Check check = iso::CheckTree(session->m_root, deep != 0);
  if (check.refusal != iso::Refusal::None) {
    if (where) *where = check.path;
    return IsoRefusalCode(check.refusal);
  }
  if (auto label = ReadString(fileSystem, ATTR_VOLUME_LABEL)) session->m_volume.label = *label;
  session->m_volume.isoLevel = static_cast<int>(isoLevel);
  session->m_volume.creationTime = plat::CurrentFileTime();
  // SnapshotTree gives the root no time of its own, so it takes the volume's.
  session->m_root.fileTime = session->m_volume.creationTime;
  session->m_close = project->GetBool(ATTR_SHOULD_CLOSE_DISC);
  // Imported files must lie in this medium's earlier sessions: an import from another disc
  // (or a medium changed since) would list other bytes under their names.
  std::vector<std::pair<const iso::Node*, std::u16string>> pending{{&session->m_root, u""}};
  // The check must come before new files receive extents: those lie past the session start and
  // would be refused here. An imported file of 5,000 bytes at block 1,000 takes 3 blocks and ends
  // at 1,003, so it passes only if the session starts at 1,003 or later.
  while (!pending.empty()) {
    auto [folder, path] = pending.back();
    pending.pop_back();
    for (const iso::Node& child : folder->children) {
      std::u16string childPath = path + u"\\" + child.name;
      if (child.folder) {
        pending.push_back({&child, childPath});
      } else if (child.extent != 0 &&
                 child.extent + (child.size + kDataBlockBytes - 1) / kDataBlockBytes > session->m_volume.start) {
        if (where) *where = childPath;
        return ENGINE_E_OUTSIDE_TRACK;
      }
    }
  }
  // The file system's length has to be known first, because the files' positions depend on it.
  // Their extents enter its records later, when Write serializes the tree.
  session->m_fsBlocks = iso::LayOut(session->m_root, session->m_volume);
  // New files follow the file system, in tree order; empty files take no block.
  uint64_t next = static_cast<uint64_t>(session->m_volume.start) + session->m_fsBlocks;
  for (SessionFile& file : session->m_files) {
    // Sizes round up to whole blocks. With the session at 0 and a file system of 200 blocks, files
    // of 2,049 and 10 bytes get extents 200 and 202, and next ends at 203.
    uint64_t blocks = (file.node->size + kDataBlockBytes - 1) / kDataBlockBytes;
    // The clamp keeps a position beyond 32 bits from wrapping to a low block. Such a plan never
    // gets out, since next then exceeds any DWORD capacity and is refused below.
    file.node->extent = blocks ? static_cast<uint32_t>(std::min<uint64_t>(next, 0xFFFFFFFFu)) : 0;
    next += blocks;
  }
  if (next > capacity) return ENGINE_E_MEDIUM_FULL;
  session->m_end = static_cast<DWORD>(next);
  session->m_newBlocks = static_cast<DWORD>(next - session->m_volume.start - session->m_fsBlocks);
  *out = std::move(session);
  return BO_OK;
}

namespace {

// Reads a file's bytes in order: from its stream, else from its source through the volumes.
class SourceReader {
 public:
  explicit SourceReader(SessionFile& file) : m_file(file) {}
  // Closes the stream on every way out of the file loop in Write, but only if Open succeeded.
  ~SourceReader() {
    if (m_file.stream && m_opened) m_file.stream->Close();
  }
  HRESULT Open() {
    if (m_file.stream) {
      m_opened = m_file.stream->Open(0, 0, 0, 0, 0) == BO_OK;
      return m_opened ? BO_OK : ENGINE_E_SOURCE_MISSING;
    }
    if (m_source.Open(m_file.source) != 0) return ENGINE_E_SOURCE_MISSING;
    if (m_file.offset && m_source.Seek(static_cast<int64_t>(m_file.offset), plat::SeekOrigin::Begin) != 0)
      return ENGINE_E_SOURCE_MISSING;
    return BO_OK;
  }
  // Exactly size bytes, in order; a source that ends early fails rather than writing another
  // length.
  HRESULT Read(uint8_t* buffer, size_t size) {
    // A stream that delivers fewer bytes than asked is a read failure even when it reports
    // success. A source file that ends early is told apart as changed, because its size was fixed
    // at the snapshot.
    if (m_file.stream) {
      ULONG delivered = 0;
      HRESULT hr = m_file.stream->Read(buffer, static_cast<ULONG>(size), &delivered);
      return hr == BO_OK && delivered == size ? BO_OK : ENGINE_E_READ_FAILED;
    }
    DWORD error = m_source.ReadFull(buffer, size);
    if (error == plat::ERROR_HANDLE_EOF) return ENGINE_E_SOURCE_CHANGED;
    return error == 0 ? BO_OK : ENGINE_E_READ_FAILED;
  }

 private:
  SessionFile& m_file;
  plat::FileHandle m_source;
  bool m_opened = false;
};

// Without a progress object nothing can cancel the operation.
bool Cancelled(IProgress* progress) {
  return progress && progress->GetBool(ATTR_OVERALL_PROGRESS_OPERATION_CANCEL_WAS_REQUESTED);
}

// One chunk to the image; the drive's "call again" answers are waited out here.
HRESULT WriteChunk(SessionImage& image, DWORD address, const uint8_t* data, size_t blocks, IProgress* progress) {
  while (Faults().TakeWriteAgain()) {
    if (Cancelled(progress)) return BO_E_CANCELLED;
  }
  return image.Write(address, data, blocks);
}

}  // namespace

// File data goes first, then the file system, and the commit comes last. A failure or a cancel
// before that returns without committing.
HRESULT DataSession::Write(IProgress* progress) {
  std::unique_ptr<SessionImage> image;
  HRESULT hr = SessionImage::Begin(m_letter, m_volume.start, &image);
  if (hr != BO_OK) return hr;
  if (progress) {
    // Progress counts file data only; the blocks of the file system are not part of the total.
    progress->SetLong(ATTR_LENGTH_IN_BLOCKS, m_newBlocks);
    progress->SetLong(ATTR_PROCESSED_LENGTH_IN_BLOCKS, 0);
  }
  std::vector<uint8_t> buffer(kChunkBlocks * kDataBlockBytes);
  DWORD done = 0;
  for (SessionFile& file : m_files) {
    // An empty file has no extent, and its source is not even opened.
    if (file.node->size == 0) continue;
    SourceReader reader(file);
    hr = reader.Open();
    if (hr != BO_OK) return hr;
    // The buffer holds a whole number of blocks, so each chunk starts on a block boundary. A file
    // of 1,050,000 bytes goes out as 512 blocks, then as 1,424 bytes in one block at extent + 512.
    for (uint64_t offset = 0; offset < file.node->size; offset += buffer.size()) {
      if (Cancelled(progress)) return BO_E_CANCELLED;
      size_t bytes = static_cast<size_t>(std::min<uint64_t>(buffer.size(), file.node->size - offset));
      hr = reader.Read(buffer.data(), bytes);
      if (hr != BO_OK) return hr;
      size_t blocks = (bytes + kDataBlockBytes - 1) / kDataBlockBytes;
      // The buffer is reused, so without zeroing, the rest of the last block would carry bytes of
      // an earlier chunk.
      std::memset(buffer.data() + bytes, 0, blocks * kDataBlockBytes - bytes);
      hr = WriteChunk(*image, file.node->extent + static_cast<DWORD>(offset / kDataBlockBytes), buffer.data(), blocks,
                      progress);
      if (hr != BO_OK) return hr;
      done += static_cast<DWORD>(blocks);
      if (progress) progress->SetLong(ATTR_PROCESSED_LENGTH_IN_BLOCKS, done);
    }
  }
  // This is the last point in this method at which a cancel is noticed.
  if (Cancelled(progress)) return BO_E_CANCELLED;
  hr = image->WriteFileSystem(iso::Serialize(m_root, m_volume, m_fsBlocks, m_end));
  if (hr == BO_OK) hr = image->Commit(m_end, m_volume.label, m_close);
  return hr;
}
