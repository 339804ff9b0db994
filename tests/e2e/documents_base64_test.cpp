// The lenient Base64 decoder that stores downloaded documents.
#include "Base64.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

namespace {

// Checks Base64Decode in three ways: a table of hand-written texts, mostly irregular ones, then
// round trips of short inputs, then one large text broken into lines. The round trips get their
// text from Encode, a separate plain encoder, so the decoder is not measured against itself. The
// generators have fixed seeds, so a failure repeats with the same bytes.
struct Case {
  const char* what;
  std::string text;
  std::string bytes;
};

std::string Encode(const std::string& in) {
  static const char* a = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::size_t i = 0;
  for (; i + 3 <= in.size(); i += 3) {
    // Without the uint8_t casts a byte above 0x7F could sign-extend and overwrite the bits of its
    // neighbours. "Man" gives 0x4D616E, cut into 19, 22, 5, 46: "TWFu".
    uint32_t v = (uint8_t(in[i]) << 16) | (uint8_t(in[i + 1]) << 8) | uint8_t(in[i + 2]);
    out += a[v >> 18];
    out += a[(v >> 12) & 63];
    out += a[(v >> 6) & 63];
    out += a[v & 63];
  }
  // One byte left fills two characters, the low four bits zero: "M" gives 19 and 16, "TQ==".
  if (in.size() - i == 1) {
    uint32_t v = uint8_t(in[i]) << 16;
    out += a[v >> 18];
    out += a[(v >> 12) & 63];
    out += "==";
  } else if (in.size() - i == 2) {
    uint32_t v = (uint8_t(in[i]) << 16) | (uint8_t(in[i + 1]) << 8);
    out += a[v >> 18];
    out += a[(v >> 12) & 63];
    out += a[(v >> 6) & 63];
    out += '=';
  }
  return out;
}

TEST(DocumentsBase64, TableOfCases) {
  // The NUL case passes its length, 9, because a plain literal would end at the NUL.
  const Case cases[] = {
      {"empty", "", ""},
      {"one full group", "TWFu", "Man"},
      {"two padded", "TWE=", "Ma"},
      {"one padded", "TQ==", "M"},
      {"missing padding, two bytes", "TWE", "Ma"},
      {"missing padding, one byte", "TQ", "M"},
      {"lone last character gives nothing", "TWFuT", "Man"},
      {"CR LF between groups", "TWFu\r\nTWFu\r\n", "ManMan"},
      {"LF, tab and blank anywhere", "T W\tF\nu", "Man"},
      {"padding ends the data", "TQ==TWFu", "M"},
      {"padding in mid-group ends it", "TWF=TWFu", "Ma"},
      {"foreign character ends the data", "TWFu*TWFu", "Man"},
      {"NUL ends the data", std::string("TWFu\0TWFu", 9), "Man"},
      {"high byte ends the data", "TWFu\xc3\xa9TWFu", "Man"},
      {"plus and slash", "+/+/", "\xfb\xff\xbf"},
      {"only padding", "====", ""},
      {"url-safe alphabet is foreign", "-_-_", ""},
      {"zero bytes", "AAAA", std::string(3, '\0')},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Base64Decode(c.text), c.bytes) << c.what;
  }
}

TEST(DocumentsBase64, RoundTripOfEveryLength) {
  std::mt19937 gen(7);
  // Consecutive lengths cover each remainder modulo 3, so each form of padding.
  for (std::size_t len = 0; len < 200; ++len) {
    std::string in(len, '\0');
    for (auto& ch : in) ch = static_cast<char>(gen());
    std::string text = Encode(in);
    ASSERT_EQ(Base64Decode(text), in) << len;
    // Without its padding the text decodes the same.
    while (!text.empty() && text.back() == '=') text.pop_back();
    ASSERT_EQ(Base64Decode(text), in) << len;
  }
}

TEST(DocumentsBase64, LargeTextWithLineBreaks) {
  std::string in(1 << 20, '\0');
  std::mt19937 gen(11);
  for (auto& ch : in) ch = static_cast<char>(gen());
  std::string text = Encode(in);
  std::string broken;
  // 76 is a multiple of 4, so breaks fall between groups; substr shortens the last piece to 8
  // characters.
  for (std::size_t i = 0; i < text.size(); i += 76) broken += text.substr(i, 76) + "\r\n";
  EXPECT_EQ(Base64Decode(broken), in);
}

}  // namespace
