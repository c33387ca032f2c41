// TNyFieldDesc, and TNyRecordSet's life cycle: construction, the property table, the record
// layout, prepare, open, close and reopen.

#include "access/ZaDorode_RecordSet.h"

#include <algorithm>
#include <cstring>

#include "access/MqConsts.h"
#include "access/MqSQLGenerator.h"
#include "access/NyProps.h"
#include "access/ZaDorode_Command.h"
#include "access/ZaDorode_Connection.h"
#include "core/CLRClasses_Builders.h"
#include "rtl/SysUtils.h"

// Drives a record set through its life over the command it owns: settings arrive through SetProp,
// Prepare readies the command and lays out records for one that returns rows, opening executes and
// fetches, closing drops the fetch state. Tables info is held by a shared pointer that clones also
// hold, and the raw TablesInfo pointer has to follow it at every change. InitRecordSize fixes the
// offsets that InitRecord and the changed-flag methods use, so the layout must stand before a
// record is touched. The field descriptor part copies mapping data, adjusts read-only flags and
// caches quoted names.
NY_FIELDDESC_CLASS_IMPL(TNyFieldDesc, TFieldDesc)
NY_CLASS_IMPL(TNyRecordSet, TMemData)

namespace {

constexpr const char* Unit = "ZaDorode";

}  // namespace

// ---------------------------------------------------------------------------------------------
// TNyFieldDesc

Word TNyFieldDesc::GetLength() const {
  return Converter ? static_cast<Word>(MappedLength) : Length;
}

Word TNyFieldDesc::GetDataType() const {
  return Converter ? Converter->DestDataType : DataType();
}

void TNyFieldDesc::Assign(const TFieldDesc& source) {
  // The check stands before the static_cast below, which is valid only for a TNyFieldDesc.
  NY_ASSERT(Is<TNyFieldDesc>(&source), Unit);
  TFieldDesc::Assign(source);
  const auto& s = static_cast<const TNyFieldDesc&>(source);
  DBType = s.DBType;
  DBLength = s.DBLength;
  DBScale = s.DBScale;
  MapRule = s.MapRule;
  MapFormat = s.MapFormat;
  MapIgnoreErrors = s.MapIgnoreErrors;
  MapDataType = s.MapDataType;
  MapFieldLength = s.MapFieldLength;
  // Without a converter GetLength answers the plain Length, so a source with Length 20 and
  // MappedLength -1 gives the copy a MappedLength of 20. With one, the source's MappedLength comes
  // through, reduced to a Word.
  MappedLength = s.GetLength();
  MappedScale = s.MappedScale;
  MappedHasValueLen = s.MappedHasValueLen;
  Converter = s.Converter;
}

void TNyFieldDesc::ApplyReadOnly(bool ReadOnlyOthers, const TNyTableInfo* UpdatingTable) {
  if (FieldDescKind != fdkData) return;
  // A field without a table counts as foreign. With a null UpdatingTable every data field does, so
  // ReadOnlyOthers then makes all of them read-only.
  const bool other = !TableInfo || TableInfo != UpdatingTable;
  if (ReadOnlyOthers) {
    // Only sets the flag: a field of the updating table keeps the ReadOnly it already had.
    if (other) ReadOnly = true;
  } else {
    ReadOnly = false;
    if (other) Required = false;
  }
}

// Each quoting kind has its own cache entry, so alternating calls do not evict each other. The
// dialect is compared by address and is dereferenced on a rebuild, so it must not be null. The
// returned reference points into the cache, and its text changes when a later call of the same
// kind rebuilds the entry.
const AnsiString& TNyFieldDesc::GetActualNameQuoted(const TSQLInfo* SQLInfo, bool Always) {
  TQuotedName& q = quoted_[Always ? 1 : 0];
  if (q.Text.empty() || q.SQLInfo != SQLInfo || q.ActualName != ActualName) {
    q.SQLInfo = SQLInfo;
    q.ActualName = ActualName;
    q.Text = Always || SQLInfo->QuotesNeeded(ActualName) ? SQLInfo->Quote(ActualName) : ActualName;
  }
  return q.Text;
}

// ---------------------------------------------------------------------------------------------
// Construction

TNyRecordSet::TNyRecordSet()
    : metaFieldDescs_(std::make_unique<TFieldDescs>()),
      mapRules_(std::make_unique<TNyMapRules>()),
      tablesInfo_(std::make_shared<TNyTablesInfo>(nullptr)) {
  // TData's constructor ran only its own InitObjects; the tables info is made here.
  MetaFieldDescs = metaFieldDescs_.get();
  MapRules = mapRules_.get();
  TablesInfo = tablesInfo_.get();
}

// Each step has its own try, so a failed Close does not keep the fetch buffer from being freed.
// Virtual calls made here no longer reach a provider's overrides; a provider that needs its own
// cleanup has to do it in its own destructor.
TNyRecordSet::~TNyRecordSet() {
  try {
    Close();
  } catch (...) {
    // Closing from a destructor cannot report a failure.
  }
  try {
    FreeFetchBuffer();
  } catch (...) {
    // A destructor has no caller to tell.
  }
  smartFetchInfo_.reset();
  Command.reset();
}

void TNyRecordSet::CreateCommand() {
  throw Exception(Format(SProcedureMustBeOverriden, {"TNyRecordSet.CreateCommand"}));
}

void TNyRecordSet::SetCommand(std::unique_ptr<TNyCommand> Value) {
  Command = std::move(Value);
  if (!Command) return;
  const TNyCommandClass* cls = Command->Meta();
  // The base objects stand in until the command names the provider's classes.
  const TNyMapRulesClass* rulesClass = cls->GetMapRulesClass();
  // Rules already added would be lost by a swap, so only an empty collection is replaced; its
  // Enabled setting is carried over.
  if (mapRules_->ClassType() != rulesClass && mapRules_->Count() == 0) {
    std::unique_ptr<TNyMapRules> rules = NyCreateInstance<TNyMapRules>(rulesClass);
    rules->Enabled = mapRules_->Enabled;
    mapRules_ = std::move(rules);
    MapRules = mapRules_.get();
  }
  // A clone has to keep its source's tables info, and one that already holds tables may be named
  // by descriptors, so neither is replaced.
  if (!IsClone() && TablesInfo->GetCount() == 0 &&
      TablesInfo->TableInfoClass() != cls->GetTableInfoClass()) {
    tablesInfo_ = std::make_shared<TNyTablesInfo>(cls->GetTableInfoClass());
    TablesInfo = tablesInfo_.get();
  }
}

void TNyRecordSet::InitObjects() {
  TMemData::InitObjects();
  // Assigning a new object instead of clearing the old one leaves the old tables intact for a
  // clone that still holds them.
  tablesInfo_ =
      std::make_shared<TNyTablesInfo>(Command ? Command->Meta()->GetTableInfoClass() : nullptr);
  TablesInfo = tablesInfo_.get();
}

void TNyRecordSet::FreeObjects() {
  // A clone's tables info stays its source's; the shared reference goes either way.
  tablesInfo_.reset();
  TablesInfo = nullptr;
  TMemData::FreeObjects();
}

void TNyRecordSet::ShareData(TData* Source) {
  // Field lists of an earlier source go with it.
  ClearKeyCaches();
  ClearDataCaches();
  IdentityField = nullptr;
  RefreshKeyField = nullptr;
  TMemData::ShareData(Source);
  if (auto* src = dynamic_cast<TNyRecordSet*>(Source)) {
    // The clone reads records laid out by the source, so offsets and bitmap sizes are copied, not
    // computed. A source of another class leaves these members as they were.
    tablesInfo_ = src->tablesInfo_;
    TablesInfo = tablesInfo_.get();
    UpdatingTableIndex = src->UpdatingTableIndex;
    hasConverters_ = src->hasConverters_;
    encryptedCount_ = src->encryptedCount_;
    changedBitmapSize_ = src->changedBitmapSize_;
    ChangedBitmapOffset = src->ChangedBitmapOffset;
    EncryptedBitmapOffset = src->EncryptedBitmapOffset;
    FetchedStatusOffset = src->FetchedStatusOffset;
    RefSlotOffset = src->RefSlotOffset;
    ItemRefOffset = src->ItemRefOffset;
  }
}

void TNyRecordSet::ReleaseSharedData() {
  ClearKeyCaches();
  ClearDataCaches();
  IdentityField = nullptr;
  RefreshKeyField = nullptr;
  TMemData::ReleaseSharedData();
}

void TNyRecordSet::DoSyncWithSource() {
  if (OnSyncWithSource)
    OnSyncWithSource();
  else
    TMemData::DoSyncWithSource();
}

// ---------------------------------------------------------------------------------------------
// Command, connection and simple answers

void TNyRecordSet::SetTrimFixedChar(bool Value) {
  TMemData::SetTrimFixedChar(Value);
  if (Command) Command->SetTrimFixedChar(Value);
}

void TNyRecordSet::SetConnection(TNyConnection* Value) {
  if (Command) Command->SetConnection(Value);
}

void TNyRecordSet::SetTransaction(TNyTransaction* Value) {
  if (Command) Command->SetTransaction(Value);
}

void TNyRecordSet::SetSQL(std::string_view Value) {
  NY_ASSERT(Command, Unit);
  Command->SetSQL(Value);
}

TNyConnection* TNyRecordSet::GetConnection() const {
  return Command ? Command->GetConnection() : nullptr;
}

const TSQLInfo* TNyRecordSet::GetSQLInfo() const {
  return Command ? Command->GetSQLInfo() : DefaultSQLInfo();
}

bool TNyRecordSet::IsResultSetCommand() {
  return Command && Command->CommandType == ctCursor;
}

bool TNyRecordSet::GetCursorFlag() {
  TNyConnection* connection = GetConnection();
  return connection && connection->CursorFlag;
}

bool TNyRecordSet::IsFetchFinished() {
  NY_ASSERT(Command, Unit);
  const TCursorState state = Command->GetCursorState();
  return state == csInactive || state == csFetched;
}

// Needs a command. With the type back at ctUnknown, IsResultSetCommand answers false until the
// command's type is set again.
void TNyRecordSet::CloseCommand() {
  Command->Close();
  Command->SetCursorState(csInactive);
  Command->CommandType = ctUnknown;
}

void TNyRecordSet::FreeFetchBuffer() {
  if (FetchBuffer) Marshal::FreeHGlobal(FetchBuffer);
  // Clearing the pointer lets this run repeatedly: closing, a change of FetchRows and the
  // destructor may each call it.
  FetchBuffer = nullptr;
  FetchBufferSize = 0;
}

// FetchRows starts at 0, which is answered as 1; a value of 70000 stored directly in the field is
// answered as 65535.
Word TNyRecordSet::GetFetchBlockRows() const {
  // A block counts its items in 16 bits; 0 would read nothing and pass for the end of data.
  return static_cast<Word>(std::clamp<Int32>(FetchRows, 1, 65535));
}

// ---------------------------------------------------------------------------------------------
// Properties

void TNyRecordSet::RaiseInvalidProp(const char* Operation, Int32 Prop) {
  throw Exception(Format(SInternalErrorInvalidValue,
                         {AnsiString("TNyRecordSet.") + Operation, "Prop", IntToStr(Prop)}));
}

bool TNyRecordSet::SetProp(Int32 Prop, const Variant& Value) {
  switch (Prop) {
    case prUniDirectional:
      UniDirectional = VarToBoolean(Value);
      // Applies even while FetchAllLocked is set, and switching UniDirectional off later does not
      // bring FetchAll back.
      if (UniDirectional) FetchAll = false;
      return true;
    case prFetchRows: {
      const Int32 rows = std::clamp<Int32>(VarToInt32(Value), 1, 65535);
      // The comparison uses the clamped value, so passing 0 when FetchRows is 1 changes nothing
      // and keeps the buffer.
      if (rows != FetchRows) FreeFetchBuffer();
      FetchRows = rows;
      return true;
    }
    case prFetchAll:
      // A locked setting is ignored silently and still answers true; a unidirectional set stays at
      // false whatever is asked.
      if (!FetchAllLocked) FetchAll = VarToBoolean(Value) && !UniDirectional;
      return true;
    case prLongStrings:
      LongStrings = VarToBoolean(Value);
      return true;
    case prFlatBuffers:
      FlatBuffers = VarToBoolean(Value);
      return true;
    case prIndexFieldNames:
      SetIndexFieldNames(VarToStr(Value));
      return true;
    case prQualifyRefreshNames:
      QualifyRefreshNames = VarToBoolean(Value);
      return true;
    case prFetchAllLocked:
      FetchAllLocked = VarToBoolean(Value);
      return true;
    case prExtendedFieldsInfo:
      ExtendedFieldsInfo = VarToBoolean(Value);
      return true;
    case prDefaultValues:
      DefaultValues = VarToBoolean(Value);
      return true;
    case prFieldsOrigin:
      FieldsOrigin = VarToInt32(Value);
      return true;
    // Accepted without effect; without this case the identifier would raise as unknown.
    case prReserved41:
      return true;
    case prEncryptedFields:
      EncryptedFields = VarToStr(Value);
      return true;
    case prQualifyFieldNames:
      QualifyFieldNames = VarToBoolean(Value);
      return true;
    case prReadOnlyOthers:
      ReadOnlyOthers = VarToBoolean(Value);
      return true;
    case prKeyFields:
      KeyFields = VarToStr(Value);
      ClearKeyCaches();
      return true;
    case prUpdatingTable:
      UpdatingTable = VarToStr(Value);
      ClearKeyCaches();
      ClearDataCaches();
      // The index is stale once the name changes. An open set resolves it at once, before the
      // identity field, which depends on the updating table; an unknown name raises here with the
      // new name already stored. A closed set is left at -1, with ExtFieldsInfoDone cleared so
      // that the tables are worked out again.
      UpdatingTableIndex = -1;
      IdentityField = nullptr;
      ExtFieldsInfoDone = false;
      if (Active) {
        ResolveUpdatingTable();
        DetectIdentityField();
      }
      return true;
    case prPrefetchedFields:
      PrefetchedFields = VarToStr(Value);
      return true;
    case prLiveBlock:
      LiveBlock = VarToBoolean(Value);
      return true;
    case prTrackChanges:
      TrackChanges = VarToBoolean(Value);
      return true;
    default:
      RaiseInvalidProp("SetProp", Prop);
  }
}

// Answers fewer identifiers than SetProp accepts: prFetchRows, for one, can be set but raises when
// read.
bool TNyRecordSet::GetProp(Int32 Prop, Variant& Value) {
  switch (Prop) {
    case prFetchAll:
      Value = FetchAll;
      return true;
    case prQualifyRefreshNames:
      Value = QualifyRefreshNames;
      return true;
    case prExtendedFieldsInfo:
      Value = ExtendedFieldsInfo;
      return true;
    case prDefaultValues:
      Value = DefaultValues;
      return true;
    case prFieldsOrigin:
      Value = FieldsOrigin;
      return true;
    case prQualifyFieldNames:
      Value = QualifyFieldNames;
      return true;
    case prReadOnlyOthers:
      Value = ReadOnlyOthers;
      return true;
    case prKeyFields:
      Value = KeyFields;
      return true;
    case prTrackChanges:
      Value = TrackChanges;
      return true;
    default:
      RaiseInvalidProp("GetProp", Prop);
  }
}

// ---------------------------------------------------------------------------------------------
// Record layout

void TNyRecordSet::InitRecordSize() {
  TMemData::InitRecordSize();
  Int32 pos = DataSize + GetIndicatorsSize();
  const Int32 fieldCount = FieldDescs->Count();
  ChangedBitmapOffset = pos;
  // One bit per field, rounded up to whole bytes: 8 fields take (8 - 1) / 8 + 1 = 1 byte, 9 fields
  // take 2. The test for zero fields is needed because (0 - 1) / 8 + 1 would give 1.
  changedBitmapSize_ = TrackChanges && fieldCount > 0 ? (fieldCount - 1) / 8 + 1 : 0;
  pos += changedBitmapSize_;
  EncryptedBitmapOffset = pos;
  if (encryptedCount_ > 0) pos += (encryptedCount_ - 1) / 8 + 1;
  // These offsets are set in every state, but bytes are reserved for them only outside sfNone, so
  // test SmartFetchState before using them.
  FetchedStatusOffset = pos;
  RefSlotOffset = pos + 1;
  ItemRefOffset = pos + 1 + 4;
  if (SmartFetchState != sfNone) pos += 1 + 4 + static_cast<Int32>(sizeof(void*));
  // With 40 bytes of data and indicators, 9 tracked fields and 3 encrypted ones, the bitmaps start
  // at 40 and 42, pos ends at 43 and the record takes 44 bytes.
  RecordSize = pos + (pos & 1);
}

bool TNyRecordSet::GetChanged(TFieldDesc* Field, void* RecBuf) {
  // FieldNo counts from 1, and 0 has no bit. The size test covers TrackChanges being switched on
  // after the layout was made, when the records carry no bitmap.
  if (!TrackChanges || changedBitmapSize_ == 0 || Field->FieldNo == 0) return false;
  // Field 10 gives bit 9, which is byte 1 of the bitmap, mask 2.
  const Int32 bit = Field->FieldNo - 1;
  if (bit / 8 >= changedBitmapSize_) return false;
  const Byte b = *PtrOffset(RecBuf, ChangedBitmapOffset + bit / 8);
  return (b >> (bit % 8)) & 1;
}

void TNyRecordSet::SetChanged(TFieldDesc* Field, void* RecBuf, bool Value) {
  if (!TrackChanges || changedBitmapSize_ == 0 || Field->FieldNo == 0) return;
  const Int32 bit = Field->FieldNo - 1;
  // A field numbered beyond the bitmap is ignored; writing its bit would change the bytes of the
  // next area.
  if (bit / 8 >= changedBitmapSize_) return;
  Byte* b = PtrOffset(RecBuf, ChangedBitmapOffset + bit / 8);
  const Byte mask = static_cast<Byte>(1u << (bit % 8));
  *b = Value ? static_cast<Byte>(*b | mask) : static_cast<Byte>(*b & ~mask);
}

void TNyRecordSet::InitRecord(void* RecBuf) {
  TMemData::InitRecord(RecBuf);
  if (changedBitmapSize_ > 0)
    std::memset(PtrOffset(RecBuf, ChangedBitmapOffset), 0, size_t(changedBitmapSize_));
  if (SmartFetchState != sfNone) {
    *PtrOffset(RecBuf, FetchedStatusOffset) = fsFetched;
    // -1 marks a record without a reference slot; a record left with old bytes here could pass for
    // one that holds a slot.
    Store<Int32>(PtrOffset(RecBuf, RefSlotOffset), -1);
  }
}

// ---------------------------------------------------------------------------------------------
// Prepare, open, close

void TNyRecordSet::InternalPrepare() {
  NY_ASSERT(Command, Unit);
  Command->Prepare();
}

void TNyRecordSet::InternalUnPrepare() {
  if (Command) Command->Unprepare();
}

void TNyRecordSet::ForceUnPrepare() {
  InternalUnPrepare();
  Prepared = false;
}

void TNyRecordSet::Prepare() {
  if (Prepared) return;
  TMemData::Prepare();
  // A command that returns no rows stays prepared without a record layout.
  if (!IsResultSetCommand()) return;
  try {
    DoInitRecordLayout();
  } catch (...) {
    // Cleared before the unprepare, so the set counts as unprepared even when that call fails too.
    Prepared = false;
    try {
      InternalUnPrepare();
    } catch (...) {
      // The description's failure is the one to report.
    }
    throw;
  }
}

void TNyRecordSet::UnPrepare() {
  // Shared by the normal and the failing path, so the tables go either way. A clone leaves them
  // alone because they belong to its source as well.
  auto clearTables = [this] {
    if (IsClone()) return;
    TablesInfo->Clear();
    UpdatingTableAdded = false;
    // Descriptors kept from outside must not name the tables just freed.
    for (int i = 0; i < FieldDescs->Count(); ++i)
      if (auto* fd = dynamic_cast<TNyFieldDesc*>(FieldDescs->Items(i))) fd->TableInfo = nullptr;
  };
  try {
    TMemData::UnPrepare();
  } catch (...) {
    clearTables();
    throw;
  }
  clearTables();
}

void TNyRecordSet::InternalOpen() {
  DoInternalOpen(false);
}

void TNyRecordSet::DoInternalOpen(bool KeepFields) {
  NY_ASSERT(Command, Unit);
  // Smart fetch takes over a fresh opening; a call with KeepFields passes this branch and runs the
  // ordinary path below.
  if (SmartFetchState != sfNone && !KeepFields) {
    SmartFetchOpen();
    return;
  }
  // A cancel request left from an earlier result would otherwise make the first block fetch raise.
  FetchCanceled = false;
  AllFetched = false;
  PrepareOpen();
  Eof = false;
  try {
    ExecFetch(KeepFields);
  } catch (...) {
    try {
      // A command that was prepared beforehand stays prepared and goes back to csPrepared; one
      // readied just for this opening is undone completely and ends at csInactive.
      if (!Prepared) InternalUnPrepare();
      if (Command->GetCursorState() >= csExecuted)
        Command->SetCursorState(Prepared ? csPrepared : csInactive);
    } catch (...) {
      // The opening's failure is the one to report.
    }
    throw;
  }
}

void TNyRecordSet::ExecCommand(Int32 Iterations, Int32 Offset) {
  TParamDescs* params = Command->GetParams();
  TParamDesc* first = params->Count() > 0 ? params->GetItem(0) : nullptr;
  // Only the first parameter's array size is looked at to tell a batch from a single execution, so
  // array parameters must include the first one.
  if (Iterations == 1 && Offset == 0 && (!first || first->GetArraySize() <= 1)) {
    Command->SetProp(prBatchIters, 1);
    Command->SetProp(prBatchOffset, 0);
    Command->Execute();
  } else {
    Command->ExecuteBatch(Iterations, Offset);
  }
  FetchCanceled = false;
}

void TNyRecordSet::ExecFetch(bool KeepFields) {
  TParamDescs* params = Command->GetParams();
  TParamDesc* first = params->Count() > 0 ? params->GetItem(0) : nullptr;
  try {
    if (Command->BatchIters != 1 || Command->BatchOffset != 0 ||
        (first && first->GetArraySize() > 1))
      ExecCommand(Command->BatchIters, Command->BatchOffset);
    else
      ExecCommand(1, 0);
    if (!KeepFields || ForceCheckFieldDescs()) {
      // Descriptors made by an earlier Prepare are reused. They are built here when the set was
      // not prepared, or when it was but NeedFieldDescs still asks for them.
      if (!Prepared || NeedFieldDescs()) CheckFieldDescs();
    }
    if (FetchAll || SmartFetchState != sfNone)
      FetchAllRows();
    else
      Fetch(false);
  } catch (...) {
    if (OnAfterExecFetch) {
      try {
        OnAfterExecFetch(false);
      } catch (...) {
        // The fetch's failure is raised next; the handler's must not replace it.
      }
    }
    throw;
  }
  // Stands outside the try, so a handler that raises after a successful fetch is not called a
  // second time with false.
  if (OnAfterExecFetch) OnAfterExecFetch(true);
}

void TNyRecordSet::InternalClose() {
  SmartFetchClose();
  AllFetched = false;
  // The next opening has to work out the updating table, column origins and identity field again.
  ExtFieldsInfoDone = false;
  FreeFetchBuffer();
}

void TNyRecordSet::Reopen() {
  if (IsClone()) return;
  // The in-place path below needs an open set and no smart fetch; anything else goes through the
  // store's own reopen.
  if (IsFullReopen() || !Active) {
    TMemData::Reopen();
    return;
  }
  // Stepping back to csPrepared, not to inactive, lets the statement run again without being
  // prepared anew.
  if (Command->GetCursorState() > csPrepared) Command->SetCursorState(csPrepared);
  // Empties the store while the field descriptors stay, which is what lets DoInternalOpen run with
  // KeepFields.
  FreeData();
  InitData();
  try {
    if (OnBeforeReopen) OnBeforeReopen();
    DoInternalOpen(true);
  } catch (...) {
    // The rows are gone and the command was put back: only a closed record set is consistent.
    try {
      Close();
    } catch (...) {
      // The reopen's failure is raised next; a failed close must not replace it.
    }
    throw;
  }
  // Filter and sort order are applied to the new rows once the fetch has succeeded. This is
  // outside the try, so an error raised here leaves the record set open.
  if (IsFiltered()) FilterUpdated();
  if (IndexFieldCount() > 0) SortItems();
}
