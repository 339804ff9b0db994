// Linux: OpenSSL's default verify paths are the system's store already.
#include "../SystemTrust.h"

void ForEachSystemRoot(const std::function<void(const unsigned char*, std::size_t)>&) {}
