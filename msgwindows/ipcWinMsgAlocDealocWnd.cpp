#include "ipcWinMsgAlocDealocWnd.h"

#include <mutex>

#include "DynamicLibrary.h"

const WCHAR UtilWindowClassName[] = VK_WTEXT("vkUtilWindow");

namespace {

// Guards the class look-up, registration and unregistration, window creation with the storing of
// the method, and the live-window count. Constant-initialised, so it exists before any code of
// the module runs and lasts until the module is unloaded.
std::mutex gClassLock;
int32_t gWindowCount = 0;

struct TUnitLifetime {
  TUnitLifetime() { InitializeUtilWindows(); }
  ~TUnitLifetime() { FinalizeUtilWindows(); }
} gUnitLifetime;

bool RegisterUtilClass(HINSTANCE Instance) {
  WNDCLASSW found{};
  if (GetClassInfoW(Instance, UtilWindowClassName, &found)) {
    if (found.lpfnWndProc == &UtilWindowProc) return true;
    UnregisterClassW(UtilWindowClassName, Instance);
  }
  WNDCLASSW wc{};
  wc.lpfnWndProc = &UtilWindowProc;
  wc.cbWndExtra = UtilWindowExtraBytes;
  wc.hInstance = Instance;
  wc.lpszClassName = UtilWindowClassName;
  return RegisterClassW(&wc) != 0;
}

}  // namespace

void InitializeUtilWindows() {
  std::lock_guard<std::mutex> g(gClassLock);
  gWindowCount = 0;
}

// The lock needs no tear-down: it has static storage and goes with the module.
void FinalizeUtilWindows() {}

HINSTANCE UtilWindowInstance() {
  // The base address of the module holding this code tells a plug-in apart from its host.
  static const HINSTANCE instance =
      static_cast<HINSTANCE>(ModuleOfAddress(reinterpret_cast<const void*>(&UtilWindowProc)));
  return instance;
}

int32_t UtilWindowCount() {
  std::lock_guard<std::mutex> g(gClassLock);
  return gWindowCount;
}

HWND AllocateUtilWindow(TUtilWindowMethod Method) {
  std::lock_guard<std::mutex> g(gClassLock);
  HINSTANCE instance = UtilWindowInstance();
  if (!RegisterUtilClass(instance)) return nullptr;
  // Messages sent during creation find the method unset and go to DefWindowProcW.
  HWND window = CreateWindowExW(WS_EX_TOOLWINDOW, UtilWindowClassName, VK_WTEXT(""), WS_POPUP, 0, 0, 0, 0,
                                VK_HIDDEN_WINDOW_PARENT, nullptr, instance, nullptr);
  if (!window) return nullptr;
  SetWindowLongPtrW(window, UtilWindowSelfOffset, reinterpret_cast<LONG_PTR>(Method.Self));
  SetWindowLongPtrW(window, UtilWindowCodeOffset, reinterpret_cast<LONG_PTR>(Method.Code));
  ++gWindowCount;
  return window;
}

void DeallocateUtilWindow(HWND Window) {
  if (!Window) return;
  DestroyWindow(Window);
  std::lock_guard<std::mutex> g(gClassLock);
  if (--gWindowCount <= 0) UnregisterClassW(UtilWindowClassName, UtilWindowInstance());
}

LRESULT CALLBACK UtilWindowProc(HWND Window, UINT Msg, WPARAM WParam, LPARAM LParam) {
  auto code = reinterpret_cast<void (*)(void*, TWindowMessage&)>(GetWindowLongPtrW(Window, UtilWindowCodeOffset));
  auto self = reinterpret_cast<void*>(GetWindowLongPtrW(Window, UtilWindowSelfOffset));
  if (!code || Msg == 0) return DefWindowProcW(Window, Msg, WParam, LParam);
  TWindowMessage message{Msg, WParam, LParam, 0};
  // Nothing may unwind into the message services: a sender on another thread waits there.
  try {
    code(self, message);
  } catch (...) {
    return 0;
  }
  return message.Result;
}

void PumpUtilMessages() {
  MSG msg;
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
    if (msg.message == WM_QUIT) return;
  }
}
