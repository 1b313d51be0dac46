/*
 * Writes a session in which the caller supplies the data and the engine adds the file system in a
 * reserved area ahead of it. The calls run in order: create both tracks, PrepareForRecording,
 * WriteToTargets, then BuildFileSystem and closing the data track, WriteFileSystemTrack, and
 * RecordFinish to commit. The phase in the shared WriterSessionState enforces this order. Tracks
 * and the watcher thread hold the same state, so its fields are read and changed under its lock,
 * and its condition variable is notified when something changes.
 */
#include "EngineWriter.h"

#include <chrono>

#include "DataSession.h"
#include "EngineDataProject.h"
#include "EngineOperation.h"
#include "IsoVolume.h"
#include "WriterTrack.h"
#include "platform/Clock.h"
#include "platform/RecorderSettings.h"
#include "runtime/AttributeIds.h"
#include "runtime/MakeObject.h"
#include "runtime/ReadAttribute.h"
#include "runtime/ResultCodes.h"

using Phase = WriterSessionState::Phase;

// The file-system object whose attributes these are, and the device collection. Initialize is
// the writer interface's readiness check, so a failure here is thrown; MakeObject answers it.
CEngineWriter::CEngineWriter() : m_state(std::make_shared<WriterSessionState>()) {
  if (HRESULT hr = MakeObject<CFileSystemObject>(m_fileSystem.Put()); hr != BO_OK) throw hr;
  m_target = static_cast<IFileSystemObject*>(m_fileSystem.Get());
  if (HRESULT hr = AddDeviceCollection(this); hr != BO_OK) throw hr;
}

CEngineWriter::~CEngineWriter() {
  // The watcher is stopped first so it no longer works on the state while the session is failed
  // and its image dropped. The loop then gives back the reference m_tracks held on each track.
  StopWatcher();
  m_state->Fail(ENGINE_E_WRITE_INCOMPLETE);
  m_state->image.reset();
  for (CWriterTrack* track : m_tracks) track->Release();
}

HRESULT CEngineWriter::InternalQueryInterface(REFIID iid, void** out) {
  if (out && IsEqualGUID(iid, IFileSystemObject::kIid)) return m_fileSystem->QueryInterface(iid, out);
  return QueryFromMap(iid, out);
}

ULONG CEngineWriter::CopyAllAttributes(IAttributeContainer* source) { return CopyEveryAttribute(this, source); }

HRESULT CEngineWriter::GetEngineObject(IBoUnknown** out) {
  if (!out) return BO_E_INVALIDARG;
  *out = static_cast<IFileSystemObject*>(m_fileSystem.Get());
  (*out)->AddRef();
  return BO_OK;
}

HRESULT CEngineWriter::Initialize() {
  std::lock_guard<std::mutex> guard(m_state->lock);
  // Makes nothing, as the constructor has done that; it just answers whether the session is still
  // in its first phase.
  return m_state->phase == Phase::Idle ? BO_OK : BO_E_NOTREADY;
}

HRESULT CEngineWriter::CreateTrack(IWriterTrack** track) {
  if (!track) return BO_E_INVALIDARG;
  *track = nullptr;
  std::lock_guard<std::mutex> guard(m_tracksLock);
  if (m_tracks.size() >= 2) return BO_E_NOTSUPPORTED;  // a file-system track and a data track
  CWriterTrack* made = nullptr;
  // The index is the number of tracks made so far, so the first gets 0 and the second 1.
  // PrepareForRecording finds the tracks by these positions, which makes the order of creation
  // matter.
  if (HRESULT hr = MakeObject<CWriterTrack>(&made, m_state, static_cast<ULONG>(m_tracks.size())); hr != BO_OK) return hr;
  m_tracks.push_back(made);
  // The reference from MakeObject stays with m_tracks until the destructor; this one is the
  // caller's.
  made->AddRef();
  *track = made;
  return BO_OK;
}

HRESULT CEngineWriter::GetTrack(ULONG index, IWriterTrack** track) {
  if (!track) return BO_E_INVALIDARG;
  *track = nullptr;
  std::lock_guard<std::mutex> guard(m_tracksLock);
  if (index >= m_tracks.size()) return BO_E_OUTOFRANGE;
  m_tracks[index]->AddRef();
  *track = m_tracks[index];
  return BO_OK;
}

HRESULT CEngineWriter::PrepareForRecording(IProgress** slot) {
  InterfacePtr<IProgress> progress = ChooseOperationProgress(this, slot);
  if (!progress) return BO_E_OUTOFMEMORY;
  BeginOperation(progress.Get());
  CWriterTrack* fileSystemTrack = nullptr;
  CWriterTrack* dataTrack = nullptr;
  {
    std::lock_guard<std::mutex> guard(m_tracksLock);
    // Both tracks must exist before anything is prepared. The pointers stay usable after the lock
    // is dropped because tracks are released only in the destructor.
    if (m_tracks.size() == 2) {
      fileSystemTrack = m_tracks[CWriterTrack::kFileSystemTrack];
      dataTrack = m_tracks[CWriterTrack::kDataTrack];
    }
  }
  HRESULT hr = fileSystemTrack ? BO_OK : BO_E_NOTREADY;
  char16_t letter = 0;
  DWORD start = 0, capacity = 0;
  if (hr == BO_OK) hr = ReadTargetMedium(this, progress.Get(), &letter, &start, &capacity);
  if (hr == BO_OK) {
    // The caller sets the file-system track's length beforehand, and that length is the space
    // reserved for the directory structures.
    DWORD reserve = fileSystemTrack->GetLong(ATTR_LENGTH_IN_BLOCKS);
    DWORD minimum = iso::kSystemAreaBlocks + iso::kDescriptorBlocks + 6;
    // The sum is made in 64 bits so a large reserve can't wrap past the capacity test. With start
    // 0, reserve 1000 and capacity 5000, data starts at 1000 and may take 4000 blocks.
    uint64_t dataStart = static_cast<uint64_t>(start) + reserve;
    if (reserve < minimum) {
      hr = BO_E_INVALIDARG;
    } else if (dataStart >= capacity) {
      hr = ENGINE_E_MEDIUM_FULL;
    } else {
      DWORD buffer = plat::ReadRecorderSettings(letter).writeBufferBytes;
      std::lock_guard<std::mutex> guard(m_state->lock);
      m_state->phase = Phase::Prepared;
      m_state->letter = letter;
      m_state->fsStart = start;
      m_state->fsLength = reserve;
      m_state->dataStart = static_cast<DWORD>(dataStart);
      m_state->dataMax = capacity - static_cast<DWORD>(dataStart);
      m_state->bufferBytes = buffer;
    }
  }
  if (hr == BO_OK) {
    std::lock_guard<std::mutex> guard(m_state->lock);
    // The tracks now show the caller the same ranges that BuildFileSystem and CloseTrack check
    // addresses against.
    fileSystemTrack->SetLong(ATTR_ESTIMATED_START_WRITE_ADDRESS_FOR_THIS_TRACK, m_state->fsStart);
    fileSystemTrack->SetLong(ATTR_MAXIMUM_LENGTH, m_state->fsLength);
    dataTrack->SetLong(ATTR_ESTIMATED_START_WRITE_ADDRESS_FOR_THIS_TRACK, m_state->dataStart);
    dataTrack->SetLong(ATTR_MAXIMUM_LENGTH, m_state->dataMax);
    dataTrack->SetLong(ATTR_I_O_READ_WRITE_MAX_BUFFER_LENGTH_IN_BYTES, m_state->bufferBytes);
  }
  EndOperation(progress.Get(), hr);
  return hr;
}

HRESULT CEngineWriter::WriteToTargets(IProgress** slot) {
  InterfacePtr<IProgress> progress = ChooseOperationProgress(this, slot);
  if (!progress) return BO_E_OUTOFMEMORY;
  BeginOperation(progress.Get());
  char16_t letter;
  DWORD start;
  {
    std::lock_guard<std::mutex> guard(m_state->lock);
    // Once the phase has moved on to Writing, another call is refused here, so one prepare can't
    // start two writes.
    if (m_state->phase != Phase::Prepared) {
      EndOperation(progress.Get(), BO_E_NOTREADY);
      return BO_E_NOTREADY;
    }
    letter = m_state->letter;
    start = m_state->fsStart;
  }
  std::unique_ptr<SessionImage> image;
  HRESULT hr = SessionImage::Begin(letter, start, &image);
  if (hr != BO_OK) {
    m_state->Fail(hr);
    EndOperation(progress.Get(), hr);
    return hr;
  }
  {
    std::lock_guard<std::mutex> guard(m_state->lock);
    // Image, progress and phase change under one lock, so code that sees Writing also finds the
    // image and progress in place.
    m_state->image = std::move(image);
    m_state->progress = progress;
    m_state->operationEnded = false;
    m_state->phase = Phase::Writing;
  }
  m_state->changed.notify_all();
  // The watcher ends the operation on a cancel request even while no call comes in.
  std::shared_ptr<WriterSessionState> state = m_state;
  m_watcher = plat::Thread::Start([state]() -> DWORD {
    for (;;) {
      {
        std::unique_lock<std::mutex> guard(state->lock);
        // Wakes after 20 ms at the latest, or sooner on a notification. A spurious wake-up does no
        // harm, since the flags are tested again and Check simply runs early.
        state->changed.wait_for(guard, std::chrono::milliseconds(20));
        if (state->operationEnded || state->stopWatcher) return 0;
      }
      // Runs with the lock released, as the other calls to Check in this class do.
      if (state->Check() != BO_OK) return 0;
    }
  });
  return BO_OK;
}

void CEngineWriter::StopWatcher() {
  if (!m_watcher) return;
  {
    std::lock_guard<std::mutex> guard(m_state->lock);
    m_state->stopWatcher = true;
  }
  // Wakes the watcher at once instead of letting its 20 ms wait run out. The wait below is made
  // without the lock, because the watcher needs it to see the flag.
  m_state->changed.notify_all();
  m_watcher->Wait();
  m_watcher.reset();
}

// Turns the caller's tree into file-system blocks in memory: it takes a snapshot, checks names and
// depth rules, checks the extents, lays the tree out and serializes it. Nothing reaches the medium
// here; WriteFileSystemTrack writes the stored bytes later.
HRESULT CEngineWriter::BuildFileSystem(ULONG fileSystemTrackStart, ULONG nextWriteAddress) {
  HRESULT hr = m_state->Check();
  if (hr != BO_OK) return hr;
  iso::Volume volume;
  DWORD dataStart, reserve;
  {
    std::lock_guard<std::mutex> guard(m_state->lock);
    if (m_state->phase != Phase::Writing) return BO_E_NOTREADY;
    // The lower bound is tested first so the unsigned subtraction can't wrap. With dataStart 1000
    // and dataMax 4000, a next address of 5000 is accepted and 5001 is refused.
    if (fileSystemTrackStart != m_state->fsStart || nextWriteAddress < m_state->dataStart ||
        nextWriteAddress - m_state->dataStart > m_state->dataMax) {
      return ENGINE_E_OUTSIDE_TRACK;
    }
    // The ranges are copied out so that the snapshot and layout, which may take long on a big
    // tree, run without the lock.
    volume.start = m_state->fsStart;
    dataStart = m_state->dataStart;
    reserve = m_state->fsLength;
  }
  iso::Node root;
  std::vector<SessionFile> files;
  std::u16string where;
  hr = SnapshotTree(m_fileSystem.Get(), SnapshotMode::Extents, &root, &files, &where);
  ULONG characterSet = 1, isoLevel = 0;
  BOOL deep = 1;
  m_fileSystem->GetSettings(&characterSet, &isoLevel, &deep);
  if (hr == BO_OK) {
    iso::Check check = iso::CheckTree(root, deep != 0);
    hr = IsoRefusalCode(check.refusal);
  }
  // Every extent lies in an earlier session or in what this session's data track holds.
  std::vector<const iso::Node*> pending{&root};
  while (hr == BO_OK && !pending.empty()) {
    const iso::Node* folder = pending.back();
    pending.pop_back();
    for (const iso::Node& child : folder->children) {
      if (child.folder) {
        pending.push_back(&child);
        continue;
      }
      // The size is rounded up to whole blocks and end is the first block after the file: two and
      // a half blocks at extent 1000 fill 1000 to 1002, so end is 1003.
      uint64_t end = child.extent + (child.size + kDataBlockBytes - 1) / kDataBlockBytes;
      bool earlier = end <= volume.start;
      bool here = child.extent >= dataStart && end <= nextWriteAddress;
      // With the session at 500, dataStart 1000 and next address 1200, a file ending at 500 or
      // lying within 1000 to 1199 passes, while one at 700 falls in the reserved area and is
      // refused. Empty files occupy no blocks, so their extent isn't checked.
      if (child.size != 0 && !earlier && !here) hr = ENGINE_E_OUTSIDE_TRACK;
    }
  }
  if (hr == BO_OK) {
    if (auto label = ReadString(m_fileSystem.Get(), ATTR_VOLUME_LABEL)) volume.label = *label;
    volume.isoLevel = static_cast<int>(isoLevel);
    volume.creationTime = plat::CurrentFileTime();
    root.fileTime = volume.creationTime;
    // Layout comes before Serialize because it yields the block count. The count must fit the
    // reserve, as the data begins right behind it and the area can't grow.
    uint32_t blocks = iso::LayOut(root, volume);
    if (blocks > reserve) {
      hr = ENGINE_E_FILE_SYSTEM_TOO_LARGE;
    } else {
      std::vector<uint8_t> built = iso::Serialize(root, volume, blocks, nextWriteAddress);
      std::lock_guard<std::mutex> guard(m_state->lock);
      m_state->fileSystem = std::move(built);
      m_state->dataEnd = nextWriteAddress;
      m_state->phase = Phase::Built;
    }
  }
  // From the snapshot on, a failure ends the whole session; the phase and address refusals further
  // up return without failing it, so the caller may call again with other addresses.
  if (hr != BO_OK) {
    m_state->Fail(hr);
  } else {
    m_state->changed.notify_all();
  }
  return hr;
}

HRESULT CEngineWriter::CloseTrack(IWriterTrack* track, ULONG nextWriteAddress) {
  if (!track) return BO_E_INVALIDARG;
  CWriterTrack* ours = nullptr;
  {
    std::lock_guard<std::mutex> guard(m_tracksLock);
    for (CWriterTrack* t : m_tracks) {
      // Compares pointers only, so a track from another writer is turned away without being
      // called.
      if (static_cast<IWriterTrack*>(t) == track) ours = t;
    }
  }
  if (!ours) return BO_E_INVALIDARG;
  // Closing the file-system track changes no state; only the data track has an end to record.
  if (ours->Index() == CWriterTrack::kDataTrack) {
    std::lock_guard<std::mutex> guard(m_state->lock);
    if (m_state->phase == Phase::Failed) return m_state->failure;
    if (nextWriteAddress < m_state->dataStart || nextWriteAddress - m_state->dataStart > m_state->dataMax) {
      return ENGINE_E_OUTSIDE_TRACK;
    }
    m_state->dataClosed = true;
    // Keeps the larger end: if 1200 is already noted, closing at 1150 leaves it at 1200.
    // RecordFinish commits up to this address.
    m_state->dataEnd = std::max<DWORD>(m_state->dataEnd, nextWriteAddress);
  }
  m_state->changed.notify_all();
  return BO_OK;
}

HRESULT CEngineWriter::WriteFileSystemTrack(IWriterTrack* fileSystemTrack, ULONG startAddress) {
  if (!fileSystemTrack) return BO_E_INVALIDARG;
  HRESULT hr = m_state->Check();
  if (hr != BO_OK) return hr;
  SessionImage* image;
  std::vector<uint8_t> blocks;
  {
    std::lock_guard<std::mutex> guard(m_state->lock);
    // Building the file system and closing the data track may come in either order, but both must
    // be done, since the blocks describe data that has to be complete.
    if (m_state->phase != Phase::Built || !m_state->dataClosed) return BO_E_NOTREADY;
    if (startAddress != m_state->fsStart) return ENGINE_E_OUTSIDE_TRACK;
    image = m_state->image.get();
    // A copy is taken so the write to the image runs without holding the lock.
    blocks = m_state->fileSystem;
  }
  hr = image->WriteFileSystem(blocks);
  if (hr != BO_OK) {
    m_state->Fail(hr);
    return hr;
  }
  m_state->Finish();
  return BO_OK;
}

HRESULT CEngineWriter::RecordFinish() {
  // The watcher is joined before the phase is read, so it can't fail the session on a late cancel
  // request while the commit is under way.
  StopWatcher();
  HRESULT hr = BO_OK;
  bool done;
  DWORD end;
  InterfacePtr<IProgress> progress;
  {
    std::lock_guard<std::mutex> guard(m_state->lock);
    done = m_state->phase == Phase::Done;
    end = m_state->dataEnd;
    progress = m_state->progress;
  }
  if (done && m_state->image) {
    std::u16string volumeLabel = ReadString(m_fileSystem.Get(), ATTR_VOLUME_LABEL).value_or(u"");
    // Only a session whose file system was written gets this far; the end address, label and
    // close-disc setting are read at commit time. A failure is added to the operation's progress
    // as well as returned.
    hr = m_state->image->Commit(end, volumeLabel, GetBool(ATTR_SHOULD_CLOSE_DISC));
    if (hr != BO_OK && progress) progress->AddError(hr, nullptr);
    std::lock_guard<std::mutex> guard(m_state->lock);
    m_state->phase = hr == BO_OK ? Phase::Committed : Phase::Failed;
  } else {
    // Whatever was written goes: the medium stays as it was.
    m_state->Fail(ENGINE_E_WRITE_INCOMPLETE);
  }
  // The image is let go on success and failure alike, and a commit needs one, so the same image
  // can't be committed twice.
  m_state->image.reset();
  return hr;
}
