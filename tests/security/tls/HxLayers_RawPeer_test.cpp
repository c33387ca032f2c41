// Our TLS client and server against raw peers on loopback, written here for what no real peer
// does: a peer that stays silent or hands its hello over a byte at a time, one that announces a
// 16 MB handshake message, one that floods warnings or ChangeCipherSpec records, and a server
// whose key_share carries more than its one entry. The connections' time limit is one second,
// so that a handshake without a deadline of its own shows within seconds.

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include "security/foundation/HxSocketTestUtil.h"
#include "security/foundation/HxVioTcp.h"
#include "security/tls/HxSecureSocket.h"

namespace {

using namespace hxtest;
using namespace std::chrono_literals;
using TClock = std::chrono::steady_clock;

// The time limit of the connections under test, and what a loaded machine may add to it before
// the end is seen.
constexpr Integer kLimitSeconds = 1;
constexpr auto kLimit = 1000ms;
constexpr auto kSlack = 4000ms;

std::chrono::milliseconds Since(TClock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(TClock::now() - start);
}

// Takes what the peer sends for up to ms; false once the peer has closed.
bool Drain(int fd, int ms) {
  const auto end = TClock::now() + std::chrono::milliseconds(ms);
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - TClock::now());
    pollfd p{fd, POLLIN, 0};
    if (left.count() <= 0 || poll(&p, 1, int(left.count())) <= 0) return true;
    char buffer[4096];
    if (recv(fd, buffer, sizeof buffer, 0) <= 0) return false;
  }
}

// Hands over bytes one at a time, 100 ms apart, until all are sent, the peer closes, or eight
// seconds have passed; then waits for the close. Answers whether the peer closed.
bool Drip(int fd, const std::string& bytes) {
  const auto end = TClock::now() + 8s;
  for (size_t i = 0; i < bytes.size() && TClock::now() < end; ++i) {
    if (send(fd, &bytes[i], 1, MSG_NOSIGNAL) != 1) return true;
    if (!Drain(fd, 100)) return true;
  }
  return !Drain(fd, 8000);
}

// The record the peer sends next: header and fragment; empty when it sends none.
std::string ReadRecord(int fd) {
  std::string header = ReadExactly(fd, 5);
  if (header.size() < 5) return {};
  const size_t length = (size_t(Byte(header[3])) << 8) | Byte(header[4]);
  return header + ReadExactly(fd, length);
}

// Level and description of the first alert record the peer sends before it closes ("" when
// none comes).
std::string AlertFrom(int fd) {
  for (;;) {
    const std::string record = ReadRecord(fd);
    if (record.empty()) return {};
    if (record[0] == 21 && record.size() == 7) return record.substr(5);
  }
}

std::string Repeat(const std::string& s, int n) {
  std::string all;
  for (int i = 0; i < n; ++i) all += s;
  return all;
}

const std::string kFatalIllegalParameter = Str({2, 47});
const std::string kFatalUnexpectedMessage = Str({2, 10});

// Our client for the server at port, with the time limit above.
struct TClientUnderTest {
  TTLSHelloExtensions Hello, ServerHello;
  std::unique_ptr<TSecureSocket> Socket;

  TClientUnderTest(int port, THxSSLProtocols protocols) {
    Socket =
        std::make_unique<TSecureSocket>(nullptr, nullptr, "", "127.0.0.1", port, ivIPv4, false);
    Socket->SetTimeout(kLimitSeconds);
    THxSecurityOptions& o = Socket->GetOptions();
    o.Protocols = protocols;
    o.CipherSuites = {caAES_128_GCM_SHA256, caECDHE_RSA_AES_128_GCM_SHA256};
    o.ClientHelloExtensions = &Hello;
    o.ServerHelloExtensions = &ServerHello;
    o.ServerName = "localhost";
    Hello.Add(TTLSSignatureAlgorithmsExtension::CreateDefault());
    Socket->SetIsSecure(true);
  }
  // The error the handshake ends with (seSuccess when it completes), and its text.
  THxErrorCode Connect(std::string* text = nullptr) {
    try {
      Socket->Connect(nullptr);
    } catch (const EHxError& e) {
      if (text) *text = std::string(e.Message);
      return e.ErrorCode;
    } catch (const Exception& e) {
      if (text) *text = std::string(e.Message);
      return seInternalError;
    }
    return seSuccess;
  }
};

// Our server on a loopback listener, for one raw client that connects on a thread of its own and
// runs its script there.
class TServerUnderTest {
 public:
  using TScript = std::function<void(int fd)>;
  explicit TServerUnderTest(TScript script) {
    listener_.SetBindAddress("127.0.0.1");
    listener_.Bind();
    listener_.Listen(2);
    const int port = listener_.GetLocalPort();
    client_ = std::async(std::launch::async, [port, script = std::move(script)] {
      Fd fd(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_port = htons(uint16_t(port));
      a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      if (connect(fd.Get(), reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return;
      script(fd.Get());
    });
  }
  ~TServerUnderTest() {
    Socket.reset();
    Finish();
  }
  // Accepts the raw client and readies our end (TLS not yet on); background: records are
  // processed on the transport's receive thread.
  bool Accept(bool background) {
    if (!listener_.WaitForData(PeerWaitMs)) return false;
    TSocketHandle handle = InvalidSocketHandle;
    TSockAddr address{};
    listener_.Accept(handle, address);
    Socket = std::make_unique<TSecureSocket>(listener_.CreateAcceptedVio(handle, address).release(),
                                             true);
    Socket->SetTimeout(kLimitSeconds);
    THxSecurityOptions& o = Socket->GetOptions();
    o.ConnectionEnd = ceServer;
    o.Protocols = ProtocolBit(spTls12) | ProtocolBit(spTls13);
    o.CipherSuites = {caAES_128_GCM_SHA256, caECDHE_RSA_AES_128_GCM_SHA256};
    o.ClientHelloExtensions = &hello_;
    o.ServerHelloExtensions = &serverHello_;
    o.OnCertificateRequest = [](const THxDistinguishedNameList*, std::vector<THxCertificate*>&) {};
    o.AsyncReading = o.BackgroundReading = background;
    return true;
  }
  // The error switching TLS on ends with (seSuccess when it returns normally).
  THxErrorCode Start() {
    try {
      Socket->SetIsSecure(true);
    } catch (const EHxError& e) {
      return e.ErrorCode;
    }
    return seSuccess;
  }
  // Waits for the client's script (bounded).
  bool Finish() {
    if (!client_.valid()) return true;
    if (client_.wait_for(20s) != std::future_status::ready) return false;
    client_.get();
    return true;
  }

  std::unique_ptr<TSecureSocket> Socket;

 private:
  TNyVioTcp listener_;
  TTLSHelloExtensions hello_, serverHello_;
  std::future<void> client_;
};

// A record header announcing 16384 bytes, and some of them: a hello that never completes.
const std::string kUnfinishedHello = Str({22, 3, 1, 0x40, 0}) + std::string(200, '\1');

TEST(RawPeer, ClientHandshakeEndsAtItsTimeLimit) {
  for (bool drip : {false, true}) {
    SCOPED_TRACE(drip ? "a server dripping its hello" : "a silent server");
    std::atomic<bool> closed{false};
    ScriptedPeer peer(
        [&](int fd) { closed = drip ? Drip(fd, kUnfinishedHello) : !Drain(fd, 8000); });
    TClientUnderTest client(peer.Port(), ProtocolBit(spTls12));
    const auto start = TClock::now();
    std::string text;
    EXPECT_EQ(client.Connect(&text), seTimeoutSession);
    EXPECT_EQ(text, "Timeout expired, session has not responded");
    const auto took = Since(start);
    EXPECT_GE(took, kLimit - 100ms);
    EXPECT_LT(took, kLimit + kSlack);
    client.Socket.reset();
    ASSERT_TRUE(peer.Finish());
    EXPECT_TRUE(closed);
  }
}

// The server's handshake thread, the caller's or the transport's receive thread, is let go at
// the time limit: the raw client sees its connection closed then.
TEST(RawPeer, ServerHandshakeEndsAtItsTimeLimit) {
  for (bool background : {false, true})
    for (bool drip : {false, true}) {
      SCOPED_TRACE(std::string(background ? "in the background, " : "inline, ") +
                   (drip ? "a client dripping its hello" : "a silent client"));
      std::promise<TClock::time_point> closedAt;
      TServerUnderTest server([&](int fd) {
        const bool closed = drip ? Drip(fd, kUnfinishedHello) : !Drain(fd, 8000);
        closedAt.set_value(closed ? TClock::now() : TClock::time_point::max());
      });
      ASSERT_TRUE(server.Accept(background));
      const auto start = TClock::now();
      const THxErrorCode started = server.Start();
      if (background) {
        EXPECT_EQ(started, seSuccess);
      } else {
        EXPECT_EQ(started, seTimeoutSession);
        EXPECT_GE(Since(start), kLimit - 100ms);
      }
      std::future<TClock::time_point> end = closedAt.get_future();
      ASSERT_EQ(end.wait_for(kLimit + kSlack + 8s), std::future_status::ready);
      const TClock::time_point closed = end.get();
      ASSERT_NE(closed, TClock::time_point::max()) << "the connection was held";
      EXPECT_LT(closed - start, kLimit + kSlack);
      const Exception* last = server.Socket->GetLastException();
      ASSERT_NE(last, nullptr);
      EXPECT_EQ(last->Message, "Timeout expired, session has not responded");
      ASSERT_TRUE(server.Finish());
    }
}

// A handshake message announced above the most we take is refused when its header arrives,
// not after 16 MB were buffered.
TEST(RawPeer, OversizedHandshakeMessageIsRefusedAtItsHeader) {
  // A Certificate of 16 MB - 1, of which one record's worth arrives.
  const std::string certificate =
      Str({22, 3, 3, 0x40, 0}) + Str({11, 0xff, 0xff, 0xff}) + std::string(16380, '\0');
  std::string alert;
  ScriptedPeer peer([&](int fd) {
    if (ReadRecord(fd).empty()) return;
    SendAll(fd, certificate);
    alert = AlertFrom(fd);
  });
  TClientUnderTest client(peer.Port(), ProtocolBit(spTls12));
  const auto start = TClock::now();
  EXPECT_EQ(client.Connect(), seInvalidMessageLength);
  EXPECT_LT(Since(start), kLimit);
  client.Socket.reset();
  ASSERT_TRUE(peer.Finish());
  EXPECT_EQ(alert, kFatalIllegalParameter);

  // A ClientHello of 16 MB - 1 at our server.
  std::string serverAlert;
  TServerUnderTest server([&](int fd) {
    SendAll(fd, Str({22, 3, 1, 0x40, 0}) + Str({1, 0xff, 0xff, 0xff}) + std::string(16380, '\3'));
    serverAlert = AlertFrom(fd);
  });
  ASSERT_TRUE(server.Accept(false));
  EXPECT_EQ(server.Start(), seInvalidMessageLength);
  ASSERT_TRUE(server.Finish());
  EXPECT_EQ(serverAlert, kFatalIllegalParameter);
}

TEST(RawPeer, FloodsOfRecordsThatCarryNothingAreRefused) {
  struct TCase {
    const char* Name;
    THxSSLProtocols Protocols;
    std::string Record;  // sent over and over after the ClientHello
    THxErrorCode Code;
  };
  const TCase cases[] = {
      // unrecognized_name at warning level, which is otherwise ignored
      {"warning alerts", ProtocolBit(spTls12), Str({21, 3, 3, 0, 2, 1, 112}), seUnexpectedPacket},
      // the compatibility ChangeCipherSpec that TLS 1.3 drops unread
      {"TLS 1.3 ChangeCipherSpec records", ProtocolBit(spTls13), Str({20, 3, 3, 0, 1, 1}),
       seInvalidMessageLength},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    std::string alert;
    ScriptedPeer peer([&](int fd) {
      if (ReadRecord(fd).empty()) return;
      SendAll(fd, Repeat(c.Record, 1000));
      alert = AlertFrom(fd);
    });
    TClientUnderTest client(peer.Port(), c.Protocols);
    const auto start = TClock::now();
    EXPECT_EQ(client.Connect(), c.Code);
    EXPECT_LT(Since(start), kLimit);
    client.Socket.reset();
    ASSERT_TRUE(peer.Finish());
    EXPECT_EQ(alert, kFatalUnexpectedMessage);
  }
}

// A ServerHello carries one key share; a second one is refused before anything is made of
// either (the share is RFC 7748's Alice's public key).
TEST(RawPeer, ServerKeyShareOfTwoEntriesIsRefused) {
  const std::string alice =
      "\x85\x20\xf0\x09\x89\x30\xa7\x54\x74\x8b\x7d\xdc\xb4\x3e\xf7\x5a"
      "\x0d\xbf\x3a\x0d\x26\x38\x1a\xf4\xeb\xa4\xa9\x8e\xaa\x9b\x4e\x6a";
  const std::string entry = Str({0x00, 0x1d, 0x00, 0x20}) + alice;
  const std::string shares = entry + Str({0x00, 0x17, 0x00, 0x01, 0x04});
  const std::string extensions = Str({0x00, 0x2b, 0x00, 0x02, 0x03, 0x04}) +
                                 Str({0x00, 0x33, 0x00, int(shares.size())}) + shares;
  const std::string body = Str({3, 3}) + std::string(32, '\x42') + Str({0}) + Str({0x13, 0x01}) +
                           Str({0}) + Str({0, int(extensions.size())}) + extensions;
  const std::string message = Str({2, 0, 0, int(body.size())}) + body;
  const std::string record = Str({22, 3, 3, 0, int(message.size())}) + message;
  std::string alert;
  ScriptedPeer peer([&](int fd) {
    if (ReadRecord(fd).empty()) return;
    SendAll(fd, record);
    alert = AlertFrom(fd);
  });
  TClientUnderTest client(peer.Port(), ProtocolBit(spTls13));
  EXPECT_EQ(client.Connect(), seInvalidEllipticCurveName);
  client.Socket.reset();
  ASSERT_TRUE(peer.Finish());
  EXPECT_EQ(alert, kFatalIllegalParameter);
}

}  // namespace
