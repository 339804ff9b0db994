// Processes on Windows: a toolhelp snapshot of the running ones.
#include "../TestProcesses.h"

#include <windows.h>
#include <tlhelp32.h>

namespace vk::testsys {

uint32_t OtherRunningProcessId() {
  const HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snap == INVALID_HANDLE_VALUE) return 0;
  PROCESSENTRY32W e{};
  e.dwSize = sizeof e;
  const DWORD self = GetCurrentProcessId();
  uint32_t found = 0;
  for (BOOL ok = Process32FirstW(snap, &e); ok && !found; ok = Process32NextW(snap, &e))
    if (e.th32ProcessID != 0 && e.th32ProcessID != self) found = e.th32ProcessID;
  CloseHandle(snap);
  return found;
}

}  // namespace vk::testsys
