#pragma once
// The buffers of HxPipe: pooled blocks, the segments that wrap them and chain them, read-only
// sequences over a stretch of a chain, and a read-only stream over a sequence.
//
// Bytes are written once into blocks of the process-wide memory pool; a segment holds one
// block, knows how many of its bytes are used and how many bytes of the chain lie before it. A
// sequence only refers to segments: they must stay alive and unchanged while it is used.
// Segments, stacks, sequences and streams take no locks; the pipe that owns them serialises
// their use. The pool's own lock is the innermost lock of the unit: it is taken inside a pipe's
// lock, never the other way round.

#include <memory>
#include <vector>

#include "rtl/Streams.h"
#include "rtl/SyncObjs.h"
#include "rtl/System.h"

// A span of bytes in memory that it does not own: Length bytes from Memory + Offset.
struct THxMemoryRef {
  Byte* Memory = nullptr;
  Int32 Offset = 0;
  Int32 Length = 0;

  Byte* Data() const { return Memory + Offset; }
  bool IsEmpty() const { return Length == 0; }
};

// Operations on spans. Ranges outside a span raise ArgumentException "Offset".
class THxMemoryRefHelper {
 public:
  THxMemoryRefHelper() = delete;

  static THxMemoryRef Slice(const THxMemoryRef& ref, Int32 start, Int32 count);
  static THxMemoryRef SliceFrom(const THxMemoryRef& ref, Int32 start);
  // The index of the first byte equal to value, from the span's start; -1 when there is none
  // (also for a nil pointer).
  static Int32 IndexOf(const THxMemoryRef& ref, Byte value);
  // The same inside the count bytes from start, counted from start.
  static Int32 IndexOfRange(const THxMemoryRef& ref, Int32 start, Int32 count, Byte value);
  // All of source into the start of destination. A nil pointer raises "Memory", a destination
  // shorter than source "Destination too short".
  static void CopyTo(const THxMemoryRef& source, const THxMemoryRef& destination);
  static void CopyFromBuffer(const void* buffer, Int32 count, const THxMemoryRef& destination);
  // count bytes from index start of ref into buffer.
  static void CopyToBuffer(const THxMemoryRef& ref, Int32 start, void* buffer, Int32 count);
};

// Free blocks of the four standard sizes, at most 64 of each, kept for reuse; other sizes and
// surplus blocks go back to the heap. Any thread may use it; Lock is held only while a stack is
// touched.
class THxMemoryPool : public TObject {
  NY_CLASS(THxMemoryPool, TObject)
 public:
  static constexpr Int32 SizeCount = 4;
  static constexpr Int32 BlockSizes[SizeCount] = {4096, 16384, 32768, 65536};
  static constexpr Int32 MaxFreeBlocks = 64;

  THxMemoryPool() = default;
  THxMemoryPool(const THxMemoryPool&) = delete;
  THxMemoryPool& operator=(const THxMemoryPool&) = delete;
  // Frees the blocks still kept.
  ~THxMemoryPool() override;

  // A block of RoundUpSize(size) bytes (a reused one when a standard size has one kept); its
  // size goes to blockSize. The caller gives it back with FreeBlock.
  Byte* AllocBlock(Int32 size, Int32& blockSize);
  // Keeps a block of a standard size while fewer than 64 of that size are kept, else frees
  // it. A nil block is ignored.
  void FreeBlock(Byte* block, Int32 size);

  // 0 to 3 for a standard size, -1 for any other.
  static Int32 GetSizeIndex(Int32 size);
  // The smallest standard size of at least size, or size itself above 65536.
  static Int32 RoundUpSize(Int32 size);
  // The blocks kept of the standard size with this index.
  Int32 GetFreeCount(Int32 sizeIndex);

 private:
  struct TEntry {
    Byte* Block;
    Int32 Size;
  };

  TEntry Stacks[SizeCount][MaxFreeBlocks] = {};
  Int32 Used[SizeCount] = {};
  TCriticalSection Lock;
};

// The process-wide pool that every segment takes its blocks from. It lives to the end of the
// process, so that a segment freed on any thread or by an exit handler never finds it gone.
THxMemoryPool* GlobalMemoryPool();

// One pooled block in a chain of segments. Used covers the UsedLength bytes written so far,
// Whole the block; StartOffset is the number of bytes of the chain before this segment.
class THxBufferSegment : public TObject {
  NY_CLASS(THxBufferSegment, TObject)
 public:
  THxBufferSegment() = default;
  THxBufferSegment(const THxBufferSegment&) = delete;
  THxBufferSegment& operator=(const THxBufferSegment&) = delete;
  // Gives a block still held back to the pool.
  ~THxBufferSegment() override;

  // Takes over a block of the global pool.
  void Init(Byte* block, Int32 size);
  // The used bytes become the first length bytes; beyond the block raises ArgumentException.
  void SetEnd(Int32 length);
  Int32 WritableCount() const { return Whole.Length - UsedLength; }
  // Links segment behind this one and renumbers the StartOffset of every segment after this.
  void SetNext(THxBufferSegment* segment);
  // Gives the block back and clears the segment for reuse.
  void Reset();

  // The bytes from (startSegment, startIndex) to (endSegment, endIndex) of one chain.
  static Int64 Distance(const THxBufferSegment* startSegment, Int32 startIndex,
                        const THxBufferSegment* endSegment, Int32 endIndex);
  static Int64 Distance(Int64 startAbsolute, const THxBufferSegment* endSegment, Int32 endIndex);

  Byte* Block = nullptr;
  Int32 BlockSize = 0;
  THxMemoryRef Used;
  THxMemoryRef Whole;
  THxBufferSegment* Next = nullptr;  // not owned: the chain's owner frees its segments
  Int32 UsedLength = 0;
  Int64 StartOffset = 0;
};

// Segments kept for reuse; owns the segments in it.
class THxBufferSegmentStack : public TObject {
  NY_CLASS(THxBufferSegmentStack, TObject)
 public:
  // Room for capacity segments (at least 4) before it grows.
  explicit THxBufferSegmentStack(Int32 capacity);

  // Hands over the segment pushed last; false and nil when empty.
  bool TryPop(std::unique_ptr<THxBufferSegment>& segment);
  // Takes segment over; a full array doubles.
  void Push(std::unique_ptr<THxBufferSegment> segment);
  Int32 Count() const { return static_cast<Int32>(Items.size()); }

 private:
  std::vector<std::unique_ptr<THxBufferSegment>> Items;
};

// A position inside a chain: an index into the used bytes of a segment. (nil, 0) is no position.
struct THxSequencePosition {
  THxBufferSegment* Segment = nullptr;
  Int32 Index = 0;

  bool IsNil() const { return Segment == nullptr; }
  bool operator==(const THxSequencePosition&) const = default;
};

// The bytes from StartIndex of StartSegment up to, not including, EndIndex of EndSegment,
// following Next. Positions that fall exactly on the end of a segment before EndSegment are
// given as index 0 of the next segment. Slices are new sequences that the caller owns.
// The end segment is read up to EndIndex only, never by its used length, which a pipe's writer
// may still be extending on its own thread while the reader works through the sequence.
class THxReadOnlySequence : public TObject {
  NY_CLASS(THxReadOnlySequence, TObject)
 public:
  // A nil segment or a negative index raises ArgumentException.
  THxReadOnlySequence(THxBufferSegment* startSegment, Int32 startIndex,
                      THxBufferSegment* endSegment, Int32 endIndex);

  THxSequencePosition GetStart() const { return {StartSegment, StartIndex}; }
  THxSequencePosition GetEnd() const { return {EndSegment, EndIndex}; }
  Int64 GetLength() const;
  bool IsEmpty() const { return GetLength() == 0; }
  bool IsSingleSegment() const { return StartSegment == EndSegment; }
  // The sequence's bytes in its first segment.
  THxMemoryRef GetFirst() const;

  // The position offset bytes after the start, or after origin (a nil origin stands for the
  // start). A negative offset raises ArgumentException "Offset"; an offset beyond the end
  // raises ArgumentException.
  THxSequencePosition GetPosition(Int64 offset) const;
  THxSequencePosition GetPositionFrom(Int64 offset, const THxSequencePosition& origin) const;
  // The first byte equal to value, or the nil position.
  THxSequencePosition PositionOf(Byte value) const;
  // Enumerates segment by segment: from a position (GetStart to begin) gives the next span and
  // moves the position on; false once the position is nil. A chain that ends before EndSegment
  // raises InvalidOperationException.
  bool TryGet(THxSequencePosition& position, THxMemoryRef& span) const;

  std::unique_ptr<THxReadOnlySequence> Slice(Int64 start, Int64 length) const;
  std::unique_ptr<THxReadOnlySequence> SliceToPosition(
      Int64 start, const THxSequencePosition& endPosition) const;
  std::unique_ptr<THxReadOnlySequence> SliceFromPosition(const THxSequencePosition& startPosition,
                                                         Int64 length) const;
  std::unique_ptr<THxReadOnlySequence> SliceRange(const THxSequencePosition& startPosition,
                                                  const THxSequencePosition& endPosition) const;
  std::unique_ptr<THxReadOnlySequence> SliceFromPositionToEnd(
      const THxSequencePosition& startPosition) const;
  std::unique_ptr<THxReadOnlySequence> SliceFromOffset(Int64 start) const;

  // All bytes in one new array.
  TBytes ToArray() const;

  THxBufferSegment* StartSegment;
  Int32 StartIndex;
  THxBufferSegment* EndSegment;
  Int32 EndIndex;

 private:
  // From origin by offset bytes. The end of a slice may stay at the end of a segment; a chain
  // that ends early raises ArgumentException with brokenChain (no message when nil).
  THxSequencePosition Seek(const THxSequencePosition& origin, Int64 offset, bool sliceEnd,
                           const char* brokenChain = nullptr) const;
  Int64 StartAbsolute() const;
  Int64 EndAbsolute() const;
  // Raises "Position out of range" unless position lies within the sequence.
  void CheckWithin(const THxSequencePosition& position) const;
  std::unique_ptr<THxReadOnlySequence> Between(const THxSequencePosition& start,
                                               const THxSequencePosition& end) const;
};

// A stream over a sequence that it does not own: reads move forward through its bytes.
class THxReadOnlyStream : public TStream {
  NY_CLASS(THxReadOnlyStream, TStream)
 public:
  // Nil raises ArgumentException "ReadOnlySequence".
  explicit THxReadOnlyStream(const THxReadOnlySequence* sequence);

  Int64 Read(void* buffer, Int64 count) override;
  // Raises Exception "The stream is read-only".
  Int64 Write(const void* buffer, Int64 count) override;
  // A negative offset raises ArgumentException "Offset" for every origin; a target beyond the
  // size raises EHxError sePositionMoreSize.
  Int64 Seek(Int64 offset, TSeekOrigin origin) override;
  Int64 GetSize() override;

 private:
  const THxReadOnlySequence* Sequence;  // not owned
  THxBufferSegment* CurrentSegment;
  Int32 CurrentIndex;
  Int64 StartAbsolute;
};
