/*
 * Keeps the records of a dataset in memory as fixed-size slots cut from larger blocks.
 * TBlockManager hands out and takes back slots through a free list, while TMemData links used
 * slots into an ordered list and handles position, filtering, numbering, bookmarks and pending
 * changes on top of it. A clone borrows the source's blocks and lists, so structural changes have
 * to reach it through SyncClones. Record numbers are the stored order plus RecNoOffset, and most
 * edits end in ReorderItems to keep these and the clones up to date. The record size must be known
 * before the first slot is allocated.
 */
#include "memdata/MemData_MemData.h"

#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <new>

#include "core/CLRClasses_Builders.h"
#include "memdata/MemData_Blob.h"
#include "memdata/MemData_Expr.h"
#include "memdata/MemData_Pages.h"
#include "memdata/MemData_Shared.h"
#include "rtl/SysUtils.h"

namespace {

constexpr const char* UnitName = "MemData";
// The largest block: it must fit in 2^31 - 1 bytes.
constexpr Int64 MaxBlockBytes = 2147483627 + static_cast<Int64>(sizeof(TBlockHeader));

// One message for two causes: a size that cannot be represented raises a plain Exception, and a
// failed allocation raises EOutOfMemory, so callers can tell them apart.
[[noreturn]] void RaiseBlockSize(Word count, Int32 recordSize, bool outOfMemory) {
  AnsiString msg = Format(SCannotAllocBlock, {UIntToStr(count), IntToStr(recordSize)});
  if (outOfMemory) throw EOutOfMemory(msg);
  throw Exception(msg);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// TBlockManager

NY_CLASS_IMPL(TBlockManager, TObject)

TBlockManager::~TBlockManager() {
  // Walks blocks_ and not the FirstBlock chain, so stand-alone blocks, which are not linked into
  // that chain, are released too.
  for (auto& [base, info] : blocks_) FreeBlockMemory(const_cast<Byte*>(base), info);
  blocks_.clear();
}

void TBlockManager::FreeBlockMemory(Byte* base, const TBlockInfo& info) noexcept {
  // This test must match the one in NewBlock, since memory has to go back to the allocator it came
  // from. It uses the size stored with the block, not one worked out again from RecordSize.
  if (info.bytes >= PagedBlockMinBytes)
    FreePages(base, info.bytes);
  else
    std::free(base);
}

// Returns a registered block with an empty header and no neighbours. The slot headers are not set
// up here, and linking the block is left to the caller.
PBlockHeader TBlockManager::NewBlock(Word count) {
  // Formed in 64 bits for every count: a 32-bit product wraps for large records.
  const Int64 itemSize = static_cast<Int64>(sizeof(TItemHeader)) + RecordSize;
  const Int64 bytes =
      static_cast<Int64>(count) * itemSize + static_cast<Int64>(sizeof(TBlockHeader));
  if (RecordSize < 0 || bytes > MaxBlockBytes) RaiseBlockSize(count, RecordSize, false);
  // A large block goes back to the system as soon as it is freed.
  const TBlockInfo info{static_cast<Int32>(itemSize), static_cast<std::size_t>(bytes)};
  void* mem = info.bytes >= PagedBlockMinBytes ? AllocPages(info.bytes) : std::malloc(info.bytes);
  if (!mem) RaiseBlockSize(count, RecordSize, true);
  auto block = static_cast<PBlockHeader>(mem);
  try {
    // Registration is what lets ReleaseBlock, FreeItem and IsItemAddress recognise the block. The
    // slot size is stored with it, because RecordSize may change while the block is still held.
    blocks_.emplace(static_cast<const Byte*>(mem), info);
  } catch (...) {
    // An unregistered block could not be found again, so its memory is given back before the error
    // is raised.
    FreeBlockMemory(static_cast<Byte*>(mem), info);
    RaiseBlockSize(count, RecordSize, true);
  }
  SetBlockItemCount(block, count);
  SetBlockUsedItems(block, 0);
  SetBlockPrevBlock(block, nullptr);
  SetBlockNextBlock(block, nullptr);
  return block;
}

void TBlockManager::ReleaseBlock(PBlockHeader block) noexcept {
  const auto it = blocks_.find(reinterpret_cast<const Byte*>(block));
  // An address that is not registered is ignored. The caller has to take the block off the chain
  // and its slots off the free list beforehand, since neither is touched here.
  if (it == blocks_.end()) return;
  const TBlockInfo info = it->second;
  blocks_.erase(it);
  FreeBlockMemory(reinterpret_cast<Byte*>(block), info);
}

void TBlockManager::AllocBlock(PBlockHeader& block, Word count, bool standAlone) {
  PBlockHeader b = NewBlock(count);
  // A stand-alone block is registered but stays off the chain, so FreeAllBlocks leaves it alone.
  // Other blocks go to the front.
  if (!standAlone) {
    SetBlockNextBlock(b, FirstBlock);
    if (FirstBlock) SetBlockPrevBlock(FirstBlock, b);
    FirstBlock = b;
  }
  block = b;
}

// Replaces a block by one with another slot count in the same place of the chain. Only the header
// is carried over, not the records, and item pointers into the old block are invalid afterwards.
// The new block is allocated first, so a failure leaves the old one as it was.
void TBlockManager::ReAllocBlock(PBlockHeader& block, Word count) {
  PBlockHeader old = block;
  PBlockHeader b = NewBlock(count);
  std::memcpy(b, old, sizeof(TBlockHeader));
  SetBlockItemCount(b, count);
  SetBlockUsedItems(b, 0);
  // The copied header brings the old links along, but the neighbours still point to the old block
  // and have to be turned to the new one before that is released.
  if (PBlockHeader prev = BlockPrevBlock(b)) SetBlockNextBlock(prev, b);
  if (PBlockHeader next = BlockNextBlock(b)) SetBlockPrevBlock(next, b);
  if (FirstBlock == old) FirstBlock = b;
  PurgeFreeSlots(old);
  ReleaseBlock(old);
  block = b;
}

void TBlockManager::PurgeFreeSlots(PBlockHeader block) {
  for (PItemHeader slot = FreeItems; slot;) {
    // The successor is read before the slot is unlinked. The walk covers the whole free list, so
    // its cost grows with the free slots of all blocks.
    PItemHeader next = ItemNext(slot);
    if (ItemBlock(slot) == block) UnlinkFreeSlot(slot);
    slot = next;
  }
}

void TBlockManager::UnlinkBlock(PBlockHeader block) {
  PBlockHeader prev = BlockPrevBlock(block);
  PBlockHeader next = BlockNextBlock(block);
  if (prev)
    SetBlockNextBlock(prev, next);
  else if (FirstBlock == block)
    FirstBlock = next;
  if (next) SetBlockPrevBlock(next, prev);
}

void TBlockManager::FreeBlock(PBlockHeader block, bool standAlone) {
  if (!block) return;
  if (!standAlone) UnlinkBlock(block);
  // Slots of the block left on the free list would be handed out from released memory.
  PurgeFreeSlots(block);
  ReleaseBlock(block);
}

void TBlockManager::FreeAllBlocks() {
  PBlockHeader b = FirstBlock;
  while (b) {
    // Read before the release, because the link lives in the memory that is about to go.
    PBlockHeader next = BlockNextBlock(b);
    ReleaseBlock(b);
    b = next;
  }
  FirstBlock = nullptr;
  // The slots on the free list lay in the released blocks, so dropping the head is enough and
  // unlinking them one by one is not needed.
  FreeItems = nullptr;
}

// Slots follow the block header at a fixed distance. The current ItemSize is used and the index is
// not checked, so the block must have been made with the present RecordSize.
PItemHeader TBlockManager::BlockItem(PBlockHeader block, int index) const {
  return reinterpret_cast<PItemHeader>(PtrOffset(
      block,
      static_cast<NativeInt>(sizeof(TBlockHeader)) + static_cast<NativeInt>(index) * ItemSize()));
}

// Tells whether p is the start of a slot in a registered block, without reading through p itself,
// so an old pointer can be asked about. It says nothing of whether the slot is in use.
bool TBlockManager::IsItemAddress(const void* p) const {
  if (!p || blocks_.empty()) return false;
  const auto* addr = static_cast<const Byte*>(p);
  // upper_bound gives the first block that starts above the address, so the one before it is the
  // only block that can contain it.
  auto it = blocks_.upper_bound(addr);
  if (it == blocks_.begin()) return false;
  --it;
  const Byte* base = it->first;
  // The block is live, so its header may be read.
  const Int64 count = BlockItemCount(reinterpret_cast<const TBlockHeader*>(base));
  const Int64 offset = (addr - base) - static_cast<Int64>(sizeof(TBlockHeader));
  const Int64 itemSize = it->second.itemSize;
  // With slots of 40 bytes and a count of 2, offsets 0 and 40 are accepted, 50 is refused as the
  // middle of a slot, and 80 is refused because 80 / 40 is not below 2.
  return offset >= 0 && offset % itemSize == 0 && offset / itemSize < count;
}

// Free slots form a doubly linked list, new ones at the front, so the slot freed last is reused
// first. The slot keeps its block pointer, which AllocItem and PurgeFreeSlots read later.
void TBlockManager::LinkFreeSlot(PItemHeader slot) {
  SetItemMark(slot, ItemMarkFree);
  SetItemPrev(slot, nullptr);
  SetItemNext(slot, FreeItems);
  if (FreeItems) SetItemPrev(FreeItems, slot);
  FreeItems = slot;
}

void TBlockManager::UnlinkFreeSlot(PItemHeader slot) {
  PItemHeader prev = ItemPrev(slot);
  PItemHeader next = ItemNext(slot);
  if (prev)
    SetItemNext(prev, next);
  else if (FreeItems == slot)
    FreeItems = next;
  // The slot's own links and mark are left as they are, so the caller must reuse or release it.
  if (next) SetItemPrev(next, prev);
}

// Hands out the head of the free list and adds a block when the list is empty. The record bytes
// are not cleared, and the header fields other than mark, links and block still have to be set by
// the caller.
void TBlockManager::AllocItem(PItemHeader& item) {
  if (!FreeItems) {
    PBlockHeader block;
    AllocBlock(block, DefaultItemCount);
    // The last slot ends up first.
    for (int i = 0; i < DefaultItemCount; ++i) {
      PItemHeader slot = BlockItem(block, i);
      // Each slot remembers its block, which is how FreeItem finds the used count from nothing but
      // an item.
      SetItemBlock(slot, block);
      LinkFreeSlot(slot);
    }
  }
  PItemHeader slot = FreeItems;
  NY_ASSERT(ItemMark(slot) == ItemMarkFree, UnitName);
  SetItemMark(slot, ItemMarkUsed);
  FreeItems = ItemNext(slot);
  if (FreeItems) SetItemPrev(FreeItems, nullptr);
  SetItemPrev(slot, nullptr);
  SetItemNext(slot, nullptr);
  PBlockHeader block = ItemBlock(slot);
  // The count must match the slots handed out, because FreeItem releases the whole block when it
  // finds the count at 1.
  SetBlockUsedItems(block, static_cast<Word>(BlockUsedItems(block) + 1));
  item = slot;
}

// Freeing the last used slot of a block releases the block itself, so neither the item nor its
// neighbours in that block may be touched after this call. In other cases the slot just returns to
// the free list.
void TBlockManager::FreeItem(PItemHeader item) {
  NY_ASSERT(ItemMark(item) == ItemMarkUsed, UnitName);
  PBlockHeader block = ItemBlock(item);
  if (BlockUsedItems(block) == 1) {
    // The block goes: take its other slots off the free list first, after checking them all.
    auto it = blocks_.find(reinterpret_cast<const Byte*>(block));
    NY_ASSERT(it != blocks_.end(), UnitName);
    // The size stored at allocation is used, so the slots are found correctly even if RecordSize
    // has changed since.
    const NativeInt itemSize = it->second.itemSize;
    const int count = BlockItemCount(block);
    auto slotAt = [&](int i) {
      return reinterpret_cast<PItemHeader>(
          PtrOffset(block, static_cast<NativeInt>(sizeof(TBlockHeader)) + i * itemSize));
    };
    // The check runs through every slot before the first link changes, so a failure here leaves
    // the free list as it was.
    for (int i = 0; i < count; ++i) {
      PItemHeader slot = slotAt(i);
      if (slot != item) NY_ASSERT(ItemMark(slot) == ItemMarkFree, UnitName);
    }
    SetItemMark(item, ItemMarkFree);
    for (int i = 0; i < count; ++i) {
      PItemHeader slot = slotAt(i);
      // The item itself was in use and is not on the free list, so it must be left out.
      if (slot != item) UnlinkFreeSlot(slot);
    }
    UnlinkBlock(block);
    ReleaseBlock(block);
    return;
  }
  LinkFreeSlot(item);
  SetBlockUsedItems(block, static_cast<Word>(BlockUsedItems(block) - 1));
}

void TBlockManager::PutRecord(PItemHeader item, const void* recBuf) const {
  // A plain byte copy of RecordSize bytes. Object handles inside the record are copied as bits,
  // with no reference added or released here.
  std::memcpy(ItemRecord(item), recBuf, static_cast<std::size_t>(RecordSize));
}

void TBlockManager::GetRecord(PItemHeader item, void* recBuf) const {
  std::memcpy(recBuf, ItemRecord(item), static_cast<std::size_t>(RecordSize));
}

void TBlockManager::CopyRecord(PItemHeader source, PItemHeader dest) const {
  std::memcpy(ItemRecord(dest), ItemRecord(source), static_cast<std::size_t>(RecordSize));
}

// ---------------------------------------------------------------------------------------------
// TMemData

NY_CLASS_IMPL(TCacheItem, TObject)
NY_CLASS_IMPL(TMemData, TData)

namespace {

// The generation counter of item sets, shared by every container so that a bookmark of one
// container never names an item of another; the first container gets 2.
std::atomic<Int32> RefreshIterationCounter{1};

Int32 NextRefreshIteration() {
  // fetch_add returns the old value, hence the added 1. Relaxed order is enough because the number
  // has to be unique and guards no other data.
  return RefreshIterationCounter.fetch_add(1, std::memory_order_relaxed) + 1;
}

// Bookmark fields, read and written at their offsets: callers hand bookmarks over as opaque
// 24-byte buffers.
Int32 BookmarkIteration(const TRecBookmark* b) {
  return Load<Int32>(PtrOffset(b, offsetof(TRecBookmark, RefreshIteration)));
}
PItemHeader BookmarkItem(const TRecBookmark* b) {
  return static_cast<PItemHeader>(Load<void*>(PtrOffset(b, offsetof(TRecBookmark, Item))));
}
Int32 BookmarkRecNo(const TRecBookmark* b) {
  return Load<Int32>(PtrOffset(b, offsetof(TRecBookmark, RecNo)));
}

}  // namespace

TMemData::TMemData() {
  // TData's constructor ran its own InitObjects; the objects added here follow.
  MakeOwnObjects();
  InitData();
}

TMemData::~TMemData() {
  try {
    // Close still needs the blocks and the index list, so it runs before they are freed.
    Close();
  } catch (...) {
    // A destructor has no caller to tell.
  }
  FreeCompareRecBufs();
  FreeOwnObjects();
}

void TMemData::MakeOwnObjects() {
  ownStorage_.indexFields = std::make_unique<TNyObjectList>();
  ownStorage_.blockManager = std::make_unique<TBlockManager>();
  // The unique pointers own the objects and the plain members are what the code uses. In a clone
  // the plain members point at the source's objects and the owners stay empty.
  IndexFields = ownStorage_.indexFields.get();
  BlockManager = ownStorage_.blockManager.get();
}

void TMemData::FreeOwnObjects() {
  // A clone holds none: its pointers borrow its source's.
  ownStorage_ = TOwnedStorage();
  IndexFields = nullptr;
  BlockManager = nullptr;
}

void TMemData::PassOwnedObjects(TData* target) {
  TData::PassOwnedObjects(target);
  // Moves ownership so that the storage outlives this container. The plain pointers here still
  // name the moved objects until InitObjects gives this container new ones. A target that is not a
  // TMemData takes nothing at this level.
  if (auto* store = dynamic_cast<TMemData*>(target)) {
    store->ownStorage_ = std::move(ownStorage_);
    ownStorage_ = TOwnedStorage();
  }
}

void TMemData::InitObjects() {
  TData::InitObjects();
  // Whatever the pointers named belongs to a source or to the container the data was handed
  // to; this container starts with storage of its own.
  FirstItem = LastItem = CurrentItem = nullptr;
  FirstCacheItem = LastCacheItem = nullptr;
  FreeCompareRecBufs();
  MakeOwnObjects();
}

void TMemData::FreeObjects() {
  FreeOwnObjects();
  TData::FreeObjects();
}

void TMemData::InitData() {
  FirstItem = LastItem = CurrentItem = nullptr;
  FirstCacheItem = LastCacheItem = nullptr;
  TData::InitData();
  FetchedRows = 0;
  NaturalOrderSaved = false;
  if (!IsClone()) {
    // The free list is dropped only with the blocks it lives in: blocks still held keep
    // their free slots linked, so that releasing them later never walks stale links.
    if (BlockManager && !BlockManager->FirstBlock) BlockManager->FreeItems = nullptr;
    // A new generation stops bookmarks taken earlier from being followed by item pointer. A clone
    // skips this, since it has to keep the number it shares with its source.
    RefreshIteration = NextRefreshIteration();
  }
}

// Tells whether releasing records needs a visit to each one. The three heap string types count
// only on request, because FreeData can usually drop them together with the heap.
bool TMemData::HasComplexDataFields(bool withHeapStrings) const {
  if (!FieldDescs) return false;
  for (int i = 0; i < FieldDescs->Count(); ++i) {
    TFieldDesc* fd = FieldDescs->Items(i);
    if (!fd || !fd->IsComplex()) continue;
    const Word dt = fd->DataType();
    if (dt == dtExtString || dt == dtExtWideString || dt == dtExtVarBytes) {
      if (withHeapStrings) return true;
    } else {
      return true;
    }
  }
  return false;
}

void TMemData::FreeData() {
  // The first error is kept and the clean-up goes on, so the container ends up empty and reset
  // even if a field cannot be released. The error is thrown again at the very end.
  std::exception_ptr failure;
  if (!IsClone() && BlockManager) {
    try {
      bool needRelease = false;
      if (StringHeap && StringHeap->HasLargeBuffers()) {
        needRelease = HasComplexDataFields(true);
      } else {
        needRelease = HasComplexDataFields(false);
        // Heap strings go with the heap; their slots are skipped while it is empty. BLOB values
        // kept in the heap may hold blobs made from them, released with the values first.
        if (StringHeap && !HasBlobFields) StringHeap->Clear();
      }
      if (needRelease) {
        for (PItemHeader item = FirstItem; item; item = ItemNext(item)) {
          try {
            FreeComplexFields(ItemRecord(item), true);
          } catch (...) {
            if (!failure) failure = std::current_exception();
          }
        }
        for (TCacheItem* e = FirstCacheItem; e; e = e->Next) {
          // A rollback copy is a slot outside the main list, so the loop above does not reach its
          // complex fields.
          if (PItemHeader rollback = ItemRollback(e->Item)) {
            try {
              FreeComplexFields(ItemRecord(rollback), true);
            } catch (...) {
              if (!failure) failure = std::current_exception();
            }
          }
        }
      }
    } catch (...) {
      if (!failure) failure = std::current_exception();
    }
    while (TCacheItem* e = FirstCacheItem) {
      // The head moves on before the entry is freed, so an exception cannot make the loop meet the
      // same entry again.
      FirstCacheItem = e->Next;
      try {
        FreeCacheItem(e);
      } catch (...) {
        if (!failure) failure = std::current_exception();
      }
    }
    LastCacheItem = nullptr;
    if (StringHeap) StringHeap->Clear();
    // The blocks go last, because the steps above still read records and saved copies that live in
    // them.
    BlockManager->FreeAllBlocks();
  }
  InitData();
  if (failure) std::rethrow_exception(failure);
}

void TMemData::SyncWithSource() {
  if (auto* source = static_cast<TMemData*>(SourceData)) {
    NaturalOrderSaved = source->NaturalOrderSaved;
    FirstItem = source->FirstItem;
    LastItem = source->LastItem;
    // The cache list and the numbering offset are shared state too: a clone that kept the
    // old ones would walk released entries and report shifted record numbers.
    FirstCacheItem = source->FirstCacheItem;
    LastCacheItem = source->LastCacheItem;
    RecNoOffset = source->RecNoOffset;
    // The source may have deleted the item this clone stood on. The check goes through the shared
    // block manager and does not follow the pointer unless it names a slot.
    if (CurrentItem && !IsLiveItem(CurrentItem)) CurrentItem = nullptr;
  }
  TData::SyncWithSource();
}

Int32 TMemData::GetRecNo() {
  // Example: a stored order of 1 with an offset of 1 is record number 2. Zero means that no record
  // is current.
  return CurrentItem ? ItemOrder(CurrentItem) + RecNoOffset : 0;
}

void TMemData::SetFilterItemTypes(TItemTypes value) {
  if (value == FilterItemTypes) return;
  FilterItemTypes = value;
  if (Active) FilterUpdated();
}

void TMemData::Reopen() {
  TData::Reopen();
  if (!GetFilterText().empty()) FilterUpdated();
  if (IndexFieldCount() > 0) SortItems();
}

void TMemData::ShareData(TData* source) {
  TData::ShareData(source);
  if (!source) return;
  NY_ASSERT(Is<TMemData>(source), UnitName);
  auto* src = static_cast<TMemData*>(source);
  // From here on the pointers are borrowed and the source must outlive their use. Position is not
  // shared: the clone starts without a current item.
  BlockManager = src->BlockManager;
  FirstItem = src->FirstItem;
  LastItem = src->LastItem;
  FirstCacheItem = src->FirstCacheItem;
  LastCacheItem = src->LastCacheItem;
  IndexFields = src->IndexFields;
  IndexFieldNames = src->IndexFieldNames;
  NaturalOrderSaved = src->NaturalOrderSaved;
  RefreshIteration = src->RefreshIteration;
  // The scratch buffers stay each container's own: they hold nothing between calls, and a
  // clone that shared them could not tell who frees one it had to allocate.
  FetchedRows = src->FetchedRows;
  CurrentItem = nullptr;
  Active = true;
}

void TMemData::ReleaseSharedData() {
  Active = false;
  TData::ReleaseSharedData();
}

void TMemData::InitRecordLayout() {
  TData::InitRecordLayout();
  // NewBlock sizes its slots from this value, so it has to be set after the base has laid out the
  // record and before the first item is allocated.
  BlockManager->RecordSize = RecordSize;
  // A clone shares its source's columns.
  if (!IsClone()) ParseIndexFieldNames();
}

void TMemData::FreeCompareRecBufs() {
  // A buffer is freed here only if this container allocated it, which the flags record.
  if (ownsCompareRecBuf1_) Marshal::FreeHGlobal(CompareRecBuf1);
  if (ownsCompareRecBuf2_) Marshal::FreeHGlobal(CompareRecBuf2);
  CompareRecBuf1 = CompareRecBuf2 = nullptr;
  ownsCompareRecBuf1_ = ownsCompareRecBuf2_ = false;
}

void* TMemData::NeedCompareRecBuf1() {
  if (!CompareRecBuf1) {
    // Allocated on first use with room for the stored record and the calculated fields behind it.
    // ClearFields frees it, so a new layout gets a buffer of its own size.
    CompareRecBuf1 = Marshal::AllocHGlobal(static_cast<NativeInt>(RecordSize) + CalcRecordSize);
    ownsCompareRecBuf1_ = true;
  }
  return CompareRecBuf1;
}

void TMemData::ClearFields() {
  // The sort columns name descriptors that are about to go.
  if (IndexFields && !IsClone()) IndexFields->Clear();
  FreeCompareRecBufs();
  TData::ClearFields();
}

// ----- Position -----

void TMemData::SetToBegin() {
  CurrentItem = nullptr;
  Bof = true;
  // Eof is cleared only if there is an item. On an empty list it keeps its value, so both ends can
  // be reported at once.
  if (FirstItem) Eof = false;
}

void TMemData::SetToEnd() {
  CurrentItem = nullptr;
  Eof = true;
  if (FirstItem) Bof = false;
}

bool TMemData::IsLiveItem(const void* item) const {
  // Rollback and saved copies are used slots too; their Order -1 tells them apart.
  return BlockManager && BlockManager->IsItemAddress(item) &&
         ItemMark(static_cast<const TItemHeader*>(item)) == ItemMarkUsed &&
         ItemOrder(static_cast<const TItemHeader*>(item)) != -1;
}

bool TMemData::SetToItem(PItemHeader item) {
  // A pointer that no longer names a live item is refused and the position stays as it was, which
  // lets SetToBookmark fall back to the record number.
  if (!IsLiveItem(item)) return false;
  CurrentItem = item;
  Bof = false;
  Eof = false;
  return true;
}

void TMemData::GetRecord(void* recBuf) {
  if (Bof || Eof) return;
  // If the current item is gone or hidden by the filter, the position moves on to the next shown
  // record. GetNextRecord calls back here once it stands on a shown item, and the second call then
  // copies it.
  if (!CurrentItem || OmitRecord(CurrentItem))
    GetNextRecord(recBuf);
  else
    BlockManager->GetRecord(CurrentItem, recBuf);
}

void TMemData::GetNextRecord(void* recBuf) {
  if (Eof) return;
  PItemHeader item;
  if (Bof) {
    Bof = false;
    item = FirstItem;
  } else {
    // Without a current item the scan starts from the first one. Hidden items are passed over, and
    // running off the end sets Eof and clears the position.
    item = CurrentItem ? ItemNext(CurrentItem) : FirstItem;
  }
  while (item && OmitRecord(item)) item = ItemNext(item);
  if (!item) {
    Eof = true;
    CurrentItem = nullptr;
    return;
  }
  CurrentItem = item;
  if (recBuf) GetRecord(recBuf);
}

void TMemData::GetPriorRecord(void* recBuf) {
  if (Bof) return;
  PItemHeader item;
  if (Eof) {
    Eof = false;
    item = LastItem;
  } else {
    // Mirrors GetNextRecord: coming from the end it starts at the last item, and running off the
    // front sets Bof.
    item = CurrentItem ? ItemPrev(CurrentItem) : LastItem;
  }
  while (item && OmitRecord(item)) item = ItemPrev(item);
  if (!item) {
    Bof = true;
    CurrentItem = nullptr;
    return;
  }
  CurrentItem = item;
  if (recBuf) GetRecord(recBuf);
}

// Looks for the shown record with this number, walking from whichever of the first, current or
// last shown item promises the shortest way. If none matches, the position does not change.
void TMemData::SetRecNo(Int32 value) {
  if (!FirstItem || value < 1) return;
  PItemHeader start = CurrentItem ? CurrentItem : FirstItem;
  PItemHeader last = LastItem;
  while (last && OmitRecord(last)) last = ItemPrev(last);
  if (!last) return;
  auto number = [this](PItemHeader x) { return Int64(ItemOrder(x)) + RecNoOffset; };
  const Int64 v = value;
  const Int64 dLast = std::llabs(number(last) - v);
  const Int64 dStart = std::llabs(number(start) - v);
  PItemHeader item;
  bool forward;
  // With 100 records and record 50 current, 5 is sought from the front, since both distances, 95
  // and 45, exceed 5. For 60 the walk goes forward from the current record, and for 90 it goes
  // back from the last.
  if (dLast > v && dStart > v) {
    item = FirstItem;
    forward = true;
  } else {
    item = dStart <= dLast ? start : last;
    forward = number(item) < v;
  }
  while (item) {
    if (number(item) == v && !OmitRecord(item)) {
      CurrentItem = item;
      Bof = false;
      Eof = false;
      return;
    }
    if (forward) {
      PItemHeader next = ItemNext(item);
      if (!next) {
        // A descendant may be able to load more rows at the end of the list, so the link is read
        // again after the call.
        Fetch(false);
        next = ItemNext(item);
      }
      item = next;
    } else {
      item = ItemPrev(item);
    }
  }
}

bool TMemData::Fetch(bool backward) {
  (void)backward;
  // This class has no further rows to load.
  return false;
}

// ----- Filtering -----

bool TMemData::OmitRecord(PItemHeader item) {
  // Decides whether the filter hides an item. A missing item counts as hidden, which BookmarkValid
  // relies on.
  if (!item) return true;
  if (!NoFilterStateCache) {
    const TItemFilterState state = ItemFilterState(item);
    // The verdict is kept in the item until its state is set back to fsNotChecked. Code that
    // changes a record or a condition must reset the state, or the old verdict stays in force.
    if (state != fsNotChecked) return state == fsOmitted;
  }
  bool omitted = false;
  if (CachedUpdates) {
    omitted = (FilterItemTypes & ItemTypeBit(ItemStatus(item))) == 0;
  } else {
    EvalRecordBuffer = ItemRecord(item);
    TExpressionNode* expression = GetFilterExpression();
    if (OnFilterRecord || OnFilterFunc || expression || OnFilterExtra) {
      if (CalcRecordSize > 0 &&
          (OnFilterRecord || OnFilterFunc || (expression && FilterUsesCalcFields(expression)))) {
        // Without the hook the calculated values read as null, not as the scratch's leftovers.
        void* buf = NeedCompareRecBuf1();
        // A stored record has no room for calculated fields, so a wider copy is filled in when a
        // hook or the expression may read them. EvalRecordBuffer then points to that copy for the
        // tests below, which stop at the first refusal.
        FillCompareRecBuf(buf, ItemRecord(item));
        EvalRecordBuffer = buf;
      }
      if (OnFilterRecord && !OnFilterRecord(EvalRecordBuffer))
        omitted = true;
      else if (OnFilterFunc && !OnFilterFunc(EvalRecordBuffer))
        omitted = true;
      else if (expression && !FilterAccepts(expression))
        omitted = true;
      else if (OnFilterExtra && !OnFilterExtra(EvalRecordBuffer))
        omitted = true;
    }
  }
  if (!NoFilterStateCache) SetItemFilterState(item, omitted ? fsOmitted : fsNotOmitted);
  return omitted;
}

bool TMemData::IsFiltered() {
  return CachedUpdates || OnFilterRecord || GetFilterExpression() != nullptr || OnFilterFunc;
}

void TMemData::FilterUpdated() {
  for (PItemHeader item = FirstItem; item; item = ItemNext(item))
    SetItemFilterState(item, fsNotChecked);
  // The states are cleared first, because the full renumbering asks OmitRecord about each item and
  // takes the new record count from the answers.
  ReorderItems(nullptr, roFull);
  Eof = GetRecordCount() == 0;
}

void TMemData::SetCurrentRecBuf(void* recBuf) {
  if (recBuf)
    EvalRecordBuffer = recBuf;
  else
    EvalRecordBuffer = CurrentItem ? ItemRecord(CurrentItem) : nullptr;
}

void TMemData::CalcCachedFields(PItemHeader fromItem, PItemHeader toItem) {
  if (!OnGetCachedBuffer || CalcRecordSize > 0) return;
  // Null bounds mean the ends of the list, and the last item is included.
  PItemHeader item = fromItem ? fromItem : FirstItem;
  PItemHeader last = toItem ? toItem : LastItem;
  for (; item; item = ItemNext(item)) {
    OnGetCachedBuffer(ItemRecord(item), nullptr);
    if (item == last) break;
  }
}

// ----- Numbering -----

void TMemData::ReorderFrom(PItemHeader item, bool noCount, bool backward) {
  if (!item) return;
  Int32 d;
  if (!backward) {
    d = 1;
    for (PItemHeader p = ItemPrev(item); p; p = ItemPrev(p)) {
      if (!OmitRecord(p)) {
        // Numbering goes on from the nearest shown predecessor: after one with order 4 the next
        // shown items get 5 and 6. Without such a predecessor it starts at 1.
        d = ItemOrder(p) + 1;
        break;
      }
    }
    for (PItemHeader x = item; x; x = ItemNext(x)) {
      if (OmitRecord(x)) continue;
      SetItemOrder(x, d++);
      if (!noCount) ++RecordCount;
    }
  } else {
    // Going backward the item's own order must already be right, as the numbers count down from
    // it. RecordCount does not change in this direction.
    d = ItemOrder(item);
    for (PItemHeader x = item; x; x = ItemPrev(x)) {
      if (OmitRecord(x)) continue;
      SetItemOrder(x, d--);
    }
  }
}

// Restores the numbering after a change at item and tells the clones. To keep edits cheap it
// renumbers the side of the list estimated to be shorter and corrects the other side through
// RecNoOffset. A full pass numbers all items from the first and sets RecordCount anew. Hidden
// items get order 0.
void TMemData::ReorderItems(PItemHeader item, TReorderOption option) {
  if (option == roFull && FirstItem) item = FirstItem;
  if (!item) {
    SyncClones();
    return;
  }
  Int32 c;
  if (option == roFull) {
    c = 1;
  } else if (PItemHeader next = ItemNext(item)) {
    // A neighbour's order is used as the estimate of the position, because a newly inserted item
    // has no valid order yet.
    c = ItemOrder(next);
  } else if (PItemHeader prev = ItemPrev(item)) {
    c = ItemOrder(prev);
  } else {
    SetItemOrder(item, OmitRecord(item) ? 0 : 1);
    RecNoOffset = 0;
    // The clones still learn of the changed list (its first or only item).
    SyncClones();
    return;
  }
  // The first full pass since the data was reset saves the old order of each item, so that the
  // order before sorting is not lost. Later passes must not overwrite it.
  const bool saveNatural = option == roFull && !NaturalOrderSaved;
  auto number = [&](PItemHeader x, Int32 value) {
    if (saveNatural) SetItemNaturalOrder(x, ItemOrder(x));
    SetItemOrder(x, value);
  };
  if (option == roFull || c > (RecordCount + RecNoOffset) / 2) {
    Int32 d = 1;
    bool found = false;
    for (PItemHeader p = ItemPrev(item); p; p = ItemPrev(p)) {
      if (!OmitRecord(p)) {
        d = ItemOrder(p) + 1;
        found = true;
        break;
      }
    }
    // No shown item stands before this one, so the numbers start at 1 again and an old offset
    // would shift them.
    if (!found) RecNoOffset = 0;
    for (PItemHeader x = item; x; x = ItemNext(x)) {
      if (OmitRecord(x))
        number(x, 0);
      else
        number(x, d++);
    }
    if (option == roFull) RecordCount = d - 1;
  } else {
    Int32 d = 0;
    bool found = false;
    // Example: ten records with orders 1 to 10 and offset 0, and one inserted before the second.
    // The next order is 2, so the new item gets 1, the first item gets 0, and the offset becomes
    // 1. The numbers read 1, 2, 3 and so on, with the orders behind the insertion untouched.
    for (PItemHeader n = ItemNext(item); n; n = ItemNext(n)) {
      if (!OmitRecord(n)) {
        d = ItemOrder(n) - 1;
        found = true;
        break;
      }
    }
    if (found) {
      // After a delete the items behind keep their orders and must read one lower, so the offset
      // drops by 1.
      if (option == roDelete)
        --RecNoOffset;
      else if (option == roInsert && !OmitRecord(item))
        ++RecNoOffset;
    } else {
      // No shown item follows, so this side ends the list and counts down from RecordCount with no
      // offset. RecordCount must therefore be up to date before this call.
      d = RecordCount;
      RecNoOffset = 0;
    }
    for (PItemHeader x = item; x; x = ItemPrev(x)) {
      if (OmitRecord(x))
        number(x, 0);
      else
        number(x, d--);
    }
  }
  if (saveNatural) NaturalOrderSaved = true;
  SyncClones();
}

// ----- Items -----

void TMemData::InitItem(PItemHeader item) {
  // A slot from the free list may still carry the header values of its last use, so each of these
  // is set explicitly.
  SetItemRollback(item, nullptr);
  SetItemStatus(item, isUnmodified);
  SetItemUpdateResult(item, urNone);
  SetItemFilterState(item, fsNotChecked);
  SetItemOrder(item, 0);
  SetItemNaturalOrder(item, 0);
}

PItemHeader TMemData::AppendItem() {
  PItemHeader item;
  BlockManager->AllocItem(item);
  try {
    InitItem(item);
  } catch (...) {
    BlockManager->FreeItem(item);
    throw;
  }
  SetItemPrev(item, LastItem);
  SetItemNext(item, nullptr);
  // A provisional number that ignores the filter. InsertRecord has it corrected through
  // ReorderItems.
  SetItemOrder(item, LastItem ? ItemOrder(LastItem) + 1 : 1);
  if (LastItem)
    SetItemNext(LastItem, item);
  else
    FirstItem = item;
  LastItem = item;
  return item;
}

PItemHeader TMemData::InsertItem() {
  // New items go in front of the current one, or in front of the first at the beginning. At the
  // end, or in an empty list, they are appended.
  PItemHeader before = (Bof || !CurrentItem) ? FirstItem : CurrentItem;
  if (Eof || !before) return AppendItem();
  PItemHeader item;
  BlockManager->AllocItem(item);
  try {
    InitItem(item);
  } catch (...) {
    BlockManager->FreeItem(item);
    throw;
  }
  PItemHeader prev = ItemPrev(before);
  SetItemPrev(item, prev);
  SetItemNext(item, before);
  SetItemPrev(before, item);
  if (prev)
    SetItemNext(prev, item);
  else
    FirstItem = item;
  return item;
}

// Takes the item off the list, releases its complex fields and returns its slot. If it was
// current, the position moves to its successor, or to its predecessor for the last item.
// RecordCount and the numbering are left to the caller.
void TMemData::DeleteItem(PItemHeader item) {
  if (!item) return;
  PItemHeader prev = ItemPrev(item);
  PItemHeader next = ItemNext(item);
  if (item == FirstItem && item == LastItem) {
    FirstItem = LastItem = CurrentItem = nullptr;
    Bof = true;
    Eof = true;
  } else if (item == FirstItem) {
    FirstItem = next;
    SetItemPrev(next, nullptr);
    if (CurrentItem == item) CurrentItem = next;
  } else if (item == LastItem) {
    LastItem = prev;
    SetItemNext(prev, nullptr);
    if (CurrentItem == item) CurrentItem = prev;
  } else {
    if (CurrentItem == item) CurrentItem = next;
    SetItemNext(prev, next);
    SetItemPrev(next, prev);
  }
  try {
    FreeComplexFields(ItemRecord(item), true);
  } catch (...) {
    // The item is already off the list, so its slot has to be returned even if a field fails to
    // release, or nothing would name it any more.
    BlockManager->FreeItem(item);
    throw;
  }
  BlockManager->FreeItem(item);
}

// ----- Record operations -----

void TMemData::CommitRecordBlobs(void* recBuf) {
  for (int i = 0; i < FieldDescs->Count(); ++i) {
    TFieldDesc* fd = FieldDescs->Items(i);
    // Only blob fields stored directly in the record are committed. Fields with a parent and
    // calculated fields are passed over.
    if (!fd || !fd->IsBlob() || fd->HasParent() || fd->FieldDescKind == fdkCalculated) continue;
    TSharedObject* obj =
        TSharedObject::FromHandle(GetObjectHandle(PtrOffset(recBuf, fd->DataOffset)));
    if (Is<TBlob>(obj)) static_cast<TBlob*>(obj)->Commit();
  }
}

void TMemData::PutRecord(void* recBuf) {
  NY_ASSERT(CurrentItem != nullptr, UnitName);
  // The old verdict belonged to the old values, so the filter has to look at the record again.
  SetItemFilterState(CurrentItem, fsNotChecked);
  BlockManager->PutRecord(CurrentItem, recBuf);
}

void TMemData::InsertRecord(void* recBuf) {
  // Runs before the list changes, so an exception from it leaves the container without a
  // half-inserted item.
  if (!CachedUpdates) DoInsertRecord();
  PItemHeader item = InsertItem();
  CurrentItem = item;
  Bof = false;
  Eof = false;
  PutRecord(recBuf);
  if (HasBlobFields) CommitRecordBlobs(recBuf);
  if (IndexFieldCount() > 0) {
    // Compared with the item now behind it: that is the remembered current item when there
    // was one, and also covers an insert at BOF, which lands in front of the first item.
    PItemHeader next = ItemNext(item);
    MoveSortedItem(next && CompareRecords(recBuf, ItemRecord(next)) > 0 ? 1 : -1);
  }
  if (CachedUpdates) {
    SetItemStatus(item, isAppended);
    SetItemUpdateResult(item, urNone);
  }
  // Counted before ReorderItems, which uses RecordCount to choose a side and may count down from
  // it. The status has to be set by now as well, because the verdict can depend on it.
  if (!OmitRecord(item)) ++RecordCount;
  ReorderItems(item, roInsert);
  if (CachedUpdates) {
    auto entry = std::make_unique<TCacheItem>(item);
    AddCacheItem(entry.release());  // the list owns its entries
  }
}

void TMemData::AppendRecord(void* recBuf) {
  SetToEnd();
  InsertRecord(recBuf);
}

void TMemData::UpdateRecord(void* recBuf) {
  NY_ASSERT(CurrentItem != nullptr, UnitName);
  // Counted before the change: a record that was hidden already is not taken off again.
  const bool wasShown = !OmitRecord(CurrentItem);
  if (!CachedUpdates)
    DoUpdateRecord();
  else
    PrepareCachedUpdate();
  InPostRecord = false;
  // Must be taken while the old values are still in the item. The result is positive when the new
  // values sort after the old ones, and its sign tells MoveSortedItem which way to go.
  const Int32 c = IndexFieldCount() > 0 ? CompareRecords(recBuf, ItemRecord(CurrentItem)) : 0;
  PutRecord(recBuf);
  if (c != 0) {
    MoveSortedItem(c);
    // A moved record changes numbers over an unknown stretch, so the list is renumbered in full,
    // which also recounts the shown records.
    ReorderItems(nullptr, roFull);
  } else if (wasShown && OmitRecord(CurrentItem)) {
    --RecordCount;
  }
}

void TMemData::PostRecord(void* recBuf) {
  TOnFilterRecord filter = std::move(OnFilterRecord);
  // The hook is off while the base class posts, and both ways out put it back. Code called during
  // the post must not expect OnFilterRecord to be set.
  OnFilterRecord = nullptr;
  // Whether the hook showed the record before the change: only a shown record is taken off
  // the count. The verdict is not kept, so that the post itself sees the record as before.
  bool wasShown = false;
  if (filter && CurrentItem) {
    OnFilterRecord = filter;
    SetItemFilterState(CurrentItem, fsNotChecked);
    try {
      wasShown = !OmitRecord(CurrentItem);
    } catch (...) {
      OnFilterRecord = std::move(filter);
      SetItemFilterState(CurrentItem, fsNotChecked);
      throw;
    }
    SetItemFilterState(CurrentItem, fsNotChecked);
    OnFilterRecord = nullptr;
  }
  const Int32 count = RecordCount;
  try {
    TData::PostRecord(recBuf);
  } catch (...) {
    OnFilterRecord = std::move(filter);
    throw;
  }
  OnFilterRecord = std::move(filter);
  if (OnFilterRecord && CurrentItem) {
    SetItemFilterState(CurrentItem, fsNotChecked);
    const bool hidden = OmitRecord(CurrentItem);
    RecordCount = count - (wasShown && hidden ? 1 : 0);
  }
}

void TMemData::DeleteRecord() {
  NY_ASSERT(CurrentItem != nullptr, UnitName);
  // More rows may follow the last loaded one, and they are asked for now so that the position has
  // a successor to move to.
  if (CurrentItem == LastItem) Fetch(false);
  if (!CachedUpdates) {
    CheckFetched(ItemRecord(CurrentItem), nullptr);
    // Runs before the item is removed, so an exception keeps the record in the list.
    DoDeleteRecord();
    RemoveRecord();
    return;
  }
  // With cached updates a delete just marks the record, and marking it twice would take it off the
  // count twice.
  if (ItemStatus(CurrentItem) == isDeleted) return;
  MarkCachedDelete();
  if (CurrentItem) SetItemFilterState(CurrentItem, fsNotChecked);
  --RecordCount;
  ReorderItems(CurrentItem, roDelete);
}

void TMemData::RemoveRecord() {
  NY_ASSERT(CurrentItem != nullptr, UnitName);
  PItemHeader item = CurrentItem;
  // Reverting an unapplied insert deletes its item already (another item is current then).
  if (CachedUpdates) RevertRecord();
  if (CurrentItem == item) {
    // Asked before the delete, because the slot, and perhaps its whole block, is gone afterwards.
    const bool shown = !OmitRecord(item);
    DeleteItem(item);
    if (shown) --RecordCount;
  }
  // CurrentItem is now a neighbour of the removed record, or null if the list is empty, in which
  // case only the clones are told.
  ReorderItems(CurrentItem, roDelete);
}

// ----- Bookmarks -----

void TMemData::GetBookmark(TRecBookmark* bookmark) {
  if (!bookmark) return;
  // Clearing the whole structure first gives the bytes between the fields a defined value as well.
  std::memset(static_cast<void*>(bookmark), 0, sizeof(TRecBookmark));
  Store<Int32>(PtrOffset(bookmark, offsetof(TRecBookmark, RefreshIteration)), RefreshIteration);
  Store<void*>(PtrOffset(bookmark, offsetof(TRecBookmark, Item)), CurrentItem);
  Store<Int32>(PtrOffset(bookmark, offsetof(TRecBookmark, RecNo)),
               CurrentItem ? ItemOrder(CurrentItem) + RecNoOffset : -1);
}

void TMemData::SetToBookmark(TRecBookmark* bookmark) {
  if (!bookmark) return;
  PItemHeader item = BookmarkItem(bookmark);
  // The item pointer is followed only if the bookmark comes from the present generation and the
  // item is still live. Otherwise the stored record number is the best remaining guide, and -1
  // means there is none.
  if (BookmarkIteration(bookmark) == RefreshIteration && item && SetToItem(item)) return;
  const Int32 recNo = BookmarkRecNo(bookmark);
  if (recNo != -1) SetRecNo(recNo);
}

bool TMemData::BookmarkValid(TRecBookmark* bookmark) {
  if (!bookmark) return false;
  const Int32 recNo = BookmarkRecNo(bookmark);
  const bool current = BookmarkIteration(bookmark) == RefreshIteration;
  PItemHeader item = BookmarkItem(bookmark);
  // A stale item counts as none: only the record number is left.
  const bool stale = current && item && !IsLiveItem(item);
  PItemHeader live = current && item && !stale ? item : nullptr;
  bool valid = (recNo != -1 && recNo <= RecordCount) ||
               (live && ItemOrder(live) != -1 && ItemOrder(live) <= RecordCount);
  // A bookmark of this generation without a live item passes null here. OmitRecord answers true
  // for null, so such a bookmark is not valid while a filter is active.
  if (valid && current && !stale && IsFiltered()) valid = !OmitRecord(live);
  return valid;
}

int TMemData::CompareBookmarks(TRecBookmark* bookmark1, TRecBookmark* bookmark2) {
  if (!bookmark1 && !bookmark2) return 0;
  // A missing bookmark sorts after an existing one, and two missing ones are equal.
  if (!bookmark1) return 1;
  if (!bookmark2) return -1;
  const Int32 it1 = BookmarkIteration(bookmark1);
  if (it1 == BookmarkIteration(bookmark2)) {
    PItemHeader a = BookmarkItem(bookmark1);
    PItemHeader b = BookmarkItem(bookmark2);
    if (a == b) return 0;
    // Two live items are compared by where they stand now, so a sort made after the bookmarks were
    // taken is respected. In other cases the record numbers stored in the bookmarks decide.
    if (it1 == RefreshIteration && a && b && IsLiveItem(a) && IsLiveItem(b)) {
      const Int32 oa = ItemOrder(a);
      const Int32 ob = ItemOrder(b);
      return oa < ob ? -1 : (oa > ob ? 1 : 0);
    }
  }
  const Int32 r1 = BookmarkRecNo(bookmark1);
  const Int32 r2 = BookmarkRecNo(bookmark2);
  return r1 < r2 ? -1 : (r1 > r2 ? 1 : 0);
}

// ----- Cached-updates list -----

void TMemData::AddCacheItem(TCacheItem* entry) {
  entry->Next = nullptr;
  if (LastCacheItem)
    LastCacheItem->Next = entry;
  else
    FirstCacheItem = entry;
  LastCacheItem = entry;
}

void TMemData::RemoveCacheItem(PItemHeader item) {
  TCacheItem* prev = nullptr;
  for (TCacheItem* e = FirstCacheItem; e; prev = e, e = e->Next) {
    if (e->Item != item) continue;
    if (prev)
      prev->Next = e->Next;
    else
      FirstCacheItem = e->Next;
    // The entry is fully unlinked before it is freed, with the tail moved back if it was the last.
    // An item without an entry changes nothing.
    if (LastCacheItem == e) LastCacheItem = prev;
    FreeCacheItem(e);
    return;
  }
}

// Releases an entry that the caller has already unlinked, together with its saved copy of the
// record. The list itself is not changed here.
void TMemData::FreeCacheItem(TCacheItem* entry) {
  PItemHeader saved = entry->SavedItem;
  // Cleared first, so a parked entry no longer names an item or a saved copy that is about to be
  // freed.
  entry->SavedItem = nullptr;
  entry->Item = nullptr;
  std::unique_ptr<TCacheItem> owned;
  if (applyDepth_ > 0) {
    // An apply pass may still name the entry; it goes when the pass ends.
    entry->NextParked = parkedCacheItems_;
    parkedCacheItems_ = entry;
  } else {
    // Held by a unique pointer, so the entry is also deleted if releasing the saved copy throws.
    owned.reset(entry);
  }
  if (saved) {
    try {
      FreeComplexFields(ItemRecord(saved), true);
    } catch (...) {
      // The saved slot goes back to the free list on the error path too, since the entry no longer
      // points to it.
      BlockManager->FreeItem(saved);
      throw;
    }
    BlockManager->FreeItem(saved);
  }
}

// ----- Links to the expression unit -----

// The container's filter: created on first use, parsed at once while the container is open
// (opening parses it otherwise, closing clears the tree).
void TMemData::SetFilterText(std::string_view text) {
  if (IsClone()) return;
  TFilter* filter = OwnFilter();
  filter->Text = AnsiString(text);
  // An illegal text throws from here. Text then already holds the new value, while the tree is
  // empty.
  if (Active) filter->Parse();
}
AnsiString TMemData::GetFilterText() const {
  return Filter ? Filter->Text : AnsiString();
}
bool TMemData::FilterUsesCalcFields(TExpressionNode* expression) {
  // Parse puts this flag on the root, so expression must be the root of the filter and not one of
  // its inner nodes.
  return expression->UsesCalcFields;
}
bool TMemData::FilterAccepts(TExpressionNode* expression) {
  bool usesCalcFields = false;
  // Evaluation reads the record through EvalRecordBuffer, which OmitRecord sets before it calls
  // this method. The flag returned by Eval is not used, because the choice of buffer has already
  // been made.
  const Variant verdict = Eval(expression, usesCalcFields);
  // Null and Empty are no verdict for a record, so they hide it, as in AND and OR.
  return !VarIsNull(verdict) && !VarIsEmpty(verdict) && VarToBoolean(verdict);
}
