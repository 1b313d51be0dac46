#pragma once
// A file split across discs: its names, its segments and the discs they lie on. One record
// type serves the span distributor (which fills it while it places segments), the disc
// writer (which fills it while it cuts a file at a full disc) and the project-file writer
// (which turns it into a disc's [Split File n] sections).
#include <string>
#include <vector>

#include "platform/Types.h"

// The disc number of a split file's last disc while its last segment is not yet placed.
constexpr ULONG kLastDiscUnknown = 0xFFFFFFFFu;

struct SpanFileRecord {
  std::u16string sourceName;   // "Original Source Name"
  std::u16string sourcePath;   // "Long Path Name"
  std::u16string targetName;   // its name on the disc ("Long Name" until the run names it)
  std::u16string layoutPath;   // the disc path of its folder, as the layout file's reader joins it
  // Bytes of each segment in disc order; the disc writer keeps only the part on the disc it
  // wrote last.
  std::vector<ULONGLONG> segmentSizes;
  ULONG segmentCount = 0;      // discs that hold a segment so far
  ULONG firstDisc = 0;         // disc numbers from 1
  ULONG lastDisc = kLastDiscUnknown;
  ULONGLONG totalSize = 0;     // the whole file's bytes; 0 in the distributor's (the segments' sum)
};
