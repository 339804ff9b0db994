/*
 * Computes the 16-byte MD4 digest of a byte string in one call. Md4 passes whole 64-byte blocks to
 * Block straight from the input, then builds the padded last one or two blocks in a local buffer.
 * Block adds each block's result to the four state words, which are written out low byte first at
 * the end.
 */
#include "Md4.h"

#include <cstring>

namespace {

inline uint32_t Rol(uint32_t x, int s) { return (x << s) | (x >> (32 - s)); }
inline uint32_t F(uint32_t x, uint32_t y, uint32_t z) { return (x & y) | (~x & z); }
inline uint32_t G(uint32_t x, uint32_t y, uint32_t z) { return (x & y) | (x & z) | (y & z); }
inline uint32_t H(uint32_t x, uint32_t y, uint32_t z) { return x ^ y ^ z; }

void Block(uint32_t st[4], const uint8_t* p) {
  uint32_t x[16];
  for (int i = 0; i < 16; ++i)
    x[i] = uint32_t(p[i * 4]) | uint32_t(p[i * 4 + 1]) << 8 | uint32_t(p[i * 4 + 2]) << 16 | uint32_t(p[i * 4 + 3]) << 24;
  uint32_t a = st[0], b = st[1], c = st[2], d = st[3];
  static const int r1[4] = {3, 7, 11, 19};
  for (int i = 0; i < 16; ++i) {
    uint32_t t = Rol(a + F(b, c, d) + x[i], r1[i % 4]);
    // The roles of the four words move on by one each step, so after 16 steps they are back in
    // their starting places for the next round.
    a = d, d = c, c = b, b = t;
  }
  static const int r2[4] = {3, 5, 9, 13};
  static const int o2[16] = {0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15};
  for (int i = 0; i < 16; ++i) {
    uint32_t t = Rol(a + G(b, c, d) + x[o2[i]] + 0x5A827999u, r2[i % 4]);
    a = d, d = c, c = b, b = t;
  }
  static const int r3[4] = {3, 9, 11, 15};
  static const int o3[16] = {0, 8, 4, 12, 2, 10, 6, 14, 1, 9, 5, 13, 3, 11, 7, 15};
  for (int i = 0; i < 16; ++i) {
    uint32_t t = Rol(a + H(b, c, d) + x[o3[i]] + 0x6ED9EBA1u, r3[i % 4]);
    a = d, d = c, c = b, b = t;
  }
  st[0] += a, st[1] += b, st[2] += c, st[3] += d;
}

}  // namespace

std::array<uint8_t, 16> Md4(std::string_view Data) {
  uint32_t st[4] = {0x67452301u, 0xefcdab89u, 0x98badcfeu, 0x10325476u};
  const uint8_t* p = reinterpret_cast<const uint8_t*>(Data.data());
  std::size_t n = Data.size();
  std::size_t full = n / 64 * 64;
  for (std::size_t i = 0; i < full; i += 64) Block(st, p + i);
  uint8_t tail[128] = {};
  std::size_t rest = n - full;
  // An empty view may hold a null pointer, which memcpy must not get even for zero bytes.
  if (rest) std::memcpy(tail, p + full, rest);
  tail[rest] = 0x80;
  // The 0x80 mark and the length take nine bytes: 55 left-over bytes just fill one block (55 + 1 +
  // 8 = 64), 56 need a second.
  std::size_t tailLen = rest < 56 ? 64 : 128;
  uint64_t bits = uint64_t(n) * 8;
  for (int i = 0; i < 8; ++i) tail[tailLen - 8 + i] = uint8_t(bits >> (8 * i));
  Block(st, tail);
  if (tailLen == 128) Block(st, tail + 64);
  std::array<uint8_t, 16> out{};
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) out[i * 4 + j] = uint8_t(st[i] >> (8 * j));
  return out;
}
