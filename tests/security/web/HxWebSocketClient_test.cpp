// THxWebSocketClient on loopback: against a raw Python server that misbehaves on purpose and
// writes down every frame it reads (ws_raw_server.py), and against Debian's python3-websockets
// echo server (ws_echo_server.py). Both are skipped when their interpreter or module is missing.

#include <gtest/gtest.h>

#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "TestUtil.h"
#include "rtl/Streams.h"
#include "security/web/HxHttp.h"
#include "security/web/HxWebSocketClient.h"
#include "security/web/PythonServerProcess.h"
#include "support/Eventually.h"

namespace {

// How long a test waits for what the client does on its own threads: loaded machines and
// sanitizer builds are slow, and a wait ends as soon as the state is reached.
constexpr int kWaitMs = 30000;

using hxtest::TServerProcess;

std::string Text(const TBytes& b) {
  return std::string(b.begin(), b.end());
}

// The raw server is shared by the tests of the suite; each test uses ids of its own.
class RawServer : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { server_ = new TServerProcess("ws_raw_server.py", nullptr); }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }
  void SetUp() override {
    if (server_->Port() <= 0) GTEST_SKIP() << "python3 is not available";
    client = std::make_unique<THxWebSocketClient>();
    client->SetEventsCallMode(ecDirectly);
    client->Options().SetReadWriteTimeout(5);
    client->OnAsyncError = [this](TObject*, const Exception& e) {
      std::lock_guard<std::mutex> guard(errorLock);
      errors.push_back(e.Message);
    };
  }
  void TearDown() override { client.reset(); }

  // A fresh address for scenario; LastId() names it for Result.
  std::string Url(const std::string& scenario) {
    id_ = std::to_string(++nextId_);
    return "ws://" + server_->Base() + "/" + scenario + "/" + id_;
  }
  const std::string& LastId() const { return id_; }
  // What the server wrote down for the connections of id, once they have ended.
  static std::string Result(const std::string& id) {
    THxHttpWebRequest request("http://" + server_->Base() + "/result/" + id);
    request.SetReadWriteTimeout(30);
    return request.GetResponse()->ReadAsString();
  }
  std::string Result() { return Result(id_); }
  std::vector<std::string> Errors() {
    std::lock_guard<std::mutex> guard(errorLock);
    return errors;
  }

  std::unique_ptr<THxWebSocketClient> client;
  std::mutex errorLock;
  std::vector<std::string> errors;

 private:
  static TServerProcess* server_;
  static inline int nextId_ = 0;
  std::string id_;
};

TServerProcess* RawServer::server_ = nullptr;

// ---------------------------------------------------------------------------------------------
// The opening handshake

TEST_F(RawServer, HandshakeAnswersAreChecked) {
  struct Case {
    const char* scenario;
    const char* subProtocols;
    const char* extensions;
    const char* error;  // empty: accepted
  };
  const Case cases[] = {
      {"echo", "", "", ""},
      {"keepaliveupgrade", "", "", ""},
      {"protocol", "superchat, chat", "", ""},
      {"status200", "", "", "WebSocket protocol is not used by the server"},
      {"noaccept", "", "", "\"Sec-WebSocket-Accept\" header field is not found"},
      // Base64 is case-sensitive: the accept value is compared exactly.
      {"acceptcase", "", "", "\"Sec-WebSocket-Accept\" header field is incorrect"},
      {"noupgrade", "", "", "\"Upgrade\" header field is not found"},
      {"protocol", "", "", "\"Sec-WebSocket-Protocol\" header field is incorrect"},
      // No extension is run, so none may be accepted, even one the client offered.
      {"extension", "", "permessage-deflate",
       "\"Sec-WebSocket-Extensions\" header field is incorrect"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.scenario + std::string(" ") + c.subProtocols);
    THxWebSocketClient ws;
    ws.SetEventsCallMode(ecDirectly);
    ws.Options().SetSubProtocols(c.subProtocols);
    ws.Options().SetExtensions(c.extensions);
    const std::string url = Url(c.scenario);
    const std::string error = MessageOf([&] { ws.Connect(url); });
    if (*c.error) {
      EXPECT_EQ(error, c.error);
      EXPECT_EQ(ws.GetState(), sAborted);
      continue;
    }
    ASSERT_EQ(error, NothingRaised);
    EXPECT_EQ(ws.GetState(), sOpen);
    if (std::string(c.scenario) == "protocol") {
      EXPECT_EQ(ws.GetSubProtocol(), "chat");
    }
    ws.Close();
    EXPECT_EQ(ws.GetState(), sClosed);
  }
}

TEST_F(RawServer, EveryHandshakeSendsAFreshKey) {
  const std::string url = Url("echo");
  for (int i = 0; i < 2; ++i) {
    client->Connect(url);
    client->Close();
  }
  const std::string result = Result();
  std::vector<std::string> keys;
  for (size_t at = result.find("open "); at != std::string::npos; at = result.find("open ", at + 1))
    keys.push_back(result.substr(at + 5, result.find('\n', at) - at - 5));
  ASSERT_EQ(keys.size(), 2u) << result;
  EXPECT_EQ(keys[0].size(), 24u);
  EXPECT_NE(keys[0], keys[1]);
}

TEST_F(RawServer, StateRulesOfConnect) {
  EXPECT_EQ(MessageOf([&] { client->Connect(); }), "The RequestUri cannot be empty");
  EXPECT_EQ(MessageOf([&] { client->Send("x"); }),
            "The operation is not allowed when the client is closed");
  client->Connect(Url("echo"));
  EXPECT_EQ(MessageOf([&] { client->Connect(); }),
            "The operation is not allowed when the client is open");
  EXPECT_EQ(MessageOf([&] { client->Options().SetOrigin("http://other"); }),
            "Changing an option is not allowed when the client is open");
  EXPECT_EQ(MessageOf([&] { client->HeartBeatOptions().SetEnabled(true); }),
            "Changing an option is not allowed when the client is open");
  // The time-out is the exception: it reaches the open connection.
  EXPECT_EQ(MessageOf([&] { client->Options().SetReadWriteTimeout(7); }), NothingRaised);
  EXPECT_EQ(client->Options().GetTimeoutMs(), 7000u);
  EXPECT_EQ(MessageOf([&] { client->Send(nullptr, 0, mtClose); }),
            "Use the Close method to send the close message");
  client->OnMessage = [](TObject*, const TBytes&, THxWebSocketMessageType, bool) {};
  TBytes data;
  THxWebSocketMessageType type;
  EXPECT_EQ(MessageOf([&] { client->Receive(data, type); }),
            "Calling the Receive method is prohibited when the OnMessage event handler is set");
  client->OnMessage = nullptr;
  client->Close();
  EXPECT_EQ(MessageOf([&] { client->Options().SetOrigin("http://other"); }), NothingRaised);
}

TEST_F(RawServer, SecureAddressNeedsTheTLSClient) {
  const std::string url = "wss://" + std::string("127.0.0.1:1") + "/echo";
  SetSecureClientFactory({});
  EXPECT_EQ(MessageOf([&] { client->Connect(url); }),
            "TLS is not available: no TLS client is registered");
  SetSecureClientFactory(CreateSSLSecureClient);
  EXPECT_EQ(client->GetState(), sAborted);
}

// ---------------------------------------------------------------------------------------------
// Frames the client refuses: it closes with the fitting code and drops the connection

TEST_F(RawServer, RefusedFramesCloseWithTheirCode) {
  struct Case {
    const char* scenario;
    const char* serverSaw;  // the client's close as the server read it
    const char* error;      // the OnAsyncError message, or empty for any
  };
  const Case cases[] = {
      {"masked", "close 1002 ", "The client detects a masked frame from the server"},
      {"opcode3", "close 1002 ", "Protocol error: frame type is invalid"},
      {"rsv", "close 1002 ", "Protocol error: reserved bits are set"},
      {"huge", "close 1009 ", ""},
      {"highbit", "close 1002 ", "Protocol error: frame length is invalid"},
      {"badutf8", "close 1007 ", "Text is not valid UTF-8"},
      {"longping", "close 1002 ", "Protocol error: control frame is longer than 125 bytes"},
      {"fragping", "close 1002 ", "Protocol error: control frame is fragmented"},
      {"continuation", "close 1002 ", "Protocol error: continuation frame without a message"},
      {"badclosecode", "close 1002 ", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.scenario);
    errors.clear();
    client->Connect(Url(c.scenario));
    EXPECT_TRUE(WaitUntil([&] { return client->GetState() == sAborted; }, kWaitMs));
    EXPECT_EQ(client->GetCloseStatus(), csAbnormalClosure);
    const std::string result = Result();
    EXPECT_NE(result.find(c.serverSaw), std::string::npos) << result;
    const std::vector<std::string> seen = Errors();
    ASSERT_EQ(seen.size(), 1u);
    if (*c.error) {
      EXPECT_EQ(seen[0], c.error);
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Closing

TEST_F(RawServer, ServerCloseIsAnsweredWithItsOwnCode) {
  struct Case {
    const char* scenario;
    THxWebSocketCloseStatus status;
    Int32 code;
    const char* description;
    const char* serverSaw;
  };
  const Case cases[] = {
      {"close1000", csNormalClosure, 1000, "bye", "close 1000 bye"},
      // A registered private code goes back as it came.
      {"close4000", csUnknown, 4000, "x", "close 4000 x"},
      // An empty close is answered with an empty one; 1005 stays local.
      {"closeempty", csEmpty, 1005, "", "close\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.scenario);
    client->Connect(Url(c.scenario));
    EXPECT_TRUE(WaitUntil([&] { return client->GetState() == sClosed; }, kWaitMs));
    EXPECT_EQ(client->GetCloseStatus(), c.status);
    EXPECT_EQ(client->GetCloseCode(), c.code);
    EXPECT_EQ(client->GetCloseStatusDescription(), c.description);
    // The close reaches the application as a message with the raw payload.
    TBytes data;
    THxWebSocketMessageType type = mtBinary;
    client->Receive(data, 1000, type);
    EXPECT_EQ(type, mtClose);
    EXPECT_EQ(data.size(), c.code == 1005 ? 0u : 2u + std::string(c.description).size());
    EXPECT_NE((Result() + "\n").find(c.serverSaw), std::string::npos);
    EXPECT_TRUE(Errors().empty());
  }
}

TEST_F(RawServer, ClientCloseSendsCodesAllowedOnTheWire) {
  struct Case {
    THxWebSocketCloseStatus status;
    const char* description;
    const char* serverSaw;
  };
  const Case cases[] = {
      {csNormalClosure, "done", "close 1000 done\n"},
      {csPolicyViolation, "no", "close 1008 no\n"},
      // Codes that are recorded locally only go out as an empty close.
      {csAbnormalClosure, "lost", "close\n"},
      {csEmpty, "", "close\n"},
      {csTLSHandshakeError, "", "close\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.serverSaw);
    client->Connect(Url("echo"));
    client->Close(c.status, c.description);
    EXPECT_EQ(client->GetState(), sClosed);
    EXPECT_NE((Result() + "\n").find(c.serverSaw), std::string::npos);
  }
  // A reason longer than a control frame holds is cut at a character boundary.
  client->Connect(Url("echo"));
  std::string reason;
  for (int i = 0; i < 70; ++i) reason += "\xC3\xA9";
  client->Close(csNormalClosure, reason);
  EXPECT_NE((Result() + "\n").find("close 1000 " + reason.substr(0, 122) + "\n"),
            std::string::npos);
}

TEST_F(RawServer, LostConnectionAborts) {
  std::atomic<int> disconnects{0};
  client->AfterDisconnect = [&](TObject*) { ++disconnects; };
  client->Connect(Url("drop"));
  EXPECT_TRUE(WaitUntil([&] { return client->GetState() == sAborted; }, kWaitMs));
  EXPECT_EQ(client->GetCloseStatus(), csAbnormalClosure);
  EXPECT_EQ(client->GetCloseCode(), 1006);
  // What came before the loss can still be read.
  TBytes data;
  THxWebSocketMessageType type;
  client->Receive(data, 1000, type);
  EXPECT_EQ(Text(data), "hi");
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(disconnects.load(), 1);
  // Nothing was sent: the peer is gone.
  EXPECT_EQ(Result().find("close"), std::string::npos);
}

// ---------------------------------------------------------------------------------------------
// Sending

TEST_F(RawServer, FragmentsOnTheWire) {
  struct Case {
    UInt32 maxFragment;
    std::vector<std::pair<std::string, bool>> sends;  // payload, end of message
    THxWebSocketMessageType type;
    const char* frames;
  };
  const Case cases[] = {
      {10, {{std::string(25, 'b'), true}}, mtBinary, "frame 2 0 10\nframe 0 0 10\nframe 0 1 5\n"},
      {10, {{std::string(10, 't'), true}}, mtText, "frame 1 1 10\n"},
      {0, {{"", true}}, mtText, "frame 1 1 0\n"},
      {0,
       {{"ab", false}, {"cd", false}, {"e", true}},
       mtText,
       "frame 1 0 2\nframe 0 0 2\nframe 0 1 1\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.frames);
    client->Options().SetMaxFragmentSize(c.maxFragment);
    client->Connect(Url("echo"));
    std::string whole;
    for (const auto& [payload, end] : c.sends) {
      client->Send(payload.data(), static_cast<Integer>(payload.size()), c.type, end);
      whole += payload;
    }
    // The echo comes back whole.
    TBytes data;
    THxWebSocketMessageType type = mtClose;
    client->Receive(data, 5000, type);
    EXPECT_EQ(Text(data), whole);
    EXPECT_EQ(type, c.type);
    client->Close();
    const std::string result = Result();
    const size_t first = result.find("frame");
    ASSERT_NE(first, std::string::npos) << result;
    EXPECT_EQ(result.substr(first, std::string(c.frames).size()), c.frames);
    EXPECT_EQ(result.find("unmasked"), std::string::npos);
  }
}

TEST_F(RawServer, MessageTypeMustStayWithinAMessage) {
  client->Connect(Url("echo"));
  client->Send("ab", 2, mtText, false);
  EXPECT_EQ(MessageOf([&] { client->Send("cd", 2, mtBinary, true); }),
            "The MessageType argument is not equal to the previous value");
  client->Send("cd", 2, mtText, true);
  TBytes data;
  THxWebSocketMessageType type;
  client->Receive(data, 5000, type);
  EXPECT_EQ(Text(data), "abcd");
  client->Close();
}

// ---------------------------------------------------------------------------------------------
// Receiving

TEST_F(RawServer, FragmentedMessageWithPingBetween) {
  std::vector<THxWebSocketControlMessageType> controls;
  client->OnControlMessage = [&](TObject*, THxWebSocketControlMessageType t) {
    controls.push_back(t);
  };
  client->Connect(Url("fragments"));
  TBytes data;
  THxWebSocketMessageType type = mtBinary;
  client->Receive(data, 5000, type);
  EXPECT_EQ(Text(data), "Hello world");
  EXPECT_EQ(type, mtText);
  client->Close();
  ASSERT_EQ(controls.size(), 1u);
  EXPECT_EQ(controls[0], cmtPing);
  // The ping was answered with its own data ("p").
  EXPECT_NE(Result().find("pong 70\n"), std::string::npos);
}

// Part of the server's first frame comes with the handshake answer: Connect decodes what came
// and returns without waiting for the rest, which the next Receive gets.
TEST_F(RawServer, PartOfAFrameWithTheAnswerDoesNotHoldUpConnect) {
  const auto start = std::chrono::steady_clock::now();
  client->Connect(Url("earlypart"));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1000));
  TBytes data;
  THxWebSocketMessageType type = mtBinary;
  client->Receive(data, type);
  EXPECT_EQ(Text(data), "early");
  EXPECT_EQ(type, mtText);
}

TEST_F(RawServer, ReceiveIntoABufferNeverCrossesAMessage) {
  // The server's first frame comes in the same segment as its handshake answer.
  client->Connect(Url("early"));
  client->Send("second");
  char buffer[16];
  THxWebSocketMessageType type = mtBinary;
  bool end = true;
  EXPECT_EQ(client->Receive(buffer, 3, type, end), 3);
  EXPECT_EQ(std::string(buffer, 3), "ear");
  EXPECT_FALSE(end);
  EXPECT_EQ(type, mtText);
  EXPECT_EQ(client->Receive(buffer, sizeof buffer, type, end), 2);
  EXPECT_EQ(std::string(buffer, 2), "ly");
  EXPECT_TRUE(end);
  EXPECT_EQ(client->Receive(buffer, sizeof buffer, type, end), 6);
  EXPECT_EQ(std::string(buffer, 6), "second");
  EXPECT_TRUE(end);

  // Nothing more comes: the buffer form answers 0, the whole-message forms raise the time-out.
  client->Options().SetReadWriteTimeout(1);
  EXPECT_EQ(client->Receive(buffer, sizeof buffer, type, end), 0);
  TBytes data;
  EXPECT_EQ(MessageOf([&] { client->Receive(data, 200, type); }),
            "Timeout expired, server has not responded");
  TMemoryStream stream;
  EXPECT_EQ(MessageOf([&] { client->Receive(&stream, 200, type); }),
            "Timeout expired, server has not responded");
  client->Close();
}

// A receive that finds nothing tells why: no message in time while open, the frame the client
// refused, the connection's end, or nothing left after a closing handshake. The buffer form
// answers 0 only while the connection is open.
TEST_F(RawServer, ReceiveSaysWhatHappened) {
  struct Case {
    const char* scenario;
    bool open;            // still open when the receive runs
    const char* before;   // a message to take first, or empty
    const char* outcome;  // class and message
  };
  const Case cases[] = {
      {"silent", true, "", "WebSocketException: Timeout expired, server has not responded"},
      {"rsv", false, "", "WebSocketException: Protocol error: reserved bits are set"},
      {"masked", false, "",
       "WebSocketException: The client detects a masked frame from the server"},
      {"drop", false, "hi", "SocketException: Socket closed. Cannot receive data"},
      {"close1000", false,
       "\x03\xe8"
       "bye",
       "WebSocketException: There is no enough data to read"},
  };
  const auto outcome = [](auto&& f) {
    try {
      f();
      return std::string(NothingRaised);
    } catch (const Exception& e) {
      return std::string(e.ClassName()) + ": " + std::string(e.Message);
    }
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.scenario);
    client->Connect(Url(c.scenario));
    if (!c.open) {
      ASSERT_TRUE(WaitUntil([&] { return client->GetState() != sOpen; }, 10000));
    }
    THxWebSocketMessageType type = mtBinary;
    TBytes data;
    if (*c.before) {
      client->Receive(data, 1000, type);
      EXPECT_EQ(Text(data), c.before);
    }
    EXPECT_EQ(outcome([&] { client->Receive(data, 300, type); }), c.outcome);
    char buffer[8];
    bool end = false;
    if (c.open) {
      client->Options().SetReadWriteTimeout(1);
      EXPECT_EQ(client->Receive(buffer, sizeof buffer, type, end), 0);
      client->Options().SetReadWriteTimeout(5);
    } else {
      EXPECT_EQ(outcome([&] { client->Receive(buffer, sizeof buffer, type, end); }), c.outcome);
    }
    client->Abort();
  }
}

TEST_F(RawServer, PingsBothWays) {
  client->Connect(Url("ping"));
  client->Ping(Bytes("are you there"));
  client->Close();
  const std::string result = Result();
  // The server's ping "abc" was answered with the same bytes.
  EXPECT_NE(result.find("pong 616263\n"), std::string::npos) << result;
  EXPECT_NE(result.find("ping 13\n"), std::string::npos) << result;

  client->Options().SetReadWriteTimeout(1);
  client->Connect(Url("silent"));
  EXPECT_EQ(MessageOf([&] { client->Ping(); }), "Timeout expired, server has not responded");
  client->Close();
}

// ---------------------------------------------------------------------------------------------
// Heart-beat and watch-dog (whole seconds: these take a few)

TEST_F(RawServer, HeartBeatDropsAServerThatStopsAnswering) {
  client->HeartBeatOptions().SetEnabled(true);
  client->HeartBeatOptions().SetInterval(1);
  client->HeartBeatOptions().SetTimeout(1);
  client->Connect(Url("silent"));
  // The server still answers the close frame: when its answer is read before the client has
  // closed the connection (a loaded machine), the closing handshake has completed.
  EXPECT_TRUE(WaitUntil(
      [&] {
        const THxWebSocketState s = client->GetState();
        return s == sAborted || s == sClosed;
      },
      kWaitMs));
  const std::string result = Result();
  EXPECT_NE(result.find("ping 0\n"), std::string::npos) << result;
  EXPECT_NE(result.find("close 1001 "), std::string::npos) << result;
}

TEST_F(RawServer, WatchDogReconnectsAfterALoss) {
  std::atomic<int> disconnects{0};
  client->AfterDisconnect = [&](TObject*) { ++disconnects; };
  client->WatchDogOptions().SetEnabled(true);
  client->WatchDogOptions().SetInterval(0);
  client->Connect(Url("droponce"));
  EXPECT_TRUE(
      WaitUntil([&] { return disconnects.load() >= 1 && client->GetState() == sOpen; }, kWaitMs));
  client->Send("again");
  TBytes data;
  THxWebSocketMessageType type;
  // The first connection's "hi" went with the queue of that connection.
  client->Receive(data, 5000, type);
  EXPECT_EQ(Text(data), "again");
  client->Close();
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  // An orderly close is not followed by a reconnection.
  EXPECT_EQ(client->GetState(), sClosed);
  const std::string result = Result();
  const size_t first = result.find("open ");
  const size_t second = result.find("open ", first + 1);
  ASSERT_NE(second, std::string::npos) << result;
  EXPECT_NE(result.substr(first, 29), result.substr(second, 29));
  EXPECT_EQ(result.find("open ", second + 1), std::string::npos) << result;
}

TEST_F(RawServer, DestroyingTheClientStopsAWaitingWatchDog) {
  client->WatchDogOptions().SetEnabled(true);
  client->WatchDogOptions().SetInterval(60);
  client->Connect(Url("drop"));
  EXPECT_TRUE(WaitUntil([&] { return client->GetState() == sAborted; }, kWaitMs));
  const auto start = std::chrono::steady_clock::now();
  client.reset();
  // Well within the watch-dog's 60 seconds.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
}

// ---------------------------------------------------------------------------------------------
// Against python3-websockets

class EchoServer : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { server_ = new TServerProcess("ws_echo_server.py", "websockets"); }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }
  void SetUp() override {
    if (server_->Port() <= 0) GTEST_SKIP() << "python3-websockets is not installed";
  }
  std::string Url() const { return "ws://" + server_->Base() + "/"; }
  static TServerProcess* server_;
};

TServerProcess* EchoServer::server_ = nullptr;

TEST_F(EchoServer, MessagesRoundTrip) {
  THxWebSocketClient ws(Url());
  ws.SetEventsCallMode(ecDirectly);
  ws.Options().SetMaxFragmentSize(4096);
  ws.Connect();
  const TBytes big = Pattern(70000);
  ws.Send(big, 0, static_cast<Integer>(big.size()), mtBinary);
  const AnsiString text = "\xCE\xBA\xE1\xBD\xB9\xCF\x83\xCE\xBC\xCE\xB5 \xF0\x9F\x90\x88";
  ws.Send(text);
  TBytes data;
  THxWebSocketMessageType type = mtText;
  ws.Receive(data, 5000, type);
  EXPECT_EQ(type, mtBinary);
  EXPECT_EQ(data, big);
  TMemoryStream stream;
  ws.Receive(&stream, 5000, type);
  EXPECT_EQ(type, mtText);
  EXPECT_EQ(stream.GetSize(), static_cast<Int64>(text.size()));
  ws.Ping(Bytes("x"));
  ws.Close(csNormalClosure, "bye");
  EXPECT_EQ(ws.GetState(), sClosed);
  EXPECT_EQ(ws.GetCloseStatus(), csNormalClosure);
}

TEST_F(EchoServer, EventsDeliverMessagesAsynchronously) {
  std::mutex lock;
  std::vector<std::string> received;
  std::atomic<int> disconnects{0};
  {
    THxWebSocketClient ws(Url());
    ws.OnMessage = [&](TObject*, const TBytes& data, THxWebSocketMessageType type, bool end) {
      std::lock_guard<std::mutex> guard(lock);
      received.push_back(std::to_string(type) + (end ? "+" : "-") + Text(data));
    };
    ws.AfterDisconnect = [&](TObject*) { ++disconnects; };
    ws.Connect();
    ws.Send("one");
    ws.Send("two");
    EXPECT_TRUE(WaitUntil(
        [&] {
          std::lock_guard<std::mutex> guard(lock);
          return received.size() >= 2;
        },
        kWaitMs));
    ws.Close();
    EXPECT_TRUE(WaitUntil([&] { return disconnects.load() == 1; }, kWaitMs));
  }
  std::lock_guard<std::mutex> guard(lock);
  ASSERT_GE(received.size(), 2u);
  EXPECT_EQ(received[0], "1+one");
  EXPECT_EQ(received[1], "1+two");
}

// The same echo server behind TLS with a self-signed certificate.
class SecureEchoServer : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (HaveOpenSSL()) server_ = new TServerProcess("wss_echo_server.py", "websockets");
  }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }
  void SetUp() override {
    if (!server_ || server_->Port() <= 0) GTEST_SKIP() << "python3-websockets or openssl missing";
  }
  std::string Url() const { return "wss://" + server_->Base() + "/"; }
  static const THxSSLClientOptions& Trusting() {
    static THxSSLClientOptions* o = [] {
      auto* p = new THxSSLClientOptions;
      p->TrustServerCertificate = true;
      return p;
    }();
    return *o;
  }
  static TServerProcess* server_;
};

TServerProcess* SecureEchoServer::server_ = nullptr;

TEST_F(SecureEchoServer, EchoesTextAndBinaryOverTls) {
  THxWebSocketClient ws(Url());
  ws.SetEventsCallMode(ecDirectly);
  ws.Options().SetMaxFragmentSize(4096);
  ws.SetSSLOptions(Trusting());
  ws.Connect();
  EXPECT_TRUE(ws.GetIsSecure());
  const TBytes big = Pattern(70000);
  ws.Send(big, 0, static_cast<Integer>(big.size()), mtBinary);
  ws.Send("text over tls");
  TBytes data;
  THxWebSocketMessageType type = mtText;
  ws.Receive(data, 5000, type);
  EXPECT_EQ(type, mtBinary);
  EXPECT_EQ(data, big);
  ws.Receive(data, 5000, type);
  EXPECT_EQ(type, mtText);
  EXPECT_EQ(Text(data), "text over tls");
  ws.Close(csNormalClosure, "bye");
  EXPECT_EQ(ws.GetState(), sClosed);
  EXPECT_EQ(ws.GetCloseStatus(), csNormalClosure);
}

TEST_F(SecureEchoServer, UntrustedCertificateRefusedByDefault) {
  THxWebSocketClient ws(Url());
  EXPECT_ANY_THROW(ws.Connect());
  EXPECT_EQ(ws.GetState(), sAborted);
}

// Changing the TLS settings is refused while open; the same settings again are not a change.
TEST_F(SecureEchoServer, SettingsFixedWhileOpen) {
  THxWebSocketClient ws(Url());
  ws.SetSSLOptions(Trusting());
  ws.Connect();
  EXPECT_EQ(MessageOf([&] { ws.SetSSLOptions(Trusting()); }), NothingRaised);
  EXPECT_EQ(MessageOf([&] { ws.SetSSLOptions(THxSSLClientOptions()); }),
            "Changing an option is not allowed when the client is open");
  ws.Close();
  EXPECT_EQ(MessageOf([&] { ws.SetSSLOptions(THxSSLClientOptions()); }), NothingRaised);
  EXPECT_FALSE(ws.GetSSLOptions().TrustServerCertificate);
}

TEST(WebSocketOptions, UtilsFindTheOwningClient) {
  THxWebSocketClient a, b;
  EXPECT_EQ(THxWebSocketClientUtils::GetClient(a.Options()), &a);
  EXPECT_EQ(THxWebSocketClientUtils::GetClient(b.Options()), &b);
  b.SetOptions(a.Options());  // copying values does not move the owner
  EXPECT_EQ(THxWebSocketClientUtils::GetClient(b.Options()), &b);
}

TEST(WebSocketOptions, StorageRemovalClearsTheReference) {
  THxWebSocketClient ws;
  auto storage = std::make_unique<THxMemoryStorage>();
  THxSSLClientOptions o;
  o.SetStorage(storage.get());
  ws.SetSSLOptions(o);
  THxWebSocketClient copy;
  copy.Assign(&ws);
  EXPECT_EQ(copy.GetSSLOptions().GetStorage(), storage.get());
  storage.reset();
  EXPECT_EQ(ws.GetSSLOptions().GetStorage(), nullptr);
  EXPECT_EQ(copy.GetSSLOptions().GetStorage(), nullptr);
}

// A message longer than the client's maximum is refused with 1009 before it is buffered.
TEST_F(EchoServer, MaximumMessageSizeIsAnOption) {
  THxWebSocketClient ws(Url());
  ws.SetEventsCallMode(ecDirectly);
  std::vector<std::string> errors;
  ws.OnAsyncError = [&](TObject*, const Exception& e) { errors.push_back(e.Message); };
  ws.Options().SetMaxMessageSize(1000);
  ws.Connect();
  const TBytes payload = Pattern(1001);
  ws.Send(payload, 0, 1001, mtBinary);
  EXPECT_TRUE(WaitUntil([&] { return ws.GetState() == sAborted; }, kWaitMs));
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0], "The message is longer than the maximum message size (1000 bytes)");
}

}  // namespace
