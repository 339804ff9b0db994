// Windows: a structured exception carrying the message.
#include "../HostException.h"

#include <windows.h>

#include <cstring>

void PassExceptionToHost(const std::exception& E) {
  const char* what = E.what();
  const ULONG_PTR args[2] = {reinterpret_cast<ULONG_PTR>(what), static_cast<ULONG_PTR>(std::strlen(what))};
  RaiseException(HostExceptionCode, 0, 2, args);
}
