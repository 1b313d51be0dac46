// The sessions of a backup: the tree of one session built from the source folders (every file
// for a full session, what changed since the chain's earlier sessions for an incremental one),
// the append to the disc of the last burned session, the prepare and the save with the
// project files of the work folder, and the change check.
//
// Threads: the project's worker (prepare, save, load-time build, the posted check); the
// synchronous check runs on the caller's thread while no operation runs. An incremental build
// scans the disk on a thread of its own while the calling thread reads the chain's layout
// files; it joins the scan before it goes on.
#include <algorithm>

#include "backup/BackupPasswordStore.h"
#include "backup/Cryptographor.h"
#include "backuplayout/BackupLayout.h"
#include "datalayout/IncrementalLayout.h"
#include "datalayout/ProjectFile.h"
#include "engine/EngineDevices.h"
#include "overspan/OverspanEstimate.h"
#include "platform/FileApi.h"
#include "platform/Text.h"
#include "platform/Thread.h"
#include "projectfile/InfReader.h"
#include "runtime/AttributeIds.h"
#include "runtime/CheckFailure.h"
#include "runtime/ErrorReporting.h"
#include "runtime/Log.h"
#include "runtime/OrvathHelper.h"
#include "runtime/PrivateAttributeIds.h"
#include "runtime/ReadAttribute.h"
#include "runtime/ResultCodes.h"
#include "runtime/ScopeGuard.h"

namespace {

constexpr const char* kSource = "BackupLayout";
constexpr char16_t kCipheredMasterFile[] = u"LAYOUT.$cr";
constexpr char16_t kPrivateFolder[] = u"$BEXIL$";

// The "Project ID" of the backup whose master file the disc in drive root carries (plain, or
// enciphered with password); empty when there is none or it cannot be read.
std::u16string DiscProjectId(const std::u16string& driveRoot, const std::u16string& password) {
  const std::u16string folder = driveRoot + kPrivateFolder + u"\\";
  CInfReader reader;
  if (plat::GetFileAttributesW(folder + kLayoutKflName) != plat::INVALID_FILE_ATTRIBUTES) {
    if (!reader.ReadNonLayoutSections(folder + kLayoutKflName) || !reader.BackupInfo()) return {};
    return reader.BackupInfo()->cProjectId;
  }
  if (password.empty() || plat::GetFileAttributesW(folder + kCipheredMasterFile) == plat::INVALID_FILE_ATTRIBUTES) {
    return {};
  }
  // The deciphered copy is private (0600) and removed at once.
  std::u16string copy;
  if (plat::CreateTempFileW(plat::ToWindowsPath(plat::TempFolder()), "tm-master-", &copy) != 0) return {};
  std::u16string id;
  CCryptographor cryptographor;
  if (cryptographor.DecryptFile(password, folder + kCipheredMasterFile, copy) && reader.ReadNonLayoutSections(copy) &&
      reader.BackupInfo()) {
    id = reader.BackupInfo()->cProjectId;
  }
  plat::DeleteFileW(copy);
  return id;
}

// "X:\" of the project's first target device; empty without one.
std::u16string FirstTargetDriveRoot(IAttributeContainer* project) {
  InterfacePtr<IDeviceCollection> devices;
  InterfacePtr<IDevice> device;
  if (!project || project->GetInterface(IDeviceCollection::kIid, 0, devices.PutVoid()) != BO_OK || !devices ||
      devices->GetItem(0, device.Put()) != BO_OK || !device) {
    return {};
  }
  const std::u16string letter = GetAttributeString(device.Get(), ATTR_DRIVE_LETTER);
  return letter.empty() ? letter : letter + u":\\";
}

// Tells the client watching progress which step of the session runs.
void ShowPhase(IProgress* progress, ULONG phase) {
  if (progress) progress->SetLong(ATTR_CURRENT_PROGRESS_PHASE, phase);
}

// The session's folder (long and short name) in root; BO_E_SESSIONEXISTS when root has one.
HRESULT AddSessionFolder(IFolderNode* root, const std::u16string& name, IFolderNode** session) {
  InterfacePtr<ILayoutNode> existing;
  if (root->FindChild(ATTR_LONG_NAME, name.c_str(), existing.Put()) == BO_OK && existing) return BO_E_SESSIONEXISTS;
  if (HRESULT hr = root->AddSingleFolder(name.c_str(), name.c_str(), session); hr != BO_OK || !*session) {
    LogCheckFailure(kSource);
    return hr != BO_OK ? hr : BO_E_NOTCREATED;
  }
  return BO_OK;
}

}  // namespace

// --- prepare and save ---

HRESULT CBackupLayout::PrepareBody(IProgress* progress, uintptr_t arg2) {
  CProjectImpl::SetBool(AttrSessionContinuesDisc, false);
  if (!GetBool(AttrBuildSessionOnLoad)) {
    if (HRESULT hr = BuildSession(); hr != BO_OK) {
      LogCheckFailure(kSource);
      return hr;
    }
  }
  if (HRESULT hr = AppendToLastSession(); hr != BO_OK) {
    LogCheckFailure(kSource);
    return hr;
  }
  // The features were read before the session's tree existed: whether it spans discs is
  // decided again over the tree just built.
  ShowPhase(progress, kPhaseBackupDiscCount);
  if (HRESULT hr = Features().UpdateFeatures(kFeatureSpan | kFeatureCompress, false); hr != BO_OK) {
    LogCheckFailure(kSource);
    return hr;
  }
  AddHistoryEntry();
  {
    std::lock_guard<std::mutex> lock(m_stateLock);
    m_remainingSpace = 0;
  }
  std::u16string error;
  ShowPhase(progress, kPhaseBackupSave);
  const HRESULT saved = SaveBackupFiles(0, &error);
  // The copy exists when the save got past it; the data layout's error step, and leaving the
  // session before its last disc is finished, restore it.
  SetProjectFileCopyMade(plat::GetFileAttributesW(GetLayoutKflBackupPath()) != plat::INVALID_FILE_ATTRIBUTES);
  if (saved != BO_OK) {
    LogLevel1(u"CBackupLayout::PrepareBody(), the project files were not written: %s\n", error.c_str());
    LogCheckFailure(kSource);
    return saved;
  }
  ClearLayoutFilePaths();
  if (HRESULT hr = CDataLayout::PrepareBody(progress, arg2); hr != BO_OK) {
    LogCheckFailure(kSource);
    return hr;
  }
  // Stored only once the session is enciphered with it: a password the cipher refuses is
  // never kept for the next sessions.
  if (FeatureFlags() & kFeatureEncrypt) {
    const std::u16string password = Password();
    if (!password.empty()) CBackupPasswordStore::Instance().Set(GetBackupName(), password, true);
  }
  if (!HasWriteFeature()) {
    if (HRESULT hr = AddBackupFilesToAllDiscs(); hr != BO_OK) {
      LogCheckFailure(kSource);
      return hr;
    }
  }
  return BO_OK;
}

// --- the session tree ---

HRESULT CBackupLayout::BuildSession() {
  InterfacePtr<IFileSystemObject> fileSystem = FileSystemOf(EngineProject());
  if (!fileSystem) {
    LogCheckFailure(kSource);
    return BO_E_NOTREADY;
  }
  InterfacePtr<IFolderNode> root;
  if (HRESULT hr = GetProjectRootFolder(root.Put()); hr != BO_OK || !root) {
    LogCheckFailure(kSource);
    return hr != BO_OK ? hr : BO_E_NOTREADY;
  }
  root->RemoveAllChildren();
  std::u16string label = GetAttributeString(fileSystem.Get(), ATTR_VOLUME_LABEL);
  if (label.empty()) {
    label = MakeTimeStamp();
    fileSystem->SetString(ATTR_VOLUME_LABEL, label.c_str());
  }
  SetCurrentVolumeLabel(label);
  return PopulateSession(fileSystem.Get(), root.Get());
}

HRESULT CBackupLayout::PopulateSession(IFileSystemObject* fileSystem, IFolderNode* root) {
  const std::u16string filter = GetAttributeString(this, AttrFileFilterText);
  ApplyFileFilter(CProjectImpl::GetLong(AttrFileFilterMode), filter.c_str(), fileSystem);
  fileSystem->SetLong(ATTR_ADD_SINGLE_FILE_ERROR_RETURN_METHOD, 1);
  switch (DecideSessionType()) {
    case kBackupTypeFull:
      return CreateSessionFolder(root);
    case kBackupTypeIncremental:
      return BuildIncrementalSession(root, false);
    default:
      return BO_E_BUSY;
  }
}

HRESULT CBackupLayout::CreateSessionFolder(IFolderNode* root) {
  InterfacePtr<IFolderNode> session;
  if (HRESULT hr = AddSessionFolder(root, GetSessionFolderName(), session.Put()); hr != BO_OK) return hr;
  CProjectFile builder;
  ShowPhase(CurrentProgress().Get(), kPhaseBackupScan);
  if (HRESULT hr = builder.AddSourceFolders(GetFirstLevelDirList(), session.Get(), this); hr != BO_OK) {
    LogCheckFailure(kSource);
    return hr;
  }
  return BO_OK;
}

HRESULT CBackupLayout::CloneProjectTree(IProjectEngine** project, IFileSystemObject** fileSystem, IFolderNode** root) {
  InterfacePtr<IProjectEngine> clone;
  if (HRESULT hr = CloneEngineProject(EngineProject(), clone.Put(), 0, false); hr != BO_OK || !clone) {
    LogCheckFailure(kSource);
    return hr != BO_OK ? hr : BO_E_NOTCREATED;
  }
  InterfacePtr<IFileSystemObject> cloneFs = FileSystemOf(clone.Get());
  if (!cloneFs) {
    LogCheckFailure(kSource);
    return BO_E_NOTREADY;
  }
  InterfacePtr<IFolderNode> cloneRoot;
  if (HRESULT hr = cloneFs->GetRootFolder(cloneRoot.Put()); hr != BO_OK || !cloneRoot) {
    LogCheckFailure(kSource);
    return hr != BO_OK ? hr : BO_E_NOTREADY;
  }
  *project = clone.Detach();
  *fileSystem = cloneFs.Detach();
  *root = cloneRoot.Detach();
  return BO_OK;
}

HRESULT CBackupLayout::BuildIncrementalSession(IFolderNode* target, bool checkOnly) {
  const ULONG filterMode = CProjectImpl::GetLong(AttrFileFilterMode);
  const std::u16string filter = GetAttributeString(this, AttrFileFilterText);
  InterfacePtr<IProjectEngine> previousProject;
  InterfacePtr<IFileSystemObject> previousFs;
  InterfacePtr<IFolderNode> previous;
  if (HRESULT hr = CloneProjectTree(previousProject.Put(), previousFs.Put(), previous.Put()); hr != BO_OK) return hr;
  ApplyFileFilter(filterMode, filter.c_str(), previousFs.Get());
  InterfacePtr<IProjectEngine> currentProject;
  InterfacePtr<IFileSystemObject> currentFs;
  InterfacePtr<IFolderNode> current;
  if (HRESULT hr = CloneProjectTree(currentProject.Put(), currentFs.Put(), current.Put()); hr != BO_OK) return hr;
  ApplyFileFilter(filterMode, filter.c_str(), currentFs.Get());
  // Freeing a node per file is much of a build's time: at every return (after the scan below
  // is joined) the scanned tree is released on a thread of its own while this one releases
  // the previous tree. Nothing else holds their nodes: the session took copies.
  ScopeGuard releaseTrees([&] {
    auto releaser = plat::Thread::Start([&]() -> DWORD {
      current = nullptr;
      currentFs = nullptr;
      currentProject = nullptr;
      return 0;
    });
    previous = nullptr;
    previousFs = nullptr;
    previousProject = nullptr;
    if (releaser) releaser->Wait();
  });
  CProjectFile builder;
  // The previous tree only serves the compare.
  builder.SetCompareOnly(true);
  InterfacePtr<IProgress> progress = CurrentProgress();
  const std::u16string workFolder = GetWorkFolder();
  ShowPhase(progress.Get(), kPhaseBackupChainLoad);
  // The disk scan fills the current tree on a thread of its own while this one reads the
  // chain's layout files into the previous tree: the two clones share no tree or lock, and the
  // scan reads only the source list (copied here) and the project's filter settings. Every
  // return below joins it first (the thread is declared last).
  const std::vector<FirstLevelDirEntry> sources = GetFirstLevelDirList();
  auto scan = plat::Thread::Start([&]() -> DWORD {
    CProjectFile scanner;
    return static_cast<DWORD>(scanner.AddSourceFolders(sources, current.Get(), this));
  });
  if (HRESULT hr = builder.LoadLayoutChain(workFolder.c_str(), GetSessionNumber() - 1, previous.Get(), progress.Get());
      hr != BO_OK) {
    LogCheckFailure(kSource);
    return hr;
  }
  UnwrapPreviousTree(previous.Get());
  ShowPhase(progress.Get(), kPhaseBackupScan);
  HRESULT scanned = E_FAIL;
  if (scan) {
    scan->Wait();
    scanned = static_cast<HRESULT>(scan->ExitCode());
  } else {
    scanned = builder.AddSourceFolders(sources, current.Get(), this);
  }
  if (scanned != BO_OK) {
    LogCheckFailure(kSource);
    return scanned;
  }
  ShowPhase(progress.Get(), kPhaseBackupCompare);
  if (HRESULT hr = GenerateIncrementalLayout(previous.Get(), current.Get(), target, checkOnly, &LayoutProgress());
      hr != BO_OK) {
    return hr;
  }
  return checkOnly ? BO_OK : WrapInSessionFolder(target);
}

HRESULT CBackupLayout::UnwrapPreviousTree(IFolderNode* root) {
  InterfacePtr<ILayoutNode> first;
  if (root->GetChild(0, first.Put()) != BO_OK || !first || first->GetLong(ATTR_NODE_TYPE) != kNodeTypeFolder) {
    return BO_E_NOTREADY;
  }
  InterfacePtr<IFolderNode> session;
  if (session.QueryFrom(first.Get()) != BO_OK) return BO_E_NOTREADY;
  // Each move takes the folder's first child, so index 0 is always the next one.
  const ULONG count = session->GetLong(ATTR_NUMBER_OF_NODES_IN_FOLDER);
  for (ULONG i = 0; i < count; ++i) {
    InterfacePtr<ILayoutNode> child;
    if (session->GetChild(0, child.Put()) != BO_OK || !child) return BO_E_BUSY;
    if (child->Move(root) != BO_OK) return BO_E_BUSY;
  }
  first->Remove();
  return BO_OK;
}

HRESULT CBackupLayout::WrapInSessionFolder(IFolderNode* root) {
  if (root->GetLong(ATTR_NUMBER_OF_NODES_IN_FOLDER) == 0) return BO_E_NOTHINGTOBACKUP;
  InterfacePtr<IFolderNode> session;
  if (HRESULT hr = AddSessionFolder(root, GetSessionFolderName(), session.Put()); hr != BO_OK) return hr;
  InterfacePtr<ILayoutNode> sessionNode;
  sessionNode.QueryFrom(session.Get());
  // The children are read first: each move re-indexes the root.
  const ULONG count = root->GetLong(ATTR_NUMBER_OF_NODES_IN_FOLDER);
  std::vector<InterfacePtr<ILayoutNode>> children;
  for (ULONG i = 0; i < count; ++i) {
    InterfacePtr<ILayoutNode> child;
    if (HRESULT hr = root->GetChild(i, child.Put()); hr != BO_OK || !child) {
      LogCheckFailure(kSource);
      return hr != BO_OK ? hr : BO_E_NOTFOUND;
    }
    if (child.Get() != sessionNode.Get()) children.push_back(std::move(child));
  }
  for (auto& child : children) {
    if (HRESULT hr = child->Move(session.Get()); hr != BO_OK) {
      LogCheckFailure(kSource);
      return hr;
    }
  }
  return BO_OK;
}

// --- append to the last burned disc ---

HRESULT CBackupLayout::AppendToLastSession() {
  const std::vector<InfHistoryEntry> history = GetHistoryList();
  if (GetSessionNumber() <= 1 || history.empty()) return BO_OK;
  const InfHistoryEntry* reference = &history.back();
  if (IsUnburnedLabel(reference->cBaseVolumelabel)) {
    if (history.size() < 2) return BO_OK;
    reference = &history[history.size() - 2];
  }
  InterfacePtr<IDisc> disc;
  disc.Attach(GetFirstTargetDisc(EngineProject()));
  if (!disc) return BO_OK;
  const std::u16string label = GetAttributeString(disc.Get(), ATTR_VOLUME_LABEL);
  if (label != reference->cBaseVolumelabel) return BO_OK;
  if (!CProjectImpl::GetBool(ATTR_WARN_CLIENT_OF_ERASE_FORMAT_OR_MEDIUM_STATUS_CHANGE)) return BO_OK;
  // A label is a minute's time stamp: another backup's disc may carry the same one. Only the
  // disc whose master file names this backup's Project ID is continued.
  const std::u16string projectId = GetProjectId();
  if (projectId.empty() || DiscProjectId(FirstTargetDriveRoot(EngineProject()), Password()) != projectId) return BO_OK;
  InterfacePtr<ITrack> track;
  GetLastSessionTrack(disc.Get(), track.Put());
  if (!track) return BO_OK;
  // The disc takes the session's files and all the session writes beside them; a disc one
  // block larger than the files would be continued and then fail its write, on every run.
  // Measured last: it reads the disc's last session.
  ULONG beside = 0;
  if (HRESULT hr = AppendBlocksBesideFiles(&beside); hr != BO_OK) {
    LogCheckFailure(kSource);
    return hr;
  }
  if (disc->GetLong(ATTR_AVAILABLE_BLOCKS_ON_DISC) <= ULONGLONG(GetProjectSizeInBlocks()) + beside) return BO_OK;
  InterfacePtr<IFileSystemObject> fileSystem = FileSystemOf(EngineProject());
  if (!fileSystem) {
    LogCheckFailure(kSource);
    return BO_E_NOTREADY;
  }
  if (HRESULT hr = ImportSessionTrack(fileSystem.Get(), track.Get()); hr != BO_OK) {
    LogCheckFailure(kSource);
    return hr;
  }
  SetCurrentVolumeLabel(label);
  fileSystem->SetString(ATTR_VOLUME_LABEL, label.c_str());
  SetFeatureBits(kFeatureEncryptionLocked);
  // A client tells by it whether the disc in the recorder takes the session or a blank one must.
  CProjectImpl::SetBool(AttrSessionContinuesDisc, true);
  return BO_OK;
}

HRESULT CBackupLayout::AppendBlocksBesideFiles(ULONG* blocksOut) {
  if (!blocksOut) return BO_E_INVALIDARG;
  *blocksOut = 0;
  InterfacePtr<IDisc> disc;
  disc.Attach(GetFirstTargetDisc(EngineProject()));
  InterfacePtr<IFileSystemObject> fileSystem = FileSystemOf(EngineProject());
  if (!disc) return BO_OK;
  if (!fileSystem) return BO_E_NOTREADY;
  // The new session's file system holds both trees: the disc's last session is imported into
  // a scratch copy of the tree built now, which is measured.
  InterfacePtr<IProjectEngine> scratch;
  InterfacePtr<IFileSystemObject> both;
  InterfacePtr<IFolderNode> root;
  if (HRESULT hr = CloneProjectTree(scratch.Put(), both.Put(), root.Put()); hr != BO_OK) return hr;
  InterfacePtr<ITrack> track;
  GetLastSessionTrack(disc.Get(), track.Put());
  if (track) {
    if (HRESULT hr = ImportSessionTrack(both.Get(), track.Get()); hr != BO_OK) return hr;
  }
  ULONGLONG blocks = both->GetLong(ATTR_FILE_SYSTEM_OVERHEAD_FOR_A_DATA_PROJECT) + kSpanFixedReserve;
  // A spanned disc's reserve: a block per folder and per four files (the per-disc layout
  // file's lines), and the private folder (master file, the chain's layout files, restore
  // tool), at least what the writers keep for them.
  blocks += SpanDiscReserve(both->GetLong(ATTR_FOLDER_COUNT), both->GetLong(ATTR_FILE_COUNT)) - kSpanBaseReserve +
            std::max(kSpanBaseReserve, SpecialFilesReserve());
  // Only the session's own files are enciphered anew; each grows by its stream head.
  if (EngineProject()->GetBool(ATTR_DATA_IS_ENCRYPTED)) {
    blocks += ULONGLONG(fileSystem->GetLong(ATTR_FILE_COUNT)) * kEncipheredGrowthBytes / kDataBlockBytes + 1;
  }
  *blocksOut = ULONG(std::min<ULONGLONG>(blocks, 0xFFFFFFFFull));
  return BO_OK;
}

// --- the change check ---

HRESULT CBackupLayout::CheckForChanges(const char16_t* path, bool* changed) {
  *changed = false;
  if (path) {
    if (HRESULT hr = LoadProjectFile(path, 0); hr != BO_OK) {
      // What cannot be loaded cannot be shown unchanged.
      *changed = true;
      LogCheckFailure(kSource);
      return hr;
    }
  }
  const std::vector<InfHistoryEntry> history = GetHistoryList();
  if (history.empty() || (history.size() == 1 && IsUnburnedLabel(history.front().cBaseVolumelabel))) {
    *changed = true;
    return BO_OK;
  }
  // The walk runs over a scratch project: the project's own tree (perhaps a session built at
  // load) stays as it is.
  InterfacePtr<IProjectEngine> scratch;
  InterfacePtr<IFileSystemObject> scratchFs;
  InterfacePtr<IFolderNode> root;
  if (HRESULT hr = CloneProjectTree(scratch.Put(), scratchFs.Put(), root.Put()); hr != BO_OK) {
    *changed = true;
    LogCheckFailure(kSource);
    return hr;
  }
  if (BuildIncrementalSession(root.Get(), true) != BO_OK) *changed = true;
  return BO_OK;
}
