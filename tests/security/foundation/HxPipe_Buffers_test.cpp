// The memory pool, spans, buffer segments, read-only sequences over segment chains and the
// read-only stream. Chains are built by hand so that every byte's value is its offset in the
// chain, which makes any slice checkable by its first value and length.

#include "security/foundation/HxPipe_Buffers.h"

#include <gtest/gtest.h>

#include <numeric>
#include <set>
#include <thread>
#include <vector>

#include "TestUtil.h"
#include "core/CLRClasses.h"
#include "security/foundation/HxErrors.h"
#include "security/foundation/HxPipeConsts.h"

namespace {

// Segments with the given used lengths, linked in order; byte i of the chain holds i mod 256.
class TChain {
 public:
  // Each segment gets its own pool block, is filled, and has its end set before it is linked.
  // Lengths {3, 5, 2} give start offsets 0, 3 and 8, and a length of 0 makes an empty segment that
  // still owns a block.
  explicit TChain(std::vector<Int32> lengths) {
    Int32 offset = 0;
    for (Int32 length : lengths) {
      auto segment = std::make_unique<THxBufferSegment>();
      Int32 size = 0;
      // The pool reports the rounded-up size, and Init needs that figure rather than the requested
      // length, since it decides how far SetEnd may later go.
      Byte* block = GlobalMemoryPool()->AllocBlock(length, size);
      segment->Init(block, size);
      for (Int32 i = 0; i < length; ++i) block[i] = Byte(offset + i);
      segment->SetEnd(length);
      offset += length;
      // Both lengths are set by now. SetNext derives the new segment's StartOffset from its
      // predecessor, so linking before SetEnd would number the chain wrongly.
      if (!Segments.empty()) Segments.back()->SetNext(segment.get());
      Segments.push_back(std::move(segment));
    }
  }
  THxBufferSegment* operator[](size_t i) const { return Segments[i].get(); }

 private:
  // Owns the segments. The tests and their sequences hold raw pointers into this chain, so it has
  // to outlive them. Growth of the vector moves only the smart pointers, never the segments.
  std::vector<std::unique_ptr<THxBufferSegment>> Segments;
};

// The bytes that chain offsets first to first + count - 1 should hold, so Range(4, 6) is 4 to 9.
TBytes Range(int first, int count) {
  TBytes b(static_cast<size_t>(count));
  std::iota(b.begin(), b.end(), Byte(first));
  return b;
}

// The bytes TryGet hands out, joined.
TBytes Enumerated(const THxReadOnlySequence& sequence) {
  TBytes result;
  // TryGet moves this position on by itself and returns false once the end has been handed out, so
  // the loop needs no step of its own. Empty spans add nothing.
  THxSequencePosition position = sequence.GetStart();
  THxMemoryRef span;
  while (sequence.TryGet(position, span))
    result.insert(result.end(), span.Data(), span.Data() + span.Length);
  return result;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// THxMemoryPool

TEST(HxMemoryPool, RoundsRequestsUpToTheFourBlockSizes) {
  // The requests sit on both sides of each limit: 4096 still fits the first size, 4097 needs the
  // second. Above 65536 nothing is rounded, so 70000 keeps its exact size and has no index.
  struct Case {
    Int32 request;
    Int32 block;
    Int32 sizeIndex;  // of the block
  } cases[] = {{0, 4096, 0},      {1, 4096, 0},      {4096, 4096, 0},
               {4097, 16384, 1},  {16384, 16384, 1}, {16385, 32768, 2},
               {32769, 65536, 3}, {65536, 65536, 3}, {70000, 70000, -1}};
  THxMemoryPool pool;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.request);
    EXPECT_EQ(THxMemoryPool::RoundUpSize(c.request), c.block);
    EXPECT_EQ(THxMemoryPool::GetSizeIndex(c.block), c.sizeIndex);
    Int32 size = 0;
    Byte* block = pool.AllocBlock(c.request, size);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(size, c.block);
    block[size - 1] = 1;  // the whole block is there (AddressSanitizer checks)
    // Freeing inside the loop lets the next request of the same size reuse the block. The requests
    // 0, 1 and 4096 therefore share one block, and each of the four counts ends at exactly 1.
    pool.FreeBlock(block, size);
    if (c.sizeIndex >= 0) {
      EXPECT_GE(pool.GetFreeCount(c.sizeIndex), 1);
    }
  }
  for (Int32 i = 0; i < THxMemoryPool::SizeCount; ++i) EXPECT_EQ(pool.GetFreeCount(i), 1);
  // GetSizeIndex wants an exact block size and does not round: 5000 would be served from 16384 but
  // is itself none of the four.
  EXPECT_EQ(THxMemoryPool::GetSizeIndex(5000), -1);
}

TEST(HxMemoryPool, ReusesFreedBlocksLastInFirstOutUpTo64PerSize) {
  THxMemoryPool pool;
  std::vector<Byte*> blocks;
  // All 65 blocks are held before the first is freed. Freeing inside this loop would hand out one
  // block again and again and never reach the limit.
  for (int i = 0; i < 65; ++i) {
    Int32 size = 0;
    blocks.push_back(pool.AllocBlock(100, size));
  }
  for (Byte* b : blocks) pool.FreeBlock(b, 4096);
  EXPECT_EQ(pool.GetFreeCount(0), 64);  // the 65th went back to the heap

  Int32 size = 0;
  // Blocks 0 to 63 filled the free list, and blocks[64] found it full. The top of the list is thus
  // blocks[63], not the block freed last.
  EXPECT_EQ(pool.AllocBlock(1, size), blocks[63]);  // the last one kept comes out first
  EXPECT_EQ(pool.GetFreeCount(0), 63);
  // Brings the list back to 64, the count that the checks after the odd frees compare with.
  pool.FreeBlock(blocks[63], size);

  // Sizes outside the four and nil blocks are never kept.
  Int32 big = 0;
  pool.FreeBlock(pool.AllocBlock(70000, big), big);
  pool.FreeBlock(new Byte[5000], 5000);
  pool.FreeBlock(nullptr, 4096);
  EXPECT_EQ(pool.GetFreeCount(0), 64);
  // An index of -1, as GetSizeIndex gives for other sizes, is answered with 0 instead of being
  // used to read a list.
  EXPECT_EQ(pool.GetFreeCount(-1), 0);
}

TEST(HxMemoryPool, ThreadsShareOnePool) {
  THxMemoryPool pool;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&pool, t] {
      for (int i = 0; i < 500; ++i) {
        Int32 size = 0;
        // Adding t puts the threads on different sizes at the same step, while every thread still
        // goes through all four sizes over time.
        Byte* block = pool.AllocBlock(THxMemoryPool::BlockSizes[(t + i) % 4], size);
        block[0] = Byte(i);
        block[size - 1] = Byte(t);
        pool.FreeBlock(block, size);
      }
    });
  for (auto& t : threads) t.join();
  // A thread holds one block at a time, so four threads never need more than four blocks of one
  // size. A higher count would mean that a block was listed twice or that a free one was
  // overlooked.
  for (Int32 i = 0; i < THxMemoryPool::SizeCount; ++i) EXPECT_LE(pool.GetFreeCount(i), 4);
}

// ---------------------------------------------------------------------------------------------
// THxMemoryRefHelper

TEST(HxMemoryRefHelper, SlicesSearchesAndCopiesWithinTheSpan) {
  Byte data[10];
  std::iota(std::begin(data), std::end(data), Byte(0));
  // The three values are block, offset and length. Data() already includes the offset, so indexes
  // in the calls below count from data[2].
  const THxMemoryRef ref{data, 2, 6};  // bytes 2..7

  const THxMemoryRef mid = THxMemoryRefHelper::Slice(ref, 1, 3);
  EXPECT_EQ(mid.Data()[0], 3);
  EXPECT_EQ(mid.Length, 3);
  // A start equal to the length is allowed and gives an empty span. Only 7, one further, is
  // refused below.
  EXPECT_EQ(THxMemoryRefHelper::SliceFrom(ref, 6).Length, 0);
  // {7, 0} fails although it asks for no bytes, because its start lies past the end. {2, 5} starts
  // inside but would end at 7 of 6.
  for (auto bad : {std::pair{7, 0}, std::pair{2, 5}, std::pair{-1, 1}, std::pair{0, -1}})
    EXPECT_EQ(MessageOf<ArgumentException>(
                  [&] { THxMemoryRefHelper::Slice(ref, bad.first, bad.second); }),
              sargoffset);
  EXPECT_EQ(MessageOf<ArgumentException>([&] { THxMemoryRefHelper::SliceFrom(ref, 7); }),
            sargoffset);

  // The result counts from the start of the span: the value 5 is at data[5], less the offset 2
  // gives 3.
  EXPECT_EQ(THxMemoryRefHelper::IndexOf(ref, 5), 3);
  EXPECT_EQ(THxMemoryRefHelper::IndexOf(ref, 9), -1);  // in the memory, not in the span
  // The arguments are start, count and value. Start 2 and count 3 cover the bytes 4, 5 and 6, and
  // the result 1 counts from that start, not from the span's.
  EXPECT_EQ(THxMemoryRefHelper::IndexOfRange(ref, 2, 3, 5), 1);
  EXPECT_EQ(THxMemoryRefHelper::IndexOfRange(ref, 4, 2, 5), -1);
  EXPECT_EQ(THxMemoryRefHelper::IndexOf({}, 0), -1);
  // A nil block with a length of 4 must be caught before any byte is read. Searching reports "not
  // found" here, whereas the copying calls raise for nil memory.
  EXPECT_EQ(THxMemoryRefHelper::IndexOfRange({nullptr, 0, 4}, 0, 4, 0), -1);

  Byte out[6] = {};
  // Skips 4 bytes of the span, which begins at the value 2, so the copy starts at 6.
  THxMemoryRefHelper::CopyToBuffer(ref, 4, out, 2);
  EXPECT_EQ(out[0], 6);
  EXPECT_EQ(out[1], 7);
  Byte target[4] = {};
  THxMemoryRefHelper::CopyTo(THxMemoryRefHelper::Slice(ref, 0, 4), {target, 0, 4});
  EXPECT_EQ(ToHex(target, 4), "02030405");
  // The destination span covers target[1] and target[2] only, so the outer bytes 02 and 05 have to
  // survive.
  THxMemoryRefHelper::CopyFromBuffer("\xAA\xBB", 2, {target, 1, 3});
  EXPECT_EQ(ToHex(target, 4), "02aabb05");

  // Nil is tested before the length: copying one byte into an empty span reports the missing
  // memory, not a short destination. "CopyToBuffer outside" asks for bytes 5 and 6 of a span whose
  // last index is 5.
  struct Case {
    const char* name;
    std::function<void()> call;
    const char* message;
  } failures[] = {
      {"CopyTo nil source",
       [&] {
         THxMemoryRefHelper::CopyTo({}, {target, 0, 4});
       },
       sargmemory},
      {"CopyTo nil destination", [&] { THxMemoryRefHelper::CopyTo(ref, {}); }, sargmemory},
      {"CopyTo short",
       [&] {
         THxMemoryRefHelper::CopyTo(ref, {target, 0, 4});
       },
       sargdestinationtooshort},
      {"CopyFromBuffer short",
       [&] {
         THxMemoryRefHelper::CopyFromBuffer(data, 5, {target, 0, 4});
       },
       sargdestinationtooshort},
      {"CopyFromBuffer nil", [&] { THxMemoryRefHelper::CopyFromBuffer(data, 1, {}); }, sargmemory},
      {"CopyToBuffer nil", [&] { THxMemoryRefHelper::CopyToBuffer({}, 0, out, 1); }, sargmemory},
      {"CopyToBuffer outside", [&] { THxMemoryRefHelper::CopyToBuffer(ref, 5, out, 2); },
       sargoffset},
  };
  for (const Case& c : failures) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(MessageOf<ArgumentException>(c.call), c.message);
  }
}

// ---------------------------------------------------------------------------------------------
// THxBufferSegment / THxBufferSegmentStack

TEST(HxBufferSegment, EndsWithinItsBlockAndNumbersTheChainBehindIt) {
  TChain chain({3, 5, 2});
  EXPECT_EQ(chain[0]->StartOffset, 0);
  EXPECT_EQ(chain[1]->StartOffset, 3);
  EXPECT_EQ(chain[2]->StartOffset, 8);
  // Room is counted from the block's size, which the pool rounded up to 4096, and not from the
  // length the chain asked for.
  EXPECT_EQ(chain[1]->WritableCount(), 4096 - 5);

  // A longer first segment moves every later one.
  chain[0]->SetEnd(4);
  // Linking the same neighbour again makes the new length count. The renumbering runs on past
  // chain[1]: it starts at 4, and chain[2] at 4 + 5 = 9.
  chain[0]->SetNext(chain[1]);
  EXPECT_EQ(chain[1]->StartOffset, 4);
  EXPECT_EQ(chain[2]->StartOffset, 9);
  // Both ends are turned into chain offsets first: (9 + 1) - (0 + 1) = 9.
  EXPECT_EQ(THxBufferSegment::Distance(chain[0], 1, chain[2], 1), 9);
  // Here the first end is already a chain offset: 9 + 2 - 5 = 6.
  EXPECT_EQ(THxBufferSegment::Distance(5, chain[2], 2), 6);

  EXPECT_EQ(MessageOf<ArgumentException>([&] { chain[0]->SetEnd(4097); }), "");
  EXPECT_EQ(MessageOf<ArgumentException>([&] { chain[0]->SetEnd(-1); }), "");
  // The refused ends 4097 and -1 left the earlier length in place, so the check comes before the
  // assignment.
  EXPECT_EQ(chain[0]->UsedLength, 4);
}

TEST(HxBufferSegment, ResetGivesTheBlockBackToTheGlobalPool) {
  THxMemoryPool* pool = GlobalMemoryPool();
  Int32 size = 0;
  Byte* block = pool->AllocBlock(20000, size);
  // Read after AllocBlock, which may itself have taken a block off this list. 20000 rounds up to
  // 32768, the size with index 2.
  const Int32 before = pool->GetFreeCount(2);
  THxBufferSegment segment;
  segment.Init(block, size);
  segment.SetEnd(10);
  segment.Reset();
  // The global pool is shared with other tests, so its list may be full already. Then the block is
  // not kept and the count stays at the maximum.
  EXPECT_EQ(pool->GetFreeCount(2), std::min(before + 1, THxMemoryPool::MaxFreeBlocks));
  // Once given back, the block can be handed to someone else at any time, so the segment must not
  // keep a pointer or a span to it.
  EXPECT_EQ(segment.Block, nullptr);
  EXPECT_EQ(segment.UsedLength, 0);
  EXPECT_EQ(segment.Whole.Length, 0);
}

TEST(HxBufferSegmentStack, PopsLastPushedAndGrowsPastItsCapacity) {
  THxBufferSegmentStack stack(1);  // raised to 4
  // Starts out non-nil to show that a failed TryPop clears its output instead of leaving the old
  // segment there.
  auto popped = std::make_unique<THxBufferSegment>();
  EXPECT_FALSE(stack.TryPop(popped));
  EXPECT_EQ(popped, nullptr);
  // Push takes over ownership, so raw pointers are kept to recognise the segments later.
  std::vector<THxBufferSegment*> pushed;
  for (int i = 0; i < 9; ++i) {
    auto segment = std::make_unique<THxBufferSegment>();
    pushed.push_back(segment.get());
    stack.Push(std::move(segment));
  }
  EXPECT_EQ(stack.Count(), 9);
  ASSERT_TRUE(stack.TryPop(popped));
  EXPECT_EQ(popped.get(), pushed.back());
  EXPECT_EQ(stack.Count(), 8);  // the rest are freed with the stack
}

// ---------------------------------------------------------------------------------------------
// THxReadOnlySequence

TEST(HxReadOnlySequence, MeasuresAndFindsPositionsAcrossSegments) {
  TChain chain({10, 10});
  // Index 4 of the first segment to index 6 of the second, end excluded: the values 4 to 15, six
  // from each segment.
  THxReadOnlySequence s(chain[0], 4, chain[1], 6);
  EXPECT_EQ(s.GetLength(), 12);
  EXPECT_FALSE(s.IsSingleSegment());
  EXPECT_EQ(s.GetFirst().Length, 6);
  EXPECT_EQ(s.GetFirst().Data()[0], 4);
  // 4 + 5 = 9 is still inside the first segment. One more would be its end, index 10, and is given
  // as index 0 of the next segment instead.
  EXPECT_EQ(s.GetPosition(5), (THxSequencePosition{chain[0], 9}));
  EXPECT_EQ(s.GetPosition(6), (THxSequencePosition{chain[1], 0}));
  // An offset equal to the length is valid and gives the end position; 13 is refused.
  EXPECT_EQ(s.GetPosition(12), (THxSequencePosition{chain[1], 6}));
  EXPECT_EQ(MessageOf<ArgumentException>([&] { s.GetPosition(13); }), "");
  EXPECT_EQ(MessageOf<ArgumentException>([&] { s.GetPosition(-1); }), sargoffset);
  // Counts from the given position rather than from the start: two bytes are left after index 8,
  // so the third step ends at index 1 of the next segment.
  EXPECT_EQ(s.GetPositionFrom(3, {chain[0], 8}), (THxSequencePosition{chain[1], 1}));
  EXPECT_EQ(MessageOf<ArgumentException>([&] {
              s.GetPositionFrom(1, {chain[0], 11});
            }),
            spositionoutofrange);

  // PositionOf searches for a value. Each value occurs once in this chain, so the position found
  // can be told exactly, and its index counts from the segment's start, not the sequence's.
  EXPECT_EQ(s.PositionOf(4), (THxSequencePosition{chain[0], 4}));
  EXPECT_EQ(s.PositionOf(13), (THxSequencePosition{chain[1], 3}));
  EXPECT_TRUE(s.PositionOf(3).IsNil());   // before the start
  EXPECT_TRUE(s.PositionOf(16).IsNil());  // after the end, though in the segment

  // Covers the values 12 to 16. The value 17 sits at index 7, the excluded end.
  THxReadOnlySequence single(chain[1], 2, chain[1], 7);
  EXPECT_EQ(single.PositionOf(14), (THxSequencePosition{chain[1], 4}));
  EXPECT_TRUE(single.PositionOf(17).IsNil());

  EXPECT_THROW(THxReadOnlySequence(nullptr, 0, chain[1], 0), ArgumentException);
  EXPECT_THROW(THxReadOnlySequence(chain[0], -1, chain[1], 0), ArgumentException);
}

TEST(HxReadOnlySequence, EnumeratesSegmentBySegmentAndCopiesOut) {
  TChain chain({10, 0, 10});
  THxReadOnlySequence s(chain[0], 4, chain[2], 6);
  THxSequencePosition position = s.GetStart();
  THxMemoryRef span;
  std::vector<Int32> lengths;
  while (s.TryGet(position, span)) lengths.push_back(span.Length);
  // The empty middle segment is handed out as a span of length 0, so a caller must go by TryGet's
  // result and not take an empty span for the end.
  EXPECT_EQ(lengths, (std::vector<Int32>{6, 0, 6}));
  EXPECT_FALSE(s.TryGet(position, span));
  EXPECT_EQ(span.Length, 0);
  EXPECT_EQ(s.ToArray(), (TBytes{4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}));

  // A chain that ends before the sequence's end segment.
  TChain other({5});
  // The constructor accepts ends from two different chains, as it does not walk the links. The
  // mismatch shows only when a walk runs out of segments before meeting the end.
  THxReadOnlySequence broken(chain[0], 0, other[0], 2);
  EXPECT_EQ(MessageOf<InvalidOperationException>([&] { broken.ToArray(); }),
            sendpositionnotreached);
  EXPECT_EQ(MessageOf<InvalidOperationException>([&] { Enumerated(broken); }),
            sendpositionnotreached);
}

TEST(HxReadOnlySequence, SlicesByOffsetAcrossSegmentEdges) {
  // Segments of 4, 6 and 5 bytes (offsets 0-3, 4-9, 10-14); the sequence holds bytes 1 to 12.
  TChain chain({4, 6, 5});
  const THxReadOnlySequence s(chain[0], 1, chain[2], 3);
  ASSERT_EQ(s.GetLength(), 12);
  // Slice(3, 6) as an example: the start is 1 + 3 = 4, the end of chain[0], and becomes chain[1]
  // index 0. The end is 4 + 6 = 10 and becomes chain[2] index 0.
  struct Case {
    Int64 start, length;
    int firstByte;                 // -1: empty
    THxSequencePosition from, to;  // expected ends
  } cases[] = {
      {0, 12, 1, {chain[0], 1}, {chain[2], 3}},
      {2, 1, 3, {chain[0], 3}, {chain[1], 0}},    // an end on an edge moves on too
      {2, 2, 3, {chain[0], 3}, {chain[1], 1}},    // across an edge
      {3, 0, -1, {chain[1], 0}, {chain[1], 0}},   // a start on an edge moves on
      {3, 6, 4, {chain[1], 0}, {chain[2], 0}},    // exactly one middle segment
      {9, 3, 10, {chain[2], 0}, {chain[2], 3}},   // inside the end segment
      {12, 0, -1, {chain[2], 3}, {chain[2], 3}},  // at the end
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "Slice(" << c.start << ", " << c.length << ")");
    const auto slice = s.Slice(c.start, c.length);
    // The ends are compared as positions too, since two different positions at a segment edge
    // stand for the same offset and would yield the same bytes.
    EXPECT_EQ(slice->GetStart(), c.from);
    EXPECT_EQ(slice->GetEnd(), c.to);
    EXPECT_EQ(slice->GetLength(), c.length);
    const TBytes expected = c.firstByte < 0 ? TBytes{} : Range(c.firstByte, int(c.length));
    EXPECT_EQ(slice->ToArray(), expected);
    EXPECT_EQ(Enumerated(*slice), expected);
  }

  // The length is 12. Start 13 is past it even for no bytes, while start 11 is fine and the count
  // 2 is what goes one too far. Negative values share one message.
  struct Failure {
    Int64 start, length;
    const char* message;
  } failures[] = {
      {-1, 0, sargstartcount}, {0, -1, sargstartcount}, {13, 0, sargstart}, {11, 2, sargcount}};
  for (const Failure& f : failures) {
    SCOPED_TRACE(testing::Message() << "Slice(" << f.start << ", " << f.length << ")");
    EXPECT_EQ(MessageOf<ArgumentException>([&] { s.Slice(f.start, f.length); }), f.message);
  }

  // Start and end lie in one segment here, with the values 4 to 8. The limits are now 5 bytes:
  // start 6 fails, and so does 2 + 4.
  const THxReadOnlySequence single(chain[1], 0, chain[1], 5);
  EXPECT_EQ(single.Slice(1, 3)->ToArray(), Range(5, 3));
  EXPECT_EQ(MessageOf<ArgumentException>([&] { single.Slice(6, 0); }), sargstart);
  EXPECT_EQ(MessageOf<ArgumentException>([&] { single.Slice(2, 4); }), sargcount);

  EXPECT_EQ(s.SliceFromOffset(0)->ToArray(), Range(1, 12));
  EXPECT_EQ(s.SliceFromOffset(5)->ToArray(), Range(6, 7));
  EXPECT_EQ(s.SliceFromOffset(12)->GetLength(), 0);
  EXPECT_EQ(MessageOf<ArgumentException>([&] { s.SliceFromOffset(-1); }), sargstart);
}

TEST(HxReadOnlySequence, SlicesByPositionWithinTheSequence) {
  TChain chain({4, 6, 5});
  const THxReadOnlySequence s(chain[0], 1, chain[2], 3);
  const THxSequencePosition edge{chain[1], 0};        // offset 4
  const THxSequencePosition segmentEnd{chain[0], 4};  // offset 4 too, at a segment's end
  const THxSequencePosition inEnd{chain[2], 2};       // offset 12

  EXPECT_EQ(s.SliceToPosition(0, inEnd)->ToArray(), Range(1, 11));
  EXPECT_EQ(s.SliceToPosition(3, inEnd)->ToArray(), Range(4, 8));
  EXPECT_EQ(s.SliceToPosition(0, {})->GetLength(), 0);  // nil: the start
  // Empty at a segment's end: the slice must not start in the later segment.
  const auto empty = s.SliceToPosition(3, segmentEnd);
  // With the start moved on to chain[1] and the end left in chain[0], a walk would begin behind
  // its own end and never meet it.
  EXPECT_EQ(empty->GetLength(), 0);
  EXPECT_TRUE(Enumerated(*empty).empty());

  EXPECT_EQ(s.SliceFromPosition(edge, 6)->ToArray(), Range(4, 6));
  EXPECT_EQ(s.SliceFromPosition(segmentEnd, 2)->ToArray(), Range(4, 2));
  EXPECT_EQ(s.SliceFromPosition({}, 2)->ToArray(), Range(1, 2));
  EXPECT_EQ(s.SliceRange(edge, inEnd)->ToArray(), Range(4, 8));
  // Two different segments but one offset, 4, so the range is empty and not reversed: order is
  // judged by offset, not by segment.
  EXPECT_EQ(s.SliceRange(segmentEnd, edge)->GetLength(), 0);
  EXPECT_EQ(s.SliceFromPositionToEnd(edge)->ToArray(), Range(4, 9));
  EXPECT_EQ(s.SliceFromPositionToEnd({})->ToArray(), Range(1, 12));

  // Offset 0, one byte before the sequence's start at 1. The next position has offset 14, one past
  // its end at 13.
  const THxSequencePosition beforeStart{chain[0], 0};
  const THxSequencePosition afterEnd{chain[2], 4};
  // From edge, offset 4, only 9 bytes remain up to 13, so 10 is too long. {chain[0], 5} would be
  // offset 5, inside the sequence, yet is refused because that segment holds just 4 bytes.
  struct Case {
    const char* name;
    std::function<void()> call;
    const char* message;
  } failures[] = {
      {"to: negative start", [&] { s.SliceToPosition(-1, inEnd); }, sargstart},
      {"to: negative index",
       [&] {
         s.SliceToPosition(0, {chain[1], -1});
       },
       sargendpos},
      {"to: after the end", [&] { s.SliceToPosition(0, afterEnd); }, spositionoutofrange},
      {"to: start beyond it", [&] { s.SliceToPosition(4, edge); }, sargstart},
      {"from: negative length", [&] { s.SliceFromPosition(edge, -1); }, sargcount},
      {"from: negative index",
       [&] {
         s.SliceFromPosition({chain[1], -1}, 0);
       },
       sargstart},
      {"from: before the start", [&] { s.SliceFromPosition(beforeStart, 1); }, spositionoutofrange},
      {"from: too long", [&] { s.SliceFromPosition(edge, 10); }, sargcount},
      {"range: reversed", [&] { s.SliceRange(inEnd, edge); }, spositionoutofrange},
      {"range: after the end", [&] { s.SliceRange(edge, afterEnd); }, spositionoutofrange},
      {"range: index beyond its segment",
       [&] {
         s.SliceRange({chain[0], 5}, inEnd);
       },
       spositionoutofrange},
      {"to end: before the start", [&] { s.SliceFromPositionToEnd(beforeStart); },
       spositionoutofrange},
  };
  for (const Case& c : failures) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(MessageOf<ArgumentException>(c.call), c.message);
  }

  const THxReadOnlySequence single(chain[1], 1, chain[1], 5);
  EXPECT_EQ(single.SliceRange({chain[1], 2}, {chain[1], 4})->ToArray(), Range(6, 2));
  EXPECT_EQ(MessageOf<ArgumentException>([&] {
              single.SliceRange({chain[1], 0}, {chain[1], 4});
            }),
            spositionoutofrange);
  // A segment outside the sequence is refused even though it belongs to the same chain and its
  // indexes are valid there.
  EXPECT_EQ(MessageOf<ArgumentException>([&] {
              single.SliceRange({chain[2], 0}, {chain[2], 1});
            }),
            spositionoutofrange);
}

// ---------------------------------------------------------------------------------------------
// THxReadOnlyStream

TEST(HxReadOnlyStream, ReadsAcrossSegmentsAndStopsAtTheSequenceEnd) {
  TChain chain({4, 6, 5});
  const THxReadOnlySequence s(chain[0], 1, chain[2], 3);  // bytes 1..12; the chain goes on
  THxReadOnlyStream stream(&s);
  EXPECT_EQ(stream.GetSize(), 12);
  Byte buffer[20] = {};
  // Crosses an edge: three bytes come from the first segment and two from the second.
  EXPECT_EQ(stream.Read(buffer, 5), 5);
  EXPECT_EQ(ToHex(buffer, 5), "0102030405");
  EXPECT_EQ(stream.GetPosition(), 5);
  // Asks for more than is left and gets the remaining 7. The last segment holds two more bytes,
  // which lie beyond the sequence's end and must not be delivered.
  EXPECT_EQ(stream.Read(buffer, 20), 7);
  EXPECT_EQ(ToHex(buffer, 7), "060708090a0b0c");
  EXPECT_EQ(stream.Read(buffer, 20), 0);

  struct Case {
    Int64 offset;
    TSeekOrigin origin;
    Int64 target;
    Byte next;  // the byte read there (0: at the end)
  } seeks[] = {{0, soEnd, 12, 0},
               {3, soBeginning, 3, 4},
               {2, soCurrent, 5, 6},
               {9, soBeginning, 9, 10},
               {12, soBeginning, 12, 0}};
  stream.SetPosition(0);
  for (const Case& c : seeks) {
    SCOPED_TRACE(c.target);
    EXPECT_EQ(stream.Seek(c.offset, c.origin), c.target);
    // The stream holds the values 1 to 12, so a 0 left here proves that the read stored nothing.
    Byte b = 0;
    EXPECT_EQ(stream.Read(&b, 1), c.next ? 1 : 0);
    EXPECT_EQ(b, c.next);
    // The one-byte read moved the position. Going back to the target makes the next soCurrent case
    // count from there: 3 + 2 = 5.
    stream.Seek(c.target, soBeginning);
  }
  EXPECT_EQ(MessageOf<EHxError>([&] { stream.Seek(13, soBeginning); }),
            "Position can not be more than Size");
  // A negative offset is refused as such, although one step back from position 12 would still be
  // inside the stream.
  EXPECT_EQ(MessageOf<ArgumentException>([&] { stream.Seek(-1, soCurrent); }), sargoffset);
  EXPECT_EQ(MessageOf([&] { stream.Write(buffer, 1); }), sstreamisreadonly);
  EXPECT_EQ(MessageOf<ArgumentException>([] { THxReadOnlyStream(nullptr); }), sargreadonlysequence);
}

TEST(HxReadOnlyStream, SeeksOnAFiveByteStream) {
  TChain chain({5});
  const THxReadOnlySequence s(chain[0], 0, chain[0], 5);
  THxReadOnlyStream stream(&s);
  EXPECT_EQ(stream.Seek(0, soEnd), 5);
  // The size itself, 5, is a valid position, as the seek to the end shows. The first refused one
  // is 6.
  EXPECT_EQ(MessageOf<EHxError>([&] { stream.Seek(6, soBeginning); }),
            "Position can not be more than Size");
  EXPECT_EQ(MessageOf<ArgumentException>([&] { stream.Seek(-1, soCurrent); }), sargoffset);
}
