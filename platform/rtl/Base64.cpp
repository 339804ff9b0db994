#include "Base64.h"

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>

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

// One table per place in a group of four: the character's six bits already where they land in the
// group's three bytes, as a little-endian word (bytes 0, 1, 2); kNotAlphabet in byte 3 for every
// character outside the alphabet. A group is then four look-ups joined by OR.
static_assert(std::endian::native == std::endian::little, "groups are stored as little-endian words");
constexpr uint32_t kNotAlphabet = 0x01000000;

struct TGroupTables {
  uint32_t At[4][256] = {};
  constexpr TGroupTables() {
    for (int c = 0; c < 256; ++c) {
      const uint32_t v = kTable[static_cast<std::size_t>(c)];
      if (v >= 64) {
        for (auto& t : At) t[c] = kNotAlphabet;
        continue;
      }
      At[0][c] = v << 2;
      At[1][c] = (v >> 4) | ((v & 0x0F) << 12);
      At[2][c] = ((v >> 2) << 8) | ((v & 0x03) << 22);
      At[3][c] = v << 16;
    }
  }
};
constexpr TGroupTables kGroups;

inline uint32_t Group(const uint8_t* P) {
  return kGroups.At[0][P[0]] | kGroups.At[1][P[1]] | kGroups.At[2][P[2]] | kGroups.At[3][P[3]];
}

// Decodes Size characters at In into Out; gives the number of bytes written. Out may be In: every
// output byte is written only once the characters it comes from have been read, and never ahead of
// them (three bytes, or a word of four, for four characters). Out has room for Size / 4 * 3 + 3
// bytes.
std::size_t Decode(const uint8_t* In, std::size_t Size, uint8_t* Out) {
  uint8_t* o = Out;
  const uint8_t* p = In;
  const uint8_t* end = p + Size;
  uint32_t acc = 0;
  int have = 0;
  for (;;) {
    // Whole groups of four alphabet characters, the common case, two groups at a time. Each
    // group is stored as a word of four bytes, the fourth one written over by the next group or
    // lying past the result: it never reaches a character still to be read, nor the end of Out.
    if (have == 0) {
      while (end - p >= 8) {
        const uint32_t g0 = Group(p), g1 = Group(p + 4);
        if ((g0 | g1) & kNotAlphabet) break;
        std::memcpy(o, &g0, 4);
        std::memcpy(o + 3, &g1, 4);
        o += 6;
        p += 8;
      }
      while (end - p >= 4) {
        const uint32_t g = Group(p);
        if (g & kNotAlphabet) break;
        std::memcpy(o, &g, 4);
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
