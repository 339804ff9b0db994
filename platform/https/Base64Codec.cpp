/*
 * Converts between bytes and Base64 text by moving bits through an integer, three bytes to four
 * characters and back.
 */
#include "Base64Codec.h"

#include <cstdint>

namespace {
const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int Value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}
}  // namespace

std::string Base64Encode(std::string_view Bytes) {
  std::string out;
  // Rounds up to whole groups: 4 bytes give (4 + 2) / 3 * 4 = 8 characters.
  out.reserve((Bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= Bytes.size(); i += 3) {
    uint32_t v = uint32_t(uint8_t(Bytes[i])) << 16 | uint32_t(uint8_t(Bytes[i + 1])) << 8 | uint8_t(Bytes[i + 2]);
    out += kAlphabet[v >> 18];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += kAlphabet[v & 63];
  }
  std::size_t rest = Bytes.size() - i;
  if (rest) {
    uint32_t v = uint32_t(uint8_t(Bytes[i])) << 16;
    if (rest == 2) v |= uint32_t(uint8_t(Bytes[i + 1])) << 8;
    out += kAlphabet[v >> 18];
    out += kAlphabet[(v >> 12) & 63];
    out += rest == 2 ? kAlphabet[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

bool Base64Decode(std::string_view Text, std::string& Bytes) {
  while (!Text.empty() && Text.back() == '=') Text.remove_suffix(1);
  // One character left over carries only 6 bits, too few for a byte.
  if (Text.size() % 4 == 1) return false;
  std::string out;
  out.reserve(Text.size() * 3 / 4);
  uint32_t acc = 0;
  int bits = 0;
  for (char c : Text) {
    int v = Value(c);
    if (v < 0) return false;
    // Old bits fall off the top of acc, which does no harm: fewer than 8 unread bits remain
    // between turns.
    acc = (acc << 6) | uint32_t(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += char((acc >> bits) & 0xff);
    }
  }
  // Assigned only on success, so the caller's string is unchanged after a failure.
  Bytes = std::move(out);
  return true;
}
