// TCP sockets on Windows: non-blocking Winsock sockets and select. The cancel event is a UDP
// socket on the loopback address connected to itself: Set sends it one datagram, which is never
// read, so every later select sees it readable, beside the socket it waits for. (A Win32 event
// cannot share one wait with a socket's readiness in select, and WSAPoll misses failed connects on
// older systems.)
#include "../Socket.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <climits>
#include <mutex>

#include "../HttpErrors.h"

namespace {

SOCKET AsSocket(intptr_t Handle) { return static_cast<SOCKET>(Handle); }

// Winsock is started once for the process and left running until it ends.
bool StartWinsock() {
  static std::once_flag once;
  static bool started = false;
  std::call_once(once, [] {
    WSADATA data{};
    started = WSAStartup(MAKEWORD(2, 2), &data) == 0;
  });
  return started;
}

bool SetNonBlocking(SOCKET S) {
  u_long on = 1;
  return ioctlsocket(S, FIONBIO, &on) == 0;
}

// Waits for S (readable, or writable / failed connect) or the cancel socket until Deadline.
uint16_t WaitSocket(SOCKET S, TSocketWait For, TMonotonicClock::time_point Deadline, SOCKET Cancel) {
  while (true) {
    const int64_t left = MillisecondsUntil(Deadline, INT_MAX);
    if (left <= 0) return httpErrTimeout;
    fd_set readSet, writeSet, exceptSet;
    FD_ZERO(&readSet);
    FD_ZERO(&writeSet);
    FD_ZERO(&exceptSet);
    FD_SET(Cancel, &readSet);
    if (For == TSocketWait::Readable) {
      FD_SET(S, &readSet);
    } else {
      FD_SET(S, &writeSet);
      FD_SET(S, &exceptSet);  // a connect that failed
    }
    timeval tv{static_cast<long>(left / 1000), static_cast<long>((left % 1000) * 1000)};
    const int r = select(0, &readSet, &writeSet, &exceptSet, &tv);
    if (r == SOCKET_ERROR) return httpErrSystem;
    if (FD_ISSET(Cancel, &readSet)) return httpErrConnLost;  // cancelled: the result is never reported
    if (r > 0) return 0;
  }
}

struct TAddrList {
  addrinfo* List = nullptr;
  ~TAddrList() {
    if (List) freeaddrinfo(List);
  }
};

}  // namespace

TCancelEvent::TCancelEvent() {
  if (!StartWinsock()) return;
  SOCKET s = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
  if (s == INVALID_SOCKET) return;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int len = sizeof addr;
  if (bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len) != 0 ||
      connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || !SetNonBlocking(s)) {
    closesocket(s);
    return;
  }
  FHandle = static_cast<intptr_t>(s);
}

TCancelEvent::~TCancelEvent() {
  if (FHandle != -1) closesocket(AsSocket(FHandle));
}

bool TCancelEvent::Valid() const { return FHandle != -1; }

void TCancelEvent::Set() {
  const char one = 1;
  send(AsSocket(FHandle), &one, 1, 0);
}

TSocket::~TSocket() {
  if (FHandle != -1) closesocket(AsSocket(FHandle));
}

uint16_t TSocket::Connect(const std::string& Host, uint16_t Port, TMonotonicClock::time_point Deadline,
                          const TCancelEvent& Cancel) {
  if (!StartWinsock()) return httpErrSystem;
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  TAddrList addrs;
  if (getaddrinfo(Host.c_str(), std::to_string(Port).c_str(), &hints, &addrs.List) != 0 || !addrs.List)
    return httpErrResolve;
  uint16_t result = httpErrConnect;
  bool refused = false;
  for (addrinfo* ai = addrs.List; ai; ai = ai->ai_next) {
    // Not inherited by processes the host starts.
    const SOCKET s = WSASocketW(ai->ai_family, ai->ai_socktype, ai->ai_protocol, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
    if (s == INVALID_SOCKET || !SetNonBlocking(s)) {
      if (s != INVALID_SOCKET) closesocket(s);
      result = httpErrSystem;
      continue;
    }
    int err = 0;
    if (connect(s, ai->ai_addr, static_cast<int>(ai->ai_addrlen)) != 0) {
      err = WSAGetLastError();
      if (err == WSAEWOULDBLOCK) {
        if (const uint16_t w = WaitSocket(s, TSocketWait::Writable, Deadline, AsSocket(Cancel.FHandle))) {
          closesocket(s);
          return w;
        }
        int len = sizeof err;
        if (getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&err), &len) != 0) err = WSAGetLastError();
      }
    }
    if (err == 0) {
      BOOL one = TRUE;
      setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&one), sizeof one);
      if (FHandle != -1) closesocket(AsSocket(FHandle));
      FHandle = static_cast<intptr_t>(s);
      return 0;
    }
    closesocket(s);
    if (err == WSAECONNREFUSED) refused = true;
  }
  return refused ? uint16_t(httpErrRefused) : result;
}

TSocket::TIo TSocket::Send(const char* Data, std::size_t Len, std::size_t& Sent) {
  Sent = 0;
  const int n = send(AsSocket(FHandle), Data, Len > INT_MAX ? INT_MAX : static_cast<int>(Len), 0);
  if (n > 0) {
    Sent = std::size_t(n);
    return TIo::Done;
  }
  return n == SOCKET_ERROR && WSAGetLastError() == WSAEWOULDBLOCK ? TIo::WouldBlock : TIo::Broken;
}

TSocket::TIo TSocket::Recv(char* Buf, std::size_t Cap, std::size_t& Got) {
  Got = 0;
  const int n = recv(AsSocket(FHandle), Buf, Cap > INT_MAX ? INT_MAX : static_cast<int>(Cap), 0);
  if (n > 0) {
    Got = std::size_t(n);
    return TIo::Done;
  }
  if (n == 0) return TIo::Eof;
  return WSAGetLastError() == WSAEWOULDBLOCK ? TIo::WouldBlock : TIo::Broken;
}

uint16_t TSocket::Wait(TSocketWait For, TMonotonicClock::time_point Deadline, const TCancelEvent& Cancel) const {
  return WaitSocket(AsSocket(FHandle), For, Deadline, AsSocket(Cancel.FHandle));
}

bool TSocket::ReadableNow() const {
  if (FHandle == -1) return true;
  fd_set readSet, exceptSet;
  FD_ZERO(&readSet);
  FD_ZERO(&exceptSet);
  FD_SET(AsSocket(FHandle), &readSet);
  FD_SET(AsSocket(FHandle), &exceptSet);
  timeval zero{0, 0};
  return select(0, &readSet, nullptr, &exceptSet, &zero) != 0;
}

bool IsIpLiteral(const std::string& Host) {
  StartWinsock();
  in_addr v4{};
  return inet_pton(AF_INET, Host.c_str(), &v4) == 1 || IsIpv6Literal(Host);
}

bool IsIpv6Literal(const std::string& Host) {
  StartWinsock();
  in6_addr v6{};
  return inet_pton(AF_INET6, Host.c_str(), &v6) == 1;
}

// No SIGPIPE on Windows; Winsock must be running before the first socket.
void PrepareSocketThread() { StartWinsock(); }
