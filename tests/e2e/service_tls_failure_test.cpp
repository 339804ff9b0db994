// A TLS library that cannot be loaded: the first request of Init fails in transport before Init
// returns, and the status members and the route to OnInitialized pass to later answers. One test
// per process: a TLS library once loaded stays loaded.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "StackEnv.h"
#include "SuperObject.h"
#include "TestHost.h"

namespace {

using vk::stack::StackEnv;
using vk::test::TTestHost;

void WriteAll(const std::string& Path, const std::string& Bytes) {
  std::ofstream out(Path, std::ios::binary | std::ios::trunc);
  out << Bytes;
}
std::string ReadAll(const std::string& Path) {
  std::ifstream in(Path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(TlsSetUp, FailureAtInitThenTheNextAnswersTakeItsPlace) {
  const std::string temp = vk::test::MakeTempFolder("svctls");
  const std::string root = vk::test::UseDataRoot(temp);
  StackEnv stack = StackEnv::load();
  stack.trustTestCa();
  const std::string folder = vk::test::ModuleFolderOf(root);
  ASSERT_TRUE(ForceDirectories(folder));
  // An existing file is used whatever its content.
  WriteAll(folder + "libssl-1_1.dll", "this is no library");

  const std::string name = StackEnv::uniqueName("tlsoffice");
  ISuperObject settings = SO();
  settings->SetS("OfficeName", name);
  settings->SetS("OfficePassword", "pw");
  settings->SetS("BaseURL", stack.base());
  settings->SetB("CreateOffice", true);
  TTestHost host;
  host.Init(JsonText(settings));
  // Reported during the call, in place of OnInitialized.
  ASSERT_EQ(host.Calls.size(), 1u);
  EXPECT_EQ(host.Calls[0].Name, "OnRequestFailed");
  ISuperObject r = ParseJson(host.Calls[0].Json);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->I("error"), -1);
  EXPECT_NE(r->S("errorstr").find(folder + "libssl-1_1.dll"), std::string::npos) << host.Calls[0].Json;
  EXPECT_FALSE(r->Has("CacheDir"));

  // With a sound file the next request sets TLS up; the login check answer (no such office yet)
  // takes the status members and goes to OnInitialized.
  WriteAll(folder + "libssl-1_1.dll", ReadAll(VK_TLS_LIBRARY_FILE));
  host.Call(&IVarnikonService::CheckLogin, "");
  ASSERT_TRUE(host.WaitForCalls(2));
  EXPECT_EQ(host.Calls[1].Name, "OnInitialized");
  r = ParseJson(host.Calls[1].Json);
  EXPECT_EQ(r->I("error"), -5);
  EXPECT_EQ(r->S("CacheDir"), folder + "CacheDir" + PathDelim);

  // "CreateOffice" is still in force: the registration answer goes to OnInitialized, without the
  // status members that the login check has taken.
  host.Call(&IVarnikonService::RegisterOffice, "");
  ASSERT_TRUE(host.WaitForCalls(3));
  EXPECT_EQ(host.Calls[2].Name, "OnInitialized");
  r = ParseJson(host.Calls[2].Json);
  EXPECT_EQ(r->I("error"), 0);
  EXPECT_NE(r->I("id"), 0);
  EXPECT_FALSE(r->Has("CacheDir"));

  host.Call(&IVarnikonService::RegisterOffice, "");
  ASSERT_TRUE(host.WaitForCalls(4));
  EXPECT_EQ(host.Calls[3].Name, "OnOfficeRegistered");
  EXPECT_EQ(ParseJson(host.Calls[3].Json)->I("error"), -5);

  host.ReleaseService();
  vk::test::ReleaseDataRoot(root, temp);
}

}  // namespace
