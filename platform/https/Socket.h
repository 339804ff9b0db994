// TCP sockets for the HTTPS client: non-blocking, every wait bounded by a deadline and woken by a
// cancel event. No system type shows here: handles are opaque numbers.
// Halves: unix/Socket.cpp (BSD sockets, poll, an eventfd for the cancel event, SIGPIPE blocked),
// win/Socket.cpp (Winsock).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "../rtl/MonotonicClock.h"

// Wakes every wait of an exchange: once set, every later wait ends at once. Set may be called from
// any thread.
class TCancelEvent {
 public:
  TCancelEvent();
  ~TCancelEvent();
  TCancelEvent(const TCancelEvent&) = delete;
  TCancelEvent& operator=(const TCancelEvent&) = delete;
  bool Valid() const;
  void Set();

 private:
  friend class TSocket;
  intptr_t FHandle = -1;  // the system's waitable object
};

// What a wait is for.
enum class TSocketWait { Readable, Writable };

class TSocket {
 public:
  enum class TIo { Done, WouldBlock, Eof, Broken };

  TSocket() = default;
  ~TSocket();  // closes without sending anything
  TSocket(const TSocket&) = delete;
  TSocket& operator=(const TSocket&) = delete;

  // Connects to Host:Port, trying each address until Deadline; no Nagle delay. Returns 0 or a
  // THttpError (resolve, refused, connect, time-out, cancelled as httpErrConnLost, system).
  uint16_t Connect(const std::string& Host, uint16_t Port, TMonotonicClock::time_point Deadline,
                   const TCancelEvent& Cancel);
  // Sends what the system takes now (Done with Sent > 0), never waiting and never raising a signal.
  TIo Send(const char* Data, std::size_t Len, std::size_t& Sent);
  // Receives what is there (Done with Got > 0), Eof for an orderly end, WouldBlock, or Broken.
  TIo Recv(char* Buf, std::size_t Cap, std::size_t& Got);
  // Waits until the socket is ready or Deadline passes: 0, httpErrTimeout, httpErrConnLost
  // (cancelled: the result is never reported) or httpErrSystem.
  uint16_t Wait(TSocketWait For, TMonotonicClock::time_point Deadline, const TCancelEvent& Cancel) const;
  // Input or an end of the peer is waiting now (for a kept connection: it is no longer usable).
  bool ReadableNow() const;

  bool Open() const { return FHandle != -1; }
  // The number OpenSSL's SSL_set_fd takes for this socket.
  int TlsFd() const { return static_cast<int>(FHandle); }

 private:
  intptr_t FHandle = -1;
};

// Host is an IPv4 or IPv6 address literal (no brackets).
bool IsIpLiteral(const std::string& Host);
// Host is an IPv6 address literal (no brackets).
bool IsIpv6Literal(const std::string& Host);

// Prepares the calling thread for sockets: a write to a closed peer must not end the process
// (SIGPIPE blocked on POSIX); Winsock started on Windows. Call once in each exchange thread.
void PrepareSocketThread();
