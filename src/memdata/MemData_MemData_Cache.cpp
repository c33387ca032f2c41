// Cached updates of the in-memory store: per-item status and rollback copies, the apply pass
// and its settling, cancelling and restoring.

#include <cstring>
#include <exception>
#include <memory>

#include "memdata/MemData_Blob.h"
#include "memdata/MemData_MemData.h"
#include "rtl/Ownership.h"

namespace {

constexpr const char* UnitName = "MemData";

// The TBlob a BLOB slot of a record holds, nil for none.
TBlob* RecordSlotBlob(const void* slot) {
  TSharedObject* obj = TSharedObject::FromHandle(TData::GetObjectHandle(slot));
  return Is<TBlob>(obj) ? static_cast<TBlob*>(obj) : nullptr;
}

bool LaterEntryHasStatus(TCacheItem* entry, TItemStatus status) {
  for (TCacheItem* e = entry->Next; e; e = e->Next)
    if (ItemStatus(e->Item) == status) return true;
  return false;
}

}  // namespace

// ----- Copies -----

PItemHeader TMemData::NewCopyItem(PItemHeader source) {
  PItemHeader copy;
  BlockManager->AllocItem(copy);
  InitItem(copy);
  SetItemOrder(copy, -1);
  BlockManager->CopyRecord(source, copy);
  try {
    AddRefComplexFields(ItemRecord(copy), false);
  } catch (...) {
    BlockManager->FreeItem(copy);
    throw;
  }
  return copy;
}

void TMemData::FreeCopyItem(PItemHeader copy) {
  if (!copy) return;
  try {
    FreeComplexFields(ItemRecord(copy), true);
  } catch (...) {
    BlockManager->FreeItem(copy);
    throw;
  }
  BlockManager->FreeItem(copy);
}

// ----- State -----

void TMemData::SetCachedUpdates(bool value) {
  if (value == CachedUpdates) return;
  if (!value) CancelUpdates();
  CachedUpdates = value;
  SetFilterItemTypes(static_cast<TItemTypes>(ItemTypeBit(isUnmodified) | ItemTypeBit(isUpdated) |
                                             ItemTypeBit(isAppended)));
}

void TMemData::SetCacheRecBuf(void* newBuf, void* oldBuf) {
  NewCacheRecBuf = newBuf;
  OldCacheRecBuf = oldBuf;
}

TItemStatus TMemData::GetUpdateStatus() {
  return CurrentItem ? ItemStatus(CurrentItem) : isUnmodified;
}

TUpdateRecAction TMemData::GetUpdateResult() {
  return CurrentItem ? ItemUpdateResult(CurrentItem) : urNone;
}

bool TMemData::UpdatesPending() {
  for (TCacheItem* e = FirstCacheItem; e; e = e->Next)
    if (ItemUpdateResult(e->Item) != urApplied) return true;
  return false;
}

bool TMemData::HasModifiedRecords() {
  for (TCacheItem* e = FirstCacheItem; e; e = e->Next) {
    const TItemStatus s = ItemStatus(e->Item);
    if ((s == isUpdated || s == isDeleted) && ItemUpdateResult(e->Item) != urApplied) return true;
  }
  return false;
}

void TMemData::GetOldRecord(void* recBuf) {
  if (Bof || Eof || !CurrentItem) return;
  if (OmitRecord(CurrentItem)) GetNextRecord(recBuf);
  if (!CurrentItem) return;
  PItemHeader rollback = ItemRollback(CurrentItem);
  BlockManager->GetRecord(rollback ? rollback : CurrentItem, recBuf);
}

// ----- Recording changes -----

void TMemData::PrepareCachedUpdate() {
  PItemHeader item = CurrentItem;
  NY_ASSERT(item != nullptr, UnitName);
  const bool plainInsert = ItemStatus(item) == isAppended && ItemUpdateResult(item) != urApplied;
  // Everything that can fail comes before the item changes: an entry without its rollback
  // copy, or a copy without its entry, would be left behind otherwise.
  PItemHeader rollback = nullptr;
  if (!plainInsert && !ItemRollback(item)) rollback = NewCopyItem(item);
  if (ItemStatus(item) == isUnmodified) {
    std::unique_ptr<TCacheItem> entry;
    try {
      entry = std::make_unique<TCacheItem>(item);
    } catch (...) {
      FreeCopyItem(rollback);
      throw;
    }
    AddCacheItem(entry.release());  // the list owns its entries
  }
  if (!plainInsert) {
    SetItemStatus(item, isUpdated);
    if (rollback) SetItemRollback(item, rollback);
  }
  SetItemUpdateResult(item, urNone);
  // Also on a later edit: a BLOB the earlier edits left alone is still shared.
  if (!plainInsert) SplitRollbackBlobs(item);
}

void TMemData::SplitRollbackBlobs(PItemHeader item) {
  PItemHeader rollback = ItemRollback(item);
  if (!HasBlobFields || !rollback) return;
  for (int i = 0; i < FieldDescs->Count(); ++i) {
    TFieldDesc* fd = FieldDescs->Items(i);
    if (!fd || !fd->IsBlob() || fd->HasParent() || fd->FieldDescKind == fdkCalculated) continue;
    void* rollbackSlot = PtrOffset(ItemRecord(rollback), fd->DataOffset);
    TBlob* shared = RecordSlotBlob(PtrOffset(ItemRecord(item), fd->DataOffset));
    if (!shared || RecordSlotBlob(rollbackSlot) != shared || !shared->CanRollback()) continue;
    // The old content goes to a blob of the rollback's own; the record keeps the new one.
    auto old = TRef<TBlob>::Adopt(shared->CreateBlob());  // the rollback slot's reference
    old->EnableCache();
    old->SetData(shared->GetRollback());
    // The rollback slot lets its reference go here; the record keeps its own.
    const auto replaced = TRef<TBlob>::Adopt(shared);
    StoreObjectHandle(rollbackSlot, old.Detach());
    shared->Commit();
  }
}

void TMemData::MarkCachedDelete() {
  PItemHeader item = CurrentItem;
  NY_ASSERT(item != nullptr, UnitName);
  const TItemStatus status = ItemStatus(item);
  if (status == isUnmodified) {
    auto entry = std::make_unique<TCacheItem>(item);
    AddCacheItem(entry.release());
    SetItemStatus(item, isDeleted);
    SetItemUpdateResult(item, urNone);
    return;
  }
  if (status == isAppended && ItemUpdateResult(item) != urApplied) {
    RemoveCacheItem(item);
    DeleteItem(item);
    return;
  }
  PItemHeader prev = ItemPrev(item);
  PItemHeader next = ItemNext(item);
  if (status == isUpdated) RestoreFromRollback(item);
  SetItemStatus(item, isDeleted);
  SetItemUpdateResult(item, urNone);
  SetItemOrder(item, 0);
  // The restore may have moved the item: the position stays between the old neighbours.
  if (next)
    CurrentItem = ItemPrev(next) ? ItemPrev(next) : FirstItem;
  else
    CurrentItem = prev && ItemNext(prev) ? ItemNext(prev) : LastItem;
}

// ----- Applying -----

void TMemData::ApplyUpdates(TUpdateRecKinds kinds) {
  if (!CachedUpdates) return;
  // The owner hands over the two record buffers (SetCacheRecBuf) before it applies anything.
  if (FirstCacheItem) NY_ASSERT(NewCacheRecBuf && OldCacheRecBuf, UnitName);
  // The hook may revert, delete or cancel records, and so remove entries this pass still
  // names: removed entries are kept (with a nil item) until the pass ends.
  struct TApplyPass {
    TMemData* data;
    ~TApplyPass() {
      if (--data->applyDepth_ == 0) data->FreeParkedCacheItems();
    }
  } pass{this};
  ++applyDepth_;
  // An entry removed during the pass still leads, through Next, to the entries that followed it.
  auto listed = [](TCacheItem* e) {
    while (e && !e->Item) e = e->Next;
    return e;
  };
  PItemHeader restore = CurrentItem;
  bool reorder = false;
  std::exception_ptr failure;
  TCacheItem* suspended = nullptr;  // first entry of an open run of suspended entries
  TCacheItem* entry = FirstCacheItem;
  while (entry) {
    if (ItemUpdateResult(entry->Item) == urApplied) {
      entry = listed(entry->Next);
      continue;
    }
    TCacheItem* next = entry->Next;
    PItemHeader item = entry->Item;
    CurrentItem = item;
    Bof = Eof = false;
    TUpdateRecAction action = urFail;
    // Whether the hook left the entry as it found it, so that the apply may go on with it.
    auto untouched = [&](TItemStatus status) {
      return Active && entry->Item && ItemStatus(item) == status;
    };
    // The hook may have changed values (generated keys): they go into the item, which moves to
    // its sorted place when they changed its order.
    auto writeBack = [&] {
      const Int32 c = IndexFieldCount() > 0 ? CompareRecords(NewCacheRecBuf, ItemRecord(item)) : 0;
      BlockManager->PutRecord(item, NewCacheRecBuf);
      if (c != 0) {
        MoveSortedItem(c);
        reorder = true;
      }
    };
    try {
      const TItemStatus status = ItemStatus(item);
      NY_ASSERT(status != isUnmodified, UnitName);
      if (status == isUpdated && (kinds & 1)) {
        BlockManager->GetRecord(item, NewCacheRecBuf);
        BlockManager->GetRecord(ItemRollback(item), OldCacheRecBuf);
        DoApplyRecord(ukUpdate, action, !LaterEntryHasStatus(entry, isUpdated));
        if (action != urSkip && untouched(isUpdated)) writeBack();
      } else if (status == isAppended && (kinds & 2)) {
        BlockManager->GetRecord(item, NewCacheRecBuf);
        BlockManager->GetRecord(item, OldCacheRecBuf);
        DoApplyRecord(ukInsert, action, !LaterEntryHasStatus(entry, isAppended));
        if (untouched(isAppended)) writeBack();
      } else if (status == isDeleted && (kinds & 4)) {
        BlockManager->GetRecord(item, NewCacheRecBuf);
        BlockManager->GetRecord(item, OldCacheRecBuf);
        DoApplyRecord(ukDelete, action, !LaterEntryHasStatus(entry, isDeleted));
      }
    } catch (...) {
      failure = std::current_exception();
      restore = item;
    }
    // Closing the container inside the hook took the whole list: nothing is left to walk.
    if (!Active) break;
    if (!entry->Item) {
      if (failure) break;
      entry = listed(next);
      continue;
    }
    if (action != urSuspended && suspended) {
      for (TCacheItem* e = suspended; e && e != entry; e = e->Next)
        if (e->Item) SetItemUpdateResult(e->Item, action);
    }
    SetItemUpdateResult(item, action);
    // Only an update the database took moves its rollback on: a retried, failed or still
    // suspended one is handed over again later with the values it had before.
    if (action == urApplied) {
      try {
        if (suspended)
          for (TCacheItem* e = suspended; e && e != entry; e = e->Next) SettleAppliedUpdate(e);
        if (!failure) SettleAppliedUpdate(entry);
      } catch (...) {
        if (!failure) {
          failure = std::current_exception();
          restore = item;
        }
      }
    }
    if (failure) break;
    if (action == urRetry) {
      if (suspended) entry = listed(suspended);
      suspended = nullptr;
      continue;
    }
    if (action == urSuspended) {
      if (!suspended) suspended = entry;
    } else {
      suspended = nullptr;
    }
    entry = listed(next);
  }
  if (!failure) {
    try {
      DoUpdatesApplied();
    } catch (...) {
      failure = std::current_exception();
    }
  }
  if (!restore || IsLiveItem(restore)) {
    CurrentItem = restore;
    if (restore) Bof = Eof = false;
  }
  if (failure) std::rethrow_exception(failure);
  if (reorder) ReorderItems(nullptr, roFull);
  DoAfterApplyUpdates();
}

void TMemData::SettleAppliedUpdate(TCacheItem* entry) {
  PItemHeader item = entry->Item;
  if (!item || ItemStatus(item) != isUpdated) return;
  PItemHeader rollback = ItemRollback(item);
  if (!rollback) return;
  if (!entry->SavedItem) entry->SavedItem = NewCopyItem(rollback);
  // Later edits compare with the applied values.
  FreeComplexFields(ItemRecord(rollback), true);
  BlockManager->CopyRecord(item, rollback);
  AddRefComplexFields(ItemRecord(rollback), false);
}

void TMemData::FreeParkedCacheItems() {
  while (TCacheItem* e = parkedCacheItems_) {
    parkedCacheItems_ = e->NextParked;
    delete e;
  }
}

void TMemData::CommitUpdates() {
  if (UpdatesPending()) ApplyUpdates(7);
  TCacheItem* prev = nullptr;
  for (TCacheItem* e = FirstCacheItem; e;) {
    TCacheItem* next = e->Next;
    PItemHeader item = e->Item;
    if (ItemUpdateResult(item) != urApplied) {
      prev = e;
      e = next;
      continue;
    }
    if (prev)
      prev->Next = next;
    else
      FirstCacheItem = next;
    PItemHeader rollback = ItemRollback(item);
    SetItemRollback(item, nullptr);
    if (ItemStatus(item) == isDeleted) {
      DeleteItem(item);
    } else {
      SetItemStatus(item, isUnmodified);
      SetItemUpdateResult(item, urNone);
    }
    FreeCopyItem(rollback);
    FreeCacheItem(e);
    e = next;
  }
  LastCacheItem = prev;
}

void TMemData::RestoreUpdates() {
  if (!CachedUpdates) return;
  for (TCacheItem* e = FirstCacheItem; e; e = e->Next) {
    if (PItemHeader saved = e->SavedItem) {
      e->SavedItem = nullptr;
      if (PItemHeader rollback = ItemRollback(e->Item)) {
        FreeComplexFields(ItemRecord(rollback), true);
        BlockManager->CopyRecord(saved, rollback);  // the saved references pass over
        BlockManager->FreeItem(saved);
      } else {
        FreeCopyItem(saved);
      }
    }
    SetItemUpdateResult(e->Item, urNone);
  }
}

// ----- Reverting -----

void TMemData::CancelUpdates() {
  if (!FirstCacheItem) return;
  DoBeforeCancelUpdates();
  while (TCacheItem* e = FirstCacheItem) {
    FirstCacheItem = e->Next;
    if (!FirstCacheItem) LastCacheItem = nullptr;
    PItemHeader item = e->Item;
    FreeCacheItem(e);
    RevertItem(item);
  }
  LastCacheItem = nullptr;
  ReorderItems(nullptr, roFull);
}

void TMemData::RevertRecord() {
  if (!CurrentItem) return;
  PItemHeader item = CurrentItem;
  TCacheItem* prev = nullptr;
  for (TCacheItem* e = FirstCacheItem; e; prev = e, e = e->Next) {
    if (e->Item != item) continue;
    if (prev)
      prev->Next = e->Next;
    else
      FirstCacheItem = e->Next;
    if (LastCacheItem == e) LastCacheItem = prev;
    FreeCacheItem(e);
    RevertItem(item);
    return;
  }
}

void TMemData::RevertItem(PItemHeader item) {
  switch (ItemStatus(item)) {
    case isUnmodified:
      SetItemUpdateResult(item, urNone);
      SetItemFilterState(item, fsNotChecked);
      break;
    case isUpdated:
      RestoreFromRollback(item);
      SetItemStatus(item, isUnmodified);
      SetItemUpdateResult(item, urNone);
      SetItemFilterState(item, fsNotChecked);
      break;
    case isAppended:
      DeleteItem(item);
      --RecordCount;
      break;
    case isDeleted:
      SetItemStatus(item, isUnmodified);
      SetItemUpdateResult(item, urNone);
      SetItemFilterState(item, fsNotChecked);
      ++RecordCount;
      break;
  }
  DoAfterRevertItem();
}

void TMemData::HandOverRollbackBlobs(PItemHeader item, PItemHeader rollback) {
  if (!HasBlobFields) return;
  for (int i = 0; i < FieldDescs->Count(); ++i) {
    TFieldDesc* fd = FieldDescs->Items(i);
    if (!fd || !fd->IsBlob() || fd->HasParent() || fd->FieldDescKind == fdkCalculated) continue;
    void* rollbackSlot = PtrOffset(ItemRecord(rollback), fd->DataOffset);
    TBlob* own = RecordSlotBlob(PtrOffset(ItemRecord(item), fd->DataOffset));
    TBlob* old = RecordSlotBlob(rollbackSlot);
    // Without a blob on either side there is no object to keep: the plain copy decides.
    if (!own || !old || own == old) continue;
    // The record's blob stays the object readers hold and shows the old content.
    own->SetData(old->GetData());
    const auto replaced = TRef<TBlob>::Adopt(old);  // the reference the rollback slot held
    StoreObjectHandle(rollbackSlot, TRef<TBlob>::Share(own).Detach());
  }
}

void TMemData::RestoreFromRollback(PItemHeader item) {
  PItemHeader rollback = ItemRollback(item);
  if (!rollback) return;
  HandOverRollbackBlobs(item, rollback);
  const Int32 c =
      IndexFieldCount() > 0 ? CompareRecords(ItemRecord(rollback), ItemRecord(item)) : 0;
  FreeComplexFields(ItemRecord(item), true);
  BlockManager->CopyRecord(rollback, item);  // the rollback's references pass over
  SetItemRollback(item, nullptr);
  BlockManager->FreeItem(rollback);
  if (c != 0) {
    PItemHeader current = CurrentItem;
    CurrentItem = item;
    MoveSortedItem(c);
    CurrentItem = current;
  }
}
