#pragma once
// CDataLayout: the data-disc project (CLSID_DataLayout). Its tree of folders and files lives in
// an engine data project that it creates and owns (m_spProject); its prepare, write, finish,
// load, save and import work runs on the project's worker through the template's operation
// road. The optional features (compression, encipherment, spanning, cached sources) belong to
// the feature container, which the layout owns; until that container exists the layout's
// feature steps are the virtual methods below, which answer for a project with no feature, so
// that the feature container and the backup layout (which derives from this class) override
// them.
//
// Threads:
//  - client threads: the attribute calls, the registrations, GetInterface, the posting calls
//    (LoadProject, SaveProject, ImportSession), GetNumberOfDiscs;
//  - the project's worker: the handlers (OnPrepareForRecording, OnWriteToTargets,
//    OnFinishRecording, OnImportSession and the project-file steps);
//  - engine threads: Notify (3020 asks for the disc count, 6020 signals the event).
// Locks: m_discsLock guards the per-disc project list (filled and emptied by the worker, read
// by clients); m_estimateLock serialises the disc estimate (client and engine both reach it);
// m_passwordLock the password. The feature word, the capacity and the prepare count are atomic.
#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "backup/FeatureContainer.h"
#include "framework/FeatureFlags.h"
#include "framework/LayoutObject.h"
#include "framework/LayoutProgress.h"
#include "framework/ProjectImpl.h"
#include "platform/Sync.h"
#include "runtime/LayoutInterfaces.h"
#include "writers/SpecialFileWriter.h"
#include "writers/WriterOwner.h"


// Query subtypes of kDataLayoutQueryType (runtime/LayoutInterfaces.h, with kQueryNextMedium).
constexpr ULONG kQueryPassword = 1;
constexpr ULONG kQueryFileSystemType = 0x803;
// Notifications of the engine project.
constexpr ULONG kNotifyDiscCount = 3020;
constexpr ULONG kNotifyEvent = 6020;
// Progress phases of the prepare step: runtime/LayoutInterfaces.h (kPhaseValidation, ...).
// Status waits of the session import, in milliseconds, and the polls after an abort.
constexpr ULONG kImportStatusWaitMs = 200;
constexpr ULONG kAbortStatusWaitMs = 50;
constexpr ULONG kAbortStatusPolls = 6000;

// The sink kinds a file-system object keeps (only the first sink of each is copied).
constexpr IID IID_FileSystemSinkA = {0x2D148C19, 0xFE49, 0x4CAB, {0x8F, 0x94, 0x68, 0x50, 0xC5, 0xB1, 0x4E, 0x27}};
constexpr IID IID_FileSystemSinkB = {0xA154E63F, 0x9572, 0x4C94, {0xA7, 0xC9, 0x5C, 0xEE, 0x82, 0x6F, 0xD6, 0x82}};

class CDataLayout : public CProjectImpl<CDataLayout, CLayoutObject<CDataLayout, IDataLayout>>,
                    public IWriterOwner,
                    public IFeatureOwner {
 public:
  static constexpr const char16_t* kClassName = u"CDataLayout";

  // Creates the engine data project; a failure is thrown as its code.
  CDataLayout();
  ~CDataLayout() override;

  // The project's cache manager, which the template's constructor asks for.
  static HRESULT MakeCacheManager(ICacheManager** out);

  // --- attribute methods the layout answers itself ---
  HRESULT SetLong(ULONG id, ULONG value) override;
  HRESULT SetBool(ULONG id, bool value) override;
  HRESULT SetLongArray(ULONG id, const ULONG* values, ULONG count) override;
  HRESULT SetData(ULONG id, const BYTE* data, ULONG size) override;
  HRESULT SetString(ULONG id, const char16_t* text) override;
  HRESULT GetString(ULONG id, char16_t** text) override;
  ULONG GetInterfaceCount(REFIID iid) override;
  HRESULT GetInterface(REFIID iid, ULONG index, void** out) override;

  // --- IProjectEngine / IDataLayout ---
  HRESULT GetEngineObject(IBoUnknown** out) override;
  HRESULT LoadProject(const char16_t* path, IProgress** progress) override;
  HRESULT SaveProject(const char16_t* path, IProgress** progress) override;
  HRESULT ImportSession(IBoUnknown* disc, IProgress** progress) override;
  HRESULT GetNumberOfDiscs(ULONG* count, ULONG capacity, ULONG value, ULONG* extra) override;

  // --- ICallbackRegistration: the template's, then every per-disc project ---
  HRESULT RegisterCallback(REFIID iid, IBoUnknown* sink) override;
  HRESULT UnregisterCallback(REFIID iid, IBoUnknown* sink) override;

  // --- INotifyCallback ---
  HRESULT Notify(ULONG type, IAttributeContainer* parameters) override;

  // --- the template's steps the layout replaces (worker) ---
  HRESULT AddPartialProgress(IProgress* progress, ULONG length) override;
  HRESULT OnPrepareForRecording(IProgress* progress, uintptr_t arg2) override;
  HRESULT OnWriteToTargets(IProgress* progress, uintptr_t arg2) override;
  HRESULT OnFinishRecording(IProgress* progress, uintptr_t arg2) override;
  HRESULT OnImportSession(IBoUnknown* disc, const std::u16string& layoutFile) override;
  HRESULT LoadProjectFile(const std::u16string& path, uintptr_t arg2) override;
  HRESULT SaveProjectFile(const std::u16string* path, uintptr_t arg2) override;

  // --- the layout's own steps, overridable by the backup layout ---
  virtual HRESULT ImportLastSession(IBoUnknown* disc, const std::u16string& layoutFile);
  // Imports the session of track into fileSystem's tree and waits for it; a cancel through the
  // current progress aborts the import (7).
  HRESULT ImportSessionTrack(IFileSystemObject* fileSystem, ITrack* track);
  virtual HRESULT GetProjectRootFolder(IFolderNode** out);
  virtual HRESULT UnnamedHookA(uintptr_t) { return BO_OK; }
  virtual HRESULT OnOperationError(HRESULT) { return BO_OK; }
  virtual void UnnamedHookB(uintptr_t) {}
  // The disc-import steps; the layout files they read come with the special files.
  virtual HRESULT ReadImportDiscLayout(IBoUnknown* disc, std::u16string* layoutFile);
  virtual HRESULT RecoverOriginalNames(IProjectEngine* project, const std::u16string& layoutFile);
  virtual HRESULT SetFileFilter(const char16_t* text);
  virtual bool IsLockedAttribute(ULONG id);
  virtual HRESULT PrepareBody(IProgress* progress, uintptr_t arg2);
  virtual HRESULT OnBeforeFinish(IProgress*, uintptr_t) { return BO_OK; }
  virtual HRESULT SetupProgressLevels();

  // --- feature steps (the feature container's, answered here for no feature) ---
  // Re-reads the feature switches of the engine project; reset keeps only the backup bit.
  virtual void UpdateFeatures(ULONG mask, bool reset);
  virtual bool HasAnyFeature();
  // Compression or a backup to hard drive: the layout writes itself.
  virtual bool HasWriteFeature();
  virtual bool IsWriting();
  virtual HRESULT ValidateLayout();
  // The feature pass, the span distribution, the per-disc projects and the writer.
  virtual HRESULT ApplyFeatures();
  virtual HRESULT WriteFeatures(bool reburn);
  // Between the discs of the layout's own writer: the query for the next disc's medium, until
  // the recorder holds a blank one (BO_OK), the client cancels, or nobody answers.
  virtual HRESULT AskForNextMedium(ULONG disc);
  virtual void FinishFeatures();
  virtual void ToggleDatabaseValidation();
  // The disc count for capacity blocks by the overspan estimate (value set: recompute the
  // project size); one disc for capacity 0.
  virtual HRESULT EstimateDiscCount(ULONG capacity, ULONG value, ULONG* count, ULONG* extra);

  // --- for the feature container, the writers and the backup layout ---
  ULONG FeatureFlags() const override { return m_features->Flags(); }
  void SetFeatureBits(ULONG bits) override { m_features->SetBits(bits); }
  void ClearFeatureBits(ULONG bits) { m_features->ClearBits(bits); }
  CFeatureContainer& Features() { return *m_features; }

  // --- IFeatureOwner (DataLayoutFeatures.cpp) ---
  IProjectEngine* FeatureProject() override { return m_spProject.Get(); }
  HRESULT GetFeatureFileSystem(IFileSystemObject** out) override;
  ULONG FeatureCapacity() override { return Capacity(); }
  HRESULT FeatureDiscCount(ULONG capacity, ULONG* count) override;
  ULONG FeatureDiscReserve() override { return DiscReserve(); }
  CLayoutProgress& FeatureProgress() override { return m_layoutProgress; }
  // Whether the caching step of this prepare copied a file of the tree (its cache manager).
  bool IsCacheActive() override;
  HRESULT CloneFeatureProject(IProjectEngine** out) override;
  void AppendDiscProject(IProjectEngine* project) override { AddDiscProject(project); }
  std::vector<InterfacePtr<IProjectEngine>> DiscProjects() override;
  HRESULT RemoveRestoreToolEntries() override;
  bool SaveLayoutFile(IFileSystemObject* fileSystem, ULONG discIndex, const std::u16string& path) override;
  // What the layout's own writer knows of the disc it is writing: the disc's volume label and
  // the set's disc count (kUnknownDiscCount before the last disc).
  struct WrittenDisc {
    std::u16string label;
    ULONG discCount = 0;
  };
  static constexpr ULONG kUnknownDiscCount = 0xFFFFFFFFu;  // written as "-1"
  // Writes disc discIndex's layout file (from 0) at path from the feature run's text; written
  // gives the disc's label and count while the layout's own writer writes it (else they come
  // from the per-disc projects).
  bool WriteFeatureLayoutFile(const std::u16string& path, ULONG discIndex, const WrittenDisc* written = nullptr);
  HRESULT SetLayoutString(ULONG id, const char16_t* text) override;
  HRESULT CreateLayoutWriter(IProjectEngine* firstDisc, ULONG flags,
                             std::unique_ptr<IFeatureLayoutWriter>* out) override;
  HRESULT WaitWhileDeviceBusy(IProgress* operation) override;

  // --- IWriterOwner: the feature run's text and cryptographor ---
  std::u16string* LayoutText() override { return m_features->MutableTreeText(); }
  CCryptographor* StreamCryptographor() override { return m_features->GetCryptographor(); }
  void SetPassword(const std::u16string& password);
  std::u16string Password();
  ULONG Capacity() const { return m_capacity.load(); }
  // The disc reserve of this layout's last estimate (blocks each disc keeps for its tree).
  ULONG DiscReserve() const { return m_discReserve.load(); }
  LONG PrepareCount() const { return m_prepareCount.load(); }
  CLayoutProgress& LayoutProgress() { return m_layoutProgress; }
  IProjectEngine* EngineProject() { return m_spProject.Get(); }  // not AddRef'd
  ULONG GetProjectSizeInBlocks();
  // The per-disc projects; the feature container fills the list in its pass.
  void ClearDiscProjects();
  void AddDiscProject(IProjectEngine* project);
  size_t DiscProjectCount();

  // Sends a query container to the clients as callback type; the distributor's answer.
  HRESULT SendQuery(IAttributeContainer* query, ULONG type);
  // Asks for the password until it deciphers source (into target when given) or the client
  // cancels (7). Only a failed password check asks again: a source that cannot be read, or a
  // target that cannot be written, ends the loop with its code.
  HRESULT AskPasswordAndDecryptFile(const std::u16string& source, const std::u16string* target);

  // Sink copying onto other engine objects (the writer, engine project copies).
  HRESULT AdviseSinksOfKind(IBoUnknown* target, REFIID kind);
  HRESULT UnadviseSinksOfKind(IBoUnknown* target, REFIID kind);
  HRESULT AdviseSinks(IBoUnknown* target) override;
  HRESULT UnadviseSinks(IBoUnknown* target) override;
  HRESULT AdviseSinksWithFileSystem(IProjectEngine* target);
  HRESULT UnadviseSinksWithFileSystem(IProjectEngine* target);

  // A new engine data project with source's attributes, devices and file-system settings;
  // advised with the layout's sinks when advise is set.
  HRESULT CloneEngineProject(IProjectEngine* source, IProjectEngine** out, uintptr_t, bool advise);

  plat::Event& NotificationEvent() { return m_notification; }

  // --- disc-root special files and the disc import (DataLayoutSpecial.cpp) ---
  // The threads that compress ahead of the writers: AttrStreamThreads (0: one per core).
  ULONG StreamThreads() const override;
  // With a writer context, each folder and file added goes to the special-file writer at once
  // (the feature container sets its own; null: straight to the context's writer).
  void SetSpecialFileWriter(ISpecialFileWriter* writer);
  // The one folder "$BEXIL$" of parent, hidden; replace makes it anew.
  HRESULT CreatePrivateFolder(IFolderNode* parent, bool replace, IFolderNode** out, SpecialFileContext* context);
  // BO_OK added (or kept without replace), BO_E_BUSY when the engine refused the file,
  // BO_E_INVALIDARG for a missing argument; the failure of a running writer. Filtering is off
  // for the add and left as it was found.
  HRESULT AddSpecialFile(IFileSystemObject* fileSystem, IFolderNode* folder, const char16_t* source,
                         const char16_t* longName, const char16_t* shortName, bool replace, bool hidden,
                         ILayoutNode** out, SpecialFileContext* context);
  // The restore tool from AttrRestoreToolFolder (else the App Paths folder of the tool; an
  // empty folder adds nothing of it) and, for an enciphered project, "Encrypt.id".
  HRESULT CopyRestoreTool(IFileSystemObject* fileSystem, IFolderNode* root, IFolderNode* privateFolder,
                          SpecialFileContext* context);
  // The private folder, the restore tool and layoutFile as "LAYOUT.kfl" in fileSystem's tree.
  bool AddDiscSpecialFiles(IFileSystemObject* fileSystem, const std::u16string& layoutFile,
                           SpecialFileContext* context);
  // Writes disc discIndex's layout file to a temporary file and adds the disc's special files
  // (a backup keeps the file in its list instead). With a context the disc's temporary files
  // are removed once the writer has them; without, at RemoveSpecialTempFiles.
  bool SaveLayoutFile(IFileSystemObject* fileSystem, ULONG discIndex, SpecialFileContext* context);
  bool SaveLayoutFile(IFileSystemObject* fileSystem, ULONG discIndex, CRTProject& writer, WriteContext& run) override;
  // The blocks a disc's special files take beside the layout text: the restore tool files
  // found, the private folder, "Encrypt.id", the layout file's sections and stream heads.
  ULONG SpecialFilesReserve() override;
  // The per-disc layout file's text at path; false without a feature run's layout text.
  virtual bool WriteDiscLayoutFile(const std::u16string& path, ULONG discIndex, const WrittenDisc* written = nullptr);
  // Takes "AUTORUN.INF", "Launch_Salvey.exe" and "$BEXIL$" out of project's root.
  virtual HRESULT RemoveRestoreToolEntries(IProjectEngine* project);
  // BO_OK for an appendable data disc without audio tracks, else BO_E_DISCNOTIMPORTABLE.
  virtual HRESULT CheckImportableDisc(IBoUnknown* disc);
  // The per-disc layout files a backup keeps instead of adding them (in disc order), and the
  // emptying of that list before a prepare.
  std::vector<std::u16string> LayoutFilePaths();
  void ClearLayoutFilePaths();
  // Removes the temporary files of the special files (perDiscOnly: those of the disc written).
  void RemoveSpecialTempFiles(bool perDiscOnly = false);
  // Removes the deciphered copy of an imported disc's layout file.
  void RemoveImportLayoutCopy();

 private:
  ISpecialFileWriter* SpecialFileWriter();
  std::u16string RestoreToolFolder();
  void KeepSpecialTempFile(const std::u16string& path, bool perDisc);

  HRESULT CheckedSet(ULONG id, const std::function<HRESULT(IAttributeContainer*)>& set);
  HRESULT PostFileOperation(ULONG operId, std::unique_ptr<ProjectOperationArgs> args, IProgress** slot);

  std::mutex m_discsLock;
  std::vector<InterfacePtr<IProjectEngine>> m_discProjects;
  plat::Event m_notification{false, false};
  CLayoutProgress m_layoutProgress;
  // The feature word and the password live in the container (made first, gone last).
  std::unique_ptr<CFeatureContainer> m_features = std::make_unique<CFeatureContainer>(this);
  std::atomic<ULONG> m_capacity{0};
  std::atomic<ULONG> m_discReserve{0};
  std::mutex m_estimateLock;
  std::atomic<LONG> m_prepareCount{0};
  std::vector<std::u16string> m_layoutFiles;
  ISpecialFileWriter* m_specialFileWriter = nullptr;  // not owned
  // m_specialLock guards the layout-file list and the temporary files below.
  std::mutex m_specialLock;
  std::vector<std::u16string> m_discTempFiles;
  std::vector<std::u16string> m_sessionTempFiles;
  std::u16string m_importCopy;
};

// The special files' plain helpers.
bool FileExists(const std::u16string& path);
// Exactly "X:\".
bool IsDriveRootPath(const std::u16string& path);
// Logs the flag and sets duplicate checking, name checking and file filtering to it.
void SetDataBaseValidation(IAttributeContainer* project, bool flag);
// The restore tool's language-file extension for a locale id (".ENU" for one not listed).
std::u16string GetRestoreToolLanguageExt(ULONG locale);

// The session of disc whose data a later session builds on: the last session that has tracks,
// else the one before it; none when that session holds audio tracks. The answer is that
// session's last track (what the engine imports), null when there is none.
HRESULT GetLastSessionTrack(IBoUnknown* disc, ITrack** track);

// Copies a project onto another: attributes, devices and file-system settings and attributes
// (the tree's counts and overhead are reset on the target).
HRESULT CopyEngineProject(IProjectEngine* source, IProjectEngine* target);

// The class factory's entry for CLSID_DataLayout: the layout, advised with its engine project.
HRESULT CreateDataLayout(REFIID iid, void** out);
