// Sending, posting and retrieving messages. Retrieval order: messages sent by other threads
// (delivered, never returned), posted messages in order, WM_QUIT after PostQuitMessage, then one
// WM_TIMER per due timer.
#include <optional>

#include "WinMsgState.h"

namespace winmsg {
namespace {

// Moves messages between threads through per-thread queues that one process-wide mutex guards. A
// send to the caller's own window calls its procedure directly; a send to another thread's window
// queues a record there and waits on the caller's own condition variable until that record is
// completed. Posts append to the target queue and wake its owner. The retrieving calls deliver
// sent messages first, which can release the mutex, so window and queue state has to be looked at
// after that step, not before.
const HWND kThreadOnly = reinterpret_cast<HWND>(-1);

bool matchWindow(HWND filter, HWND h) {
  if (!filter) return true;
  if (filter == kThreadOnly) return h == nullptr;
  return h == filter;
}

// Both bounds 0 mean no range at all; otherwise lo 5 and hi 0 would match nothing.
bool matchRange(UINT lo, UINT hi, UINT m) { return (lo == 0 && hi == 0) || (m >= lo && m <= hi); }

// A window filter is 0 (all), -1 (thread messages only) or a live window of the calling thread.
bool validFilter(HWND filter, const ThreadQueue& q) {
  if (!filter || filter == kThreadOnly) return true;
  auto w = findWindow(filter);
  return w && w->owner.get() == &q;
}

bool takeMessage(ThreadQueue& q, HWND filter, UINT lo, UINT hi, bool remove, MSG* out) {
  for (auto it = q.posted.begin(); it != q.posted.end(); ++it) {
    if (matchWindow(filter, it->hwnd) && matchRange(lo, hi, it->message)) {
      *out = *it;
      if (remove) q.posted.erase(it);
      return true;
    }
  }
  // As on Windows, the message range never holds back the WM_QUIT of PostQuitMessage.
  if (q.quit && matchWindow(filter, nullptr)) {
    *out = MSG{nullptr, WM_QUIT, static_cast<WPARAM>(q.quitCode), 0, messageTime(), {0, 0}};
    // The quit request is a flag, not a queue entry, so two PostQuitMessage calls before retrieval
    // give one WM_QUIT with the later code.
    if (remove) q.quit = false;
    return true;
  }
  if (matchRange(lo, hi, WM_TIMER)) {
    Clock::time_point now = Clock::now();
    Timer* best = nullptr;
    for (Timer& t : q.timers)
      if (t.due <= now && matchWindow(filter, t.hwnd) && (!best || t.due < best->due)) best = &t;
    if (best) {
      *out = MSG{best->hwnd, WM_TIMER, best->id, 0, messageTime(), {0, 0}};
      // Counted from now rather than from the old due time, so missed ticks are not made up: a 100
      // ms timer read 350 ms late fires once and is next due 100 ms after that read.
      if (remove) best->due = now + best->interval;
      return true;
    }
  }
  return false;
}

// Uses the same filters as takeMessage. A timer that takeMessage would not return must not set the
// wake-up time, or GetMessageW would spin once it was due.
std::optional<Clock::time_point> nextTimer(const ThreadQueue& q, HWND filter, UINT lo, UINT hi) {
  std::optional<Clock::time_point> next;
  if (!matchRange(lo, hi, WM_TIMER)) return next;
  for (const Timer& t : q.timers)
    if (matchWindow(filter, t.hwnd) && (!next || t.due < *next)) next = t.due;
  return next;
}

// Needs the state mutex held. Waking one waiter is enough, because only the owning thread waits on
// cv.
bool postTo(ThreadQueue& q, HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  q.posted.push_back(MSG{hwnd, msg, wParam, lParam, messageTime(), {0, 0}});
  q.cv.notify_one();
  return true;
}

}  // namespace
}  // namespace winmsg

using namespace winmsg;

extern "C" {

LRESULT SendMessageW(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam) {
  State& s = state();
  Lock lk(s.mu);
  auto win = findWindow(hWnd);
  if (!win) return 0;
  ThreadQueue& me = currentQueue(lk);
  if (win->owner.get() == &me) {
    // Copied out under the mutex, because the procedure runs without it and may call these
    // services again or destroy the window.
    WNDPROC proc = win->proc;
    win.reset();
    lk.unlock();
    return proc(hWnd, Msg, wParam, lParam);
  }
  auto sm = std::make_shared<SentMessage>(SentMessage{hWnd, Msg, wParam, lParam, me.shared_from_this()});
  std::shared_ptr<ThreadQueue> to = win->owner;
  win.reset();
  to->sent.push_back(sm);
  to->cv.notify_one();
  // Messages that other threads send to this thread's windows run meanwhile.
  try {
    // Serving our own sent messages here keeps two threads that send to each other from both
    // waiting forever. Since delivery releases the mutex, done is tested again after each round.
    while (!sm->done) {
      if (!me.sent.empty()) {
        deliverSent(lk, me);
        continue;
      }
      me.cv.wait(lk);
    }
  } catch (...) {
    // One of them raised: take our message back unless its receiver has it already.
    std::erase(to->sent, sm);
    throw;
  }
  // This is 0 as well when the window was removed before delivery or its procedure threw.
  return sm->result;
}

BOOL PostMessageW(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam) {
  State& s = state();
  Lock lk(s.mu);
  if (!hWnd) return postTo(currentQueue(lk), nullptr, Msg, wParam, lParam);
  auto win = findWindow(hWnd);
  if (!win) return 0;
  return postTo(*win->owner, hWnd, Msg, wParam, lParam);
}

BOOL PostThreadMessageW(DWORD idThread, UINT Msg, WPARAM wParam, LPARAM lParam) {
  State& s = state();
  Lock lk(s.mu);
  // A thread is listed only from its first use of these services until it ends, so posting to it
  // earlier or later fails.
  auto it = s.threads.find(idThread);
  if (it == s.threads.end()) return 0;
  return postTo(*it->second, nullptr, Msg, wParam, lParam);
}

BOOL PeekMessageW(LPMSG lpMsg, HWND hWnd, UINT wMsgFilterMin, UINT wMsgFilterMax, UINT wRemoveMsg) {
  if (!lpMsg) return 0;
  State& s = state();
  Lock lk(s.mu);
  ThreadQueue& q = currentQueue(lk);
  deliverSent(lk, q);
  // Checked after delivery, since a procedure run there may have destroyed the window.
  if (!validFilter(hWnd, q)) return 0;
  return takeMessage(q, hWnd, wMsgFilterMin, wMsgFilterMax, (wRemoveMsg & PM_REMOVE) != 0, lpMsg);
}

BOOL GetMessageW(LPMSG lpMsg, HWND hWnd, UINT wMsgFilterMin, UINT wMsgFilterMax) {
  if (!lpMsg) return -1;
  State& s = state();
  Lock lk(s.mu);
  ThreadQueue& q = currentQueue(lk);
  for (;;) {
    deliverSent(lk, q);
    if (!validFilter(hWnd, q)) return -1;
    // Retrieving WM_QUIT gives 0, which ends the usual message loop; an invalid window gives -1,
    // which is non-zero too.
    if (takeMessage(q, hWnd, wMsgFilterMin, wMsgFilterMax, true, lpMsg)) return lpMsg->message != WM_QUIT;
    if (!q.sent.empty()) continue;
    if (auto due = nextTimer(q, hWnd, wMsgFilterMin, wMsgFilterMax))
      q.cv.wait_until(lk, *due);
    else
      q.cv.wait(lk);
  }
}

BOOL TranslateMessage(const MSG*) { return 0; }

LRESULT DispatchMessageW(const MSG* lpMsg) {
  if (!lpMsg || !lpMsg->hwnd) return 0;
  State& s = state();
  Lock lk(s.mu);
  auto win = findWindow(lpMsg->hwnd);
  if (!win || win->owner.get() != &currentQueue(lk)) return 0;
  WNDPROC proc = win->proc;
  win.reset();
  lk.unlock();
  return proc(lpMsg->hwnd, lpMsg->message, lpMsg->wParam, lpMsg->lParam);
}

void PostQuitMessage(int nExitCode) {
  State& s = state();
  Lock lk(s.mu);
  ThreadQueue& q = currentQueue(lk);
  // No wake-up is needed: the queue is the calling thread's own, so nobody is waiting on it.
  q.quit = true;
  q.quitCode = nExitCode;
}

DWORD MsgWaitForMultipleObjects(DWORD nCount, const HANDLE*, BOOL, DWORD dwMilliseconds, DWORD dwWakeMask) {
  if (nCount != 0) return WAIT_FAILED;
  std::optional<Clock::time_point> deadline;
  // Fixed once before the loop, so wake-ups that bring nothing of interest do not lengthen the
  // wait.
  if (dwMilliseconds != INFINITE) deadline = Clock::now() + std::chrono::milliseconds(dwMilliseconds);
  const bool posted = (dwWakeMask & (QS_POSTMESSAGE | QS_ALLPOSTMESSAGE)) != 0;
  const bool timers = (dwWakeMask & QS_TIMER) != 0;
  State& s = state();
  Lock lk(s.mu);
  ThreadQueue& q = currentQueue(lk);
  for (;;) {
    // Sent messages are delivered whatever the mask says; the mask only decides whether that ends
    // the wait.
    if (deliverSent(lk, q) && (dwWakeMask & QS_SENDMESSAGE)) return WAIT_OBJECT_0;
    Clock::time_point now = Clock::now();
    // Tests what the queue holds, not what is new, so a message left unread makes the next call
    // return at once.
    if (posted && (!q.posted.empty() || q.quit)) return WAIT_OBJECT_0;
    std::optional<Clock::time_point> wake;
    if (timers) {
      wake = nextTimer(q, nullptr, 0, 0);
      if (wake && *wake <= now) return WAIT_OBJECT_0;
    }
    if (!q.sent.empty()) continue;
    if (deadline) {
      // Comes after the checks for ready work, so a timeout of 0 still reports a waiting message.
      if (now >= *deadline) return WAIT_TIMEOUT;
      // Sleeps until the earlier of the two: with a timer due in 30 ms and 50 ms left, it wakes
      // after 30.
      if (!wake || *deadline < *wake) wake = deadline;
    }
    if (wake)
      q.cv.wait_until(lk, *wake);
    else
      q.cv.wait(lk);
  }
}

}  // extern "C"

extern "C" DWORD GetQueueStatus(UINT flags) {
  State& s = state();
  Lock lk(s.mu);
  ThreadQueue& q = currentQueue(lk);
  DWORD bits = 0;
  if (!q.sent.empty()) bits |= QS_SENDMESSAGE;
  if (!q.posted.empty() || q.quit) bits |= QS_POSTMESSAGE | QS_ALLPOSTMESSAGE;
  Clock::time_point now = Clock::now();
  for (const Timer& t : q.timers)
    if (t.due <= now) bits |= QS_TIMER;
  bits &= flags;
  // The same bits go into both halves, so a result of 0x10 is returned as 0x00100010.
  return bits << 16 | bits;
}
