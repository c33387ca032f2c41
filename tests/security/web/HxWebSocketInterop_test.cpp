// The frame codec and the handshake values against another implementation: Debian's
// python3-websockets echo server on 127.0.0.1 (the test skips when it is not installed).

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "PythonServerProcess.h"
#include "TestUtil.h"
#include "security/web/HxWebSocketClient_Frames.h"
#include "vio/NyVio.h"

namespace {

// Runs the frame codec over a real loopback TCP socket to an echo server started as a child
// process. The fixture connects in SetUp and hands the same connection to the codec, so the
// plain-text handshake and the later frames travel over one stream. Handshake has to read the
// response head up to its blank line before any frame is decoded, because frame bytes follow it
// directly. After that, Send encodes and writes one frame, and Next polls the codec until a frame
// is complete or kWaitMs runs out.
constexpr int kWaitMs = 10000;

// A web connection over a connected socket.
class TSocketConnection : public TNyWebHandler {
 public:
  explicit TSocketConnection(int fd) : fd_(fd) {}
  // The destructor is protected, so the fixture gives up its reference here instead of using
  // delete.
  void Free() { Release(); }
  bool GetConnected() override { return fd_ >= 0; }
  // The socket is polled only when the base class answers false. A hang-up or socket error also
  // makes poll return a positive count, so true means a read is worth trying, not that bytes are
  // certain.
  bool WaitForData(Integer timeout) override {
    if (TNyWebHandler::WaitForData(timeout)) return true;
    pollfd p{fd_, POLLIN, 0};
    return poll(&p, 1, timeout) > 0;
  }

 protected:
  ~TSocketConnection() override {
    if (fd_ >= 0) close(fd_);
  }
  Integer InternalWrite(const void* buffer, Integer offset, Integer count) override {
    // Without MSG_NOSIGNAL, writing after the server has closed would raise SIGPIPE and end the
    // whole test process.
    const ssize_t n = send(fd_, static_cast<const char*>(buffer) + offset, count, MSG_NOSIGNAL);
    return n < 0 ? 0 : static_cast<Integer>(n);
  }
  void RaiseLastError() override { throw SocketException("connection closed by the server"); }
  // End of stream and a failed recv both come back as 0, so the caller can't tell them apart here.
  Integer InternalReadNoWait(void* buffer, Integer offset, Integer count) override {
    const ssize_t n = recv(fd_, static_cast<char*>(buffer) + offset, count, 0);
    return n < 0 ? 0 : static_cast<Integer>(n);
  }

 private:
  int fd_;
};

struct WebSocketInterop : ::testing::Test {
  // The echo server; it ends when its standard input closes.
  hxtest::TServerProcess server{"ws_echo_server.py", "websockets"};
  TSocketConnection* connection = nullptr;
  THxWebSocketFrameCodec codec{SharedRandom()};

  void SetUp() override {
    if (server.Port() <= 0) GTEST_SKIP() << "python3-websockets is not installed";
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(server.Port()));
    ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    connection = new TSocketConnection(fd);
    codec.SetConnection(connection);
  }
  // Runs after a skipped or failed SetUp too, when connection is still null.
  void TearDown() override {
    if (connection) connection->Free();
  }

  void Send(const TBytes& data, THxWebSocketFrameType type, bool fin = true) {
    codec.ResetSendBuffer();
    codec.EncodeFrame(data.data(), static_cast<Integer>(data.size()), type, fin);
    ASSERT_EQ(connection->Write(codec.SendBuffer(), 0, codec.SendCount()), codec.SendCount());
  }
  // The next frame, waiting for it.
  THxWebSocketFrame Next() {
    THxWebSocketFrame frame;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
    // Decoding is tried before waiting, so a frame that has already arrived is returned without
    // touching the poll. On timeout the failure is recorded without throwing, and callers that
    // loop must check for it.
    while (!codec.DecodeFrame(frame)) {
      if (std::chrono::steady_clock::now() > deadline) {
        ADD_FAILURE() << "no frame from the server";
        break;
      }
      connection->WaitForData(50);
    }
    return frame;
  }
  // The opening handshake; answers the response head.
  std::string Handshake() {
    const AnsiString key = GenerateWebSocketKey(*SharedRandom());
    const std::string request =
        "GET / HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(server.Port()) +
        "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
        "Sec-WebSocket-Key: " +
        key + "\r\nSec-WebSocket-Version: 13\r\n\r\n";
    connection->Write(request.data(), 0, static_cast<Integer>(request.size()));
    std::string head;
    AnsiString line;
    do {
      connection->ReadLine(line);
      head += line + "\n";
    } while (!line.empty());
    expectedAccept = ComputeWebSocketAccept(key);
    return head;
  }
  // Set by Handshake from the key it sent; empty until then.
  AnsiString expectedAccept;
};

TEST_F(WebSocketInterop, HandshakeAcceptMatches) {
  const std::string head = Handshake();
  EXPECT_EQ(head.rfind("HTTP/1.1 101", 0), 0u) << head;
  // The trailing newline makes the value match to its end, not just as a prefix.
  EXPECT_NE(head.find("Sec-WebSocket-Accept: " + expectedAccept + "\n"), std::string::npos) << head;
}

TEST_F(WebSocketInterop, EchoesMessagesPingsAndClose) {
  Handshake();
  Send(Bytes("Hello"), ftText);
  THxWebSocketFrame f = Next();
  EXPECT_EQ(f.FrameType, ftText);
  EXPECT_TRUE(f.Fin);
  EXPECT_EQ(f.Payload, Bytes("Hello"));

  // A binary message in three fragments with a ping between them: the pong comes first, then
  // the whole message.
  const TBytes big = Pattern(70000);
  Send(TBytes(big.begin(), big.begin() + 10), ftBinary, false);
  Send(Bytes("are you there"), ftPing);
  // This fragment carries 65990 bytes, above 65535, so it needs the 64-bit length form; the
  // 10-byte and 4000-byte fragments use the 7-bit and 16-bit forms.
  Send(TBytes(big.begin() + 10, big.begin() + 66000), ftContinue, false);
  Send(TBytes(big.begin() + 66000, big.end()), ftContinue, true);
  f = Next();
  EXPECT_EQ(f.FrameType, ftPong);
  EXPECT_EQ(f.Payload, Bytes("are you there"));
  TBytes message;
  // The reply may be split differently from what was sent, so payloads are joined until Fin. The
  // failure check ends the loop after a timeout.
  do {
    f = Next();
    message.insert(message.end(), f.Payload.begin(), f.Payload.end());
  } while (!f.Fin && !::testing::Test::HasFailure());
  EXPECT_EQ(message, big);

  // UTF-8 text of several bytes per character survives the round trip.
  const TBytes text = Bytes("\xCE\xBA\xE1\xBD\xB9\xCF\x83\xCE\xBC\xCE\xB5 \xF0\x9F\x90\x88");
  Send(text, ftText);
  EXPECT_EQ(Next().Payload, text);

  Send(BuildClosePayload(1000, "bye"), ftClose);
  f = Next();
  EXPECT_EQ(f.FrameType, ftClose);
  // The status code leads the payload in big-endian order: 1000 is 0x03E8.
  EXPECT_EQ(ToHex(f.Payload), "03e8" + ToHex(Bytes("bye")));
}

}  // namespace
