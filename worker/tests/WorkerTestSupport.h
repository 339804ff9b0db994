// Helpers of the worker's tests: an owner that records what its completion methods receive, local
// servers for transport failures (refused, silent, scripted forwarder in front of nginx), and a
// message loop on the test thread.
#pragma once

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
#include "LoopbackSockets.h"
#include "OpenSslLoader.h"
#include "SuperObject.h"
#include "TestSystem.h"
#include "TestTlsFiles.h"
#include "ThreadData.h"
#include "WinMessages.h"

namespace workertest {

using namespace std::chrono_literals;

// Retry delay of the tests' workers.
constexpr uint32_t FastRetry = 20;

// The tests' OpenSSL 3 (TestTlsFiles.h): the system's on Linux, the plug-in's DLLs on Windows.
inline void UseSystemSsl() {
  SetSslCryptoLibName(vk::testsys::TlsCryptoFile());
  SetSslLibName(vk::testsys::TlsLibraryFile());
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

inline int ThreadCount() { return static_cast<int>(vk::testsys::ThreadIds().size()); }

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

using vk::testnet::TLoopbackSocket;

// A loopback port on which nothing listens (a connection is refused). A socket of this process
// stays bound to it without listening, so that no other test takes the port meanwhile.
inline uint16_t RefusedPort() {
  static uint16_t port = 0;
  static const TLoopbackSocket reserve = TLoopbackSocket::Bind(port);
  return port;
}

// Accepts connections into its backlog and never answers: an attempt waits for the client's time-out.
class TSilentServer {
 public:
  TSilentServer() : FListen(TLoopbackSocket::Listen(FPort)) {}
  uint16_t Port() const { return FPort; }

 private:
  uint16_t FPort = 0;
  TLoopbackSocket FListen;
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
    FReserve = TLoopbackSocket::Bind(FPort, true);
    FListen = TLoopbackSocket::Listen(FPort, 16, true);
    FThread = std::thread([this] { Loop(); });
  }
  ~TForwarder() {
    FStop = true;
    FThread.join();
    std::lock_guard<std::mutex> lock(FLock);
    for (auto& t : FRelays) t.join();
  }
  uint16_t Port() const { return FPort; }
  int Connections() const { return FConnections.load(); }

 private:
  struct TPair {
    TLoopbackSocket Client, Target;
  };

  void Loop() {
    while (!FStop && FListen.Valid()) {
      TLoopbackSocket c = FListen.Accept(20);
      if (!c.Valid()) continue;
      const int index = FConnections.fetch_add(1);
      const TAction action = FScript(index);
      if (action != Forward) {
        c.Close();
        if (action == CloseAndStop) FListen.Close();
        continue;
      }
      TLoopbackSocket t = TLoopbackSocket::Connect(FTarget);
      if (!t.Valid()) continue;
      std::lock_guard<std::mutex> lock(FLock);
      // Kept until the relays have ended, so that a handle is never reused under a relay.
      FPairs.push_back(std::make_unique<TPair>(TPair{std::move(c), std::move(t)}));
      TPair* p = FPairs.back().get();
      FRelays.emplace_back([this, p] { vk::testnet::Relay(p->Client, p->Target, FStop); });
    }
    FListen.Close();
  }

  uint16_t FTarget;
  std::function<TAction(int)> FScript;
  uint16_t FPort = 0;
  TLoopbackSocket FReserve, FListen;
  std::atomic<bool> FStop{false};
  std::atomic<int> FConnections{0};
  std::mutex FLock;
  std::vector<std::unique_ptr<TPair>> FPairs;
  std::vector<std::thread> FRelays;
  std::thread FThread;
};

}  // namespace workertest
