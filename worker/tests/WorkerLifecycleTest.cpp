// Start, stop and destruction of the worker, without a server: records that cannot reach one fail
// at once in the client ("Network error 1", a URL that is not https).
#include <gtest/gtest.h>

#include "WorkerTestSupport.h"
#include "ipcWinMsgAlocDealocWnd.h"

using namespace workertest;

namespace {

const char* const NoServer = "ftp://localhost";

class WorkerLifecycle : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    UseSystemSsl();
    // A sanitizer's runtime starts a thread of its own at the first thread the process makes.
    std::thread([] {}).join();
  }
  void SetUp() override {
    FThreads = ThreadCount();
    FWindows = UtilWindowCount();
  }
  // Every thread and window of the workers is gone again.
  void TearDown() override {
    EXPECT_TRUE(WaitUntil([&] { return ThreadCount() == FThreads; }));
    EXPECT_EQ(UtilWindowCount(), FWindows);
  }
  int FThreads = 0;
  int32_t FWindows = 0;
};

TEST_F(WorkerLifecycle, ReadyWorkerHasWindowQueueAndMessageIds) {
  TOwner owner;
  TWorkerPtr w = StartWorker(owner);
  EXPECT_TRUE(w->FReady->IsSet());
  ASSERT_NE(w->FWindowHandle.load(), nullptr);
  EXPECT_EQ(w->FTerminateMsg, 0x401u);
  EXPECT_EQ(w->FRequestMsg, 0x402u);
  EXPECT_NE(GetWindowThreadProcessId(w->FWindowHandle.load(), nullptr), GetCurrentThreadId());
  // A record handed over at once is queued, started and, failing, reported once after five attempts.
  w->Enqueue(NewRecord(NoServer, "a"));
  auto out = owner.WaitFor(1);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].Kind, "fail");
  EXPECT_EQ(out[0].Response, R"({"error":-1,"errorstr":"Network error 1"})");
  EXPECT_TRUE(out[0].OnWorkerThread);
}

TEST_F(WorkerLifecycle, DestroyWhileSettingUpJustReadyOrEnded) {
  TOwner owner;
  for (int i = 0; i < 10; ++i) {
    (new THTTPThread(owner.OnResponse(), owner.OnFail(), FastRetry))->Destroy();  // still setting up

    auto* ready = new THTTPThread(owner.OnResponse(), owner.OnFail(), FastRetry);
    ASSERT_TRUE(ready->WaitReadyOrEnd(10000));
    ready->Destroy();  // has just become ready

    auto* ended = new THTTPThread(owner.OnResponse(), owner.OnFail(), FastRetry);
    ASSERT_TRUE(ended->WaitReadyOrEnd(10000));
    ended->PostTerminate();
    ended->Terminate();
    ASSERT_TRUE(ended->WaitEnd(10000));
    EXPECT_FALSE(ended->FReady->IsSet());
    ended->Destroy();  // has already ended
  }
  EXPECT_EQ(owner.Count(), 0u);
}

TEST_F(WorkerLifecycle, WaitForReadyReturnsOnceTheThreadHasEnded) {
  TOwner owner;
  TWorkerPtr w = StartWorker(owner);
  EXPECT_TRUE(w->WaitReadyOrEnd(60000));  // running: at once
  w->PostTerminate();
  w->Terminate();
  ASSERT_TRUE(w->WaitEnd(20000));
  // The stop's wait on the ready event must not sit out its time when the body has already ended.
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(w->WaitReadyOrEnd(60000));
  EXPECT_LT(std::chrono::steady_clock::now() - start, 30s);
  EXPECT_TRUE(w->Ended());
  EXPECT_FALSE(w->FReady->IsSet());
  // Handing a record to a worker that has ended frees it.
  w->Enqueue(NewRecord(NoServer, "late"));
  EXPECT_EQ(owner.Count(), 0u);
}

TEST_F(WorkerLifecycle, StopWhileWaitingForRetryCallsNoCompletion) {
  TOwner owner;
  TWorkerPtr w = StartWorker(owner, 60000);
  // The client reports the failed attempt by a message posted during the hand-over; the stop
  // message is posted after it, so the worker is waiting for its retry when the stop arrives.
  w->Enqueue(NewRecord(NoServer, "a"));
  w->Enqueue(NewRecord(NoServer, "b"));
  w->PostTerminate();
  w->Terminate();
  ASSERT_TRUE(w->WaitEnd(20000));
  EXPECT_FALSE(w->FReady->IsSet());
  EXPECT_EQ(owner.Count(), 0u);
}

TEST_F(WorkerLifecycle, QuitMessageEndsTheWorkerLikeTheStopMessage) {
  TOwner owner;
  TWorkerPtr w = StartWorker(owner, 60000);
  w->Enqueue(NewRecord(NoServer, "a"));
  w->Enqueue(NewRecord(NoServer, "b"));
  ASSERT_TRUE(PostThreadMessageW(GetWindowThreadProcessId(w->FWindowHandle.load(), nullptr), WM_QUIT, 0, 0));
  ASSERT_TRUE(w->WaitEnd(20000));
  EXPECT_TRUE(w->Terminated());
  EXPECT_FALSE(w->FReady->IsSet());
  EXPECT_EQ(owner.Count(), 0u);
}

TEST_F(WorkerLifecycle, StopDuringCompletionTakesEffectAfterIt) {
  TOwner owner;
  std::mutex lock;
  std::condition_variable cv;
  bool open = false;
  owner.Hook = [&](THTTPThread*, TThreadData* Data) {
    if (Data->FRequest->S("tag") != "a") return;
    std::unique_lock<std::mutex> l(lock);
    cv.wait(l, [&] { return open; });
  };
  TWorkerPtr w = StartWorker(owner);
  w->Enqueue(NewRecord(NoServer, "a"));
  w->Enqueue(NewRecord(NoServer, "b"));
  ASSERT_EQ(owner.WaitEntered(1).size(), 1u);  // a's failure method is running
  w->PostTerminate();
  w->Terminate();
  EXPECT_FALSE(w->WaitEnd(50));  // still inside the method
  {
    std::lock_guard<std::mutex> l(lock);
    open = true;
  }
  cv.notify_all();
  ASSERT_TRUE(w->WaitEnd(20000));
  // b was started after a and abandoned by the clean-up.
  auto out = owner.Outcomes();
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].Tag, "a");
}

TEST_F(WorkerLifecycle, DestroyThatRunsOutLeavesTheObjectToItsThread) {
  TOwner owner;
  std::mutex lock;
  std::condition_variable cv;
  bool open = false;
  owner.Hook = [&](THTTPThread*, TThreadData*) {
    std::unique_lock<std::mutex> l(lock);
    cv.wait(l, [&] { return open; });
  };
  auto* w = new THTTPThread(owner.OnResponse(), owner.OnFail(), FastRetry, 100);
  ASSERT_TRUE(w->WaitReadyOrEnd(10000));
  w->Enqueue(NewRecord(NoServer, "a"));
  w->Enqueue(NewRecord(NoServer, "b"));
  ASSERT_EQ(owner.WaitEntered(1).size(), 1u);
  w->Destroy();  // the thread is held in the completion method: Destroy gives up waiting
  {
    std::lock_guard<std::mutex> l(lock);
    open = true;
  }
  cv.notify_all();
  // The thread ends and frees the object itself (TearDown waits for the thread to be gone).
  EXPECT_TRUE(WaitUntil([&] { return ThreadCount() == FThreads; }));
  EXPECT_EQ(owner.Count(), 1u);
}

TEST_F(WorkerLifecycle, DestroyFromInsideACompletionMethod) {
  TOwner owner;
  std::atomic<bool> destroyed{false};
  owner.Hook = [&](THTTPThread* Sender, TThreadData*) {
    Sender->Destroy();
    destroyed = true;
  };
  auto* w = new THTTPThread(owner.OnResponse(), owner.OnFail(), FastRetry);
  ASSERT_TRUE(w->WaitReadyOrEnd(10000));
  w->Enqueue(NewRecord(NoServer, "a"));
  w->Enqueue(NewRecord(NoServer, "b"));
  EXPECT_TRUE(WaitUntil([&] { return destroyed.load(); }));
  EXPECT_TRUE(WaitUntil([&] { return ThreadCount() == FThreads; }));
  EXPECT_EQ(owner.Count(), 1u);
}

}  // namespace
