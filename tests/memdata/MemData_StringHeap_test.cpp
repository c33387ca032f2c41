#include "memdata/MemData_StringHeap.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

Byte* B(void* p) {
  return static_cast<Byte*>(p);
}

TEST(StringHeapTest, NonPositiveSizesGiveNil) {
  TStringHeap heap;
  EXPECT_EQ(heap.Alloc(0), nullptr);
  EXPECT_EQ(heap.Alloc(-5), nullptr);
  EXPECT_TRUE(heap.Empty());
  EXPECT_EQ(heap.AllocStr(nullptr, 3), nullptr);
  EXPECT_TRUE(heap.Empty());
}

TEST(StringHeapTest, SizeClassesOfEightBytes) {
  struct {
    Int32 size, capacity;
  } cases[] = {{1, 8}, {8, 8}, {9, 16}, {16, 16}, {17, 24}, {1999, 2000}, {2000, 2000}};
  TStringHeap heap;
  for (const auto& c : cases) {
    void* p = heap.Alloc(c.size);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(TStringHeap::BufCapacity(p), c.capacity) << c.size;
    EXPECT_EQ(TStringHeap::BufUseCount(p), 101);
  }
  EXPECT_FALSE(heap.Empty());
  EXPECT_FALSE(heap.HasLargeBuffers());
}

TEST(StringHeapTest, LargeBuffersGoToTheSystem) {
  TStringHeap heap;
  void* p = heap.Alloc(2001);
  EXPECT_EQ(TStringHeap::BufCapacity(p), 2001);
  EXPECT_EQ(TStringHeap::BufUseCount(p), 101);
  EXPECT_TRUE(heap.HasLargeBuffers());
  EXPECT_EQ(heap.FreeInBlock(), StringHeapBlockUsable);  // no block was carved
  std::memset(p, 0xAB, 2001);
  heap.DisposeBuf(p);  // back to the system (the sanitizer build checks it)
  heap.Clear();
  EXPECT_FALSE(heap.HasLargeBuffers());
}

TEST(StringHeapTest, DisposedBufferIsHandedOutAgain) {
  TStringHeap heap;
  void* a = heap.Alloc(20);
  void* b = heap.Alloc(20);
  heap.DisposeBuf(a);
  EXPECT_EQ(TStringHeap::BufUseCount(a), 100);
  EXPECT_EQ(heap.Alloc(24), a);  // same class 3
  heap.DisposeBuf(b);
  heap.DisposeBuf(a);
  // Last in, first out.
  EXPECT_EQ(heap.Alloc(17), a);
  EXPECT_EQ(heap.Alloc(17), b);
  EXPECT_NE(heap.Alloc(17), b);
}

TEST(StringHeapTest, SharedBufferLivesUntilTheLastUse) {
  TStringHeap heap;
  void* a = heap.Alloc(10);
  heap.AddRefStr(a);
  EXPECT_EQ(TStringHeap::BufUseCount(a), 102);
  heap.DisposeBuf(a);
  EXPECT_EQ(TStringHeap::BufUseCount(a), 101);
  EXPECT_NE(heap.Alloc(10), a);  // still in use
  heap.DisposeBuf(a);
  EXPECT_EQ(heap.Alloc(10), a);
  heap.AddRefStr(nullptr);
  heap.DisposeBuf(nullptr);
}

TEST(StringHeapTest, MisuseOfAFreeBufferFailsAssertions) {
  TStringHeap heap;
  void* a = heap.Alloc(10);
  heap.DisposeBuf(a);
  try {
    heap.DisposeBuf(a);
    FAIL();
  } catch (const EAssertionFailed& e) {
    EXPECT_NE(e.Message.find("DisposeBuf failed"), std::string::npos) << e.Message;
  }
  try {
    heap.AddRefStr(a);
    FAIL();
  } catch (const EAssertionFailed& e) {
    EXPECT_NE(e.Message.find("AddRefStr failed"), std::string::npos) << e.Message;
  }
  EXPECT_EQ(TStringHeap::BufUseCount(a), 100);
  EXPECT_EQ(heap.Alloc(10), a);  // the free list is intact
}

TEST(StringHeapTest, UseCounterStopsAtItsLimitInsteadOfWrapping) {
  TStringHeap heap;
  void* a = heap.Alloc(10);
  const int users = StringHeapMaxCount - StringHeapFreeCount;  // 65435
  for (int i = 1; i < users; ++i) heap.AddRefStr(a);
  EXPECT_EQ(TStringHeap::BufUseCount(a), 0xFFFF);
  EXPECT_THROW(heap.AddRefStr(a), ERangeError);
  EXPECT_EQ(TStringHeap::BufUseCount(a), 0xFFFF);
  for (int i = 1; i < users; ++i) heap.DisposeBuf(a);
  EXPECT_EQ(TStringHeap::BufUseCount(a), 101);
  EXPECT_NE(heap.Alloc(10), a);
  heap.DisposeBuf(a);
  EXPECT_EQ(heap.Alloc(10), a);
}

TEST(StringHeapTest, FullBlockLeavesItsRestOnAFreeList) {
  TStringHeap heap;
  std::vector<void*> big;
  for (int i = 0; i < 8; ++i) big.push_back(heap.Alloc(2000));
  for (int i = 1; i < 8; ++i) EXPECT_EQ(B(big[i]) - B(big[i - 1]), 2006);
  EXPECT_EQ(heap.FreeInBlock(), 328);  // 16376 - 8 * 2006
  void* ninth = heap.Alloc(2000);
  EXPECT_EQ(heap.FreeInBlock(), 16376 - 2006);
  // The 328 bytes left became a free buffer of capacity 320 (class 40).
  void* rest = heap.Alloc(313);
  EXPECT_EQ(rest, B(big[7]) + 2006);
  EXPECT_EQ(TStringHeap::BufCapacity(rest), 320);
  EXPECT_EQ(heap.FreeInBlock(), 16376 - 2006);  // taken from the list, not carved
  EXPECT_NE(ninth, rest);
}

TEST(StringHeapTest, BytesTooFewForAnotherBufferJoinTheLastOne) {
  TStringHeap heap;
  std::vector<void*> big;
  for (int i = 0; i < 8; ++i) big.push_back(heap.Alloc(2000));
  // 328 - (312 + 6) = 10 bytes would stay: one more 8-byte unit joins the buffer.
  void* p = heap.Alloc(312);
  EXPECT_EQ(TStringHeap::BufCapacity(p), 320);
  EXPECT_EQ(heap.FreeInBlock(), StringHeapBlockUsable);  // a new block is current
  heap.DisposeBuf(p);
  EXPECT_EQ(heap.Alloc(320), p);  // it returns to the list of its grown class
}

TEST(StringHeapTest, GrowthStopsAtTheLargestSmallClass) {
  TStringHeap heap;
  for (int i = 0; i < 7; ++i) heap.Alloc(2000);
  heap.Alloc(312);
  EXPECT_EQ(heap.FreeInBlock(), 2016);
  void* p = heap.Alloc(2000);  // 10 bytes would stay, but 2008 is no small class
  EXPECT_EQ(TStringHeap::BufCapacity(p), 2000);
  EXPECT_EQ(heap.FreeInBlock(), StringHeapBlockUsable);
}

TEST(StringHeapTest, ClearDropsEverything) {
  TStringHeap heap;
  heap.Clear();  // never allocated: nothing
  EXPECT_TRUE(heap.Empty());
  for (int i = 0; i < 40; ++i) heap.Alloc(1000);  // several blocks
  void* large = heap.Alloc(5000);
  heap.DisposeBuf(large);
  void* small = heap.Alloc(30);
  heap.DisposeBuf(small);
  heap.Clear();
  EXPECT_TRUE(heap.Empty());
  EXPECT_FALSE(heap.HasLargeBuffers());
  EXPECT_EQ(heap.FreeInBlock(), StringHeapBlockUsable);
  void* again = heap.Alloc(30);  // a fresh block, no stale free list
  std::memset(again, 0x5A, 30);
  EXPECT_EQ(TStringHeap::BufUseCount(again), 101);
}

TEST(StringHeapTest, DrainedPagedBlocksGoBackWithTheirLastBuffer) {
  // Beyond its first small blocks the heap carves from paged blocks; once drained, a paged
  // block goes back with the last of its buffers, and nothing disposed is handed out again.
  TStringHeap heap;
  std::vector<void*> bufs;
  for (int i = 0; i < 60000; ++i) {
    bufs.push_back(heap.AllocStr("twenty-four bytes long!", -1));
    ASSERT_EQ(std::strcmp(static_cast<char*>(bufs.back()), "twenty-four bytes long!"), 0);
  }
  const Int32 blocks = heap.BlockCount();
  ASSERT_GT(blocks, StringHeapSmallBlocks + 4);
  // Before the drain a disposed buffer is handed out again, also in a paged block.
  void* reused = bufs[40000];
  heap.DisposeBuf(reused);
  ASSERT_EQ(heap.AllocStr("twenty-four bytes again", -1), reused);
  heap.AddRefStr(bufs[50000]);  // two users: the first dispose leaves it

  heap.Drain();
  EXPECT_TRUE(heap.Draining());
  for (void* buf : bufs) heap.DisposeBuf(buf);
  // The small blocks stay until Clear, and so does the current one and the one whose buffer
  // is still used.
  EXPECT_EQ(heap.BlockCount(), StringHeapSmallBlocks + 2);
  EXPECT_EQ(std::strcmp(static_cast<char*>(bufs[50000]), "twenty-four bytes long!"), 0);
  heap.DisposeBuf(bufs[50000]);
  EXPECT_EQ(heap.BlockCount(), StringHeapSmallBlocks + 1);
  // Nothing disposed comes back while draining.
  void* fresh = heap.Alloc(24);
  for (void* old : bufs) ASSERT_NE(fresh, old);
  // The current block, drained too, goes back once the heap carves from the next one.
  heap.DisposeBuf(fresh);
  EXPECT_EQ(heap.BlockCount(), StringHeapSmallBlocks + 1);
  for (Int32 room = 0; room < 3 * StringHeapPagedBlockSize; room += StringHeapMaxSmall) {
    heap.DisposeBuf(heap.Alloc(StringHeapMaxSmall));
    ASSERT_EQ(heap.BlockCount(), StringHeapSmallBlocks + 1) << room;
  }
  heap.Clear();
  EXPECT_FALSE(heap.Draining());
  EXPECT_EQ(heap.BlockCount(), 0);
  void* again = heap.Alloc(24);
  heap.DisposeBuf(again);
  EXPECT_EQ(heap.Alloc(24), again);  // reuse as before the drain
}

TEST(StringHeapTest, TextCopies) {
  TStringHeap heap;
  auto* s = static_cast<const char*>(heap.AllocStr("hello", -1));
  EXPECT_STREQ(s, "hello");
  EXPECT_EQ(TStringHeap::BufCapacity(s), 8);
  auto* part = static_cast<const char*>(heap.AllocStr("hello", 3));
  EXPECT_STREQ(part, "hel");
  auto* none = static_cast<const char*>(heap.AllocStr("", 0));
  EXPECT_STREQ(none, "");

  auto* w = static_cast<const char16_t*>(heap.AllocWideStr(u"abc", -1));
  EXPECT_EQ(std::u16string(w), u"abc");
  EXPECT_EQ(TStringHeap::BufCapacity(w), 8);  // 3 * 2 + 2
  auto* w2 = static_cast<const char16_t*>(heap.AllocWideStr(u"abcdef", 4));
  EXPECT_EQ(std::u16string(w2), u"abcd");
  EXPECT_EQ(heap.AllocWideStr(nullptr, 2), nullptr);
}

TEST(StringHeapTest, TrimmedTextCopies) {
  TStringHeap heap;
  struct {
    const char* text;
    Int32 len;
    const char* expected;
    Int32 expectedLen;
  } cases[] = {
      {"ab  ", 4, "ab", 2}, {"ab\0 \0", 5, "ab", 2}, {" a b ", 5, " a b", 4},
      {"    ", 4, "", 0},   {"xy  ", -1, "xy", 2},   {"xyz", 0, "", 0},
  };
  for (const auto& c : cases) {
    Int32 len = c.len;
    auto* p = static_cast<const char*>(heap.AllocTrimmedStr(c.text, len));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(len, c.expectedLen) << c.text;
    EXPECT_EQ(std::string(p, static_cast<size_t>(len) + 1),
              std::string(c.expected, static_cast<size_t>(c.expectedLen) + 1));
  }
  Int32 len = 6;
  const char16_t wide[] = u"ab \0  ";
  auto* w = static_cast<const char16_t*>(heap.AllocTrimmedWideStr(wide, len));
  EXPECT_EQ(len, 2);
  EXPECT_EQ(std::u16string(w, 3), std::u16string(u"ab\0", 3));
}

TEST(StringHeapTest, ThreadSafeSwitch) {
  TStringHeap heap;
  heap.SetThreadSafe(true);
  heap.SetThreadSafe(true);  // unchanged: nothing
  EXPECT_TRUE(heap.ThreadSafe());
  void* p = heap.Alloc(100);
  heap.DisposeBuf(p);
  heap.Clear();
  heap.SetThreadSafe(false);
  EXPECT_FALSE(heap.ThreadSafe());
  EXPECT_NE(heap.Alloc(100), nullptr);
}

// Random allocation and release with a pattern per buffer: no two live buffers overlap, and
// recycling never hands out a live buffer.
TEST(StringHeapTest, LiveBuffersNeverOverlap) {
  TStringHeap heap;
  std::mt19937 rng(12345);
  struct Live {
    Byte* p;
    Int32 size;
    Byte fill;
    int uses;
  };
  std::vector<Live> live;
  for (int step = 0; step < 20000; ++step) {
    int op = rng() % 10;
    if (op < 5 || live.empty()) {
      Int32 size = rng() % 7 == 0 ? 1 + rng() % 4000 : 1 + rng() % 300;
      auto* p = B(heap.Alloc(size));
      ASSERT_GE(TStringHeap::BufCapacity(p), size);
      Byte fill = static_cast<Byte>(rng());
      std::memset(p, fill, static_cast<size_t>(size));
      live.push_back({p, size, fill, 1});
    } else {
      size_t i = rng() % live.size();
      if (op == 9) {
        heap.AddRefStr(live[i].p);
        ++live[i].uses;
        continue;
      }
      Live l = live[i];
      for (Int32 k = 0; k < l.size; ++k) ASSERT_EQ(l.p[k], l.fill) << step;
      heap.DisposeBuf(l.p);
      if (--live[i].uses == 0) {
        live[i] = live.back();
        live.pop_back();
      }
    }
  }
  for (const Live& l : live) {
    for (Int32 k = 0; k < l.size; ++k) ASSERT_EQ(l.p[k], l.fill);
    for (int u = 0; u < l.uses; ++u) heap.DisposeBuf(l.p);
  }
}

}  // namespace
