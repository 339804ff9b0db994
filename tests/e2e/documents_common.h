// Shared pieces of the document tests: a private data folder for the process, an office with one
// client per test, documents with fixed upload times, the host's calls read as JSON, and file checks.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "StackEnv.h"
#include "SuperObject.h"
#include "TestHost.h"

namespace vk::docs {

namespace fs = std::filesystem;
using vk::stack::StackEnv;
using vk::test::TCall;
using vk::test::TTestHost;

inline const StackEnv& Stack() {
  static const StackEnv env = StackEnv::load();
  return env;
}

// Once per process: a private data folder and the stack's CA as the only trusted root.
class TProcessEnv : public ::testing::Environment {
 public:
  void SetUp() override {
    FTempFolder = vk::test::MakeTempFolder("docs-data");
    FDataFolder = vk::test::UseDataRoot(FTempFolder);
    Stack().trustTestCa();
  }
  void TearDown() override { vk::test::ReleaseDataRoot(FDataFolder, FTempFolder); }

 private:
  std::string FTempFolder;
  std::string FDataFolder;
};

inline ISuperObject Json(const std::string& Text) {
  ISuperObject v = ParseJson(Text);
  return v ? v : SONull();
}

// True when Text is a JSON value equal to Expected (members in any order).
inline ::testing::AssertionResult SameJson(const std::string& Text, const std::string& Expected) {
  ISuperObject a = ParseJson(Text);
  ISuperObject b = ParseJson(Expected);
  if (!b) return ::testing::AssertionFailure() << "expected text is no JSON: " << Expected;
  if (a && a->Equals(*b)) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "\n  got:      " << Text << "\n  expected: " << JsonText(b);
}

inline std::string ReadFile(const std::string& Path) {
  std::ifstream in(Path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

inline void WriteFile(const std::string& Path, const std::string& Bytes) {
  std::ofstream out(Path, std::ios::binary | std::ios::trunc);
  out << Bytes;
}

// Every entry below Folder, as paths relative to it, sorted.
inline std::vector<std::string> Tree(const std::string& Folder) {
  std::vector<std::string> out;
  std::error_code ec;
  if (!fs::exists(Folder, ec)) return out;
  for (auto it = fs::recursive_directory_iterator(Folder, ec); it != fs::recursive_directory_iterator(); ++it)
    out.push_back(fs::relative(it->path(), Folder).generic_string());  // "/" on every system
  std::sort(out.begin(), out.end());
  return out;
}

// Some bytes that differ per document.
inline std::string Content(long long Seed, std::size_t Size) {
  std::string s(Size, '\0');
  uint32_t x = static_cast<uint32_t>(Seed) * 2654435761u + 12345u;
  for (auto& c : s) {
    x = x * 1103515245u + 12345u;
    c = static_cast<char>(x >> 16);
  }
  return s;
}

// One test's world: an office with a client, a folder of its own (cache, archive), and a host.
class TDocumentsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Folder = vk::test::MakeTempFolder("docs");
    Cache = vk::test::AsReportedFolder(Folder + "/cache");
    OfficeName = StackEnv::uniqueName("dof");
    OfficePassword = "pw-" + OfficeName;
    OfficeId = Stack().addOffice(OfficeName, OfficePassword);
    ClientName = StackEnv::uniqueName("dcl");
    ClientId = Stack().addClient(OfficeId, ClientName, "client-pw");
    for (auto& c : ClientName) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  }
  void TearDown() override { vk::test::RemoveFolder(Folder); }

  // A document of the test's client; the n-th one of the test is uploaded n seconds after the
  // previous, so that listings keep the order of creation.
  long long AddDocument(const std::string& Bytes) {
    ++FUploads;
    char when[32];
    std::snprintf(when, sizeof when, "2020-01-01 00:%02d:%02d", FUploads / 60, FUploads % 60);
    return Stack().addDocument(ClientId, Bytes, std::nullopt, std::string_view(when));
  }

  std::string CacheFile(long long Id) const { return Cache + std::to_string(Id) + ".png"; }

  // Settings for Init; Base is the text of "BaseURL" (the stack's service unless given); the
  // members of Extra are added or replace those made here.
  std::string Settings(const std::string& Base = std::string(), const ISuperObject& Extra = nullptr) const {
    ISuperObject s = SO();
    s->SetS("OfficeName", OfficeName);
    s->SetS("OfficePassword", OfficePassword);
    s->SetS("BaseURL", Base.empty() ? Stack().base() : Base);
    s->SetS("CacheDir", Folder + "/cache");
    if (Extra)
      for (const auto& m : Extra->Members()) s->SetO(m.first, m.second);
    return JsonText(s);
  }

  // The rules script in front of the service, with Query as its rules.
  static std::string RulesBase(const std::string& Query) {
    return "localhost:" + Stack().get("VK_HTTPS_PORT") + "/t/documents_rules.php?" + Query;
  }

  // Init and its answer; the recorded calls are cleared afterwards.
  void Start(TTestHost& Host, const std::string& SettingsText) {
    Host.Init(SettingsText);
    ASSERT_TRUE(Host.WaitForCalls(1));
    ASSERT_EQ(Host.Calls[0].Name, "OnInitialized") << Host.Calls[0].Json;
    ASSERT_EQ(Json(Host.Calls[0].Json)->I("error"), 0) << Host.Calls[0].Json;
    Host.Calls.clear();
  }

  static std::size_t Count(const TTestHost& Host, const std::string& Name) {
    std::size_t n = 0;
    for (const auto& c : Host.Calls) n += c.Name == Name;
    return n;
  }

  // Pumps until N runs have ended (OnListingFinished with "Finish", or OnRequestFailed).
  static bool WaitForRunEnds(TTestHost& Host, std::size_t N = 1, int TimeoutMs = 30000) {
    return Host.WaitFor(
        [&] {
          std::size_t ends = 0;
          for (const auto& c : Host.Calls)
            ends += c.Name == "OnRequestFailed" || (c.Name == "OnListingFinished" && Json(c.Json)->B("Finish"));
          return ends >= N;
        },
        TimeoutMs);
  }

  // Every callback still under way has arrived: the worker runs requests in order, so once the
  // answer of a later listing is in, nothing of the earlier ones is left.
  static void Drain(TTestHost& Host) {
    const std::size_t before = Count(Host, "OnDocumentList");
    Host.Call(&IVarnikonService::ListDocuments, R"({"Count":1})");
    ASSERT_TRUE(Host.WaitFor([&] { return Count(Host, "OnDocumentList") > before; }));
    Host.Calls.pop_back();
  }

  bool Fetched(long long Id) const {
    return Stack().scalar("SELECT first_get_time IS NOT NULL FROM trbn_documents WHERE id=" + std::to_string(Id)) == "1";
  }
  bool Deleted(long long Id) const {
    return Stack().scalar("SELECT delete_time IS NOT NULL FROM trbn_documents WHERE id=" + std::to_string(Id)) == "1";
  }
  bool Stored(long long Id) const { return fs::exists(Stack().documentPath(Id)); }

  // The listing row of a document as the web service writes it.
  ISuperObject Row(long long Id) const {
    auto rows = Stack().query("SELECT DATE_FORMAT(load_time,'%Y-%m-%d %H:%i:%s') FROM trbn_documents WHERE id=" +
                              std::to_string(Id));
    ISuperObject r = SO();
    r->SetS("id", std::to_string(Id));
    r->SetS("load_time", rows.at(0).at(0).value_or(""));
    r->SetNull("first_get_time");
    r->SetNull("delete_time");
    r->SetNull("description");
    r->SetS("nazwa", ClientName);
    return r;
  }

  std::string Folder;
  std::string Cache;
  std::string OfficeName;
  std::string OfficePassword;
  long long OfficeId = 0;
  std::string ClientName;
  long long ClientId = 0;

 private:
  int FUploads = 0;
};

}  // namespace vk::docs
