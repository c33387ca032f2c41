#pragma once
// The frame level of the WebSocket client (RFC 6455, client side): frame types and close codes
// with their wire values, WebSocketException, the opening handshake's key and accept values, and
// THxWebSocketFrameCodec, which writes masked frames into a send buffer and cuts unmasked frames
// out of the bytes of a connection.
//
// The decoder refuses every frame a client must refuse: reserved bits without an extension,
// unknown opcodes, masked frames, control frames that are fragmented or longer than 125 bytes,
// continuation frames out of order, lengths beyond the maximum message size, text that is not
// UTF-8 and malformed close frames. Each refusal is a WebSocketException whose CloseStatus says
// which code the client sends before it drops the connection.

#include <memory>
#include <string_view>

#include "crypto/NyRNG.h"
#include "rtl/System.h"
#include "vio/NyVio_WebHandler.h"

enum THxWebSocketFrameType : Byte { ftContinue, ftText, ftBinary, ftClose, ftPing, ftPong };

enum THxWebSocketCloseStatus : Byte {
  csNormalClosure,
  csEndpointUnavailable,
  csProtocolError,
  csUnsupportedData,
  csEmpty,
  csAbnormalClosure,
  csInvalidPayloadData,
  csPolicyViolation,
  csMessageTooBig,
  csMandatoryExtension,
  csInternalServerError,
  csTLSHandshakeError,
  csUnknown
};

enum THxWebSocketState : Byte { sConnecting, sOpen, sCloseSent, sCloseReceived, sClosed, sAborted };

inline constexpr Byte WebSocketFrameOpcodes[] = {0x0, 0x1, 0x2, 0x8, 0x9, 0xA};

inline constexpr UInt16 WebSocketCloseCodes[] = {1000, 1001, 1002, 1003, 1005, 1006, 1007,
                                                 1008, 1009, 1010, 1011, 1015, 0};

// The failures of the WebSocket client. CloseStatus is the code the client sends when the
// exception fails the connection (a protocol error unless the frame says otherwise); it travels
// with the copy made for another thread.
class WebSocketException : public Exception {
  NY_CLASS(WebSocketException, Exception)
 public:
  explicit WebSocketException(AnsiString message,
                              THxWebSocketCloseStatus closeStatus = csProtocolError)
      : Exception(std::move(message)), CloseStatus(closeStatus) {}
  [[noreturn]] void Raise() const override { throw *this; }

  THxWebSocketCloseStatus CloseStatus = csProtocolError;
};

// Registers WebSocketException with CopyException; done once when the library loads.
void RegisterWebSocketException();

// The RFC 6455 GUID appended to the key before hashing.
inline constexpr const char* WebSocketGUID = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";

// 16 random bytes in Base64: a fresh Sec-WebSocket-Key.
AnsiString GenerateWebSocketKey(IHxRandom& random);
// Base64 of the SHA-1 digest of key and the GUID: the Sec-WebSocket-Accept the server must send.
AnsiString ComputeWebSocketAccept(std::string_view key);

// A close code that an endpoint may put on the wire (RFC 6455 section 7.4 and the IANA
// registry): 1000-1003, 1007-1014 and 3000-4999. 1005, 1006 and 1015 are recorded locally only.
bool IsValidCloseCode(UInt16 code);
// The close payload the client sends: empty for a code that must not be on the wire (the
// description is then dropped too), else the code high byte first and the description cut to
// the 123 bytes that fit into a control frame, at a character boundary.
TBytes BuildClosePayload(UInt16 code, std::string_view description);

// Checks UTF-8 text that arrives in pieces: a character may be split between two pieces.
class THxUtf8Validator {
 public:
  // False at the first byte that cannot continue valid UTF-8.
  bool Feed(const Byte* data, size_t count);
  // True when no character is left incomplete.
  bool Complete() const { return need_ == 0; }
  void Reset() { need_ = 0; }

 private:
  Byte need_ = 0;  // continuation bytes still expected
  Byte low_ = 0x80;
  Byte high_ = 0xBF;
};

// One decoded frame as the decoder hands it out.
struct THxWebSocketFrame {
  TBytes Payload;
  THxWebSocketFrameType FrameType = ftContinue;
  bool Fin = false;
};

class THxWebSocketFrameCodec {
 public:
  static constexpr Integer InitialSendBufferSize = 1024;
  static constexpr Integer InitialReceiveBufferSize = 2048;
  // The receive buffer moves its undecoded bytes to the front once this many are consumed.
  static constexpr Integer CompactThreshold = 2048;
  static constexpr Integer MaxControlPayload = 125;
  static constexpr Integer DefaultMaxMessageSize = 16 * 1024 * 1024;
  static constexpr Integer MaxMessageSizeLimit = 0x7FFFF000;

  // random draws the mask keys; it is required and kept for the codec's life.
  explicit THxWebSocketFrameCodec(IHxRandomRef random);
  THxWebSocketFrameCodec(const THxWebSocketFrameCodec&) = delete;
  THxWebSocketFrameCodec& operator=(const THxWebSocketFrameCodec&) = delete;

  // The connection frames are read from; not owned (the client holds its reference). Null
  // while there is none.
  void SetConnection(TNyWebHandler* connection) { connection_ = connection; }
  TNyWebHandler* GetConnection() const { return connection_; }

  // The longest message (all fragments of one message, or one control frame) that the decoder
  // accepts; longer ones are refused with csMessageTooBig before their bytes are buffered.
  // Values below 1 or above MaxMessageSizeLimit take that limit, which keeps every buffer
  // offset within 32 bits.
  void SetMaxMessageSize(Int64 value);
  Integer GetMaxMessageSize() const { return maxMessageSize_; }

  // Forgets received bytes and the message being received (a new connection starts).
  void ResetReceiver();

  // Sending. The sender empties the buffer, encodes one frame and writes SendBuffer() up to
  // SendCount() to the connection.
  void ResetSendBuffer() { sendCount_ = 0; }
  // Appends one masked frame of count bytes at data. A control frame must have Fin set and at
  // most 125 bytes ("Invalid input argument: %s" with "Data" or "FrameType").
  void EncodeFrame(const void* data, Integer count, THxWebSocketFrameType frameType, bool fin);
  const Byte* SendBuffer() const { return sendBuffer_.data(); }
  Integer SendCount() const { return sendCount_; }
  Integer SendBufferCapacity() const { return static_cast<Integer>(sendBuffer_.size()); }

  // Receiving. Takes one frame out of the receive buffer, reading from the connection only what
  // it reports ready within 0 ms. False when the frame is not complete yet: the partial frame
  // stays buffered and the next call decodes it again from its start. A frame that the client
  // must refuse raises WebSocketException (nothing is consumed); a read that gives nothing
  // raises the connection's own error.
  bool DecodeFrame(THxWebSocketFrame& frame);
  // Makes count bytes available after the read position without waiting; false when the
  // connection has no more data ready.
  bool EnsureData(Integer count);
  void CompactReceiveBuffer();
  // Undecoded bytes are buffered, or the connection reports data ready within 0 ms.
  bool HasMoreData();

  // For tests and the fuzz target: the bytes received and not yet decoded, and the capacity.
  Integer BufferedCount() const { return receiveCount_ - readPos_; }
  Integer ReceiveBufferCapacity() const { return static_cast<Integer>(receiveBuffer_.size()); }

  // The frame type of an opcode; an opcode without one raises "Protocol error: frame type is
  // invalid".
  static THxWebSocketFrameType OpcodeToFrameType(Byte opcode);
  // The status of a close code; a code without one (0 included) gives csUnknown.
  static THxWebSocketCloseStatus CloseCodeToStatus(UInt16 code);

 private:
  // DecodeFrame from the frame's first byte on; the caller puts the read position back when
  // this answers false or raises.
  bool DecodeAt(THxWebSocketFrame& frame);
  // Checks a frame header whose payload has length bytes against the message state; raises.
  void CheckHeader(THxWebSocketFrameType frameType, bool fin, UInt64 length) const;
  // Takes a complete frame into the message state; raises for text that is not UTF-8 and a
  // malformed close frame.
  void AcceptFrame(const THxWebSocketFrame& frame);
  // Raises the connection's stored error after a read that gave nothing.
  [[noreturn]] void RaiseConnectionError();

  IHxRandomRef random_;
  TNyWebHandler* connection_ = nullptr;
  Integer maxMessageSize_ = DefaultMaxMessageSize;

  TBytes sendBuffer_;
  Integer sendCount_ = 0;

  TBytes receiveBuffer_;
  Integer readPos_ = 0;
  Integer receiveCount_ = 0;

  // The data message being received in fragments.
  bool inMessage_ = false;
  bool messageIsText_ = false;
  Int64 messageSize_ = 0;
  THxUtf8Validator textCheck_;
};
