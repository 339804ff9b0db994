// Incremental parser of one HTTP/1.x answer (status line, header fields, body framed by
// Content-Length, chunked coding or the end of the connection). Knows nothing of sockets: bytes go in
// through Feed, the end of the connection through FeedEof; interim 1xx answers are skipped.
// Anything that is not well-formed HTTP ends in the error state, never in an endless wait: the head
// is limited in size, chunk sizes and lengths are checked for overflow.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

class THttpAnswerParser {
 public:
  enum class TState { Head, Body, Done, Error };
  enum class TFraming { None, Length, Chunked, UntilClose };

  static constexpr std::size_t MaxHeadBytes = 64 * 1024;
  static constexpr int MaxInterimAnswers = 16;

  // ConnectAnswer: the answer to a CONNECT request, whose 2xx has no body (the tunnel follows).
  // MaxBodyBytes: a longer body ends the answer as httpErrTooLarge, holding at most that many bytes.
  explicit THttpAnswerParser(bool ConnectAnswer = false, std::size_t MaxBodyBytes = SIZE_MAX)
      : FConnect(ConnectAnswer), FMaxBody(MaxBodyBytes) {}

  // Consumes bytes and returns how many were taken; fewer than Len only once the answer is complete
  // or failed (the rest is not part of this answer).
  std::size_t Feed(const char* Data, std::size_t Len);
  // The peer ended the connection in an orderly way.
  void FeedEof();
  // The connection broke (reset, unclean TLS end): whatever is incomplete is lost.
  void FeedBroken();

  TState State() const { return FState; }
  bool Done() const { return FState == TState::Done; }
  bool Failed() const { return FState == TState::Error; }
  // The THttpError of a failure: httpErrMalformed, httpErrConnLost, httpErrNoAnswer or httpErrTooLarge.
  uint16_t Error() const { return FError; }
  // True once any byte of an answer has arrived.
  bool AnyByteSeen() const { return FSeen; }

  int Status() const { return FStatus; }
  int MinorVersion() const { return FMinor; }
  TFraming Framing() const { return FFraming; }
  // Header fields of the final answer, in order, names as sent.
  const std::vector<std::pair<std::string, std::string>>& Headers() const { return FHeaders; }
  // Values of every field with this name (case-insensitive), in order.
  std::vector<std::string> HeaderValues(std::string_view Name) const;
  // The connection may carry another request: complete answer, self-delimited body, and neither
  // side asked to close.
  bool KeepAlive() const;

  std::string& Body() { return FBody; }
  const std::string& Body() const { return FBody; }

 private:
  enum class TChunk { Size, Data, DataEnd, Trailer };

  void Fail(uint16_t Code);
  bool ParseHead(std::string_view Head);
  std::size_t FeedBody(const char* Data, std::size_t Len);
  void Append(const char* Data, std::size_t Len);
  bool ParseChunkSize(std::string_view Line);
  bool TakeLine(const char*& p, const char* end, std::string& Line, bool& Complete);

  bool FConnect;
  std::size_t FMaxBody;
  TState FState = TState::Head;
  uint16_t FError = 0;
  bool FSeen = false;
  int FInterim = 0;
  std::string FHead;
  std::size_t FScanFrom = 0;

  int FStatus = 0;
  int FMinor = 0;
  bool FCloseAsked = false;
  bool FKeepAliveAsked = false;
  TFraming FFraming = TFraming::None;
  std::vector<std::pair<std::string, std::string>> FHeaders;

  uint64_t FRemaining = 0;
  TChunk FChunk = TChunk::Size;
  std::string FLine;
  std::string FBody;
};
