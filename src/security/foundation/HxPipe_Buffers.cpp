/*
 * Supplies the memory that a pipe's bytes live in and the read-only views over it. The pool
 * recycles heap blocks of fixed sizes; a segment takes over one block, gives it back on Reset or
 * destruction, and is linked to the next so that StartOffset continues the running byte count. A
 * sequence is a pair of positions on such a chain, and slices, searches, copies and the stream
 * follow the Next links between them. These views only borrow the segments and must not outlive
 * them. The pool has its own lock; segments, their stack and sequences take none.
 */
#include "security/foundation/HxPipe_Buffers.h"

#include <algorithm>
#include <cstring>
#include <mutex>

#include "core/CLRClasses.h"
#include "security/foundation/HxErrors.h"
#include "security/foundation/HxPipeConsts.h"

NY_CLASS_IMPL(THxMemoryPool, TObject)
NY_CLASS_IMPL(THxBufferSegment, TObject)
NY_CLASS_IMPL(THxBufferSegmentStack, TObject)
NY_CLASS_IMPL(THxReadOnlySequence, TObject)
NY_CLASS_IMPL(THxReadOnlyStream, TStream)

namespace {

constexpr const char* Unit = "HxPipe";

// Bytes [from, to) of a sequence's end segment. Read through Whole, which stays fixed while the
// segment lives: the used part of the end segment may still grow on the writer's thread.
THxMemoryRef EndBytes(const THxBufferSegment* segment, Int32 from, Int32 to) {
  // Slice raises ArgumentException when to lies before from or past the block, so a sequence whose
  // end precedes its start in one segment fails here.
  return THxMemoryRefHelper::Slice(segment->Whole, from, to - from);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// THxMemoryRefHelper

THxMemoryRef THxMemoryRefHelper::Slice(const THxMemoryRef& ref, Int32 start, Int32 count) {
  // Comparing count with Length - start avoids the overflow that start + count could cause. With
  // Length 10 and start 4, count 6 passes and 7 raises; start 10 with count 0 is a valid empty
  // slice. A bad count is reported as "Offset" too.
  if (start < 0 || start > ref.Length || count < 0 || count > ref.Length - start)
    throw ArgumentException(sargoffset);
  return {ref.Memory, ref.Offset + start, count};
}

THxMemoryRef THxMemoryRefHelper::SliceFrom(const THxMemoryRef& ref, Int32 start) {
  if (start < 0 || start > ref.Length) throw ArgumentException(sargoffset);
  // Adding to ref.Offset keeps slices of slices relative to the same block: offset 100, length 50,
  // start 20 gives offset 120, length 30.
  return {ref.Memory, ref.Offset + start, ref.Length - start};
}

Int32 THxMemoryRefHelper::IndexOf(const THxMemoryRef& ref, Byte value) {
  if (!ref.Memory) return -1;
  return IndexOfRange(ref, 0, ref.Length, value);
}

// The result counts from start, not from the beginning of ref, so callers add start back. In the
// bytes 5, 7, 9 with start 1 and count 2, looking for 9 returns 1, although it sits at index 2.
Int32 THxMemoryRefHelper::IndexOfRange(const THxMemoryRef& ref, Int32 start, Int32 count,
                                       Byte value) {
  if (!ref.Memory) return -1;
  const THxMemoryRef range = Slice(ref, start, count);
  if (range.Length == 0) return -1;
  const void* hit = std::memchr(range.Data(), value, static_cast<size_t>(range.Length));
  return hit ? static_cast<Int32>(static_cast<const Byte*>(hit) - range.Data()) : -1;
}

void THxMemoryRefHelper::CopyTo(const THxMemoryRef& source, const THxMemoryRef& destination) {
  if (!source.Memory || !destination.Memory) throw ArgumentException(sargmemory);
  if (destination.Length < source.Length) throw ArgumentException(sargdestinationtooshort);
  // memmove, because source and destination may be overlapping parts of one block. Bytes of the
  // destination beyond the source's length are left as they were.
  if (source.Length > 0)
    std::memmove(destination.Data(), source.Data(), static_cast<size_t>(source.Length));
}

void THxMemoryRefHelper::CopyFromBuffer(const void* buffer, Int32 count,
                                        const THxMemoryRef& destination) {
  if (!buffer || !destination.Memory) throw ArgumentException(sargmemory);
  if (count < 0) throw ArgumentException(sargcount);
  if (destination.Length < count) throw ArgumentException(sargdestinationtooshort);
  if (count > 0) std::memmove(destination.Data(), buffer, static_cast<size_t>(count));
}

void THxMemoryRefHelper::CopyToBuffer(const THxMemoryRef& ref, Int32 start, void* buffer,
                                      Int32 count) {
  // A nil buffer is accepted only when nothing is to be copied; the source needs memory even then.
  if (!ref.Memory || (!buffer && count > 0)) throw ArgumentException(sargmemory);
  const THxMemoryRef range = Slice(ref, start, count);
  if (count > 0) std::memmove(buffer, range.Data(), static_cast<size_t>(count));
}

// ---------------------------------------------------------------------------------------------
// THxMemoryPool

THxMemoryPool::~THxMemoryPool() {
  // Only blocks lying in the stacks are freed here; a block that was handed out belongs to whoever
  // holds it.
  for (Int32 i = 0; i < SizeCount; ++i)
    for (Int32 j = 0; j < Used[i]; ++j) delete[] Stacks[i][j].Block;
}

// Matches exact sizes only. A result of -1 marks a block that is never pooled, which AllocBlock
// and FreeBlock must both conclude from the same size.
Int32 THxMemoryPool::GetSizeIndex(Int32 size) {
  for (Int32 i = 0; i < SizeCount; ++i)
    if (size == BlockSizes[i]) return i;
  return -1;
}

// The first entry that fits wins, so BlockSizes must stay in ascending order for it to be the
// smallest. A size above them all is returned unchanged and then gets an exact heap block outside
// the pool.
Int32 THxMemoryPool::RoundUpSize(Int32 size) {
  for (Int32 blockSize : BlockSizes)
    if (size <= blockSize) return blockSize;
  return size;
}

Int32 THxMemoryPool::GetFreeCount(Int32 sizeIndex) {
  if (sizeIndex < 0 || sizeIndex >= SizeCount) return 0;
  // The count is a snapshot: another thread may take or return a block as soon as the lock is
  // released.
  std::lock_guard<TCriticalSection> lock(Lock);
  return Used[sizeIndex];
}

// Takes the most recently freed block of the fitting size, or a new one from the heap. The caller
// must keep blockSize, which may exceed the requested size, and pass it to FreeBlock. The contents
// are not cleared, so only bytes written since count as data.
Byte* THxMemoryPool::AllocBlock(Int32 size, Int32& blockSize) {
  const Int32 rounded = RoundUpSize(size);
  const Int32 index = GetSizeIndex(rounded);
  if (index >= 0) {
    std::lock_guard<TCriticalSection> lock(Lock);
    if (Used[index] > 0) {
      // Used is both the number of free blocks and the index of the next empty slot, so it is
      // decremented before the slot is read.
      TEntry& top = Stacks[index][--Used[index]];
      NY_ASSERT(top.Block != nullptr, Unit);
      Byte* block = top.Block;
      blockSize = top.Size;
      // Emptying the slot keeps every slot at or above Used nil, which FreeBlock asserts before it
      // fills one.
      top = {};
      return block;
    }
  }
  // Outside the lock: the heap has its own.
  Byte* block = new Byte[static_cast<size_t>(rounded)];
  blockSize = rounded;
  return block;
}

// The size must be the one AllocBlock reported, since it alone selects the stack. A block of an
// unpooled size, or one whose stack already holds MaxFreeBlocks, goes back to the heap, after the
// lock has been released.
void THxMemoryPool::FreeBlock(Byte* block, Int32 size) {
  if (!block) return;
  const Int32 index = GetSizeIndex(size);
  if (index >= 0) {
    std::lock_guard<TCriticalSection> lock(Lock);
    if (Used[index] < MaxFreeBlocks) {
      TEntry& slot = Stacks[index][Used[index]++];
      NY_ASSERT(slot.Block == nullptr, Unit);
      slot = {block, size};
      return;
    }
  }
  delete[] block;
}

THxMemoryPool* GlobalMemoryPool() {
  // A function-local static is built on the first call, and the language makes that safe when
  // several threads arrive at once.
  static TImmortal<THxMemoryPool> pool;
  return &pool.value;
}

// ---------------------------------------------------------------------------------------------
// THxBufferSegment

THxBufferSegment::~THxBufferSegment() {
  if (Block) GlobalMemoryPool()->FreeBlock(Block, BlockSize);
}

// Takes over the block without returning an earlier one, so the segment must be new or Reset. Next
// and StartOffset are left alone; SetNext on the preceding segment assigns the offset.
void THxBufferSegment::Init(Byte* block, Int32 size) {
  Block = block;
  BlockSize = size;
  Whole = {block, 0, size};
  UsedLength = 0;
  Used = {block, 0, 0};
}

// Moves the end of the used part, which always begins at index 0 of the block. The StartOffset of
// later segments is not adjusted here; that happens only when SetNext runs.
void THxBufferSegment::SetEnd(Int32 length) {
  if (length < 0 || length > Whole.Length) throw ArgumentException();
  UsedLength = length;
  Used = {Whole.Memory, 0, length};
}

// Renumbers everything behind this segment, since the linked one may bring a chain of its own. If
// this one starts at 100 with 40 bytes used, the next starts at 140, and with 10 used there the
// one after starts at 150. The used length must therefore be final before linking.
void THxBufferSegment::SetNext(THxBufferSegment* segment) {
  Next = segment;
  for (THxBufferSegment* s = this; s->Next; s = s->Next)
    s->Next->StartOffset = s->StartOffset + s->UsedLength;
}

// Gives the block back and clears the segment so that it can be initialised again. Clearing Block
// also keeps the destructor from returning the same block twice. Next is only a borrowed link, so
// the following segment is not touched.
void THxBufferSegment::Reset() {
  if (Block) GlobalMemoryPool()->FreeBlock(Block, BlockSize);
  Block = nullptr;
  BlockSize = 0;
  Next = nullptr;
  StartOffset = 0;
  UsedLength = 0;
  Used = {};
  Whole = {};
}

Int64 THxBufferSegment::Distance(const THxBufferSegment* startSegment, Int32 startIndex,
                                 const THxBufferSegment* endSegment, Int32 endIndex) {
  // Subtracts two absolute positions, so the chain need not be walked. From index 30 of a segment
  // starting at 0 to index 5 of one starting at 140 is 140 + 5 - 30 - 0 = 115 bytes.
  return endSegment->StartOffset + endIndex - startIndex - startSegment->StartOffset;
}

Int64 THxBufferSegment::Distance(Int64 startAbsolute, const THxBufferSegment* endSegment,
                                 Int32 endIndex) {
  // Needs only the remembered absolute start, so the segment it once lay in does not have to exist
  // any more.
  return endSegment->StartOffset + endIndex - startAbsolute;
}

// ---------------------------------------------------------------------------------------------
// THxBufferSegmentStack

THxBufferSegmentStack::THxBufferSegmentStack(Int32 capacity) {
  // The minimum of 4 means that the doubling in Push never starts from zero.
  Items.reserve(static_cast<size_t>(std::max(capacity, 4)));
}

bool THxBufferSegmentStack::TryPop(std::unique_ptr<THxBufferSegment>& segment) {
  if (Items.empty()) {
    segment.reset();
    return false;
  }
  segment = std::move(Items.back());
  Items.pop_back();
  return true;
}

void THxBufferSegmentStack::Push(std::unique_ptr<THxBufferSegment> segment) {
  if (Items.size() == Items.capacity()) Items.reserve(2 * Items.capacity());
  Items.push_back(std::move(segment));
}

// ---------------------------------------------------------------------------------------------
// THxReadOnlySequence

THxReadOnlySequence::THxReadOnlySequence(THxBufferSegment* startSegment, Int32 startIndex,
                                         THxBufferSegment* endSegment, Int32 endIndex)
    : StartSegment(startSegment),
      StartIndex(startIndex),
      EndSegment(endSegment),
      EndIndex(endIndex) {
  // Only nil segments and negative indexes are refused here. The caller must see to it that the
  // end does not precede the start and can be reached from it through Next.
  if (!startSegment || !endSegment || startIndex < 0 || endIndex < 0) throw ArgumentException();
}

Int64 THxReadOnlySequence::StartAbsolute() const {
  return StartSegment->StartOffset + StartIndex;
}

Int64 THxReadOnlySequence::EndAbsolute() const {
  return EndSegment->StartOffset + EndIndex;
}

Int64 THxReadOnlySequence::GetLength() const {
  if (IsSingleSegment()) return EndIndex - StartIndex;
  return THxBufferSegment::Distance(StartSegment, StartIndex, EndSegment, EndIndex);
}

// The first stretch of contiguous bytes. It can be empty although the sequence is not, when
// StartIndex equals the used length of the first segment.
THxMemoryRef THxReadOnlySequence::GetFirst() const {
  if (!StartSegment) return {};
  if (IsSingleSegment()) return EndBytes(StartSegment, StartIndex, EndIndex);
  return THxMemoryRefHelper::SliceFrom(StartSegment->Used, StartIndex);
}

// Walks offset bytes forward from origin, a nil origin meaning the start. Take used lengths 40 and
// 10 before the end segment, and origin index 30 in the first: offset 15 leaves 5 after the first
// segment and gives index 5 of the second. Offset 20 falls on the boundary behind the second:
// normally that is index 0 of the end segment, but with sliceEnd it stays at index 10 of the
// second, so a slice does not reach into a segment it takes no bytes from.
THxSequencePosition THxReadOnlySequence::Seek(const THxSequencePosition& origin, Int64 offset,
                                              bool sliceEnd, const char* brokenChain) const {
  if (offset < 0) throw ArgumentException(sargoffset);
  THxBufferSegment* segment = origin.Segment ? origin.Segment : StartSegment;
  const Int32 index = origin.Segment ? origin.Index : StartIndex;
  if (segment == EndSegment) {
    // The end segment is bounded by EndIndex and not by its used length, which may already include
    // later bytes.
    if (EndIndex - index >= offset) return {segment, index + static_cast<Int32>(offset)};
    throw ArgumentException(sargoffset);
  }
  const Int64 rest = Int64(segment->UsedLength) - index;
  if (offset < rest) return {segment, index + static_cast<Int32>(offset)};
  // A negative rest means that the origin's index lies past the used part of its segment.
  if (rest < 0) throw ArgumentException(spositionoutofrange);
  Int64 remainder = offset - rest;
  for (THxBufferSegment* s = segment->Next;; s = s->Next) {
    if (!s) throw brokenChain ? ArgumentException(brokenChain) : ArgumentException();
    if (s == EndSegment) {
      if (remainder <= EndIndex) return {s, static_cast<Int32>(remainder)};
      throw ArgumentException();
    }
    // The strict comparison steps over empty segments, so without sliceEnd a position found here
    // has at least one byte behind it in its segment.
    if (remainder < s->UsedLength || (sliceEnd && remainder == s->UsedLength))
      return {s, static_cast<Int32>(remainder)};
    remainder -= s->UsedLength;
  }
}

THxSequencePosition THxReadOnlySequence::GetPosition(Int64 offset) const {
  return Seek(GetStart(), offset, false);
}

THxSequencePosition THxReadOnlySequence::GetPositionFrom(Int64 offset,
                                                         const THxSequencePosition& origin) const {
  return Seek(origin, offset, false);
}

// Returns a position with a nil segment when the value does not occur. Each segment is searched
// separately and the hit converted to an index in that segment; the end segment is searched only
// up to EndIndex.
THxSequencePosition THxReadOnlySequence::PositionOf(Byte value) const {
  if (IsSingleSegment()) {
    const Int32 i = THxMemoryRefHelper::IndexOfRange(EndBytes(StartSegment, 0, EndIndex),
                                                     StartIndex, EndIndex - StartIndex, value);
    return i >= 0 ? THxSequencePosition{StartSegment, StartIndex + i} : THxSequencePosition{};
  }
  const Int32 first = THxMemoryRefHelper::IndexOf(
      THxMemoryRefHelper::SliceFrom(StartSegment->Used, StartIndex), value);
  if (first >= 0) return {StartSegment, StartIndex + first};
  for (THxBufferSegment* s = StartSegment->Next; s; s = s->Next) {
    if (s == EndSegment) {
      const Int32 i = THxMemoryRefHelper::IndexOf(EndBytes(s, 0, EndIndex), value);
      return i >= 0 ? THxSequencePosition{s, i} : THxSequencePosition{};
    }
    const Int32 i = THxMemoryRefHelper::IndexOf(s->Used, value);
    if (i >= 0) return {s, i};
  }
  return {};
}

// One step of an enumeration: returns the bytes at position and moves position to the next
// segment. After the end segment position becomes nil, so the following call returns false. A span
// can be empty while the result is true, so callers must loop on the result and not on the length.
bool THxReadOnlySequence::TryGet(THxSequencePosition& position, THxMemoryRef& span) const {
  THxBufferSegment* segment = position.Segment;
  if (!segment) {
    span = {};
    return false;
  }
  if (segment == EndSegment) {
    span = EndBytes(segment, position.Index, EndIndex);
    position = {};
    return true;
  }
  span = THxMemoryRefHelper::SliceFrom(segment->Used, position.Index);
  if (!segment->Next) throw InvalidOperationException(sendpositionnotreached);
  position = {segment->Next, 0};
  return true;
}

TBytes THxReadOnlySequence::ToArray() const {
  TBytes result;
  // The clamp keeps a negative length from turning into a huge size_t.
  result.reserve(static_cast<size_t>(std::max<Int64>(GetLength(), 0)));
  auto append = [&result](const THxMemoryRef& span) {
    result.insert(result.end(), span.Data(), span.Data() + span.Length);
  };
  if (IsSingleSegment()) {
    append(EndBytes(StartSegment, StartIndex, EndIndex));
    return result;
  }
  append(THxMemoryRefHelper::SliceFrom(StartSegment->Used, StartIndex));
  for (THxBufferSegment* s = StartSegment->Next;; s = s->Next) {
    if (!s) throw InvalidOperationException(sendpositionnotreached);
    if (s == EndSegment) {
      append(EndBytes(s, 0, EndIndex));
      return result;
    }
    append(s->Used);
  }
}

void THxReadOnlySequence::CheckWithin(const THxSequencePosition& position) const {
  const THxBufferSegment* segment = position.Segment;
  bool within;
  if (!segment || position.Index < 0) {
    within = false;
  } else if (IsSingleSegment()) {
    within = segment == StartSegment && position.Index >= StartIndex && position.Index <= EndIndex;
  } else {
    const Int64 absolute = segment->StartOffset + position.Index;
    // The absolute test alone is not enough: index 45 in a segment that starts at 0 and uses 40
    // bytes would look like byte 5 of the next one. The limit per segment rejects it.
    const Int32 limit = segment == EndSegment ? EndIndex : segment->UsedLength;
    within = absolute >= StartAbsolute() && absolute <= EndAbsolute() && position.Index <= limit;
  }
  if (!within) throw ArgumentException(spositionoutofrange);
}

std::unique_ptr<THxReadOnlySequence> THxReadOnlySequence::Between(
    const THxSequencePosition& start, const THxSequencePosition& end) const {
  // No bytes are copied: the slice borrows the same segments, and its constructor refuses nil
  // ones.
  return std::make_unique<THxReadOnlySequence>(start.Segment, start.Index, end.Segment, end.Index);
}

std::unique_ptr<THxReadOnlySequence> THxReadOnlySequence::Slice(Int64 start, Int64 length) const {
  if (start < 0 || length < 0) throw ArgumentException(sargstartcount);
  if (IsSingleSegment()) {
    const Int64 available = EndIndex - StartIndex;
    if (start > available) throw ArgumentException(sargstart);
    // Subtracting start, already known to be in range, avoids overflow in start + length.
    if (length > available - start) throw ArgumentException(sargcount);
    const Int32 from = StartIndex + static_cast<Int32>(start);
    return Between({StartSegment, from}, {StartSegment, from + static_cast<Int32>(length)});
  }
  if (!StartSegment) throw ArgumentException(sargstartobject);
  const Int64 total = GetLength();
  if (start > total) throw ArgumentException(sargstart);
  if (length > total - start) throw ArgumentException(sargcount);
  // Without sliceEnd a start on a boundary moves to the segment that holds the next byte, so the
  // slice does not open with an empty piece.
  const THxSequencePosition from = Seek(GetStart(), start, false, sargbeginobject);
  if (from.Segment == EndSegment) {
    if (length > EndIndex - from.Index) throw ArgumentException(sargcount);
    return Between(from, {EndSegment, from.Index + static_cast<Int32>(length)});
  }
  return Between(from, Seek(from, length, true));
}

std::unique_ptr<THxReadOnlySequence> THxReadOnlySequence::SliceToPosition(
    Int64 start, const THxSequencePosition& endPosition) const {
  if (start < 0) throw ArgumentException(sargstart);
  if (endPosition.Index < 0) throw ArgumentException(sargendpos);
  // A nil end position stands for the sequence's start, so then only start 0 succeeds and gives an
  // empty slice.
  const THxSequencePosition end = endPosition.Segment ? endPosition : GetStart();
  CheckWithin(end);
  const Int64 distance = end.Segment->StartOffset + end.Index - StartAbsolute();
  if (distance < start) throw ArgumentException(sargstart);
  // An empty slice sits at its end, so that its start never lies in a later segment.
  if (distance == start) return Between(end, end);
  return Between(Seek(GetStart(), start, false), end);
}

std::unique_ptr<THxReadOnlySequence> THxReadOnlySequence::SliceFromPosition(
    const THxSequencePosition& startPosition, Int64 length) const {
  if (length < 0) throw ArgumentException(sargcount);
  if (startPosition.Index < 0) throw ArgumentException(sargstart);
  const THxSequencePosition from = startPosition.Segment ? startPosition : GetStart();
  CheckWithin(from);
  // Checking the remaining bytes first reports a length that is too large as "Count", before Seek
  // would fail with a less specific error.
  if (EndAbsolute() - (from.Segment->StartOffset + from.Index) < length)
    throw ArgumentException(sargcount);
  return Between(from, Seek(from, length, true));
}

std::unique_ptr<THxReadOnlySequence> THxReadOnlySequence::SliceRange(
    const THxSequencePosition& startPosition, const THxSequencePosition& endPosition) const {
  if (IsSingleSegment()) {
    if (startPosition.Segment != StartSegment || endPosition.Segment != StartSegment ||
        startPosition.Index < StartIndex || startPosition.Index > endPosition.Index ||
        endPosition.Index > EndIndex)
      throw ArgumentException(spositionoutofrange);
    return Between(startPosition, endPosition);
  }
  // Positions in different segments can only be ordered by their absolute offsets; a nil position
  // counts as 0.
  auto absolute = [](const THxSequencePosition& p) -> Int64 {
    return p.Segment ? p.Segment->StartOffset + p.Index : 0;
  };
  const Int64 from = absolute(startPosition);
  const Int64 to = absolute(endPosition);
  if (from < StartAbsolute() || to > EndAbsolute() || from > to)
    throw ArgumentException(spositionoutofrange);
  if (startPosition.Segment) CheckWithin(startPosition);
  if (endPosition.Segment) CheckWithin(endPosition);
  // The end of one segment and index 0 of the next have the same absolute offset. Using one
  // position for both ends makes such an empty range a single-segment slice.
  if (from == to) return Between(endPosition, endPosition);
  return Between(startPosition, endPosition);
}

std::unique_ptr<THxReadOnlySequence> THxReadOnlySequence::SliceFromPositionToEnd(
    const THxSequencePosition& startPosition) const {
  if (!startPosition.Segment) return Between(GetStart(), GetEnd());
  CheckWithin(startPosition);
  return Between(startPosition, GetEnd());
}

std::unique_ptr<THxReadOnlySequence> THxReadOnlySequence::SliceFromOffset(Int64 start) const {
  if (start < 0) throw ArgumentException(sargstart);
  if (start == 0) return Between(GetStart(), GetEnd());
  // A start equal to the length gives an empty slice at the end; a larger one makes Seek raise
  // ArgumentException.
  return Between(Seek(GetStart(), start, false), GetEnd());
}

// ---------------------------------------------------------------------------------------------
// THxReadOnlyStream

THxReadOnlyStream::THxReadOnlyStream(const THxReadOnlySequence* sequence) : Sequence(sequence) {
  // The stream keeps the pointer without owning the sequence, which must outlive it.
  if (!sequence) throw ArgumentException(sargreadonlysequence);
  CurrentSegment = sequence->StartSegment;
  CurrentIndex = sequence->StartIndex;
  StartAbsolute = CurrentSegment->StartOffset + CurrentIndex;
}

// Copies across segment borders until count bytes are delivered or the sequence ends, so a short
// result, including 0, means that the end was reached.
Int64 THxReadOnlyStream::Read(void* buffer, Int64 count) {
  if (count <= 0) return 0;
  Byte* out = static_cast<Byte*>(buffer);
  Int64 copied = 0;
  while (CurrentSegment) {
    const Int32 limit =
        CurrentSegment == Sequence->EndSegment ? Sequence->EndIndex : CurrentSegment->UsedLength;
    const Int32 n = static_cast<Int32>(std::min<Int64>(limit - CurrentIndex, count - copied));
    if (n > 0) {
      THxMemoryRefHelper::CopyToBuffer(CurrentSegment->Whole, CurrentIndex, out + copied, n);
      CurrentIndex += n;
      copied += n;
    }
    // Stops without leaving the last segment, because Seek computes the current position from
    // CurrentSegment. When a read ends exactly at a border, the next call finds nothing left there
    // and moves on.
    if (copied == count || CurrentSegment == Sequence->EndSegment || !CurrentSegment->Next) break;
    CurrentSegment = CurrentSegment->Next;
    CurrentIndex = 0;
  }
  return copied;
}

Int64 THxReadOnlyStream::Write(const void*, Int64) {
  throw Exception(sstreamisreadonly);
}

Int64 THxReadOnlyStream::GetSize() {
  return Sequence->GetLength();
}

Int64 THxReadOnlyStream::Seek(Int64 offset, TSeekOrigin origin) {
  // Negative offsets are refused for every origin, so soCurrent only moves forward and soEnd
  // accepts only 0. Going back takes soBeginning.
  if (offset < 0) throw ArgumentException(sargoffset);
  const Int64 current = CurrentSegment->StartOffset + CurrentIndex - StartAbsolute;
  const Int64 size = Sequence->GetLength();
  Int64 target;
  switch (origin) {
    case soBeginning:
      target = offset;
      break;
    case soCurrent:
      target = offset + current;
      break;
    case soEnd:
      target = offset + size;
      break;
    default:
      target = current;
      break;
  }
  // The end itself is a valid target: with size 70 and current position 25, soCurrent accepts 45
  // and raises for 46.
  if (target > size) throw EHxError(sePositionMoreSize);
  if (target != current) {
    // The links only lead forward, so the target is looked up from the sequence's start, which
    // works for moves in both directions.
    const THxSequencePosition position = Sequence->GetPosition(target);
    CurrentSegment = position.Segment;
    CurrentIndex = position.Index;
  }
  return target;
}
