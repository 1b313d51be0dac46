#pragma once
// CFeatureContainer: the part of a data project that decides how its files are transformed on
// their way to the target (compressed, enciphered, given hidden names, spread over discs and
// split, taken from the source cache, written by the layout's own writer). The layout owns one
// container and reaches it at fixed points of its prepare, write and finish steps; the
// container reaches the layout only through IFeatureOwner below.
//
// During prepare the container runs the feature pass: it copies the layout's tree into the
// first per-disc engine project, applying the features file by file and folder by folder, and
// builds the layout text that each disc's layout file carries. The per-disc layout files are
// written under temporary names that are kept until OnFinish (a verification reads them).
//
// Threads: UpdateFeatures, ValidateLayout, Apply, WriteFeatures and OnFinish run on the
// layout's worker; the flag and password queries come from client threads. The flag word is
// atomic and m_passwordLock guards the password, so a client read never sees a half-written
// value. Everything else is the worker's.
#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "backup/Cryptographor.h"
#include "engine/EngineLayoutTree.h"
#include "engine/EngineProject.h"
#include "framework/FeatureFlags.h"
#include "framework/LayoutProgress.h"
#include "overspan/SpanDistributor.h"
#include "projectfile/ProjectFileSource.h"
#include "projectfile/ProjectFileWriter.h"
#include "runtime/InterfacePtr.h"

// Masks of UpdateFeatures: the groups it re-reads.
constexpr ULONG kFeatureMaskAll = 0xFFFFFFFFu;

// The cipher provider every enciphered project uses.
inline constexpr char16_t kOwnCipherProviderName[] = u"Pyrel Labs AES-128 Modified Cryptographic Provider";
// "Device Type" of a target that cannot verify.
constexpr ULONG kDeviceTypeNoVerify = 144;

// The layout writer the owner makes for a write feature (the disc writer, or the hard-disk
// writer of a backup to a hard drive).
class IFeatureLayoutWriter {
 public:
  virtual ~IFeatureLayoutWriter() = default;
  // One run of the writer over the first per-disc project.
  virtual HRESULT Execute(CLayoutProgress& progress, bool reburn) = 0;
  // The writer has work left (its state is neither done nor cancelled).
  virtual bool IsWriting() const = 0;
  virtual ULONG DiscCount() const = 0;
};

// What the container asks of its layout. Every call runs on the thread of the container call
// that makes it; pointers handed out stay valid for the layout's life.
class IFeatureOwner {
 public:
  // The layout's engine project (not AddRef'd) and its file-system object (AddRef'd).
  virtual IProjectEngine* FeatureProject() = 0;
  virtual HRESULT GetFeatureFileSystem(IFileSystemObject** out) = 0;
  // The layout's disc capacity (the value last handed to its disc count; 0: never given).
  virtual ULONG FeatureCapacity() = 0;
  // The disc count of the layout's estimate for capacity, and G of that estimate.
  virtual HRESULT FeatureDiscCount(ULONG capacity, ULONG* count) = 0;
  virtual ULONG FeatureDiscReserve() = 0;
  virtual CLayoutProgress& FeatureProgress() = 0;
  // The layout's cache manager answers that its cache is active (false without one).
  virtual bool IsCacheActive() = 0;
  // A new engine project with the layout project's settings and target devices, an empty
  // tree and the layout's sinks advised on it.
  virtual HRESULT CloneFeatureProject(IProjectEngine** out) = 0;
  // The per-disc project list.
  virtual void AppendDiscProject(IProjectEngine* project) = 0;
  virtual std::vector<InterfacePtr<IProjectEngine>> DiscProjects() = 0;
  // Takes the restore-tool entries out of the layout's tree (they are added per disc).
  virtual HRESULT RemoveRestoreToolEntries() = 0;
  // Writes disc discIndex's layout file (from 0) at path from the container's layout text and
  // adds it, with the disc's other special files, to fileSystem's tree. False when the file
  // could not be written.
  virtual bool SaveLayoutFile(IFileSystemObject* fileSystem, ULONG discIndex, const std::u16string& path) = 0;
  // Sets a string attribute of the layout itself (the cipher provider name).
  virtual HRESULT SetLayoutString(ULONG id, const char16_t* text) = 0;
  // The writer for flags (the current feature word) over the first per-disc project.
  virtual HRESULT CreateLayoutWriter(IProjectEngine* firstDisc, ULONG flags,
                                     std::unique_ptr<IFeatureLayoutWriter>* out) = 0;
  // Stops a running engine operation and waits for it; its result.
  virtual HRESULT WaitWhileDeviceBusy(IProgress* operation) = 0;

 protected:
  ~IFeatureOwner() = default;
};

class CFeatureContainer : public ISpanHost {
 public:
  // owner: not owned; the layout that owns the container and outlives it.
  explicit CFeatureContainer(IFeatureOwner* owner);
  virtual ~CFeatureContainer();
  CFeatureContainer(const CFeatureContainer&) = delete;
  CFeatureContainer& operator=(const CFeatureContainer&) = delete;

  // --- flags (any thread) ---
  ULONG Flags() const { return m_flags.load(); }
  void SetBits(ULONG bits) { m_flags.fetch_or(bits); }
  void ClearBits(ULONG bits) { m_flags.fetch_and(~bits); }
  // Re-reads the switches of the groups mask selects; reset keeps only the backup bit first.
  // A distributor of an earlier prepare is deleted at a reset.
  HRESULT UpdateFeatures(ULONG mask, bool reset);
  bool HasWriteFeature() const;
  bool HasAnyFeature() const;
  bool HasFileFeature() const;
  bool IsWriting() const;
  ULONG GetWriterDiscCount() const;
  CCryptographor* GetCryptographor() { return m_cryptographor.get(); }
  CSpanDistributor* Distributor() { return (Flags() & kFeatureSpan) ? m_distributor.get() : nullptr; }

  // --- password (any thread) ---
  void SetPassword(const char16_t* password);
  std::u16string Password();

  // --- validation (worker) ---
  // The engine's validation of the layout with progress on level 1. The file-access and
  // file-time switches are restored on every path; the database-validation switch is
  // inverted only after a validation that ran (the finish step inverts it back).
  HRESULT ValidateLayout();
  HRESULT ToggleDatabaseValidation();
  // The database-validation switch as it was before this prepare toggled it, restored by
  // the finish step (also after a failed prepare).
  void RestoreDatabaseValidation();

  // --- feature run (worker) ---
  // Copies the tree into the per-disc projects; BO_OK, 1 (a layout file not saved),
  // BO_E_CANCELLED, or the first failure of the walk or of an engine call.
  HRESULT Apply();
  HRESULT WriteFeatures(bool reburn);
  // Frees the layout text and the writer, removes the per-disc layout files.
  void OnFinish();
  // The blocks the fullest per-disc project of the last Apply needs beyond the capacity,
  // counted as the engine lays the disc out (files, folders and file system, with the disc's
  // special files: its layout file and the restore tool); 0 when every disc fits, or when
  // the run spans nothing.
  ULONG DiscOverflow();
  // Blocks every disc keeps beyond the estimate's reserve for its special files: raised by
  // the layout when a run's discs overflow, cleared by each reset of the features.
  void AddSpecialReserve(ULONG blocks) { m_specialReserve += blocks; }
  ULONG SpecialReserve() const { return m_specialReserve; }

  // --- hooks of the feature walk ---
  HRESULT SpanEnterFolder(SpanFolderStack& stack);
  HRESULT SpanFile(ILayoutNode* file, SpanFolderStack& stack, ILayoutNode** fragment, ULONG index);
  HRESULT AddFolderEntry(ILayoutNode* folder, const char16_t* name);
  HRESULT AddFileEntry(ILayoutNode* file, bool split, const char16_t* name);
  HRESULT SetCryptName(ILayoutNode* file, std::u16string* name, ULONG index, bool keepName, bool rename);
  HRESULT SetFileTargetName(ILayoutNode* file, std::u16string* name, ULONG index, bool keepName);
  HRESULT SetFolderHiddenName(ILayoutNode* folder, ULONG index, ULONG depth);
  HRESULT UseShortNameAsLongName(ILayoutNode* folder, ULONG depth);
  // The disc folder of the file the walk copies next (its "Long Layout Path Name" on the
  // disc, without a closing "\"; empty in the root): a split file's record names it.
  void SetEntryFolderPath(std::u16string path) { m_entryFolderPath = std::move(path); }
  // ".$CX", ".$CR" or ".$CP" appended to the node's "Long Name" as the flags say.
  void AppendFeatureSuffix(ILayoutNode* node);

  // --- what the layout files read ---
  // The tree text and its tables; null outside a feature run with a file feature.
  const ProjectLayoutText* LayoutText() const { return m_hasText ? &m_text : nullptr; }
  // The tree text the disc writer patches in place (null outside a run with a file feature).
  std::u16string* MutableTreeText() { return m_hasText ? &m_text.treeText : nullptr; }
  ULONG LayoutTextBytes() const { return m_textBytes; }
  // The distributor's records (null without one).
  const std::vector<SpanFileRecord>* SpanRecords() const;
  // The per-disc layout files of the last Apply, in disc order (kept until OnFinish).
  const std::vector<std::u16string>& DiscLayoutFiles() const { return m_layoutFiles; }
  // The first failure the feature walk met, with the node's path (empty: none).
  const std::u16string& LastError() const { return m_error; }

  // --- ISpanHost ---
  ULONG SpanFeatureFlags() override { return Flags(); }
  ULONG SpanDiscReserve() override;
  HRESULT CreateDiscProject(IProjectEngine** out) override;
  HRESULT CreateScratchProject(IProjectEngine** out) override;
  HRESULT UseCachedSource(ILayoutNode* node, ILayoutNode* copy) override;
  HRESULT SetCryptName(ILayoutNode* fragment, ULONG index) override;

 private:
  HRESULT EnsureFileSystemType(IProjectEngine* project);
  HRESULT RunFeatureWalk(IProjectEngine* clone);
  HRESULT SaveDiscLayoutFiles();
  void RemoveDiscLayoutFiles();
  bool IsImportedInBackup(ILayoutNode* node) const;

  IFeatureOwner* m_owner;  // not owned
  std::atomic<ULONG> m_flags{0};
  std::mutex m_passwordLock;
  std::u16string m_password;
  std::unique_ptr<CSpanDistributor> m_distributor;
  std::unique_ptr<CCryptographor> m_cryptographor;
  std::unique_ptr<IFeatureLayoutWriter> m_writer;
  bool m_hasText = false;
  ProjectLayoutText m_text;
  LayoutTables m_tables;
  ULONG m_textBytes = 0;
  std::vector<std::u16string> m_layoutFiles;
  std::u16string m_error;
  std::u16string m_entryFolderPath;
  // The database-validation switch before this prepare's validation toggled it.
  bool m_validationToggled = false;
  ULONG m_specialReserve = 0;
};
