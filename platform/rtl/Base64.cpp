#include "Base64.h"

#include <array>
#include <cstdint>

namespace {

// Table values: 0..63 the alphabet, kSkip for characters passed over, kStop for the end of the data.
constexpr uint8_t kSkip = 0x40;
constexpr uint8_t kStop = 0x80;

constexpr std::array<uint8_t, 256> MakeTable() {
  std::array<uint8_t, 256> t{};
  for (auto& v : t) v = kStop;
  const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  for (int i = 0; i < 64; ++i) t[static_cast<uint8_t>(alphabet[i])] = static_cast<uint8_t>(i);
  t['\r'] = kSkip;
  t['\n'] = kSkip;
  t['\t'] = kSkip;
  t[' '] = kSkip;
  return t;
}

constexpr std::array<uint8_t, 256> kTable = MakeTable();

// Decodes Size characters at In into Out; gives the number of bytes written. Out may be In: every
// output byte is written only once the characters it comes from have been read, and never ahead of
// them (three bytes for four characters).
std::size_t Decode(const uint8_t* In, std::size_t Size, uint8_t* Out) {
  uint8_t* o = Out;
  const uint8_t* p = In;
  const uint8_t* end = p + Size;
  uint32_t acc = 0;
  int have = 0;
  for (;;) {
    // Whole groups of four alphabet characters, the common case, four at a time.
    if (have == 0) {
      while (end - p >= 4) {
        const uint32_t a = kTable[p[0]], b = kTable[p[1]], c = kTable[p[2]], d = kTable[p[3]];
        if ((a | b | c | d) & (kSkip | kStop)) break;
        const uint32_t v = (a << 18) | (b << 12) | (c << 6) | d;
        o[0] = static_cast<uint8_t>(v >> 16);
        o[1] = static_cast<uint8_t>(v >> 8);
        o[2] = static_cast<uint8_t>(v);
        o += 3;
        p += 4;
      }
    }
    if (p == end) break;
    const uint8_t v = kTable[*p++];
    if (v & kStop) break;
    if (v & kSkip) continue;
    acc = (acc << 6) | v;
    if (++have == 4) {
      o[0] = static_cast<uint8_t>(acc >> 16);
      o[1] = static_cast<uint8_t>(acc >> 8);
      o[2] = static_cast<uint8_t>(acc);
      o += 3;
      acc = 0;
      have = 0;
    }
  }
  // A short last group: 2 characters carry one byte, 3 carry two.
  if (have == 2) {
    *o++ = static_cast<uint8_t>(acc >> 4);
  } else if (have == 3) {
    *o++ = static_cast<uint8_t>(acc >> 10);
    *o++ = static_cast<uint8_t>(acc >> 2);
  }
  return static_cast<std::size_t>(o - Out);
}

}  // namespace

std::string Base64Decode(std::string_view Text) {
  std::string out;
  out.resize(Text.size() / 4 * 3 + 3);
  const auto* in = reinterpret_cast<const uint8_t*>(Text.data());
  out.resize(Decode(in, Text.size(), reinterpret_cast<uint8_t*>(out.data())));
  return out;
}

void Base64DecodeInPlace(std::string& Text) {
  auto* data = reinterpret_cast<uint8_t*>(Text.data());
  Text.resize(Decode(data, Text.size(), data));
}
