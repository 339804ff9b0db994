// Loopback test sockets on POSIX.
#include "../LoopbackSockets.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

namespace vk::testnet {

namespace {

sockaddr_in Loopback(uint16_t Port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(Port);
  return a;
}

}  // namespace

void TLoopbackSocket::Close() {
  if (FHandle != -1) close(static_cast<int>(FHandle));
  // Without the reset, the destructor after an explicit Close would close the same number again,
  // which the system may by then have given to another descriptor.
  FHandle = -1;
}

TLoopbackSocket TLoopbackSocket::Bind(uint16_t& Port, bool Shared) {
  // s owns the descriptor from here on, so the throws below close it while unwinding.
  TLoopbackSocket s(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!s.Valid()) throw std::runtime_error("socket");
  const int fd = static_cast<int>(s.FHandle);
  const int on = 1;
  sockaddr_in a = Loopback(Port);
  socklen_t len = sizeof a;
  // The order matters: SO_REUSEPORT must be set before bind to count for it, and getsockname can
  // tell the port the system picked for 0 only after bind.
  if ((Shared && setsockopt(fd, SOL_SOCKET, SO_REUSEPORT, &on, sizeof on) != 0) ||
      bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0)
    throw std::runtime_error("bind");
  Port = ntohs(a.sin_port);
  return s;
}

TLoopbackSocket TLoopbackSocket::Listen(uint16_t& Port, int Backlog, bool Shared) {
  TLoopbackSocket s = Bind(Port, Shared);
  if (listen(static_cast<int>(s.FHandle), Backlog) != 0) throw std::runtime_error("listen");
  return s;
}

TLoopbackSocket TLoopbackSocket::Connect(uint16_t Port) {
  TLoopbackSocket s(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  const sockaddr_in a = Loopback(Port);
  if (s.Valid() && connect(static_cast<int>(s.FHandle), reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0)
    s.Close();
  return s;
}

TLoopbackSocket TLoopbackSocket::Accept(int TimeoutMs) const {
  pollfd p{static_cast<int>(FHandle), POLLIN, 0};
  // A time-out (0) and a failed poll (-1) both give an invalid socket. A failing accept4 returns
  // -1, which is the invalid handle as well.
  if (poll(&p, 1, TimeoutMs) <= 0) return {};
  return TLoopbackSocket(accept4(static_cast<int>(FHandle), nullptr, nullptr, SOCK_CLOEXEC));
}

void TLoopbackSocket::SetTimeouts(int Ms) {
  // The remainder goes into microseconds, which must stay below a million: 1500 ms becomes 1 s and
  // 500000 us. A value of 0 means no time-out to the system.
  const timeval tv{Ms / 1000, (Ms % 1000) * 1000};
  setsockopt(static_cast<int>(FHandle), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  setsockopt(static_cast<int>(FHandle), SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

long TLoopbackSocket::Recv(char* Buf, std::size_t Cap) {
  while (true) {
    const ssize_t n = recv(static_cast<int>(FHandle), Buf, Cap, 0);
    if (n >= 0) return static_cast<long>(n);
    if (errno == EINTR) continue;
    // On a blocking socket these two codes mean that the time-out of SetTimeouts ran out.
    return errno == EAGAIN || errno == EWOULDBLOCK ? TimedOut : Broken;
  }
}

bool TLoopbackSocket::SendAll(std::string_view Bytes) {
  while (!Bytes.empty()) {
    // send may take only part of the bytes, so the loop drops what was taken and offers the rest.
    // MSG_NOSIGNAL turns the SIGPIPE of a closed peer, which would end the process, into an error
    // return.
    const ssize_t n = send(static_cast<int>(FHandle), Bytes.data(), Bytes.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    Bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

void TLoopbackSocket::Shutdown() {
  // The descriptor stays open, so its number cannot be reused while another thread is still
  // blocked on it; Close releases it later.
  if (FHandle != -1) shutdown(static_cast<int>(FHandle), SHUT_RDWR);
}

void Relay(TLoopbackSocket& A, TLoopbackSocket& B, const std::atomic<bool>& Stop) {
  const int fds[2] = {static_cast<int>(A.FHandle), static_cast<int>(B.FHandle)};
  char buf[16384];
  pollfd p[2] = {{fds[0], POLLIN, 0}, {fds[1], POLLIN, 0}};
  bool done = false;
  while (!done && !Stop) {
    // The 20 ms wait bounds how long a set Stop goes unnoticed while both sides are quiet.
    const int r = poll(p, 2, 20);
    if (r < 0) break;
    for (int i = 0; i < 2 && r > 0 && !done; ++i) {
      // poll reports POLLHUP and POLLERR without being asked; the read below then delivers any
      // remaining bytes, or the end or error that stops the loop.
      if (!(p[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      const ssize_t n = read(fds[i], buf, sizeof buf);
      // Bytes read from one side go to the other, 1 - i. A send that takes fewer bytes than were
      // read ends the relay, as the rest is not kept for another try.
      if (n <= 0 || send(fds[1 - i], buf, static_cast<size_t>(n), MSG_NOSIGNAL) != n) done = true;
    }
  }
  shutdown(fds[0], SHUT_RDWR);
  shutdown(fds[1], SHUT_RDWR);
}

}  // namespace vk::testnet
