// Faults on the worker's own side and hostile servers: every record ends (completed through the
// failure route or freed) and the next one starts. Scripted TLS servers on loopback; no stack.
#include <gtest/gtest.h>

#include <atomic>

#include "AllocationLimit.h"
#include "ScriptServer.h"
#include "SslHttpCli.h"
#include "WorkerTestSupport.h"

using namespace workertest;
using httpstest::TScriptServer;
using httpstest::TServerConn;

namespace {

class WorkerFaults : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    UseSystemSsl();
    LoadSsl();  // for the servers' side of TLS
    Certs = new httpstest::TTestCerts();
    Certs->Trust();
  }
  static void TearDownTestSuite() {
    delete Certs;
    UnloadSsl();
  }
  // The worker appends "/" to a record's base address.
  static std::string Base(const TScriptServer& S) { return "https://localhost:" + std::to_string(S.Port()) + "/t"; }
  static inline httpstest::TTestCerts* Certs = nullptr;
};

// Answers "pong" to every request of every connection.
TScriptServer::TScript Pong() {
  return [](TServerConn& c) {
    std::string head, body;
    if (!c.AcceptTls()) return;
    while (c.ReadRequest(head, body))
      if (!c.Write("HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\npong")) return;
  };
}

// What the failure route wrote: error -1 and its text.
void ExpectFailure(const TOutcome& O, const std::string& Tag, const std::string& Text) {
  EXPECT_EQ(O.Kind, "fail");
  EXPECT_EQ(O.Tag, Tag);
  const ISuperObject r = ParseJson(O.Response);
  ASSERT_TRUE(r && r->IsObject()) << O.Response;
  EXPECT_EQ(r->I("error"), -1);
  EXPECT_EQ(r->S("errorstr"), Text);
}

// A step of the worker that raises while a record is started or its answer taken ends that record
// through the failure route, with a text naming the step's kind; the next record is answered.
TEST_F(WorkerFaults, StepThatRaisesEndsTheRecordThroughTheFailureRoute) {
  TScriptServer server(Certs, Pong());
  const struct {
    TWorkerStep Step;
    std::string_view Text;
  } cases[] = {{TWorkerStep::RequestText, StartFailedText},
               {TWorkerStep::SendStream, StartFailedText},
               {TWorkerStep::PostStart, StartFailedText},
               {TWorkerStep::Answer, AnswerFailedText}};
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.Step));
    TOwner owner;
    TWorkerPtr w = StartWorker(owner);
    std::atomic<bool> armed{true};
    w->FStepProbe = [&armed, step = c.Step](TWorkerStep Step) {
      if (Step == step && armed.exchange(false)) throw std::runtime_error("injected");
    };
    w->Enqueue(NewRecord(Base(server), "a"));
    w->Enqueue(NewRecord(Base(server), "b"));
    auto out = owner.WaitFor(2);
    ASSERT_EQ(out.size(), 2u);
    ExpectFailure(out[0], "a", std::string(c.Text) + "injected");
    EXPECT_EQ(out[1].Kind + out[1].Tag + out[1].Response, "responsebpong");
  }
}

// The same for a real allocation failure: a request text too large for the memory left.
TEST_F(WorkerFaults, RequestTextWithoutMemoryEndsTheRecord) {
  TScriptServer server(Certs, Pong());
  TOwner owner;
  TWorkerPtr w = StartWorker(owner);
  // No block of a megabyte or more for the worker thread while the first record is started.
  std::atomic<int> starts{0};
  w->FStepProbe = [&starts](TWorkerStep Step) {
    if (Step == TWorkerStep::RequestText) vk::test::SetThreadAllocationLimit(starts++ == 0 ? 1 << 20 : 0);
  };
  TThreadData* big = NewRecord(Base(server), "a");
  big->FRequest->SetS("plik", std::string(2 << 20, 'x'));
  w->Enqueue(big);
  w->Enqueue(NewRecord(Base(server), "b"));
  auto out = owner.WaitFor(2);
  ASSERT_EQ(out.size(), 2u);
  ExpectFailure(out[0], "a", std::string(StartFailedText) + "std::bad_alloc");
  EXPECT_EQ(out[1].Kind + out[1].Tag + out[1].Response, "responsebpong");
}

// An answer method that raises before handing the answer on: the record takes the failure route.
TEST_F(WorkerFaults, AnswerMethodThatRaisesSendsTheRecordOnTheFailureRoute) {
  TScriptServer server(Certs, Pong());
  TOwner owner;
  owner.Hook = [](THTTPThread*, TThreadData* Data) {
    if (Data->FRequest->S("tag") == "a" && Data->FResponse == "pong") throw std::runtime_error("handler failed");
  };
  TWorkerPtr w = StartWorker(owner);
  w->Enqueue(NewRecord(Base(server), "a"));
  w->Enqueue(NewRecord(Base(server), "b"));
  auto out = owner.WaitFor(3);
  ASSERT_EQ(out.size(), 3u);
  EXPECT_EQ(out[0].Kind + out[0].Tag + out[0].Response, "responseapong");
  ExpectFailure(out[1], "a", std::string(AnswerFailedText) + "handler failed");
  EXPECT_EQ(out[2].Kind + out[2].Tag + out[2].Response, "responsebpong");
}

// Servers and proxies whose answer never ends or trickles: each record reaches its owner through
// the failure route after its five attempts, with the limit's error number, and the next record
// is answered.
TEST_F(WorkerFaults, EndlessOrTricklingAnswersEndInTheFailureRoute) {
  TScriptServer good(Certs, Pong());
  for (auto& c : httpstest::HostileAnswers()) {
    SCOPED_TRACE(c.Name);
    TScriptServer server(c.ViaProxy ? nullptr : Certs, c.Script);
    TOwner owner;
    TWorkerPtr w = StartWorker(owner);
    if (c.SmallLimits) {
      // Set before the first hand-over, which orders these writes before the worker reads them.
      w->FHttp->MaxAnswerBytes = httpstest::SmallMaxAnswerBytes;
      w->FHttp->LowSpeedBytes = httpstest::SmallLowSpeedBytes;
      w->FHttp->LowSpeedTimeMs = httpstest::SmallLowSpeedTimeMs;
    }
    TThreadData* hostile = NewRecord(c.ViaProxy ? "https://localhost:1/t" : Base(server), "a");
    if (c.ViaProxy) {
      hostile->FProxyHost = "127.0.0.1";
      hostile->FProxyPort = std::to_string(server.Port());
    }
    w->Enqueue(hostile);
    w->Enqueue(NewRecord(Base(good), "b"));
    auto out = owner.WaitFor(2, 120000);
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0].Kind + out[0].Tag, "faila");
    EXPECT_EQ(out[0].Response, "{\"error\":-1,\"errorstr\":\"Network error " + std::to_string(c.Error) + "\"}");
    EXPECT_EQ(server.Connections(), THTTPThread::MaxAttempts);
    EXPECT_EQ(out[1].Kind + out[1].Tag + out[1].Response, "responsebpong");
  }
}

}  // namespace
