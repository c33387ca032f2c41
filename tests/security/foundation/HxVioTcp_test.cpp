// The TCP transport on loopback: connect directly and through the connector with a time-out
// (against a listener whose backlog is full), abandoning a connect from another thread, bind,
// listen and accept, addresses, options, reads and writes and their failures, and many
// transports used from many threads at once.

#include "security/foundation/HxVioTcp.h"

#include <gtest/gtest.h>
#include <netinet/tcp.h>
#include <sys/time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "HxSocketTestUtil.h"
#include "TestUtil.h"
#include "security/foundation/HxUtils.h"

namespace {

using namespace hxtest;
using namespace std::chrono_literals;

std::unique_ptr<TNyVioTcp> Client(int port, const char* host = "127.0.0.1",
                                  TIPVersion version = ivIPv4) {
  return std::make_unique<TNyVioTcp>(nullptr, "", host, port, version);
}

int IntOption(TSocketHandle fd, int level, int option) {
  int value = -1;
  socklen_t len = sizeof(value);
  getsockopt(int(fd), level, option, &value, &len);
  return value;
}

long ReceiveTimeoutOf(TSocketHandle fd) {
  timeval tv{};
  socklen_t len = sizeof(tv);
  getsockopt(int(fd), SOL_SOCKET, SO_RCVTIMEO, &tv, &len);
  return tv.tv_sec;
}

std::string SystemText(int code) {
  return std::string(SysErrorMessage(code).c_str());
}

// A listener whose accept queue is full, so that a further connect neither completes nor fails.
struct FullListener {
  FullListener() : listener(Listen(0)), port(listener.Get() >= 0 ? PortOf(listener.Get()) : 0) {
    for (int i = 0; i < 8; ++i) {
      Fd c(socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_port = htons(uint16_t(port));
      a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      connect(c.Get(), reinterpret_cast<sockaddr*>(&a), sizeof(a));
      pollfd p{c.Get(), POLLOUT, 0};
      const bool completed = poll(&p, 1, 200) > 0;
      fillers.push_back(std::move(c));
      if (!completed) {
        full = true;
        break;
      }
    }
  }
  Fd listener;
  int port;
  bool full = false;
  std::vector<Fd> fillers;
};

// Waits (bounded) until the descriptor count is back to what it was, for connectors that end on
// their own threads.
bool DescriptorsBackTo(int count) {
  for (int i = 0; i < 200; ++i) {
    if (OpenDescriptorCount() <= count) return true;
    std::this_thread::sleep_for(10ms);
  }
  return OpenDescriptorCount() <= count;
}

TEST(HxVioTcp, ConnectReadWriteAndAddresses) {
  Fd listener = Listen();
  ASSERT_GE(listener.Get(), 0);
  const int port = PortOf(listener.Get());
  auto vio = Client(port);
  EXPECT_FALSE(vio->GetConnected());
  vio->Connect();
  ASSERT_TRUE(vio->GetConnected());
  Fd peer = AcceptOne(listener.Get());
  ASSERT_GE(peer.Get(), 0);

  EXPECT_EQ(vio->GetRemoteIP(), "127.0.0.1");
  EXPECT_EQ(vio->GetRemotePort(), port);
  EXPECT_EQ(vio->GetLocalIP(), "127.0.0.1");
  sockaddr_in seen{};
  socklen_t len = sizeof(seen);
  getpeername(peer.Get(), reinterpret_cast<sockaddr*>(&seen), &len);
  EXPECT_EQ(vio->GetLocalPort(), ntohs(seen.sin_port));

  // The stored settings reach the new socket.
  EXPECT_EQ(ReceiveTimeoutOf(vio->GetSocket()), TNyVioSocket::DefaultReceiveTimeout);
  EXPECT_EQ(IntOption(vio->GetSocket(), SOL_SOCKET, SO_KEEPALIVE), 1);
  EXPECT_EQ(IntOption(vio->GetSocket(), IPPROTO_TCP, TCP_NODELAY), 1);
  EXPECT_EQ(fcntl(int(vio->GetSocket()), F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);

  EXPECT_EQ(vio->Write("hello", 0, 5), 5);
  EXPECT_EQ(ReadExactly(peer.Get(), 5), "hello");
  SendAll(peer.Get(), "world!");
  char buf[6];
  EXPECT_EQ(vio->Read(buf, 0, 6), 6);
  EXPECT_EQ(std::string(buf, 6), "world!");
  EXPECT_EQ(vio->HasData(), 0);

  // The peer's end: a read of 0 that leaves no error behind.
  peer.Reset();
  ASSERT_TRUE(vio->WaitForData(2000));
  EXPECT_EQ(vio->ReadNoWait(buf, 0, 6), 0);
  EXPECT_EQ(vio->LastError, "");
  EXPECT_EQ(vio->LastErrorCode, 0);
  vio->Close();
  EXPECT_FALSE(vio->GetConnected());
}

TEST(HxVioTcp, ReadTimeOutLastsOnce) {
  // A silent peer: the read ends after the receive time-out, not after several of them.
  Fd listener = Listen();
  ASSERT_GE(listener.Get(), 0);
  auto vio = Client(PortOf(listener.Get()));
  vio->SetReceiveTimeout(1);
  vio->Connect();
  Fd peer = AcceptOne(listener.Get());
  ASSERT_GE(peer.Get(), 0);
  char buf[4];
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(vio->ReadNoWait(buf, 0, 4), 0);
  const auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_GE(waited, std::chrono::milliseconds(900));
  EXPECT_LT(waited, std::chrono::milliseconds(2500));
  // Reported as the time-out it is, as the TLS layer reports its own.
  EXPECT_EQ(vio->LastError, "The reading timed out after 1000 milliseconds");
  EXPECT_EQ(vio->LastErrorCode, hxviosocket::TimedOutErrorCode);
  // The connection is still usable afterwards.
  SendAll(peer.Get(), "ok");
  EXPECT_EQ(vio->ReadNoWait(buf, 0, 4), 2);
}

// A peer that sends a byte every 100 ms never lets one receive time out; the read deadline ends
// the reading anyway, within about its limit, and reads go on normally once it is cleared.
TEST(HxVioTcp, ReadDeadlineEndsADrippedStream) {
  Fd listener = Listen();
  ASSERT_GE(listener.Get(), 0);
  auto vio = Client(PortOf(listener.Get()));
  vio->SetReceiveTimeout(5);
  vio->Connect();
  Fd peer = AcceptOne(listener.Get());
  ASSERT_GE(peer.Get(), 0);
  std::atomic<bool> stop{false};
  std::thread dripper([&] {
    for (int i = 0; i < 200 && !stop; ++i) {
      if (send(peer.Get(), "x", 1, MSG_NOSIGNAL) != 1) return;
      std::this_thread::sleep_for(100ms);
    }
  });
  vio->SetReadDeadline(1000);
  int bytes = 0;
  char buf[4];
  const auto waited = Timed([&] {
    while (vio->ReadNoWait(buf, 0, 4) > 0) ++bytes;
  });
  EXPECT_GT(bytes, 2);
  EXPECT_GE(waited, 900ms);
  EXPECT_LT(waited, 4000ms);
  EXPECT_EQ(vio->LastError, "The reading timed out after 1000 milliseconds");
  EXPECT_EQ(vio->LastErrorCode, hxviosocket::TimedOutErrorCode);
  vio->ClearReadDeadline();
  EXPECT_GT(vio->ReadNoWait(buf, 0, 4), 0);
  stop = true;
  dripper.join();
}

// A peer that reads nothing: a send blocks once the buffers are full and ends with the writing
// time-out of the send time-out.
TEST(HxVioTcp, WriteTimeOutIsReportedAsSuch) {
  Fd listener = Listen();
  ASSERT_GE(listener.Get(), 0);
  auto vio = Client(PortOf(listener.Get()));
  vio->SetSendTimeout(1);
  vio->SetSendBufferSize(4096);
  vio->Connect();
  Fd peer = AcceptOne(listener.Get());
  ASSERT_GE(peer.Get(), 0);
  const std::string block(1 << 20, 'w');
  Integer n = 0;
  for (int i = 0; i < 256; ++i) {
    n = vio->WriteNoWait(block.data(), 0, static_cast<Integer>(block.size()));
    if (n == 0) break;
  }
  EXPECT_EQ(n, 0);
  EXPECT_EQ(vio->LastError, "The writing timed out after 1000 milliseconds");
  EXPECT_EQ(vio->LastErrorCode, hxviosocket::TimedOutErrorCode);
}

TEST(HxVioTcp, IPv6Loopback) {
  if (!HasIPv6Loopback()) GTEST_SKIP() << "no ::1";
  Fd listener = Listen(4, true);
  const int port = PortOf(listener.Get());
  for (TIPVersion version : {ivIPv6, ivIPBoth}) {
    auto vio = Client(port, "::1", version);
    vio->Connect();
    Fd peer = AcceptOne(listener.Get());
    ASSERT_GE(peer.Get(), 0);
    EXPECT_EQ(vio->GetRemoteIP(), "0000:0000:0000:0000:0000:0000:0000:0001");
    EXPECT_EQ(vio->GetRemotePort(), port);
    EXPECT_EQ(vio->GetLocalIP(), "0000:0000:0000:0000:0000:0000:0000:0001");
  }
}

TEST(HxVioTcp, EndpointIsFixedWhileOpen) {
  Fd listener = Listen();
  auto vio = Client(PortOf(listener.Get()));
  vio->Connect();
  const int port = vio->GetPort();
  struct Case {
    std::function<void()> change;
    const char* message;
  };
  const Case cases[] = {
      {[&] { vio->SetPort(1); }, "Cannot change port for the active connection"},
      {[&] { vio->SetBindPort(1); }, "Cannot change port for the active connection"},
      {[&] { vio->SetHostname("other"); }, "Cannot change host for the active connection"},
      {[&] { vio->SetBindAddress("::"); }, "Cannot change host for the active connection"},
      {[&] { vio->SetIPVersion(ivIPv6); },
       "Cannot change TCP/IP version for the active connection"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(MessageOf<SocketException>(c.change), c.message);
    EXPECT_EQ(vio->LastError, c.message);
    EXPECT_EQ(vio->LastErrorCode, 0);
  }
  EXPECT_EQ(vio->GetPort(), port);
  EXPECT_EQ(vio->GetHostname(), "127.0.0.1");
  EXPECT_EQ(vio->GetIPVersion(), ivIPv4);
  vio->Close();
  vio->SetPort(1);
  vio->SetIPVersion(ivIPBoth);
  EXPECT_EQ(vio->GetPort(), 1);
  EXPECT_EQ(vio->GetIPVersion(), ivIPBoth);
}

TEST(HxVioTcp, SettingsApplyToAnOpenSocketWhenTheyChange) {
  Fd listener = Listen();
  auto vio = Client(PortOf(listener.Get()));
  vio->SetReceiveTimeout(7);
  vio->SetReceiveBufferSize(65536);
  vio->Connect();
  const TSocketHandle fd = vio->GetSocket();
  EXPECT_EQ(ReceiveTimeoutOf(fd), 7);
  EXPECT_GE(IntOption(fd, SOL_SOCKET, SO_RCVBUF), 65536);

  // The same value again does nothing: the socket keeps what was set behind the transport's back.
  timeval tv{11, 0};
  setsockopt(int(fd), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
  vio->SetReceiveTimeout(7);
  EXPECT_EQ(ReceiveTimeoutOf(fd), 11);
  vio->SetReceiveTimeout(3);
  EXPECT_EQ(ReceiveTimeoutOf(fd), 3);
  vio->SetReceiveTimeout(0);  // no limit
  EXPECT_EQ(ReceiveTimeoutOf(fd), 0);
}

TEST(HxVioTcp, NotConnected) {
  auto vio = Client(1);
  char buf[4];
  const char* notConnected = "Socket not connected";
  EXPECT_EQ(MessageOf<SocketException>([&] { vio->ReadNoWait(buf, 0, 4); }), notConnected);
  EXPECT_EQ(MessageOf<SocketException>([&] { vio->WriteNoWait(buf, 0, 4); }), notConnected);
  EXPECT_EQ(MessageOf<SocketException>([&] { vio->WaitForData(0); }), notConnected);
  EXPECT_EQ(MessageOf<SocketException>([&] { vio->HasData(); }), notConnected);
  EXPECT_EQ(MessageOf<SocketException>([&] { vio->Listen(1); }), notConnected);
  TSocketHandle h;
  TSockAddr a;
  EXPECT_EQ(MessageOf<SocketException>([&] { vio->Accept(h, a); }), notConnected);
  EXPECT_EQ(MessageOf<SocketException>([&] { vio->GetSocketOption(SOL_SOCKET, SO_KEEPALIVE); }),
            notConnected);
  EXPECT_EQ(MessageOf<SocketException>([&] { vio->GetRemoteSockAddr(); }), notConnected);
  EXPECT_EQ(MessageOf<SocketException>([&] { vio->GetLocalSockAddr(); }), notConnected);
  EXPECT_EQ(vio->Write(buf, 0, 4), 0);
  EXPECT_EQ(vio->LastError, "Error on data writing to the connection: Invalid socket");
  EXPECT_EQ(vio->LastErrorCode, 0);
}

TEST(HxVioTcp, SockAddrTexts) {
  TSockAddr a{};
  a.In6.sin6_family = AF_INET6;
  inet_pton(AF_INET6, "2001:db8:0:ab::fe01", &a.In6.sin6_addr);
  a.In6.sin6_port = htons(8443);
  EXPECT_EQ(TNyVioTcp::SockAddrToIP(a), "2001:0DB8:0000:00AB:0000:0000:0000:FE01");
  EXPECT_EQ(TNyVioTcp::SockAddrToPort(a), 8443);
  EXPECT_EQ(GetSockAddrLength(&a), 28);
  a = TSockAddr{};
  a.In4.sin_family = AF_INET;
  inet_pton(AF_INET, "192.0.2.33", &a.In4.sin_addr);
  a.In4.sin_port = htons(65535);
  EXPECT_EQ(TNyVioTcp::SockAddrToIP(a), "192.0.2.33");
  EXPECT_EQ(TNyVioTcp::SockAddrToPort(a), 65535);
  EXPECT_EQ(GetSockAddrLength(&a), 16);
  EXPECT_EQ(GetSockAddrLength(nullptr), 16);
  a.Any.sa_family = AF_UNIX;
  EXPECT_EQ(MessageOf<SocketException>([&] { TNyVioTcp::SockAddrToIP(a); }),
            "Unknown socket error");
  EXPECT_EQ(MessageOf<SocketException>([&] { TNyVioTcp::SockAddrToPort(a); }),
            "Unknown socket error");
}

// ---------------------------------------------------------------------------------------------
// Failed connects, direct and through the connector

class HxVioTcpConnectModes : public ::testing::TestWithParam<Integer> {};

TEST_P(HxVioTcpConnectModes, Refused) {
  const int port = FreePort();
  auto vio = Client(port);
  vio->SetConnectionTimeout(GetParam());
  const int before = OpenDescriptorCount();
  try {
    vio->Connect();
    FAIL() << "connected to a closed port";
  } catch (const SocketException& e) {
    EXPECT_EQ(e.Message, "Cannot connect to server on host '127.0.0.1':\r\n" +
                             SystemText(ECONNREFUSED) +
                             ".\r\nSocket Error Code: " + std::to_string(ECONNREFUSED) + "($" +
                             std::string(IntToHex(ECONNREFUSED, 1)) + ")");
    EXPECT_EQ(e.ErrorCode, ECONNREFUSED);
  }
  EXPECT_EQ(vio->LastErrorCode, ECONNREFUSED);
  EXPECT_FALSE(vio->GetConnected());
  EXPECT_TRUE(DescriptorsBackTo(before));
}

TEST_P(HxVioTcpConnectModes, UnknownHost) {
  FakeResolver names;
  auto vio = Client(80, "nowhere.test");
  vio->SetConnectionTimeout(GetParam());
  try {
    vio->Connect();
    FAIL() << "resolved an unknown name";
  } catch (const SocketException& e) {
    EXPECT_EQ(e.Message, Format("Unknown host 'nowhere.test'.\r\nSocket Error Code: %d($%X)",
                                {EAI_NONAME, EAI_NONAME}));
    EXPECT_EQ(e.ErrorCode, EAI_NONAME);
  }
  EXPECT_GE(names.Lookups(), 1);
}

TEST_P(HxVioTcpConnectModes, ConnectsByName) {
  FakeResolver names;
  names.AddIPv4("server.test", "127.0.0.1");
  Fd listener = Listen();
  auto vio = Client(PortOf(listener.Get()), "server.test");
  vio->SetConnectionTimeout(GetParam());
  vio->Connect();
  Fd peer = AcceptOne(listener.Get());
  ASSERT_GE(peer.Get(), 0);
  EXPECT_EQ(vio->Write("abc", 0, 3), 3);
  EXPECT_EQ(ReadExactly(peer.Get(), 3), "abc");
  // A transport connects again after it was closed.
  vio->Close();
  vio->Connect();
  Fd second = AcceptOne(listener.Get());
  EXPECT_GE(second.Get(), 0);
  EXPECT_TRUE(vio->GetConnected());
}

// Close from another thread ends a connect that would otherwise wait for minutes.
TEST_P(HxVioTcpConnectModes, CloseAbandonsAPendingConnect) {
  FullListener target;
  if (!target.full) GTEST_SKIP() << "could not fill the accept queue";
  const int before = OpenDescriptorCount();
  auto vio = Client(target.port);
  vio->SetConnectionTimeout(GetParam() == 0 ? 0 : 60);
  std::thread closer([&] {
    std::this_thread::sleep_for(200ms);
    vio->Close();
  });
  std::string message;
  const auto waited = Timed([&] { message = MessageOf<SocketException>([&] { vio->Connect(); }); });
  closer.join();
  EXPECT_EQ(message, "Socket was aborted");
  EXPECT_LT(waited, 5000ms);
  EXPECT_FALSE(vio->GetConnected());
  vio.reset();
  EXPECT_TRUE(DescriptorsBackTo(before));
}

INSTANTIATE_TEST_SUITE_P(DirectAndConnector, HxVioTcpConnectModes, ::testing::Values(0, 5));

TEST(HxVioTcp, ConnectTimesOut) {
  FullListener target;
  if (!target.full) GTEST_SKIP() << "could not fill the accept queue";
  const int before = OpenDescriptorCount();
  auto vio = Client(target.port);
  vio->SetConnectionTimeout(1);
  std::string message;
  const auto waited = Timed([&] { message = MessageOf<SocketException>([&] { vio->Connect(); }); });
  EXPECT_EQ(message, "Cannot connect to server on host '127.0.0.1': Connection timed out");
  EXPECT_EQ(vio->LastError, message);
  EXPECT_EQ(vio->LastErrorCode, 0);
  EXPECT_GE(waited, 950ms);
  EXPECT_LT(waited, 4000ms);
  EXPECT_FALSE(vio->GetConnected());
  // The connector, woken, closes its own socket; nothing of it reaches the transport any more.
  EXPECT_TRUE(DescriptorsBackTo(before));
  EXPECT_EQ(vio->LastError, message);
}

TEST(HxVioTcp, TimeOutNamesTheProxyActuallyTried) {
  FullListener proxy;
  if (!proxy.full) GTEST_SKIP() << "could not fill the accept queue";
  TProxyOptions options;
  options.Hostname = "127.0.0.1";
  options.Port = proxy.port;
  TNyVioTcp vio(&options, "", "target.test", 443, ivIPv4);
  vio.SetConnectionTimeout(1);
  EXPECT_EQ(MessageOf<SocketException>([&] { vio.Connect(); }),
            "Cannot connect to server on host '127.0.0.1': Connection timed out");
}

// A descendant that sees the wait for the connector, and may end it with a message of its own.
class WaitRecordingTcp : public TNyVioTcp {
 public:
  using TNyVioTcp::TNyVioTcp;
  UInt32 waited = 0;
  AnsiString ownText;

 protected:
  bool WaitForConnect(UInt32 milliseconds, AnsiString& text) override {
    waited = milliseconds;
    if (!ownText.empty()) {
      TNyVioTcp::WaitForConnect(100, text);
      text = ownText;
      return false;
    }
    return TNyVioTcp::WaitForConnect(milliseconds, text);
  }
};

TEST(HxVioTcp, ConnectWaitIsTheTimeOutInMillisecondsCapped) {
  Fd listener = Listen(16);
  const int port = PortOf(listener.Get());
  const std::pair<Integer, UInt32> cases[] = {
      {1, 1000},
      {5, 5000},
      {2147483, 2147483000u},
      // Beyond that the product would not fit: the longest wait, not an endless one.
      {2147484, 2147483647u},
      {2147483647, 2147483647u},
  };
  for (const auto& [seconds, milliseconds] : cases) {
    WaitRecordingTcp vio(nullptr, "", "127.0.0.1", port, ivIPv4);
    vio.SetConnectionTimeout(seconds);
    vio.Connect();
    EXPECT_EQ(vio.waited, milliseconds) << seconds;
    EXPECT_TRUE(vio.GetConnected());
    Fd peer = AcceptOne(listener.Get());
  }
}

TEST(HxVioTcp, DescendantsTimeOutText) {
  FullListener target;
  if (!target.full) GTEST_SKIP() << "could not fill the accept queue";
  const int before = OpenDescriptorCount();
  {
    WaitRecordingTcp vio(nullptr, "", "127.0.0.1", target.port, ivIPv4);
    vio.ownText = "no answer in time";
    vio.SetConnectionTimeout(30);
    EXPECT_EQ(MessageOf<SocketException>([&] { vio.Connect(); }), "no answer in time");
    EXPECT_EQ(vio.LastError, "no answer in time");
    EXPECT_FALSE(vio.GetConnected());
  }
  EXPECT_TRUE(DescriptorsBackTo(before));
}

TEST(HxVioTcp, TimeOutCoversASlowNameService) {
  FakeResolver names;
  auto release = std::make_shared<std::promise<void>>();
  std::shared_future<void> released = release->get_future().share();
  names.SetGate([released] { released.wait_for(10s); });
  auto vio = Client(80, "slow.test");
  vio->SetConnectionTimeout(1);
  std::string message;
  const auto waited = Timed([&] { message = MessageOf<SocketException>([&] { vio->Connect(); }); });
  EXPECT_EQ(message, "Cannot connect to server on host 'slow.test': Connection timed out");
  EXPECT_LT(waited, 4000ms);
  // The transport goes while its connector still waits for the name; the connector touches
  // nothing of it when it ends.
  vio.reset();
  release->set_value();
  std::this_thread::sleep_for(100ms);
}

// A connect given up while its connector still waits for the name: when the name then comes, for
// a live listener, nothing the connector opens stays open or reaches the transport, whether the
// transport is still there or gone.
TEST(HxVioTcp, AConnectGivenUpKeepsNoSocketWhenTheNameComesLate) {
  for (const bool keepTransport : {true, false}) {
    SCOPED_TRACE(keepTransport ? "transport kept" : "transport gone");
    Fd listener = Listen();
    ASSERT_GE(listener.Get(), 0);
    FakeResolver names;
    names.AddIPv4("late.test", "127.0.0.1");
    auto release = std::make_shared<std::promise<void>>();
    std::shared_future<void> released = release->get_future().share();
    names.SetGate([released] { released.wait_for(10s); });
    const int before = OpenDescriptorCount();
    auto vio = Client(PortOf(listener.Get()), "late.test");
    vio->SetConnectionTimeout(1);
    const std::string timedOut =
        "Cannot connect to server on host 'late.test': Connection timed out";
    EXPECT_EQ(MessageOf<SocketException>([&] { vio->Connect(); }), timedOut);
    if (!keepTransport) vio.reset();
    release->set_value();
    std::this_thread::sleep_for(200ms);  // the connector has the name now and ends
    EXPECT_TRUE(DescriptorsBackTo(before));
    Fd late = AcceptOne(listener.Get(), 200);
    if (late.Get() >= 0) {
      char c;
      EXPECT_EQ(recv(late.Get(), &c, 1, MSG_DONTWAIT), 0) << "the late connection is still open";
    }
    if (!keepTransport) continue;
    EXPECT_FALSE(vio->GetConnected());
    EXPECT_EQ(vio->LastError, timedOut);
    // The next connect is the transport's own.
    names.SetGate(nullptr);
    vio->Connect();
    EXPECT_TRUE(vio->GetConnected());
    Fd peer = AcceptOne(listener.Get());
    EXPECT_GE(peer.Get(), 0);
    vio->Close();
    EXPECT_TRUE(DescriptorsBackTo(before + 1));  // the accepted peer
  }
}

TEST(HxVioTcp, ConnectsTheSocketItBound) {
  Fd listener = Listen();
  const int localPort = FreePort();
  auto vio = Client(PortOf(listener.Get()));
  vio->SetBindAddress("127.0.0.1");
  vio->SetBindPort(localPort);
  vio->Bind();
  EXPECT_EQ(MessageOf<SocketException>([&] { vio->Bind(); }), "Socket error");
  vio->Connect();
  Fd peer = AcceptOne(listener.Get());
  ASSERT_GE(peer.Get(), 0);
  sockaddr_in seen{};
  socklen_t len = sizeof(seen);
  getpeername(peer.Get(), reinterpret_cast<sockaddr*>(&seen), &len);
  EXPECT_EQ(ntohs(seen.sin_port), localPort);
  EXPECT_EQ(vio->GetLocalPort(), localPort);
}

TEST(HxVioTcp, BindFailureKeepsNoSocket) {
  Fd taken = Listen();
  TNyVioTcp vio;
  vio.SetBindAddress("127.0.0.1");
  vio.SetBindPort(PortOf(taken.Get()));
  try {
    vio.Bind();
    FAIL() << "bound a port in use";
  } catch (const SocketException& e) {
    EXPECT_EQ(e.ErrorCode, EADDRINUSE);
    EXPECT_EQ(e.Message, "Cannot bind to address '127.0.0.1':\r\n" + SystemText(EADDRINUSE) +
                             ".\r\nSocket Error Code: " + std::to_string(EADDRINUSE) + "($" +
                             std::string(IntToHex(EADDRINUSE, 1)) + ")");
  }
  EXPECT_FALSE(vio.GetConnected());
}

TEST(HxVioTcp, EmptyBindAddressIsAnyAddress) {
  struct Case {
    TIPVersion version;
    const char* any;
  };
  const Case cases[] = {{ivIPv4, "0.0.0.0"},
                        {ivIPv6, "0000:0000:0000:0000:0000:0000:0000:0000"},
                        {ivIPBoth, "0000:0000:0000:0000:0000:0000:0000:0000"}};
  for (const Case& c : cases) {
    if (c.version != ivIPv4 && !HasIPv6Loopback()) continue;
    TNyVioTcp vio;
    vio.SetIPVersion(c.version);
    vio.Bind();
    EXPECT_EQ(vio.GetLocalIP(), c.any);
    EXPECT_GT(vio.GetLocalPort(), 0);
  }
}

TEST(HxVioTcp, ListenAcceptAndTheAcceptedTransport) {
  TNyVioTcp server;
  server.SetBindAddress("127.0.0.1");
  server.SetReceiveTimeout(9);
  server.Bind();
  server.SetSocketOption(SOL_SOCKET, SO_KEEPALIVE, 0);
  server.Listen(4);
  const int port = server.GetLocalPort();
  EXPECT_FALSE(server.WaitForData(0));

  Fd client(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(uint16_t(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(connect(client.Get(), reinterpret_cast<sockaddr*>(&a), sizeof(a)), 0);
  ASSERT_TRUE(server.WaitForData(2000));
  TSocketHandle handle = InvalidSocketHandle;
  TSockAddr peer{};
  server.Accept(handle, peer);
  std::unique_ptr<TNyVioTcp> accepted = server.CreateAcceptedVio(handle, peer);

  sockaddr_in local{};
  socklen_t len = sizeof(local);
  getsockname(client.Get(), reinterpret_cast<sockaddr*>(&local), &len);
  EXPECT_EQ(accepted->GetRemotePort(), ntohs(local.sin_port));
  EXPECT_EQ(accepted->GetRemoteIP(), "127.0.0.1");
  EXPECT_EQ(accepted->GetLocalPort(), port);
  // The listener's keep-alive is copied; the stored receive time-out is not applied (the socket
  // keeps what it inherited from the listener).
  EXPECT_EQ(IntOption(accepted->GetSocket(), SOL_SOCKET, SO_KEEPALIVE), 0);
  EXPECT_EQ(accepted->GetReceiveTimeout(), 30);
  EXPECT_EQ(ReceiveTimeoutOf(accepted->GetSocket()), 9);
  EXPECT_EQ(IntOption(accepted->GetSocket(), IPPROTO_TCP, TCP_NODELAY), 1);

  SendAll(client.Get(), "ping");
  char buf[4];
  EXPECT_EQ(accepted->Read(buf, 0, 4), 4);
  EXPECT_EQ(std::string(buf, 4), "ping");
  EXPECT_EQ(accepted->Write("pong", 0, 4), 4);
  EXPECT_EQ(ReadExactly(client.Get(), 4), "pong");
}

TEST(HxVioTcp, WriteToAResetPeerFailsWithoutSignal) {
  Fd listener = Listen();
  auto vio = Client(PortOf(listener.Get()));
  vio->Connect();
  {
    Fd peer = AcceptOne(listener.Get());
    linger l{1, 0};  // reset on close
    setsockopt(peer.Get(), SOL_SOCKET, SO_LINGER, &l, sizeof(l));
  }
  std::this_thread::sleep_for(50ms);
  const std::string block(65536, 'x');
  Integer written = 0;
  for (int i = 0; i < 50 && vio->LastErrorCode == 0; ++i)
    written = vio->Write(block.data(), 0, Integer(block.size()));
  EXPECT_LT(written, Integer(block.size()));
  EXPECT_TRUE(vio->LastErrorCode == EPIPE || vio->LastErrorCode == ECONNRESET)
      << vio->LastErrorCode;
  EXPECT_EQ(vio->LastError.rfind("Error on data writing to the connection:\r\n", 0), 0u);
}

TEST(HxVioTcp, CloseSocketClosesItsDescriptorOnce) {
  Fd listener = Listen();
  auto vio = Client(PortOf(listener.Get()));
  vio->Connect();
  const int fd = int(vio->GetSocket());
  vio->CloseSocket();
  EXPECT_EQ(vio->GetSocket(), InvalidSocketHandle);
  // The number is handed out again; a second CloseSocket must leave the new owner alone.
  Fd fresh(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  Fd reused(dup3(fresh.Get(), fd, O_CLOEXEC));
  ASSERT_EQ(reused.Get(), fd);
  vio->CloseSocket();
  vio->Close();
  EXPECT_NE(fcntl(reused.Get(), F_GETFD), -1);
}

TEST(HxVioTcp, AbortWakesABlockedRead) {
  Fd listener = Listen();
  auto vio = Client(PortOf(listener.Get()));
  vio->SetReceiveTimeout(0);
  vio->Connect();
  Fd peer = AcceptOne(listener.Get());
  std::thread aborter([&] {
    std::this_thread::sleep_for(100ms);
    vio->Abort();
  });
  char c;
  Integer n = -1;
  const auto waited = Timed([&] { n = vio->ReadNoWait(&c, 0, 1); });
  aborter.join();
  EXPECT_EQ(n, 0);
  EXPECT_LT(waited, 3000ms);
}

// A transport whose test holds a reference to its socket, as a call in progress does.
class HeldTcp : public TNyVioTcp {
 public:
  HeldTcp(int port) : TNyVioTcp(nullptr, "", "127.0.0.1", port, ivIPv4) {}
  using TNyVioSocket::UseSocket;
};

// A close while a call is inside the socket leaves the descriptor open (shut down) until that
// call lets go; only then is the number given back.
TEST(HxVioTcp, CloseLeavesTheDescriptorToTheCallStillUsingIt) {
  Fd listener = Listen();
  for (const bool abortFirst : {false, true}) {
    SCOPED_TRACE(abortFirst ? "Abort, then Close" : "Close");
    HeldTcp vio(PortOf(listener.Get()));
    vio.Connect();
    Fd peer = AcceptOne(listener.Get());
    TSocketRef inUse = vio.UseSocket();
    ASSERT_TRUE(inUse);
    const int fd = int(inUse->Get());
    if (abortFirst) vio.Abort();
    vio.Close();
    EXPECT_EQ(vio.GetSocket(), InvalidSocketHandle);
    EXPECT_FALSE(vio.GetConnected());
    EXPECT_FALSE(vio.UseSocket());
    // Still open, so no new socket can take its number; shut down, so the peer sees the end.
    EXPECT_NE(fcntl(fd, F_GETFD), -1);
    Fd fresh(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    EXPECT_NE(fresh.Get(), fd);
    char c;
    EXPECT_EQ(recv(peer.Get(), &c, 1, 0), 0);
    EXPECT_EQ(recv(fd, &c, 1, MSG_DONTWAIT), 0);
    inUse.reset();
    EXPECT_EQ(fcntl(fd, F_GETFD), -1);
    EXPECT_EQ(errno, EBADF);
  }
}

// A reader blocked in recv with nothing coming, and a Close or an Abort from another thread:
// the close returns at once, the reader wakes with the abort failure, and the descriptor is
// closed by whichever of them leaves last. Repeated with varying timing for the race detector.
TEST(HxVioTcp, CloseFromAnotherThreadWakesABlockedReadWithTheAbortFailure) {
  Fd listener = Listen();
  const int before = OpenDescriptorCount();
  int blocked = 0;
  for (int round = 0; round < 12; ++round) {
    SCOPED_TRACE(round);
    const bool viaAbort = round % 3 == 2;
    auto vio = Client(PortOf(listener.Get()));
    vio->SetReceiveTimeout(0);
    vio->Connect();
    Fd peer = AcceptOne(listener.Get());
    std::atomic<bool> reading{false};
    std::chrono::milliseconds closeTook{0};
    std::thread closer([&] {
      while (!reading) std::this_thread::yield();
      std::this_thread::sleep_for(std::chrono::milliseconds(20 + (round * 7) % 30));
      closeTook = Timed([&] {
        if (viaAbort)
          vio->Abort();
        else
          vio->Close();
      });
    });
    char buffer[16];
    Integer n = -1;
    bool closedFirst = false;
    const auto waited = Timed([&] {
      reading = true;
      try {
        n = vio->ReadNoWait(buffer, 0, sizeof(buffer));
      } catch (const SocketException& e) {
        // A close that came before the read began (a slow start of this thread).
        EXPECT_EQ(std::string(e.Message), "Socket not connected");
        closedFirst = true;
      }
    });
    closer.join();
    if (closedFirst) continue;
    ++blocked;
    EXPECT_EQ(n, 0);
    EXPECT_EQ(vio->LastError, "Socket was aborted");
    EXPECT_EQ(vio->LastErrorCode, ECONNABORTED);
    EXPECT_LT(waited, 3000ms);
    EXPECT_LT(closeTook, 1000ms);
    EXPECT_EQ(vio->GetConnected(), viaAbort);
  }
  EXPECT_GE(blocked, 6);
  EXPECT_TRUE(DescriptorsBackTo(before));
}

// The end of the stream from the peer is no failure.
TEST(HxVioTcp, PeerCloseIsTheEndOfTheStreamNotAnAbort) {
  Fd listener = Listen();
  auto vio = Client(PortOf(listener.Get()));
  vio->Connect();
  {
    Fd peer = AcceptOne(listener.Get());
    SendAll(peer.Get(), "ab");
  }
  char buffer[8];
  EXPECT_EQ(vio->ReadNoWait(buffer, 0, sizeof(buffer)), 2);
  EXPECT_EQ(vio->ReadNoWait(buffer, 0, sizeof(buffer)), 0);
  EXPECT_EQ(vio->LastError, "");
  EXPECT_EQ(vio->LastErrorCode, 0);
}

TEST(HxVioTcp, SocketExceptionCopiesKeepTheCode) {
  const SocketException e("Cannot connect", 111);
  std::unique_ptr<Exception> copy = CopyException(&e);
  ASSERT_TRUE(Is<SocketException>(copy.get()));
  EXPECT_EQ(copy->Message, "Cannot connect");
  EXPECT_EQ(static_cast<SocketException*>(copy.get())->ErrorCode, 111);
}

// ---------------------------------------------------------------------------------------------
// Many transports at once

TBytes PatternOf(size_t n, int seed) {
  TBytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = Byte((i * 131 + size_t(seed) * 7 + i / 509) & 0xFF);
  return b;
}

// Each pair reads and writes in both directions at once, every direction on a thread of its
// own, so that one transport is read on one thread while another writes it.
TEST(HxVioTcp, ManyTransportsReadAndWriteInParallel) {
  constexpr int Pairs = 8;
  constexpr size_t Size = 256 * 1024;
  TNyVioTcp server;
  server.SetBindAddress("127.0.0.1");
  server.Bind();
  server.Listen(Pairs);
  const int port = server.GetLocalPort();

  std::vector<std::unique_ptr<TNyVioTcp>> clients, accepted;
  for (int i = 0; i < Pairs; ++i) {
    clients.push_back(Client(port));
    clients.back()->SetConnectionTimeout(i % 2 == 0 ? 0 : 5);
    clients.back()->Connect();
    ASSERT_TRUE(server.WaitForData(5000));
    TSocketHandle h;
    TSockAddr a;
    server.Accept(h, a);
    accepted.push_back(server.CreateAcceptedVio(h, a));
  }
  std::atomic<int> good{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < Pairs; ++i) {
    for (int dir = 0; dir < 2; ++dir) {
      TNyVioTcp* from = dir == 0 ? clients[i].get() : accepted[i].get();
      TNyVioTcp* to = dir == 0 ? accepted[i].get() : clients[i].get();
      const int seed = i * 2 + dir;
      threads.emplace_back([from, seed] {
        const TBytes data = PatternOf(Size, seed);
        size_t pos = 0;
        while (pos < Size) {
          const Integer n = std::min<Integer>(Integer(Size - pos), 3000 + seed * 97);
          if (from->Write(data.data(), Integer(pos), n) != n) return;
          pos += size_t(n);
        }
      });
      threads.emplace_back([to, seed, &good] {
        TBytes got(Size);
        Integer pos = 0;
        while (pos < Integer(Size)) {
          const Integer n = to->Read(got.data(), pos, std::min<Integer>(Integer(Size) - pos, 777));
          if (n <= 0) return;
          pos += n;
        }
        if (got == PatternOf(Size, seed)) ++good;
      });
    }
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(good.load(), Pairs * 2);
}

// Connects and abandons from two threads in a loop; every socket is closed exactly once (no
// descriptor is left, none is closed twice, which the sanitizers would see).
TEST(HxVioTcp, ConnectAndCloseRace) {
  Fd listener = Listen(64);
  const int port = PortOf(listener.Get());
  std::atomic<bool> stop{false};
  std::thread drain([&] {
    while (!stop) {
      Fd c = AcceptOne(listener.Get(), 20);
    }
  });
  const int before = OpenDescriptorCount();
  for (int round = 0; round < 60; ++round) {
    auto vio = Client(port);
    vio->SetConnectionTimeout(round % 2 == 0 ? 0 : 5);
    std::thread closer([&vio, round] {
      std::this_thread::sleep_for(std::chrono::microseconds((round * 37) % 400));
      vio->Close();
    });
    try {
      vio->Connect();
    } catch (const SocketException&) {
    }
    closer.join();
    vio->Close();
  }
  stop = true;
  drain.join();
  EXPECT_TRUE(DescriptorsBackTo(before));
}

}  // namespace
