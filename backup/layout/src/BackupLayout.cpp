// The backup layout as an object: its interface map, the data layout's methods it replaces,
// IBackupLayout, the checks of the backup name, the bookkeeping of running operations and the
// check of the target.
#include "backuplayout/BackupLayout.h"

#include <algorithm>
#include <cstdio>
#include <functional>

#include "engine/EngineLayoutTree.h"
#include "platform/Paths.h"
#include "projectfile/ProjectConversion.h"
#include "runtime/CheckFailure.h"
#include "runtime/ErrorReporting.h"
#include "runtime/Log.h"
#include "runtime/MakeObject.h"
#include "runtime/OrvathHelper.h"
#include "runtime/ReadAttribute.h"

namespace {

constexpr const char* kSource = "BackupLayout";
// Passed to AddPartialProgress by OnCheckStatus as the weight of the one part that the posted
// check adds to its progress.
constexpr ULONG kCheckProgressWeight = 100;
// UDF writes its revision in hexadecimal digits, so 1.02 is 0x102 and not decimal 102.
constexpr ULONG kUdfVersion102 = 0x102;

// A copy of text in the shared allocator; null when it cannot be made.
char16_t* SharedCopy(const std::u16string& text) {
  // The size counts the terminator: "abc" takes four units, eight bytes. The caller owns the copy
  // and releases it with SharedFree.
  auto* copy = static_cast<char16_t*>(SharedAlloc(ULONG((text.size() + 1) * sizeof(char16_t))));
  if (!copy) return nullptr;
  std::copy(text.begin(), text.end(), copy);
  copy[text.size()] = u'\0';
  return copy;
}

// The texts as an array of shared copies, or BO_E_OUTOFMEMORY with nothing left allocated.
HRESULT SharedArray(const std::vector<std::u16string>& texts, bool allocateEmpty, char16_t*** out) {
  *out = nullptr;
  // An empty list gives success with a null array here; with allocateEmpty the caller gets a real
  // array, for which one slot is requested so that the size is not zero.
  if (texts.empty() && !allocateEmpty) return BO_OK;
  auto** array = static_cast<char16_t**>(SharedAlloc(ULONG(std::max<size_t>(texts.size(), 1) * sizeof(char16_t*))));
  if (!array) return BO_E_OUTOFMEMORY;
  for (size_t i = 0; i < texts.size(); ++i) {
    array[i] = SharedCopy(texts[i]);
    if (!array[i]) {
      // Slot i is the null one, so only the copies before it are freed: a failure at i = 2
      // releases 0 and 1, then the array itself.
      for (size_t j = 0; j < i; ++j) SharedFree(array[j]);
      SharedFree(array);
      return BO_E_OUTOFMEMORY;
    }
  }
  *out = array;
  return BO_OK;
}

}  // namespace

// Adds to IsPlainBackupName the wildcard, quote, redirection and pipe characters, which Windows
// refuses in file names, and the DEL control character.
bool IsValidBackupName(std::u16string_view name) {
  if (!IsPlainBackupName(name)) return false;
  return std::none_of(name.begin(), name.end(), [](char16_t c) {
    return c == u'*' || c == u'?' || c == u'"' || c == u'<' || c == u'>' || c == u'|' || c == 0x7F;
  });
}

// Session 1 gives "LAYOUT_1.inf". The longest 32-bit number has ten digits, which makes 21
// characters and a terminator, so the buffer is large enough.
std::u16string SessionInfName(ULONG session) {
  char text[32];
  std::snprintf(text, sizeof text, "LAYOUT_%u.inf", unsigned(session));
  return std::u16string(text, text + std::char_traits<char>::length(text));
}

std::u16string SessionFolderName(ULONG session) {
  char text[32];
  // Three digits are a minimum, not a limit: 1 gives "$BAK001$", 1000 gives "$BAK1000$".
  std::snprintf(text, sizeof text, "$BAK%03u$", unsigned(session));
  return std::u16string(text, text + std::char_traits<char>::length(text));
}

// A history entry with such a label has no disc behind it yet: AppendToLastSession then looks at
// the entry before it, and CheckForChanges reports a change when it is the sole entry.
bool IsUnburnedLabel(std::u16string_view label) {
  return label.empty() || WStringEqualNoCase(std::u16string(label), kNotYetBurned);
}

// --- construction ---

CBackupLayout::CBackupLayout() { SetFeatureBits(kFeatureBackupLayout); }

CBackupLayout::~CBackupLayout() {
  // No operation may run while the members go.
  ShutdownWorker();
  bool unfinished = false;
  {
    // The flag is copied out so that the lock is free again before the restore; m_stateLock is a
    // plain mutex and cannot be taken twice by the same thread.
    std::lock_guard<std::mutex> lock(m_stateLock);
    unfinished = m_sessionUnfinished;
  }
  // A session prepared and never finished has not been written: its master file goes back.
  if (unfinished) RestoreProjectFileCopy();
}

HRESULT CBackupLayout::InternalQueryInterface(REFIID iid, void** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  // Answered before the data layout is asked, so a request for this interface fails whatever the
  // base class would return.
  if (IsEqualGUID(iid, IPrepareCallback::kIid)) return E_NOINTERFACE;
  if (IsEqualGUID(iid, IBackupLayout::kIid)) {
    *out = static_cast<IBackupLayout*>(this);
    // The pointer handed out carries a reference that the caller has to release.
    AddRef();
    return BO_OK;
  }
  return CDataLayout::InternalQueryInterface(iid, out);
}

HRESULT CBackupLayout::AdviseEngine() {
  // The data layout's own step runs first and its failure ends the call. A project without a file
  // system object skips the settings below and still succeeds.
  if (HRESULT hr = CDataLayout::AdviseEngine(); hr != BO_OK) return hr;
  InterfacePtr<IFileSystemObject> fileSystem = FileSystemOf(EngineProject());
  if (fileSystem) {
    // The file system is chosen before its settings; the results are not needed.
    fileSystem->SelectFileSystem(kFileSystemUdf);
    fileSystem->SetLong(ATTR_UDF_VERSION_TO_USE, kUdfVersion102);
    fileSystem->SetBool(ATTR_USE_JOLIET_BRIDGE, true);
    fileSystem->SetBool(ATTR_USE_ISO9660_BRIDGE, false);
  }
  return BO_OK;
}

HRESULT CreateBackupLayout(REFIID iid, void** out) {
  if (!out) return BO_E_INVALIDARG;
  *out = nullptr;
  // The smart pointer holds the object until the end: if a later step fails, its reference goes
  // and nothing is left to the caller. On success QueryInterface has added the caller's own
  // reference by then.
  InterfacePtr<CBackupLayout> layout;
  if (HRESULT hr = MakeObject(layout.Put()); hr != BO_OK) return hr;
  // Through the virtual table: the backup's file-system settings come after the data layout's.
  CDataLayout* base = layout.Get();
  if (HRESULT hr = base->AdviseEngine(); hr != BO_OK) return hr;
  return layout->QueryInterface(iid, out);
}

// --- running operations ---

bool CBackupLayout::OperationBusy() {
  // A handler running on the worker is itself the pending operation; without this exception its
  // own calls to methods that check for a running operation would be refused.
  if (Worker().IsWorkerThread()) return false;
  return m_operationsPending.load() > 0 || PrepareCount() > 0;
}

void CBackupLayout::EndOperation() {
  // The count never drops below zero. A failed exchange reloads pending, so the loop tests the new
  // value again before it subtracts.
  LONG pending = m_operationsPending.load();
  while (pending > 0 && !m_operationsPending.compare_exchange_weak(pending, pending - 1)) {
  }
}

HRESULT CBackupLayout::CountedPost(bool exclusive, const std::function<HRESULT()>& post) {
  // One project-file operation at a time: a second one is refused, never queued behind.
  if (exclusive && OperationBusy()) return BO_E_BUSY;
  // Counted before the post, because the worker may run and end the operation before post returns.
  // A post that fails will never reach ExecuteOperation, so its count is taken back here.
  BeginOperation();
  const HRESULT hr = post();
  if (hr != BO_OK) EndOperation();
  return hr;
}

HRESULT CBackupLayout::PrepareForRecording(IProgress** slot) {
  // Not exclusive: it is passed on even while another operation is pending, and the data layout's
  // answer is returned. Being counted, it still holds off load, save and import.
  return CountedPost(false, [&] { return CDataLayout::PrepareForRecording(slot); });
}

HRESULT CBackupLayout::WriteToTargets(IProgress** slot) {
  return CountedPost(false, [&] { return CDataLayout::WriteToTargets(slot); });
}

HRESULT CBackupLayout::LoadProject(const char16_t* path, IProgress** progress) {
  return CountedPost(true, [&] { return CDataLayout::LoadProject(path, progress); });
}

HRESULT CBackupLayout::SaveProject(const char16_t* path, IProgress** progress) {
  return CountedPost(true, [&] { return CDataLayout::SaveProject(path, progress); });
}

HRESULT CBackupLayout::ImportSession(IBoUnknown* disc, IProgress** progress) {
  return CountedPost(true, [&] { return CDataLayout::ImportSession(disc, progress); });
}

namespace {
// The operation whose end the worker's SetOperationActive(false) announces (0: none).
thread_local ULONG t_operationEndingOnInactive = 0;
}  // namespace

// Takes back the one count that CountedPost or CheckBackupTarget added. For a load, the marker is
// set, the handler's SetOperationActive(false) ends the operation and clears the marker, and
// nothing is left to end here. If the handler returns without that call, the marker is still set
// and the count is dropped below. Prepare and write are ended after their handler returns.
HRESULT CBackupLayout::ExecuteOperation(ULONG operId, ProjectOperationArgs& args) {
  const bool counted = operId == OpPrepareForRecording || operId == OpWriteToTargets || operId == OpLoadProject ||
                       operId == OpSaveProject || operId == OpImportSession || operId == OpCheckStatus;
  // The project-file, import and check handlers end by making their progress inactive: the
  // operation counts as ended from there, before the client can see it.
  const bool endsOnInactive = counted && operId != OpPrepareForRecording && operId != OpWriteToTargets;
  if (endsOnInactive) t_operationEndingOnInactive = operId;
  const HRESULT hr = CDataLayout::ExecuteOperation(operId, args);
  const bool stillOpen = endsOnInactive ? t_operationEndingOnInactive != 0 : counted;
  t_operationEndingOnInactive = 0;
  if (stillOpen) EndOperation();
  return hr;
}

HRESULT CBackupLayout::SetOperationActive(BOOL active) {
  // The marker is cleared with the first inactive call, so a second one in the same handler does
  // not take another operation's count. It is thread-local: a client thread calling this finds
  // zero and ends nothing.
  if (!active && t_operationEndingOnInactive != 0) {
    t_operationEndingOnInactive = 0;
    EndOperation();
  }
  return CDataLayout::SetOperationActive(active);
}

// --- attributes ---

HRESULT CBackupLayout::SetLong(ULONG id, ULONG value) {
  if (id == AttrContentType) {
    // The content type can be set once: from 0 any value is taken, afterwards only the same value
    // again.
    const ULONG current = CDataLayout::GetLong(id);
    if (current != 0 && current != value) return BO_E_INVALIDARG;
  }
  return CDataLayout::SetLong(id, value);
}

HRESULT CBackupLayout::SetNameDirectly(const std::u16string& name) {
  if (!IsValidBackupName(name)) return BO_E_INVALIDARG;
  // Calls the base class directly, because this class's SetString would treat a different name as
  // a rename.
  return CDataLayout::SetString(ATTR_BACKUP_NAME, name.c_str());
}

HRESULT CBackupLayout::SetString(ULONG id, const char16_t* text) {
  if (id != ATTR_BACKUP_NAME) return CDataLayout::SetString(id, text);
  if (!text || !*text) return BO_E_BUSY;
  const std::u16string name(text);
  if (!IsValidBackupName(name)) return BO_E_INVALIDARG;
  if (OperationBusy()) return BO_E_BUSY;
  const std::u16string current = GetBackupName();
  // Without a name there is no backup to rename, so the name is just stored.
  if (current.empty()) return SetNameDirectly(name);
  if (current == name) return BO_OK;
  // The rename comes before the new name is stored. Its own error code is not passed on; every
  // failure reaches the caller as BO_E_BUSY.
  if (RenameBackup(name) != BO_OK) return BO_E_BUSY;
  if (HRESULT hr = SetNameDirectly(name); hr != BO_OK) {
    LogCheckFailure(kSource);
    return hr;
  }
  return BO_OK;
}

HRESULT CBackupLayout::SetupProgressLevels() {
  // Sets up the progress in the halves mode; the posted check replaces this with the whole mode in
  // OnCheckStatus.
  LayoutProgress().SetupLevels(EngineProject(), kProgressModeHalves, FeatureFlags());
  return BO_OK;
}

// --- IBackupLayout ---

ULONG CBackupLayout::GetSessionNumber() {
  std::lock_guard<std::mutex> lock(m_stateLock);
  return m_sessionNumber;
}

HRESULT CBackupLayout::Initialize(const char16_t* workFolder, const char16_t* name, ULONG type) {
  // The arguments and the busy state are checked before anything changes, so a refused call leaves
  // the object as it was.
  if (!workFolder || !*workFolder || !name) return BO_E_INVALIDARG;
  if (!IsValidBackupName(name)) return BO_E_INVALIDARG;
  if (OperationBusy()) return BO_E_BUSY;
  {
    std::lock_guard<std::mutex> lock(m_stateLock);
    m_workFolder = workFolder;
  }
  // A new backup: its name is stored, never taken as a rename of an earlier one.
  if (HRESULT hr = SetNameDirectly(name); hr != BO_OK) return hr;
  if (!CreateNewDir(workFolder)) return BO_E_FOLDERNOTCREATED;
  CDataLayout::SetLong(AttrBackupType, type);
  std::lock_guard<std::mutex> lock(m_stateLock);
  // Session number and layout file name belong together: session 1 goes with "LAYOUT_1.inf" and
  // the folder "$BAK001$".
  m_sessionNumber = 1;
  m_currentInfName = SessionInfName(1);
  m_description.clear();
  m_currentVolumeLabel = kNotYetBurned;
  m_remainingSpace = 0;
  m_projectFileCopyMade = false;
  m_sessionUnfinished = false;
  // The first session has no earlier one to compare with, so it starts as full; the type the
  // caller asked for is kept apart in AttrBackupType.
  m_sessionType = kBackupTypeFull;
  // AppendToLastSession continues a disc only when its master file carries this ID, so a new ID
  // keeps the new backup off discs of an earlier one, even under an equal label.
  m_projectId = CreateUuidString();
  // The history of another backup this object held does not number the new one's sessions.
  m_history.clear();
  return BO_OK;
}

HRESULT CBackupLayout::EditFirstLevelDir(ULONG operation, const char16_t* path, const char16_t* text, ULONG count,
                                         const char16_t* const* exclusions) {
  if (operation == kFirstLevelUnsupported) return BO_E_NOTIMPLEMENTED;
  // Codes above the unsupported one are accepted and do nothing.
  if (operation > kFirstLevelUnsupported) return BO_OK;
  if (operation != kFirstLevelClear) {
    if (!path) return BO_E_INVALIDARG;
    if (operation == kFirstLevelAdd && count > 0) {
      if (!exclusions) return BO_E_INVALIDARG;
      for (ULONG i = 0; i < count; ++i)
        if (!exclusions[i]) return BO_E_INVALIDARG;
    }
  }
  if (OperationBusy()) return BO_E_BUSY;
  std::lock_guard<std::mutex> lock(m_stateLock);
  if (operation == kFirstLevelClear) {
    m_firstLevelDirs.clear();
    return BO_OK;
  }
  const std::u16string key(path);
  auto found = std::find_if(m_firstLevelDirs.begin(), m_firstLevelDirs.end(),
                            [&](const FirstLevelDirEntry& entry) { return entry.cDiskPath == key; });
  if (operation == kFirstLevelRemove) {
    // Removing a path that is not in the list succeeds too.
    if (found != m_firstLevelDirs.end()) m_firstLevelDirs.erase(found);
    return BO_OK;
  }
  if (found == m_firstLevelDirs.end()) {
    FirstLevelDirEntry entry;
    entry.cDiskPath = key;
    // Records the session in which the folder joined the backup; adding the same path again later
    // does not change it.
    entry.nHistoryIdx = m_sessionNumber;
    entry.cCDName = text ? text : u"";
    m_firstLevelDirs.push_back(std::move(entry));
    // push_back may move the elements and invalidate found, so it is taken anew.
    found = m_firstLevelDirs.end() - 1;
  }
  // For a path already listed only the exclusions are replaced, not merged; its disc name stays. A
  // count of 0 empties them.
  found->exclusions.assign(exclusions, exclusions + count);
  return BO_OK;
}

HRESULT CBackupLayout::GetFirstLevelDirInfo(const char16_t* path, ULONG* count, char16_t*** array) {
  if (!count || !array) return BO_E_INVALIDARG;
  *count = 0;
  *array = nullptr;
  std::vector<std::u16string> texts;
  // With a path the result is that folder's exclusions, without one the list of folder paths. An
  // unknown path gives success, count 0 and a null array.
  const bool byPath = path && *path;
  {
    std::lock_guard<std::mutex> lock(m_stateLock);
    if (byPath) {
      for (const FirstLevelDirEntry& entry : m_firstLevelDirs)
        if (entry.cDiskPath == path) texts = entry.exclusions;
    } else {
      for (const FirstLevelDirEntry& entry : m_firstLevelDirs) texts.push_back(entry.cDiskPath);
    }
  }
  // The copies are made after the lock is released, and count is written only once the array
  // exists, so a failure leaves 0 and null.
  if (HRESULT hr = SharedArray(texts, !byPath, array); hr != BO_OK) return hr;
  *count = ULONG(texts.size());
  return BO_OK;
}

HRESULT CBackupLayout::RunCheck(const char16_t* projectFile) {
  bool changed = true;
  const HRESULT hr = CheckForChanges(projectFile, &changed);
  // A check that could not look counts as a change: the caller backs up rather than skips.
  CDataLayout::SetBool(AttrSourcesChanged, changed || hr != BO_OK);
  // Read after the check, which may have loaded another project file. The compare itself works on
  // clones and does not alter the project's tree.
  CDataLayout::SetLong(AttrEstimateProjectSize, GetProjectSizeInBlocks());
  return hr;
}

HRESULT CBackupLayout::CheckBackupTarget(const char16_t* projectFile, BYTE asynchronous) {
  if (!projectFile) {
    LogCheckFailure(kSource);
    return BO_E_INVALIDARG;
  }
  if (OperationBusy()) return BO_E_BUSY;
  // The synchronous check runs on the calling thread and returns its result directly; the posted
  // one returns once queued and reports through the progress.
  if (!asynchronous) return RunCheck(projectFile);
  auto args = std::make_unique<ProjectOperationArgs>();
  args->text = projectFile;
  args->hasText = true;
  // Ends no counted operation on a client's thread, where the marker is zero.
  CDataLayout::SetOperationActive(false);
  if (HRESULT hr = StartIdleWorker(); hr != BO_OK) return hr;
  InterfacePtr<IProgress> progress = CurrentProgress();
  if (progress) {
    progress->Reset();
    progress->SetActive(true);
  }
  // Counted before the post for the same reason as in CountedPost; ExecuteOperation or
  // SetOperationActive takes the count back.
  BeginOperation();
  if (HRESULT hr = PostProjectOperation(OpCheckStatus, std::move(args)); hr != BO_OK) {
    EndOperation();
    ShutdownWorker();
    return hr;
  }
  // The worker ends after the check.
  QueueQuit();
  return BO_OK;
}

HRESULT CBackupLayout::OnCheckStatus(const std::u16string& path, uintptr_t) {
  HRESULT hr = BO_OK;
  InterfacePtr<IProgress> progress = CurrentProgress();
  // An exception must not skip the SetOperationActive(false) below, which tells the client that
  // the check is over; it is turned into an error code.
  try {
    AddPartialProgress(progress.Get(), kCheckProgressWeight);
    LayoutProgress().SetupLevels(EngineProject(), kProgressModeWhole, FeatureFlags());
    hr = RunCheck(path.c_str());
    LayoutProgress().SetProgress(kProgressComplete, 0);
  } catch (...) {
    hr = BO_E_BUSY;
  }
  // Set before the progress goes inactive, so a client that waits for the end finds the error
  // already there.
  if (hr != BO_OK) SetErrorText(progress.Get(), hr);
  SetOperationActive(false);
  return hr;
}

// --- accessors ---

std::u16string CBackupLayout::GetBackupName() {
  // A name that was never set reads as empty, which SetString takes as "no backup yet".
  return ReadString(static_cast<IDataLayout*>(this), ATTR_BACKUP_NAME).value_or(u"");
}

std::u16string CBackupLayout::GetDefaultTargetDevice() {
  return ReadString(static_cast<IDataLayout*>(this), AttrDefaultTargetDevice).value_or(u"");
}

std::u16string CBackupLayout::GetWorkFolder() {
  std::lock_guard<std::mutex> lock(m_stateLock);
  return m_workFolder;
}

std::u16string CBackupLayout::GetCurrentInfName() {
  std::lock_guard<std::mutex> lock(m_stateLock);
  return m_currentInfName;
}

std::u16string CBackupLayout::GetCurrentInfPath() {
  std::lock_guard<std::mutex> lock(m_stateLock);
  return plat::JoinPath(m_workFolder, m_currentInfName);
}

std::u16string CBackupLayout::GetLayoutKflPath() {
  std::lock_guard<std::mutex> lock(m_stateLock);
  return plat::JoinPath(m_workFolder, kLayoutKflName);
}

// GetLayoutKflPath takes the state lock itself, so this must not be called with the lock held.
std::u16string CBackupLayout::GetLayoutKflBackupPath() { return GetLayoutKflPath() + kLayoutKflBackupSuffix; }

std::u16string CBackupLayout::GetSessionFolderName() { return SessionFolderName(GetSessionNumber()); }

std::u16string CBackupLayout::GetCurrentVolumeLabel() {
  std::lock_guard<std::mutex> lock(m_stateLock);
  return m_currentVolumeLabel;
}

// BuildSession stores the new tree's label here; AppendToLastSession replaces it with the disc's
// label when the session continues that disc.
void CBackupLayout::SetCurrentVolumeLabel(const std::u16string& label) {
  std::lock_guard<std::mutex> lock(m_stateLock);
  m_currentVolumeLabel = label;
}

// Returns a copy, so a caller can walk the history without the lock and sees no later entries.
std::vector<InfHistoryEntry> CBackupLayout::GetHistoryList() {
  std::lock_guard<std::mutex> lock(m_stateLock);
  return m_history;
}

// A copy as well: the disk scan of an incremental build reads it on another thread.
std::vector<FirstLevelDirEntry> CBackupLayout::GetFirstLevelDirList() {
  std::lock_guard<std::mutex> lock(m_stateLock);
  return m_firstLevelDirs;
}

std::u16string CBackupLayout::GetProjectId() {
  std::lock_guard<std::mutex> lock(m_stateLock);
  return m_projectId;
}
