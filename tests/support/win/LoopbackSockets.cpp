// Loopback test sockets on Windows (Winsock).
#include "../LoopbackSockets.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <climits>
#include <mutex>
#include <stdexcept>

namespace vk::testnet {

namespace {

void StartWinsock() {
  static std::once_flag once;
  // Winsock must be started before the first socket call. If the lambda throws, the flag stays
  // unset and the next call tries again.
  std::call_once(once, [] {
    WSADATA data{};
    if (WSAStartup(MAKEWORD(2, 2), &data) != 0) throw std::runtime_error("WSAStartup");
  });
}

SOCKET AsSocket(intptr_t Handle) { return static_cast<SOCKET>(Handle); }

sockaddr_in Loopback(uint16_t Port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(Port);
  return a;
}

intptr_t NewSocket() {
  StartWinsock();
  const SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  // Winsock's own failure value is turned into -1, the one value that Valid and Close test for.
  return s == INVALID_SOCKET ? -1 : static_cast<intptr_t>(s);
}

}  // namespace

void TLoopbackSocket::Close() {
  if (FHandle != -1) closesocket(AsSocket(FHandle));
  // The reset makes a repeated Close do nothing, so a handle that Winsock has since given out
  // again is not closed by mistake.
  FHandle = -1;
}

TLoopbackSocket TLoopbackSocket::Bind(uint16_t& Port, bool Shared) {
  // From here the handle belongs to s, whose destructor closes it when one of the steps below
  // throws.
  TLoopbackSocket s(NewSocket());
  if (!s.Valid()) throw std::runtime_error("socket");
  const SOCKET h = AsSocket(s.FHandle);
  // Windows' SO_REUSEADDR lets sockets share a port, as SO_REUSEPORT does on Linux.
  const BOOL on = TRUE;
  sockaddr_in a = Loopback(Port);
  int len = sizeof a;
  // The option has to be set before bind to have effect. getsockname comes last, as a port
  // requested as 0 has no number until bind has chosen one.
  if ((Shared && setsockopt(h, SOL_SOCKET, SO_REUSEADDR, reinterpret_cast<const char*>(&on), sizeof on) != 0) ||
      bind(h, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      getsockname(h, reinterpret_cast<sockaddr*>(&a), &len) != 0)
    throw std::runtime_error("bind");
  Port = ntohs(a.sin_port);
  return s;
}

TLoopbackSocket TLoopbackSocket::Listen(uint16_t& Port, int Backlog, bool Shared) {
  TLoopbackSocket s = Bind(Port, Shared);
  if (listen(AsSocket(s.FHandle), Backlog) != 0) throw std::runtime_error("listen");
  return s;
}

TLoopbackSocket TLoopbackSocket::Connect(uint16_t Port) {
  TLoopbackSocket s(NewSocket());
  const sockaddr_in a = Loopback(Port);
  // A refused connection closes the handle, which is what makes the returned socket invalid for
  // the caller.
  if (s.Valid() && connect(AsSocket(s.FHandle), reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0) s.Close();
  return s;
}

TLoopbackSocket TLoopbackSocket::Accept(int TimeoutMs) const {
  fd_set readSet;
  FD_ZERO(&readSet);
  FD_SET(AsSocket(FHandle), &readSet);
  timeval tv{TimeoutMs / 1000, (TimeoutMs % 1000) * 1000};
  // Winsock ignores the first argument, so no highest handle is worked out as on POSIX. Both the
  // time-out (0) and SOCKET_ERROR give an invalid socket.
  if (select(0, &readSet, nullptr, nullptr, &tv) <= 0) return {};
  const SOCKET c = accept(AsSocket(FHandle), nullptr, nullptr);
  return TLoopbackSocket(c == INVALID_SOCKET ? -1 : static_cast<intptr_t>(c));
}

void TLoopbackSocket::SetTimeouts(int Ms) {
  // Winsock takes these time-outs as a DWORD of milliseconds, not as the timeval that POSIX uses,
  // so Ms needs no splitting.
  const DWORD ms = static_cast<DWORD>(Ms);
  setsockopt(AsSocket(FHandle), SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&ms), sizeof ms);
  setsockopt(AsSocket(FHandle), SOL_SOCKET, SO_SNDTIMEO, reinterpret_cast<const char*>(&ms), sizeof ms);
}

long TLoopbackSocket::Recv(char* Buf, std::size_t Cap) {
  // recv takes an int length, so a larger Cap is cut to INT_MAX. This loses nothing, since Recv
  // may return fewer bytes than asked and RecvAll loops for the rest.
  const int n = recv(AsSocket(FHandle), Buf, Cap > INT_MAX ? INT_MAX : static_cast<int>(Cap), 0);
  if (n >= 0) return n;
  return WSAGetLastError() == WSAETIMEDOUT ? TimedOut : Broken;
}

bool TLoopbackSocket::SendAll(std::string_view Bytes) {
  while (!Bytes.empty()) {
    // A view longer than INT_MAX goes out in several calls: each pass removes what send took, and
    // the loop ends when nothing is left.
    const int n = send(AsSocket(FHandle), Bytes.data(), Bytes.size() > INT_MAX ? INT_MAX : static_cast<int>(Bytes.size()), 0);
    if (n <= 0) return false;
    Bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

void TLoopbackSocket::Shutdown() {
  // Only the traffic is ended; the handle stays valid for a thread still blocked on it until
  // Close.
  if (FHandle != -1) shutdown(AsSocket(FHandle), SD_BOTH);
}

void Relay(TLoopbackSocket& A, TLoopbackSocket& B, const std::atomic<bool>& Stop) {
  const SOCKET s[2] = {AsSocket(A.FHandle), AsSocket(B.FHandle)};
  char buf[16384];
  bool done = false;
  while (!done && !Stop) {
    fd_set readSet;
    // select overwrites the set with the sockets that are ready, so it is filled anew on every
    // pass; otherwise a side that was quiet once would no longer be watched.
    FD_ZERO(&readSet);
    FD_SET(s[0], &readSet);
    FD_SET(s[1], &readSet);
    // 20000 us are 20 ms, the longest that one wait delays the next look at Stop.
    timeval tv{0, 20000};
    const int r = select(0, &readSet, nullptr, nullptr, &tv);
    if (r == SOCKET_ERROR) break;
    for (int i = 0; i < 2 && r > 0 && !done; ++i) {
      if (!FD_ISSET(s[i], &readSet)) continue;
      const int n = recv(s[i], buf, sizeof buf, 0);
      // An end (0), an error or a send that takes less than n bytes stops the relay, and the
      // shutdowns below then end both connections, so neither peer keeps waiting.
      if (n <= 0 || send(s[1 - i], buf, n, 0) != n) done = true;
    }
  }
  shutdown(s[0], SD_BOTH);
  shutdown(s[1], SD_BOTH);
}

}  // namespace vk::testnet
