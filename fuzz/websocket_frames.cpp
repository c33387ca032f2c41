// The WebSocket frame decoder over a connection that delivers the input in chunks of sizes the
// input picks. Every frame handed out is the one a plain reading of the header finds at that
// place, control frames are whole and short, no message exceeds the maximum size, every text
// message is valid UTF-8, and a call that reports an incomplete frame leaves a real partial
// frame behind.
//
// Input: an options byte (bits 0-2: the maximum message size), the chunk sizes' seed, then the
// bytes the server sends.

#include <algorithm>
#include <cstring>
#include <string>

#include "FuzzSupport.h"
#include "rtl/SysUtils.h"
#include "security/web/HxWebSocketClient_Frames.h"
#include "vio/NyVio.h"
#include "vio/NyVio_WebHandler.h"

namespace {

struct TPeer {
  std::string data;
  size_t sent = 0;
  Byte seed = 0;

  Integer Next(Integer count) {
    if (sent >= data.size() || count <= 0) return 0;
    seed = static_cast<Byte>(seed * 37 + 11);
    const size_t chunk = 1 + seed % 29 + (seed & 0x80 ? 2500 : 0);
    return static_cast<Integer>(std::min({chunk, data.size() - sent, size_t(count)}));
  }
};

class TFuzzConnection : public TNyWebHandler {
 public:
  explicit TFuzzConnection(TPeer& peer) : peer_(peer) {}
  bool GetConnected() override { return true; }
  bool WaitForData(Integer timeout) override {
    return TNyWebHandler::WaitForData(timeout) || peer_.sent < peer_.data.size();
  }
  void Free() { Release(); }

 protected:
  ~TFuzzConnection() override = default;
  Integer InternalWrite(const void*, Integer, Integer count) override { return count; }
  void RaiseLastError() override { throw SocketException("the peer closed the connection", 104); }
  Integer InternalReadNoWait(void* buffer, Integer offset, Integer count) override {
    const Integer n = peer_.Next(count);
    if (n > 0) std::memcpy(static_cast<Byte*>(buffer) + offset, peer_.data.data() + peer_.sent, n);
    peer_.sent += static_cast<size_t>(n);
    return n;
  }

 private:
  TPeer& peer_;
};

bool ValidUtf8(std::string_view s) {
  return UTF8Encode(UTF8Decode(s)) == s;
}

// The frame at pos read plainly: false when the bytes end first.
bool ReadHeader(std::string_view wire, size_t pos, size_t& header, UInt64& length) {
  if (wire.size() - pos < 2) return false;
  const Byte b1 = static_cast<Byte>(wire[pos + 1]);
  length = b1 & 0x7F;
  header = 2 + (length == 126 ? 2 : length == 127 ? 8 : 0) + (b1 & 0x80 ? 4 : 0);
  if (wire.size() - pos < header) return false;
  if (length >= 126) {
    const size_t n = length == 126 ? 2 : 8;
    length = 0;
    for (size_t i = 0; i < n; ++i) length = (length << 8) | static_cast<Byte>(wire[pos + 2 + i]);
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
  fuzz::Input in(data, size);
  const Byte options = in.Byte();
  TPeer peer;
  peer.seed = in.Byte();
  peer.data = std::string(in.TakeRest());
  static const Integer maxSizes[] = {0, 1, 125, 126, 1000, 4096, 65536, 100000};
  const Integer maxSize = maxSizes[options & 7];

  TFuzzConnection* connection = new TFuzzConnection(peer);
  struct TFree {
    TFuzzConnection* c;
    ~TFree() { c->Free(); }
  } free{connection};
  THxWebSocketFrameCodec codec(SharedRandom());
  codec.SetConnection(connection);
  codec.SetMaxMessageSize(maxSize);

  const std::string_view wire = peer.data;
  size_t pos = 0;  // where the next frame starts on the wire
  std::string text;
  bool inText = false;
  Int64 messageSize = 0;
  for (;;) {
    THxWebSocketFrame frame;
    bool got = false;
    const bool ok = fuzz::Guarded([&] { got = codec.DecodeFrame(frame); });
    if (!ok) return 0;  // a refused frame ends the connection
    size_t header = 0;
    UInt64 length = 0;
    const bool whole =
        ReadHeader(wire, pos, header, length) && wire.size() - pos - header >= length;
    if (!got) {
      FUZZ_CHECK(peer.sent == wire.size(), "incomplete while bytes were still coming");
      FUZZ_CHECK(!whole, "a whole frame was left undecoded");
      FUZZ_CHECK(codec.BufferedCount() == static_cast<Integer>(wire.size() - pos),
                 "a partial frame was consumed");
      return 0;
    }
    FUZZ_CHECK(whole, "a frame was made up");
    FUZZ_CHECK(length == frame.Payload.size(), "a payload of another length");
    FUZZ_CHECK(header + length <= wire.size() - pos);
    FUZZ_CHECK(
        length == 0 || std::memcmp(frame.Payload.data(), wire.data() + pos + header, length) == 0,
        "other payload bytes");
    pos += header + static_cast<size_t>(length);
    FUZZ_CHECK(codec.BufferedCount() <= static_cast<Integer>(peer.sent - pos), "bytes made up");

    const std::string_view payload(reinterpret_cast<const char*>(frame.Payload.data()),
                                   frame.Payload.size());
    if (frame.FrameType >= ftClose) {
      FUZZ_CHECK(frame.Fin && payload.size() <= 125, "a control frame too long or fragmented");
      if (frame.FrameType == ftClose && payload.size() >= 2) {
        const UInt16 code = static_cast<UInt16>((frame.Payload[0] << 8) | frame.Payload[1]);
        FUZZ_CHECK(IsValidCloseCode(code), "a close code that may not be on the wire");
        FUZZ_CHECK(ValidUtf8(payload.substr(2)), "a close reason that is not UTF-8");
      }
      FUZZ_CHECK(payload.size() != 1 || frame.FrameType != ftClose, "a close of one byte");
      continue;
    }
    if (frame.FrameType != ftContinue) {
      inText = frame.FrameType == ftText;
      text.clear();
      messageSize = 0;
    }
    messageSize += static_cast<Int64>(payload.size());
    FUZZ_CHECK(messageSize <= codec.GetMaxMessageSize(), "a message beyond the maximum");
    if (inText) text.append(payload);
    if (frame.Fin && inText) FUZZ_CHECK(ValidUtf8(text), "a text message that is not UTF-8");
  }
}
