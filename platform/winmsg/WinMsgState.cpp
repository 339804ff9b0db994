#include "WinMsgState.h"

#include <pthread.h>
#include <unistd.h>

#include <algorithm>

namespace winmsg {
namespace {

pthread_key_t gThreadKey;
std::once_flag gThreadKeyOnce;
thread_local ThreadQueue* tQueue = nullptr;

// Runs when a thread that used the services ends (after its C++ thread_local destructors, so
// windows owned by thread_local objects are released by their owners first). The windows left
// are destroyed without calling their procedures: the thread can no longer run them.
void threadEnded(void*) {
  State& s = state();
  std::lock_guard<std::mutex> g(s.mu);
  ThreadQueue* q = tQueue;
  if (!q) return;
  std::vector<std::shared_ptr<Window>> owned;
  for (auto& [h, w] : s.windows)
    if (w->owner.get() == q) owned.push_back(w);
  for (auto& w : owned) removeWindow(*w);
  for (auto& sm : q->sent) completeSent(*sm, 0);
  q->sent.clear();
  q->posted.clear();
  q->timers.clear();
  q->ended = true;
  auto it = s.threads.find(q->tid);
  if (it != s.threads.end() && it->second.get() == q) s.threads.erase(it);
  tQueue = nullptr;
}

void makeThreadKey() { pthread_key_create(&gThreadKey, threadEnded); }

}  // namespace

State& state() {
  static State* s = new State;
  return *s;
}

std::shared_ptr<ThreadQueue> currentQueueShared(const Lock&) {
  if (tQueue) return tQueue->shared_from_this();
  State& s = state();
  DWORD tid = GetCurrentThreadId();
  std::call_once(gThreadKeyOnce, makeThreadKey);
  auto q = std::make_shared<ThreadQueue>();
  q->tid = tid;
  // A queue left under this id belongs to an ended thread that never ran its clean-up.
  s.threads[tid] = q;
  tQueue = q.get();
  pthread_setspecific(gThreadKey, q.get());
  return q;
}

ThreadQueue& currentQueue(const Lock& held) {
  if (tQueue) return *tQueue;
  return *currentQueueShared(held);
}

std::shared_ptr<Window> findWindow(HWND hwnd) {
  State& s = state();
  auto it = s.windows.find(reinterpret_cast<uintptr_t>(hwnd));
  if (it == s.windows.end()) return nullptr;
  return it->second;
}

DWORD messageTime() {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now().time_since_epoch());
  return static_cast<DWORD>(ms.count());
}

void completeSent(SentMessage& sm, LRESULT result) {
  sm.result = result;
  sm.done = true;
  sm.sender->cv.notify_one();
}

void removeWindow(Window& w) {
  State& s = state();
  s.windows.erase(reinterpret_cast<uintptr_t>(w.hwnd));
  w.cls->windows--;
  ThreadQueue& q = *w.owner;
  std::erase_if(q.sent, [&](const std::shared_ptr<SentMessage>& sm) {
    if (sm->hwnd != w.hwnd) return false;
    completeSent(*sm, 0);
    return true;
  });
  std::erase_if(q.posted, [&](const MSG& m) { return m.hwnd == w.hwnd; });
  std::erase_if(q.timers, [&](const Timer& t) { return t.hwnd == w.hwnd; });
}

bool deliverSent(Lock& lk, ThreadQueue& q) {
  bool any = false;
  while (!q.sent.empty()) {
    std::shared_ptr<SentMessage> sm = std::move(q.sent.front());
    q.sent.pop_front();
    auto w = findWindow(sm->hwnd);
    if (!w) {
      completeSent(*sm, 0);
      continue;
    }
    WNDPROC proc = w->proc;
    w.reset();
    any = true;
    lk.unlock();
    LRESULT r = 0;
    try {
      r = proc(sm->hwnd, sm->msg, sm->wParam, sm->lParam);
    } catch (...) {
      lk.lock();
      completeSent(*sm, 0);
      throw;
    }
    lk.lock();
    completeSent(*sm, r);
  }
  return any;
}

}  // namespace winmsg

using namespace winmsg;

extern "C" {

DWORD GetCurrentThreadId(void) {
  static thread_local DWORD tid = static_cast<DWORD>(gettid());
  return tid;
}

}  // extern "C"
