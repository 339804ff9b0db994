/*
 * Accepts loopback connections on a thread of its own and runs the script on each, one at a time.
 * A script reads through a buffer that keeps surplus bytes for its next read, and its traffic goes
 * straight to the socket until AcceptTls creates a session, then through TLS; so one script can
 * answer a CONNECT in plain text and then play the target. The server's destructor stops the
 * thread through a flag and, under a mutex, the pointer to the current connection. The TLS library
 * must be loaded before a server gets certificates or a script accepts TLS.
 */
#include "ScriptServer.h"

#include <cctype>
#include <chrono>
#include <stdexcept>
#include <thread>

#include "DynamicLibrary.h"
#include "HttpErrors.h"
#include "OpenSslLoader.h"
#include "Socket.h"
#include "TestSystem.h"

namespace httpstest {

namespace {

// The server-side functions, from the very files the loader has opened.
struct TServerApi {
  const void* (*TLS_server_method)();
  ssl_ctx_st* (*SSL_CTX_new)(const void*);
  void (*SSL_CTX_free)(ssl_ctx_st*);
  int (*SSL_CTX_use_certificate_chain_file)(ssl_ctx_st*, const char*);
  int (*SSL_CTX_use_PrivateKey_file)(ssl_ctx_st*, const char*, int);
  ssl_st* (*SSL_new)(ssl_ctx_st*);
  void (*SSL_free)(ssl_st*);
  int (*SSL_set_fd)(ssl_st*, int);
  int (*SSL_accept)(ssl_st*);
  int (*SSL_read)(ssl_st*, void*, int);
  int (*SSL_write)(ssl_st*, const void*, int);
  int (*SSL_shutdown)(ssl_st*);
  const char* (*SSL_get_servername)(const ssl_st*, int);
};

const TServerApi& Api() {
  // Filled once, even with several server threads calling; when the lambda throws, the table stays
  // unset and the next call tries again.
  static TServerApi api = [] {
    if (SslLoadCount() == 0) throw std::runtime_error("the TLS library is not loaded");
    // Another reference to the loaded file, kept for the process: the same module, never moved.
    std::string error;
    TLibraryHandle ssl = LoadDynamicLibrary(GetSslLibName(), error);
    if (!ssl) throw std::runtime_error("the TLS library: " + error);
    TServerApi a{};
    // The cast takes its type from the field, so the field's declaration alone decides the
    // signature the function is called with.
    auto get = [&](const char* n, auto& f) {
      void* p = LibrarySymbol(ssl, n, error);
      if (!p) throw std::runtime_error(std::string("no ") + n);
      f = reinterpret_cast<std::remove_reference_t<decltype(f)>>(p);
    };
    get("TLS_server_method", a.TLS_server_method);
    get("SSL_CTX_new", a.SSL_CTX_new);
    get("SSL_CTX_free", a.SSL_CTX_free);
    get("SSL_CTX_use_certificate_chain_file", a.SSL_CTX_use_certificate_chain_file);
    get("SSL_CTX_use_PrivateKey_file", a.SSL_CTX_use_PrivateKey_file);
    get("SSL_new", a.SSL_new);
    get("SSL_free", a.SSL_free);
    get("SSL_set_fd", a.SSL_set_fd);
    get("SSL_accept", a.SSL_accept);
    get("SSL_read", a.SSL_read);
    get("SSL_write", a.SSL_write);
    get("SSL_shutdown", a.SSL_shutdown);
    get("SSL_get_servername", a.SSL_get_servername);
    return a;
  }();
  return api;
}

void Run(const std::string& Cmd) {
  if (vk::testsys::RunShell(Cmd).Status != 0) throw std::runtime_error("failed: " + Cmd);
}

}  // namespace

TTestCerts::TTestCerts() {
  Dir = vk::testsys::MakeTempFolder("https-certs");
  Ca = Dir + "/ca.pem";
  Cert = Dir + "/server.pem";
  Key = Dir + "/server.key";
  const std::string& d = Dir;
  Run("cd " + d + " && openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem -days 2 "
      "-subj /CN=vk-https-test-ca -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign "
      ">/dev/null 2>&1");
  Run("cd " + d + " && openssl req -newkey rsa:2048 -nodes -keyout server.key -out server.csr -subj /CN=localhost "
      ">/dev/null 2>&1");
  // The alternative names are added at signing, because the request holds only the common name.
  // They let a client connect by name or by address.
  Run("cd " + d + " && printf 'subjectAltName=DNS:localhost,IP:127.0.0.1\\nextendedKeyUsage=serverAuth\\n' > ext && "
      "openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 2 -extfile ext "
      "-out server.pem >/dev/null 2>&1");
}

TTestCerts::~TTestCerts() { vk::testsys::RemoveTempFolder(Dir); }

// Changes the environment of the whole process, so it must run before a context loads OpenSSL's
// default trust paths.
void TTestCerts::Trust() const {
  vk::testsys::SetEnv("SSL_CERT_FILE", Ca);
  vk::testsys::UnsetEnv("SSL_CERT_DIR");
}

TServerConn::~TServerConn() { Close(false); }

// Needs a server built with certificates. Bytes already in FBuf would be lost to the handshake; a
// proxy script can switch because the client waits for the CONNECT answer before it starts TLS. A
// failed session stays in FSsl until Close frees it.
bool TServerConn::AcceptTls() {
  const TServerApi& a = Api();
  FSsl = a.SSL_new(FCtx);
  a.SSL_set_fd(FSsl, FConn.TlsFd());
  if (a.SSL_accept(FSsl) != 1) return false;
  const char* sni = a.SSL_get_servername(FSsl, 0);
  FSni = sni ? sni : "";
  return true;
}

// End of stream, error and receive time-out all give false, so a script's read loop ends on each
// of them.
bool TServerConn::Fill() {
  if (!FConn.Valid()) return false;
  char buf[16384];
  long n = FSsl ? Api().SSL_read(FSsl, buf, sizeof buf) : FConn.Recv(buf, sizeof buf);
  if (n <= 0) return false;
  FBuf.append(buf, std::size_t(n));
  return true;
}

// The head keeps its blank line, so its last field still ends in CRLF for HeaderOf. From "A:
// b\r\n\r\n{}" the "{}" stays in FBuf for the next read.
bool TServerConn::ReadHead(std::string& Head) {
  std::size_t end;
  while ((end = FBuf.find("\r\n\r\n")) == std::string::npos)
    if (!Fill()) return false;
  Head = FBuf.substr(0, end + 4);
  FBuf.erase(0, end + 4);
  return true;
}

// Without a Content-Length the body is empty; bytes past the body stay buffered for the next
// request.
bool TServerConn::ReadRequest(std::string& Head, std::string& Body) {
  if (!ReadHead(Head)) return false;
  std::string len = HeaderOf(Head, "Content-Length");
  std::size_t n = len.empty() ? 0 : std::stoul(len);
  while (FBuf.size() < n)
    if (!Fill()) return false;
  Body = FBuf.substr(0, n);
  FBuf.erase(0, n);
  return true;
}

bool TServerConn::Write(std::string_view Bytes) {
  if (!FSsl) return FConn.SendAll(Bytes);
  while (!Bytes.empty()) {
    int n = Api().SSL_write(FSsl, Bytes.data(), int(Bytes.size()));
    if (n <= 0) return false;
    Bytes.remove_prefix(std::size_t(n));
  }
  return true;
}

void TServerConn::Close(bool Notify) {
  if (FSsl) {
    if (Notify && FConn.Valid()) Api().SSL_shutdown(FSsl);
    Api().SSL_free(FSsl);
    FSsl = nullptr;
  }
  // The server's destructor may be shutting this socket down from another thread. The session goes
  // first, as it works on the socket's descriptor.
  std::lock_guard<std::mutex> g(FLock);
  FConn.Close();
}

// Reads the raw socket even under TLS and drops the bytes, so the session can't be read
// afterwards.
void TServerConn::WaitPeerClose() {
  char buf[4096];
  for (int i = 0; i < 6 && FConn.Valid(); ++i) {  // at most 6 x the 10 s receive time-out
    const long n = FConn.Recv(buf, sizeof buf);
    if (n == vk::testnet::TLoopbackSocket::Eof || n == vk::testnet::TLoopbackSocket::Broken) return;
  }
}

TScriptServer::TScriptServer(const TTestCerts* Certs, TScript Script)
    : FScript(std::move(Script)), FListener(vk::testnet::TLoopbackSocket::Listen(FPort)) {
  if (Certs) {
    const TServerApi& a = Api();
    FCtx = a.SSL_CTX_new(a.TLS_server_method());
    if (!FCtx || a.SSL_CTX_use_certificate_chain_file(FCtx, Certs->Cert.c_str()) != 1 ||
        a.SSL_CTX_use_PrivateKey_file(FCtx, Certs->Key.c_str(), 1) != 1) {
      if (FCtx) a.SSL_CTX_free(FCtx);
      throw std::runtime_error("server TLS context");
    }
  }
  // Started last, because Loop uses the context and the listener at once.
  FThread = std::thread([this] { Loop(); });
}

TScriptServer::~TScriptServer() {
  // Set before the wake-up connection, so that the woken loop sees it and leaves. Shutdown then
  // makes a script's blocked read or write fail, and the context is freed only after the join,
  // since scripts make sessions from it.
  FStop = true;
  vk::testnet::TLoopbackSocket::Connect(FPort);  // wakes the accept
  {
    std::lock_guard<std::mutex> g(FLock);
    if (FCurrent) FCurrent->Shutdown();
  }
  FThread.join();
  if (FCtx) Api().SSL_CTX_free(FCtx);
}

void TScriptServer::Loop() {
  // A script writing to a client that has gone must see the failure, not end the process.
  PrepareSocketThread();
  while (!FStop) {
    vk::testnet::TLoopbackSocket conn = FListener.Accept(60000);
    if (!conn.Valid() || FStop) continue;
    conn.SetTimeouts(10000);
    {
      std::lock_guard<std::mutex> g(FLock);
      FCurrent = &conn;
    }
    int index = FConnections++;
    {
      // The inner block destroys the connection object before the lock below is taken: its
      // destructor locks the same mutex, which is not recursive.
      TServerConn c(conn, FLock, index, FCtx);
      // Checked again because the destructor may have looked at FCurrent before it was set; such a
      // script would run without being shut down.
      if (!FStop) FScript(c);
    }
    {
      std::lock_guard<std::mutex> g(FLock);
      FCurrent = nullptr;
      conn.Close();
    }
    // Counted after the socket is closed, so a test that waits for Finished knows that the close
    // has happened.
    ++FFinished;
  }
}

namespace {

bool SameLetters(const std::string& A, const std::string& B) {
  if (A.size() != B.size()) return false;
  for (std::size_t i = 0; i < A.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(A[i])) != std::tolower(static_cast<unsigned char>(B[i]))) return false;
  return true;
}

}  // namespace

// Starts after the first CRLF, so the request line is not searched. The first match wins, and the
// colon check keeps "Content" from matching "Content-Length". Leading spaces are dropped, trailing
// ones kept.
std::string HeaderOf(const std::string& Head, const std::string& Name) {
  std::size_t pos = 0;
  while ((pos = Head.find("\r\n", pos)) != std::string::npos) {
    pos += 2;
    if (Head.size() >= pos + Name.size() + 1 && SameLetters(Head.substr(pos, Name.size()), Name) &&
        Head[pos + Name.size()] == ':') {
      std::size_t b = pos + Name.size() + 1, e = Head.find("\r\n", b);
      while (b < e && Head[b] == ' ') ++b;
      return Head.substr(b, e - b);
    }
  }
  return "";
}

namespace {

// After the request (Tls) or the request head (a proxy's CONNECT): Head, then Piece again and
// again, PauseMs apart, until the client goes.
TScriptServer::TScript Endless(std::string Head, std::string Piece, int PauseMs, bool Tls) {
  // Captures by copy, because the script outlives this call.
  return [=](TServerConn& c) {
    std::string head, body;
    if (Tls ? !c.AcceptTls() || !c.ReadRequest(head, body) : !c.ReadHead(head)) return;
    if (!c.Write(Head)) return;
    while (c.Write(Piece))
      if (PauseMs) std::this_thread::sleep_for(std::chrono::milliseconds(PauseMs));
  };
}

}  // namespace

std::vector<THostileAnswer> HostileAnswers() {
  const std::string block(16 * 1024, 'x');
  // 4000 is hexadecimal for 16384, the size of block; the two must change together, or the chunks
  // become malformed.
  const std::string chunk = "4000\r\n" + block + "\r\n";
  const std::string proxyDenied = "HTTP/1.1 407 Proxy Authentication Required\r\n";
  // The trickling answers send one byte every 20 ms, at most about 15 in 300 ms and so far below
  // the small limit of 200, while 100000 bytes would take over half an hour.
  return {
      {"length of 10^12 with bytes flowing",
       Endless("HTTP/1.1 200 OK\r\nContent-Length: 1000000000000\r\n\r\n", block, 0, true), false, false,
       httpErrTooLarge},
      {"endless chunked", Endless("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n", chunk, 0, true), false,
       true, httpErrTooLarge},
      {"endless body until close", Endless("HTTP/1.1 200 OK\r\n\r\n", block, 0, true), false, true, httpErrTooLarge},
      {"407 with an endless body", Endless(proxyDenied + "Proxy-Authenticate: Basic realm=\"p\"\r\n\r\n", block, 0, false),
       true, true, httpErrTooLarge},
      {"a byte now and then", Endless("HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n", "x", 20, true), false, true,
       httpErrTooSlow},
      {"a byte now and then from the proxy", Endless(proxyDenied + "Content-Length: 100000\r\n\r\n", "x", 20, false), true,
       true, httpErrTooSlow},
  };
}

}  // namespace httpstest
