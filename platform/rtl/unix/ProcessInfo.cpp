// Facts about the running process on Linux.
#include "../ProcessInfo.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

// Reads the /proc/self/exe link, returning an empty string on failure.
std::string GetExecutablePath() {
  std::vector<char> buf(4096);
  for (;;) {
    const ssize_t n = readlink("/proc/self/exe", buf.data(), buf.size());
    if (n < 0) return {};
    // readlink cuts silently and adds no NUL, so a full buffer may hold a cut path: 4096 bytes
    // lead to a retry with 8192.
    if (static_cast<std::size_t>(n) < buf.size()) return std::string(buf.data(), static_cast<std::size_t>(n));
    buf.resize(buf.size() * 2);
  }
}

uint32_t CurrentProcessId() { return static_cast<uint32_t>(::getpid()); }

bool ProcessIsRunning(uint32_t Pid) {
  // kill takes 0 and negative numbers as process groups.
  if (Pid == 0 || Pid > 0x7FFFFFFFu) return false;
  // EPERM: it runs, under another user.
  return ::kill(static_cast<pid_t>(Pid), 0) == 0 || errno == EPERM;
}
