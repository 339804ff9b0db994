// A second module with its own copy of the message-window unit, as the plug-in has beside a host.
#include "ComBase.h"
#include "ipcWinMsgAlocDealocWnd.h"

#define TEST_MODULE_API extern "C" VK_EXPORT

TEST_MODULE_API HINSTANCE TestModuleInstance() { return UtilWindowInstance(); }
TEST_MODULE_API WNDPROC TestModuleWindowProc() { return &UtilWindowProc; }
TEST_MODULE_API HWND TestModuleAllocate(void (*Code)(void*, TWindowMessage&), void* Self) {
  return AllocateUtilWindow(TUtilWindowMethod{Code, Self});
}
TEST_MODULE_API void TestModuleDeallocate(HWND Window) { DeallocateUtilWindow(Window); }
TEST_MODULE_API int32_t TestModuleCount() { return UtilWindowCount(); }
