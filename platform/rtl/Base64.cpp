#include "Base64.h"

#include <array>
#include <cstdint>

namespace {

constexpr int8_t kSkip = -1;
constexpr int8_t kStop = -2;

constexpr std::array<int8_t, 256> MakeTable() {
  std::array<int8_t, 256> t{};
  for (auto& v : t) v = kStop;
  const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  for (int i = 0; i < 64; ++i) t[static_cast<uint8_t>(alphabet[i])] = static_cast<int8_t>(i);
  t['\r'] = kSkip;
  t['\n'] = kSkip;
  t['\t'] = kSkip;
  t[' '] = kSkip;
  return t;
}

constexpr std::array<int8_t, 256> kTable = MakeTable();

}  // namespace

std::string Base64Decode(std::string_view Text) {
  std::string out;
  out.resize(Text.size() / 4 * 3 + 3);
  std::size_t n = 0;
  uint32_t acc = 0;
  int have = 0;
  const auto* p = reinterpret_cast<const uint8_t*>(Text.data());
  const auto* end = p + Text.size();
  for (; p != end; ++p) {
    int8_t v = kTable[*p];
    if (v >= 0) {
      acc = (acc << 6) | static_cast<uint32_t>(v);
      if (++have == 4) {
        out[n++] = static_cast<char>(acc >> 16);
        out[n++] = static_cast<char>(acc >> 8);
        out[n++] = static_cast<char>(acc);
        acc = 0;
        have = 0;
      }
    } else if (v == kStop) {
      break;
    }
  }
  // A short last group: 2 characters carry one byte, 3 carry two.
  if (have == 2) {
    out[n++] = static_cast<char>(acc >> 4);
  } else if (have == 3) {
    out[n++] = static_cast<char>(acc >> 10);
    out[n++] = static_cast<char>(acc >> 2);
  }
  out.resize(n);
  return out;
}
