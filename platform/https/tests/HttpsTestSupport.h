// Helpers shared by the HTTPS client's tests: the OpenSSL files of the tests, a message loop on the test
// thread, one POST run to its end.
#pragma once

#include <chrono>
#include <functional>
#include <string>

#include "../../rtl/MemoryStream.h"
#include "OpenSslLoader.h"
#include "SslHttpCli.h"
#include "TestTlsFiles.h"
#include "WinMessages.h"

namespace httpstest {

// Points the loader at the OpenSSL 3 files of the tests (TestTlsFiles.h).
inline void UseSystemSsl() {
  SetSslCryptoLibName(vk::testsys::TlsCryptoFile());
  SetSslLibName(vk::testsys::TlsLibraryFile());
}

// Dispatches the calling thread's messages until Done() holds or the time runs out.
inline bool PumpUntil(const std::function<bool()>& Done, int TimeoutMs = 60000) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(TimeoutMs);
  MSG m;
  while (!Done()) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    MsgWaitForMultipleObjects(0, nullptr, 0, DWORD(left.count() < 100 ? left.count() : 100), QS_ALLINPUT);
    while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&m);
      DispatchMessageW(&m);
    }
  }
  return true;
}

struct TPostResult {
  bool Done = false;
  int Events = 0;
  uint16_t Error = 0;
  int Status = 0;
  std::string Body;
};

// A client with an initialised context, streams and an event that records the outcome.
class TTestClient {
 public:
  TTestClient() {
    Cli.SendStream = &Send;
    Cli.RcvdStream = &Rcvd;
    Cli.SetSslContext(new TSslContext(&Cli));
    Cli.SslContext()->InitContext();
    Cli.Agent = "Mozilla/4.0 (compatible; ICS; MSIE 4.0)";
    Cli.ContentTypePost = "application/json; charset=UTF-8";
    Cli.ProxyConnection = "Keep-Alive";
    Cli.OnRequestDone = [this](TSslHttpCli* Sender, THttpRequest, uint16_t ErrCode) {
      Last.Done = true;
      ++Last.Events;
      Last.Error = ErrCode;
      Last.Status = Sender->StatusCode();
      Last.Body = std::string(Rcvd.View());
    };
  }

  // Posts Body to Url and waits for the end; Done stays false when no event came in time.
  TPostResult Post(const std::string& Url, const std::string& Body = "{}", int TimeoutMs = 60000) {
    Send.Clear();
    Rcvd.Clear();
    Send.Write(Body);
    Send.SetPosition(0);
    Cli.URL = Url;
    Last = TPostResult();
    Cli.PostAsync();
    PumpUntil([this] { return Last.Done; }, TimeoutMs);
    return Last;
  }

  TSslHttpCli Cli;
  TMemoryStream Send, Rcvd;
  TPostResult Last;
};

// The body pattern of /t/body.php and of the scripted servers.
inline std::string PatternBody(std::size_t Size) {
  std::string s(Size, '\0');
  for (std::size_t i = 0; i < Size; ++i)
    s[i] = char((((i % 65536) * 31 + 7) % 256) ^ ((i / 65536) % 256));
  return s;
}

}  // namespace httpstest
