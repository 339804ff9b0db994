// TEvent: a manual-reset event that any thread may set, reset and wait for.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

class TEvent {
 public:
  explicit TEvent(bool Signalled = false) : FSignalled(Signalled) {}
  TEvent(const TEvent&) = delete;
  TEvent& operator=(const TEvent&) = delete;

  // Signals and wakes every waiter; stays signalled until Reset.
  void Set();
  void Reset();
  bool IsSet() const;
  // Waits up to TimeoutMs (INFINITE_WAIT: no limit) for the event; true when it is signalled.
  bool WaitFor(uint32_t TimeoutMs);

  static constexpr uint32_t INFINITE_WAIT = 0xFFFFFFFFu;

 private:
  mutable std::mutex FLock;
  std::condition_variable FChanged;
  bool FSignalled;
};
