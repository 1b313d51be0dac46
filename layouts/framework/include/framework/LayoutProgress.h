#pragma once
// CLayoutProgress: the work of a data project's prepare and write steps as one
// partial-progress entry of the engine's progress object. The work is divided into levels
// 0 to 5, each a range of positions on a common scale whose end is the entry's length;
// a position is written to the entry as "Processed Length in Blocks".
//
// Threads: used only on the project's worker; no lock. The client may request cancellation
// on the progress object from its own thread; it is seen at the next SetProgress.
#include <array>

#include "engine/EngineProgress.h"
#include "framework/FeatureFlags.h"
#include "engine/EngineProject.h"
#include "runtime/InterfacePtr.h"
#include "runtime/ResultCodes.h"

// The layouts of SetupLevels.
enum LayoutProgressMode : ULONG {
  kProgressModePrepare = 0,    // the data project's own prepare
  kProgressModeHalves = 1,     // first half level 1 or 3, second half level 2
  kProgressModeWhole = 2,      // level 2 is the whole entry
  kProgressModeFeatures = 4,   // the feature container's write step
};

constexpr ULONG kLayoutProgressLevels = 6;
constexpr ULONG kProgressComplete = 0xFFFFFFFFu;
constexpr ULONG kInitialProgressTotal = 20;

class CLayoutProgress {
 public:
  CLayoutProgress() = default;
  CLayoutProgress(const CLayoutProgress&) = delete;
  CLayoutProgress& operator=(const CLayoutProgress&) = delete;

  // Clears everything, keeps progress and opens a new entry of that length. 4 for a null
  // progress object; the progress object's failure when it gives no entry.
  HRESULT AddPartialProgress(IProgress* progress, ULONG length);
  // Releases the progress object and the entry; zeroes everything but the started flags.
  void ClearProgress();
  // Lays out the levels of mode over the layout's "Folder Count" plus "File Count" and scales
  // them to the entry's length. featureFlags is the project's feature word (validation
  // 0x40). False when modes 0 and 4 cannot read the layout's file-system object.
  bool SetupLevels(IProjectEngine* layout, ULONG mode, ULONG featureFlags);
  // New entry length; false without an entry.
  bool SetTotalLength(ULONG length);
  // Moves the position within level (clamped to its end), or to the total for
  // kProgressComplete. False when cancellation was requested or the level is not 0 to 5.
  bool SetProgress(ULONG value, ULONG level);
  // The position, or kProgressComplete once cancellation was requested.
  ULONG GetProgress();
  // Level n for n 1 to 5, level 0 for any other n.
  ULONG GetLevelStart(ULONG n) const { return LevelOf(n).start; }
  ULONG GetLevelEnd(ULONG n) const { return LevelOf(n).end; }
  // False for n outside 1 to 5.
  bool IsLevelStarted(ULONG n) const { return n >= 1 && n < kLayoutProgressLevels && m_levels[n].started; }

  ULONG Total() const { return m_total; }
  ULONG Range() const { return m_range; }
  IProgress* ProgressObject() const { return m_progress.Get(); }  // not AddRef'd
  // The index of the entry in the progress object's partial-progress list.
  ULONG PartialIndex() const { return m_partialIndex; }

 private:
  struct Level {
    ULONG start = 0;
    ULONG end = 0;
    bool started = false;
  };
  const Level& LevelOf(ULONG n) const { return m_levels[n >= 1 && n < kLayoutProgressLevels ? n : 0]; }
  bool CancelRequested();
  void WriteProcessed(ULONG value);

  InterfacePtr<IProgress> m_progress;
  InterfacePtr<IAttributeContainer> m_entry;
  ULONG m_total = kInitialProgressTotal;
  ULONG m_range = 0;
  ULONG m_folderCount = 0;
  ULONG m_fileCount = 0;
  ULONG m_position = 0;
  ULONG m_partialIndex = 0;
  std::array<Level, kLayoutProgressLevels> m_levels{};
};
