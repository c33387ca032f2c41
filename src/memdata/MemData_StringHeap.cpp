#include "memdata/MemData_StringHeap.h"

#include <cstdint>
#include <cstring>
#include <mutex>
#include <optional>

#include "core/CLRClasses.h"
#include "memdata/MemData_Pages.h"
#include "rtl/Memory.h"

NY_CLASS_IMPL(TStringHeap, TObject)

namespace {

// The rest of a block must always hold a header and one 8-byte class.
constexpr Int32 MinBlockRest = StringHeapHeaderSize + 8;

// A paged block starts with its links (the newer and the older paged block) and the count of
// buffers carved from it that are in use.
constexpr Int32 PagedHeaderSize = 32;
Byte* PagedNewer(const Byte* block) {
  return Load<Byte*>(block);
}
Byte* PagedOlder(const Byte* block) {
  return Load<Byte*>(block + 8);
}
Int32 PagedLive(const Byte* block) {
  return Load<Int32>(block + 16);
}
void SetPagedNewer(Byte* block, Byte* value) {
  Store<Byte*>(block, value);
}
void SetPagedOlder(Byte* block, Byte* value) {
  Store<Byte*>(block + 8, value);
}
void SetPagedLive(Byte* block, Int32 value) {
  Store<Int32>(block + 16, value);
}

Byte* Header(const void* buf) {
  return const_cast<Byte*>(static_cast<const Byte*>(buf)) - StringHeapHeaderSize;
}
void SetHeader(Byte* header, Int32 capacity, Word count) {
  Store<Int32>(header, capacity);
  Store<Word>(header + 4, count);
}
Word Count(const void* buf) {
  return Load<Word>(Header(buf) + 4);
}
void SetCount(void* buf, Word count) {
  Store<Word>(Header(buf) + 4, count);
}

// Bytes for len characters of width bytes and a terminating zero character; a text too long
// for a 32-bit size is refused as exhausted memory.
Int32 BufferSize(Int32 len, Int32 width) {
  Int64 size = (Int64(len) + 1) * width;
  if (size > INT32_MAX) throw EOutOfMemory("Out of memory");
  return static_cast<Int32>(size);
}

// Units up to the first zero unit (the text may sit at an odd address of a record buffer).
Int32 WideLength(const WideChar* str) {
  Int32 n = 0;
  while (Load<WideChar>(str + n) != 0) ++n;
  return n;
}

// Takes the lock for the scope when the heap has one.
class TOptionalLock {
 public:
  explicit TOptionalLock(TCriticalSection* cs) : cs_(cs) {
    if (cs_) cs_->Enter();
  }
  ~TOptionalLock() {
    if (cs_) cs_->Leave();
  }
  TOptionalLock(const TOptionalLock&) = delete;
  TOptionalLock& operator=(const TOptionalLock&) = delete;

 private:
  TCriticalSection* cs_;
};

}  // namespace

TStringHeap::~TStringHeap() {
  Clear();
}

Int32 TStringHeap::BufCapacity(const void* buf) {
  return Load<Int32>(Header(buf));
}

Word TStringHeap::BufUseCount(const void* buf) {
  return Count(buf);
}

TStringHeap::TNewBlock TStringHeap::NewBlock() {
  if (smallCount_ < StringHeapSmallBlocks) {
    auto* block = static_cast<Byte*>(Marshal::AllocHGlobal(StringHeapBlockSize));
    return {block, block + StringHeapBlockSize, false};
  }
  auto* block = static_cast<Byte*>(AllocPages(StringHeapPagedBlockSize, StringHeapPagedBlockSize));
  if (!block) throw EOutOfMemory("Out of memory");
  return {block, block + StringHeapPagedBlockSize, true};
}

void TStringHeap::UseBlock(const TNewBlock& b) {
  // A drained block that was current waited only for the heap to move on.
  if (draining_ && currentPaged_ && PagedLive(currentBlock_) == 0) DropPagedBlock(currentBlock_);
  if (b.Paged) {
    SetPagedNewer(b.Block, nullptr);
    SetPagedOlder(b.Block, pagedBlocks_);
    SetPagedLive(b.Block, 0);
    if (pagedBlocks_) SetPagedNewer(pagedBlocks_, b.Block);
    pagedBlocks_ = b.Block;
    ++pagedCount_;
    freeInBlock_ = StringHeapPagedBlockSize - PagedHeaderSize;
  } else {
    Store<void*>(b.Block, smallCount_ > 0 ? smallBlocks_[smallCount_ - 1] : nullptr);
    smallBlocks_[smallCount_++] = b.Block;
    if (smallCount_ == 1 || b.Block < smallLow_) smallLow_ = b.Block;
    if (smallCount_ == 1 || b.End > smallHigh_) smallHigh_ = b.End;
    freeInBlock_ = StringHeapBlockUsable;
  }
  currentBlock_ = b.Block;
  currentEnd_ = b.End;
  currentPaged_ = b.Paged;
}

Byte* TStringHeap::PagedBlockOf(const void* buf) const {
  if (pagedCount_ == 0) return nullptr;
  const Byte* p = static_cast<const Byte*>(buf);
  // A paged block holds its whole aligned range, so an address outside the small blocks lies
  // in the paged block of its range. The small blocks mostly lie apart from the paged ones:
  // their span is tested first.
  if (p >= smallLow_ && p < smallHigh_) {
    for (Int32 i = 0; i < smallCount_; ++i)
      if (p >= smallBlocks_[i] && p < smallBlocks_[i] + StringHeapBlockSize) return nullptr;
  }
  return reinterpret_cast<Byte*>(reinterpret_cast<std::uintptr_t>(p) &
                                 ~std::uintptr_t(StringHeapPagedBlockSize - 1));
}

void TStringHeap::ReleaseFromPagedBlock(Byte* block) {
  const Int32 live = PagedLive(block) - 1;
  SetPagedLive(block, live);
  if (live == 0 && block != currentBlock_) DropPagedBlock(block);
}

void TStringHeap::DropPagedBlock(Byte* block) {
  Byte* newer = PagedNewer(block);
  Byte* older = PagedOlder(block);
  if (newer)
    SetPagedOlder(newer, older);
  else
    pagedBlocks_ = older;
  if (older) SetPagedNewer(older, newer);
  --pagedCount_;
  FreePages(block, StringHeapPagedBlockSize);
}

void TStringHeap::Drain() {
  TOptionalLock guard(lock_.get());
  // The free buffers are no longer handed out: they count as gone already.
  for (void*& head : freeLists_) head = nullptr;
  draining_ = true;
  for (Byte* block = pagedBlocks_; block;) {
    Byte* older = PagedOlder(block);
    if (PagedLive(block) == 0 && block != currentBlock_) DropPagedBlock(block);
    block = older;
  }
}

void TStringHeap::Push(Int32 sizeClass, Byte* data) {
  Store<void*>(data, freeLists_[sizeClass]);
  freeLists_[sizeClass] = data;
}

void* TStringHeap::Alloc(Int32 size) {
  if (size <= 0) return nullptr;
  TOptionalLock guard(lock_.get());
  empty_ = false;
  Int32 sizeClass = (size + 7) / 8;

  if (sizeClass > StringHeapClassCount) {
    Byte* header =
        static_cast<Byte*>(Marshal::AllocHGlobal(NativeInt(size) + StringHeapHeaderSize));
    SetHeader(header, size, StringHeapFreeCount + 1);
    hasLargeBuffers_ = true;
    return header + StringHeapHeaderSize;
  }

  if (void* buf = freeLists_[sizeClass]) {
    freeLists_[sizeClass] = Load<void*>(buf);
    SetCount(buf, StringHeapFreeCount + 1);
    if (Byte* paged = PagedBlockOf(buf)) SetPagedLive(paged, PagedLive(paged) + 1);
    return buf;
  }

  Int32 need = sizeClass * 8;
  if (!currentBlock_) {
    UseBlock(NewBlock());
  } else if (freeInBlock_ < need + StringHeapHeaderSize) {
    // The new block is taken first, so that running out of memory changes nothing.
    const TNewBlock block = NewBlock();
    if (!draining_) {
      Int32 restClass = (freeInBlock_ - StringHeapHeaderSize) / 8;
      Byte* rest = currentEnd_ - freeInBlock_;
      SetHeader(rest, restClass * 8, StringHeapFreeCount);
      Push(restClass, rest + StringHeapHeaderSize);
    }
    UseBlock(block);
  }

  Int32 left = freeInBlock_ - (need + StringHeapHeaderSize);
  std::optional<TNewBlock> next;
  if (left < MinBlockRest) next = NewBlock();

  Byte* header = currentEnd_ - freeInBlock_;
  if (currentPaged_) SetPagedLive(currentBlock_, PagedLive(currentBlock_) + 1);
  Int32 capacity = need;
  freeInBlock_ = left;
  if (next) {
    // The few bytes left over join this buffer when its class stays a small one.
    Int32 extra = freeInBlock_ / 8 * 8;
    if (capacity + extra <= StringHeapMaxSmall) capacity += extra;
    UseBlock(*next);
  }
  SetHeader(header, capacity, StringHeapFreeCount + 1);
  return header + StringHeapHeaderSize;
}

void TStringHeap::DisposeBuf(void* buf) {
  if (!buf) return;
  TOptionalLock guard(lock_.get());
  Word count = Count(buf);
  if (count < StringHeapFreeCount + 1) AssertionFailed("DisposeBuf failed", "MemData", __LINE__);
  if (count > StringHeapFreeCount + 1) {
    SetCount(buf, count - 1);
    return;
  }
  Int32 sizeClass = (BufCapacity(buf) + 7) / 8;
  if (sizeClass == 0) AssertionFailed("SmallTab in DisposeBuf failed", "MemData", __LINE__);
  SetCount(buf, StringHeapFreeCount);
  if (sizeClass > StringHeapClassCount) {
    Marshal::FreeHGlobal(Header(buf));
    return;
  }
  Byte* paged = PagedBlockOf(buf);
  if (draining_) {
    if (paged) ReleaseFromPagedBlock(paged);
    return;
  }
  if (paged) SetPagedLive(paged, PagedLive(paged) - 1);
  Push(sizeClass, static_cast<Byte*>(buf));
}

void TStringHeap::AddRefStr(void* buf) {
  if (!buf) return;
  Word count = Count(buf);
  if (count <= StringHeapFreeCount) AssertionFailed("AddRefStr failed", "MemData", __LINE__);
  if (count == StringHeapMaxCount) throw ERangeError(SStringHeapCountOverflow);
  SetCount(buf, count + 1);
}

void* TStringHeap::AllocStr(const AnsiChar* str, Int32 len) {
  if (!str) return nullptr;
  if (len < 0) len = static_cast<Int32>(std::strlen(str));
  auto* buf = static_cast<AnsiChar*>(Alloc(BufferSize(len, 1)));
  std::memcpy(buf, str, static_cast<size_t>(len));
  buf[len] = '\0';
  return buf;
}

void* TStringHeap::AllocTrimmedStr(const AnsiChar* str, Int32& len) {
  if (!str) return nullptr;
  if (len < 0) len = static_cast<Int32>(std::strlen(str));
  while (len > 0 && (str[len - 1] == ' ' || str[len - 1] == '\0')) --len;
  return AllocStr(str, len);
}

void* TStringHeap::AllocWideStr(const WideChar* str, Int32 len) {
  if (!str) return nullptr;
  if (len < 0) len = WideLength(str);
  auto* buf = static_cast<Byte*>(Alloc(BufferSize(len, 2)));
  std::memcpy(buf, str, static_cast<size_t>(len) * 2);
  Store<WideChar>(buf + NativeInt(len) * 2, 0);
  return buf;
}

void* TStringHeap::AllocTrimmedWideStr(const WideChar* str, Int32& len) {
  if (!str) return nullptr;
  if (len < 0) len = WideLength(str);
  while (len > 0) {
    WideChar c = Load<WideChar>(str + len - 1);
    if (c != u' ' && c != 0) break;
    --len;
  }
  return AllocWideStr(str, len);
}

void TStringHeap::Clear() {
  if (empty_) return;
  TOptionalLock guard(lock_.get());
  for (Int32 i = 0; i < smallCount_; ++i) Marshal::FreeHGlobal(smallBlocks_[i]);
  smallCount_ = 0;
  smallLow_ = smallHigh_ = nullptr;
  while (Byte* block = pagedBlocks_) {
    pagedBlocks_ = PagedOlder(block);
    FreePages(block, StringHeapPagedBlockSize);
  }
  pagedCount_ = 0;
  currentBlock_ = nullptr;
  currentEnd_ = nullptr;
  currentPaged_ = false;
  freeInBlock_ = StringHeapBlockUsable;
  for (void*& head : freeLists_) head = nullptr;
  draining_ = false;
  empty_ = true;
  hasLargeBuffers_ = false;
}

void TStringHeap::SetThreadSafe(bool value) {
  if (value == threadSafe_) return;
  if (value) {
    NY_ASSERT(!lock_, "MemData");
    lock_ = std::make_unique<TCriticalSection>();
  } else {
    lock_.reset();
  }
  threadSafe_ = value;
}
