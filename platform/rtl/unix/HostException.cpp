// Linux: the host catches the C++ exception itself.
#include "../HostException.h"

void PassExceptionToHost(const std::exception&) { throw; }
