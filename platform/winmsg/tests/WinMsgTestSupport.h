// Helpers for tests of the message services (the stand-in on Linux, user32 on Windows): events and
// condition polling, never fixed sleeps.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "WinMessages.h"

namespace winmsgtest {

using namespace std::chrono_literals;

// Generous: only a hang reaches it.
constexpr auto kDeadline = 60s;

class TEvent {
 public:
  void Set() {
    std::lock_guard<std::mutex> g(mu_);
    set_ = true;
    cv_.notify_all();
  }
  bool Wait(std::chrono::milliseconds timeout = kDeadline) {
    std::unique_lock<std::mutex> lk(mu_);
    return cv_.wait_for(lk, timeout, [&] { return set_; });
  }
  bool IsSet() {
    std::lock_guard<std::mutex> g(mu_);
    return set_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool set_ = false;
};

// Polls Cond until it holds or the deadline passes.
template <class F>
bool WaitUntil(F Cond, std::chrono::milliseconds timeout = kDeadline) {
  auto end = std::chrono::steady_clock::now() + timeout;
  while (!Cond()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

// True once a message sent by another thread waits for the calling thread (not yet delivered).
inline bool WaitSentPending() {
  return WaitUntil([] { return (GetQueueStatus(QS_SENDMESSAGE) >> 16) & QS_SENDMESSAGE; });
}

}  // namespace winmsgtest
