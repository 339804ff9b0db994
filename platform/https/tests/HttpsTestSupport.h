// Helpers shared by the HTTPS client's tests: the system's OpenSSL files, a message loop on the test
// thread, one POST run to its end.
#pragma once

#include <dlfcn.h>
#include <link.h>
#include <stdlib.h>

#include <chrono>
#include <functional>
#include <stdexcept>
#include <string>

#include "../../rtl/MemoryStream.h"
#include "../../winmsg/winmsg.h"
#include "OpenSslLoader.h"
#include "SslHttpCli.h"

namespace httpstest {

// Real path of a system library by its SONAME (e.g. "libcrypto.so.3"), without mapping it: a library
// already in the process is asked for its path, any other is looked up in the usual folders.
inline std::string SystemLibraryPath(const char* Soname) {
  if (void* h = dlopen(Soname, RTLD_NOW | RTLD_LOCAL | RTLD_NOLOAD)) {
    link_map* lm = nullptr;
    dlinfo(h, RTLD_DI_LINKMAP, &lm);
    std::string name = lm->l_name;
    dlclose(h);
    char* real = realpath(name.c_str(), nullptr);
    std::string path = real ? real : name;
    free(real);
    return path;
  }
  for (const char* dir : {"/usr/lib/x86_64-linux-gnu", "/lib/x86_64-linux-gnu", "/usr/lib64", "/lib64", "/usr/lib",
                          "/lib", "/usr/local/lib"}) {
    std::string candidate = std::string(dir) + "/" + Soname;
    if (char* real = realpath(candidate.c_str(), nullptr)) {
      std::string path = real;
      free(real);
      return path;
    }
  }
  throw std::runtime_error(std::string("no system ") + Soname);
}

// Points the loader at the system's OpenSSL 3 files (the real files behind the links).
inline void UseSystemSsl() {
  SetSslCryptoLibName(SystemLibraryPath("libcrypto.so.3"));
  SetSslLibName(SystemLibraryPath("libssl.so.3"));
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
