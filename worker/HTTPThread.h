// THTTPThread: the background thread that carries every request. It owns a message loop, a hidden
// window (TWindowProc) through which other threads reach it, the HTTPS client, the queue of records
// and the retry timer, runs one request at a time and hands each finished record to one of the two
// completion methods its owner gave it, on the worker thread.
//
// Owner's side (one thread):
//   auto* w = new THTTPThread(THTTPCompletion::Bind<&TOwner::Deliver>(this),
//                             THTTPCompletion::Bind<&TOwner::Failed>(this));
//   if (!w->FReady->WaitFor(2000)) { w->Destroy(); ... }      // not ready in time: give it up
//   w->Enqueue(new TThreadData("https://host/base"));          // the worker owns the record now
//   w->PostTerminate(); w->Terminate();                        // stop
//   w->WaitReadyOrEnd(10000);                                  // returns at once once it has ended
//   w->Destroy();                                              // frees the object (never `delete`)
//
// The worker window's messages: WM_TIMER (retry timer 1), FTerminateMsg 0x401 (stop, posted),
// FRequestMsg 0x402 (WParam a record to append, or 0 to start the head).
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "Event.h"
#include "ThreadData.h"
#include "ipcWinMsgWindowProc.h"

class THTTPThread;
class TSslHttpCli;
class TMemoryStream;
enum class THttpRequest;

// A completion method: a code address and the object it is called on, taking the worker and the
// record. Not set while Code is null (then nothing is called).
struct THTTPCompletion {
  void (*Code)(void* Self, THTTPThread* Sender, TThreadData* Data) = nullptr;
  void* Self = nullptr;

  bool IsSet() const { return Code != nullptr; }
  void operator()(THTTPThread* Sender, TThreadData* Data) const { Code(Self, Sender, Data); }

  // THTTPCompletion::Bind<&TFoo::Deliver>(fooPtr), Deliver being
  // void (THTTPThread* Sender, TThreadData* Data) of TFoo.
  template <auto Method, class T>
  static THTTPCompletion Bind(T* Obj) {
    THTTPCompletion c;
    c.Code = [](void* self, THTTPThread* sender, TThreadData* data) {
      (static_cast<T*>(self)->*Method)(sender, data);
    };
    c.Self = Obj;
    return c;
  }
};

// Steps of one record that a test can make fail through THTTPThread::FStepProbe: writing the
// request text, writing it into the send stream, starting the POST, and the worker's own work on
// the client's completion report.
enum class TWorkerStep { RequestText, SendStream, PostStart, Answer };

// "errorstr" of the failure route when a step of the worker itself fails, followed by the
// exception's message: the record could not be started, or its answer could not be taken.
inline constexpr std::string_view StartFailedText = "Nie udało się rozpocząć żądania: ";
inline constexpr std::string_view AnswerFailedText = "Nie udało się przyjąć odpowiedzi: ";

class THTTPThread {
 public:
  static constexpr UINT_PTR RetryTimerId = 1;
  static constexpr uint32_t RetryDelayMs = 5000;  // after each failed attempt
  static constexpr int32_t MaxAttempts = 5;       // of one record
  static constexpr int StatusOK = 200;            // the only status taken as success
  // How long Destroy waits for the thread to end.
  static constexpr uint32_t DestroyWaitMs = 10000;

  // Create: stores the completion methods, creates FReady and starts the thread as the very last
  // step, so the body sees every field in place. RetryDelay and DestroyWait exist for tests; the
  // service always uses the defaults.
  THTTPThread(THTTPCompletion OnResponse, THTTPCompletion OnFail, uint32_t RetryDelay = RetryDelayMs,
              uint32_t DestroyWait = DestroyWaitMs);

  // Destroy: frees the object; the only way to do so (the destructor is private, so the object
  // lives on the heap). If the thread still runs it sets the terminated flag, posts the stop message
  // when the worker window exists, and waits up to DestroyWait for the thread to end; then joins
  // it and frees FReady and the object. When the wait runs out the thread is detached and frees the
  // object itself once its body has ended, so nothing it uses goes away under it. Records still
  // queued are freed by the thread body without a completion method. Called on the worker thread
  // (from a completion method) it only asks the thread to stop and leaves the object to it.
  void Destroy();

  // Hands Data over: sends the request message and returns once the worker thread has queued it
  // (and started it if idle); the caller's thread handles messages sent to it meanwhile. From here
  // on the worker owns Data. Valid after FReady was seen set and before the stop; a record that the
  // worker can no longer take is freed here.
  void Enqueue(TThreadData* Data);
  // Posts the stop message; any thread, returns at once.
  void PostTerminate();
  // The base class's terminate request: sets the terminated flag (any thread). The loop ends when
  // it next tests the flag, after the current dispatch.
  void Terminate() { FTerminated.store(true); }
  bool Terminated() const { return FTerminated.load(); }

  // Waits up to TimeoutMs for FReady or for the end of the thread body, whichever comes first;
  // true when FReady is set. Lets the owner's stop return at once when the thread has already ended.
  bool WaitReadyOrEnd(uint32_t TimeoutMs);
  // Waits up to TimeoutMs for the end of the thread body; true when it has ended.
  bool WaitEnd(uint32_t TimeoutMs);
  bool Ended() const;

  // Handlers of the worker window and of the client; they run on the worker thread.
  void TerminateHandler(TWindowProc* Sender, TWindowMessage& Msg);
  void RequestHandler(TWindowProc* Sender, TWindowMessage& Msg);
  void TimerHandler(TWindowProc* Sender, TWindowMessage& Msg);
  void RequestDone(TSslHttpCli* Sender, THttpRequest RqType, uint16_t ErrCode);
  void PumpMessages(void* Sender);

  // Fields. FReady is for everyone; the owner reads FWindowHandle, FTerminateMsg and FRequestMsg
  // only after FReady was set; everything else belongs to the worker thread.
  std::unique_ptr<TEvent> FReady;        // manual reset; set when ready, reset as the body's last step
  std::unique_ptr<TWindowProc> FWindow;  // exists only while the body runs
  std::atomic<HWND> FWindowHandle{nullptr};
  uint32_t FTerminateMsg = 0;            // 0x401
  uint32_t FRequestMsg = 0;              // 0x402
  std::unique_ptr<TSslHttpCli> FHttp;
  THTTPCompletion FOnResponse;
  THTTPCompletion FOnFail;
  bool FSslInitPending = true;
  std::unique_ptr<std::deque<std::unique_ptr<TThreadData>>> FQueue;  // head = item 0
  bool FBusy = false;
  int32_t FRetryCount = 0;

  // Test seam, never set by the service: when set (before the first record is handed over), it is
  // called on the worker thread as each step of a record begins, and what it throws counts as that
  // step failing.
  std::function<void(TWorkerStep Step)> FStepProbe;

 private:
  ~THTTPThread();
  void ThreadMain();
  void Execute();
  void CleanUp();
  void WriteSendBody(const std::string& Body);
  void StartHead();
  void Probe(TWorkerStep Step);
  // The head's response becomes error object -1 with Text (a bare {"error":-1} when even that
  // cannot be written); FailHead then ends the head through FOnFail.
  void SetFailure(const std::string& Text) noexcept;
  void FailHead(const std::string& Text);
  void Complete(const THTTPCompletion& Method);
  void FinishHead();
  TThreadData* Head() const;

  const uint32_t FRetryDelay;
  const uint32_t FDestroyWait;
  std::unique_ptr<TMemoryStream> FRcvdStream;
  std::unique_ptr<TMemoryStream> FSendStream;
  std::atomic<bool> FTerminated{false};
  // End of the body, and whether Destroy has left the object to the thread.
  mutable std::mutex FStateLock;
  std::condition_variable FStateChanged;
  bool FEnded = false;
  bool FOrphaned = false;
  std::thread FThread;
};
