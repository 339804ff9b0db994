// Blocking TCP sockets on 127.0.0.1 for the tests' own servers (a refused port, a silent listener,
// a relay in front of nginx). No system type shows here: handles are opaque numbers.
// Halves: unix/LoopbackSockets.cpp (BSD sockets, poll), win/LoopbackSockets.cpp (Winsock, select).
#pragma once

#include <atomic>
#include <cstdint>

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

 private:
  explicit TLoopbackSocket(intptr_t Handle) : FHandle(Handle) {}
  friend void Relay(TLoopbackSocket& A, TLoopbackSocket& B, const std::atomic<bool>& Stop);
  intptr_t FHandle = -1;
};

// Copies bytes both ways between A and B until either ends or fails, or Stop is set (seen within
// a few tens of milliseconds); then shuts both down.
void Relay(TLoopbackSocket& A, TLoopbackSocket& B, const std::atomic<bool>& Stop);

}  // namespace vk::testnet
