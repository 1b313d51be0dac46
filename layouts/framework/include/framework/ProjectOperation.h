#pragma once
// The operations a project queues to its worker thread, and the record each queued operation
// owns: the progress object it reports through (counted), the object and text it works on,
// and the value handed unchanged to its handler.
#include <cstdint>
#include <future>
#include <memory>
#include <string>

#include "engine/EngineProgress.h"
#include "runtime/InterfacePtr.h"

enum ProjectOperation : ULONG {
  OpQuit = 0,
  OpPrepareForRecording = 2,
  OpWriteToTargets = 3,
  OpFinishRecording = 4,
  OpNormalize = 5,
  OpCheckStatus = 23,
  OpLoadProject = 24,
  OpSaveProject = 25,
  OpImportSession = 26,
};

struct ProjectOperationArgs {
  InterfacePtr<IProgress> progress;  // prepare, write, normalise
  InterfacePtr<IBoUnknown> object;   // the disc an import reads
  std::u16string text;               // status text, project-file path, layout-file path
  bool hasText = false;              // a save without a path carries none
  uintptr_t arg2 = 0;                // handed unchanged to the handler
  // Kept by the finish caller; set (or broken, when the record is dropped) once handled.
  std::shared_ptr<std::promise<void>> done;
};
