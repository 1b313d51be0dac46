#pragma once
// A feature container's owner over engine data projects of the engine stand-in (linked
// statically), for the container's tests and benchmarks: the layout's project and tree, a
// disc count given or estimated, fresh per-disc clones (the n-th may fail), layout files
// written as small stand-ins, a recording writer. Header only: a user links tm_backup and
// tm_orvath.
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "backup/FeatureContainer.h"
#include "overspan/OverspanEstimate.h"
#include "platform/FileApi.h"
#include "runtime/PrivateAttributeIds.h"
#include "support/LayoutTreeBuilder.h"

namespace tmtest {

class FakeLayoutWriter : public IFeatureLayoutWriter {
 public:
  HRESULT Execute(CLayoutProgress&, bool) override { return BO_OK; }
  bool IsWriting() const override { return true; }
  ULONG DiscCount() const override { return 1; }
};

class FakeFeatureOwner : public IFeatureOwner {
 public:
  LayoutTree layout;
  ULONG capacity = 0;
  ULONG discCount = 1;       // the count answered unless useEstimate
  bool useEstimate = false;  // the overspan estimate of the layout's tree
  ULONG reserve = 2560;
  bool cacheActive = false;
  int failCloneAt = 0;  // the n-th clone fails (0: none)
  int clones = 0;
  bool saveFails = false;  // disc 1's layout file cannot be written
  int writers = 0;
  CLayoutProgress progress;
  std::vector<InterfacePtr<IProjectEngine>> discs;
  std::vector<std::pair<ULONG, std::u16string>> saved;
  std::u16string provider;

  IProjectEngine* FeatureProject() override { return layout.project.Get(); }
  HRESULT GetFeatureFileSystem(IFileSystemObject** out) override {
    *out = InterfacePtr<IFileSystemObject>(layout.fileSystem).Detach();
    return BO_OK;
  }
  ULONG FeatureCapacity() override { return capacity; }
  HRESULT FeatureDiscCount(ULONG given, ULONG* count) override {
    if (!useEstimate) {
      *count = discCount;
      return BO_OK;
    }
    InterfacePtr<IAttributeContainer> project(layout.project);
    OverspanResult result;
    HRESULT hr = OverspanEstimate(project.Get(), layout.fileSystem.Get(), given, true, &result);
    *count = result.discCount;
    reserve = result.discReserve;
    return hr;
  }
  ULONG FeatureDiscReserve() override { return reserve; }
  CLayoutProgress& FeatureProgress() override { return progress; }
  bool IsCacheActive() override { return cacheActive; }
  HRESULT CloneFeatureProject(IProjectEngine** out) override {
    if (++clones == failCloneAt) return BO_E_OUTOFMEMORY;
    return OrvathCreate<IProjectEngine>(CLSID_EngineDataProject, out);
  }
  void AppendDiscProject(IProjectEngine* project) override { discs.emplace_back(project); }
  std::vector<InterfacePtr<IProjectEngine>> DiscProjects() override { return discs; }
  HRESULT RemoveRestoreToolEntries() override { return BO_OK; }
  bool SaveLayoutFile(IFileSystemObject*, ULONG index, const std::u16string& path) override {
    if (saveFails && index == 0) return false;
    saved.emplace_back(index, path);
    plat::WriteWholeFileW(path, "layout", 6);
    return true;
  }
  HRESULT SetLayoutString(ULONG id, const char16_t* text) override {
    if (id == AttrCipherProvider) provider = text;
    return BO_OK;
  }
  HRESULT CreateLayoutWriter(IProjectEngine*, ULONG, std::unique_ptr<IFeatureLayoutWriter>* out) override {
    ++writers;
    *out = std::make_unique<FakeLayoutWriter>();
    return BO_OK;
  }
  HRESULT WaitWhileDeviceBusy(IProgress* operation) override {
    operation->Abort();
    while (operation->GetStatus(10) == BO_S_RUNNING) {
    }
    return BO_OK;
  }
};

}  // namespace tmtest
