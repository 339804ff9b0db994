// The worker against the real nginx of the local hosting stack, and local sockets for transport
// failures.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "MemoryStream.h"
#include "SslHttpCli.h"
#include "StackEnv.h"
#include "WorkerTestSupport.h"

using namespace workertest;
using vk::stack::StackEnv;

namespace {

// Loaded on first use and kept for the whole run. The fixture and the URL functions of the failure
// table share this one copy.
const StackEnv& Stack() {
  static const StackEnv env = StackEnv::load();
  return env;
}

class WorkerExchange : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    Stack().trustTestCa();
    UseSystemSsl();
  }
  static uint16_t Https() { return static_cast<uint16_t>(Stack().port("VK_HTTPS_PORT")); }
  // A base address on the stack's nginx under /t/ ("https://" included).
  static std::string Base(const std::string& PathAndQuery) {
    // The worker appends "/" to the base address, so callers end PathAndQuery inside the query to
    // keep that slash out of the script's path.
    return "https://localhost:" + std::to_string(Https()) + "/t/" + PathAndQuery;
  }
  // The closing "?" turns the appended slash into a query: the request is /t/ping.php?/ and the
  // script name stays intact.
  static std::string Ping() { return Base("ping.php?"); }

  // Lines of nginx's access log that hold Text.
  static int LoggedRequests(const std::string& Text) {
    // The log is opened afresh on each call, so polling sees lines added since the last one. A log
    // that can't be opened counts as 0.
    std::ifstream log(Stack().get("VK_NGINX_ACCESS_LOG"));
    std::string line;
    int n = 0;
    while (std::getline(log, line))
      if (line.find(Text) != std::string::npos) ++n;
    return n;
  }
};

TEST_F(WorkerExchange, PostsTheRequestAndHandsTheAnswerToOnResponse) {
  TOwner owner;
  TWorkerPtr w = StartWorker(owner);
  // A base address ending with "/" gives a URL ending with "//", requested that way.
  TThreadData* d = NewRecord(Base("echo.php?q/"), "a");
  d->FRequest->SetS("nazwa", "\xC5\xBC\xC3\xB3\xC5\x82w/1");
  // The text must be taken before Enqueue: afterwards the worker owns the record and may already
  // have freed it.
  const std::string body = d->FRequest->AsJSon();
  w->Enqueue(d);
  auto out = owner.WaitFor(1);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].Kind, "response");
  EXPECT_TRUE(out[0].OnWorkerThread);
  ISuperObject echo = ParseJson(out[0].Response);
  ASSERT_TRUE(echo && echo->IsObject()) << out[0].Response;
  EXPECT_EQ(echo->S("method"), "POST");
  EXPECT_EQ(echo->S("uri"), "/t/echo.php?q//");
  EXPECT_EQ(echo->S("agent"), "Mozilla/4.0 (compatible; ICS; MSIE 4.0)");
  EXPECT_EQ(echo->S("type"), "application/json; charset=UTF-8");
  // The body is the compact JSON, plain ASCII.
  EXPECT_NE(body.find("\\u017c\\u00f3\\u0142w\\/1"), std::string::npos);
  // With every non-ASCII character escaped, characters and bytes are equal in number, so the
  // length the server saw must equal the string's size.
  EXPECT_EQ(echo->I("body_length"), static_cast<int64_t>(body.size()));
}

class AnswerBody : public WorkerExchange, public testing::WithParamInterface<int> {};

TEST_P(AnswerBody, Status200GivesTheBodyByteForByte) {
  const int size = GetParam();
  TOwner owner;
  // The receive stream no longer holds the body while the owner works on it.
  std::atomic<std::size_t> streamHeld{1};
  // This runs on the worker thread inside the completion method, where the client's fields may be
  // read. The variable starts at 1, so a hook that never ran fails the later check for 0.
  owner.Hook = [&](THTTPThread* Sender, TThreadData*) { streamHeld = Sender->FHttp->RcvdStream->Size(); };
  TWorkerPtr w = StartWorker(owner);
  // The trailing "&x=" takes up the appended slash; without it the size parameter would read
  // "70000/".
  w->Enqueue(NewRecord(Base("body.php?size=" + std::to_string(size) + "&x="), "a"));
  auto out = owner.WaitFor(1);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].Kind, "response");
  EXPECT_EQ(streamHeld.load(), 0u);
  ASSERT_EQ(out[0].Response.size(), static_cast<std::size_t>(size));
  // The expected byte depends on the offset and on the 64 KiB block it lies in: offset 0 gives 7,
  // offset 1 gives 38, and offset 65536 gives 7 xor 1 = 6. A lost, repeated or swapped block
  // therefore shows up, which a pattern repeating every 65536 bytes would hide.
  for (int i = 0; i < size; ++i)
    ASSERT_EQ(static_cast<unsigned char>(out[0].Response[static_cast<std::size_t>(i)]),
              static_cast<unsigned char>((((i % 65536) * 31 + 7) % 256) ^ ((i / 65536) % 256)))
        << i;
}

// Size 0 checks that an empty body with status 200 is still a success, and 70000 reaches into the
// second 64 KiB block.
INSTANTIATE_TEST_SUITE_P(Sizes, AnswerBody, testing::Values(0, 70000));

class OtherStatus : public WorkerExchange, public testing::WithParamInterface<int> {};

// A status other than 200 is still an answer from the server, so it takes the response route with
// error -2. Only transport failures are retried and end with -1.
TEST_P(OtherStatus, GoesToOnResponseAsErrorMinus2WithoutRetry) {
  const int status = GetParam();
  TOwner owner;
  TWorkerPtr w = StartWorker(owner);
  // The unique tag keeps log lines of other cases and earlier runs out of the count.
  const std::string tag = StackEnv::uniqueName("status");
  w->Enqueue(NewRecord(Base("status.php?code=" + std::to_string(status) + "&tag=" + tag), "a"));
  w->Enqueue(NewRecord(Ping(), "b"));
  auto out = owner.WaitFor(2);
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0].Kind, "response");
  EXPECT_EQ(out[0].Tag, "a");
  EXPECT_EQ(out[0].Response, "{\"error\":-2,\"errorstr\":\"https error code = " + std::to_string(status) + "\"}");
  EXPECT_EQ(out[1].Response, "pong");
  // nginx writes a's log line after sending the answer: wait for it, then no second attempt.
  EXPECT_TRUE(WaitUntil([&] { return LoggedRequests(tag) >= 1; }));
  // b was answered only after a had left the queue, so no further attempt of a can be pending
  // here.
  EXPECT_EQ(LoggedRequests(tag), 1);
}

// 302 is among them because a redirect must be reported as it stands and not followed.
INSTANTIATE_TEST_SUITE_P(Statuses, OtherStatus, testing::Values(302, 404, 500));

TEST_F(WorkerExchange, AnswerAfterTwoFailedAttemptsThenNextRecordStartsFromZero) {
  // The argument is the connection's index from 0: connections 0 and 1 are closed and 2 is
  // forwarded, which makes the three connections expected below.
  TForwarder flaky(Https(), [](int i) { return i < 2 ? TForwarder::Close : TForwarder::Forward; });
  TForwarder dead(Https(), [](int) { return TForwarder::Close; });
  TOwner owner;
  TWorkerPtr w = StartWorker(owner);
  w->Enqueue(NewRecord("https://127.0.0.1:" + std::to_string(flaky.Port()) + "/t/ping.php?", "a"));
  w->Enqueue(NewRecord("https://127.0.0.1:" + std::to_string(dead.Port()) + "/t/ping.php?", "b"));
  auto out = owner.WaitFor(2);
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0].Kind, "response");
  EXPECT_EQ(out[0].Response, "pong");
  EXPECT_EQ(flaky.Connections(), 3);
  // b had its full five attempts: the count started again from 0.
  EXPECT_EQ(out[1].Kind, "fail");
  EXPECT_EQ(out[1].Tag, "b");
  EXPECT_EQ(dead.Connections(), 5);
  // Still two outcomes after all attempts: failed attempts that are retried reach no completion
  // method.
  EXPECT_EQ(owner.Count(), 2u);
}

TEST_F(WorkerExchange, FifthFailureIsReportedOnceWithItsOwnErrorNumber) {
  // Four attempts end without an answer on a closed connection; before the fifth the port stops
  // listening, so the fifth is refused.
  TForwarder server(Https(), [](int i) { return i < 3 ? TForwarder::Close : TForwarder::CloseAndStop; });
  TForwarder dead(Https(), [](int) { return TForwarder::Close; });
  TOwner owner;
  TWorkerPtr w = StartWorker(owner);
  w->Enqueue(NewRecord("https://127.0.0.1:" + std::to_string(server.Port()) + "/", "a"));
  w->Enqueue(NewRecord("https://127.0.0.1:" + std::to_string(dead.Port()) + "/", "b"));
  w->Enqueue(NewRecord(Ping(), "c"));
  auto out = owner.WaitFor(3);
  ASSERT_EQ(out.size(), 3u);
  EXPECT_EQ(out[0].Kind, "fail");
  // The number reported belongs to the last attempt. The four before it failed in another way, on
  // a closed connection, and their error is not kept.
  EXPECT_EQ(out[0].Response, "{\"error\":-1,\"errorstr\":\"Network error " + std::to_string(httpErrRefused) + "\"}");
  EXPECT_EQ(out[0].ErrorCode, 0);
  // Connections 0 to 3 were accepted; the refused fifth attempt never reaches the server and so
  // isn't counted.
  EXPECT_EQ(server.Connections(), 4);
  // After a reported failure the next record also starts from a count of 0: five attempts.
  EXPECT_EQ(out[1].Kind + out[1].Tag, "failb");
  EXPECT_EQ(dead.Connections(), 5);
  EXPECT_EQ(out[2].Kind, "response");
  EXPECT_EQ(out[2].Response, "pong");
}

// Url is a function because the table is built before the suite's setup has run; the ports are
// looked up only when the test itself runs.
struct TFailCase {
  const char* Name;
  std::function<std::string()> Url;
  uint16_t Error;
};

class TransportFailure : public WorkerExchange, public testing::WithParamInterface<TFailCase> {};

TEST_P(TransportFailure, FailsAfterFiveAttempts) {
  TOwner owner;
  TWorkerPtr w = StartWorker(owner);
  w->Enqueue(NewRecord(GetParam().Url(), "a"));
  auto out = owner.WaitFor(1);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].Kind, "fail");
  EXPECT_EQ(out[0].Response, "{\"error\":-1,\"errorstr\":\"Network error " + std::to_string(GetParam().Error) + "\"}");
}

// An untrusted issuer and a certificate for another name share one error number. Both take the
// same failure route as a refused connection, so a certificate problem is never reported as an
// answer.
INSTANTIATE_TEST_SUITE_P(
    Kinds, TransportFailure,
    testing::Values(
        TFailCase{"Refused", [] { return "https://127.0.0.1:" + std::to_string(RefusedPort()) + "/vk"; }, httpErrRefused},
        TFailCase{"Untrusted",
                  [] { return "https://localhost:" + Stack().get("VK_HTTPS_UNTRUSTED_PORT") + "/t"; },
                  httpErrCertVerify},
        TFailCase{"WrongName",
                  [] { return "https://localhost:" + Stack().get("VK_HTTPS_WRONGNAME_PORT") + "/t"; },
                  httpErrCertVerify}),
    [](const testing::TestParamInfo<TFailCase>& i) { return std::string(i.param.Name); });

TEST_F(WorkerExchange, HandOverDuringRetryWaitQueuesBehindTheHeadInOrder) {
  TForwarder flaky(Https(), [](int i) { return i < 2 ? TForwarder::Close : TForwarder::Forward; });
  TOwner owner;
  TWorkerPtr w = StartWorker(owner, 150);
  w->Enqueue(NewRecord("https://127.0.0.1:" + std::to_string(flaky.Port()) + "/t/ping.php?", "a"));
  // Once the first connection has been made, a is the head and its attempt has begun. The first
  // two connections are closed, so b and c arrive while a still needs retries; they must neither
  // start a request of their own nor overtake it.
  ASSERT_TRUE(WaitUntil([&] { return flaky.Connections() >= 1; }));
  w->Enqueue(NewRecord(Ping(), "b"));
  w->Enqueue(NewRecord(Ping(), "c"));
  auto out = owner.WaitFor(3);
  ASSERT_EQ(out.size(), 3u);
  EXPECT_EQ(out[0].Tag + out[1].Tag + out[2].Tag, "abc");
  for (const auto& o : out) EXPECT_EQ(o.Response, "pong");
  // Two closed attempts and the forwarded one: the hand-overs of b and c triggered no extra
  // attempt of a.
  EXPECT_EQ(flaky.Connections(), 3);
}

TEST_F(WorkerExchange, HandOverFromTheOwnersHandlerQueuesBehindTheHead) {
  // As the service does it: the completion method hands the record to the owner's thread by a
  // synchronous message, and the handler there hands over follow-up records meanwhile.
  TOwner owner;
  TWorkerPtr w = StartWorker(owner);
  std::vector<std::string> handled;
  struct THost {
    std::function<void(TThreadData*)> Run;
    // The record travels as a bare pointer in WParam. That holds because the worker stays inside
    // SendMessage until this handler returns and can't free the record before then.
    void Handle(TWindowProc*, TWindowMessage& Msg) { Run(reinterpret_cast<TThreadData*>(Msg.WParam)); }
  } host;
  host.Run = [&](TThreadData* Data) {
    const std::string tag = Data->FRequest->S("tag");
    // The texts are copied out, since the record belongs to the worker again once the handler
    // returns. The vector needs no lock: it is touched only on the thread that owns the window.
    handled.push_back(tag + "=" + Data->FResponse);
    if (tag == "a") {
      // Two synchronous messages are nested here: the worker waits in SendMessage for this
      // handler, while Enqueue sends a message back to the worker. It doesn't deadlock because a
      // thread waiting in SendMessage still handles messages sent to it. a is still the head at
      // this point, so b and c are only queued.
      w->Enqueue(NewRecord(Ping(), "b"));
      w->Enqueue(NewRecord(Base("status.php?code=404&"), "c"));
    }
  };
  TWindowProc hostWindow;
  const uint32_t doneMsg = hostWindow.AddHandler(TMessageHandler::Bind<&THost::Handle>(&host));
  // The window belongs to the thread that creates it, so the handler runs on the test's thread and
  // not on the worker's.
  hostWindow.AllocateWindow();
  owner.Hook = [&](THTTPThread*, TThreadData* Data) {
    hostWindow.SendMessage(doneMsg, reinterpret_cast<WPARAM>(Data), 0);
  };
  w->Enqueue(NewRecord(Ping(), "a"));
  // This thread has to handle messages while it waits; a plain blocking wait would leave the
  // worker stuck in SendMessage with the first record.
  ASSERT_TRUE(PumpUntil([&] { return handled.size() >= 3; }));
  ASSERT_EQ(handled.size(), 3u);
  // c's completion method may still be returning from its message: Hook is replaced after it.
  ASSERT_EQ(owner.WaitFor(3).size(), 3u);
  EXPECT_EQ(handled[0], "a=pong");
  EXPECT_EQ(handled[1], "b=pong");
  EXPECT_EQ(handled[2], "c={\"error\":-2,\"errorstr\":\"https error code = 404\"}");
  owner.Hook = nullptr;
  // The worker goes before the window, so that no completion can still be sending to a window that
  // has been released.
  w.reset();
  hostWindow.ReleaseWindow();
}

TEST_F(WorkerExchange, RaisingOnResponseStillFreesTheHeadAndStartsTheNext) {
  TOwner owner;
  owner.Hook = [](THTTPThread*, TThreadData* Data) {
    // The test is on the tag alone, which a still carries on the failure route; whatever is thrown
    // there, b must still be started.
    if (Data->FRequest->S("tag") == "a") throw std::runtime_error("handler failed");
  };
  TWorkerPtr w = StartWorker(owner);
  w->Enqueue(NewRecord(Ping(), "a"));
  w->Enqueue(NewRecord(Ping(), "b"));
  // The raising answer method sends its record on the failure route once.
  auto out = owner.WaitFor(3);
  // Three outcomes for two records: a on the response route, a again on the failure route, then b.
  ASSERT_EQ(out.size(), 3u);
  EXPECT_EQ(out[0].Kind + out[0].Tag, "responsea");
  EXPECT_EQ(out[1].Kind + out[1].Tag, "faila");
  EXPECT_EQ(out[2].Tag, "b");
  EXPECT_EQ(out[2].Response, "pong");
}

TEST_F(WorkerExchange, StopWhileInFlightOrQueuedCallsNoCompletion) {
  // This server keeps a in flight, so the stop arrives with one request running and b and c
  // waiting behind it.
  TSilentServer silent;
  TOwner owner;
  TWorkerPtr w = StartWorker(owner);
  w->Enqueue(NewRecord("https://127.0.0.1:" + std::to_string(silent.Port()) + "/vk", "a"));
  w->Enqueue(NewRecord(Ping(), "b"));
  w->Enqueue(NewRecord(Ping(), "c"));
  // Both calls are needed for a prompt stop: the flag is tested only after a dispatch, and the
  // posted message gives an idle loop something to dispatch.
  w->PostTerminate();
  w->Terminate();
  ASSERT_TRUE(w->WaitEnd(20000));
  // The body resets the event as its last step, so it can't be seen set once the thread has ended.
  EXPECT_FALSE(w->FReady->IsSet());
  // The end of the body also finishes this wait, so it returns false at once instead of using up
  // the ten seconds.
  EXPECT_FALSE(w->WaitReadyOrEnd(10000));
  // The count is read after the body has ended, so no late completion can still change it. The
  // records left over were freed without one.
  EXPECT_EQ(owner.Count(), 0u);
}

TEST_F(WorkerExchange, ProxySettingsComeFromEachRecord) {
  TOwner owner;
  TWorkerPtr w = StartWorker(owner);
  TThreadData* viaProxy = NewRecord(Ping(), "a");
  viaProxy->FProxyHost = "127.0.0.1";
  viaProxy->FProxyPort = Stack().get("VK_PROXY_BASIC_PORT");
  // 1 selects Basic, the scheme this proxy port expects; with 0 the user name and password would
  // not be used.
  viaProxy->FProxyAuth = 1;
  viaProxy->FProxyUsername = Stack().get("VK_PROXY_USER");
  viaProxy->FProxyPassword = Stack().get("VK_PROXY_PASS");
  TThreadData* wrongPort = NewRecord(Ping(), "b");
  wrongPort->FProxyHost = "127.0.0.1";
  // The target itself can be reached directly, so b fails only if its own proxy settings are
  // applied, and c succeeds only if they are cleared again afterwards.
  wrongPort->FProxyPort = std::to_string(RefusedPort());
  w->Enqueue(viaProxy);
  w->Enqueue(wrongPort);
  w->Enqueue(NewRecord(Ping(), "c"));  // no proxy again
  auto out = owner.WaitFor(3);
  ASSERT_EQ(out.size(), 3u);
  EXPECT_EQ(out[0].Kind + out[0].Response, "responsepong");
  EXPECT_EQ(out[1].Kind, "fail");
  EXPECT_EQ(out[2].Kind + out[2].Response, "responsepong");
}

}  // namespace
