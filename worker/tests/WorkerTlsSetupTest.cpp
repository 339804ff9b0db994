// A TLS context that cannot be set up (the loader points at missing files): every record that the
// worker starts meanwhile fails with error -1 and the loader's message, reported through the
// failure method while its hand-over is still running; once the files are there again the next
// record sets the context up, and that is the last time.
#include <gtest/gtest.h>

#include "StackEnv.h"
#include "WorkerTestSupport.h"

using namespace workertest;
using vk::stack::StackEnv;

namespace {

// Restores the loader's process-wide file names on every way out.
struct TSslNames {
  std::string Crypto = GetSslCryptoLibName(), Ssl = GetSslLibName();
  ~TSslNames() {
    SetSslCryptoLibName(Crypto);
    SetSslLibName(Ssl);
  }
};

TEST(WorkerTlsSetup, FailureIsReportedDuringTheHandOverAndEachRecordTriesAgain) {
  const StackEnv env = StackEnv::load();
  env.trustTestCa();
  const std::string ping = "https://localhost:" + env.get("VK_HTTPS_PORT") + "/t/ping.php?";
  TSslNames restore;
  SetSslCryptoLibName("/nonexistent-vk-dir/libcrypto-missing.so");
  SetSslLibName("/nonexistent-vk-dir/libssl-missing.so");

  TOwner owner;
  TWorkerPtr w = StartWorker(owner);
  // The owner's handler on this thread hands over two more records while a's failure is being
  // handed to it; they queue behind a and each tries the set-up again.
  struct THost {
    std::function<void(TThreadData*)> Run;
    void Handle(TWindowProc*, TWindowMessage& Msg) { Run(reinterpret_cast<TThreadData*>(Msg.WParam)); }
  } host;
  std::vector<std::string> handled;
  host.Run = [&](TThreadData* Data) {
    const std::string tag = Data->FRequest->S("tag");
    handled.push_back(tag);
    if (tag == "a") {
      w->Enqueue(NewRecord(ping, "b"));
      w->Enqueue(NewRecord(ping, "c"));
    }
  };
  TWindowProc hostWindow;
  const uint32_t doneMsg = hostWindow.AddHandler(TMessageHandler::Bind<&THost::Handle>(&host));
  hostWindow.AllocateWindow();
  owner.Hook = [&](THTTPThread*, TThreadData* Data) {
    hostWindow.SendMessage(doneMsg, reinterpret_cast<WPARAM>(Data), 0);
  };

  w->Enqueue(NewRecord(ping, "a"));
  // Everything happened before the hand-over returned: no message loop has run here since.
  auto out = owner.Outcomes();
  ASSERT_EQ(out.size(), 3u);
  EXPECT_EQ(handled, (std::vector<std::string>{"a", "b", "c"}));
  for (const auto& o : out) {
    EXPECT_EQ(o.Kind, "fail");
    EXPECT_EQ(o.ErrorCode, -1);
    EXPECT_NE(o.ErrorText.find("libcrypto-missing.so"), std::string::npos) << o.ErrorText;
    ISuperObject r = ParseJson(o.Response);
    ASSERT_TRUE(r && r->IsObject());
    EXPECT_EQ(r->I("error"), -1);
    EXPECT_EQ(r->S("errorstr"), o.ErrorText);
    EXPECT_EQ(r->Members().size(), 2u);
  }
  EXPECT_EQ(SslLoadCount(), 0);

  // The files are back: the next record sets the context up, the one after uses it.
  UseSystemSsl();
  owner.Hook = nullptr;
  w->Enqueue(NewRecord(ping, "d"));
  w->Enqueue(NewRecord(ping, "e"));
  out = owner.WaitFor(5);
  ASSERT_EQ(out.size(), 5u);
  EXPECT_EQ(out[3].Kind + out[3].Response, "responsepong");
  EXPECT_EQ(out[4].Kind + out[4].Response, "responsepong");
  EXPECT_EQ(SslLoadCount(), 1);
  w.reset();
  EXPECT_EQ(SslLoadCount(), 0);
  hostWindow.ReleaseWindow();
}

TEST(WorkerTlsSetup, RaisingFailureMethodDuringTheHandOverStillFinishesTheRecord) {
  // The record is already the worker's when its failure method raises inside the hand-over: it is
  // freed once, by the worker, and the next record starts (and fails) all the same.
  TSslNames restore;
  SetSslCryptoLibName("/nonexistent-vk-dir/libcrypto-missing.so");
  SetSslLibName("/nonexistent-vk-dir/libssl-missing.so");
  TOwner owner;
  owner.Hook = [](THTTPThread*, TThreadData*) { throw std::runtime_error("failure method raised"); };
  TWorkerPtr w = StartWorker(owner);
  w->Enqueue(NewRecord("https://localhost:1/", "a"));
  w->Enqueue(NewRecord("https://localhost:1/", "b"));
  auto out = owner.Outcomes();
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0].Kind + out[0].Tag, "faila");
  EXPECT_EQ(out[1].Kind + out[1].Tag, "failb");
}

}  // namespace
