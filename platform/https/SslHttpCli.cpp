#include "SslHttpCli.h"

#include <atomic>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "../rtl/DynamicLibrary.h"
#include "../rtl/MemoryStream.h"
#include "HttpExchange.h"
#include "Socket.h"
#include "WinMessages.h"

namespace {

constexpr UINT kDoneMessage = WM_USER + 1;
const WCHAR kClassName[] = VK_WTEXT("vkSslHttpCliWindow");

// The window class lives while any client does, so that no registration outlives this code.
std::mutex gClassLock;
int gClassUsers = 0;

LRESULT CALLBACK ClientWindowProc(HWND Wnd, UINT Msg, WPARAM WParam, LPARAM LParam);

// The class is registered for the module holding this code, so that another module carrying its own
// copy of the client (a host, a second plug-in) neither collides with it nor runs our window procedure.
HINSTANCE ClientModule() {
  static const HINSTANCE instance =
      static_cast<HINSTANCE>(ModuleOfAddress(reinterpret_cast<const void*>(&ClientWindowProc)));
  return instance;
}

void AcquireClass() {
  std::lock_guard<std::mutex> g(gClassLock);
  if (gClassUsers == 0) {
    WNDCLASSW wc{};
    wc.lpfnWndProc = ClientWindowProc;
    wc.cbWndExtra = VK_WINDOW_SLOT_SIZE;
    wc.lpszClassName = kClassName;
    wc.hInstance = ClientModule();
    if (!RegisterClassW(&wc)) throw std::runtime_error("cannot register the HTTPS client's window class");
  }
  ++gClassUsers;
}

void ReleaseClass() {
  std::lock_guard<std::mutex> g(gClassLock);
  if (--gClassUsers == 0) UnregisterClassW(kClassName, ClientModule());
}

bool HasLineBreak(const std::string& s) { return s.find_first_of("\r\n") != std::string::npos || s.find('\0') != std::string::npos; }

// 32 bits, so that a serial travels whole in a WPARAM on 32-bit Windows too.
uint32_t NextSerial() {
  static std::atomic<uint32_t> serial{0};
  return ++serial;
}

}  // namespace

struct TSslHttpCli::TImpl {
  HWND Window = nullptr;
  uint32_t Serial = 0;  // of the exchange in flight
  std::unique_ptr<THttpJob> Job;
  std::unique_ptr<TCancelEvent> Cancel;
  std::thread Worker;
  std::unique_ptr<THttpConnection> Kept;

  static void Dispatch(TSslHttpCli& Cli, uint32_t Serial) { Cli.HandleDone(Serial); }

  // Stops the exchange thread, if any, and waits for it.
  void Stop() {
    if (Worker.joinable()) {
      if (Cancel) Cancel->Set();
      Worker.join();
    }
  }
};

namespace {

LRESULT CALLBACK ClientWindowProc(HWND Wnd, UINT Msg, WPARAM WParam, LPARAM LParam) {
  if (Msg == kDoneMessage) {
    auto* cli = reinterpret_cast<TSslHttpCli*>(GetWindowLongPtrW(Wnd, 0));
    if (cli) {
      // The client's event dispatch: nothing may escape into the message loop.
      try {
        TSslHttpCli::TImpl::Dispatch(*cli, uint32_t(WParam));
      } catch (...) {
      }
    }
    return 0;
  }
  return DefWindowProcW(Wnd, Msg, WParam, LParam);
}

}  // namespace

TSslHttpCli::TSslHttpCli() : FImpl(std::make_unique<TImpl>()) {
  AcquireClass();
  HWND w = CreateWindowExW(WS_EX_TOOLWINDOW, kClassName, VK_WTEXT(""), WS_POPUP, 0, 0, 0, 0,
                           VK_HIDDEN_WINDOW_PARENT, nullptr, ClientModule(), nullptr);
  if (!w) {
    ReleaseClass();
    throw std::runtime_error("cannot create the HTTPS client's window");
  }
  SetWindowLongPtrW(w, 0, reinterpret_cast<LONG_PTR>(this));
  FImpl->Window = w;
}

TSslHttpCli::~TSslHttpCli() {
  FImpl->Stop();
  // A completion already posted dies with the window.
  SetWindowLongPtrW(FImpl->Window, 0, 0);
  DestroyWindow(FImpl->Window);
  ReleaseClass();
  FImpl->Job.reset();
  FImpl->Kept.reset();  // before the context, which holds the library load
  FSslContext.reset();
}

void TSslHttpCli::SetSslContext(TSslContext* Context) {
  if (FBusy) throw std::logic_error("TSslHttpCli: the TLS context cannot change during an exchange");
  FImpl->Kept.reset();
  FSslContext.reset(Context);
}

void TSslHttpCli::PostAsync() {
  if (FBusy) throw std::logic_error("TSslHttpCli: an exchange is already in flight");
  auto job = std::make_unique<THttpJob>();
  THttpJob& j = *job;
  if (!ParseHttpsUrl(URL, j.Url))
    j.Error = httpErrBadUrl;
  else if (HasLineBreak(Agent) || HasLineBreak(ContentTypePost) || HasLineBreak(ProxyConnection) ||
           HasLineBreak(ProxyUsername) || HasLineBreak(ProxyPassword))
    j.Error = httpErrBadSetting;
  else if (!Proxy.empty() && (!ParsePort(ProxyPort, j.ProxyPort) || HasLineBreak(Proxy) ||
                              Proxy.find_first_of(" \t/@") != std::string::npos))
    j.Error = httpErrBadSetting;
  else if (!FSslContext || !FSslContext->Initialized())
    j.Error = httpErrNoContext;
  j.Agent = Agent;
  j.ContentType = ContentTypePost;
  j.ProxyConnection = ProxyConnection;
  j.UseProxy = !Proxy.empty();
  j.ProxyHost = Proxy;
  // A bracketed IPv6 proxy address is resolved without its brackets.
  if (j.ProxyHost.size() > 2 && j.ProxyHost.front() == '[' && j.ProxyHost.back() == ']')
    j.ProxyHost = j.ProxyHost.substr(1, j.ProxyHost.size() - 2);
  j.Auth = ProxyAuth;
  j.User = ProxyUsername;
  j.Password = ProxyPassword;
  j.ConnectTimeoutMs = ConnectTimeoutMs > 0 ? ConnectTimeoutMs : 1;
  j.IdleTimeoutMs = IdleTimeoutMs > 0 ? IdleTimeoutMs : 1;
  j.MaxAnswerBytes = MaxAnswerBytes;
  j.LowSpeedBytes = LowSpeedBytes;
  j.LowSpeedTimeMs = LowSpeedTimeMs;
  if (SendStream && SendStream->Position() < SendStream->Size())
    j.Body.assign(reinterpret_cast<const char*>(SendStream->Data()) + SendStream->Position(),
                  SendStream->Size() - SendStream->Position());
  if (FSslContext) j.Ctx = FSslContext->Handle();

  uint32_t serial = NextSerial();
  auto cancel = std::make_unique<TCancelEvent>();
  if (!j.Error && !cancel->Valid()) j.Error = httpErrSystem;
  FImpl->Job = std::move(job);
  FImpl->Cancel = std::move(cancel);
  FImpl->Serial = serial;
  FBusy = true;
  FStatusCode = 0;
  if (!FImpl->Job->Error) {
    FImpl->Job->Conn = std::move(FImpl->Kept);
    THttpJob* jp = FImpl->Job.get();
    TCancelEvent* cp = FImpl->Cancel.get();
    HWND wnd = FImpl->Window;
    try {
      FImpl->Worker = std::thread([jp, cp, wnd, serial] {
        PrepareSocketThread();
        RunHttpExchange(*jp, *cp);
        PostMessageW(wnd, kDoneMessage, WPARAM(serial), 0);
      });
      return;
    } catch (const std::exception&) {
      // std::system_error when no thread is to be had, std::bad_alloc when its state is not: the
      // exchange ends either way, or the client would stay busy for good.
      FImpl->Kept = std::move(FImpl->Job->Conn);
      FImpl->Job->Error = httpErrSystem;
    }
  }
  // Failures found at the start are reported like any other end, through the message loop.
  PostMessageW(FImpl->Window, kDoneMessage, WPARAM(serial), 0);
}

void TSslHttpCli::HandleDone(uint32_t Serial) {
  if (!FBusy || Serial != FImpl->Serial) return;
  if (FImpl->Worker.joinable()) FImpl->Worker.join();
  std::unique_ptr<THttpJob> job = std::move(FImpl->Job);
  FImpl->Cancel.reset();
  FImpl->Kept = std::move(job->Conn);
  FConnectionCount += job->NewTlsConnections;
  uint16_t err = job->Error;
  FStatusCode = err ? 0 : job->Status;
  // An empty stream takes the body's own memory: a large answer is not held twice. A copy that
  // fails (no memory for it) ends the exchange like any other failure: the event must come, or
  // the owner would wait for it for ever.
  if (!err && RcvdStream) {
    try {
      if (RcvdStream->Size() == 0)
        RcvdStream->Assign(std::move(job->AnswerBody));
      else
        RcvdStream->Write(job->AnswerBody.data(), job->AnswerBody.size());
    } catch (const std::exception&) {
      err = httpErrSystem;
      FStatusCode = 0;
    }
  }
  job.reset();
  FBusy = false;
  // The handler may start the next exchange or even free the client: nothing touches it afterwards.
  if (OnRequestDone) {
    THttpRequestDone handler = OnRequestDone;
    handler(this, THttpRequest::httpPOST, err);
  }
}
