#pragma once
// CCacheManager: copies a project's sources that lie on optical (CD-ROM type) and removable
// drives into the cache folder before a recording, asks for the source discs that are not in
// their drives, points the project at the copies, and after the recording deletes the copies
// and points the sources back. Sources are the audio sources of an audio project's tracks and
// the files of the layout tree of a data or backup project (or of an audio project's data
// part). The project template makes one per project and drives it from its caching and
// finish steps.
//
// Files: CacheManager.cpp (the object, the interface, the space query, the shares, the
// restore and the device registration), CachePlan.cpp (the plan walks and the sums),
// CacheDataDisc.cpp, CacheAudio.cpp, CachePrompts.cpp and CacheJobs.cpp (the copies, the
// disc prompts and queries, the jobs).
//
// Threads:
//  - the project's worker: AttachProject, NeedsCaching, RegisterSourceDevices, InitProgress,
//    PrepareCache, RestoreSources, Reset, ReleaseSourceDevices (one at a time, no lock);
//  - any holder of the interface: StartCaching (serialised by m_jobLock), Cleanup;
//  - job threads (one per StartCaching): only their own CacheJob, its progress object, the
//    cache folder text handed to them and m_cacheActive (atomic). A job thread never reads
//    m_project: the project may be gone before Cleanup or destruction joins it.
// Cleanup and destruction cancel every running job and join its thread first.
#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "audio/SourceStream.h"
#include "cache/CacheFolder.h"
#include "engine/EngineDevices.h"
#include "engine/EngineLayoutTree.h"
#include "engine/EngineProject.h"
#include "runtime/AttributeForwarder.h"
#include "runtime/CacheManagerInterface.h"
#include "runtime/InterfacePtr.h"
#include "runtime/QueryCallback.h"
#include "runtime/QueryTypes.h"

namespace cache {

// Query types handed to the query callbacks under AttrQueryType (one name each, shared with
// the clients that answer them).
using ::kQueryTypeDisc;
using ::kQueryTypeSpace;
// "Length in Blocks" of a WAV file's RIFF header, counted with a cached CD track.
constexpr ULONGLONG kWavHeaderBytes = 44;
// Weight the template gives the caching step.
constexpr ULONG kCachingProgressWeight = 10000;
// No record (a source's cache index, a node's AttrCacheRecordIndex).
constexpr ULONG kNoRecord = 0xFFFFFFFFu;

// One source disc: a drive and the disc that must be in it.
struct SourceDiscRecord {
  std::u16string volumeLabel;    // identifies a disc whose signature is 0
  ULONG signature = 0;           // "Disc Unique Signature" of an audio CD; 0: by its label
  InterfacePtr<IDevice> device;  // none for removable drives
  bool mustCache = false;        // its sources are copied into the cache
  bool done = false;             // it has been cached
  WCHAR driveLetter = 0;
  bool mustPrompt = false;       // not in its drive: the user is asked for it
  std::u16string title;          // album title of an audio CD, for the prompt
  std::u16string artist;         // performer of an audio CD, for the prompt
};

class CCacheManager;

// What a job thread works on; the manager keeps it until it is destroyed.
struct CacheJob {
  std::vector<InterfacePtr<ISourceStream>> sources;
  std::vector<InterfacePtr<ILayoutNode>> files;
  InterfacePtr<IDevice> device;
  InterfacePtr<IProgress> progress;
  ULONGLONG audioBytes = 0;
  ULONGLONG fileBytes = 0;
  std::u16string cacheFolder;      // found by StartCaching, so the thread needs no project
  WCHAR letter = 0;                // the job's drive
  ULONG number = 0;                // k: the job's file copies lie below "Job<k>\"
  CCacheManager* manager = nullptr;  // not owned: the manager joins the thread before it goes
};

class CCacheManager : public CAttributeForwarder<CCacheManager, ICacheManager> {
 public:
  static constexpr const char16_t* kClassName = u"CCacheManager";

  // Creates the engine root (its failure is thrown).
  CCacheManager();
  ~CCacheManager() override;

  // --- ICacheManager ---
  HRESULT InitProgress(IProgress* progress, ULONG weight) override;
  HRESULT PrepareCache() override;
  HRESULT StartCaching(WCHAR driveLetter, IProgress** progress) override;
  HRESULT RestoreSources() override;
  HRESULT Cleanup() override;
  HRESULT IsCacheActive(BYTE* active) override;
  HRESULT AttachProject(IAttributeContainer* project) override;
  HRESULT Reset() override;
  HRESULT NeedsCaching(BYTE* needed) override;
  HRESULT RegisterSourceDevices() override;
  HRESULT ReleaseSourceDevices() override;

  // For tests: where the free bytes of the cache folder's file system come from (default:
  // statvfs of the folder itself).
  void SetFreeBytesProbe(std::function<ULONGLONG(const std::u16string& folder)> probe) {
    m_freeBytes = std::move(probe);
  }

  // The plan's results, for tests and the copy steps.
  const std::vector<SourceDiscRecord>& AudioRecords() const { return m_audioRecords; }
  const std::vector<SourceDiscRecord>& FileRecords() const { return m_fileRecords; }
  bool FileCachingNeeded() const { return m_fileCachingNeeded; }
  bool AudioCachingNeeded() const { return m_audioCachingNeeded; }
  bool FilePromptNeeded() const { return m_filePromptNeeded; }
  bool AudioPromptNeeded() const { return m_audioPromptNeeded; }
  const std::vector<InterfacePtr<ISourceStream>>& SourcesToCache() const { return m_sourcesToCache; }
  const std::vector<InterfacePtr<ILayoutNode>>& FilesToCache() const { return m_filesToCache; }
  ULONGLONG AudioBytes() const { return m_audioBytes; }
  ULONGLONG FileBytes() const { return m_fileBytes; }
  ULONG FilePartialEntry() const { return m_filePartialEntry; }
  const CCacheFolderRecords& FolderRecords() const { return m_folderRecords; }

  // The sums of what will be copied (PrepareCache runs them): they fill the sources and files
  // to cache with what is not cached yet and lies on a must-cache disc, and answer its bytes
  // (a CD track counts its WAV header too).
  ULONGLONG SumAudioBytes();
  ULONGLONG SumFileBytes();

 private:
  // --- CachePlan.cpp ---
  void PlanAudioSources();
  void PlanLayoutFiles(IFolderNode* folder);
  void PlanLayoutFile(ILayoutNode* node);
  void SumFolderBytes(IFolderNode* folder, ULONGLONG* total);
  // Whether the device is one of the project's target recorders.
  bool IsTargetDevice(IDevice* device);

  // --- CacheManager.cpp ---
  // The audio sources of the audio project in track order; empty without one.
  std::vector<InterfacePtr<ISourceStream>> EnumAudioSources();
  // The root folder of the engine object's layout tree; null without one.
  InterfacePtr<IFolderNode> LayoutRoot();
  // The cache folder of the attached project (its Temp Path), made when missing.
  HRESULT GetCacheFolder(std::u16string* folder);
  // Deletes a copy and records its folders for RemoveCacheDirectories.
  void DeleteCachedFile(const std::u16string& path);
  void RemoveCacheDirectories();
  // Asks one query callback: the query type goes into the container under AttrQueryType,
  // the sender is this manager.
  HRESULT SendQuery(IQueryCallback* callback, ULONG type, IAttributeContainer* query);
  // The space query: 0 when the bytes fit (after the user made room), BO_E_FOLDERNOTCREATED
  // when the client did not handle it, BO_E_CANCELLED on a cancel, else the client's answer.
  HRESULT EnsureCacheSpace(ULONGLONG bytes);
  void SetAudioShares();
  bool CancelRequested();

  // --- CacheDataDisc.cpp ---
  HRESULT CacheDataDisc();
  // --- CacheAudio.cpp ---
  HRESULT CacheAudioTracks();
  // --- CachePrompts.cpp ---
  HRESULT QueryAudioDisc(IDevice* device, const std::u16string& letter, ULONG signature, const std::u16string& label,
                         const std::u16string& title, const std::u16string& performer);
  HRESULT QueryDataDisc(IDevice* device, const std::u16string& letter, ULONG signature, const std::u16string& label);
  HRESULT QueryDriveDisc(const std::u16string& letter);
  HRESULT PromptForAudioDisc();
  HRESULT PromptForDataDisc();
  HRESULT PromptForSourceDisc(IDevice* device, ISourceStream* source);
  // --- CacheJobs.cpp ---
  static HRESULT CacheThreadProc(CacheJob* job);
  void PlanDriveJob(WCHAR driveLetter);
  void CollectDriveFiles(IFolderNode* folder, WCHAR driveLetter, std::vector<InterfacePtr<ILayoutNode>>* files,
                         ULONGLONG* bytes);
  // Cancels every running job and joins its thread.
  void StopJobs();

  // Job lists, one entry per job in the order of starting.
  std::vector<std::vector<InterfacePtr<ISourceStream>>> m_jobSources;
  std::vector<std::vector<InterfacePtr<ILayoutNode>>> m_jobFiles;
  std::vector<InterfacePtr<IDevice>> m_jobDevices;
  std::vector<ULONGLONG> m_jobAudioBytes;
  std::vector<ULONGLONG> m_jobFileBytes;
  std::vector<InterfacePtr<IProgress>> m_jobProgress;

  std::atomic<bool> m_cacheActive{false};  // a layout-tree file was cached (jobs write it)
  bool m_cacheAll = false;                 // AttrForceCaching
  InterfacePtr<IEngineRoot> m_engineRoot;
  IAttributeContainer* m_project = nullptr;       // not owned: the project owns this manager
  IAttributeContainer* m_audioProject = nullptr;  // not owned: m_project for types 2, 3 and 4
  InterfacePtr<IBoUnknown> m_engineObject;        // the layout tree's file-system object
  InterfacePtr<IProgress> m_progress;
  InterfacePtr<IQueryCallback> m_queryCallback;
  bool m_fileCachingNeeded = false;
  bool m_audioCachingNeeded = false;
  bool m_filePromptNeeded = false;
  bool m_audioPromptNeeded = false;
  std::vector<SourceDiscRecord> m_audioRecords;
  std::vector<SourceDiscRecord> m_fileRecords;
  std::vector<InterfacePtr<ISourceStream>> m_sourcesToCache;
  std::vector<InterfacePtr<ILayoutNode>> m_filesToCache;
  ULONGLONG m_audioBytes = 0;
  ULONGLONG m_fileBytes = 0;
  CCacheFolderRecords m_folderRecords;  // the folders of deleted copies, by level
  ULONG m_progressWeight = 0;
  ULONG m_firstPartialEntry = 0;
  ULONG m_filePartialEntry = 0;
  std::mutex m_jobLock;  // serialises StartCaching, Cleanup and StopJobs
  std::vector<std::unique_ptr<CacheJob>> m_jobs;
  std::vector<std::thread> m_jobThreads;  // kept for joining, one per job
  std::function<ULONGLONG(const std::u16string&)> m_freeBytes;
};

// A new cache manager, AddRef'd into out: the projects' factory of it.
HRESULT MakeCacheManager(ICacheManager** out);

}  // namespace cache
