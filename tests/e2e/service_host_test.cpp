// varnikon-host, the command-line host, against the local hosting stack.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "StackEnv.h"
#include "TestHost.h"

namespace {

using vk::stack::StackEnv;

// What one run of the host left behind: its exit status and its output cut into lines. Status
// starts at -1, which none of the tests here expects.
struct TRun {
  int Status = -1;
  std::vector<std::string> Lines;
};

// Runs the host from the test executable's folder with Args after the program path, then splits
// the captured output. "a\r\nb" gives "a" and "b"; a final line end adds no empty entry, while a
// blank line in between is kept and counts in Lines.size().
TRun RunHost(const std::vector<std::string>& Args) {
  std::vector<std::string> argv{JoinPath(vk::testsys::ExecutableFolder(), vk::testsys::HostFileName)};
  argv.insert(argv.end(), Args.begin(), Args.end());
  const vk::testsys::TRunResult r = vk::testsys::RunProgram(argv);
  TRun run;
  run.Status = r.Status;
  const std::string& out = r.Out;
  size_t pos = 0;
  while (pos < out.size()) {
    const size_t nl = out.find('\n', pos);
    std::string line = out.substr(pos, nl == std::string::npos ? std::string::npos : nl - pos);
    if (!line.empty() && line.back() == '\r') line.pop_back();  // a Windows line end
    run.Lines.push_back(std::move(line));
    // The last line may lack a line end. Adding 1 to npos would wrap to 0 and start the loop over,
    // so that case moves to the end instead.
    pos = nl == std::string::npos ? out.size() : nl + 1;
  }
  return run;
}

class Host : public ::testing::Test {
 protected:
  void SetUp() override {
    Root = vk::test::MakeTempFolder("svchost");
    DataRoot = vk::test::UseDataRoot(Root);
    Stack.trustTestCa();
  }
  void TearDown() override { vk::test::ReleaseDataRoot(DataRoot, Root); }
  StackEnv Stack = StackEnv::load();
  std::string Root;
  std::string DataRoot;
};

TEST_F(Host, PrintsOneLinePerCallbackInOrder) {
  const std::string name = StackEnv::uniqueName("hostoffice");
  const long long id = Stack.addOffice(name, "pw");
  const std::string settings = R"({"OfficeName":")" + name + R"(","OfficePassword":"pw","BaseURL":")" + Stack.base() + R"("})";
  // Operations and their arguments go in pairs after the plug-in's path. Four pairs are given but
  // three lines expected, as "reserved" brings no callback.
  const TRun run = RunHost({vk::test::TPlugin::Get().Path, "init", settings, "check-login", "{}", "reserved", "x",
                            "change-password", R"({"OfficeName":")" + name + R"(","OfficePassword":"pw","BaseURL":")" + Stack.base() + R"("})"});
  EXPECT_EQ(run.Status, 0);
  ASSERT_EQ(run.Lines.size(), 3u);
  // Only the start is compared, because further members such as "CacheDir" follow "id" in this
  // answer.
  EXPECT_EQ(run.Lines[0].rfind("OnInitialized {\"error\":0,\"errorstr\":\"wynik poprawny\",\"id\":\"" + std::to_string(id) + "\"", 0), 0u)
      << run.Lines[0];
  EXPECT_EQ(run.Lines[1], "OnLoginChecked {\"error\":0,\"errorstr\":\"wynik poprawny\",\"id\":\"" + std::to_string(id) + "\"}");
  // The same password again changes nothing.
  EXPECT_EQ(run.Lines[2], R"(OnPasswordChanged {"error":-5,"errorstr":"Niepoprawne stare has\u0142o.","id":"0"})");
}

TEST_F(Host, UsageAndLoadingErrors) {
  // Status 2 covers a run that cannot start: no arguments, an unknown operation, an operation
  // without its argument, or a plug-in file that does not exist.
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
