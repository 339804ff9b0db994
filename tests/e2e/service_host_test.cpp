// varnikon-host, the command-line host, against the local hosting stack.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "StackEnv.h"
#include "TestHost.h"

namespace {

using vk::stack::StackEnv;

struct TRun {
  int Status = -1;
  std::vector<std::string> Lines;
};

std::string Quote(const std::string& S) {
  std::string q = "'";
  for (char c : S) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

TRun RunHost(const std::vector<std::string>& Args) {
  const std::string dir = vk::test::TPlugin::Get().Path.substr(0, vk::test::TPlugin::Get().Path.rfind('/'));
  std::string cmd = Quote(dir + "/varnikon-host");
  for (const auto& a : Args) {
    // Two appends: GCC 12's -Wrestrict misreads " " + std::string at -O2.
    cmd += ' ';
    cmd += Quote(a);
  }
  cmd += " 2>/dev/null";
  TRun run;
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return run;
  std::string out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  const int st = pclose(p);
  run.Status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  size_t pos = 0;
  while (pos < out.size()) {
    const size_t nl = out.find('\n', pos);
    run.Lines.push_back(out.substr(pos, nl == std::string::npos ? std::string::npos : nl - pos));
    pos = nl == std::string::npos ? out.size() : nl + 1;
  }
  return run;
}

class Host : public ::testing::Test {
 protected:
  void SetUp() override {
    Root = vk::test::MakeTempFolder("svchost");
    setenv("PROGRAMDATA", Root.c_str(), 1);
    Stack.trustTestCa();
  }
  void TearDown() override { vk::test::RemoveFolder(Root); }
  StackEnv Stack = StackEnv::load();
  std::string Root;
};

TEST_F(Host, PrintsOneLinePerCallbackInOrder) {
  const std::string name = StackEnv::uniqueName("hostoffice");
  const long long id = Stack.addOffice(name, "pw");
  const std::string settings = R"({"OfficeName":")" + name + R"(","OfficePassword":"pw","BaseURL":")" + Stack.base() + R"("})";
  const TRun run = RunHost({vk::test::TPlugin::Get().Path, "init", settings, "check-login", "{}", "reserved", "x",
                            "change-password", R"({"OfficeName":")" + name + R"(","OfficePassword":"pw","BaseURL":")" + Stack.base() + R"("})"});
  EXPECT_EQ(run.Status, 0);
  ASSERT_EQ(run.Lines.size(), 3u);
  EXPECT_EQ(run.Lines[0].rfind("OnInitialized {\"error\":0,\"errorstr\":\"wynik poprawny\",\"id\":\"" + std::to_string(id) + "\"", 0), 0u)
      << run.Lines[0];
  EXPECT_EQ(run.Lines[1], "OnLoginChecked {\"error\":0,\"errorstr\":\"wynik poprawny\",\"id\":\"" + std::to_string(id) + "\"}");
  // The same password again changes nothing.
  EXPECT_EQ(run.Lines[2], R"(OnPasswordChanged {"error":-5,"errorstr":"Niepoprawne stare has\u0142o.","id":"0"})");
}

TEST_F(Host, UsageAndLoadingErrors) {
  EXPECT_EQ(RunHost({}).Status, 2);
  EXPECT_EQ(RunHost({vk::test::TPlugin::Get().Path, "no-such-op", "{}"}).Status, 2);
  EXPECT_EQ(RunHost({vk::test::TPlugin::Get().Path, "init"}).Status, 2);
  EXPECT_EQ(RunHost({Root + "/missing.so", "init", "{}"}).Status, 2);
}

TEST_F(Host, TimeOutWhenNoAnswerComes) {
  // Settings that are not JSON send nothing, so no answer can come.
  const TRun run = RunHost({"--timeout", "300", vk::test::TPlugin::Get().Path, "init", "not json"});
  EXPECT_EQ(run.Status, 1);
  EXPECT_TRUE(run.Lines.empty());
}

}  // namespace
