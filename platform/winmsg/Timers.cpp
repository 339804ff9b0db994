// Window timers: each (window, id) due every interval; the owning thread retrieves at most one
// WM_TIMER per timer at a time. Timers belong to a window of the calling thread; timer
// procedures are not supported.
#include <algorithm>

#include "WinMsgState.h"

using namespace winmsg;

extern "C" {

UINT_PTR SetTimer(HWND hWnd, UINT_PTR nIDEvent, UINT uElapse, TIMERPROC lpTimerFunc) {
  if (!hWnd || lpTimerFunc) return 0;
  State& s = state();
  Lock lk(s.mu);
  auto win = findWindow(hWnd);
  ThreadQueue& q = currentQueue(lk);
  if (!win || win->owner.get() != &q) return 0;
  auto interval = std::chrono::milliseconds(std::clamp(uElapse, USER_TIMER_MINIMUM, USER_TIMER_MAXIMUM));
  Clock::time_point due = Clock::now() + interval;
  auto it = std::find_if(q.timers.begin(), q.timers.end(),
                         [&](const Timer& t) { return t.hwnd == hWnd && t.id == nIDEvent; });
  if (it != q.timers.end()) {
    it->interval = interval;
    it->due = due;
  } else {
    q.timers.push_back(Timer{hWnd, nIDEvent, interval, due});
  }
  return 1;
}

BOOL KillTimer(HWND hWnd, UINT_PTR uIDEvent) {
  State& s = state();
  Lock lk(s.mu);
  ThreadQueue& q = currentQueue(lk);
  auto n = std::erase_if(q.timers, [&](const Timer& t) { return t.hwnd == hWnd && t.id == uIDEvent; });
  return n > 0;
}

}  // extern "C"
