// Facts about the running process on Windows.
#include "../ProcessInfo.h"

#include <vector>

#include "WinText.h"

std::string GetExecutablePath() {
  std::vector<wchar_t> buf(MAX_PATH + 1);
  for (;;) {
    const DWORD n = GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
    if (n == 0) return {};
    if (n < buf.size()) return Utf8Text(buf.data(), n);
    buf.resize(buf.size() * 2);  // cut short: try again with more room
  }
}

uint32_t CurrentProcessId() { return GetCurrentProcessId(); }

bool ProcessIsRunning(uint32_t Pid) {
  if (Pid == 0) return false;
  const HANDLE h = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, Pid);
  if (!h) return GetLastError() == ERROR_ACCESS_DENIED;  // it runs, under another user
  DWORD code = 0;
  const bool running = GetExitCodeProcess(h, &code) && code == STILL_ACTIVE;
  CloseHandle(h);
  return running;
}
