// What the loopback test sockets of both systems share.
#include "LoopbackSockets.h"

namespace vk::testnet {

bool TLoopbackSocket::RecvAll(char* Buf, std::size_t Len) {
  while (Len > 0) {
    const long n = Recv(Buf, Len);
    if (n <= 0) return false;
    Buf += n;
    Len -= static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace vk::testnet
