/*
 * Turns WebSocket messages into masked bytes for sending and received bytes back into checked
 * frames, alongside the handshake values and close payloads. Outgoing frames pile up in the send
 * buffer until ResetSendBuffer. Incoming data runs from DecodeFrame to DecodeAt, which parses the
 * header, has CheckHeader judge it before the payload is fetched, and passes the complete frame to
 * AcceptFrame. EnsureData is the one place that reads the connection. The message state
 * (inMessage_, messageIsText_, messageSize_, textCheck_) links the fragments of a message, so
 * frames must be decoded in arrival order, and a new connection needs ResetReceiver first.
 */
#include "security/web/HxWebSocketClient_Frames.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "crypto/NyBase64.h"
#include "crypto/NyHash.h"
#include "rtl/SysUtils.h"
#include "security/foundation/HxConsts.h"
#include "security/foundation/HxUtils.h"
#include "security/web/HxWebSocketConsts.h"

NY_CLASS_IMPL(WebSocketException, Exception)

namespace {

// Held as Int64 so that 64-bit sums of Integer offsets can be compared with it before they are
// narrowed.
constexpr Int64 MaxInt32 = std::numeric_limits<Int32>::max();

// Registers the exception when the library loads.
struct TWebSocketExceptionRegistration {
  TWebSocketExceptionRegistration() { RegisterWebSocketException(); }
} webSocketExceptionRegistration;

// The fault lies with the local caller, not the peer, hence csInternalServerError instead of the
// default csProtocolError.
[[noreturn]] void RaiseInvalidArgument(const char* name) {
  throw WebSocketException(Format(sinvalidinputarg, {name}), csInternalServerError);
}

bool IsControlFrame(THxWebSocketFrameType frameType) {
  // Relies on the enum order: ftClose, ftPing and ftPong come after the data types.
  return frameType >= ftClose;
}

UInt16 ReadUInt16BE(const Byte* p) {
  return static_cast<UInt16>((p[0] << 8) | p[1]);
}

}  // namespace

void RegisterWebSocketException() {
  RegisterExceptionClass<WebSocketException>();
}

// ---------------------------------------------------------------------------------------------
// Handshake values

AnsiString GenerateWebSocketKey(IHxRandom& random) {
  TBytes nonce(16);
  random.Random(nonce.data(), 0, 16);
  const TBytes text = TBase64::Encode(nonce);
  return AnsiString(text.begin(), text.end());
}

// The key is hashed as the text it is, not decoded from Base64 first. The 20-byte digest becomes
// 28 characters.
AnsiString ComputeWebSocketAccept(std::string_view key) {
  AnsiString input(key);
  input += WebSocketGUID;
  THash_SHA1 sha1;
  const TBytes digest = sha1.ComputeHash(TBytes(input.begin(), input.end()));
  const TBytes text = TBase64::Encode(digest);
  return AnsiString(text.begin(), text.end());
}

// ---------------------------------------------------------------------------------------------
// Close codes

bool IsValidCloseCode(UInt16 code) {
  return (code >= 1000 && code <= 1003) || (code >= 1007 && code <= 1014) ||
         (code >= 3000 && code <= 4999);
}

TBytes BuildClosePayload(UInt16 code, std::string_view description) {
  if (!IsValidCloseCode(code)) return {};
  constexpr size_t maxReason = THxWebSocketFrameCodec::MaxControlPayload - 2;
  // length may land inside a character. If a three-byte character fills bytes 122 to 124 of a
  // longer description, length starts at 123, where description[123] is a continuation byte, and
  // steps back to 122, dropping the whole character. The size check keeps description[length] in
  // range.
  size_t length = std::min(description.size(), maxReason);
  // Never split a character: step back over continuation bytes to the start of the last one.
  if (length < description.size())
    while (length > 0 && (static_cast<Byte>(description[length]) & 0xC0) == 0x80) --length;
  TBytes payload(2 + length);
  // Network byte order: 1000 is 0x03E8 and goes out as 03 E8.
  payload[0] = static_cast<Byte>(code >> 8);
  payload[1] = static_cast<Byte>(code);
  // An empty string_view may hold a null pointer, which memcpy must not be given even for zero
  // bytes.
  if (length) std::memcpy(payload.data() + 2, description.data(), length);
  return payload;
}

// ---------------------------------------------------------------------------------------------
// THxUtf8Validator

bool THxUtf8Validator::Feed(const Byte* data, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    const Byte b = data[i];
    if (need_ > 0) {
      if (b < low_ || b > high_) return false;
      --need_;
      // Only the second byte of a character has a narrowed range; the later ones take the full 80
      // to BF.
      low_ = 0x80;
      high_ = 0xBF;
      continue;
    }
    if (b < 0x80) continue;
    // The second byte's range excludes overlong forms, surrogates and values above U+10FFFF.
    if (b >= 0xC2 && b <= 0xDF) {
      need_ = 1;
    } else if (b == 0xE0) {
      need_ = 2;
      // Refuses E0 80 80, for example, an overlong form of U+0000.
      low_ = 0xA0;
    } else if (b == 0xED) {
      // ED has to be tested before the wider E1 to EF branch, or surrogates such as ED A0 80
      // (U+D800) would pass.
      need_ = 2;
      high_ = 0x9F;
    } else if (b >= 0xE1 && b <= 0xEF) {
      need_ = 2;
    } else if (b == 0xF0) {
      need_ = 3;
      low_ = 0x90;
    } else if (b >= 0xF1 && b <= 0xF3) {
      need_ = 3;
    } else if (b == 0xF4) {
      need_ = 3;
      // F4 90 80 80 would be U+110000, one past the last code point.
      high_ = 0x8F;
    } else {
      // Reached by 80 to C1 and F5 to FF: stray continuation bytes, leads of overlong two-byte
      // forms, and leads beyond the Unicode range.
      return false;
    }
  }
  return true;
}

// ---------------------------------------------------------------------------------------------
// THxWebSocketFrameCodec

THxWebSocketFrameCodec::THxWebSocketFrameCodec(IHxRandomRef random)
    : random_(std::move(random)),
      sendBuffer_(InitialSendBufferSize),
      receiveBuffer_(InitialReceiveBufferSize) {
  if (!random_) throw Exception(sinternalerror);
}

void THxWebSocketFrameCodec::SetMaxMessageSize(Int64 value) {
  maxMessageSize_ =
      value < 1 || value > MaxMessageSizeLimit ? MaxMessageSizeLimit : static_cast<Integer>(value);
}

// SetConnection does not do this, so without the call leftover bytes of the old connection would
// be parsed as frames of the new one. The buffer keeps its capacity.
void THxWebSocketFrameCodec::ResetReceiver() {
  readPos_ = 0;
  receiveCount_ = 0;
  inMessage_ = false;
  messageIsText_ = false;
  messageSize_ = 0;
  textCheck_.Reset();
}

// Appends behind the frames already buffered. sendCount_ moves only at the very end, so an
// exception on the way leaves the earlier frames intact and the partial one uncounted.
void THxWebSocketFrameCodec::EncodeFrame(const void* data, Integer count,
                                         THxWebSocketFrameType frameType, bool fin) {
  if (frameType > ftPong) RaiseInvalidArgument("FrameType");
  if (count < 0 || (count > 0 && !data)) RaiseInvalidArgument("Data");
  if (IsControlFrame(frameType)) {
    if (!fin) RaiseInvalidArgument("FrameType");
    if (count > MaxControlPayload) RaiseInvalidArgument("Data");
  }
  // The payload length picks the header size: up to 125 fits the second byte, up to 65535 needs
  // two more bytes, anything longer eight more. The 4 added to room is the mask key.
  const Integer header = count < 126 ? 2 : count < 65536 ? 4 : 10;
  const Int64 room = static_cast<Int64>(sendCount_) + count + header + 4;
  if (room > MaxInt32) RaiseInvalidArgument("Data");
  if (room > static_cast<Int64>(sendBuffer_.size())) sendBuffer_.resize(static_cast<size_t>(room));

  Byte* out = sendBuffer_.data() + sendCount_;
  out[0] = static_cast<Byte>(WebSocketFrameOpcodes[frameType] | (fin ? 0x80 : 0));
  const UInt32 length = static_cast<UInt32>(count);
  if (header == 2) {
    // The 0x80 bit marks the frame as masked, which the protocol demands of a client.
    out[1] = static_cast<Byte>(0x80 | length);
  } else if (header == 4) {
    out[1] = 0x80 | 126;
    // High byte first: a length of 200 gives 00 C8.
    out[2] = static_cast<Byte>(length >> 8);
    out[3] = static_cast<Byte>(length);
  } else {
    out[1] = 0x80 | 127;
    // A payload length never reaches 32 bits, so the high half of the 64-bit length is zero.
    std::memset(out + 2, 0, 4);
    // Bytes 6 to 9 take the low half, high byte first: 65536 gives 00 01 00 00.
    for (int i = 0; i < 4; ++i) out[6 + i] = static_cast<Byte>(length >> (24 - 8 * i));
  }
  Byte* key = out + header;
  // Each frame draws its own key, and the key travels in clear just before the payload so the
  // server can undo the XOR.
  random_->Random(key, 0, 4);
  Byte* payload = key + 4;
  const Byte* src = static_cast<const Byte*>(data);
  for (Integer i = 0; i < count; ++i) payload[i] = static_cast<Byte>(src[i] ^ key[i & 3]);
  sendCount_ += header + 4 + count;
}

THxWebSocketFrameType THxWebSocketFrameCodec::OpcodeToFrameType(Byte opcode) {
  // WebSocketFrameOpcodes is indexed by frame type, so table and enum must keep the same order.
  for (Byte t = ftContinue; t <= ftPong; ++t)
    if (WebSocketFrameOpcodes[t] == opcode) return static_cast<THxWebSocketFrameType>(t);
  throw WebSocketException(hxwebsocketclient::sinvalidframetype);
}

THxWebSocketCloseStatus THxWebSocketFrameCodec::CloseCodeToStatus(UInt16 code) {
  // WebSocketCloseCodes runs parallel to the status enum; its last entry, 0, belongs to csUnknown.
  for (Byte s = csNormalClosure; s <= csUnknown; ++s)
    if (WebSocketCloseCodes[s] == code) return static_cast<THxWebSocketCloseStatus>(s);
  return csUnknown;
}

void THxWebSocketFrameCodec::CheckHeader(THxWebSocketFrameType frameType, bool fin,
                                         UInt64 length) const {
  // Control frames may arrive between the fragments of a message, so they are judged without
  // looking at inMessage_.
  if (IsControlFrame(frameType)) {
    if (!fin) throw WebSocketException(hxwebsocketclient::scontrolframefragmented);
    if (length > static_cast<UInt64>(MaxControlPayload))
      throw WebSocketException(hxwebsocketclient::scontrolframetoolong);
    return;
  }
  if (frameType == ftContinue && !inMessage_)
    throw WebSocketException(hxwebsocketclient::sunexpectedcontinuation);
  if (frameType != ftContinue && inMessage_)
    throw WebSocketException(hxwebsocketclient::sunfinishedmessage);
  // A continuation counts on top of the fragments already taken. With a maximum of 100 and 60
  // bytes received, a fragment of 40 passes and one of 41 is refused.
  const UInt64 before = frameType == ftContinue ? static_cast<UInt64>(messageSize_) : 0;
  if (length > static_cast<UInt64>(maxMessageSize_) - before)
    throw WebSocketException(Format(hxwebsocketclient::smessagetoobig, {maxMessageSize_}),
                             csMessageTooBig);
}

void THxWebSocketFrameCodec::AcceptFrame(const THxWebSocketFrame& frame) {
  const Byte* payload = frame.Payload.data();
  const size_t size = frame.Payload.size();
  if (frame.FrameType == ftClose) {
    // A close payload is either empty or starts with a two-byte code, so a single byte cannot be
    // valid.
    if (size == 1) throw WebSocketException(hxwebsocketclient::sinvalidclosepayload);
    if (size >= 2) {
      if (!IsValidCloseCode(ReadUInt16BE(payload)))
        throw WebSocketException(hxwebsocketclient::sinvalidclosepayload);
      THxUtf8Validator reason;
      if (!reason.Feed(payload + 2, size - 2) || !reason.Complete())
        throw WebSocketException(hxwebsocketclient::sinvalidutf8, csInvalidPayloadData);
    }
    return;
  }
  // Leaving here keeps a ping or pong between two fragments from disturbing the message state.
  if (IsControlFrame(frame.FrameType)) return;

  if (frame.FrameType != ftContinue) {
    // Continuation frames carry no type of their own and are checked by what the first fragment
    // set here.
    messageIsText_ = frame.FrameType == ftText;
    messageSize_ = 0;
    textCheck_.Reset();
  }
  // A fragment may end inside a character, but the final one may not; hence Complete counts only
  // with Fin.
  if (messageIsText_ && (!textCheck_.Feed(payload, size) || (frame.Fin && !textCheck_.Complete())))
    throw WebSocketException(hxwebsocketclient::sinvalidutf8, csInvalidPayloadData);
  messageSize_ += static_cast<Int64>(size);
  inMessage_ = !frame.Fin;
}

bool THxWebSocketFrameCodec::DecodeFrame(THxWebSocketFrame& frame) {
  const Integer frameStart = readPos_;
  // On false the payload does not hold the previous frame's bytes, but FrameType and Fin keep
  // their old values.
  frame.Payload.clear();
  // Whatever ends the call early (an incomplete frame, a refusal, a failed read), the frame
  // stays in the buffer from its first byte.
  try {
    // On success frameStart must not be restored, because compaction may have moved the remaining
    // bytes.
    if (DecodeAt(frame)) return true;
  } catch (...) {
    readPos_ = frameStart;
    throw;
  }
  readPos_ = frameStart;
  return false;
}

bool THxWebSocketFrameCodec::DecodeAt(THxWebSocketFrame& frame) {
  if (!EnsureData(2)) return false;
  const Byte b0 = receiveBuffer_[readPos_];
  const Byte b1 = receiveBuffer_[readPos_ + 1];
  // No extension is negotiated, so every reserved bit must be clear.
  if (b0 & 0x70) throw WebSocketException(hxwebsocketclient::sreservedbitsset);
  const THxWebSocketFrameType frameType = OpcodeToFrameType(b0 & 0x0F);
  const bool fin = (b0 & 0x80) != 0;
  if (b1 & 0x80) throw WebSocketException(hxwebsocketclient::smaskedframefromserver);

  UInt64 length = b1 & 0x7F;
  // From here on an early return leaves readPos_ inside the frame; DecodeFrame puts it back.
  readPos_ += 2;
  if (length == 127) {
    if (!EnsureData(8)) return false;
    length = 0;
    for (int i = 0; i < 8; ++i) length = (length << 8) | receiveBuffer_[readPos_ + i];
    // The protocol requires the top bit of a 64-bit length to be zero.
    if (length >> 63) throw WebSocketException(hxwebsocketclient::sinvalidframelength);
    readPos_ += 8;
  } else if (length == 126) {
    if (!EnsureData(2)) return false;
    // The data pointer is taken after EnsureData, which may reallocate the buffer.
    length = ReadUInt16BE(receiveBuffer_.data() + readPos_);
    readPos_ += 2;
  }
  // Must come before the narrowing to Integer and before EnsureData, so that a length over the
  // limit is refused without growing the buffer for it.
  CheckHeader(frameType, fin, length);

  const Integer count = static_cast<Integer>(length);
  if (count > 0) {
    if (!EnsureData(count)) return false;
    frame.Payload.assign(receiveBuffer_.begin() + readPos_,
                         receiveBuffer_.begin() + readPos_ + count);
  }
  frame.FrameType = frameType;
  frame.Fin = fin;
  AcceptFrame(frame);
  readPos_ += count;
  CompactReceiveBuffer();
  return true;
}

bool THxWebSocketFrameCodec::EnsureData(Integer count) {
  const Int64 needed = static_cast<Int64>(readPos_) + count;
  if (needed > MaxInt32) throw WebSocketException(hxwebsocketclient::sinvalidframelength);
  // Grows by at least InitialReceiveBufferSize: with 2048 bytes of capacity, readPos_ 2040 and
  // count 100, needed is 2140 and the buffer becomes 4096.
  if (needed > static_cast<Int64>(receiveBuffer_.size()))
    receiveBuffer_.resize(
        std::max(static_cast<size_t>(needed), receiveBuffer_.size() + InitialReceiveBufferSize));
  while (needed > receiveCount_) {
    if (!connection_ || !connection_->WaitForData(0)) return false;
    // Asks for all the free room, not just the missing bytes, so the start of later frames may be
    // read along.
    const Integer room = static_cast<Integer>(receiveBuffer_.size()) - receiveCount_;
    const Integer n = connection_->ReadNoWait(receiveBuffer_.data(), receiveCount_, room);
    if (n <= 0) RaiseConnectionError();
    receiveCount_ += std::min(n, room);
  }
  return true;
}

// Call this only between frames, as it shifts the offsets. With readPos_ 3000 and receiveCount_
// 3500 the last 500 bytes move to the front; below the threshold they stay put, which saves a copy
// per small frame.
void THxWebSocketFrameCodec::CompactReceiveBuffer() {
  if (readPos_ == receiveCount_) {
    readPos_ = 0;
    receiveCount_ = 0;
  } else if (readPos_ >= CompactThreshold) {
    std::memmove(receiveBuffer_.data(), receiveBuffer_.data() + readPos_,
                 static_cast<size_t>(receiveCount_ - readPos_));
    receiveCount_ -= readPos_;
    readPos_ = 0;
  }
}

bool THxWebSocketFrameCodec::HasMoreData() {
  // Buffered bytes count even without a connection. True does not promise a whole frame:
  // DecodeFrame may still answer false.
  return readPos_ < receiveCount_ || (connection_ && connection_->WaitForData(0));
}

namespace {

// The connection's own error: RaiseLastError is the handler's protected hook, reached through
// a member pointer formed in a derived class.
struct TConnectionErrorAccess : TNyWebHandler {
  [[noreturn]] static void Raise(TNyWebHandler* connection) {
    (connection->*(&TConnectionErrorAccess::RaiseLastError))();
    // Reached if RaiseLastError returns without throwing; a noreturn function must not return to
    // its caller.
    throw SocketException(hxwebsocketclient::sconnectionclosed);
  }
};

}  // namespace

void THxWebSocketFrameCodec::RaiseConnectionError() {
  TConnectionErrorAccess::Raise(connection_);
}
