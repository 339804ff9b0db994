#include "HTTPThread.h"

#include <chrono>
#include <exception>
#include <stdexcept>
#include <string>
#include <utility>

#include "MemoryStream.h"
#include "SslHttpCli.h"

namespace {

// The JSON error object that the worker writes as a record's response.
std::string ErrorObject(int64_t Code, const std::string& Text) {
  ISuperObject e = SO();
  e->SetI("error", Code);
  e->SetS("errorstr", Text);
  return e->AsJSon();
}

// Prefix followed by the message of the exception being handled; empty when even that fails.
std::string FailureText(std::string_view Prefix) noexcept {
  try {
    try {
      throw;
    } catch (const std::exception& e) {
      return std::string(Prefix) + e.what();
    } catch (...) {
      return std::string(Prefix) + "unknown exception";
    }
  } catch (...) {
    return std::string();
  }
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Owner's side

THTTPThread::THTTPThread(THTTPCompletion OnResponse, THTTPCompletion OnFail, uint32_t RetryDelay,
                         uint32_t DestroyWait)
    : FRetryDelay(RetryDelay), FDestroyWait(DestroyWait) {
  FOnResponse = OnResponse;
  FReady = std::make_unique<TEvent>(false);
  FSslInitPending = true;
  FOnFail = OnFail;
  FRetryCount = 0;
  // Last: the body starts only now that every field is in place.
  FThread = std::thread(&THTTPThread::ThreadMain, this);
}

THTTPThread::~THTTPThread() {
  // Reached only once the thread has been joined or detached (Destroy, ThreadMain).
  if (FThread.joinable()) FThread.detach();
}

void THTTPThread::Destroy() {
  if (std::this_thread::get_id() == FThread.get_id()) {
    // From inside the worker (a completion method): it cannot wait for itself, so the thread frees
    // the object when its body has ended.
    Terminate();
    std::lock_guard<std::mutex> lock(FStateLock);
    FOrphaned = true;
    FThread.detach();
    return;
  }
  if (!Ended()) {
    // The flag first, then the handle: either the message or the flag reaches the loop.
    Terminate();
    PostTerminate();
    if (!WaitEnd(FDestroyWait)) {
      std::lock_guard<std::mutex> lock(FStateLock);
      if (!FEnded) {
        // Still running: leave the object to its thread, which frees it when its body ends.
        FOrphaned = true;
        FThread.detach();
        return;
      }
    }
  }
  if (FThread.joinable()) FThread.join();
  delete this;
}

void THTTPThread::Enqueue(TThreadData* Data) {
  const HWND window = FWindowHandle.load();
  const LRESULT taken = window ? SendMessageW(window, FRequestMsg, reinterpret_cast<WPARAM>(Data), 0) : 0;
  // The worker owns the record from here on; one it could not take is freed rather than lost.
  if (taken != 1) delete Data;
}

void THTTPThread::PostTerminate() {
  const HWND window = FWindowHandle.load();
  if (window) PostMessageW(window, FTerminateMsg, 0, 0);
}

bool THTTPThread::WaitReadyOrEnd(uint32_t TimeoutMs) {
  std::unique_lock<std::mutex> lock(FStateLock);
  auto done = [this] { return FEnded || FReady->IsSet(); };
  if (TimeoutMs == TEvent::INFINITE_WAIT)
    FStateChanged.wait(lock, done);
  else
    FStateChanged.wait_for(lock, std::chrono::milliseconds(TimeoutMs), done);
  return FReady->IsSet();
}

bool THTTPThread::WaitEnd(uint32_t TimeoutMs) {
  std::unique_lock<std::mutex> lock(FStateLock);
  auto done = [this] { return FEnded; };
  if (TimeoutMs == TEvent::INFINITE_WAIT) {
    FStateChanged.wait(lock, done);
    return true;
  }
  return FStateChanged.wait_for(lock, std::chrono::milliseconds(TimeoutMs), done);
}

bool THTTPThread::Ended() const {
  std::lock_guard<std::mutex> lock(FStateLock);
  return FEnded;
}

// ---------------------------------------------------------------------------------------------
// Thread body

void THTTPThread::ThreadMain() {
  try {
    Execute();
  } catch (...) {
    // The clean-up has run; an exception from the loop only ends the worker.
  }
  bool orphaned;
  {
    std::lock_guard<std::mutex> lock(FStateLock);
    FEnded = true;
    orphaned = FOrphaned;
    // Under the lock: once it is released the owner may free the object.
    FStateChanged.notify_all();
  }
  if (orphaned) delete this;
}

void THTTPThread::Execute() {
  MSG msg;
  // 1. Make sure the thread has a message queue.
  PeekMessageW(&msg, nullptr, WM_USER, WM_USER, PM_NOREMOVE);
  try {
    // 2. The worker window and its handlers.
    FWindow = std::make_unique<TWindowProc>();
    FWindow->SetHandler(WM_TIMER, TMessageHandler::Bind<&THTTPThread::TimerHandler>(this));
    FTerminateMsg = FWindow->AddHandler(TMessageHandler::Bind<&THTTPThread::TerminateHandler>(this));
    FRequestMsg = FWindow->AddHandler(TMessageHandler::Bind<&THTTPThread::RequestHandler>(this));
    FWindow->AllocateWindow();
    if (!FWindow->Handle()) throw std::runtime_error("worker window cannot be created");
    FWindowHandle.store(FWindow->Handle());

    // 3. The HTTPS client.
    FHttp = std::make_unique<TSslHttpCli>();
    auto context = std::make_unique<TSslContext>(FHttp.get());
    FHttp->SetSslContext(context.release());
    FHttp->OnMessagePump = [this](void* Sender) { PumpMessages(Sender); };
    FHttp->Agent = "Mozilla/4.0 (compatible; ICS; MSIE 4.0)";
    FHttp->ContentTypePost = "application/json; charset=UTF-8";
    FHttp->FollowRelocation = false;
    FHttp->ProxyConnection = "Keep-Alive";
    FRcvdStream = std::make_unique<TMemoryStream>();
    FSendStream = std::make_unique<TMemoryStream>();
    FHttp->RcvdStream = FRcvdStream.get();
    FHttp->SendStream = FSendStream.get();
    FHttp->OnRequestDone = [this](TSslHttpCli* Sender, THttpRequest RqType, uint16_t ErrCode) {
      RequestDone(Sender, RqType, ErrCode);
    };

    // 4. The queue.
    FQueue = std::make_unique<std::deque<std::unique_ptr<TThreadData>>>();
  } catch (...) {
    // Set-up failed: the owner sees no ready signal. What was made is freed all the same.
    CleanUp();
    return;
  }

  // 5. Ready.
  FReady->Set();
  {
    std::lock_guard<std::mutex> lock(FStateLock);
    FStateChanged.notify_all();
  }

  // 6. The loop; 7. the clean-up on every way out.
  try {
    while (!FTerminated.load()) {
      const BOOL got = GetMessageW(&msg, nullptr, 0, 0);
      if (got == 0 || got == -1) {
        FTerminated.store(true);
        break;
      }
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
  } catch (...) {
    CleanUp();
    throw;
  }
  CleanUp();
}

void THTTPThread::CleanUp() {
  // The client first: it ends an exchange in flight and must not write into the streams afterwards.
  try {
    FHttp.reset();
  } catch (...) {
  }
  FRcvdStream.reset();
  FSendStream.reset();
  // Nobody posts to the window once it is going.
  const HWND window = FWindowHandle.exchange(nullptr);
  try {
    if (FWindow) {
      if (window) KillTimer(window, RetryTimerId);
      FWindow->ReleaseWindow();
    }
  } catch (...) {
  }
  FWindow.reset();
  if (FQueue) {
    // Freed from the head on, without any completion method.
    while (!FQueue->empty()) FQueue->pop_front();
    FQueue.reset();
  }
  FReady->Reset();
}

// ---------------------------------------------------------------------------------------------
// Handlers

void THTTPThread::TerminateHandler(TWindowProc*, TWindowMessage&) { FTerminated.store(true); }

void THTTPThread::PumpMessages(void*) { FWindow->ProcessMessages(); }

void THTTPThread::RequestHandler(TWindowProc*, TWindowMessage& Msg) {
  if (!FQueue) return;  // not set up yet: the sender keeps the record
  if (Msg.WParam) {
    FQueue->emplace_back(reinterpret_cast<TThreadData*>(Msg.WParam));
    Msg.Result = 1;  // taken: from now on the record is the worker's
  }
  try {
    StartHead();
  } catch (...) {
    // StartHead finishes every record it cannot start; nothing it leaves may undo the hand-over's
    // result.
  }
}

TThreadData* THTTPThread::Head() const { return FQueue->front().get(); }

void THTTPThread::Probe(TWorkerStep Step) {
  if (FStepProbe) FStepProbe(Step);
}

void THTTPThread::StartHead() {
  if (FQueue->empty() || FBusy) return;
  FBusy = true;
  TThreadData* head = Head();
  // Whatever fails before the POST has started ends the record through the failure route, so the
  // worker never stays busy with a record that nothing will complete.
  std::string failure;
  try {
    FRcvdStream->Clear();
    FSendStream->Clear();

    FHttp->Proxy = head->FProxyHost;
    FHttp->ProxyPort = head->FProxyPort;
    FHttp->ProxyAuth =
        head->FProxyAuth <= httpAuthDigest ? static_cast<THttpAuthType>(head->FProxyAuth) : httpAuthNone;
    FHttp->ProxyUsername = head->FProxyUsername;
    FHttp->ProxyPassword = head->FProxyPassword;
    FHttp->URL = head->FBaseURL + "/";

    if (FSslInitPending) {
      try {
        FHttp->SslContext()->InitContext();
        FSslInitPending = false;
      } catch (const std::exception& e) {
        head->SetError(-1, e.what());
      } catch (...) {
        head->SetError(-1, "TLS set-up failed");
      }
    }
    if (head->FErrorCode == 0) {
      Probe(TWorkerStep::RequestText);
      const std::string body = JsonText(head->FRequest);
      Probe(TWorkerStep::SendStream);
      WriteSendBody(body);
      FSendStream->SetPosition(0);
      Probe(TWorkerStep::PostStart);
      FHttp->PostAsync();
      return;
    }
    // Cannot be started: reported at once.
    FRcvdStream->Clear();
    head->SetResponse(ErrorObject(head->FErrorCode, head->FErrorText));
  } catch (...) {
    failure = FailureText(StartFailedText);
    FSendStream->Clear();
    FailHead(failure);
    return;
  }
  Complete(FOnFail);
}

void THTTPThread::WriteSendBody(const std::string& Body) { FSendStream->Write(Body); }

void THTTPThread::RequestDone(TSslHttpCli*, THttpRequest, uint16_t ErrCode) {
  if (!FQueue || FQueue->empty() || !FBusy) {
    FSendStream->Clear();
    return;
  }
  TThreadData* head = Head();
  bool answered = false;
  try {
    Probe(TWorkerStep::Answer);
    FSendStream->Clear();
    if (ErrCode != 0) {
      ++FRetryCount;
      // A retry timer that cannot be set would never fire: then this failure is the last one.
      if (FRetryCount < MaxAttempts && SetTimer(FWindow->Handle(), RetryTimerId, FRetryDelay, nullptr)) return;
      FRetryCount = 0;
      FRcvdStream->Clear();
      head->SetResponse(ErrorObject(-1, "Network error " + std::to_string(ErrCode)));
    } else {
      KillTimer(FWindow->Handle(), RetryTimerId);
      FRetryCount = 0;
      FRcvdStream->SetPosition(0);
      const int status = FHttp->StatusCode();
      // A 200 answer's body becomes the response in the stream's own memory (a downloaded document
      // is not held twice); any other body is dropped before the owner works on the answer.
      if (status == StatusOK)
        head->TakeResponse(*FRcvdStream);
      else
        head->SetResponse(ErrorObject(-2, "https error code = " + std::to_string(status)));
      FRcvdStream->Clear();
      answered = true;
    }
  } catch (...) {
    const std::string failure = FailureText(AnswerFailedText);
    FRcvdStream->Clear();
    FailHead(failure);
    return;
  }
  Complete(answered ? FOnResponse : FOnFail);
}

void THTTPThread::TimerHandler(TWindowProc*, TWindowMessage&) {
  KillTimer(FWindow->Handle(), RetryTimerId);
  FBusy = false;
  // Posted: a record handed over before the loop reaches it waits behind the head.
  FWindow->PostMessage(FRequestMsg, 0, 0);
}

void THTTPThread::SetFailure(const std::string& Text) noexcept {
  TThreadData* head = Head();
  try {
    head->SetResponse(ErrorObject(-1, Text));
  } catch (...) {
    // Short enough to need no memory of its own.
    std::string().swap(head->FResponse);
    head->FResponse = "{\"error\":-1}";
  }
}

void THTTPThread::FailHead(const std::string& Text) {
  SetFailure(Text);
  Complete(FOnFail);
}

void THTTPThread::Complete(const THTTPCompletion& Method) {
  // The answer method raised before it could hand the answer on: the record then takes the
  // failure route. A failure method that raises has done what it could. Either way the head is
  // finished and the next record starts; nothing goes on into the client's event.
  std::string failure;
  bool answerFailed = false;
  try {
    if (Method.IsSet()) Method(this, Head());
  } catch (...) {
    answerFailed = &Method == &FOnResponse;
    if (answerFailed) failure = FailureText(AnswerFailedText);
  }
  if (answerFailed) {
    SetFailure(failure);
    try {
      if (FOnFail.IsSet()) FOnFail(this, Head());
    } catch (...) {
    }
  }
  FinishHead();
}

void THTTPThread::FinishHead() {
  FQueue->pop_front();
  FRetryCount = 0;
  FBusy = false;
  // Sent, not posted: the next record starts before the current event returns.
  FWindow->SendMessage(FRequestMsg, 0, 0);
}
