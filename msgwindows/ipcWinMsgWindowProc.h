// TWindowProc: a hidden window bound to the thread that allocates it, with a table that maps
// message numbers to handlers. Handlers run only on that thread; any thread may send or post.
//
// Usage:
//   class TWorker { public: void OnJob(TWindowProc* Sender, TWindowMessage& Msg); };
//   TWindowProc wp;                                     // 0x400 (WM_USER) is built in: destroy
//   uint32_t jobId = wp.AddHandler(TMessageHandler::Bind<&TWorker::OnJob>(&worker));  // 0x401
//   wp.SetHandler(WM_TIMER, TMessageHandler::Bind<&TWorker::OnTimer>(&worker));       // fixed id
//   wp.AllocateWindow();                                // on the thread that is to own the window
//   other thread: wp.SendMessage(jobId, wParam, 0);     // returns after OnJob ran on the owner
//   owner thread: GetMessageW/DispatchMessageW loop, or wp.ProcessMessages();
//   wp.ReleaseWindow();                                 // any thread; the destructor does it too
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include "ipcWinMsgAlocDealocWnd.h"

class TWindowProc;

// A handler method: a code address and the object it is called on. Not set while Code is null.
struct TMessageHandler {
  void (*Code)(void* Self, TWindowProc* Sender, TWindowMessage& Msg) = nullptr;
  void* Self = nullptr;

  bool IsSet() const { return Code != nullptr; }
  void operator()(TWindowProc* Sender, TWindowMessage& Msg) const { Code(Self, Sender, Msg); }

  // Binds a member function of any class: TMessageHandler::Bind<&TFoo::OnMsg>(fooPtr), where
  // OnMsg is void (TWindowProc* Sender, TWindowMessage& Msg) of TFoo or of a base of it.
  template <auto Method, class T>
  static TMessageHandler Bind(T* Obj) {
    TMessageHandler h;
    h.Code = [](void* self, TWindowProc* sender, TWindowMessage& msg) {
      (static_cast<T*>(self)->*Method)(sender, msg);
    };
    h.Self = Obj;
    return h;
  }
};

// One entry of the handler table; Id 0 marks a free entry.
struct THandlerEntry {
  uint32_t Id = 0;
  TMessageHandler Handler;
};

class TWindowProc {
 public:
  // Create: three entries, entry 0 the built-in WM_USER handler (DoDestroyWindow); no window.
  TWindowProc();
  // Destroy: releases the window, frees the table. A derived class that overrides DoDestroyWindow
  // should call ReleaseWindow in its own destructor, as its override cannot run from this one.
  virtual ~TWindowProc();

  TWindowProc(const TWindowProc&) = delete;
  TWindowProc& operator=(const TWindowProc&) = delete;

  // Registers Handler for Id (0 stands for the next free id). A handler without code takes no
  // entry but still moves the next id. Call on the owning thread (or before AllocateWindow).
  void SetHandler(uint32_t Id, TMessageHandler Handler);
  // Registers Handler under the next id (0x401, 0x402, ... per object) and returns that id.
  uint32_t AddHandler(TMessageHandler Handler);

  // Creates the window on the calling thread, which becomes the owner (releases an old one first).
  void AllocateWindow();
  // Destroys the window on its own thread (sending WM_USER when called from another thread and
  // waiting for it); the handle is 0 afterwards, also when destroying raises.
  void ReleaseWindow();

  // The method bound to the window: runs the first handler whose id is Msg.Msg, otherwise
  // DefWindowProcW. Catches nothing.
  void HandleMessage(TWindowMessage& Msg);
  // Dispatches what is waiting for the calling thread, up to and including a WM_QUIT.
  void ProcessMessages();

  BOOL PostMessage(uint32_t Msg, WPARAM WParam, LPARAM LParam);
  LRESULT SendMessage(uint32_t Msg, WPARAM WParam, LPARAM LParam);

  // The window, 0 while there is none; readable from any thread.
  HWND Handle() const { return FHandle.load(std::memory_order_acquire); }
  // The thread that allocated the window (GetCurrentThreadId), 0 before the first allocation.
  DWORD Thread() const { return FThread.load(std::memory_order_acquire); }
  int32_t Capacity() const { return FCapacity; }
  uint32_t NextId() const { return FNextId; }
  // Entry Index of the handler table (0 <= Index < Capacity()).
  const THandlerEntry& Entry(int32_t Index) const { return FHandlers[static_cast<size_t>(Index)]; }

 protected:
  // Destroys the window (DeallocateUtilWindow) and sets the handle to 0; runs on the owning thread.
  virtual void DoDestroyWindow();

  std::atomic<HWND> FHandle{nullptr};
  std::atomic<DWORD> FThread{0};
  std::vector<THandlerEntry> FHandlers;
  int32_t FCapacity = 0;
  uint32_t FNextId = 0;

 private:
  static void DestroyHandler(void* Self, TWindowProc* Sender, TWindowMessage& Msg);
  static void WindowMethod(void* Self, TWindowMessage& Msg);
};
