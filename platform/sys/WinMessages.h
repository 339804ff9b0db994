// The Win32 window-message services under their Win32 names: user32 itself on Windows, the
// stand-in libwinmsg.so on Linux. The only header above platform/ that names them.
//
// What the two differ in, given one name here:
// - VK_WTEXT("x"): a UTF-16 literal of the type the class and window name parameters take
//   (wchar_t on Windows, char16_t on Linux).
// - VK_WINDOW_SLOT_SIZE: the size of one pointer-sized window extra slot (sizeof(LONG_PTR)).
// - CALLBACK: the window procedure's calling convention (stdcall on 32-bit Windows).
// - VK_HIDDEN_WINDOW_PARENT: the parent of the plug-in's hidden windows: HWND_MESSAGE on Windows
//   (a message-only window needs no display, which Wine without one cannot give a top-level
//   window), none on Linux (the stand-in's windows are never shown).
// The Windows macros that would rename our own methods and functions (SendMessage, PostMessage,
// DeleteFile, ...) are removed; the wide names (SendMessageW) are called by name.
#pragma once

#if defined(_WIN32)

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#undef SendMessage
#undef PostMessage
#undef DeleteFile
#undef CopyFile
#undef MoveFile
#undef CreateFile
#undef GetMessage
#undef DispatchMessage

#define VK_WTEXT_(s) L##s
#define VK_HIDDEN_WINDOW_PARENT HWND_MESSAGE

#else

#include "winmsg.h"

#ifndef CALLBACK
#define CALLBACK
#endif

#define VK_WTEXT_(s) u##s
#define VK_HIDDEN_WINDOW_PARENT nullptr

#endif

#define VK_WTEXT(s) VK_WTEXT_(s)
#define VK_WINDOW_SLOT_SIZE (static_cast<int>(sizeof(LONG_PTR)))
