// The web connection handler: line reading (line ends, chunk edges, the size limit, the end of
// the stream, cancellation), reads through and around the read-ahead, write buffering in 16 KB
// blocks (flush when full, on demand and when the last reference goes), and reference counts.
// A fake connection plays the peer with exact chunk edges.

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <memory>
#include <numeric>
#include <string>
#include <vector>

#include "rtl/Streams.h"
#include "vio/NyVio.h"
#include "vio/NyVio_Consts.h"

namespace {

// The peer's side of a fake connection. It outlives the handler, which frees itself.
struct TWire {
  std::deque<std::string> chunks;  // what the peer sends; one read takes at most one chunk
  std::vector<Integer> readRequests;
  std::vector<bool> readsIntoReadAhead;
  std::vector<Integer> writes;  // the size of every InternalWrite
  std::string output;
  Integer writeLimit = -1;  // an InternalWrite takes at most this many bytes (-1: all)
  bool connected = true;
  bool destroyed = false;
};

class TFakeWebHandler : public TNyWebHandler {
 public:
  explicit TFakeWebHandler(TWire& wire) : wire_(wire) {}

  bool GetConnected() override { return wire_.connected; }

 protected:
  ~TFakeWebHandler() override { wire_.destroyed = true; }

  Integer InternalWrite(const void* buffer, Integer offset, Integer count) override {
    wire_.writes.push_back(count);
    const Integer n = wire_.writeLimit < 0 ? count : std::min(count, wire_.writeLimit);
    wire_.output.append(static_cast<const char*>(buffer) + offset, static_cast<size_t>(n));
    return n;
  }

  void RaiseLastError() override {
    throw SocketException("Error on data reading from the connection", 104);
  }

  Integer InternalReadNoWait(void* buffer, Integer offset, Integer count) override {
    wire_.readRequests.push_back(count);
    wire_.readsIntoReadAhead.push_back(static_cast<Byte*>(buffer) == ReadBuffer.data());
    if (wire_.chunks.empty()) return 0;
    std::string& chunk = wire_.chunks.front();
    const size_t n = std::min(static_cast<size_t>(count), chunk.size());
    std::copy_n(chunk.data(), n, static_cast<char*>(buffer) + offset);
    chunk.erase(0, n);
    if (chunk.empty()) wire_.chunks.pop_front();
    return static_cast<Integer>(n);
  }

 private:
  TWire& wire_;
};

struct TRelease {
  void operator()(TNyWebHandler* handler) const { handler->Release(); }
};
using THandlerRef = std::unique_ptr<TFakeWebHandler, TRelease>;

THandlerRef MakeHandler(TWire& wire) {
  return THandlerRef(new TFakeWebHandler(wire));
}

std::string Pattern(size_t n) {
  std::string text(n, '\0');
  for (size_t i = 0; i < n; ++i) text[i] = static_cast<char>('a' + (i * 7 + i / 26) % 26);
  return text;
}

// ---------------------------------------------------------------------------------------------
// Lines

struct LineCase {
  const char* name;
  std::vector<std::string> chunks;
  std::vector<std::string> lines;  // then the stream ends
};

TEST(NyWebHandlerLineTest, LineEndsAndChunkEdges) {
  const LineCase cases[] = {
      {"CR LF", {"abc\r\ndef\r\n"}, {"abc", "def"}},
      {"an empty line", {"\r\n", "x\r\n"}, {"", "x"}},
      {"a CR alone stays in the line", {"a\rb\r\n"}, {"a\rb"}},
      {"an LF alone stays in the line", {"a\nb\r\n"}, {"a\nb"}},
      {"LF CR is no line end", {"a\n\rb\r\n"}, {"a\n\rb"}},
      {"CR CR LF", {"a\r\r\n"}, {"a\r"}},
      {"CR and LF in two reads", {"abc\r", "\ndef\r\n"}, {"abc", "def"}},
      {"one byte per read", {"a", "b", "\r", "\n", "\r", "\n", "c", "\r", "\n"}, {"ab", "", "c"}},
      {"lines of one read", {"1\r\n22\r\n333\r\n"}, {"1", "22", "333"}},
      {"a missing final line end", {"abc\r\ndef"}, {"abc"}},
      {"a final CR without LF", {"abc\r"}, {}},
      {"nothing sent", {}, {}},
      {"UTF-8 text",
       {"gr\xC3\xB6\xC3\x9F"
        "e\r\n"},
       {"gr\xC3\xB6\xC3\x9F"
        "e"}},
  };
  for (const LineCase& c : cases) {
    SCOPED_TRACE(c.name);
    TWire wire;
    wire.chunks.assign(c.chunks.begin(), c.chunks.end());
    THandlerRef handler = MakeHandler(wire);
    AnsiString line;
    for (const std::string& expected : c.lines) {
      handler->ReadLine(line);
      EXPECT_EQ(line, expected);
    }
    // The stream ends before another line does: the connection's error.
    EXPECT_THROW(handler->ReadLine(line), SocketException);
  }
}

TEST(NyWebHandlerLineTest, ManyLinesAcrossBufferMoves) {
  // More than 32 KB pass through: the unread tail moves to the front of the buffer again and
  // again, and lines span the reads.
  std::vector<std::string> lines;
  std::string stream;
  for (int i = 0; i < 4000; ++i) {
    lines.push_back(Pattern(static_cast<size_t>(i * 37 % 211)));
    stream += lines.back() + "\r\n";
  }
  TWire wire;
  for (size_t pos = 0; pos < stream.size(); pos += 1000)
    wire.chunks.push_back(stream.substr(pos, 1000));
  THandlerRef handler = MakeHandler(wire);
  AnsiString line;
  for (const std::string& expected : lines) {
    handler->ReadLine(line);
    ASSERT_EQ(line, expected);
  }
  EXPECT_FALSE(handler->WaitForData(0));
}

TEST(NyWebHandlerLineTest, LineLengthLimit) {
  const size_t limit = TNyWebHandler::MaxLineBufferSize;
  {
    SCOPED_TRACE("at the limit");
    TWire wire;
    wire.chunks = {Pattern(limit - 2) + "\r\n" + "next\r\n"};
    THandlerRef handler = MakeHandler(wire);
    AnsiString line;
    handler->ReadLine(line);
    EXPECT_EQ(line.size(), limit - 2);
    handler->ReadLine(line);
    EXPECT_EQ(line, "next");
  }
  {
    SCOPED_TRACE("one byte beyond");
    TWire wire;
    wire.chunks = {Pattern(limit - 1) + "\r\n"};
    THandlerRef handler = MakeHandler(wire);
    AnsiString line;
    try {
      handler->ReadLine(line);
      FAIL() << "a line beyond the limit";
    } catch (const Exception& e) {
      EXPECT_EQ(e.Message, SReadStringTooLarge);
    }
    EXPECT_TRUE(line.empty());
  }
}

TEST(NyWebHandlerLineTest, NotConnectedReadsNothing) {
  TWire wire;
  wire.chunks = {"abc\r\n"};
  wire.connected = false;
  THandlerRef handler = MakeHandler(wire);
  AnsiString line = "stale";
  handler->ReadLine(line);
  EXPECT_TRUE(line.empty());
  EXPECT_TRUE(wire.readRequests.empty());
}

TEST(NyWebHandlerLineTest, CancellationStopsTheWait) {
  TWire wire;
  wire.chunks = {"no line end", "\r\n"};
  THandlerRef handler = MakeHandler(wire);
  THxCancellationToken token;
  token.Cancel();
  AnsiString line;
  EXPECT_THROW(handler->ReadLine(line, &token), OperationCanceledException);
  EXPECT_EQ(wire.readRequests.size(), 1u);
  // What arrived stays buffered for the next read.
  handler->ReadLine(line);
  EXPECT_EQ(line, "no line end");
}

TEST(NyWebHandlerLineTest, LineInAnotherEncoding) {
  TWire wire;
  wire.chunks = {std::string("h\0i\0\r\n", 6)};
  THandlerRef handler = MakeHandler(wire);
  AnsiString line;
  handler->ReadLineEncoded(line, Encoding::Unicode());
  EXPECT_EQ(line, "hi");
}

// ---------------------------------------------------------------------------------------------
// Reads around the read-ahead

TEST(NyWebHandlerReadTest, LargeReadsBypassTheBuffer) {
  TWire wire;
  const std::string data = Pattern(5000);
  wire.chunks = {data};
  THandlerRef handler = MakeHandler(wire);
  std::string dest(4096, '\0');
  ASSERT_EQ(handler->ReadNoWait(dest.data(), 0, 4096), 4096);
  EXPECT_EQ(dest, data.substr(0, 4096));
  ASSERT_EQ(wire.readRequests, std::vector<Integer>{4096});
  EXPECT_FALSE(wire.readsIntoReadAhead[0]);
}

TEST(NyWebHandlerReadTest, SmallReadsFillTheBuffer) {
  TWire wire;
  const std::string data = Pattern(300);
  wire.chunks = {data};
  THandlerRef handler = MakeHandler(wire);
  std::string dest(100, '\0');
  ASSERT_EQ(handler->ReadNoWait(dest.data(), 0, 100), 100);
  EXPECT_EQ(dest, data.substr(0, 100));
  ASSERT_EQ(wire.readRequests, std::vector<Integer>{32768});
  EXPECT_TRUE(wire.readsIntoReadAhead[0]);
  EXPECT_TRUE(handler->WaitForData(0));
  EXPECT_EQ(handler->FillReadBuffer(-1, 0), 200);

  // Without a destination the bytes are skipped.
  EXPECT_EQ(handler->ReadNoWait(nullptr, 0, 50), 50);
  // The buffered bytes alone, then one read straight into the destination.
  wire.chunks = {Pattern(3000)};
  std::string big(3000, '\0');
  ASSERT_EQ(handler->ReadNoWait(big.data(), 0, 3000), 150);
  EXPECT_EQ(big.substr(0, 150), data.substr(150));
  EXPECT_EQ(wire.readRequests.size(), 1u);
  ASSERT_EQ(handler->ReadNoWait(big.data(), 0, 3000), 3000);
  EXPECT_EQ(big, Pattern(3000));
  EXPECT_EQ(wire.readRequests.back(), 3000);
  EXPECT_FALSE(wire.readsIntoReadAhead.back());
  EXPECT_EQ(handler->ReadNoWait(big.data(), 0, 0), 0);
}

// A read that the read-ahead serves in part never reads the connection for the rest: that read
// could block although the caller asked not to wait.
TEST(NyWebHandlerReadTest, PartlyBufferedReadsDoNotReadTheConnection) {
  struct Case {
    const char* name;
    bool toStream;
    bool drop;        // a null destination
    Integer request;  // after 10 of the 100 buffered bytes were taken
  };
  const Case cases[] = {
      {"a small read", false, false, 200},
      {"a read that would go straight to the destination", false, false, 5000},
      {"dropped bytes", false, true, 5000},
      {"a read into a stream", true, false, 5000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TWire wire;
    const std::string data = Pattern(100);
    wire.chunks = {data, Pattern(6000)};
    THandlerRef handler = MakeHandler(wire);
    std::string dest(static_cast<size_t>(c.request), '\0');
    ASSERT_EQ(handler->ReadNoWait(dest.data(), 0, 10), 10);
    ASSERT_EQ(wire.readRequests.size(), 1u);
    TMemoryStream stream;
    const Integer n = c.toStream
                          ? handler->ReadToStream(&stream, c.request)
                          : handler->ReadNoWait(c.drop ? nullptr : dest.data(), 0, c.request);
    EXPECT_EQ(n, 90);
    EXPECT_EQ(wire.readRequests.size(), 1u);
    if (c.toStream) {
      EXPECT_EQ(std::string(static_cast<const char*>(stream.Memory()), 90), data.substr(10));
    } else if (!c.drop) {
      EXPECT_EQ(dest.substr(0, 90), data.substr(10));
    }
    // With nothing buffered the next read takes what one read of the connection gives.
    EXPECT_EQ(handler->ReadNoWait(dest.data(), 0, c.request), std::min<Integer>(c.request, 6000));
    EXPECT_EQ(wire.readRequests.size(), 2u);
  }
}

TEST(NyWebHandlerReadTest, FillReadBuffer) {
  TWire wire;
  wire.chunks = {Pattern(40000)};
  THandlerRef handler = MakeHandler(wire);
  // Nothing buffered and no data waiting (the base only knows its buffer): no read.
  EXPECT_EQ(handler->FillReadBuffer(10, 0), 0);
  EXPECT_TRUE(wire.readRequests.empty());
  EXPECT_EQ(handler->FillReadBuffer(10, -1), 32768);
  // Enough buffered: no read.
  EXPECT_EQ(handler->FillReadBuffer(100, -1), 32768);
  EXPECT_EQ(wire.readRequests.size(), 1u);
  // More wanted than fits: the buffer grows once and the rest arrives.
  EXPECT_EQ(handler->FillReadBuffer(40000, -1), 40000);
  EXPECT_EQ(wire.readRequests.back(), 32768);
  handler->InitReadBuffer();
  EXPECT_EQ(handler->FillReadBuffer(-1, 0), 0);
}

TEST(NyWebHandlerReadTest, ReadToStream) {
  TWire wire;
  const std::string data = Pattern(5000);
  wire.chunks = {data.substr(0, 100), data.substr(100)};
  THandlerRef handler = MakeHandler(wire);
  TMemoryStream stream;
  // 100 arrive with the first read: the rest of the request waits for the next call.
  EXPECT_EQ(handler->ReadToStream(&stream, 3000), 100);
  EXPECT_EQ(handler->ReadToStream(&stream, 3000), 3000);
  EXPECT_EQ(handler->ReadToStream(&stream, 5000), 1900);
  ASSERT_EQ(stream.GetSize(), 5000);
  EXPECT_EQ(std::string(static_cast<const char*>(stream.Memory()), 5000), data);
  for (bool intoReadAhead : wire.readsIntoReadAhead) EXPECT_TRUE(intoReadAhead);
  EXPECT_THROW(handler->ReadToStream(nullptr, 10), EAssertionFailed);
}

// ---------------------------------------------------------------------------------------------
// Write buffering

struct BufferCase {
  const char* name;
  std::vector<Integer> writes;
  std::vector<Integer> sent;  // InternalWrite sizes before the flush
  Integer buffered;
};

TEST(NyWebHandlerWriteTest, BlocksOf16KB) {
  const BufferCase cases[] = {
      {"20000 to an empty buffer pass through", {20000}, {20000}, 0},
      {"exactly 16384 pass through", {16384}, {16384}, 0},
      {"10000 and 10000: one block, 3616 kept", {10000, 10000}, {16384}, 3616},
      {"16383 and 1 fill one block", {16383, 1}, {16384}, 0},
      {"a rest below 14336 is kept", {2000, 14384 + 14335}, {16384}, 14335},
      {"a rest of 14336 goes straight out", {2000, 14384 + 14336}, {16384, 14336}, 0},
      {"10000 and 22000", {10000, 22000}, {16384, 15616}, 0},
      {"a large write into a started buffer", {100, 20000}, {16384}, 3716},
      {"small writes gather", std::vector<Integer>(100, 200), {16384}, 3616},
      {"small writes stay buffered", {1, 2, 3}, {}, 6},
  };
  for (const BufferCase& c : cases) {
    SCOPED_TRACE(c.name);
    TWire wire;
    THandlerRef handler = MakeHandler(wire);
    handler->StartBuffering();
    const Integer total = std::accumulate(c.writes.begin(), c.writes.end(), 0);
    const std::string data = Pattern(static_cast<size_t>(total));
    Integer pos = 0;
    for (Integer n : c.writes) {
      EXPECT_EQ(handler->Write(data.data(), pos, n), n);
      pos += n;
    }
    EXPECT_EQ(wire.writes, c.sent);
    EXPECT_EQ(handler->BufferedCount(), c.buffered);
    // On demand: the rest goes out in one piece and buffering ends.
    handler->FlushBuffer();
    EXPECT_FALSE(handler->IsBuffering());
    EXPECT_EQ(handler->BufferedCount(), 0);
    EXPECT_EQ(wire.writes.size(), c.sent.size() + (c.buffered > 0 ? 1 : 0));
    EXPECT_EQ(wire.output, data);
  }
}

TEST(NyWebHandlerWriteTest, UnbufferedWritesPassStraightThrough) {
  TWire wire;
  THandlerRef handler = MakeHandler(wire);
  const std::string data = Pattern(100);
  EXPECT_EQ(handler->Write(data.data(), 0, 10), 10);
  wire.writeLimit = 30;
  // What the connection took is what the caller learns.
  EXPECT_EQ(handler->Write(data.data(), 10, 90), 30);
  EXPECT_EQ(wire.writes, (std::vector<Integer>{10, 90}));
  handler->FlushBuffer();
  EXPECT_EQ(wire.writes.size(), 2u);
}

TEST(NyWebHandlerWriteTest, IncompleteBufferedWriteRaises) {
  // The caller was told its bytes were taken; losing them silently is no option.
  const std::string data = Pattern(20000);
  {
    TWire wire;
    THandlerRef handler = MakeHandler(wire);
    handler->StartBuffering();
    handler->Write(data.data(), 0, 200);
    wire.writeLimit = 100;
    EXPECT_THROW(handler->FlushBuffer(), SocketException);
    EXPECT_EQ(handler->BufferedCount(), 0);
  }
  {
    TWire wire;
    wire.writeLimit = 0;
    THandlerRef handler = MakeHandler(wire);
    handler->StartBuffering();
    EXPECT_THROW(handler->Write(data.data(), 0, 20000), SocketException);
  }
}

TEST(NyWebHandlerWriteTest, LastReleaseSendsWhatIsBuffered) {
  const std::string data = Pattern(100);
  {
    SCOPED_TRACE("connected");
    TWire wire;
    auto* handler = new TFakeWebHandler(wire);
    handler->StartBuffering();
    handler->Write(data.data(), 0, 100);
    handler->AddRef();
    handler->Release();
    EXPECT_FALSE(wire.destroyed);
    EXPECT_TRUE(wire.writes.empty());
    handler->Release();
    EXPECT_TRUE(wire.destroyed);
    EXPECT_EQ(wire.output, data);
  }
  {
    SCOPED_TRACE("no longer connected");
    TWire wire;
    auto* handler = new TFakeWebHandler(wire);
    handler->StartBuffering();
    handler->Write(data.data(), 0, 100);
    wire.connected = false;
    handler->Release();
    EXPECT_TRUE(wire.destroyed);
    EXPECT_TRUE(wire.writes.empty());
  }
  {
    SCOPED_TRACE("the connection fails");
    TWire wire;
    wire.writeLimit = 0;
    auto* handler = new TFakeWebHandler(wire);
    handler->StartBuffering();
    handler->Write(data.data(), 0, 100);
    EXPECT_NO_THROW(handler->Release());
    EXPECT_TRUE(wire.destroyed);
  }
}

TEST(NyWebHandlerWriteTest, WriteLine) {
  TWire wire;
  THandlerRef handler = MakeHandler(wire);
  handler->WriteLine("GET / HTTP/1.1");
  EXPECT_EQ(wire.output, "GET / HTTP/1.1\r\n");
  wire.output.clear();
  handler->WriteLine("hi", Encoding::Unicode());
  EXPECT_EQ(wire.output, std::string("h\0i\0\r\0\n\0", 8));
  // Longer than the encoding buffer holds at first.
  wire.output.clear();
  const std::string longText = Pattern(40000);
  handler->WriteLine(longText);
  EXPECT_EQ(wire.output, longText + "\r\n");
  // Buffered lines gather.
  wire.writes.clear();
  handler->StartBuffering();
  handler->WriteLine("Host: x");
  handler->WriteLine("");
  EXPECT_TRUE(wire.writes.empty());
  handler->FlushBuffer();
  EXPECT_EQ(wire.writes, std::vector<Integer>{11});
}

TEST(NyWebHandlerTest, ReferenceCounting) {
  TWire wire;
  auto* handler = new TFakeWebHandler(wire);
  EXPECT_EQ(handler->GetRefCount(), 1);
  handler->AddRef();
  handler->AddRef();
  EXPECT_EQ(handler->GetRefCount(), 3);
  handler->Release();
  handler->Release();
  EXPECT_FALSE(wire.destroyed);
  EXPECT_EQ(handler->GetRefCount(), 1);
  handler->Release();
  EXPECT_TRUE(wire.destroyed);
}

}  // namespace
