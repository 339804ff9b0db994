// Helpers of the worker's tests: an owner that records what its completion methods receive, local
// servers for transport failures (refused, silent, scripted forwarder in front of nginx), and a
// message loop on the test thread.
#pragma once

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "HTTPThread.h"
#include "HttpErrors.h"
#include "OpenSslLoader.h"
#include "SuperObject.h"
#include "ThreadData.h"
#include "winmsg.h"

namespace workertest {

using namespace std::chrono_literals;

// Retry delay of the tests' workers.
constexpr uint32_t FastRetry = 20;

// The system's OpenSSL 3, by the names the dynamic loader finds.
inline void UseSystemSsl() {
  SetSslCryptoLibName("libcrypto.so.3");
  SetSslLibName("libssl.so.3");
}

// Dispatches the calling thread's messages until Done() holds or the time runs out.
inline bool PumpUntil(const std::function<bool()>& Done, int TimeoutMs = 30000) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(TimeoutMs);
  MSG m;
  while (!Done()) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    if (left <= 0) return false;
    MsgWaitForMultipleObjects(0, nullptr, 0, static_cast<DWORD>(left < 50 ? left : 50), QS_ALLINPUT);
    while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&m);
      DispatchMessageW(&m);
    }
  }
  return true;
}

// Polls Done() until it holds or the time runs out (for conditions no message announces).
inline bool WaitUntil(const std::function<bool()>& Done, int TimeoutMs = 30000) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(TimeoutMs);
  while (!Done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(2ms);
  }
  return true;
}

inline int ThreadCount() {
  int n = 0;
  if (DIR* d = opendir("/proc/self/task")) {
    while (dirent* e = readdir(d))
      if (e->d_name[0] != '.') ++n;
    closedir(d);
  }
  return n;
}

// What one completion method received.
struct TOutcome {
  std::string Kind;  // "response" or "fail"
  std::string Tag;   // the request's "tag"
  std::string Response;
  int32_t ErrorCode = 0;
  std::string ErrorText;
  bool OnWorkerThread = false;
};

// The owner of a worker: records every completion; Hook, when set, runs inside the completion
// method (on the worker thread) after the outcome has been recorded. WaitFor returns once the
// methods have returned (Hook included), so what Hook wrote is published; WaitEntered returns as
// soon as the outcomes are recorded, for tests that hold a method inside Hook.
class TOwner {
 public:
  std::function<void(THTTPThread* Sender, TThreadData* Data)> Hook;

  void Deliver(THTTPThread* Sender, TThreadData* Data) { Record("response", Sender, Data); }
  void Failed(THTTPThread* Sender, TThreadData* Data) { Record("fail", Sender, Data); }

  THTTPCompletion OnResponse() { return THTTPCompletion::Bind<&TOwner::Deliver>(this); }
  THTTPCompletion OnFail() { return THTTPCompletion::Bind<&TOwner::Failed>(this); }

  std::size_t Count() {
    std::lock_guard<std::mutex> lock(FLock);
    return FOutcomes.size();
  }
  std::vector<TOutcome> Outcomes() {
    std::lock_guard<std::mutex> lock(FLock);
    return FOutcomes;
  }
  // Waits until N completion methods have returned (generous deadline) and returns the outcomes.
  std::vector<TOutcome> WaitFor(std::size_t N, int TimeoutMs = 30000) {
    std::unique_lock<std::mutex> lock(FLock);
    FChanged.wait_for(lock, std::chrono::milliseconds(TimeoutMs), [&] { return FReturned >= N; });
    return FOutcomes;
  }
  // Waits until N outcomes are recorded; the N-th method may still be inside Hook.
  std::vector<TOutcome> WaitEntered(std::size_t N, int TimeoutMs = 30000) {
    std::unique_lock<std::mutex> lock(FLock);
    FChanged.wait_for(lock, std::chrono::milliseconds(TimeoutMs), [&] { return FOutcomes.size() >= N; });
    return FOutcomes;
  }

  std::thread::id OwnerThread = std::this_thread::get_id();

 private:
  void Record(const char* Kind, THTTPThread* Sender, TThreadData* Data) {
    TOutcome o;
    o.Kind = Kind;
    o.Tag = Data->FRequest ? Data->FRequest->S("tag") : "";
    o.Response = Data->FResponse;
    o.ErrorCode = Data->FErrorCode;
    o.ErrorText = Data->FErrorText;
    o.OnWorkerThread = std::this_thread::get_id() != OwnerThread;
    // Notified under the lock: a test that has seen the change may destroy the owner at once.
    {
      std::lock_guard<std::mutex> lock(FLock);
      FOutcomes.push_back(o);
      FChanged.notify_all();
    }
    // Counted also when Hook raises; after Hook, so that WaitFor sees what Hook wrote.
    struct TReturned {
      TOwner* Owner;
      ~TReturned() {
        std::lock_guard<std::mutex> lock(Owner->FLock);
        ++Owner->FReturned;
        Owner->FChanged.notify_all();
      }
    } returned{this};
    if (Hook) Hook(Sender, Data);
  }

  std::mutex FLock;
  std::condition_variable FChanged;
  std::vector<TOutcome> FOutcomes;
  std::size_t FReturned = 0;
};

struct TWorkerDeleter {
  void operator()(THTTPThread* W) const { W->Destroy(); }
};
using TWorkerPtr = std::unique_ptr<THTTPThread, TWorkerDeleter>;

inline TWorkerPtr StartWorker(TOwner& Owner, uint32_t RetryDelay = FastRetry) {
  TWorkerPtr w(new THTTPThread(Owner.OnResponse(), Owner.OnFail(), RetryDelay));
  if (!w->WaitReadyOrEnd(10000)) throw std::runtime_error("worker not ready");
  return w;
}

// A record for BaseURL ("https://" included) whose request carries "tag".
inline TThreadData* NewRecord(const std::string& BaseURL, const std::string& Tag) {
  auto* d = new TThreadData(BaseURL);
  d->FRequest->SetS("funkcja", "ksieg_ping");
  d->FRequest->SetS("tag", Tag);
  return d;
}

// ---------------------------------------------------------------------------------------------
// Local sockets

// A loopback socket bound to Port (0: the kernel picks one and Port receives it). Shared sockets
// of this user may bind the same port beside each other.
inline int BindLocal(uint16_t& Port, bool Shared = false) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw std::runtime_error("socket");
  const int on = 1;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(Port);
  socklen_t len = sizeof a;
  if ((Shared && setsockopt(fd, SOL_SOCKET, SO_REUSEPORT, &on, sizeof on) != 0) ||
      bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
    close(fd);
    throw std::runtime_error("bind");
  }
  Port = ntohs(a.sin_port);
  return fd;
}

inline int ListenLocal(uint16_t& Port, int Backlog = 16, bool Shared = false) {
  int fd = BindLocal(Port, Shared);
  if (listen(fd, Backlog) != 0) {
    close(fd);
    throw std::runtime_error("listen");
  }
  return fd;
}

// A loopback port on which nothing listens (a connection is refused). A socket of this process
// stays bound to it without listening, so that no other test takes the port meanwhile.
inline uint16_t RefusedPort() {
  static const uint16_t port = [] {
    uint16_t p = 0;
    BindLocal(p);
    return p;
  }();
  return port;
}

// Accepts connections into its backlog and never answers: an attempt waits for the client's time-out.
class TSilentServer {
 public:
  TSilentServer() { FFd = ListenLocal(FPort); }
  ~TSilentServer() { close(FFd); }
  uint16_t Port() const { return FPort; }

 private:
  int FFd = -1;
  uint16_t FPort = 0;
};

// Takes connections one after another; for connection i (from 0) Script(i) says what to do: close
// it at once, forward it to the target port (nginx), or close it and stop listening (later
// connections are refused).
class TForwarder {
 public:
  enum TAction { Close, Forward, CloseAndStop };

  TForwarder(uint16_t TargetPort, std::function<TAction(int)> Script)
      : FTarget(TargetPort), FScript(std::move(Script)) {
    // The reserve keeps the port bound, not listening, once the listener is closed: later
    // connections are refused, and no other test can take the port meanwhile.
    FReserve = BindLocal(FPort, true);
    try {
      FListen = ListenLocal(FPort, 16, true);
    } catch (...) {
      close(FReserve);
      throw;
    }
    FThread = std::thread([this] { Loop(); });
  }
  ~TForwarder() {
    FStop = true;
    FThread.join();
    close(FReserve);
    std::lock_guard<std::mutex> lock(FLock);
    for (int fd : FOpen) shutdown(fd, SHUT_RDWR);
    for (auto& t : FRelays) t.join();
    // Closed only now, so that a descriptor is never reused under a relay.
    for (int fd : FOpen) close(fd);
  }
  uint16_t Port() const { return FPort; }
  int Connections() const { return FConnections.load(); }

 private:
  void Loop() {
    while (!FStop) {
      if (FListen < 0) return;
      pollfd p{FListen, POLLIN, 0};
      if (poll(&p, 1, 20) <= 0) continue;
      int c = accept4(FListen, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) continue;
      const int index = FConnections.fetch_add(1);
      const TAction action = FScript(index);
      if (action != Forward) {
        close(c);
        if (action == CloseAndStop) {
          close(FListen);
          FListen = -1;
        }
        continue;
      }
      int t = Connect(FTarget);
      if (t < 0) {
        close(c);
        continue;
      }
      std::lock_guard<std::mutex> lock(FLock);
      FOpen.push_back(c);
      FOpen.push_back(t);
      FRelays.emplace_back([c, t] { Relay(c, t); });
    }
    if (FListen >= 0) close(FListen);
  }
  static int Connect(uint16_t Port) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(Port);
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
      close(fd);
      return -1;
    }
    return fd;
  }
  static void Relay(int A, int B) {
    char buf[16384];
    pollfd p[2] = {{A, POLLIN, 0}, {B, POLLIN, 0}};
    for (;;) {
      if (poll(p, 2, -1) <= 0) break;
      bool done = false;
      for (int i = 0; i < 2 && !done; ++i) {
        if (!(p[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
        ssize_t n = read(p[i].fd, buf, sizeof buf);
        if (n <= 0 || write(p[1 - i].fd, buf, static_cast<size_t>(n)) != n) done = true;
      }
      if (done) break;
    }
    shutdown(A, SHUT_RDWR);
    shutdown(B, SHUT_RDWR);
  }

  uint16_t FTarget;
  std::function<TAction(int)> FScript;
  int FReserve = -1;
  int FListen = -1;
  uint16_t FPort = 0;
  std::atomic<bool> FStop{false};
  std::atomic<int> FConnections{0};
  std::mutex FLock;
  std::vector<int> FOpen;
  std::vector<std::thread> FRelays;
  std::thread FThread;
};

}  // namespace workertest
