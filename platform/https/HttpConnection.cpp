/*
 * Moves bytes over one non-blocking socket, plain until StartTls has finished a handshake and
 * stored the session in FSsl, through that session afterwards; Send and Recv choose the path from
 * FSsl at each call. Both try the transfer first and wait on FSocket only when it cannot go on,
 * then try again. Connect has to succeed before StartTls, which ties the session to the socket's
 * descriptor. OpenSSL's error queue is cleared before each handshake, read or write call, since
 * SSL_get_error also looks at that queue and an old entry would be taken for a new failure.
 */
#include "HttpConnection.h"

#include <climits>

#include "HttpErrors.h"
#include "OpenSslApi.h"

namespace {

using TClock = THttpConnection::TClock;

// Counted from now at each call, so every wait in Send and Recv gets the full idle time again, not
// a share of one overall limit.
TClock::time_point IdleDeadline(int IdleMs) { return TClock::now() + std::chrono::milliseconds(IdleMs); }

}  // namespace

THttpConnection::~THttpConnection() {
  // The destructor body runs before the members are destroyed, so the session goes while FSocket
  // still exists.
  if (FSsl) SslApi().SSL_free(FSsl);
}

uint16_t THttpConnection::Connect(const std::string& Host, uint16_t Port, TClock::time_point Deadline,
                                  const TCancelEvent& Cancel) {
  return FSocket.Connect(Host, Port, Deadline, Cancel);
}

uint16_t THttpConnection::StartTls(ssl_ctx_st* Ctx, const std::string& Host, bool IpLiteral,
                                   TClock::time_point Deadline, const TCancelEvent& Cancel) {
  const TSslApi& a = SslApi();
  a.ERR_clear_error();
  ssl_st* ssl = a.SSL_new(Ctx);
  if (!ssl) return httpErrTlsHandshake;
  bool ok = a.SSL_set_fd(ssl, FSocket.TlsFd()) == 1;
  // Read ahead: a whole record per receive call instead of its header and then its body, half the
  // system calls for a large answer (each costly under Wine).
  if (ok) a.SSL_ctrl(ssl, ossl::SSL_CTRL_SET_READ_AHEAD, 1, nullptr);
  if (ok && IpLiteral) {
    // No SNI for addresses; the certificate must carry the address itself.
    ok = a.X509_VERIFY_PARAM_set1_ip_asc(a.SSL_get0_param(ssl), Host.c_str()) == 1;
  } else if (ok) {
    ok = a.SSL_ctrl(ssl, ossl::SSL_CTRL_SET_TLSEXT_HOSTNAME, ossl::TLSEXT_NAMETYPE_host_name,
                    const_cast<char*>(Host.c_str())) == 1 &&
         a.SSL_set1_host(ssl, Host.c_str()) == 1;
  }
  // FSsl is set only when SSL_connect returns 1. Until then the session belongs to this function
  // alone, so each failing way out has to free it.
  while (ok) {
    a.ERR_clear_error();
    int r = a.SSL_connect(ssl);
    if (r == 1) {
      FSsl = ssl;
      return 0;
    }
    int e = a.SSL_get_error(ssl, r);
    if (e != ossl::SSL_ERROR_WANT_READ && e != ossl::SSL_ERROR_WANT_WRITE) break;
    const TSocketWait w = e == ossl::SSL_ERROR_WANT_READ ? TSocketWait::Readable : TSocketWait::Writable;
    if (uint16_t err = FSocket.Wait(w, Deadline, Cancel)) {
      a.SSL_free(ssl);
      return err;
    }
  }
  // Read before SSL_free, as the result is kept in the session. It stays X509_V_OK when the
  // handshake broke for a reason other than the certificate, which then gives httpErrTlsHandshake.
  long verify = a.SSL_get_verify_result(ssl);
  a.ERR_clear_error();
  a.SSL_free(ssl);
  return verify != ossl::X509_V_OK ? httpErrCertVerify : httpErrTlsHandshake;
}

uint16_t THttpConnection::Send(const char* Data, std::size_t Len, int IdleMs, const TCancelEvent& Cancel) {
  const TSslApi* a = FSsl ? &SslApi() : nullptr;
  while (Len > 0) {
    if (!a) {
      std::size_t n = 0;
      switch (FSocket.Send(Data, Len, n)) {
        case TSocket::TIo::Done:
          Data += n;
          Len -= n;
          continue;
        case TSocket::TIo::WouldBlock:
          if (uint16_t w = FSocket.Wait(TSocketWait::Writable, IdleDeadline(IdleMs), Cancel)) return w;
          continue;
        default:
          return httpErrConnLost;
      }
    }
    // SSL_write takes an int length, so larger data goes in pieces of at most 1 MiB: 2.5 MiB needs
    // at least three calls.
    int chunk = Len > (1u << 20) ? (1 << 20) : int(Len);
    a->ERR_clear_error();
    int r = a->SSL_write(FSsl, Data, chunk);
    if (r > 0) {
      Data += r;
      Len -= std::size_t(r);
      continue;
    }
    int e = a->SSL_get_error(FSsl, r);
    if (e != ossl::SSL_ERROR_WANT_READ && e != ossl::SSL_ERROR_WANT_WRITE) {
      a->ERR_clear_error();
      return httpErrConnLost;
    }
    // TLS may have to read before it can write. Data and Len stay unchanged here, because OpenSSL
    // expects the interrupted write to be repeated with the same arguments.
    const TSocketWait w = e == ossl::SSL_ERROR_WANT_READ ? TSocketWait::Readable : TSocketWait::Writable;
    if (uint16_t err = FSocket.Wait(w, IdleDeadline(IdleMs), Cancel)) return err;
  }
  return 0;
}

THttpConnection::TRecv THttpConnection::Recv(char* Buf, std::size_t Cap, std::size_t& Got, int IdleMs,
                                             const TCancelEvent& Cancel, uint16_t& Error) {
  Got = 0;
  const TSslApi* a = FSsl ? &SslApi() : nullptr;
  while (true) {
    TSocketWait w = TSocketWait::Readable;
    if (!a) {
      switch (FSocket.Recv(Buf, Cap, Got)) {
        case TSocket::TIo::Done:
          return TRecv::Data;
        case TSocket::TIo::Eof:
          return TRecv::Eof;
        case TSocket::TIo::Broken:
          return TRecv::Broken;
        case TSocket::TIo::WouldBlock:
          break;
      }
    } else {
      a->ERR_clear_error();
      int r = a->SSL_read(FSsl, Buf, Cap > INT_MAX ? INT_MAX : int(Cap));
      if (r > 0) {
        Got = std::size_t(r);
        return TRecv::Data;
      }
      int e = a->SSL_get_error(FSsl, r);
      // Only the peer's close_notify counts as an orderly end. A connection that just stops is
      // reported as Broken, so a cut-off answer is not mistaken for one that ends with the
      // connection.
      if (e == ossl::SSL_ERROR_ZERO_RETURN) return TRecv::Eof;
      if (e == ossl::SSL_ERROR_WANT_WRITE)
        w = TSocketWait::Writable;
      else if (e != ossl::SSL_ERROR_WANT_READ) {
        a->ERR_clear_error();
        return TRecv::Broken;
      }
    }
    if (uint16_t err = FSocket.Wait(w, IdleDeadline(IdleMs), Cancel)) {
      Error = err;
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

bool THttpConnection::LooksClosed() const { return FSocket.ReadableNow(); }
