// Which roots the plug-in trusts for the web service's certificate: the test CA through
// SSL_CERT_FILE; on Windows, where no SSL_CERT_FILE is set, the roots of the system's ROOT store;
// and a certificate from a CA that is trusted nowhere, or for another name, is refused.
#include <gtest/gtest.h>

#include <string>

#include "StackEnv.h"
#include "SuperObject.h"
#include "TestHost.h"

namespace {

using vk::stack::StackEnv;
using vk::test::TTestHost;

class Trust : public ::testing::Test {
 protected:
  void SetUp() override {
    Root = vk::test::MakeTempFolder("trust");
    DataRoot = vk::test::UseDataRoot(Root);
    vk::testsys::UnsetEnv("SSL_CERT_FILE");
    vk::testsys::UnsetEnv("SSL_CERT_DIR");
    Office = StackEnv::uniqueName("trustoffice");
    OfficeId = Stack.addOffice(Office, "pw");
  }
  void TearDown() override {
    vk::testsys::UnsetEnv("SSL_CERT_FILE");
    vk::test::ReleaseDataRoot(DataRoot, Root);
  }

  // The first answer of an Init against the stack's nginx on Port (the key of stack.env).
  vk::test::TCall FirstAnswer(const char* PortKey) {
    TTestHost host;
    host.Init(R"({"OfficeName":")" + Office + R"(","OfficePassword":"pw","BaseURL":"localhost:)" + Stack.get(PortKey) +
              R"(/vk"})");
    EXPECT_TRUE(host.WaitForCalls(1, 120000));
    return host.Calls.empty() ? vk::test::TCall{} : host.Calls[0];
  }
  void ExpectAccepted(const vk::test::TCall& Call) {
    EXPECT_EQ(Call.Name, "OnInitialized") << Call.Json;
    ISuperObject r = ParseJson(Call.Json);
    ASSERT_TRUE(r) << Call.Json;
    EXPECT_EQ(r->I("error"), 0) << Call.Json;
    EXPECT_EQ(r->I("id"), OfficeId);
  }
  void ExpectRefused(const vk::test::TCall& Call) {
    EXPECT_EQ(Call.Name, "OnRequestFailed") << Call.Json;
    ISuperObject r = ParseJson(Call.Json);
    ASSERT_TRUE(r) << Call.Json;
    EXPECT_EQ(r->I("error"), -1) << Call.Json;
  }

  StackEnv Stack = StackEnv::load();
  std::string Root, DataRoot, Office;
  long long OfficeId = 0;
};

TEST_F(Trust, TestCaThroughSslCertFile) {
  vk::testsys::SetEnv("SSL_CERT_FILE", Stack.caFile());
  ExpectAccepted(FirstAnswer("VK_HTTPS_PORT"));
}

TEST_F(Trust, TestCaInTheSystemRootStoreWithoutSslCertFile) {
  const std::shared_ptr<void> root = vk::testsys::TrustRootInSystemStore(Stack.caFile());
  if (!root) GTEST_SKIP() << "no test CA can be put into this system's root store";
  ExpectAccepted(FirstAnswer("VK_HTTPS_PORT"));
}

TEST_F(Trust, UntrustedCaAndWrongNameAreRefused) {
  vk::testsys::SetEnv("SSL_CERT_FILE", Stack.caFile());
  const std::shared_ptr<void> root = vk::testsys::TrustRootInSystemStore(Stack.caFile());
  ExpectRefused(FirstAnswer("VK_HTTPS_UNTRUSTED_PORT"));
  ExpectRefused(FirstAnswer("VK_HTTPS_WRONGNAME_PORT"));
}

}  // namespace
