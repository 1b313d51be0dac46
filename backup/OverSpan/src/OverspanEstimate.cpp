// The overspan estimate and the overhead share per node. Every product is formed in 64 bits:
// files x 1,280 bytes and the project size in blocks both pass 32 bits on large projects.
#include "overspan/OverspanEstimate.h"

#include <algorithm>
#include <cmath>

#include "runtime/AttributeIds.h"
#include "runtime/CheckFailure.h"
#include "runtime/Log.h"
#include "runtime/PrivateAttributeIds.h"
#include "runtime/ResultCodes.h"
#include "runtime/Units.h"

namespace {
constexpr char kSource[] = "OverSpan\\estimate";
// The estimate's log line goes to the logger's component of the data features.
constexpr ULONG kLogComponent = 0x10;
// The overhead model: a tree of files costs its overhead beyond the fixed part plus 30 % more
// for the directory records of the discs it is split over.
constexpr double kOverheadGrowth = 0.3;

// (O - 550) x 0.3 truncated toward zero; negative for an overhead below the fixed part.
LONGLONG OverheadGrowth(ULONG overhead) {
  return static_cast<LONGLONG>(std::trunc((double(overhead) - double(kSpanFixedReserve)) * kOverheadGrowth));
}
}  // namespace

ULONG SpanDiscReserve(ULONG folders, ULONG files) {
  const ULONGLONG nodes = ULONGLONG(folders) + files / 4;
  return ULONG(std::min<ULONGLONG>(nodes, kSpanNodeReserveCap)) + kSpanBaseReserve;
}

ULONG SpanDiscRoom(ULONG capacity, ULONG discReserve) {
  const ULONGLONG kept = ULONGLONG(discReserve) + kSpanFixedReserve;
  return capacity > kept ? ULONG(capacity - kept) : 0;
}

HRESULT OverspanEstimate(IAttributeContainer* project, IAttributeContainer* fileSystem, ULONG capacity,
                         bool recompute, OverspanResult* result) {
  if (!project || !fileSystem || !result) {
    LogCheckFailure(kSource);
    return BO_E_INVALIDARG;
  }
  *result = OverspanResult{};
  const ULONG folders = fileSystem->GetLong(ATTR_FOLDER_COUNT);
  const ULONG files = fileSystem->GetLong(ATTR_FILE_COUNT);
  result->discReserve = SpanDiscReserve(folders, files);
  // A capacity never given means a single disc: there is nothing to estimate against.
  if (capacity == 0) return BO_OK;

  ULONG cached = project->GetLong(AttrEstimateProjectSize);
  if (recompute || cached == 0) {
    cached = project->GetLong(ATTR_PROJECT_SIZE_IN_BLOCKS);
    project->SetLong(AttrEstimateProjectSize, cached);
  }
  ULONGLONG size = cached;
  if (project->GetBool(ATTR_DATA_IS_ENCRYPTED)) size += ULONGLONG(files) * kEncipheredGrowthBytes / kDataBlockBytes + 1;
  if (size < capacity) return BO_OK;

  const ULONG overhead = fileSystem->GetLong(ATTR_FILE_SYSTEM_OVERHEAD_FOR_A_DATA_PROJECT);
  project->SetLong(AttrCachedOverhead, overhead);
  const ULONG room = SpanDiscRoom(capacity, result->discReserve);
  if (room == 0) return BO_E_FOLDERNOTCREATED;
  // size >= capacity > G + 550, so size - 550 does not wrap, and the sum stays positive.
  const double total = (double(overhead) - double(kSpanFixedReserve)) * kOverheadGrowth + double(size - kSpanFixedReserve);
  const ULONGLONG blocks = ULONGLONG(std::trunc(total));
  const ULONGLONG count = std::max<ULONGLONG>(1, (blocks + room - 1) / room);
  const ULONGLONG reserve = count * result->discReserve;
  if (reserve > 0xFFFFFFFFull) return BO_E_FOLDERNOTCREATED;
  result->discCount = ULONG(count);
  result->reserve = ULONG(reserve);
  LogWithLevel(kLogComponent, 2, u"Overspan estimate number of disc=%d", result->discCount);
  return BO_OK;
}

OverheadShare ComputeOverheadShare(IAttributeContainer* project, IAttributeContainer* fileSystem) {
  OverheadShare share;
  if (!project || !fileSystem) return share;
  const ULONG overhead = project->GetLong(AttrCachedOverhead);
  const ULONGLONG nodes = ULONGLONG(fileSystem->GetLong(ATTR_FILE_COUNT)) + fileSystem->GetLong(ATTR_FOLDER_COUNT);
  const LONGLONG adjusted = LONGLONG(overhead) + OverheadGrowth(overhead);
  if (nodes == 0 || adjusted <= 0) return share;
  const double q = double(adjusted) / double(nodes);
  share.blocks = ULONG(std::min(std::trunc(q), 4294967295.0));
  share.fraction = q - std::trunc(q);
  return share;
}
