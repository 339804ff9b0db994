/*
 * Carries one POST from a THttpJob to its outcome, written back into the same job. Run takes the
 * kept connection if it still fits, or has Open make one, directly or through Tunnel, with TLS on
 * top; then it sends the request and lets ReadAnswer feed received bytes to a THttpAnswerParser.
 * Tunnel uses the same ReadAnswer for the proxy's answers. Failures travel up as non-zero codes
 * and end in J.Error, while a final 407 from the proxy counts as an answer. J.Conn is left set
 * only if the connection can serve another exchange.
 */
#include "HttpExchange.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdint>
#include <ctime>
#include <vector>

#include "AuthChallenge.h"
#include "Base64Codec.h"
#include "DigestAuth.h"
#include "HttpAnswerParser.h"
#include "NtlmAuth.h"
#include "SslCrypto.h"

namespace {

using TClock = THttpConnection::TClock;

constexpr std::size_t kReadBuffer = 64 * 1024;
constexpr std::size_t kJoinBodyBelow = 256 * 1024;
constexpr int kMaxProxyLegs = 6;
constexpr int kMaxStaleRetries = 2;

// FILETIME: 100 ns ticks since 1601-01-01.
uint64_t FileTimeNow() {
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch());
  // Nanoseconds divided by 100 give ticks since 1970, and the constant moves the start back to
  // 1601: one second after the start of 1970 becomes 116444736010000000.
  return uint64_t(ns.count() / 100) + 116444736000000000ull;
}

class TExchange {
 public:
  TExchange(THttpJob& Job, const TCancelEvent& Cancel) : J(Job), C(Cancel), FBuf(kReadBuffer) {}
  void Run();

 private:
  TClock::time_point ConnectDeadline() const { return TClock::now() + std::chrono::milliseconds(J.ConnectTimeoutMs); }
  std::string Key() const;
  std::string OptionalHeaders() const;
  uint16_t ReadAnswer(THttpConnection& Conn, THttpAnswerParser& P, bool& Leftover);
  uint16_t Open(std::unique_ptr<THttpConnection>& Conn, bool& ProxyRefused);
  uint16_t Tunnel(std::unique_ptr<THttpConnection>& Conn, bool& ProxyRefused);

  THttpJob& J;
  const TCancelEvent& C;
  std::vector<char> FBuf;
};

// Two exchanges may share a connection only when these strings are equal. Proxy, authentication
// type and user are part of it, so a tunnel opened for one proxy user does not serve another.
std::string TExchange::Key() const {
  std::string k = J.Url.Authority();
  if (J.UseProxy)
    k += " via " + J.ProxyHost + ":" + std::to_string(J.ProxyPort) + " auth " + std::to_string(int(J.Auth)) + " " +
         J.User;
  return k;
}

std::string TExchange::OptionalHeaders() const {
  std::string h;
  if (!J.Agent.empty()) h += "User-Agent: " + J.Agent + "\r\n";
  if (!J.ProxyConnection.empty()) h += "Proxy-Connection: " + J.ProxyConnection + "\r\n";
  return h;
}

uint16_t TExchange::ReadAnswer(THttpConnection& Conn, THttpAnswerParser& P, bool& Leftover) {
  // The idle time-out runs from the last byte; the low-speed windows from the first byte on, one
  // after another, each needing LowSpeedBytes (a byte now and then restarts only the former).
  const auto idle = std::chrono::milliseconds(J.IdleTimeoutMs);
  const auto window = std::chrono::milliseconds(J.LowSpeedTimeMs);
  const bool lowSpeed = J.LowSpeedBytes > 0 && J.LowSpeedTimeMs > 0;
  TClock::time_point idleEnd = TClock::now() + idle;
  TClock::time_point windowEnd = TClock::time_point::max();
  std::size_t windowBytes = 0;
  while (!P.Done() && !P.Failed()) {
    // Rounded up, so that 0.4 ms left becomes a wait of 1 ms, not 0. Before the first byte
    // windowEnd is the largest time point, so the minimum is then idleEnd.
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(std::min(idleEnd, windowEnd) - TClock::now()).count();
    const int waitMs = left < 1 ? 1 : left > INT32_MAX ? INT32_MAX : int(left);
    std::size_t got = 0;
    uint16_t err = 0;
    switch (Conn.Recv(FBuf.data(), FBuf.size(), got, waitMs, C, err)) {
      case THttpConnection::TRecv::Data:
        idleEnd = TClock::now() + idle;
        if (lowSpeed && windowEnd == TClock::time_point::max()) windowEnd = TClock::now() + window;
        windowBytes += got;
        // Bytes beyond the end of the answer have already been taken from the connection, so the
        // callers must not use it any further.
        if (P.Feed(FBuf.data(), got) < got) Leftover = true;
        break;
      case THttpConnection::TRecv::Eof:
        P.FeedEof();
        break;
      case THttpConnection::TRecv::Broken:
        P.FeedBroken();
        break;
      case THttpConnection::TRecv::Failed:
        // A time-out before idleEnd was caused by the shorter wait for windowEnd and is not yet a
        // failure; a cancel or the real idle end is.
        if (err != httpErrTimeout || TClock::now() >= idleEnd) return err;
        break;  // the end of a low-speed window, checked below
    }
    // Also checked after data has arrived, so a steady trickle cannot put it off. With
    // LowSpeedBytes at 1000, a window that brought 999 bytes fails and one with 1000 starts the
    // next from zero. An answer that is already complete is not judged.
    if (!P.Done() && !P.Failed() && TClock::now() >= windowEnd) {
      if (windowBytes < J.LowSpeedBytes) return httpErrTooSlow;
      windowEnd = TClock::now() + window;
      windowBytes = 0;
    }
  }
  return 0;
}

// CONNECT through the proxy, authenticating as J.Auth says. On a final 407 the exchange is complete:
// ProxyRefused is set with J.Status and J.AnswerBody, and no connection is left.
uint16_t TExchange::Tunnel(std::unique_ptr<THttpConnection>& Conn, bool& ProxyRefused) {
  const std::string target = J.Url.Authority();
  std::string auth;
  if (J.Auth == httpAuthBasic)
    auth = "Basic " + Base64Encode(J.User + ":" + J.Password);
  else if (J.Auth == httpAuthNtlm)
    auth = "NTLM " + Base64Encode(NtlmNegotiateMessage());
  bool sentDigest = false, sentNtlmAnswer = false;
  int staleRetries = 0;

  // Each leg is one CONNECT and its answer. Digest starts without credentials, because it needs
  // the proxy's nonce first: with two stale nonces after that it takes four legs. NTLM takes two.
  for (int leg = 0; leg < kMaxProxyLegs; ++leg) {
    if (!Conn) {
      Conn = std::make_unique<THttpConnection>();
      if (uint16_t e = Conn->Connect(J.ProxyHost, J.ProxyPort, ConnectDeadline(), C)) return e;
    }
    std::string req = "CONNECT " + target + " HTTP/1.1\r\nHost: " + target + "\r\n";
    if (!auth.empty()) req += "Proxy-Authorization: " + auth + "\r\n";
    req += OptionalHeaders() + "\r\n";
    if (uint16_t e = Conn->Send(req.data(), req.size(), J.IdleTimeoutMs, C)) return e;
    THttpAnswerParser p(true, J.MaxAnswerBytes);
    bool leftover = false;
    if (uint16_t e = ReadAnswer(*Conn, p, leftover)) return e;
    if (p.Failed()) return p.Error();
    // In TLS the client speaks first, so bytes right behind the 2xx are unexpected; they are
    // already in FBuf, where the handshake would not find them.
    if (p.Status() >= 200 && p.Status() < 300) return leftover ? uint16_t(httpErrProxy) : uint16_t(0);
    if (p.Status() != 407) return httpErrProxy;

    auto challenges = ParseAuthChallenges(p.HeaderValues("Proxy-Authenticate"));
    bool reusable = p.KeepAlive() && !leftover;
    bool final = true;
    if (J.Auth == httpAuthDigest) {
      TDigestChallenge d;
      // A second 407 means that the credentials were refused, unless the proxy marks the nonce as
      // stale; only then is a new answer computed, at most kMaxStaleRetries times.
      if (FindDigestChallenge(challenges, d) && (!sentDigest || (d.Stale && ++staleRetries <= kMaxStaleRetries))) {
        // A fresh nonce each time, so the count starts at 1.
        auth = DigestAuthorization(d, J.User, J.Password, "CONNECT", target, 1, ToHexLower(RandomBytes(8)));
        sentDigest = true;
        final = false;
      }
    } else if (J.Auth == httpAuthNtlm && !sentNtlmAnswer) {
      for (const auto& ch : challenges) {
        // A bare "NTLM" without a token only offers the scheme and holds no challenge to answer.
        // If nothing else follows, final stays true and the 407 becomes the outcome.
        if (!ch.IsScheme("NTLM") || ch.Token68.empty()) continue;
        std::string raw;
        TNtlmChallenge nc;
        if (!Base64Decode(ch.Token68, raw) || !ParseNtlmChallenge(raw, nc)) return httpErrProxy;
        // The handshake is bound to the connection that carried the challenge.
        if (!reusable) return httpErrProxy;
        auth = "NTLM " + Base64Encode(NtlmAuthenticateMessage(nc, J.User, J.Password, RandomBytes(8), FileTimeNow()));
        sentNtlmAnswer = true;
        final = false;
        break;
      }
    }
    if (final) {
      J.Status = p.Status();
      J.AnswerBody = std::move(p.Body());
      Conn.reset();
      ProxyRefused = true;
      return 0;
    }
    // Reached with new credentials in auth. Digest can present them on a new connection, which the
    // next leg then opens; NTLM has already given up above in that case.
    if (!reusable) Conn.reset();
  }
  return httpErrProxy;
}

// A return of 0 has two meanings: Conn is ready for the request, or ProxyRefused is set and Conn
// is empty, so the caller must test the flag. TCP connection and TLS handshake each get a full
// ConnectTimeoutMs of their own, as ConnectDeadline counts from the call.
uint16_t TExchange::Open(std::unique_ptr<THttpConnection>& Conn, bool& ProxyRefused) {
  Conn.reset();
  if (J.UseProxy) {
    if (uint16_t e = Tunnel(Conn, ProxyRefused)) {
      Conn.reset();
      return e;
    }
    if (ProxyRefused) return 0;
  } else {
    Conn = std::make_unique<THttpConnection>();
    if (uint16_t e = Conn->Connect(J.Url.Host, J.Url.Port, ConnectDeadline(), C)) {
      Conn.reset();
      return e;
    }
  }
  if (uint16_t e = Conn->StartTls(J.Ctx, J.Url.Host, J.Url.IpLiteral, ConnectDeadline(), C)) {
    Conn.reset();
    return e;
  }
  ++J.NewTlsConnections;
  return 0;
}

void TExchange::Run() {
  const std::string key = Key();
  // The key is compared first, and LooksClosed then drops a connection that has gone bad while
  // idle. The peer can still close it after this test, hence the second attempt below.
  if (J.Conn && (J.Conn->Key != key || J.Conn->LooksClosed())) J.Conn.reset();
  bool reused = J.Conn != nullptr;

  std::string head = "POST " + J.Url.Path + " HTTP/1.1\r\nHost: " + J.Url.HostHeader() + "\r\n";
  if (!J.ContentType.empty()) head += "Content-Type: " + J.ContentType + "\r\n";
  head += "Content-Length: " + std::to_string(J.Body.size()) + "\r\n" + OptionalHeaders() + "\r\n";
  // A small body is copied behind the header fields and leaves in the same Send; a body of 256 KiB
  // or more is sent separately from J.Body without a copy.
  bool joined = J.Body.size() < kJoinBodyBelow;
  if (joined) head += J.Body;

  while (true) {
    if (!J.Conn) {
      bool refused = false;
      if (uint16_t e = Open(J.Conn, refused)) {
        J.Error = e;
        return;
      }
      if (refused) return;
    }
    uint16_t e = J.Conn->Send(head.data(), head.size(), J.IdleTimeoutMs, C);
    if (!e && !joined) e = J.Conn->Send(J.Body.data(), J.Body.size(), J.IdleTimeoutMs, C);
    THttpAnswerParser p(false, J.MaxAnswerBytes);
    bool leftover = false;
    if (!e) e = ReadAnswer(*J.Conn, p, leftover);
    if (!e && p.Failed()) e = p.Error();
    if (e) {
      J.Conn.reset();
      // A kept connection that the server closed meanwhile: once more on a new one.
      if (reused && e != httpErrTimeout && !p.AnyByteSeen()) {
        // Cleared so that the request is repeated at most once; J.Conn is empty by now, so the
        // next pass opens a new connection.
        reused = false;
        continue;
      }
      J.Error = e;
      return;
    }
    J.Status = p.Status();
    J.AnswerBody = std::move(p.Body());
    if (p.KeepAlive() && !leftover) {
      // The key is stored only now, after a complete answer with nothing behind it, and is what
      // the next exchange compares with its own.
      J.Conn->Key = key;
    } else {
      J.Conn->CloseNotify();
      J.Conn.reset();
    }
    return;
  }
}

}  // namespace

// Exceptions derived from std::exception end here as httpErrSystem. The connection is dropped
// because it may have stopped in the middle of a request or an answer.
void RunHttpExchange(THttpJob& Job, const TCancelEvent& Cancel) {
  try {
    TExchange(Job, Cancel).Run();
  } catch (const std::bad_alloc&) {
    Job.Conn.reset();
    Job.Error = httpErrSystem;
  } catch (const std::exception&) {
    // The random generator failed: nothing was sent with credentials.
    Job.Conn.reset();
    Job.Error = httpErrSystem;
  }
}
