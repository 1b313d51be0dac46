/*
 * Implements the audio projects: an ordered track list, CD-Text values per block, and recording in
 * the steps prepare, write and finish. PrepareForRecording builds a plan from a snapshot of the
 * tracks and stores it in m_disc; WriteToTargets takes that plan, runs it on a thread and waits
 * for it; RecordFinish drops a plan that was not written. The track list and the recording state
 * have separate mutexes, so a lengthy write does not block access to the tracks. Kinds 3 and 4
 * also wrap a data project, which must be empty for a recording.
 */
#include "EngineAudioProject.h"
#include "FaultInjection.h"

#include "ProjectTrackReader.h"

#include "EngineOperation.h"
#include "EngineRootObject.h"
#include "engine/EngineLayoutTree.h"
#include "runtime/AttributeIds.h"
#include "runtime/MakeObject.h"

// The selection has to exist from the start, since GetLong and SetLong dereference it without a
// check. It is a shared object because InsertTrack gives it to every track it makes.
template <ULONG Kind, class I>
CEngineAudioProject<Kind, I>::CEngineAudioProject() {
  m_cdTextSelection = std::make_shared<CdTextSelection>();
}

// The writer thread holds a plain pointer to this project, so the project must not go away before
// the thread has ended.
template <ULONG Kind, class I>
CEngineAudioProject<Kind, I>::~CEngineAudioProject() {
  JoinWrite();
}

template <ULONG Kind, class I>
HRESULT CEngineAudioProject<Kind, I>::Initialize() {
  // For kind 2 m_inner stays null, and the methods that use the data part test for that.
  if constexpr (Kind == 3 || Kind == 4) {
    if (HRESULT hr = MakeObject<CEngineDataProject>(m_inner.Put()); hr != BO_OK) return hr;
  }
  if (HRESULT hr = Forwarder::SetLong(ATTR_PROJECT_TYPE, Kind); hr != BO_OK) return hr;
  return AddDeviceCollection(this);
}

template <ULONG Kind, class I>
ULONG CEngineAudioProject<Kind, I>::GetLong(ULONG id) {
  if (id == ATTR_AUDIO_TRACK_COUNT) return GetTrackCount();
  // Block 0 lives in the ordinary attribute store; block values of any other selected block come
  // from m_cdTextBlocks, where a value that was not set reads as 0.
  ULONG block = m_cdTextSelection->current.load();
  if (block != 0 && IsBlockValue(id)) {
    ULONG value = 0;
    return m_cdTextBlocks.GetValue(block, id, &value) ? value : 0;
  }
  return Forwarder::GetLong(id);
}

template <ULONG Kind, class I>
HRESULT CEngineAudioProject<Kind, I>::SetLong(ULONG id, ULONG value) {
  // The count may equal the maximum while the index must stay below it: with a maximum of 8, count
  // 8 is accepted and index 8 gives BO_E_OUTOFRANGE. The index is compared with the maximum, not
  // with the stored count.
  if (id == ATTR_CD_TEXT_BLOCK_COUNT && value > kMaxCdTextBlocks) return BO_E_INVALIDARG;
  if (id == ATTR_CURRENT_CD_TEXT_BLOCK_INDEX) {
    if (value >= kMaxCdTextBlocks) return BO_E_OUTOFRANGE;
    // Changing the selection redirects later reads and writes of block values on the project and
    // on its tracks, which share this object.
    m_cdTextSelection->current.store(value);
    return Forwarder::SetLong(id, value);
  }
  ULONG block = m_cdTextSelection->current.load();
  if (block != 0 && IsBlockValue(id)) {
    m_cdTextBlocks.SetValue(block, id, value);
    return BO_OK;
  }
  return Forwarder::SetLong(id, value);
}

template <ULONG Kind, class I>
void CEngineAudioProject<Kind, I>::JoinWrite() {
  std::unique_ptr<plat::Thread> writer;
  {
    std::lock_guard<std::mutex> guard(m_recordLock);
    // The thread is taken out under the lock but waited for after it, so m_recordLock is not held
    // for the length of a write.
    writer = std::move(m_writer);
  }
  if (writer) writer->Wait();
}

// A missing inner project counts as empty, and so does one whose root folder cannot be obtained.
template <ULONG Kind, class I>
bool CEngineAudioProject<Kind, I>::DataPartEmpty() {
  if (!m_inner) return true;
  InterfacePtr<IBoUnknown> object;
  InterfacePtr<IFileSystemObject> fileSystem;
  InterfacePtr<IFolderNode> root;
  if (m_inner->GetEngineObject(object.Put()) != BO_OK || fileSystem.QueryFrom(object) != BO_OK ||
      fileSystem->GetRootFolder(root.Put()) != BO_OK || !root) {
    return true;
  }
  return root->GetLong(ATTR_NUMBER_OF_NODES_IN_FOLDER) == 0;
}

template <ULONG Kind, class I>
HRESULT CEngineAudioProject<Kind, I>::PrepareForRecording(IProgress** slot) {
  InterfacePtr<IProgress> progress = CallerOrOwnProgress(slot);
  if (!progress) return BO_E_OUTOFMEMORY;
  // From here on each way out has to call EndOperation with its result, including the early
  // BO_E_NOTREADY.
  BeginOperation(progress.Get());
  {
    std::lock_guard<std::mutex> guard(m_recordLock);
    if (m_writer && m_writer->IsRunning()) {
      EndOperation(progress.Get(), BO_E_NOTREADY);
      return BO_E_NOTREADY;
    }
  }
  JoinWrite();
  HRESULT hr = BO_OK;
  // The data part of kinds 3 and 4 waits for the data road's writer.
  if (!DataPartEmpty()) hr = ENGINE_E_WRITE_UNAVAILABLE;
  std::shared_ptr<audiodisc::AudioDisc> disc;
  if (hr == BO_OK) {
    InterfacePtrVector<IAttributeContainer> tracks;
    {
      std::lock_guard<std::mutex> guard(m_mutex);
      // Prepare gets a copy of the list and runs without m_mutex. It is also given this project,
      // whose track methods lock that mutex, and a std::mutex must not be locked twice by one
      // thread.
      tracks = m_tracks;
    }
    hr = audiodisc::AudioDisc::Prepare(this, progress.Get(), tracks, &disc);
  }
  {
    std::lock_guard<std::mutex> guard(m_recordLock);
    // Stored after a failure too: when the data part is not empty, disc is still null, so an
    // earlier plan is dropped and a write answers BO_E_NOTREADY.
    m_disc = disc;
  }
  EndOperation(progress.Get(), hr);
  return hr;
}

template <ULONG Kind, class I>
HRESULT CEngineAudioProject<Kind, I>::WriteToTargets(IProgress** slot) {
  InterfacePtr<IProgress> progress = CallerOrOwnProgress(slot);
  if (!progress) return BO_E_OUTOFMEMORY;
  BeginOperation(progress.Get());
  std::unique_ptr<plat::Thread> writer;
  {
    std::lock_guard<std::mutex> guard(m_recordLock);
    if (!m_disc || (m_writer && m_writer->IsRunning())) {
      EndOperation(progress.Get(), BO_E_NOTREADY);
      return BO_E_NOTREADY;
    }
    // The plan is used up by the attempt, even if the thread cannot be started. Another write
    // needs a new PrepareForRecording.
    std::shared_ptr<audiodisc::AudioDisc> disc = std::move(m_disc);
    m_writer.reset();
    // The thread reaches the project only for its notifications; the project's release
    // waits for the thread, so the pointer outlives it.
    IAttributeContainer* notifier = this;
    // The plan and the progress object are captured by value, so the thread holds its own
    // references to both.
    m_writer = plat::Thread::Start([disc, progress, notifier]() -> DWORD {
      HRESULT result = disc->Write(notifier, progress.Get());
      EndOperation(progress.Get(), result);
      return result;
    });
    if (!m_writer) {
      EndOperation(progress.Get(), BO_E_THREAD);
      return BO_E_THREAD;
    }
  }
  // The write is whole when this call answers: the caller's worker runs the engine's write.
  JoinWrite();
  // The outcome is taken from the progress object; the thread's own return value is not looked at.
  return progress->GetStatus(0) == BO_OK ? BO_OK : progress->GetStatus(0);
}

template <ULONG Kind, class I>
HRESULT CEngineAudioProject<Kind, I>::RecordFinish() {
  JoinWrite();
  std::lock_guard<std::mutex> guard(m_recordLock);
  m_disc.reset();
  return BO_OK;
}

template <ULONG Kind, class I>
HRESULT CEngineAudioProject<Kind, I>::GetEngineObject(IBoUnknown** out) {
  if (!out) return BO_E_INVALIDARG;
  *out = nullptr;
  if (!m_inner) return BO_E_NOTFOUND;
  return m_inner->GetEngineObject(out);
}

// The cast to IProjectEngine picks the base through which the object is seen as IBoUnknown, and
// the AddRef gives the caller a reference of its own.
template <ULONG Kind, class I>
HRESULT CEngineAudioProject<Kind, I>::GetInnerProject(IBoUnknown** out) {
  if (!out) return BO_E_INVALIDARG;
  *out = nullptr;
  if (!m_inner) return BO_E_NOTFOUND;
  *out = static_cast<IProjectEngine*>(m_inner.Get());
  (*out)->AddRef();
  return BO_OK;
}

HRESULT CEngineTrack::CreateTrackObject(ULONG kind, IBoUnknown** object) {
  if (!object) return BO_E_INVALIDARG;
  *object = nullptr;
  if (kind != kReaderObjectKind) return BO_E_INVALIDARG;
  InterfacePtr<CProjectTrackReader> reader;
  HRESULT hr = MakeObject<CProjectTrackReader>(reader.Put(), static_cast<IAttributeContainer*>(this));
  if (hr == BO_OK) *object = reader.Detach()->Identity();
  return hr;
}

template <ULONG Kind, class I>
HRESULT CEngineAudioProject<Kind, I>::InsertTrack(ULONG index, IAttributeContainer** track) {
  if (track) *track = nullptr;
  if (Faults().TakeInsertTrackFailure()) return BO_E_BUSY;
  InterfacePtr<CEngineTrack> made;
  HRESULT hr = MakeObject<CEngineTrack>(made.Put());
  if (hr != BO_OK) return hr;
  // The shared selection is set before the track enters the list, so no other thread can obtain a
  // track without it.
  made->m_cdTextSelection = m_cdTextSelection;
  std::lock_guard<std::mutex> guard(m_mutex);
  // 0xFFFFFFFF means append, and so does an index equal to the count: with three tracks, 3 appends
  // and 4 is out of range.
  if (index == 0xFFFFFFFFu) index = static_cast<ULONG>(m_tracks.size());
  if (index > m_tracks.size()) return BO_E_OUTOFRANGE;
  m_tracks.insert(m_tracks.begin() + index, made);
  if (track) made.CopyTo(track);
  return BO_OK;
}

template <ULONG Kind, class I>
HRESULT CEngineAudioProject<Kind, I>::RemoveTrack(ULONG index) {
  // Declared before the guard, so the list's reference is released after the unlock. A caller that
  // still holds the track keeps it alive.
  InterfacePtr<IAttributeContainer> removed;
  if (Faults().TakeRemoveTrackFailure()) return BO_E_BUSY;
  std::lock_guard<std::mutex> guard(m_mutex);
  if (index >= m_tracks.size()) return BO_E_OUTOFRANGE;
  removed = m_tracks[index];
  m_tracks.erase(m_tracks.begin() + index);
  return BO_OK;
}

template <ULONG Kind, class I>
HRESULT CEngineAudioProject<Kind, I>::GetTrack(ULONG index, IAttributeContainer** track) {
  if (!track) return BO_E_INVALIDARG;
  *track = nullptr;
  std::lock_guard<std::mutex> guard(m_mutex);
  if (index >= m_tracks.size()) return BO_E_OUTOFRANGE;
  return m_tracks[index].CopyTo(track);
}

template <ULONG Kind, class I>
ULONG CEngineAudioProject<Kind, I>::GetTrackCount() {
  std::lock_guard<std::mutex> guard(m_mutex);
  return static_cast<ULONG>(m_tracks.size());
}

template <ULONG Kind, class I>
ULONG CEngineAudioProject<Kind, I>::GetInterfaceCount(REFIID iid) {
  if (!IsEqualGUID(iid, ITrack::kIid)) return Forwarder::GetInterfaceCount(iid);
  return GetTrackCount();
}

template <ULONG Kind, class I>
HRESULT CEngineAudioProject<Kind, I>::GetInterface(REFIID iid, ULONG index, void** out) {
  if (!IsEqualGUID(iid, ITrack::kIid)) return Forwarder::GetInterface(iid, index, out);
  if (!out) return BO_E_INVALIDARG;
  *out = nullptr;
  std::lock_guard<std::mutex> guard(m_mutex);
  if (index >= m_tracks.size()) return BO_E_OUTOFRANGE;
  // The list stores IAttributeContainer pointers, so the track is queried for ITrack instead of
  // being copied out as it is.
  return m_tracks[index]->QueryInterface(ITrack::kIid, out);
}

// The header declares these three as extern templates and the member bodies are only in this file,
// so a further kind needs a line in both places.
template class CEngineAudioProject<2, IEngineAudioProject2>;
template class CEngineAudioProject<3, IEngineAudioProject3>;
template class CEngineAudioProject<4, IEngineAudioProject4>;
