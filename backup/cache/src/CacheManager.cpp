// The cache manager object: attaching a project, the progress shares, the space query, the
// device registration and the restore after the recording.
#include "cache/CacheManager.h"

#include "CacheCopySupport.h"

#include <algorithm>
#include <map>

#include "platform/Volumes.h"
#include "runtime/AllocatorBlock.h"
#include "runtime/AttributeContainerConcreate.h"
#include "runtime/AttributeIds.h"
#include "runtime/EngineRoot.h"
#include "runtime/Enumerator.h"
#include "runtime/Log.h"
#include "runtime/MakeObject.h"
#include "runtime/PrivateAttributeIds.h"
#include "runtime/ReadAttribute.h"
#include "runtime/ResultCodes.h"

namespace cache {

namespace {

// Types 2 to 4 have audio sources; 3 and 4 have a data part as well.
bool IsAudioProjectType(ULONG type) { return type >= 2 && type <= 4; }

}  // namespace

HRESULT MakeCacheManager(ICacheManager** out) {
  if (!out) return BO_E_INVALIDARG;
  *out = nullptr;
  CCacheManager* manager = nullptr;
  if (HRESULT hr = MakeObject(&manager); hr != BO_OK) return hr;
  *out = manager;
  return BO_OK;
}

// A failure is thrown, so no manager exists without its engine root; the copy steps call
// m_engineRoot without testing it.
CCacheManager::CCacheManager() {
  if (HRESULT hr = GetEngineRoot(m_engineRoot.Put()); hr != BO_OK) throw hr;
}

// The job threads hold a pointer to this manager and set its m_cacheActive, so they must be joined
// before the members go.
CCacheManager::~CCacheManager() { StopJobs(); }

// --- attaching and planning ---

HRESULT CCacheManager::AttachProject(IAttributeContainer* project) {
  // The old attachment is dropped before the argument is looked at, so passing null detaches the
  // manager and answers BO_E_NOTREADY. Reset leaves m_engineObject alone, which is why it is
  // cleared here.
  if (HRESULT hr = Reset(); hr != BO_OK) return hr;
  m_engineObject = nullptr;
  if (!project) return BO_E_NOTREADY;
  m_project = project;
  const ULONG type = project->GetLong(ATTR_PROJECT_TYPE);
  if (IsAudioProjectType(type)) m_audioProject = project;
  // Type 2 has no data part and so needs no engine object; a null m_engineObject later tells
  // NeedsCaching to plan no layout files. For the other types a missing engine object fails the
  // attachment, and the pointers set so far are taken back.
  if (type != 2) {
    InterfacePtr<IProjectEngine> engine;
    HRESULT hr = engine.QueryFrom(project);
    if (hr == BO_OK) hr = engine->GetEngineObject(m_engineObject.Put());
    if (hr != BO_OK) {
      m_engineObject = nullptr;
      m_project = nullptr;
      m_audioProject = nullptr;
      return hr;
    }
  }
  m_cacheAll = project->GetBool(AttrForceCaching);
  return BO_OK;
}

// RestoreSources finds the copies it has to delete through m_sourcesToCache and m_filesToCache, so
// it has to run before these lists are emptied here. The jobs and their lists are not touched;
// Cleanup handles those.
HRESULT CCacheManager::Reset() {
  m_project = nullptr;
  m_audioProject = nullptr;
  m_cacheAll = false;
  m_audioRecords.clear();
  m_fileRecords.clear();
  m_sourcesToCache.clear();
  m_filesToCache.clear();
  m_filePartialEntry = 0;
  m_firstPartialEntry = 0;
  m_audioBytes = 0;
  m_fileBytes = 0;
  m_fileCachingNeeded = false;
  m_audioCachingNeeded = false;
  m_cacheActive = false;
  return BO_OK;
}

// Plans the audio sources and the layout files anew and leaves the outcome in four flags that
// PrepareCache reads, so this call has to come first. A project of type 3 or 4 can go through both
// plans. The answer is also 1 when a disc only has to be asked for and nothing is copied.
HRESULT CCacheManager::NeedsCaching(BYTE* needed) {
  m_fileCachingNeeded = m_audioCachingNeeded = m_filePromptNeeded = m_audioPromptNeeded = false;
  // A second plan of the same attachment starts from no records.
  m_audioRecords.clear();
  m_fileRecords.clear();
  if (m_audioProject) PlanAudioSources();
  if (m_engineObject) {
    if (InterfacePtr<IFolderNode> root = LayoutRoot()) PlanLayoutFiles(root.Get());
  }
  if (needed) {
    *needed = (m_fileCachingNeeded || m_audioCachingNeeded || m_filePromptNeeded || m_audioPromptNeeded) ? 1 : 0;
  }
  return BO_OK;
}

HRESULT CCacheManager::IsCacheActive(BYTE* active) {
  if (active) *active = m_cacheActive ? 1 : 0;
  return BO_OK;
}

// Lists the sources in the layout's order. InitProgress and SetAudioShares both rely on that order
// to match a source with its progress entry. A missing audio project or a failed query gives an
// empty list, and items that are not source streams are left out.
std::vector<InterfacePtr<ISourceStream>> CCacheManager::EnumAudioSources() {
  std::vector<InterfacePtr<ISourceStream>> sources;
  InterfacePtr<IAudioLayoutInternal> layout;
  if (!m_audioProject || layout.QueryFrom(m_audioProject) != BO_OK) return sources;
  InterfacePtr<IBoUnknown> object;
  InterfacePtr<IEnumerator> enumerator;
  if (layout->EnumSources(object.Put()) != BO_OK || enumerator.QueryFrom(object) != BO_OK) return sources;
  enumerator->Reset();
  for (;;) {
    InterfacePtr<IBoUnknown> item;
    if (enumerator->Current(item.Put()) != BO_OK) break;
    InterfacePtr<ISourceStream> source;
    if (source.QueryFrom(item) == BO_OK) sources.push_back(source);
    if (enumerator->Next() != BO_OK) break;
  }
  return sources;
}

InterfacePtr<IFolderNode> CCacheManager::LayoutRoot() {
  // A data layout hands out its file-system object; an audio layout of kind 3 or 4 its data
  // part, an engine data project whose own engine object is the file-system object.
  InterfacePtr<IFileSystemObject> fileSystem;
  // A null result means that neither way led to a root folder; the callers then plan no files.
  if (fileSystem.QueryFrom(m_engineObject) != BO_OK) {
    InterfacePtr<IProjectEngine> inner;
    InterfacePtr<IBoUnknown> object;
    if (inner.QueryFrom(m_engineObject) != BO_OK || inner->GetEngineObject(object.Put()) != BO_OK ||
        fileSystem.QueryFrom(object) != BO_OK)
      return nullptr;
  }
  InterfacePtr<IFolderNode> root;
  if (fileSystem->GetRootFolder(root.Put()) != BO_OK) return nullptr;
  return root;
}

// --- devices ---

HRESULT CCacheManager::RegisterSourceDevices() {
  if (!m_project) return BO_OK;
  // One device per drive, by drive letter.
  std::map<WCHAR, IDevice*> drives;
  // Audio records come first and emplace keeps the first device of a letter, so a drive listed in
  // both record lists is added once, with the device of its audio record. Upper-casing makes "d"
  // and "D" the same drive.
  for (const auto* records : {&m_audioRecords, &m_fileRecords}) {
    for (const SourceDiscRecord& record : *records) {
      if (record.device) drives.emplace(UpperLetter(record.driveLetter), record.device.Get());
    }
  }
  InterfacePtr<IDeviceCollection> collection;
  if (HRESULT hr = m_project->GetInterface(IDeviceCollection::kIid, 0, collection.PutVoid()); hr != BO_OK) return hr;
  if (!collection) return BO_E_BUSY;
  for (const auto& [letter, device] : drives) {
    ULONG index = 0;
    collection->AddSource(device, 0, &index);
  }
  return collection->ReserveSources(1);
}

HRESULT CCacheManager::ReleaseSourceDevices() {
  if (!m_project) return BO_OK;
  InterfacePtr<IDeviceCollection> collection;
  if (HRESULT hr = m_project->GetInterface(IDeviceCollection::kIid, 0, collection.PutVoid()); hr != BO_OK) return hr;
  if (!collection) return BO_E_BUSY;
  // The result is not looked at, so the entries are still removed when the reservation cannot be
  // lifted.
  collection->ReserveSources(0);
  // Each removal is called until the collection answers that nothing is left, but never more
  // often than there were entries, and one more: a collection that keeps answering 0 must not
  // hold the finish for ever.
  const ULONG bound = collection->GetSourceCount() + 1;
  // The count is read once, before the first removal. With 2 entries the bound is 3: two calls
  // remove them and the third should answer that nothing is left. If that one succeeds too, the
  // loop gives up and logs it.
  const auto drain = [&](const char16_t* what, auto call) {
    for (ULONG calls = 0; calls < bound; ++calls) {
      if (call() != BO_OK) return;
    }
    LogLevel0(u"CacheManager: ReleaseSourceDevices, %s still answers 0 after %u calls", what, bound);
  };
  drain(u"RemoveSource", [&] { return collection->RemoveSource(0); });
  drain(u"ForgetSource", [&] { return collection->ForgetSource(0); });
  return BO_OK;
}

// --- progress ---

HRESULT CCacheManager::InitProgress(IProgress* progress, ULONG weight) {
  if (!m_project) return BO_E_NOTREADY;
  if (!progress) return BO_E_INVALIDARG;
  m_cacheAll = Store()->GetBool(AttrForceCaching);
  // Entries may already be present, so the manager's own start behind them. With 2 present and
  // three sources in a type 3 project, the sources get 2, 3 and 4 and the files 5.
  m_firstPartialEntry = progress->GetLong(ATTR_PROGRESS_PARTIAL_COUNT);
  const ULONG type = m_project->GetLong(ATTR_PROJECT_TYPE);
  // AddPartialProgress receives the position by pointer and may change it, so the value after the
  // call is what is returned.
  const auto addEntry = [&](ULONG position, ULONG length) {
    InterfacePtr<IAttributeContainer> entry;
    if (progress->AddPartialProgress(&position, entry.Put()) == BO_OK && entry) {
      entry->SetLong(ATTR_LENGTH_IN_BLOCKS, length);
    }
    return position;
  };
  if (m_audioProject && IsAudioProjectType(type)) {
    const ULONG count = static_cast<ULONG>(EnumAudioSources().size());
    // The lengths stay 0 until SetAudioShares knows the sizes and which sources are to be copied.
    for (ULONG i = 0; i < count; ++i) addEntry(m_firstPartialEntry + i, 0);
    m_filePartialEntry = m_firstPartialEntry + count;
    if (type == 3 || type == 4) m_filePartialEntry = addEntry(progress->GetLong(ATTR_PROGRESS_PARTIAL_COUNT), 0);
  } else {
    // Without audio sources the file entry takes the whole weight.
    m_filePartialEntry = addEntry(m_firstPartialEntry, weight);
  }
  m_progressWeight = weight;
  return BO_OK;
}

namespace {
// weight × part / total, in 64 bits, cut to 32.
ULONG Share(ULONG weight, ULONGLONG part, ULONGLONG total) {
  if (total == 0) return 0;
  // Multiplying before dividing keeps the fraction: weight 1000, part 300 and total 1200 give 250,
  // whereas 300 / 1200 alone would already be 0.
  return static_cast<ULONG>(static_cast<ULONGLONG>(weight) * part / total);
}
}  // namespace

// Needs m_audioBytes and m_fileBytes from PrepareCache, as the shares are parts of their sum. It
// also sets m_filePartialEntry, so it must run before the file entry's length is written.
void CCacheManager::SetAudioShares() {
  const ULONGLONG total = m_audioBytes + m_fileBytes;
  ULONG position = m_firstPartialEntry;
  for (const InterfacePtr<ISourceStream>& source : EnumAudioSources()) {
    source->SetSourceNumber(position);
    bool cached = false;
    source->IsRedirected(&cached);
    ULONG record = kNoRecord;
    source->GetCacheIndex(&record);
    // Only a source that is still to be copied gets a share; one already reading from a copy, or
    // whose disc record needs no caching, keeps the length 0 from InitProgress.
    if (!cached && record < m_audioRecords.size() && m_audioRecords[record].mustCache) {
      ULONGLONG bytes = 0;
      source->GetSizeInBytes(&bytes);
      // A CD track is copied as a WAV file, so its header counts towards the size.
      if (source->GetBool(AttrIsCdTrack)) bytes += kWavHeaderBytes;
      InterfacePtr<IAttributeContainer> entry;
      if (m_progress && m_progress->GetPartialProgress(position, entry.Put()) == BO_OK && entry) {
        entry->SetLong(ATTR_LENGTH_IN_BLOCKS, Share(m_progressWeight, bytes, total));
      }
    }
    // Advances for skipped sources too, so that the positions stay in step with the entries
    // InitProgress added.
    ++position;
  }
  m_filePartialEntry = position;
}

bool CCacheManager::CancelRequested() {
  return m_progress && m_progress->GetBool(ATTR_OVERALL_PROGRESS_OPERATION_CANCEL_WAS_REQUESTED);
}

// --- the cache folder and the queries ---

HRESULT CCacheManager::GetCacheFolder(std::u16string* folder) {
  if (!folder) return BO_E_INVALIDARG;
  std::u16string tempPath;
  if (m_project) tempPath = ReadString(m_project, ATTR_TEMP_PATH_DIRECTORY_ENDING_WITH_A_BACKSLASH).value_or(u"");
  // The qualifier is needed because the member of the same name hides the free function. An empty
  // temp path makes that function choose the folder for the user.
  return cache::GetCacheFolder(tempPath, folder);
}

// The cache folder is worked out again from the project's present temp path, so a copy made below
// a different folder is refused. When the folder cannot be had, nothing is deleted.
void CCacheManager::DeleteCachedFile(const std::u16string& path) {
  std::u16string folder;
  if (GetCacheFolder(&folder) != BO_OK) return;
  // Only a copy below the cache folder is ever deleted: the path comes from the sources and
  // nodes, which a loaded project file may have filled.
  if (!IsInsideFolder(folder, path)) {
    LogLevel0(u"CacheManager: not deleting '%s', it is not below the cache folder", path.c_str());
    return;
  }
  m_folderRecords.DeleteCachedFile(folder, path);
}

void CCacheManager::RemoveCacheDirectories() { m_folderRecords.RemoveCacheDirectories(); }

HRESULT CCacheManager::SendQuery(IQueryCallback* callback, ULONG type, IAttributeContainer* query) {
  if (!callback || !query) return BO_E_INVALIDARG;
  query->SetLong(AttrQueryType, type);
  return callback->QueryCallback(static_cast<ICacheManager*>(this), query);
}

// Returns once the free space covers the bytes; an exact fit is enough, and 0 bytes raises no
// query. Otherwise the client is asked, and after an answer of BO_OK the space is measured again,
// so the query repeats until there is room, a cancel or another answer.
HRESULT CCacheManager::EnsureCacheSpace(ULONGLONG bytes) {
  std::u16string folder;
  if (HRESULT hr = GetCacheFolder(&folder); hr != BO_OK) return hr;
  const auto measure = [&]() -> ULONGLONG {
    if (m_freeBytes) return m_freeBytes(folder);
    auto space = plat::GetFolderFreeSpace(folder);
    // Space that cannot be measured counts as 0, so the client is asked instead of the copy being
    // started blindly.
    return space ? space->freeToCaller : 0;
  };
  while (bytes > measure()) {
    InterfacePtr<CAttributeContainerConcreate> query;
    if (MakeObject<CAttributeContainerConcreate>(query.Put()) != BO_OK) return BO_E_OUTOFMEMORY;
    query->SetLong(ATTR_ERROR_NUMBER, BO_E_FOLDERNOTCREATED);
    query->SetLong(ATTR_TEMP_SPACE_NEEDED_IN_MB, static_cast<ULONG>(bytes >> 20));
    const HRESULT answer = SendQuery(m_queryCallback.Get(), kQueryTypeSpace, query.Get());
    // A client that does not handle the query cannot make room, so the shortage itself is
    // reported.
    if (answer == BO_E_NOTHANDLED) return BO_E_FOLDERNOTCREATED;
    if (answer != BO_OK) return answer;
    // The user made room, or gave up meanwhile.
    if (CancelRequested()) return BO_E_CANCELLED;
  }
  return BO_OK;
}

// --- the prepare ---

HRESULT CCacheManager::PrepareCache() {
  if (!m_project) return BO_E_NOTREADY;
  m_progress = nullptr;
  if (m_project->GetInterface(IProgress::kIid, 0, m_progress.PutVoid()) == BO_OK && m_progress) {
    // A cancel request left from an earlier operation would otherwise end this one at its first
    // check.
    m_progress->SetBool(ATTR_OVERALL_PROGRESS_OPERATION_CANCEL_WAS_REQUESTED, false);
  }
  m_queryCallback = nullptr;
  if (HRESULT hr = m_project->GetInterface(IQueryCallback::kIid, 0, m_queryCallback.PutVoid()); hr != BO_OK) return hr;
  if (!m_queryCallback) return BO_E_CLIENTNOTREGISTERED;
  if (m_audioPromptNeeded) {
    if (HRESULT hr = PromptForAudioDisc(); hr != BO_OK) return hr;
  }
  if (m_filePromptNeeded) {
    if (HRESULT hr = PromptForDataDisc(); hr != BO_OK) return hr;
  }
  if (!m_audioCachingNeeded && !m_fileCachingNeeded) return BO_OK;

  // A part that needs no caching counts as 0, so the space check and the shares cover only what
  // will be copied.
  m_audioBytes = m_audioCachingNeeded ? SumAudioBytes() : 0;
  m_fileBytes = m_fileCachingNeeded ? SumFileBytes() : 0;
  if (HRESULT hr = EnsureCacheSpace(m_audioBytes + m_fileBytes); hr != BO_OK) return hr;

  const ULONG type = m_project->GetLong(ATTR_PROJECT_TYPE);
  if (IsAudioProjectType(type)) SetAudioShares();
  // Type 1 keeps the full weight that InitProgress gave its file entry. For the others, weight
  // 1000 with 300 audio bytes and 900 file bytes gives the files 750.
  if (m_fileCachingNeeded && type != 1 && m_progress) {
    InterfacePtr<IAttributeContainer> entry;
    if (m_progress->GetPartialProgress(m_filePartialEntry, entry.Put()) == BO_OK && entry) {
      // Only empty files to copy: the file part takes what the audio part leaves.
      const ULONGLONG total = m_audioBytes + m_fileBytes;
      entry->SetLong(ATTR_LENGTH_IN_BLOCKS,
                     total ? Share(m_progressWeight, m_fileBytes, total) : (m_audioBytes ? 0 : m_progressWeight));
    }
  }
  if (m_progress) m_progress->SetLong(ATTR_CURRENT_PROGRESS_PHASE, 0x82);

  HRESULT result = BO_OK;
  // Audio goes first, and a failure there leaves the files uncopied. Copies already made are not
  // undone here; RestoreSources removes them.
  if (m_audioCachingNeeded) result = CacheAudioTracks();
  if (result == BO_OK && m_fileCachingNeeded) result = CacheDataDisc();
  return result;
}

// --- the finish ---

HRESULT CCacheManager::RestoreSources() {
  for (const InterfacePtr<ISourceStream>& source : m_sourcesToCache) {
    bool cached = false;
    if (source->IsRedirected(&cached) != BO_OK || !cached) continue;
    AllocatorBlock<char16_t> path(source.Get());
    // The path has to be read before OpenDecoder(nullptr) points the source back, because
    // afterwards it no longer names the copy.
    if (source->GetStreamPath(path.Put()) == BO_OK && path) DeleteCachedFile(path.Get());
    source->OpenDecoder(nullptr);
  }
  for (const InterfacePtr<ILayoutNode>& node : m_filesToCache) {
    if (!node->GetBool(AttrSourceCached)) continue;
    if (auto path = ReadString(node.Get(), AttrCachedPath)) DeleteCachedFile(*path);
    // The flag is cleared even when the deletion was refused, because CacheDataDisc skips nodes
    // that still carry it.
    node->SetBool(AttrSourceCached, false);
  }
  // Comes after both loops: the deletions record the folders, and a folder can go only once its
  // files are gone.
  RemoveCacheDirectories();
  return BO_OK;
}

}  // namespace cache
