// The workers of a project: records posted with their progress objects to a further worker of
// the layout (the audio layout's normalisation runs on its own), and the start that refuses with
// BO_E_NOTREADY while the worker runs (the data and backup layouts' one-operation runs).
#include <gtest/gtest.h>

#include "TestProject.h"
#include "runtime/MakeObject.h"

namespace {

ULONG RefCount(IBoUnknown* object) {
  object->AddRef();
  return object->Release();
}

InterfacePtr<IProgress> NewEngineProgress() {
  InterfacePtr<IProgress> progress;
  BoCreate<IProgress>(CLSID_Progress, progress.Put());
  return progress;
}

class ProjectWorkersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    InterfacePtr<CTestProject> made;
    ASSERT_EQ(MakeObject<CTestProject>(made.Put()), BO_OK);
    project = made;
    self = made.Get();
  }
  // A normalisation-like run: the record carries a counted reference to progress.
  HRESULT PostRun(const InterfacePtr<IProgress>& progress) {
    auto args = std::make_unique<ProjectOperationArgs>();
    args->progress = progress;
    return self->PostToWorker(self->furtherWorker, OpNormalize, std::move(args));
  }
  InterfacePtr<IProjectEngine> project;
  CTestProject* self = nullptr;  // not owned: the object behind project
};

TEST_F(ProjectWorkersTest, RecordWithItsProgressRunsOnTheFurtherWorker) {
  InterfacePtr<IProgress> progress = NewEngineProgress();
  const ULONG refs = RefCount(progress.Get());
  EXPECT_EQ(PostRun(progress), BO_E_BUSY);  // not started yet
  EXPECT_EQ(RefCount(progress.Get()), refs);

  ASSERT_EQ(self->StartFurtherWorker(self->furtherWorker), BO_OK);
  EXPECT_EQ(self->StartFurtherWorker(self->furtherWorker), BO_E_NOTREADY);  // already runs
  progress->SetActive(true);
  ASSERT_EQ(PostRun(progress), BO_OK);
  ASSERT_EQ(self->PostToWorker(self->furtherWorker, OpQuit, nullptr), BO_OK);  // one run, then the end
  self->furtherDone.Wait(INFINITE);
  self->furtherWorker.Stop();
  EXPECT_EQ(self->furtherProgress.load(), progress.Get());
  EXPECT_TRUE(self->ranOnFurtherWorker.load());
  EXPECT_FALSE(self->Worker().IsRunning());  // the project's own worker was never needed
  BOOL active = true;
  progress->IsActive(&active);
  EXPECT_FALSE(active);
  EXPECT_EQ(RefCount(progress.Get()), refs);  // the record's reference went with it

  // Once the run has ended, a new one starts.
  ASSERT_EQ(self->StartFurtherWorker(self->furtherWorker), BO_OK);
  ASSERT_EQ(PostRun(progress), BO_OK);
  self->furtherDone.Wait(INFINITE);
  EXPECT_EQ(self->furtherRuns.load(), 2);
}

TEST_F(ProjectWorkersTest, FurtherWorkerRunsBesideTheProjectsOwn) {
  self->useGate = true;
  ASSERT_EQ(project->PrepareForRecording(nullptr), BO_OK);
  self->atGate.Wait(INFINITE);  // the project's worker is held in the prepare
  self->useGate = false;
  ASSERT_EQ(self->StartFurtherWorker(self->furtherWorker), BO_OK);
  ASSERT_EQ(PostRun(NewEngineProgress()), BO_OK);
  self->furtherDone.Wait(INFINITE);
  EXPECT_EQ(self->furtherRuns.load(), 1);
  self->gate.Set();
  ASSERT_EQ(project->RecordFinish(), BO_OK);
  EXPECT_EQ(self->prepares.load(), 1);
}

TEST(ProjectWorkersLife, QueuedRecordsOfTheFurtherWorkerDoNotRunWhenTheProjectGoes) {
  InterfacePtr<CTestProject> project;
  ASSERT_EQ(MakeObject<CTestProject>(project.Put()), BO_OK);
  auto* self = static_cast<CTestProject*>(project.Get());
  self->waitForClosing = true;  // the running run ends only once the project closes
  InterfacePtr<IProgress> progress = NewEngineProgress();
  const ULONG refs = RefCount(progress.Get());
  ASSERT_EQ(self->StartFurtherWorker(self->furtherWorker), BO_OK);
  for (int i = 0; i < 3; ++i) {
    auto args = std::make_unique<ProjectOperationArgs>();
    args->progress = progress;
    progress->SetActive(true);
    ASSERT_EQ(self->PostToWorker(self->furtherWorker, OpNormalize, std::move(args)), BO_OK);
  }
  self->atGate.Wait(INFINITE);
  project = nullptr;  // the last reference: every worker stops, queued records are dropped
  EXPECT_EQ(RefCount(progress.Get()), refs);
  BOOL active = true;
  progress->IsActive(&active);
  EXPECT_FALSE(active);
}

TEST_F(ProjectWorkersTest, IdleStartAnswersTwelveWhileTheWorkerRuns) {
  ASSERT_EQ(self->StartIdleWorker(), BO_OK);
  EXPECT_EQ(self->StartIdleWorker(), BO_E_NOTREADY);
  EXPECT_EQ(project->PrepareForRecording(nullptr), BO_OK);  // the recording calls keep it
  EXPECT_EQ(self->StartIdleWorker(), BO_E_NOTREADY);
  // A one-operation run ends its worker behind its operation; a worker ending so is no
  // refusal: it is waited for and started again.
  self->QueueQuit();
  EXPECT_EQ(self->StartIdleWorker(), BO_OK);
  EXPECT_TRUE(self->Worker().IsRunning());
  EXPECT_EQ(self->prepares.load(), 1);  // the prepare queued before the quit has run
  ASSERT_EQ(project->RecordFinish(), BO_OK);
  // Once the project closes nothing starts.
  self->ShutdownWorker();
  EXPECT_EQ(self->StartIdleWorker(), BO_E_BUSY);
  EXPECT_EQ(self->StartFurtherWorker(self->furtherWorker), BO_E_BUSY);
}

}  // namespace
