/*
 * Parses an HTTP/1.x answer that arrives in pieces of any size. Feed collects bytes until a blank
 * line ends the head, lets ParseHead split it, and then picks the body framing from the status and
 * the fields. FeedBody consumes the body by that framing, keeping partial lines and remaining
 * counts in members between calls. Both return how many bytes they used, and the state moves from
 * Head to Body to Done, or to Error. The end of the connection is reported through FeedEof or
 * FeedBroken, as it may complete a body.
 */
#include "HttpAnswerParser.h"

#include <algorithm>
#include <cstring>

#include "HttpErrors.h"

namespace {

constexpr std::string_view kPrefix = "HTTP/1.";
constexpr std::size_t kMaxLine = 8 * 1024;

char Lower(char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; }

bool IEquals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (Lower(a[i]) != Lower(b[i])) return false;
  return true;
}

bool IsTokenChar(char c) {
  if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// Splits a comma-separated field value into its trimmed, non-empty elements.
std::vector<std::string_view> SplitList(std::string_view v) {
  std::vector<std::string_view> out;
  while (true) {
    std::size_t c = v.find(',');
    std::string_view e = Trim(v.substr(0, c));
    if (!e.empty()) out.push_back(e);
    if (c == std::string_view::npos) break;
    v.remove_prefix(c + 1);
  }
  return out;
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  c = Lower(c);
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

}  // namespace

// Error is final for Feed: its loop runs only in the Head and Body states.
void THttpAnswerParser::Fail(uint16_t Code) {
  FState = TState::Error;
  FError = Code;
}

std::vector<std::string> THttpAnswerParser::HeaderValues(std::string_view Name) const {
  std::vector<std::string> out;
  for (const auto& h : FHeaders)
    if (IEquals(h.first, Name)) out.push_back(h.second);
  return out;
}

// A body that ends with the connection rules out reuse, and "close" wins over "keep-alive".
// Without either, minor version 1 and above stays open, while 1.0 needs an explicit "keep-alive".
bool THttpAnswerParser::KeepAlive() const {
  if (FState != TState::Done || FFraming == TFraming::UntilClose || FCloseAsked) return false;
  return FMinor >= 1 || FKeepAliveAsked;
}

bool THttpAnswerParser::ParseHead(std::string_view Head) {
  // Also drops the fields of an interim answer before the next head is read.
  FHeaders.clear();
  FCloseAsked = FKeepAliveAsked = false;
  bool first = true;
  while (!Head.empty()) {
    std::size_t nl = Head.find('\n');
    std::string_view line = Head.substr(0, nl);
    Head.remove_prefix(nl == std::string_view::npos ? Head.size() : nl + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    // Only a CR directly before the LF is accepted; a stray one could make another reader split
    // the lines differently.
    if (line.find('\r') != std::string_view::npos || line.find('\0') != std::string_view::npos) return false;
    if (first) {
      first = false;
      // "HTTP/1.x SSS[ reason]"
      if (line.size() < 12 || line.substr(0, 7) != kPrefix) return false;
      if (line[7] < '0' || line[7] > '9' || line[8] != ' ') return false;
      FMinor = line[7] - '0';
      for (int i = 9; i < 12; ++i)
        if (line[i] < '0' || line[i] > '9') return false;
      if (line.size() > 12 && line[12] != ' ') return false;
      FStatus = (line[9] - '0') * 100 + (line[10] - '0') * 10 + (line[11] - '0');
      if (FStatus < 100 || FStatus > 599) return false;
      continue;
    }
    if (line.empty()) break;  // the blank line ending the head
    std::size_t colon = line.find(':');
    if (colon == 0 || colon == std::string_view::npos) return false;
    std::string_view name = line.substr(0, colon);
    for (char c : name)
      if (!IsTokenChar(c)) return false;  // also rejects folded lines and space before the colon
    FHeaders.emplace_back(std::string(name), std::string(Trim(line.substr(colon + 1))));
  }
  // An empty head never reached the status line and is a failure.
  return !first;
}

bool THttpAnswerParser::ParseChunkSize(std::string_view Line) {
  std::size_t i = 0;
  while (i < Line.size() && Line[i] == '0') ++i;
  // Leading zeros count as digits here but not towards the limit below, so "000" is a valid size
  // of 0.
  bool any = i > 0;
  uint64_t v = 0;
  int digits = 0;
  for (; i < Line.size(); ++i) {
    int h = HexValue(Line[i]);
    if (h < 0) break;
    any = true;
    // 15 hex digits are 60 bits, so the 64-bit value cannot overflow.
    if (++digits > 15) return false;  // far beyond any body we could hold
    v = v * 16 + uint64_t(h);
  }
  if (!any) return false;
  std::string_view rest = Trim(Line.substr(i));
  // Text after the size is accepted only as an extension that starts with ';', and its content is
  // ignored.
  if (!rest.empty() && rest.front() != ';') return false;
  FRemaining = v;
  return true;
}

// Appends to Line up to the next LF and moves p past what it took. Without an LF the part stays in
// Line for the next call, so the caller must clear Line after using a complete one. The limit
// covers the joined length, not just the new piece.
bool THttpAnswerParser::TakeLine(const char*& p, const char* end, std::string& Line, bool& Complete) {
  const char* nl = static_cast<const char*>(std::memchr(p, '\n', std::size_t(end - p)));
  const char* stop = nl ? nl : end;
  if (Line.size() + std::size_t(stop - p) > kMaxLine) return false;
  Line.append(p, stop);
  p = nl ? nl + 1 : end;
  Complete = nl != nullptr;
  // The CR is removed only once the line is complete, so a CR and LF split between two calls still
  // work.
  if (Complete && !Line.empty() && Line.back() == '\r') Line.pop_back();
  return true;
}

void THttpAnswerParser::Append(const char* Data, std::size_t Len) {
  const std::size_t need = FBody.size() + Len;
  if (need > FBody.capacity()) {
    // Past 64 KiB the room grows eightfold (by 64 MiB at most): room not yet written holds no
    // memory, while every smaller buffer outgrown stays with the allocator and was copied once; a
    // body of megabytes (a downloaded document) then leaves one such buffer behind, not several.
    const uint64_t cap = FBody.capacity();
    // A capacity of 1 MiB becomes 8 MiB, while 16 MiB becomes 80 MiB because the addition is
    // capped.
    const uint64_t room = cap < (64u << 10) ? cap * 2 : cap + std::min<uint64_t>(cap * 7, 64u << 20);
    // The growth is limited by FMaxBody, but never falls below what this append needs.
    FBody.reserve(std::max(need, std::size_t(std::min<uint64_t>(room, FMaxBody))));
  }
  FBody.append(Data, Len);
}

std::size_t THttpAnswerParser::FeedBody(const char* Data, std::size_t Len) {
  const char* p = Data;
  const char* end = Data + Len;
  switch (FFraming) {
    case TFraming::UntilClose:
      // Written as a subtraction so that the sum cannot overflow; the body never exceeds FMaxBody,
      // so the difference is not negative.
      if (Len > FMaxBody - FBody.size()) {
        Fail(httpErrTooLarge);
        return 0;
      }
      Append(p, Len);
      return Len;
    case TFraming::Length: {
      // Bytes beyond the announced length are left unused and are not counted in the return value.
      std::size_t n = std::size_t(std::min<uint64_t>(FRemaining, Len));
      FBody.append(p, n);
      FRemaining -= n;
      if (FRemaining == 0) FState = TState::Done;
      return n;
    }
    case TFraming::Chunked:
      while (p < end && FState == TState::Body) {
        bool complete = false;
        switch (FChunk) {
          case TChunk::Size:
            if (!TakeLine(p, end, FLine, complete)) {
              Fail(httpErrMalformed);
              break;
            }
            if (!complete) break;
            if (!ParseChunkSize(FLine)) {
              Fail(httpErrMalformed);
              break;
            }
            FLine.clear();
            // Checked against the size line, before any of the chunk's data is stored.
            if (FRemaining > FMaxBody - FBody.size()) {
              Fail(httpErrTooLarge);
              break;
            }
            // A size of 0 marks the last chunk. FRemaining is then 0 and serves as the byte count
            // of the trailer.
            FChunk = FRemaining == 0 ? TChunk::Trailer : TChunk::Data;
            break;
          case TChunk::Data: {
            std::size_t n = std::size_t(std::min<uint64_t>(FRemaining, uint64_t(end - p)));
            Append(p, n);
            p += n;
            FRemaining -= n;
            if (FRemaining == 0) FChunk = TChunk::DataEnd;
            break;
          }
          case TChunk::DataEnd:
            // The CRLF after the chunk's data, nothing else.
            if (!TakeLine(p, end, FLine, complete) || (complete && !FLine.empty()) ||
                (!complete && !FLine.empty() && FLine != "\r")) {
              Fail(httpErrMalformed);
              break;
            }
            // FLine is empty at this point, as the size line needs it to be.
            if (complete) FChunk = TChunk::Size;
            break;
          case TChunk::Trailer:
            // Trailer fields are read and dropped; their total is bounded like a head.
            if (!TakeLine(p, end, FLine, complete)) {
              Fail(httpErrMalformed);
              break;
            }
            if (!complete) break;
            if (FLine.empty()) {
              FState = TState::Done;
              break;
            }
            FRemaining += FLine.size();
            if (FRemaining > MaxHeadBytes) Fail(httpErrMalformed);
            FLine.clear();
            break;
        }
      }
      return std::size_t(p - Data);
    case TFraming::None:
      break;
  }
  FState = TState::Done;
  return 0;
}

// Each turn either consumes bytes or changes the state. The return value can be less than Len:
// bytes after a finished answer stay with the caller.
std::size_t THttpAnswerParser::Feed(const char* Data, std::size_t Len) {
  std::size_t used = 0;
  while (used < Len && (FState == TState::Head || FState == TState::Body)) {
    if (FState == TState::Body) {
      used += FeedBody(Data + used, Len - used);
      continue;
    }
    FSeen = true;
    std::size_t old = FHead.size();
    // Takes at most one byte over the limit, which is enough to tell that the head is too long.
    // Bytes of the body taken along are given back below.
    std::size_t take = std::min(Len - used, MaxHeadBytes + 1 - old);
    FHead.append(Data + used, take);
    // Not HTTP at all: fail as soon as the first bytes show it, without waiting for more.
    std::size_t cmp = std::min(FHead.size(), kPrefix.size());
    if (std::string_view(FHead).substr(0, cmp) != kPrefix.substr(0, cmp)) {
      Fail(httpErrMalformed);
      return used;
    }
    std::size_t endPos = std::string::npos;
    // Accepts a blank line ending in LF as well as CRLF, and resumes where the last scan left off.
    for (std::size_t i = FScanFrom; i < FHead.size(); ++i) {
      if (FHead[i] != '\n') continue;
      if (i + 1 < FHead.size() && FHead[i + 1] == '\n') {
        endPos = i + 2;
        break;
      }
      if (i + 2 < FHead.size() && FHead[i + 1] == '\r' && FHead[i + 2] == '\n') {
        endPos = i + 3;
        break;
      }
    }
    if (endPos == std::string::npos) {
      if (FHead.size() > MaxHeadBytes) {
        Fail(httpErrMalformed);
        return used + take;
      }
      // The last two bytes are scanned again, since they may be the "\n\r" of an ending whose
      // final LF has not arrived.
      FScanFrom = FHead.size() >= 2 ? FHead.size() - 2 : 0;
      used += take;
      continue;
    }
    std::size_t leftover = FHead.size() - endPos;
    // With 40 bytes held, 100 taken and the head ending at 60, leftover is 80 and only 20 count as
    // used; the next turn reads the other 80 as body.
    used += take - leftover;
    FHead.resize(endPos);
    bool ok = ParseHead(FHead);
    FHead.clear();
    FScanFrom = 0;
    if (!ok) {
      Fail(httpErrMalformed);
      return used;
    }
    if (FStatus < 200) {
      // Interim answers are skipped; 101 would switch protocols, which we never ask for.
      if (FStatus == 101 || ++FInterim > MaxInterimAnswers) {
        Fail(httpErrMalformed);
        return used;
      }
      // The state is still Head, so the next turn starts reading another head.
      continue;
    }
    // Framing of the body.
    std::vector<std::string_view> codings;
    // Repeated fields are judged together, so the framing is chosen only after all of them have
    // been read.
    bool hasLength = false;
    uint64_t length = 0;
    for (const auto& h : FHeaders) {
      if (IEquals(h.first, "Transfer-Encoding")) {
        auto l = SplitList(h.second);
        codings.insert(codings.end(), l.begin(), l.end());
        if (l.empty()) {
          Fail(httpErrMalformed);
          return used;
        }
      } else if (IEquals(h.first, "Content-Length")) {
        auto l = SplitList(h.second);
        if (l.empty()) {
          Fail(httpErrMalformed);
          return used;
        }
        for (std::string_view v : l) {
          // Skips leading zeros for the length check but keeps one digit, so "0" stays valid.
          std::size_t z = 0;
          while (z + 1 < v.size() && v[z] == '0') ++z;
          // 18 decimal digits fit in 64 bits, so the sum below cannot overflow.
          if (v.size() - z > 18) {
            Fail(httpErrMalformed);
            return used;
          }
          uint64_t n = 0;
          for (char c : v) {
            if (c < '0' || c > '9') {
              Fail(httpErrMalformed);
              return used;
            }
            n = n * 10 + uint64_t(c - '0');
          }
          // "5, 5" is accepted as 5, but two different lengths leave the end of the body unclear.
          if (hasLength && n != length) {
            Fail(httpErrMalformed);
            return used;
          }
          hasLength = true;
          length = n;
        }
      } else if (IEquals(h.first, "Connection") || IEquals(h.first, "Proxy-Connection")) {
        for (std::string_view t : SplitList(h.second)) {
          if (IEquals(t, "close")) FCloseAsked = true;
          if (IEquals(t, "keep-alive")) FKeepAliveAsked = true;
        }
      }
    }
    // Chunked must be the only coding, and a length beside it is refused because the two could
    // disagree on where the body ends.
    if (!codings.empty() && (hasLength || codings.size() != 1 || !IEquals(codings[0], "chunked"))) {
      Fail(httpErrMalformed);
      return used;
    }
    // These answers have no body whatever their fields say, so this test comes before the framing
    // fields. After a successful CONNECT the next bytes belong to the tunnel.
    if ((FConnect && FStatus < 300) || FStatus == 204 || FStatus == 304) {
      FFraming = TFraming::None;
      FState = TState::Done;
    } else if (!codings.empty()) {
      FFraming = TFraming::Chunked;
      FChunk = TChunk::Size;
      FRemaining = 0;
      FState = TState::Body;
    } else if (hasLength) {
      if (length > FMaxBody) {
        Fail(httpErrTooLarge);
        return used;
      }
      FFraming = TFraming::Length;
      FRemaining = length;
      // Room for the announced body, within reason: the length is the peer's word.
      FBody.reserve(std::size_t(std::min<uint64_t>(length, 64u << 20)));
      // A length of 0 is done at once, as no further byte would come to finish it.
      FState = length ? TState::Body : TState::Done;
    } else {
      FFraming = TFraming::UntilClose;
      FState = TState::Body;
    }
  }
  return used;
}

// An orderly close completes a body without framing, but cuts short a head, a chunked body or an
// announced length. FSeen separates a lost answer from one that never began.
void THttpAnswerParser::FeedEof() {
  if (FState == TState::Head)
    Fail(FSeen ? httpErrConnLost : httpErrNoAnswer);
  else if (FState == TState::Body) {
    if (FFraming == TFraming::UntilClose)
      FState = TState::Done;
    else
      Fail(httpErrConnLost);
  }
}

// Unlike an orderly close, a broken connection also fails a body that runs until the close, since
// its end cannot be told from a cut.
void THttpAnswerParser::FeedBroken() {
  if (FState == TState::Head)
    Fail(FSeen ? httpErrConnLost : httpErrNoAnswer);
  else if (FState == TState::Body)
    Fail(httpErrConnLost);
}
