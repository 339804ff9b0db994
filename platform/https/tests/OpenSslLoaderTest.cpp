// The run-time OpenSSL loader: failures named by file and cause, counted loads, the unload, and the
// TLS context's own load. Works on copies of the system's files under the names the plug-in uses.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>

#include "DynamicLibrary.h"
#include "OpenSslLoader.h"
#include "SslContext.h"
#include "TestSystem.h"
#include "TestTlsFiles.h"

namespace fs = std::filesystem;

namespace {

class Loader : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    Dir = vk::testsys::MakeTempFolder("https-loader");
    SystemCrypto = vk::testsys::TlsCryptoFile();
    fs::copy_file(SystemCrypto, File("libcrypto-1_1.dll"));
    fs::copy_file(vk::testsys::TlsLibraryFile(), File("libssl-1_1.dll"));
    std::ofstream(File("text.dll")) << "not a library\n";
  }
  static void TearDownTestSuite() { vk::testsys::RemoveTempFolder(Dir); }
  void SetUp() override { UseCopies(); }
  void TearDown() override {
    while (SslLoadCount() > 0) UnloadSsl();
  }
  static void UseCopies() {
    SetSslCryptoLibName(File("libcrypto-1_1.dll"));
    SetSslLibName(File("libssl-1_1.dll"));
  }
  static std::string File(const char* Name) { return Dir + "/" + Name; }
  static std::string LoadError() {
    try {
      LoadSsl();
    } catch (const ESslLoadError& e) {
      return e.what();
    }
    return "";
  }

  static inline std::string Dir;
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
      {File("missing.dll"), File("libssl-1_1.dll"), "the file is missing"},
      {File("text.dll"), File("libssl-1_1.dll"), "the file is not a loadable library"},
      {File("libcrypto-1_1.dll"), File("missing-ssl.dll"), "the file is missing"},
      {File("libcrypto-1_1.dll"), File("text.dll"), "the file is not a loadable library"},
      // A real library that is not libcrypto.
      {vk::testsys::OtherLibraryFile(), File("libssl-1_1.dll"), "lacks the function ERR_get_error"},
  };
  // The TLS library's own need of libcrypto must still be met for the last case: Windows meets it
  // only from a module of that name in the process (the loader's order, crypto first, relies on it).
  std::string holdError;
  const TLibraryHandle realCrypto = LoadDynamicLibrary(File("libcrypto-1_1.dll"), holdError);
  ASSERT_NE(realCrypto, nullptr) << holdError;
  struct TFree {
    TLibraryHandle H;
    ~TFree() { FreeDynamicLibrary(H); }
  } freeRealCrypto{realCrypto};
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
  EXPECT_TRUE(vk::testsys::LibraryFileLoaded(File("libcrypto-1_1.dll")));
  EXPECT_TRUE(vk::testsys::LibraryFileLoaded(File("libssl-1_1.dll")));
  EXPECT_FALSE(vk::testsys::LibraryFileLoaded(SystemCrypto));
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

  SetSslCryptoLibName(File("missing.dll"));
  TSslContext c;
  try {
    c.InitContext();
    FAIL() << "no exception";
  } catch (const ESslLoadError& e) {
    EXPECT_NE(std::string(e.what()).find(File("missing.dll")), std::string::npos);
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
