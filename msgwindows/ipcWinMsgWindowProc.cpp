/*
 * Routes the messages of one hidden window to handlers kept in a table. AllocateWindow binds
 * WindowMethod to the window, so a sent or dispatched message reaches HandleMessage, which
 * searches the table and falls back to DefWindowProcW. Destruction takes the same path:
 * ReleaseWindow issues WM_USER, whose built-in entry leads to DoDestroyWindow. The table has no
 * lock, while the handle and the thread id are atomics.
 */
#include "ipcWinMsgWindowProc.h"

TWindowProc::TWindowProc() {
  FHandle = nullptr;
  FCapacity = 3;
  FHandlers.assign(static_cast<size_t>(FCapacity), THandlerEntry{});
  FNextId = 0;
  SetHandler(WM_USER, TMessageHandler{&DestroyHandler, this});
  FThread = 0;
}

TWindowProc::~TWindowProc() {
  // A destructor must not throw; a failing release leaves nothing to clean up here.
  try {
    ReleaseWindow();
  } catch (...) {
  }
}

void TWindowProc::SetHandler(uint32_t Id, TMessageHandler Handler) {
  if (Id == 0) Id = FNextId;
  // The next id only grows: the constructor's WM_USER (0x400) makes it 0x401, a later WM_TIMER
  // (0x113) leaves it there, and 0x500 would move it to 0x501.
  if (Id >= FNextId) FNextId = Id + 1;
  int32_t slot = -1;
  for (int32_t i = 0; i < FCapacity; ++i) {
    if (FHandlers[static_cast<size_t>(i)].Id == 0) {
      slot = i;
      break;
    }
  }
  if (slot < 0) {
    slot = FCapacity;
    FCapacity += 3;
    FHandlers.resize(static_cast<size_t>(FCapacity));
  }
  THandlerEntry& entry = FHandlers[static_cast<size_t>(slot)];
  entry.Id = Handler.IsSet() ? Id : 0;
  entry.Handler = Handler;
}

uint32_t TWindowProc::AddHandler(TMessageHandler Handler) {
  uint32_t id = FNextId;
  SetHandler(id, Handler);
  return id;
}

void TWindowProc::AllocateWindow() {
  if (Handle()) ReleaseWindow();
  HWND window = AllocateUtilWindow(TUtilWindowMethod{&WindowMethod, this});
  FHandle.store(window, std::memory_order_release);
  MSG msg;
  PeekMessageW(&msg, window, WM_USER, WM_USER, PM_NOREMOVE);
  FThread.store(GetCurrentThreadId(), std::memory_order_release);
}

void TWindowProc::ReleaseWindow() {
  HWND window = Handle();
  if (!window) return;
  // Clears the handle even when an exception leaves a DoDestroyWindow override that runs directly
  // on the owning thread.
  struct TClearHandle {
    TWindowProc* Self;
    ~TClearHandle() { Self->FHandle.store(nullptr, std::memory_order_release); }
  } clear{this};
  // Entry 0 is the built-in WM_USER entry; it is never free, so its id never changes.
  if (GetCurrentThreadId() == Thread()) {
    TWindowMessage msg{WM_USER, 0, 0, 0};
    HandleMessage(msg);
  } else {
    SendMessageW(window, WM_USER, 0, 0);
  }
}

void TWindowProc::HandleMessage(TWindowMessage& Msg) {
  // The first match wins, so a second handler registered for the same id is stored in a later
  // entry but not reached.
  for (int32_t i = 0; i < FCapacity; ++i) {
    const THandlerEntry& entry = FHandlers[static_cast<size_t>(i)];
    if (entry.Id == Msg.Msg && entry.Handler.IsSet()) {
      // Copied first: the handler may register handlers and so move the table.
      TMessageHandler handler = entry.Handler;
      handler(this, Msg);
      return;
    }
  }
  Msg.Result = DefWindowProcW(Handle(), Msg.Msg, Msg.WParam, Msg.LParam);
}

void TWindowProc::ProcessMessages() { PumpUtilMessages(); }

BOOL TWindowProc::PostMessage(uint32_t Msg, WPARAM WParam, LPARAM LParam) {
  return PostMessageW(Handle(), Msg, WParam, LParam);
}

LRESULT TWindowProc::SendMessage(uint32_t Msg, WPARAM WParam, LPARAM LParam) {
  return SendMessageW(Handle(), Msg, WParam, LParam);
}

void TWindowProc::DoDestroyWindow() {
  // The handle must stay set during this call: WM_DESTROY and WM_NCDESTROY re-enter HandleMessage,
  // which passes it to DefWindowProcW.
  DeallocateUtilWindow(Handle());
  FHandle.store(nullptr, std::memory_order_release);
}

void TWindowProc::DestroyHandler(void* Self, TWindowProc*, TWindowMessage&) {
  static_cast<TWindowProc*>(Self)->DoDestroyWindow();
}

void TWindowProc::WindowMethod(void* Self, TWindowMessage& Msg) { static_cast<TWindowProc*>(Self)->HandleMessage(Msg); }
