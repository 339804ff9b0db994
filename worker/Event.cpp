/*
 * Keeps a flag under a mutex, with a condition variable that lets waiters sleep until the flag is
 * set.
 */
#include "Event.h"

#include <chrono>

void TEvent::Set() {
  {
    std::lock_guard<std::mutex> lock(FLock);
    FSignalled = true;
  }
  // Notified after unlocking, so woken waiters need not block on a mutex still held here.
  FChanged.notify_all();
}

void TEvent::Reset() {
  std::lock_guard<std::mutex> lock(FLock);
  FSignalled = false;
}

bool TEvent::IsSet() const {
  std::lock_guard<std::mutex> lock(FLock);
  return FSignalled;
}

bool TEvent::WaitFor(uint32_t TimeoutMs) {
  std::unique_lock<std::mutex> lock(FLock);
  if (TimeoutMs == INFINITE_WAIT) {
    FChanged.wait(lock, [this] { return FSignalled; });
    return true;
  }
  // The flag is tested before sleeping, so a timeout of 0 just polls it.
  return FChanged.wait_for(lock, std::chrono::milliseconds(TimeoutMs), [this] { return FSignalled; });
}
