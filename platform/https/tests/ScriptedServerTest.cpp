// The client against scripted servers on loopback: malformed and unusual answers, time-outs, kept
// connections that the server closed, server name indication, destroying the client mid-exchange,
// and a scripted proxy for the hard cases of Digest and NTLM.
#include <gtest/gtest.h>

#include <memory>

#include "AllocationLimit.h"
#include "AuthChallenge.h"
#include "Base64Codec.h"
#include "DigestAuth.h"
#include "HttpsTestSupport.h"
#include "NtlmAuth.h"
#include "ScriptServer.h"
#include "SslCrypto.h"

using namespace httpstest;

namespace {

std::string Answer(const std::string& Body, const std::string& Extra = "") {
  return "HTTP/1.1 200 OK\r\n" + Extra + "Content-Length: " + std::to_string(Body.size()) + "\r\n\r\n" + Body;
}

class Scripted : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    UseSystemSsl();
    LoadSsl();  // for the servers' side of TLS
    Certs = new TTestCerts();
    Certs->Trust();
  }
  static void TearDownTestSuite() {
    delete Certs;
    UnloadSsl();
  }
  static std::string Url(const TScriptServer& S, const std::string& Host = "localhost") {
    return "https://" + Host + ":" + std::to_string(S.Port()) + "/t/x";
  }
  static inline TTestCerts* Certs = nullptr;
};

// Serves each connection's requests with the given answers, in order, then closes.
TScriptServer::TScript Serve(std::vector<std::string> Answers, bool Notify = true) {
  return [Answers, Notify](TServerConn& c) {
    if (!c.AcceptTls()) return;
    for (const auto& a : Answers) {
      std::string head, body;
      if (!c.ReadRequest(head, body)) return;
      c.Write(a);
    }
    c.Close(Notify);
  };
}

TEST_F(Scripted, MalformedAnswersEndWithTheirErrorNumber) {
  const std::string chunked = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
  struct {
    const char* Name;
    std::string Answer;
    uint16_t Error;
  } cases[] = {
      {"chunked body cut short", chunked + "10\r\nonly a part", httpErrConnLost},
      {"bad chunk size", chunked + "xyz\r\nabc\r\n0\r\n\r\n", httpErrMalformed},
      {"overflowing chunk size", chunked + "ffffffffffffffffffff\r\nabc\r\n", httpErrMalformed},
      {"length together with chunked",
       "HTTP/1.1 200 OK\r\nContent-Length: 3\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n", httpErrMalformed},
      {"two different lengths", "HTTP/1.1 200 OK\r\nContent-Length: 3\r\nContent-Length: 4\r\n\r\nabcd", httpErrMalformed},
      {"negative length", "HTTP/1.1 200 OK\r\nContent-Length: -3\r\n\r\nabc", httpErrMalformed},
      {"empty reply", "", httpErrNoAnswer},
      {"status line not HTTP", "ICY 200 OK\r\n\r\nabc", httpErrMalformed},
      {"length cut short", "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nabc", httpErrConnLost},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TScriptServer server(Certs, Serve({c.Answer}));
    TTestClient t;
    TPostResult r = t.Post(Url(server));
    ASSERT_TRUE(r.Done);
    EXPECT_EQ(r.Error, c.Error);
    EXPECT_EQ(r.Status, 0);
    EXPECT_EQ(t.Rcvd.Size(), 0u);
  }
}

// A garbage status line is refused at once, even when the server keeps the connection open.
TEST_F(Scripted, GarbageFailsWithoutWaitingForTheEnd) {
  TScriptServer server(Certs, [](TServerConn& c) {
    std::string head, body;
    if (!c.AcceptTls() || !c.ReadRequest(head, body)) return;
    c.Write("<html>not an answer");
    c.WaitPeerClose();
  });
  TTestClient t;
  t.Cli.IdleTimeoutMs = 60000;
  TPostResult r = t.Post(Url(server));
  ASSERT_TRUE(r.Done);
  EXPECT_EQ(r.Error, httpErrMalformed);
}

TEST_F(Scripted, InterimAnswersSkippedAndBodyUntilClose) {
  TScriptServer server(Certs, Serve({"HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 102 Processing\r\n\r\n"
                                     "HTTP/1.1 201 Created\r\nContent-Type: text/plain\r\n\r\nuntil the end"}));
  TTestClient t;
  TPostResult r = t.Post(Url(server));
  ASSERT_TRUE(r.Done);
  EXPECT_EQ(r.Error, 0);
  EXPECT_EQ(r.Status, 201);
  EXPECT_EQ(r.Body, "until the end");
  // Without TLS's orderly end the body may be cut: an error, not a short answer.
  TScriptServer unclean(Certs, Serve({"HTTP/1.1 200 OK\r\n\r\nmaybe cut"}, false));
  r = t.Post(Url(unclean));
  ASSERT_TRUE(r.Done);
  EXPECT_EQ(r.Error, httpErrConnLost);
}

TEST_F(Scripted, RequestCarriesItsHeadersAndTheBodyFromThePosition) {
  std::mutex lock;
  std::string seenHead, seenBody;
  TScriptServer server(Certs, [&](TServerConn& c) {
    std::string head, body;
    if (!c.AcceptTls() || !c.ReadRequest(head, body)) return;
    {
      std::lock_guard<std::mutex> g(lock);
      seenHead = head;
      seenBody = body;
    }
    c.Write(Answer("ok"));
    c.Close();
  });
  TTestClient t;
  t.Send.Write(std::string("skipped{\"a\":1}"));
  t.Send.SetPosition(7);
  t.Cli.URL = Url(server);
  t.Cli.PostAsync();
  ASSERT_TRUE(PumpUntil([&] { return t.Last.Done; }));
  ASSERT_EQ(t.Last.Error, 0);
  std::lock_guard<std::mutex> g(lock);
  EXPECT_EQ(seenHead.substr(0, seenHead.find("\r\n")), "POST /t/x HTTP/1.1");
  EXPECT_EQ(HeaderOf(seenHead, "Host"), "localhost:" + std::to_string(server.Port()));
  EXPECT_EQ(HeaderOf(seenHead, "User-Agent"), "Mozilla/4.0 (compatible; ICS; MSIE 4.0)");
  EXPECT_EQ(HeaderOf(seenHead, "Content-Type"), "application/json; charset=UTF-8");
  EXPECT_EQ(HeaderOf(seenHead, "Content-Length"), "7");
  EXPECT_EQ(HeaderOf(seenHead, "Proxy-Connection"), "Keep-Alive");
  EXPECT_EQ(seenBody, "{\"a\":1}");
}

TEST_F(Scripted, ServerNameSentForNamesOnly) {
  std::mutex lock;
  std::vector<std::string> names;
  TScriptServer server(Certs, [&](TServerConn& c) {
    std::string head, body;
    if (!c.AcceptTls()) return;
    {
      std::lock_guard<std::mutex> g(lock);
      names.push_back(c.Sni());
    }
    if (c.ReadRequest(head, body)) c.Write(Answer("ok", "Connection: close\r\n"));
    c.Close();
  });
  TTestClient t;
  EXPECT_EQ(t.Post(Url(server, "localhost")).Status, 200);
  TPostResult r = t.Post(Url(server, "127.0.0.1"));  // checked against the certificate's address
  EXPECT_EQ(r.Error, 0);
  EXPECT_EQ(r.Status, 200);
  std::lock_guard<std::mutex> g(lock);
  ASSERT_EQ(names.size(), 2u);
  EXPECT_EQ(names[0], "localhost");
  EXPECT_EQ(names[1], "");
}

TEST_F(Scripted, KeptConnectionReused) {
  TScriptServer server(Certs, Serve({Answer("1"), Answer("2"), Answer("3")}));
  TTestClient t;
  for (const char* want : {"1", "2", "3"}) {
    TPostResult r = t.Post(Url(server));
    EXPECT_EQ(r.Error, 0);
    EXPECT_EQ(r.Body, want);
  }
  EXPECT_EQ(server.Connections(), 1);
  EXPECT_EQ(t.Cli.ConnectionCount(), 1u);
}

// The server ends a kept connection (visible before sending, or only after the request went out):
// the next request goes over a new connection without failing.
TEST_F(Scripted, KeptConnectionClosedByTheServerIsReplaced) {
  for (bool closeAfterRequest : {false, true}) {
    SCOPED_TRACE(closeAfterRequest ? "closed after the request" : "closed while idle");
    TScriptServer server(Certs, [closeAfterRequest](TServerConn& c) {
      std::string head, body;
      if (!c.AcceptTls() || !c.ReadRequest(head, body)) return;
      c.Write(Answer(c.Index == 0 ? "first" : "second"));
      if (c.Index == 0 && closeAfterRequest) c.ReadRequest(head, body);
      c.Close(false);
    });
    TTestClient t;
    EXPECT_EQ(t.Post(Url(server)).Body, "first");
    if (!closeAfterRequest) {
      ASSERT_TRUE(PumpUntil([&] { return server.Finished() == 1; }));
    }
    TPostResult r = t.Post(Url(server));
    EXPECT_EQ(r.Error, 0);
    EXPECT_EQ(r.Body, "second");
    EXPECT_EQ(server.Connections(), 2);
    EXPECT_EQ(t.Cli.ConnectionCount(), 2u);
  }
}

// A connection whose answer was partial (bytes beyond the answer, or an answer cut off by the
// time-out) is not kept: the next request goes over a new connection and gets its own answer.
TEST_F(Scripted, NoConnectionReusedAfterAPartialAnswer) {
  for (bool extraBytes : {true, false}) {
    SCOPED_TRACE(extraBytes ? "bytes beyond the answer" : "answer cut off by the time-out");
    TScriptServer server(Certs, [extraBytes](TServerConn& c) {
      std::string head, body;
      if (!c.AcceptTls() || !c.ReadRequest(head, body)) return;
      if (c.Index > 0) {
        c.Write(Answer("fresh"));
        c.Close();
        return;
      }
      // An old connection that is used again would hand out this stray answer.
      if (extraBytes)
        c.Write(Answer("first") + Answer("stray"));
      else
        c.Write("HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc");
      c.WaitPeerClose();
    });
    TTestClient t;
    // Only the cut-off answer needs a short time-out; the other must not meet it on a loaded machine.
    t.Cli.IdleTimeoutMs = extraBytes ? 30000 : 300;
    TPostResult r = t.Post(Url(server));
    ASSERT_TRUE(r.Done);
    if (extraBytes) {
      EXPECT_EQ(r.Error, 0);
      EXPECT_EQ(r.Body, "first");
    } else {
      EXPECT_EQ(r.Error, httpErrTimeout);
    }
    t.Cli.IdleTimeoutMs = 30000;
    r = t.Post(Url(server));
    EXPECT_EQ(r.Error, 0);
    EXPECT_EQ(r.Body, "fresh");
    EXPECT_EQ(server.Connections(), 2);
  }
}

TEST_F(Scripted, SilentServersEndInTimeOuts) {
  // Accepts, never answers the handshake.
  TScriptServer noHandshake(nullptr, [](TServerConn& c) { c.WaitPeerClose(); });
  TTestClient t;
  t.Cli.ConnectTimeoutMs = 300;
  TPostResult r = t.Post(Url(noHandshake));
  ASSERT_TRUE(r.Done);
  EXPECT_EQ(r.Error, httpErrTimeout);
  // Takes the request, never answers.
  TScriptServer noAnswer(Certs, [](TServerConn& c) {
    std::string head, body;
    if (c.AcceptTls() && c.ReadRequest(head, body)) c.WaitPeerClose();
  });
  t.Cli.IdleTimeoutMs = 300;
  r = t.Post(Url(noAnswer));
  ASSERT_TRUE(r.Done);
  EXPECT_EQ(r.Error, httpErrTimeout);
}

TEST_F(Scripted, TransportFailuresHaveTheirOwnNumbers) {
  TTestClient t;
  // A port bound but not listening refuses.
  {
    uint16_t port = 0;
    vk::testnet::TLoopbackSocket bound = vk::testnet::TLoopbackSocket::Bind(port);
    EXPECT_EQ(t.Post("https://127.0.0.1:" + std::to_string(port) + "/").Error, httpErrRefused);
  }
  // Not TLS at all.
  TScriptServer plain(nullptr, [](TServerConn& c) {
    c.Write("HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\n\r\n");
    c.Close();
  });
  EXPECT_EQ(t.Post(Url(plain)).Error, httpErrTlsHandshake);
  EXPECT_EQ(t.Post("http://localhost/").Error, httpErrBadUrl);
  t.Cli.Agent = "evil\r\nX-Injected: 1";
  EXPECT_EQ(t.Post(Url(plain)).Error, httpErrBadSetting);
  t.Cli.Agent = "a";
  t.Cli.Proxy = "localhost";
  t.Cli.ProxyPort = "not a port";
  EXPECT_EQ(t.Post(Url(plain)).Error, httpErrBadSetting);
  // Each ended with exactly one event.
  EXPECT_EQ(t.Last.Events, 1);

  TSslHttpCli bare;
  uint16_t err = 0;
  bool done = false;
  bare.URL = "https://localhost/";
  bare.OnRequestDone = [&](TSslHttpCli*, THttpRequest, uint16_t e) {
    err = e;
    done = true;
  };
  bare.PostAsync();
  EXPECT_THROW(bare.PostAsync(), std::logic_error);
  ASSERT_TRUE(PumpUntil([&] { return done; }));
  EXPECT_EQ(err, httpErrNoContext);
}

// Destroying the client while it connects or waits for the answer: it returns promptly, no event
// follows, and nothing is left behind (the sanitizer builds check the last part).
TEST_F(Scripted, DestroyedMidExchange) {
  for (bool duringHandshake : {true, false}) {
    SCOPED_TRACE(duringHandshake ? "during the handshake" : "waiting for the answer");
    std::atomic<bool> requestSeen{false};
    TScriptServer server(duringHandshake ? nullptr : Certs, [&](TServerConn& c) {
      std::string head, body;
      if (duringHandshake || (c.AcceptTls() && c.ReadRequest(head, body))) requestSeen = true;
      c.WaitPeerClose();
    });
    auto events = std::make_shared<int>(0);
    {
      TTestClient t;
      t.Cli.OnRequestDone = [events](TSslHttpCli*, THttpRequest, uint16_t) { ++*events; };
      t.Send.Write(std::string("{}"));
      t.Cli.URL = Url(server);
      t.Cli.PostAsync();
      ASSERT_TRUE(PumpUntil([&] { return requestSeen.load(); }));
    }
    // The server sees the connection go; the message loop still holds nothing for the dead client.
    ASSERT_TRUE(PumpUntil([&] { return server.Finished() == 1; }));
    PumpUntil([] { return false; }, 50);
    EXPECT_EQ(*events, 0);
  }
}

// --- Scripted proxy -------------------------------------------------------------------------------

struct TProxyLog {
  std::mutex Lock;
  std::vector<std::string> Heads;
  void Add(const std::string& h) {
    std::lock_guard<std::mutex> g(Lock);
    Heads.push_back(h);
  }
  std::vector<std::string> Get() {
    std::lock_guard<std::mutex> g(Lock);
    return Heads;
  }
};

// After "200 Connection established" the proxy itself plays the target server.
void TunnelAndServe(TServerConn& c) {
  c.Write("HTTP/1.1 200 Connection established\r\n\r\n");
  std::string head, body;
  if (c.AcceptTls() && c.ReadRequest(head, body)) c.Write(Answer("through the tunnel"));
  c.Close();
}

std::string DigestParam(const std::string& Header, const char* Name) {
  auto ch = ParseAuthChallenges({Header});
  if (ch.empty() || !ch[0].Param(Name)) return "";
  return *ch[0].Param(Name);
}

// The response a proxy expects for nonce and the client's own nc and cnonce.
bool DigestValid(const std::string& Header, const std::string& Nonce, const std::string& Uri) {
  TDigestChallenge d;
  d.Realm = "proxy realm";
  d.Nonce = Nonce;
  d.QopAuth = true;
  d.Algorithm = "MD5";
  std::string nc = DigestParam(Header, "nc");
  std::string expect = DigestAuthorization(d, "user", "secret", "CONNECT", Uri, uint32_t(std::stoul(nc, nullptr, 16)),
                                           DigestParam(Header, "cnonce"));
  return DigestParam(Header, "uri") == Uri && DigestParam(Header, "nonce") == Nonce &&
         DigestParam(expect, "response") == DigestParam(Header, "response");
}

TEST_F(Scripted, DigestProxyWithStaleNonceOnOneConnection) {
  TProxyLog log;
  TScriptServer proxy(Certs, [&](TServerConn& c) {
    std::string head;
    for (int leg = 0; c.ReadHead(head); ++leg) {
      log.Add(head);
      std::string uri = head.substr(8, head.find(' ', 8) - 8);
      std::string auth = HeaderOf(head, "Proxy-Authorization");
      if (leg == 0) {
        c.Write("HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: Digest realm=\"proxy realm\", "
                "nonce=\"n1\", qop=\"auth\", algorithm=MD5\r\nContent-Length: 6\r\n\r\ndenied");
      } else if (leg == 1 && DigestValid(auth, "n1", uri)) {
        // The nonce has expired meanwhile; the 407 body comes chunked.
        c.Write("HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: Digest realm=\"proxy realm\", "
                "nonce=\"n2\", qop=\"auth\", algorithm=MD5, stale=true\r\nTransfer-Encoding: chunked\r\n\r\n"
                "6\r\ndenied\r\n0\r\n\r\n");
      } else if (leg == 2 && DigestValid(auth, "n2", uri)) {
        TunnelAndServe(c);
        return;
      } else {
        c.Write("HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n\r\n");
      }
    }
  });
  TTestClient t;
  t.Cli.Proxy = "127.0.0.1";
  t.Cli.ProxyPort = std::to_string(proxy.Port());
  t.Cli.ProxyAuth = httpAuthDigest;
  t.Cli.ProxyUsername = "user";
  t.Cli.ProxyPassword = "secret";
  TPostResult r = t.Post("https://localhost:" + std::to_string(proxy.Port()) + "/t/x");
  EXPECT_EQ(r.Error, 0);
  EXPECT_EQ(r.Status, 200);
  EXPECT_EQ(r.Body, "through the tunnel");
  EXPECT_EQ(proxy.Connections(), 1);
  auto heads = log.Get();
  ASSERT_EQ(heads.size(), 3u);
  for (const auto& h : heads) {
    EXPECT_EQ(h.substr(0, h.find("\r\n")), "CONNECT localhost:" + std::to_string(proxy.Port()) + " HTTP/1.1");
    EXPECT_EQ(HeaderOf(h, "Proxy-Connection"), "Keep-Alive");
  }
}

TEST_F(Scripted, ProxyClosingAfterItsChallengeIsReconnected) {
  TScriptServer proxy(Certs, [&](TServerConn& c) {
    std::string head;
    if (!c.ReadHead(head)) return;
    std::string uri = head.substr(8, head.find(' ', 8) - 8);
    if (c.Index == 0) {
      c.Write("HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: Digest realm=\"proxy realm\", "
              "nonce=\"n1\", qop=\"auth\"\r\nConnection: close\r\nContent-Length: 0\r\n\r\n");
      c.Close();
    } else if (DigestValid(HeaderOf(head, "Proxy-Authorization"), "n1", uri)) {
      TunnelAndServe(c);
    }
  });
  TTestClient t;
  t.Cli.Proxy = "localhost";
  t.Cli.ProxyPort = std::to_string(proxy.Port());
  t.Cli.ProxyAuth = httpAuthDigest;
  t.Cli.ProxyUsername = "user";
  t.Cli.ProxyPassword = "secret";
  TPostResult r = t.Post("https://localhost:" + std::to_string(proxy.Port()) + "/t/x");
  EXPECT_EQ(r.Error, 0);
  EXPECT_EQ(r.Body, "through the tunnel");
  EXPECT_EQ(proxy.Connections(), 2);
}

TEST_F(Scripted, NtlmHandshakeOnOneConnection) {
  // The challenge of MS-NLMP 4.2.4.3.
  const std::string type2 = Base64Encode([] {
    std::string h =
        "4e544c4d53535000020000000c000c003800000033828ae20123456789abcdef00000000000000002400240044000000"
        "060070170000000f53006500720076006500720002000c0044006f006d00610069006e0001000c00530065007200760065"
        "00720000000000";
    std::string b;
    for (std::size_t i = 0; i + 1 < h.size(); i += 2) b += char(std::stoi(h.substr(i, 2), nullptr, 16));
    return b;
  }());
  std::atomic<bool> proofOk{false};
  TScriptServer proxy(Certs, [&](TServerConn& c) {
    std::string head;
    if (!c.ReadHead(head)) return;
    std::string raw;
    auto ch = ParseAuthChallenges({HeaderOf(head, "Proxy-Authorization")});
    if (ch.size() != 1 || !Base64Decode(ch[0].Token68, raw) || raw.substr(0, 9) != std::string("NTLMSSP\0\1", 9)) return;
    c.Write("HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: NTLM " + type2 +
            "\r\nContent-Length: 4\r\n\r\nmore");
    if (!c.ReadHead(head)) return;
    ch = ParseAuthChallenges({HeaderOf(head, "Proxy-Authorization")});
    if (ch.size() != 1 || !Base64Decode(ch[0].Token68, raw) || raw.size() < 64) return;
    // Recompute the proof from the client's blob, as a domain controller would.
    std::size_t ntLen = uint8_t(raw[20]) | uint8_t(raw[21]) << 8, ntOff = uint8_t(raw[24]) | uint8_t(raw[25]) << 8;
    std::string nt = raw.substr(ntOff, ntLen);
    auto key = NtlmV2Key("User", "Domain", "Password");
    std::string k(reinterpret_cast<const char*>(key.data()), key.size());
    std::string sc = "\x01\x23\x45\x67\x89\xab\xcd\xef";
    proofOk = nt.size() > 16 && DigestBytes(HmacMd5(k, sc + nt.substr(16))) == nt.substr(0, 16);
    TunnelAndServe(c);
  });
  TTestClient t;
  t.Cli.Proxy = "127.0.0.1";
  t.Cli.ProxyPort = std::to_string(proxy.Port());
  t.Cli.ProxyAuth = httpAuthNtlm;
  t.Cli.ProxyUsername = "Domain\\User";
  t.Cli.ProxyPassword = "Password";
  TPostResult r = t.Post("https://localhost:" + std::to_string(proxy.Port()) + "/t/x");
  EXPECT_EQ(r.Error, 0);
  EXPECT_EQ(r.Body, "through the tunnel");
  EXPECT_TRUE(proofOk);
  EXPECT_EQ(proxy.Connections(), 1);
}

TEST_F(Scripted, ProxyRefusals) {
  // Still refused after authenticating: an answer, 407, no error.
  TScriptServer refusing(nullptr, [](TServerConn& c) {
    std::string head;
    while (c.ReadHead(head))
      c.Write("HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: Basic realm=\"p\"\r\n"
              "Content-Length: 2\r\n\r\nno");
  });
  TTestClient t;
  t.Cli.Proxy = "127.0.0.1";
  t.Cli.ProxyPort = std::to_string(refusing.Port());
  t.Cli.ProxyAuth = httpAuthBasic;
  t.Cli.ProxyUsername = "user";
  t.Cli.ProxyPassword = "wrong";
  TPostResult r = t.Post("https://localhost:1/");
  EXPECT_EQ(r.Error, 0);
  EXPECT_EQ(r.Status, 407);
  // Another refusal of the tunnel is a proxy failure.
  TScriptServer forbidding(nullptr, [](TServerConn& c) {
    std::string head;
    if (c.ReadHead(head)) c.Write("HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n\r\n");
  });
  t.Cli.ProxyPort = std::to_string(forbidding.Port());
  r = t.Post("https://localhost:1/");
  EXPECT_EQ(r.Error, httpErrProxy);
  EXPECT_EQ(r.Status, 0);
  // NTLM needs its connection: a proxy that closes after the challenge fails the attempt.
  TScriptServer closing(nullptr, [](TServerConn& c) {
    std::string head;
    if (c.ReadHead(head))
      c.Write("HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: NTLM "
              "TlRMTVNTUAACAAAAAAAAADgAAAABAgAAASNFZ4mrze8AAAAAAAAAAAAAAAAAAAAA\r\nConnection: close\r\n"
              "Content-Length: 0\r\n\r\n");
    c.Close();
  });
  t.Cli.ProxyPort = std::to_string(closing.Port());
  t.Cli.ProxyAuth = httpAuthNtlm;
  r = t.Post("https://localhost:1/");
  EXPECT_EQ(r.Error, httpErrProxy);
}

// Hostile or broken peers that would hold the exchange for ever or grow the memory without bound:
// each ends the exchange with its own error number, and the client takes the next request. Small
// limits keep it short; the 10^12-byte length needs none, it is above the default limit.
TEST_F(Scripted, EndlessOrTricklingAnswersEndTheExchange) {
  TScriptServer good(Certs, Serve({Answer("fine")}));
  for (auto& c : HostileAnswers()) {
    SCOPED_TRACE(c.Name);
    TScriptServer server(c.ViaProxy ? nullptr : Certs, c.Script);
    TTestClient t;
    if (c.SmallLimits) {
      t.Cli.MaxAnswerBytes = SmallMaxAnswerBytes;
      t.Cli.LowSpeedBytes = SmallLowSpeedBytes;
      t.Cli.LowSpeedTimeMs = SmallLowSpeedTimeMs;
    }
    if (c.ViaProxy) {
      t.Cli.Proxy = "127.0.0.1";
      t.Cli.ProxyPort = std::to_string(server.Port());
    }
    TPostResult r = t.Post(c.ViaProxy ? "https://localhost:1/" : Url(server));
    ASSERT_TRUE(r.Done);
    EXPECT_EQ(r.Error, c.Error);
    EXPECT_EQ(r.Status, 0);
    EXPECT_EQ(t.Rcvd.Size(), 0u);
    t.Cli.Proxy.clear();
    r = t.Post(Url(good));
    EXPECT_EQ(r.Error, 0);
    EXPECT_EQ(r.Body, "fine");
  }
}

// The answer's hand-over into the receive stream: into an empty stream without a copy, so it needs
// no memory; a copy that finds none still ends the exchange with its event (the owner would wait
// for ever otherwise), and the client takes the next request.
TEST_F(Scripted, HandOverOfTheAnswerEndsWithItsEventWhenMemoryRunsOut) {
  const std::string big = PatternBody(2 << 20);
  TScriptServer server(Certs, Serve({Answer(big), Answer(big), Answer("fine")}));
  TTestClient t;
  int events = 0;
  uint16_t error = 0xFFFF;
  t.Cli.OnRequestDone = [&](TSslHttpCli*, THttpRequest, uint16_t ErrCode) {
    ++events;
    error = ErrCode;
  };
  auto post = [&](bool StreamHoldsBytes) {
    t.Rcvd.Clear();
    if (StreamHoldsBytes) t.Rcvd.Write("x");
    t.Send.Clear();
    t.Send.Write("{}");
    t.Send.SetPosition(0);
    t.Cli.URL = Url(server);
    const int before = events;
    t.Cli.PostAsync();
    // No block of a megabyte or more for this thread, the one that takes the answer over.
    vk::test::TThreadAllocationLimit limit(1 << 20);
    return PumpUntil([&] { return events > before; });
  };
  ASSERT_TRUE(post(false));
  EXPECT_EQ(error, 0);
  EXPECT_EQ(t.Rcvd.Size(), big.size());
  ASSERT_TRUE(post(true));
  EXPECT_EQ(error, httpErrSystem);
  EXPECT_EQ(t.Cli.StatusCode(), 0);
  EXPECT_FALSE(t.Cli.Busy());
  EXPECT_EQ(t.Rcvd.Size(), 1u);
  ASSERT_TRUE(post(false));
  EXPECT_EQ(error, 0);
  EXPECT_EQ(t.Rcvd.View(), "fine");
}

}  // namespace
