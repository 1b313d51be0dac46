// The caching jobs: everything of the attached project that lies on one drive, cached on a
// thread of its own and followed (and cancelled) through the job's progress object; Cleanup
// deletes what the jobs cached and points their sources back.
//
// A job reads what is in its drive and asks for nothing: a CD track is read only from the
// disc whose signature is the source's (else BO_E_OTHERDISC). Sources and files already cached
// are left out, so a copy that a writer may be reading is never written again. A job is
// refused while the project runs an operation (its writer reads the sources a job would
// switch) and while another job works on the same drive. Each job's file copies lie in a folder
// of its own ("Job<k>\"), so jobs on one drive for two discs keep their own bytes.
//
// Threads: StartCaching and Cleanup on any thread, serialised by m_jobLock; each job thread
// uses only its CacheJob (with the cache folder found for it), its progress object and the
// atomic m_cacheActive, never the project, which may be gone before the thread is joined.
// Cleanup and destruction cancel every running job and join its thread first.
#include <string>
#include <system_error>

#include "CacheCopySupport.h"
#include "LayoutWalk.h"
#include "cache/CacheFile.h"
#include "cache/CacheManager.h"
#include "platform/Paths.h"
#include "platform/Text.h"
#include "platform/Volumes.h"
#include "runtime/AttributeIds.h"
#include "runtime/ClassIds.h"
#include "runtime/ObjectRuntime.h"
#include "runtime/PrivateAttributeIds.h"
#include "runtime/ReadAttribute.h"
#include "runtime/ResultCodes.h"

namespace cache {

namespace {

constexpr ULONG kDataModeAudio = 10;
constexpr ULONG kDataModeFiles = 20;
constexpr ULONG kAudioBlock = 2352;
constexpr ULONG kDataBlockShift = 11;  // 2048-byte blocks

bool IsRedirected(ISourceStream* source) {
  bool redirected = false;
  source->IsRedirected(&redirected);
  return redirected;
}

bool IsRunning(IProgress* progress) {
  BOOL active = 0;
  return progress && progress->IsActive(&active) == BO_OK && active;
}

std::u16string JobFolder(size_t number) { return u"Job" + plat::Utf8ToUtf16(std::to_string(number)); }

void AddEntry(IProgress* progress, ULONG position, ULONG length) {
  InterfacePtr<IAttributeContainer> entry;
  if (progress->AddPartialProgress(&position, entry.Put()) == BO_OK && entry) entry->SetLong(ATTR_LENGTH_IN_BLOCKS, length);
}

}  // namespace

void CCacheManager::CollectDriveFiles(IFolderNode* folder, WCHAR driveLetter,
                                      std::vector<InterfacePtr<ILayoutNode>>* files, ULONGLONG* bytes) {
  WalkFiles(folder, [&](ILayoutNode* node) {
    const auto path = ReadString(node, ATTR_LONG_PATH_NAME);
    if (!path || path->empty() || !ReadString(node, ATTR_LONG_NAME)) return;
    if (UpperLetter((*path)[0]) != UpperLetter(driveLetter) || node->GetBool(AttrSourceCached)) return;
    files->emplace_back(node);
    *bytes += node->GetLongLong(ATTR_FILE_SIZE_IN_BYTES_64_BIT);
  });
}

void CCacheManager::PlanDriveJob(WCHAR driveLetter) {
  std::vector<InterfacePtr<ISourceStream>> sources;
  std::vector<InterfacePtr<ILayoutNode>> files;
  ULONGLONG audioBytes = 0;
  ULONGLONG fileBytes = 0;
  for (const InterfacePtr<ISourceStream>& source : EnumAudioSources()) {
    if (UpperLetter(SourceLetter(source.Get())) != UpperLetter(driveLetter) || IsRedirected(source.Get())) continue;
    ULONGLONG size = 0;
    source->GetSizeInBytes(&size);
    audioBytes += size + (source->GetBool(AttrIsCdTrack) ? kWavHeaderBytes : 0);
    sources.push_back(source);
  }
  if (m_engineObject) {
    if (InterfacePtr<IFolderNode> root = LayoutRoot()) CollectDriveFiles(root.Get(), driveLetter, &files, &fileBytes);
  }
  m_jobSources.push_back(std::move(sources));
  m_jobFiles.push_back(std::move(files));
  m_jobAudioBytes.push_back(audioBytes);
  m_jobFileBytes.push_back(fileBytes);
}

HRESULT CCacheManager::StartCaching(WCHAR driveLetter, IProgress** progress) {
  if (!progress) return BO_E_INVALIDARG;
  *progress = nullptr;
  std::lock_guard guard(m_jobLock);
  if (!m_project) return BO_E_NOTREADY;
  // The project's operation reads the sources a job would switch to their copies.
  InterfacePtr<IProgress> operation;
  if (m_project->GetInterface(IProgress::kIid, 0, operation.PutVoid()) == BO_OK && IsRunning(operation.Get())) {
    return BO_E_BUSY;
  }
  for (size_t k = 0; k < m_jobs.size(); ++k) {
    if (m_jobs[k]->device && UpperLetter(m_jobs[k]->letter) == UpperLetter(driveLetter) && IsRunning(m_jobProgress[k].Get())) {
      return BO_E_NOTREADY;
    }
  }
  const size_t k = m_jobs.size();
  PlanDriveJob(driveLetter);
  const auto drop = [&](HRESULT hr) {
    m_jobSources.resize(k);
    m_jobFiles.resize(k);
    m_jobAudioBytes.resize(k);
    m_jobFileBytes.resize(k);
    m_jobProgress.resize(k);
    m_jobDevices.resize(k);
    return hr;
  };
  const ULONGLONG total = m_jobAudioBytes[k] + m_jobFileBytes[k];
  if (total == 0) return drop(BO_E_NOTHINGTOCACHE);

  std::u16string cacheFolder;
  if (HRESULT hr = GetCacheFolder(&cacheFolder); hr != BO_OK) return drop(hr);
  ULONGLONG freeBytes = 0;
  if (m_freeBytes) {
    freeBytes = m_freeBytes(cacheFolder);
  } else if (auto space = plat::GetFolderFreeSpace(cacheFolder)) {
    freeBytes = space->freeToCaller;
  }
  if (total > freeBytes) return drop(BO_E_FOLDERNOTCREATED);

  InterfacePtr<IProgress> jobProgress;
  if (HRESULT hr = BoCreate<IProgress>(CLSID_Progress, jobProgress.Put()); hr != BO_OK) return drop(hr);
  jobProgress->SetBool(ATTR_OVERALL_PROGRESS_OPERATION_CANCEL_WAS_REQUESTED, false);
  jobProgress->SetActive(1);
  m_jobProgress.push_back(jobProgress);
  InterfacePtr<IDevice> device;
  m_engineRoot->GetDevice(driveLetter, device.Put());
  m_jobDevices.push_back(device);

  auto job = std::make_unique<CacheJob>();
  job->sources = m_jobSources[k];
  job->files = m_jobFiles[k];
  job->device = device;
  job->progress = jobProgress;
  job->audioBytes = m_jobAudioBytes[k];
  job->fileBytes = m_jobFileBytes[k];
  job->cacheFolder = cacheFolder;
  job->letter = driveLetter;
  job->number = static_cast<ULONG>(k);
  job->manager = this;
  try {
    m_jobThreads.emplace_back(CacheThreadProc, job.get());
  } catch (const std::system_error&) {
    jobProgress->SetActive(0);
    return drop(BO_E_THREAD);
  }
  m_jobs.push_back(std::move(job));
  *progress = jobProgress.Get();
  (*progress)->AddRef();
  return BO_OK;
}

HRESULT CCacheManager::CacheThreadProc(CacheJob* job) {
  IProgress* progress = job->progress.Get();
  IDevice* device = job->device.Get();
  HRESULT result = BO_OK;
  bool taken = false;
  const auto cancelled = [&] { return progress->GetBool(ATTR_OVERALL_PROGRESS_OPERATION_CANCEL_WAS_REQUESTED); };
  if (!device) {
    result = BO_E_INVALIDARG;
  } else {
    result = TakeSourceDevice(device);
    taken = result == BO_OK;
  }
  const ULONG sourceCount = static_cast<ULONG>(job->sources.size());
  if (result == BO_OK) {
    for (ULONG i = 0; i < sourceCount; ++i) {
      ULONGLONG size = 0;
      job->sources[i]->GetSizeInBytes(&size);
      AddEntry(progress, i, static_cast<ULONG>(size / kAudioBlock));
    }
    if (!job->files.empty()) AddEntry(progress, sourceCount, static_cast<ULONG>(job->fileBytes >> kDataBlockShift));
  }
  if (result == BO_OK && sourceCount) {
    progress->SetLong(ATTR_CURRENT_PROGRESS_PHASE, 0x82);
    progress->SetLong(ATTR_DATA_MODE, kDataModeAudio);
    for (ULONG i = 0; i < sourceCount && result == BO_OK; ++i) {
      ISourceStream* source = job->sources[i].Get();
      progress->SetLong(ATTR_INDEX_OF_CURRENT_PARTIAL_PROGRESS_OPERATION, i);
      if (cancelled()) {
        result = BO_E_CANCELLED;
        break;
      }
      if (IsRedirected(source)) continue;  // cached meanwhile by the project's prepare
      std::u16string copyPath;
      if (source->GetBool(AttrIsCdTrack)) {
        // Only the source's own disc: another disc in the drive is never read in its place.
        const ULONG signature = source->GetLong(ATTR_DISC_UNIQUE_SIGNATURE);
        if (SignatureInDrive(device) != signature) {
          result = BO_E_OTHERDISC;
          break;
        }
        copyPath = job->cacheFolder + TrackFileName(signature, SourceTrackNumber(source));
        result = ReadTrackToWave(device, SourceTrackNumber(source), copyPath, progress);
      } else {
        const std::u16string sourcePath = SourceStreamPath(source);
        ULONGLONG size = 0;
        source->GetSizeInBytes(&size);
        result = MakeCopyPath(job->cacheFolder, JobFolder(job->number), sourcePath, &copyPath);
        if (result == BO_OK) result = CacheFile(sourcePath, copyPath, job->cacheFolder, size, progress);
      }
      if (result == BO_OK) result = source->OpenDecoder(copyPath.c_str());
      if (result != BO_OK && !copyPath.empty()) RemovePartialCopy(job->cacheFolder, copyPath);
    }
  }
  if (result == BO_OK && !job->files.empty()) {
    progress->SetLong(ATTR_CURRENT_PROGRESS_PHASE, 0x82);
    progress->SetLong(ATTR_DATA_MODE, kDataModeFiles);
    progress->SetLong(ATTR_INDEX_OF_CURRENT_PARTIAL_PROGRESS_OPERATION, sourceCount);
    for (const InterfacePtr<ILayoutNode>& node : job->files) {
      if (cancelled()) {
        result = BO_E_CANCELLED;
        break;
      }
      if (node->GetBool(AttrSourceCached)) continue;
      const std::u16string sourcePath = ReadString(node.Get(), ATTR_LONG_PATH_NAME).value_or(u"");
      std::u16string copyPath;
      result = MakeCopyPath(job->cacheFolder, JobFolder(job->number), sourcePath, &copyPath);
      if (result == BO_OK) result = CacheFile(sourcePath, copyPath, job->cacheFolder, job->fileBytes, progress);
      if (result != BO_OK) break;
      MarkNodeCached(node.Get(), copyPath);
      job->manager->m_cacheActive = true;
    }
  }
  if (taken) FreeSourceDevice(device, true);
  progress->SetLong(ATTR_OVERALL_PROGRESS_OPERATION_STATUS, result);
  progress->SetStatus(result);
  // The job is over: its status answers the result, not "running" for ever.
  progress->SetActive(0);
  return result;
}

void CCacheManager::StopJobs() {
  std::vector<std::thread> threads;
  {
    std::lock_guard guard(m_jobLock);
    for (const auto& job : m_jobs) job->progress->SetBool(ATTR_OVERALL_PROGRESS_OPERATION_CANCEL_WAS_REQUESTED, true);
    threads.swap(m_jobThreads);
  }
  for (std::thread& thread : threads) {
    if (thread.joinable()) thread.join();
  }
}

HRESULT CCacheManager::Cleanup() {
  StopJobs();
  std::lock_guard guard(m_jobLock);
  for (const auto& job : m_jobs) {
    for (const InterfacePtr<ISourceStream>& source : job->sources) {
      if (!IsRedirected(source.Get())) continue;
      const std::u16string copy = SourceStreamPath(source.Get());
      if (IsInsideFolder(job->cacheFolder, copy)) m_folderRecords.DeleteCachedFile(job->cacheFolder, copy);
      source->OpenDecoder(nullptr);
    }
    for (const InterfacePtr<ILayoutNode>& node : job->files) {
      if (!node->GetBool(AttrSourceCached)) continue;
      const std::u16string copy = CachedCopyOf(node.Get(), job->cacheFolder);
      if (!copy.empty()) m_folderRecords.DeleteCachedFile(job->cacheFolder, copy);
      node->SetBool(AttrSourceCached, false);
    }
  }
  RemoveCacheDirectories();
  return BO_OK;
}

}  // namespace cache
