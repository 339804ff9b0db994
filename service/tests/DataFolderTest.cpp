// The data folder and the TLS library files written into it at Init. Each test has a data folder
// of its own; the settings are not JSON, so that nothing is sent and no TLS library is loaded.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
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
  std::error_code ec;
  return std::filesystem::exists(Path, ec);
}

class DataFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    Root = vk::test::MakeTempFolder("svcdata");
    ASSERT_TRUE(ForceDirectories(Root + "/pd"));
    DataRoot = vk::test::UseDataRoot(Root + "/pd");
    Folder = vk::test::ModuleFolderOf(DataRoot);
    Crypto = Folder + "libcrypto-1_1.dll";
    Ssl = Folder + "libssl-1_1.dll";
  }
  void TearDown() override { vk::test::ReleaseDataRoot(DataRoot, Root); }
  std::string Root, DataRoot, Folder, Crypto, Ssl;
};

TEST_F(DataFolder, FirstInitWritesBothFilesLaterOnesOnlyWhatIsMissing) {
  TTestHost host;
  EXPECT_FALSE(Exists(Folder));
  host.Init("no settings");
  ASSERT_TRUE(Exists(Crypto));
  ASSERT_TRUE(Exists(Ssl));
  EXPECT_EQ(ReadAll(Crypto), ReadAll(VK_TLS_CRYPTO_FILE));
  EXPECT_EQ(ReadAll(Ssl), ReadAll(VK_TLS_LIBRARY_FILE));

  WriteAll(Crypto, "altered");
  host.Init("no settings");
  EXPECT_EQ(ReadAll(Crypto), "altered");  // an existing file is used whatever its content

  ASSERT_EQ(std::remove(Ssl.c_str()), 0);
  host.Init("no settings");
  EXPECT_EQ(ReadAll(Ssl), ReadAll(VK_TLS_LIBRARY_FILE));
  EXPECT_EQ(ReadAll(Crypto), "altered");
  EXPECT_TRUE(host.Calls.empty());
}

TEST_F(DataFolder, RemovedFolderIsCreatedAgain) {
  TTestHost host;
  host.Init("x");
  ASSERT_TRUE(Exists(Crypto));
  DeleteTree(JoinPath(DataRoot, "Varnik"));
  ASSERT_FALSE(Exists(Folder));
  host.Init("x");
  EXPECT_TRUE(Exists(Crypto));
  EXPECT_TRUE(Exists(Ssl));
}

TEST_F(DataFolder, FolderThatCannotBeMadeFailsInitWithAnException) {
  // A file where a folder of the path should be.
  const std::string blocker = JoinPath(DataRoot, "Varnik");
  WriteAll(blocker, "in the way");
  const auto threads = ThreadIds();
  TTestHost host;
  const std::optional<std::string> error =
      vk::testsys::CatchHostException([&] { host.Init(R"({"BaseURL":"127.0.0.1:9"})"); });
  ASSERT_TRUE(error) << "Init did not throw";
  EXPECT_NE(error->find("Cannot create file \"" + Crypto + "\""), std::string::npos) << *error;
  // That Init went no further: no callback kept, no worker, no request.
  EXPECT_EQ(host.CallbackRefs(), 0u);
  EXPECT_EQ(NewThreads(threads), 0u);
  host.Call(&IVarnikonService::CheckLogin, "{}");
  EXPECT_EQ(NewThreads(threads), 0u);

  // Once the way is clear the next Init works.
  ASSERT_EQ(std::remove(blocker.c_str()), 0);
  host.Init("x");
  EXPECT_TRUE(Exists(Crypto));
  EXPECT_EQ(host.CallbackRefs(), 1u);
}

}  // namespace
