#pragma once
// The in-memory record store: rows are items carved out of blocks, linked into one doubly
// linked list in display order.
//
// Block (TBlockHeader, 20 bytes) followed directly by its item slots; each slot is a 44-byte
// TItemHeader followed by the RecordSize bytes of the record. Blocks come from the C heap at
// any address, so both headers sit at unaligned addresses: every field goes through the
// accessors below (Load/Store), never through a member of a cast pointer.
//
// Ownership: TBlockManager owns every block it allocated (chain and stand-alone) and frees
// what is left in its destructor. Item addresses held elsewhere (bookmarks, the Python
// cursor) are plain addresses: IsItemAddress tells whether one still names a slot of a live
// block, so a stale address is recognised without reading released memory.

#include <atomic>
#include <cstddef>
#include <map>
#include <memory>
#include <string_view>

#include "core/NyTypes.h"
#include "memdata/MemData_Data.h"
#include "rtl/Memory.h"
#include "rtl/System.h"

// Whether the filter verdict of an item is known.
enum TItemFilterState : Byte { fsNotChecked, fsNotOmitted, fsOmitted };

// Marks of a slot: free (on the free list) or holding an item.
inline constexpr Byte ItemMarkFree = 0xDD;
inline constexpr Byte ItemMarkUsed = 0xEE;

inline constexpr const char* SCannotAllocBlock =
    "Memory can't be allocated for %s rows, size of %s each";

#pragma pack(push, 1)
// Layout of a block header; read and written through the Block* accessors.
struct TBlockHeader {
  Word ItemCount;           // item slots in the block
  Word UsedItems;           // slots in use
  TBlockHeader* PrevBlock;  // block chain; nil for the first
  TBlockHeader* NextBlock;  // nil for the last
};

// Layout of an item header; read and written through the Item* accessors. The record starts
// at offset 44 of the item.
struct TItemHeader {
  TBlockHeader* Block;
  TItemHeader* Prev;  // item list, or free list
  TItemHeader* Next;
  TItemHeader* Rollback;  // the record as it was before the first cached update
  TItemStatus Status;
  TUpdateRecAction UpdateResult;
  Int32 Order;         // record number among the visible items, without RecNoOffset; 0 omitted
  Int32 NaturalOrder;  // Order saved before the first sort
  Byte Mark;           // ItemMarkFree / ItemMarkUsed
  TItemFilterState FilterState;
};
#pragma pack(pop)

static_assert(sizeof(TBlockHeader) == 20);
static_assert(offsetof(TBlockHeader, ItemCount) == 0 && offsetof(TBlockHeader, UsedItems) == 2 &&
              offsetof(TBlockHeader, PrevBlock) == 4 && offsetof(TBlockHeader, NextBlock) == 12);
static_assert(sizeof(TItemHeader) == 44);
static_assert(offsetof(TItemHeader, Block) == 0 && offsetof(TItemHeader, Prev) == 8 &&
              offsetof(TItemHeader, Next) == 16 && offsetof(TItemHeader, Rollback) == 24 &&
              offsetof(TItemHeader, Status) == 32 && offsetof(TItemHeader, UpdateResult) == 33 &&
              offsetof(TItemHeader, Order) == 34 && offsetof(TItemHeader, NaturalOrder) == 38 &&
              offsetof(TItemHeader, Mark) == 42 && offsetof(TItemHeader, FilterState) == 43);

using PBlockHeader = TBlockHeader*;
using PItemHeader = TItemHeader*;

// Unaligned accessors: Block<Field>(b) / SetBlock<Field>(b, v), Item<Field>(i) /
// SetItem<Field>(i, v).
#define NY_HEADER_FIELD(Struct, Prefix, Type, Name)           \
  inline Type Prefix##Name(const Struct* p) {                 \
    return Load<Type>(PtrOffset(p, offsetof(Struct, Name)));  \
  }                                                           \
  inline void Set##Prefix##Name(Struct* p, Type value) {      \
    Store<Type>(PtrOffset(p, offsetof(Struct, Name)), value); \
  }
NY_HEADER_FIELD(TBlockHeader, Block, Word, ItemCount)
NY_HEADER_FIELD(TBlockHeader, Block, Word, UsedItems)
NY_HEADER_FIELD(TBlockHeader, Block, PBlockHeader, PrevBlock)
NY_HEADER_FIELD(TBlockHeader, Block, PBlockHeader, NextBlock)
NY_HEADER_FIELD(TItemHeader, Item, PBlockHeader, Block)
NY_HEADER_FIELD(TItemHeader, Item, PItemHeader, Prev)
NY_HEADER_FIELD(TItemHeader, Item, PItemHeader, Next)
NY_HEADER_FIELD(TItemHeader, Item, PItemHeader, Rollback)
NY_HEADER_FIELD(TItemHeader, Item, TItemStatus, Status)
NY_HEADER_FIELD(TItemHeader, Item, TUpdateRecAction, UpdateResult)
NY_HEADER_FIELD(TItemHeader, Item, Int32, Order)
NY_HEADER_FIELD(TItemHeader, Item, Int32, NaturalOrder)
NY_HEADER_FIELD(TItemHeader, Item, Byte, Mark)
NY_HEADER_FIELD(TItemHeader, Item, TItemFilterState, FilterState)
#undef NY_HEADER_FIELD

// The record of an item (item + 44).
inline Byte* ItemRecord(PItemHeader item) {
  return PtrOffset(item, sizeof(TItemHeader));
}

// ---------------------------------------------------------------------------------------------
// TBlockManager

// Allocates blocks of item slots and hands out single slots from a free list of blocks of
// DefaultItemCount slots; a block is returned to the heap as soon as its last item is freed.
// Blocks of PagedBlockMinBytes and more are taken in pages, so that freeing one gives its
// memory back to the system.
class TBlockManager : public TObject {
  NY_CLASS(TBlockManager, TObject)
 public:
  TBlockManager() = default;
  TBlockManager(const TBlockManager&) = delete;
  TBlockManager& operator=(const TBlockManager&) = delete;
  // Frees every block still held, stand-alone ones included.
  ~TBlockManager() override;

  // A block with room for count items: ItemCount count, UsedItems 0, slots uninitialised. A
  // block that is not stand-alone goes to the front of the chain; a stand-alone one is linked
  // nowhere (record sets keep their fetch buffers in one). Raises SCannotAllocBlock when the
  // block would exceed 2^31 - 1 bytes (Exception) or the heap refuses it (EOutOfMemory);
  // nothing is allocated then.
  void AllocBlock(PBlockHeader& block, Word count, bool standAlone = false);
  // Replaces block by a new one with room for count items; only the header is carried over
  // (ItemCount count, UsedItems 0) and the chain and FirstBlock follow. The old block's slots
  // leave the free list; none may be in use.
  void ReAllocBlock(PBlockHeader& block, Word count);
  // Unlinks the block from the chain unless stand-alone, takes its slots off the free list,
  // and frees it.
  void FreeBlock(PBlockHeader block, bool standAlone = false);
  // Frees every block of the chain; FreeItems nil. Stand-alone blocks stay.
  void FreeAllBlocks();

  // Takes a slot from the free list (a new block of DefaultItemCount slots when it is empty):
  // Mark ItemMarkUsed, Block set, Prev and Next nil; UsedItems of its block grows by one.
  void AllocItem(PItemHeader& item);
  // Returns a slot; the block is freed when that was its last used slot.
  void FreeItem(PItemHeader item);

  // Puts a slot of a block onto the free list (Mark ItemMarkFree); a record set hands back
  // the slots a fetch left unfilled this way.
  void LinkFreeSlot(PItemHeader slot);
  // Takes the block's slots off the free list; a record set does so before it refills a block.
  void PurgeFreeSlots(PBlockHeader block);

  // RecordSize bytes between a buffer and an item's record, or between two items.
  void PutRecord(PItemHeader item, const void* recBuf) const;
  void GetRecord(PItemHeader item, void* recBuf) const;
  void CopyRecord(PItemHeader source, PItemHeader dest) const;
  static Byte* GetItemRecord(PItemHeader item) { return ItemRecord(item); }

  // Bytes of one item slot: header and record.
  Int32 ItemSize() const { return static_cast<Int32>(sizeof(TItemHeader)) + RecordSize; }
  // Slot index of a block of this manager (0-based; no range check).
  PItemHeader BlockItem(PBlockHeader block, int index) const;
  // True when p is the start of an item slot of a block this manager still holds (the slot
  // may be free). Reads no memory at p, so a stale address is safe to test.
  bool IsItemAddress(const void* p) const;
  // Blocks held, stand-alone ones included.
  std::size_t BlockCount() const { return blocks_.size(); }

  Int32 RecordSize = 0;               // record bytes behind each item header
  PItemHeader FreeItems = nullptr;    // head of the free list (linked through Prev and Next)
  PBlockHeader FirstBlock = nullptr;  // head of the block chain
  Word DefaultItemCount = 25;         // slots per block taken for the free list

 private:
  struct TBlockInfo {
    Int32 itemSize;     // slot size when the block was made
    std::size_t bytes;  // the block's size: a large one is made of pages
  };
  static void FreeBlockMemory(Byte* base, const TBlockInfo& info) noexcept;
  PBlockHeader NewBlock(Word count);
  void ReleaseBlock(PBlockHeader block) noexcept;
  void UnlinkBlock(PBlockHeader block);
  void UnlinkFreeSlot(PItemHeader slot);

  // Every block held, by address: the test of stale item addresses.
  std::map<const Byte*, TBlockInfo> blocks_;
};

// ---------------------------------------------------------------------------------------------
// TMemData

// One entry of the cached-updates list: a changed item, the rollback record saved before the
// last ApplyUpdates (a slot of the same block manager, nil when none), the next entry.
class TCacheItem : public TObject {
  NY_CLASS(TCacheItem, TObject)
 public:
  TCacheItem() = default;
  explicit TCacheItem(PItemHeader item) : Item(item) {}

  PItemHeader Item = nullptr;  // nil once the entry left the list during an apply pass
  PItemHeader SavedItem = nullptr;
  TCacheItem* Next = nullptr;
  TCacheItem* NextParked = nullptr;  // removed entries kept until the apply pass ends
};

// How ReorderItems renumbers: after an insert, after a delete, or everything.
enum TReorderOption : Byte { roInsert, roDelete, roFull };

// The record container that keeps every row of a result set in memory as an item of one
// doubly linked list. Record numbers are Order + RecNoOffset and are kept incrementally;
// bookmarks name an item by address within one RefreshIteration and fall back to the record
// number otherwise (or when the item is gone).
//
// Ownership: a container that is not a clone owns BlockManager, IndexFields and the
// cached-updates entries; a clone points at its source's and frees none of them. A source
// outlives its clones' use of them: closing or destroying it closes or detaches every clone
// first. HandOverData passes them on to the target. The scratch buffers CompareRecBuf1/2 are
// always the container's own.
class TMemData : public TData {
  NY_CLASS_META(TMemData, TData, TDataClass)
 public:
  // TData's construction, this container's objects, then InitData.
  TMemData();
  // Closes (freeing the items) and frees this container's objects.
  ~TMemData() override;

  // ===== Overrides of TData =====

  // No items, BOF and EOF, counters 0; an owner starts a new RefreshIteration.
  void InitData() override;
  // Releases every item's complex values (or clears the string heap wholesale), the cache
  // entries and the blocks (not in a clone); then InitData.
  void FreeData() override;
  // TData's objects, then IndexFields and BlockManager. FreeObjects frees them unless a clone.
  void InitObjects() override;
  void FreeObjects() override;
  // Takes the source's item list (and its numbering offset) again; a current item that is no
  // longer an item of the store is dropped.
  void SyncWithSource() override;

  bool GetEOF() override { return Eof && !CurrentItem; }
  bool GetBOF() override { return Bof && !CurrentItem; }
  // Order of the current item + RecNoOffset; 0 without a current item.
  Int32 GetRecNo() override;
  // Makes the visible item with that record number current; nothing when there is none.
  void SetRecNo(Int32 value) override;

  void SetFilterItemTypes(TItemTypes value) override;
  void SetFilterText(std::string_view text) override;
  // TData's reopen, then the filter and the sort are applied again.
  void Reopen() override;
  // Shares the source's items, block manager, cache list and sort columns; the clone is
  // active with no current item.
  void ShareData(TData* source) override;
  void ReleaseSharedData() override;
  void InitRecordLayout() override;
  void ClearFields() override;

  // Copies the current record into recBuf (moves on first when there is none or it is
  // omitted); nothing at BOF or EOF.
  void GetRecord(void* recBuf) override;
  // Move to the next / prior visible item and copy it (recBuf nil: move only).
  void GetNextRecord(void* recBuf) override;
  void GetPriorRecord(void* recBuf) override;
  // Writes recBuf into the current item (required) and forgets its filter verdict.
  void PutRecord(void* recBuf) override;
  // SetToEnd, then InsertRecord.
  void AppendRecord(void* recBuf) override;
  // A new item in front of the current one (at EOF: at the end) holding recBuf; it becomes
  // current. The item takes over recBuf's complex values.
  void InsertRecord(void* recBuf) override;
  void UpdateRecord(void* recBuf) override;
  // Deletes the current item (required).
  void DeleteRecord() override;
  void PostRecord(void* recBuf) override;
  void SetToBegin() override;
  void SetToEnd() override;

  void GetBookmark(TRecBookmark* bookmark) override;
  void SetToBookmark(TRecBookmark* bookmark) override;
  bool BookmarkValid(TRecBookmark* bookmark) override;
  int CompareBookmarks(TRecBookmark* bookmark1, TRecBookmark* bookmark2) override;

  // Forgets every filter verdict and renumbers; EOF when nothing is visible.
  void FilterUpdated() override;
  // EvalRecordBuffer := recBuf, or the current item's record for nil.
  void SetCurrentRecBuf(void* recBuf) override;

  // ===== Operations introduced here =====

  // Rollback nil, isUnmodified, urNone, fsNotChecked, Order and NaturalOrder 0.
  virtual void InitItem(PItemHeader item);
  // Unlinks the item (its successor, else predecessor, becomes current when it was current),
  // releases its complex values and returns its slot. Nil is ignored.
  virtual void DeleteItem(PItemHeader item);
  // Empty here; record sets refuse sorting where they cannot support it.
  virtual void CheckIndexFields() {}
  // Asks for more rows; false here. Record sets append the next block of items.
  virtual bool Fetch(bool backward);

  // ===== Cached updates =====

  // Switching off cancels the pending changes first; deleted items are hidden either way.
  void SetCachedUpdates(bool value);
  void SetCacheRecBuf(void* newBuf, void* oldBuf) override;
  TItemStatus GetUpdateStatus() override;
  TUpdateRecAction GetUpdateResult() override;
  // Some entry is not yet applied.
  bool UpdatesPending() override;
  // Some edited or deleted entry is not yet applied.
  bool HasModifiedRecords() override;
  // The current record as it was before its edit (its own values when it has no rollback).
  void GetOldRecord(void* recBuf) override;
  // Hands the entries of the kinds (1 updated, 2 appended, 4 deleted) to the apply hook.
  void ApplyUpdates(TUpdateRecKinds kinds) override;
  // True while an ApplyUpdates pass runs.
  bool IsApplyingUpdates() const { return applyDepth_ > 0; }
  // Settles the applied entries (applying the pending ones first).
  void CommitUpdates() override;
  // Reverts every entry.
  void CancelUpdates() override;
  // Makes the applied entries pending again with their rollback values from before the apply.
  void RestoreUpdates() override;
  // Reverts the current item's entry.
  void RevertRecord() override;
  // Undoes the item's change by its status.
  void RevertItem(PItemHeader item);
  // Puts the rollback values back into the item, drops the rollback and moves the item to
  // its sorted place.
  void RestoreFromRollback(PItemHeader item);

  // ===== Sorting =====

  // How two items compare during a sort: negative, 0 or positive.
  using TItemCompareFunc = int (TMemData::*)(PItemHeader item1, PItemHeader item2);

  // Stores the text unless unchanged; parses it when prepared or active, and sorts when active.
  virtual void SetIndexFieldNames(std::string_view value);
  // Ascending, case-sensitive; record sets give their own defaults.
  virtual void SetSortDefaults(TSortColumn* column);
  // Sorts the whole list by the columns, or back into the natural order once the columns are
  // gone; then renumbers.
  virtual void SortItems();
  // Fills IndexFields from IndexFieldNames ("Field %s not found", "Invalid IndexFieldNames
  // format!"); the columns parsed before an error stay.
  void ParseIndexFieldNames();
  int IndexFieldCount() const { return IndexFields ? IndexFields->Count() : 0; }
  TSortColumn* GetIndexField(int index) const;
  // Frees both scratch buffers and empties IndexFields.
  void ClearIndexFields();
  // The columns in order until one differs; calculated fields are compared in scratch copies.
  Int32 CompareRecords(void* recBuf1, void* recBuf2);
  int CompareItems(PItemHeader item1, PItemHeader item2);
  // By NaturalOrder; items numbered 0 (created after it was taken) come after the others.
  int CompareNaturalOrder(PItemHeader item1, PItemHeader item2);
  // Exchanges the places of two items, item1 in front of item2 (adjacent or not).
  void SwapItems(PItemHeader item1, PItemHeader item2);
  // Moves the current item towards the end (direction > 0) or the start (< 0) while its
  // neighbour sorts on the wrong side of it.
  void MoveSortedItem(int direction);
  // Sorts the part of the list from left to right (left in front of right), stably: the
  // items are sorted as a vector of pointers and relinked, so they keep their identity and
  // no recursion depends on the input. Nothing moves when a comparison raises.
  void QuickSort(PItemHeader left, PItemHeader right, TItemCompareFunc compare);

  // When item is a used item of this store: it becomes current (BOF and EOF false) and the
  // answer is true. A stale address is recognised without reading released memory.
  bool SetToItem(PItemHeader item);
  PItemHeader GetCurrentItem() const { return CurrentItem; }
  PItemHeader GetFirstItem() const { return FirstItem; }
  PItemHeader GetLastItem() const { return LastItem; }
  Int32 GetRefreshIteration() const { return RefreshIteration; }

  // Takes the current item out of the store without the delete hook (record sets call it
  // when they delete a record themselves).
  void RemoveRecord();
  // Whether the item is hidden by the cached-update status filter or the filters; nil is.
  bool OmitRecord(PItemHeader item);
  // Cached updates on, a filter hook, or a parsed filter expression.
  bool IsFiltered();
  AnsiString GetFilterText() const;

  // Calls OnGetCachedBuffer (record, nil) for the items from fromItem (nil: first) to toItem
  // (nil: last), when assigned and CalcRecordSize is not above 0.
  void CalcCachedFields(PItemHeader fromItem, PItemHeader toItem);
  // Numbers the visible items from item on, for a block of items a record set linked:
  // forward to the end, or backward to the start from item's own Order. RecordCount grows by
  // the items numbered unless noCount or backward.
  void ReorderFrom(PItemHeader item, bool noCount, bool backward);
  // Renumbers after an insert or delete at item (only the shorter side; RecNoOffset absorbs
  // the other), or everything; then synchronises the clones.
  void ReorderItems(PItemHeader item, TReorderOption option);

  // A new item linked as InsertRecord places it (InitItem done, not yet current). AppendItem
  // links it behind the last item.
  PItemHeader InsertItem();
  PItemHeader AppendItem();

  // A complex field other than the heap-string codes, or (withHeapStrings) any complex field.
  bool HasComplexDataFields(bool withHeapStrings) const;

  // The cached-updates list.
  void AddCacheItem(TCacheItem* entry);
  // Unlinks and frees the entry of item; nothing when it has none.
  void RemoveCacheItem(PItemHeader item);
  // Releases the saved item's complex values and slot, then frees the entry (while an apply
  // pass runs, at its end; the entry's Item is nil meanwhile).
  void FreeCacheItem(TCacheItem* entry);

  // ===== Fields =====

  TCacheItem* FirstCacheItem = nullptr;
  TCacheItem* LastCacheItem = nullptr;
  Int32 RefreshIteration = 0;
  TNyObjectList* IndexFields = nullptr;  // TSortColumn entries; own, or a clone's source's
  void* CompareRecBuf1 = nullptr;        // RecordSize + CalcRecordSize bytes, on first need
  void* CompareRecBuf2 = nullptr;
  AnsiString IndexFieldNames;
  Int32 FetchedRows = 0;
  bool NaturalOrderSaved = false;
  PItemHeader FirstItem = nullptr;
  PItemHeader LastItem = nullptr;
  PItemHeader CurrentItem = nullptr;      // nil at BOF and at EOF
  TBlockManager* BlockManager = nullptr;  // own, or a clone's source's

 protected:
  void PassOwnedObjects(TData* target) override;

  // ----- Links to the expression unit -----
  // Whether the parsed filter reads calculated fields.
  bool FilterUsesCalcFields(TExpressionNode* expression);
  // The filter's value for EvalRecordBuffer, taken as a Boolean.
  bool FilterAccepts(TExpressionNode* expression);

  // ----- Links to the cached updates -----
  // Prepares the current item's status and rollback copy before a cached edit.
  void PrepareCachedUpdate();
  // Marks the current item deleted (or drops an unapplied insert).
  void MarkCachedDelete();
  // Every BLOB that the item and its rollback share and that has a pending change is split:
  // the rollback gets a blob of its own with the content before the change, the shared blob
  // commits and keeps the new content for the item.
  void SplitRollbackBlobs(PItemHeader item);
  // Where the item and its rollback hold different BLOBs, the item's blob takes the rollback's
  // content and replaces it in the rollback, so the item keeps its blob objects.
  void HandOverRollbackBlobs(PItemHeader item, PItemHeader rollback);

 private:
  // A used item slot of this store's blocks.
  bool IsLiveItem(const void* item) const;
  // The scratch buffer of RecordSize + CalcRecordSize bytes, allocated on first need.
  void* NeedCompareRecBuf1();
  // Frees the scratch buffers this container allocated and forgets shared ones.
  void FreeCompareRecBufs();
  // Commits the pending change of every BLOB the record references.
  void CommitRecordBlobs(void* recBuf);
  // A slot holding a copy of the item's record with references of its own; Order -1 keeps
  // it from passing for an item of the list.
  PItemHeader NewCopyItem(PItemHeader source);
  // Releases a copy's complex values and returns its slot.
  void FreeCopyItem(PItemHeader copy);
  // The scratch copy of a record for comparing calculated fields.
  void FillCompareRecBuf(void* scratch, void* recBuf);
  // New IndexFields and BlockManager of this container's own.
  void MakeOwnObjects();
  void FreeOwnObjects();

  // The rollback of an applied update becomes a copy of the applied record; the one before is
  // kept as the entry's saved copy for RestoreUpdates (unless one is kept already).
  void SettleAppliedUpdate(TCacheItem* entry);
  // Frees the entries removed while an apply pass ran.
  void FreeParkedCacheItems();

  // What a container that is not a clone owns; IndexFields and BlockManager borrow it.
  struct TOwnedStorage {
    std::unique_ptr<TNyObjectList> indexFields;
    std::unique_ptr<TBlockManager> blockManager;
  };
  TOwnedStorage ownStorage_;
  bool ownsCompareRecBuf1_ = false;
  bool ownsCompareRecBuf2_ = false;
  int applyDepth_ = 0;                      // nested apply passes running
  TCacheItem* parkedCacheItems_ = nullptr;  // owned: entries removed during the passes
};
