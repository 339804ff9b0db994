// TCP sockets on POSIX: non-blocking BSD sockets, poll, and an eventfd as the cancel event.
#include "../Socket.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

#include "../HttpErrors.h"

namespace {

// Opens TCP connections and moves bytes over non-blocking descriptors. A caller connects, then
// uses Send and Recv, and on WouldBlock calls Wait before trying again. Connect and Wait both wait
// for readiness in WaitFd, which polls the socket together with the cancel event. Handles are
// stored as intptr_t, a negative one meaning none, and each object closes its own.
int AsFd(intptr_t Handle) { return static_cast<int>(Handle); }

// Waits for Fd (poll events) or the cancel event until Deadline.
uint16_t WaitFd(int Fd, short Events, TMonotonicClock::time_point Deadline, int CancelFd) {
  while (true) {
    // Worked out anew each round, so an interrupted poll does not start the full time again. A
    // wait cut to INT_MAX milliseconds ends with no events and simply loops.
    const int64_t left = MillisecondsUntil(Deadline, INT_MAX);
    if (left <= 0) return httpErrTimeout;
    pollfd p[2] = {{Fd, Events, 0}, {CancelFd, POLLIN, 0}};
    const int r = poll(p, 2, static_cast<int>(left));
    if (r < 0) {
      if (errno == EINTR) continue;
      return httpErrSystem;
    }
    if (p[1].revents) return httpErrConnLost;  // cancelled: the result is never reported
    // Errors and hang-ups count as ready too; the caller's next socket call tells which it was.
    if (p[0].revents) return 0;
  }
}

struct TAddrList {
  addrinfo* List = nullptr;
  ~TAddrList() {
    if (List) freeaddrinfo(List);
  }
};

}  // namespace

// The counter starts at 0, which is not readable, so waits are unaffected until Set.
TCancelEvent::TCancelEvent() : FHandle(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

TCancelEvent::~TCancelEvent() {
  if (FHandle >= 0) close(AsFd(FHandle));
}

bool TCancelEvent::Valid() const { return FHandle >= 0; }

void TCancelEvent::Set() {
  // Never read: once set, every later poll sees it at once.
  uint64_t one = 1;
  // The write can fail only with the counter already full, which still reads as set, so the result
  // does not matter.
  ssize_t r = write(AsFd(FHandle), &one, sizeof one);
  (void)r;
}

TSocket::~TSocket() {
  if (FHandle >= 0) close(AsFd(FHandle));
}

uint16_t TSocket::Connect(const std::string& Host, uint16_t Port, TMonotonicClock::time_point Deadline,
                          const TCancelEvent& Cancel) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  TAddrList addrs;
  if (getaddrinfo(Host.c_str(), std::to_string(Port).c_str(), &hints, &addrs.List) != 0 || !addrs.List)
    return httpErrResolve;
  // A refusal by one address outranks other failures: if the first refuses and the second is
  // unreachable, the caller gets httpErrRefused.
  uint16_t result = httpErrConnect;
  bool refused = false;
  for (addrinfo* ai = addrs.List; ai; ai = ai->ai_next) {
    const int fd = socket(ai->ai_family, ai->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, ai->ai_protocol);
    if (fd < 0) {
      result = httpErrSystem;
      continue;
    }
    int err = 0;
    if (connect(fd, ai->ai_addr, ai->ai_addrlen) != 0) {
      err = errno;
      if (err == EINPROGRESS) {
        // Timeout or cancel ends the whole call, since all addresses share one deadline.
        if (const uint16_t w = WaitFd(fd, POLLOUT, Deadline, AsFd(Cancel.FHandle))) {
          close(fd);
          return w;
        }
        // Writable means only that the attempt has ended; SO_ERROR holds its outcome, 0 for
        // connected.
        socklen_t len = sizeof err;
        if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0) err = errno;
      }
    }
    if (err == 0) {
      int one = 1;
      setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      // An earlier connection is closed only once the new one stands, so a failed Connect leaves
      // it in place.
      if (FHandle >= 0) close(AsFd(FHandle));
      FHandle = fd;
      return 0;
    }
    close(fd);
    if (err == ECONNREFUSED) refused = true;
  }
  return refused ? uint16_t(httpErrRefused) : result;
}

// May take only part of the data: with Sent at 3 of 10, the caller sends the other 7. Len must be
// above 0, as a result of 0 counts as Broken.
TSocket::TIo TSocket::Send(const char* Data, std::size_t Len, std::size_t& Sent) {
  Sent = 0;
  while (true) {
    const ssize_t n = send(AsFd(FHandle), Data, Len, MSG_NOSIGNAL);
    if (n > 0) {
      Sent = std::size_t(n);
      return TIo::Done;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return TIo::WouldBlock;
    return TIo::Broken;
  }
}

// Cap must be above 0, because a read of 0 bytes is reported as Eof.
TSocket::TIo TSocket::Recv(char* Buf, std::size_t Cap, std::size_t& Got) {
  Got = 0;
  while (true) {
    const ssize_t n = recv(AsFd(FHandle), Buf, Cap, 0);
    if (n > 0) {
      Got = std::size_t(n);
      return TIo::Done;
    }
    if (n == 0) return TIo::Eof;
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return TIo::WouldBlock;
    return TIo::Broken;
  }
}

uint16_t TSocket::Wait(TSocketWait For, TMonotonicClock::time_point Deadline, const TCancelEvent& Cancel) const {
  return WaitFd(AsFd(FHandle), For == TSocketWait::Readable ? POLLIN : POLLOUT, Deadline, AsFd(Cancel.FHandle));
}

bool TSocket::ReadableNow() const {
  // True covers data, end of stream, a poll error and no socket at all; false means an open
  // connection with nothing to read.
  if (FHandle < 0) return true;
  pollfd p{AsFd(FHandle), POLLIN, 0};
  return poll(&p, 1, 0) != 0;
}

// Takes bare addresses only: "[::1]" with brackets and the three-part "127.0.0" are both rejected.
bool IsIpLiteral(const std::string& Host) {
  unsigned char buf[16];
  return inet_pton(AF_INET, Host.c_str(), buf) == 1 || IsIpv6Literal(Host);
}

bool IsIpv6Literal(const std::string& Host) {
  unsigned char buf[16];
  return inet_pton(AF_INET6, Host.c_str(), buf) == 1;
}

void PrepareSocketThread() {
  // A write to a connection the peer has closed must fail, not kill the process: OpenSSL's writes
  // carry no MSG_NOSIGNAL.
  sigset_t pipe;
  sigemptyset(&pipe);
  sigaddset(&pipe, SIGPIPE);
  // The mask belongs to the calling thread, so each thread that writes through OpenSSL needs it
  // set.
  pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
}
