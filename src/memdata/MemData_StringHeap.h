#pragma once
// The string heap: a sub-allocator for the values of dtExtString, dtExtWideString and
// dtExtVarBytes fields, which records hold as the address of a heap buffer. Small requests are
// carved from 16 KB blocks and recycled through 250 free lists of 8-byte size classes; requests
// above 2000 bytes go to the system allocator. Clear drops every block at once.
//
// A heap that has grown beyond its first four blocks carves from blocks of 256 KB taken in
// pages (aligned to their size), which count the buffers they hand out: once the owner lets
// go of its values in bulk (Drain), such a block goes back to the system as soon as the last
// of its buffers is disposed.
//
// A buffer is a 6-byte header followed by its data; callers only see the data address:
//   offset 0  Int32 capacity of the data area
//   offset 4  Word  use counter: 100 while free, 101 with one user, +1 for each further user
//   offset 6  data; while free its first 8 bytes link to the next free buffer of its class
// Buffers from blocks live until Clear or destruction (or, while draining, until their paged
// block goes); large buffers must each be given back with DisposeBuf (Clear does not touch
// them).
//
// One container owns a heap and uses it from one thread. With ThreadSafe on, Alloc, DisposeBuf
// and Clear take the heap's lock; AddRefStr never does.

#include <memory>

#include "rtl/SyncObjs.h"
#include "rtl/System.h"

inline constexpr Int32 StringHeapBlockSize = 16384;
inline constexpr Int32 StringHeapSmallBlocks = 4;  // blocks of StringHeapBlockSize first
inline constexpr Int32 StringHeapPagedBlockSize = 256 * 1024;
inline constexpr Int32 StringHeapBlockUsable = StringHeapBlockSize - 8;  // after the link
inline constexpr Int32 StringHeapClassCount = 250;                       // classes 1..250
inline constexpr Int32 StringHeapMaxSmall = StringHeapClassCount * 8;    // 2000 bytes
inline constexpr Int32 StringHeapHeaderSize = 6;
inline constexpr Word StringHeapFreeCount = 100;  // use counter of a free buffer
// The counter is 16 bits wide: a buffer takes at most this many users.
inline constexpr Word StringHeapMaxCount = 0xFFFF;

// Raised by AddRefStr when a buffer already has the most users its counter can count.
inline constexpr const char* SStringHeapCountOverflow = "String heap buffer use count overflow";

class TStringHeap : public TObject {
  NY_CLASS(TStringHeap, TObject)
 public:
  TStringHeap() = default;
  TStringHeap(const TStringHeap&) = delete;
  TStringHeap& operator=(const TStringHeap&) = delete;
  // Clear, then the lock goes.
  ~TStringHeap() override;

  // A buffer of at least size bytes with one user; nil when size is not positive. Exhausted
  // memory raises EOutOfMemory and leaves the lists and counters as they were.
  void* Alloc(Int32 size);
  // Gives one use back; the last one returns the buffer to its free list (a large one to the
  // system). Nil is ignored. Disposing a free buffer fails an assertion ("DisposeBuf failed").
  void DisposeBuf(void* buf);
  // Adds one use; nil is ignored. A free buffer fails an assertion ("AddRefStr failed"); a
  // buffer at StringHeapMaxCount users raises ERangeError, so the counter never wraps.
  void AddRefStr(void* buf);

  // A copy of len bytes of str with a terminating zero byte (len < 0: up to the first zero
  // byte). Nil str gives nil.
  void* AllocStr(const AnsiChar* str, Int32 len);
  // As AllocStr after dropping trailing blanks and zero bytes; len becomes the kept length.
  void* AllocTrimmedStr(const AnsiChar* str, Int32& len);
  // A copy of len UTF-16 units (len < 0: up to the first zero unit) with a 16-bit zero.
  void* AllocWideStr(const WideChar* str, Int32 len);
  // As AllocWideStr after dropping trailing U+0020 and U+0000 units; len becomes the kept
  // length in units.
  void* AllocTrimmedWideStr(const WideChar* str, Int32& len);

  // Returns every block to the system and forgets all small buffers; nothing while Empty.
  void Clear();
  // From now until Clear nothing disposed is handed out again: the free lists are dropped, and
  // a paged block goes back to the system once every buffer carved from it is disposed. For an
  // owner that is letting go of its values.
  void Drain();
  bool Draining() const { return draining_; }
  // Blocks held (paged ones included).
  Int32 BlockCount() const { return smallCount_ + pagedCount_; }

  // On creates the lock, off frees it; setting the current value does nothing.
  void SetThreadSafe(bool value);
  bool ThreadSafe() const { return threadSafe_; }

  // True from creation and after Clear until the next allocation: no heap buffer exists.
  bool Empty() const { return empty_; }
  bool HasLargeBuffers() const { return hasLargeBuffers_; }
  Int32 FreeInBlock() const { return freeInBlock_; }

  // The header fields of a buffer (data address).
  static Int32 BufCapacity(const void* buf);
  static Word BufUseCount(const void* buf);

 private:
  // A fresh block (not yet current); raises EOutOfMemory.
  struct TNewBlock {
    Byte* Block;
    Byte* End;  // of its usable room
    bool Paged;
  };
  TNewBlock NewBlock();
  // Links the block and makes it current.
  void UseBlock(const TNewBlock& block);
  void Push(Int32 sizeClass, Byte* data);
  // The paged block a buffer lies in; nil for one in a small block.
  Byte* PagedBlockOf(const void* buf) const;
  // One buffer of a paged block disposed for good while draining.
  void ReleaseFromPagedBlock(Byte* block);
  // Unlinks a paged block and gives it back to the system.
  void DropPagedBlock(Byte* block);

  void* freeLists_[StringHeapClassCount + 1] = {};  // index = size class; [0] unused
  Int32 freeInBlock_ = StringHeapBlockUsable;
  Byte* currentBlock_ = nullptr;
  Byte* currentEnd_ = nullptr;                     // the end of the current block's usable room
  bool currentPaged_ = false;                      // the current block is a paged one
  Byte* smallBlocks_[StringHeapSmallBlocks] = {};  // linked through their first 8 bytes, too
  Int32 smallCount_ = 0;
  Byte* smallLow_ = nullptr;  // the span of the small blocks
  Byte* smallHigh_ = nullptr;
  Byte* pagedBlocks_ = nullptr;  // the newest paged block; they link both ways
  Int32 pagedCount_ = 0;
  bool draining_ = false;
  bool empty_ = true;
  bool hasLargeBuffers_ = false;
  bool threadSafe_ = false;
  std::unique_ptr<TCriticalSection> lock_;  // present while threadSafe_
};
