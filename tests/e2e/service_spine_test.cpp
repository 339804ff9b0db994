// The service's initialisation, login check, office registration and password change against the
// real web-service package on the local hosting stack, directly and through each kind of proxy;
// and the service's road for answers that are no JSON, for other statuses, and for a release or
// clean-up made inside a callback.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "HttpErrors.h"
#include "StackEnv.h"
#include "SuperObject.h"
#include "TestHost.h"

namespace {

using vk::stack::StackEnv;
using vk::test::TTestHost;
using vk::test::NewThreads;
using vk::test::ThreadIds;

StackEnv* gStack = nullptr;
std::string gTempRoot;
std::string gDataRoot;

class TStackEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    gTempRoot = vk::test::MakeTempFolder("svce2e");
    gDataRoot = vk::test::UseDataRoot(gTempRoot);
    gStack = new StackEnv(StackEnv::load());
    gStack->trustTestCa();
  }
  void TearDown() override {
    delete gStack;
    vk::test::ReleaseDataRoot(gDataRoot, gTempRoot);
  }
};
const auto* const gEnv = ::testing::AddGlobalTestEnvironment(new TStackEnvironment);

const std::string WrongPassword = "Podano błędne hasło.";
const std::string NameTaken = "Ta nazwa już jest zajęta. Zmień nazwę biura księgowego.";
const std::string WrongOldPassword = "Niepoprawne stare hasło.";
const std::string BadAnswer = "Serwer zwrócił odpowiedź, która nie jest obiektem JSON.";

std::string DefaultCache() { return vk::test::ModuleFolderOf(gDataRoot) + "CacheDir" + PathDelim; }

// The test script's base address (without "https://"), answering as ?mode= says.
std::string Answers(const std::string& Query) {
  return "localhost:" + gStack->get("VK_HTTPS_PORT") + "/t/service_answers.php?" + Query;
}

struct TSettings {
  ISuperObject O = SO();
  TSettings& S(const char* Name, const std::string& Value) {
    O->SetS(Name, Value);
    return *this;
  }
  TSettings& I(const char* Name, int64_t Value) {
    O->SetI(Name, Value);
    return *this;
  }
  TSettings& B(const char* Name, bool Value) {
    O->SetB(Name, Value);
    return *this;
  }
  std::string Text() const { return JsonText(O); }
};

TSettings Office(const std::string& Name, const std::string& Password, const std::string& Base) {
  TSettings s;
  s.S("OfficeName", Name).S("OfficePassword", Password).S("BaseURL", Base);
  return s;
}

ISuperObject Json(const vk::test::TCall& Call) {
  ISuperObject o = ParseJson(Call.Json);
  EXPECT_TRUE(o && o->IsObject()) << Call.Json;
  return o ? o : SO();
}

// Waits for the next callback and returns it.
vk::test::TCall Next(TTestHost& Host) {
  const size_t n = Host.Calls.size();
  EXPECT_TRUE(Host.WaitForCalls(n + 1)) << "no callback";
  return Host.Calls.size() > n ? Host.Calls[n] : vk::test::TCall{"none", "{}"};
}

class Spine : public ::testing::Test {
 protected:
  std::string NewOffice(const std::string& Password, long long* Id = nullptr) {
    const std::string name = StackEnv::uniqueName("office");
    const long long id = gStack->addOffice(name, Password);
    if (Id) *Id = id;
    return name;
  }
  static std::string Upper(std::string S) {
    for (char& c : S) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return S;
  }
};

TEST_F(Spine, LoginCheckAndRegistrationRoutes) {
  long long id = 0, otherId = 0;
  const std::string name = NewOffice("haslo", &id);
  const std::string other = NewOffice("haslo", &otherId);
  TTestHost host;
  host.Init(Office(name, "haslo", gStack->base()).S("CacheDir", "/tmp/vk-cache").S("ArchiveDir", "/tmp/vk-archive").Text());
  auto c = Next(host);
  EXPECT_EQ(c.Name, "OnInitialized");
  ISuperObject r = Json(c);
  EXPECT_EQ(r->I("error"), 0);
  EXPECT_EQ(r->S("errorstr"), "wynik poprawny");
  EXPECT_TRUE(r->O("id")->IsString());  // "id" as the web service wrote it
  EXPECT_EQ(r->S("id"), std::to_string(id));
  EXPECT_EQ(r->S("CacheDir"), vk::test::AsReportedFolder("/tmp/vk-cache"));
  EXPECT_EQ(r->S("ArchiveDir"), vk::test::AsReportedFolder("/tmp/vk-archive"));

  host.Call(&IVarnikonService::CheckLogin, "");
  c = Next(host);
  EXPECT_EQ(c.Name, "OnLoginChecked");
  EXPECT_EQ(c.Json, R"({"error":0,"errorstr":"wynik poprawny","id":")" + std::to_string(id) + R"("})");

  // Another office's name is checked with the stored password; the stored name stays.
  host.Call(&IVarnikonService::CheckLogin, R"({"ksiegowa":")" + other + R"(","__InternalData__":{"a":1}})");
  c = Next(host);
  EXPECT_EQ(c.Name, "OnLoginChecked");
  EXPECT_EQ(Json(c)->S("id"), std::to_string(otherId));
  EXPECT_FALSE(Json(c)->Has("__InternalData__"));
  host.Call(&IVarnikonService::CheckLogin, "not json");
  EXPECT_EQ(Json(Next(host))->S("id"), std::to_string(id));

  // The name is taken (by this very office).
  host.Call(&IVarnikonService::RegisterOffice, "{");
  c = Next(host);
  EXPECT_EQ(c.Name, "OnOfficeRegistered");
  r = Json(c);
  EXPECT_EQ(r->I("error"), -5);
  EXPECT_EQ(r->S("errorstr"), NameTaken);
  EXPECT_FALSE(r->Has("CacheDir"));
}

TEST_F(Spine, WrongPasswordAtInit) {
  const std::string name = NewOffice("dobre");
  TTestHost host;
  host.Init(Office(name, "zle", gStack->base()).Text());
  auto c = Next(host);
  EXPECT_EQ(c.Name, "OnInitialized");
  ISuperObject r = Json(c);
  EXPECT_EQ(r->I("error"), -5);
  EXPECT_EQ(r->S("errorstr"), WrongPassword);
  EXPECT_EQ(r->S("id"), "0");
  EXPECT_EQ(r->S("CacheDir"), DefaultCache());
  EXPECT_FALSE(r->Has("ArchiveDir"));
}

TEST_F(Spine, CreateOfficeRegistersAtInit) {
  const std::string name = StackEnv::uniqueName("newoffice");
  TTestHost host;
  host.Init(Office(name, "pw", gStack->base()).B("CreateOffice", true).Text());
  auto c = Next(host);
  EXPECT_EQ(c.Name, "OnInitialized");
  ISuperObject r = Json(c);
  EXPECT_EQ(r->I("error"), 0);
  EXPECT_NE(r->I("id"), 0);
  EXPECT_EQ(r->S("CacheDir"), DefaultCache());
  EXPECT_EQ(gStack->scalar("SELECT nazwa FROM trbn_osoby WHERE id = " + std::to_string(r->I("id"))), Upper(name));

  // The office exists now: it can log in, and a second registration of the name is refused.
  host.Call(&IVarnikonService::CheckLogin, "");
  EXPECT_EQ(Next(host).Name, "OnLoginChecked");

  TTestHost second;
  second.Init(Office(name, "pw", gStack->base()).B("CreateOffice", true).Text());
  c = Next(second);
  EXPECT_EQ(c.Name, "OnInitialized");
  r = Json(c);
  EXPECT_EQ(r->I("error"), -5);
  EXPECT_EQ(r->S("errorstr"), NameTaken);
  EXPECT_EQ(r->S("CacheDir"), DefaultCache());
  second.Call(&IVarnikonService::RegisterOffice, "");
  c = Next(second);
  EXPECT_EQ(c.Name, "OnOfficeRegistered");
  EXPECT_FALSE(Json(c)->Has("CacheDir"));
}

TEST_F(Spine, RequestAddressAndEnvelope) {
  for (const std::string slash : {"", "/"}) {
    TTestHost host;
    host.Init(Office("Biuro", "tajne", Answers("mode=echo&k=" + slash)).Text());
    auto c = Next(host);
    ASSERT_EQ(c.Name, "OnInitialized");
    ISuperObject r = Json(c);
    // "https://", the text, one "/" unless it had one, and the request's own "/".
    EXPECT_EQ(r->S("uri"), "/t/service_answers.php?mode=echo&k=//");
    EXPECT_EQ(JsonText(r->O("body")), R"({"funkcja":"ksieg_ping","ksiegowa":"Biuro","color":"tajne","color_nazwa":"tajne"})");
  }

  TTestHost host;
  host.Init(Office("Biuro", "tajne", Answers("mode=echo&k=")).Text());
  Next(host);
  host.Call(&IVarnikonService::CheckLogin, R"({"ksiegowa":"Inne","__InternalData__":{"x":1}})");
  auto c = Next(host);
  EXPECT_EQ(JsonText(Json(c)->O("body")), R"({"funkcja":"ksieg_ping","ksiegowa":"Inne","color":"tajne","color_nazwa":"tajne"})");
  EXPECT_FALSE(Json(c)->Has("__InternalData__"));
  host.Call(&IVarnikonService::RegisterOffice, "{malformed");
  c = Next(host);
  EXPECT_EQ(c.Name, "OnOfficeRegistered");
  EXPECT_EQ(JsonText(Json(c)->O("body")), R"({"funkcja":"ksieg_insert","ksiegowa":"Biuro","color":"tajne","color_nazwa":"tajne"})");

  // The password change stores the base address as given: no "/" is appended.
  host.Call(&IVarnikonService::ChangePassword,
            R"({"OfficeName":"Nowe","OfficePassword":"nowe","BaseURL":")" + Answers("mode=echo&k=") + R"("})");
  c = Next(host);
  EXPECT_EQ(c.Name, "OnPasswordChanged");
  ISuperObject r = Json(c);
  EXPECT_EQ(r->S("uri"), "/t/service_answers.php?mode=echo&k=/");
  EXPECT_EQ(JsonText(r->O("body")),
            R"({"funkcja":"ksieg_update","ksiegowa":"Nowe","color_nazwa":"tajne","new_color_nazwa":"nowe","new_active":true})");
  // Later requests carry the new name and the password of the last Init, at the new address.
  host.Call(&IVarnikonService::CheckLogin, "");
  r = Json(Next(host));
  EXPECT_EQ(r->S("uri"), "/t/service_answers.php?mode=echo&k=/");
  EXPECT_EQ(JsonText(r->O("body")), R"({"funkcja":"ksieg_ping","ksiegowa":"Nowe","color":"tajne","color_nazwa":"tajne"})");
  // Without "OfficeName" the name becomes empty; a final "/" gives two.
  host.Call(&IVarnikonService::ChangePassword, R"({"OfficePassword":"x","BaseURL":")" + Answers("mode=echo&k=/") + R"("})");
  r = Json(Next(host));
  EXPECT_EQ(r->S("uri"), "/t/service_answers.php?mode=echo&k=//");
  EXPECT_EQ(r->O("body")->S("ksiegowa"), "");
  // A malformed argument changes nothing and sends nothing.
  host.Call(&IVarnikonService::ChangePassword, "]");
  host.Call(&IVarnikonService::CheckLogin, "");
  c = Next(host);
  EXPECT_EQ(c.Name, "OnLoginChecked");
  EXPECT_EQ(Json(c)->S("uri"), "/t/service_answers.php?mode=echo&k=//");
  EXPECT_EQ(host.Calls.size(), 7u);
}

TEST_F(Spine, NoRecordRule) {
  struct TCase {
    const char* Id;  // ?id= of the test script
    int64_t Error;
    const char* IdJson;  // "id" as the host receives it, "" when absent
  };
  const TCase cases[] = {{"0", -5, R"("0")"}, {"null", -5, "null"}, {"none", -5, ""}, {"12", 0, R"("12")"}};
  for (const auto& c : cases) {
    TTestHost host;
    host.Init(Office("A", "p", Answers(std::string("mode=echo&id=") + c.Id + "&k=")).Text());
    ISuperObject r = Json(Next(host));
    EXPECT_EQ(r->I("error"), c.Error) << c.Id;
    EXPECT_EQ(r->S("errorstr"), c.Error ? WrongPassword : "wynik poprawny") << c.Id;
    EXPECT_EQ(r->Has("id") ? JsonText(r->O("id")) : std::string(), std::string(c.IdJson) == "null" ? "null" : c.IdJson)
        << c.Id;
    host.Call(&IVarnikonService::RegisterOffice, "");
    r = Json(Next(host));
    EXPECT_EQ(r->S("errorstr"), c.Error ? NameTaken : "wynik poprawny") << c.Id;
    host.Call(&IVarnikonService::ChangePassword, R"({"OfficeName":"A","BaseURL":")" + Answers(std::string("mode=echo&id=") + c.Id + "&k=") + R"("})");
    r = Json(Next(host));
    EXPECT_EQ(r->S("errorstr"), c.Error ? WrongOldPassword : "wynik poprawny") << c.Id;
  }
}

// A 200 whose body is not a JSON object reaches the operation's own callback as error -6.
TEST_F(Spine, AnswersThatAreNoJsonObject) {
  for (const char* mode : {"notjson", "empty", "array"}) {
    TTestHost host;
    const std::string base = Answers(std::string("mode=") + mode + "&k=");
    host.Init(Office("A", "p", base).S("ArchiveDir", "/tmp/a").Text());
    auto c = Next(host);
    EXPECT_EQ(c.Name, "OnInitialized") << mode;
    const std::string expected = R"({"error":-6,"errorstr":"Serwer zwr\u00f3ci\u0142 odpowied\u017a, kt\u00f3ra nie jest obiektem JSON.")";
    ISuperObject r = Json(c);
    EXPECT_EQ(r->Members().size(), 4u) << c.Json;
    EXPECT_EQ(r->I("error"), -6);
    EXPECT_EQ(r->S("CacheDir"), DefaultCache());
    EXPECT_EQ(r->S("ArchiveDir"), vk::test::AsReportedFolder("/tmp/a"));
    EXPECT_EQ(Json(c)->S("errorstr"), BadAnswer);
    host.Call(&IVarnikonService::CheckLogin, "");
    c = Next(host);
    EXPECT_EQ(c.Name, "OnLoginChecked");
    EXPECT_EQ(c.Json, expected + "}");
    host.Call(&IVarnikonService::RegisterOffice, "");
    c = Next(host);
    EXPECT_EQ(c.Name, "OnOfficeRegistered");
    EXPECT_EQ(c.Json, expected + "}");
    host.Call(&IVarnikonService::ChangePassword, R"({"OfficeName":"A","BaseURL":")" + base + R"("})");
    c = Next(host);
    EXPECT_EQ(c.Name, "OnPasswordChanged");
    EXPECT_EQ(c.Json, expected + "}");
    // The document list is passed on as received: the body unchanged, an empty one as the empty text.
    host.Call(&IVarnikonService::ListDocuments, R"({"__InternalData__":{"k":1}})");
    c = Next(host);
    EXPECT_EQ(c.Name, "OnDocumentList");
    const std::map<std::string, std::string> received = {
        {"notjson", "<html><body>Hosting: zapraszamy wkr\xc3\xb3tce</body></html>"}, {"empty", ""}, {"array", "[1,2,3]"}};
    EXPECT_EQ(c.Json, received.at(mode));
    EXPECT_EQ(c.Null, c.Json.empty());
  }
}

// An answer announcing more than the answer-size limit ends each attempt; after the fifth the
// host gets OnRequestFailed with that error number, and the next request is answered.
TEST_F(Spine, AnswerAboveTheSizeLimitReachesTheHostAsOnRequestFailed) {
  TTestHost host;
  host.Init(Office("A", "p", Answers("mode=huge&k=")).Text());
  auto c = Next(host);
  EXPECT_EQ(c.Name, "OnRequestFailed");
  EXPECT_EQ(c.Json, R"({"error":-1,"errorstr":"Network error )" + std::to_string(httpErrTooLarge) + R"("})");
  host.Call(&IVarnikonService::ChangePassword, R"({"OfficeName":"A","BaseURL":")" + Answers("mode=echo&k=") + R"("})");
  c = Next(host);
  EXPECT_EQ(c.Name, "OnPasswordChanged");
  EXPECT_EQ(Json(c)->I("error"), 0) << c.Json;
}

TEST_F(Spine, OtherStatusesReachTheOperationsCallback) {
  TTestHost host;
  host.Init(Office("A", "p", Answers("mode=status&code=500&k=")).Text());
  auto c = Next(host);
  EXPECT_EQ(c.Name, "OnInitialized");
  ISuperObject r = Json(c);
  EXPECT_EQ(r->I("error"), -2);
  EXPECT_EQ(r->S("errorstr"), "https error code = 500");
  EXPECT_EQ(r->S("CacheDir"), DefaultCache());
  host.Call(&IVarnikonService::ChangePassword, R"({"OfficeName":"A","BaseURL":")" + Answers("mode=status&code=404&k=") + R"("})");
  c = Next(host);
  EXPECT_EQ(c.Name, "OnPasswordChanged");
  EXPECT_EQ(c.Json, R"({"error":-2,"errorstr":"https error code = 404"})");
}

TEST_F(Spine, ThroughEachKindOfProxy) {
  long long id = 0;
  const std::string name = NewOffice("przez", &id);
  struct TProxy {
    const char* PortKey;
    int Auth;
  };
  const TProxy proxies[] = {
      {"VK_PROXY_OPEN_PORT", 0}, {"VK_PROXY_BASIC_PORT", 1}, {"VK_PROXY_NTLM_PORT", 2}, {"VK_PROXY_DIGEST_PORT", 3}};
  for (const auto& p : proxies) {
    TTestHost host;
    host.Init(Office(name, "przez", gStack->base())
                  .S("ProxyHost", "127.0.0.1")
                  .S("ProxyPort", gStack->get(p.PortKey))
                  .I("ProxyAuth", p.Auth)
                  .S("ProxyUsername", gStack->get("VK_PROXY_USER"))
                  .S("ProxyPassword", gStack->get("VK_PROXY_PASS"))
                  .Text());
    auto c = Next(host);
    EXPECT_EQ(c.Name, "OnInitialized") << p.PortKey << " " << c.Json;
    EXPECT_EQ(Json(c)->S("id"), std::to_string(id)) << p.PortKey;
    host.Call(&IVarnikonService::CheckLogin, "");
    EXPECT_EQ(Next(host).Name, "OnLoginChecked") << p.PortKey;
  }
}

TEST_F(Spine, PasswordChange) {
  const std::string name = NewOffice("stare");
  TTestHost host;
  host.Init(Office(name, "stare", gStack->base()).Text());
  // A change made before the first answer leaves that answer's route as it was.
  const std::string change = R"({"OfficeName":")" + name + R"(","OfficePassword":"nowe","BaseURL":")" + gStack->base() + R"("})";
  host.Call(&IVarnikonService::ChangePassword, change);
  ASSERT_TRUE(host.WaitForCalls(2));
  EXPECT_EQ(host.Names(), (std::vector<std::string>{"OnInitialized", "OnPasswordChanged"}));
  EXPECT_EQ(Json(host.Calls[0])->I("error"), 0);
  EXPECT_EQ(host.Calls[1].Json, R"({"error":0,"errorstr":"wynik poprawny","id":"1"})");

  // The service keeps sending the password of the last Init, which is no longer valid.
  host.Call(&IVarnikonService::CheckLogin, "");
  auto c = Next(host);
  EXPECT_EQ(c.Name, "OnLoginChecked");
  EXPECT_EQ(Json(c)->S("errorstr"), WrongPassword);
  host.Call(&IVarnikonService::ChangePassword, change);
  c = Next(host);
  EXPECT_EQ(c.Name, "OnPasswordChanged");
  EXPECT_EQ(c.Json, R"({"error":-5,"errorstr":"Niepoprawne stare has\u0142o.","id":"0"})");

  host.Init(Office(name, "nowe", gStack->base()).Text());
  c = Next(host);
  EXPECT_EQ(c.Name, "OnInitialized");
  EXPECT_EQ(Json(c)->I("error"), 0);
  // The same password again changes no record of an active office.
  host.Call(&IVarnikonService::ChangePassword, change);
  c = Next(host);
  EXPECT_EQ(Json(c)->I("error"), -5);
  EXPECT_EQ(Json(c)->S("errorstr"), WrongOldPassword);
}

TEST_F(Spine, MalformedSettingsAndTwoInitsInQuickSuccession) {
  const std::string name = NewOffice("p");
  TTestHost host;
  host.Init(Office(name, "p", gStack->base()).Text());
  EXPECT_EQ(Next(host).Name, "OnInitialized");
  // Not JSON: no callback, the previous settings stay, and the status stays consumed.
  host.Init("{\"OfficeName\":");
  host.Call(&IVarnikonService::CheckLogin, "");
  auto c = Next(host);
  EXPECT_EQ(c.Name, "OnLoginChecked");
  EXPECT_EQ(Json(c)->I("error"), 0);

  // Both first requests are answered after the second Init: the first answer handled takes
  // OnInitialized, the other goes to OnLoginChecked.
  host.Init(Office(name, "p", gStack->base()).Text());
  host.Init(Office(name, "p", gStack->base()).Text());
  ASSERT_TRUE(host.WaitForCalls(4));
  EXPECT_EQ(host.Calls[2].Name, "OnInitialized");
  EXPECT_TRUE(Json(host.Calls[2])->Has("CacheDir"));
  EXPECT_EQ(host.Calls[3].Name, "OnLoginChecked");
  EXPECT_FALSE(Json(host.Calls[3])->Has("CacheDir"));
}

TEST_F(Spine, ReleaseInsideACallbackIsCarriedOutAfterIt) {
  const std::string name = NewOffice("p");
  const auto threads = ThreadIds();
  TTestHost host;
  host.Init(Office(name, "p", gStack->base()).Text());
  host.Call(&IVarnikonService::CheckLogin, "");
  host.Call(&IVarnikonService::CheckLogin, "");
  host.OnCall = [&](const vk::test::TCall&) { host.ReleaseService(); };
  ASSERT_TRUE(host.WaitForCalls(1));
  // The service goes once its hand-over is over: the worker thread ends, the callback is released,
  // and the queued requests bring nothing more.
  ASSERT_TRUE(host.WaitFor([&] { return NewThreads(threads) == 0 && host.CallbackRefs() == 0; }));
  EXPECT_EQ(host.Calls.size(), 1u);
  EXPECT_EQ(host.Calls[0].Name, "OnInitialized");
}

TEST_F(Spine, CleanupInsideACallbackIsCarriedOutAfterIt) {
  const std::string name = NewOffice("p");
  const auto threads = ThreadIds();
  TTestHost host;
  host.Init(Office(name, "p", gStack->base()).Text());
  host.Call(&IVarnikonService::CheckLogin, "");
  bool cleaned = false;
  host.OnCall = [&](const vk::test::TCall&) {
    if (!cleaned) {
      cleaned = true;
      host.Service->Cleanup();
      // Still inside the callback: nothing has been stopped yet.
      EXPECT_GT(NewThreads(threads), 0u);
    }
  };
  ASSERT_TRUE(host.WaitForCalls(1));
  ASSERT_TRUE(host.WaitFor([&] { return NewThreads(threads) == 0; }));
  EXPECT_EQ(host.Calls.size(), 1u);
  // The service stays usable: the next Init prepares everything again.
  host.OnCall = nullptr;
  host.Init(Office(name, "p", gStack->base()).Text());
  auto c = Next(host);
  EXPECT_EQ(c.Name, "OnInitialized");
  EXPECT_EQ(Json(c)->I("error"), 0);
}

}  // namespace
