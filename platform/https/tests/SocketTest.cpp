// The socket unit on its own, against listening sockets of the test: connect outcomes, reads and
// writes that never block, bounded waits, and the cancel event that ends every wait.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

#include "HttpErrors.h"
#include "Socket.h"

namespace {

using namespace std::chrono_literals;

// A TCP socket of the test on 127.0.0.1, bound to a port of the kernel's choice; listening or not.
struct TPeer {
  int Fd = socket(AF_INET, SOCK_STREAM, 0);
  uint16_t Port = 0;
  explicit TPeer(bool Listen) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(bind(Fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    socklen_t len = sizeof a;
    getsockname(Fd, reinterpret_cast<sockaddr*>(&a), &len);
    Port = ntohs(a.sin_port);
    if (Listen) {
      EXPECT_EQ(listen(Fd, 4), 0);
    }
  }
  ~TPeer() { close(Fd); }
  int Accept() const { return accept(Fd, nullptr, nullptr); }
};

TMonotonicClock::time_point In(std::chrono::milliseconds Ms) { return TMonotonicClock::now() + Ms; }

TEST(Socket, ConnectOutcomes) {
  TCancelEvent cancel;
  ASSERT_TRUE(cancel.Valid());
  TPeer bound(false);  // bound and kept, never listening: the kernel answers with a reset
  TSocket refused;
  EXPECT_EQ(refused.Connect("127.0.0.1", bound.Port, In(5000ms), cancel), httpErrRefused);
  EXPECT_FALSE(refused.Open());
  TPeer server(true);
  TSocket s;
  EXPECT_EQ(s.Connect("127.0.0.1", server.Port, In(5000ms), cancel), 0);
  EXPECT_TRUE(s.Open());
}

TEST(Socket, ReadsAndWritesNeverBlockAndWaitsAreBounded) {
  TCancelEvent cancel;
  TPeer server(true);
  TSocket s;
  ASSERT_EQ(s.Connect("127.0.0.1", server.Port, In(5000ms), cancel), 0);
  const int peer = server.Accept();
  ASSERT_GE(peer, 0);
  char buf[16];
  std::size_t n = 0;
  EXPECT_EQ(s.Recv(buf, sizeof buf, n), TSocket::TIo::WouldBlock);
  EXPECT_FALSE(s.ReadableNow());
  EXPECT_EQ(s.Wait(TSocketWait::Readable, In(30ms), cancel), httpErrTimeout);
  EXPECT_EQ(s.Wait(TSocketWait::Writable, In(5000ms), cancel), 0);
  ASSERT_EQ(s.Send("ping", 4, n), TSocket::TIo::Done);
  EXPECT_EQ(n, 4u);
  char got[4];
  ASSERT_EQ(recv(peer, got, 4, MSG_WAITALL), 4);
  ASSERT_EQ(send(peer, "pong", 4, 0), 4);
  EXPECT_EQ(s.Wait(TSocketWait::Readable, In(5000ms), cancel), 0);
  ASSERT_EQ(s.Recv(buf, sizeof buf, n), TSocket::TIo::Done);
  EXPECT_EQ(std::string(buf, n), "pong");
  close(peer);
  EXPECT_EQ(s.Wait(TSocketWait::Readable, In(5000ms), cancel), 0);
  EXPECT_TRUE(s.ReadableNow());
  EXPECT_EQ(s.Recv(buf, sizeof buf, n), TSocket::TIo::Eof);
}

// Set from another thread ends a wait at once and every later one; a wait never reports readiness
// after it.
TEST(Socket, CancelEndsEveryWait) {
  TCancelEvent cancel;
  TPeer server(true);
  TSocket s;
  ASSERT_EQ(s.Connect("127.0.0.1", server.Port, In(5000ms), cancel), 0);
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
