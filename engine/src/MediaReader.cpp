#include "MediaReader.h"

using namespace engine_attr;

ReaderProgress::ReaderProgress(InterfacePtr<IProgress> progress, bool own) : m_progress(std::move(progress)), m_own(own) {
  if (!m_progress) return;
  if (m_own) {
    ULONG position = 0;
    m_progress->AddPartialProgress(&position, m_entry.Put());
  } else {
    m_progress->GetPartialProgress(m_progress->GetLong(kCurrentPartialIndex), m_entry.Put());
  }
}

bool ReaderProgress::CancelRequested() { return m_progress && m_progress->GetBool(kCancelRequested); }

void ReaderProgress::Start(ULONG blocks) {
  if (m_own && m_entry) m_entry->SetLong(kLengthInBlocks, blocks);
}

void ReaderProgress::Advance(ULONG blocks) {
  m_done += blocks;
  if (m_entry) m_entry->SetLong(kProcessedLength, m_done);
}

void ReaderProgress::Fail(HRESULT code) {
  if (m_progress) m_progress->AddError(code, nullptr);
}
