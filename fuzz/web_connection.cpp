// The read-ahead of connections: the web connection handler (lines, reads, reads into a stream)
// and the virtual I/O base (exact reads), over a peer that sends the input in chunks of sizes
// the input picks. Whatever sequence of reads the input asks for, every byte arrives once and in
// order, a line is the bytes up to its CR LF, and nothing is made up at the end.
//
// Input: an options byte (bits 0-3: how many operations; bit 4: the I/O base instead of the web
// handler), the chunk sizes' seed, one byte per operation, then the bytes the peer sends.

#include <algorithm>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "rtl/Streams.h"
#include "rtl/SysUtils.h"
#include "vio/NyVio.h"
#include "vio/NyVio_WebHandler.h"

namespace {

// What the peer sends, in chunks.
struct TPeer {
  std::string data;
  size_t sent = 0;
  Byte seed = 0;

  Integer Next(Integer count) {
    if (sent >= data.size() || count <= 0) return 0;
    seed = static_cast<Byte>(seed * 37 + 11);
    const size_t chunk = 1 + seed % 61 + (seed & 0x80 ? 3000 : 0);
    return static_cast<Integer>(std::min({chunk, data.size() - sent, size_t(count)}));
  }
};

class TFuzzWebHandler : public TNyWebHandler {
 public:
  explicit TFuzzWebHandler(TPeer& peer) : peer_(peer) {}
  bool GetConnected() override { return true; }
  void Free() { Release(); }

 protected:
  ~TFuzzWebHandler() override = default;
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

class TFuzzVio : public TNyVio {
 public:
  explicit TFuzzVio(TPeer& peer) : peer_(peer) { TryConnect(); }
  ~TFuzzVio() override { CloseForDestroy(); }
  Integer ReadNoWait(void* buffer, Integer offset, Integer count) override {
    const Integer n = peer_.Next(count);
    if (n > 0) std::memcpy(static_cast<Byte*>(buffer) + offset, peer_.data.data() + peer_.sent, n);
    peer_.sent += static_cast<size_t>(n);
    return n;
  }
  Integer WriteNoWait(const void*, Integer, Integer count) override { return count; }
  bool WaitForData(Integer) override { return peer_.sent < peer_.data.size(); }

 private:
  TPeer& peer_;
};

Integer CountOf(Byte op) {
  static const Integer counts[] = {1, 2, 7, 100, 2047, 2048, 5000, 40000};
  return counts[(op >> 2) & 7];
}

bool ValidUtf8(std::string_view s) {
  return UTF8Encode(UTF8Decode(s)) == s;
}

void RunWebHandler(TPeer& peer, std::string_view ops) {
  TFuzzWebHandler* handler = new TFuzzWebHandler(peer);
  struct TFree {
    TFuzzWebHandler* h;
    ~TFree() { h->Free(); }
  } free{handler};
  const std::string& data = peer.data;
  size_t pos = 0;  // the bytes the reader has handed out
  for (size_t k = 0; k <= ops.size(); ++k) {
    // After the operations, lines until the end.
    const Byte op = k < ops.size() ? static_cast<Byte>(ops[k]) : 0;
    const Integer count = CountOf(op);
    switch (k < ops.size() ? op & 3 : 0) {
      case 0: {
        const size_t end = data.find("\r\n", pos);
        AnsiString line;
        const bool ok = fuzz::Guarded([&] { handler->ReadLine(line); });
        if (end == std::string::npos) {
          FUZZ_CHECK(!ok, "a line without its end");
          return;  // the connection ended: the reader's state is the error's
        }
        FUZZ_CHECK(ok, "a line was refused");
        const std::string_view raw(data.data() + pos, end - pos);
        if (ValidUtf8(raw)) fuzz::Same("line", line, raw);
        pos = end + 2;
        if (k >= ops.size()) --k;  // more lines
        break;
      }
      case 1: {
        std::vector<Byte> buffer(static_cast<size_t>(count) + 1, 0xA5);
        const Integer got = handler->ReadNoWait(buffer.data(), 0, count);
        FUZZ_CHECK(got >= 0 && got <= count && buffer[static_cast<size_t>(count)] == 0xA5);
        FUZZ_CHECK(got > 0 || pos == data.size(), "nothing read while bytes were coming");
        FUZZ_CHECK(std::memcmp(buffer.data(), data.data() + pos, static_cast<size_t>(got)) == 0,
                   "other bytes read");
        pos += static_cast<size_t>(got);
        break;
      }
      case 2: {
        TMemoryStream stream;
        const Integer got = handler->ReadToStream(&stream, count);
        FUZZ_CHECK(got >= 0 && got <= count && stream.GetSize() == got);
        FUZZ_CHECK(got == 0 || std::memcmp(stream.Memory(), data.data() + pos,
                                           static_cast<size_t>(got)) == 0,
                   "other bytes into the stream");
        pos += static_cast<size_t>(got);
        break;
      }
      case 3: {
        const Integer buffered = handler->FillReadBuffer(count, 0);
        FUZZ_CHECK(buffered >= 0 && static_cast<size_t>(buffered) <= data.size() - pos,
                   "more bytes buffered than sent");
        break;
      }
    }
  }
}

void RunVio(TPeer& peer, std::string_view ops) {
  TFuzzVio vio(peer);
  const std::string& data = peer.data;
  size_t pos = 0;
  for (size_t k = 0; pos < data.size(); ++k) {
    const Integer count = k < ops.size() ? CountOf(static_cast<Byte>(ops[k])) : 3000;
    std::vector<Byte> buffer(static_cast<size_t>(count) + 1, 0xA5);
    const Integer got = vio.Read(buffer.data(), 0, count);
    FUZZ_CHECK(buffer[static_cast<size_t>(count)] == 0xA5, "Read wrote past its room");
    const size_t want = std::min(static_cast<size_t>(count), data.size() - pos);
    FUZZ_CHECK(got == static_cast<Integer>(want), "a short read before the end");
    FUZZ_CHECK(std::memcmp(buffer.data(), data.data() + pos, want) == 0, "other bytes read");
    pos += want;
  }
  Byte byte;
  FUZZ_CHECK(vio.Read(&byte, 0, 1) <= 0, "a byte after the end");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
  fuzz::Input in(data, size);
  const Byte options = in.Byte();
  TPeer peer;
  peer.seed = in.Byte();
  std::string ops;
  for (int i = 0; i < (options & 15); ++i) ops += static_cast<char>(in.Byte());
  peer.data = std::string(in.TakeRest());
  if (fuzz::Input::Bit(options, 4))
    RunVio(peer, ops);
  else
    RunWebHandler(peer, ops);
  return 0;
}
