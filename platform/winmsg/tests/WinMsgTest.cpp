// The message services: classes, windows, retrieval order and filters, timers, and sending and
// posting across threads.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "WinMsgTestSupport.h"
#include "winmsg.h"

using namespace winmsgtest;

namespace {

using Handler = std::function<LRESULT(HWND, UINT, WPARAM, LPARAM)>;

const HINSTANCE kInst = reinterpret_cast<HINSTANCE>(0x7e570000);
const char16_t kClass[] = u"WinMsgTestWindow";
constexpr UINT kMsgA = WM_USER + 1;
constexpr UINT kMsgB = WM_USER + 2;
constexpr UINT kMsgC = WM_USER + 3;

// Window extra slot 0 holds the Handler passed as creation parameter.
LRESULT TestProc(HWND h, UINT m, WPARAM w, LPARAM l) {
  // WM_NCCREATE is the first message CreateWindowExW sends, so storing the pointer here lets the
  // handler see that same message a few lines below.
  if (m == WM_NCCREATE)
    SetWindowLongPtrW(h, 0, reinterpret_cast<LONG_PTR>(reinterpret_cast<CREATESTRUCTW*>(l)->lpCreateParams));
  // Extra bytes start as zero, so a window without a stored handler yields null here. The second
  // test covers a TWin built with an empty Handler; both cases fall through to the default
  // procedure.
  auto* f = reinterpret_cast<Handler*>(GetWindowLongPtrW(h, 0));
  if (f && *f) return (*f)(h, m, w, l);
  return DefWindowProcW(h, m, w, l);
}

void RegisterTestClass() {
  // The static initializer runs once even when several test threads construct their first TWin
  // together, and later callers reuse its result. The class stays registered for the remaining
  // tests.
  static const bool done = [] {
    WNDCLASSW wc{};
    wc.lpfnWndProc = TestProc;
    // Slot 0 is taken by the handler; the second slot is left for the test of extra bytes.
    wc.cbWndExtra = 2 * WINMSG_EXTRA_SLOT_SIZE;
    wc.hInstance = kInst;
    wc.lpszClassName = kClass;
    return RegisterClassW(&wc) != 0;
  }();
  // A fatal assertion returns from this function only, so the caller carries on and its window
  // creation then fails.
  ASSERT_TRUE(done);
}

HWND MakeWindow(Handler* h) {
  return CreateWindowExW(0, kClass, u"", 0, 0, 0, 0, 0, nullptr, nullptr, kInst, h);
}

// A window owned by the constructing thread, destroyed with the object.
struct TWin {
  // The window keeps the address of this member, not a copy. Assigning a new handler therefore
  // takes effect at the next message, and the object must stay in place while the window lives.
  Handler handler;
  HWND hwnd = nullptr;
  explicit TWin(Handler h = nullptr) : handler(std::move(h)) {
    RegisterTestClass();
    hwnd = MakeWindow(&handler);
  }
  ~TWin() {
    // Tests may destroy the window themselves, so the handle is checked first. The object must end
    // on the thread that made it, because DestroyWindow returns 0 for another thread's window.
    if (IsWindow(hwnd)) DestroyWindow(hwnd);
  }
};

struct TLog {
  std::mutex mu;
  std::vector<UINT> msgs;
  void Add(UINT m) {
    std::lock_guard<std::mutex> g(mu);
    msgs.push_back(m);
  }
  std::vector<UINT> Take() {
    std::lock_guard<std::mutex> g(mu);
    // Emptying the list while reading it means each check sees only the messages logged since the
    // previous one.
    return std::exchange(msgs, {});
  }
};

void DrainQueue() {
  MSG m;
  // Messages are removed without being dispatched, so posted ones do not reach a window procedure.
  // Messages sent from other threads may still run inside the call.
  while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) {
  }
}

}  // namespace

// ---------------------------------------------------------------- classes

TEST(WinMsgClasses, RegisterLookUpUnregister) {
  const char16_t name[] = u"WinMsgClassA";
  const HINSTANCE other = reinterpret_cast<HINSTANCE>(0x7e580000);
  WNDCLASSW wc{};
  wc.lpfnWndProc = TestProc;
  wc.cbWndExtra = 16;
  wc.hInstance = kInst;
  wc.lpszClassName = name;
  ATOM atom = RegisterClassW(&wc);
  ASSERT_NE(atom, 0);
  EXPECT_EQ(RegisterClassW(&wc), 0) << "same name and instance twice";
  WNDCLASSW upper = wc;
  upper.lpszClassName = u"WINMSGCLASSA";
  EXPECT_EQ(RegisterClassW(&upper), 0) << "names compare without case";
  WNDCLASSW elsewhere = wc;
  elsewhere.hInstance = other;
  EXPECT_NE(RegisterClassW(&elsewhere), 0) << "another instance has its own class";

  WNDCLASSW found{};
  ASSERT_TRUE(GetClassInfoW(kInst, name, &found));
  EXPECT_EQ(found.lpfnWndProc, &TestProc);
  EXPECT_EQ(found.cbWndExtra, 16);
  EXPECT_EQ(found.hInstance, kInst);
  // An atom can stand in for the class name when it is passed as a small integer in the pointer
  // argument.
  EXPECT_TRUE(GetClassInfoW(kInst, reinterpret_cast<LPCWSTR>(static_cast<uintptr_t>(atom)), &found));

  Handler h;
  HWND w = CreateWindowExW(0, name, nullptr, 0, 0, 0, 0, 0, nullptr, nullptr, kInst, &h);
  ASSERT_NE(w, nullptr);
  EXPECT_FALSE(UnregisterClassW(name, kInst)) << "a class with live windows stays";
  // Destroying the last window is what lets the same unregistration succeed on the next line;
  // repeating it then fails because the class is gone.
  EXPECT_TRUE(DestroyWindow(w));
  EXPECT_TRUE(UnregisterClassW(name, kInst));
  EXPECT_FALSE(UnregisterClassW(name, kInst));
  EXPECT_FALSE(GetClassInfoW(kInst, name, &found));
  EXPECT_EQ(CreateWindowExW(0, name, nullptr, 0, 0, 0, 0, 0, nullptr, nullptr, kInst, &h), nullptr);
  // Both classes share a name but differ in instance, so removing the first must leave this one in
  // place.
  EXPECT_TRUE(GetClassInfoW(other, name, &found));
  EXPECT_TRUE(UnregisterClassW(name, other));
}

TEST(WinMsgClasses, InvalidRegistrationsFail) {
  WNDCLASSW good{};
  good.lpfnWndProc = TestProc;
  good.hInstance = kInst;
  good.lpszClassName = u"WinMsgClassB";
  struct Case {
    const char* what;
    // Each case spoils one field of a copy of the good registration, so a failure can be traced to
    // that field alone.
    std::function<void(WNDCLASSW&)> change;
  } cases[] = {
      {"no procedure", [](WNDCLASSW& c) { c.lpfnWndProc = nullptr; }},
      {"no name", [](WNDCLASSW& c) { c.lpszClassName = nullptr; }},
      {"empty name", [](WNDCLASSW& c) { c.lpszClassName = u""; }},
      {"negative extra bytes", [](WNDCLASSW& c) { c.cbWndExtra = -1; }},
  };
  for (auto& c : cases) {
    WNDCLASSW wc = good;
    c.change(wc);
    EXPECT_EQ(RegisterClassW(&wc), 0) << c.what;
  }
  EXPECT_EQ(RegisterClassW(nullptr), 0);
  // None of the refused attempts may leave an entry behind under the shared name.
  EXPECT_FALSE(GetClassInfoW(kInst, u"WinMsgClassB", &good));
}

TEST(WinMsgClasses, AtomsAreReusedAcrossManyRegistrations) {
  // The message-window unit registers and unregisters its class every time its last window goes.
  WNDCLASSW wc{};
  wc.lpfnWndProc = TestProc;
  wc.hInstance = kInst;
  wc.lpszClassName = u"WinMsgClassC";
  // Windows string atoms span 0xC000 to 0xFFFF, which is 16384 values. With 20000 rounds,
  // numbering that never reused an atom would run out of that range.
  for (int i = 0; i < 20000; ++i) {
    ASSERT_NE(RegisterClassW(&wc), 0) << "round " << i;
    ASSERT_TRUE(UnregisterClassW(wc.lpszClassName, kInst));
  }
}

// ---------------------------------------------------------------- windows

TEST(WinMsgWindows, CreationAndDestructionMessages) {
  struct Case {
    const char* what;
    // The marker has to differ from 0, which refuses WM_NCCREATE, and from -1, which fails
    // WM_CREATE.
    LRESULT ncCreate;  // -2: DefWindowProcW
    LRESULT create;
    bool created;
    std::vector<UINT> duringCreate;
  } cases[] = {
      {"default", -2, 0, true, {WM_NCCREATE, WM_CREATE}},
      {"WM_NCCREATE refuses", 0, 0, false, {WM_NCCREATE, WM_NCDESTROY}},
      {"WM_CREATE fails", -2, -1, false, {WM_NCCREATE, WM_CREATE, WM_DESTROY, WM_NCDESTROY}},
  };
  RegisterTestClass();
  for (auto& c : cases) {
    TLog log;
    bool validInCreate = false;
    const void* createParam = nullptr;
    Handler h = [&](HWND hw, UINT m, WPARAM w, LPARAM l) -> LRESULT {
      log.Add(m);
      // In the refusing case this returns 0, so CreateWindowExW goes straight to WM_NCDESTROY and
      // returns null. Neither WM_CREATE nor WM_DESTROY is logged.
      if (m == WM_NCCREATE && c.ncCreate != -2) return c.ncCreate;
      if (m == WM_CREATE) {
        // The window enters the table before its first message, so its handle must already be
        // valid here.
        validInCreate = IsWindow(hw);
        createParam = reinterpret_cast<CREATESTRUCTW*>(l)->lpCreateParams;
        return c.create;
      }
      return DefWindowProcW(hw, m, w, l);
    };
    HWND w = MakeWindow(&h);
    EXPECT_EQ(w != nullptr, c.created) << c.what;
    // Taking the log now separates the creation messages from those that DestroyWindow adds below.
    EXPECT_EQ(log.Take(), c.duringCreate) << c.what;
    if (!w) continue;
    EXPECT_TRUE(validInCreate);
    EXPECT_EQ(createParam, &h);
    EXPECT_TRUE(IsWindow(w));
    EXPECT_TRUE(DestroyWindow(w));
    EXPECT_EQ(log.Take(), (std::vector<UINT>{WM_DESTROY, WM_NCDESTROY})) << c.what;
    EXPECT_FALSE(IsWindow(w));
    // The first call removed the handle from the table, so the second finds no window and returns
    // 0 without sending messages.
    EXPECT_FALSE(DestroyWindow(w));
  }
}

TEST(WinMsgWindows, ExtraBytesHoldTwoPointerSlots) {
  TWin win;
  HWND w = win.hwnd;
  // Slot 0 holds the test's handler; slot 8 is free.
  EXPECT_EQ(GetWindowLongPtrW(w, 8), 0);
  // Each set returns the value it replaces: first the initial 0, then -12345. The final read gives
  // 77, and slot 0 must still hold the handler's address.
  EXPECT_EQ(SetWindowLongPtrW(w, 8, -12345), 0);
  EXPECT_EQ(SetWindowLongPtrW(w, 8, 77), -12345);
  EXPECT_EQ(GetWindowLongPtrW(w, 8), 77);
  EXPECT_EQ(GetWindowLongPtrW(w, 0), reinterpret_cast<LONG_PTR>(&win.handler));
  // A slot needs 8 bytes inside the 16 available. Index 9 would end at 17 and 16 at 24, while the
  // negative ones fail the sign test; none of the writes may take place.
  for (int bad : {-8, -1, 9, 16, 1 << 20}) {
    EXPECT_EQ(SetWindowLongPtrW(w, bad, 5), 0) << bad;
    EXPECT_EQ(GetWindowLongPtrW(w, bad), 0) << bad;
  }
  EXPECT_EQ(GetWindowLongPtrW(nullptr, 0), 0);
}

TEST(WinMsgWindows, OnlyTheOwnerDestroysAWindow) {
  TWin win;
  DWORD pid = 0;
  EXPECT_EQ(GetWindowThreadProcessId(win.hwnd, &pid), GetCurrentThreadId());
  EXPECT_NE(pid, 0u);
  BOOL fromOther = 1;
  DWORD otherTid = 0;
  std::thread t([&] {
    // The window belongs to the main thread's queue, so the call returns 0 before sending any
    // message.
    fromOther = DestroyWindow(win.hwnd);
    otherTid = GetCurrentThreadId();
  });
  // The join makes the thread's writes visible here, so plain variables are enough for its
  // results.
  t.join();
  EXPECT_FALSE(fromOther);
  EXPECT_NE(otherTid, GetCurrentThreadId());
  EXPECT_TRUE(IsWindow(win.hwnd));
  EXPECT_TRUE(DestroyWindow(win.hwnd));
  EXPECT_FALSE(DestroyWindow(reinterpret_cast<HWND>(0x12345)));
}

// ---------------------------------------------------------------- retrieval

TEST(WinMsgRetrieval, SentThenPostedThenQuitThenTimer) {
  TLog delivered;
  TWin win([&](HWND h, UINT m, WPARAM w, LPARAM l) -> LRESULT {
    if (m == kMsgC) delivered.Add(m);
    return DefWindowProcW(h, m, w, l);
  });
  ASSERT_TRUE(SetTimer(win.hwnd, 9, 10, nullptr));
  // Waiting until the timer is due, before anything else is queued, shows that its message comes
  // last by priority and not because it was late.
  ASSERT_EQ(MsgWaitForMultipleObjects(0, nullptr, 0, 60000, QS_TIMER), WAIT_OBJECT_0);
  ASSERT_TRUE(PostMessageW(win.hwnd, kMsgA, 1, 0));
  ASSERT_TRUE(PostMessageW(win.hwnd, kMsgB, 2, 0));
  PostQuitMessage(5);
  LRESULT sendResult = -1;
  std::thread sender([&] { sendResult = SendMessageW(win.hwnd, kMsgC, 0, 0); });
  // The sent message must be pending before the first retrieval, or the order checked below would
  // depend on how fast the other thread starts.
  ASSERT_TRUE(WaitSentPending());
  EXPECT_TRUE(delivered.Take().empty()) << "sent messages wait for a retrieval call";

  MSG m;
  // One call does two things: it runs the pending sent message in the window procedure, then
  // returns the first posted message. The sent one never appears in the MSG.
  ASSERT_EQ(GetMessageW(&m, nullptr, 0, 0), 1);
  EXPECT_EQ(delivered.Take(), std::vector<UINT>{kMsgC}) << "the sent message runs first";
  EXPECT_EQ(m.message, kMsgA);
  EXPECT_EQ(m.hwnd, win.hwnd);
  EXPECT_EQ(m.wParam, 1u);
  ASSERT_EQ(GetMessageW(&m, nullptr, 0, 0), 1);
  EXPECT_EQ(m.message, kMsgB);
  // GetMessageW returns 0 for WM_QUIT but still fills the MSG, with the exit code 5 in wParam and
  // no window.
  ASSERT_EQ(GetMessageW(&m, nullptr, 0, 0), 0);
  EXPECT_EQ(m.message, static_cast<UINT>(WM_QUIT));
  EXPECT_EQ(m.wParam, 5u);
  EXPECT_EQ(m.hwnd, nullptr);
  ASSERT_EQ(GetMessageW(&m, nullptr, 0, 0), 1);
  EXPECT_EQ(m.message, static_cast<UINT>(WM_TIMER));
  EXPECT_EQ(m.wParam, 9u);
  EXPECT_EQ(m.hwnd, win.hwnd);
  // The sender is blocked until this thread retrieves, so joining it before the first GetMessageW
  // would hang.
  sender.join();
  EXPECT_EQ(sendResult, 0);
  KillTimer(win.hwnd, 9);
}

TEST(WinMsgRetrieval, WindowAndRangeFilters) {
  TWin w1, w2;
  // A filter of -1 selects messages posted without a window, whereas a null filter accepts those
  // and the messages of the thread's windows.
  const HWND threadOnly = reinterpret_cast<HWND>(-1);
  struct Case {
    const char* what;
    HWND filter;
    // Both bounds are inclusive, and 0 for both means no range at all.
    UINT lo, hi;
    bool found;
    HWND hwnd;
    UINT msg;
  } cases[] = {
      {"everything", nullptr, 0, 0, true, nullptr, 0x500},
      {"first window", w1.hwnd, 0, 0, true, w1.hwnd, 0x401},
      {"second window", w2.hwnd, 0, 0, true, w2.hwnd, 0x402},
      {"thread messages only", threadOnly, 0, 0, true, nullptr, 0x500},
      {"range", nullptr, 0x402, 0x402, true, w2.hwnd, 0x402},
      {"window and range", w1.hwnd, 0x501, 0x700, true, w1.hwnd, 0x600},
      {"nothing in range", w2.hwnd, 0x600, 0x600, false, nullptr, 0},
      {"thread messages out of range", threadOnly, 0x401, 0x4FF, false, nullptr, 0},
  };
  // The posting order decides the expected results, since a filter yields its earliest match. For
  // the first window with range 0x501 to 0x700, 0x401 is skipped and 0x600 is found.
  ASSERT_TRUE(PostMessageW(nullptr, 0x500, 0, 0));
  ASSERT_TRUE(PostMessageW(w1.hwnd, 0x401, 0, 0));
  ASSERT_TRUE(PostMessageW(w2.hwnd, 0x402, 0, 0));
  ASSERT_TRUE(PostMessageW(w1.hwnd, 0x600, 0, 0));
  for (auto& c : cases) {
    MSG m{};
    // Looking without removing gives every case the same four messages, so the cases do not depend
    // on their order.
    ASSERT_EQ(PeekMessageW(&m, c.filter, c.lo, c.hi, PM_NOREMOVE) != 0, c.found) << c.what;
    if (!c.found) continue;
    EXPECT_EQ(m.hwnd, c.hwnd) << c.what;
    EXPECT_EQ(m.message, c.msg) << c.what;
  }
  // PM_NOREMOVE left all four; PM_REMOVE takes them in order.
  std::vector<UINT> order;
  MSG m;
  while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) order.push_back(m.message);
  EXPECT_EQ(order, (std::vector<UINT>{0x500, 0x401, 0x402, 0x600}));
}

TEST(WinMsgRetrieval, GetMessageErrorsAndQuit) {
  TWin destroyed;
  HWND gone = destroyed.hwnd;
  DestroyWindow(gone);
  HWND foreign = nullptr;
  TEvent made, done;
  // The thread stays alive until the error cases are done. If it ended earlier, its window would
  // be destroyed and the third case would only repeat the second.
  std::thread owner([&] {
    TWin w;
    foreign = w.hwnd;
    made.Set();
    done.Wait();
  });
  ASSERT_TRUE(made.Wait());
  struct Case {
    const char* what;
    HWND filter;
  } cases[] = {
      {"unknown window", reinterpret_cast<HWND>(0x12345)},
      {"destroyed window", gone},
      {"window of another thread", foreign},
  };
  MSG m;
  for (auto& c : cases) {
    // GetMessageW has a separate value, -1, for an invalid filter. PeekMessageW returns 0, the
    // same as for an empty queue.
    EXPECT_EQ(GetMessageW(&m, c.filter, 0, 0), -1) << c.what;
    EXPECT_EQ(PeekMessageW(&m, c.filter, 0, 0, PM_REMOVE), 0) << c.what;
  }
  EXPECT_EQ(GetMessageW(nullptr, nullptr, 0, 0), -1);
  EXPECT_EQ(PeekMessageW(nullptr, nullptr, 0, 0, PM_REMOVE), 0);
  done.Set();
  owner.join();

  PostQuitMessage(3);
  // PM_NOREMOVE leaves the quit request set, so the GetMessageW below still finds it; that
  // retrieval then clears it.
  ASSERT_TRUE(PeekMessageW(&m, nullptr, 0, 0, PM_NOREMOVE));
  EXPECT_EQ(m.message, static_cast<UINT>(WM_QUIT));
  EXPECT_EQ(GetMessageW(&m, nullptr, 0, 0), 0);
  EXPECT_EQ(m.wParam, 3u);
  EXPECT_FALSE(PeekMessageW(&m, nullptr, 0, 0, PM_NOREMOVE)) << "the quit flag goes with its retrieval";

  // The message range does not hold back WM_QUIT; a window filter does.
  TWin win;
  PostQuitMessage(4);
  EXPECT_FALSE(PeekMessageW(&m, win.hwnd, 0, 0, PM_NOREMOVE));
  // WM_QUIT lies below WM_USER and so outside this range, yet it is returned. The same holds for
  // the WM_TIMER range in the retrieval that follows.
  ASSERT_TRUE(PeekMessageW(&m, nullptr, WM_USER, WM_USER, PM_NOREMOVE));
  EXPECT_EQ(m.message, static_cast<UINT>(WM_QUIT));
  EXPECT_EQ(GetMessageW(&m, nullptr, WM_TIMER, WM_TIMER), 0);
  EXPECT_EQ(m.wParam, 4u);
}

// ---------------------------------------------------------------- timers

TEST(WinMsgTimers, TimerWakesGetMessage) {
  TWin win;
  ASSERT_TRUE(SetTimer(win.hwnd, 42, 10, nullptr));
  MSG m;
  // Nothing else is queued, so the call has to sleep and be woken by the timer itself.
  ASSERT_EQ(GetMessageW(&m, nullptr, 0, 0), 1);
  EXPECT_EQ(m.message, static_cast<UINT>(WM_TIMER));
  EXPECT_EQ(m.wParam, 42u);
  EXPECT_EQ(m.hwnd, win.hwnd);
  EXPECT_TRUE(KillTimer(win.hwnd, 42));
  // The first call removed the timer, so there is nothing left to kill.
  EXPECT_FALSE(KillTimer(win.hwnd, 42));
}

TEST(WinMsgTimers, OneMessagePerDueTimer) {
  TWin win;
  ASSERT_TRUE(SetTimer(win.hwnd, 1, 10, nullptr));
  ASSERT_TRUE(SetTimer(win.hwnd, 2, 10, nullptr));
  // The time is taken after both timers were set and adds 11 ms to their 10 ms period, so both are
  // due once it has passed.
  auto bothDue = std::chrono::steady_clock::now() + 11ms;
  ASSERT_TRUE(WaitUntil([&] { return std::chrono::steady_clock::now() > bothDue; }));
  MSG m;
  // Repeated looks must keep showing timer 1 and must not queue another message for it each time.
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(PeekMessageW(&m, nullptr, 0, 0, PM_NOREMOVE));
    EXPECT_EQ(m.wParam, 1u) << "looking does not pile timer messages up";
  }
  ASSERT_TRUE(PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE));
  EXPECT_EQ(m.wParam, 1u);
  // Timer 1 may be due again by now, but timer 2 has not been served yet and must come first.
  ASSERT_TRUE(PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE));
  EXPECT_EQ(m.wParam, 2u) << "each due timer once before any repeats";
  KillTimer(win.hwnd, 1);
  KillTimer(win.hwnd, 2);
}

TEST(WinMsgTimers, KillAndReplaceDropThePendingMessage) {
  TWin win;
  MSG m;
  // The cases share one window and run in order, so the one that destroys the window has to stay
  // last.
  struct Case {
    const char* what;
    std::function<void()> act;
  } cases[] = {
      {"KillTimer", [&] { EXPECT_TRUE(KillTimer(win.hwnd, 7)); }},
      {"SetTimer again", [&] { EXPECT_TRUE(SetTimer(win.hwnd, 7, 600000, nullptr)); }},
      {"window destroyed", [&] { DestroyWindow(win.hwnd); }},
  };
  for (auto& c : cases) {
    ASSERT_TRUE(SetTimer(win.hwnd, 7, 10, nullptr)) << c.what;
    ASSERT_EQ(MsgWaitForMultipleObjects(0, nullptr, 0, 60000, QS_TIMER), WAIT_OBJECT_0) << c.what;
    // This look confirms that a timer message is available, which gives the action below something
    // to drop.
    ASSERT_TRUE(PeekMessageW(&m, nullptr, WM_TIMER, WM_TIMER, PM_NOREMOVE)) << c.what;
    c.act();
    EXPECT_FALSE(PeekMessageW(&m, nullptr, 0, 0, PM_NOREMOVE)) << c.what;
  }
}

TEST(WinMsgTimers, TimersNeedAWindowOfTheCallingThread) {
  TWin win;
  EXPECT_FALSE(SetTimer(nullptr, 1, 10, nullptr));
  EXPECT_FALSE(SetTimer(reinterpret_cast<HWND>(0x12345), 1, 10, nullptr));
  // Both start at 1, so the checks fail unless the other thread really stored a 0.
  BOOL set = 1, killed = 1;
  // The ten-minute timer is there for the other thread to try to kill. The KillTimer at the end
  // succeeds only if that attempt left it alone.
  ASSERT_TRUE(SetTimer(win.hwnd, 3, 600000, nullptr));
  std::thread t([&] {
    set = static_cast<BOOL>(SetTimer(win.hwnd, 1, 10, nullptr));
    killed = KillTimer(win.hwnd, 3);
  });
  t.join();
  EXPECT_FALSE(set);
  EXPECT_FALSE(killed);
  EXPECT_TRUE(KillTimer(win.hwnd, 3));
}

// ---------------------------------------------------------------- waiting

TEST(WinMsgWait, MsgWaitForMultipleObjects) {
  TLog log;
  TWin win;
  HANDLE dummy = nullptr;
  // A nonzero handle count is refused at once, since the call waits for messages only.
  EXPECT_EQ(MsgWaitForMultipleObjects(1, &dummy, 0, 0, QS_ALLINPUT), WAIT_FAILED);
  EXPECT_EQ(MsgWaitForMultipleObjects(0, nullptr, 0, 0, QS_ALLINPUT), WAIT_TIMEOUT);
  EXPECT_EQ(MsgWaitForMultipleObjects(0, nullptr, 0, 20, QS_ALLINPUT), WAIT_TIMEOUT);
  PostMessageW(win.hwnd, kMsgA, 0, 0);
  EXPECT_EQ(MsgWaitForMultipleObjects(0, nullptr, 0, 0, QS_TIMER), WAIT_TIMEOUT) << "mask without posted";
  // The posted message is still queued because the wait with the timer mask did not consume it, so
  // this endless wait returns immediately.
  EXPECT_EQ(MsgWaitForMultipleObjects(0, nullptr, 0, INFINITE, QS_ALLINPUT), WAIT_OBJECT_0);
  DrainQueue();
  PostQuitMessage(0);
  EXPECT_EQ(MsgWaitForMultipleObjects(0, nullptr, 0, INFINITE, QS_ALLINPUT), WAIT_OBJECT_0);
  DrainQueue();

  // A post from another thread wakes an endless wait; a sent message runs inside it.
  win.handler = [&](HWND h, UINT m, WPARAM w, LPARAM l) -> LRESULT {
    if (m == kMsgB) log.Add(m);
    return DefWindowProcW(h, m, w, l);
  };
  std::thread t([&] {
    // The send returns only after the main thread has run the handler inside its wait, so the post
    // always comes second.
    SendMessageW(win.hwnd, kMsgB, 0, 0);
    PostMessageW(win.hwnd, kMsgC, 0, 0);
  });
  // Returns once for the delivered message and once for the post, or once for both.
  for (int i = 0; i < 2 && !(GetQueueStatus(QS_POSTMESSAGE) >> 16); ++i)
    EXPECT_EQ(MsgWaitForMultipleObjects(0, nullptr, 0, INFINITE, QS_ALLINPUT), WAIT_OBJECT_0);
  // Joining has to follow the waits, because the other thread cannot finish its send until this
  // one delivers it.
  t.join();
  EXPECT_EQ(log.Take(), std::vector<UINT>{kMsgB});
  MSG m;
  ASSERT_TRUE(PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE));
  EXPECT_EQ(m.message, kMsgC);
}

// ---------------------------------------------------------------- sending

// Where the owner is when another thread's sent message reaches it.
enum class OwnerWait { GetMessage, PeekMessage, MsgWait, SendMessage };

std::string WaitName(const ::testing::TestParamInfo<OwnerWait>& info) {
  static const char* const names[] = {"GetMessage", "PeekMessage", "MsgWait", "SendMessage"};
  // The enum value indexes the array, so both lists must keep the same order. The names become
  // part of the test names, which allow only letters, digits and underscores.
  return names[static_cast<int>(info.param)];
}

class WinMsgSendDelivery : public ::testing::TestWithParam<OwnerWait> {};

TEST_P(WinMsgSendDelivery, RunsOnTheOwnerInsideItsWait) {
  const OwnerWait how = GetParam();
  // The window threads write these plain variables before they set their event, and the other
  // threads read them only after waiting on it.
  HWND target = nullptr, third = nullptr;
  DWORD ownerTid = 0;
  std::atomic<DWORD> ranOn{0};
  TEvent ready, ran, thirdReady, ownerDone;
  std::thread thirdThread;
  if (how == OwnerWait::SendMessage) {
    // The owner waits in its own SendMessageW to this thread, whose handler waits until the
    // owner has run the message of the sender.
    thirdThread = std::thread([&] {
      TWin w([&](HWND h, UINT m, WPARAM wp, LPARAM lp) -> LRESULT {
        if (m == kMsgB) {
          // Holding the reply until the owner has run the sender's message means the owner's own
          // send cannot complete without delivering it first.
          EXPECT_TRUE(ran.Wait());
          return 3;
        }
        return DefWindowProcW(h, m, wp, lp);
      });
      third = w.hwnd;
      thirdReady.Set();
      MSG msg;
      while (GetMessageW(&msg, nullptr, 0, 0) > 0) DispatchMessageW(&msg);
    });
    // The owner uses the third window's handle, so the handle must be set before the owner starts.
    ASSERT_TRUE(thirdReady.Wait());
  }
  std::thread owner([&] {
    TWin w([&](HWND h, UINT m, WPARAM wp, LPARAM lp) -> LRESULT {
      if (m == kMsgA) {
        ranOn = GetCurrentThreadId();
        ran.Set();
        return 42;
      }
      return DefWindowProcW(h, m, wp, lp);
    });
    target = w.hwnd;
    ownerTid = GetCurrentThreadId();
    ready.Set();
    // The message is now pending while the owner has made no retrieval call, which gives the next
    // check its meaning: a pending message alone must not run the handler.
    EXPECT_TRUE(WaitSentPending());
    EXPECT_FALSE(ran.IsSet()) << "not delivered outside the owner's message calls";
    MSG msg;
    switch (how) {
      case OwnerWait::GetMessage:
        // Returns only for the posted message that the sender adds after its send returned.
        EXPECT_EQ(GetMessageW(&msg, nullptr, 0, 0), 1);
        EXPECT_EQ(msg.message, kMsgC);
        break;
      case OwnerWait::PeekMessage:
        // The sent message runs inside this call, yet the result is false because nothing was
        // posted that could be returned.
        EXPECT_FALSE(PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE));
        break;
      case OwnerWait::MsgWait:
        // The delivery itself ends the endless wait, although no message remains to be retrieved
        // afterwards.
        EXPECT_EQ(MsgWaitForMultipleObjects(0, nullptr, 0, INFINITE, QS_ALLINPUT), WAIT_OBJECT_0);
        break;
      case OwnerWait::SendMessage:
        // While this call blocks, the sender's message runs here and sets the event. The third
        // window's handler then returns 3, which ends the call.
        EXPECT_EQ(SendMessageW(third, kMsgB, 0, 0), 3);
        break;
    }
    EXPECT_TRUE(ran.IsSet());
    ownerDone.Set();
  });
  ASSERT_TRUE(ready.Wait());
  // The 42 returned by the handler on the owner's thread travels back to this one.
  EXPECT_EQ(SendMessageW(target, kMsgA, 0, 0), 42);
  EXPECT_EQ(ranOn.load(), ownerTid);
  // This post comes after the send has returned, so GetMessageW must have delivered the sent
  // message and kept waiting. Without the post, the owner would never leave that call.
  if (how == OwnerWait::GetMessage) PostMessageW(target, kMsgC, 0, 0);
  owner.join();
  if (thirdThread.joinable()) {
    // PostQuitMessage would address the calling thread's own queue. Posting WM_QUIT to the window
    // makes the other thread's GetMessageW return 0 and ends its loop.
    PostMessageW(third, WM_QUIT, 0, 0);
    thirdThread.join();
  }
}

INSTANTIATE_TEST_SUITE_P(Waits, WinMsgSendDelivery,
                         ::testing::Values(OwnerWait::GetMessage, OwnerWait::PeekMessage, OwnerWait::MsgWait,
                                           OwnerWait::SendMessage),
                         WaitName);

TEST(WinMsgSend, OwnerSendingToItselfCallsDirectly) {
  int depth = 0;
  TWin win([&](HWND h, UINT m, WPARAM w, LPARAM l) -> LRESULT {
    if (m == kMsgA) {
      ++depth;
      // The handler runs for w = 0, 1, 2 and 3. The innermost call returns 100 and each of the
      // three outer ones adds 1, giving 103 at depth 4.
      return w < 3 ? SendMessageW(h, kMsgA, w + 1, 0) + 1 : 100;
    }
    return DefWindowProcW(h, m, w, l);
  });
  EXPECT_EQ(SendMessageW(win.hwnd, kMsgA, 0, 0), 103);
  EXPECT_EQ(depth, 4);
}

TEST(WinMsgSend, NestedSendsAcrossTwoThreadsDoNotDeadlock) {
  // The worker hands a result to the host and waits; the host's handler hands the worker a
  // follow-up, which the worker runs while it waits; the worker's handler calls the host again.
  HWND workerWnd = nullptr, hostWnd = nullptr;
  DWORD workerTid = 0, hostTid = GetCurrentThreadId();
  std::vector<std::string> trace;  // only touched by whichever thread runs, one at a time
  TWin host([&](HWND h, UINT m, WPARAM w, LPARAM l) -> LRESULT {
    if (m == kMsgA) {
      EXPECT_EQ(GetCurrentThreadId(), hostTid);
      trace.push_back("host handles result " + std::to_string(w));
      // The host blocks here inside a handler, so it must keep accepting sent messages for the
      // worker's callback to arrive.
      return SendMessageW(workerWnd, kMsgB, w + 1, 0) + 1;
    }
    if (m == kMsgC) {
      trace.push_back("host handles callback " + std::to_string(w));
      return 1000;
    }
    return DefWindowProcW(h, m, w, l);
  });
  hostWnd = host.hwnd;
  TEvent ready;
  LRESULT workerGot = 0;
  std::atomic<bool> workerDone{false};
  std::thread worker([&] {
    TWin w([&](HWND h, UINT m, WPARAM wp, LPARAM lp) -> LRESULT {
      if (m == kMsgB) {
        EXPECT_EQ(GetCurrentThreadId(), workerTid);
        trace.push_back("worker handles follow-up " + std::to_string(wp));
        // With a first value of 1, the host sends 2 to the worker and the worker sends 3 back. The
        // results unwind as 1000, then 1010, then 1011.
        return SendMessageW(hostWnd, kMsgC, wp + 1, 0) + 10;
      }
      return DefWindowProcW(h, m, wp, lp);
    });
    workerWnd = w.hwnd;
    // Both the handle and the thread id are set before the event, since the handlers read them as
    // soon as messages flow.
    workerTid = GetCurrentThreadId();
    ready.Set();
    workerGot = SendMessageW(hostWnd, kMsgA, 1, 0);
    // The flag is set before the wake-up post. In the other order the host could wake, see it
    // still false and wait again with nothing left to wake it.
    workerDone = true;
    PostMessageW(hostWnd, WM_NULL, 0, 0);  // wakes the host
  });
  ASSERT_TRUE(ready.Wait());
  while (!workerDone) MsgWaitForMultipleObjects(0, nullptr, 0, INFINITE, QS_ALLINPUT);
  worker.join();
  // The wait does not remove posted messages, so the waking WM_NULL may still be queued and would
  // reach a later test on this thread.
  DrainQueue();
  EXPECT_EQ(workerGot, 1011);
  EXPECT_EQ(trace, (std::vector<std::string>{"host handles result 1", "worker handles follow-up 2",
                                             "host handles callback 3"}));
}

TEST(WinMsgSend, UnknownAndDestroyedWindowsAnswerZeroAtOnce) {
  int calls = 0;
  TWin win([&](HWND h, UINT m, WPARAM w, LPARAM l) -> LRESULT {
    if (m == kMsgA) return ++calls;
    return DefWindowProcW(h, m, w, l);
  });
  HWND gone = win.hwnd;
  DestroyWindow(gone);
  // The three targets are no window, a handle that belongs to no window and a handle whose window
  // has been destroyed.
  for (HWND target : {static_cast<HWND>(nullptr), reinterpret_cast<HWND>(0x12345), gone}) {
    EXPECT_EQ(SendMessageW(target, kMsgA, 0, 0), 0);
    LRESULT fromOther = -1;
    // This thread does not pump while it joins, so a send that waited for an owner would hang
    // here.
    std::thread t([&] { fromOther = SendMessageW(target, kMsgA, 0, 0); });
    t.join();
    EXPECT_EQ(fromOther, 0);
    // Posting to a null window addresses the calling thread's queue and is no error, so that
    // target is left out.
    if (target) {
      EXPECT_FALSE(PostMessageW(target, kMsgA, 0, 0));
    }
  }
  EXPECT_EQ(calls, 0);
}

TEST(WinMsgSend, DestroyingAWindowReleasesItsWaitingSender) {
  bool handled = false;
  TWin win([&](HWND h, UINT m, WPARAM w, LPARAM l) -> LRESULT {
    if (m == kMsgA) handled = true;
    return DefWindowProcW(h, m, w, l);
  });
  LRESULT got = -1;
  std::thread t([&] { got = SendMessageW(win.hwnd, kMsgA, 0, 0); });
  // The destruction has to find the message already waiting. Otherwise the sender might meet a
  // window that is gone and never block.
  ASSERT_TRUE(WaitSentPending());
  // Destroying the window drops the pending message without running its handler and answers the
  // sender with 0.
  DestroyWindow(win.hwnd);
  t.join();
  EXPECT_EQ(got, 0);
  EXPECT_FALSE(handled);
  // Neither the withdrawn message nor a record of its arrival may remain in the queue status.
  EXPECT_EQ(GetQueueStatus(QS_ALLINPUT), 0u);
}

TEST(WinMsgSend, EndingThreadDestroysItsWindowsAndReleasesSenders) {
  HWND w1 = nullptr, w2 = nullptr;
  DWORD tid = 0;
  bool handled = false;
  // The handler lives outside the owner thread because the windows keep its address and still
  // receive messages while that thread ends.
  Handler h = [&](HWND hw, UINT m, WPARAM w, LPARAM l) -> LRESULT {
    if (m == kMsgA) handled = true;
    return DefWindowProcW(hw, m, w, l);
  };
  TEvent ready;
  std::thread owner([&] {
    RegisterTestClass();
    w1 = MakeWindow(&h);
    w2 = MakeWindow(&h);
    // The timer and the posted message are left in place on purpose, so the thread ends with work
    // of several kinds outstanding.
    SetTimer(w1, 1, 10, nullptr);
    PostMessageW(w2, kMsgB, 0, 0);
    tid = GetCurrentThreadId();
    ready.Set();
    // The thread may end only once the main thread's send is blocked on it. Ending sooner would
    // test a send to a window already gone.
    EXPECT_TRUE(WaitSentPending());
    // Ends without destroying its windows or pumping.
  });
  ASSERT_TRUE(ready.Wait());
  // This must precede the send, which lets the owner thread finish; afterwards the same call is
  // expected to fail.
  EXPECT_TRUE(PostThreadMessageW(tid, kMsgC, 0, 0));
  LRESULT got = SendMessageW(w1, kMsgA, 0, 0);
  owner.join();
  EXPECT_EQ(got, 0);
  EXPECT_FALSE(handled);
  EXPECT_FALSE(IsWindow(w1));
  EXPECT_FALSE(IsWindow(w2));
  EXPECT_FALSE(PostMessageW(w2, kMsgB, 0, 0));
  EXPECT_FALSE(PostThreadMessageW(tid, kMsgC, 0, 0));
  EXPECT_EQ(SendMessageW(w2, kMsgA, 0, 0), 0);
}

TEST(WinMsgSend, PostedMessagesOfADestroyedWindowAreDropped) {
  TWin keep;
  {
    TWin drop;
    // The queue holds A, B, C in that order when the inner object is destroyed. Its A and C go,
    // and B must survive although it sits between them.
    PostMessageW(drop.hwnd, kMsgA, 0, 0);
    PostMessageW(keep.hwnd, kMsgB, 0, 0);
    PostMessageW(drop.hwnd, kMsgC, 0, 0);
  }
  MSG m;
  ASSERT_TRUE(PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE));
  EXPECT_EQ(m.message, kMsgB);
  EXPECT_FALSE(PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE));
}

TEST(WinMsgSend, ExceptionInAWindowProcedureReleasesTheSender) {
  TWin win([&](HWND h, UINT m, WPARAM w, LPARAM l) -> LRESULT {
    if (m == kMsgA) throw std::runtime_error("handler failed");
    if (m == kMsgB) return 7;
    return DefWindowProcW(h, m, w, l);
  });
  LRESULT first = -1, second = -1;
  std::thread t([&] {
    first = SendMessageW(win.hwnd, kMsgA, 0, 0);
    // A second send on the same window shows that delivery still works after the failed one.
    second = SendMessageW(win.hwnd, kMsgB, 0, 0);
  });
  MSG m;
  ASSERT_TRUE(WaitSentPending());
  // The exception leaves through the retrieval call on the owner's thread. The sender does not see
  // it and gets 0 as its result.
  EXPECT_THROW(PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE), std::runtime_error);
  // The second send starts only after the first has been answered, so it needs its own wait before
  // the next look.
  ASSERT_TRUE(WaitSentPending());
  EXPECT_FALSE(PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE));
  t.join();
  EXPECT_EQ(first, 0);
  EXPECT_EQ(second, 7);
}

TEST(WinMsgSend, ExceptionWhileWaitingWithdrawsTheWaitingMessage) {
  // The main thread waits in SendMessageW to B; a message from C that the main thread runs
  // meanwhile raises. The main thread's message must not reach B after the send has gone.
  TWin mine([&](HWND h, UINT m, WPARAM w, LPARAM l) -> LRESULT {
    if (m == kMsgA) throw std::runtime_error("handler failed");
    return DefWindowProcW(h, m, w, l);
  });
  HWND theirs = nullptr;
  std::atomic<bool> theirsRan{false};
  TEvent bReady, pendingAtB, mainDone;
  std::thread b([&] {
    TWin w([&](HWND h, UINT m, WPARAM wp, LPARAM lp) -> LRESULT {
      if (m == kMsgB) theirsRan = true;
      return DefWindowProcW(h, m, wp, lp);
    });
    theirs = w.hwnd;
    bReady.Set();
    // The events fix the order: the main thread's message is pending at B, then C sends, the main
    // thread's wait runs C's message and raises, and only then does B look at its queue.
    EXPECT_TRUE(WaitSentPending());
    pendingAtB.Set();
    // B makes no message calls until the main thread has left its send; an earlier one would
    // deliver the message that has to be withdrawn.
    EXPECT_TRUE(mainDone.Wait());
    MSG msg;
    EXPECT_FALSE(PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE));
  });
  LRESULT cGot = -1;
  std::thread c([&] {
    EXPECT_TRUE(pendingAtB.Wait());
    cGot = SendMessageW(mine.hwnd, kMsgA, 0, 0);
  });
  ASSERT_TRUE(bReady.Wait());
  // The exception comes from this thread's own handler for C's message, run inside the wait, and
  // not from the window addressed here.
  EXPECT_THROW(SendMessageW(theirs, kMsgB, 0, 0), std::runtime_error);
  mainDone.Set();
  c.join();
  b.join();
  // C's send is released with 0 although its handler raised, which also lets the join above
  // complete.
  EXPECT_EQ(cGot, 0);
  EXPECT_FALSE(theirsRan);
}

TEST(WinMsgSend, ManyThreadsSendAndPostWithoutLossOrReordering) {
  constexpr int kThreads = 4;
  constexpr int kEach = 1500;
  // Starting at -1 makes 0 the first number expected from each poster.
  std::vector<int> lastPosted(kThreads, -1);
  // Only the owner's thread changes these counters, and they are read after it has been joined, so
  // they need no lock.
  int sends = 0, posts = 0, outOfOrder = 0;
  HWND target = nullptr;
  TEvent ready;
  std::thread owner([&] {
    TWin w([&](HWND h, UINT m, WPARAM wp, LPARAM lp) -> LRESULT {
      if (m == kMsgA) {
        ++sends;
        return static_cast<LRESULT>(wp) * 2;
      }
      if (m == kMsgB) {
        ++posts;
        // The second parameter carries the poster's index and the first its running number. Order
        // is checked per poster, since messages of different posters may interleave freely.
        int& last = lastPosted[static_cast<size_t>(lp)];
        if (static_cast<int>(wp) != last + 1) ++outOfOrder;
        last = static_cast<int>(wp);
        return 0;
      }
      return DefWindowProcW(h, m, wp, lp);
    });
    target = w.hwnd;
    ready.Set();
    MSG msg;
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) DispatchMessageW(&msg);
  });
  ASSERT_TRUE(ready.Wait());
  std::atomic<int> wrongResults{0};
  std::vector<std::thread> senders, posters;
  for (int t = 0; t < kThreads; ++t) {
    // Each sender adds its own index to the value, so results handed to the wrong thread tend to
    // show. For i = 10, sender 2 sends 12 and expects 24.
    senders.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i)
        if (SendMessageW(target, kMsgA, static_cast<WPARAM>(i + t), 0) != (i + t) * 2) ++wrongResults;
    });
    posters.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) PostMessageW(target, kMsgB, static_cast<WPARAM>(i), t);
    });
  }
  for (auto& s : senders) s.join();
  for (auto& p : posters) p.join();
  // All posters have finished, so this message lies behind their posts in the queue and the loop
  // handles those before it ends.
  PostMessageW(target, WM_QUIT, 0, 0);
  owner.join();
  EXPECT_EQ(wrongResults.load(), 0);
  // Four threads with 1500 messages each make 6000 sends and as many posts, and none may be
  // missing or doubled.
  EXPECT_EQ(sends, kThreads * kEach);
  EXPECT_EQ(posts, kThreads * kEach);
  EXPECT_EQ(outOfOrder, 0);
}

TEST(WinMsgSend, PostThreadMessageReachesTheThreadQueue) {
  DWORD tid = 0;
  TEvent ready;
  MSG got{};
  std::thread t([&] {
    MSG m;
    PeekMessageW(&m, nullptr, 0, 0, PM_NOREMOVE);  // creates the queue
    tid = GetCurrentThreadId();
    ready.Set();
    // The filter -1 accepts only messages without a window, which is the form PostThreadMessageW
    // produces.
    EXPECT_EQ(GetMessageW(&got, reinterpret_cast<HWND>(-1), 0, 0), 1);
  });
  ASSERT_TRUE(ready.Wait());
  EXPECT_TRUE(PostThreadMessageW(tid, kMsgA, 11, 22));
  t.join();
  EXPECT_EQ(got.hwnd, nullptr);
  EXPECT_EQ(got.message, kMsgA);
  EXPECT_EQ(got.wParam, 11u);
  EXPECT_EQ(got.lParam, 22);
  // A thread id without a message queue must be reported as a failure.
  EXPECT_FALSE(PostThreadMessageW(0xFFFFFFF0u, kMsgA, 0, 0));
}
