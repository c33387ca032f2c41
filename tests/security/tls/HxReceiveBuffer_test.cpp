// The receive buffer: how bytes lie in its blocks, peeking and searching across blocks, waits
// with time-outs and closing, the data-received hook, and one writer racing one reader.

#include "security/tls/HxReceiveBuffer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "rtl/Streams.h"
#include "security/foundation/HxErrors.h"

namespace {

// The factor 7 is odd, so no value repeats within a run of 256 bytes, and the i >> 8 term shifts
// each later run by one more. Index 0 gives 0 and index 256 gives 1792 + 1, which is 1 as a byte,
// so data displaced by exactly 256 bytes still compares unequal.
TBytes Pattern(Integer count, Integer seed = 0) {
  TBytes bytes(static_cast<size_t>(count));
  for (Integer i = 0; i < count; ++i) bytes[size_t(i)] = Byte((i + seed) * 7 + (i >> 8));
  return bytes;
}

// Blocks, ReadPos and WritePos are the state expected after one write of Written bytes and one
// read of Read bytes. ReadPos is an offset in the first block still held, WritePos an offset in
// the last.
struct TLayoutCase {
  const char* Name;
  Integer BlockSize;
  Integer Written;
  Integer Read;
  Integer Blocks;
  Integer ReadPos;
  Integer WritePos;
};

TEST(ReceiveBuffer, BlocksFollowWritesAndReads) {
  // 40000 bytes fill two blocks of 16384 and 7232 bytes of a third. A block read to its end goes
  // away when another follows. A lone full block that was read starts again at 0, while a lone
  // partly filled one keeps both positions at 7232.
  const TLayoutCase cases[] = {
      {"three blocks written", 16384, 40000, 0, 3, 0, 7232},
      {"all read: one block left", 16384, 40000, 40000, 1, 7232, 7232},
      {"first block read", 16384, 40000, 16384, 2, 0, 7232},
      {"one full block read starts over", 16384, 16384, 16384, 1, 0, 0},
      {"one full block unread", 16384, 16384, 0, 1, 0, 16384},
      {"one byte past a block", 16384, 16385, 16384, 1, 0, 1},
      {"small blocks", 10, 25, 12, 2, 2, 5},
  };
  for (const TLayoutCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TReceiveBuffer buffer(c.BlockSize);
    const TBytes data = Pattern(c.Written);
    buffer.Write(data.data(), 0, c.Written);
    // The extra byte keeps out.data() from being null in the case that reads nothing, because a
    // null target means discarding.
    TBytes out(size_t(c.Read) + 1);
    EXPECT_EQ(buffer.Read(out.data(), 0, c.Read), c.Read);
    EXPECT_TRUE(std::equal(out.begin(), out.begin() + c.Read, data.begin()));
    EXPECT_EQ(buffer.GetBlockCount(), c.Blocks);
    EXPECT_EQ(buffer.GetReadPosition(), c.ReadPos);
    EXPECT_EQ(buffer.GetWritePosition(), c.WritePos);
    EXPECT_EQ(buffer.GetDataLength(), c.Written - c.Read);
  }
}

TEST(ReceiveBuffer, ReadsInPiecesGiveTheBytesInOrder) {
  TReceiveBuffer buffer(100);
  const TBytes data = Pattern(1234, 5);
  // Writes and reads of sizes that straddle block edges in every way.
  Integer written = 0;
  TBytes got;
  Integer step = 1;
  while (got.size() < data.size()) {
    if (written < 1234) {
      // Writes range from 1 to 250 bytes against blocks of 100, and the min stops at the end of
      // the data: step 1 writes 14 bytes, step 2 writes 27.
      const Integer n = std::min<Integer>(step * 13 % 250 + 1, 1234 - written);
      buffer.Write(data.data(), written, n);
      written += n;
    }
    Byte chunk[97];
    // The requested size stays within 1 to 97, the length of chunk. Step 1 asks for 32 bytes when
    // 14 are there, so the returned count decides how much is kept.
    const Integer n = buffer.Read(chunk, 0, step * 31 % 97 + 1);
    got.insert(got.end(), chunk, chunk + n);
    ++step;
  }
  EXPECT_EQ(got, data);
  EXPECT_EQ(buffer.Read(nullptr, 0, 10), 0);
  EXPECT_EQ(buffer.GetDataLength(), 0);
}

TEST(ReceiveBuffer, NullReadDiscardsAndStreamTakesTheRest) {
  TReceiveBuffer buffer(16);
  const TBytes data = Pattern(50);
  buffer.Write(data.data(), 0, 50);
  buffer.Write(data.data(), 0, 0);  // nothing happens
  EXPECT_EQ(buffer.Read(nullptr, 0, 7), 7);
  TMemoryStream stream;
  EXPECT_EQ(buffer.ReadToStream(stream), 43);
  EXPECT_EQ(buffer.GetDataLength(), 0);
  TBytes streamed(43);
  // Writing left the stream position at the end, so it must be rewound before the 43 bytes can be
  // read back.
  stream.Seek(0, soBeginning);
  ASSERT_EQ(stream.Read(streamed.data(), 43), 43);
  EXPECT_TRUE(std::equal(streamed.begin(), streamed.end(), data.begin() + 7));
}

TEST(ReceiveBuffer, PeekAndSearchCrossBlocks) {
  TReceiveBuffer buffer(8);
  const TBytes data = {'a',  'b', 'c', 'd', 'e', 'f', 'g', 'h', 'i',  'j',  '\r',
                       '\n', 'k', 'l', 'm', 'n', 'o', 'p', 'q', '\r', '\n', 'z'};
  buffer.Write(data.data(), 0, Integer(data.size()));
  Byte skip[3];
  buffer.Read(skip, 0, 3);  // read position 3 in the first block
  // Indexes count from the read position, not from the first byte written. The 22 bytes lie in
  // blocks of 8, 8 and 6; with 3 read, index 5 is byte 8, the first of the second block, and index
  // 18 is byte 21, the last.
  EXPECT_EQ(buffer.PeekByte(0), 'd');
  EXPECT_EQ(buffer.PeekByte(5), 'i');   // second block
  EXPECT_EQ(buffer.PeekByte(18), 'z');  // last byte, third block
  EXPECT_EQ(buffer.IndexOfByte('\r', 0), 7);
  EXPECT_EQ(buffer.IndexOfByte('\r', 8), 16);
  EXPECT_EQ(buffer.IndexOfByte('\n', 17), 17);
  EXPECT_EQ(buffer.IndexOfByte('a', 0), -1);  // already read
  EXPECT_EQ(buffer.IndexOfByte('z', 19), -1);
  // With 19 bytes left, 19 is the first index past the end.
  for (Integer bad : {19, 100, -1}) {
    try {
      buffer.PeekByte(bad);
      ADD_FAILURE() << bad;
    } catch (const EHxError& e) {
      EXPECT_EQ(e.ErrorCode, seNotEnoughData);
      EXPECT_EQ(e.Message, "There is no enough data to read");
    }
  }
  EXPECT_EQ(buffer.GetDataLength(), 19);  // nothing consumed
}

TEST(ReceiveBuffer, WaitsEndWithDataTimeOutOrClose) {
  TReceiveBuffer buffer(16384);
  Integer status = -1;
  // A time-out of 0 checks once and reports the time-out without blocking.
  EXPECT_FALSE(buffer.WaitForData(1, 0, status));
  EXPECT_EQ(status, seConnectionTimeout);

  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(buffer.WaitForData(1, 60, status));
  const auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(status, seConnectionTimeout);
  EXPECT_GE(waited, std::chrono::milliseconds(55));
  EXPECT_LT(waited, std::chrono::seconds(2));

  // Bytes from another thread end a wait early; a wait for more than arrives keeps waiting.
  std::thread writer([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    buffer.Write("abc", 0, 3);
  });
  EXPECT_TRUE(buffer.WaitForData(3, 5000, status));
  EXPECT_EQ(status, 0);
  writer.join();
  // Waiting consumed nothing, so the three bytes are still there: a wait for four times out, and
  // the one for three after it succeeds with no time to wait.
  EXPECT_FALSE(buffer.WaitForData(4, 40, status));
  EXPECT_EQ(status, seConnectionTimeout);
  EXPECT_TRUE(buffer.WaitForData(3, 0, status));

  // Closing wakes a waiter at once; enough data still counts after closing.
  std::thread closer([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    buffer.Close();
  });
  const auto before = std::chrono::steady_clock::now();
  EXPECT_FALSE(buffer.WaitForData(10, 10000, status));
  EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(5));
  EXPECT_EQ(status, seSocketClosed);
  closer.join();
  EXPECT_TRUE(buffer.WaitForData(2, -1, status));
  EXPECT_TRUE(buffer.GetClosed());
}

TEST(ReceiveBuffer, HookRunsOnceAfterEachWholeWrite) {
  TReceiveBuffer buffer(16);
  std::vector<Integer> seen;
  buffer.SetOnDataReceived([&](TObject* sender) {
    EXPECT_EQ(sender, &buffer);
    seen.push_back(buffer.GetDataLength());
  });
  const TBytes data = Pattern(40);
  buffer.Write(data.data(), 0, 40);  // three blocks, one call
  buffer.Write(data.data(), 0, 0);   // none
  buffer.Write(data.data(), 5, 3);
  // The hook already sees the new bytes counted: 40 after the first write, then 40 + 3. The empty
  // write adds no entry.
  EXPECT_EQ(seen, (std::vector<Integer>{40, 43}));
  EXPECT_TRUE(buffer.GetOnDataReceived());
  buffer.SetOnDataReceived(nullptr);
  buffer.Write(data.data(), 0, 1);
  EXPECT_EQ(seen.size(), 2u);
}

TEST(ReceiveBuffer, OneWriterAndOneReaderAtOnce) {
  TReceiveBuffer buffer(1000);  // small blocks: many are added and freed while both run
  const Integer total = 3 * 1024 * 1024;
  const TBytes data = Pattern(total, 11);
  std::thread writer([&] {
    Integer at = 0;
    Integer step = 0;
    while (at < total) {
      // Sizes from 1 to 4093 bytes let a single write span several blocks of 1000, while the
      // reader takes 1 to 2999 at a time, so the two sides rarely meet at the same edge.
      const Integer n = std::min<Integer>((step++ * 977) % 4093 + 1, total - at);
      buffer.Write(data.data(), at, n);
      at += n;
    }
  });
  TBytes got(static_cast<size_t>(total));
  Integer at = 0;
  Integer step = 0;
  Integer status = 0;
  while (at < total) {
    // Leaving the loop on a time-out turns a stalled transfer into a failed count below instead of
    // an endless test.
    if (!buffer.WaitForData(1, 5000, status)) break;
    at += buffer.Read(got.data(), at, std::min<Integer>((step++ * 613) % 2999 + 1, total - at));
  }
  writer.join();
  EXPECT_EQ(at, total);
  EXPECT_TRUE(got == data);
  EXPECT_EQ(buffer.GetDataLength(), 0);
  EXPECT_LE(buffer.GetBlockCount(), 2);
}

TEST(ReceiveBuffer, RefusesBadArguments) {
  EXPECT_THROW(TReceiveBuffer(0), EHxError);
  TReceiveBuffer buffer(16);
  // Null is refused as a source when bytes are to be copied from it, though as a read target it is
  // accepted.
  EXPECT_THROW(buffer.Write(nullptr, 0, 3), EHxError);
  EXPECT_EQ(buffer.Read(nullptr, 0, 0), 0);
}

}  // namespace
