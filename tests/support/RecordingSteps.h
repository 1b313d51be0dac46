#pragma once
// Recording steps of a layout run as a client runs them, for tests and benchmarks over the
// library's layouts: a step through a progress object of the caller's, waited for to its end,
// and a volume's tree (a disc in a drive) added to a layout tree. Header only: the user links
// the runtime and the platform.
#include <functional>
#include <string>

#include "engine/EngineLayoutTree.h"
#include "engine/EngineProgress.h"
#include "platform/Volumes.h"
#include "runtime/ClassIds.h"
#include "runtime/InterfacePtr.h"
#include "runtime/ObjectRuntime.h"
#include "runtime/ResultCodes.h"

namespace tmtest {

// Runs a recording call (prepare, write) through a progress of the caller's; its final status.
inline HRESULT RunRecordingStep(const std::function<HRESULT(IProgress**)>& call) {
  InterfacePtr<IProgress> progress;
  if (HRESULT hr = BoCreate<IProgress>(CLSID_Progress, progress.Put()); hr != BO_OK) return hr;
  IProgress* slot = progress.Get();
  slot->AddRef();
  HRESULT hr = call(&slot);
  if (hr == BO_OK) hr = slot->GetStatus(INFINITE);
  slot->Release();
  return hr;
}

// Adds the files and folders of the volume folder path ("R:\", "R:\DIR") under folder, as a
// person adds a disc's files; false at the first failure.
inline bool AddVolumeTree(IFolderNode* folder, const std::u16string& path) {
  auto entries = plat::ListFolder(path);
  if (!entries) return false;
  for (const auto& entry : *entries) {
    const std::u16string child = path + (path.back() == u'\\' ? u"" : u"\\") + entry.name;
    if (entry.isFolder) {
      InterfacePtr<IFolderNode> sub;
      if (folder->AddSingleFolder(entry.name.c_str(), nullptr, sub.Put()) != BO_OK || !AddVolumeTree(sub.Get(), child))
        return false;
    } else if (folder->AddSingleFile(child.c_str(), entry.name.c_str(), nullptr, nullptr) != BO_OK) {
      return false;
    }
  }
  return true;
}

}  // namespace tmtest
