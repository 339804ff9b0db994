// libFuzzer target: the answer parser, then the proxy challenges found in what it parsed.
// First byte: piece size and CONNECT mode; the rest is the peer's bytes.
#include <cstddef>
#include <cstdint>
#include <string>

#include "AuthChallenge.h"
#include "Base64Codec.h"
#include "DigestAuth.h"
#include "HttpAnswerParser.h"
#include "HttpErrors.h"
#include "NtlmAuth.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  if (Size == 0) return 0;
  const bool connect = Data[0] & 0x80;
  const bool broken = Data[0] & 0x40;
  const size_t piece = (Data[0] & 0x3f) + 1;
  const char* p = reinterpret_cast<const char*>(Data + 1);
  size_t left = Size - 1;

  THttpAnswerParser parser(connect);
  while (left > 0 && !parser.Done() && !parser.Failed()) {
    size_t n = left < piece ? left : piece;
    size_t used = parser.Feed(p, n);
    if (used > n) __builtin_trap();
    if (used < n && !parser.Done() && !parser.Failed()) __builtin_trap();  // stops early only at the end
    p += n;
    left -= n;
  }
  if (broken)
    parser.FeedBroken();
  else
    parser.FeedEof();
  // After the end of the connection nothing is left pending.
  if (!parser.Done() && !parser.Failed()) __builtin_trap();
  if (parser.Failed()) {
    uint16_t e = parser.Error();
    if (e != httpErrMalformed && e != httpErrConnLost && e != httpErrNoAnswer) __builtin_trap();
    return 0;
  }
  if (parser.Status() < 200 || parser.Status() > 599) __builtin_trap();
  if (parser.Framing() == THttpAnswerParser::TFraming::UntilClose && parser.KeepAlive()) __builtin_trap();

  auto challenges = ParseAuthChallenges(parser.HeaderValues("Proxy-Authenticate"));
  TDigestChallenge digest;
  FindDigestChallenge(challenges, digest);
  for (const auto& c : challenges) {
    std::string raw;
    TNtlmChallenge ntlm;
    if (c.IsScheme("NTLM") && Base64Decode(c.Token68, raw) && ParseNtlmChallenge(raw, ntlm)) {
      if (ntlm.ServerChallenge.size() != 8 || ntlm.TargetInfo.size() > raw.size()) __builtin_trap();
    }
  }
  return 0;
}
