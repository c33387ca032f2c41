// TNyRecordSet: reading the command's rows into the record store block by block, cancelling a
// fetch, and the navigation that fetches on demand.
//
// The provider writes each row straight into the record of its item inside the block; linking
// only sets pointers and orders, so a row is never copied after it was read.

#include <algorithm>
#include <cstring>
#include <exception>
#include <vector>

#include "access/MqConsts.h"
#include "access/ZaDorode_Command.h"
#include "access/ZaDorode_Connection.h"
#include "access/ZaDorode_RecordSet.h"

namespace {

constexpr const char* Unit = "ZaDorode";

// Leaves a clone lock (nil: none was taken) when the scope ends.
struct TCloneLockGuard {
  TCriticalSection* lock;
  ~TCloneLockGuard() {
    if (lock) lock->Leave();
  }
};

}  // namespace

// ---------------------------------------------------------------------------------------------
// Fetch

bool TNyRecordSet::Fetch(bool FetchBack) {
  TCloneLockGuard own{LockClones()};
  if (IsClone()) {
    auto* source = static_cast<TMemData*>(SourceData);
    TCloneLockGuard sourceLock{source->LockClones()};
    return source->Fetch(FetchBack);
  }
  NY_ASSERT(Command, Unit);
  bool result = false;
  const TCursorState state = Command->GetCursorState();
  if (state != csInactive && state != csFetched) {
    bool cancel = false;
    CheckFetchCanceled(cancel);
    if (cancel) return false;
    try {
      result = FetchBlock(FetchBack);
    } catch (...) {
      if (FetchBack)
        Bof = true;
      else
        Eof = true;
      try {
        DoAfterFetch();
      } catch (...) {
        // The fetch's own failure is the one to report.
      }
      throw;
    }
    DoAfterFetch();
  }
  if (Command->GetCursorState() == csFetched && NeedUnPrepareAfterFetch()) {
    const TCommandType type = Command->CommandType;
    InternalUnPrepare();
    Command->CommandType = type;
    Prepared = false;
  }
  return result;
}

void TNyRecordSet::FetchAllRows() {
  while (Fetch(false)) {
  }
}

void TNyRecordSet::CheckFetchCanceled(bool& Cancel) {
  if (FetchCanceled) throw Exception(SFetchCanceled);
  Cancel = false;
  if (!OnBeforeFetch) return;
  OnBeforeFetch(Cancel);
  if (!Cancel) return;
  const TCursorState state = Command->GetCursorState();
  if (state == csFetching || state == csFetchingAll) Command->SetCursorState(csFetched);
}

void TNyRecordSet::DoAfterFetch() {
  if (OnAfterFetch) OnAfterFetch();
  SyncClones();
}

void TNyRecordSet::InternalFetch(PBlockHeader Block, bool FetchBack, Int32& RowCount) {
  (void)Block;
  (void)FetchBack;
  RowCount = 0;
}

void TNyRecordSet::InitFetchBlock(PBlockHeader Block) {
  if (!HasComplexFields) return;
  const int n = BlockItemCount(Block);
  for (int f = 0; f < FieldDescs->Count(); ++f) {
    TFieldDesc* fd = FieldDescs->Items(f);
    if (!fd || !fd->IsComplex() || fd->HasParent() || fd->FieldDescKind == fdkCalculated) continue;
    for (int i = 0; i < n; ++i)
      Store<void*>(PtrOffset(ItemRecord(BlockManager->BlockItem(Block, i)), fd->DataOffset),
                   nullptr);
  }
}

void TNyRecordSet::FreeBlockValues(PBlockHeader Block) {
  if (!HasComplexFields) return;
  const int n = BlockItemCount(Block);
  for (int i = 0; i < n; ++i)
    FreeComplexFields(ItemRecord(BlockManager->BlockItem(Block, i)), true);
}

PBlockHeader TNyRecordSet::TakeBlockForReuse(Word Rows, Int32& OrderBase) {
  OrderBase = LastItem ? ItemOrder(LastItem) : 0;
  if (!FirstItem) return nullptr;
  PBlockHeader block = ItemBlock(FirstItem);
  // Every record goes; items of other blocks (records the owner inserted) are handed back,
  // the block's own are refilled.
  for (PItemHeader item = FirstItem; item;) {
    PItemHeader next = ItemNext(item);
    FreeComplexFields(ItemRecord(item), true);
    if (ItemBlock(item) != block) BlockManager->FreeItem(item);
    item = next;
  }
  FirstItem = LastItem = CurrentItem = nullptr;
  // Slots of the block that an earlier delete put on the free list are refilled too.
  BlockManager->PurgeFreeSlots(block);
  if (BlockItemCount(block) != Rows) BlockManager->ReAllocBlock(block, Rows);
  return block;
}

bool TNyRecordSet::FetchBlock(bool FetchBack) {
  if (Command->GetCursorState() < csFetching) Command->SetCursorState(csFetching);
  if (!CanFetch(FetchBack)) return false;

  Word rows = GetFetchBlockRows();
  // Blocks that stay grow with the rows read: a large result needs few blocks, a small one no
  // more room than the setting gives.
  const bool grow = GrowFetchBlocks && FetchAll && !FetchBack && !UniDirectional && !CanFetchBack();
  if (grow && FetchedRows > rows) {
    constexpr Int32 GrownBlockBytes = 256 * 1024;
    const Int32 limit = std::max<Int32>(rows, GrownBlockBytes / BlockManager->ItemSize());
    rows = static_cast<Word>(std::min<Int32>({FetchedRows, limit, 65535}));
  } else if (grow && FetchedRows == 0 && lastResultRows_ >= 0 && lastResultRows_ < rows) {
    // Room for the rows of the last result and for finding its end.
    rows = static_cast<Word>(lastResultRows_ + 1);
  }
  Int32 orderBase = LastItem ? ItemOrder(LastItem) : 0;
  PBlockHeader block = nullptr;
  if ((UniDirectional || CanFetchBack()) && BlockManager->FirstBlock)
    block = TakeBlockForReuse(rows, orderBase);
  if (!block) {
    BlockManager->AllocBlock(block, rows);
    if (!FetchBuffer) {
      try {
        AllocFetchBuffer();
      } catch (...) {
        BlockManager->FreeBlock(block);
        throw;
      }
    }
  }
  InitFetchBlock(block);

  PItemHeader savedFirst = FirstItem;
  PItemHeader savedLast = LastItem;
  const Int32 savedRecordCount = RecordCount;
  const Int32 savedFetchedRows = FetchedRows;
  const bool savedAllFetched = AllFetched;
  auto undo = [&] {
    Fetching = false;
    FreeBlockValues(block);
    BlockManager->FreeBlock(block);
    FirstItem = savedFirst;
    LastItem = savedLast;
    if (FirstItem) SetItemPrev(FirstItem, nullptr);
    if (LastItem) SetItemNext(LastItem, nullptr);
    RecordCount = savedRecordCount;
    FetchedRows = savedFetchedRows;
    AllFetched = savedAllFetched;
  };

  try {
    Fetching = true;
    Int32 count = 0;
    InternalFetch(block, FetchBack, count);
    Fetching = false;
    // A provider that claims more rows than the block holds would link memory it never wrote.
    NY_ASSERT(count >= 0 && count <= BlockItemCount(block), Unit);
    RowsFetched = count;
    if (count > 0) {
      LinkFetchedItems(block, count, FetchBack, orderBase);
      if (grow && AllFetched) lastResultRows_ = FetchedRows;
      if (SmartFetchState == sfKeyOnly) InitSmartFetchItems(block, count);
      ProcessFetchedBlock(block, FetchBack);
      const TCursorState state = Command->GetCursorState();
      if (state == csInactive || state == csFetched) FreeFetchBuffer();
      return true;
    }
  } catch (const Exception& e) {
    undo();
    if (ProcessFetchError(e)) return false;
    throw;
  } catch (...) {
    undo();
    throw;
  }

  FreeBlockValues(block);
  BlockManager->FreeBlock(block);
  FreeFetchBuffer();
  // The previous block came back full: only now is it known that it held the last rows.
  if (!FetchBack) AllFetched = true;
  if (grow) lastResultRows_ = FetchedRows;
  ProcessNoRows(FetchBack);
  if (!BlockManager->FirstBlock) InitData();
  return false;
}

bool TNyRecordSet::FetchedBlockRows(PBlockHeader Block, Int32& First, Int32& Count) const {
  const Int32 used = Block ? BlockUsedItems(Block) : 0;
  // Clones read the same items, cached updates keep pointers to them, and an offset means rows
  // were inserted before: none of them is a fetched run.
  if (used <= 0 || IsClone() || (Clones && Clones->Count() > 0) || FirstCacheItem ||
      RecNoOffset != 0)
    return false;
  const Int32 itemSize = BlockManager->ItemSize();
  PItemHeader first = BlockManager->BlockItem(Block, 0);
  const Int32 order = ItemOrder(first);
  PItemHeader item = first;
  for (Int32 i = 0; i < used; ++i) {
    PItemHeader next = reinterpret_cast<PItemHeader>(PtrOffset(item, itemSize));
    if (ItemMark(item) != ItemMarkUsed || ItemBlock(item) != Block ||
        ItemOrder(item) != order + i || ItemRollback(item) ||
        (i + 1 < used && ItemNext(item) != next))
      return false;
    item = next;
  }
  First = order - 1;
  Count = used;
  return true;
}

void TNyRecordSet::ReleaseFetchedBlock(PBlockHeader Block) {
  const Int32 count = BlockUsedItems(Block);
  NY_ASSERT(count > 0 && (!CurrentItem || ItemBlock(CurrentItem) != Block), Unit);
  PItemHeader head = BlockManager->BlockItem(Block, 0);
  PItemHeader tail = BlockManager->BlockItem(Block, count - 1);
  PItemHeader prev = ItemPrev(head);
  PItemHeader next = ItemNext(tail);
  if (prev)
    SetItemNext(prev, next);
  else
    FirstItem = next;
  if (next)
    SetItemPrev(next, prev);
  else
    LastItem = prev;
  if (StringHeap && !StringHeap->Draining()) StringHeap->Drain();
  std::exception_ptr failure;
  const std::vector<TFieldDesc*> complex = ComplexFields(true);
  const Int32 itemSize = BlockManager->ItemSize();
  Byte* record = ItemRecord(head);
  for (Int32 i = 0; i < count && !complex.empty(); ++i, record += itemSize) {
    try {
      for (TFieldDesc* fd : complex) FreeComplexField(record, fd);
    } catch (...) {
      if (!failure) failure = std::current_exception();
    }
  }
  BlockManager->FreeBlock(Block);
  if (failure) std::rethrow_exception(failure);
}

void TNyRecordSet::LinkFetchedItems(PBlockHeader Block, Int32 Count, bool FetchBack,
                                    Int32 OrderBase) {
  const int n = BlockItemCount(Block);
  for (int i = 0; i < Count; ++i) {
    PItemHeader item = BlockManager->BlockItem(Block, i);
    SetItemBlock(item, Block);
    SetItemMark(item, ItemMarkUsed);
    InitItem(item);
  }
  // The slots beyond the rows read hold what InitFetchBlock stored unless the provider wrote
  // there: freeing values item by item is needed only then (a block is mostly empty when a
  // statement returns a row or two).
  bool unusedFilled = false;
  if (HasComplexFields && Count < n) {
    for (int f = 0; f < FieldDescs->Count() && !unusedFilled; ++f) {
      TFieldDesc* fd = FieldDescs->Items(f);
      if (!fd || !fd->IsComplex() || fd->HasParent() || fd->FieldDescKind == fdkCalculated)
        continue;
      for (int i = Count; i < n && !unusedFilled; ++i)
        unusedFilled = Load<void*>(PtrOffset(ItemRecord(BlockManager->BlockItem(Block, i)),
                                             fd->DataOffset)) != nullptr;
    }
  }
  for (int i = Count; i < n; ++i) {
    PItemHeader item = BlockManager->BlockItem(Block, i);
    SetItemBlock(item, Block);
    SetItemPrev(item, nullptr);
    SetItemNext(item, nullptr);
    SetItemRollback(item, nullptr);
    SetItemStatus(item, isUnmodified);
    SetItemUpdateResult(item, urNone);
    BlockManager->LinkFreeSlot(item);
    if (unusedFilled) FreeComplexFields(ItemRecord(item), true);
  }
  SetBlockUsedItems(Block, static_cast<Word>(Count));

  PItemHeader firstNew = BlockManager->BlockItem(Block, 0);
  PItemHeader lastNew = BlockManager->BlockItem(Block, Count - 1);
  if (!FetchBack) {
    if (UniDirectional || !FirstItem) FirstItem = firstNew;
    Int32 order = LastItem ? ItemOrder(LastItem) : OrderBase;
    for (int i = 0; i < Count; ++i) {
      PItemHeader item = BlockManager->BlockItem(Block, i);
      SetItemPrev(item, LastItem);
      SetItemNext(item, nullptr);
      SetItemOrder(item, ++order);
      if (LastItem && ItemMark(LastItem) != ItemMarkFree) SetItemNext(LastItem, item);
      LastItem = item;
    }
  } else {
    if (!LastItem) LastItem = lastNew;
    Int32 order = FirstItem ? ItemOrder(FirstItem) : RecordCount + 1;
    for (int i = Count - 1; i >= 0; --i) {
      PItemHeader item = BlockManager->BlockItem(Block, i);
      SetItemPrev(item, nullptr);
      SetItemNext(item, FirstItem);
      SetItemOrder(item, --order);
      if (FirstItem) SetItemPrev(FirstItem, item);
      FirstItem = item;
    }
  }
  SetItemPrev(FirstItem, nullptr);
  SetItemNext(LastItem, nullptr);

  if (Encryptor && encryptedCount_ > 0)
    for (int i = 0; i < Count; ++i) DecryptRecord(BlockManager->BlockItem(Block, i));
  // In the list the new items stand in block order either way.
  CalcCachedFields(firstNew, lastNew);
  AfterFetchRows(Block, Count, FetchBack);

  if (!FetchBack) {
    if (!AllFetched) FetchedRows += Count;
    // A full block is the last one when the provider found the end while filling it.
    if (Count < n || Command->GetCursorState() == csFetched) AllFetched = true;
  }
}

void TNyRecordSet::AfterFetchRows(PBlockHeader Block, Int32 Count, bool FetchBack) {
  if (IsFiltered() && !FetchAll) {
    PItemHeader start = BlockManager->BlockItem(Block, FetchBack ? Count - 1 : 0);
    ReorderFrom(start, AllFetched, FetchBack);
  } else if (!FetchBack && !AllFetched) {
    RecordCount += Count;
  }
}

// ---------------------------------------------------------------------------------------------
// Navigation

void TNyRecordSet::MoveToRecord(void* RecBuf, bool Forward) {
  if (Forward ? GetEOF() : GetBOF()) return;
  auto step = [Forward](PItemHeader item) { return Forward ? ItemNext(item) : ItemPrev(item); };
  auto atEnd = [this, Forward] {
    if (Forward)
      Eof = true;
    else
      Bof = true;
    CurrentItem = nullptr;
  };
  // One block at a time: the items of the block before are gone after a fetch.
  const bool singleBlock = UniDirectional || CanFetchBack();
  PItemHeader item = CurrentItem ? step(CurrentItem) : (Forward ? FirstItem : LastItem);
  if (!FirstItem) {
    if (!Fetch(!Forward)) {
      atEnd();
      return;
    }
    item = Forward ? FirstItem : LastItem;
  }
  for (;;) {
    while (!item) {
      PItemHeader remembered = Forward ? LastItem : FirstItem;
      if (!Fetch(!Forward)) {
        atEnd();
        return;
      }
      if (singleBlock) {
        SetItemPrev(FirstItem, nullptr);
        SetItemNext(LastItem, nullptr);
      }
      if (remembered && !singleBlock)
        item = step(remembered);
      else
        item = Forward ? FirstItem : LastItem;
    }
    if (!OmitRecord(item)) break;
    item = step(item);
  }
  CurrentItem = item;
  Bof = false;
  Eof = false;
  if (RecBuf) GetRecord(RecBuf);
}

void TNyRecordSet::GetNextRecord(void* RecBuf) {
  // The common step of a walk: the next item is there and visible.
  if (CurrentItem) {
    PItemHeader next = ItemNext(CurrentItem);
    if (next && !OmitRecord(next)) {
      CurrentItem = next;
      Bof = false;
      Eof = false;
      if (RecBuf) GetRecord(RecBuf);
      return;
    }
  }
  MoveToRecord(RecBuf, true);
}

void TNyRecordSet::GetPriorRecord(void* RecBuf) {
  if (UniDirectional) {
    Bof = true;
    CurrentItem = nullptr;
    return;
  }
  if (!CanFetchBack()) {
    TMemData::GetPriorRecord(RecBuf);
    return;
  }
  MoveToRecord(RecBuf, false);
}

void TNyRecordSet::DeleteRecord() {
  if (!UniDirectional) {
    TMemData::DeleteRecord();
    return;
  }
  NY_ASSERT(CurrentItem != nullptr, Unit);
  DoDeleteRecord();
  const Int32 order = ItemOrder(CurrentItem);
  if (ItemNext(CurrentItem)) {
    RemoveRecord();
    if (CurrentItem && !ItemPrev(CurrentItem) && !ItemNext(CurrentItem))
      SetItemOrder(CurrentItem, order);
    return;
  }
  // The last record of the block: the next block takes its place and continues its number.
  SetItemOrder(CurrentItem, order - 1);
  PItemHeader deleted = CurrentItem;
  if (Fetch(false)) {
    CurrentItem = FirstItem;
  } else if (CurrentItem == deleted && FirstItem) {
    // No block came to replace it: the record must still go.
    SetItemOrder(deleted, order);
    RemoveRecord();
  }
}

void TNyRecordSet::SetRecNo(Int32 Value) {
  if (!UniDirectional) {
    TMemData::SetRecNo(Value);
    return;
  }
  // The store's walk would step from a refilled block into its free slots.
  if (Value < 1 || (CurrentItem && GetRecNo() > Value)) return;
  if (FirstItem && ItemOrder(FirstItem) + RecNoOffset > Value) return;
  if (!CurrentItem) SetToBegin();
  while (GetRecNo() != Value) {
    GetNextRecord(nullptr);
    if (GetEOF()) return;
  }
}

void TNyRecordSet::SortItems() {
  if (IndexFieldCount() > 0 || NaturalOrderSaved) FetchAllRows();
  TMemData::SortItems();
}

void TNyRecordSet::FilterUpdated() {
  const TCursorState state = Command ? Command->GetCursorState() : csInactive;
  const bool more = state >= csOpen && state <= csFetchingAll;
  TMemData::FilterUpdated();
  if (more) Eof = false;
}

void TNyRecordSet::CheckIndexFields() {
  if (UniDirectional) throw Exception(SUniDirectionalIndexFields);
}

void TNyRecordSet::SetSortDefaults(TSortColumn* Column) {
  TMemData::SetSortDefaults(Column);
  if (TNyConnection* connection = GetConnection())
    Column->SortType = static_cast<TSortType>(connection->DefaultSortType);
}
