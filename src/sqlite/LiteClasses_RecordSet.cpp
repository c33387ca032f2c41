// TSQLiteRecordSet: execution, column description, type detection, block fetching and the
// record-store operations of the provider's own data types. Reading a row and widening a field
// are in LiteClasses_RecordSet_Read.cpp.

#include "sqlite/LiteClasses_RecordSet.h"

#include <sqlite3.h>

#include <algorithm>

#include "access/MqConsts.h"
#include "memdata/MemData_Shared.h"
#include "memdata/NyTimeStamp.h"
#include "rtl/SysUtils.h"
#include "sqlite/LiteClasses_Connection.h"
#include "sqlite/LiteClasses_Dialect.h"
#include "sqlite/LiteConsts.h"
#include "sqlite/LiteDataTypeMap.h"

// Runs a SQLite statement through its command object and turns the result into described columns
// and blocks of records. Execution leaves the statement standing on its first row; the columns are
// then described from the library's metadata, from declared types or from the values, and each
// fetch copies rows into a block and steps onward. These stages share the prepared statement, the
// command's cursor state and the per-column arrays, so a statement must be prepared before it is
// described and must stand on a row before it is fetched. A snapshot of what the description was
// based on tells later runs whether it can be kept. The last part reads, writes, compares and
// copies the field types that the base record set does not handle itself.
NY_CLASS_IMPL(TSQLiteRecordSet, TNyRecordSet)

namespace {

constexpr const char* Unit = "LiteClasses";

// Closes a tables-info update bracket when the scope ends.
struct TTablesUpdateGuard {
  TNyTablesInfo* tables;
  ~TTablesUpdateGuard() { tables->EndUpdate(); }
};

}  // namespace

// ---------------------------------------------------------------------------------------------
// TSQLiteRecordSetClass

bool TSQLiteRecordSetClass::IsLiteVectorType(Word DataType) {
  return DataType == dtHalfVector || DataType == dtSingleVector || DataType == dtShortIntVector ||
         DataType == dtByteVector || DataType == dtBitVector;
}

// Adds the vectors to the base's answer instead of replacing it, so the shared types the base
// already knows are still recognised.
bool TSQLiteRecordSetClass::IsSharedObjectDataType(Word DataType) const {
  return IsLiteVectorType(DataType) || TNyRecordSetClass::IsSharedObjectDataType(DataType);
}

bool TSQLiteRecordSetClass::IsComplexDataType(Word DataType) const {
  return IsLiteVectorType(DataType) || TNyRecordSetClass::IsComplexDataType(DataType);
}

Int32 TSQLiteRecordSetClass::GetFieldDataSize(Word DataType, Word Length) const {
  // dtAutoInc is held like dtInt64; the vectors are object references.
  if (DataType == dtAutoInc || IsLiteVectorType(DataType)) return 8;
  return TNyRecordSetClass::GetFieldDataSize(DataType, Length);
}

// ---------------------------------------------------------------------------------------------
// Life cycle

TSQLiteRecordSet::TSQLiteRecordSet() {
  // The command is made at once because InternalPrepare, ExecCommand and InternalClose use
  // liteCommand_ without a null test. A virtual call made in a constructor reaches this class's
  // version, not that of a derived class.
  CreateCommand();
  FetchAll = false;
  FetchRows = 25;
}

TSQLiteRecordSet::~TSQLiteRecordSet() {
  // An exception that leaves a destructor during normal running ends the program, so it is stopped
  // here.
  try {
    Close();
  } catch (...) {
    // A destructor cannot report a failed close.
  }
}

void TSQLiteRecordSet::CreateCommand() {
  SetCommand(std::make_unique<TSQLiteCommand>());
}

// Takes ownership of the command. The type is checked before the base receives it, so a refused
// command is destroyed and the current one stays in place. Null is accepted and leaves
// liteCommand_ null.
void TSQLiteRecordSet::SetCommand(std::unique_ptr<TNyCommand> Value) {
  auto* lite = dynamic_cast<TSQLiteCommand*>(Value.get());
  if (Value && !lite) throw EInvalidCast(SInvalidCast);
  TNyRecordSet::SetCommand(std::move(Value));
  // A second, non-owning pointer to the object the base now holds; it has to be replaced whenever
  // the base's command is, or it would dangle.
  liteCommand_ = lite;
}

TSQLiteConnection* TSQLiteRecordSet::GetSQLiteConnection() const {
  return liteCommand_ ? liteCommand_->GetSQLiteConnection() : nullptr;
}

bool TSQLiteRecordSet::HasColumnMetadata() {
  TSQLiteConnection* connection = GetSQLiteConnection();
  return connection && connection->GetAPI()->HasColumnMetadata();
}

void TSQLiteRecordSet::RaiseError(Int32 Code) {
  NY_ASSERT(liteCommand_, Unit);
  liteCommand_->Check(Code);
}

void TSQLiteRecordSet::RaiseUnknownDataType(TFieldDesc* Field) {
  TLiteColumnTypes::RaiseUnknownDataType(Field->Name, Field->DataType());
}

// ---------------------------------------------------------------------------------------------
// Properties

bool TSQLiteRecordSet::SetProp(Int32 Prop, const Variant& Value) {
  // Any setting may change how the columns are described.
  ++settingsVersion_;
  // The count has gone up even for a property left to the base or a value equal to the old one.
  // That costs at most a repeated description, whereas a missed change would let
  // DescriptionCurrent accept outdated column types.
  switch (Prop) {
    case prAllAsText:
      AllAsText = VarToBoolean(Value);
      return true;
    case prUnknownLengthAsString:
      UnknownLengthAsString = VarToBoolean(Value);
      return true;
    case prDetectTypes:
      DetectTypes = VarToBoolean(Value);
      return true;
    case prIntegerKeyAsAutoInc:
      IntegerKeyAsAutoInc = VarToBoolean(Value);
      return true;
    default:
      return TNyRecordSet::SetProp(Prop, Value);
  }
}

bool TSQLiteRecordSet::GetProp(Int32 Prop, Variant& Value) {
  switch (Prop) {
    case prUnknownLengthAsString:
      Value = UnknownLengthAsString;
      return true;
    case prDetectTypes:
      Value = DetectTypes;
      return true;
    case prIntegerKeyAsAutoInc:
      Value = IntegerKeyAsAutoInc;
      return true;
    default:
      return TNyRecordSet::GetProp(Prop, Value);
  }
}

// ---------------------------------------------------------------------------------------------
// Prepare, execute, close

void TSQLiteRecordSet::InternalPrepare() {
  TNyRecordSet::InternalPrepare();
  // Comes after the base's prepare because ExecCommand and InternalInitFieldDescs test CommandType
  // against ctCursor once the statement is prepared.
  liteCommand_->UpdateCommandType();
}

// Runs the statement, preparing it first if nobody has. A cursor whose rows are kept stays
// prepared afterwards, even if it was prepared here, because InternalFetch still has to step it;
// InternalClose releases it later. Other statements prepared here are unprepared at once.
void TSQLiteRecordSet::ExecCommand(Int32 Iterations, Int32 Offset) {
  TSQLiteCommand* command = liteCommand_;
  command->InitDateTimeFormats();
  command->InRecordSetExecute = true;
  bool succeeded = false;
  try {
    // Remembers who prepared the statement, so that neither a failure nor a finished run undoes a
    // preparation the caller made.
    const bool prepareHere = !Prepared && !command->GetPrepared();
    if (prepareHere) InternalPrepare();
    try {
      // The run leaves the result of its step in LastStepResult, which picks the cursor state
      // below. A query without rows gives SQLITE_DONE and becomes csFetched, so there is nothing
      // to fetch; one with a row waiting becomes csExecuted.
      TNyRecordSet::ExecCommand(Iterations, Offset);
    } catch (...) {
      if (prepareHere) InternalUnPrepare();
      throw;
    }
    // Dropped rows leave the statement completed, ready for the next run.
    if (command->CommandType == ctCursor && !command->DropRows)
      command->CursorState = command->LastStepResult == SQLITE_DONE ? csFetched : csExecuted;
    else if (prepareHere)
      InternalUnPrepare();
    succeeded = true;
  } catch (...) {
    // The flag is cleared before the handler is called, on this path and on the successful one, so
    // the handler does not see the set as still executing.
    command->InRecordSetExecute = false;
    if (command->AfterExecute) command->AfterExecute(false);
    throw;
  }
  command->InRecordSetExecute = false;
  // Stands outside the try block, so an exception thrown by the handler after a successful run
  // does not cause a second call with false.
  if (command->AfterExecute) command->AfterExecute(succeeded);
}

void TSQLiteRecordSet::InternalClose() {
  // Relies on the order of the cursor states: one beyond csPrepared goes back to it, and a command
  // that has not got that far is left as it is.
  if (liteCommand_->GetCursorState() > csPrepared) liteCommand_->SetCursorState(csPrepared);
  TNyRecordSet::InternalClose();
  // The next run has to judge the values afresh. The rest of each state, such as Origin, belongs
  // to the column description and outlives the close.
  for (TFieldState& state : fieldStates_) state.SeenValue = false;
  // Releases the statement that ExecCommand prepared for itself and kept for fetching. A set that
  // was prepared explicitly keeps its statement for the next run.
  if (!Prepared) InternalUnPrepare();
}

void TSQLiteRecordSet::DoInitRecordLayout() {
  // While this is set, InternalInitFieldDescs also executes a statement it has to prepare itself,
  // so that expression columns have a row to take their types from. It must be cleared on failure
  // too, or later descriptions would run the statement unasked.
  InLayoutInit = true;
  try {
    TNyRecordSet::DoInitRecordLayout();
  } catch (...) {
    InLayoutInit = false;
    throw;
  }
  InLayoutInit = false;
}

void TSQLiteRecordSet::SetToEnd() {
  // The last record is not known until every row has been read, so the remaining rows are fetched
  // before the base moves.
  FetchAllRows();
  TNyRecordSet::SetToEnd();
}

// ---------------------------------------------------------------------------------------------
// Column description

TLiteColumnTypes TSQLiteRecordSet::ColumnTypes() {
  TSQLiteConnection* connection = GetSQLiteConnection();
  NY_ASSERT(connection, Unit);
  TLiteColumnTypes types(*connection);
  // Either side can switch these on: a setting on the connection holds even if the command leaves
  // it off.
  types.EnableBCD = liteCommand_->EnableBCD || connection->EnableBCD;
  types.EnableFMTBCD = liteCommand_->EnableFMTBCD || connection->EnableFMTBCD;
  types.LongStrings = LongStrings;
  types.FlatBuffers = FlatBuffers;
  types.UnknownLengthAsString = UnknownLengthAsString;
  types.IntegerKeyAsAutoInc = IntegerKeyAsAutoInc;
  // The callback captures this record set, so the returned object must not outlive it. A column
  // without a matching rule yields dtUnknown.
  types.FetchConversion = [this](std::string_view Name, Word DBType, Int32 Length,
                                 Int32 Scale) -> Word {
    TFetchConverter* converter = GetFetchConverter(Name, DBType, Length, Scale);
    return converter ? converter->MapDataType : Word(dtUnknown);
  };
  return types;
}

// Derives the field's type, length, scale and size from DBType, DBLength and DBScale, which must
// therefore be set before the call.
void TSQLiteRecordSet::SetFieldType(TNyFieldDesc* Field) {
  const TLiteColumnTypes types = ColumnTypes();
  // A negative scale is passed unchanged, since masking would turn -1 into 65535. Otherwise the
  // low 16 bits are used: 65538 becomes 2.
  const TLiteColumnTypes::TFieldType t =
      types.MapFieldType(Field->Name, Field->DBType, Field->DBLength,
                         Field->DBScale < 0 ? Field->DBScale : (Field->DBScale & 0xFFFF));
  Field->SetDataType(t.DataType);
  Field->SetSubDataType(t.SubDataType);
  Field->Length = t.Length;
  Field->Scale = t.Scale;
  Field->Fixed = t.Fixed;
  Field->Size = GetFieldDataSize(t.DataType, t.Length);
}

// Builds the field list, and prepares the statement for that purpose if it is still inactive.
// Whatever was prepared or run here is undone at the end; a statement that was already active is
// left to its owner, unless type detection reruns it.
void TSQLiteRecordSet::InternalInitFieldDescs() {
  TSQLiteCommand* command = liteCommand_;
  bool prepareHere = false;
  const bool executeForRow = InLayoutInit || SmartFetchState == sfMetaInfo;
  if (command->GetCursorState() == csInactive && command->CommandType != ctStatement) {
    InternalPrepare();
    prepareHere = true;
    // The first row gives the storage class of expression columns.
    if (executeForRow) ExecCommand(1, 0);
  }
  auto finish = [&] {
    if (!prepareHere) return;
    InternalUnPrepare();
    if (executeForRow) CloseCommand();
  };
  try {
    if (command->CommandType != ctCursor) throw Exception(SNotRows);
    {
      // The guard follows directly, so the bracket is closed even if describing a column throws.
      TablesInfo->BeginUpdate();
      TTablesUpdateGuard guard{TablesInfo};
      // Without column metadata the library cannot name a column's table, so the tables are taken
      // from the SQL text instead.
      if (!HasColumnMetadata()) {
        TablesInfo->SetCaseSensitive(false);
        GetSQLInfo()->ParseTablesInfo(command->GetFinalSQL(), TablesInfo);
      }
      TSQLite3API& api = *GetSQLiteConnection()->GetAPI();
      const Int32 count =
          command->Statement ? api.sqlite3_column_count(command->Statement.Get()) : 0;
      // Has to be cleared before the fields are created, because DescribeColumn sets it when a
      // column needs its type read from the data.
      TypeDetectionPending = false;
      CreateFieldDescs(count);
      if (DetectTypes && TypeDetectionPending) DetectColumnTypes();
      for (Int32 i = 0; i < FieldDescs->Count(); ++i) {
        auto* fd = static_cast<TNyFieldDesc*>(FieldDescs->Items(i));
        // A positive entry is a type code found in the data. Zero means that none was found and -1
        // that the column was not up for detection; both leave the field as described. The size
        // test matters because the array may be shorter than the field list.
        if (DetectTypes && i < static_cast<Int32>(DetectedTypes.size()) && DetectedTypes[i] > 0) {
          const Word detected = static_cast<Word>(DetectedTypes[i]);
          // For a dtGuid field the data type alone is replaced, and DBType is kept. Any other
          // field is mapped again in full from the detected code.
          if (fd->DataType() == dtGuid) {
            Word sub = 0;
            const Word type = ColumnTypes().GetFieldType(detected, sub);
            if (type != dtUnknown) fd->SetDataType(type);
          } else {
            fd->DBType = detected;
            SetFieldType(fd);
          }
          // DescribeColumn reserved room for the earlier type; the type may just have changed, so
          // this is done again.
          ReserveWideningRoom(fd, i);
        }
      }
      // Auto-increment belongs to a single-column key only.
      for (Int32 i = 0; i < FieldDescs->Count(); ++i) {
        auto* fd = static_cast<TNyFieldDesc*>(FieldDescs->Items(i));
        if (!fd->TableInfo || !fd->IsAutoIncrement) continue;
        // Counts the described key columns of the same table. With both parts of a key (a, b) in
        // the result, keys is 2 and the flag is dropped; with a single key column it is 1 and the
        // flag stays.
        Int32 keys = 0;
        for (Int32 j = 0; j < FieldDescs->Count(); ++j) {
          auto* other = static_cast<TNyFieldDesc*>(FieldDescs->Items(j));
          if (other->TableInfo == fd->TableInfo && other->IsKey) ++keys;
        }
        if (keys > 1) fd->IsAutoIncrement = false;
      }
    }
    // Taken last, because detection may have executed the statement in the meantime and the
    // snapshot has to match the statement as it now stands.
    describedFrom_ = Describing();
    widened_ = false;
  } catch (...) {
    // A half-built description must not pass for a current one on the next run.
    describedFrom_.Valid = false;
    try {
      finish();
    } catch (...) {
      // The description's failure is the one to report.
    }
    throw;
  }
  // Kept outside the try block so that a failure here is reported and the clean-up is not
  // attempted twice.
  finish();
}

bool TSQLiteRecordSet::NeedFieldDescs() {
  // Described when prepared, before any row: an expression column's code waits for the first
  // row of the execution, so that type-cast rules for that code apply to it. A statement the
  // engine prepared again on its first step (the schema changed, also through another
  // connection) may have other columns than those described before it ran.
  if (TNyRecordSet::NeedFieldDescs() ||
      (rowTypedColumns_ && !DetectTypes && liteCommand_->GetCursorState() == csExecuted))
    return true;
  return describedFrom_.Valid && liteCommand_->GetPrepared() &&
         (describedFrom_.Serial != liteCommand_->StatementSerial() ||
          describedFrom_.Reprepares != liteCommand_->StatementReprepares());
}

// Collects the inputs that a description depends on: the statement, the type-cast rules of the set
// and of its connection, and the settings. An input added here also needs a comparison in
// DescriptionCurrent, or a change to it would go unnoticed.
TSQLiteRecordSet::TDescribedFrom TSQLiteRecordSet::Describing() const {
  TDescribedFrom d;
  d.Valid = true;
  d.Serial = liteCommand_->StatementSerial();
  d.Reprepares = liteCommand_->StatementReprepares();
  d.Rules = MapRules->Version();
  d.RulesEnabled = MapRules->Enabled;
  if (TNyConnection* connection = liteCommand_->GetConnection()) {
    d.ConnectionRules = connection->GetMapRules()->Version();
    d.ConnectionRulesEnabled = connection->GetMapRules()->Enabled;
  }
  d.EnableBCD = liteCommand_->EnableBCD;
  d.EnableFMTBCD = liteCommand_->EnableFMTBCD;
  d.Settings = settingsVersion_;
  return d;
}

// Tells whether the fields can be kept for another run. Fields that were widened or typed by
// detection follow the data of one run, so they are refused even when all the inputs are equal.
bool TSQLiteRecordSet::DescriptionCurrent() {
  if (!describedFrom_.Valid || widened_ || DetectTypes || !liteCommand_->GetPrepared() ||
      FieldDescs->Count() == 0)
    return false;
  const TDescribedFrom now = Describing();
  const TDescribedFrom& then = describedFrom_;
  return now.Serial == then.Serial && now.Reprepares == then.Reprepares &&
         now.Rules == then.Rules && now.RulesEnabled == then.RulesEnabled &&
         now.ConnectionRules == then.ConnectionRules &&
         now.ConnectionRulesEnabled == then.ConnectionRulesEnabled &&
         now.EnableBCD == then.EnableBCD && now.EnableFMTBCD == then.EnableFMTBCD &&
         now.Settings == then.Settings;
}

void TSQLiteRecordSet::CreateFieldDescs(Int32 Count) {
  // Both arrays are sized before the loop because DescribeColumn writes to them by index. Without
  // DetectTypes the first one stays empty.
  DetectedTypes.assign(DetectTypes ? static_cast<size_t>(Count) : 0, 0);
  fieldStates_.assign(static_cast<size_t>(Count), TFieldState{});
  rowTypedColumns_ = false;
  TLiteColumnTypes types = ColumnTypes();
  // The types a field follows its values into. A type-cast rule applies to a field through its
  // code when it is described, never to a type it widens to: that type would come without the
  // rule's converter and the slot reserved for it.
  TLiteColumnTypes natural = types;
  natural.FetchConversion = nullptr;
  // SQLite numbers its storage classes from 1 (integer) to 5 (null), and the code itself is the
  // index into naturalTypes_. The -1 values stand for no length and no scale.
  for (Int32 storage = SQLITE_INTEGER; storage <= SQLITE_NULL; ++storage)
    naturalTypes_[static_cast<size_t>(storage)] =
        natural.MapFieldType({}, natural.GetDBType(storage), -1, -1).DataType;
  for (Int32 i = 0; i < Count; ++i) {
    // The smart pointer owns the field while it is being described, so a throw from DescribeColumn
    // frees it; the list takes it over afterwards.
    std::unique_ptr<TFieldDesc> created = CreateFieldDesc();
    auto* fd = static_cast<TNyFieldDesc*>(created.get());
    DescribeColumn(fd, i, types);
    FieldDescs->Add(created.release());
  }
}

void TSQLiteRecordSet::DescribeColumn(TNyFieldDesc* Field, Int32 Index, TLiteColumnTypes& Types) {
  TSQLiteConnection* connection = GetSQLiteConnection();
  TSQLite3API& api = *connection->GetAPI();
  sqlite3_stmt* statement = liteCommand_->Statement.Get();
  // FieldNo counts from 1 and ActualFieldNo from 0, as the library does: the first column gets 1
  // and 0.
  Field->FieldNo = static_cast<Word>(Index + 1);
  Field->ActualFieldNo = Index;
  Field->Name = connection->DecodeString(api.sqlite3_column_name(statement, Index));

  AnsiString tableName;
  AnsiString databaseName;
  // Stays null when the library has no column metadata and is also null for an expression.
  // hasOrigin below depends on this.
  const char* originName = nullptr;
  if (HasColumnMetadata()) {
    originName = api.sqlite3_column_origin_name(statement, Index);
    Field->ActualName = connection->DecodeString(originName);
    tableName = connection->DecodeString(api.sqlite3_column_table_name(statement, Index));
    databaseName = connection->DecodeString(api.sqlite3_column_database_name(statement, Index));
  } else {
    Field->ActualName.clear();
  }
  if (!tableName.empty()) {
    const AnsiString normalized = connection->NormalizeName(tableName);
    // Columns of one table share one entry. The key count and DetectIdentityField compare
    // TableInfo by pointer, so a second entry for the same table would split its columns.
    TNyTableInfo* table = TablesInfo->FindByName(normalized);
    if (!table) {
      table = TablesInfo->Add();
      table->SetTableName(normalized);
      table->SetTableAlias("");
      if (!databaseName.empty())
        table->SetFullName(connection->NormalizeName(databaseName) + "." + normalized);
    }
    Field->TableInfo = table;
  }

  AnsiString declared;
  bool fromMetadata = false;
  if (Field->TableInfo) {
    // The library has to be asked about the real column, not its alias: for "SELECT a AS b" the
    // name passed is a.
    const AnsiString column =
        !SameText(Field->ActualName, Field->Name) ? Field->ActualName : Field->Name;
    const char* declType = nullptr;
    const char* collation = nullptr;
    int notNull = 0;
    int primaryKey = 0;
    int autoIncrement = 0;
    // The encoded names are kept in locals because the call below receives pointers into them.
    const AnsiString database = connection->EncodeString(databaseName);
    const AnsiString table = connection->EncodeString(tableName);
    const AnsiString columnName = connection->EncodeString(column);
    // If this fails, fromMetadata stays false, the key flags are not set here, and the declared
    // type is asked of the statement instead.
    if (api.sqlite3_table_column_metadata(connection->Handle(), database.c_str(), table.c_str(),
                                          columnName.c_str(), &declType, &collation, &notNull,
                                          &primaryKey, &autoIncrement) == SQLITE_OK) {
      declared = connection->DecodeString(declType);
      fromMetadata = true;
      Field->IsKey = primaryKey != 0;
      Field->IsAutoIncrement = autoIncrement != 0;
      Field->Required = notNull != 0;
    }
  }

  TFieldState& state = fieldStates_[static_cast<size_t>(Index)];
  // Every column gets the same text type whatever it was declared as, and ReadFieldValuesAsText
  // fills the records accordingly.
  if (AllAsText) {
    Field->SetDataType(dtWideMemo);
    Field->SetSubDataType(0);
    Field->Length = 0;
    Field->Scale = 0;
    Field->Fixed = false;
    Field->Size = GetFieldDataSize(dtWideMemo, 0);
  } else {
    if (!fromMetadata)
      declared = connection->DecodeString(api.sqlite3_column_decltype(statement, Index));
    // An expression may report its origin as null or as an empty string; both count as none.
    const bool hasOrigin = originName && *originName;
    // An expression's code comes from the row the statement stands on.
    if (declared.empty() && !hasOrigin) rowTypedColumns_ = true;
    Int32 length = -1;
    Int32 scale = -1;
    // The storage class passed here has meaning only while the statement stands on a row. That is
    // why NeedFieldDescs asks for a new description after execution when rowTypedColumns_ is set.
    Field->DBType = Types.GetColumnDBType(declared, fromMetadata, hasOrigin,
                                          api.sqlite3_column_type(statement, Index),
                                          Field->IsAutoIncrement, length, scale);
    Field->DBLength = length;
    Field->DBScale = scale;
    SetFieldType(Field);
    // A column without a declared type takes its types from its values, unless a type-cast
    // rule decides it.
    if (Trim(declared).empty() &&
        !GetFetchConverter(Field->Name, Field->DBType, Field->DBLength, Field->DBScale))
      state.Origin = foFromData;
  }
  if (Field->ActualName.empty()) Field->ActualName = Field->Name;

  if (DetectTypes) {
    // Just the columns whose code says nothing definite are candidates. One with a type-cast rule
    // is also marked 0, but does not by itself cause the rows to be read ahead.
    const bool candidate =
        (Field->DBType == liteUnknown || Field->DBType == liteGuid) && !AllAsText;
    if (candidate &&
        !GetFetchConverter(Field->Name, Field->DBType, Field->DBLength, Field->DBScale)) {
      DetectedTypes[static_cast<size_t>(Index)] = 0;
      TypeDetectionPending = true;
    } else if (candidate) {
      DetectedTypes[static_cast<size_t>(Index)] = 0;
    } else {
      DetectedTypes[static_cast<size_t>(Index)] = -1;
    }
  }
  ReserveWideningRoom(Field, Index);
}

// Steps through the rows until each undecided column has shown a value, then resets the statement
// and executes it again so that fetching starts at the first row.
void TSQLiteRecordSet::DetectColumnTypes() {
  TSQLiteCommand* command = liteCommand_;
  // Reading ahead means running the statement twice: only a statement without side effects may
  // be read ahead. Any other is typed from its rows as they come.
  if (command->StatementChangesRows || command->PragmaReturnsRows) return;
  TSQLite3API& api = *GetSQLiteConnection()->GetAPI();
  sqlite3_stmt* statement = command->Statement.Get();
  TLiteColumnTypes types = ColumnTypes();
  command->BindParams(0);
  for (;;) {
    const Int32 rc = api.sqlite3_step(statement);
    if (rc == SQLITE_DONE) break;
    if (rc != SQLITE_ROW) RaiseError(rc);
    bool needMore = false;
    for (size_t i = 0; i < DetectedTypes.size(); ++i) {
      // Decided columns are skipped, so the first value that is not null wins. With rows (NULL, 1)
      // and (2.5, NULL), the first row settles column two and asks for more, and the second
      // settles column one and ends the loop. A column of nulls is read to the end and stays 0.
      if (DetectedTypes[i] != 0) continue;
      const Int32 storage = api.sqlite3_column_type(statement, static_cast<int>(i));
      if (storage == SQLITE_NULL)
        needMore = true;
      else
        DetectedTypes[i] = types.GetDBType(storage);
    }
    if (!needMore) break;
  }
  // Without the reset, the run below would not start from the first row.
  const Int32 rc = api.sqlite3_reset(statement);
  if (rc != SQLITE_OK) RaiseError(rc);
  command->CursorState = csPrepared;
  TParamDescs* params = command->GetParams();
  TParamDesc* first = params->Count() > 0 ? params->GetItem(0) : nullptr;
  // Repeats the execution in the form that was asked for: with the batch's count and offset if
  // there is a batch or an array parameter, otherwise once.
  if (command->BatchIters != 1 || command->BatchOffset != 0 || (first && first->GetArraySize() > 1))
    ExecCommand(command->BatchIters, command->BatchOffset);
  else
    ExecCommand(1, 0);
}

// ---------------------------------------------------------------------------------------------
// Keys

void TSQLiteRecordSet::DetectIdentityField() {
  // Cleared first, so that no field of an earlier description remains if nothing matches below.
  IdentityField = nullptr;
  TNyTableInfo* updating = GetUpdatingTableInfo();
  if (!updating) return;
  for (Int32 i = 0; i < FieldDescs->Count(); ++i) {
    auto* fd = dynamic_cast<TNyFieldDesc*>(FieldDescs->Items(i));
    if (!fd || fd->FieldDescKind != fdkData || fd->TableInfo != updating) continue;
    // In SQLite "rowid" names the built-in integer key, so it identifies a row even when no
    // auto-increment column was selected. The first match in field order is taken.
    if (fd->IsAutoIncrement || SameText(fd->ActualName, "rowid")) {
      IdentityField = fd;
      return;
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Fetching

void TSQLiteRecordSet::InternalFetch(PBlockHeader Block, bool FetchBack, Int32& RowCount) {
  (void)FetchBack;
  // Each pass reads the row the statement stands on and then steps, since execution has already
  // made the first step. The statement must therefore be on a row at entry, and the block must
  // have room for at least one.
  TSQLiteCommand* command = liteCommand_;
  TSQLite3API& api = *GetSQLiteConnection()->GetAPI();
  const Int32 room = BlockItemCount(Block);
  // Remains 0 if reading or stepping throws, so a partly filled block is not reported as holding
  // rows.
  RowCount = 0;
  // Tells the reading methods which block and row are being filled. The scope object below clears
  // both on every way out, so they do not point at a block after the fetch.
  fetchBlock_ = Block;
  struct TFetchScope {
    TSQLiteRecordSet* self;
    ~TFetchScope() {
      self->fetchBlock_ = nullptr;
      self->fetchRow_ = -1;
    }
  } scope{this};
  if (!AllAsText) PrepareRowReading();
  // With room for 3 and 5 rows in the result, the first call reads rows 1 to 3 and leaves the
  // statement on row 4. The second reads rows 4 and 5, meets SQLITE_DONE and returns 2 with the
  // state csFetched.
  for (Int32 count = 1;; ++count) {
    fetchRow_ = count - 1;
    void* rec = ItemRecord(BlockManager->BlockItem(Block, count - 1));
    if (AllAsText)
      ReadFieldValuesAsText(rec);
    else
      ReadFieldValues(rec, count - 1);
    const Int32 rc = api.sqlite3_step(command->Statement.Get());
    if (rc == SQLITE_DONE) {
      command->CursorState = csFetched;
      RowCount = count;
      return;
    }
    if (rc != SQLITE_ROW) {
      command->LastStepResult = rc;
      RaiseError(rc);
    }
    // Tested after the step, so a result that ends exactly at the block's end is already marked as
    // fetched and no empty block follows.
    if (count == room) {
      RowCount = count;
      return;
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Record-store operations of the provider's data types

int TSQLiteRecordSet::InternalCompareFieldValue(const void* Value1, Int32 Value1Len,
                                                Word Value1Type, const void* Value2,
                                                Int32 Value2Len, Word Value2Type, bool HasParent,
                                                bool IsFixed, TCompareOptions Options) {
  if (Value1Type == dtAutoInc && Value2Type == dtAutoInc) {
    const Int64 a = Load<Int64>(Value1);
    const Int64 b = Load<Int64>(Value2);
    // Compared rather than subtracted, because a 64-bit difference need not fit the int result: 1
    // and 4294967297 differ by 2 to the power of 32, which would be cut down to 0 and look equal.
    return a < b ? -1 : a > b ? 1 : 0;
  }
  return TNyRecordSet::InternalCompareFieldValue(Value1, Value1Len, Value1Type, Value2, Value2Len,
                                                 Value2Type, HasParent, IsFixed, Options);
}

bool TSQLiteRecordSet::GetNull(TFieldDesc* Field, void* RecBuf) {
  // A vector's null state lies in its object: a missing or empty one counts as null. Calculated
  // fields and fields with a parent are left to the base.
  if (!Field->HasParent() && TSQLiteRecordSetClass::IsLiteVectorType(Field->DataType()) &&
      Field->FieldDescKind != fdkCalculated) {
    CheckFetched(RecBuf, Field);
    auto* vector = static_cast<TNyVector*>(
        TSharedObject::FromHandle(GetObjectHandle(PtrOffset(RecBuf, Field->DataOffset))));
    return !vector || vector->IsEmpty();
  }
  return TNyRecordSet::GetNull(Field, RecBuf);
}

void TSQLiteRecordSet::GetDataAsVariant(const void* DataBuf, Word DataLen, Word DataType,
                                        Word SubDataType, bool HasParent, bool IsFixed,
                                        Variant& Value, bool UseRollback) {
  if (DataType == dtSQLTimeStampOffset) {
    Value = VarSQLTimeStampOffsetCreate(Load<TSQLTimeStampOffset>(DataBuf));
    return;
  }
  if (DataType == dtAutoInc) {
    Value = Load<Int64>(DataBuf);
    return;
  }
  if (DataType == dtTimeStampTime) {
    // A time of day in the time-stamp layout.
    Value = VarSQLTimeStampCreate(Load<TSQLTimeStamp>(DataBuf));
    return;
  }
  if (TSQLiteRecordSetClass::IsLiteVectorType(DataType)) {
    auto* vector = static_cast<TNyVector*>(TSharedObject::FromHandle(GetObjectHandle(DataBuf)));
    // The same test as in GetNull, so a field reported as null also reads as a null variant. Other
    // vectors are handed out as text.
    if (!vector || vector->IsEmpty())
      Value = Variant::Null();
    else
      Value = Variant(vector->GetAsString());
    return;
  }
  TNyRecordSet::GetDataAsVariant(DataBuf, DataLen, DataType, SubDataType, HasParent, IsFixed, Value,
                                 UseRollback);
}

void TSQLiteRecordSet::PutDataAsVariant(void* DataBuf, void* LenWord, Word DataType, Word Length,
                                        Word Scale, bool HasParent, const Variant& Value,
                                        bool KeepPrecision) {
  if (DataType == dtSQLTimeStampOffset) {
    Store<TSQLTimeStampOffset>(DataBuf, VarToSQLTimeStampOffset(Value));
    return;
  }
  // Reads and writes of this type use the full 8 bytes that GetFieldDataSize reserves for it.
  if (DataType == dtAutoInc) {
    Store<Int64>(DataBuf, VarToInt64(Value));
    return;
  }
  if (DataType == dtTimeStampTime) {
    Store<TSQLTimeStamp>(DataBuf, VarToSQLTimeStamp(Value));
    return;
  }
  TNyRecordSet::PutDataAsVariant(DataBuf, LenWord, DataType, Length, Scale, HasParent, Value,
                                 KeepPrecision);
}

void TSQLiteRecordSet::DateTimeToBuf(TDateTime Value, void* Buf, bool HasParent,
                                     TDateFormat Format) {
  if (Format != dfMSecs) {
    TNyRecordSet::DateTimeToBuf(Value, Buf, HasParent, Format);
    return;
  }
  // Only a conversion error leads to the second attempt with dfDateTime; any other exception
  // passes to the caller.
  try {
    TNyRecordSet::DateTimeToBuf(Value, Buf, HasParent, dfMSecs);
  } catch (const EConvertError&) {
    TNyRecordSet::DateTimeToBuf(Value, Buf, HasParent, dfDateTime);
  }
}

void TSQLiteRecordSet::CreateComplexField(void* RecBuf, TFieldDesc* Field) {
  if (!TSQLiteRecordSetClass::IsLiteVectorType(Field->DataType())) {
    TNyRecordSet::CreateComplexField(RecBuf, Field);
    return;
  }
  // The slot is overwritten without releasing what it held, so an object already there has to go
  // through FreeComplexField first.
  auto* vector = new TLiteVector(Field->DataType(), Field->Length);
  StoreObjectHandle(PtrOffset(RecBuf, Field->DataOffset), vector);  // the slot's reference
}

void TSQLiteRecordSet::FreeComplexField(void* RecBuf, TFieldDesc* Field) {
  if (!TSQLiteRecordSetClass::IsLiteVectorType(Field->DataType())) {
    TNyRecordSet::FreeComplexField(RecBuf, Field);
    return;
  }
  void* slot = PtrOffset(RecBuf, Field->DataOffset);
  if (TSharedObject* obj = TSharedObject::FromHandle(GetObjectHandle(slot))) {
    // The count has to be read before Free, because the object may no longer exist afterwards.
    const bool last = obj->RefCount() == 1;
    TSharedObject::Free(obj);
    if (last) Store<void*>(slot, nullptr);
  }
}

void TSQLiteRecordSet::CopyComplexField(void* Source, void* Dest, TFieldDesc* Field) {
  if (!TSQLiteRecordSetClass::IsLiteVectorType(Field->DataType())) {
    TNyRecordSet::CopyComplexField(Source, Dest, Field);
    return;
  }
  auto* from = static_cast<TNyVector*>(
      TSharedObject::FromHandle(GetObjectHandle(PtrOffset(Source, Field->DataOffset))));
  auto* to = static_cast<TNyVector*>(
      TSharedObject::FromHandle(GetObjectHandle(PtrOffset(Dest, Field->DataOffset))));
  // Copies the contents, not the reference, so the two records can be changed independently. Both
  // slots must already hold an object; otherwise nothing is copied, nor when both share the same
  // one.
  if (from && to && from != to) to->Assign(*from);
}
