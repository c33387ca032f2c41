// TNyVioHttp: the script URLs and the test answer as tables, then the tunnel on loopback against
// a stdlib Python relay script with a TCP echo target (tunnel_server.py), whose modes misbehave
// on purpose and which writes down every request it gets.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "security/tls/HxSecureSocket.h"
#include "security/web/HxHttp.h"
#include "security/web/HxVioHttp.h"
#include "security/web/PythonServerProcess.h"
#include "support/Eventually.h"

namespace {

using Clock = std::chrono::steady_clock;

long long MsSince(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

THttpOptions Options(const std::string& url) {
  THttpOptions options;
  options.Enabled = true;
  options.Url = url;
  return options;
}

// ---------------------------------------------------------------------------------------------
// URLs and the connection id

TEST(VioHttpUrls, ScriptUrl) {
  const struct {
    const char* url;
    const char* script;
  } cases[] = {
      {"http://h/relay/tunnel.php", "http://h/relay/tunnel.php"},
      {"http://h/relay", "http://h/relay/"},
      {"http://h/relay/", "http://h/relay/"},
      {"  http://h/relay  ", "http://h/relay/"},
      {"http://h/tunnel.PHP", "http://h/tunnel.PHP/"},  // the suffix is compared with case
      {"http://h", "http://h/"},
  };
  for (const auto& c : cases) {
    const THttpOptions options = Options(c.url);
    TNyVioHttp vio(nullptr, &options, nullptr, "db.example", 5432, ivIPv4);
    EXPECT_EQ(vio.GetScriptUrl(), c.script) << c.url;
    const std::string id = vio.GetConnectionId();
    EXPECT_EQ(vio.GetConnectUrl(), std::string(c.script) + "?a=c&s=db.example&p=5432&id=" + id);
    EXPECT_EQ(vio.GetTestUrl(), std::string(c.script) + "?a=t&s=db.example&p=5432&id=" + id);
  }
}

TEST(VioHttpUrls, TargetCannotAddParameters) {
  const THttpOptions options = Options("http://h/t.php");
  TNyVioHttp vio(nullptr, &options, nullptr, "evil&a=x&port=9 #", 1, ivIPv6);
  EXPECT_EQ(vio.GetConnectUrl(),
            "http://h/t.php?a=c&s=evil%26a%3Dx%26port%3D9%20%23&p=1&id=" + vio.GetConnectionId());
  EXPECT_FALSE(vio.GetConnected());
  EXPECT_EQ(vio.GetIPVersion(), ivIPv6);
  vio.SetIPVersion(ivIPv4);  // allowed while closed
  EXPECT_EQ(vio.GetIPVersion(), ivIPv4);
  EXPECT_EQ(vio.GetConnectionTimeout(), 30);
  EXPECT_EQ(vio.GetSendTimeout(), 0);
  EXPECT_EQ(vio.GetReceiveTimeout(), 30);
}

TEST(VioHttpUrls, ConnectionIdsAreTwoRandomNumbers) {
  const THttpOptions options = Options("http://h/");
  const std::regex form("(0|[1-9][0-9]{0,5})_(0|[1-9][0-9]{0,5})");
  std::vector<std::string> ids;
  for (int i = 0; i < 8; ++i) {
    TNyVioHttp vio(nullptr, &options, nullptr, "h", 1, ivIPv4);
    ids.push_back(vio.GetConnectionId());
    EXPECT_TRUE(std::regex_match(ids.back(), form)) << ids.back();
  }
  // Transports made in the same millisecond still differ (no clock seed).
  std::sort(ids.begin(), ids.end());
  EXPECT_EQ(std::unique(ids.begin(), ids.end()), ids.end());
}

TEST(VioHttpUrls, ConnectAnswer) {
  const struct {
    const char* text;
    Integer receiveTimeout;
    bool ok;
    Int32 handle;
    Integer intervalMs;
  } cases[] = {
      {"4711\n60\n", 30, true, 4711, 30000},  // 2c < k: k - c
      {"4711\n40\n", 30, true, 4711, 20000},  // else k div 2
      {"4711\n1\n", 30, true, 4711, 1000},    // 0 becomes 1 s
      {"4711\n60", 30, true, 4711, 30000},    // the last line needs no line feed
      {"1\n60\n", 0, true, 1, 53000},         // no receive time-out: a margin of 7 s
      {"1\n60\n", -5, true, 1, 53000},        //
      {" 12 \r\n 61 \r\nmore", 30, true, 12, 31000},
      {"12\n-4\n", 30, true, 12, 1000},
      {"1\n2147483647\n", 30, true, 1, 2147483647},  // 2147483617 s do not fit in ms
      {"1\n4294968\n", 0, true, 1, 2147483647},
      {"1\n2147490\n", 0, true, 1, 2147483000},
      {"4711\n", 30, false, 0, 0},  // one line only
      {"4711", 30, false, 0, 0},
      {"1\n2", 30, false, 0, 0},  // fewer than four bytes
      {"abc\n60\n", 30, false, 0, 0},
      {"$10\n60\n", 30, false, 0, 0},  // decimal only
      {"1\n0x10\n", 30, false, 0, 0},
      {"1\n9999999999\n", 30, false, 0, 0},
      {"\n60\n", 30, false, 0, 0},
      {"1 2\n60\n", 30, false, 0, 0},
  };
  for (const auto& c : cases) {
    Int32 handle = 0;
    Integer interval = 0;
    ASSERT_EQ(TNyVioHttp::ParseConnectAnswer(c.text, c.receiveTimeout, handle, interval), c.ok)
        << c.text;
    if (!c.ok) continue;
    EXPECT_EQ(handle, c.handle) << c.text;
    EXPECT_EQ(interval, c.intervalMs) << c.text;
  }
}

// ---------------------------------------------------------------------------------------------
// Against the relay script

class Tunnel : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    server_ = new hxtest::TServerProcess("tunnel_server.py", nullptr);
  }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }
  void SetUp() override {
    if (server_->Port() <= 0) GTEST_SKIP() << "python3 is not available";
    std::istringstream line(server_->Line());
    line >> httpPort_ >> echoPort_ >> httpsPort_;
    ASSERT_GT(echoPort_, 0);
  }

  // The script URL of mode with a tag of this test's own.
  std::string Url(const std::string& mode, const std::string& suffix = "") {
    tag_ = std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) + "_" +
           std::to_string(++counter_);
    for (char& c : tag_)
      if (c == '/') c = '_';
    return "http://127.0.0.1:" + std::to_string(httpPort_) + "/" + mode + "/" + tag_ + suffix;
  }
  std::unique_ptr<TNyVioHttp> Make(const std::string& mode, Integer connectionTimeout = 5) {
    options_ = Options(Url(mode));
    auto vio =
        std::make_unique<TNyVioHttp>(nullptr, &options_, nullptr, "127.0.0.1", echoPort_, ivIPv4);
    vio->SetConnectionTimeout(connectionTimeout);
    return vio;
  }
  // The requests the script got for the current tag, one line each.
  std::vector<std::string> Log() {
    THxHttpWebRequest request("http://127.0.0.1:" + std::to_string(httpPort_) + "/log/" + tag_);
    const AnsiString text = request.GetResponse()->ReadAsString();
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    return lines;
  }
  // The actions of the log, one letter each.
  std::string Actions() {
    std::string result;
    for (const std::string& l : Log()) result += l[0];
    return result;
  }
  // Reads exactly n bytes through the buffered read, waiting for data in between.
  static std::string ReadExactly(TNyVio& vio, size_t n) {
    std::string out(n, '\0');
    size_t got = 0;
    while (got < n) {
      if (!vio.WaitForData(5000)) break;
      const Integer k =
          vio.Read(out.data(), static_cast<Integer>(got), static_cast<Integer>(n - got));
      if (k <= 0) break;
      got += static_cast<size_t>(k);
    }
    out.resize(got);
    return out;
  }

  static hxtest::TServerProcess* server_;
  int httpPort_ = 0;
  int echoPort_ = 0;
  int httpsPort_ = 0;  // the script behind https with a self-signed certificate; 0 without
  int counter_ = 0;
  std::string tag_;
  THttpOptions options_;
};

hxtest::TServerProcess* Tunnel::server_ = nullptr;

TEST_F(Tunnel, EchoRoundTrip) {
  options_ = Options(Url("echo", "/relay.php"));
  options_.Username = "scott";
  options_.Password = "tiger";
  TNyVioHttp vio(nullptr, &options_, nullptr, "127.0.0.1", echoPort_, ivIPv4);
  vio.Connect();
  ASSERT_TRUE(vio.GetConnected()) << vio.LastError;
  EXPECT_GE(vio.GetHandle(), 4711);
  EXPECT_EQ(vio.GetKeepAliveInterval(), 30000);  // 60 s from the script, receive time-out 30
  EXPECT_THROW(vio.SetIPVersion(ivIPv6), SocketException);

  const std::string hello = "hello through the tunnel";
  EXPECT_EQ(vio.Write(hello.data(), 0, static_cast<Integer>(hello.size())),
            static_cast<Integer>(hello.size()));
  EXPECT_EQ(ReadExactly(vio, hello.size()), hello);

  // The test requests go out while the connect request is still open, so the script's threads
  // decide their order in its log.
  const std::vector<std::string> log = Log();
  const auto connect = std::find_if(log.begin(), log.end(),
                                    [](const std::string& l) { return l.rfind("c ", 0) == 0; });
  ASSERT_NE(connect, log.end());
  const std::string& c = *connect;
  const std::string handle = "port=" + std::to_string(vio.GetHandle());
  EXPECT_EQ(c.rfind("c GET port=0 n=0 s=127.0.0.1 p=" + std::to_string(echoPort_) + " id=" +
                        std::string(vio.GetConnectionId()) + " keys=a,id,p,port,s counts=1,1,1,1,1",
                    0),
            0u)
      << c;
  // Credentials only as the request's own; the cache fields on every request.
  EXPECT_NE(c.find("auth=Basic c2NvdHQ6dGlnZXI="), std::string::npos) << c;
  EXPECT_NE(c.find("cache=no-store,no-cache|no-cache"), std::string::npos) << c;
  EXPECT_EQ(c.find("tiger", c.find("path=")), std::string::npos) << c;
  bool sawTest = false, sawWrite = false;
  for (const std::string& line : log) {
    if (line.rfind("c ", 0) == 0) continue;
    if (line.rfind("t ", 0) == 0) {
      EXPECT_EQ(line.rfind("t GET port=0", 0), 0u) << line;
      sawTest = true;
      continue;
    }
    EXPECT_NE(line.find(handle), std::string::npos) << line;
    if (line.rfind("w POST", 0) == 0) {
      sawWrite = true;
      EXPECT_NE(line.find(" n=" + std::to_string(hello.size())), std::string::npos);
    }
  }
  EXPECT_TRUE(sawTest);
  EXPECT_TRUE(sawWrite);
}

TEST_F(Tunnel, ReadKeepsTheRestOfAnAnswer) {
  auto vio = Make("echo");
  vio->Connect();
  const std::string data(300, 'q');
  ASSERT_EQ(vio->Write(data.data(), 0, 300), 300);
  // Let the whole echo reach the script before the one read request.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  char buffer[300];
  ASSERT_EQ(vio->ReadNoWait(buffer, 0, 100), 100) << vio->LastError;
  std::string actions = Actions();
  EXPECT_EQ(std::count(actions.begin(), actions.end(), 'r'), 1);
  EXPECT_TRUE(vio->WaitForData(0));  // the kept answer, at once
  EXPECT_EQ(vio->ReadNoWait(buffer, 100, 200), 200);
  actions = Actions();
  EXPECT_EQ(std::count(actions.begin(), actions.end(), 'r'), 1);
  EXPECT_EQ(std::string(buffer, 300), data);
  EXPECT_FALSE(vio->WaitForData(0));
}

TEST_F(Tunnel, LargeWritesGoInPieces) {
  auto vio = Make("echo");
  vio->Connect();
  std::string data(5000000, '\0');
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 131 + (i >> 12));
  EXPECT_EQ(vio->Write(data.data(), 0, static_cast<Integer>(data.size())), 5000000);
  std::vector<std::string> writes;
  for (const std::string& l : Log())
    if (l[0] == 'w') writes.push_back(l.substr(l.find(" n=") + 3));
  EXPECT_EQ(writes, (std::vector<std::string>{"2097152", "2097152", "805696"}));
  EXPECT_EQ(ReadExactly(*vio, data.size()) == data, true);

  // A refused second piece: the bytes of the first are reported, with the script's text.
  auto failing = Make("w2fail");
  failing->Connect();
  EXPECT_EQ(failing->Write(data.data(), 0, static_cast<Integer>(data.size())), 2097152);
  EXPECT_EQ(failing->LastError, "second piece refused");
}

TEST_F(Tunnel, ScriptErrorsBecomeTheErrorText) {
  const struct {
    const char* mode;
    const char* error;
  } cases[] = {
      {"ermsg", "target refused"},
      {"erempty", "HTTP script reported error"},
      {"badflag", "HTTP script unknown error: XY:odd answer"},
      {"short", "Invalid script response. Failed to read success flag"},
  };
  for (const auto& c : cases) {
    auto vio = Make(c.mode);
    vio->Connect();
    char b[8] = "abcdefg";
    EXPECT_EQ(vio->Write(b, 0, 7), 0) << c.mode;
    EXPECT_EQ(vio->LastError, c.error) << c.mode;
    vio->LastError.clear();
    EXPECT_EQ(vio->ReadNoWait(b, 0, 8), 0) << c.mode;
    EXPECT_EQ(vio->LastError, c.error) << c.mode;
    EXPECT_TRUE(vio->GetConnected());
  }
  // A poll whose answer cannot hold a flag is an error of its own.
  auto vio = Make("short");
  vio->Connect();
  try {
    vio->WaitForData(2000);
    ADD_FAILURE();
  } catch (const HttpException& e) {
    EXPECT_EQ(e.Message, "Invalid script response. Failed to read success flag");
  }
}

TEST_F(Tunnel, WaitForData) {
  auto vio = Make("nodata");
  vio->Connect();
  EXPECT_FALSE(vio->WaitForData(0));
  auto start = Clock::now();
  EXPECT_FALSE(vio->WaitForData(700));
  EXPECT_GE(MsSince(start), 700);
  EXPECT_LT(MsSince(start), 2500);
  const std::string polls = Actions();
  EXPECT_GE(std::count(polls.begin(), polls.end(), 's'), 2);

  auto echo = Make("echo");
  echo->Connect();
  EXPECT_FALSE(echo->WaitForData(400));
  ASSERT_EQ(echo->Write("ping", 0, 4), 4);
  start = Clock::now();
  EXPECT_TRUE(echo->WaitForData(5000));
  EXPECT_LT(MsSince(start), 3000);
  EXPECT_EQ(ReadExactly(*echo, 4), "ping");
  echo->Close();
  EXPECT_TRUE(echo->WaitForData(1000));  // closed: nothing to wait for
}

TEST_F(Tunnel, KeepAliveOnlyWhenIdle) {
  auto vio = Make("ka");  // 2 s from the script: a 1 s interval
  vio->Connect();
  ASSERT_EQ(vio->GetKeepAliveInterval(), 1000);
  const auto start = Clock::now();
  while (MsSince(start) < 1800) {
    ASSERT_EQ(vio->Write("a", 0, 1), 1);
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
  }
  EXPECT_EQ(Actions().find('l'), std::string::npos) << Actions();
  EXPECT_TRUE(WaitUntil([&] { return Actions().find('l') != std::string::npos; }, 30000, 20));
  // Close stops the timer at once, not after its interval.
  const auto closing = Clock::now();
  vio->Close();
  EXPECT_LT(MsSince(closing), 900);
  const std::string actions = Actions();
  EXPECT_EQ(actions.back(), 'x');
  std::this_thread::sleep_for(std::chrono::milliseconds(1300));
  EXPECT_EQ(Actions(), actions);  // no keep-alive after the close
}

TEST_F(Tunnel, FailedKeepAliveIsReportedOnce) {
  auto vio = Make("kafail");
  vio->Connect();
  ASSERT_TRUE(WaitUntil([&] { return Actions().find('l') != std::string::npos; }, 30000, 20));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  const size_t before = Actions().size();
  char b[4];
  EXPECT_EQ(vio->ReadNoWait(b, 0, 4), 0);
  EXPECT_EQ(vio->LastError, "keep-alive refused");
  // The read itself never reached the script; the next write does, and succeeds.
  const std::string after = Actions().substr(before);
  EXPECT_EQ(after.find('r'), std::string::npos) << after;
  EXPECT_EQ(vio->Write("ok", 0, 2), 2);
  EXPECT_EQ(vio->LastError, "");
}

TEST_F(Tunnel, ConnectFailures) {
  const struct {
    const char* mode;
    const char* message;
  } cases[] = {
      {"silent", "Cannot establish HTTP connection"},  // the test is never answered
      {"oneline", "Cannot establish HTTP connection"},
      {"fail500", "Cannot establish HTTP connection: script broke"},
  };
  for (const auto& c : cases) {
    auto vio = Make(c.mode, 1);
    const auto start = Clock::now();
    try {
      vio->Connect();
      ADD_FAILURE() << c.mode;
    } catch (const HttpException& e) {
      EXPECT_EQ(e.Message, c.message) << c.mode;
      EXPECT_EQ(vio->LastError, c.message) << c.mode;
    }
    EXPECT_LT(MsSince(start), 9000) << c.mode;
    EXPECT_FALSE(vio->GetConnected());
    const std::string actions = Actions();
    EXPECT_EQ(std::count(actions.begin(), actions.end(), 'c'), 3) << c.mode << " " << actions;
    EXPECT_GE(std::count(actions.begin(), actions.end(), 't'), 3) << c.mode << " " << actions;
    EXPECT_EQ(actions.find_first_of("rwslx"), std::string::npos) << actions;
    char b[2];
    EXPECT_EQ(vio->ReadNoWait(b, 0, 2), 0);
    EXPECT_EQ(vio->Write(b, 0, 2), 0);
  }
}

TEST_F(Tunnel, CloseEndsAConnectInProgress) {
  auto vio = Make("silent", 10);
  std::thread closer([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    vio->Close();
  });
  const auto start = Clock::now();
  EXPECT_THROW(vio->Connect(), HttpException);
  closer.join();
  EXPECT_LT(MsSince(start), 3000);
  EXPECT_EQ(vio->LastError, "Cannot establish HTTP connection: Operation canceled");
  EXPECT_FALSE(vio->GetConnected());
}

TEST_F(Tunnel, CloseSendsTheCloseRequestOnce) {
  options_ = Options(Url("echo"));
  options_.Token = "t0k3n";
  options_.AuthenticationType = atBearerToken;
  auto vio =
      std::make_unique<TNyVioHttp>(nullptr, &options_, nullptr, "127.0.0.1", echoPort_, ivIPv4);
  int closedNotifications = 0;
  vio->Connect();
  vio->SetAfterDisconnect([&](TObject*) { ++closedNotifications; });
  // The connect request and the first test poll run at once: find the connect line.
  const std::vector<std::string> opened = Log();
  const auto connectLine =
      std::find_if(opened.begin(), opened.end(), [](const std::string& l) { return l[0] == 'c'; });
  ASSERT_NE(connectLine, opened.end());
  EXPECT_NE(connectLine->find("auth=Bearer t0k3n"), std::string::npos);
  const Int32 handle = vio->GetHandle();
  const auto start = Clock::now();
  vio->Close();
  EXPECT_LT(MsSince(start), 900);  // the timer of a 30 s interval stops at once
  vio->Close();
  EXPECT_FALSE(vio->GetConnected());
  EXPECT_EQ(closedNotifications, 1);
  const std::vector<std::string> log = Log();
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log.back(), "x GET port=" + std::to_string(handle) + " n=0");
  // The connect request and the first test poll run at once: either may be logged first.
  const std::string actions = Actions();
  EXPECT_TRUE(actions == "ctx" || actions == "tcx") << actions;
  char b[2];
  EXPECT_EQ(vio->ReadNoWait(b, 0, 2), 0);
  EXPECT_EQ(vio->WriteNoWait(b, 0, 2), 0);

  // Reconnecting gives a new target connection; destruction closes it too.
  vio->Connect();
  EXPECT_EQ(vio->Write("re", 0, 2), 2);
  EXPECT_EQ(ReadExactly(*vio, 2), "re");
  const auto destroying = Clock::now();
  vio.reset();
  EXPECT_LT(MsSince(destroying), 900);
  EXPECT_EQ(Actions().back(), 'x');
}

// A plain secure socket with enabled HTTP options runs over the tunnel.
TEST_F(Tunnel, SecureSocketOverTheTunnel) {
  ASSERT_NE(GetHttpTransportFactory(), nullptr);
  THttpOptions http = Options(Url("echo"));
  TSecureSocket socket(&http, nullptr, "", "127.0.0.1", echoPort_, ivIPv4, false);
  ASSERT_NE(dynamic_cast<TNyVioHttp*>(socket.GetVio()), nullptr);
  socket.Connect(nullptr);
  EXPECT_TRUE(socket.GetIsConnected());
  EXPECT_FALSE(socket.GetIsSecure());
  ASSERT_EQ(socket.Write("over http", 0, 9), 9);
  EXPECT_TRUE(socket.WaitForData(5000));
  char b[9];
  EXPECT_EQ(socket.ReadAll(b, 0, 9), 9);
  EXPECT_EQ(std::string(b, 9), "over http");
  socket.Close();
  EXPECT_FALSE(socket.GetIsConnected());
  EXPECT_EQ(Actions().back(), 'x');
}

// The script behind https: its self-signed certificate is refused unless the HTTP options trust
// the server, as they do not by default.
TEST_F(Tunnel, HttpsScriptTrustedOnlyWhenAsked) {
  if (httpsPort_ <= 0) GTEST_SKIP() << "no openssl command line or python3 ssl";
  Url("echo");
  const std::string url = "https://127.0.0.1:" + std::to_string(httpsPort_) + "/echo/" + tag_;
  options_ = Options(url);
  EXPECT_FALSE(options_.TrustServerCertificate);
  TNyVioHttp refused(nullptr, &options_, nullptr, "127.0.0.1", echoPort_, ivIPv4);
  refused.SetConnectionTimeout(5);
  EXPECT_THROW(refused.Connect(), Exception);
  EXPECT_FALSE(refused.GetConnected());
  EXPECT_EQ(Actions(), "");  // no request reached the script

  options_.TrustServerCertificate = true;
  TNyVioHttp trusted(nullptr, &options_, nullptr, "127.0.0.1", echoPort_, ivIPv4);
  trusted.SetConnectionTimeout(5);
  trusted.Connect();
  ASSERT_EQ(trusted.Write("through tls", 0, 11), 11);
  EXPECT_EQ(ReadExactly(trusted, 11), "through tls");
  trusted.Close();
  EXPECT_NE(Actions().find('c'), std::string::npos);
}

}  // namespace
