/*
 * Answers an HTTP Digest challenge in two steps. FindDigestChallenge reduces the parsed challenges
 * to the first one this code can compute, and DigestAuthorization hashes the credentials, request
 * and nonce of that choice into a header value. QopAuth links the two: it selects the hash formula
 * and decides whether the nonce count and client nonce are sent.
 */
#include "DigestAuth.h"

#include <cstdio>

#include "SslCrypto.h"

namespace {

std::string Md5Hex(const std::string& s) { return ToHexLower(DigestBytes(Md5(s))); }

std::string Quote(const std::string& s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

bool IEquals(const std::string& a, const char* b) {
  std::size_t i = 0;
  for (; i < a.size() && b[i]; ++i) {
    char x = a[i] >= 'A' && a[i] <= 'Z' ? char(a[i] - 'A' + 'a') : a[i];
    char y = b[i] >= 'A' && b[i] <= 'Z' ? char(b[i] - 'A' + 'a') : b[i];
    if (x != y) return false;
  }
  return i == a.size() && !b[i];
}

}  // namespace

bool FindDigestChallenge(const std::vector<TAuthChallenge>& Challenges, TDigestChallenge& Out) {
  for (const auto& c : Challenges) {
    if (!c.IsScheme("Digest")) continue;
    const std::string* nonce = c.Param("nonce");
    if (!nonce) continue;
    const std::string* alg = c.Param("algorithm");
    // A missing algorithm passes, as MD5 is the default; "MD5-sess" does not match and the
    // challenge is skipped.
    if (alg && !IEquals(*alg, "MD5")) continue;
    TDigestChallenge d;
    if (const std::string* qop = c.Param("qop")) {
      // A list such as "auth,auth-int".
      std::string q = *qop + ",";
      std::string item;
      for (char ch : q) {
        if (ch == ',') {
          if (IEquals(item, "auth")) d.QopAuth = true;
          item.clear();
        } else if (ch != ' ' && ch != '\t') {
          item += ch;
        }
      }
      // A qop list without "auth" rules the challenge out, whereas a missing qop selects the older
      // formula.
      if (!d.QopAuth) continue;
    }
    d.Nonce = *nonce;
    if (const std::string* r = c.Param("realm")) d.Realm = *r;
    if (const std::string* o = c.Param("opaque")) d.Opaque = *o;
    if (alg) d.Algorithm = *alg;
    if (const std::string* s = c.Param("stale")) d.Stale = IEquals(*s, "true");
    Out = std::move(d);
    return true;
  }
  return false;
}

std::string DigestAuthorization(const TDigestChallenge& Ch, const std::string& User, const std::string& Password,
                                const std::string& Method, const std::string& Uri, uint32_t Nc,
                                const std::string& CNonce) {
  std::string ha1 = Md5Hex(User + ":" + Ch.Realm + ":" + Password);
  std::string ha2 = Md5Hex(Method + ":" + Uri);
  // Eight hex digits and the terminator; a 32-bit count always fits, and 1 becomes "00000001".
  char nc[9];
  std::snprintf(nc, sizeof nc, "%08x", Nc);
  std::string response = Ch.QopAuth ? Md5Hex(ha1 + ":" + Ch.Nonce + ":" + nc + ":" + CNonce + ":auth:" + ha2)
                                    : Md5Hex(ha1 + ":" + Ch.Nonce + ":" + ha2);
  std::string h = "Digest username=" + Quote(User) + ", realm=" + Quote(Ch.Realm) + ", nonce=" + Quote(Ch.Nonce) +
                  ", uri=" + Quote(Uri);
  // Sent back in the server's own spelling, and left out when the server named none.
  if (!Ch.Algorithm.empty()) h += ", algorithm=" + Ch.Algorithm;
  h += ", response=\"" + response + "\"";
  if (!Ch.Opaque.empty()) h += ", opaque=" + Quote(Ch.Opaque);
  // nc must be the same text that went into the hash, or the server computes a different response.
  if (Ch.QopAuth) h += std::string(", qop=auth, nc=") + nc + ", cnonce=" + Quote(CNonce);
  return h;
}
