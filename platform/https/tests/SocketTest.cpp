// The socket unit on its own, against listening sockets of the test: connect outcomes, reads and
// writes that never block, bounded waits, and the cancel event that ends every wait.
#include <gtest/gtest.h>

#include <thread>

#include "HttpErrors.h"
#include "LoopbackSockets.h"
#include "Socket.h"

namespace {

using namespace std::chrono_literals;

using vk::testnet::TLoopbackSocket;

TMonotonicClock::time_point In(std::chrono::milliseconds Ms) { return TMonotonicClock::now() + Ms; }

TEST(Socket, ConnectOutcomes) {
  TCancelEvent cancel;
  ASSERT_TRUE(cancel.Valid());
  uint16_t boundPort = 0;  // bound and kept, never listening: the system answers with a reset
  TLoopbackSocket bound = TLoopbackSocket::Bind(boundPort);
  TSocket refused;
  EXPECT_EQ(refused.Connect("127.0.0.1", boundPort, In(5000ms), cancel), httpErrRefused);
  EXPECT_FALSE(refused.Open());
  uint16_t port = 0;
  TLoopbackSocket server = TLoopbackSocket::Listen(port);
  TSocket s;
  EXPECT_EQ(s.Connect("127.0.0.1", port, In(5000ms), cancel), 0);
  EXPECT_TRUE(s.Open());
}

TEST(Socket, ReadsAndWritesNeverBlockAndWaitsAreBounded) {
  TCancelEvent cancel;
  uint16_t port = 0;
  TLoopbackSocket server = TLoopbackSocket::Listen(port);
  TSocket s;
  ASSERT_EQ(s.Connect("127.0.0.1", port, In(5000ms), cancel), 0);
  TLoopbackSocket peer = server.Accept(5000);
  ASSERT_TRUE(peer.Valid());
  char buf[16];
  std::size_t n = 0;
  EXPECT_EQ(s.Recv(buf, sizeof buf, n), TSocket::TIo::WouldBlock);
  EXPECT_FALSE(s.ReadableNow());
  EXPECT_EQ(s.Wait(TSocketWait::Readable, In(30ms), cancel), httpErrTimeout);
  EXPECT_EQ(s.Wait(TSocketWait::Writable, In(5000ms), cancel), 0);
  ASSERT_EQ(s.Send("ping", 4, n), TSocket::TIo::Done);
  EXPECT_EQ(n, 4u);
  char got[4];
  ASSERT_TRUE(peer.RecvAll(got, 4));
  ASSERT_TRUE(peer.SendAll("pong"));
  EXPECT_EQ(s.Wait(TSocketWait::Readable, In(5000ms), cancel), 0);
  ASSERT_EQ(s.Recv(buf, sizeof buf, n), TSocket::TIo::Done);
  EXPECT_EQ(std::string(buf, n), "pong");
  peer.Close();
  EXPECT_EQ(s.Wait(TSocketWait::Readable, In(5000ms), cancel), 0);
  EXPECT_TRUE(s.ReadableNow());
  EXPECT_EQ(s.Recv(buf, sizeof buf, n), TSocket::TIo::Eof);
}

// Set from another thread ends a wait at once and every later one; a wait never reports readiness
// after it.
TEST(Socket, CancelEndsEveryWait) {
  TCancelEvent cancel;
  uint16_t port = 0;
  TLoopbackSocket server = TLoopbackSocket::Listen(port);
  TSocket s;
  ASSERT_EQ(s.Connect("127.0.0.1", port, In(5000ms), cancel), 0);
  std::thread setter([&] { cancel.Set(); });
  EXPECT_EQ(s.Wait(TSocketWait::Readable, In(60000ms), cancel), httpErrConnLost);
  setter.join();
  EXPECT_EQ(s.Wait(TSocketWait::Writable, In(60000ms), cancel), httpErrConnLost);
}

TEST(Socket, AddressLiterals) {
  for (const char* yes : {"127.0.0.1", "::1", "fe80::1", "2001:db8::8a2e:370:7334", "0.0.0.0"})
    EXPECT_TRUE(IsIpLiteral(yes)) << yes;
  for (const char* no : {"localhost", "[::1]", "127.0.0", "1.2.3.4.5", "", "example.com"})
    EXPECT_FALSE(IsIpLiteral(no)) << no;
  EXPECT_TRUE(IsIpv6Literal("::1"));
  EXPECT_FALSE(IsIpv6Literal("127.0.0.1"));
}

}  // namespace
