// The project template's caching and finish steps over a cache manager that records what it
// is asked: the order of the calls, what ends the step early, the progress entries emptied
// after the copy whatever it answered, and the finish's release, restore and reset.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "framework/ProjectImpl.h"
#include "runtime/ClassIds.h"
#include "runtime/MakeObject.h"
#include "runtime/PrivateAttributeIds.h"

namespace {

// What the manager below answers and what it has seen. The test fills in the answers before it
// makes the project and reads the records afterwards. Test and manager share it through a
// shared_ptr, so the calls can still be read once the project and its manager are gone.
struct Script {
  HRESULT attach = BO_OK;
  BYTE needed = 0;
  HRESULT registered = BO_OK;
  HRESULT prepared = BO_OK;
  std::vector<std::string> calls;
  // The manager's own AttrForceCaching at the moment NeedsCaching was asked, not the project's.
  bool cacheAllSeen = false;
  ULONG weight = 0;
  // Stays 0 when PrepareCache is never reached or no progress object was kept.
  ULONG entriesAtPrepare = 0;
};

class RecordingManager : public CAttributeForwarder<RecordingManager, ICacheManager> {
 public:
  static constexpr const char16_t* kClassName = u"RecordingManager";
  explicit RecordingManager(std::shared_ptr<Script> script) : m_script(std::move(script)) {}

  // Keeps the progress object and adds one partial entry to it. That entry gives the test
  // something to look for: PrepareCache must still see it, and it must be gone once the prepare
  // has ended.
  HRESULT InitProgress(IProgress* progress, ULONG weight) override {
    Note("InitProgress");
    m_script->weight = weight;
    m_progress = InterfacePtr<IProgress>(progress);
    ULONG position = 0;
    return progress ? progress->AddPartialProgress(&position, nullptr) : BO_E_INVALIDARG;
  }
  HRESULT PrepareCache() override {
    Note("PrepareCache");
    if (m_progress) m_script->entriesAtPrepare = m_progress->GetLong(ATTR_PROGRESS_PARTIAL_COUNT);
    return m_script->prepared;
  }
  HRESULT StartCaching(WCHAR, IProgress**) override { return Note("StartCaching"); }
  HRESULT RestoreSources() override { return Note("RestoreSources"); }
  HRESULT Cleanup() override { return Note("Cleanup"); }
  HRESULT IsCacheActive(BYTE*) override { return Note("IsCacheActive"); }
  // The call is noted before the argument is checked, so a call with a null project shows up in
  // the list as well.
  HRESULT AttachProject(IAttributeContainer* project) override {
    Note("AttachProject");
    return project ? m_script->attach : BO_E_NOTREADY;
  }
  HRESULT Reset() override { return Note("Reset"); }
  HRESULT NeedsCaching(BYTE* needed) override {
    Note("NeedsCaching");
    // Read from the manager's own attributes, so it is true only if the project copied its setting
    // over before asking.
    m_script->cacheAllSeen = GetBool(AttrForceCaching);
    *needed = m_script->needed;
    return BO_OK;
  }
  HRESULT RegisterSourceDevices() override {
    Note("RegisterSourceDevices");
    return m_script->registered;
  }
  HRESULT ReleaseSourceDevices() override { return Note("ReleaseSourceDevices"); }

 private:
  // Answers BO_OK so that the methods without a scripted result can return it directly.
  HRESULT Note(const char* call) {
    m_script->calls.emplace_back(call);
    return BO_OK;
  }
  std::shared_ptr<Script> m_script;
  InterfacePtr<IProgress> m_progress;
};

// The script the next project's manager follows.
std::shared_ptr<Script> g_nextScript;

class CCachingProject : public CProjectImpl<CCachingProject, CLayoutObject<CCachingProject, IProjectEngine>> {
 public:
  static constexpr const char16_t* kClassName = u"CCachingProject";
  // The project template calls this without arguments, so the script has to come through
  // g_nextScript, which must be set before the project is made.
  static HRESULT MakeCacheManager(ICacheManager** out) {
    RecordingManager* made = nullptr;
    if (HRESULT hr = MakeObject(&made, g_nextScript); hr != BO_OK) return hr;
    *out = made;
    return BO_OK;
  }
  CCachingProject() {
    // A constructor cannot return a result, so a failed creation of the engine project leaves as a
    // thrown HRESULT.
    if (HRESULT hr = BoCreate<IProjectEngine>(CLSID_EngineDataProject, m_spProject.Put()); hr != BO_OK) throw hr;
  }
  // The worker calls OnPrepareForRecording on this object and writes prepareResult. It has to stop
  // here, before the members and the overrides of this class are gone; a base class destructor
  // would be too late.
  ~CCachingProject() override { ShutdownWorker(); }
  HRESULT GetEngineObject(IBoUnknown** out) override { return m_spProject->GetEngineObject(out); }
  // PrepareForRecording answers BO_OK even when the caching step fails, so the step's own result
  // is kept here for the test.
  HRESULT OnPrepareForRecording(IProgress* progress, uintptr_t arg2) override {
    prepareResult = CProjectImpl::OnPrepareForRecording(progress, arg2);
    return prepareResult;
  }
  // Atomic because the worker writes it and the test thread reads it.
  std::atomic<HRESULT> prepareResult{0xFFFFFFFFu};
};

// Each row scripts the manager's answers and gives the complete list of calls expected, so an
// extra call fails the test just like a missing one. A busy device, for example, ends the list
// after RegisterSourceDevices, and that error becomes the result of the prepare.
TEST(ProjectCachingTest, StepsRunInOrderAndStopAtTheFirstFailure) {
  using Calls = std::vector<std::string>;
  const struct {
    const char* name;
    HRESULT attach;
    BYTE needed;
    HRESULT registered;
    HRESULT prepared;
    Calls calls;
    HRESULT result;
  } rows[] = {
      {"nothing to cache", BO_OK, 0, BO_OK, BO_OK, {"AttachProject", "NeedsCaching"}, BO_OK},
      {"cached", BO_OK, 1, BO_OK, BO_OK,
       {"AttachProject", "NeedsCaching", "RegisterSourceDevices", "InitProgress", "PrepareCache"}, BO_OK},
      {"too little space", BO_OK, 1, BO_OK, BO_E_FOLDERNOTCREATED,
       {"AttachProject", "NeedsCaching", "RegisterSourceDevices", "InitProgress", "PrepareCache"},
       BO_E_FOLDERNOTCREATED},
      {"the drives cannot be reserved", BO_OK, 1, ENGINE_E_DEVICE_BUSY, BO_OK,
       {"AttachProject", "NeedsCaching", "RegisterSourceDevices"}, ENGINE_E_DEVICE_BUSY},
      {"the project cannot be attached", BO_E_BUSY, 1, BO_OK, BO_OK, {"AttachProject"}, BO_E_BUSY},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    auto script = std::make_shared<Script>();
    script->attach = row.attach;
    script->needed = row.needed;
    script->registered = row.registered;
    script->prepared = row.prepared;
    g_nextScript = script;
    InterfacePtr<CCachingProject> project;
    ASSERT_EQ(MakeObject(project.Put()), BO_OK);
    ASSERT_TRUE(project->CacheManager());
    project->SetBool(AttrForceCaching, true);
    InterfacePtr<IProgress> progress;
    ASSERT_EQ(BoCreate<IProgress>(CLSID_Progress, progress.Put()), BO_OK);
    // With re-use on the project works with the caller's progress object, so the test can look at
    // that object's entries after the step.
    project->SetBool(ATTR_RE_USE_PROGRESS_INTERFACE, true);
    IProgress* slot = progress.Get();
    // The slot gets a reference of its own, which is released below once the wait is over.
    progress->AddRef();
    ASSERT_EQ(project->PrepareForRecording(&slot), BO_OK);
    // The prepare runs on the worker. Only after this wait may prepareResult and the script be
    // read.
    slot->GetStatus(INFINITE);
    slot->Release();
    EXPECT_EQ(project->prepareResult.load(), row.result);
    EXPECT_EQ(script->calls, row.calls);
    // Only the row whose attach fails has a single call. It never reaches NeedsCaching, so the
    // flag keeps its false there.
    EXPECT_EQ(script->cacheAllSeen, row.calls.size() > 1);  // copied on before the plan
    // Five calls mean that PrepareCache was reached, which holds for both the row that succeeds
    // and the row with too little space.
    if (row.calls.size() == 5) {
      EXPECT_EQ(script->weight, kCachingStepWeight);
      EXPECT_EQ(script->entriesAtPrepare, 1u);
      // Made active again after the copy, whatever it answered: the entries are gone.
      EXPECT_EQ(progress->GetLong(ATTR_PROGRESS_PARTIAL_COUNT), 0u);
    }

    // Emptied so that the list compared next holds the calls of the finish alone. They are the
    // same three for every row, even when the prepare stopped at the attach.
    script->calls.clear();
    ASSERT_EQ(project->RecordFinish(), BO_OK);
    EXPECT_EQ(script->calls, (Calls{"ReleaseSourceDevices", "RestoreSources", "Reset"}));
    EXPECT_FALSE(project->GetBool(AttrValid));
    script->calls.clear();
    // Drops the last reference. The manager gets one more Reset as the project goes, and the test
    // reads it from the script it still holds.
    project = nullptr;
    EXPECT_EQ(script->calls, Calls{"Reset"});
  }
  g_nextScript = nullptr;
}

}  // namespace
