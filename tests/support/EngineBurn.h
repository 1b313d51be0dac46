#pragma once
// One session of an engine data project written onto its recorder: prepare, write (waiting
// about a minute at most) and finish. Header only: the user links the runtime.
#include "engine/EngineProject.h"
#include "runtime/InterfacePtr.h"
#include "runtime/ResultCodes.h"

namespace tmtest {

// The first failure, else BO_OK; the write operation's progress in *writeProgress when given.
inline HRESULT BurnEngineProject(IProjectEngine* engine, IProgress** writeProgress = nullptr) {
  InterfacePtr<IProgress> progress;
  HRESULT hr = engine->PrepareForRecording(progress.Put());
  if (hr != BO_OK) return hr;
  InterfacePtr<IProgress> writing;
  hr = engine->WriteToTargets(writing.Put());
  for (int i = 0; hr == BO_OK && i < 3000; ++i) {
    HRESULT status = writing->GetStatus(20);
    if (status != BO_S_RUNNING) {
      hr = status;
      break;
    }
  }
  engine->RecordFinish();
  if (writeProgress) writing.CopyTo(writeProgress);
  return hr;
}

}  // namespace tmtest
