// Asynchronous HTTPS client: HTTP/1.1 POST over TLS, directly or through a proxy tunnel (CONNECT)
// with Basic, Digest or NTLM authentication, keeping the connection alive between exchanges.
//
// Threads: the client is created, configured, started and destroyed on one thread, its owning thread,
// which must run a message loop (GetMessageW/DispatchMessageW of winmsg). The network work of an
// exchange runs on a thread of the client's own; its end comes back to the owning thread as a message
// to the client's hidden window, and OnRequestDone fires from that thread's message dispatch.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "HttpErrors.h"
#include "SslContext.h"

class TMemoryStream;

enum THttpAuthType : uint8_t { httpAuthNone = 0, httpAuthBasic = 1, httpAuthNtlm = 2, httpAuthDigest = 3 };

enum class THttpRequest { httpPOST };

class TSslHttpCli;
// Sender: the client; RqType: the request that ended; ErrCode: 0 when an HTTP answer arrived
// (whatever its status), otherwise a THttpError.
using THttpRequestDone = std::function<void(TSslHttpCli* Sender, THttpRequest RqType, uint16_t ErrCode)>;

class TSslHttpCli {
 public:
  // Creates the client's hidden window on the calling thread, which becomes the owning thread.
  // Throws std::runtime_error when the window cannot be created.
  TSslHttpCli();
  // Ends an exchange in flight (its network work is cancelled and awaited; no event follows), closes
  // the kept connection and frees the TLS context. Call on the owning thread.
  ~TSslHttpCli();
  TSslHttpCli(const TSslHttpCli&) = delete;
  TSslHttpCli& operator=(const TSslHttpCli&) = delete;

  // Settings, read on the owning thread when an exchange starts; changing them meanwhile affects only
  // the next exchange. Header values must not hold line breaks (httpErrBadSetting).
  std::string Agent;             // User-Agent header; none sent when empty
  std::string ContentTypePost;   // Content-Type of the posted body; none sent when empty
  bool FollowRelocation = false; // redirects are never followed: a 3xx is a completed exchange
  std::string ProxyConnection;   // value of "Proxy-Connection" on every request; none when empty
  std::string Proxy;             // proxy host; empty: connect directly
  std::string ProxyPort;         // proxy port, decimal text
  THttpAuthType ProxyAuth = httpAuthNone;
  std::string ProxyUsername;     // for NTLM "DOMAIN\user" names the domain
  std::string ProxyPassword;
  std::string URL;               // "https://host[:port][/path]"; IPv6 literals in brackets
  TMemoryStream* SendStream = nullptr;  // body: its content from the current position; not owned
  TMemoryStream* RcvdStream = nullptr;  // answer body is written at its position; not owned

  // Time-outs in milliseconds: for making the connection (TCP and TLS handshake), and for a peer
  // that sends or accepts nothing while the client waits for it.
  int ConnectTimeoutMs = 30000;
  int IdleTimeoutMs = 30000;

  // Longest answer body taken (also of a proxy's answer): a longer one ends the exchange as
  // httpErrTooLarge, the client having held at most this much of it, so a hostile or broken server
  // cannot grow the process's memory without bound. The largest document image the web service
  // hands out is 200 MB, which arrives Base64-encoded inside JSON (about 267 MB); 512 MiB leaves
  // room above that and still fits a 32-bit process.
  static constexpr std::size_t DefaultMaxAnswerBytes = std::size_t(512) << 20;
  std::size_t MaxAnswerBytes = DefaultMaxAnswerBytes;
  // Low-speed limit, as curl has one: once the first byte of an answer has arrived, every
  // LowSpeedTimeMs must bring at least LowSpeedBytes, else the exchange ends as httpErrTooSlow.
  // The idle time-out restarts with every byte, so a peer trickling bytes would otherwise hold the
  // exchange (and every request queued behind it) for ever. 16 KiB in 30 s, about 550 bytes a
  // second, is far below any working line. 0 in either turns the limit off.
  static constexpr std::size_t DefaultLowSpeedBytes = 16 * 1024;
  static constexpr int DefaultLowSpeedTimeMs = 30000;
  std::size_t LowSpeedBytes = DefaultLowSpeedBytes;
  int LowSpeedTimeMs = DefaultLowSpeedTimeMs;

  // Takes ownership of Context (freeing any previous one; null frees it). The kept connection,
  // made with the previous context, is closed.
  void SetSslContext(TSslContext* Context);
  TSslContext* SslContext() const { return FSslContext.get(); }

  // Message-pump event of the control socket. This client never processes messages itself (its
  // exchange runs on its own thread and never waits on the owning thread), so it never calls this;
  // it is kept so that an owner can install one as it would for a message-driven socket.
  std::function<void(void* Sender)> OnMessagePump;

  // End of an exchange, on the owning thread. The handler may start the next exchange. An exception
  // leaving it is caught and dropped by the client's dispatch.
  THttpRequestDone OnRequestDone;

  // Starts posting SendStream's content to URL and returns at once; the end is reported only through
  // OnRequestDone (also for a failure found at the start, such as a bad URL). Throws std::logic_error
  // when an exchange is already in flight.
  void PostAsync();

  // Status of the last answer (0 before the first one and after an exchange without answer).
  int StatusCode() const { return FStatusCode; }
  // True from PostAsync until OnRequestDone has been called.
  bool Busy() const { return FBusy; }
  // TLS connections this client has established so far (reused connections count once).
  uint32_t ConnectionCount() const { return FConnectionCount; }

  struct TImpl;  // opaque: the window, the exchange thread and the kept connection

 private:
  friend struct TImpl;
  void HandleDone(uint32_t Serial);

  std::unique_ptr<TSslContext> FSslContext;
  std::unique_ptr<TImpl> FImpl;
  int FStatusCode = 0;
  bool FBusy = false;
  uint32_t FConnectionCount = 0;
};
