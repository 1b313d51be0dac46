// The data layout's work on its worker: prepare, write, finish, the project-file steps, the
// session import and the copying of engine projects.
#include <array>

#include "datalayout/DataLayout.h"
#include "engine/EngineDevices.h"
#include "engine/EngineLayoutTree.h"
#include "engine/EngineMediaValues.h"
#include "runtime/CheckFailure.h"
#include "runtime/ClassIds.h"
#include "runtime/ErrorReporting.h"
#include "runtime/PlatformWrappers.h"

// --- posting (client threads) ---

HRESULT CDataLayout::PostFileOperation(ULONG operId, std::unique_ptr<ProjectOperationArgs> args, IProgress** slot) {
  return PostSingleOperation(operId, std::move(args), slot);
}

HRESULT CDataLayout::LoadProject(const char16_t* path, IProgress** progress) { return PostLoadProject(path, progress); }

HRESULT CDataLayout::SaveProject(const char16_t* path, IProgress** progress) { return PostSaveProject(path, progress); }

HRESULT CDataLayout::ImportSession(IBoUnknown* disc, IProgress** progress) {
  std::u16string layoutFile;
  // The disc's layout file is read before anything is posted, so a disc that fails here is refused
  // at once, without an operation being started.
  if (HRESULT hr = ReadImportDiscLayout(disc, &layoutFile); hr != BO_OK) {
    LogCheckFailure("DataLayout");
    return hr;
  }
  auto args = std::make_unique<ProjectOperationArgs>();
  args->object.Assign(disc);
  args->text = layoutFile;
  args->hasText = true;
  const HRESULT hr = PostFileOperation(OpImportSession, std::move(args), progress);
  // Once posted, the copy belongs to OnImportSession, which removes it when the import ends. When
  // posting fails that handler does not run, so the copy is removed here.
  if (hr != BO_OK) RemoveImportLayoutCopy();
  return hr;
}


// --- the worker's handlers ---

HRESULT CDataLayout::AddPartialProgress(IProgress* progress, ULONG length) {
  m_layoutProgress.AddPartialProgress(progress, length);
  return BO_OK;
}

HRESULT CDataLayout::SetupProgressLevels() {
  m_layoutProgress.SetupLevels(m_spProject.Get(), kProgressModePrepare, FeatureFlags());
  return BO_OK;
}

HRESULT CDataLayout::OnPrepareForRecording(IProgress* progress, uintptr_t arg2) {
  LogLevel2(u"Entering CDataLayout::OnPrepareForRecording()\n");
  HRESULT hr = BO_OK;
  // Prepares nest: only the one that finds the count at 0 does the work, later ones just raise the
  // count. After two prepares the first finish returns BO_E_MOREDISCS and the second one cleans
  // up.
  if (m_prepareCount.load() == 0) {
    hr = CProjectImpl::OnPrepareForRecording(progress, arg2);
    if (hr == BO_OK) {
      UpdateFeatures(0xFFFFFFFFu, true);
      if (progress) {
        progress->SetLong(ATTR_INDEX_OF_CURRENT_PARTIAL_PROGRESS_OPERATION, m_layoutProgress.PartialIndex());
      }
      // The levels are built from the feature flags, so this follows UpdateFeatures and precedes
      // the work that reports progress.
      SetupProgressLevels();
      hr = PrepareBody(progress, arg2);
    }
    if (hr != BO_OK) {
      SetErrorText(progress, hr);
      LogLevel2(u"CDataLayout::OnPrepareForRecording(), adding error: %d\n", hr);
      OnOperationError(hr);
    }
  }
  // Only a prepare that did its work opens the prepared state; a failed one leaves the count
  // where it was, so that a retry prepares again and a finish after it finishes.
  if (hr == BO_OK) ++m_prepareCount;
  // The template ends the operation once this returns. Ending it here too would race the
  // next operation: a client that sees this end at once posts its write on the same progress
  // object, which the template's end then made look finished (and successful) at its start.
  return hr;
}

HRESULT CDataLayout::PrepareBody(IProgress* progress, uintptr_t) {
  if (!m_spProject) {
    LogCheckFailure("DataLayout");
    return BO_E_NOTREADY;
  }
  // Projects left from an earlier prepare go first, otherwise the new ones would be appended to
  // them and the disc count would be too high.
  ClearDiscProjects();
  if (FeatureFlags() & kFeatureDatabaseValidation) {
    if (progress) progress->SetLong(ATTR_CURRENT_PROGRESS_PHASE, kPhaseValidation);
    // Validation comes before the features are applied, so a layout that fails it ends the prepare
    // before any disc is distributed.
    if (HRESULT hr = ValidateLayout(); hr != BO_OK) {
      LogCheckFailure("DataLayout");
      return hr;
    }
  }
  if (progress) progress->SetLong(ATTR_CURRENT_PROGRESS_PHASE, kPhaseFeatures);
  if (HasAnyFeature()) {
    if (HRESULT hr = ApplyFeatures(); hr != BO_OK) {
      LogCheckFailure("DataLayout");
      return hr;
    }
  } else {
    // Without a feature the layout's own engine project serves as the single disc: the count
    // becomes 1 and GetInterface returns this project at index 0.
    AddDiscProject(m_spProject.Get());
  }
  // A false answer from the progress object is taken as a cancel. The prepare then counts as
  // failed even though its steps are done, and m_prepareCount is not raised.
  return m_layoutProgress.SetProgress(kProgressComplete, 0) ? BO_OK : BO_E_CANCELLED;
}

HRESULT CDataLayout::OnWriteToTargets(IProgress* progress, uintptr_t arg2) {
  HRESULT hr = CProjectImpl::OnWriteToTargets(progress, arg2);
  if (hr == BO_OK) {
    // Without a write feature the client writes the per-disc projects itself.
    hr = HasWriteFeature() ? WriteFeatures(CProjectImpl::GetBool(ATTR_REBURN)) : BO_E_NOTIMPLEMENTED;
  }
  // BO_E_NOTIMPLEMENTED from a layout without a write feature takes this path too, so it is
  // recorded on the operation like other errors.
  if (hr != BO_OK) {
    SetErrorText(progress, hr);
    LogLevel2(u"CDataLayout::OnWriteToTargets(), adding error: %d\n", hr);
    OnOperationError(hr);
  }
  // The template ends the operation (see OnPrepareForRecording).
  return hr;
}

HRESULT CDataLayout::OnFinishRecording(IProgress* progress, uintptr_t arg2) {
  // A finish with no prepare open (none, or only failed ones) finishes; the count never goes
  // below 0.
  LONG before = m_prepareCount.load();
  // A failed exchange reloads the value, so the test against 0 is repeated with the current count
  // and two finishes at once cannot both take the same step. Afterwards the variable holds the
  // count from before this finish.
  while (before > 0 && !m_prepareCount.compare_exchange_weak(before, before - 1)) {
  }
  // A value of 2 or more means another prepare is still open, so nothing is cleaned up yet. With 1
  // this is the last finish, with 0 none was open; both go on.
  if (before > 1) return BO_E_MOREDISCS;
  // The count is already lowered when this fails. A repeated finish then finds 0 and runs the
  // steps below.
  if (HRESULT hr = OnBeforeFinish(progress, arg2); hr != BO_OK) return hr;
  if (FeatureFlags() & kFeatureDatabaseValidation) ToggleDatabaseValidation();
  // The features finish while the disc projects and special temporary files still exist; those are
  // released only afterwards.
  FinishFeatures();
  ClearDiscProjects();
  RemoveSpecialTempFiles();
  return CProjectImpl::OnFinishRecording(progress, arg2);
}

HRESULT CDataLayout::OnImportSession(IBoUnknown* disc, const std::u16string& layoutFile) {
  HRESULT hr = BO_OK;
  // Exceptions are caught here so that the cleanup below runs on every outcome: the copy is
  // removed, the error text set and the operation marked inactive. The caller sees an exception as
  // BO_E_BUSY.
  try {
    hr = ImportLastSession(disc, layoutFile);
  } catch (...) {
    hr = BO_E_BUSY;
  }
  // The deciphered copy of the disc's layout file (names in clear) is not kept.
  RemoveImportLayoutCopy();
  if (hr != BO_OK) SetErrorText(CurrentProgress().Get(), hr);
  SetOperationActive(false);
  return hr;
}

// --- session import ---

HRESULT GetLastSessionTrack(IBoUnknown* discObject, ITrack** track) {
  // Finding no usable track is not an error: the result is BO_OK and the track stays null, so
  // callers have to test the pointer.
  if (!track) return BO_E_INVALIDARG;
  *track = nullptr;
  InterfacePtr<IDisc> disc;
  if (!discObject || disc.QueryFrom(discObject) != BO_OK) return BO_E_INVALIDARG;
  const ULONG sessions = disc->GetLong(ATTR_SESSION_COUNT);
  // The last session with tracks, looking back at most one session.
  for (ULONG back = 0; back < 2 && back < sessions; ++back) {
    InterfacePtr<ISession> session;
    if (disc->GetSession(sessions - 1 - back, session.Put()) != BO_OK || !session) continue;
    const ULONG tracks = session->GetLong(ATTR_TRACK_COUNT);
    if (tracks == 0) continue;
    for (ULONG i = 0; i < tracks; ++i) {
      InterfacePtr<ITrack> each;
      // One audio track is enough to rule out the whole session, and the search does not go back
      // to an earlier one.
      if (session->GetTrack(i, each.Put()) == BO_OK && each && each->GetLong(ATTR_DATA_MODE) == kDataModeAudio) {
        return BO_OK;  // an audio session has no file system to build on
      }
    }
    return session->GetTrack(tracks - 1, track);
  }
  return BO_OK;
}

HRESULT CDataLayout::ImportSessionTrack(IFileSystemObject* fileSystem, ITrack* track) {
  InterfacePtr<IProgress> operation;
  if (HRESULT hr = fileSystem->ImportSessionLayout(track, operation.Put()); hr != BO_OK) {
    LogCheckFailure("DataLayout");
    return hr;
  }
  // Success without an operation object means there is nothing to wait for.
  if (!operation) return BO_OK;
  InterfacePtr<IProgress> progress = CurrentProgress();
  HRESULT status = operation->GetStatus(kImportStatusWaitMs);
  while (status == BO_S_RUNNING) {
    // A cancel is noticed only between two status waits, so the reaction can take as long as one
    // wait.
    if (progress && progress->GetBool(ATTR_OVERALL_PROGRESS_OPERATION_CANCEL_WAS_REQUESTED)) {
      operation->Abort();
      // The wait after the abort is bounded, so an engine operation that keeps running cannot hold
      // the worker forever.
      for (ULONG i = 0; i < kAbortStatusPolls && operation->GetStatus(kAbortStatusWaitMs) == BO_S_RUNNING; ++i) {
      }
      return BO_E_CANCELLED;
    }
    status = operation->GetStatus(kImportStatusWaitMs);
  }
  if (status != BO_OK) {
    LogCheckFailure("DataLayout");
    return status;
  }
  return BO_OK;
}

HRESULT CDataLayout::ImportLastSession(IBoUnknown* disc, const std::u16string& layoutFile) {
  if (!m_spProject) return BO_E_NOTREADY;
  InterfacePtr<IBoUnknown> engineObject;
  m_spProject->GetEngineObject(engineObject.Put());
  InterfacePtr<IFileSystemObject> fileSystem;
  if (engineObject) fileSystem.QueryFrom(engineObject);
  InterfacePtr<ITrack> track;
  GetLastSessionTrack(disc, track.Put());
  // Without a usable track or a file system the import is skipped, but the names are still
  // recovered and the encryption still locked.
  if (track && fileSystem) {
    if (HRESULT hr = ImportSessionTrack(fileSystem.Get(), track.Get()); hr != BO_OK) return hr;
  }
  // This has to follow the import, which brings the session's entries into the project whose names
  // are recovered here.
  if (HRESULT hr = RecoverOriginalNames(m_spProject.Get(), layoutFile); hr != BO_OK) {
    LogCheckFailure("DataLayout");
    return hr;
  }
  // Set only after every step succeeded, so a failed import leaves the encryption attributes
  // changeable. The flag also makes GetNumberOfDiscs answer one disc from now on.
  SetFeatureBits(kFeatureEncryptionLocked);
  return BO_OK;
}

// --- engine project copies ---

HRESULT CopyEngineProject(IProjectEngine* source, IProjectEngine* target) {
  if (!source || !target) return BO_E_INVALIDARG;
  if (HRESULT hr = CopyAttributesExcept(source, target); hr != BO_OK) return hr;
  InterfacePtr<IDeviceCollection> sourceDevices;
  InterfacePtr<IDeviceCollection> targetDevices;
  source->GetInterface(IDeviceCollection::kIid, 0, reinterpret_cast<void**>(sourceDevices.Put()));
  target->GetInterface(IDeviceCollection::kIid, 0, reinterpret_cast<void**>(targetDevices.Put()));
  // Devices are copied only when both projects offer a collection; a missing one is not an error.
  if (sourceDevices && targetDevices) {
    const ULONG devices = sourceDevices->GetLong(ATTR_DEVICE_COUNT);
    for (ULONG i = 0; i < devices; ++i) {
      InterfacePtr<IDevice> device;
      if (HRESULT hr = sourceDevices->GetItem(i, device.Put()); hr != BO_OK) return hr;
      if (HRESULT hr = targetDevices->Add(device.Get(), 0); hr != BO_OK) return hr;
    }
  }
  InterfacePtr<IBoUnknown> sourceObject;
  InterfacePtr<IBoUnknown> targetObject;
  source->GetEngineObject(sourceObject.Put());
  target->GetEngineObject(targetObject.Put());
  InterfacePtr<IFileSystemObject> sourceFs;
  InterfacePtr<IFileSystemObject> targetFs;
  if (sourceObject) sourceFs.QueryFrom(sourceObject);
  if (targetObject) targetFs.QueryFrom(targetObject);
  if (!sourceFs || !targetFs) return BO_E_NOTFOUND;
  ULONG characterSet = 1;
  ULONG isoLevel = 0;
  BOOL deep = true;
  if (HRESULT hr = sourceFs->GetSettings(&characterSet, &isoLevel, &deep); hr != BO_OK) return hr;
  if (HRESULT hr = targetFs->SetSettings(characterSet, isoLevel, deep); hr != BO_OK) return hr;
  // These values describe the source's tree, which is not copied. They are left out of the
  // attribute copy and then set to 0 on the target, so it does not report entries it lacks.
  constexpr std::array<ULONG, 3> kTreeCounts = {ATTR_FOLDER_COUNT, ATTR_FILE_COUNT,
                                                ATTR_FILE_SYSTEM_OVERHEAD_FOR_A_DATA_PROJECT};
  if (HRESULT hr = CopyAttributesExcept(sourceFs.Get(), targetFs.Get(), kTreeCounts); hr != BO_OK) return hr;
  for (ULONG id : kTreeCounts) targetFs->SetLong(id, 0);
  return BO_OK;
}

HRESULT CDataLayout::CloneEngineProject(IProjectEngine* source, IProjectEngine** out, uintptr_t, bool advise) {
  if (!out) return BO_E_INVALIDARG;
  *out = nullptr;
  InterfacePtr<IProjectEngine> made;
  if (HRESULT hr = BoCreate<IProjectEngine>(CLSID_EngineDataProject, made.Put()); hr != BO_OK) {
    LogCheckFailure("DataLayout");
    return hr;
  }
  // A null source is refused in this call. On failure the new project is released with its local
  // pointer and the caller's pointer stays null.
  if (HRESULT hr = CopyEngineProject(source, made.Get()); hr != BO_OK) {
    LogCheckFailure("DataLayout");
    return hr;
  }
  // Sinks are registered last, so they hear nothing of the copying above through the new project.
  if (advise) AdviseSinksWithFileSystem(made.Get());
  *out = made.Detach();
  return BO_OK;
}
