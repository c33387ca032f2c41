// The WebSocket frame codec: RFC 6455 known answers, the length forms, frames that arrive in
// pieces, every frame a client must refuse, close payloads and UTF-8 across fragments.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "TestUtil.h"
#include "security/foundation/HxUtils.h"
#include "security/web/HxWebSocketClient_Frames.h"
#include "security/web/HxWebSocketConsts.h"
#include "security/web/HxWebSocketTestUtil.h"

namespace {

namespace ws = hxwebsocketclient;

// A codec reading from a scripted connection, with the RFC's example mask key.
struct FrameCodec : ::testing::Test {
  // Declared before the codec, which is given only the raw pointer. Members are destroyed in
  // reverse order, so the connection outlives the codec that reads from it.
  TScriptedConnection::Ptr connection = TScriptedConnection::Make();
  // The fixed random source makes each mask key 37fa213d, so masked frames can be compared byte
  // for byte.
  THxWebSocketFrameCodec codec{std::make_shared<TFixedRandom>(FromHex("37fa213d"))};
  FrameCodec() { codec.SetConnection(connection.get()); }

  // Encodes one frame and gives it as hex. The reset comes first so that the send buffer holds
  // this frame alone, and SendCount, not the capacity, bounds what is read from it.
  std::string Encoded(const TBytes& data, THxWebSocketFrameType type, bool fin) {
    codec.ResetSendBuffer();
    codec.EncodeFrame(data.data(), static_cast<Integer>(data.size()), type, fin);
    return ToHex(codec.SendBuffer(), static_cast<size_t>(codec.SendCount()));
  }
  // For tests that know a whole frame is waiting. A missing frame is recorded as a failure, but
  // the test goes on with the frame as it was constructed.
  THxWebSocketFrame Decode() {
    THxWebSocketFrame frame;
    EXPECT_TRUE(codec.DecodeFrame(frame));
    return frame;
  }
  // The WebSocketException of decoding what is pushed, with its close status.
  std::pair<std::string, THxWebSocketCloseStatus> Refusal() {
    // Valid frames ahead of the bad one are decoded and dropped. If decoding runs out of data
    // without an exception, the result is NothingRaised with csUnknown, which no refusal test
    // expects.
    THxWebSocketFrame frame;
    try {
      while (codec.DecodeFrame(frame)) {
      }
    } catch (const WebSocketException& e) {
      return {e.Message, e.CloseStatus};
    }
    return {NothingRaised, csUnknown};
  }
};

TEST(WebSocketHandshake, AcceptValueOfTheRfcExample) {
  EXPECT_EQ(ComputeWebSocketAccept("dGhlIHNhbXBsZSBub25jZQ=="), "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=");
}

// Sixteen bytes in base64 are 24 characters: fifteen bytes fill the first 20, and the last byte
// gives two more and "==". The length and the padding together therefore prove the nonce size.
TEST(WebSocketHandshake, KeysAreFreshSixteenByteNonces) {
  IHxRandomRef random = SharedRandom();
  ASSERT_TRUE(random);
  const AnsiString a = GenerateWebSocketKey(*random);
  const AnsiString b = GenerateWebSocketKey(*random);
  EXPECT_EQ(a.size(), 24u);
  EXPECT_EQ(a.substr(22), "==");
  EXPECT_NE(a, b);
}

TEST_F(FrameCodec, EncodesTheRfcMaskedHello) {
  // 81 is FIN with the text opcode, and 85 is the mask bit with length 5. Then come the key and
  // the masked text: 'H' is 48 xor 37 = 7f. The fifth byte starts the key again, so 'o' is 6f xor
  // 37 = 58.
  EXPECT_EQ(Encoded(Bytes("Hello"), ftText, true), "818537fa213d7f9f4d5158");
}

TEST_F(FrameCodec, LengthForms) {
  struct Case {
    size_t size;
    std::string header;  // before the mask key
  };
  // Both sides of each change of form. Up to 125 the length sits in the second byte beside the
  // mask bit (80 + 7d = fd). fe announces a 16-bit length and ff a 64-bit one, both with the high
  // byte first.
  const Case cases[] = {
      {0, "8180"},
      {125, "81fd"},
      {126, "81fe007e"},
      {65535, "81feffff"},
      {65536, "81ff0000000000010000"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    const TBytes data = Pattern(c.size);
    const std::string hex = Encoded(data, ftText, true);
    // Two hex digits a byte: the header, 8 digits of key, then the payload. This must stop the
    // test when it fails, because the substr calls and the indexing below rely on the full length.
    ASSERT_EQ(hex.size(), c.header.size() + 8 + 2 * c.size);
    EXPECT_EQ(hex.substr(0, c.header.size()), c.header);
    EXPECT_EQ(hex.substr(c.header.size(), 8), "37fa213d");
    // The payload unmasked again with the key.
    const TBytes masked = FromHex(hex.substr(c.header.size() + 8));
    const Byte key[4] = {0x37, 0xfa, 0x21, 0x3d};
    // Masking is an xor, so applying the key once more gives the original back. The assertion ends
    // the test at the first wrong byte instead of reporting up to 65536 of them.
    for (size_t i = 0; i < c.size; ++i) ASSERT_EQ(masked[i] ^ key[i % 4], data[i]) << i;
  }
}

TEST_F(FrameCodec, SendBufferGrowsToTheFrameAndNeverShrinks) {
  EXPECT_EQ(codec.SendBufferCapacity(), 1024);
  Encoded(Pattern(5000), ftBinary, true);
  // The payload, 4 header bytes (two of them the 16-bit length) and 4 bytes of mask key: the
  // buffer grows to exactly the frame.
  EXPECT_EQ(codec.SendBufferCapacity(), 5000 + 4 + 4);
  Encoded(Pattern(3), ftBinary, true);
  EXPECT_EQ(codec.SendBufferCapacity(), 5008);
  // The short frame has 2 header bytes, 4 of key and 3 of payload. The count follows the current
  // frame while the capacity stays at the largest one so far.
  EXPECT_EQ(codec.SendCount(), 2 + 4 + 3);
}

// Four hex digits are the two header bytes before the key. The high bit of the first is FIN, so a
// final close is 88 and an unfinished binary frame is 02. The second is 80 throughout: masked,
// with no payload.
TEST_F(FrameCodec, EncoderOpcodesAndFin) {
  EXPECT_EQ(Encoded({}, ftContinue, false).substr(0, 4), "0080");
  EXPECT_EQ(Encoded({}, ftBinary, false).substr(0, 4), "0280");
  EXPECT_EQ(Encoded({}, ftClose, true).substr(0, 4), "8880");
  EXPECT_EQ(Encoded({}, ftPing, true).substr(0, 4), "8980");
  EXPECT_EQ(Encoded({}, ftPong, true).substr(0, 4), "8a80");
}

// A control frame carries at most 125 bytes and cannot be fragmented. The message names the
// argument at fault: the data for 126 bytes, the frame type for a missing FIN.
TEST_F(FrameCodec, EncoderRefusesControlFramesAClientMustNotSend) {
  const std::string data = Format(sinvalidinputarg, {"Data"});
  const std::string type = Format(sinvalidinputarg, {"FrameType"});
  EXPECT_EQ(MessageOf<WebSocketException>([&] { Encoded(Pattern(126), ftPing, true); }), data);
  EXPECT_EQ(MessageOf<WebSocketException>([&] { Encoded({}, ftPong, false); }), type);
  EXPECT_EQ(MessageOf<WebSocketException>([&] { Encoded(Pattern(125), ftClose, true); }),
            NothingRaised);
  // A null pointer is refused when the length is not zero, for data frames too.
  EXPECT_EQ(MessageOf<WebSocketException>([&] { codec.EncodeFrame(nullptr, 3, ftBinary, true); }),
            data);
}

// The unmasked examples of RFC 6455 section 5.7.
TEST_F(FrameCodec, DecodesTheRfcExamples) {
  connection->Push(FromHex("810548656c6c6f"));
  // Two frames in one push, so the decoder must hand out the first and keep the second for the
  // next call.
  connection->Push(FromHex("010348656c 80026c6f"));
  connection->Push(FromHex("890548656c6c6f"));
  connection->Push(FromHex("8a0548656c6c6f"));
  THxWebSocketFrame f = Decode();
  EXPECT_EQ(f.FrameType, ftText);
  EXPECT_TRUE(f.Fin);
  EXPECT_EQ(f.Payload, Bytes("Hello"));
  f = Decode();
  EXPECT_EQ(f.FrameType, ftText);
  EXPECT_FALSE(f.Fin);
  EXPECT_EQ(f.Payload, Bytes("Hel"));
  f = Decode();
  EXPECT_EQ(f.FrameType, ftContinue);
  EXPECT_TRUE(f.Fin);
  EXPECT_EQ(f.Payload, Bytes("lo"));
  f = Decode();
  EXPECT_EQ(f.FrameType, ftPing);
  EXPECT_EQ(f.Payload, Bytes("Hello"));
  f = Decode();
  EXPECT_EQ(f.FrameType, ftPong);
  EXPECT_EQ(f.Payload, Bytes("Hello"));
  // With all frames taken, decoding returns false instead of raising, and no bytes are left
  // behind.
  EXPECT_FALSE(codec.DecodeFrame(f));
  EXPECT_FALSE(codec.HasMoreData());
}

TEST_F(FrameCodec, DecodesTheRfcLongLengths) {
  const TBytes b256 = Pattern(256);
  const TBytes b64k = Pattern(65536);
  // 7e with 0100 is the 16-bit form of 256. The second header uses the 64-bit form for 65536, the
  // first length that 16 bits cannot hold.
  TBytes wire = FromHex("827e0100");
  wire.insert(wire.end(), b256.begin(), b256.end());
  const TBytes head = FromHex("827f0000000000010000");
  wire.insert(wire.end(), head.begin(), head.end());
  wire.insert(wire.end(), b64k.begin(), b64k.end());
  connection->Push(wire);
  EXPECT_EQ(Decode().Payload, b256);
  EXPECT_EQ(Decode().Payload, b64k);
  EXPECT_EQ(codec.BufferedCount(), 0);
}

// The length 10 is written in the 16-bit form, so the header itself can be cut inside its length.
// An incomplete frame returns false and its bytes stay buffered: 1, then 3, then 4 of header and 9
// of payload make 13.
TEST_F(FrameCodec, FrameInPiecesIsDecodedOnceComplete) {
  THxWebSocketFrame f;
  connection->Push(FromHex("81"));
  EXPECT_FALSE(codec.DecodeFrame(f));
  EXPECT_EQ(codec.BufferedCount(), 1);
  connection->Push(FromHex("7e00"));
  EXPECT_FALSE(codec.DecodeFrame(f));
  EXPECT_EQ(codec.BufferedCount(), 3);
  connection->Push(FromHex("0a"));
  const TBytes data = Bytes("0123456789");
  connection->Push(TBytes(data.begin(), data.begin() + 9));
  EXPECT_FALSE(codec.DecodeFrame(f));
  EXPECT_EQ(codec.BufferedCount(), 13);
  connection->Push(Bytes("9"));
  EXPECT_TRUE(codec.DecodeFrame(f));
  EXPECT_EQ(f.Payload, data);
  EXPECT_EQ(codec.BufferedCount(), 0);
}

TEST_F(FrameCodec, ByteByByteAcrossTheCompactionThreshold) {
  // 300 frames of 20 bytes: the buffer is consumed past 2048 bytes several times.
  TBytes wire;
  std::vector<TBytes> payloads;
  for (int i = 0; i < 300; ++i) {
    // The fill byte wraps after 255, but neighbouring frames still differ, so a payload taken from
    // the wrong offset shows up.
    TBytes p(18, static_cast<Byte>(i));
    payloads.push_back(p);
    wire.push_back(0x82);
    wire.push_back(18);
    wire.insert(wire.end(), p.begin(), p.end());
  }
  connection->Push(wire);
  for (int i = 0; i < 300; ++i) ASSERT_EQ(Decode().Payload, payloads[i]) << i;
  // The 6000 bytes arrive in one push, and the receive buffer must still keep within this bound.
  EXPECT_LE(codec.ReceiveBufferCapacity(), 32768 + 2048);

  // One byte at a time: nothing until the last one.
  const TBytes frame = FromHex("820348656c");
  THxWebSocketFrame f;
  for (size_t i = 0; i < frame.size(); ++i) {
    connection->Push(TBytes{frame[i]});
    // The frame is 5 bytes long, so only the call at i = 4 may return true.
    ASSERT_EQ(codec.DecodeFrame(f), i + 1 == frame.size()) << i;
  }
  EXPECT_EQ(f.Payload, Bytes("Hel"));
}

TEST_F(FrameCodec, ReadGivingNothingRaisesTheConnectionError) {
  connection->Push(FromHex("81"));
  // The empty push is a read that gives nothing. Unlike having no data yet, which returns false,
  // it raises the connection's own error, and the byte already received stays buffered.
  connection->Push("");
  THxWebSocketFrame f;
  EXPECT_EQ(MessageOf<SocketException>([&] { codec.DecodeFrame(f); }),
            "scripted connection closed");
  EXPECT_EQ(codec.BufferedCount(), 1);
}

TEST_F(FrameCodec, RefusesWhatAClientMustRefuse) {
  struct Case {
    const char* name;
    std::string wire;  // hex
    std::string message;
    THxWebSocketCloseStatus status;
    size_t pad;        // payload bytes after wire
    std::string tail;  // hex after them
    Case(const char* n, std::string w, std::string m, THxWebSocketCloseStatus s, size_t p = 0,
         std::string t = {})
        : name(n),
          wire(std::move(w)),
          message(std::move(m)),
          status(s),
          pad(p),
          tail(std::move(t)) {}
  };
  // The 1000 here must match the SetMaxMessageSize call below, since the limit is part of the
  // message text.
  const std::string tooBig = Format(ws::smessagetoobig, {Integer(1000)});
  // Many rows hold no payload, so the header alone must bring the refusal. 03e9 claims 1001 bytes,
  // one over the limit. The fragments claim 500 (01f4) and 501 (01f5), again 1001 together, so the
  // limit counts the whole message. In the truncated row the final fragment ends on f0, the start
  // of a four-byte character.
  const Case cases[] = {
      {"rsv1", "c100", ws::sreservedbitsset, csProtocolError},
      {"rsv2", "a100", ws::sreservedbitsset, csProtocolError},
      {"rsv3", "9100", ws::sreservedbitsset, csProtocolError},
      {"opcode 3", "8300", ws::sinvalidframetype, csProtocolError},
      {"opcode 7", "8700", ws::sinvalidframetype, csProtocolError},
      {"opcode B", "8b00", ws::sinvalidframetype, csProtocolError},
      {"opcode F", "8f00", ws::sinvalidframetype, csProtocolError},
      {"masked", "818537fa213d7f9f4d5158", ws::smaskedframefromserver, csProtocolError},
      {"ping of 126 bytes", "897e007e", ws::scontrolframetoolong, csProtocolError},
      {"fragmented ping", "0900", ws::scontrolframefragmented, csProtocolError},
      {"fragmented close", "0800", ws::scontrolframefragmented, csProtocolError},
      {"64-bit length with the high bit", "827f8000000000000001", ws::sinvalidframelength,
       csProtocolError},
      {"length of 2^32", "827f0000000100000000", tooBig, csMessageTooBig},
      {"beyond the maximum", "827e03e9", tooBig, csMessageTooBig},
      {"fragments beyond the maximum", "027e01f4", tooBig, csMessageTooBig, 500, "007e01f5"},
      {"continuation first", "8003616263", ws::sunexpectedcontinuation, csProtocolError},
      {"text inside a message", "0101618101", ws::sunfinishedmessage, csProtocolError},
      {"text after a final continuation", "010161800162800163", ws::sunexpectedcontinuation,
       csProtocolError},
      {"invalid UTF-8", "8102c328", ws::sinvalidutf8, csInvalidPayloadData},
      {"surrogate", "8103eda080", ws::sinvalidutf8, csInvalidPayloadData},
      {"truncated at the end of a message", "0102ceba8001f0", ws::sinvalidutf8,
       csInvalidPayloadData},
      {"close of one byte", "880103", ws::sinvalidclosepayload, csProtocolError},
      {"close 1005", "880203ed", ws::sinvalidclosepayload, csProtocolError},
      {"close 1006", "880203ee", ws::sinvalidclosepayload, csProtocolError},
      {"close 999", "880203e7", ws::sinvalidclosepayload, csProtocolError},
      {"close 2000", "880207d0", ws::sinvalidclosepayload, csProtocolError},
      {"close 5000", "88021388", ws::sinvalidclosepayload, csProtocolError},
      {"close reason not UTF-8", "880403e8ff41", ws::sinvalidutf8, csInvalidPayloadData},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets its own connection and decoder, because a refused frame stays in the receive
    // buffer and an open message would carry over into the next case.
    auto conn = TScriptedConnection::Make();
    THxWebSocketFrameCodec decoder{std::make_shared<TFixedRandom>(FromHex("00"))};
    decoder.SetConnection(conn.get());
    decoder.SetMaxMessageSize(1000);
    TBytes wire = FromHex(c.wire);
    wire.resize(wire.size() + c.pad, 'p');
    const TBytes tail = FromHex(c.tail);
    wire.insert(wire.end(), tail.begin(), tail.end());
    conn->Push(wire);
    THxWebSocketFrame frame;
    std::string message = NothingRaised;
    THxWebSocketCloseStatus status = csUnknown;
    try {
      // Some rows start with valid frames. In "text after a final continuation" two frames decode
      // and the third raises.
      while (decoder.DecodeFrame(frame)) {
      }
    } catch (const WebSocketException& e) {
      message = e.Message;
      status = e.CloseStatus;
    }
    EXPECT_EQ(message, c.message);
    EXPECT_EQ(status, c.status);
    // A claimed length is refused before room is made for it.
    EXPECT_EQ(decoder.ReceiveBufferCapacity(), THxWebSocketFrameCodec::InitialReceiveBufferSize);
  }
}

TEST_F(FrameCodec, AcceptsWhatIsValid) {
  // Adjacent literals without a comma join into one case: 8808, 0fa0 and six bytes of reason are a
  // single close frame. In the ping case the first fragment ends with f0 and the continuation
  // brings 9f9088, so the UTF-8 state must survive the ping between them.
  const char* const cases[] = {
      "880203e8",  // 1000 without a reason
      "8800",      // an empty close
      "88080fa0"
      "627965206279",  // 4000 "bye by"
      "8807"
      "03f3"
      "cebae1bda0",  // 1011 "κὠ" (split over no fragment)
      "0103cebaf0"
      "89026869"
      "80039f9088",  // U+1F408 split around a ping
      "8202ffff",    // binary is never checked as text
      "817d"
      "",  // 125 bytes of text follow
  };
  for (const char* c : cases) {
    SCOPED_TRACE(c);
    auto conn = TScriptedConnection::Make();
    THxWebSocketFrameCodec decoder{std::make_shared<TFixedRandom>(FromHex("00"))};
    decoder.SetConnection(conn.get());
    TBytes wire = FromHex(c);
    // 7d announces 125 bytes, the longest payload of the short form. They are added here; without
    // them the frame would stay incomplete and the buffer check below would fail.
    if (std::string(c) == "817d") wire.resize(wire.size() + 125, 'x');
    conn->Push(wire);
    THxWebSocketFrame frame;
    EXPECT_EQ(MessageOf<WebSocketException>([&] {
                while (decoder.DecodeFrame(frame)) {
                }
              }),
              NothingRaised);
    // The loop also ends quietly on an incomplete frame, so only an empty buffer shows that the
    // whole input was accepted.
    EXPECT_EQ(decoder.BufferedCount(), 0);
  }
}

// The two header bytes are still counted after the refusal: the exception leaves the frame in the
// buffer.
TEST_F(FrameCodec, RefusedFrameIsNotConsumed) {
  connection->Push(FromHex("c100"));
  EXPECT_EQ(Refusal().second, csProtocolError);
  EXPECT_EQ(codec.BufferedCount(), 2);
}

TEST_F(FrameCodec, NewConnectionForgetsTheMessageInProgress) {
  connection->Push(FromHex("0101 61"));
  Decode();
  // The frame above opened a text message without FIN. Without this reset the next text frame
  // would be refused as one inside an unfinished message.
  codec.ResetReceiver();
  connection->Push(FromHex("8101 62"));
  EXPECT_EQ(Decode().Payload, Bytes("b"));
}

TEST(WebSocketCodes, OpcodeTable) {
  const THxWebSocketFrameType types[] = {ftContinue, ftText, ftBinary, ftClose, ftPing, ftPong};
  const Byte opcodes[] = {0x0, 0x1, 0x2, 0x8, 0x9, 0xA};
  for (int i = 0; i < 6; ++i)
    EXPECT_EQ(THxWebSocketFrameCodec::OpcodeToFrameType(opcodes[i]), types[i]);
  // With the six opcodes above, these ten cover all sixteen values of the four-bit field.
  for (Byte op : {3, 4, 5, 6, 7, 0xB, 0xC, 0xD, 0xE, 0xF})
    EXPECT_EQ(MessageOf<WebSocketException>([&] { THxWebSocketFrameCodec::OpcodeToFrameType(op); }),
              hxwebsocketclient::sinvalidframetype);
}

TEST(WebSocketCodes, CloseCodeToStatus) {
  const std::pair<UInt16, THxWebSocketCloseStatus> cases[] = {
      {1000, csNormalClosure},
      {1001, csEndpointUnavailable},
      {1002, csProtocolError},
      {1003, csUnsupportedData},
      {1005, csEmpty},
      {1006, csAbnormalClosure},
      {1007, csInvalidPayloadData},
      {1008, csPolicyViolation},
      {1009, csMessageTooBig},
      {1010, csMandatoryExtension},
      {1011, csInternalServerError},
      {1015, csTLSHandshakeError},
      {0, csUnknown},
      {4000, csUnknown},
      {1004, csUnknown},
      {65535, csUnknown},
  };
  for (const auto& [code, status] : cases) {
    EXPECT_EQ(THxWebSocketFrameCodec::CloseCodeToStatus(code), status) << code;
    // Several codes, such as 0, 1004 and 4000, share csUnknown, so it cannot lead back to one
    // code. Its table entry is 0, checked after the loop.
    if (status != csUnknown) {
      EXPECT_EQ(WebSocketCloseCodes[status], code);
    }
  }
  EXPECT_EQ(WebSocketCloseCodes[csUnknown], 0);
}

TEST(WebSocketCodes, ClosePayloads) {
  struct Case {
    UInt16 code;
    std::string reason;
    std::string hex;
  };
  const std::string long130(130, 'r');
  // 122 ASCII bytes and a two-byte character: the character does not fit and is dropped whole.
  const std::string split = std::string(122, 'r') + "\xC3\xA9";
  // The code comes first, high byte first: 1000 is 03e8. It takes 2 of the 125 bytes of a control
  // frame, which leaves 123 for the reason. 1005, 1006, 1015 and 0 give an empty payload, and a
  // reason passed with them is dropped.
  const Case cases[] = {
      {1000, "", "03e8"},
      {1000, "ok", "03e86f6b"},
      {4000, "", "0fa0"},
      {1005, "dropped", ""},
      {1006, "dropped", ""},
      {1015, "", ""},
      {0, "", ""},
      {1001, long130, "03e9" + ToHex(long130.data(), 123)},
      {1001, split, "03e9" + ToHex(split.data(), 122)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    EXPECT_EQ(ToHex(BuildClosePayload(c.code, c.reason)), c.hex);
  }
}

// Valid and invalid sequences from Markus Kuhn's UTF-8 decoder stress test, fed whole and one
// byte at a time.
TEST(WebSocketCodes, Utf8Validator) {
  const std::pair<const char*, bool> cases[] = {
      {"", true},
      {"48656c6c6f", true},
      {"cebae1bdb9cf83cebcceb5", true},  // κόσμε
      {"c280", true},
      {"e0a080", true},
      {"f0908080", true},
      {"f48fbfbf", true},  // U+10FFFF
      {"efbfbf", true},
      {"80", false},
      {"bf", false},
      {"c0af", false},  // overlong "/"
      {"e080af", false},
      {"f08080af", false},
      {"c1bf", false},
      {"eda080", false},    // U+D800
      {"edbfbf", false},    // U+DFFF
      {"f4908080", false},  // above U+10FFFF
      {"f8888080af", false},
      {"fe", false},
      {"ff", false},
      {"c2", false},  // truncated
      {"e0a0", false},
      {"f09080", false},
      {"c241", false},
  };
  for (const auto& [hex, valid] : cases) {
    SCOPED_TRACE(hex);
    const TBytes b = FromHex(hex);
    THxUtf8Validator whole;
    // Both calls are needed. A sequence cut short, such as c2, is a valid beginning that Feed must
    // accept byte by byte, because c280 is valid; only Complete can tell that the rest never came.
    EXPECT_EQ(whole.Feed(b.data(), b.size()) && whole.Complete(), valid);
    THxUtf8Validator pieces;
    bool ok = true;
    // Feeding stops at the first refusal, so the result does not depend on what Feed returns after
    // that.
    for (Byte x : b) ok = ok && pieces.Feed(&x, 1);
    EXPECT_EQ(ok && pieces.Complete(), valid);
  }
}

TEST(WebSocketCodes, ExceptionCopiesKeepTheCloseStatus) {
  const WebSocketException e("too big", csMessageTooBig);
  // The copy is made through a base class pointer. It must keep the derived type, or the cast
  // below gives null and the close status is lost.
  const std::unique_ptr<Exception> copy = CopyException(&e);
  const auto* ws = dynamic_cast<const WebSocketException*>(copy.get());
  ASSERT_NE(ws, nullptr);
  EXPECT_EQ(ws->Message, "too big");
  EXPECT_EQ(ws->CloseStatus, csMessageTooBig);
}

}  // namespace
