// A scripted server on 127.0.0.1 for the client's tests: accepts connections one after another and
// runs a script on each, speaking plain TCP (a proxy) or TLS (with the server side of the same
// run-time loaded OpenSSL). Certificates come from a throw-away CA made with the Linux side's openssl
// command. Sockets come from LoopbackSockets.h, so the same servers serve the Windows build.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "LoopbackSockets.h"

struct ssl_st;
struct ssl_ctx_st;

namespace httpstest {

// CA and a server certificate for localhost and 127.0.0.1, in a temporary folder.
class TTestCerts {
 public:
  TTestCerts();
  ~TTestCerts();
  std::string Dir, Ca, Cert, Key;
  // SSL_CERT_FILE = Ca, SSL_CERT_DIR unset.
  void Trust() const;
};

class TServerConn {
 public:
  // Conn stays the server's; Lock guards its closing against the server's shutdown of it.
  TServerConn(vk::testnet::TLoopbackSocket& Conn, std::mutex& Lock, int Index, ssl_ctx_st* Ctx)
      : Index(Index), FConn(Conn), FLock(Lock), FCtx(Ctx) {}
  ~TServerConn();

  bool AcceptTls();                       // server side of the handshake
  std::string Sni() const { return FSni; }  // server name the client sent, "" when none
  bool ReadHead(std::string& Head);       // through the blank line
  bool ReadRequest(std::string& Head, std::string& Body);  // head and its Content-Length body
  bool Write(std::string_view Bytes);
  void Close(bool Notify = true);         // TLS close_notify first when Notify
  void WaitPeerClose();                   // silent until the client goes (bounded)

  const int Index;

 private:
  bool Fill();
  vk::testnet::TLoopbackSocket& FConn;
  std::mutex& FLock;
  ssl_ctx_st* FCtx;
  ssl_st* FSsl = nullptr;
  std::string FBuf, FSni;
};

class TScriptServer {
 public:
  using TScript = std::function<void(TServerConn&)>;
  // Certs null: plain TCP only.
  TScriptServer(const TTestCerts* Certs, TScript Script);
  ~TScriptServer();
  uint16_t Port() const { return FPort; }
  int Connections() const { return FConnections; }
  // Connections whose script has ended.
  int Finished() const { return FFinished; }

 private:
  void Loop();
  TScript FScript;
  uint16_t FPort = 0;
  vk::testnet::TLoopbackSocket FListener;
  ssl_ctx_st* FCtx = nullptr;
  std::atomic<int> FConnections{0}, FFinished{0};
  std::atomic<bool> FStop{false};
  std::mutex FLock;
  vk::testnet::TLoopbackSocket* FCurrent = nullptr;  // the connection a script runs on
  std::thread FThread;
};

// Value of a header field in a request head ("" when absent).
std::string HeaderOf(const std::string& Head, const std::string& Name);

// Limits of the client for the hostile answers below that ask for small ones.
constexpr std::size_t SmallMaxAnswerBytes = 1 << 20;
constexpr std::size_t SmallLowSpeedBytes = 200;
constexpr int SmallLowSpeedTimeMs = 300;

// Servers and proxies whose answer would hold an exchange for ever or grow the client's memory
// without bound. Each script serves every connection it gets; ViaProxy: a plain proxy answering
// the CONNECT, otherwise a TLS server answering the POST.
struct THostileAnswer {
  const char* Name;
  TScriptServer::TScript Script;
  bool ViaProxy;
  bool SmallLimits;  // ends only with the Small* limits above
  uint16_t Error;    // the THttpError it ends with
};
std::vector<THostileAnswer> HostileAnswers();

}  // namespace httpstest
