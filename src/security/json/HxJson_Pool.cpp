// The slabs of the value objects.

#include "security/json/HxJson_Pool.h"

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <new>

#include "rtl/System.h"

#if defined(__SANITIZE_ADDRESS__)
#define NY_JSON_POOL 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define NY_JSON_POOL 0
#endif
#endif
#ifndef NY_JSON_POOL
#define NY_JSON_POOL 1
#endif

#if NY_JSON_POOL

namespace {

constexpr size_t kSlabBytes = 16384;  // also the slab's alignment, so a block finds its slab
constexpr size_t kHeaderBytes = 64;
constexpr size_t kGranule = 16;
constexpr size_t kMaxBlock = 256;
constexpr size_t kClasses = kMaxBlock / kGranule;
// Slabs are cut from chunks of this many: a heap block aligned to its own small size wastes up
// to that size beside it, which for lone slabs doubled the memory a document took.
constexpr size_t kChunkSlabs = 16;

// The count of live blocks of a slab, and in the first slab of a chunk the count of the
// chunk's live slabs. The thread filling a slab (cutting a chunk) adds its blocks (slabs) only
// when it lets the slab (chunk) go, while frees subtract at once; so a count reaches zero
// exactly once, after it was let go and its last member freed, and whoever brings it there
// frees the slab (chunk).
struct TSlabHeader {
  std::atomic<Int64> Live{0};
  TSlabHeader* Chunk = nullptr;  // the first slab of the chunk, which holds ChunkLive
  std::atomic<Int64> ChunkLive{0};
};
static_assert(sizeof(TSlabHeader) <= kHeaderBytes);

struct TFilling {
  Byte* Slab;
  size_t Next;
  Int64 Allocated;
};

struct TCutting {
  Byte* Chunk;
  size_t Next;  // the next slab to cut
};

// Trivially destructible, so that it can be used while a thread ends.
struct TThreadSlabs {
  TFilling Classes[kClasses];
  TCutting Chunk;
};
thread_local TThreadSlabs tSlabs;

void ReleaseChunk(TSlabHeader* chunk, Int64 count) {
  if (chunk->ChunkLive.fetch_add(count, std::memory_order_acq_rel) + count == 0) std::free(chunk);
}

void LetGoChunk(TCutting& c) {
  if (!c.Chunk) return;
  auto* chunk = reinterpret_cast<TSlabHeader*>(c.Chunk);
  const Int64 cut = static_cast<Int64>(c.Next);
  c = {};
  ReleaseChunk(chunk, cut);
}

void FreeSlab(TSlabHeader* header) {
  ReleaseChunk(header->Chunk, -1);
}

Byte* NewSlab() {
  TCutting& c = tSlabs.Chunk;
  if (!c.Chunk || c.Next == kChunkSlabs) {
    LetGoChunk(c);
    void* memory = std::aligned_alloc(kSlabBytes, kSlabBytes * kChunkSlabs);
    if (!memory) throw std::bad_alloc();
    c.Chunk = static_cast<Byte*>(memory);
    c.Next = 0;
  }
  Byte* slab = c.Chunk + c.Next * kSlabBytes;
  auto* header = new (slab) TSlabHeader();
  header->Chunk = reinterpret_cast<TSlabHeader*>(c.Chunk);
  ++c.Next;
  return slab;
}

void LetGo(TFilling& f) {
  if (!f.Slab) return;
  auto* header = reinterpret_cast<TSlabHeader*>(f.Slab);
  const Int64 allocated = f.Allocated;
  f = {};
  if (header->Live.fetch_add(allocated, std::memory_order_acq_rel) + allocated == 0)
    FreeSlab(header);
}

// Lets the slabs and the chunk of a thread go when it ends.
struct TThreadEnd {
  ~TThreadEnd() {
    for (TFilling& f : tSlabs.Classes) LetGo(f);
    LetGoChunk(tSlabs.Chunk);
  }
};
thread_local TThreadEnd tThreadEnd;

}  // namespace

void* JSONPoolAlloc(size_t Size) {
  if (Size == 0 || Size > kMaxBlock) return ::operator new(Size);
  const size_t cls = (Size + kGranule - 1) / kGranule - 1;
  const size_t block = (cls + 1) * kGranule;
  TFilling& f = tSlabs.Classes[cls];
  if (!f.Slab || f.Next + block > kSlabBytes) {
    LetGo(f);
    (void)&tThreadEnd;  // the first slab of a thread sets up its end
    f.Slab = NewSlab();
    f.Next = kHeaderBytes;
    f.Allocated = 0;
  }
  void* p = f.Slab + f.Next;
  f.Next += block;
  ++f.Allocated;
  return p;
}

void JSONPoolFree(void* Block, size_t Size) noexcept {
  if (!Block) return;
  if (Size == 0 || Size > kMaxBlock) {
    ::operator delete(Block);
    return;
  }
  auto* header =
      reinterpret_cast<TSlabHeader*>(reinterpret_cast<uintptr_t>(Block) & ~(kSlabBytes - 1));
  if (header->Live.fetch_sub(1, std::memory_order_acq_rel) == 1) FreeSlab(header);
}

#else

void* JSONPoolAlloc(size_t Size) {
  return ::operator new(Size);
}

void JSONPoolFree(void* Block, size_t) noexcept {
  ::operator delete(Block);
}

#endif
