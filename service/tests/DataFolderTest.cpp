// The data folder and the TLS library files written into it at Init. Each test has a data folder
// of its own; the settings are not JSON, so that nothing is sent and no TLS library is loaded.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <iterator>

#include "TestHost.h"

namespace {

using vk::test::TTestHost;
using vk::test::NewThreads;
using vk::test::ThreadIds;

std::string ReadAll(const std::string& Path) {
  std::ifstream in(Path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}
void WriteAll(const std::string& Path, const std::string& Bytes) {
  std::ofstream out(Path, std::ios::binary | std::ios::trunc);
  out << Bytes;
}
bool Exists(const std::string& Path) {
  struct stat st {};
  return stat(Path.c_str(), &st) == 0;
}

class DataFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    Root = vk::test::MakeTempFolder("svcdata");
    setenv("PROGRAMDATA", (Root + "/pd").c_str(), 1);
    Folder = Root + "/pd/Varnik/Varnikon/";
    Crypto = Folder + "libcrypto-1_1.dll";
    Ssl = Folder + "libssl-1_1.dll";
  }
  void TearDown() override { vk::test::RemoveFolder(Root); }
  std::string Root, Folder, Crypto, Ssl;
};

TEST_F(DataFolder, FirstInitWritesBothFilesLaterOnesOnlyWhatIsMissing) {
  TTestHost host;
  EXPECT_FALSE(Exists(Folder));
  host.Init("no settings");
  ASSERT_TRUE(Exists(Crypto));
  ASSERT_TRUE(Exists(Ssl));
  EXPECT_EQ(ReadAll(Crypto), ReadAll("/usr/lib/x86_64-linux-gnu/libcrypto.so.3"));
  EXPECT_EQ(ReadAll(Ssl), ReadAll("/usr/lib/x86_64-linux-gnu/libssl.so.3"));

  WriteAll(Crypto, "altered");
  host.Init("no settings");
  EXPECT_EQ(ReadAll(Crypto), "altered");  // an existing file is used whatever its content

  ASSERT_EQ(std::remove(Ssl.c_str()), 0);
  host.Init("no settings");
  EXPECT_EQ(ReadAll(Ssl), ReadAll("/usr/lib/x86_64-linux-gnu/libssl.so.3"));
  EXPECT_EQ(ReadAll(Crypto), "altered");
  EXPECT_TRUE(host.Calls.empty());
}

TEST_F(DataFolder, RemovedFolderIsCreatedAgain) {
  TTestHost host;
  host.Init("x");
  ASSERT_TRUE(Exists(Crypto));
  vk::test::RemoveFolder(Root);
  ASSERT_FALSE(Exists(Root));
  host.Init("x");
  EXPECT_TRUE(Exists(Crypto));
  EXPECT_TRUE(Exists(Ssl));
}

TEST_F(DataFolder, FolderThatCannotBeMadeFailsInitWithAnException) {
  // A file where a folder of the path should be.
  WriteAll(Root + "/pd", "in the way");
  const auto threads = ThreadIds();
  TTestHost host;
  try {
    host.Init(R"({"BaseURL":"127.0.0.1:9"})");
    FAIL() << "Init did not throw";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find("Cannot create file \"" + Crypto + "\""), std::string::npos) << e.what();
  }
  // That Init went no further: no callback kept, no worker, no request.
  EXPECT_EQ(host.CallbackRefs(), 0u);
  EXPECT_EQ(NewThreads(threads), 0u);
  host.Call(&IVarnikonService::CheckLogin, "{}");
  EXPECT_EQ(NewThreads(threads), 0u);

  // Once the way is clear the next Init works.
  ASSERT_EQ(std::remove((Root + "/pd").c_str()), 0);
  host.Init("x");
  EXPECT_TRUE(Exists(Crypto));
  EXPECT_EQ(host.CallbackRefs(), 1u);
}

}  // namespace
