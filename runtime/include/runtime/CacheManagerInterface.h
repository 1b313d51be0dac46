#pragma once
// ICacheManager: the object that copies a project's sources on optical and removable drives
// into the cache folder before a recording, asks for source discs that are not in their
// drives, points the project at the copies and undoes all of it after the recording. Every
// project owns one (the project template holds it); the template's caching and finish steps
// drive it on the project's worker thread.
//
// Slots 0 to 32 are IAttributeContainer's (the manager's own store).
#include "engine/EngineProgress.h"
#include "runtime/AttributeContainer.h"

struct ICacheManager : IAttributeContainer {
  using Base = IAttributeContainer;
  static constexpr GUID kIid = {0xC9E8963C, 0x88E0, 0x4EAD, {0x9D, 0x3A, 0x04, 0x9F, 0x22, 0x78, 0x8A, 0x44}};
  // 33: partial-progress entries for the caching step on progress; BO_E_NOTREADY without a
  // project, BO_E_INVALIDARG for a null progress.
  virtual HRESULT InitProgress(IProgress* progress, ULONG weight) = 0;
  // 34: prompts for missing discs, checks the space and copies what the plan chose;
  // BO_E_NOTREADY without a project, BO_E_CANCELLED when the user cancelled, else the failure.
  virtual HRESULT PrepareCache() = 0;
  // 35: caches everything of the project on one drive on a thread of its own; the job's new
  // progress object goes to *progress (the caller owns it). BO_E_NOTHINGTOCACHE when nothing
  // of the project lies on the drive (*progress null).
  virtual HRESULT StartCaching(WCHAR driveLetter, IProgress** progress) = 0;
  // 36: deletes the copies of the prepare and points the sources at their originals again.
  virtual HRESULT RestoreSources() = 0;
  // 37: ends the jobs, deletes their copies and points their sources back.
  virtual HRESULT Cleanup() = 0;
  // 38: whether a file of the layout tree was cached.
  virtual HRESULT IsCacheActive(BYTE* active) = 0;
  // 39: attaches the project (not AddRef'd: the project owns the manager); BO_E_NOTREADY for
  // a null project.
  virtual HRESULT AttachProject(IAttributeContainer* project) = 0;
  // 40: forgets the attached project and the plan.
  virtual HRESULT Reset() = 0;
  // 41: runs the plan; *needed (when not null) true when something must be cached or asked for.
  virtual HRESULT NeedsCaching(BYTE* needed) = 0;
  // 42: registers the planned source drives with the project's device collection and
  // reserves them.
  virtual HRESULT RegisterSourceDevices() = 0;
  // 43: frees and forgets the source drives of the project's device collection.
  virtual HRESULT ReleaseSourceDevices() = 0;
};
