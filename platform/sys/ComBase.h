// The COM basics the plug-in's public interfaces are built on: GUID, HRESULT, ULONG, IUnknown and
// IID_IUnknown from the system on Windows (link with uuid there), our own of the same layout on
// Linux; the calling convention of interface methods and exported functions (VK_STDCALL) and the
// export mark (VK_EXPORT).
//
// Layout on both: a vtable pointer first; IUnknown's QueryInterface(const GUID&, void**) returning a
// 32-bit HRESULT (S_OK 0, E_NOINTERFACE 0x80004002), AddRef and Release returning the new count as a
// 32-bit unsigned ULONG. GUID = {uint32, uint16, uint16, uint8[8]}.
#pragma once

#include <cstdint>

#if defined(_WIN32)

#include "WinMessages.h"  // <windows.h>, its renaming macros taken back
#include <unknwn.h>

#define VK_STDCALL __stdcall
#define VK_EXPORT __declspec(dllexport)

#else

#define VK_STDCALL
#define VK_EXPORT __attribute__((visibility("default")))

#ifndef VK_GUID_DEFINED
#define VK_GUID_DEFINED
struct GUID {
  uint32_t Data1;
  uint16_t Data2;
  uint16_t Data3;
  uint8_t Data4[8];
};
typedef int32_t HRESULT;
typedef uint32_t ULONG;
#endif

// 00000000-0000-0000-c000-000000000046
inline constexpr GUID IID_IUnknown = {0x00000000, 0x0000, 0x0000, {0xc0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

struct IUnknown {
  // S_OK with a counted reference for an interface the object implements, otherwise
  // E_NOINTERFACE and null.
  virtual HRESULT VK_STDCALL QueryInterface(const GUID& Iid, void** Obj) = 0;
  // Both return the new count.
  virtual ULONG VK_STDCALL AddRef() = 0;
  virtual ULONG VK_STDCALL Release() = 0;

 protected:
  ~IUnknown() = default;
};

#endif

static_assert(sizeof(GUID) == 16, "GUID is 16 bytes");
static_assert(sizeof(HRESULT) == 4 && sizeof(ULONG) == 4, "HRESULT and ULONG are 32 bits");
