// The client against the real local hosting stack: nginx over TLS (PHP scripts under /t/) and squid
// with each kind of proxy authentication.
#include <gtest/gtest.h>

#include <fstream>
#include <set>

#include "HttpsTestSupport.h"
#include "SslCrypto.h"
#include "StackEnv.h"

using namespace httpstest;
using vk::stack::StackEnv;

namespace {

// Posts requests through a TTestClient to the local servers and checks the error, status and body
// it reports. One StackEnv is loaded for the whole suite, and ports, proxy credentials and the log
// path are looked up in it by key. A test builds its address with Url and calls UseProxy before
// posting if it needs a tunnel. Tests about connection reuse also put a unique tag in the address
// and find it again in the nginx log through ConnectionsOf, so the client's connection count is
// held against what the server saw.
class Stack : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    Env = new StackEnv(StackEnv::load());
    // Must come before the first TLS connection, since the local certificates verify only once
    // their CA is trusted.
    Env->trustTestCa();
    UseSystemSsl();
  }
  static void TearDownTestSuite() { delete Env; }
  static std::string Url(const std::string& Path, const std::string& PortKey = "VK_HTTPS_PORT") {
    return "https://localhost:" + Env->get(PortKey) + Path;
  }
  // Sets all five proxy fields, so a second call on the same client leaves nothing of the first
  // behind.
  void UseProxy(TTestClient& T, const char* PortKey, THttpAuthType Auth, const std::string& Password) {
    T.Cli.Proxy = "127.0.0.1";
    T.Cli.ProxyPort = Env->get(PortKey);
    T.Cli.ProxyAuth = Auth;
    T.Cli.ProxyUsername = Env->get("VK_PROXY_USER");
    T.Cli.ProxyPassword = Password;
  }
  // nginx's connection serials of the requests whose line holds Tag, once Count of them are logged.
  static std::vector<std::string> ConnectionsOf(const std::string& Tag, std::size_t Count) {
    std::vector<std::string> conns;
    // The outcome of the wait is not looked at, so the list may be shorter than Count, and a
    // caller that needs the exact number checks the size itself.
    PumpUntil(
        [&] {
          // Each try reads the log again from its start; without clearing, lines found earlier
          // would be counted twice.
          conns.clear();
          std::ifstream in(Env->get("VK_NGINX_ACCESS_LOG"));
          std::string line;
          while (std::getline(in, line)) {
            // The marker is 6 characters long, so the serial starts at c + 6 and runs to the next
            // space: " conn=42 x" yields "42". At the end of a line no space is found, and substr
            // then takes the rest.
            std::size_t c = line.find(" conn=");
            if (line.find(Tag) != std::string::npos && c != std::string::npos)
              conns.push_back(line.substr(c + 6, line.find(' ', c + 6) - (c + 6)));
          }
          return conns.size() >= Count;
        },
        30000);
    return conns;
  }
  static inline StackEnv* Env = nullptr;
};

TEST_F(Stack, StatusCodesAreCompletedExchanges) {
  TTestClient t;
  // An HTTP error status is not a client error: 404 and 500 leave Error at 0 and show only in
  // Status.
  for (int code : {200, 302, 404, 500}) {
    TPostResult r = t.Post(Url("/t/status.php?code=" + std::to_string(code)));
    ASSERT_TRUE(r.Done);
    EXPECT_EQ(r.Error, 0) << code;
    EXPECT_EQ(r.Status, code);
    EXPECT_EQ(r.Body, "status " + std::to_string(code));  // the redirect was not followed
  }
}

TEST_F(Stack, BodiesByLengthChunkedAndEmpty) {
  TTestClient t;
  for (const char* mode : {"length", "chunked"}) {
    // Covers no body at all, a single byte, one byte more than 64 KiB, and a body that spans many
    // reads.
    for (std::size_t size : {std::size_t(0), std::size_t(1), std::size_t(65537), std::size_t(1000000)}) {
      SCOPED_TRACE(std::string(mode) + " " + std::to_string(size));
      TPostResult r = t.Post(Url("/t/body.php?mode=" + std::string(mode) + "&size=" + std::to_string(size)));
      EXPECT_EQ(r.Error, 0);
      EXPECT_EQ(r.Status, 200);
      // Compared inside EXPECT_TRUE so that a mismatch does not print two strings of up to a
      // million bytes.
      EXPECT_TRUE(r.Body == PatternBody(size));
    }
  }
}

TEST_F(Stack, TwentyMegabytesByteForByte) {
  TTestClient t;
  const std::size_t size = 20 * 1024 * 1024;
  TPostResult r = t.Post(Url("/t/body.php?mode=length&size=" + std::to_string(size)));
  EXPECT_EQ(r.Error, 0);
  // Stops at a short or long body with both sizes shown, before the contents are compared.
  ASSERT_EQ(r.Body.size(), size);
  EXPECT_TRUE(r.Body == PatternBody(size));
}

TEST_F(Stack, RequestArrivesWithItsHeadersAndBody) {
  TTestClient t;
  // The doubled backslash sends the JSON escape itself as six ASCII characters, so the body is 34
  // bytes long.
  std::string body = "{\"funkcja\":\"ping\",\"text\":\"\\u017c\"}";
  TPostResult r = t.Post(Url("/t/echo.php"), body);
  ASSERT_EQ(r.Status, 200);
  EXPECT_NE(r.Body.find("\"method\":\"POST\""), std::string::npos) << r.Body;
  EXPECT_NE(r.Body.find("\"agent\":\"Mozilla/4.0 (compatible; ICS; MSIE 4.0)\""), std::string::npos) << r.Body;
  EXPECT_NE(r.Body.find("\"type\":\"application/json; charset=UTF-8\""), std::string::npos) << r.Body;
  // Expected here too, although this test sets no proxy.
  EXPECT_NE(r.Body.find("\"proxy_connection\":\"Keep-Alive\""), std::string::npos) << r.Body;
  EXPECT_NE(r.Body.find("\"body_length\":" + std::to_string(body.size())), std::string::npos) << r.Body;
  // Length and digest together show that the body arrived unchanged, without the script sending it
  // back.
  EXPECT_NE(r.Body.find("\"body_md5\":\"" + ToHexLower(DigestBytes(Md5(body))) + "\""), std::string::npos);
}

// nginx keeps connections alive, except after a POST from an agent that names MSIE 6 or older
// (its default "keepalive_disable msie6"), which the plug-in's own agent text does: then every answer
// says "Connection: close" and each request opens its own connection, without failing.
TEST_F(Stack, KeptAliveConnectionCarriesEveryRequest) {
  for (bool oldAgent : {false, true}) {
    SCOPED_TRACE(oldAgent ? "MSIE 4.0 agent" : "other agent");
    TTestClient t;
    if (!oldAgent) t.Cli.Agent = "vk-https-test/1.0";
    // A fresh tag for each round keeps log lines of other rounds and runs out of the count.
    std::string tag = StackEnv::uniqueName("keep");
    for (int i = 0; i < 5; ++i) {
      TPostResult r = t.Post(Url("/t/status.php?code=200&tag=" + tag));
      ASSERT_EQ(r.Error, 0);
      ASSERT_EQ(r.Status, 200);
    }
    auto conns = ConnectionsOf(tag, 5);
    ASSERT_EQ(conns.size(), 5u);
    std::size_t expected = oldAgent ? 5 : 1;
    EXPECT_EQ(std::set<std::string>(conns.begin(), conns.end()).size(), expected);
    EXPECT_EQ(t.Cli.ConnectionCount(), expected);
  }
}

TEST_F(Stack, CertificatesThatDoNotVerifyFail) {
  // One client makes all three posts, so the last one also shows that a failed handshake leaves it
  // usable.
  TTestClient t;
  TPostResult r = t.Post(Url("/t/ping.php", "VK_HTTPS_UNTRUSTED_PORT"));
  EXPECT_EQ(r.Error, httpErrCertVerify);
  r = t.Post(Url("/t/ping.php", "VK_HTTPS_WRONGNAME_PORT"));
  EXPECT_EQ(r.Error, httpErrCertVerify);
  // The handshake fails before any HTTP answer arrives, so there is no status to report.
  EXPECT_EQ(r.Status, 0);
  // The same server with a name that matches works.
  EXPECT_EQ(t.Post(Url("/t/ping.php")).Body, "pong");
}

TEST_F(Stack, EveryProxyKindTunnels) {
  struct {
    const char* Port;
    THttpAuthType Auth;
  } kinds[] = {{"VK_PROXY_OPEN_PORT", httpAuthNone},
               {"VK_PROXY_BASIC_PORT", httpAuthBasic},
               {"VK_PROXY_DIGEST_PORT", httpAuthDigest},
               {"VK_PROXY_NTLM_PORT", httpAuthNtlm}};
  for (const auto& k : kinds) {
    SCOPED_TRACE(k.Port);
    // A new client for each kind starts its connection count afresh. Digest and NTLM need a
    // challenge from the proxy first, and that exchange must not raise the count above 1.
    TTestClient t;
    t.Cli.Agent = "vk-https-test/1.0";  // see above: nginx would close after each POST
    UseProxy(t, k.Port, k.Auth, Env->get("VK_PROXY_PASS"));
    std::string tag = StackEnv::uniqueName("proxy");
    for (int i = 0; i < 3; ++i) {
      TPostResult r = t.Post(Url("/t/echo.php?tag=" + tag), "{\"n\":" + std::to_string(i) + "}");
      EXPECT_EQ(r.Error, 0);
      ASSERT_EQ(r.Status, 200);
      EXPECT_NE(r.Body.find("\"proxy_connection\":\"Keep-Alive\""), std::string::npos);
    }
    // One tunnel for all three.
    EXPECT_EQ(t.Cli.ConnectionCount(), 1u);
    auto conns = ConnectionsOf(tag, 3);
    EXPECT_EQ(std::set<std::string>(conns.begin(), conns.end()).size(), 1u);
  }
}

TEST_F(Stack, WrongProxyPasswordEndsIn407) {
  // A refusal by the proxy is reported like a server's status: the exchange completed, so Error is
  // 0 and Status is 407.
  for (auto [port, auth] : {std::pair{"VK_PROXY_BASIC_PORT", httpAuthBasic}, std::pair{"VK_PROXY_DIGEST_PORT", httpAuthDigest}}) {
    SCOPED_TRACE(port);
    TTestClient t;
    UseProxy(t, port, auth, "not the password");
    TPostResult r = t.Post(Url("/t/ping.php"));
    EXPECT_EQ(r.Error, 0);
    EXPECT_EQ(r.Status, 407);
    // No authentication at all: the same.
    UseProxy(t, port, httpAuthNone, "");
    r = t.Post(Url("/t/ping.php"));
    EXPECT_EQ(r.Error, 0);
    EXPECT_EQ(r.Status, 407);
  }
}

}  // namespace
