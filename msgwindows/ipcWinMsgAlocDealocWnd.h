// Hidden utility windows of the class "vkUtilWindow", each bound to one method of one object.
//
// Usage:
//   void OnMessage(void* self, TWindowMessage& m) { static_cast<TFoo*>(self)->Handle(m); }
//   HWND w = AllocateUtilWindow(TUtilWindowMethod{&OnMessage, &foo});  // owned by this thread
//   ...other threads SendMessageW(w, ...) / PostMessageW(w, ...); this thread pumps its queue
//   (GetMessageW/DispatchMessageW, or PumpUtilMessages() for what is waiting right now)...
//   DeallocateUtilWindow(w);                                           // on the owning thread
// The class is registered for the instance handle of the module that contains this code
// (UtilWindowInstance()), so a host and a plug-in that both link it keep separate classes.
// A bound method gets every message except number 0 and the ones sent while the window is created;
// an exception it lets escape is swallowed by UtilWindowProc and the message's result is then 0.
#pragma once

#include <cstdint>

#include "WinMessages.h"

// One message as a bound method sees it; the method passes a result back by setting Result.
struct TWindowMessage {
  uint32_t Msg;
  WPARAM WParam;
  LPARAM LParam;
  LRESULT Result;
};

// A method bound to an object: Code is called with Self. Not set while Code is null.
struct TUtilWindowMethod {
  void (*Code)(void* Self, TWindowMessage& Msg);
  void* Self;
};

// Name of the window class.
extern const WCHAR UtilWindowClassName[];

// Window extra bytes of the class: two pointer-sized slots, the code address first, then the object.
constexpr int UtilWindowCodeOffset = 0;
constexpr int UtilWindowSelfOffset = VK_WINDOW_SLOT_SIZE;
constexpr int UtilWindowExtraBytes = 2 * VK_WINDOW_SLOT_SIZE;

// Creates a hidden window on the calling thread, bound to Method. 0 when the class cannot be
// registered or the window cannot be created.
HWND AllocateUtilWindow(TUtilWindowMethod Method);

// Destroys Window (on its own thread) and unregisters the class when it was the last live one.
// 0 is ignored.
void DeallocateUtilWindow(HWND Window);

// The class's window procedure: hands each message to the bound method (DefWindowProcW while
// unbound and for message 0). Catches every exception of the method; the result is then 0.
LRESULT CALLBACK UtilWindowProc(HWND Window, UINT Msg, WPARAM WParam, LPARAM LParam);

// Dispatches what is waiting for the calling thread without waiting for more; stops after WM_QUIT.
void PumpUtilMessages();

// Unit set-up and tear-down, run automatically when the module is loaded and unloaded.
void InitializeUtilWindows();
void FinalizeUtilWindows();

// Instance handle of the module that contains this code.
HINSTANCE UtilWindowInstance();

// Number of windows that AllocateUtilWindow created and DeallocateUtilWindow has not destroyed.
int32_t UtilWindowCount();
