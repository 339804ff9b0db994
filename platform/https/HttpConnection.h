// One connection of the HTTPS client: a non-blocking TCP socket (Socket.h), plain (towards a proxy,
// before the tunnel) or with TLS on top. Every wait is bounded by a time-out and woken by the
// exchange's cancel event, so no operation blocks longer than its time-out or past a cancel. Used by
// one thread at a time, prepared with PrepareSocketThread (the exchange thread is).
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

#include "Socket.h"

struct ssl_st;
struct ssl_ctx_st;

class THttpConnection {
 public:
  using TClock = TMonotonicClock;

  enum class TRecv { Data, Eof, Broken, Failed };

  THttpConnection() = default;
  ~THttpConnection();  // frees TLS state and closes the socket, without sending anything
  THttpConnection(const THttpConnection&) = delete;
  THttpConnection& operator=(const THttpConnection&) = delete;

  // TCP connection to Host:Port, trying each address until Deadline. Returns 0 or a THttpError.
  uint16_t Connect(const std::string& Host, uint16_t Port, TClock::time_point Deadline, const TCancelEvent& Cancel);
  // TLS handshake over the connection: SNI unless Host is an IP literal, certificate checked against
  // Host (as a name or an address). Returns 0 or a THttpError.
  uint16_t StartTls(ssl_ctx_st* Ctx, const std::string& Host, bool IpLiteral, TClock::time_point Deadline,
                    const TCancelEvent& Cancel);
  // Sends everything; each wait for the peer is bounded by IdleMs. Returns 0 or a THttpError.
  uint16_t Send(const char* Data, std::size_t Len, int IdleMs, const TCancelEvent& Cancel);
  // Receives up to Cap bytes into Buf: Data (Got > 0), Eof (orderly end), Broken (reset or unclean TLS
  // end), or Failed with Error set (time-out, cancel).
  TRecv Recv(char* Buf, std::size_t Cap, std::size_t& Got, int IdleMs, const TCancelEvent& Cancel, uint16_t& Error);
  // Sends TLS close_notify without waiting (best effort), for a connection given up in an orderly way.
  void CloseNotify();
  // A kept connection that the peer has closed (or that holds unexpected bytes) is no longer usable.
  bool LooksClosed() const;

  bool Open() const { return FSocket.Open(); }
  bool Tls() const { return FSsl != nullptr; }

  std::string Key;  // what the connection leads to, for reuse

 private:
  TSocket FSocket;
  ssl_st* FSsl = nullptr;
};
