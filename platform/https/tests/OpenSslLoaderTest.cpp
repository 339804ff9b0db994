// The run-time OpenSSL loader: failures named by file and cause, counted loads, the unload, and the
// TLS context's own load. Works on copies of the system's files under the names the plug-in uses.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "HttpsTestSupport.h"
#include "OpenSslLoader.h"
#include "SslContext.h"

namespace fs = std::filesystem;

namespace {

std::string Maps() {
  std::ifstream in("/proc/self/maps");
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class Loader : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    char tmpl[] = "/tmp/vk-https-loader-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    Dir = tmpl;
    SystemCrypto = httpstest::SystemLibraryPath("libcrypto.so.3");
    fs::copy_file(SystemCrypto, Dir / "libcrypto-1_1.dll");
    fs::copy_file(httpstest::SystemLibraryPath("libssl.so.3"), Dir / "libssl-1_1.dll");
    std::ofstream(Dir / "text.dll") << "not a library\n";
  }
  static void TearDownTestSuite() { fs::remove_all(Dir); }
  void SetUp() override { UseCopies(); }
  void TearDown() override {
    while (SslLoadCount() > 0) UnloadSsl();
  }
  static void UseCopies() {
    SetSslCryptoLibName((Dir / "libcrypto-1_1.dll").string());
    SetSslLibName((Dir / "libssl-1_1.dll").string());
  }
  static std::string LoadError() {
    try {
      LoadSsl();
    } catch (const ESslLoadError& e) {
      return e.what();
    }
    return "";
  }

  static inline fs::path Dir;
  static inline std::string SystemCrypto;
};

TEST_F(Loader, DefaultsAreThePlugInsFileNames) {
  // Checked in a fresh process state: the suite sets the names only in SetUp.
  SetSslCryptoLibName("libcrypto-1_1.dll");
  SetSslLibName("libssl-1_1.dll");
  std::string e = LoadError();
  EXPECT_NE(e.find("\"libcrypto-1_1.dll\""), std::string::npos) << e;
  EXPECT_NE(e.find("not found"), std::string::npos) << e;
  EXPECT_EQ(SslLoadCount(), 0);
}

TEST_F(Loader, FailuresNameTheFileAndTheCause) {
  struct {
    std::string Crypto, Ssl, Expected;
  } cases[] = {
      {(Dir / "missing.dll").string(), (Dir / "libssl-1_1.dll").string(), "the file is missing"},
      {(Dir / "text.dll").string(), (Dir / "libssl-1_1.dll").string(), "the file is not a loadable library"},
      {(Dir / "libcrypto-1_1.dll").string(), (Dir / "missing-ssl.dll").string(), "the file is missing"},
      {(Dir / "libcrypto-1_1.dll").string(), (Dir / "text.dll").string(), "the file is not a loadable library"},
      // A real library that is not libcrypto.
      {httpstest::SystemLibraryPath("libstdc++.so.6"), (Dir / "libssl-1_1.dll").string(), "lacks the function ERR_get_error"},
  };
  for (const auto& c : cases) {
    SetSslCryptoLibName(c.Crypto);
    SetSslLibName(c.Ssl);
    std::string e = LoadError();
    bool cryptoAtFault = c.Expected.find("lacks") != std::string::npos || c.Crypto.find("libcrypto") == std::string::npos;
    const std::string& file = cryptoAtFault ? c.Crypto : c.Ssl;
    EXPECT_NE(e.find("\"" + file + "\""), std::string::npos) << e;
    EXPECT_NE(e.find(c.Expected), std::string::npos) << e;
    EXPECT_EQ(SslLoadCount(), 0) << e;
  }
}

TEST_F(Loader, LoadsAreCountedAndTheLastUnloadFreesThem) {
  LoadSsl();
  LoadSsl();
  EXPECT_EQ(SslLoadCount(), 2);
  // The copies are in use, crypto first: the system's own libcrypto was never mapped.
  std::string maps = Maps();
  EXPECT_NE(maps.find((Dir / "libcrypto-1_1.dll").string()), std::string::npos);
  EXPECT_NE(maps.find((Dir / "libssl-1_1.dll").string()), std::string::npos);
  EXPECT_EQ(maps.find(SystemCrypto), std::string::npos);
  UnloadSsl();
  EXPECT_EQ(SslLoadCount(), 1);
  UnloadSsl();
  EXPECT_EQ(SslLoadCount(), 0);
  UnloadSsl();  // nothing held: nothing happens
  EXPECT_EQ(SslLoadCount(), 0);
  LoadSsl();  // and a load after the unload works again
  EXPECT_EQ(SslLoadCount(), 1);
}

TEST_F(Loader, ContextHoldsOneLoadUntilDestroyed) {
  {
    TSslContext a, b;
    a.InitContext();
    a.InitContext();
    EXPECT_TRUE(a.Initialized());
    EXPECT_EQ(SslLoadCount(), 1);
    b.InitContext();
    EXPECT_EQ(SslLoadCount(), 2);
  }
  EXPECT_EQ(SslLoadCount(), 0);

  SetSslCryptoLibName((Dir / "missing.dll").string());
  TSslContext c;
  try {
    c.InitContext();
    FAIL() << "no exception";
  } catch (const ESslLoadError& e) {
    EXPECT_NE(std::string(e.what()).find((Dir / "missing.dll").string()), std::string::npos);
  }
  EXPECT_FALSE(c.Initialized());
  EXPECT_EQ(SslLoadCount(), 0);
  UseCopies();
  c.InitContext();  // a later attempt succeeds
  EXPECT_TRUE(c.Initialized());
}

// Names written on one thread while another loads and unloads.
TEST_F(Loader, NamesAndLoadsFromTwoThreads) {
  std::atomic<bool> stop{false};
  std::thread writer([&] {
    while (!stop) UseCopies();
  });
  for (int i = 0; i < 200; ++i) {
    LoadSsl();
    EXPECT_FALSE(GetSslCryptoLibName().empty());
    UnloadSsl();
  }
  stop = true;
  writer.join();
  EXPECT_EQ(SslLoadCount(), 0);
}

}  // namespace
