// Finding where a run of plain characters inside a JSON text ends, eight bytes at a time: the
// bulk of a downloaded document's text is one long string of Base64 characters.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace jsonruns {

static_assert(std::endian::native == std::endian::little, "the first match is the lowest byte");

inline constexpr uint64_t kOnes = 0x0101010101010101ull;
inline constexpr uint64_t kHighs = 0x8080808080808080ull;

// The high bit of the lowest byte of X that equals C is set, and none below it. Higher bytes may
// be marked wrongly (borrows), so only the lowest mark counts.
constexpr uint64_t Equal(uint64_t X, unsigned char C) {
  const uint64_t v = X ^ (kOnes * C);
  return (v - kOnes) & ~v & kHighs;
}
// The same for the lowest byte below N (N at most 128).
constexpr uint64_t Below(uint64_t X, unsigned char N) { return (X - kOnes * N) & ~X & kHighs; }

// Which bytes end a run.
enum class TRun {
  // A string's characters as the parser reads them: all but the quote, the backslash and control
  // characters (below 32).
  Parsed,
  // A string's characters as the compact writer writes them unescaped: printable ASCII but the
  // quote, the backslash and "/".
  Compact,
};

template <TRun Kind>
constexpr uint64_t Stops(uint64_t X) {
  uint64_t m = Equal(X, '"') | Equal(X, '\\') | Below(X, 0x20);
  if constexpr (Kind == TRun::Compact) m |= Equal(X, '/') | (X & kHighs);
  return m;
}

template <TRun Kind>
constexpr bool IsStop(unsigned char C) {
  if (C == '"' || C == '\\' || C < 0x20) return true;
  return Kind == TRun::Compact && (C == '/' || C >= 0x80);
}

#if defined(__SSE2__)
// Sixteen bytes at a time: a bit for each byte that ends a run.
template <TRun Kind>
inline unsigned Stops16(__m128i X) {
  __m128i m = _mm_or_si128(_mm_cmpeq_epi8(X, _mm_set1_epi8('"')), _mm_cmpeq_epi8(X, _mm_set1_epi8('\\')));
  if constexpr (Kind == TRun::Compact) {
    // As signed bytes, those below 32 and those above 127 are all less than 32.
    m = _mm_or_si128(m, _mm_or_si128(_mm_cmplt_epi8(X, _mm_set1_epi8(0x20)), _mm_cmpeq_epi8(X, _mm_set1_epi8('/'))));
  } else {
    m = _mm_or_si128(m, _mm_cmpeq_epi8(_mm_max_epu8(X, _mm_set1_epi8(0x1F)), _mm_set1_epi8(0x1F)));
  }
  return static_cast<unsigned>(_mm_movemask_epi8(m));
}
#endif

// The first byte in [P, End) that ends a run, or End.
template <TRun Kind>
inline const char* SkipRun(const char* P, const char* End) {
#if defined(__SSE2__)
  while (End - P >= 16) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(P));
    if (const unsigned m = Stops16<Kind>(x)) return P + std::countr_zero(m);
    P += 16;
  }
#endif
  while (End - P >= 8) {
    uint64_t x;
    std::memcpy(&x, P, 8);
    if (const uint64_t m = Stops<Kind>(x)) return P + std::countr_zero(m) / 8;
    P += 8;
  }
  while (P < End && !IsStop<Kind>(static_cast<unsigned char>(*P))) ++P;
  return P;
}

// The same run moved down to Dst (Dst <= Src, the two may overlap): Src and Dst end past the run,
// Src at the byte that ends it (or End).
inline void MoveRun(char*& Src, char*& Dst, const char* End) {
  if (Src == Dst) {
    Src = Dst = const_cast<char*>(SkipRun<TRun::Parsed>(Src, End));
    return;
  }
#if defined(__SSE2__)
  // Sixteen bytes or more apart (a text moved to the front, or many escapes behind): all sixteen
  // are written, even past the run, as no byte still to be read is reached.
  if (Src - Dst >= 16) {
    while (End - Src >= 16) {
      const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(Src));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(Dst), x);
      if (const unsigned m = Stops16<TRun::Parsed>(x)) {
        const int n = std::countr_zero(m);
        Src += n;
        Dst += n;
        return;
      }
      Src += 16;
      Dst += 16;
    }
  }
  while (End - Src >= 16) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(Src));
    if (const unsigned m = Stops16<TRun::Parsed>(x)) {
      const int n = std::countr_zero(m);
      for (int i = 0; i < n; ++i) *Dst++ = *Src++;
      return;
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(Dst), x);
    Src += 16;
    Dst += 16;
  }
#endif
  while (End - Src >= 8) {
    uint64_t x;
    std::memcpy(&x, Src, 8);
    if (const uint64_t m = Stops<TRun::Parsed>(x)) {
      // Only the run itself: the bytes after it are still to be read, and Dst may reach them.
      const int n = std::countr_zero(m) / 8;
      for (int i = 0; i < n; ++i) *Dst++ = *Src++;
      return;
    }
    // All eight were read before they are written over.
    std::memcpy(Dst, &x, 8);
    Src += 8;
    Dst += 8;
  }
  while (Src < End && !IsStop<TRun::Parsed>(static_cast<unsigned char>(*Src))) *Dst++ = *Src++;
}

}  // namespace jsonruns
