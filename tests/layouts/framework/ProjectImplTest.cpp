// The project template's operation road over the engine stand-in's data project: progress
// adoption and hand-out, the worker's life across finishes, failures reported through the
// progress object, the prepared state, registrations, and the project's end with queued work.
#include <gtest/gtest.h>

#include "support/ProgressErrors.h"

#include <thread>
#include <vector>

#include "TestProject.h"
#include "runtime/MakeObject.h"

namespace {

InterfacePtr<IProgress> NewEngineProgress() {
  InterfacePtr<IProgress> progress;
  BoCreate<IProgress>(CLSID_Progress, progress.Put());
  return progress;
}

// Release returns the count that remains, so the pair reads the count without changing it. The
// number means something only while no other thread takes or gives back references, which is why
// the tests read it before an operation is posted or after the project is done with it.
ULONG RefCount(IBoUnknown* object) {
  object->AddRef();
  return object->Release();
}

std::vector<ULONG> Errors(IProgress* progress) { return tmtest::ProgressErrors(progress); }

// Gives each test a fresh project, seen from two sides: project is the interface a caller uses,
// self reaches the switches and counters of CTestProject behind it.
class ProjectTest : public ::testing::Test {
 protected:
  void SetUp() override {
    InterfacePtr<CTestProject> madeProject;
    ASSERT_EQ(MakeObject<CTestProject>(madeProject.Put()), BO_OK);
    project = madeProject;
    InterfacePtr<CTestProject> madeUnusedForIdentity;
    ASSERT_EQ(MakeObject<CTestProject>(madeUnusedForIdentity.Put()), BO_OK);
    unusedForIdentity = madeUnusedForIdentity;
    unusedForIdentity = nullptr;
    // The cast is valid because the object was made as a CTestProject above. The pointer is good
    // only as long as project holds its reference.
    self = static_cast<CTestProject*>(project.Get());
  }
  InterfacePtr<IProjectEngine> project;
  InterfacePtr<IProjectEngine> unusedForIdentity;
  CTestProject* self = nullptr;  // not owned: the object behind project
};

struct AdoptionCase {
  const char* name;
  bool reuse;
  bool callerObject;
  // True only when re-use is on and the slot holds an object; in the other three rows the default
  // object is used.
  bool callerActivated;  // else the project's default object
};

// Joins the fixture with the parameter interface, because ProjectTest itself takes no parameters
// and TEST_P needs both.
class ProgressAdoptionTest : public ProjectTest, public ::testing::WithParamInterface<AdoptionCase> {};

// Runs one prepare and one finish, then checks three things: which object the prepare worked with,
// which object came back in the slot, and that no reference is left over on either object.
TEST_P(ProgressAdoptionTest, ChoosesHandsOutAndGivesReferencesBack) {
  const AdoptionCase& c = GetParam();
  project->SetBool(ATTR_RE_USE_PROGRESS_INTERFACE, c.reuse);
  InterfacePtr<IProgress> caller = NewEngineProgress();
  InterfacePtr<IProgress> fallback = self->DefaultProgress();
  // Both counts are taken before the slot gets its reference. With re-use off, the caller's object
  // goes up by one for the slot and down by one when the project overwrites it, so it ends at this
  // number again.
  const ULONG callerRefs = RefCount(caller.Get());
  const ULONG defaultRefs = RefCount(fallback.Get());

  IProgress* slot = nullptr;
  if (c.callerObject) {
    caller->AddRef();  // the slot holds a reference of its own
    slot = caller.Get();
  }
  ASSERT_EQ(project->PrepareForRecording(&slot), BO_OK);
  // The finish is queued behind the prepare and returns only when it has run itself. The tests use
  // it as the point after which the worker's records can be read.
  ASSERT_EQ(project->RecordFinish(), BO_OK);  // the prepare has run before the finish

  IProgress* expectedActive = c.callerActivated ? caller.Get() : fallback.Get();
  EXPECT_EQ(self->lastPrepareProgress.load(), expectedActive) << c.name;
  EXPECT_EQ(slot, expectedActive) << c.name;
  // Between operations the project's current progress is its default one again.
  InterfacePtr<IProgress> current;
  EXPECT_EQ(project->GetInterface(IProgress::kIid, 0, current.PutVoid()), BO_OK);
  EXPECT_EQ(current.Get(), fallback.Get());
  // This pointer holds a reference to the default object and would spoil the count compared below.
  current = nullptr;
  // Starts as true so that the check passes only if IsActive really writes false.
  BOOL active = true;
  expectedActive->IsActive(&active);
  EXPECT_FALSE(active) << c.name;

  // The slot's reference goes back; then every count is where it was.
  slot->Release();
  EXPECT_EQ(RefCount(caller.Get()), callerRefs) << c.name;
  EXPECT_EQ(RefCount(fallback.Get()), defaultRefs) << c.name;
}

INSTANTIATE_TEST_SUITE_P(Table, ProgressAdoptionTest,
                         ::testing::Values(AdoptionCase{"re-use off, caller's object", false, true, false},
                                           AdoptionCase{"re-use off, empty slot", false, false, false},
                                           AdoptionCase{"re-use on, caller's object", true, true, true},
                                           AdoptionCase{"re-use on, empty slot", true, false, false}));

// Without a slot there is nothing to adopt and nowhere to hand an object out, yet the prepare is
// accepted and runs with the default object.
TEST_F(ProjectTest, NullSlotReportsThroughTheDefaultProgress) {
  ASSERT_EQ(project->PrepareForRecording(nullptr), BO_OK);
  ASSERT_EQ(project->RecordFinish(), BO_OK);
  EXPECT_EQ(self->lastPrepareProgress.load(), self->DefaultProgress().Get());
}

// Without a worker both calls are refused at once, but they differ in what they leave behind: the
// finish reports nowhere, while the write also puts BO_E_BUSY into the default progress object.
TEST_F(ProjectTest, WriteOrFinishBeforeAnyPrepareAnswerOne) {
  InterfacePtr<IProgress> fallback = self->DefaultProgress();
  EXPECT_EQ(project->RecordFinish(), BO_E_BUSY);
  EXPECT_TRUE(Errors(fallback.Get()).empty());  // the finish touches nothing
  InterfacePtr<IProgress> caller = NewEngineProgress();
  // No extra reference is taken for the slot, because a refused write does not overwrite it.
  IProgress* slot = caller.Get();
  EXPECT_EQ(project->WriteToTargets(&slot), BO_E_BUSY);
  EXPECT_EQ(slot, caller.Get());  // the caller's slot is left alone
  EXPECT_EQ(Errors(fallback.Get()), std::vector<ULONG>{BO_E_BUSY});
  EXPECT_TRUE(Errors(caller.Get()).empty());
  EXPECT_EQ(self->writes.load(), 0);
}

// BO_E_MOREDISCS from the finish step means the job goes on, so the worker stays and accepts the
// next write without a new prepare. The counters follow that: two finishes that ran, one write
// between them, and two prepares once the last one has started a new worker.
TEST_F(ProjectTest, FinishAnsweringMoreDiscsKeepsTheWorker) {
  self->finishResult = BO_E_MOREDISCS;
  ASSERT_EQ(project->PrepareForRecording(nullptr), BO_OK);
  EXPECT_EQ(project->RecordFinish(), BO_OK);
  EXPECT_TRUE(self->Worker().IsRunning());
  EXPECT_EQ(project->WriteToTargets(nullptr), BO_OK);  // the next disc's write
  // Can be changed here because the last finish has returned and the queued write does not use it.
  // It must be set before the next finish is posted.
  self->finishResult = BO_OK;
  EXPECT_EQ(project->RecordFinish(), BO_OK);
  EXPECT_EQ(self->writes.load(), 1);
  EXPECT_EQ(self->finishes.load(), 2);
  EXPECT_TRUE(Errors(self->DefaultProgress().Get()).empty());  // 19 is no error
  // After a finish with any other result the worker ends: both calls answer BO_E_BUSY.
  EXPECT_EQ(project->WriteToTargets(nullptr), BO_E_BUSY);
  EXPECT_EQ(project->RecordFinish(), BO_E_BUSY);
  // A new prepare starts a new worker.
  EXPECT_EQ(project->PrepareForRecording(nullptr), BO_OK);
  EXPECT_EQ(project->RecordFinish(), BO_OK);
  EXPECT_EQ(self->prepares.load(), 2);
}

// The answer of RecordFinish says only that the finish was accepted and has run. The result of the
// step itself reaches the caller through the default progress object.
TEST_F(ProjectTest, FailedFinishAnswersZeroAndReportsTheError) {
  self->finishResult = BO_E_WRITEFAILED;
  ASSERT_EQ(project->PrepareForRecording(nullptr), BO_OK);
  EXPECT_EQ(project->RecordFinish(), BO_OK);
  EXPECT_EQ(self->finishes.load(), 1);
  EXPECT_EQ(Errors(self->DefaultProgress().Get()), std::vector<ULONG>{BO_E_WRITEFAILED});
}

// The caller waits in RecordFinish for the worker, so an exception in the step must not skip the
// wake-up. It is reported as BO_E_GENERIC, and the worker ends as after any finish other than
// BO_E_MOREDISCS, which the refused second call shows.
TEST_F(ProjectTest, ThrowingFinishStillReleasesTheCallerAndEndsTheWorker) {
  self->finishThrows = true;
  ASSERT_EQ(project->PrepareForRecording(nullptr), BO_OK);
  EXPECT_EQ(project->RecordFinish(), BO_OK);
  EXPECT_EQ(Errors(self->DefaultProgress().Get()), std::vector<ULONG>{BO_E_GENERIC});
  EXPECT_EQ(project->RecordFinish(), BO_E_BUSY);
  self->finishThrows = false;
  EXPECT_EQ(project->PrepareForRecording(nullptr), BO_OK);
  EXPECT_EQ(project->RecordFinish(), BO_OK);
}

// The value thrown by the prepare, 0x77, arrives unchanged as the error in the progress object of
// that operation. The worker survives it, since the finish queued behind still runs.
TEST_F(ProjectTest, ThrowingPrepareReportsThroughItsProgressAndTheWorkerGoesOn) {
  project->SetBool(ATTR_RE_USE_PROGRESS_INTERFACE, true);
  self->prepareThrows = 0x77;
  InterfacePtr<IProgress> caller = NewEngineProgress();
  // With re-use on the same object stays in the slot, so the caller's one reference is enough and
  // nothing is released afterwards.
  IProgress* slot = caller.Get();
  ASSERT_EQ(project->PrepareForRecording(&slot), BO_OK);
  ASSERT_EQ(project->RecordFinish(), BO_OK);
  EXPECT_EQ(Errors(caller.Get()), std::vector<ULONG>{0x77u});
  BOOL active = true;
  caller->IsActive(&active);
  EXPECT_FALSE(active);
  // The project must go back to its default object after an exception too, or later operations
  // would report into this caller's object.
  InterfacePtr<IProgress> current;
  project->GetInterface(IProgress::kIid, 0, current.PutVoid());
  EXPECT_EQ(current.Get(), self->DefaultProgress().Get());
}

// A write can be accepted and still be refused later: WriteToTargets answers BO_OK once the write
// is queued, and the worker then turns it down because the prepare before it failed. The refusal,
// BO_E_BUSY, is found only in the progress object of the write.
TEST_F(ProjectTest, WriteAfterFailedPrepareIsRefused) {
  project->SetBool(ATTR_RE_USE_PROGRESS_INTERFACE, true);
  self->prepareResult = BO_E_WRITEFAILED;
  ASSERT_EQ(project->PrepareForRecording(nullptr), BO_OK);
  InterfacePtr<IProgress> writeProgress = NewEngineProgress();
  IProgress* slot = writeProgress.Get();
  ASSERT_EQ(project->WriteToTargets(&slot), BO_OK);  // posted; refused on the worker
  self->finishResult = BO_E_MOREDISCS;                  // keep the worker to look at the state
  ASSERT_EQ(project->RecordFinish(), BO_OK);
  EXPECT_EQ(self->lastWriteResult.load(), BO_E_BUSY);
  EXPECT_EQ(Errors(writeProgress.Get()), std::vector<ULONG>{BO_E_BUSY});

  // A prepare that succeeds lets the write through; the edit lock was held throughout.
  self->prepareResult = BO_OK;
  ASSERT_EQ(project->PrepareForRecording(nullptr), BO_OK);
  ASSERT_EQ(project->WriteToTargets(nullptr), BO_OK);
  self->finishResult = BO_OK;
  ASSERT_EQ(project->RecordFinish(), BO_OK);
  EXPECT_EQ(self->lastWriteResult.load(), BO_OK);
  // The last finish answered BO_OK, which ends the job and clears the attribute.
  EXPECT_FALSE(project->GetBool(AttrValid));
}

// The failed prepare leaves two marks that must not be mixed up: the lock is still set after it,
// while PrepareSucceeded says no. BO_E_MOREDISCS keeps the finish from ending the job before they
// are read.
TEST_F(ProjectTest, FailedPrepareKeepsTheEditLock) {
  self->prepareResult = BO_E_WRITEFAILED;
  self->finishResult = BO_E_MOREDISCS;
  ASSERT_EQ(project->PrepareForRecording(nullptr), BO_OK);
  ASSERT_EQ(project->RecordFinish(), BO_OK);
  EXPECT_TRUE(self->validAfterPrepare.load());
  EXPECT_FALSE(self->PrepareSucceeded());
}

// EnsureWorker starts the worker without a prepare, so the write is not refused at the call as it
// is without a worker. It reaches the worker and gets BO_E_NOTREADY there, a different answer from
// the BO_E_BUSY that follows a failed prepare.
TEST_F(ProjectTest, WriteWithoutPrepareStateAnswersTwelve) {
  ASSERT_EQ(self->EnsureWorker(), BO_OK);
  ASSERT_EQ(project->WriteToTargets(nullptr), BO_OK);
  ASSERT_EQ(project->RecordFinish(), BO_OK);
  EXPECT_EQ(self->lastWriteResult.load(), BO_E_NOTREADY);
}

TEST_F(ProjectTest, PrepareWhileBusyIsQueued) {
  self->useGate = true;
  ASSERT_EQ(project->PrepareForRecording(nullptr), BO_OK);
  // Waits until the first prepare is running and held at the gate, so the second one certainly
  // meets a busy worker.
  self->atGate.Wait(INFINITE);
  EXPECT_EQ(project->PrepareForRecording(nullptr), BO_OK);  // returns at once
  // The count is still 0 because the first prepare has not got past the gate.
  EXPECT_EQ(self->prepares.load(), 0);
  // Switched off before the gate opens, so the second prepare already sees it off when the first
  // one goes on.
  self->useGate = false;
  self->gate.Set();
  ASSERT_EQ(project->RecordFinish(), BO_OK);
  EXPECT_EQ(self->prepares.load(), 2);
}

// An operation number the project does not know must pass through the worker without running a
// step, and the progress object that came with it must not stay the current one.
TEST_F(ProjectTest, UnknownOperationRunsNothingAndRestoresTheDefault) {
  ASSERT_EQ(self->EnsureWorker(), BO_OK);
  auto args = std::make_unique<ProjectOperationArgs>();
  args->progress = NewEngineProgress();
  // The arguments, with their reference to the progress object, now belong to the posted
  // operation.
  ASSERT_EQ(self->PostProjectOperation(77, std::move(args)), BO_OK);
  // Queued behind the unknown operation, so that one has been handled when this returns.
  ASSERT_EQ(project->RecordFinish(), BO_OK);
  EXPECT_EQ(self->prepares.load() + self->writes.load(), 0);
  EXPECT_EQ(self->CurrentProgress().Get(), self->DefaultProgress().Get());
}

// Looks for operations lost between a worker that is ending and a call that arrives just then.
// Each accepted call is counted here and compared with what really ran. The 150 rounds give 150
// accepted finishes, and with the closing one 151 must have run.
TEST_F(ProjectTest, FinishFollowedAtOnceByAnotherCallNeverHangsOrStrands) {
  // Bounded: every accepted operation must have run once the loop has been drained.
  constexpr int kRounds = 150;
  int acceptedPrepares = 0, acceptedWrites = 0, acceptedFinishes = 0;
  for (int i = 0; i < kRounds; ++i) {
    if (project->PrepareForRecording(nullptr) == BO_OK) ++acceptedPrepares;
    if (project->RecordFinish() == BO_OK) ++acceptedFinishes;
    // Follows the finish at once with another call, by turns a finish, a write and a prepare, 50
    // times each. Only the prepare may be accepted, as it starts a new worker.
    switch (i % 3) {
      case 0:
        if (project->RecordFinish() == BO_OK) ++acceptedFinishes;
        break;
      case 1:
        if (project->WriteToTargets(nullptr) == BO_OK) ++acceptedWrites;
        break;
      default:
        if (project->PrepareForRecording(nullptr) == BO_OK) ++acceptedPrepares;
        break;
    }
  }
  // The last round, i = 149, takes the default case and leaves a prepare queued with no finish
  // behind it. This pair drains the queue so that the counters are final; it is the reason for the
  // + 1 below.
  ASSERT_EQ(project->PrepareForRecording(nullptr), BO_OK);
  ASSERT_EQ(project->RecordFinish(), BO_OK);
  EXPECT_EQ(self->prepares.load(), acceptedPrepares + 1);
  EXPECT_EQ(self->writes.load(), acceptedWrites);
  EXPECT_EQ(self->finishes.load(), acceptedFinishes + 1);
  EXPECT_EQ(acceptedFinishes, kRounds);  // a finish right after a finish is refused
  EXPECT_EQ(acceptedWrites, 0);          // and so is a write
}

// Four threads share one project, so a finish may be refused because another thread's finish has
// just ended the worker. The test therefore does not expect all 160 to be accepted, only that
// every call returns and that each accepted finish ran exactly once.
TEST_F(ProjectTest, FinishesFromSeveralThreadsAllReturn) {
  constexpr int kThreads = 4;
  constexpr int kRounds = 40;
  std::vector<std::thread> threads;
  std::atomic<int> accepted{0};
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < kRounds; ++i) {
        project->PrepareForRecording(nullptr);
        if (project->RecordFinish() == BO_OK) ++accepted;
      }
    });
  }
  // The joins are the real check against a hang, and after them no thread changes the counters any
  // more.
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(self->finishes.load(), accepted.load());
}

// Holds the worker in a running prepare, queues five writes behind it and then lets the project
// go. The writes must be dropped, not run, and must still give back their references to the
// caller's progress object.
TEST(ProjectLife, QueuedOperationsDoNotRunWhenTheProjectGoes) {
  InterfacePtr<CTestProject> project;
  ASSERT_EQ(MakeObject<CTestProject>(project.Put()), BO_OK);
  auto* self = static_cast<CTestProject*>(project.Get());
  project->SetBool(ATTR_RE_USE_PROGRESS_INTERFACE, true);
  self->waitForClosing = true;  // the running prepare ends only once the project closes
  InterfacePtr<IProgress> caller = NewEngineProgress();
  const ULONG callerRefs = RefCount(caller.Get());
  IProgress* slot = caller.Get();
  ASSERT_EQ(project->PrepareForRecording(&slot), BO_OK);
  // Makes sure the prepare is running and not just queued before the writes are posted.
  self->atGate.Wait(INFINITE);
  for (int i = 0; i < 5; ++i) {
    slot = caller.Get();
    ASSERT_EQ(project->WriteToTargets(&slot), BO_OK);
  }
  // Copied while self is still valid. The shared counter outlives the project, and self must not
  // be used after the next line.
  std::shared_ptr<std::atomic<int>> writesRun = self->handled;
  project = nullptr;  // the last reference: the project stops its worker and goes
  EXPECT_EQ(writesRun->load(), 0);
  // Checks that the prepare and the five dropped writes have let go of the object.
  EXPECT_EQ(RefCount(caller.Get()), callerRefs);
  BOOL active = true;
  caller->IsActive(&active);
  EXPECT_FALSE(active);
}

// A query client that counts its queries.
class CQuerySink : public CObject<CQuerySink, IQueryCallback> {
 public:
  static constexpr const char16_t* kClassName = u"CQuerySink";
  // Only the identity of the sink matters to the tests, so the arguments are ignored.
  HRESULT QueryCallback(IBoUnknown*, IAttributeContainer*) override { return BO_OK; }
};

TEST_F(ProjectTest, GetInterfaceAnswers) {
  // Starts as a non-null value, so the check below shows that a failed call clears the output.
  void* out = reinterpret_cast<void*>(1);
  EXPECT_EQ(project->GetInterface(IQueryCallback::kIid, 0, &out), BO_E_BUSY);  // no clients
  EXPECT_EQ(out, nullptr);
  InterfacePtr<CQuerySink> sink;
  ASSERT_EQ(MakeObject<CQuerySink>(sink.Put()), BO_OK);
  ASSERT_EQ(project->QueryInterface(ICallbackRegistration::kIid, &out), BO_OK);
  InterfacePtr<ICallbackRegistration> registration;
  // QueryInterface has already added a reference for the caller; Attach takes it over without
  // adding another.
  registration.Attach(static_cast<ICallbackRegistration*>(out));
  ASSERT_EQ(registration->RegisterCallback(IQueryCallback::kIid, sink.Get()), BO_OK);
  InterfacePtr<IQueryCallback> client;
  EXPECT_EQ(project->GetInterface(IQueryCallback::kIid, 0, client.PutVoid()), BO_OK);
  EXPECT_EQ(client.Get(), sink.Get());
  // An index past the last client is no error once there is a client: the answer is BO_OK with a
  // null pointer. Without clients the same interface answers BO_E_BUSY, as checked above.
  EXPECT_EQ(project->GetInterface(IQueryCallback::kIid, 5, client.PutVoid()), BO_OK);
  EXPECT_EQ(client.Get(), nullptr);
  EXPECT_EQ(registration->UnregisterCallback(IQueryCallback::kIid, sink.Get()), BO_OK);
  EXPECT_FALSE(self->QueryDistributor().HasClients());

  // Both calls must hand out the same container, not a new one each time.
  InterfacePtr<IKflContainer> first, second;
  EXPECT_EQ(project->GetInterface(IKflContainer::kIid, 0, first.PutVoid()), BO_OK);
  EXPECT_EQ(project->GetInterface(IKflContainer::kIid, 0, second.PutVoid()), BO_OK);
  EXPECT_NE(first.Get(), nullptr);
  EXPECT_EQ(first.Get(), second.Get());
  EXPECT_EQ(project->GetInterface(IKflContainer::kIid, 0, nullptr), BO_E_INVALIDARG);
  EXPECT_EQ(project->GetInterface(IProgress::kIid, 0, nullptr), BO_E_INVALIDARG);
}

TEST_F(ProjectTest, AdviseRegistersThePointsAndQuerySinksRollBackWithoutEngine) {
  // Set before the advise, which carries the value over into AttrProjectKind.
  project->SetLong(ATTR_PROJECT_TYPE, 7);
  EXPECT_EQ(self->AdviseEngine(), BO_OK);
  EXPECT_EQ(project->GetLong(AttrProjectKind), 7u);
  InterfacePtr<IProjectEngine> engine;
  EXPECT_EQ(self->GetEngineProject(engine.Put()), BO_OK);
  EXPECT_NE(engine.Get(), nullptr);
  EXPECT_EQ(self->GetEngineProject(nullptr), E_FAIL);
  // Gives back the test's own reference before the project lets go of its engine.
  engine = nullptr;
  EXPECT_EQ(self->UnadviseEngine(), BO_OK);

  // Without an engine project the registration is refused and the distributor keeps nothing.
  InterfacePtr<CQuerySink> sink;
  ASSERT_EQ(MakeObject<CQuerySink>(sink.Put()), BO_OK);
  // The distributor and the engine must agree on the clients. When the engine part of the
  // registration fails, the sink already added has to be taken out again, or HasClients would
  // answer true.
  EXPECT_EQ(self->RegisterCallback(IQueryCallback::kIid, sink.Get()), BO_E_BUSY);
  EXPECT_FALSE(self->QueryDistributor().HasClients());
  EXPECT_EQ(self->AdviseEngine(), BO_E_NOTREADY);
  void* out = nullptr;
  // The progress interface depends on the engine too: asking for it now fails, and its count is 0.
  EXPECT_EQ(project->GetInterface(IProgress::kIid, 0, &out), BO_E_BUSY);
  EXPECT_EQ(project->GetInterfaceCount(IProgress::kIid), 0u);
}

}  // namespace
