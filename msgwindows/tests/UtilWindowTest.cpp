// Hidden utility windows: class registration by the live windows, binding, results, pumping.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "../../platform/winmsg/tests/WinMsgTestSupport.h"
#include "ipcWinMsgAlocDealocWnd.h"

using namespace winmsgtest;

extern "C" {
// These come from a module with its own copy of the window unit, so its instance handle, window
// count and class are separate from the ones this test links.
HINSTANCE TestModuleInstance();
WNDPROC TestModuleWindowProc();
HWND TestModuleAllocate(void (*Code)(void*, TWindowMessage&), void* Self);
void TestModuleDeallocate(HWND Window);
int32_t TestModuleCount();
}

namespace {

// Lies in the user range, where DefWindowProcW returns 0, so a non-zero result can only come from
// the bound method.
constexpr UINT kMsg = WM_USER + 5;

// Stands in for the bound object and logs what reaches it. The lock is needed because some tests
// run the window on another thread; the three settings are plain fields, set while no message is
// being handled.
struct TRecorder {
  std::mutex mu;
  std::vector<UINT> msgs;
  std::vector<DWORD> threads;
  LRESULT result = 0;
  bool setResult = false;
  bool throwOn = false;

  // Records before it throws, so a failing message is logged as well. Without setResult the result
  // keeps the 0 that UtilWindowProc put there.
  static void Method(void* Self, TWindowMessage& Msg) {
    auto* r = static_cast<TRecorder*>(Self);
    {
      std::lock_guard<std::mutex> g(r->mu);
      r->msgs.push_back(Msg.Msg);
      r->threads.push_back(GetCurrentThreadId());
    }
    if (r->throwOn && Msg.Msg == kMsg) throw std::runtime_error("handler failed");
    if (r->setResult) Msg.Result = r->result;
  }
  TUtilWindowMethod Bound() { return TUtilWindowMethod{&Method, this}; }
  // Returns the messages logged since the last call and empties both logs, so successive checks
  // don't see each other's messages.
  std::vector<UINT> Take() {
    std::lock_guard<std::mutex> g(mu);
    threads.clear();
    return std::exchange(msgs, {});
  }
};

// Looks the class up under one module's instance handle; the same name registered by another
// module does not count.
bool ClassRegistered(HINSTANCE instance = UtilWindowInstance()) {
  WNDCLASSW wc{};
  return GetClassInfoW(instance, UtilWindowClassName, &wc) != 0;
}

// Behaves like a plain window, but its address differs from UtilWindowProc, and that address is
// what the registration code compares.
LRESULT CALLBACK ForeignProc(HWND h, UINT m, WPARAM w, LPARAM l) { return DefWindowProcW(h, m, w, l); }

// The count and the class are shared by the whole process, so each test must start and end with
// neither; a window left behind would disturb the tests after it.
class UtilWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(UtilWindowCount(), 0);
    ASSERT_FALSE(ClassRegistered());
  }
  void TearDown() override {
    EXPECT_EQ(UtilWindowCount(), 0);
    EXPECT_FALSE(ClassRegistered());
  }
};

}  // namespace

TEST_F(UtilWindow, ClassComesAndGoesWithTheLiveWindows) {
  TRecorder r;
  HWND a = AllocateUtilWindow(r.Bound());
  ASSERT_NE(a, nullptr);
  EXPECT_TRUE(ClassRegistered()) << "the first window registers the class";
  EXPECT_EQ(UtilWindowCount(), 1);
  DeallocateUtilWindow(a);
  EXPECT_FALSE(IsWindow(a));
  EXPECT_FALSE(ClassRegistered()) << "destroying the only window unregisters it";
  EXPECT_EQ(UtilWindowCount(), 0);

  HWND b = AllocateUtilWindow(r.Bound());
  ASSERT_NE(b, nullptr) << "registered again";
  // The class is already registered with UtilWindowProc here, so this allocation reuses it and
  // only the count rises, from 1 to 2.
  HWND c = AllocateUtilWindow(r.Bound());
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(UtilWindowCount(), 2);
  DeallocateUtilWindow(b);
  EXPECT_TRUE(ClassRegistered()) << "one of two destroyed";
  EXPECT_TRUE(IsWindow(c));
  DeallocateUtilWindow(c);
  EXPECT_FALSE(ClassRegistered());
}

TEST_F(UtilWindow, WindowIsHiddenTopLevelOfTheModule) {
  TRecorder r;
  HWND w = AllocateUtilWindow(r.Bound());
  ASSERT_NE(w, nullptr);
  WNDCLASSW wc{};
  ASSERT_TRUE(GetClassInfoW(UtilWindowInstance(), UtilWindowClassName, &wc));
  EXPECT_EQ(wc.lpfnWndProc, &UtilWindowProc);
  EXPECT_EQ(wc.style, 0u);
  EXPECT_EQ(wc.cbClsExtra, 0);
  EXPECT_EQ(wc.cbWndExtra, UtilWindowExtraBytes);
  // The slots hold the raw code and object addresses; UtilWindowProc reads both back for each
  // message.
  EXPECT_EQ(GetWindowLongPtrW(w, UtilWindowCodeOffset), reinterpret_cast<LONG_PTR>(&TRecorder::Method));
  EXPECT_EQ(GetWindowLongPtrW(w, UtilWindowSelfOffset), reinterpret_cast<LONG_PTR>(&r));
  EXPECT_EQ(GetWindowThreadProcessId(w, nullptr), GetCurrentThreadId());
  DeallocateUtilWindow(w);
}

// A class of the same name with another procedure and no live windows can be unregistered, so the
// allocation removes it and registers its own. The foreign class reserves no extra bytes, so it
// would have no room for the two slots.
TEST_F(UtilWindow, ForeignRegistrationIsReplaced) {
  WNDCLASSW foreign{};
  foreign.lpfnWndProc = ForeignProc;
  foreign.hInstance = UtilWindowInstance();
  foreign.lpszClassName = UtilWindowClassName;
  ASSERT_NE(RegisterClassW(&foreign), 0);
  TRecorder r;
  HWND w = AllocateUtilWindow(r.Bound());
  ASSERT_NE(w, nullptr);
  WNDCLASSW wc{};
  ASSERT_TRUE(GetClassInfoW(UtilWindowInstance(), UtilWindowClassName, &wc));
  EXPECT_EQ(wc.lpfnWndProc, &UtilWindowProc);
  EXPECT_EQ(wc.cbWndExtra, UtilWindowExtraBytes);
  // Sending to a window of the calling thread runs its procedure directly, so no pumping is needed
  // before the check.
  SendMessageW(w, kMsg, 0, 0);
  EXPECT_EQ(r.Take(), std::vector<UINT>{kMsg}) << "the new window runs UtilWindowProc";
  DeallocateUtilWindow(w);
}

TEST_F(UtilWindow, ForeignClassThatCannotGoFailsTheAllocation) {
  // A foreign class with a live window cannot be unregistered, so registering anew fails.
  WNDCLASSW foreign{};
  foreign.lpfnWndProc = ForeignProc;
  foreign.hInstance = UtilWindowInstance();
  foreign.lpszClassName = UtilWindowClassName;
  ASSERT_NE(RegisterClassW(&foreign), 0);
  HWND blocker = CreateWindowExW(0, UtilWindowClassName, VK_WTEXT(""), 0, 0, 0, 0, 0, VK_HIDDEN_WINDOW_PARENT, nullptr,
                                 UtilWindowInstance(), nullptr);
  ASSERT_NE(blocker, nullptr);
  TRecorder r;
  EXPECT_EQ(AllocateUtilWindow(r.Bound()), nullptr);
  // The failed call returned early while holding the lock; this second call could not get past a
  // lock that was still held.
  EXPECT_EQ(AllocateUtilWindow(r.Bound()), nullptr) << "the lock was left";
  EXPECT_EQ(UtilWindowCount(), 0);
  // The foreign class is still registered after this, but with no window left it can be
  // unregistered and the next allocation succeeds.
  DestroyWindow(blocker);
  HWND w = AllocateUtilWindow(r.Bound());
  EXPECT_NE(w, nullptr);
  DeallocateUtilWindow(w);
}

TEST_F(UtilWindow, DefWindowProcBeforeBindingAndForMessageZero) {
  TRecorder r;
  HWND w = AllocateUtilWindow(r.Bound());
  ASSERT_NE(w, nullptr);
  EXPECT_TRUE(r.Take().empty()) << "creation messages arrive before the method is bound";
  struct Case {
    const char* what;
    bool bound;
    UINT msg;
    bool setResult;
    LRESULT expect;
    bool called;
  } cases[] = {
      {"unbound WM_NCCREATE", false, WM_NCCREATE, true, 1, false},  // DefWindowProcW gives TRUE
      {"unbound user message", false, kMsg, true, 0, false},
      {"bound message 0", true, 0, true, 0, false},
      {"bound WM_NCCREATE", true, WM_NCCREATE, true, 9, true},
      {"bound, result set", true, kMsg, true, 9, true},
      {"bound, result left alone", true, kMsg, false, 0, true},
  };
  // DefWindowProcW answers WM_NCCREATE with TRUE only when it carries the creation data (user32).
  CREATESTRUCTW create{};
  create.lpszName = VK_WTEXT("");
  create.lpszClass = UtilWindowClassName;
  for (auto& c : cases) {
    // A null code slot puts the window back in its unbound state without creating a new one.
    SetWindowLongPtrW(w, UtilWindowCodeOffset, c.bound ? reinterpret_cast<LONG_PTR>(&TRecorder::Method) : 0);
    r.setResult = c.setResult;
    // 9 differs from both default answers, 1 for WM_NCCREATE and 0 for the others, so the returned
    // value shows who handled the message.
    r.result = 9;
    const LPARAM data = c.msg == WM_NCCREATE ? reinterpret_cast<LPARAM>(&create) : 0;
    EXPECT_EQ(SendMessageW(w, c.msg, 0, data), c.expect) << c.what;
    EXPECT_EQ(r.Take().size(), c.called ? 1u : 0u) << c.what;
  }
  // Binds again whatever the last case left, so that the two messages sent during destruction are
  // recorded.
  SetWindowLongPtrW(w, UtilWindowCodeOffset, reinterpret_cast<LONG_PTR>(&TRecorder::Method));
  DeallocateUtilWindow(w);
  EXPECT_EQ(r.Take(), (std::vector<UINT>{WM_DESTROY, WM_NCDESTROY}));
}

TEST_F(UtilWindow, DeallocatingHandleZeroChangesNothing) {
  TRecorder r;
  HWND w = AllocateUtilWindow(r.Bound());
  // Must return before the count is touched; otherwise the one live window would be counted as 0.
  DeallocateUtilWindow(nullptr);
  EXPECT_EQ(UtilWindowCount(), 1);
  EXPECT_TRUE(ClassRegistered());
  EXPECT_TRUE(IsWindow(w));
  DeallocateUtilWindow(w);
  // With no window left, a missing null check would take the count to -1.
  DeallocateUtilWindow(nullptr);
  EXPECT_EQ(UtilWindowCount(), 0);
}

TEST_F(UtilWindow, PumpStopsAfterQuitAndReturnsAtOnceWhenEmpty) {
  PumpUtilMessages();
  TRecorder r;
  HWND w = AllocateUtilWindow(r.Bound());
  PostMessageW(w, kMsg, 1, 0);
  // Puts the quit message between two window messages: the pump should dispatch the first, take
  // the quit and leave the third.
  PostThreadMessageW(GetCurrentThreadId(), WM_QUIT, 0, 0);
  PostMessageW(w, kMsg + 1, 2, 0);
  PumpUtilMessages();
  EXPECT_EQ(r.Take(), std::vector<UINT>{kMsg});
  MSG m;
  ASSERT_TRUE(PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) << "the later message stays queued";
  EXPECT_EQ(m.message, kMsg + 1);
  EXPECT_FALSE(PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE));
  DeallocateUtilWindow(w);
}

TEST_F(UtilWindow, MessagesRunOnTheOwningThread) {
  TRecorder r;
  HWND w = nullptr;
  DWORD ownerTid = 0;
  TEvent ready, posted;
  std::thread owner([&] {
    // The handle and the thread id are written before the event is set, and the test thread reads
    // them only after waiting for it.
    w = AllocateUtilWindow(r.Bound());
    ownerTid = GetCurrentThreadId();
    ready.Set();
    MSG m;
    while (GetMessageW(&m, nullptr, 0, 0) > 0) DispatchMessageW(&m);
    DeallocateUtilWindow(w);
  });
  ASSERT_TRUE(ready.Wait());
  PostMessageW(w, kMsg, 0, 0);
  SendMessageW(w, kMsg + 1, 0, 0);
  // GetMessageW returns 0 for WM_QUIT, so the loop ends without dispatching it and the owner goes
  // on to destroy the window. It is posted after kMsg, so that message is handled first.
  PostMessageW(w, WM_QUIT, 0, 0);
  owner.join();
  std::lock_guard<std::mutex> g(r.mu);
  // The sent message may overtake the posted one: sent messages come first.
  ASSERT_EQ(r.msgs.size(), 4u);
  // Only the first two entries may come in either order; the destruction messages must stay last.
  std::sort(r.msgs.begin(), r.msgs.begin() + 2);
  EXPECT_EQ(r.msgs, (std::vector<UINT>{kMsg, kMsg + 1, WM_DESTROY, WM_NCDESTROY}));
  for (DWORD t : r.threads) EXPECT_EQ(t, ownerTid);
}

TEST_F(UtilWindow, ExceptionsStopAtTheWindowProcedure) {
  TRecorder r;
  r.throwOn = true;
  HWND w = nullptr;
  TEvent ready;
  // Would become true if an exception passed through DispatchMessageW into the owner's loop.
  std::atomic<bool> loopThrew{false};
  std::thread owner([&] {
    w = AllocateUtilWindow(r.Bound());
    ready.Set();
    MSG m;
    try {
      while (GetMessageW(&m, nullptr, 0, 0) > 0) DispatchMessageW(&m);
    } catch (...) {
      loopThrew = true;
    }
    // Runs after the loop has ended, when the procedure is called directly on this thread and
    // still turns the exception into 0.
    EXPECT_EQ(SendMessageW(w, kMsg, 0, 0), 0) << "same thread too";
    DeallocateUtilWindow(w);
  });
  ASSERT_TRUE(ready.Wait());
  // With 5 configured, a 0 from kMsg shows the failure result, and a 5 from kMsg + 1 shows that
  // normal handling still works.
  r.setResult = true;
  r.result = 5;
  EXPECT_EQ(SendMessageW(w, kMsg, 0, 0), 0);
  // A posted message has no waiting sender, so its exception is raised beneath the owner's
  // DispatchMessageW, the case loopThrew watches.
  PostMessageW(w, kMsg, 0, 0);
  EXPECT_EQ(SendMessageW(w, kMsg + 1, 0, 0), 5) << "the owner's loop goes on";
  PostMessageW(w, WM_QUIT, 0, 0);
  owner.join();
  EXPECT_FALSE(loopThrew);
}

TEST_F(UtilWindow, EachModuleRegistersItsOwnClass) {
  ASSERT_NE(UtilWindowInstance(), nullptr);
  ASSERT_NE(TestModuleInstance(), nullptr);
  ASSERT_NE(TestModuleInstance(), UtilWindowInstance());
  ASSERT_NE(TestModuleWindowProc(), &UtilWindowProc);
  TRecorder mine, theirs;
  HWND a = AllocateUtilWindow(mine.Bound());
  // The method lives in this module but is called by the other module's window procedure, through
  // the address stored in the window.
  HWND b = TestModuleAllocate(&TRecorder::Method, &theirs);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  // Two windows are live, yet each module counts only the one it created.
  EXPECT_EQ(UtilWindowCount(), 1);
  EXPECT_EQ(TestModuleCount(), 1);
  WNDCLASSW wc{};
  ASSERT_TRUE(GetClassInfoW(TestModuleInstance(), UtilWindowClassName, &wc));
  EXPECT_EQ(wc.lpfnWndProc, TestModuleWindowProc());
  SendMessageW(b, kMsg, 0, 0);
  EXPECT_EQ(theirs.Take(), std::vector<UINT>{kMsg});
  DeallocateUtilWindow(a);
  EXPECT_FALSE(ClassRegistered());
  EXPECT_TRUE(ClassRegistered(TestModuleInstance())) << "the other module's class stays";
  TestModuleDeallocate(b);
  EXPECT_FALSE(ClassRegistered(TestModuleInstance()));
}

// Only DeallocateUtilWindow lowers the count, so a window that Windows destroys at thread end
// keeps both the count and the class until its handle is passed there.
TEST_F(UtilWindow, WindowOfAnEndedThreadIsNotCountedDown) {
  TRecorder r;
  HWND w = nullptr;
  std::thread owner([&] { w = AllocateUtilWindow(r.Bound()); });
  owner.join();
  ASSERT_NE(w, nullptr);
  EXPECT_FALSE(IsWindow(w)) << "the platform destroyed it with its thread";
  EXPECT_EQ(UtilWindowCount(), 1);
  EXPECT_TRUE(ClassRegistered());
  DeallocateUtilWindow(w);  // counts down although the window is gone
  EXPECT_EQ(UtilWindowCount(), 0);
}
