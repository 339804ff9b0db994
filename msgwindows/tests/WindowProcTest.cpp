// TWindowProc: the id scheme, the handler table and its growth, dispatch, and the window's life
// across threads.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "../../platform/winmsg/tests/WinMsgTestSupport.h"
#include "ipcWinMsgWindowProc.h"

using namespace winmsgtest;

namespace {

// A handler object that logs the messages it gets and answers with its tag.
struct TTarget {
  TTarget() = default;
  explicit TTarget(int tag) : Tag(tag) {}
  int Tag = 0;
  std::vector<uint32_t> Got;
  // Runs after Tag has been stored in Msg.Result, so a test can use it to replace the answer,
  // register more handlers or throw.
  std::function<void(TWindowProc*, TWindowMessage&)> Extra;
  void On(TWindowProc* Sender, TWindowMessage& Msg) {
    Got.push_back(Msg.Msg);
    Msg.Result = Tag;
    if (Extra) Extra(Sender, Msg);
  }
  // Bind gets this object's address, so the target must stay in place while messages can still
  // reach the handler.
  TMessageHandler Handler() { return TMessageHandler::Bind<&TTarget::On>(this); }
};

// Counts the destroy calls and where they ran.
class TProbe : public TWindowProc {
 public:
  // These are atomic because the destroy may run on the window's owner thread while the test's
  // thread reads them.
  std::atomic<int> DestroyCalls{0};
  std::atomic<DWORD> DestroyThread{0};
  bool ThrowOnDestroy = false;
  // The release has to happen here. Once the base destructor runs, a virtual call no longer
  // reaches this class's DoDestroyWindow, and the destroy would go uncounted.
  ~TProbe() override { ReleaseWindow(); }

 protected:
  void DoDestroyWindow() override {
    ++DestroyCalls;
    DestroyThread = GetCurrentThreadId();
    TWindowProc::DoDestroyWindow();
    // Thrown only after the base call, so the real window has already been destroyed and just the
    // error path is left to observe.
    if (ThrowOnDestroy) throw std::runtime_error("destroy failed");
  }
};

// GetMessageW answers 0 for WM_QUIT and -1 on an error, so the test for > 0 ends the loop on both.
// While it waits it also delivers messages sent from other threads, which the cross-thread tests
// depend on.
void PumpUntilQuit() {
  MSG m;
  while (GetMessageW(&m, nullptr, 0, 0) > 0) DispatchMessageW(&m);
}

// An entry with id 0 is free. A new object gives 1, because the built-in WM_USER entry counts too.
int UsedEntries(const TWindowProc& wp) {
  int n = 0;
  for (int32_t i = 0; i < wp.Capacity(); ++i) n += wp.Entry(i).Id != 0;
  return n;
}

}  // namespace

// WM_USER is 0x400 and belongs to the built-in entry, so the ids handed out start at 0x401.
TEST(WindowProc, NewObject) {
  TWindowProc wp;
  EXPECT_EQ(wp.Handle(), nullptr);
  EXPECT_EQ(wp.Thread(), 0u);
  EXPECT_EQ(wp.Capacity(), 3);
  EXPECT_EQ(wp.NextId(), 0x401u);
  EXPECT_EQ(wp.Entry(0).Id, static_cast<uint32_t>(WM_USER));
  EXPECT_EQ(wp.Entry(1).Id, 0u);
  EXPECT_EQ(wp.Entry(2).Id, 0u);
  TTarget t;
  EXPECT_EQ(wp.AddHandler(t.Handler()), 0x401u);
  EXPECT_EQ(wp.AddHandler(t.Handler()), 0x402u);
  EXPECT_EQ(wp.AddHandler(t.Handler()), 0x403u);
}

// Each case starts with a fresh object, so its numbers count from 0x401. Setting 0x500 and then
// 0x410 leaves the next id at 0x501, since a lower id does not pull it back, and gives three used
// entries: the built-in one and two more. An explicit id 0 is given 0x401, so the following
// AddHandler returns 0x402.
TEST(WindowProc, IdScheme) {
  TTarget t;
  const TMessageHandler none{};
  struct Step {
    bool add;  // AddHandler, else SetHandler(id, ...)
    uint32_t id;
    bool set;  // handler with code
  };
  struct Case {
    const char* what;
    std::vector<Step> steps;
    uint32_t nextAdd;  // what a following AddHandler returns
    int entries;       // used entries afterwards, the built-in one included, before that AddHandler
  } cases[] = {
      {"low explicit id leaves the next id", {{false, WM_TIMER, true}}, 0x401, 2},
      {"high explicit id moves it", {{false, 0x500, true}}, 0x501, 2},
      {"id 0 acts as AddHandler", {{false, 0, true}}, 0x402, 2},
      {"lower id after a higher one", {{false, 0x500, true}, {false, 0x410, true}}, 0x501, 3},
      {"handler without code takes no entry but moves the id", {{false, 0x450, false}}, 0x451, 1},
      {"AddHandler without code uses up an id", {{true, 0, false}}, 0x402, 1},
  };
  for (auto& c : cases) {
    TWindowProc wp;
    for (auto& s : c.steps) {
      TMessageHandler h = s.set ? t.Handler() : none;
      if (s.add)
        wp.AddHandler(h);
      else
        wp.SetHandler(s.id, h);
    }
    // Counted before the next AddHandler, which would take an entry itself.
    EXPECT_EQ(UsedEntries(wp), c.entries) << c.what;
    EXPECT_EQ(wp.AddHandler(t.Handler()), c.nextAdd) << c.what;
  }
}

// The built-in entry holds one of the three first slots, so a and b fill the table. Registering c
// needs a fourth slot: the capacity becomes 6, c lands at index 3, and indexes 4 and 5 stay free.
TEST(WindowProc, TableGrowsByThreeAndKeepsItsEntries) {
  TProbe wp;
  TTarget a(1), b(2), c(3);
  uint32_t ia = wp.AddHandler(a.Handler());
  uint32_t ib = wp.AddHandler(b.Handler());
  EXPECT_EQ(wp.Capacity(), 3);
  uint32_t ic = wp.AddHandler(c.Handler());
  EXPECT_EQ(wp.Capacity(), 6) << "the fourth entry grows the table";
  EXPECT_EQ(wp.Entry(0).Id, static_cast<uint32_t>(WM_USER));
  EXPECT_EQ(wp.Entry(3).Id, ic);
  EXPECT_EQ(wp.Entry(4).Id, 0u);
  EXPECT_EQ(wp.Entry(5).Id, 0u);
  wp.AllocateWindow();
  ASSERT_NE(wp.Handle(), nullptr);
  EXPECT_EQ(wp.SendMessage(ia, 0, 0), 1);
  EXPECT_EQ(wp.SendMessage(ib, 0, 0), 2);
  EXPECT_EQ(wp.SendMessage(ic, 0, 0), 3);
  wp.SendMessage(WM_USER, 0, 0);
  EXPECT_EQ(wp.DestroyCalls, 1) << "the built-in entry still destroys";
  EXPECT_EQ(wp.Handle(), nullptr);
}

// The built-in entry, grower and five late registrations make seven entries. The table therefore
// grows twice inside the running handler, to 6 at the fourth entry and to 9 at the seventh.
TEST(WindowProc, HandlersMayRegisterHandlersWhileTheTableMoves) {
  TWindowProc wp;
  TTarget grower(1), late(2);
  std::vector<uint32_t> added;
  grower.Extra = [&](TWindowProc* sender, TWindowMessage& msg) {
    for (int i = 0; i < 5; ++i) added.push_back(sender->AddHandler(late.Handler()));
    msg.Result = 77;  // the record stays usable after the table moved
  };
  uint32_t id = wp.AddHandler(grower.Handler());
  wp.AllocateWindow();
  EXPECT_EQ(wp.SendMessage(id, 0, 0), 77);
  EXPECT_EQ(wp.Capacity(), 9);
  for (uint32_t a : added) EXPECT_EQ(wp.SendMessage(a, 0, 0), 2);
  // Each new id was sent once and in order, so the log of late must equal the list of ids.
  EXPECT_EQ(late.Got, added);
}

// Two entries may carry the same id; a later registration neither replaces the earlier one nor
// runs after it.
TEST(WindowProc, FirstRegistrationOfAnIdWins) {
  TWindowProc wp;
  TTarget first(1), second(2);
  wp.SetHandler(0x500, first.Handler());
  wp.SetHandler(0x500, second.Handler());
  wp.AllocateWindow();
  EXPECT_EQ(wp.SendMessage(0x500, 0, 0), 1);
  EXPECT_TRUE(second.Got.empty());
}

// A result of 0 alone would not show who answered, so WM_NCCREATE is used as well: DefWindowProcW
// answers it with 1.
TEST(WindowProc, MessageWithoutEntryGetsDefWindowProc) {
  TWindowProc wp;
  TTarget t(5);
  wp.AddHandler(t.Handler());
  wp.AllocateWindow();
  EXPECT_EQ(wp.SendMessage(0x777, 0, 0), 0);
  // DefWindowProcW answers WM_NCCREATE with TRUE only when it carries the creation data (user32).
  CREATESTRUCTW create{};
  create.lpszName = VK_WTEXT("");
  create.lpszClass = UtilWindowClassName;
  TWindowMessage nc{WM_NCCREATE, 0, reinterpret_cast<LPARAM>(&create), 0};
  wp.HandleMessage(nc);
  EXPECT_EQ(nc.Result, 1) << "DefWindowProcW's answer";
  // The result starts at 3, so reading 0 afterwards proves that it was overwritten.
  TWindowMessage zero{0, 0, 0, 3};
  wp.HandleMessage(zero);  // free entries carry id 0 and must not run
  EXPECT_EQ(zero.Result, 0);
  EXPECT_TRUE(t.Got.empty());
}

TEST(WindowProc, ReleaseWithoutWindowDoesNothing) {
  TProbe wp;
  wp.ReleaseWindow();
  EXPECT_EQ(wp.DestroyCalls, 0);
  EXPECT_EQ(wp.SendMessage(WM_USER, 0, 0), 0);
}

TEST(WindowProc, ReleaseOnTheOwningThreadDestroysAtOnce) {
  TProbe wp;
  wp.AllocateWindow();
  // Kept in a local because Handle() is null after the release, while IsWindow still needs the old
  // value.
  HWND h = wp.Handle();
  ASSERT_TRUE(IsWindow(h));
  EXPECT_EQ(wp.Thread(), GetCurrentThreadId());
  // The count is compared with an absolute number, so a test that leaves a utility window counted
  // would break this one.
  EXPECT_EQ(UtilWindowCount(), 1);
  wp.ReleaseWindow();
  EXPECT_FALSE(IsWindow(h));
  EXPECT_EQ(wp.Handle(), nullptr);
  EXPECT_EQ(wp.DestroyCalls, 1);
  EXPECT_EQ(UtilWindowCount(), 0);
}

// A window can be destroyed only by the thread that created it. ReleaseWindow therefore has to
// hand the work to the owner, which must be pumping messages, and wait for it.
TEST(WindowProc, ReleaseFromAnotherThreadRunsOnTheOwner) {
  TProbe wp;
  DWORD ownerTid = 0;
  TEvent ready;
  std::thread owner([&] {
    wp.AllocateWindow();
    ownerTid = GetCurrentThreadId();
    // Set after the allocation and after ownerTid is written, so both can be read once Wait has
    // returned.
    ready.Set();
    PumpUntilQuit();
  });
  ASSERT_TRUE(ready.Wait());
  HWND h = wp.Handle();
  wp.ReleaseWindow();
  EXPECT_EQ(wp.DestroyCalls, 1) << "done before ReleaseWindow returned";
  EXPECT_EQ(wp.DestroyThread, ownerTid);
  EXPECT_FALSE(IsWindow(h));
  EXPECT_EQ(wp.Handle(), nullptr);
  // The window is gone by now, so the quit message goes to the thread itself; without it the join
  // would never return.
  PostThreadMessageW(ownerTid, WM_QUIT, 0, 0);
  owner.join();
}

// The handle is copied out of the inner scope so that the window can be checked after the
// destructor has run.
TEST(WindowProc, DestroyReleasesTheWindowFirst) {
  HWND h = nullptr;
  {
    TWindowProc wp;
    wp.AllocateWindow();
    h = wp.Handle();
    ASSERT_TRUE(IsWindow(h));
  }
  EXPECT_FALSE(IsWindow(h));
  EXPECT_EQ(UtilWindowCount(), 0);
}

// WM_USER reaches the built-in entry from plain user32 calls too, without ReleaseWindow being
// involved.
TEST(WindowProc, UserMessageFromOutsideDestroysTheWindow) {
  struct Case {
    const char* what;
    bool post;
  } cases[] = {{"sent", false}, {"posted", true}};
  for (auto& c : cases) {
    TProbe wp;
    TEvent ready;
    std::thread owner([&] {
      wp.AllocateWindow();
      ready.Set();
      PumpUntilQuit();
    });
    ASSERT_TRUE(ready.Wait());
    HWND h = wp.Handle();
    if (c.post) {
      EXPECT_TRUE(PostMessageW(h, WM_USER, 0, 0)) << c.what;
      // PostMessageW returns before the message is handled, so the test has to wait; SendMessageW
      // below returns only after the handler has finished.
      EXPECT_TRUE(WaitUntil([&] { return !IsWindow(h); })) << c.what;
    } else {
      SendMessageW(h, WM_USER, 0, 0);
    }
    EXPECT_FALSE(IsWindow(h)) << c.what;
    EXPECT_EQ(wp.Handle(), nullptr) << c.what;
    EXPECT_EQ(wp.DestroyCalls, 1) << c.what;
    // Relies on Thread() still naming the owner after the window has been destroyed.
    PostThreadMessageW(wp.Thread(), WM_QUIT, 0, 0);
    owner.join();
  }
}

// The first thread must still be pumping during the second AllocateWindow, because the old window
// is destroyed there. The handler table belongs to the object and not to the window, so the id
// still answers in the new one.
TEST(WindowProc, AllocatingAgainMovesTheWindowToTheCallingThread) {
  TProbe wp;
  TTarget t(4);
  uint32_t id = wp.AddHandler(t.Handler());
  DWORD firstTid = 0;
  TEvent ready;
  std::thread first([&] {
    wp.AllocateWindow();
    firstTid = GetCurrentThreadId();
    ready.Set();
    PumpUntilQuit();
  });
  ASSERT_TRUE(ready.Wait());
  HWND old = wp.Handle();
  wp.AllocateWindow();  // releases the old window on its own thread first
  EXPECT_FALSE(IsWindow(old));
  EXPECT_EQ(wp.DestroyThread, firstTid);
  EXPECT_EQ(wp.Thread(), GetCurrentThreadId());
  EXPECT_EQ(GetWindowThreadProcessId(wp.Handle(), nullptr), GetCurrentThreadId());
  EXPECT_EQ(wp.SendMessage(id, 0, 0), 4);
  PostThreadMessageW(firstTid, WM_QUIT, 0, 0);
  first.join();
}

TEST(WindowProc, PostAndSendReachTheHandlersOnTheOwner) {
  TWindowProc wp;
  TTarget t(8);
  std::vector<DWORD> ranOn;
  t.Extra = [&](TWindowProc*, TWindowMessage&) { ranOn.push_back(GetCurrentThreadId()); };
  uint32_t id = wp.AddHandler(t.Handler());
  DWORD ownerTid = 0;
  TEvent ready;
  std::thread owner([&] {
    wp.AllocateWindow();
    ownerTid = GetCurrentThreadId();
    ready.Set();
    PumpUntilQuit();
    // Done on the owner before it ends, so the later SendMessage finds no window.
    wp.ReleaseWindow();
  });
  ASSERT_TRUE(ready.Wait());
  // A sent message can overtake a posted one. Both use the same id, so the expected logs hold in
  // either order.
  EXPECT_TRUE(wp.PostMessage(id, 1, 0));
  EXPECT_EQ(wp.SendMessage(id, 2, 0), 8);
  // The quit message is posted after the first message to the same queue, so that one is
  // dispatched before the pump ends.
  EXPECT_TRUE(wp.PostMessage(WM_QUIT, 0, 0));
  owner.join();
  EXPECT_EQ(t.Got, (std::vector<uint32_t>{id, id}));
  EXPECT_EQ(ranOn, (std::vector<DWORD>{ownerTid, ownerTid}));
  EXPECT_EQ(wp.SendMessage(id, 0, 0), 0) << "no window";
}

TEST(WindowProc, ProcessMessagesStopsAtQuit) {
  TWindowProc wp;
  TTarget t;
  uint32_t id = wp.AddHandler(t.Handler());
  wp.AllocateWindow();
  // With nothing queued this call has to return at once; a blocking version would hang the test.
  wp.ProcessMessages();
  wp.PostMessage(id, 0, 0);
  // Lands in the same queue between the two posts. The next ProcessMessages handles id, stops at
  // the quit message and leaves id + 1 behind.
  PostThreadMessageW(GetCurrentThreadId(), WM_QUIT, 0, 0);
  wp.PostMessage(id + 1, 0, 0);
  wp.ProcessMessages();
  EXPECT_EQ(t.Got, std::vector<uint32_t>{id});
  MSG m;
  // Shows that the message after the quit is still there, and takes it out so that it does not
  // stay in this thread's queue.
  ASSERT_TRUE(PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE));
  EXPECT_EQ(m.message, id + 1);
}

// HandleMessage is called directly first, so the exception reaches the test. SendMessage goes
// through the window procedure, which has to end the exception before it unwinds into user32; the
// window stays alive.
TEST(WindowProc, HandlerExceptions) {
  TWindowProc wp;
  TTarget t;
  t.Extra = [](TWindowProc*, TWindowMessage&) { throw std::runtime_error("handler failed"); };
  uint32_t id = wp.AddHandler(t.Handler());
  wp.AllocateWindow();
  TWindowMessage msg{id, 0, 0, 0};
  EXPECT_THROW(wp.HandleMessage(msg), std::runtime_error) << "HandleMessage lets it go";
  EXPECT_EQ(wp.SendMessage(id, 0, 0), 0) << "the window procedure stops it";
  EXPECT_TRUE(IsWindow(wp.Handle()));
}

TEST(WindowProc, FailingDestroyStillClearsTheHandle) {
  TProbe wp;
  wp.ThrowOnDestroy = true;
  wp.AllocateWindow();
  EXPECT_THROW(wp.ReleaseWindow(), std::runtime_error);
  EXPECT_EQ(wp.Handle(), nullptr);
  // Destructors are noexcept by default, so a throw from a destroy during ~TProbe would terminate
  // the program. The flag is cleared before wp goes out of scope.
  wp.ThrowOnDestroy = false;
}

// Windows destroys a thread's windows when the thread ends, without going through DoDestroyWindow.
// The object keeps the stale handle until ReleaseWindow clears it, and the destroy count stays at
// 0.
TEST(WindowProc, OwnerThreadEndingFirstLeavesNothingToWaitFor) {
  TProbe wp;
  std::thread owner([&] { wp.AllocateWindow(); });
  owner.join();
  HWND h = wp.Handle();
  EXPECT_FALSE(IsWindow(h));
  wp.ReleaseWindow();  // sends to a window that is gone: returns at once
  EXPECT_EQ(wp.Handle(), nullptr);
  EXPECT_EQ(wp.DestroyCalls, 0);
  DeallocateUtilWindow(h);  // the unit's count still holds the lost window
  EXPECT_EQ(UtilWindowCount(), 0);
}

TEST(WindowProc, HandOverBetweenHostAndWorker) {
  // The worker hands a finished request to the host and waits; the host's handler queues a
  // follow-up with the worker, which runs it while it waits.
  TWindowProc host, worker;
  // No lock is needed: whenever one thread appends, the other is blocked in SendMessage waiting
  // for it.
  std::vector<std::string> trace;
  TTarget onFinished, onQueue;
  uint32_t finishedId = host.AddHandler(onFinished.Handler());
  // Registering without code still uses up 0x401, which is why the queue handler gets 0x402. Ids
  // are counted per object, so host and worker can both have 0x401.
  uint32_t stopId = worker.AddHandler(TMessageHandler{});  // the worker's stop message
  uint32_t queueId = worker.AddHandler(onQueue.Handler());
  EXPECT_EQ(finishedId, 0x401u);
  EXPECT_EQ(stopId, 0x401u);
  EXPECT_EQ(queueId, 0x402u);
  const DWORD hostTid = GetCurrentThreadId();
  DWORD workerTid = 0;
  onFinished.Extra = [&](TWindowProc* sender, TWindowMessage& msg) {
    EXPECT_EQ(sender, &host);
    EXPECT_EQ(GetCurrentThreadId(), hostTid);
    trace.push_back("host: finished " + std::to_string(msg.WParam));
    // The worker is itself blocked in its send to the host here, and can take this message only
    // because a thread waiting in SendMessage still receives sent ones. Requests 1 and 2 queue 2
    // and 3; request 3 queues nothing, which ends the exchange.
    if (msg.WParam < 3) worker.SendMessage(queueId, msg.WParam + 1, 0);
  };
  onQueue.Extra = [&](TWindowProc* sender, TWindowMessage& msg) {
    EXPECT_EQ(sender, &worker);
    EXPECT_EQ(GetCurrentThreadId(), workerTid);
    trace.push_back("worker: queued " + std::to_string(msg.WParam));
  };
  host.AllocateWindow();
  TEvent ready;
  std::atomic<bool> done{false};
  std::thread workerThread([&] {
    worker.AllocateWindow();
    workerTid = GetCurrentThreadId();
    ready.Set();
    for (WPARAM i = 1; i <= 3; ++i) host.SendMessage(finishedId, i, 0);
    worker.ReleaseWindow();
    done = true;
    // Posted after done is set: it wakes the host from its infinite wait, and the loop condition
    // then sees the flag.
    host.PostMessage(WM_NULL, 0, 0);
  });
  ASSERT_TRUE(ready.Wait());
  // The wait only tells that a message came; PeekMessageW delivers the worker's sent ones (user32's
  // wait would not return again for a sent message it has already reported).
  MSG m;
  while (!done) {
    MsgWaitForMultipleObjects(0, nullptr, 0, INFINITE, QS_ALLINPUT);
    PeekMessageW(&m, nullptr, 0, 0, PM_NOREMOVE);
  }
  workerThread.join();
  // Clears the WM_NULL that PM_NOREMOVE left in the queue.
  host.ProcessMessages();
  EXPECT_EQ(trace, (std::vector<std::string>{"host: finished 1", "worker: queued 2", "host: finished 2",
                                             "worker: queued 3", "host: finished 3"}));
}
