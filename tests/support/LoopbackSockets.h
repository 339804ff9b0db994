// Blocking TCP sockets on 127.0.0.1 for the tests' own servers (a refused port, a silent listener,
// a relay in front of nginx, the scripted servers of the HTTPS client's tests). No system type shows here: handles are opaque numbers.
// Halves: unix/LoopbackSockets.cpp (BSD sockets, poll), win/LoopbackSockets.cpp (Winsock, select).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace vk::testnet {

class TLoopbackSocket {
 public:
  TLoopbackSocket() = default;
  ~TLoopbackSocket() { Close(); }
  TLoopbackSocket(TLoopbackSocket&& Other) noexcept : FHandle(Other.FHandle) { Other.FHandle = -1; }
  TLoopbackSocket& operator=(TLoopbackSocket&& Other) noexcept {
    if (this != &Other) {
      Close();
      FHandle = Other.FHandle;
      Other.FHandle = -1;
    }
    return *this;
  }
  TLoopbackSocket(const TLoopbackSocket&) = delete;
  TLoopbackSocket& operator=(const TLoopbackSocket&) = delete;

  // Bound to 127.0.0.1:Port (0: the system picks one and Port receives it). Shared sockets of this
  // user may bind the same port beside each other. Raises std::runtime_error on failure.
  static TLoopbackSocket Bind(uint16_t& Port, bool Shared = false);
  // Bound and listening. Raises std::runtime_error on failure.
  static TLoopbackSocket Listen(uint16_t& Port, int Backlog = 16, bool Shared = false);
  // Connected to 127.0.0.1:Port; not Valid() when that fails.
  static TLoopbackSocket Connect(uint16_t Port);

  // The next connection of a listening socket, waiting TimeoutMs at most; not Valid() when none.
  TLoopbackSocket Accept(int TimeoutMs) const;
  bool Valid() const { return FHandle != -1; }
  void Close();

  // What Recv returns beside a count of bytes: the peer's orderly end, a failure, the time-out.
  static constexpr long Eof = 0;
  static constexpr long Broken = -1;
  static constexpr long TimedOut = -2;
  // Bounds every later receive and send of a connection to Ms milliseconds.
  void SetTimeouts(int Ms);
  // Bytes received (> 0), Eof, Broken or TimedOut.
  long Recv(char* Buf, std::size_t Cap);
  // Exactly Len bytes, or false.
  bool RecvAll(char* Buf, std::size_t Len);
  // Everything, or false when the peer has gone or a send timed out; never raises a signal.
  bool SendAll(std::string_view Bytes);
  // Ends both directions; from any thread, so that a receive or send blocked there returns.
  void Shutdown();
  // The number OpenSSL's SSL_set_fd takes for this connection.
  int TlsFd() const { return static_cast<int>(FHandle); }

 private:
  explicit TLoopbackSocket(intptr_t Handle) : FHandle(Handle) {}
  friend void Relay(TLoopbackSocket& A, TLoopbackSocket& B, const std::atomic<bool>& Stop);
  intptr_t FHandle = -1;
};

// Copies bytes both ways between A and B until either ends or fails, or Stop is set (seen within
// a few tens of milliseconds); then shuts both down.
void Relay(TLoopbackSocket& A, TLoopbackSocket& B, const std::atomic<bool>& Stop);

}  // namespace vk::testnet
