#pragma once
// CBackupLayout: the backup project (CLSID_BackupLayout), a data layout whose contents are
// written as a chain of sessions, each either every file of the first-level source folders
// (full) or what changed since the sessions before it (incremental), onto discs or into a
// hard-disk folder. Beside the data layout's state it keeps a work folder (its last component
// is the backup's name) with the master project file "LAYOUT.kfl", its copy "LAYOUT.kfl.bak",
// one "LAYOUT_%d.inf" per session and the folder "InfOnTarget"; the history of the sessions;
// the first-level folders with their exclusions; and the fields of the session being prepared.
//
// Files: BackupLayout.cpp (object, slots, IBackupLayout, name checks, the check of the
// target), BackupHistory.cpp (history, load, save, disc count, copy of the master file),
// BackupSession.cpp (session builds, append, change check) and BackupTargetFiles.cpp (the
// project files on the target, "InfOnTarget", renaming).
//
// Threads:
//  - client threads: IBackupLayout, the attribute calls, the posting calls (LoadProject,
//    SaveProject, PrepareForRecording ...), the synchronous CheckBackupTarget;
//  - the project's worker: LoadProjectFile, SaveProjectFile, PrepareBody, OnCheckStatus,
//    OnOperationError, OnBeforeFinish, the session builds and the project files on the target;
//  - the layout writers' threads: AddBackupFilesToLayout with a writer context.
// The client calls of the first group answer BO_E_BUSY while an operation is posted or runs
// or a prepared session waits for its finish (OperationBusy), so they never race the worker.
// m_stateLock guards every member below the history's comment (the session fields, the
// history and the first-level list): the writer's source takes a copy under it.
#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "datalayout/DataLayout.h"
#include "projectfile/InfRecords.h"
#include "projectfile/ProjectFileSource.h"
#include "runtime/LayoutInterfaces.h"

// File and folder names of the work folder and the target.
inline constexpr const char16_t* kLayoutKflName = u"LAYOUT.kfl";
inline constexpr const char16_t* kLayoutKflBackupSuffix = u".bak";
inline constexpr const char16_t* kInfOnTargetFolder = u"InfOnTarget";
inline constexpr const char16_t* kNotYetBurned = u"NotYetBurned";
// The project type the backup layout gives its engine project.
constexpr ULONG kBackupProjectType = 256;
// Backup types (AttrBackupType, the history's entries).
constexpr ULONG kBackupTypeFull = 0;
constexpr ULONG kBackupTypeIncremental = 1;
// Operations of EditFirstLevelDir.
constexpr ULONG kFirstLevelClear = 0;
constexpr ULONG kFirstLevelAdd = 1;
constexpr ULONG kFirstLevelRemove = 2;
constexpr ULONG kFirstLevelUnsupported = 3;

// A backup name is joined into paths (the work folder, a hard-disk target, the password
// record): true only for one plain component, not "." or "..", without \ / : * ? " < > |
// and without control characters.
bool IsValidBackupName(std::u16string_view name);
// "LAYOUT_%d.inf" and "$BAK%03d$" of a session number.
std::u16string SessionInfName(ULONG session);
std::u16string SessionFolderName(ULONG session);
// A volume label that marks a session not yet written: empty or "NotYetBurned" in any case.
bool IsUnburnedLabel(std::u16string_view label);

// How a copy into "InfOnTarget" treats one that is there already (BackupTargetFiles.h).
enum class InfCopyMode;

class CBackupLayout : public CDataLayout, public IBackupLayout {
 public:
  static constexpr const char16_t* kClassName = u"CBackupLayout";

  // The data layout's construction, then the backup bit of the feature word.
  CBackupLayout();
  ~CBackupLayout() override;

  // --- object: one reference count; IBackupLayout answered, IPrepareCallback refused ---
  HRESULT QueryInterface(REFIID iid, void** out) override { return CDataLayout::QueryInterface(iid, out); }
  ULONG AddRef() override { return CDataLayout::AddRef(); }
  ULONG Release() override { return CDataLayout::Release(); }
  HRESULT InternalQueryInterface(REFIID iid, void** out) override;
  const char16_t* GetClassName() const override { return kClassName; }

  // --- IBackupLayout (BackupLayout.cpp) ---
  ULONG GetSessionNumber() override;
  HRESULT Initialize(const char16_t* workFolder, const char16_t* name, ULONG type) override;
  HRESULT EditFirstLevelDir(ULONG operation, const char16_t* path, const char16_t* text, ULONG count,
                            const char16_t* const* exclusions) override;
  HRESULT GetFirstLevelDirInfo(const char16_t* path, ULONG* count, char16_t*** array) override;
  HRESULT CheckBackupTarget(const char16_t* projectFile, BYTE asynchronous) override;
  HRESULT WriteLayoutKfl() override;

  // --- the data layout's methods the backup replaces (BackupLayout.cpp) ---
  // AttrContentType may be set once: a nonzero value is not changed to another (4).
  HRESULT SetLong(ULONG id, ULONG value) override;
  // "Backup Name": checked, and a change renames the work folder (RenameBackup).
  HRESULT SetString(ULONG id, const char16_t* text) override;
  // The engine's callbacks and project type, then the file system: UDF 1.02 with a Joliet
  // bridge and no ISO 9660 bridge. The factory calls it right after construction.
  HRESULT AdviseEngine() override;
  ULONG GetProjectType() override { return kBackupProjectType; }
  // The posting calls count as running operations until the worker has handled them.
  HRESULT PrepareForRecording(IProgress** slot) override;
  HRESULT WriteToTargets(IProgress** slot) override;
  HRESULT LoadProject(const char16_t* path, IProgress** progress) override;
  HRESULT SaveProject(const char16_t* path, IProgress** progress) override;
  HRESULT ImportSession(IBoUnknown* disc, IProgress** progress) override;
  HRESULT ExecuteOperation(ULONG operId, ProjectOperationArgs& args) override;
  HRESULT SetOperationActive(BOOL active) override;
  // A backup imports no disc through the data layout's import (append is its own, below).
  HRESULT ImportLastSession(IBoUnknown*, const std::u16string&) override { return BO_OK; }
  // The restore tool's entries stay; the filter is applied when a session is built; no
  // attribute is locked.
  HRESULT RemoveRestoreToolEntries(IProjectEngine*) override { return BO_OK; }
  HRESULT SetFileFilter(const char16_t*) override { return BO_OK; }
  bool IsLockedAttribute(ULONG) override { return false; }
  HRESULT SetupProgressLevels() override;
  // Worker side of the asynchronous check (ProjectOperation 23).
  HRESULT OnCheckStatus(const std::u16string& path, uintptr_t arg2) override;

  // --- history, load and save (BackupHistory.cpp) ---
  // An enciphered backup without a password is not prepared (BO_E_INVALIDARG).
  HRESULT OnPrepareForRecording(IProgress* progress, uintptr_t arg2) override;
  HRESULT LoadProjectFile(const std::u16string& path, uintptr_t arg2) override;
  HRESULT SaveProjectFile(const std::u16string* path, uintptr_t arg2) override;
  // Restores "LAYOUT.kfl" from its copy when this prepare made the copy.
  HRESULT OnOperationError(HRESULT error) override;
  // The last disc's finish: the session's disc count into its history entry.
  HRESULT OnBeforeFinish(IProgress* progress, uintptr_t arg2) override;
  // Records the current session in the history (replacing its own entry of an earlier save
  // or prepare), with the type DecideSessionType gave.
  void AddHistoryEntry();
  // The type the current session is built and recorded with: full for session 1, for a
  // change between disc and hard-disk target, else AttrBackupType. Called before a build.
  ULONG DecideSessionType();
  ULONG SessionType();
  HRESULT UpdateDiscCount();
  // Stores count in the last history entry and rewrites "LAYOUT.kfl" when it changed.
  HRESULT SetSessionDiscCount(ULONG count);
  // The backup's values for the project-file writer, copied under the lock.
  ProjectBackupValues BackupValues();
  // Writes "LAYOUT_%d.inf" and "LAYOUT.kfl" (after copying it to ".bak"): skipTree as the
  // writer takes it; BO_E_WRITEFAILED with the writer's text in *error when a step failed.
  HRESULT SaveBackupFiles(BYTE skipTree, std::u16string* error = nullptr);
  // Puts "LAYOUT.kfl.bak" back in the place of "LAYOUT.kfl" (through a temporary file) when
  // the copy was made by this prepare; once.
  void RestoreProjectFileCopy();
  void SetProjectFileCopyMade(bool made);

  // --- session builds, append and the change check (BackupSession.cpp) ---
  // The prepare of a session: DecideSessionType before the build (PopulateSession builds by
  // SessionType, not by AttrBackupType), AddHistoryEntry, SaveBackupFiles(0), then
  // SetProjectFileCopyMade(true), which keeps the session unfinished until the last disc's
  // finish (OnBeforeFinish); a failure after the copy is put right by OnOperationError.
  HRESULT PrepareBody(IProgress* progress, uintptr_t arg2) override;
  HRESULT BuildSession();
  HRESULT PopulateSession(IFileSystemObject* fileSystem, IFolderNode* root);
  HRESULT CreateSessionFolder(IFolderNode* root);
  HRESULT BuildIncrementalSession(IFolderNode* targetRoot, bool checkOnly);
  HRESULT WrapInSessionFolder(IFolderNode* root);
  HRESULT UnwrapPreviousTree(IFolderNode* root);
  HRESULT CloneProjectTree(IProjectEngine** project, IFileSystemObject** fileSystem, IFolderNode** root);
  HRESULT AppendToLastSession();
  // blocks: what continuing the disc in the first target device writes beside the session's
  // files (GetProjectSizeInBlocks): the new file system over both sessions' trees, the private
  // folder's files and the stream heads of enciphered files; 0 without a disc. A failed read
  // of the disc's last session is returned.
  HRESULT AppendBlocksBesideFiles(ULONG* blocks);
  // changed: whether the sources differ from the last written session; a failed load or
  // build gives changed = true and its code.
  HRESULT CheckForChanges(const char16_t* projectFile, bool* changed);

  // --- the project files on the target, "InfOnTarget", renaming (BackupTargetFiles.cpp) ---
  // From the layout writers while they write (disc index, the writer's context).
  HRESULT AddBackupFilesToLayout(IFileSystemObject* fileSystem, ULONG discIndex, CRTProject& writer,
                                 WriteContext& run) override;
  // From prepare (context null) and from the writer overload above.
  HRESULT AddBackupFilesToLayout(IFileSystemObject* fileSystem, ULONG discIndex, SpecialFileContext* context);
  HRESULT AddBackupFilesToAllDiscs();
  // The feature run's per-disc layout file is only written and kept: the backup adds it
  // with its own files (the data layout's would add it as the disc's "LAYOUT.kfl").
  using CDataLayout::SaveLayoutFile;
  bool SaveLayoutFile(IFileSystemObject* fileSystem, ULONG discIndex, const std::u16string& path) override;
  HRESULT CopyInfToTarget(const std::u16string& source, const std::u16string& fileName, bool encipher);
  // The same, a copy that is there already kept or replaced (InfCopyMode).
  HRESULT CopyInfToTarget(const std::u16string& source, const std::u16string& fileName, bool encipher,
                          InfCopyMode mode);
  HRESULT AddInfOnTargetFiles(IFileSystemObject* fileSystem, IFolderNode* privateFolder, SpecialFileContext* context);
  // Moves the work folder to the new name (never over an existing entry) with the password
  // record and the master file's "Project Name"; BO_E_BUSY when it cannot.
  HRESULT RenameBackup(const std::u16string& newName);
  // Hard-disk targets: the target paths against the 260-character rule.
  HRESULT CheckHardDrivePathLengths();

  // --- accessors (each a copy taken under the lock) ---
  std::u16string GetWorkFolder();
  std::u16string GetCurrentInfName();
  std::u16string GetCurrentInfPath();
  std::u16string GetLayoutKflPath();
  std::u16string GetLayoutKflBackupPath();
  std::u16string GetLayoutKflName() { return kLayoutKflName; }
  std::u16string GetSessionFolderName();
  std::u16string GetCurrentVolumeLabel();
  void SetCurrentVolumeLabel(const std::u16string& label);
  std::vector<InfHistoryEntry> GetHistoryList();
  std::vector<FirstLevelDirEntry> GetFirstLevelDirList();
  std::u16string GetBackupName();
  // The hard-disk writer's folder below "Backup Hard Drive Path".
  std::u16string BackupName() override { return GetBackupName(); }
  std::u16string GetDefaultTargetDevice();
  std::u16string GetProjectId();

  // Whether an operation is posted or runs, or a prepared session waits for its finish;
  // false on the worker itself.
  bool OperationBusy();

 private:
  // Worker side of the check and of the synchronous call: changed and size into attributes.
  HRESULT RunCheck(const char16_t* projectFile);
  // Counts post as a running operation until the worker has handled it; exclusive: refused
  // (BO_E_BUSY) while another runs.
  HRESULT CountedPost(bool exclusive, const std::function<HRESULT()>& post);
  void BeginOperation() { m_operationsPending.fetch_add(1); }
  void EndOperation();
  HRESULT SetNameDirectly(const std::u16string& name);

  std::atomic<LONG> m_operationsPending{0};

  // Guarded by m_stateLock from here on.
  std::mutex m_stateLock;
  ULONG m_sessionNumber = 0;
  std::u16string m_workFolder;
  std::u16string m_currentInfName;
  std::u16string m_currentVolumeLabel;
  std::u16string m_description;
  ULONG m_remainingSpace = 0;
  std::u16string m_projectId;
  std::vector<InfHistoryEntry> m_history;
  std::vector<FirstLevelDirEntry> m_firstLevelDirs;
  bool m_projectFileCopyMade = false;
  // The type the current session is built with (DecideSessionType).
  ULONG m_sessionType = kBackupTypeFull;
  // A prepared session whose last disc has not been finished: leaving it restores the copy
  // of "LAYOUT.kfl", as a failed write does.
  bool m_sessionUnfinished = false;
};

// The class factory's entry for CLSID_BackupLayout: the layout, its AdviseEngine called
// through the virtual table.
HRESULT CreateBackupLayout(REFIID iid, void** out);
