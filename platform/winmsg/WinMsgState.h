// Internal state of the message services: windows, classes and per-thread queues, all guarded by
// one process-wide mutex. Window procedures are always called with the mutex released.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "winmsg.h"

namespace winmsg {

using Clock = std::chrono::steady_clock;
using Lock = std::unique_lock<std::mutex>;

struct ThreadQueue;

// A message sent to a window of another thread; the sender waits until done.
struct SentMessage {
  HWND hwnd;
  UINT msg;
  WPARAM wParam;
  LPARAM lParam;
  std::shared_ptr<ThreadQueue> sender;
  bool done = false;
  LRESULT result = 0;
};

struct Timer {
  HWND hwnd;
  UINT_PTR id;
  Clock::duration interval;
  Clock::time_point due;
};

// The message queue of one thread, created on the thread's first use of these services.
struct ThreadQueue : std::enable_shared_from_this<ThreadQueue> {
  DWORD tid = 0;
  std::condition_variable cv;  // only the owning thread waits on it
  std::deque<std::shared_ptr<SentMessage>> sent;
  std::deque<MSG> posted;
  std::vector<Timer> timers;
  bool quit = false;
  int quitCode = 0;
  bool ended = false;
};

struct WindowClass {
  std::u16string name;  // as registered
  std::u16string key;   // ASCII case folded, for look-ups
  HINSTANCE instance;
  WNDCLASSW wc;  // lpszClassName points into name; menu name not kept
  ATOM atom;
  int windows = 0;  // live windows of the class
};

struct Window {
  HWND hwnd;
  std::shared_ptr<ThreadQueue> owner;
  std::shared_ptr<WindowClass> cls;
  WNDPROC proc;
  std::vector<unsigned char> extra;
  bool destroying = false;
};

struct State {
  std::mutex mu;
  std::unordered_map<uintptr_t, std::shared_ptr<Window>> windows;
  std::unordered_map<DWORD, std::shared_ptr<ThreadQueue>> threads;
  std::vector<std::shared_ptr<WindowClass>> classes;
  uintptr_t lastHandle = 0x10000;
  ATOM lastAtom = 0xBFFF;
};

// The process-wide state; never destroyed, so threads that outlive static destruction stay safe.
State& state();

// The calling thread's queue, created on first use. Needs the state mutex held.
ThreadQueue& currentQueue(const Lock& held);
std::shared_ptr<ThreadQueue> currentQueueShared(const Lock& held);

// Needs the state mutex held.
std::shared_ptr<Window> findWindow(HWND hwnd);
std::shared_ptr<WindowClass> findClass(LPCWSTR name, HINSTANCE instance);
DWORD messageTime();

// Completes a sent message and wakes its sender. Needs the state mutex held.
void completeSent(SentMessage& sm, LRESULT result);

// Removes a window for good: releases its waiting senders with 0, drops its posted messages and
// timers. Needs the state mutex held.
void removeWindow(Window& w);

// Delivers every message sent to the calling thread's windows, with the mutex released around
// each window procedure; returns whether any was delivered. An exception of a window procedure
// completes its message with 0 and goes on to the caller.
bool deliverSent(Lock& lk, ThreadQueue& q);

}  // namespace winmsg
