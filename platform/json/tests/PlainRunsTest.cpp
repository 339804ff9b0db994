#include "PlainRuns.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

namespace {

using jsonruns::TRun;

bool StopsParsed(unsigned char C) { return C == '"' || C == '\\' || C < 0x20; }
bool StopsCompact(unsigned char C) { return StopsParsed(C) || C == '/' || C >= 0x80; }

// A buffer of plain bytes with stops sprinkled in: every byte value appears somewhere.
std::string Bytes(std::mt19937& Gen, std::size_t Size, unsigned StopPerMille) {
  std::string s(Size, 'A');
  for (auto& c : s) c = Gen() % 1000 < StopPerMille ? static_cast<char>(Gen()) : "AZaz09+=~ \x7f"[Gen() % 11];
  return s;
}

// The end of the run from every start, for runs ending at every place of a block, and at the end.
TEST(PlainRuns, SkipStopsAtTheFirstByteThatEndsARun) {
  std::mt19937 gen(5);
  for (int round = 0; round < 300; ++round) {
    const std::string s = Bytes(gen, gen() % 200, round % 3 == 0 ? 0 : 30);
    const char* end = s.data() + s.size();
    for (std::size_t from = 0; from <= s.size(); ++from) {
      std::size_t parsed = from, compact = from;
      while (parsed < s.size() && !StopsParsed(static_cast<unsigned char>(s[parsed]))) ++parsed;
      while (compact < s.size() && !StopsCompact(static_cast<unsigned char>(s[compact]))) ++compact;
      ASSERT_EQ(jsonruns::SkipRun<TRun::Parsed>(s.data() + from, end) - s.data(), static_cast<long>(parsed));
      ASSERT_EQ(jsonruns::SkipRun<TRun::Compact>(s.data() + from, end) - s.data(), static_cast<long>(compact));
    }
  }
}

// Moved down by any distance: the run arrives whole at Dst, and nothing from the end of the run on
// is changed (the rest is still to be read).
TEST(PlainRuns, MoveKeepsEveryByteStillToBeRead) {
  std::mt19937 gen(6);
  for (int round = 0; round < 3000; ++round) {
    const std::string s = Bytes(gen, 1 + gen() % 120, round % 4 == 0 ? 0 : 15);
    const std::size_t from = gen() % s.size();
    const std::size_t gap = gen() % (from + 1);
    std::size_t run = from;
    while (run < s.size() && !StopsParsed(static_cast<unsigned char>(s[run]))) ++run;
    std::string t = s;
    char* src = t.data() + from;
    char* dst = src - gap;
    jsonruns::MoveRun(src, dst, t.data() + t.size());
    ASSERT_EQ(src - t.data(), static_cast<long>(run));
    ASSERT_EQ(dst - t.data(), static_cast<long>(run - gap));
    ASSERT_EQ(t.substr(from - gap, run - from), s.substr(from, run - from));
    ASSERT_EQ(t.substr(run), s.substr(run)) << "gap " << gap;
  }
}

}  // namespace
