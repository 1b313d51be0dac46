/*
 * Runs CWorkerThread against owners that record, count or signal, and checks which records are
 * handled, in what order, and what the owner hears about the thread's start and end. Records go in
 * through PostOperation, reach DispatchOperation on the worker thread, and their results show in
 * GetLastError. The tests mostly call Stop before reading what the owner gathered, because Stop
 * waits for the thread to end. Each owner is declared before its worker, so it is destroyed after
 * it.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "runtime/ResultCodes.h"
#include "runtime/WorkerThread.h"

namespace {

// The operation id scripts the outcome: 7 fails, 90 throws an HRESULT, 91 throws a foreign
// exception, 50 stops the worker from inside, and other ids succeed. The id is recorded before the
// choice, so failing and throwing operations appear in handled too.
class RecordingOwner : public IMessageHandler {
 public:
  HRESULT DispatchOperation(const WorkerOperation* operation) override {
    std::lock_guard<std::mutex> guard(lock);
    handled.push_back(operation->operId);
    if (operation->operId == 7) return BO_E_CANCELLED;
    if (operation->operId == 90) throw HRESULT(0x30000055u);
    if (operation->operId == 91) throw std::runtime_error("foreign");
    // The guard is still held here and std::mutex is not recursive, so a Stop that called back
    // into this owner on the same thread would hang.
    if (operation->operId == 50 && worker) return worker->Stop();  // stop from the worker itself
    return BO_OK;
  }
  HRESULT OnThreadEvent(ULONG event, ULONG) override {
    std::lock_guard<std::mutex> guard(lock);
    events.push_back(event);
    return BO_OK;
  }
  std::mutex lock;
  std::vector<ULONG> handled;
  std::vector<ULONG> events;
  CWorkerThread* worker = nullptr;
};

TEST(WorkerThreadTest, RecordsPostedBeforeStartRunInOrderAndStopDrainsThem) {
  RecordingOwner owner;
  CWorkerThread worker;
  ASSERT_EQ(worker.SetOwner(&owner), BO_OK);
  for (ULONG id : {11u, 12u, 13u}) worker.PostOperation(id, 0, 0);
  ASSERT_EQ(worker.Start(), BO_OK);
  // A second Start on a running worker is refused and leaves the first thread at work, as the
  // single start event below confirms.
  EXPECT_EQ(worker.Start(), BO_E_NOTREADY);
  for (ULONG id : {14u, 15u, 16u}) worker.PostOperation(id, id, 0);
  // Stop returns after the thread has ended, which is why the vectors can be read below without
  // taking the owner's lock.
  EXPECT_EQ(worker.Stop(), BO_OK);
  EXPECT_FALSE(worker.IsRunning());
  EXPECT_EQ(owner.handled, (std::vector<ULONG>{11, 12, 13, 14, 15, 16}));
  EXPECT_EQ(owner.events, (std::vector<ULONG>{kWorkerThreadStarted, kWorkerThreadEnding}));
  EXPECT_EQ(worker.Stop(), BO_OK);  // nothing running: posts nothing
  EXPECT_EQ(worker.PendingCount(), 0u);
}

TEST(WorkerThreadTest, FailingOperationKeepsTheThreadAndSetsLastError) {
  RecordingOwner owner;
  CWorkerThread worker;
  worker.SetOwner(&owner);
  worker.Start();
  worker.PostOperation(7, 0, 0);
  worker.Stop();
  EXPECT_EQ(worker.GetLastError(), BO_E_CANCELLED);
  // A restarted thread handles the next records; a success clears the error.
  worker.Start();
  worker.PostOperation(8, 0, 0);
  worker.Stop();
  EXPECT_EQ(worker.GetLastError(), BO_OK);
  EXPECT_EQ(owner.handled, (std::vector<ULONG>{7, 8}));
}

TEST(WorkerThreadTest, ThrowingHandlerEndsTheThreadButTheOwnerHearsTheEnd) {
  struct Case {
    ULONG operId;
    HRESULT expected;
  };
  // An HRESULT thrown by the handler is kept as it is, while an exception of another type is
  // turned into BO_E_BUSY.
  for (const Case c : {Case{90, 0x30000055u}, Case{91, BO_E_BUSY}}) {
    RecordingOwner owner;
    CWorkerThread worker;
    worker.SetOwner(&owner);
    worker.Start();
    worker.PostOperation(c.operId, 0, 0);
    worker.PostOperation(5, 0, 0);  // not reached by this thread
    worker.Stop();
    EXPECT_EQ(worker.GetLastError(), c.expected);
    // The ending event arrives although the handler threw, so an owner can rely on it for its
    // clean-up.
    EXPECT_EQ(owner.events, (std::vector<ULONG>{kWorkerThreadStarted, kWorkerThreadEnding}));
    EXPECT_EQ(owner.handled, (std::vector<ULONG>{c.operId}));
    // The records left behind are handled by the next thread of the same object.
    worker.Start();
    worker.Stop();
    EXPECT_EQ(owner.handled.back(), 5u);
  }
}

TEST(WorkerThreadTest, StopFromTheWorkerItselfDoesNotDeadlock) {
  RecordingOwner owner;
  CWorkerThread worker;
  owner.worker = &worker;
  worker.SetOwner(&owner);
  // Both records are queued before the thread starts, so 51 is ahead of the quit record the
  // worker posts while it handles 50, and is still handled.
  worker.PostOperation(50, 0, 0);
  worker.PostOperation(51, 0, 0);
  worker.Start();
  // The owner's thread joins after the worker ended by its own quit record.
  for (int i = 0; i < 100000 && worker.IsRunning(); ++i) std::this_thread::yield();
  // The loop above gives up after 100000 yields, so this Stop has to work whether or not the
  // worker has already ended.
  worker.Stop();
  EXPECT_EQ(owner.handled, (std::vector<ULONG>{50, 51}));
  EXPECT_EQ(worker.SetOwner(nullptr), BO_E_INVALIDARG);
}

TEST(WorkerThreadTest, ManyProducersLoseNoRecord) {
  struct CountingOwner : IMessageHandler {
    HRESULT DispatchOperation(const WorkerOperation* operation) override {
      sum += operation->arg1;
      ++count;
      return BO_OK;
    }
    HRESULT OnThreadEvent(ULONG, ULONG) override { return BO_OK; }
    // Atomic because the worker thread writes the counters and the test thread reads them.
    std::atomic<uint64_t> sum{0};
    std::atomic<int> count{0};
  } owner;
  CWorkerThread worker;
  worker.SetOwner(&owner);
  worker.Start();
  std::vector<std::thread> producers;
  for (int t = 0; t < 4; ++t)
    producers.emplace_back([&] {
      for (uintptr_t i = 1; i <= 500; ++i) worker.PostOperation(1, i, 0);
    });
  // The producers must be finished before Stop, or records could be posted behind the quit record
  // and be left in the queue.
  for (auto& p : producers) p.join();
  worker.Stop();
  EXPECT_EQ(owner.count.load(), 2000);
  // Each producer adds 1 to 500, which is 125250, so four give 501000. The sum also catches a lost
  // record hidden by one handled twice, which the count of 2000 would miss.
  EXPECT_EQ(owner.sum.load(), 4u * 500u * 501u / 2u);
}

TEST(WorkerThreadTest, OperationDoneSignal) {
  struct SignallingOwner : IMessageHandler {
    HRESULT DispatchOperation(const WorkerOperation*) override {
      // Set before the signal, so the test thread finds it true as soon as its wait returns.
      done = true;
      worker->SignalOperationDone();
      return BO_OK;
    }
    HRESULT OnThreadEvent(ULONG, ULONG) override { return BO_OK; }
    CWorkerThread* worker = nullptr;
    std::atomic<bool> done{false};
  } owner;
  CWorkerThread worker;
  owner.worker = &worker;
  worker.SetOwner(&owner);
  worker.Start();
  worker.PostOperation(4, 0, 0);
  worker.WaitOperationDone();
  EXPECT_TRUE(owner.done);
  EXPECT_NE(worker.GetThreadId(), 0u);
  worker.Stop();
  // The id is nonzero while the thread runs and goes back to 0 once Stop has joined it.
  EXPECT_EQ(worker.GetThreadId(), 0u);
}

}  // namespace
