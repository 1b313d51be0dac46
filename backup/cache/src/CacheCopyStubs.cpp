// The copy steps, the disc prompts and the jobs of the cache manager, until their own files
// come: each answers BO_E_NOTIMPLEMENTED and copies nothing.
#include "cache/CacheManager.h"
#include "runtime/ResultCodes.h"

namespace cache {

// Lets the cache manager link while the plan, the records and the job lists stay as they are.
// Methods with a result report failure, and the two planning helpers return without touching their
// outputs. StopJobs alone does real work, waiting for whatever threads m_jobThreads holds.
HRESULT CCacheManager::CacheDataDisc() { return BO_E_NOTIMPLEMENTED; }
HRESULT CCacheManager::CacheAudioTracks() { return BO_E_NOTIMPLEMENTED; }

HRESULT CCacheManager::QueryAudioDisc(IDevice*, const std::u16string&, ULONG, const std::u16string&,
                                      const std::u16string&, const std::u16string&) {
  return BO_E_NOTIMPLEMENTED;
}
HRESULT CCacheManager::QueryDataDisc(IDevice*, const std::u16string&, ULONG, const std::u16string&) {
  return BO_E_NOTIMPLEMENTED;
}
HRESULT CCacheManager::QueryDriveDisc(const std::u16string&) { return BO_E_NOTIMPLEMENTED; }
HRESULT CCacheManager::PromptForAudioDisc() { return BO_E_NOTIMPLEMENTED; }
HRESULT CCacheManager::PromptForDataDisc() { return BO_E_NOTIMPLEMENTED; }
HRESULT CCacheManager::PromptForSourceDisc(IDevice*, ISourceStream*) { return BO_E_NOTIMPLEMENTED; }

// The out pointer is cleared before the failure is returned, so a caller never releases a stale
// one; a null progress is accepted.
HRESULT CCacheManager::StartCaching(WCHAR, IProgress** progress) {
  if (progress) *progress = nullptr;
  return BO_E_NOTIMPLEMENTED;
}
HRESULT CCacheManager::Cleanup() { return BO_E_NOTIMPLEMENTED; }
HRESULT CCacheManager::CacheThreadProc(CacheJob*) { return BO_E_NOTIMPLEMENTED; }
void CCacheManager::PlanDriveJob(WCHAR) {}
void CCacheManager::CollectDriveFiles(IFolderNode*, WCHAR, std::vector<InterfacePtr<ILayoutNode>>*, ULONGLONG*) {}
void CCacheManager::StopJobs() {
  // std::mutex is not recursive, so a caller must not already hold m_jobLock.
  std::lock_guard guard(m_jobLock);
  for (auto& thread : m_jobThreads) {
    // Joining a thread twice throws; this test lets StopJobs run again.
    if (thread.joinable()) thread.join();
  }
}

}  // namespace cache
