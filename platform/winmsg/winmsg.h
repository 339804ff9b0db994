// Window-message services for Linux: the subset of the Win32 user32 API that the plug-in and its
// hosts use, with the Win64 types and the Win32 constant values. One shared library (libwinmsg.so)
// holds the per-thread message queues, so a host and the plug-in pump the same queues.
//
// Behaviour, as on Windows unless noted:
// - A window belongs to the thread that created it; only that thread may destroy it, set or kill
//   its timers, or dispatch its messages. Windows are top-level only (parent and menu ignored).
// - A message sent from another thread runs on the owner while the owner is inside GetMessageW,
//   PeekMessageW, SendMessageW or MsgWaitForMultipleObjects; a sender waits, running meanwhile what
//   others send to its own windows. The owner sending to itself calls the procedure directly.
// - SendMessageW to an unknown or destroyed window returns 0 at once; destroying a window, or the
//   end of its thread, releases its waiting senders with 0. A thread that ends loses its windows
//   (their procedures are not called), its posted messages and its timers.
// - Retrieval order: sent (delivered, never returned), posted in order, WM_QUIT after
//   PostQuitMessage, one WM_TIMER per due timer. Window filter: 0 all, (HWND)-1 thread messages
//   only, else a live window of the calling thread (otherwise GetMessageW gives -1). The message
//   range filters everything except the WM_QUIT of PostQuitMessage.
// - An exception leaving a window procedure goes on to the caller on the owning thread; its
//   sender is released with 0. A sender whose wait such an exception cuts short takes its own
//   message back unless the receiver has begun it.
// - Timer procedures are not supported (SetTimer then fails).
#pragma once

#include <cstdint>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(WINMSG_BUILD)
#define WINMSG_API __attribute__((visibility("default")))
#else
#define WINMSG_API
#endif

typedef int BOOL;
typedef unsigned int UINT;
typedef uint32_t DWORD;
typedef uint16_t WORD;
typedef uint16_t ATOM;
typedef int32_t LONG;
typedef intptr_t LONG_PTR;
typedef uintptr_t UINT_PTR;
typedef uintptr_t WPARAM;
typedef intptr_t LPARAM;
typedef intptr_t LRESULT;
typedef char16_t WCHAR;
typedef const WCHAR* LPCWSTR;
typedef void* LPVOID;

typedef struct HWND__* HWND;
typedef struct HINSTANCE__* HINSTANCE;
typedef struct HICON__* HICON;
typedef struct HCURSOR__* HCURSOR;
typedef struct HBRUSH__* HBRUSH;
typedef struct HMENU__* HMENU;
typedef void* HANDLE;

typedef LRESULT (*WNDPROC)(HWND, UINT, WPARAM, LPARAM);
typedef void (*TIMERPROC)(HWND, UINT, UINT_PTR, DWORD);

typedef struct tagPOINT {
  LONG x;
  LONG y;
} POINT;

typedef struct tagMSG {
  HWND hwnd;
  UINT message;
  WPARAM wParam;
  LPARAM lParam;
  DWORD time;
  POINT pt;
} MSG, *LPMSG;

typedef struct tagWNDCLASSW {
  UINT style;
  WNDPROC lpfnWndProc;
  int cbClsExtra;
  int cbWndExtra;
  HINSTANCE hInstance;
  HICON hIcon;
  HCURSOR hCursor;
  HBRUSH hbrBackground;
  LPCWSTR lpszMenuName;
  LPCWSTR lpszClassName;
} WNDCLASSW;

// What WM_NCCREATE and WM_CREATE carry in lParam.
typedef struct tagCREATESTRUCTW {
  LPVOID lpCreateParams;
  HINSTANCE hInstance;
  HMENU hMenu;
  HWND hwndParent;
  int cy;
  int cx;
  int y;
  int x;
  LONG style;
  LPCWSTR lpszName;
  LPCWSTR lpszClass;
  DWORD dwExStyle;
} CREATESTRUCTW;

#define WM_NULL 0x0000
#define WM_CREATE 0x0001
#define WM_DESTROY 0x0002
#define WM_NCCREATE 0x0081
#define WM_NCDESTROY 0x0082
#define WM_QUIT 0x0012
#define WM_TIMER 0x0113
#define WM_USER 0x0400

#define PM_NOREMOVE 0x0000
#define PM_REMOVE 0x0001
#define PM_NOYIELD 0x0002

#define WS_POPUP 0x80000000u
#define WS_EX_TOOLWINDOW 0x00000080u

#define QS_POSTMESSAGE 0x0008
#define QS_TIMER 0x0010
#define QS_SENDMESSAGE 0x0040
#define QS_ALLPOSTMESSAGE 0x0100
#define QS_ALLINPUT 0x04FF
#define MWMO_INPUTAVAILABLE 0x0004
#define WAIT_OBJECT_0 0x00000000u
#define WAIT_TIMEOUT 258u
#define WAIT_FAILED 0xFFFFFFFFu
#define INFINITE 0xFFFFFFFFu
#define USER_TIMER_MINIMUM 0x0000000Au
#define USER_TIMER_MAXIMUM 0x7FFFFFFFu

// Window extra bytes: two pointer-sized slots, at offsets 0 and 8.
#define WINMSG_EXTRA_SLOT_SIZE 8

WINMSG_API ATOM RegisterClassW(const WNDCLASSW* lpWndClass);
WINMSG_API BOOL UnregisterClassW(LPCWSTR lpClassName, HINSTANCE hInstance);
WINMSG_API BOOL GetClassInfoW(HINSTANCE hInstance, LPCWSTR lpClassName, WNDCLASSW* lpWndClass);

WINMSG_API HWND CreateWindowExW(DWORD dwExStyle, LPCWSTR lpClassName, LPCWSTR lpWindowName, DWORD dwStyle,
                                int X, int Y, int nWidth, int nHeight, HWND hWndParent, HMENU hMenu,
                                HINSTANCE hInstance, LPVOID lpParam);
WINMSG_API BOOL DestroyWindow(HWND hWnd);
WINMSG_API BOOL IsWindow(HWND hWnd);
WINMSG_API DWORD GetWindowThreadProcessId(HWND hWnd, DWORD* lpdwProcessId);

WINMSG_API LONG_PTR SetWindowLongPtrW(HWND hWnd, int nIndex, LONG_PTR dwNewLong);
WINMSG_API LONG_PTR GetWindowLongPtrW(HWND hWnd, int nIndex);

WINMSG_API LRESULT DefWindowProcW(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam);

WINMSG_API LRESULT SendMessageW(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam);
WINMSG_API BOOL PostMessageW(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam);
WINMSG_API BOOL PostThreadMessageW(DWORD idThread, UINT Msg, WPARAM wParam, LPARAM lParam);
WINMSG_API BOOL PeekMessageW(LPMSG lpMsg, HWND hWnd, UINT wMsgFilterMin, UINT wMsgFilterMax, UINT wRemoveMsg);
WINMSG_API BOOL GetMessageW(LPMSG lpMsg, HWND hWnd, UINT wMsgFilterMin, UINT wMsgFilterMax);
WINMSG_API BOOL TranslateMessage(const MSG* lpMsg);
WINMSG_API LRESULT DispatchMessageW(const MSG* lpMsg);
WINMSG_API void PostQuitMessage(int nExitCode);

WINMSG_API UINT_PTR SetTimer(HWND hWnd, UINT_PTR nIDEvent, UINT uElapse, TIMERPROC lpTimerFunc);
WINMSG_API BOOL KillTimer(HWND hWnd, UINT_PTR uIDEvent);

WINMSG_API DWORD GetCurrentThreadId(void);

// QS_* bits of the messages waiting for the calling thread, in both the high and the low word
// (the low word does not track what is new since the last look).
WINMSG_API DWORD GetQueueStatus(UINT flags);

// Waits until a message is available for the calling thread or the time-out ends; handles are not
// supported (nCount must be 0). Sent messages that arrive meanwhile are delivered inside the wait.
// Returns WAIT_OBJECT_0 + nCount when input of dwWakeMask is waiting (QS_POSTMESSAGE or
// QS_ALLPOSTMESSAGE: posted messages and WM_QUIT; QS_TIMER: a due timer) or, with QS_SENDMESSAGE,
// once it has delivered sent messages; WAIT_TIMEOUT, or WAIT_FAILED. Input already waiting counts.
WINMSG_API DWORD MsgWaitForMultipleObjects(DWORD nCount, const HANDLE* pHandles, BOOL fWaitAll,
                                           DWORD dwMilliseconds, DWORD dwWakeMask);

#ifdef __cplusplus
}
#endif
