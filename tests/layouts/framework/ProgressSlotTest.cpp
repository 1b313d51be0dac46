// The in/out progress slot of the recording calls follows one rule on both sides, the
// template's and the engine stand-in's: the callee that puts its own object into the slot adds
// a reference for the caller and releases the caller's object it overwrites; the caller owns
// what it gets back. Reference counts are checked before and after on both sides.
#include <gtest/gtest.h>

#include "TestProject.h"
#include "runtime/MakeObject.h"

namespace {

ULONG RefCount(IBoUnknown* object) {
  object->AddRef();
  return object->Release();
}

enum class Callee { Template, Engine };

struct SlotCase {
  const char* name;
  Callee callee;
  bool reuse;
  bool callerObject;
  bool keepsCallerObject;  // else the callee's own object comes back
};

class ProgressSlotTest : public ::testing::TestWithParam<SlotCase> {};

TEST_P(ProgressSlotTest, CalleeReleasesWhatItOverwritesAndCallerOwnsTheAnswer) {
  const SlotCase& c = GetParam();
  InterfacePtr<IProjectEngine> project;
  if (c.callee == Callee::Template) {
    InterfacePtr<CTestProject> made;
    ASSERT_EQ(MakeObject<CTestProject>(made.Put()), BO_OK);
    project = made;
  } else {
    ASSERT_EQ(BoCreate<IProjectEngine>(CLSID_EngineDataProject, project.Put()), BO_OK);
  }
  project->SetBool(ATTR_RE_USE_PROGRESS_INTERFACE, c.reuse);
  InterfacePtr<IProgress> caller;
  ASSERT_EQ(BoCreate<IProgress>(CLSID_Progress, caller.Put()), BO_OK);
  const ULONG callerRefs = RefCount(caller.Get());
  InterfacePtr<IProgress> fallback;  // the template's own object
  if (c.callee == Callee::Template) fallback = static_cast<CTestProject*>(project.Get())->DefaultProgress();
  const ULONG fallbackRefs = fallback ? RefCount(fallback.Get()) : 0;

  IProgress* slot = nullptr;
  if (c.callerObject) {
    caller->AddRef();  // the slot holds the caller's reference of its own
    slot = caller.Get();
  }
  const HRESULT hr = project->PrepareForRecording(&slot);
  if (c.callee == Callee::Template) {
    ASSERT_EQ(hr, BO_OK);
    ASSERT_EQ(project->RecordFinish(), BO_OK);  // the project holds nothing of the call any more
  } else {
    EXPECT_EQ(hr, BO_E_NOTREADY);  // the engine project has no target device
  }

  ASSERT_NE(slot, nullptr) << c.name;
  if (c.keepsCallerObject) {
    EXPECT_EQ(slot, caller.Get()) << c.name;
    EXPECT_EQ(RefCount(caller.Get()), callerRefs + 1) << c.name;  // still the slot's reference
  } else {
    EXPECT_NE(slot, caller.Get()) << c.name;
    if (fallback) {
      EXPECT_EQ(slot, fallback.Get()) << c.name;
    }
    // The overwritten reference was released by the callee.
    EXPECT_EQ(RefCount(caller.Get()), callerRefs) << c.name;
  }
  if (c.callee == Callee::Engine) {
    // The failure is in the object the caller got back.
    EXPECT_EQ(slot->GetStatus(0), BO_E_NOTREADY) << c.name;
  }

  // The caller releases what it got back; then every count is where it was before the call:
  // nothing the caller handed in is held elsewhere, and the engine's own object goes with the
  // caller's reference, its only one.
  if (slot != caller.Get() && c.callee == Callee::Engine) {
    EXPECT_EQ(RefCount(slot), 1u) << c.name;
  }
  slot->Release();
  EXPECT_EQ(RefCount(caller.Get()), callerRefs) << c.name;
  if (fallback) {
    EXPECT_EQ(RefCount(fallback.Get()), fallbackRefs) << c.name;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, ProgressSlotTest,
    ::testing::Values(SlotCase{"template, re-use off, caller's object", Callee::Template, false, true, false},
                      SlotCase{"template, re-use off, empty slot", Callee::Template, false, false, false},
                      SlotCase{"template, re-use on, caller's object", Callee::Template, true, true, true},
                      SlotCase{"template, re-use on, empty slot", Callee::Template, true, false, false},
                      SlotCase{"engine, re-use off, caller's object", Callee::Engine, false, true, false},
                      SlotCase{"engine, re-use off, empty slot", Callee::Engine, false, false, false},
                      SlotCase{"engine, re-use on, caller's object", Callee::Engine, true, true, true},
                      SlotCase{"engine, re-use on, empty slot", Callee::Engine, true, false, false}));

}  // namespace
