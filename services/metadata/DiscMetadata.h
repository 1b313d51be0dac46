#pragma once
// CDiscMetadata: the object of CLSID_DiscMetadata. Submissions are made into records on the
// caller's thread and appended to the submissions file, in the order made, by the object's
// own writer thread.
//
// Threads: SubmitDiscInfo and GetStatus on any thread; the writer thread appends the records.
// m_lock guards the queue, the pending count, the last result and the stop request; the
// file is written outside it.
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

#include "metadata/DiscMetadata.h"
#include "runtime/AttributeForwarder.h"

class CDiscMetadata : public CAttributeForwarder<CDiscMetadata, IDiscMetadata> {
 public:
  static constexpr const char16_t* kClassName = u"CDiscMetadata";

  CDiscMetadata();
  ~CDiscMetadata() override;

  HRESULT SubmitDiscInfo(const char16_t* startList, ICdTextContainer* cdText, IAttributeContainer** result) override;
  HRESULT GetStatus(ULONG ms) override;

 private:
  void WriterLoop();
  bool Held() const;

  std::mutex m_lock;
  std::condition_variable m_changed;
  std::deque<std::string> m_queue;
  size_t m_pending = 0;  // queued or being written
  HRESULT m_lastResult = BO_OK;
  bool m_stop = false;
  std::thread m_writer;  // last: started once the members it uses exist
};

namespace discmetadata {
// The host path of the submissions file: "<app data>/tallowmere/disc-metadata/submissions.txt".
std::string SubmissionsPath();
// Appends record to the submissions file in one write, creating its folders; the result
// BO_OK or BO_E_WRITEFAILED.
HRESULT AppendRecord(const std::string& record);
}  // namespace discmetadata
