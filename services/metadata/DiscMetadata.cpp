/*
 * Accepts disc information and appends it as records to a text file in the background.
 * SubmitDiscInfo makes the record, queues it and returns without waiting for the file; WriterLoop
 * appends the records one by one, and GetStatus waits for the pending count to reach 0. One
 * condition variable signals new work, finished work and the stop request.
 */
#include "DiscMetadata.h"

#include <chrono>

#include "SubmissionRecord.h"
#include "platform/FileApi.h"
#include "platform/Files.h"
#include "platform/Paths.h"
#include "platform/Registry.h"
#include "runtime/AttributeContainerConcreate.h"
#include "runtime/InterfacePtr.h"
#include "runtime/MakeObject.h"
#include "runtime/PrivateAttributeIds.h"

namespace discmetadata {

std::string SubmissionsPath() { return plat::AppDataFolder() + "/tallowmere/disc-metadata/submissions.txt"; }

HRESULT AppendRecord(const std::string& record) {
  const std::string path = SubmissionsPath();
  // Opening can create the file but not its folders, so the path up to the last slash is created
  // first.
  if (!plat::CreateFolders(path.substr(0, path.rfind('/')))) return BO_E_WRITEFAILED;
  plat::FileHandle file;
  plat::FileOpenMode mode;
  mode.access = plat::FileAccess::Write;
  mode.creation = plat::FileCreation::OpenAlways;
  mode.append = true;
  mode.permissions = 0600;
  if (file.Open(plat::ToWindowsPath(path), mode) != 0) return BO_E_WRITEFAILED;
  if (file.Write(record.data(), record.size()) != 0) return BO_E_WRITEFAILED;
  return file.Flush() == 0 ? BO_OK : BO_E_WRITEFAILED;
}

}  // namespace discmetadata

namespace {
// How often a held submission looks at the hold setting again.
constexpr auto kHoldPoll = std::chrono::milliseconds(20);
}  // namespace

CDiscMetadata::CDiscMetadata() : m_writer([this] { WriterLoop(); }) {}

CDiscMetadata::~CDiscMetadata() {
  {
    // The flag is set under the lock so that the writer cannot miss it between its test and its
    // sleep. The join then lets the loop end before the members it uses go; records still queued
    // are written first unless they are held.
    std::lock_guard guard(m_lock);
    m_stop = true;
  }
  m_changed.notify_all();
  m_writer.join();
}

bool CDiscMetadata::Held() const {
  return plat::reg::GetDword(plat::reg::Hive::CurrentUser, kDiscMetadataKey, kHoldPendingValue).value_or(0) != 0;
}

HRESULT CDiscMetadata::SubmitDiscInfo(const char16_t* startList, ICdTextContainer* cdText,
                                      IAttributeContainer** result) {
  if (result) *result = nullptr;
  if (!startList || !cdText) return BO_E_INVALIDARG;
  std::string record;
  const bool option1 = GetBool(AttrDiscInfoOption1) != 0;
  const bool option2 = GetBool(AttrDiscInfoOption2) != 0;
  // The record is made before the lock is taken, so bad input returns here with nothing queued.
  if (HRESULT hr = discmetadata::MakeRecord(startList, cdText, option1, option2, &record); hr != BO_OK) return hr;
  InterfacePtr<CAttributeContainerConcreate> receipt;
  if (result) {
    // The receipt is made before the record is queued, so a failure here means that nothing was
    // submitted.
    if (HRESULT hr = MakeObject<CAttributeContainerConcreate>(receipt.Put()); hr != BO_OK) return hr;
  }
  {
    std::lock_guard guard(m_lock);
    m_queue.push_back(std::move(record));
    ++m_pending;
  }
  m_changed.notify_all();
  if (result) *result = receipt.Detach();
  return BO_OK;
}

// With ms = 0 this only asks for the state. Once nothing is pending, the result is that of the
// record written last, or BO_OK if there was none.
HRESULT CDiscMetadata::GetStatus(ULONG ms) {
  std::unique_lock guard(m_lock);
  m_changed.wait_for(guard, std::chrono::milliseconds(ms), [this] { return m_pending == 0; });
  return m_pending != 0 ? BO_S_RUNNING : m_lastResult;
}

void CDiscMetadata::WriterLoop() {
  std::unique_lock guard(m_lock);
  for (;;) {
    m_changed.wait(guard, [this] { return m_stop || !m_queue.empty(); });
    if (m_queue.empty()) return;  // stopped with nothing left
    // The setting is read without the lock, so submitters need not wait for it. Only this thread
    // takes records out, so the queue is still not empty after relocking.
    guard.unlock();
    const bool held = Held();
    guard.lock();
    if (held) {
      if (m_stop) return;  // a released service drops what is held
      // Only a stop ends this wait early; a new record does not, as it queues behind the held
      // ones.
      m_changed.wait_for(guard, kHoldPoll, [this] { return m_stop; });
      continue;
    }
    std::string record = std::move(m_queue.front());
    m_queue.pop_front();
    guard.unlock();
    const HRESULT hr = discmetadata::AppendRecord(record);
    guard.lock();
    m_lastResult = hr;
    // Counted down after the write, not when the record leaves the queue, so GetStatus reports
    // BO_S_RUNNING while the file is being written.
    --m_pending;
    m_changed.notify_all();
  }
}
