#pragma once
// What the project-file writer reads of a project, as one narrow interface: the layout's own
// attributes, its engine file-system object, its settings record, the feature flags, the
// per-disc layout text of a feature run, the split-file records, the per-disc engine projects
// and, for a backup, its lists and values. The data and backup layouts implement it over
// themselves; tests implement it over the engine stand-in's objects.
//
// Every getter runs on the writer's thread (the project's worker for saves and burns) and
// hands out what the source keeps; pointers stay valid for the writer's call.
#include <optional>
#include <string>
#include <vector>

#include "engine/EngineLayoutTree.h"
#include "framework/FeatureFlags.h"
#include "framework/KflContainer.h"
#include "platform/Types.h"
#include "projectfile/InfRecords.h"
#include "runtime/AttributeContainer.h"
#include "runtime/ResultCodes.h"
#include "runtime/SpanFileRecord.h"


// The write state of the disc being written, when a disc writer saves its per-disc file.
struct ProjectFileOwner {
  std::u16string discVolumeLabel;  // "Volume Label" of the disc's engine project
  bool lastDisc = false;
  const SpanFileRecord* splitSlots[2] = {nullptr, nullptr};  // non-owning; null: empty slot
};

// The tree text of a per-disc file as the feature run built it, with its two tables.
struct ProjectLayoutText {
  std::u16string treeText;  // whole ":TREE" lines, each with CR LF
  std::vector<std::u16string> pathTable;
  std::vector<std::u16string> volumeLabels;
};

// The values of a backup that its master file and session files record.
struct ProjectBackupValues {
  ULONG sessionNumber = 0;          // "Backup Version"
  ULONG backupType = 0;             // 0 full, 1 incremental
  std::u16string description;
  ULONG remainingSpace = 0;         // blocks
  std::u16string projectId;
  ULONG contentType = 0;
  bool noSplitOverspan = false;
  bool scheduled = false;
  std::u16string defaultTargetDevice;
  std::vector<FirstLevelDirEntry> firstLevel;
  std::vector<InfHistoryEntry> history;
};

class IProjectFileSource {
 public:
  virtual ~IProjectFileSource() = default;
  // The layout's own attributes (project kind, write method, filter, catalog values ...);
  // non-owning.
  virtual IAttributeContainer* LayoutAttributes() = 0;
  // The project's engine file-system object, AddRef'd; null when there is none.
  virtual HRESULT GetFileSystem(IFileSystemObject** fileSystem) = 0;
  // The settings record, AddRef'd; a failure makes [ApplicationSettings] fail.
  virtual HRESULT GetSettingsRecord(IKflContainer** record) = 0;
  virtual ULONG FeatureFlags() = 0;
  // Whether the project has a write feature (compression, or a backup to a hard drive).
  virtual bool HasWriteFeature() = 0;
  // The per-disc layout text of the feature run; null outside one.
  virtual const ProjectLayoutText* LayoutText() = 0;
  // The distributor's split-file records, in order of first disc.
  virtual const std::vector<SpanFileRecord>* SpanRecords() = 0;
  // The per-disc engine projects: their count and the volume label of disc number (from 1);
  // nullopt past the list.
  virtual ULONG DiscProjectCount() = 0;
  virtual std::optional<std::u16string> DiscVolumeLabel(ULONG discNumber) = 0;
  // The backup's lists and values; null for a plain data project.
  virtual const ProjectBackupValues* Backup() = 0;
  // An audio project's layout record (its tracks with their sources, effects and CD-Text,
  // and the disc's CD-Text), filled by the layout's own save; BO_E_NOTIMPLEMENTED for a
  // project that keeps none.
  virtual HRESULT SaveAudioRecord(IKflContainer* record) {
    (void)record;
    return BO_E_NOTIMPLEMENTED;
  }
};
