// Hands a failure of a host's call on to the host as the exception it can catch. Call it inside the
// catch handler of the exception.
// Linux: the C++ exception itself is rethrown (the host and the plug-in share one C++ runtime).
// Windows: a C++ exception cannot leave a DLL whose runtime is linked in statically, so a structured
// exception is raised: code HostExceptionCode, two arguments, the address and the length of the
// UTF-8 message. A handler that continues execution makes this function return; the caller then
// returns from the host's call at once.
// Halves: unix/HostException.cpp, win/HostException.cpp.
#pragma once

#include <cstdint>
#include <exception>

inline constexpr uint32_t HostExceptionCode = 0xE0564B21u;  // customer bit, "VK!"

void PassExceptionToHost(const std::exception& E);
