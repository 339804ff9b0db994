/*
 * Builds and reads the binary messages of an NTLMv2 login. NtlmNegotiateMessage opens the
 * exchange, ParseNtlmChallenge takes flags, server challenge and target information from the
 * reply, and NtlmAuthenticateMessage derives key and responses from them and packs the answer.
 * Integers are written and read byte by byte, low byte first, so the machine's own byte order does
 * not matter. The HMAC steps run through OpenSSL, so a load must be held while keys and responses
 * are computed.
 */
#include "NtlmAuth.h"

#include "Md4.h"
#include "SslCrypto.h"

namespace {

constexpr uint32_t kUnicode = 0x00000001;
constexpr uint32_t kOem = 0x00000002;
constexpr uint32_t kRequestTarget = 0x00000004;
constexpr uint32_t kNtlm = 0x00000200;
constexpr uint32_t kAlwaysSign = 0x00008000;
constexpr uint32_t kExtendedSessionSecurity = 0x00080000;
constexpr uint32_t kTargetInfo = 0x00800000;
constexpr uint32_t k128 = 0x20000000;
constexpr uint32_t k56 = 0x80000000;
// Both text encodings are offered and the challenge settles which one is used. The answer masks
// the server's flags with this set, letting only kTargetInfo through besides.
constexpr uint32_t kOurFlags = kUnicode | kOem | kRequestTarget | kNtlm | kAlwaysSign | kExtendedSessionSecurity | k128 | k56;

// The closing zero belongs to the signature, so its users give the length 8 instead of relying on
// a C string's end.
constexpr char kSignature[8] = {'N', 'T', 'L', 'M', 'S', 'S', 'P', '\0'};

void Put16(std::string& s, uint16_t v) {
  s += char(v & 0xff);
  s += char(v >> 8);
}
void Put32(std::string& s, uint32_t v) {
  for (int i = 0; i < 4; ++i) s += char((v >> (8 * i)) & 0xff);
}
void Put64(std::string& s, uint64_t v) {
  for (int i = 0; i < 8; ++i) s += char((v >> (8 * i)) & 0xff);
}
// The caller checks beforehand that both bytes exist. The uint8_t casts keep bytes from 0x80 up
// from being sign-extended into the high half.
uint16_t Get16(std::string_view s, std::size_t o) { return uint16_t(uint8_t(s[o]) | uint8_t(s[o + 1]) << 8); }
uint32_t Get32(std::string_view s, std::size_t o) {
  return uint32_t(uint8_t(s[o])) | uint32_t(uint8_t(s[o + 1])) << 8 | uint32_t(uint8_t(s[o + 2])) << 16 |
         uint32_t(uint8_t(s[o + 3])) << 24;
}

// Decodes UTF-8 into code points; invalid sequences give U+FFFD.
template <typename F>
void ForEachCodePoint(std::string_view s, F f) {
  std::size_t i = 0;
  while (i < s.size()) {
    uint8_t c = uint8_t(s[i]);
    // The lead byte's high bits give the length; 0 marks a byte that cannot start a sequence, such
    // as a stray 0x80. For 0xC3 0xA9 the length is 2 and the code point (3 << 6) | 0x29 = 0xE9.
    int len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    uint32_t cp = len == 1 ? c : len == 2 ? (c & 0x1f) : len == 3 ? (c & 0x0f) : (c & 0x07);
    bool ok = len > 0 && i + std::size_t(len) <= s.size();
    for (int k = 1; ok && k < len; ++k) {
      uint8_t n = uint8_t(s[i + std::size_t(k)]);
      if ((n & 0xc0) != 0x80) ok = false;
      cp = (cp << 6) | (n & 0x3f);
    }
    // Refuses forms longer than needed (0xC0 0x80 would decode to 0), surrogates, and values above
    // U+10FFFF.
    if (ok && ((len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10ffff)) ||
               (cp >= 0xd800 && cp <= 0xdfff)))
      ok = false;
    if (!ok) {
      f(0xfffd);
      // Only one byte is skipped, so a good character behind a broken lead byte is kept: 0xE2 0x41
      // gives U+FFFD, then "A".
      ++i;
      continue;
    }
    f(cp);
    i += std::size_t(len);
  }
}

// With Upper set, 0xf7 is left alone because it is the division sign, and 0xff because its capital
// lies outside Latin-1.
std::string ToUtf16Le(std::string_view Utf8, bool Upper) {
  std::string out;
  ForEachCodePoint(Utf8, [&](uint32_t cp) {
    // Upper-casing for ASCII and Latin-1, the letters user names use in practice.
    if (Upper && ((cp >= 'a' && cp <= 'z') || (cp >= 0xe0 && cp <= 0xfe && cp != 0xf7))) cp -= 0x20;
    if (cp >= 0x10000) {
      // Splits the code point into a surrogate pair: U+1F600 leaves 0xF600, whose upper part 0x3D
      // gives 0xD83D and lower part 0x200 gives 0xDE00.
      cp -= 0x10000;
      Put16(out, uint16_t(0xd800 + (cp >> 10)));
      Put16(out, uint16_t(0xdc00 + (cp & 0x3ff)));
    } else {
      Put16(out, uint16_t(cp));
    }
  });
  return out;
}

std::string ToOem(std::string_view Utf8) {
  std::string out;
  ForEachCodePoint(Utf8, [&](uint32_t cp) { out += cp < 0x80 ? char(cp) : '?'; });
  return out;
}

// The server's time stamp (MsvAvTimestamp, AvId 7) in the AV pairs, if present.
bool FindTimestamp(std::string_view Info, uint64_t& Time) {
  std::size_t o = 0;
  while (o + 4 <= Info.size()) {
    uint16_t id = Get16(Info, o), len = Get16(Info, o + 2);
    // Id 0 ends the list; a pair whose value would run past the end also stops the search.
    if (id == 0 || o + 4 + len > Info.size()) return false;
    if (id == 7 && len == 8) {
      Time = uint64_t(Get32(Info, o + 4)) | uint64_t(Get32(Info, o + 8)) << 32;
      return true;
    }
    // Moves on by at least the 4 header bytes, so even empty pairs cannot stall the loop.
    o += 4 + std::size_t(len);
  }
  return false;
}

}  // namespace

std::string Utf16Le(std::string_view Utf8) { return ToUtf16Le(Utf8, false); }

std::string NtlmNegotiateMessage() {
  std::string m(kSignature, 8);
  Put32(m, 1);
  Put32(m, kOurFlags);
  // Empty domain and workstation fields.
  for (int i = 0; i < 2; ++i) {
    Put16(m, 0);
    Put16(m, 0);
    // The offset is the message's own size, 8 + 4 + 4 + 2 * 8 = 32, so the empty fields point at
    // its end.
    Put32(m, 32);
  }
  return m;
}

bool ParseNtlmChallenge(std::string_view Msg, TNtlmChallenge& Out) {
  // The 32 bytes cover the fixed reads below, the last being the server challenge at 24..31.
  if (Msg.size() < 32 || Msg.substr(0, 8) != std::string_view(kSignature, 8) || Get32(Msg, 8) != 2) return false;
  TNtlmChallenge c;
  c.Flags = Get32(Msg, 20);
  c.ServerChallenge = std::string(Msg.substr(24, 8));
  // The target information is there only when its flag says so (minimal challenges end at 40 bytes
  // or put the target name right after them).
  if (c.Flags & kTargetInfo) {
    if (Msg.size() < 48) return false;
    uint16_t len = Get16(Msg, 40);
    uint32_t off = Get32(Msg, 44);
    if (len) {
      // Testing off first keeps the subtraction from wrapping, and no sum of off and len is formed
      // that could overflow. The 60000 limit keeps the later NT response, 48 bytes longer than the
      // target information, within its 16-bit length field.
      if (off > Msg.size() || len > Msg.size() - off || len > 60000) return false;
      c.TargetInfo = std::string(Msg.substr(off, len));
    }
  }
  Out = std::move(c);
  return true;
}

void SplitNtlmUser(const std::string& Name, std::string& Domain, std::string& User) {
  // The first backslash splits, so any later one stays in the user name.
  std::size_t bs = Name.find('\\');
  if (bs == std::string::npos) {
    Domain.clear();
    User = Name;
  } else {
    Domain = Name.substr(0, bs);
    User = Name.substr(bs + 1);
  }
}

std::array<uint8_t, 16> NtlmV2Key(const std::string& User, const std::string& Domain, const std::string& Password) {
  auto nt = Md4(Utf16Le(Password));
  std::string key(reinterpret_cast<const char*>(nt.data()), nt.size());
  // Only the user name is upper-cased; the domain's case changes the key.
  return HmacMd5(key, ToUtf16Le(User, true) + Utf16Le(Domain));
}

TNtlmV2Responses NtlmV2Compute(const std::array<uint8_t, 16>& Key, std::string_view ServerChallenge,
                               std::string_view ClientChallenge, uint64_t FileTime, std::string_view TargetInfo,
                               bool LmZero) {
  std::string key(reinterpret_cast<const char*>(Key.data()), Key.size());
  std::string blob;
  blob += char(1);
  blob += char(1);
  blob.append(6, '\0');
  Put64(blob, FileTime);
  blob.append(ClientChallenge);
  blob.append(4, '\0');
  blob.append(TargetInfo);
  blob.append(4, '\0');
  std::string sc(ServerChallenge);
  // The proof covers the server challenge and the blob. The blob follows it unencrypted in r.Nt,
  // so the server can repeat the calculation.
  std::string proof = DigestBytes(HmacMd5(key, sc + blob));
  TNtlmV2Responses r;
  r.Nt = proof + blob;
  // Both choices give 24 bytes, the second as a 16-byte digest plus the 8-byte client challenge.
  r.Lm = LmZero ? std::string(24, '\0') : DigestBytes(HmacMd5(key, sc + std::string(ClientChallenge))) + std::string(ClientChallenge);
  r.SessionBaseKey = DigestBytes(HmacMd5(key, proof));
  return r;
}

std::string NtlmAuthenticateMessage(const TNtlmChallenge& Ch, const std::string& UserName,
                                    const std::string& Password, std::string_view ClientChallenge,
                                    uint64_t FileTime) {
  std::string domain, user;
  SplitNtlmUser(UserName, domain, user);
  uint64_t serverTime = 0;
  bool hasTime = FindTimestamp(Ch.TargetInfo, serverTime);
  // A server time stamp does two things here: it replaces FileTime in the blob and selects the
  // zero LM response.
  auto r = NtlmV2Compute(NtlmV2Key(user, domain, Password), Ch.ServerChallenge, ClientChallenge,
                         hasTime ? serverTime : FileTime, Ch.TargetInfo, hasTime);
  bool unicode = (Ch.Flags & kUnicode) != 0;
  std::string d = unicode ? Utf16Le(domain) : ToOem(domain);
  std::string u = unicode ? Utf16Le(user) : ToOem(user);
  std::string w;  // no workstation name is disclosed
  // When the challenge sets neither text flag, the names go out through ToOem and kOem is set to
  // match.
  uint32_t flags = (Ch.Flags & kOurFlags) | (Ch.Flags & kTargetInfo) | (unicode ? kUnicode : kOem);

  std::string m(kSignature, 8);
  Put32(m, 3);
  // The payload starts after the fixed part: signature 8, type 4, six fields of 8 and flags 4 make
  // 64.
  uint32_t off = 64;
  // Writes the length twice, as used and allotted size, then the offset, and advances off. The
  // calls must therefore come in the order in which the values are appended below: the 24-byte Lm
  // sits at 64, so Nt starts at 88.
  auto field = [&](const std::string& v) {
    Put16(m, uint16_t(v.size()));
    Put16(m, uint16_t(v.size()));
    Put32(m, off);
    off += uint32_t(v.size());
  };
  field(r.Lm);
  field(r.Nt);
  field(d);
  field(u);
  field(w);
  field(std::string());  // no session key exchange
  Put32(m, flags);
  m += r.Lm;
  m += r.Nt;
  m += d;
  m += u;
  m += w;
  return m;
}
