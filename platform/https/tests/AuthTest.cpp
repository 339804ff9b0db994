// Proxy authentication pieces against published vectors (RFC 1320 for MD4, MS-NLMP 4.2.4 for NTLMv2,
// RFC 2617 for Digest), the challenge parser, Base64 and URL parsing.
#include <gtest/gtest.h>

#include "AuthChallenge.h"
#include "Base64Codec.h"
#include "DigestAuth.h"
#include "HttpUrl.h"
#include "HttpsTestSupport.h"
#include "Md4.h"
#include "NtlmAuth.h"
#include "SslCrypto.h"

namespace {

// Checks the hash, NTLM, Digest, challenge, Base64 and URL code by feeding it fixed inputs and
// comparing whole values or single message fields with known results. Hex and Unhex let binary
// inputs and results be written as hex text. The NTLM and Digest tests run under the WithCrypto
// fixture, since they rest on MD5 from a loaded libcrypto; the MD4, challenge, Base64 and URL
// tests are plain tests that hold no load.
std::string Hex(const uint8_t* p, std::size_t n) { return ToHexLower(std::string(reinterpret_cast<const char*>(p), n)); }
template <std::size_t N>
std::string Hex(const std::array<uint8_t, N>& a) {
  return Hex(a.data(), N);
}
// Takes two digits a time: "0a4" gives the single byte 0x0a, as a last odd digit is dropped. A
// pair that does not begin with a number makes std::stoi throw, which fails the test.
std::string Unhex(const std::string& h) {
  std::string out;
  for (std::size_t i = 0; i + 1 < h.size(); i += 2) out += char(std::stoi(h.substr(i, 2), nullptr, 16));
  return out;
}

// Holds one library load from before the first test of the suite until after its last, so the
// tests share it and must not unload it themselves.
class WithCrypto : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    httpstest::UseSystemSsl();
    LoadSsl();
  }
  static void TearDownTestSuite() { UnloadSsl(); }
};

TEST(Md4Test, Rfc1320Vectors) {
  const std::pair<const char*, const char*> v[] = {
      {"", "31d6cfe0d16ae931b73c59d7e0c089c0"},
      {"a", "bde52cb31de33e46245e05fbdbd6fb24"},
      {"abc", "a448017aaf21d8525fc10ae87aa6729d"},
      {"message digest", "d9130a8164549fe818874806e1c7014b"},
      {"abcdefghijklmnopqrstuvwxyz", "d79e1c308aa5bbcdeea8ed63df412da9"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "043f8582f241db351ce627e153e7f0e4"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "e33b4ddc9c38f2199c3e7b164fcc0536"},
  };
  for (const auto& [in, out] : v) EXPECT_EQ(Hex(Md4(in)), out) << in;
}

// MS-NLMP 4.2.1 common values and 4.2.4 (NTLMv2) results.
TEST_F(WithCrypto, NtlmV2MatchesMsNlmpVectors) {
  // MD4 of the UTF-16LE password is the first step of the NTLMv2 key, so a failure here explains
  // one in the key below.
  EXPECT_EQ(Hex(Md4(Utf16Le("Password"))), "a46ecfd7d3e5be03630ec990b6f5164d");
  auto key = NtlmV2Key("User", "Domain", "Password");
  EXPECT_EQ(Hex(key), "0c868a403bfd7a93a3001ef22ef02e3f");
  // AV pairs: MsvAvNbDomainName "Domain", MsvAvNbComputerName "Server", MsvAvEOL.
  std::string info = Unhex("02000c0044006f006d00610069006e00" "01000c005300650072007600650072000000" "0000");
  auto r = NtlmV2Compute(key, Unhex("0123456789abcdef"), std::string(8, '\xaa'), 0, info, false);
  // The LM response is a 16-byte proof followed by the 8-byte client challenge, hence the closing
  // run of aa.
  EXPECT_EQ(ToHexLower(r.Lm), "86c35097ac9cec102554764a57cccc19aaaaaaaaaaaaaaaa");
  EXPECT_EQ(ToHexLower(r.Nt.substr(0, 16)), "68cd0ab851e51c96aabc927bebef6a1c");
  // After its 16-byte proof the NT response carries the data the proof covers: 8 bytes of version
  // and reserved zeros, the time (0 here), the client challenge, 4 zero bytes, the target
  // information and 4 more zero bytes.
  EXPECT_EQ(ToHexLower(r.Nt.substr(16)), "0101000000000000" "0000000000000000" "aaaaaaaaaaaaaaaa" "00000000" +
                                             ToHexLower(info) + "00000000");
  EXPECT_EQ(ToHexLower(r.SessionBaseKey), "8de40ccadbc14a82f15cb0ad0de95ca3");
}

// The type 2 message of MS-NLMP 4.2.4.3 and a type 3 built from it: fields where they belong.
TEST_F(WithCrypto, NtlmMessagesHaveTheirLayout) {
  std::string t2 = Unhex(
      "4e544c4d53535000020000000c000c003800000033828ae20123456789abcdef00000000000000002400240044000000"
      "06007017000000"
      "0f53006500720076006500720002000c0044006f006d00610069006e0001000c00530065007200760065007200" "00000000");
  TNtlmChallenge ch;
  ASSERT_TRUE(ParseNtlmChallenge(t2, ch));
  EXPECT_EQ(ch.ServerChallenge, Unhex("0123456789abcdef"));
  EXPECT_EQ(ch.TargetInfo.size(), 36u);
  std::string t3 = NtlmAuthenticateMessage(ch, "Domain\\User", "Password", std::string(8, '\xaa'), 0);
  ASSERT_GE(t3.size(), 64u);
  EXPECT_EQ(t3.substr(0, 12), std::string("NTLMSSP\0\3\0\0\0", 12));
  // Reads the i-th length/offset descriptor, 8 bytes each from offset 12: two bytes of length, two
  // of allocated length, then the offset. field(2) therefore looks at byte 28. Only the low 16
  // bits of the offset are read, enough for this short message. The uint8_t casts keep bytes from
  // 0x80 up from turning negative.
  auto field = [&](int i) {
    std::size_t o = 12 + 8 * std::size_t(i);
    std::size_t len = uint8_t(t3[o]) | uint8_t(t3[o + 1]) << 8;
    std::size_t off = uint8_t(t3[o + 4]) | uint8_t(t3[o + 5]) << 8;
    return t3.substr(off, len);
  };
  // Credentials, challenges and time equal those of the vector test above, so the proof must too;
  // this also shows that "Domain\User" was split before the key was made.
  EXPECT_EQ(ToHexLower(field(1).substr(0, 16)), "68cd0ab851e51c96aabc927bebef6a1c");
  EXPECT_EQ(field(2), Utf16Le("Domain"));
  EXPECT_EQ(field(3), Utf16Le("User"));
  EXPECT_EQ(field(4), "");

  // Twenty bytes end before the server challenge, which occupies bytes 24 to 31.
  EXPECT_FALSE(ParseNtlmChallenge(t2.substr(0, 20), ch));
  std::string bad = t2;
  // Changes the low byte of the offset from 0x44 to 0xf0, so that 36 bytes are claimed at 240 in a
  // message of 104.
  bad[44] = char(0xf0);  // target information outside the message
  EXPECT_FALSE(ParseNtlmChallenge(bad, ch));
  // squid's minimal challenge: no target information, the target name right after the header.
  std::string minimal;
  ASSERT_TRUE(Base64Decode("TlRMTVNTUAACAAAACQAJAK6qqqoHggigExqI2amOo2kAAAAAAAA6AFdPUktHUk9VUA==", minimal));
  ASSERT_TRUE(ParseNtlmChallenge(minimal, ch));
  EXPECT_TRUE(ch.TargetInfo.empty());
  EXPECT_EQ(ToHexLower(ch.ServerChallenge), "131a88d9a98ea369");
  std::string t1 = NtlmNegotiateMessage();
  EXPECT_EQ(t1.substr(0, 12), std::string("NTLMSSP\0\1\0\0\0", 12));
}

// With the server's time stamp in the target information the LM response is all zeros.
TEST_F(WithCrypto, NtlmUsesTheServersTimeStamp) {
  TNtlmChallenge ch;
  ch.Flags = 0x00000001;
  ch.ServerChallenge = std::string(8, '\x11');
  // One pair of type 7 (time stamp) and length 8, then the four zero bytes that end the list.
  ch.TargetInfo = Unhex("07000800" "0102030405060708" "00000000");
  // The local time 12345 must lose to the server's stamp, which is looked for in the NT response
  // below.
  std::string t3 = NtlmAuthenticateMessage(ch, "u", "p", std::string(8, '\x22'), 12345);
  // The LM descriptor starts at byte 12, so its offset is at 16; one byte is enough while the
  // offset stays below 256.
  std::size_t lmOff = uint8_t(t3[16]);
  EXPECT_EQ(t3.substr(lmOff, 24), std::string(24, '\0'));
  std::size_t ntOff = uint8_t(t3[24]) | uint8_t(t3[25]) << 8;
  // The stamp follows the 16-byte proof and 8 bytes of version and reserved zeros.
  EXPECT_EQ(t3.substr(ntOff + 16 + 8, 8), Unhex("0102030405060708"));
}

TEST_F(WithCrypto, DigestMatchesRfc2617Example) {
  TDigestChallenge d;
  auto ch = ParseAuthChallenges({"Digest realm=\"testrealm@host.com\", qop=\"auth,auth-int\", "
                                 "nonce=\"dcd98b7102dd2f0e8b11d0f600bfb0c093\", opaque=\"5ccc069c403ebaf9f0171e9517f40e41\""});
  ASSERT_TRUE(FindDigestChallenge(ch, d));
  EXPECT_TRUE(d.QopAuth);
  std::string h = DigestAuthorization(d, "Mufasa", "Circle Of Life", "GET", "/dir/index.html", 1, "0a4f113b");
  EXPECT_NE(h.find("response=\"6629fae49393a05397450978507c4ef1\""), std::string::npos) << h;
  EXPECT_NE(h.find("nc=00000001"), std::string::npos);
  EXPECT_NE(h.find("cnonce=\"0a4f113b\""), std::string::npos);
  EXPECT_NE(h.find("opaque=\"5ccc069c403ebaf9f0171e9517f40e41\""), std::string::npos);
  EXPECT_NE(h.find("uri=\"/dir/index.html\""), std::string::npos);
}

TEST_F(WithCrypto, DigestChallengeSelection) {
  TDigestChallenge d;
  EXPECT_FALSE(FindDigestChallenge(ParseAuthChallenges({"Basic realm=\"x\""}), d));
  // A Digest challenge is passed over when its algorithm is not supported, and likewise, on the
  // next line, when its qop list lacks plain "auth".
  EXPECT_FALSE(FindDigestChallenge(ParseAuthChallenges({"Digest realm=\"x\", nonce=\"n\", algorithm=SHA-256"}), d));
  EXPECT_FALSE(FindDigestChallenge(ParseAuthChallenges({"Digest realm=\"x\", nonce=\"n\", qop=\"auth-int\""}), d));
  ASSERT_TRUE(FindDigestChallenge(
      ParseAuthChallenges({"Digest realm=\"x\", nonce=\"n1\", algorithm=SHA-256, qop=\"auth\"",
                           "Digest realm=\"x\", nonce=\"n2\", algorithm=MD5, qop=\"auth\", stale=TRUE"}),
      d));
  // The SHA-256 challenge comes first but is skipped, so the choice goes by what can be answered
  // and not by position alone.
  EXPECT_EQ(d.Nonce, "n2");
  EXPECT_TRUE(d.Stale);
  // Quotes and backslashes in the user name are escaped.
  std::string h = DigestAuthorization(d, "a\"b\\c", "p", "CONNECT", "localhost:443", 1, "c");
  EXPECT_NE(h.find("username=\"a\\\"b\\\\c\""), std::string::npos) << h;
  EXPECT_NE(h.find("uri=\"localhost:443\""), std::string::npos);
}

TEST(AuthChallengeTest, ParsesSchemesParamsAndTokens) {
  auto c = ParseAuthChallenges({"NTLM TlRMTVNTUAACAAAA==, Basic realm=\"a, b\", Digest realm=r, nonce=\"x\\\"y\"",
                                "Negotiate", "NTLM"});
  // Three header values give five challenges: the first value holds three. A comma may separate
  // challenges or parameters, and the one inside the quoted "a, b" separates nothing.
  ASSERT_EQ(c.size(), 5u);
  EXPECT_TRUE(c[0].IsScheme("ntlm"));
  EXPECT_EQ(c[0].Token68, "TlRMTVNTUAACAAAA==");
  EXPECT_TRUE(c[1].IsScheme("Basic"));
  ASSERT_NE(c[1].Param("realm"), nullptr);
  EXPECT_EQ(*c[1].Param("realm"), "a, b");
  EXPECT_TRUE(c[2].IsScheme("Digest"));
  EXPECT_EQ(*c[2].Param("realm"), "r");
  EXPECT_EQ(*c[2].Param("nonce"), "x\"y");
  EXPECT_TRUE(c[3].IsScheme("Negotiate"));
  EXPECT_TRUE(c[4].Token68.empty());
  // Garbage yields something or nothing, never a crash.
  for (const char* g : {"", ",,,", "=", "\"unterminated", "Digest ,=,\"", "Digest realm=\"a\\"})
    ParseAuthChallenges({g});
}

TEST(Base64Test, RoundTripsAndRejectsForeignCharacters) {
  // Lengths 0 to 3 cover each padding form; the last string needs its explicit length because it
  // starts with a NUL.
  for (std::string s : {std::string(), std::string("a"), std::string("ab"), std::string("abc"), std::string("\0\xff\x10", 3)}) {
    std::string back;
    ASSERT_TRUE(Base64Decode(Base64Encode(s), back));
    EXPECT_EQ(back, s);
  }
  EXPECT_EQ(Base64Encode("user:pass"), "dXNlcjpwYXNz");
  std::string out;
  EXPECT_FALSE(Base64Decode("ab$d", out));
  // A single character carries 6 bits, too few for a byte.
  EXPECT_FALSE(Base64Decode("a", out));
}

TEST(HttpUrlTest, AcceptsHttpsUrlsOnly) {
  THttpUrl u;
  ASSERT_TRUE(ParseHttpsUrl("https://localhost:8443/vk//", u));
  EXPECT_EQ(u.Host, "localhost");
  EXPECT_EQ(u.Port, 8443);
  EXPECT_EQ(u.Path, "/vk//");
  EXPECT_FALSE(u.IpLiteral);
  EXPECT_EQ(u.HostHeader(), "localhost:8443");
  EXPECT_EQ(u.Authority(), "localhost:8443");
  // The scheme matches in any case, an empty path becomes "/" before the query, the fragment is
  // dropped and the port defaults to 443, which the Host header then omits.
  ASSERT_TRUE(ParseHttpsUrl("HTTPS://127.0.0.1?a=1#frag", u));
  EXPECT_TRUE(u.IpLiteral);
  EXPECT_EQ(u.Port, 443);
  EXPECT_EQ(u.Path, "/?a=1");
  EXPECT_EQ(u.HostHeader(), "127.0.0.1");
  ASSERT_TRUE(ParseHttpsUrl("https://[::1]:9000/x", u));
  // Host loses the brackets, while Authority puts them back to keep the address apart from the
  // port.
  EXPECT_EQ(u.Host, "::1");
  EXPECT_TRUE(u.IpLiteral);
  EXPECT_EQ(u.Authority(), "[::1]:9000");
  // Ports 0 and 65536 lie just outside the valid range; blanks and line breaks are refused because
  // they would break up the request line the URL ends up in.
  for (const char* bad : {"http://localhost/", "https://", "https://:80/", "https://user@host/", "https://host:0/",
                          "https://host:65536/", "https://host:/", "https://ho st/", "https://host/a b",
                          "https://host/\r\nX: y", "https://[::1/", "https://[nohost]/", "ftp://x/", "https://-x/"})
    EXPECT_FALSE(ParseHttpsUrl(bad, u)) << bad;
}

}  // namespace
