#include "HttpConnection.h"

#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

#include "HttpErrors.h"
#include "OpenSslApi.h"

TCancelEvent::TCancelEvent() : FFd(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

TCancelEvent::~TCancelEvent() {
  if (FFd >= 0) close(FFd);
}

void TCancelEvent::Set() {
  // Never read: once set, every later poll sees it at once.
  uint64_t one = 1;
  ssize_t r = write(FFd, &one, sizeof one);
  (void)r;
}

THttpConnection::~THttpConnection() {
  if (FSsl) SslApi().SSL_free(FSsl);
  if (FFd >= 0) close(FFd);
}

uint16_t THttpConnection::Wait(int Fd, short Events, TClock::time_point Deadline, const TCancelEvent& Cancel) {
  while (true) {
    auto left = std::chrono::ceil<std::chrono::milliseconds>(Deadline - TClock::now()).count();
    if (left <= 0) return httpErrTimeout;
    pollfd p[2] = {{Fd, Events, 0}, {Cancel.Fd(), POLLIN, 0}};
    int r = poll(p, 2, left > INT_MAX ? INT_MAX : int(left));
    if (r < 0) {
      if (errno == EINTR) continue;
      return httpErrSystem;
    }
    if (p[1].revents) return httpErrConnLost;  // cancelled: the result is never reported
    if (p[0].revents) return 0;
  }
}

uint16_t THttpConnection::Connect(const std::string& Host, uint16_t Port, TClock::time_point Deadline,
                                  const TCancelEvent& Cancel) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* list = nullptr;
  if (getaddrinfo(Host.c_str(), std::to_string(Port).c_str(), &hints, &list) != 0 || !list) return httpErrResolve;
  uint16_t result = httpErrConnect;
  bool refused = false;
  for (addrinfo* ai = list; ai; ai = ai->ai_next) {
    int fd = socket(ai->ai_family, ai->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, ai->ai_protocol);
    if (fd < 0) {
      result = httpErrSystem;
      continue;
    }
    int err = 0;
    if (connect(fd, ai->ai_addr, ai->ai_addrlen) != 0) {
      err = errno;
      if (err == EINPROGRESS) {
        uint16_t w = Wait(fd, POLLOUT, Deadline, Cancel);
        if (w) {
          close(fd);
          freeaddrinfo(list);
          return w;
        }
        socklen_t len = sizeof err;
        if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0) err = errno;
      }
    }
    if (err == 0) {
      int one = 1;
      setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      FFd = fd;
      freeaddrinfo(list);
      return 0;
    }
    close(fd);
    if (err == ECONNREFUSED) refused = true;
  }
  freeaddrinfo(list);
  return refused ? uint16_t(httpErrRefused) : result;
}

uint16_t THttpConnection::StartTls(ssl_ctx_st* Ctx, const std::string& Host, bool IpLiteral,
                                   TClock::time_point Deadline, const TCancelEvent& Cancel) {
  const TSslApi& a = SslApi();
  a.ERR_clear_error();
  ssl_st* ssl = a.SSL_new(Ctx);
  if (!ssl) return httpErrTlsHandshake;
  bool ok = a.SSL_set_fd(ssl, FFd) == 1;
  if (ok && IpLiteral) {
    // No SNI for addresses; the certificate must carry the address itself.
    ok = a.X509_VERIFY_PARAM_set1_ip_asc(a.SSL_get0_param(ssl), Host.c_str()) == 1;
  } else if (ok) {
    ok = a.SSL_ctrl(ssl, ossl::SSL_CTRL_SET_TLSEXT_HOSTNAME, ossl::TLSEXT_NAMETYPE_host_name,
                    const_cast<char*>(Host.c_str())) == 1 &&
         a.SSL_set1_host(ssl, Host.c_str()) == 1;
  }
  while (ok) {
    a.ERR_clear_error();
    int r = a.SSL_connect(ssl);
    if (r == 1) {
      FSsl = ssl;
      return 0;
    }
    int e = a.SSL_get_error(ssl, r);
    uint16_t w = e == ossl::SSL_ERROR_WANT_READ    ? Wait(FFd, POLLIN, Deadline, Cancel)
                 : e == ossl::SSL_ERROR_WANT_WRITE ? Wait(FFd, POLLOUT, Deadline, Cancel)
                                                   : uint16_t(0);
    if (e != ossl::SSL_ERROR_WANT_READ && e != ossl::SSL_ERROR_WANT_WRITE) break;
    if (w) {
      a.SSL_free(ssl);
      return w;
    }
  }
  long verify = a.SSL_get_verify_result(ssl);
  a.ERR_clear_error();
  a.SSL_free(ssl);
  return verify != ossl::X509_V_OK ? httpErrCertVerify : httpErrTlsHandshake;
}

uint16_t THttpConnection::Send(const char* Data, std::size_t Len, int IdleMs, const TCancelEvent& Cancel) {
  const TSslApi* a = FSsl ? &SslApi() : nullptr;
  while (Len > 0) {
    if (!a) {
      ssize_t n = send(FFd, Data, Len, MSG_NOSIGNAL);
      if (n > 0) {
        Data += n;
        Len -= std::size_t(n);
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        if (uint16_t w = Wait(FFd, POLLOUT, TClock::now() + std::chrono::milliseconds(IdleMs), Cancel)) return w;
        continue;
      }
      return httpErrConnLost;
    }
    int chunk = Len > (1u << 20) ? (1 << 20) : int(Len);
    a->ERR_clear_error();
    int r = a->SSL_write(FSsl, Data, chunk);
    if (r > 0) {
      Data += r;
      Len -= std::size_t(r);
      continue;
    }
    int e = a->SSL_get_error(FSsl, r);
    short ev = e == ossl::SSL_ERROR_WANT_READ ? POLLIN : e == ossl::SSL_ERROR_WANT_WRITE ? POLLOUT : 0;
    if (!ev) {
      a->ERR_clear_error();
      return httpErrConnLost;
    }
    if (uint16_t w = Wait(FFd, ev, TClock::now() + std::chrono::milliseconds(IdleMs), Cancel)) return w;
  }
  return 0;
}

THttpConnection::TRecv THttpConnection::Recv(char* Buf, std::size_t Cap, std::size_t& Got, int IdleMs,
                                             const TCancelEvent& Cancel, uint16_t& Error) {
  Got = 0;
  const TSslApi* a = FSsl ? &SslApi() : nullptr;
  while (true) {
    short ev = POLLIN;
    if (!a) {
      ssize_t n = recv(FFd, Buf, Cap, 0);
      if (n > 0) {
        Got = std::size_t(n);
        return TRecv::Data;
      }
      if (n == 0) return TRecv::Eof;
      if (errno == EINTR) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK) return TRecv::Broken;
    } else {
      a->ERR_clear_error();
      int r = a->SSL_read(FSsl, Buf, Cap > INT_MAX ? INT_MAX : int(Cap));
      if (r > 0) {
        Got = std::size_t(r);
        return TRecv::Data;
      }
      int e = a->SSL_get_error(FSsl, r);
      if (e == ossl::SSL_ERROR_ZERO_RETURN) return TRecv::Eof;
      if (e == ossl::SSL_ERROR_WANT_WRITE)
        ev = POLLOUT;
      else if (e != ossl::SSL_ERROR_WANT_READ) {
        a->ERR_clear_error();
        return TRecv::Broken;
      }
    }
    if (uint16_t w = Wait(FFd, ev, TClock::now() + std::chrono::milliseconds(IdleMs), Cancel)) {
      Error = w;
      return TRecv::Failed;
    }
  }
}

void THttpConnection::CloseNotify() {
  if (!FSsl) return;
  const TSslApi& a = SslApi();
  a.SSL_shutdown(FSsl);
  a.ERR_clear_error();
}

bool THttpConnection::LooksClosed() const {
  if (FFd < 0) return true;
  pollfd p{FFd, POLLIN, 0};
  return poll(&p, 1, 0) != 0;
}
