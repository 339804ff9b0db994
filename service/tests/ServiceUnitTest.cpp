// The service object used directly (linked in, not loaded): settings, request envelope, the
// no-record rule, the hand-over of answers, the worker's start and stop, the data folder's names.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <cstdlib>
#include <thread>
#include <vector>

#include "AllocationLimit.h"
#include "Files.h"
#include "Paths.h"
#include "ProcessInfo.h"
#include "Resources.h"
#include "SpecialFolders.h"
#include "TestHost.h"
#include "VarnikonMain.h"

namespace {

using vk::test::PumpUntil;
using vk::test::TTestHost;

std::string gRoot, gDataRoot;

// One data folder for the whole process: TLS is loaded from it once and stays loaded.
class TDataFolderEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    gRoot = vk::test::MakeTempFolder("svcunit");
    gDataRoot = vk::test::UseDataRoot(gRoot);
  }
  void TearDown() override { vk::test::ReleaseDataRoot(gDataRoot, gRoot); }
};

// The module folder of the module name Name in the data root.
std::string ModuleFolderNamed(const std::string& Name) {
  return JoinPath(JoinPath(gDataRoot, "Varnik"), Name) + PathDelim;
}
// Folder as a setting gives it: with this system's separator appended.
std::string WithDelim(const std::string& Folder) { return Folder + PathDelim; }
// This system's separator in a JSON text as the service writes it.
std::string JsonDelim() { return PathDelim == '/' ? R"(\/)" : R"(\\)"; }
const auto* const gEnv = ::testing::AddGlobalTestEnvironment(new TDataFolderEnvironment);

// A service held by the test through one reference.
struct TService {
  TVarnikon* S;
  TService() : S(new TVarnikon) { S->AddRef(); }
  ~TService() { S->Release(); }
  TVarnikon* operator->() const { return S; }
};

void Init(TVarnikon* S, const std::string& Settings, IVarnikonCallback* Callback = nullptr) {
  const TInterfaceText t = TInterfaceText::FromUtf8(Settings);
  S->Init(t.Get(), Callback);
}
void Call(TVarnikon* S, void (VK_STDCALL TVarnikon::*Method)(VkText), const std::string& Args) {
  const TInterfaceText t = TInterfaceText::FromUtf8(Args);
  (S->*Method)(t.Get());
}

// Runs first: nothing has named the module yet.
TEST(SpecialFolders, ModuleNameDefaultsToTheExecutableAndCanBeReplaced) {
  EXPECT_EQ(TSpecialFolders::GetModuleName(), "service_unit_test");
  const std::string folder = TSpecialFolders::GetModuleFolder(false);
  EXPECT_EQ(folder, ModuleFolderNamed("service_unit_test"));
  EXPECT_FALSE(DirectoryExists(folder));  // not created without ForceCreate
  TSpecialFolders::SetModuleName("Other");
  EXPECT_EQ(TSpecialFolders::GetModuleName(), "Other");
  TSpecialFolders::SetModuleName("Varnikon");
  EXPECT_EQ(TSpecialFolders::GetModuleFolder(false), ModuleFolderNamed("Varnikon"));
}

TEST(Resources, TlsLibrariesAreTheBuildMachinesFiles) {
  TModuleResource crypto, ssl;
  ASSERT_TRUE(FindModuleResource("LIBCRYPTO", crypto));
  ASSERT_TRUE(FindModuleResource("LIBSSL", ssl));
  EXPECT_EQ(crypto.Bytes(), ReadFileBytes(VK_TLS_CRYPTO_FILE));
  EXPECT_EQ(ssl.Bytes(), ReadFileBytes(VK_TLS_LIBRARY_FILE));
  TModuleResource none;
#if defined(_WIN32)
  EXPECT_TRUE(FindModuleResource("libssl", none));  // Windows compares resource names without case
#else
  EXPECT_FALSE(FindModuleResource("libssl", none));
#endif
  EXPECT_THROW(LoadModuleResource("NOSUCH"), EResNotFound);
}

TEST(NewRequest, EnvelopeAndContext) {
  TService s;
  s->FBaseURL = "https://example.invalid/base/";
  s->FProxyHost = "proxy";
  s->FProxyPort = "3128";
  s->FProxyAuth = 3;
  s->FProxyUsername = "u";
  s->FProxyPassword = "p";
  // Empty office name and password: all four members are there all the same.
  auto d = s->NewRequest(nullptr, "ksieg_ping");
  EXPECT_EQ(JsonText(d->FRequest), R"({"funkcja":"ksieg_ping","ksiegowa":"","color":"","color_nazwa":""})");
  EXPECT_EQ(d->FBaseURL, "https://example.invalid/base/");
  EXPECT_EQ(d->FProxyHost, "proxy");
  EXPECT_EQ(d->FProxyPort, "3128");
  EXPECT_EQ(d->FProxyAuth, 3);
  EXPECT_EQ(d->FProxyUsername, "u");
  EXPECT_EQ(d->FProxyPassword, "p");
  EXPECT_FALSE(d->FInternalData);
  EXPECT_FALSE(d->FOnDone.IsSet());

  s->FOfficeName = "Biuro";
  s->FOfficePassword = "tajne";
  ISuperObject args = ParseJson(R"({"Count":3})");
  d = s->NewRequest(args, "getdoc");
  EXPECT_FALSE(d->FInternalData);
  EXPECT_EQ(d->FRequest->S("ksiegowa"), "Biuro");
  EXPECT_EQ(d->FRequest->S("color"), "tajne");
  EXPECT_EQ(d->FRequest->S("color_nazwa"), "tajne");

  args = ParseJson(R"({"a":1,"__InternalData__":{"x":[1,2]}})");
  d = s->NewRequest(args, "m");
  ASSERT_TRUE(d->FInternalData);
  EXPECT_EQ(JsonText(d->FInternalData), R"({"x":[1,2]})");
  EXPECT_EQ(JsonText(args), R"({"a":1})");  // gone from the argument

  args = ParseJson(R"({"__InternalData__":null})");
  d = s->NewRequest(args, "m");
  EXPECT_FALSE(d->FInternalData);
  EXPECT_TRUE(args->Has("__InternalData__"));  // a null member stays
}

TEST(NoRecordRule, OnlySuccessWithoutRecordBecomesMinusFive) {
  struct TCase {
    const char* Answer;
    const char* Expected;
  };
  const TCase cases[] = {
      {R"({"error":0,"errorstr":"wynik poprawny","id":"0"})", R"({"error":-5,"errorstr":"T","id":"0"})"},
      {R"({"error":0,"errorstr":"wynik poprawny","id":null})", R"({"error":-5,"errorstr":"T","id":null})"},
      {R"({"error":0,"errorstr":"wynik poprawny"})", R"({"error":-5,"errorstr":"T"})"},
      {R"({})", R"({"error":-5,"errorstr":"T"})"},
      {R"({"error":0,"errorstr":"wynik poprawny","id":"12"})", R"({"error":0,"errorstr":"wynik poprawny","id":"12"})"},
      {R"({"error":2,"errorstr":"x","id":"0"})", R"({"error":2,"errorstr":"x","id":"0"})"},
      {R"({"error":-2,"errorstr":"https error code = 500"})", R"({"error":-2,"errorstr":"https error code = 500"})"},
  };
  for (const auto& c : cases) {
    ISuperObject r = ParseJson(c.Answer);
    TVarnikon::ApplyNoRecordRule(r, "T");
    EXPECT_EQ(JsonText(r), c.Expected) << c.Answer;
  }
}

TEST(AnswerObject, AnythingButAnObjectBecomesTheBadAnswerError) {
  const std::string bad = std::string(R"({"error":-6,"errorstr":")") + "Serwer zwr\\u00f3ci\\u0142 odpowied\\u017a, kt\\u00f3ra nie jest obiektem JSON.\"}";
  for (const char* text : {"", "<html>", "[1]", "\"x\"", "12", "null", "{\"a\":"}) {
    TThreadData d;
    d.SetResponse(text);
    EXPECT_EQ(JsonText(TVarnikon::AnswerObject(d)), bad) << text;
  }
  TThreadData d;
  d.SetResponse(R"({"error":1} trailing)");
  EXPECT_EQ(JsonText(TVarnikon::AnswerObject(d)), R"({"error":1})");
}

// Settings are read into the fields; the first request goes to an address that answers nothing
// and is dropped when the service goes.
struct TSettingsCase {
  std::string Settings;
  std::string BaseURL;
  uint8_t ProxyAuth;
  std::string ProxyUsername;
  std::string ProxyPassword;
  std::string CacheDir;  // "" : the default in the data folder
  std::string ArchiveDir;
  bool CreateOffice;
};

TEST(Init, SettingsTable) {
  const std::string cacheDefault = WithDelim(ModuleFolderNamed("Varnikon") + "CacheDir");
  const std::vector<TSettingsCase> cases = {
      {R"({"BaseURL":"127.0.0.1:9/vk"})", "https://127.0.0.1:9/vk/", 0, "", "", "", "", false},
      {R"({"BaseURL":"127.0.0.1:9/vk/"})", "https://127.0.0.1:9/vk/", 0, "", "", "", "", false},
      {R"({})", "https://", 0, "", "", "", "", false},
      {R"({"ProxyAuth":2,"ProxyUsername":"u","ProxyPassword":"p"})", "https://", 2, "u", "p", "", "", false},
      {R"({"ProxyAuth":4,"ProxyUsername":"u","ProxyPassword":"p"})", "https://", 0, "", "", "", "", false},
      {R"({"ProxyAuth":-1,"ProxyUsername":"u","ProxyPassword":"p"})", "https://", 0, "", "", "", "", false},
      {R"({"ProxyUsername":"u","ProxyPassword":"p"})", "https://", 0, "", "", "", "", false},
      {R"({"ProxyAuth":4294967297,"ProxyUsername":"u","ProxyPassword":"p"})", "https://", 1, "u", "p", "", "", false},
      {R"({"ProxyAuth":"3","ProxyUsername":"u"})", "https://", 3, "u", "", "", "", false},
      {R"({"CacheDir":""})", "https://", 0, "", "", "", "", false},
      {R"({"CacheDir":"/tmp/c"})", "https://", 0, "", "", WithDelim("/tmp/c"), "", false},
      {R"({"CacheDir":"/tmp/c/"})", "https://", 0, "", "", "/tmp/c/", "", false},
      {R"({"CacheDir":"rel"})", "https://", 0, "", "", WithDelim("rel"), "", false},
      {R"({"ArchiveDir":""})", "https://", 0, "", "", "", "", false},
      {R"({"ArchiveDir":"/tmp/a"})", "https://", 0, "", "", "", WithDelim("/tmp/a"), false},
      {R"({"ArchiveDir":"/tmp/a/"})", "https://", 0, "", "", "", "/tmp/a/", false},
      {R"({"CreateOffice":true})", "https://", 0, "", "", "", "", true},
      {R"({"CreateOffice":"yes"})", "https://", 0, "", "", "", "", true},
      {R"({"CreateOffice":0})", "https://", 0, "", "", "", "", false},
  };
  for (const auto& c : cases) {
    TService s;
    Init(s.S, c.Settings);
    EXPECT_EQ(s->FBaseURL, c.BaseURL) << c.Settings;
    EXPECT_EQ(s->FProxyAuth, c.ProxyAuth) << c.Settings;
    EXPECT_EQ(s->FProxyUsername, c.ProxyUsername) << c.Settings;
    EXPECT_EQ(s->FProxyPassword, c.ProxyPassword) << c.Settings;
    EXPECT_EQ(s->FCacheDir, c.CacheDir.empty() ? cacheDefault : c.CacheDir) << c.Settings;
    EXPECT_EQ(s->FArchiveDir, c.ArchiveDir) << c.Settings;
    EXPECT_EQ(s->FCreateOffice, c.CreateOffice) << c.Settings;
    EXPECT_TRUE(s->FStatusPending) << c.Settings;
    EXPECT_TRUE(s->FWorker) << c.Settings;
  }
}

TEST(Init, MalformedSettingsChangeNothingAndSendNothing) {
  TService s;
  Init(s.S, R"({"OfficeName":"A","OfficePassword":"p","BaseURL":"127.0.0.1:9","ProxyHost":"h","ProxyPort":"1"})");
  s->FStatusPending = false;  // as if the first answer had been handled
  for (const char* bad : {"", "{", "nonsense", "{\"OfficeName\":\"B\""}) {
    Init(s.S, bad);
    EXPECT_EQ(s->FOfficeName, "A");
    EXPECT_EQ(s->FOfficePassword, "p");
    EXPECT_EQ(s->FBaseURL, "https://127.0.0.1:9/");
    EXPECT_EQ(s->FProxyHost, "h");
    EXPECT_FALSE(s->FStatusPending);
    EXPECT_TRUE(s->FWorker);
  }
}

TEST(ChangePassword, FieldsAndItsAbsenceBeforeInit) {
  TService s;
  // Before the first Init nothing at all happens.
  Call(s.S, &TVarnikon::ChangePassword, R"({"OfficeName":"N","OfficePassword":"x","BaseURL":"h/"})");
  EXPECT_EQ(s->FOfficeName, "");
  EXPECT_EQ(s->FBaseURL, "");
  EXPECT_FALSE(s->FWorker);

  Init(s.S, R"({"OfficeName":"A","OfficePassword":"old","BaseURL":"127.0.0.1:9"})");
  Call(s.S, &TVarnikon::ChangePassword, R"({"OfficeName":"N","OfficePassword":"new","BaseURL":"127.0.0.1:9/x"})");
  EXPECT_EQ(s->FOfficeName, "N");
  EXPECT_EQ(s->FOfficePassword, "old");  // the new one is never taken over
  EXPECT_EQ(s->FBaseURL, "https://127.0.0.1:9/x");  // no "/" appended
  Call(s.S, &TVarnikon::ChangePassword, R"({"OfficePassword":"new"})");
  EXPECT_EQ(s->FOfficeName, "");
  EXPECT_EQ(s->FBaseURL, "https://");
  Call(s.S, &TVarnikon::ChangePassword, "not json");
  EXPECT_EQ(s->FBaseURL, "https://");
}

// A download run first clears the cache folder of what interrupted writes of ended processes left:
// such a file never counts as a document, and one of a running writer stays.
TEST(FetchNewDocuments, LeftOverTemporaryFilesOfTheCacheGo) {
  const std::string cache = vk::test::MakeTempFolder("svccache") + "/";
  const std::string ended = cache + ".7.png.2147483646-0" + std::string(DurableTempSuffix);
  const std::string mine = cache + ".8.png." + std::to_string(CurrentProcessId()) + "-0" + std::string(DurableTempSuffix);
  const std::string other = cache + ".notes.part";
  for (const auto& f : {ended, mine, other}) WriteFileBytes(f, "partial");
  TService s;
  Init(s.S, R"({"BaseURL":"127.0.0.1:9","CacheDir":")" + cache + "\"}");
  Call(s.S, &TVarnikon::FetchNewDocuments, "{}");
  EXPECT_FALSE(FileExists(ended));
  EXPECT_TRUE(FileExists(mine));
  EXPECT_TRUE(FileExists(other));
  vk::test::RemoveFolder(cache);
}

TEST(RequestsBeforeInit, StartNoWorker) {
  TService s;
  Call(s.S, &TVarnikon::CheckLogin, "{}");
  Call(s.S, &TVarnikon::RegisterOffice, "{}");
  Call(s.S, &TVarnikon::Reserved, "anything");
  EXPECT_FALSE(s->EnsureWorker());
  EXPECT_FALSE(s->FWorker);
  EXPECT_FALSE(s->FWindow);
}

// Handlers that record what the host thread received.
struct TSink {
  std::vector<std::string> Responses;
  void Done(TThreadData* D) { Responses.push_back(D->FResponse); }
};

// Hands Record over from another thread as the worker does, while this thread pumps until Done.
void HandOver(TVarnikon* S, TThreadData* Record, bool Failed, const std::function<bool()>& Done) {
  std::thread worker([&] {
    if (Failed)
      S->RequestFailed(nullptr, Record);
    else
      S->Deliver(nullptr, Record);
  });
  EXPECT_TRUE(PumpUntil(Done));
  worker.join();
}

TEST(Deliver, ContextIsFoldedIntoObjectAnswersOnly) {
  TTestHost host(false);
  TService s;
  Init(s.S, "not json", &host);  // a worker and a window, nothing sent
  ASSERT_TRUE(s->FWindow);
  TSink sink;
  struct TCase {
    const char* Response;
    const char* Context;
    const char* Expected;
  };
  const TCase cases[] = {
      // The server's own member of that name is replaced; the text comes back compact.
      {R"({"error":0, "p":"a/b", "__InternalData__":1, "n":"ł"})", R"({"k":[1]})",
       R"({"error":0,"p":"a\/b","__InternalData__":{"k":[1]},"n":"\u0142"})"},
      {"<html>not json</html>", R"({"k":1})", "<html>not json</html>"},
      {"[1,2]", R"({"k":1})", "[1,2]"},
      {R"({"a" : "x/y"})", nullptr, R"({"a" : "x/y"})"},  // no context: byte for byte
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    TThreadData d;
    d.SetResponse(cases[i].Response);
    if (cases[i].Context) d.FInternalData = ParseJson(cases[i].Context);
    d.FOnDone = TThreadDataMethod::Bind<&TSink::Done>(&sink);
    HandOver(s.S, &d, false, [&] { return sink.Responses.size() > i; });
    ASSERT_EQ(sink.Responses.size(), i + 1);
    EXPECT_EQ(sink.Responses[i], cases[i].Expected);
    EXPECT_EQ(d.FInternalData != nullptr, cases[i].Context && sink.Responses[i][0] != '{');
  }
}

TEST(Deliver, FailedRequestsReachOnRequestFailedWithTheirContext) {
  TTestHost host(false);
  TService s;
  Init(s.S, "not json", &host);
  TSink sink;
  TThreadData d1;
  d1.SetResponse(R"({"error":-1,"errorstr":"Network error 10061"})");
  d1.FInternalData = ParseJson(R"({"Lista":[]})");
  d1.FOnDone = TThreadDataMethod::Bind<&TSink::Done>(&sink);  // replaced by the failure route
  HandOver(s.S, &d1, true, [&] { return host.Calls.size() >= 1; });
  TThreadData d2;
  d2.SetResponse(R"({"error":-1,"errorstr":"TLS"})");
  HandOver(s.S, &d2, true, [&] { return host.Calls.size() >= 2; });
  EXPECT_TRUE(sink.Responses.empty());
  ASSERT_EQ(host.Calls.size(), 2u);
  EXPECT_EQ(host.Calls[0].Name, "OnRequestFailed");
  EXPECT_EQ(host.Calls[0].Json, R"({"error":-1,"errorstr":"Network error 10061","__InternalData__":{"Lista":[]}})");
  EXPECT_EQ(host.Calls[1].Json, R"({"error":-1,"errorstr":"TLS"})");
}

TEST(Handlers, ResultsWithoutACallbackAreDropped) {
  TService s;
  Init(s.S, "not json", nullptr);
  TThreadData d;
  d.SetResponse(R"({"error":0,"errorstr":"wynik poprawny","id":"0"})");
  s->FStatusPending = true;
  s->CheckLoginDone(&d);
  EXPECT_FALSE(s->FStatusPending);  // the answer was handled all the same
  s->FCreateOffice = true;
  s->RegisterOfficeDone(&d);
  EXPECT_FALSE(s->FCreateOffice);
  s->ChangePasswordDone(&d);
  s->FailDone(&d);
}

TEST(Handlers, RoutesAndStatusMembers) {
  TTestHost host(false);
  TService s;
  Init(s.S, R"({"BaseURL":"127.0.0.1:9","CacheDir":"/c","ArchiveDir":"/a"})", &host);
  TThreadData ok;
  ok.SetResponse(R"({"error":0,"errorstr":"wynik poprawny","id":"7"})");
  s->CheckLoginDone(&ok);  // takes the status members
  s->CheckLoginDone(&ok);
  s->FStatusPending = true;
  s->FCreateOffice = false;
  s->RegisterOfficeDone(&ok);  // status members, but not the first answer of Init
  s->FCreateOffice = true;
  s->RegisterOfficeDone(&ok);
  TThreadData notJson;
  notJson.SetResponse("<p>");
  s->ChangePasswordDone(&notJson);
  ASSERT_EQ(host.Calls.size(), 5u);
  EXPECT_EQ(host.Calls[0].Name, "OnInitialized");
  const std::string withFolders = R"({"error":0,"errorstr":"wynik poprawny","id":"7","CacheDir":"\/c)" + JsonDelim() +
                                  R"(","ArchiveDir":"\/a)" + JsonDelim() + R"("})";
  EXPECT_EQ(host.Calls[0].Json, withFolders);
  EXPECT_EQ(host.Calls[1].Name, "OnLoginChecked");
  EXPECT_EQ(host.Calls[1].Json, R"({"error":0,"errorstr":"wynik poprawny","id":"7"})");
  EXPECT_EQ(host.Calls[2].Name, "OnOfficeRegistered");
  EXPECT_EQ(host.Calls[2].Json, withFolders);
  EXPECT_EQ(host.Calls[3].Name, "OnInitialized");
  EXPECT_EQ(host.Calls[3].Json, R"({"error":0,"errorstr":"wynik poprawny","id":"7"})");
  EXPECT_EQ(host.Calls[4].Name, "OnPasswordChanged");
  EXPECT_EQ(JsonText(ParseJson(host.Calls[4].Json)->O("error")), "-6");
}

// The registration route ends before its callback: an Init made inside it keeps its own.
TEST(Handlers, InitInsideTheRegistrationCallbackKeepsItsCreateOffice) {
  TTestHost host(false);
  TService s;
  Init(s.S, R"({"BaseURL":"127.0.0.1:9","CreateOffice":true})", &host);
  host.OnCall = [&](const vk::test::TCall&) {
    host.OnCall = nullptr;
    Init(s.S, R"({"BaseURL":"127.0.0.1:9","CreateOffice":true})", &host);
  };
  TThreadData ok;
  ok.SetResponse(R"({"error":0,"errorstr":"wynik poprawny","id":"7"})");
  s->RegisterOfficeDone(&ok);
  ASSERT_EQ(host.Calls.size(), 1u);
  EXPECT_EQ(host.Calls[0].Name, "OnInitialized");
  EXPECT_TRUE(s->FCreateOffice);  // the second Init's registration answer goes to OnInitialized too
  EXPECT_TRUE(s->FStatusPending);
}

TEST(Worker, EnsureAndStop) {
  TService s;
  s->StopWorker();  // none: nothing happens
  Init(s.S, "not json");
  THTTPThread* first = s->FWorker.get();
  ASSERT_TRUE(first);
  EXPECT_TRUE(s->EnsureWorker());
  EXPECT_EQ(s->FWorker.get(), first);  // nothing new
  EXPECT_EQ(s->FDoneMsg, 0x401u);
  s->StopWorker();
  EXPECT_FALSE(s->FWorker);
  EXPECT_FALSE(s->FWindow);
  s->StopWorker();  // a second stop does nothing
  EXPECT_TRUE(s->EnsureWorker());  // usable again
  EXPECT_TRUE(s->FWorker);
}

TEST(Worker, StopAfterTheWorkerThreadEndedDoesNotWaitItsFullTime) {
  TService s;
  Init(s.S, "not json");
  ASSERT_TRUE(s->FWorker);
  // A quit message ends the worker's loop as its stop message would.
  ASSERT_NE(PostMessageW(s->FWorker->FWindowHandle.load(), WM_QUIT, 0, 0), 0);
  ASSERT_TRUE(s->FWorker->WaitEnd(30000));
  const auto start = std::chrono::steady_clock::now();
  s->StopWorker();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
  EXPECT_LT(ms, 5000);  // the full wait would be 10000 ms
  EXPECT_FALSE(s->FWorker);
}

// A worker whose set-up fails never reports ready: another part of the process already holds the
// window-class name that the HTTPS client registers for its own window, so the client cannot be
// created. EnsureWorker gives the worker up after its wait, together with the service's window.
TEST(Worker, NotReadyInTimeIsGivenUpAndTheNextCallStartsAfresh) {
  static const WCHAR clientClass[] = VK_WTEXT("vkSslHttpCliWindow");
  // Taken for no module and for this one (the client's code is linked into this executable). On
  // Windows no module stands for the executable: one registration takes both.
#if defined(_WIN32)
  const std::vector<HINSTANCE> instances = {nullptr};
#else
  const std::vector<HINSTANCE> instances = {nullptr, UtilWindowInstance()};
#endif
  const auto threads = vk::test::ThreadIds();
  const int32_t windows = UtilWindowCount();
  struct TUnregister {
    const std::vector<HINSTANCE>& Instances;
    ~TUnregister() {
      for (HINSTANCE instance : Instances) UnregisterClassW(clientClass, instance);
    }
  } unregister{instances};
  for (HINSTANCE instance : instances) {
    WNDCLASSW wc{};
    wc.lpfnWndProc = &DefWindowProcW;
    wc.hInstance = instance;
    wc.lpszClassName = clientClass;
    ASSERT_NE(RegisterClassW(&wc), 0);
  }

  TService s;
  // Init tries three times; each worker is given up, and nothing is sent.
  Init(s.S, R"({"OfficeName":"A","BaseURL":"127.0.0.1:9","CreateOffice":true})");
  EXPECT_FALSE(s->FWorker);
  EXPECT_FALSE(s->FWindow);
  EXPECT_EQ(UtilWindowCount(), windows);  // the service's window is gone as well
  EXPECT_TRUE(PumpUntil([&] { return vk::test::NewThreads(threads) == 0; }));
  // The settings are in force and the first answer's route waits for a worker that runs.
  EXPECT_EQ(s->FOfficeName, "A");
  EXPECT_TRUE(s->FStatusPending);
  EXPECT_TRUE(s->FCreateOffice);

  // Once the client can be created, the next call starts window and worker from the start.
  for (HINSTANCE instance : instances) ASSERT_NE(UnregisterClassW(clientClass, instance), 0);
  EXPECT_TRUE(s->EnsureWorker());
  ASSERT_TRUE(s->FWorker);
  ASSERT_TRUE(s->FWindow);
  EXPECT_NE(s->FWindow->Handle(), nullptr);
  EXPECT_EQ(s->FDoneMsg, 0x401u);
  EXPECT_EQ(UtilWindowCount(), windows + 2);  // the service's and the worker's
}

}  // namespace

namespace {

// The release of the last reference inside a callback made during a call waits for that call.
TEST(Lifetime, LastReleaseInsideACallbackWaitsForTheCall) {
  TTestHost host(false);
  auto* s = new TVarnikon;
  s->AddRef();
  Init(s, "not json", &host);
  ASSERT_EQ(host.CallbackRefs(), 1u);
  host.OnCall = [&](const vk::test::TCall&) { EXPECT_EQ(s->Release(), 0u); };
  {
    TVarnikon::TBusyGuard busy(s);
    TThreadData d;
    d.SetResponse(R"({"error":-1,"errorstr":"x"})");
    s->FailDone(&d);
    // Still alive, and no further callback once its release is pending.
    EXPECT_TRUE(s->FDestroyPending);
    s->FailDone(&d);
    EXPECT_EQ(host.Calls.size(), 1u);
    EXPECT_EQ(host.CallbackRefs(), 1u);
  }
  // Destroyed with the guard: the worker is stopped and the callback released.
  EXPECT_EQ(host.CallbackRefs(), 0u);
}

TEST(Lifetime, CleanupInsideACallDefersTheStop) {
  TService s;
  Init(s.S, "not json");
  {
    TVarnikon::TBusyGuard busy(s.S);
    s->Cleanup();
    s->StopWorker();
    EXPECT_TRUE(s->FWorker);  // nothing stopped inside the call
    EXPECT_FALSE(s->EnsureWorker());  // and nothing new sent meanwhile
  }
  EXPECT_FALSE(s->FWorker);
  EXPECT_FALSE(s->StopPending());
}

}  // namespace

namespace {

// OnRequestFailed with error -1 and Text: a failure inside the plug-in.
void ExpectRequestFailed(const vk::test::TCall& Call, const std::string& Text) {
  EXPECT_EQ(Call.Name, "OnRequestFailed");
  const ISuperObject r = ParseJson(Call.Json);
  ASSERT_TRUE(r) << Call.Json;
  EXPECT_EQ(r->I("error"), -1);
  EXPECT_EQ(r->S("errorstr"), Text);
}

// Calls made inside a call after a deferred Cleanup wait for it and are carried out after it, in
// order: the Init's TLS files survive, its worker runs.
TEST(CallOrder, CleanupThenInitInsideACallTakeEffectInThatOrder) {
  TTestHost host(false);
  TService s;
  Init(s.S, "not json", &host);
  const std::string module = TSpecialFolders::GetModuleFolder(false);
  {
    TVarnikon::TBusyGuard busy(s.S);
    s->Cleanup();
    Init(s.S, "not json", &host);
    s->Cleanup();
    Init(s.S, R"({"BaseURL":"127.0.0.1:9","CacheDir":"/c"})", &host);
    EXPECT_EQ(s->FDeferredCalls.size(), 3u);  // nothing but the first Cleanup is pending yet
  }
  EXPECT_TRUE(s->FDeferredCalls.empty());
  EXPECT_FALSE(s->StopPending());
  EXPECT_TRUE(FileExists(module + "libcrypto-1_1.dll"));
  EXPECT_TRUE(FileExists(module + "libssl-1_1.dll"));
  EXPECT_TRUE(s->FWorker);
  EXPECT_EQ(s->FCacheDir, WithDelim("/c"));  // the last Init's settings
  EXPECT_TRUE(s->FStatusPending);
  EXPECT_EQ(host.CallbackRefs(), 1u);  // queued Inits held the callback only while they waited
}

// After the last release inside a call, a reference taken again keeps the service, and a call
// made meanwhile is carried out once the release has been dealt with.
TEST(CallOrder, CallAfterAReleaseInsideACallIsCarriedOutWhenTheServiceStays) {
  TTestHost host(false);
  auto* s = new TVarnikon;
  s->AddRef();
  Init(s, "not json", &host);
  {
    TVarnikon::TBusyGuard busy(s);
    EXPECT_EQ(s->Release(), 0u);
    s->AddRef();
    Call(s, &TVarnikon::ChangePassword, R"({"OfficeName":"Nowe","BaseURL":"127.0.0.1:9"})");
    EXPECT_EQ(s->FOfficeName, "");  // waits
  }
  EXPECT_EQ(s->FOfficeName, "Nowe");
  s->Release();
}

// An answer handler that fails (its texts find no memory) still ends in a callback, and the first
// answer's route waits for a later answer; the host's own exception is not reported a second time.
TEST(Handlers, HandlerThatFailsStillEndsInACallback) {
  TTestHost host(false);
  TService s;
  Init(s.S, "not json", &host);
  s->FStatusPending = true;
  TThreadData big;
  big.SetResponse(R"({"error":0,"errorstr":")" + std::string(2 << 20, 'x') + R"(","id":"1"})");
  big.FOnDone = TThreadDataMethod::Bind<&TVarnikon::CheckLoginDone>(s.S);
  {
    // No block of a megabyte or more for this thread, the host thread, while it takes the answer.
    vk::test::TThreadAllocationLimit limit(1 << 20);
    HandOver(s.S, &big, false, [&] { return !host.Calls.empty(); });
  }
  ASSERT_EQ(host.Calls.size(), 1u);
  ExpectRequestFailed(host.Calls[0], std::string(HandlerFailedText) + "std::bad_alloc");
  EXPECT_TRUE(s->FStatusPending);

  TThreadData ok;
  ok.SetResponse(R"({"error":0,"errorstr":"wynik poprawny","id":"7"})");
  ok.FOnDone = TThreadDataMethod::Bind<&TVarnikon::CheckLoginDone>(s.S);
  host.OnCall = [](const vk::test::TCall&) { throw std::runtime_error("host failed"); };
  HandOver(s.S, &ok, false, [&] { return host.Calls.size() >= 2; });
  EXPECT_FALSE(PumpUntil([&] { return host.Calls.size() > 2; }, 200));
  ASSERT_EQ(host.Calls.size(), 2u);
  EXPECT_EQ(host.Calls[1].Name, "OnInitialized");
}

// A document that was stored is not reported as a failed store when the host raises out of its
// OnDocumentReceived: the host has had that callback, and nothing more comes for the run.
TEST(Handlers, HostThatRaisesAfterADocumentIsNotToldOfAStoreFailure) {
  const std::string cache = vk::test::MakeTempFolder("svcraise") + "/";
  TTestHost host(false);
  TService s;
  Init(s.S, R"({"BaseURL":"127.0.0.1:9","CacheDir":")" + cache + "\"}", &host);
  TThreadData d;
  d.SetResponse(R"({"error":0,"errorstr":"wynik poprawny","id":"5","plik":"YWJj","plik_nazwa":"5.png",)"
                R"("__InternalData__":{"Lista":[{"id":"5","nazwa":"K"}],"ResultCount":1}})");
  d.FOnDone = TThreadDataMethod::Bind<&TVarnikon::DocumentDone>(s.S);
  host.OnCall = [](const vk::test::TCall& Call) {
    if (Call.Name == "OnDocumentReceived") throw std::runtime_error("host failed");
  };
  // The hand-over returns once the handler has.
  HandOver(s.S, &d, false, [&] { return !host.Calls.empty(); });
  ASSERT_EQ(host.Calls.size(), 1u);
  EXPECT_EQ(host.Calls[0].Name, "OnDocumentReceived");
  EXPECT_EQ(ParseJson(host.Calls[0].Json)->I("error"), 0);
  EXPECT_EQ(ReadFileBytes(cache + "5.png"), "abc");
  vk::test::RemoveFolder(cache);
}

}  // namespace

namespace {

// A worker step that fails while a request is started reaches the host through OnRequestFailed,
// during the call that handed the request over; the first answer's route waits for a later one.
TEST(Worker, StartThatFailsReachesTheHostAsOnRequestFailed) {
  TTestHost host(false);
  TService s;
  Init(s.S, "not json", &host);
  ASSERT_TRUE(s->FWorker);
  s->FStatusPending = true;
  // Set before the hand-over below, which orders it before the worker reads it.
  s->FWorker->FStepProbe = [](TWorkerStep Step) {
    if (Step == TWorkerStep::SendStream) throw std::runtime_error("injected");
  };
  Call(s.S, &TVarnikon::CheckLogin, "");
  ASSERT_EQ(host.Calls.size(), 1u);
  ExpectRequestFailed(host.Calls[0], std::string(StartFailedText) + "injected");
  EXPECT_TRUE(s->FStatusPending);
}

}  // namespace
