// Dynamic libraries and modules on Windows.
#include "../DynamicLibrary.h"

#include "WinText.h"

// Loads libraries, finds their symbols and frees them through the Windows loader; a failure sets
// Error, which a success leaves untouched.
TLibraryHandle LoadDynamicLibrary(const std::string& Name, std::string& Error) {
  // No error dialog box for a file that is no library.
  const UINT oldMode = SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
  HMODULE h = LoadLibraryW(WideText(Name).c_str());
  // Read before SetErrorMode, as a later call may overwrite the code.
  const DWORD err = GetLastError();
  SetErrorMode(oldMode);
  if (!h) Error = SystemErrorText(err) + " (error " + std::to_string(err) + ")";
  return reinterpret_cast<TLibraryHandle>(h);
}

void* LibrarySymbol(TLibraryHandle Library, const char* Symbol, std::string& Error) {
  if (!Library) {
    Error = "no library";
    return nullptr;
  }
  FARPROC p = GetProcAddress(static_cast<HMODULE>(Library), Symbol);
  if (!p) Error = SystemErrorText(GetLastError());
  return reinterpret_cast<void*>(p);
}

void FreeDynamicLibrary(TLibraryHandle Library) {
  if (Library) FreeLibrary(static_cast<HMODULE>(Library));
}

void* ModuleOfAddress(const void* Address) {
  HMODULE h = nullptr;
  // FROM_ADDRESS makes the second argument an address inside the module instead of a name. The
  // reference count stays unchanged, so the caller must not free the result.
  if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                          static_cast<LPCWSTR>(Address), &h))
    return nullptr;
  return h;
}
