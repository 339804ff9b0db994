/*
 * Converts between UTF-8 and UTF-16 by decoding one code point at a time and appending it in the
 * other form. Invalid input never stops a conversion: the decoders put U+FFFD in its place and go
 * on with the next unread unit. The two append helpers check nothing, so they rely on the decoders
 * to pass only valid code points.
 */
#include "UnicodeText.h"

#include <cstdint>

namespace {

constexpr char32_t Replacement = 0xFFFD;

void AppendUtf8(std::string& Out, char32_t C) {
  if (C < 0x80) {
    Out += static_cast<char>(C);
  } else if (C < 0x800) {
    Out += static_cast<char>(0xC0 | (C >> 6));
    Out += static_cast<char>(0x80 | (C & 0x3F));
  } else if (C < 0x10000) {
    // U+20AC splits into 2, 02 and 2C, giving the bytes E2 82 AC.
    Out += static_cast<char>(0xE0 | (C >> 12));
    Out += static_cast<char>(0x80 | ((C >> 6) & 0x3F));
    Out += static_cast<char>(0x80 | (C & 0x3F));
  } else {
    Out += static_cast<char>(0xF0 | (C >> 18));
    Out += static_cast<char>(0x80 | ((C >> 12) & 0x3F));
    Out += static_cast<char>(0x80 | ((C >> 6) & 0x3F));
    Out += static_cast<char>(0x80 | (C & 0x3F));
  }
}

void AppendUtf16(std::u16string& Out, char32_t C) {
  if (C < 0x10000) {
    Out += static_cast<char16_t>(C);
  } else {
    // The 20 bits left are halved: U+1F600 becomes F600, then D83D and DE00.
    C -= 0x10000;
    Out += static_cast<char16_t>(0xD800 + (C >> 10));
    Out += static_cast<char16_t>(0xDC00 + (C & 0x3FF));
  }
}

}  // namespace

std::u16string Utf8ToUtf16(std::string_view Utf8) {
  std::u16string out;
  // No byte yields more than one unit, so this room is enough for the whole result.
  out.reserve(Utf8.size());
  const auto* s = reinterpret_cast<const unsigned char*>(Utf8.data());
  const std::size_t n = Utf8.size();
  std::size_t i = 0;
  while (i < n) {
    const unsigned char b = s[i];
    if (b < 0x80) {
      out += static_cast<char16_t>(b);
      ++i;
      continue;
    }
    // Sequence length and the allowed range of the second byte (excludes overlong forms,
    // surrogates and values above U+10FFFF), so that each maximal invalid subpart is one U+FFFD.
    int len = 0;
    unsigned char lo = 0x80, hi = 0xBF;
    char32_t c = 0;
    if (b >= 0xC2 && b <= 0xDF) {
      len = 2;
      c = b & 0x1F;
    } else if (b >= 0xE0 && b <= 0xEF) {
      len = 3;
      c = b & 0x0F;
      if (b == 0xE0) lo = 0xA0;
      if (b == 0xED) hi = 0x9F;
    } else if (b >= 0xF0 && b <= 0xF4) {
      len = 4;
      c = b & 0x07;
      if (b == 0xF0) lo = 0x90;
      if (b == 0xF4) hi = 0x8F;
    } else {
      // Stray continuation bytes, C0, C1 and F5 to FF cannot start a sequence and are replaced
      // singly.
      out += static_cast<char16_t>(Replacement);
      ++i;
      continue;
    }
    std::size_t j = i + 1;
    bool ok = true;
    for (int k = 1; k < len; ++k, ++j) {
      if (j >= n) {
        ok = false;
        break;
      }
      const unsigned char t = s[j];
      // Only the second byte has a narrowed range; later ones may be any continuation byte.
      const unsigned char tlo = k == 1 ? lo : 0x80;
      const unsigned char thi = k == 1 ? hi : 0xBF;
      if (t < tlo || t > thi) {
        ok = false;
        break;
      }
      c = (c << 6) | (t & 0x3F);
    }
    if (!ok) {
      out += static_cast<char16_t>(Replacement);
      // j is at least i + 1, so the loop always advances. For E2 82 7A it stops at 7A, giving one
      // U+FFFD and then "z".
      i = j;  // the valid prefix is consumed with the offending byte left for the next round
      continue;
    }
    AppendUtf16(out, c);
    i = j;
  }
  return out;
}

std::string Utf16ToUtf8(std::u16string_view Utf16) {
  std::string out;
  out.reserve(Utf16.size());
  const std::size_t n = Utf16.size();
  for (std::size_t i = 0; i < n; ++i) {
    const char16_t u = Utf16[i];
    if (u >= 0xD800 && u <= 0xDBFF) {
      if (i + 1 < n && Utf16[i + 1] >= 0xDC00 && Utf16[i + 1] <= 0xDFFF) {
        // D83D DE00 gives 10000 + F400 + 200 = 1F600, in hexadecimal.
        const char32_t c = 0x10000 + ((static_cast<char32_t>(u) - 0xD800) << 10) + (Utf16[i + 1] - 0xDC00);
        AppendUtf8(out, c);
        ++i;
      } else {
        // The next unit is not skipped, so it is still converted on its own.
        AppendUtf8(out, Replacement);
      }
    } else if (u >= 0xDC00 && u <= 0xDFFF) {
      // A low surrogate seen here has no partner, because a valid pair skips its second unit.
      AppendUtf8(out, Replacement);
    } else {
      AppendUtf8(out, u);
    }
  }
  return out;
}
