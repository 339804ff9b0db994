// Clean-up and the web-service package against the local hosting stack: Init after Cleanup, Cleanup
// in the middle of a download run, and the quick start's whole flow on a package that the plug-in
// itself wrote out and that is installed on the stack as an office would install it, through each
// of the stack's two fronts (nginx, Apache httpd).
// Every test gets its own PROGRAMDATA (on Windows: the machine's folder, emptied of "Varnik").
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "CurlRun.h"
#include "StackEnv.h"
#include "ProcessInfo.h"
#include "SuperObject.h"
#include "TestHost.h"

namespace fs = std::filesystem;
using vk::stack::StackEnv;
using vk::test::TTestHost;

namespace {

std::string ReadFile(const std::string& Path) {
  std::ifstream in(Path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

bool Exists(const std::string& Path) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(Path, ec));
}

ISuperObject Json(const std::string& Text) {
  ISuperObject v = ParseJson(Text);
  return v && v->IsObject() ? v : SO();
}

std::string SourceDir() {
  const std::string dir = vk::testsys::GetEnv("VK_SOURCE_DIR");
  return !dir.empty() ? dir : VK_DEFAULT_SOURCE_DIR;
}

std::string Quoted(const std::string& Text) { return JsonText(SOString(Text)); }

// Some document bytes that differ per document and are big enough that a download takes a moment.
std::string DocumentBytes(int Seed, std::size_t Size) {
  std::mt19937 gen(static_cast<unsigned>(Seed));
  std::string bytes = "\x89PNG\r\n\x1a\n";
  while (bytes.size() < Size) bytes += static_cast<char>(gen() & 0xff);
  return bytes;
}

class PackageStackTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Root = vk::test::MakeTempFolder("package-stack");
    fs::create_directories(Root + "/programdata");
    ProgramData = vk::test::UseDataRoot(Root + "/programdata");
    Module = ProgramData + "/Varnik/Varnikon";
    Stack.trustTestCa();
  }
  void TearDown() override {
    vk::testsys::UnsetEnv("PROGRAMDATA");
    vk::test::ReleaseDataRoot(ProgramData, Root + "/programdata");
    vk::test::RemoveFolder(Root);
  }

  // An office with one client and Count documents on the stack's first installation.
  void PutOfficeWithDocuments(const StackEnv& Env, int Count, std::size_t Size) {
    OfficeName = StackEnv::uniqueName("office");
    OfficeId = Env.addOffice(OfficeName, Password);
    AddClientWithDocuments(Env, Count, Size);
  }
  void AddClientWithDocuments(const StackEnv& Env, int Count, std::size_t Size) {
    ClientName = StackEnv::uniqueName("client");
    const long long client = Env.addClient(OfficeId, ClientName, "client pass");
    for (int i = 0; i < Count; ++i) {
      Documents.push_back(DocumentBytes(i + 1, Size));
      DocumentIds.push_back(Env.addDocument(client, Documents.back(), "sample " + std::to_string(i),
                                            "2024-01-0" + std::to_string(i + 1) + " 10:00:00"));
    }
  }

  std::string Settings(const StackEnv& Env, const std::string& Extra = "", const char* BaseKey = "VK_BASE") const {
    return R"({"OfficeName":)" + Quoted(OfficeName) + R"(,"OfficePassword":)" + Quoted(Password) +
           R"(,"BaseURL":)" + Quoted(Env.get(BaseKey)) + Extra + "}";
  }

  // Calls named Name, in order.
  static std::vector<ISuperObject> Named(const TTestHost& Host, const std::string& Name) {
    std::vector<ISuperObject> out;
    for (const auto& c : Host.Calls)
      if (c.Name == Name) out.push_back(Json(c.Json));
    return out;
  }

  // Dispatches messages for a while and reports whether a callback came meanwhile.
  static bool AnyCallbackWithin(TTestHost& Host, int Ms) {
    const std::size_t before = Host.Calls.size();
    Host.WaitFor([&] { return Host.Calls.size() != before; }, Ms);
    return Host.Calls.size() != before;
  }

  const StackEnv Stack = StackEnv::load();
  std::string Root, ProgramData, Module;
  std::string OfficeName, ClientName;
  const std::string Password = "hasło biura";
  long long OfficeId = 0;
  std::vector<std::string> Documents;
  std::vector<long long> DocumentIds;
};

TEST_F(PackageStackTest, InitAfterCleanupWritesTheTlsFilesAgainAndWorks) {
  OfficeName = StackEnv::uniqueName("office");
  OfficeId = Stack.addOffice(OfficeName, Password);
  TTestHost host;
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    host.Calls.clear();
    host.Init(Settings(Stack));
    ASSERT_TRUE(host.WaitForCalls(1));
    ASSERT_EQ(host.Calls[0].Name, "OnInitialized") << host.Calls[0].Json;
    const ISuperObject r = Json(host.Calls[0].Json);
    EXPECT_EQ(r->I("error"), 0) << host.Calls[0].Json;
    EXPECT_EQ(r->I("id"), OfficeId);
    EXPECT_GT(fs::file_size(Module + "/libcrypto-1_1.dll"), 0u);
    EXPECT_GT(fs::file_size(Module + "/libssl-1_1.dll"), 0u);

    host.Service->Cleanup();
    EXPECT_FALSE(Exists(Module));
    EXPECT_EQ(host.Calls.size(), 1u);
  }
}

// Cleanup called by the host between two callbacks of a download run.
TEST_F(PackageStackTest, CleanupDuringADownloadRunEndsItSilently) {
  PutOfficeWithDocuments(Stack, 6, 300000);
  const auto threadsBefore = vk::test::ThreadIds();
  TTestHost host;
  host.Init(Settings(Stack));
  ASSERT_TRUE(host.WaitForCalls(1));
  ASSERT_EQ(host.Calls[0].Name, "OnInitialized") << host.Calls[0].Json;
  EXPECT_EQ(Json(host.Calls[0].Json)->S("CacheDir"), vk::test::ModuleFolderOf(ProgramData) + "CacheDir" + PathDelim);

  host.Call(&IVarnikonService::FetchNewDocuments, "{}");
  ASSERT_TRUE(host.WaitFor([&] { return !Named(host, "OnDocumentReceived").empty(); }));
  ASSERT_EQ(Json(host.Calls.back().Json)->I("error"), 0) << host.Calls.back().Json;
  const std::string firstCached = Module + "/CacheDir/" + std::to_string(DocumentIds[0]) + ".png";
  EXPECT_EQ(ReadFile(firstCached), Documents[0]);
  const std::size_t calls = host.Calls.size();

  host.Service->Cleanup();
  // The worker has ended and the default cache folder went with the data folder.
  // A just-joined thread can stay listed in /proc for a moment.
  EXPECT_TRUE(host.WaitFor([&] { return vk::test::NewThreads(threadsBefore) == 0; }));
  EXPECT_FALSE(Exists(Module));
  EXPECT_FALSE(AnyCallbackWithin(host, 500));
  EXPECT_EQ(host.Calls.size(), calls);
}

// Cleanup called from inside the host's OnDocumentReceived: carried out once the callback has
// returned, and nothing of the run is reported after it.
TEST_F(PackageStackTest, CleanupInsideACallbackOfTheRunWaitsForItThenEndsTheRun) {
  PutOfficeWithDocuments(Stack, 6, 300000);
  TTestHost host;
  host.Init(Settings(Stack));
  ASSERT_TRUE(host.WaitForCalls(1));
  ASSERT_EQ(host.Calls[0].Name, "OnInitialized") << host.Calls[0].Json;

  bool moduleThereDuringCallback = false;
  host.OnCall = [&](const vk::test::TCall& Call) {
    if (Call.Name != "OnDocumentReceived") return;
    host.Service->Cleanup();
    moduleThereDuringCallback = Exists(Module + "/CacheDir");
  };
  host.Call(&IVarnikonService::FetchNewDocuments, "{}");
  ASSERT_TRUE(host.WaitFor([&] { return !Exists(Module); }));
  EXPECT_TRUE(moduleThereDuringCallback);
  EXPECT_FALSE(AnyCallbackWithin(host, 500));
  ASSERT_EQ(host.Names(), (std::vector<std::string>{"OnInitialized", "OnDocumentReceived"}));
}

// Cleanup then Init, and a login check after them, inside one answer callback: carried out in
// that order once the callback has returned. The service ends initialised with its TLS files
// written anew, and both answers follow.
TEST_F(PackageStackTest, CleanupThenInitInsideOneCallbackTakeEffectInThatOrder) {
  OfficeName = StackEnv::uniqueName("office");
  OfficeId = Stack.addOffice(OfficeName, Password);
  TTestHost host;
  bool first = true;
  host.OnCall = [&](const vk::test::TCall& Call) {
    if (Call.Name != "OnInitialized" || !first) return;
    first = false;
    host.Service->Cleanup();
    host.Init(Settings(Stack));
    host.Call(&IVarnikonService::CheckLogin, "");
    // Nothing of it yet: the folder is still the first Init's.
    EXPECT_TRUE(Exists(Module + "/libssl-1_1.dll"));
  };
  host.Init(Settings(Stack));
  ASSERT_TRUE(host.WaitForCalls(3));
  ASSERT_EQ(host.Names(), (std::vector<std::string>{"OnInitialized", "OnInitialized", "OnLoginChecked"}));
  for (const auto& c : host.Calls) EXPECT_EQ(Json(c.Json)->I("id"), OfficeId) << c.Json;
  EXPECT_EQ(Json(host.Calls[1].Json)->S("CacheDir"), vk::test::ModuleFolderOf(ProgramData) + "CacheDir" + PathDelim);
  EXPECT_GT(fs::file_size(Module + "/libcrypto-1_1.dll"), 0u);
  EXPECT_GT(fs::file_size(Module + "/libssl-1_1.dll"), 0u);
  EXPECT_FALSE(AnyCallbackWithin(host, 300));
}

// A front of the stack: the keys of its base address and URL.
struct TFront {
  const char* Name;
  const char* BaseKey;
  const char* UrlKey;
};

class PackageFrontTest : public PackageStackTest, public ::testing::WithParamInterface<TFront> {};

// The quick start's flow: the package as the plug-in writes it, installed on the stack, answers
// registration, login check, listing, download and booking; meanwhile the downloaded documents
// are not to be had by their address.
TEST_P(PackageFrontTest, PackageWrittenByThePluginServesTheWholeFlow) {
  const TFront& front = GetParam();
  const std::string package = Root + "/package";
  {
    TTestHost writer;
    writer.Call(&IVarnikonService::ExtractServerPackage, R"({"ExtractCloudPath":)" + Quoted(package) + "}");
  }
  for (const char* name : {"functions.php", "index.php", "settings.inc.php", "varnik_tabrilon.sql"})
    ASSERT_EQ(ReadFile(package + "/" + name), ReadFile(SourceDir() + "/webservice/" + name))
        << name;

  const std::string installName = "pk" + std::to_string(CurrentProcessId()) + "_" + std::to_string(std::random_device{}() % 100000);
  const std::string stackDir = vk::testsys::GetEnv("VK_STACK_DIR");
  const std::string command = "bash '" + SourceDir() + "/tests/stack/stack.sh' install '" +
                              stackDir + "' '" + package + "' " + installName + " >/dev/null";
  ASSERT_EQ(vk::testsys::RunShell(command).Status, 0) << command;
  const StackEnv inst(stackDir + "/install-" + installName + ".env");

  const std::string cache = Root + "/cache";
  const std::string archive = Root + "/archive";
  OfficeName = StackEnv::uniqueName("office");
  TTestHost host;
  host.Init(Settings(inst, R"(,"CreateOffice":true,"CacheDir":)" + Quoted(cache) + R"(,"ArchiveDir":)" + Quoted(archive),
                     front.BaseKey));
  ASSERT_TRUE(host.WaitForCalls(1));
  ASSERT_EQ(host.Calls[0].Name, "OnInitialized") << host.Calls[0].Json;
  {
    const ISuperObject r = Json(host.Calls[0].Json);
    EXPECT_EQ(r->I("error"), 0) << host.Calls[0].Json;
    OfficeId = r->I("id");
    ASSERT_GT(OfficeId, 0) << host.Calls[0].Json;
    EXPECT_EQ(r->S("CacheDir"), vk::test::AsReportedFolder(cache));
    EXPECT_EQ(r->S("ArchiveDir"), vk::test::AsReportedFolder(archive));
  }
  AddClientWithDocuments(inst, 3, 2000);
  const std::string nazwa = inst.scalar("SELECT nazwa FROM trbn_osoby WHERE id = " +
                                        inst.scalar("SELECT osoba_id FROM trbn_documents WHERE id = " +
                                                    std::to_string(DocumentIds[0])));

  host.Call(&IVarnikonService::CheckLogin, "{}");
  ASSERT_TRUE(host.WaitForCalls(2));
  ASSERT_EQ(host.Calls[1].Name, "OnLoginChecked") << host.Calls[1].Json;
  EXPECT_EQ(Json(host.Calls[1].Json)->I("id"), OfficeId);

  host.Call(&IVarnikonService::ListDocuments, "{}");
  ASSERT_TRUE(host.WaitForCalls(3));
  ASSERT_EQ(host.Calls[2].Name, "OnDocumentList") << host.Calls[2].Json;
  {
    const ISuperObject lista = Json(host.Calls[2].Json)->O("lista");
    ASSERT_TRUE(lista && lista->Length() == 3) << host.Calls[2].Json;
    for (std::size_t i = 0; i < 3; ++i) {
      EXPECT_EQ(lista->Item(i)->I("id"), DocumentIds[i]);
      EXPECT_EQ(lista->Item(i)->S("nazwa"), nazwa);
    }
  }

  host.Call(&IVarnikonService::FetchNewDocuments, "{}");
  ASSERT_TRUE(host.WaitFor([&] { return !Named(host, "OnListingFinished").empty(); }));
  {
    const auto received = Named(host, "OnDocumentReceived");
    ASSERT_EQ(received.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
      EXPECT_EQ(received[i]->I("error"), 0);
      EXPECT_EQ(received[i]->I("id"), DocumentIds[i]);
      EXPECT_EQ(ReadFile(cache + "/" + std::to_string(DocumentIds[i]) + ".png"), Documents[i]);
    }
    EXPECT_TRUE(Named(host, "OnListingFinished")[0]->B("Finish"));
  }
  for (const std::string& path : {"files/" + std::to_string(DocumentIds[0]) + ".png", std::string("files/")}) {
    const auto r = vk::stack::runCurl(inst.caFile(), {inst.get(front.UrlKey) + path});
    EXPECT_TRUE(r.status == 403 || r.status == 404) << path << ": " << r.status;
    EXPECT_EQ(r.body.find(Documents[0]), std::string::npos) << path;
  }

  for (std::size_t i = 0; i < 3; ++i) {
    const std::string id = std::to_string(DocumentIds[i]);
    const std::size_t before = host.Calls.size();
    host.Call(&IVarnikonService::MarkBooked, R"({"file_id":)" + id + R"(,"nazwa":)" + Quoted(nazwa) + "}");
    ASSERT_TRUE(host.WaitForCalls(before + 1));
    ASSERT_EQ(host.Calls.back().Name, "OnDocumentBooked") << host.Calls.back().Json;
    const ISuperObject r = Json(host.Calls.back().Json);
    EXPECT_EQ(r->I("error"), 0) << host.Calls.back().Json;
    EXPECT_EQ(r->S("archivefile"), JoinPath(JoinPath(archive, nazwa), id + ".png"));
    EXPECT_EQ(ReadFile(archive + "/" + nazwa + "/" + id + ".png"), Documents[i]);
    EXPECT_FALSE(Exists(cache + "/" + id + ".png"));
    EXPECT_FALSE(Exists(inst.documentPath(DocumentIds[i])));
    EXPECT_NE(inst.scalar("SELECT delete_time FROM trbn_documents WHERE id = " + id), "");
  }

  // Everything fetched: a new run finds nothing.
  const std::size_t before = host.Calls.size();
  host.Call(&IVarnikonService::FetchNewDocuments, "{}");
  ASSERT_TRUE(host.WaitForCalls(before + 1));
  EXPECT_EQ(host.Calls.back().Name, "OnListingFinished") << host.Calls.back().Json;
}

INSTANTIATE_TEST_SUITE_P(Fronts, PackageFrontTest,
                         ::testing::Values(TFront{"nginx", "VK_BASE", "VK_URL"},
                                           TFront{"apache", "VK_APACHE_BASE", "VK_APACHE_URL"}),
                         [](const ::testing::TestParamInfo<TFront>& Info) { return std::string(Info.param.Name); });

// Two services in one host process: the Cleanup of one leaves the other's TLS working.
TEST_F(PackageStackTest, CleanupOfOneServiceLeavesAnotherServicesTlsWorking) {
  OfficeName = StackEnv::uniqueName("office");
  OfficeId = Stack.addOffice(OfficeName, Password);
  TTestHost first, second;
  first.Init(Settings(Stack));
  second.Init(Settings(Stack));
  ASSERT_TRUE(first.WaitForCalls(1));
  ASSERT_TRUE(second.WaitForCalls(1));
  ASSERT_EQ(Json(second.Calls[0].Json)->I("id"), OfficeId) << second.Calls[0].Json;

  first.Service->Cleanup();
  second.Call(&IVarnikonService::CheckLogin, "{}");
  ASSERT_TRUE(second.WaitForCalls(2));
  ASSERT_EQ(second.Calls[1].Name, "OnLoginChecked") << second.Calls[1].Json;
  EXPECT_EQ(Json(second.Calls[1].Json)->I("id"), OfficeId) << second.Calls[1].Json;
}

}  // namespace
