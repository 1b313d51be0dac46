#pragma once
// The overspan estimate: how many discs a data project needs for a capacity, and the model of
// file-system overhead that the distribution of its files charges against each disc. Sizes
// are in data blocks (kDataBlockBytes).
//
// The disc reserve G of an estimate belongs to the project that asked for it: the estimate
// hands it back and the layout keeps it, so two projects estimating in one process never
// change each other's discs.
#include "runtime/AttributeContainer.h"

// Blocks every disc keeps free beyond the reserve (the volume descriptors and path tables).
constexpr ULONG kSpanFixedReserve = 550;
// The reserve's parts: one block per folder and per four files, at most kSpanNodeReserveCap,
// plus kSpanBaseReserve. A disc with fewer free blocks than kSpanBaseReserve counts as full
// (on a disc whose room is smaller than twice that, below half its room).
constexpr ULONG kSpanNodeReserveCap = 25600;
constexpr ULONG kSpanBaseReserve = 2560;
// Bytes an enciphered file grows by (its stream head).
constexpr ULONG kEncipheredGrowthBytes = 1280;

// What an estimate found.
struct OverspanResult {
  ULONG discCount = 1;
  ULONG reserve = 0;      // discCount x discReserve, 0 for a single disc
  ULONG discReserve = 0;  // G: blocks each disc keeps for folders and files
};

// The disc reserve G for folders and files.
ULONG SpanDiscReserve(ULONG folders, ULONG files);
// The room a fresh disc offers files: capacity - G - kSpanFixedReserve; 0 when the capacity
// is not above G + kSpanFixedReserve.
ULONG SpanDiscRoom(ULONG capacity, ULONG discReserve);

// Estimates the discs of project (the layout's engine project) with fileSystem (its
// file-system object) for capacity blocks. Refreshes the cached project size when recompute is
// set or the cache is empty, and stores the overhead it used (AttrCachedOverhead).
// Capacity 0 (never given) answers one disc without an estimate. A project larger than the
// capacity on a disc whose capacity does not exceed G + kSpanFixedReserve answers
// BO_E_FOLDERNOTCREATED; a null argument BO_E_INVALIDARG.
HRESULT OverspanEstimate(IAttributeContainer* project, IAttributeContainer* fileSystem, ULONG capacity,
                         bool recompute, OverspanResult* result);

// The file-system overhead charged per folder and file: an integer part in blocks and a
// fraction that accumulates on each disc.
struct OverheadShare {
  ULONG blocks = 0;
  double fraction = 0.0;
};
// The share from the overhead of the last estimate (AttrCachedOverhead of project) over the
// folders and files of fileSystem; a tree without folders and files has share 0.
OverheadShare ComputeOverheadShare(IAttributeContainer* project, IAttributeContainer* fileSystem);
