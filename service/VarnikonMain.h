// TVarnikon: the document-exchange service that CreateInstance hands out. It keeps the settings,
// starts and stops the request worker, builds every request of the JSON API and handles each answer
// on the host thread, and calls the host back.
//
// Where the methods live: VarnikonMain.cpp (COM, request road, data folder, Init, login check,
// registration, password change), VarnikonDocuments.cpp (listings, downloads, booking),
// VarnikonPackage.cpp (clean-up, web-service package).
//
// Rules for every method here:
// - All of it runs on the host thread, except Deliver and RequestFailed (worker thread).
// - Every IVarnikonService method that may call the host back or send a request opens with
//   `TBusyGuard Busy(this);` as its first statement, and so does every handler reached from outside
//   (DoneHandler does it for the completion handlers). Cleanup, StopWorker and the last Release
//   asked for while the guard is held are carried out when it is let go (see VarnikonIntf.h).
// - Every IVarnikonService method that does anything then asks MustWait whether it has to wait
//   behind such a pending step (or behind calls that wait already); if so it is queued and carried
//   out, in the order the host made the calls, once that step has been done. A service method
//   that calls another one for its own purposes (Init's first request) sets FBypassDefer first.
// - Before the first Init (FInitDone false) a request-sending method returns at once.
// - Callbacks go through CallHost, which drops the result while no callback is held or once a stop
//   or the destruction is pending.
// - Requests go out through Send (after EnsureWorker), which hands the record to the worker, or
//   frees it when no worker can take it.
// - An answer is read with AnswerObject: an answer that is not a JSON object becomes the error
//   object VkErrorBadAnswer.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <string_view>

#include "HTTPThread.h"
#include "SuperObject.h"
#include "ThreadData.h"
#include "VarnikonIntf.h"
#include "ipcWinMsgWindowProc.h"

// "errorstr" of OnRequestFailed when an answer's handler fails (followed by the exception's message).
inline constexpr std::string_view HandlerFailedText = "Nie udało się obsłużyć odpowiedzi: ";

// "errorstr" of VkErrorBadAnswer.
inline constexpr std::string_view BadAnswerText = "Serwer zwrócił odpowiedź, która nie jest obiektem JSON.";

class TVarnikon final : public IVarnikonService {
 public:
  TVarnikon();
  TVarnikon(const TVarnikon&) = delete;
  TVarnikon& operator=(const TVarnikon&) = delete;

  // IUnknown
  HRESULT VK_STDCALL QueryInterface(const GUID& Iid, void** Obj) override;
  ULONG VK_STDCALL AddRef() override;
  ULONG VK_STDCALL Release() override;

  // IVarnikonService, in the interface's order.
  void VK_STDCALL RegisterOffice(VkText Args) override;         // VarnikonMain.cpp
  void VK_STDCALL ChangePassword(VkText Args) override;         // VarnikonMain.cpp
  void VK_STDCALL Init(VkText Settings, IVarnikonCallback* Callback) override;  // VarnikonMain.cpp
  void VK_STDCALL CheckLogin(VkText Args) override;             // VarnikonMain.cpp
  void VK_STDCALL FetchNewDocuments(VkText Args) override;      // VarnikonDocuments.cpp
  void VK_STDCALL ListDocuments(VkText Args) override;          // VarnikonDocuments.cpp
  void VK_STDCALL Reserved(VkText Args) override;               // VarnikonMain.cpp
  void VK_STDCALL MarkBooked(VkText Args) override;             // VarnikonDocuments.cpp
  void VK_STDCALL Cleanup() override;                           // VarnikonPackage.cpp
  void VK_STDCALL ExtractServerPackage(VkText Args) override;   // VarnikonPackage.cpp

  // Holds the service busy while a call or a handler runs; when the outermost guard goes, whatever
  // was asked for meanwhile (Cleanup, StopWorker, the destruction) is carried out: at once at the
  // end of a service call, or through a posted message when the outermost guard is a hand-over
  // from the worker (which waits for that handler to return). Declare it first in the method, so
  // that it goes last; the object may be gone once it has gone.
  class TBusyGuard {
   public:
    explicit TBusyGuard(TVarnikon* Self, bool HandOver = false);
    ~TBusyGuard();
    TBusyGuard(const TBusyGuard&) = delete;
    TBusyGuard& operator=(const TBusyGuard&) = delete;

   private:
    TVarnikon* FSelf;
    bool FHandOver;
  };

  // ---- request road (VarnikonMain.cpp) ----
  // True when a worker runs, starting one together with the message window when none does
  // (2000 ms wait for its ready signal; one that is not ready is given up with the window).
  // False before the first Init and while a stop is pending.
  bool EnsureWorker();
  // Ends the worker: queued and in-flight requests are dropped without a callback. Deferred while a
  // TBusyGuard is held.
  void StopWorker();
  // A new record with the request envelope ("funkcja", "ksiegowa", "color", "color_nazwa"), the
  // base address and the proxy copies; Args' non-null "__InternalData__" is moved into the record's
  // context. Args may be null or not an object.
  std::unique_ptr<TThreadData> NewRequest(const ISuperObject& Args, std::string_view Method);
  // Hands the record to the worker (THTTPThread::Enqueue), or frees it when none runs.
  void Send(std::unique_ptr<TThreadData> Data);
  // Worker thread: the answer and failure completion methods given to THTTPThread.
  void Deliver(THTTPThread* Sender, TThreadData* Data);
  void RequestFailed(THTTPThread* Sender, TThreadData* Data);
  // Host thread: the handler of FDoneMsg; runs the record's completion method.
  void DoneHandler(TWindowProc* Sender, TWindowMessage& Msg);
  // Completion method of a failed record: OnRequestFailed with its response.
  void FailDone(TThreadData* Data);
  // Inside DoneHandler's catch: OnRequestFailed with error -1 and HandlerFailedText followed by
  // the exception's message (a bare {"error":-1} when even that text cannot be made).
  void ReportHandlerFailure() noexcept;
  // Handler of FDeferredMsg: carries out what a hand-over handler left pending.
  void DeferredHandler(TWindowProc* Sender, TWindowMessage& Msg);

  // ---- helpers for the operations (VarnikonMain.cpp) ----
  using TCallbackMethod = void (VK_STDCALL IVarnikonCallback::*)(VkText);
  // Calls Method of FCallback with Json (UTF-8), made into an interface text for that call only.
  // Dropped while no callback is held and once a stop or the destruction is pending.
  void CallHost(TCallbackMethod Method, const std::string& Json);
  // The argument text parsed by the parse rule (null when it gives no value).
  static ISuperObject ParseArgs(VkText Args);
  // The record's response parsed by the parse rule when it is a JSON object; otherwise a new
  // object {"error": VkErrorBadAnswer, "errorstr": BadAnswerText}.
  static ISuperObject AnswerObject(const TThreadData& Data);
  // True once Cleanup, StopWorker or the destruction waits for a TBusyGuard to go.
  bool StopPending() const { return FCleanupPending || FStopPending || FDestroyPending; }
  // True when the calling service method has to wait (a stop is pending, or calls wait already);
  // it then queues a call that repeats it with copies of its arguments in FDeferredCalls.
  // FBypassDefer, set for the one method it is meant for, is used up by that method's check.
  bool MustWait();
  // MustWait for a method taking one text; when true, the call is queued with a copy of Args.
  using TArgsMethod = void (VK_STDCALL TVarnikon::*)(VkText);
  bool DeferCall(TArgsMethod Method, VkText Args);
  // True while a TBusyGuard is held (Cleanup defers itself then).
  bool Busy() const { return FBusyDepth > 0; }

  // ---- data folder and TLS library files (VarnikonMain.cpp) ----
  // Names the module "Varnikon", creates the data folder, points the TLS loader at the two files in
  // it and writes them from the resources when missing. Throws std::runtime_error on failure.
  void PrepareRuntime();
  // Writes resource ResName into the new file FileName unless a file of that name exists.
  void ExtractResourceIfMissing(std::string_view ResName, const std::string& FileName);

  // ---- settings, initialisation, login check, registration, password change (VarnikonMain.cpp) ----
  void AddStatus(const ISuperObject& R);
  // "error" and "id" both 0 -> "error" -5 and "errorstr" Text.
  static void ApplyNoRecordRule(const ISuperObject& R, std::string_view Text);
  void CheckLoginDone(TThreadData* D);
  void RegisterOfficeDone(TThreadData* D);
  void ChangePasswordDone(TThreadData* D);

  // ---- clean-up and web-service package (VarnikonPackage.cpp) ----
  // What Cleanup does once nothing holds it back.
  void CleanupNow();
  void ExtractResource(std::string_view ResName, const std::string& FileName);

  // ---- listings, downloads, booking (VarnikonDocuments.cpp) ----
  void StartListing(ISuperObject Context);
  void ListingDone(TThreadData* D);
  void ListDocumentsDone(TThreadData* D);
  void FetchNext(ISuperObject Context);
  void DocumentDone(TThreadData* D);
  // The "deldoc" answer; the InPlace form keeps the cached file, which is the archive copy's target.
  void MarkBookedDone(TThreadData* D);
  void MarkBookedInPlaceDone(TThreadData* D);
  void BookingConfirmed(TThreadData& D, bool DeleteCached);

  // ---- fields, in declaration order; texts are UTF-8 ----
  std::unique_ptr<TWindowProc> FWindow;  // the service's message window (host thread)
  uint32_t FDoneMsg = 0;                 // 0x401 on FWindow: a request has finished
  struct TWorkerDeleter {
    void operator()(THTTPThread* Worker) const { Worker->Destroy(); }
  };
  std::unique_ptr<THTTPThread, TWorkerDeleter> FWorker;  // the request worker
  IVarnikonCallback* FCallback = nullptr;  // counted; may be null
  std::string FOfficeName;
  std::string FOfficePassword;
  std::string FBaseURL;
  std::string FProxyPort;
  std::string FProxyHost;
  std::string FProxyUsername;
  std::string FProxyPassword;
  uint8_t FProxyAuth = 0;  // 0 none, 1 Basic, 2 NTLM, 3 Digest
  std::string FCacheDir;   // ends with a separator once Init has read settings
  std::string FArchiveDir; // empty, or ends with a separator
  bool FArchiveReady = false;
  bool FCreateOffice = false;
  bool FStatusPending = false;

  // Our own additions.
  uint32_t FDeferredMsg = 0;  // 0x402 on FWindow: carry out what a hand-over left pending
  bool FInitDone = false;     // an Init has got past the data folder
  int FBusyDepth = 0;         // TBusyGuard nesting
  bool FCleanupPending = false;
  bool FStopPending = false;
  bool FDestroyPending = false;
  std::deque<std::function<void()>> FDeferredCalls;  // calls waiting behind a pending step, in order
  bool FBypassDefer = false;
  bool FRunningPending = false;  // RunPending is carrying out what waits
  // Callbacks made, and those that raised, so far: whether a failing answer handler reached the
  // host before it failed.
  uint64_t FHostCalls = 0;
  uint64_t FHostRaises = 0;
  std::set<std::string> FArchiveSwept;  // archive folders already cleared of left-over temporary files

 private:
  ~TVarnikon();  // through Release only
  void LeaveBusy(bool HandOver);
  void RunPending();
  void GiveUpWorker();

  std::atomic<uint32_t> FRefCount{0};
};
