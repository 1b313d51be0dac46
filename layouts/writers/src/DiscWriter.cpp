// The disc writer's run: the engine writer and its two tracks, the walk over the layout, the
// special files and the file system; the state carried from disc to disc.
#include "writers/DiscWriter.h"

#include <algorithm>

#include "WriterWalk.h"
#include "framework/FeatureFlags.h"
#include "platform/Clock.h"
#include "runtime/AttributeIds.h"
#include "runtime/ClassIds.h"
#include "runtime/Log.h"
#include "runtime/ObjectRuntime.h"
#include "runtime/OrvathHelper.h"
#include "runtime/PlatformWrappers.h"
#include "runtime/ReadAttribute.h"
#include "runtime/ScopeGuard.h"

namespace {

constexpr ULONG kDataModeTrack = 20;
// Passed to each status call and added to the time-out count per poll; the wait for the engine's
// operation to end uses it too.
constexpr ULONG kPrepareWaitMs = 100;
constexpr ULONG kTrackWaitMs = 1000;
constexpr ULONG kWriteBlocksWaitMs = 500;

}  // namespace

CRTProject::CRTProject(IProjectEngine* project, ULONG featureFlags, IWriterOwner* owner)
    : m_project(project), m_owner(owner) {
  // Becomes the length of the reserved file-system track on each disc; without a project it is 0.
  m_fileSystemOverhead = project ? GetFileSystemOverhead(project) : 0;
  if (InterfacePtr<IFileSystemObject> fileSystem = project ? FileSystemOf(project) : nullptr) {
    m_projectBlocks = fileSystem->GetLong(ATTR_PROJECT_SIZE_IN_BLOCKS);
  }
  // Other feature bits are masked off, so a nonzero value means that CopyFileData takes the stream
  // path: flags 0x6 give 0x2, encipher only.
  m_writeFlags = featureFlags & (kWriteCompress | kWriteEncipher);
  if (std::u16string* text = m_owner ? m_owner->LayoutText() : nullptr) m_blockEnd = text->size();
}

void CRTProject::SetState(WriterState state, bool force) {
  // States 1 to 3 can be replaced, 4 to 7 stay. A source failure (5) recorded deep in the walk
  // thus survives the general 6 that Execute sets afterwards.
  if (m_state <= kWriterDone || force) m_state = state;
}

HRESULT CRTProject::Execute(CLayoutProgress& progress, bool retry) {
  if (!CanExecute()) return BO_E_NOTREADY;
  // A retry of a disc that never ran is its first attempt.
  if (retry && !m_saved) retry = false;
  // Execute counts a disc even when it failed, so a retry steps back to get the same number: after
  // the first disc the index is 1, and the retry runs with 0 as disc 1 again.
  if (retry) --m_discIndex;
  // Index 98 still writes disc 99; index 99 is refused before anything is opened or counted.
  if (m_discIndex + 1 > kMaxDiscNumber) {
    m_state = kWriterRunFailed;
    return BO_E_OUTOFRANGE;
  }
  // Assigned directly, since SetState without force would keep a failure left by the previous run.
  m_state = kWriterRunning;
  HRESULT hr = WriteToTarget(progress, retry);
  // This also replaces a "done" or "disc full" state when the file system failed after the walk,
  // so CanExecute still allows another run.
  if (hr != BO_OK) SetState(kWriterRunFailed);
  ++m_discIndex;
  return hr;
}

bool CRTProject::CancelRequested(IProgress* progress) {
  const bool cancel = progress && progress->GetBool(ATTR_OVERALL_PROGRESS_OPERATION_CANCEL_WAS_REQUESTED);
  // The engine's own operation hears of the cancel too.
  if (cancel && m_engineProgress && !m_engineProgress->GetBool(ATTR_OVERALL_PROGRESS_OPERATION_CANCEL_WAS_REQUESTED))
    m_engineProgress->Abort();
  return cancel;
}

void CRTProject::CopyErrorEntries(IProgress* from, IProgress* to) {
  // With the same object on both sides the loop would append a second copy of its own entries.
  if (!from || !to || from == to) return;
  const ULONG count = from->GetLong(ATTR_ERROR_COUNT);
  for (ULONG i = 0; i < count; ++i) {
    InterfacePtr<IAttributeContainer> entry;
    // An entry that cannot be read or added is skipped, and the rest are still copied.
    if (from->GetErrorEntry(i, entry.Put()) != BO_OK || !entry) continue;
    InterfacePtr<IAttributeContainer> copy;
    if (to->AddError(entry->GetLong(ATTR_ERROR_NUMBER), copy.Put()) != BO_OK || !copy) continue;
    if (auto path = ReadString(entry.Get(), ATTR_LONG_PATH_NAME)) copy->SetString(ATTR_LONG_PATH_NAME, path->c_str());
  }
}

void CRTProject::ReportWritten(WriteContext& context, ULONG blocks) {
  // Counted even without a progress object, because the total runs over all discs and a retry
  // restores it from m_saved.
  m_blocksWritten += blocks;
  if (!context.progress) return;
  // The whole layout's size in blocks is the length; compression may end the write below it.
  const ULONG length = std::max(m_projectBlocks, m_blocksWritten);
  // The length grows with the count once special files pass the project's size: 1000 project
  // blocks and 1200 written report 1200 of 1200, never more than the whole.
  context.progress->SetLong(ATTR_LENGTH_IN_BLOCKS, length);
  context.progress->SetLong(ATTR_PROCESSED_LENGTH_IN_BLOCKS, m_blocksWritten);
}

HRESULT CRTProject::WaitWhileRunning(const std::function<HRESULT(ULONG)>& status, IProgress* progress, ULONG waitMs) {
  const uint64_t start = plat::NowMs();
  // Two limits apply, whichever comes first: the clock, and the nominal poll time. With waitMs 100
  // the count reaches 600000 at the 6001st poll, even if the clock stands still.
  for (ULONGLONG waited = 0;; waited += waitMs) {
    HRESULT hr = status(waitMs);
    // Anything but "running" ends the wait and goes to the caller unchanged, success and failure
    // alike. It is tested before the cancel, so an operation that has already ended keeps its own
    // result.
    if (hr != BO_S_RUNNING) return hr;
    if (CancelRequested(progress)) return BO_E_CANCELLED;
    // A status that stays "running" is bounded by the time-out, counted in polls and on the clock.
    if (waited >= kWriterWaitTimeoutMs || plat::NowMs() - start >= kWriterWaitTimeoutMs) {
      SetState(kWriterFailed);
      return BO_E_BUSY;
    }
  }
}

// Makes the engine writer a working copy of the project's settings, then saves or restores the
// disc's starting point. Nothing of that starting point changes until all steps that can fail are
// over.
bool CRTProject::OpenEngineWriter(WriteContext& context, bool retry) {
  InterfacePtr<ILayoutProject> made;
  if (BoCreate<ILayoutProject>(CLSID_EngineWriter, made.Put()) != BO_OK || !made) return false;
  if (context.writer.QueryFrom(made) != BO_OK) return false;
  if (context.writer->Initialize() != BO_OK) return false;
  CopyAttributesExcept(m_project.Get(), context.writer.Get());
  InterfacePtr<IDeviceCollection> projectDevices;
  InterfacePtr<IDeviceCollection> writerDevices;
  m_project->GetInterface(IDeviceCollection::kIid, 0, reinterpret_cast<void**>(projectDevices.Put()));
  context.writer->GetInterface(IDeviceCollection::kIid, 0, reinterpret_cast<void**>(writerDevices.Put()));
  if (projectDevices && writerDevices) {
    for (ULONG id : {ATTR_SERIALIZE_ACCESS_TO_WRITE_MEDIA_CHECK, ATTR_EJECT_TARGET_DRIVES_BEFORE_WRITE,
                     ATTR_QUERY_FOR_REPEAT_WRITE_AFTER_ERROR}) {
      writerDevices->SetBool(id, projectDevices->GetBool(id));
    }
    const ULONG devices = projectDevices->GetLong(ATTR_DEVICE_COUNT);
    for (ULONG i = 0; i < devices; ++i) {
      InterfacePtr<IDevice> device;
      if (projectDevices->GetItem(i, device.Put()) == BO_OK && device) writerDevices->Add(device.Get(), 0);
    }
  }
  InterfacePtr<IFileSystemObject> projectFs = FileSystemOf(m_project.Get());
  InterfacePtr<IFileSystemObject> writerFs = FileSystemOf(context.writer.Get());
  if (projectFs && writerFs) {
    // These values are handed on as they stand if GetSettings leaves them untouched.
    ULONG characterSet = 1;
    ULONG isoLevel = 0;
    BOOL deep = true;
    projectFs->GetSettings(&characterSet, &isoLevel, &deep);
    writerFs->SetSettings(characterSet, isoLevel, deep);
    // The counts and the overhead belong to the project's tree; the writer's tree is filled
    // separately during the walk, so they are left out of the copy.
    constexpr ULONG kTreeCounts[] = {ATTR_FOLDER_COUNT, ATTR_FILE_COUNT, ATTR_FILE_SYSTEM_OVERHEAD_FOR_A_DATA_PROJECT};
    CopyAttributesExcept(projectFs.Get(), writerFs.Get(), kTreeCounts);
  }
  std::u16string* text = m_owner ? m_owner->LayoutText() : nullptr;
  if (retry) {
    // Everything the failed attempt may have moved is put back, the text included, since its disc
    // numbers are patched in place. m_saved itself stays, so the same disc can be retried again.
    m_resume = m_saved->resume;
    m_carried = m_saved->carried;
    m_created = m_saved->created;
    if (text) *text = m_saved->text;
    m_cursor = m_saved->cursor;
    // Without this the blocks of the failed attempt would be counted twice in the progress.
    m_blocksWritten = m_saved->blocksWritten;
  } else {
    // Taken before m_created moves to m_carried below, so that a retry starts from the same two
    // records and makes the same move.
    m_saved = Saved{m_resume, m_carried, m_created, text ? *text : std::u16string(), m_cursor, m_blocksWritten};
  }
  // The file cut at the end of the previous disc continues on this one.
  m_carried = std::move(m_created);
  // A moved-from optional still holds a value, so it must be emptied or this disc would appear to
  // have cut a file.
  m_created.reset();
  // The walk works on this copy, while m_resume is free to take the next disc's starting point.
  context.resume = m_resume;
  if (m_owner) m_owner->AdviseSinks(context.writer.Get());
  m_everStarted = true;
  return true;
}

// Runs one disc in a fixed order: open the writer, add two tracks, prepare, start the engine,
// measure the room, stream the files, then close with the file system. Each failure after opening
// is stored in result before returning, because the cleanup guard reads it to decide whether to
// copy the engine's errors.
HRESULT CRTProject::WriteToTarget(CLayoutProgress& layoutProgress, bool retry) {
  InterfacePtr<IProgress> progress(layoutProgress.ProgressObject());
  if (!progress) {
    SetState(kWriterRunFailed);
    return BO_E_NOTCREATED;
  }
  WriteContext context;
  context.progress = progress.Get();
  // The engine writes each disc on a progress object of its own: the end of its operation (at
  // RecordFinish) must not end the layout's write, which may go on with the next disc.
  InterfacePtr<IProgress> engineProgress;
  if (BoCreate<IProgress>(CLSID_Progress, engineProgress.Put()) != BO_OK || !engineProgress) {
    SetState(kWriterRunFailed);
    return BO_E_NOTCREATED;
  }
  // CancelRequested aborts the engine through this pointer. The guard that clears it is declared
  // before the cleanup guard and so runs after it, which keeps the pointer set during the
  // cleanup's own wait.
  m_engineProgress = engineProgress.Get();
  ScopeGuard forget([&] { m_engineProgress = nullptr; });
  if (!OpenEngineWriter(context, retry)) {
    SetState(kWriterRunFailed);
    if (context.writer && m_owner) m_owner->UnadviseSinks(context.writer.Get());
    return BO_E_NOTCREATED;
  }
  LogLevel0(u"CRTProject::WriteToTarget(), opening disc...\n");
  HRESULT result = BO_OK;
  // Set just before streaming; until then the cleanup has no finished write to wait for.
  bool transferred = false;
  ScopeGuard end([&] {
    // The tracks go first: a data track released unclosed ends the engine's write.
    context.dataTrack = nullptr;
    context.fileSystemTrack = nullptr;
    if (m_owner) m_owner->UnadviseSinks(context.writer.Get());
    context.writer->RecordFinish();
    if (transferred && result == BO_OK) {
      // The session is committed: the engine's write operation ends with it.
      const HRESULT ended = WaitWhileRunning([&](ULONG ms) { return engineProgress->GetStatus(ms); }, progress.Get(),
                                             kPrepareWaitMs);
      if (ended != BO_OK) result = ended;
    }
    // What the engine reported goes to the layout's progress, where the client reads it.
    if (result != BO_OK) CopyErrorEntries(engineProgress.Get(), progress.Get());
    context.writer = nullptr;
  });

  // Adds one track: the reserved one has the file-system overhead as its fixed length, the data
  // track has length 0. The call order gives the indices, so the reserved track must come first to
  // be track 0 below.
  auto setupTrack = [&](bool reserved) -> HRESULT {
    InterfacePtr<IWriterTrack> track;
    HRESULT hr = context.writer->CreateTrack(track.Put());
    if (hr != BO_OK || !track) return hr != BO_OK ? hr : BO_E_NOTCREATED;
    track->SetBool(ATTR_RESERVED, reserved);
    track->SetLong(ATTR_LENGTH_IN_BLOCKS, reserved ? m_fileSystemOverhead : 0);
    InterfacePtr<IFileSystemObject> projectFs = FileSystemOf(m_project.Get());
    if (!reserved && m_project->GetBool(ATTR_DATA_IS_COMPRESSED) && projectFs) {
      track->SetBool(ATTR_DATA_IS_COMPRESSED, true);
      // With compression the track is told the size of the tree plus the blocks its files use: 300
      // blocks of overhead and 50000 of files give 50300.
      track->SetLong(ATTR_PROJECT_SIZE_IN_BLOCKS, projectFs->GetLong(ATTR_FILE_SYSTEM_OVERHEAD_FOR_A_DATA_PROJECT) +
                                                      projectFs->GetLong(ATTR_NUMBER_OF_BLOCKS_USED_BY_FILES_ON_DISC));
    }
    return track->SetLong(ATTR_DATA_MODE, kDataModeTrack);
  };
  if ((result = setupTrack(true)) != BO_OK) return result;
  if ((result = setupTrack(false)) != BO_OK) return result;
  context.writer->GetTrack(0, context.fileSystemTrack.Put());
  if ((result = context.writer->GetTrack(1, context.dataTrack.Put())) != BO_OK) return result;
  if (!context.dataTrack || !context.fileSystemTrack) return result = BO_E_NOTCREATED;

  context.writer->SetBool(ATTR_RE_USE_PROGRESS_INTERFACE, true);
  InterfacePtr<IProgress> prepare;
  if ((result = context.writer->PrepareForRecording(prepare.Put())) != BO_OK) return result;
  // No progress object means there is nothing to wait for.
  if (prepare) {
    result = WaitWhileRunning([&](ULONG ms) { return prepare->GetStatus(ms); }, progress.Get(), kPrepareWaitMs);
    if (result != BO_OK) return result;
  }
  context.writer->SetBool(ATTR_RE_USE_PROGRESS_INTERFACE, true);
  {
    IProgress* slot = engineProgress.Get();
    // The call gets the address of slot and may change it, so slot holds a reference of its own.
    // The Release afterwards drops whichever object it then names, and engineProgress keeps its
    // own reference.
    slot->AddRef();
    result = context.writer->WriteToTargets(&slot);
    if (slot) slot->Release();
    if (result != BO_OK) return result;
  }
  // The result is checked only after the room has been measured; a failed wait takes precedence
  // over the "too small" answer below.
  result = WaitWhileRunning([&](ULONG ms) { return context.dataTrack->GetStatus(ms); }, progress.Get(), kTrackWaitMs);
  context.nextWriteAddress = context.dataTrack->GetLong(ATTR_ESTIMATED_START_WRITE_ADDRESS_FOR_THIS_TRACK);
  context.fileSystemStart = context.fileSystemTrack->GetLong(ATTR_ESTIMATED_START_WRITE_ADDRESS_FOR_THIS_TRACK);
  // Buffer and next address start at the same block; FreeLeft counts from the buffer's address.
  context.bufferAddress = context.nextWriteAddress;

  const std::u16string* text = m_owner ? m_owner->LayoutText() : nullptr;
  const ULONG textBytes = text ? ULONG(text->size() * sizeof(char16_t)) : 0;
  const ULONG special = m_owner ? m_owner->SpecialFilesReserve() : kSpecialFilesReserve;
  // The text is rounded up to whole blocks. With 40 blocks of text and a special reserve of 2560,
  // a maximum of 350000 leaves 347400 for files; a track starting at block 1000 then has its limit
  // at 348400.
  const ULONG reserve = (textBytes + kDataBlockBytes - 1) / kDataBlockBytes + special;
  const ULONG maximum = context.dataTrack->GetLong(ATTR_MAXIMUM_LENGTH);
  // The subtraction below is unsigned: a smaller maximum would wrap to a huge number of free
  // blocks.
  if (maximum <= reserve) {
    if (result == BO_OK) result = BO_E_BUSY;
    return result;
  }
  context.freeBlocks = maximum - reserve;
  context.dataLimit = context.nextWriteAddress + context.freeBlocks;
  if (result != BO_OK) return result;
  ULONG blocks = 0;
  // The buffer is lent by the data track, so it must not be used once that track is released.
  if ((result = context.dataTrack->GetWriteBuffer(&context.buffer, &blocks)) != BO_OK) return result;
  context.bufferBytes = blocks * kDataBlockBytes;
  context.readBuffer.resize(kStreamReadBytes);
  transferred = true;
  TransferStreamedFiles(context, layoutProgress);
  // A full disc is a complete disc of the set and gets its file system like the last one.
  // Cancelled and failed runs skip that step.
  switch (m_state) {
    case kWriterDiscFull:
    case kWriterDone:
      result = UpdateFileSystem(context);
      break;
    case kWriterCancelled:
      result = BO_E_CANCELLED;
      break;
    default:
      result = m_nothingFits ? ENGINE_E_MEDIUM_FULL : BO_E_BUSY;
      break;
  }
  return result;
}

// Streams the layout's files and then the disc's special files, and tells the outcome through
// m_state alone. After the walk, "running" means that the whole layout was visited and "disc full"
// that it goes on; any other state ends the disc without special files.
void CRTProject::TransferStreamedFiles(WriteContext& context, CLayoutProgress& progress) {
  InterfacePtr<IFileSystemObject> writerFs = FileSystemOf(context.writer.Get());
  InterfacePtr<IFolderNode> destination;
  if (!writerFs || writerFs->GetRootFolder(destination.Put()) != BO_OK || !destination) {
    SetState(kWriterFailed);
    return;
  }
  InterfacePtr<IFolderNode> source;
  if (GetRootFolder(m_project.Get(), source.Put()) != BO_OK || !source) {
    SetState(kWriterFailed);
    return;
  }
  LogLevel0(u"CRTProject::TransferStreamedFiles(), start traversing layout...\n");
  CWriterWalk walk(*this, context, destination.Get(), &progress);
  walk.Run(source.Get());
  // Every disc after the first is blank: when not one block of the files fits on it, the next
  // blank disc takes no more, so the write stops instead of asking for discs without end.
  if (m_state == kWriterDiscFull && m_discIndex > 0 && context.bufferAddress == context.nextWriteAddress &&
      context.bufferUsed == 0) {
    LogLevel0(u"CRTProject::TransferStreamedFiles(), no file fits on a blank disc\n");
    m_nothingFits = true;
    SetState(kWriterFailed);
    return;
  }
  if (m_state != kWriterRunning && m_state != kWriterDiscFull) return;
  // The layout is complete, so no starting point is left for another disc.
  if (m_state == kWriterRunning) m_resume = ResumePoint{};
  // Read after the walk on purpose: a file cut there sets kFeatureSpan on the owner, and the first
  // disc of a span needs its numbered label too.
  const ULONG flags = m_owner ? m_owner->FeatureFlags() : 0;
  if (flags & kFeatureSpan) {
    SetNumberedVolumeLabel(writerFs.Get(), m_discIndex + 1, GetAttributeString(writerFs.Get(), ATTR_VOLUME_LABEL));
  }
  // Set before the special files are added, so that the owner can see in the context that no disc
  // follows.
  if (m_state == kWriterRunning) context.lastDisc = true;
  LogLevel0(u"CRTProject::TransferStreamedFiles(), start writing special files...\n");
  // The layout text goes out after the walk, when the disc numbers of this disc's files have been
  // patched into it. These files use the blocks held back from dataLimit.
  if (m_owner && !m_owner->SaveLayoutFile(writerFs.Get(), m_discIndex, *this, context)) SetState(kWriterFailed);
  if (m_owner && (flags & kFeatureBackupLayout) &&
      m_owner->AddBackupFilesToLayout(writerFs.Get(), m_discIndex, *this, context) != 0) {
    SetState(kWriterFailed);
  }
  // Reached as "done" only if the special files succeeded; "disc full" stays, and the next Execute
  // continues the layout.
  if (m_state == kWriterRunning) m_state = kWriterDone;
}

// Finishes the disc, and the order matters: remaining bytes, file system, closing of the data
// track, then the reserved track that was kept free at the front. The first failing step ends it.
HRESULT CRTProject::UpdateFileSystem(WriteContext& context) {
  // The final flush also hands over a partly filled buffer, whose blocks the file system is about
  // to refer to.
  if (!FlushBuffer(context, nullptr, true)) return BO_E_BUSY;
  LogLevel0(u"CRTProject::UpdateFileSystem(), building file system ... last written block is: 0x%x\n",
            context.nextWriteAddress);
  if (HRESULT hr = context.writer->BuildFileSystem(context.fileSystemStart, context.nextWriteAddress); hr != BO_OK) {
    return hr;
  }
  if (HRESULT hr = context.writer->CloseTrack(context.dataTrack.Get(), context.nextWriteAddress); hr != BO_OK) {
    return hr;
  }
  // Released only after CloseTrack, as an unclosed data track would end the engine's write.
  context.dataTrack = nullptr;
  HRESULT status = WaitWhileRunning([&](ULONG ms) { return context.fileSystemTrack->GetStatus(ms); },
                                    context.progress, kTrackWaitMs);
  if (status != BO_OK) return status;
  if (HRESULT hr = context.writer->WriteFileSystemTrack(context.fileSystemTrack.Get(), context.fileSystemStart);
      hr != BO_OK) {
    return hr;
  }
  return status;
}

// --- files ---

bool CRTProject::WriteFileToDisc(ILayoutNode* file, WriteContext& context) {
  if (!PrepareFileHeader(context)) return false;
  // Nonzero only for the file that the previous disc cut; it is then read on from there.
  const ULONGLONG offset = context.resume.offset;
  const bool resumed = offset > 0;
  const ULONG disc = m_discIndex + 1;
  // A continued file keeps its starting disc, and the text cursor carried over from the previous
  // disc is used for its end number. A file begun on disc 1 and ended on disc 2 gets 1 here on the
  // first disc and 2 below on the second.
  if (!resumed) {
    SeekFileInText(file);
    PatchDiscNumber(disc);  // the file starts on this disc
  }
  StartFile(context);
  // The first block of this file or segment: a buffer at block 1000 holding 4 blocks puts it at
  // 1004.
  const ULONG start = context.bufferAddress + context.bufferUsed / kDataBlockBytes;
  ULONGLONG read = 0;
  if (!CopyFileData(file, context, offset, true, &read, nullptr)) return false;
  // CopyFileData also returns true for a cut file, so only the state tells a cut from a complete
  // copy.
  const bool cut = m_state == kWriterDiscFull;
  if (cut) {
    if (m_owner) m_owner->SetFeatureBits(kFeatureSpan);
    if (read > 0) {
      UpdateSpanRecord(file, read, resumed);
    } else if (!resumed) {
      // Nothing of the file is on this disc: it starts on the next one.
      SeekFileInText(file);
      // Takes back the number patched above, so that the record is blank when the next disc starts
      // the file.
      PatchDiscNumber(0);
      SeekFileInText(nullptr);
    }
    // Counted from the start of the source: 5000000 bytes on disc 1 and 3000000 on disc 2 make
    // disc 3 start at 8000000. With nothing read the offset stays as it was.
    m_resume.offset = offset + read;
  } else {
    if (resumed && m_carried) {
      // The last segment closes the record: a file over two discs ends with a count of 2 and this
      // disc as its last.
      m_carried->segmentSizes = {read};
      ++m_carried->segmentCount;
      m_carried->lastDisc = disc;
    }
    // The walk goes on with this context; a leftover offset would make the next file look
    // continued and skip its beginning.
    context.resume.offset = 0;
    PatchDiscNumber(disc);  // the file ends on this disc
  }
  // No byte reached this disc, so there is no extent to list.
  if (read == 0 && cut) return true;
  if (!EndFile(context, nullptr)) return false;
  // The length is that of the stream as written, which need not equal the source bytes read when
  // the file is compressed. A cut file gets the extent of its segment on this disc.
  context.extent = FileExtent{context.streamBytes, start, 0};
  context.extentValid = true;
  context.nextWriteAddress = context.bufferAddress + context.bufferUsed / kDataBlockBytes;
  m_fileWritten = true;
  return true;
}

bool CRTProject::CopyFileData(ILayoutNode* file, WriteContext& context, ULONGLONG offset, bool mayCut,
                              ULONGLONG* read, plat::FileHandle* target) {
  *read = 0;
  const std::u16string path = ReadString(file, ATTR_LONG_PATH_NAME).value_or(u"");
  context.streamBytes = 0;
  // An empty path falls through to the plain branch, which records it as a source failure.
  if (m_writeFlags != 0 && !path.empty()) return CopyFileStream(path, context, offset, mayCut, read, target);
  plat::FileHandle source;
  if (path.empty() || source.Open(path) != 0 || (offset > 0 && source.Seek(int64_t(offset), plat::SeekOrigin::Begin) != 0)) {
    SetState(kWriterSourceFailed);
    return false;
  }
  uint64_t size = 0;
  source.GetSize(&size);
  for (;;) {
    // Asked before each read, so a large file can be stopped midway; the force lets the cancel
    // replace whatever state stands.
    if (CancelRequested(context.progress)) {
      SetState(kWriterCancelled, true);
      return false;
    }
    // The check comes only while bytes remain: a file whose last byte fits is not cut.
    if (mayCut && offset + *read < size && context.FreeLeft() < kDiscFullMargin) {
      // With bytes remaining, 511 free blocks cut the file here while 512 allow another read.
      // Special files pass mayCut as false and may go on into the reserve.
      SetState(kWriterDiscFull);
      return true;
    }
    size_t got = 0;
    if (source.Read(context.readBuffer.data(), context.readBuffer.size(), &got) != 0) {
      SetState(kWriterSourceFailed);
      return false;
    }
    if (got == 0) return true;
    if (!PutBytes(context, context.readBuffer.data(), got, target)) return false;
    *read += got;
    context.streamBytes += got;
  }
}

void CRTProject::UpdateSpanRecord(ILayoutNode* file, ULONGLONG bytes, bool resumed) {
  // segmentSizes holds this disc's piece alone, while segmentCount runs over all discs: on the
  // second disc of three the count goes from 1 to 2. The record goes to m_created, from where the
  // next disc takes it as carried.
  if (resumed && m_carried) {
    m_carried->segmentSizes = {bytes};
    ++m_carried->segmentCount;
    m_created = m_carried;
    return;
  }
  SpanFileRecord record;
  record.targetName = ReadString(file, ATTR_LONG_NAME).value_or(u"");
  record.firstDisc = m_discIndex + 1;
  // Equal to the first disc for now; WriteFileToDisc sets the real one when the file ends.
  record.lastDisc = m_discIndex + 1;
  record.segmentSizes = {bytes};
  record.segmentCount = 1;
  record.totalSize = file->GetLongLong(ATTR_FILE_SIZE_IN_BYTES_64_BIT);
  m_created = std::move(record);
}

std::optional<std::u16string> SpecialFileCipherName(const std::u16string& name, ULONG featureFlags) {
  constexpr ULONG kEncipher = 0x2;
  constexpr ULONG kDisguised = 0x4;
  const bool backup = (featureFlags & kFeatureBackupLayout) != 0;
  if (!(featureFlags & kEncipher)) return std::nullopt;
  // Folds ASCII letters only, which is enough for the fixed names compared below.
  auto lower = [](std::u16string text) {
    for (char16_t& c : text) {
      if (c >= u'A' && c <= u'Z') c = char16_t(c - u'A' + u'a');
    }
    return text;
  };
  const std::u16string folded = lower(name);
  if (folded.size() > 4 && folded.compare(folded.size() - 4, 4, u".$cr") == 0) return std::nullopt;
  auto withCipherExtension = [&] {
    const size_t dot = name.rfind(u'.');
    // "LAYOUT_3.inf" becomes "LAYOUT_3.$cr"; a name without a dot just gets the extension added.
    return (dot == std::u16string::npos ? name : name.substr(0, dot)) + u".$cr";
  };
  if (featureFlags & kDisguised) {
    if (backup) {
      // The master file names the source folders and the history: enciphered like the
      // session's layout files.
      if (folded.compare(0, 7, u"layout_") == 0 || folded == u"layout.kfl") return withCipherExtension();
      // In a backup with disguised names, everything but the layout files stays plain,
      // "Encrypt.id" included.
      return std::nullopt;
    }
    if (folded == u"layout.kfl") return withCipherExtension();
    // Compared in its exact case, unlike the layout names, and kept under its own name.
    if (name == u"Encrypt.id") return name;
    return std::nullopt;
  }
  if (!backup && name == u"Encrypt.id") return name;
  return std::nullopt;
}

bool CRTProject::WriteSpecialFileToDisc(ILayoutNode* file, WriteContext& context) {
  const ULONG kept = m_writeFlags;
  // Special files are written raw whatever the layout's flags are. PrepareFileHeader and
  // CopyFileData work from this member, so it is switched for one file and the guard puts it back
  // on every return.
  m_writeFlags = 0;
  ScopeGuard restore([&] { m_writeFlags = kept; });
  const std::u16string name = ReadString(file, ATTR_LONG_NAME).value_or(u"");
  if (auto cipherName = SpecialFileCipherName(name, m_owner ? m_owner->FeatureFlags() : 0)) {
    // Both names change before streaming, so the disc's tree lists the enciphered file under its
    // new name.
    file->SetString(ATTR_LONG_NAME, cipherName->c_str());
    file->SetString(ATTR_SHORT_NAME, cipherName->c_str());
    // Encipher alone: a special file is never compressed, even if the layout's files are.
    m_writeFlags = kWriteEncipher;
    if (!PrepareFileHeader(context)) return false;
  }
  StartFile(context);
  const ULONG start = context.bufferAddress + context.bufferUsed / kDataBlockBytes;
  ULONGLONG read = 0;
  if (!CopyFileData(file, context, 0, false, &read, nullptr) || !EndFile(context, nullptr)) return false;
  context.extent = FileExtent{context.streamBytes, start, 0};
  context.nextWriteAddress = context.bufferAddress + context.bufferUsed / kDataBlockBytes;
  // The extent is stored on the node itself here, whereas WriteFileToDisc leaves it in the context
  // with extentValid set.
  file->SetBool(ATTR_FILE_IS_IMPORTED, true);
  file->SetData(ATTR_FILE_AND_FOLDER_EXTENT_ARRAY, reinterpret_cast<const BYTE*>(&context.extent), sizeof(FileExtent));
  return true;
}

// A call that reaches this version fails instead of dropping the buffer's bytes unnoticed.
HRESULT CRTProject::WriteBlock(WriteContext&, plat::FileHandle*, ULONGLONG*) { return BO_E_BUSY; }
