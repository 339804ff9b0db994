/*
 * Splits an https URL into host, port and path, and turns host and port back into the text that a
 * Host header or a CONNECT request needs. ParseHttpsUrl strips the scheme and the fragment, cuts
 * the rest at the first slash or question mark, and checks host and port on a local copy. The
 * caller's object is written only on success, so a refused URL leaves it as it was.
 */
#include "HttpUrl.h"

#include "Socket.h"

namespace {

bool IsHostChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_';
}

}  // namespace

bool ParsePort(std::string_view Text, uint16_t& Port) {
  // Five digits at most keep v far from overflow before the range check: "00443" gives 443, while
  // "000443" is refused for its length.
  if (Text.empty() || Text.size() > 5) return false;
  unsigned v = 0;
  for (char c : Text) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + unsigned(c - '0');
  }
  if (v == 0 || v > 65535) return false;
  Port = uint16_t(v);
  return true;
}

std::string THttpUrl::Authority() const {
  // Brackets keep the colons of an IPv6 host apart from the one before the port: "::1" with port
  // 443 gives "[::1]:443".
  std::string h = Host.find(':') != std::string::npos ? "[" + Host + "]" : Host;
  return h + ":" + std::to_string(Port);
}

std::string THttpUrl::HostHeader() const {
  std::string h = Host.find(':') != std::string::npos ? "[" + Host + "]" : Host;
  return Port == 443 ? h : h + ":" + std::to_string(Port);
}

bool ParseHttpsUrl(std::string_view Url, THttpUrl& Out) {
  for (char c : Url)
    if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7f) return false;
  constexpr std::string_view scheme = "https://";
  if (Url.size() < scheme.size()) return false;
  for (std::size_t i = 0; i < scheme.size(); ++i) {
    char c = Url[i];
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    if (c != scheme[i]) return false;
  }
  Url.remove_prefix(scheme.size());
  std::size_t hash = Url.find('#');
  if (hash != std::string_view::npos) Url = Url.substr(0, hash);
  // Whichever comes first ends the authority, so in "h?q=a/b" the slash belongs to the query.
  std::size_t end = Url.find_first_of("/?");
  std::string_view auth = Url.substr(0, end);
  std::string_view rest = end == std::string_view::npos ? std::string_view() : Url.substr(end);
  if (auth.find('@') != std::string_view::npos) return false;

  THttpUrl u;
  std::string_view portText;
  if (!auth.empty() && auth.front() == '[') {
    std::size_t close = auth.find(']');
    if (close == std::string_view::npos) return false;
    u.Host = std::string(auth.substr(1, close - 1));
    if (!IsIpv6Literal(u.Host)) return false;
    std::string_view after = auth.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') return false;
      portText = after.substr(1);
      if (portText.empty()) return false;
    }
  } else {
    std::size_t colon = auth.find(':');
    u.Host = std::string(auth.substr(0, colon));
    if (colon != std::string_view::npos) {
      portText = auth.substr(colon + 1);
      if (portText.empty()) return false;
    }
    if (u.Host.empty() || u.Host.front() == '.' || u.Host.front() == '-') return false;
    for (char c : u.Host)
      if (!IsHostChar(c)) return false;
  }
  // Without a port text u.Port keeps its default of 443; a bare colon, as in "h:", was refused
  // above.
  if (!portText.empty() && !ParsePort(portText, u.Port)) return false;
  u.IpLiteral = IsIpLiteral(u.Host);
  // Built by appending: GCC 12's -Wrestrict misreads "/" + std::string at -O2.
  if (rest.empty() || rest.front() == '?') u.Path.assign(1, '/');
  // A query straight after the host follows the slash just set: "?a=1" becomes "/?a=1".
  u.Path.append(rest);
  Out = std::move(u);
  return true;
}
