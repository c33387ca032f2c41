// The socket layer's free routines: IPv4 and IPv6 address texts, resolution through a fake name
// lookup (no name is ever looked up for real), and the readability wait, also for a descriptor
// above the 1024 of a select set and across a signal.

#include "security/foundation/HxVioSocket.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <thread>

#include "HxSocketTestUtil.h"

namespace {

using namespace hxtest;
using namespace std::chrono_literals;

std::string Bytes4(UInt32 address) {
  const Byte* b = reinterpret_cast<const Byte*>(&address);
  return std::to_string(b[0]) + "," + std::to_string(b[1]) + "," + std::to_string(b[2]) + "," +
         std::to_string(b[3]);
}

TEST(HxVioSocket, IPv4TextToAddress) {
  struct Case {
    const char* text;
    const char* bytes;  // nullptr: no address
  };
  // 4294967297 is 2^32 + 1 and would wrap to 1 in 32 bits, turning into the valid-looking 1.0.0.1.
  // The octet's range has to be checked while the digits are added up.
  const Case cases[] = {
      {"10.0.0.1", "10,0,0,1"},
      {"127.0.0.1", "127,0,0,1"},
      {"0.0.0.0", "0,0,0,0"},
      {"192.168.255.254", "192,168,255,254"},
      {"010.001.0.9", "10,1,0,9"},  // decimal, whatever the zeros
      {"255.255.255.255", "255,255,255,255"},
      // An octet above 255 is no address at all, never another one (1.2.3.300 is not 1.2.3.44).
      {"1.2.3.300", nullptr},
      {"1.2.3.256", nullptr},
      {"256.0.0.1", nullptr},
      {"4294967297.0.0.1", nullptr},
      {"10.0.0", nullptr},
      {"a.b.c.d", nullptr},
      {"1..2.3", nullptr},
      {"1.2.3.4.5", nullptr},
      {"1.2.3.", nullptr},
      {"", nullptr},
      {" 1.2.3.4", nullptr},
      {"1.2.3.4 ", nullptr},
      {"+1.2.3.4", nullptr},
      {"1.2.3.-4", nullptr},
      {"1.2.3.0x1", nullptr},
      {"::1", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    UInt32 address = 0;
    const bool ok = TryStrToIPv4Addr(c.text, address);
    ASSERT_EQ(ok, c.bytes != nullptr);
    if (!ok) {
      EXPECT_EQ(StrToIPv4Addr(c.text), -1);
      continue;
    }
    EXPECT_EQ(Bytes4(address), c.bytes);
    EXPECT_EQ(Int32(address), StrToIPv4Addr(c.text));
    // The system's reading of the canonical text agrees.
    in_addr system{};
    ASSERT_EQ(inet_pton(AF_INET, IPv4AddrToStr(address).c_str(), &system), 1);
    EXPECT_EQ(system.s_addr, address);
  }
}

TEST(HxVioSocket, IPv4AddressToText) {
  for (const char* text : {"10.0.0.1", "0.0.0.0", "255.255.255.255", "1.22.133.4"}) {
    in_addr a{};
    // The address comes from the system's parser, so a mistake shared by this library's two
    // directions cannot cancel itself out.
    ASSERT_EQ(inet_pton(AF_INET, text, &a), 1);
    EXPECT_EQ(IPv4AddrToStr(a.s_addr), text);
  }
}

TEST(HxVioSocket, IPv6LiteralTest) {
  const std::pair<const char*, bool> cases[] = {
      {"::1", true},
      {"fe80::1%eth0", true},
      {"2001:DB8::/32", true},
      {"::", true},
      {"", false},
      {"localhost", false},
      {"1.2.3.4", false},
      {"[::1]", false},
      {"::ffff:1.2.3.4", false},
      {"host:80", true},
      {"a b:c", false},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(IsIPv6Literal(text), expected) << text;
}

// One resolution: the family and address text, or the failure.
std::string Resolve(const char* host, TIPVersion version) {
  TAddressInfo info;
  // A failure leaves its code in errno, which is read at once, before another call can change it.
  if (GetHostAddress(host, version, info) != 0) return "fail:" + std::to_string(errno);
  char text[INET6_ADDRSTRLEN] = {};
  EXPECT_EQ(info.SockType, SOCK_STREAM);
  EXPECT_EQ(info.Protocol, IPPROTO_TCP);
  if (info.Family == AF_INET6) {
    // 28 and 16 are the sizes of the IPv6 and IPv4 socket addresses. The port stays 0 because only
    // a host was given.
    EXPECT_EQ(info.AddrLen, 28);
    EXPECT_EQ(info.Addr.In6.sin6_port, 0);
    inet_ntop(AF_INET6, &info.Addr.In6.sin6_addr, text, sizeof(text));
    return std::string("v6:") + text;
  }
  EXPECT_EQ(info.Family, AF_INET);
  EXPECT_EQ(info.AddrLen, 16);
  EXPECT_EQ(info.Addr.In4.sin_port, 0);
  inet_ntop(AF_INET, &info.Addr.In4.sin_addr, text, sizeof(text));
  return std::string("v4:") + text;
}

TEST(HxVioSocket, ResolutionOrderAndFamilies) {
  FakeResolver names;
  names.AddIPv4("v4only.test", "10.1.2.3");
  names.AddIPv4("dual.test", "10.9.9.9");
  names.AddIPv6("dual.test", "2001:db8::9");
  names.AddIPv6("v6only.test", "2001:db8::6");
  names.AddIPv6("zero.test", "::");
  names.AddIPv4("zero.test", "10.0.0.7");
  const std::string noName = "fail:" + std::to_string(EAI_NONAME);
  struct Case {
    const char* host;
    TIPVersion version;
    std::string expected;
  };
  const Case cases[] = {
      {"::1", ivIPBoth, "v6:::1"},
      {"::1", ivIPv6, "v6:::1"},
      {"::", ivIPv6, "v6:::"},
      {"::1", ivIPv4, noName},
      {"127.0.0.1", ivIPBoth, "v4:127.0.0.1"},
      {"127.0.0.1", ivIPv4, "v4:127.0.0.1"},
      {"127.0.0.1", ivIPv6, noName},
      {"v4only.test", ivIPv4, "v4:10.1.2.3"},
      {"v4only.test", ivIPBoth, "v4:10.1.2.3"},
      {"v4only.test", ivIPv6, noName},
      // A host with an IPv6 address is reached over IPv6 when both are allowed.
      {"dual.test", ivIPBoth, "v6:2001:db8::9"},
      {"dual.test", ivIPv4, "v4:10.9.9.9"},
      {"v6only.test", ivIPBoth, "v6:2001:db8::6"},
      // An all-zero IPv6 answer counts as none.
      {"zero.test", ivIPBoth, "v4:10.0.0.7"},
      {"1.2.3.300", ivIPv4, noName},
      {"nowhere.test", ivIPBoth, noName},
  };
  for (const Case& c : cases) EXPECT_EQ(Resolve(c.host, c.version), c.expected) << c.host;
}

// The results are ignored on purpose; what counts is that address texts are recognised before the
// name lookup is asked.
TEST(HxVioSocket, LiteralsNeedNoLookup) {
  FakeResolver names;
  Resolve("::1", ivIPBoth);
  Resolve("10.0.0.1", ivIPv4);
  Resolve("::", ivIPv6);
  EXPECT_EQ(names.Lookups(), 0);
}

TEST(HxVioSocket, ResolverFailureCodes) {
  FakeResolver names;
  // EAI_SYSTEM says that the real cause is in errno, so that cause must be reported and not
  // EAI_SYSTEM itself.
  SetHostResolver([](const AnsiString&, int, TSockAddr&) {
    errno = ECONNREFUSED;
    return EAI_SYSTEM;
  });
  TAddressInfo info;
  // Cleared so that the ECONNREFUSED seen below can only come from the call.
  errno = 0;
  EXPECT_EQ(GetHostAddress("x.test", ivIPv4, info), -1);
  EXPECT_EQ(GetLastSocketError(), ECONNREFUSED);
  // Any other resolver code, such as EAI_AGAIN here, is itself the error to report.
  SetHostResolver([](const AnsiString&, int, TSockAddr&) { return EAI_AGAIN; });
  EXPECT_EQ(GetHostAddress("x.test", ivIPv4, info), -1);
  EXPECT_EQ(GetLastSocketError(), EAI_AGAIN);
}

// ---------------------------------------------------------------------------------------------
// The readability wait

class HxVioSocketWait : public ::testing::Test {
 protected:
  // A connected pair without a network: the tests wait on a_, while b_ is the far end that sends
  // or closes. If the ASSERT fails here, the test body does not run.
  void SetUp() override {
    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    a_.Reset(fds[0]);
    b_.Reset(fds[1]);
  }
  Fd a_, b_;
};

TEST_F(HxVioSocketWait, TimeOutDataAndEnd) {
  // A value no outcome produces, which shows that the wait writes the code even when it merely
  // times out.
  Int32 code = -7;
  errno = EINVAL;  // an old errno must not leak into the result
  EXPECT_FALSE(WaitSocketReadable(a_.Get(), 0, code));
  EXPECT_EQ(code, 0);

  code = -7;
  const auto waited = Timed([&] { EXPECT_FALSE(WaitSocketReadable(a_.Get(), 60, code)); });
  EXPECT_EQ(code, 0);
  // The lower bound leaves 5 ms for clock rounding; the upper one is wide so that a loaded machine
  // does not fail the test.
  EXPECT_GE(waited, 55ms);
  EXPECT_LT(waited, 2000ms);

  ASSERT_EQ(send(b_.Get(), "x", 1, 0), 1);
  // -1 waits without limit, which cannot hang here because the byte has already been sent.
  EXPECT_TRUE(WaitSocketReadable(a_.Get(), -1, code));
  EXPECT_EQ(code, 0);
  char c;
  // The byte must be taken out, or it would keep the socket readable and the end-of-stream check
  // below would prove nothing.
  ASSERT_EQ(recv(a_.Get(), &c, 1, 0), 1);

  // The end of the stream does not block a read either.
  b_.Reset();
  EXPECT_TRUE(WaitSocketReadable(a_.Get(), 1000, code));
  EXPECT_EQ(code, 0);
}

TEST_F(HxVioSocketWait, ClosedDescriptorIsAFailure) {
  // The number is noted before Reset closes it. Nothing may open a descriptor between here and the
  // wait, since the system could hand out the same number again.
  const int fd = a_.Get();
  a_.Reset();
  Int32 code = 0;
  EXPECT_FALSE(WaitSocketReadable(fd, 100, code));
  EXPECT_EQ(code, EBADF);
}

TEST_F(HxVioSocketWait, DescriptorAbove1024) {
  rlimit limit{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &limit), 0);
  if (limit.rlim_cur < 1200) {
    // Without extra rights the soft limit can rise no further than the hard one, so the test is
    // skipped instead of failing.
    if (limit.rlim_max < 1200) GTEST_SKIP() << "descriptor limit below 1200";
    rlimit raised = limit;
    raised.rlim_cur = 1200;
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &raised), 0);
  }
  // F_DUPFD_CLOEXEC takes the lowest free number from 1100 up. The duplicate refers to the same
  // socket as a_, so what b_ sends can be read through it.
  Fd high(fcntl(a_.Get(), F_DUPFD_CLOEXEC, 1100));
  ASSERT_GE(high.Get(), 1100);
  Int32 code = -1;
  EXPECT_FALSE(WaitSocketReadable(high.Get(), 20, code));
  EXPECT_EQ(code, 0);
  ASSERT_EQ(send(b_.Get(), "y", 1, 0), 1);
  EXPECT_TRUE(WaitSocketReadable(high.Get(), 1000, code));
  EXPECT_EQ(code, 0);
  high.Reset();
  // The old limit returns only after the high descriptor is closed, and only if it was raised
  // above.
  if (limit.rlim_cur < 1200) setrlimit(RLIMIT_NOFILE, &limit);
}

// A handler is needed even though it does nothing: an ignored signal would not interrupt the wait,
// and the default action would end the process.
void NoOpHandler(int) {}

TEST_F(HxVioSocketWait, SignalDoesNotEndTheWait) {
  struct sigaction action {};
  struct sigaction previous {};
  action.sa_handler = NoOpHandler;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;  // no restart: poll sees EINTR
  ASSERT_EQ(sigaction(SIGUSR1, &action, &previous), 0);
  const pthread_t self = pthread_self();
  std::thread signaller([self] {
    std::this_thread::sleep_for(50ms);
    // Aimed at the waiting thread. A signal to the whole process could land on this helper and
    // leave the wait undisturbed.
    pthread_kill(self, SIGUSR1);
  });
  Int32 code = -1;
  bool result = true;
  const auto waited = Timed([&] { result = WaitSocketReadable(a_.Get(), 300, code); });
  // The join comes before the old handler is put back, because a late SIGUSR1 could otherwise meet
  // the default action and end the process.
  signaller.join();
  sigaction(SIGUSR1, &previous, nullptr);
  EXPECT_FALSE(result);
  EXPECT_EQ(code, 0);
  // The signal arrives after about 50 ms. A wait that gave up or reported EINTR would return then,
  // far below this bound, so the remaining 250 ms must still be waited out.
  EXPECT_GE(waited, 290ms);
}

}  // namespace
