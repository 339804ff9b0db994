#include "VarnikonMain.h"

#include "Files.h"
#include "HostException.h"
#include "InterfaceText.h"
#include "OpenSslLoader.h"
#include "Paths.h"
#include "Resources.h"
#include "SpecialFolders.h"

namespace {

constexpr uint32_t WorkerReadyWaitMs = 2000;
constexpr uint32_t WorkerStopWaitMs = 10000;

constexpr std::string_view InternalDataMember = "__InternalData__";

constexpr std::string_view WrongPasswordText = "Podano błędne hasło.";
constexpr std::string_view NameTakenText = "Ta nazwa już jest zajęta. Zmień nazwę biura księgowego.";
constexpr std::string_view WrongOldPasswordText = "Niepoprawne stare hasło.";

constexpr int32_t NoRecordError = -5;

}  // namespace

// ---------------------------------------------------------------------------------------------
// Object, COM, busy guard

TVarnikon::TVarnikon() = default;

TVarnikon::~TVarnikon() {
  StopWorker();
  if (IVarnikonCallback* cb = FCallback) {
    FCallback = nullptr;
    cb->Release();
  }
}

HRESULT VK_STDCALL TVarnikon::QueryInterface(const GUID& Iid, void** Obj) {
  if (!Obj) return VK_E_NOINTERFACE;
  if (VkSameGuid(Iid, IID_IVarnikonService) || VkSameGuid(Iid, IID_IUnknown)) {
    *Obj = static_cast<IVarnikonService*>(this);
    AddRef();
    return VK_S_OK;
  }
  *Obj = nullptr;
  return VK_E_NOINTERFACE;
}

ULONG VK_STDCALL TVarnikon::AddRef() { return FRefCount.fetch_add(1, std::memory_order_relaxed) + 1; }

ULONG VK_STDCALL TVarnikon::Release() {
  const uint32_t n = FRefCount.fetch_sub(1, std::memory_order_acq_rel) - 1;
  if (n == 0) {
    // Inside a call or a callback the object is still in use further up the stack.
    if (FBusyDepth > 0)
      FDestroyPending = true;
    else
      delete this;
  }
  return n;
}

TVarnikon::TBusyGuard::TBusyGuard(TVarnikon* Self, bool HandOver) : FSelf(Self), FHandOver(HandOver) {
  ++FSelf->FBusyDepth;
}

TVarnikon::TBusyGuard::~TBusyGuard() { FSelf->LeaveBusy(FHandOver); }

void TVarnikon::LeaveBusy(bool HandOver) {
  if (--FBusyDepth > 0 || (!StopPending() && FDeferredCalls.empty())) return;
  if (HandOver) {
    // The worker waits in its hand-over until this handler returns, and a stop waits for the
    // worker: carry it out from the host's message loop instead. Should the post fail, the next
    // call's guard carries it out.
    if (FWindow) FWindow->PostMessage(FDeferredMsg, 0, 0);
    return;
  }
  RunPending();
}

void TVarnikon::RunPending() {
  // A queued call that is being carried out lets its guard go in here: the loop below goes on.
  if (FRunningPending) return;
  FRunningPending = true;
  for (;;) {
    if (FCleanupPending) {
      FCleanupPending = false;
      CleanupNow();
    } else if (FStopPending) {
      FStopPending = false;
      StopWorker();
    } else if (FDestroyPending) {
      FDestroyPending = false;
      // A reference taken again meanwhile keeps the object; otherwise the waiting calls go with it.
      if (FRefCount.load(std::memory_order_acquire) == 0) {
        delete this;
        return;
      }
    } else if (!FDeferredCalls.empty()) {
      // Carried out as made; one that asks for a stop again holds the rest back behind it.
      const std::function<void()> call = std::move(FDeferredCalls.front());
      FDeferredCalls.pop_front();
      FBypassDefer = true;
      try {
        call();
      } catch (...) {
        // An Init whose data folder cannot be prepared: the host's call has long returned.
      }
      FBypassDefer = false;
    } else {
      break;
    }
  }
  FRunningPending = false;
}

void TVarnikon::DeferredHandler(TWindowProc*, TWindowMessage&) {
  // Still inside a call (a nested message loop of the host): that call's guard carries it out.
  if (FBusyDepth == 0 && (StopPending() || !FDeferredCalls.empty())) RunPending();
}

bool TVarnikon::MustWait() {
  if (FBypassDefer) {
    FBypassDefer = false;
    return false;
  }
  return StopPending() || !FDeferredCalls.empty();
}

bool TVarnikon::DeferCall(TArgsMethod Method, VkText Args) {
  if (!MustWait()) return false;
  // The argument belongs to the host only for the call: the queued call takes a copy.
  auto args = std::make_shared<TInterfaceText>(TInterfaceText::FromUtf16(InterfaceTextView(Args)));
  FDeferredCalls.push_back([this, Method, args] { (this->*Method)(args->Get()); });
  return true;
}

// ---------------------------------------------------------------------------------------------
// Request road

bool TVarnikon::EnsureWorker() {
  if (!FInitDone || StopPending()) return false;
  if (FWorker) return true;
  try {
    FWindow = std::make_unique<TWindowProc>();
    FDoneMsg = FWindow->AddHandler(TMessageHandler::Bind<&TVarnikon::DoneHandler>(this));
    FDeferredMsg = FWindow->AddHandler(TMessageHandler::Bind<&TVarnikon::DeferredHandler>(this));
    FWindow->AllocateWindow();
    if (FWindow->Handle()) {
      FWorker.reset(new THTTPThread(THTTPCompletion::Bind<&TVarnikon::Deliver>(this),
                                    THTTPCompletion::Bind<&TVarnikon::RequestFailed>(this)));
      if (!FWorker->FReady->WaitFor(WorkerReadyWaitMs)) GiveUpWorker();
    } else {
      GiveUpWorker();
    }
  } catch (...) {
    GiveUpWorker();
  }
  return FWorker != nullptr;
}

void TVarnikon::GiveUpWorker() {
  if (FWindow) FWindow->ReleaseWindow();
  FWorker.reset();
  FWindow.reset();
}

void TVarnikon::StopWorker() {
  if (FBusyDepth > 0) {
    if (FWorker) FStopPending = true;
    return;
  }
  if (!FWorker) return;
  try {
    FWorker->PostTerminate();
    FWorker->Terminate();
    // Returns at once while the worker runs, and also once its thread has ended.
    FWorker->WaitReadyOrEnd(WorkerStopWaitMs);
    // From here on a hand-over from the worker reaches no handler and returns at once.
    FWindow->ReleaseWindow();
  } catch (...) {
  }
  // The worker's destruction waits for its thread; the window object must outlive that thread,
  // which reads it in Deliver.
  FWorker.reset();
  FWindow.reset();
}

std::unique_ptr<TThreadData> TVarnikon::NewRequest(const ISuperObject& Args, std::string_view Method) {
  auto d = std::make_unique<TThreadData>(FBaseURL);
  d->FProxyPort = FProxyPort;
  d->FProxyHost = FProxyHost;
  d->FProxyAuth = FProxyAuth;
  d->FProxyUsername = FProxyUsername;
  d->FProxyPassword = FProxyPassword;
  d->FRequest->SetS("funkcja", Method);
  d->FRequest->SetS("ksiegowa", FOfficeName);
  d->FRequest->SetS("color", FOfficePassword);
  d->FRequest->SetS("color_nazwa", FOfficePassword);
  if (Args && Args->IsObject()) {
    if (ISuperObject context = Args->O(InternalDataMember)) {
      d->FInternalData = context;
      Args->Delete(InternalDataMember);
    }
  }
  return d;
}

void TVarnikon::Send(std::unique_ptr<TThreadData> Data) {
  if (!Data || !FWorker || StopPending()) return;
  FWorker->Enqueue(Data.release());
}

void TVarnikon::Deliver(THTTPThread*, TThreadData* Data) {
  if (!Data) return;
  // The context goes into an answer that is a JSON object, in place when the answer is already in
  // the compact form (the web service writes that form), so a document is not held twice.
  if (Data->FInternalData && JsonFoldMember(Data->FResponse, InternalDataMember, Data->FInternalData))
    Data->FInternalData.reset();
  FWindow->SendMessage(FDoneMsg, reinterpret_cast<WPARAM>(Data), 0);
}

void TVarnikon::RequestFailed(THTTPThread* Sender, TThreadData* Data) {
  if (!Data) return;
  Data->FOnDone = TThreadDataMethod::Bind<&TVarnikon::FailDone>(this);
  Deliver(Sender, Data);
}

void TVarnikon::DoneHandler(TWindowProc*, TWindowMessage& Msg) {
  TBusyGuard busy(this, true);
  // Once a stop or the destruction waits, answers are dropped.
  if (StopPending()) return;
  auto* data = reinterpret_cast<TThreadData*>(Msg.WParam);
  if (!data || !data->FOnDone.IsSet()) return;
  const bool statusPending = FStatusPending;
  const bool createOffice = FCreateOffice;
  const uint64_t calls = FHostCalls;
  const uint64_t raises = FHostRaises;
  try {
    data->FOnDone(data);
  } catch (...) {
    // The host's own exception out of its callback: it has had that callback.
    if (FHostRaises != raises) return;
    // The handler failed (no memory for its texts, say): the operation still ends in a callback,
    // OnRequestFailed, as after a transport failure. Before any callback of its own, the first
    // answer's route and its status members wait for a later answer, as they do then.
    if (FHostCalls == calls) {
      FStatusPending = statusPending;
      FCreateOffice = createOffice;
    }
    ReportHandlerFailure();
  }
}

void TVarnikon::ReportHandlerFailure() noexcept {
  std::string text;
  try {
    try {
      throw;
    } catch (const std::exception& e) {
      text = std::string(HandlerFailedText) + e.what();
    } catch (...) {
      text = std::string(HandlerFailedText) + "unknown exception";
    }
    ISuperObject r = SO();
    r->SetI("error", -1);
    r->SetS("errorstr", text);
    text = r->AsJSon();
  } catch (...) {
    text = "{\"error\":-1}";  // needs no memory of its own
  }
  const uint64_t calls = FHostCalls;
  try {
    CallHost(&IVarnikonCallback::OnRequestFailed, text);
  } catch (...) {
    if (FHostCalls != calls) return;
    try {
      CallHost(&IVarnikonCallback::OnRequestFailed, "{\"error\":-1}");
    } catch (...) {
    }
  }
}

void TVarnikon::FailDone(TThreadData* Data) { CallHost(&IVarnikonCallback::OnRequestFailed, Data->FResponse); }

// ---------------------------------------------------------------------------------------------
// Helpers

void TVarnikon::CallHost(TCallbackMethod Method, const std::string& Json) {
  if (!FCallback || StopPending()) return;
  const TInterfaceText text = TInterfaceText::FromUtf8(Json);
  // The callback stays alive for its call even when the host replaces it meanwhile (a new Init).
  IVarnikonCallback* callback = FCallback;
  callback->AddRef();
  struct TReleaseAtEnd {
    IVarnikonCallback* Callback;
    ~TReleaseAtEnd() { Callback->Release(); }
  } release{callback};
  ++FHostCalls;
  try {
    (callback->*Method)(text.Get());
  } catch (...) {
    ++FHostRaises;
    throw;
  }
}

ISuperObject TVarnikon::ParseArgs(VkText Args) { return ParseJson(InterfaceTextToUtf8(Args)); }

ISuperObject TVarnikon::AnswerObject(const TThreadData& Data) {
  ISuperObject answer = ParseJson(Data.FResponse);
  if (answer && answer->IsObject()) return answer;
  ISuperObject error = SO();
  error->SetI("error", VkErrorBadAnswer);
  error->SetS("errorstr", BadAnswerText);
  return error;
}

// ---------------------------------------------------------------------------------------------
// Data folder and TLS library files

void TVarnikon::PrepareRuntime() {
  TSpecialFolders::SetModuleName("Varnikon");
  const std::string folder = TSpecialFolders::GetModuleFolder(true);
  // Again, whatever the flag says: Cleanup may have removed the folder.
  ForceDirectories(folder);
  const std::string crypto = folder + "libcrypto-1_1.dll";
  const std::string ssl = folder + "libssl-1_1.dll";
  if (GetSslCryptoLibName() != crypto) SetSslCryptoLibName(crypto);
  if (GetSslLibName() != ssl) SetSslLibName(ssl);
  ExtractResourceIfMissing("LIBCRYPTO", crypto);
  ExtractResourceIfMissing("LIBSSL", ssl);
}

void TVarnikon::ExtractResourceIfMissing(std::string_view ResName, const std::string& FileName) {
  if (FileExists(FileName)) return;
  const TModuleResource res = LoadModuleResource(ResName);
  WriteFileBytes(FileName, res.Data, res.Size);
}

// ---------------------------------------------------------------------------------------------
// Settings, initialisation, login check, office registration

void VK_STDCALL TVarnikon::Init(VkText Settings, IVarnikonCallback* Callback) {
  TBusyGuard busy(this);
  if (MustWait()) {
    // The queued Init holds its own reference to the callback until it has been carried out.
    struct TCallbackRef {
      IVarnikonCallback* Callback;
      explicit TCallbackRef(IVarnikonCallback* C) : Callback(C) {
        if (Callback) Callback->AddRef();
      }
      ~TCallbackRef() {
        if (Callback) Callback->Release();
      }
    };
    auto settings = std::make_shared<TInterfaceText>(TInterfaceText::FromUtf16(InterfaceTextView(Settings)));
    auto callback = std::make_shared<TCallbackRef>(Callback);
    FDeferredCalls.push_back([this, settings, callback] { Init(settings->Get(), callback->Callback); });
    return;
  }
  try {
    PrepareRuntime();
  } catch (const std::exception& e) {
    PassExceptionToHost(e);
    return;
  }

  if (Callback) Callback->AddRef();
  if (IVarnikonCallback* old = FCallback) {
    FCallback = nullptr;
    old->Release();
  }
  FCallback = Callback;
  FInitDone = true;

  if (ISuperObject s = ParseArgs(Settings)) {
    FOfficeName = s->S("OfficeName");
    FOfficePassword = s->S("OfficePassword");
    FBaseURL = "https://" + s->S("BaseURL");
    if (FBaseURL.back() != '/') FBaseURL += '/';
    FProxyPort = s->S("ProxyPort");
    FProxyHost = s->S("ProxyHost");
    // Only the low 32 bits count, taken as a signed number.
    const auto auth = static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(s->I("ProxyAuth"))));
    FProxyAuth = auth >= 0 && auth <= 3 ? static_cast<uint8_t>(auth) : 0;
    if (FProxyAuth == 0) {
      FProxyUsername.clear();
      FProxyPassword.clear();
    } else {
      FProxyUsername = s->S("ProxyUsername");
      FProxyPassword = s->S("ProxyPassword");
    }
    FCacheDir = s->S("CacheDir");
    FArchiveDir = s->S("ArchiveDir");
    FCreateOffice = s->B("CreateOffice");
    if (FCacheDir.empty()) FCacheDir = TSpecialFolders::GetModuleFolder(false) + "CacheDir";
    FCacheDir = IncludeTrailingPathDelimiter(FCacheDir);
    if (!FArchiveDir.empty()) FArchiveDir = IncludeTrailingPathDelimiter(FArchiveDir);

    EnsureWorker();
    FStatusPending = true;
    // Part of this Init: it does not wait behind calls the host made after it.
    FBypassDefer = true;
    if (FCreateOffice)
      RegisterOffice(nullptr);
    else
      CheckLogin(nullptr);
  }
  EnsureWorker();
}

void VK_STDCALL TVarnikon::CheckLogin(VkText Args) {
  TBusyGuard busy(this);
  if (DeferCall(&TVarnikon::CheckLogin, Args)) return;
  if (!EnsureWorker()) return;
  const ISuperObject args = ParseArgs(Args);
  std::unique_ptr<TThreadData> d = NewRequest(SO(), "ksieg_ping");
  if (args && args->O("ksiegowa")) d->FRequest->SetS("ksiegowa", args->S("ksiegowa"));
  d->FOnDone = TThreadDataMethod::Bind<&TVarnikon::CheckLoginDone>(this);
  Send(std::move(d));
}

void VK_STDCALL TVarnikon::RegisterOffice(VkText Args) {
  TBusyGuard busy(this);
  if (DeferCall(&TVarnikon::RegisterOffice, Args)) return;
  if (!EnsureWorker()) return;
  std::unique_ptr<TThreadData> d = NewRequest(nullptr, "ksieg_insert");
  d->FOnDone = TThreadDataMethod::Bind<&TVarnikon::RegisterOfficeDone>(this);
  Send(std::move(d));
}

void TVarnikon::ApplyNoRecordRule(const ISuperObject& R, std::string_view Text) {
  if (R->I("error") == 0 && R->I("id") == 0) {
    R->SetI("error", NoRecordError);
    R->SetS("errorstr", Text);
  }
}

void TVarnikon::AddStatus(const ISuperObject& R) {
  if (!FStatusPending) return;
  R->SetS("CacheDir", FCacheDir);
  if (!FArchiveDir.empty()) R->SetS("ArchiveDir", FArchiveDir);
  FStatusPending = false;
}

void TVarnikon::CheckLoginDone(TThreadData* D) {
  const ISuperObject r = AnswerObject(*D);
  const bool initialized = FStatusPending;
  AddStatus(r);
  ApplyNoRecordRule(r, WrongPasswordText);
  CallHost(initialized ? &IVarnikonCallback::OnInitialized : &IVarnikonCallback::OnLoginChecked, r->AsJSon());
}

void TVarnikon::RegisterOfficeDone(TThreadData* D) {
  const ISuperObject r = AnswerObject(*D);
  ApplyNoRecordRule(r, NameTakenText);
  AddStatus(r);
  const bool initialized = FCreateOffice;
  // Cleared before the call, so that an Init made inside the callback keeps its own value.
  FCreateOffice = false;
  CallHost(initialized ? &IVarnikonCallback::OnInitialized : &IVarnikonCallback::OnOfficeRegistered, r->AsJSon());
}

// ---------------------------------------------------------------------------------------------
// Password change

void VK_STDCALL TVarnikon::ChangePassword(VkText Args) {
  TBusyGuard busy(this);
  if (DeferCall(&TVarnikon::ChangePassword, Args)) return;
  if (!FInitDone) return;
  const ISuperObject args = ParseArgs(Args);
  if (!args) return;
  FOfficeName = args->S("OfficeName");
  const std::string newPassword = args->S("OfficePassword");
  FBaseURL = "https://" + args->S("BaseURL");
  if (!EnsureWorker()) return;
  std::unique_ptr<TThreadData> d = NewRequest(SO(), "ksieg_update");
  d->FRequest->SetS("new_color_nazwa", newPassword);
  d->FRequest->Delete("color");
  d->FRequest->SetB("new_active", true);
  d->FOnDone = TThreadDataMethod::Bind<&TVarnikon::ChangePasswordDone>(this);
  Send(std::move(d));
}

void TVarnikon::ChangePasswordDone(TThreadData* D) {
  const ISuperObject r = AnswerObject(*D);
  ApplyNoRecordRule(r, WrongOldPasswordText);
  CallHost(&IVarnikonCallback::OnPasswordChanged, r->AsJSon());
}

// ---------------------------------------------------------------------------------------------

void VK_STDCALL TVarnikon::Reserved(VkText) {}
