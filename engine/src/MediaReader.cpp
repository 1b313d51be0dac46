/*
 * Forwards a reader's block counts, cancel checks and errors to a progress object, and does
 * nothing when there is none.
 */
#include "MediaReader.h"

#include "runtime/AttributeIds.h"

ReaderProgress::ReaderProgress(InterfacePtr<IProgress> progress, bool own) : m_progress(std::move(progress)), m_own(own) {
  if (!m_progress) return;
  if (m_own) {
    ULONG position = 0;
    m_progress->AddPartialProgress(&position, m_entry.Put());
  } else {
    m_progress->GetPartialProgress(m_progress->GetLong(ATTR_INDEX_OF_CURRENT_PARTIAL_PROGRESS_OPERATION), m_entry.Put());
  }
}

bool ReaderProgress::CancelRequested() {
  return m_progress && m_progress->GetBool(ATTR_OVERALL_PROGRESS_OPERATION_CANCEL_WAS_REQUESTED);
}

void ReaderProgress::Start(ULONG blocks) {
  if (m_own && m_entry) m_entry->SetLong(ATTR_LENGTH_IN_BLOCKS, blocks);
}

void ReaderProgress::Advance(ULONG blocks) {
  // The entry takes a running total, not a step: two calls with 16 write 16, then 32.
  m_done += blocks;
  if (m_entry) m_entry->SetLong(ATTR_PROCESSED_LENGTH_IN_BLOCKS, m_done);
}

void ReaderProgress::Fail(HRESULT code) {
  if (m_progress) m_progress->AddError(code, nullptr);
}
