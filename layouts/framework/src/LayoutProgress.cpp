/*
 * Maps the steps of a layout operation onto the block count of one entry in a progress object.
 * AddPartialProgress has to come first, as it registers the entry and sets the total that
 * SetupLevels scales to; SetupLevels then splits the total into level ranges, and SetProgress
 * writes positions inside them. A cancel request in the progress object reaches callers through
 * the results of SetProgress and GetProgress.
 */
#include "framework/LayoutProgress.h"

#include "runtime/AttributeIds.h"
#include "runtime/CheckFailure.h"
#include "runtime/Log.h"

namespace {
constexpr const char* kSource = "LayoutProgress";
}

HRESULT CLayoutProgress::AddPartialProgress(IProgress* progress, ULONG length) {
  LogLevel2(u"CLayoutProgress::AddPartialProgress()\n");
  // Clearing comes before the null check, so a null progress also drops the previous registration.
  ClearProgress();
  if (!progress) return BO_E_INVALIDARG;
  m_progress.Assign(progress);
  LogLevel0(u"CLayoutProgress::AddPartialProgress() --- progress pointer is: %x.\n",
            static_cast<const void*>(progress));
  m_partialIndex = progress->GetLong(ATTR_PROGRESS_PARTIAL_COUNT);
  // Success without an entry counts as a failure too. m_progress stays assigned then, so
  // CancelRequested still asks it, while WriteProcessed does nothing.
  if (HRESULT hr = progress->AddPartialProgress(&m_partialIndex, m_entry.Put()); hr != BO_OK || !m_entry) {
    LogCheckFailure(kSource);
    m_entry = nullptr;
    return hr != BO_OK ? hr : BO_E_NOTCREATED;
  }
  m_total = length;
  m_entry->SetLong(ATTR_LENGTH_IN_BLOCKS, length);
  return BO_OK;
}

void CLayoutProgress::ClearProgress() {
  LogLevel0(u"CLayoutProgress::ClearProgress() --- progress pointer is: %x.\n",
            static_cast<const void*>(m_progress.Get()));
  m_progress = nullptr;
  m_entry = nullptr;
  m_total = m_range = m_folderCount = m_fileCount = m_position = m_partialIndex = 0;
  for (Level& level : m_levels) level.start = level.end = 0;
}

bool CLayoutProgress::SetupLevels(IProjectEngine* layout, ULONG mode, ULONG featureFlags) {
  const bool validation = (featureFlags & kFeatureDatabaseValidation) != 0;
  m_position = 0;
  m_range = 0;
  bool laidOut[kLayoutProgressLevels] = {};
  auto layOut = [&](ULONG n, ULONG start, ULONG end) {
    m_levels[n].start = start;
    m_levels[n].end = end;
    laidOut[n] = true;
  };

  if (mode == kProgressModePrepare || mode == kProgressModeFeatures) {
    InterfacePtr<IBoUnknown> engineObject;
    InterfacePtr<IAttributeContainer> fileSystem;
    if (!layout || layout->GetEngineObject(engineObject.Put()) != BO_OK || fileSystem.QueryFrom(engineObject) != BO_OK) {
      LogCheckFailure(kSource);
      return false;
    }
    m_folderCount = fileSystem->GetLong(ATTR_FOLDER_COUNT);
    m_fileCount = fileSystem->GetLong(ATTR_FILE_COUNT);
    const ULONG n = m_folderCount + m_fileCount;
    // With validation the nodes are counted twice, level 1 first. 10 folders and 90 files give
    // 0-100 and 100-200 with m_range 200; a total of 1000 blocks then scales them to 0-500 and
    // 500-1000.
    if (mode == kProgressModePrepare && validation) {
      layOut(1, m_range, m_range + n);
      m_range += n;
    }
    layOut(2, m_range, m_range + n);
    m_range += n;
  } else if (mode == kProgressModeHalves) {
    // The range equals the total here, so the factor is 1 and the halves stay as laid out: a total
    // of 1001 gives 0-500 and 500-1001.
    m_range = m_total;
    layOut(2, m_total >> 1, m_total);
    layOut(validation ? 1 : 3, 0, m_total >> 1);
  } else if (mode == kProgressModeWhole) {
    m_range = m_total;
    layOut(2, 0, m_total);
  }

  // Only the levels laid out now are scaled: the others already are on the entry's scale.
  // An empty range (nothing to count) puts them all at the start.
  const double factor = m_range == 0 ? 0.0 : static_cast<double>(m_total) / static_cast<double>(m_range);
  for (ULONG n = 0; n < kLayoutProgressLevels; ++n) {
    if (!laidOut[n]) continue;
    m_levels[n].start = static_cast<ULONG>(static_cast<double>(m_levels[n].start) * factor);
    m_levels[n].end = static_cast<ULONG>(static_cast<double>(m_levels[n].end) * factor);
  }
  return true;
}

bool CLayoutProgress::SetTotalLength(ULONG length) {
  if (!m_entry) return false;
  // Levels already laid out keep the old scale until SetupLevels lays them out again.
  m_total = length;
  m_entry->SetLong(ATTR_LENGTH_IN_BLOCKS, length);
  return true;
}

bool CLayoutProgress::CancelRequested() {
  return m_progress && m_progress->GetBool(ATTR_OVERALL_PROGRESS_OPERATION_CANCEL_WAS_REQUESTED);
}

void CLayoutProgress::WriteProcessed(ULONG value) {
  if (m_entry) m_entry->SetLong(ATTR_PROCESSED_LENGTH_IN_BLOCKS, value);
}

bool CLayoutProgress::SetProgress(ULONG value, ULONG level) {
  LogLevel2(u"CLayoutProgress::SetProgress(%d, %d)\n", value, level);
  if (CancelRequested()) return false;
  if (value == kProgressComplete) {
    WriteProcessed(m_total);
    return true;
  }
  if (level >= kLayoutProgressLevels) {
    LogCheckFailure(kSource);
    return false;
  }
  Level& target = m_levels[level];
  target.started = true;
  // A value outside the level's range counts as the level's end: 1200 in a level of 500-1000 is
  // written as 1000.
  m_position = (value >= target.start && value <= target.end) ? value : target.end;
  WriteProcessed(m_position);
  return true;
}

// After a cancel request the caller gets kProgressComplete in place of the position.
ULONG CLayoutProgress::GetProgress() { return CancelRequested() ? kProgressComplete : m_position; }
