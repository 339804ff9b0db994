// The plug-in as a host sees it: loaded by path, reached only through CreateInstance and the two
// interfaces.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

#include "LoopbackSockets.h"
#include "TestHost.h"

namespace {

using vk::test::PumpUntil;
using vk::test::TPlugin;
using vk::test::TTestHost;
using vk::test::NewThreads;
using vk::test::ThreadIds;
using vk::testnet::TLoopbackSocket;

std::string gRoot, gDataRoot;

class TDataFolderEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    gRoot = vk::test::MakeTempFolder("svciface");
    gDataRoot = vk::test::UseDataRoot(gRoot);
  }
  void TearDown() override { vk::test::ReleaseDataRoot(gDataRoot, gRoot); }
};
const auto* const gEnv = ::testing::AddGlobalTestEnvironment(new TDataFolderEnvironment);

// A TCP port on 127.0.0.1 that accepts connections and never answers, so that a request stays in
// flight.
class TSilentServer {
 public:
  TSilentServer() : FListen(TLoopbackSocket::Listen(Port)) {
    FThread = std::thread([this] {
      while (!FStop) {
        TLoopbackSocket s = FListen.Accept(50);  // a short wait, so that the stop is seen soon
        if (!s.Valid()) continue;
        std::lock_guard<std::mutex> g(FLock);
        FAccepted.push_back(std::move(s));
        Connections.fetch_add(1);
      }
    });
  }
  ~TSilentServer() {
    FStop = true;
    FThread.join();
  }
  uint16_t Port = 0;
  std::atomic<int> Connections{0};

 private:
  TLoopbackSocket FListen;
  std::atomic<bool> FStop{false};
  std::thread FThread;
  std::mutex FLock;
  std::vector<TLoopbackSocket> FAccepted;
};

// A stand-in for a reference that a variable held before CreateInstance.
struct TFakeService final : IVarnikonService {
  int Released = 0;
  HRESULT VK_STDCALL QueryInterface(const GUID&, void**) override { return VK_E_NOINTERFACE; }
  ULONG VK_STDCALL AddRef() override { return 2; }
  ULONG VK_STDCALL Release() override { return static_cast<uint32_t>(++Released); }
  void VK_STDCALL RegisterOffice(VkText) override {}
  void VK_STDCALL ChangePassword(VkText) override {}
  void VK_STDCALL Init(VkText, IVarnikonCallback*) override {}
  void VK_STDCALL CheckLogin(VkText) override {}
  void VK_STDCALL FetchNewDocuments(VkText) override {}
  void VK_STDCALL ListDocuments(VkText) override {}
  void VK_STDCALL Reserved(VkText) override {}
  void VK_STDCALL MarkBooked(VkText) override {}
  void VK_STDCALL Cleanup() override {}
  void VK_STDCALL ExtractServerPackage(VkText) override {}
};

TEST(CreateInstance, NullAddressAndAnOccupiedVariable) {
  const auto threads = ThreadIds();
  TPlugin::Get().CreateInstance(nullptr);  // nothing comes into being
  EXPECT_EQ(NewThreads(threads), 0u);

  TFakeService old;
  IVarnikonService* var = &old;
  TPlugin::Get().CreateInstance(&var);
  ASSERT_NE(var, nullptr);
  EXPECT_NE(var, static_cast<IVarnikonService*>(&old));
  EXPECT_EQ(old.Released, 0);  // overwritten, neither used nor released
  EXPECT_EQ(var->AddRef(), 2u);  // the host held the only reference
  EXPECT_EQ(var->Release(), 1u);
  EXPECT_EQ(var->Release(), 0u);
  EXPECT_EQ(NewThreads(threads), 0u);  // no window, no thread before a request
}

TEST(CreateInstance, EveryCallMakesAServiceOfItsOwn) {
  IVarnikonService* a = nullptr;
  IVarnikonService* b = nullptr;
  TPlugin::Get().CreateInstance(&a);
  TPlugin::Get().CreateInstance(&b);
  ASSERT_TRUE(a && b);
  EXPECT_NE(a, b);
  EXPECT_EQ(a->Release(), 0u);
  EXPECT_EQ(b->Release(), 0u);
}

TEST(IUnknown, OneCountThroughBothInterfaces) {
  TTestHost host;
  IVarnikonService* s = host.Service;
  void* unknown = nullptr;
  ASSERT_EQ(s->QueryInterface(IID_IUnknown, &unknown), VK_S_OK);
  ASSERT_NE(unknown, nullptr);
  auto* u = static_cast<IUnknown*>(unknown);
  EXPECT_EQ(u->AddRef(), 3u);
  EXPECT_EQ(s->AddRef(), 4u);
  EXPECT_EQ(u->Release(), 3u);
  EXPECT_EQ(s->Release(), 2u);
  void* again = nullptr;
  ASSERT_EQ(u->QueryInterface(IID_IVarnikonService, &again), VK_S_OK);
  EXPECT_EQ(again, static_cast<void*>(s));
  EXPECT_EQ(static_cast<IVarnikonService*>(again)->Release(), 2u);
  EXPECT_EQ(u->Release(), 1u);
}

TEST(IUnknown, OtherInterfacesAreRefused) {
  TTestHost host;
  const GUID other = {0x12345678, 0x1234, 0x5678, {1, 2, 3, 4, 5, 6, 7, 8}};
  for (const GUID* iid : {&IID_IVarnikonCallback, &other}) {
    void* obj = reinterpret_cast<void*>(1);
    EXPECT_EQ(host.Service->QueryInterface(*iid, &obj), VK_E_NOINTERFACE);
    EXPECT_EQ(obj, nullptr);
  }
  EXPECT_EQ(host.Service->AddRef(), 2u);  // nothing was added by the refusals
  host.Service->Release();
}

TEST(Service, ReservedAndRequestsBeforeInitDoNothing) {
  const auto threads = ThreadIds();
  TTestHost host;
  host.Call(&IVarnikonService::Reserved, "not json at all");
  host.Call(&IVarnikonService::Reserved, R"({"funkcja":"x"})");
  host.Call(&IVarnikonService::CheckLogin, R"({"ksiegowa":"A"})");
  host.Call(&IVarnikonService::RegisterOffice, "");
  host.Call(&IVarnikonService::ChangePassword, R"({"OfficeName":"A","OfficePassword":"b","BaseURL":"c"})");
  host.Call(&IVarnikonService::FetchNewDocuments, "{}");
  host.Call(&IVarnikonService::ListDocuments, "{}");
  host.Call(&IVarnikonService::MarkBooked, R"({"file_id":1})");
  EXPECT_TRUE(host.Calls.empty());
  EXPECT_EQ(NewThreads(threads), 0u);  // no worker was started, so nothing can have been sent
}

TEST(Service, DestructionDropsQueuedAndInFlightRequests) {
  TSilentServer server;
  const auto threads = ThreadIds();
  TTestHost host;
  host.Init(R"({"OfficeName":"A","OfficePassword":"p","BaseURL":"127.0.0.1:)" + std::to_string(server.Port) + R"(/vk"})");
  EXPECT_GT(NewThreads(threads), 0u);
  EXPECT_EQ(host.CallbackRefs(), 1u);
  // The first request is in flight once its connection has been accepted; two more queue behind.
  ASSERT_TRUE(PumpUntil([&] { return server.Connections.load() >= 1; }));
  host.Call(&IVarnikonService::CheckLogin, "{}");
  host.Call(&IVarnikonService::RegisterOffice, "{}");
  host.ReleaseService();
  // The worker thread has been joined when the release returns, and nothing was called back. A
  // joined thread may stay listed in /proc for a moment, so its entry is waited for.
  EXPECT_TRUE(PumpUntil([&] { return NewThreads(threads) == 0; }));
  EXPECT_EQ(host.CallbackRefs(), 0u);
  EXPECT_TRUE(host.Calls.empty());
  EXPECT_EQ(server.Connections.load(), 1);
}

TEST(Service, InitReplacesAndReleasesTheCallback) {
  TSilentServer server;
  TTestHost first(false);
  TTestHost host;
  const std::string settings = R"({"BaseURL":"127.0.0.1:)" + std::to_string(server.Port) + R"("})";
  host.Service->Init(TInterfaceText::FromUtf8(settings).Get(), &first);
  EXPECT_EQ(first.CallbackRefs(), 1u);
  host.Init(settings);
  EXPECT_EQ(first.CallbackRefs(), 0u);
  EXPECT_EQ(host.CallbackRefs(), 1u);
  host.Init(settings, false);  // a null callback: results are dropped
  EXPECT_EQ(host.CallbackRefs(), 0u);
  host.ReleaseService();
  EXPECT_TRUE(first.Calls.empty());
}

}  // namespace
