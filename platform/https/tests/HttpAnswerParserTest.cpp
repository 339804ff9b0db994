// The answer parser on well-formed and malformed answers, fed at once and byte by byte.
#include <gtest/gtest.h>

#include "HttpAnswerParser.h"
#include "HttpErrors.h"

namespace {

// Runs the answer parser over a table of complete and failing answers, then over single details
// and the body limit. Each table row gives the input, how the connection ends after it and the
// expected outcome; one parameterized test feeds all rows whole and again byte by byte, so that no
// result may depend on how the network cuts the data. An end of None tells the parser nothing
// more, Eof reports an orderly close and Broken a failed connection. The limit test at the end
// repeats both ways of feeding with a small limit.
enum class TEnd { None, Eof, Broken };

// One row of the table. Status and Body are compared only when Error is 0; in failing rows they
// are mere fillers, and KeepAlive is then expected to be false whatever the row says.
struct TCase {
  const char* Name;
  std::string Input;
  TEnd End;
  // True parses the input as a proxy's answer to CONNECT, where a 200 ends with its head because
  // the tunnel's bytes follow.
  bool Connect;
  // Expected outcome: Error 0 means a complete answer.
  uint16_t Error;
  int Status;
  std::string Body;
  bool KeepAlive;
};

// Ends with the blank line, so a row appends its first chunk size directly.
const std::string kChunkedHead = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";

// Complete answers come first, failing ones after the blank line. With End None the parser must
// find the end or the error from the bytes alone. Only a body with neither length nor chunks needs
// Eof to be complete, and the same body on a broken connection is lost, since nothing shows that
// it was whole. A connection that ends before any byte is httpErrNoAnswer, later httpErrConnLost.
// In the chunk sizes "00A" is 10 and "b " is 11. The NUL row passes its length, 48, because the
// literal would otherwise be cut at the NUL.
std::vector<TCase> Cases() {
  return {
      {"length", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello", TEnd::None, false, 0, 200, "hello", true},
      {"chunked", kChunkedHead + "5\r\nhello\r\n6;ext=1\r\n world\r\n0\r\nX-Trailer: 1\r\n\r\n", TEnd::None, false, 0,
       200, "hello world", true},
      {"chunked hex sizes", kChunkedHead + "00A\r\n0123456789\r\nb \r\nabcdefghijk\r\n0\r\n\r\n", TEnd::None, false, 0,
       200, "0123456789abcdefghijk", true},
      {"until close", "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\n\r\nabc", TEnd::Eof, false, 0, 200, "abc", false},
      {"interim answers skipped",
       "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 103 Early Hints\r\nLink: </a>\r\n\r\nHTTP/1.1 404 Not Found\r\n"
       "Content-Length: 0\r\n\r\n",
       TEnd::None, false, 0, 404, "", true},
      {"redirect is an answer", "HTTP/1.1 302 Found\r\nLocation: /x\r\nContent-Length: 2\r\n\r\nab", TEnd::None, false,
       0, 302, "ab", true},
      {"no content", "HTTP/1.1 204 No Content\r\n\r\n", TEnd::None, false, 0, 204, "", true},
      {"status 500 with body", "HTTP/1.1 500 Internal Server Error\r\nContent-Length: 3\r\n\r\nerr", TEnd::None, false,
       0, 500, "err", true},
      {"empty chunked body", kChunkedHead + "0\r\n\r\n", TEnd::None, false, 0, 200, "", true},
      {"bare line feeds", "HTTP/1.1 200 OK\nContent-Length: 2\n\nok", TEnd::None, false, 0, 200, "ok", true},
      {"repeated equal lengths", "HTTP/1.1 200 OK\r\nContent-Length: 2, 2\r\nContent-Length: 2\r\n\r\nok", TEnd::None,
       false, 0, 200, "ok", true},
      {"close asked", "HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Length: 1\r\n\r\nx", TEnd::None, false, 0, 200,
       "x", false},
      {"HTTP/1.0 closes", "HTTP/1.0 200 OK\r\nContent-Length: 1\r\n\r\nx", TEnd::None, false, 0, 200, "x", false},
      {"HTTP/1.0 keep-alive", "HTTP/1.0 200 OK\r\nConnection: Keep-Alive\r\nContent-Length: 1\r\n\r\nx", TEnd::None,
       false, 0, 200, "x", true},
      {"tunnel established", "HTTP/1.1 200 Connection established\r\n\r\n", TEnd::None, true, 0, 200, "", true},
      {"407 with length", "HTTP/1.1 407 Proxy Authentication Required\r\nContent-Length: 4\r\n\r\ndeny", TEnd::None,
       true, 0, 407, "deny", true},
      {"407 chunked", "HTTP/1.1 407 Proxy Authentication Required\r\nTransfer-Encoding: chunked\r\n\r\n4\r\ndeny\r\n0\r\n\r\n",
       TEnd::None, true, 0, 407, "deny", true},

      {"chunked cut short", kChunkedHead + "5\r\nhel", TEnd::Eof, false, httpErrConnLost, 0, "", false},
      {"chunked broken", kChunkedHead + "5\r\nhello\r\n", TEnd::Broken, false, httpErrConnLost, 0, "", false},
      {"length cut short", "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc", TEnd::Eof, false, httpErrConnLost, 0, "",
       false},
      {"until close broken", "HTTP/1.1 200 OK\r\n\r\nabc", TEnd::Broken, false, httpErrConnLost, 0, "", false},
      {"head cut short", "HTTP/1.1 200 OK\r\nContent-Le", TEnd::Eof, false, httpErrConnLost, 0, "", false},
      {"empty reply", "", TEnd::Eof, false, httpErrNoAnswer, 0, "", false},
      {"empty reply broken", "", TEnd::Broken, false, httpErrNoAnswer, 0, "", false},
      {"bad chunk size", kChunkedHead + "zz\r\nhello\r\n0\r\n\r\n", TEnd::None, false, httpErrMalformed, 0, "", false},
      {"empty chunk size", kChunkedHead + "\r\nhello\r\n", TEnd::None, false, httpErrMalformed, 0, "", false},
      {"overflowing chunk size", kChunkedHead + "fffffffffffffffff\r\n", TEnd::None, false, httpErrMalformed, 0, "",
       false},
      {"chunk without its CRLF", kChunkedHead + "5\r\nhelloXY\r\n0\r\n\r\n", TEnd::None, false, httpErrMalformed, 0,
       "", false},
      {"length and chunked", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n",
       TEnd::None, false, httpErrMalformed, 0, "", false},
      {"two lengths", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\nContent-Length: 6\r\n\r\nhello!", TEnd::None, false,
       httpErrMalformed, 0, "", false},
      {"length list differs", "HTTP/1.1 200 OK\r\nContent-Length: 5, 6\r\n\r\nhello!", TEnd::None, false,
       httpErrMalformed, 0, "", false},
      {"negative length", "HTTP/1.1 200 OK\r\nContent-Length: -1\r\n\r\nx", TEnd::None, false, httpErrMalformed, 0, "",
       false},
      {"overflowing length", "HTTP/1.1 200 OK\r\nContent-Length: 99999999999999999999999\r\n\r\nx", TEnd::None, false,
       httpErrMalformed, 0, "", false},
      {"not HTTP", "SSH-2.0-OpenSSH_9.2\r\n", TEnd::None, false, httpErrMalformed, 0, "", false},
      {"HTTP/2 status line", "HTTP/2 200\r\n\r\n", TEnd::None, false, httpErrMalformed, 0, "", false},
      {"four-digit status", "HTTP/1.1 2000 OK\r\n\r\n", TEnd::None, false, httpErrMalformed, 0, "", false},
      {"short status", "HTTP/1.1 20 OK\r\n\r\n", TEnd::None, false, httpErrMalformed, 0, "", false},
      {"header without colon", "HTTP/1.1 200 OK\r\nBroken header\r\n\r\n", TEnd::None, false, httpErrMalformed, 0, "",
       false},
      {"folded header", "HTTP/1.1 200 OK\r\nX-A: 1\r\n  continued\r\n\r\n", TEnd::None, false, httpErrMalformed, 0,
       "", false},
      {"space before colon", "HTTP/1.1 200 OK\r\nContent-Length : 1\r\n\r\nx", TEnd::None, false, httpErrMalformed, 0,
       "", false},
      {"unknown coding", "HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip, chunked\r\n\r\n0\r\n\r\n", TEnd::None, false,
       httpErrMalformed, 0, "", false},
      {"switching protocols", "HTTP/1.1 101 Switching Protocols\r\nUpgrade: h2c\r\n\r\n", TEnd::None, false,
       httpErrMalformed, 0, "", false},
      {"head too large", "HTTP/1.1 200 OK\r\nX-Big: " + std::string(70000, 'a') + "\r\n\r\n", TEnd::None, false,
       httpErrMalformed, 0, "", false},
      {"endless interim answers", [] {
         std::string s;
         // Each interim answer is well formed and all 40 come to just 1000 bytes, yet the parser
         // must give up on them by itself, as no end of connection follows.
         for (int i = 0; i < 40; ++i) s += "HTTP/1.1 100 Continue\r\n\r\n";
         return s;
       }(),
       TEnd::None, false, httpErrMalformed, 0, "", false},
      {"NUL in a header", std::string("HTTP/1.1 200 OK\r\nX-A: a\0b\r\nContent-Length: 0\r\n\r\n", 48), TEnd::None,
       false, httpErrMalformed, 0, "", false},
  };
}

class AnswerParser : public ::testing::TestWithParam<bool> {};

// All rows run in one test. A failed ASSERT returns from it, so the rows after that one are not
// run; SCOPED_TRACE names the row in the message.
TEST_P(AnswerParser, EveryCaseEndsAsExpected) {
  const bool byteByByte = GetParam();
  for (const TCase& c : Cases()) {
    SCOPED_TRACE(c.Name);
    THttpAnswerParser p(c.Connect);
    if (byteByByte) {
      // Stops once the answer has ended or failed, so no byte is offered to a finished parser.
      for (std::size_t i = 0; i < c.Input.size() && !p.Done() && !p.Failed(); ++i) p.Feed(&c.Input[i], 1);
    } else {
      p.Feed(c.Input.data(), c.Input.size());
    }
    // The end is reported only after the whole input, as a real connection would do it.
    if (c.End == TEnd::Eof) p.FeedEof();
    if (c.End == TEnd::Broken) p.FeedBroken();
    if (c.Error) {
      EXPECT_TRUE(p.Failed());
      EXPECT_EQ(p.Error(), c.Error);
      // A failed answer leaves the place in the byte stream unknown, so its connection must not be
      // offered for reuse.
      EXPECT_FALSE(p.KeepAlive());
    } else {
      // Has to be an ASSERT: status and body mean nothing before the answer is complete.
      ASSERT_TRUE(p.Done()) << "state " << int(p.State()) << " error " << p.Error();
      EXPECT_EQ(p.Status(), c.Status);
      EXPECT_EQ(p.Body(), c.Body);
      EXPECT_EQ(p.KeepAlive(), c.KeepAlive);
    }
  }
}

// The generator turns the flag into a readable suffix, AtOnce or ByteByByte, in place of an index.
INSTANTIATE_TEST_SUITE_P(Feeding, AnswerParser, ::testing::Values(false, true),
                         [](const auto& Info) { return Info.param ? "ByteByByte" : "AtOnce"; });

TEST(AnswerParserDetails, BytesAfterTheAnswerAreNotTaken) {
  std::string in = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nokHTTP/1.1 200 OK\r\n";
  THttpAnswerParser p;
  std::size_t used = p.Feed(in.data(), in.size());
  ASSERT_TRUE(p.Done());
  // The head takes 38 bytes and the body 2, so 40 of the 57 bytes are used; the start of the next
  // answer stays with the caller.
  EXPECT_EQ(used, in.find("okHTTP") + 2);
}

TEST(AnswerParserDetails, HeaderValuesAreFoundByNameInOrder) {
  std::string in =
      "HTTP/1.1 407 Proxy Authentication Required\r\nproxy-authenticate: Basic realm=\"a\"\r\n"
      "Proxy-Authenticate:   Digest realm=\"b\", nonce=\"n\"  \r\nContent-Length: 0\r\n\r\n";
  THttpAnswerParser p(true);
  p.Feed(in.data(), in.size());
  ASSERT_TRUE(p.Done());
  // The two lines differ in the case of their name and in the blanks around their value: both must
  // be found, trimmed and in order of arrival.
  auto v = p.HeaderValues("Proxy-Authenticate");
  ASSERT_EQ(v.size(), 2u);
  EXPECT_EQ(v[0], "Basic realm=\"a\"");
  EXPECT_EQ(v[1], "Digest realm=\"b\", nonce=\"n\"");
}

TEST(AnswerParserDetails, LargeChunkedBodyInOddPieces) {
  std::string body(300000, '\0');
  // The pattern runs through all 256 byte values, CR, LF and NUL among them, so the parser must go
  // by the chunk size and not look for line ends in the data.
  for (std::size_t i = 0; i < body.size(); ++i) body[i] = char(i * 7);
  std::string in = kChunkedHead;
  // Gives four chunks of 70001 bytes and a last one of 19996.
  for (std::size_t o = 0; o < body.size(); o += 70001) {
    std::size_t n = std::min<std::size_t>(70001, body.size() - o);
    char size[32];
    // Chunk sizes are hexadecimal: 70001 is written as 11171.
    std::snprintf(size, sizeof size, "%zx\r\n", n);
    in += size + body.substr(o, n) + "\r\n";
  }
  in += "0\r\n\r\n";
  THttpAnswerParser p;
  // Pieces of 4093 bytes do not line up with the chunks, so chunks are spread over many calls.
  for (std::size_t o = 0; o < in.size(); o += 4093) p.Feed(in.data() + o, std::min<std::size_t>(4093, in.size() - o));
  ASSERT_TRUE(p.Done());
  // Compares inside EXPECT_TRUE so that a failure does not print 300000 bytes of binary data.
  EXPECT_TRUE(p.Body() == body);
}

}  // namespace

namespace {

// The body limit: a body of exactly the limit is taken, one byte more ends the answer as too large
// without holding more than the limit, whatever the framing; fed at once and byte by byte.
TEST(AnswerParserLimit, BodyLongerThanTheLimitEndsTheAnswer) {
  constexpr std::size_t limit = 10;
  const std::string ten(limit, 'a');
  // Eof marks the rows whose body has no length and so lasts until the connection closes. The row
  // "length far above" sends just ten bytes and no end, so its error must come from the announced
  // length. Chunks count together: 4 + 6 meets the limit of 10, 4 + 7 exceeds it.
  struct TLimitCase {
    const char* Name;
    std::string Input;
    bool Eof;
    uint16_t Error;
  } cases[] = {
      {"length at the limit", "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n" + ten, false, 0},
      {"length above", "HTTP/1.1 200 OK\r\nContent-Length: 11\r\n\r\n" + ten + "a", false, httpErrTooLarge},
      {"length far above", "HTTP/1.1 200 OK\r\nContent-Length: 1000000000000\r\n\r\n" + ten, false, httpErrTooLarge},
      {"chunks at the limit", kChunkedHead + "4\r\naaaa\r\n6\r\naaaaaa\r\n0\r\n\r\n", false, 0},
      {"chunks above", kChunkedHead + "4\r\naaaa\r\n7\r\naaaaaaa\r\n0\r\n\r\n", false, httpErrTooLarge},
      {"until close at the limit", "HTTP/1.1 200 OK\r\n\r\n" + ten, true, 0},
      {"until close above", "HTTP/1.1 200 OK\r\n\r\n" + ten + "a", true, httpErrTooLarge},
      {"407 above", "HTTP/1.1 407 Proxy Authentication Required\r\n\r\n" + ten + ten, true, httpErrTooLarge},
  };
  for (const auto& c : cases) {
    for (bool byByte : {false, true}) {
      SCOPED_TRACE(std::string(c.Name) + (byByte ? " byte by byte" : ""));
      // The row's name selects the mode: one starting with "407" is parsed as an answer to
      // CONNECT, so renaming a row can change what it tests.
      THttpAnswerParser p(std::string_view(c.Name).substr(0, 3) == "407", limit);
      if (byByte) {
        for (std::size_t i = 0; i < c.Input.size() && !p.Done() && !p.Failed(); ++i) p.Feed(&c.Input[i], 1);
      } else {
        p.Feed(c.Input.data(), c.Input.size());
      }
      // A body above the limit has already failed by now; only one still open is told of the
      // close.
      if (c.Eof && !p.Done() && !p.Failed()) p.FeedEof();
      // Checked for failing rows too: even when a single call brings the excess, the parser may
      // not hold more than the limit.
      EXPECT_LE(p.Body().size(), limit);
      if (c.Error) {
        EXPECT_TRUE(p.Failed());
        EXPECT_EQ(p.Error(), c.Error);
      } else {
        ASSERT_TRUE(p.Done());
        // Each accepted row carries the same ten bytes, whatever its framing, so the table needs
        // no body column.
        EXPECT_EQ(p.Body(), ten);
      }
    }
  }
}

}  // namespace
