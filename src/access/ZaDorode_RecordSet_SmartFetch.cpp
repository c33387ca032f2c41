// TNyRecordSet: smart fetch. The opening reads the key columns (and prefetched ones) of every
// row; the other columns of a record are loaded, together with its unloaded neighbours, by a
// statement that selects those rows by their keys, the first time a deferred field of it is
// read. The mode is off (sfNone) unless an owner sets the state and the SQL generator.

#include <algorithm>
#include <cstring>
#include <vector>

#include "access/MqConsts.h"
#include "access/MqSQLGenerator.h"
#include "access/ZaDorode_Command.h"
#include "access/ZaDorode_RecordSet.h"
#include "rtl/SysUtils.h"

// Runs one query as three statements on the same command: one for the column layout, one for the
// keys, and one repeated for ranges of rows. SmartFetchState says which is current;
// SetSmartFetchSQL writes its text, then CheckFieldDescs matches its columns to FieldDescs.
// SmartFetchOpen goes through the first two and leaves sfDataByKey set, after which
// GetFieldValueRef leads through CheckFetched to LoadByKey. A record carries a fetched status, a
// reference slot and a pointer to its item, which tie copies in record buffers to the stored
// record. SmartFetchClose puts the saved text back.
NY_CLASS_IMPL(ESmartFetchError, Exception)

namespace {

constexpr const char* Unit = "ZaDorode";

// The record layout comes from the metadata statement, so a column of a later statement must agree
// in type, length and scale before its values may go into the same place.
bool SameColumn(const TNyFieldDesc* Column, const TNyFieldDesc* Field, bool ExactNames) {
  return Column->DBType == Field->DBType && Column->DBLength == Field->DBLength &&
         Column->DBScale == Field->DBScale && Column->DataType() == Field->DataType() &&
         (ExactNames ? Column->ActualName == Field->ActualName
                     : SameText(Column->ActualName, Field->ActualName));
}

[[noreturn]] void RaiseMismatch() {
  throw ESmartFetchError(SSmartFetchFieldsMismatch);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Statements

void TNyRecordSet::SetSQLUnchecked(std::string_view SQL) {
  // The flag itself: switching the check on again through the property would reparse the
  // text and lose a statement written straight into the final SQL.
  const bool check = Command->ParamCheck;
  Command->ParamCheck = false;
  try {
    Command->SetSQL(SQL);
  } catch (...) {
    Command->ParamCheck = check;
    throw;
  }
  Command->ParamCheck = check;
}

// Takes out just the parameters listed in AddedParams; the ones that belong to the saved text
// stay.
void TNyRecordSet::RemoveAddedParams() {
  TSmartFetchInfo* info = smartFetchInfo_.get();
  if (!info) return;
  TParamDescs* params = Command->GetParams();
  TMqParamsInfo* infos = Command->GetParamsInfo();
  for (TParamDesc* p : info->AddedParams) {
    // The infos that point to the parameter go before the parameter itself is freed. Counting down
    // keeps Delete from shifting entries not yet visited.
    for (int i = infos->Count(); i-- > 0;)
      if (infos->GetItem(i)->Param == p) infos->Delete(i);
    params->Remove(p);  // the list frees it
  }
  info->AddedParams.clear();
  info->SQLGenerated = false;
}

// FirstItem and Count matter for sfDataByKey alone; the other states are called with nullptr and
// 0.
void TNyRecordSet::SetSmartFetchSQL(PItemHeader FirstItem, Int32 Count) {
  NY_ASSERT(SQLGenerator != nullptr, Unit);
  NY_ASSERT(Command, Unit);
  // The clone is made once and kept, since it holds what PrepareSmartFetchDataByKey works out for
  // later ranges. The assertion on its class is what the static_cast below relies on.
  if (!smartFetchInfo_) {
    std::unique_ptr<TSQLGenerator> clone = SQLGenerator->Clone();
    NY_ASSERT(Is<TMqSQLGenerator>(clone.get()), Unit);
    smartFetchInfo_ = std::make_unique<TSmartFetchInfo>(std::move(clone));
  }
  TSmartFetchInfo* info = smartFetchInfo_.get();
  auto* generator = static_cast<TMqSQLGenerator*>(info->Generator.get());
  switch (SmartFetchState) {
    case sfMetaInfo:
      SetSQLUnchecked(generator->GenerateMetaInfoSQL());
      break;
    case sfKeyOnly: {
      // A text from the handler wins; an empty one falls back to the generator.
      AnsiString sql = OnGetKeyOnlySQL ? OnGetKeyOnlySQL() : AnsiString();
      if (sql.empty()) {
        TNyFieldDescArray prefetched;
        ParseFieldNames(PrefetchedFields, prefetched, true);
        sql = generator->GenerateSmartFetchKeyOnlySQL(prefetched);
      }
      SetSQLUnchecked(sql);
      break;
    }
    case sfDataByKey:
      // DataByKeyPrepared is set by CheckFieldDescs after the statement has run and its columns
      // have matched, so a load that fails earlier goes through this whole preparation again.
      if (!DataByKeyPrepared) {
        GetKeyFieldDescs(info->KeyFieldDescs, false);
        if (info->KeyFieldDescs.empty()) throw ESmartFetchError(SKeyFieldsNotFound);
        RemoveAddedParams();
        // Setting the saved text again makes the command's parameter infos describe that text, not
        // the key statement; they are copied next as the base for the generated one.
        SetSQLUnchecked(SavedSQL);
        info->ParamsInfo->Clear();
        for (int i = 0; i < Command->GetParamsInfo()->Count(); ++i)
          info->ParamsInfo->Add()->Assign(Command->GetParamsInfo()->GetItem(i));
        generator->PrepareSmartFetchDataByKey(Command->GetFinalSQL(), info);
      } else if (info->SQLGenerated) {
        // The parameters of the previous range must go before the generator adds those of the new
        // one.
        RemoveAddedParams();
      }
      if (!FirstItem || Count <= 0) throw ESmartFetchError(SNoDataToFetch);
      Command->FinalSQL = generator->GenerateSmartFetchDataByKeySQL(info, Command->GetParamsInfo(),
                                                                    FirstItem, Count);
      info->SQLGenerated = true;
      break;
    default:
      throw Exception(
          Format(SInternalErrorInvalidValue,
                 {"TNyRecordSet.SetSmartFetchSQL", "FSmartFetchState", IntToStr(SmartFetchState)}));
  }
  if (Command->GetFinalSQL().empty()) throw ESmartFetchError(SOnlySelectAllowed);
}

// ---------------------------------------------------------------------------------------------
// Field descriptors

void TNyRecordSet::DescribeIntoMetaFieldDescs() {
  MetaFieldDescs->Clear();
  // The provider describes into FieldDescs: the meta list stands in for the time.
  std::swap(FieldDescs, MetaFieldDescs);
  // FieldDescs holds the layout of the stored records, so the lists are swapped back on failure as
  // well as on success.
  try {
    InternalInitFieldDescs();
  } catch (...) {
    std::swap(FieldDescs, MetaFieldDescs);
    throw;
  }
  std::swap(FieldDescs, MetaFieldDescs);
}

// Matches by name, because the key statement returns a subset of the columns. With fields ID, NAME
// and NOTE and a key result of ID, ID gets InKeyResult and its column number, while NAME and NOTE
// stay at -1 and are left for the load by key.
void TNyRecordSet::CheckKeyOnlyFieldDescs(TFieldDescs* KeyDescs, TFieldDescs* Descs) {
  if (KeyDescs->Count() == 0) throw ESmartFetchError(SKeyFieldsNotFound);
  for (int i = 0; i < Descs->Count(); ++i) {
    auto* fd = static_cast<TNyFieldDesc*>(Descs->Items(i));
    fd->InKeyResult = false;
    fd->IsPrefetched = false;
    if (fd->FieldDescKind != fdkCalculated) fd->ActualFieldNo = -1;
  }
  for (int i = 0; i < KeyDescs->Count(); ++i) {
    auto* column = static_cast<TNyFieldDesc*>(KeyDescs->Items(i));
    auto* fd = static_cast<TNyFieldDesc*>(Descs->FindField(column->Name));
    if (!fd) throw ESmartFetchError(SKeyFieldsNotFound);
    if (!SameColumn(column, fd, UseExactNames())) RaiseMismatch();
    fd->InKeyResult = true;
    // With any prefetched names given, the flag goes to the key columns of this result too;
    // CheckFetched and ReleaseRecordValues treat both flags alike.
    fd->IsPrefetched = !PrefetchedFields.empty();
    fd->ActualFieldNo = column->ActualFieldNo;
  }
}

// Matches by position, unlike the key check: column i must fit descriptor i. With 3 columns and 5
// descriptors, the last two may not be of kind fdkData.
void TNyRecordSet::CheckDataByKeyFieldDescs(TFieldDescs* DataDescs, TFieldDescs* Descs) {
  if (Descs->Count() < DataDescs->Count()) RaiseMismatch();
  for (int i = 0; i < DataDescs->Count(); ++i) {
    auto* column = static_cast<TNyFieldDesc*>(DataDescs->Items(i));
    auto* fd = static_cast<TNyFieldDesc*>(Descs->Items(i));
    if (!SameColumn(column, fd, UseExactNames())) RaiseMismatch();
    // Replaces the -1 left by the key check, so that the fetch now finds the deferred columns.
    fd->ActualFieldNo = column->ActualFieldNo;
  }
  for (int i = DataDescs->Count(); i < Descs->Count(); ++i)
    if (Descs->Items(i)->FieldDescKind == fdkData) RaiseMismatch();
}

void TNyRecordSet::CheckFieldDescs() {
  switch (SmartFetchState) {
    case sfNone:
      DoInitRecordLayout();
      break;
    case sfMetaInfo:
      // A new layout makes the prepared statement by key stale.
      DataByKeyPrepared = false;
      DoInitRecordLayout();
      if (OnAfterMetaInfo)
        OnAfterMetaInfo();
      else
        AnalyzeColumnOrigins(false);
      break;
    case sfKeyOnly:
      DescribeIntoMetaFieldDescs();
      try {
        CheckKeyOnlyFieldDescs(MetaFieldDescs, FieldDescs);
      } catch (...) {
        MetaFieldDescs->Clear();
        throw;
      }
      MetaFieldDescs->Clear();
      break;
    case sfDataByKey:
      // Later ranges differ in the rows they select, not in their columns, so one successful check
      // is enough.
      if (DataByKeyPrepared) break;
      DescribeIntoMetaFieldDescs();
      try {
        CheckDataByKeyFieldDescs(MetaFieldDescs, FieldDescs);
      } catch (...) {
        MetaFieldDescs->Clear();
        throw;
      }
      MetaFieldDescs->Clear();
      DataByKeyPrepared = true;
      break;
    default:
      throw Exception(
          Format(SInternalErrorInvalidValue,
                 {"TNyRecordSet.CheckFieldDescs", "FSmartFetchState", IntToStr(SmartFetchState)}));
  }
}

// ---------------------------------------------------------------------------------------------
// Opening and closing

void TNyRecordSet::InitSmartFetchItems(PBlockHeader Block, Int32 Count) {
  for (Int32 i = 0; i < Count; ++i) {
    PItemHeader item = BlockManager->BlockItem(Block, i);
    void* rec = ItemRecord(item);
    *PtrOffset(rec, FetchedStatusOffset) = fsNotFetched;
    // -1 means that no record buffer shares the values through a slot.
    Store<Int32>(PtrOffset(rec, RefSlotOffset), -1);
    Store<PItemHeader>(PtrOffset(rec, ItemRefOffset), item);
  }
}

void TNyRecordSet::SmartFetchOpen() {
  NY_ASSERT(!Prepared, Unit);
  // Besides the text to restore, a filled SavedSQL tells SmartFetchClose that there is something
  // to undo.
  SavedSQL = Command->GetSQL();
  SavedParamCount = Command->GetParams()->Count();
  try {
    SmartFetchState = sfMetaInfo;
    SetSmartFetchSQL(nullptr, 0);
    CheckFieldDescs();

    SmartFetchState = sfKeyOnly;
    SetSmartFetchSQL(nullptr, 0);
    FetchCanceled = false;
    AllFetched = false;
    PrepareOpen();
    Eof = false;
    ExecFetch(false);
    // Set last: until then CheckFetched returns at once, so reading a field during the opening
    // starts no load.
    SmartFetchState = sfDataByKey;
  } catch (...) {
    try {
      // The cursor is made inactive before the statement under it is replaced.
      if (Command->GetCursorState() >= csExecuted) Command->SetCursorState(csInactive);
      RemoveAddedParams();
      SetSQLUnchecked(SavedSQL);
    } catch (...) {
      // The opening's failure is the one to report.
    }
    // SmartFetchClose now has nothing to do, and the state goes back to sfMetaInfo, not sfNone, so
    // the mode stays on for another opening.
    SavedSQL.clear();
    SmartFetchState = sfMetaInfo;
    throw;
  }
}

void TNyRecordSet::SmartFetchClose() {
  if (SmartFetchState == sfNone || SavedSQL.empty()) return;
  SmartFetchState = sfMetaInfo;
  // Moved out and cleared before the restoring calls, so a second close does nothing even if one
  // of them throws.
  const AnsiString saved = std::move(SavedSQL);
  SavedSQL.clear();
  DataByKeyPrepared = false;
  RemoveAddedParams();
  SetSQLUnchecked(saved);
}

// ---------------------------------------------------------------------------------------------
// Loading on access

void* TNyRecordSet::GetFieldValueRef(void* RecBuf, TFieldDesc* Field) {
  // The check comes first because a load may overwrite all of RecBuf; a pointer read earlier could
  // be the old one.
  if (!Fetching) CheckFetched(RecBuf, Field);
  return Load<void*>(PtrOffset(RecBuf, Field->DataOffset));
}

// RecBuf is either the item's own record or a copy of it. A null Field asks for the whole record.
void TNyRecordSet::CheckFetched(void* RecBuf, TFieldDesc* Field) {
  // LoadingByKey stops a field read made during a load, for example by a handler, from starting
  // another one.
  if (SmartFetchState != sfDataByKey || LoadingByKey || !RecBuf) return;
  if (Field) {
    auto* fd = dynamic_cast<TNyFieldDesc*>(Field);
    if (!fd || fd->FieldDescKind != fdkData || fd->InKeyResult || fd->IsPrefetched) return;
  }
  if (*PtrOffset(RecBuf, FetchedStatusOffset) != fsNotFetched) return;
  PItemHeader item = Load<PItemHeader>(PtrOffset(RecBuf, ItemRefOffset));
  if (!item) return;

  auto notFetched = [this](PItemHeader i) {
    return *PtrOffset(ItemRecord(i), FetchedStatusOffset) == fsNotFetched;
  };
  // The range grows forward first, then backward with the room left, and stops at a neighbour
  // already loaded. With 25 rows per block and 9 unloaded items after this one, count reaches 10,
  // and up to 15 items before it can join.
  const Int32 rows = GetFetchBlockRows();
  PItemHeader first = item;
  Int32 count = 1;
  for (PItemHeader next = ItemNext(item); next && count < rows && notFetched(next);
       next = ItemNext(next))
    ++count;
  for (PItemHeader prev = ItemPrev(first); prev && count < rows && notFetched(prev);
       prev = ItemPrev(prev)) {
    first = prev;
    ++count;
  }

  // Worked out before the load, which may delete the item.
  const bool ownRecord = RecBuf == ItemRecord(item);
  ReleaseWalkRange();
  std::vector<PItemHeader> vanished;
  LoadByKey(first, count, vanished);
  if (std::find(vanished.begin(), vanished.end(), item) == vanished.end()) {
    // A copy of the record (a record buffer) gets the loaded values; the store keeps them.
    if (!ownRecord) std::memcpy(RecBuf, ItemRecord(item), size_t(RecordSize));
    return;
  }
  // The row vanished from the database and its item is gone: a copy keeps what it had and is
  // not loaded again (the item's own record was freed with the item).
  if (!ownRecord) {
    *PtrOffset(RecBuf, FetchedStatusOffset) = fsFetched;
    Store<PItemHeader>(PtrOffset(RecBuf, ItemRefOffset), nullptr);
  }
  if (!PrefetchedFields.empty() || !FirstItem) throw ESmartFetchError(SRecordNotFound);
}

// On return the items in Vanished have been deleted: the pointers serve for comparison, not for
// access.
void TNyRecordSet::LoadByKey(PItemHeader First, Int32 Count, std::vector<PItemHeader>& Vanished) {
  std::vector<PItemHeader> range;
  for (PItemHeader i = First; i && static_cast<Int32>(range.size()) < Count; i = ItemNext(i))
    range.push_back(i);
  std::vector<PItemHeader>& vanished = Vanished;
  vanished.clear();
  PBlockHeader block = nullptr;
  Int32 rowCount = 0;
  LoadingByKey = true;
  // Runs on both ways out. FreeBlockValues frees what the fetched rows still own; rows taken over
  // by an item have had their pointers cleared by then.
  auto finish = [&] {
    Fetching = false;
    if (block) {
      try {
        FreeBlockValues(block);
      } catch (...) {
        // The block goes back in any case; the load itself reports its own failure.
      }
      BlockManager->FreeBlock(block, true);
      block = nullptr;
    }
    LoadingByKey = false;
  };
  try {
    if (OnStartLoadByKey) OnStartLoadByKey();
    // The order matters: the previous cursor is closed before the text changes, and the columns
    // are checked before the fetch, which needs their new numbers.
    CloseCommand();
    SetSmartFetchSQL(First, Count);
    ExecCommand(1, 0);
    CheckFieldDescs();
    BlockManager->AllocBlock(block, static_cast<Word>(range.size()), true);
    InitFetchBlock(block);
    Fetching = true;
    InternalFetch(block, false, rowCount);
    Fetching = false;
    NY_ASSERT(rowCount >= 0 && rowCount <= BlockItemCount(block), Unit);

    // Each unloaded item takes the first unused row with equal keys.
    std::vector<bool> used(size_t(rowCount), false);
    const TNyFieldDescArray& keys = smartFetchInfo_->KeyFieldDescs;
    // Rows may come back in any order. For items with keys 7, 8, 9 and rows 9, 7, item 7 takes row
    // 1, item 8 has vanished and item 9 takes row 0. Two items with equal keys take two different
    // rows.
    for (PItemHeader item : range) {
      void* rec = ItemRecord(item);
      if (*PtrOffset(rec, FetchedStatusOffset) != fsNotFetched) continue;
      Int32 match = -1;
      for (Int32 r = 0; r < rowCount && match < 0; ++r) {
        if (used[size_t(r)]) continue;
        void* row = ItemRecord(BlockManager->BlockItem(block, r));
        bool equal = true;
        for (TNyFieldDesc* fd : keys)
          if (CompareFields(rec, row, fd, 0) != 0) {
            equal = false;
            break;
          }
        if (equal) match = r;
      }
      if (match < 0) {
        vanished.push_back(item);
        continue;
      }
      used[size_t(match)] = true;
      void* row = ItemRecord(BlockManager->BlockItem(block, match));
      // Frees what the record holds before its pointers are overwritten.
      FreeComplexFields(rec, true);
      std::memcpy(rec, row, size_t(RecordSize));
      // The values now belong to the item's record.
      for (int f = 0; f < FieldDescs->Count(); ++f) {
        TFieldDesc* fd = FieldDescs->Items(f);
        if (fd && fd->IsComplex() && !fd->HasParent() && fd->FieldDescKind != fdkCalculated)
          Store<void*>(PtrOffset(row, fd->DataOffset), nullptr);
      }
      *PtrOffset(rec, FetchedStatusOffset) = fsFetched;
      Store<Int32>(PtrOffset(rec, RefSlotOffset), -1);
      // The record must name its own item, not one of the temporary block, which finish frees.
      Store<PItemHeader>(PtrOffset(rec, ItemRefOffset), item);
      SetItemStatus(item, isUnmodified);
    }
  } catch (...) {
    // The flags are reset and the block is freed before the handler runs.
    finish();
    try {
      if (OnEndLoadByKey) OnEndLoadByKey();
    } catch (...) {
      // The load's failure is raised next; the handler's must not replace it.
    }
    throw;
  }
  finish();
  if (OnEndLoadByKey) OnEndLoadByKey();
  // The next ReleaseWalkRange starts here. If this item has vanished, DeleteItem moves the pointer
  // on.
  walkItem_ = range.front();

  if (vanished.empty()) return;
  for (PItemHeader item : vanished) {
    // Visibility and neighbour are read while the item still exists; RecordCount counts just the
    // items that the filter shows.
    const bool shown = !OmitRecord(item);
    PItemHeader neighbour = ItemNext(item) ? ItemNext(item) : ItemPrev(item);
    // The record no longer names its item: a copy of it is told apart from a loaded one.
    Store<PItemHeader>(PtrOffset(ItemRecord(item), ItemRefOffset), nullptr);
    DeleteItem(item);
    if (shown) --RecordCount;
    ReorderItems(neighbour, roDelete);
  }
  DoSyncWithSource();
}

// ---------------------------------------------------------------------------------------------
// Reference slots and the live block

Int32 TNyRecordSet::TakeRefSlot() {
  // A slot is two bytes: slot i has its used mark at 2i and its count at 2i + 1.
  const Int32 slots = static_cast<Int32>(refSlots_.size() / 2);
  for (Int32 i = refSlotHint_; i < slots; ++i) {
    if (refSlots_[size_t(i) * 2] == 0) {
      refSlots_[size_t(i) * 2] = 1;
      refSlotHint_ = i + 1;
      return i;
    }
  }
  // Slots below the hint are all used: the array grows by 64 slots.
  refSlots_.resize(refSlots_.size() + 64 * 2, 0);
  // With 64 slots all used, the array grows from 128 to 256 bytes, slot 64 is returned and the
  // hint becomes 65.
  refSlots_[size_t(slots) * 2] = 1;
  refSlotHint_ = slots + 1;
  return slots;
}

void TNyRecordSet::FreeRefSlot(Int32 Slot) {
  NY_ASSERT(Slot >= 0 && size_t(Slot) * 2 + 1 < refSlots_.size(), Unit);
  refSlots_[size_t(Slot) * 2] = 0;
  refSlots_[size_t(Slot) * 2 + 1] = 0;
  // Keeps the rule that slots below the hint are used: with the hint at 5, freeing slot 2 moves it
  // to 2.
  refSlotHint_ = std::min(refSlotHint_, Slot);
}

// Returns the raw count, which starts at 101 for the first holder: 103 means three holders, 0
// none.
Int32 TNyRecordSet::RecordRefCount(const void* RecBuf) const {
  if (SmartFetchState == sfNone) return 0;
  const Int32 slot = Load<Int32>(PtrOffset(RecBuf, RefSlotOffset));
  if (slot < 0 || size_t(slot) * 2 + 1 >= refSlots_.size()) return 0;
  return refSlots_[size_t(slot) * 2 + 1];
}

// With sfDataByKey the first holder alone adds references to the complex fields; later ones just
// raise the slot's count.
void TNyRecordSet::AddRefRecord(void* RecBuf) {
  if (SmartFetchState != sfDataByKey) {
    AddRefComplexFields(RecBuf, false);
    return;
  }
  const Int32 slot = Load<Int32>(PtrOffset(RecBuf, RefSlotOffset));
  if (slot >= 0) {
    Byte& count = refSlots_.at(size_t(slot) * 2 + 1);
    // The count is one byte, from 101 to 255, which allows 155 holders.
    NY_ASSERT(count >= 101 && count < 255, Unit);
    ++count;
    return;
  }
  // The slot is taken first, so if the array cannot grow, no references have been added yet.
  const Int32 taken = TakeRefSlot();
  try {
    AddRefComplexFields(RecBuf, false);
  } catch (...) {
    FreeRefSlot(taken);
    throw;
  }
  refSlots_[size_t(taken) * 2 + 1] = 101;
  Store<Int32>(PtrOffset(RecBuf, RefSlotOffset), taken);
}

void TNyRecordSet::FreeRecord(void* RecBuf) {
  if (SmartFetchState != sfDataByKey) {
    FreeComplexFields(RecBuf, true);
    return;
  }
  const Int32 slot = Load<Int32>(PtrOffset(RecBuf, RefSlotOffset));
  PItemHeader item = Load<PItemHeader>(PtrOffset(RecBuf, ItemRefOffset));
  NY_ASSERT(item != nullptr, Unit);
  NY_ASSERT(slot >= 0 && size_t(slot) * 2 + 1 < refSlots_.size(), Unit);
  Byte& count = refSlots_[size_t(slot) * 2 + 1];
  NY_ASSERT(count >= 101, Unit);
  if (count > 101) {
    --count;
    return;
  }
  void* itemRec = ItemRecord(item);
  // Tested before the slot is freed and RecBuf's number is reset, since both would spoil the
  // comparison.
  const bool shares = itemRec != RecBuf && Load<Int32>(PtrOffset(itemRec, RefSlotOffset)) == slot;
  FreeComplexFields(RecBuf, true);
  FreeRefSlot(slot);
  Store<Int32>(PtrOffset(RecBuf, RefSlotOffset), -1);
  if (shares) {
    // The freed slot can be handed out again, so the item's record must not go on naming it.
    Store<Int32>(PtrOffset(itemRec, RefSlotOffset), -1);
    // Released by the live block while this buffer still held it: now it goes.
    if (*PtrOffset(itemRec, FetchedStatusOffset) == fsFree) ReleaseRecordValues(itemRec);
  }
}

// Key and prefetched values stay: the keys are needed to load the record again, which the status
// set at the end allows.
void TNyRecordSet::ReleaseRecordValues(void* Record) {
  for (int i = 0; i < FieldDescs->Count(); ++i) {
    auto* fd = dynamic_cast<TNyFieldDesc*>(FieldDescs->Items(i));
    if (!fd || fd->FieldDescKind != fdkData || fd->HasParent() || fd->InKeyResult ||
        fd->IsPrefetched)
      continue;
    if (fd->IsComplex()) {
      FreeComplexField(Record, fd);
      // Cleared so that a later release does not free the same value again.
      Store<void*>(PtrOffset(Record, fd->DataOffset), nullptr);
    }
    TMemData::SetNull(fd, Record, true);
  }
  *PtrOffset(Record, FetchedStatusOffset) = fsNotFetched;
}

void TNyRecordSet::ReleaseWalkRange() {
  PItemHeader item = walkItem_;
  // Cleared at once, so a range is released one time only.
  walkItem_ = nullptr;
  if (!LiveBlock || !item) return;
  const Int32 rows = GetFetchBlockRows();
  // Counts loaded records and passes over the others, so the walk may go beyond one block's length
  // of items.
  for (Int32 n = 0; item && n < rows; item = ItemNext(item)) {
    void* rec = ItemRecord(item);
    if (*PtrOffset(rec, FetchedStatusOffset) != fsFetched) continue;
    ++n;
    // A record without a slot is emptied now. One with a slot is marked fsFree, and FreeRecord
    // empties it when the last buffer lets go.
    if (Load<Int32>(PtrOffset(rec, RefSlotOffset)) < 0)
      ReleaseRecordValues(rec);
    else
      *PtrOffset(rec, FetchedStatusOffset) = fsFree;  // a record buffer still shares it
  }
}

void TNyRecordSet::DeleteItem(PItemHeader Item) {
  // Moved on while the item can still give its successor.
  if (Item && Item == walkItem_) walkItem_ = ItemNext(Item);
  TMemData::DeleteItem(Item);
}

void TNyRecordSet::InitData() {
  // Items and slot numbers from before mean nothing to the new data.
  walkItem_ = nullptr;
  refSlots_.clear();
  refSlotHint_ = 0;
  TMemData::InitData();
}
