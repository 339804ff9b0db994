// One POST exchange as the client's exchange thread runs it: reuse or open the connection (through a
// proxy tunnel with its authentication), send the request, read the answer.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "HttpConnection.h"
#include "HttpUrl.h"
#include "SslHttpCli.h"

struct THttpJob {
  // What to send (copied from the client's settings on its owning thread).
  THttpUrl Url;
  std::string Agent, ContentType, ProxyConnection;
  bool UseProxy = false;
  std::string ProxyHost;
  uint16_t ProxyPort = 0;
  THttpAuthType Auth = httpAuthNone;
  std::string User, Password;
  std::string Body;
  int ConnectTimeoutMs = 30000;
  int IdleTimeoutMs = 30000;
  std::size_t MaxAnswerBytes = TSslHttpCli::DefaultMaxAnswerBytes;
  std::size_t LowSpeedBytes = TSslHttpCli::DefaultLowSpeedBytes;
  int LowSpeedTimeMs = TSslHttpCli::DefaultLowSpeedTimeMs;
  ssl_ctx_st* Ctx = nullptr;
  // In: the connection kept from the previous exchange, if any. Out: the connection to keep.
  std::unique_ptr<THttpConnection> Conn;

  // Outcome: Error 0 when an answer arrived (Status, AnswerBody), else a THttpError.
  uint16_t Error = 0;
  int Status = 0;
  std::string AnswerBody;
  uint32_t NewTlsConnections = 0;
};

void RunHttpExchange(THttpJob& Job, const TCancelEvent& Cancel);
