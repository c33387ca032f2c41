/*
 * Answers metadata requests as in-memory tables and gives providers the tools to build them. A
 * request is normalised, both stores are cleared, and a dispatcher picks the method for the kind.
 * That method defines the columns, opens the result table and adds rows through a helper holding
 * one record buffer, whose size comes from the finished column layout, so the order is fields,
 * layout, open, rows. The kind list and the restriction list are built here from constant names.
 * The other kinds raise an error until a provider overrides them, typically by querying the shared
 * record set and copying its fields across by number.
 */
#include "access/ZaDorode_MetaData.h"

#include "access/MqConsts.h"
#include "access/NyProps.h"
#include "access/ZaDorode_RecordSet.h"
#include "rtl/SysUtils.h"

#include <cstring>

NY_CLASS_IMPL(TDataHelper, TObject)
NY_CLASS_IMPL(TNyMetaData, TObject)

// ---------------------------------------------------------------------------------------------
// TDataHelper

TDataHelper::~TDataHelper() {
  try {
    FreeBuffer();
  } catch (...) {
    // A destructor has no caller to tell.
  }
}

// Field numbers count from 1 and list positions from 0, so field 1 is item 0. The error reports
// the list position: asking for field 0 complains about index -1.
TFieldDesc* TDataHelper::FieldOf(Int32 FieldNo) const {
  if (FieldNo < 1 || FieldNo > Data->FieldDescs->Count())
    throw EListError(Format(SListIndexOutOfBounds, {FieldNo - 1}));
  return Data->FieldDescs->Items(FieldNo - 1);
}

void TDataHelper::AllocBuffer() {
  // The old buffer may have been sized for another layout, so it is never reused. Call this again
  // whenever the store's fields change.
  FreeBuffer();
  Data->AllocRecBuf(RecBuf);
  // Zeroed so that no field, least of all a pointer to a complex value, holds leftover memory
  // before InitRecord or NextRecord fills the record.
  std::memset(RecBuf, 0, size_t(Data->RecordSize));
}

// Calling this without a buffer does nothing, so it can be repeated freely. It works through the
// store, which must therefore still exist and still have the layout the buffer was made for.
void TDataHelper::FreeBuffer() {
  if (!RecBuf) return;
  void* buf = RecBuf;
  // The member is cleared before anything can throw. If freeing the values fails, a later call or
  // the destructor finds nil and does not free the same buffer twice.
  RecBuf = nullptr;
  if (ownsValues_) {
    ownsValues_ = false;
    try {
      Data->FreeComplexFields(buf, true);
    } catch (...) {
      // The buffer itself is still released when freeing its values fails; only then does the
      // error travel on.
      Data->FreeRecBuf(buf);
      throw;
    }
  }
  Data->FreeRecBuf(buf);
}

void TDataHelper::InitRecord() {
  NY_ASSERT(RecBuf != nullptr, "TDataHelper.InitRecord");
  // A record built before and never appended still owns its values.
  if (ownsValues_) {
    // The flag drops before the values are freed, so a failure halfway cannot lead to a second
    // attempt on the same values. This must also come before the memset below, which would wipe
    // the only pointers to them.
    ownsValues_ = false;
    Data->FreeComplexFields(RecBuf, true);
  }
  std::memset(RecBuf, 0, size_t(Data->RecordSize));
  Data->InitRecord(RecBuf);
  if (Data->HasComplexFields) {
    Data->CreateComplexFields(RecBuf, true);
    // Set only once the values exist. A store without complex fields leaves the flag false, and
    // its buffer is then freed without touching any values.
    ownsValues_ = true;
  }
}

// Call InitRecord before building the next row: after an append the buffer still points at values
// that now belong to the store, and a second append would share them between two records.
void TDataHelper::AppendRecord() {
  NY_ASSERT(RecBuf != nullptr, "TDataHelper.AppendRecord");
  Data->AppendRecord(RecBuf);
  // Reached only if the append succeeded. When it throws, the helper still owns the values and
  // frees them later.
  ownsValues_ = false;
}

bool TDataHelper::NextRecord() {
  NY_ASSERT(RecBuf != nullptr, "TDataHelper.NextRecord");
  // Values of a record that was built but never appended would be lost when the read overwrites
  // the buffer, so they go first.
  if (ownsValues_) {
    ownsValues_ = false;
    Data->FreeComplexFields(RecBuf, true);
  }
  Data->GetNextRecord(RecBuf);
  // The end flag is tested after the read, so a false result means the buffer holds no new row.
  // This suits a loop of the form while (NextRecord()).
  return !Data->GetEOF();
}

void TDataHelper::GetFieldValue(Int32 FieldNo, Variant& Value) {
  NY_ASSERT(RecBuf != nullptr, "TDataHelper.GetFieldValue");
  Data->GetFieldAsVariant(FieldOf(FieldNo), RecBuf, Value);
}

void TDataHelper::SetFieldValue(Int32 FieldNo, const Variant& Value) {
  NY_ASSERT(RecBuf != nullptr, "TDataHelper.SetFieldValue");
  Data->PutFieldAsVariant(FieldOf(FieldNo), RecBuf, Value);
}

// ---------------------------------------------------------------------------------------------
// TNyMetaData

namespace {

// The kinds the base knows, as the kind list writes them.
const char* const KindNames[] = {"MetaDataKinds", "Restrictions",        "Tables",  "Columns",
                                 "Procedures",    "ProcedureParameters", "Indexes", "IndexColumns",
                                 "Constraints",   "ConstraintColumns"};

// Marked noreturn so that the methods ending in this call need no return value after it.
[[noreturn]] void RaiseUnsupportedKind() {
  throw Exception(SUnsupportedMetaDataKind);
}

}  // namespace

// The cast is unchecked: the class reference must stand for TNyMetaData or a descendant. The new
// object passes straight into the unique_ptr, and the caller owns it.
std::unique_ptr<TNyMetaData> TNyMetaDataClass::CreateMetaData() const {
  TObject* obj = Create();
  std::unique_ptr<TNyMetaData> result(static_cast<TNyMetaData*>(obj));
  return result;
}

TNyMetaData::TNyMetaData() {
  MemData = std::make_unique<TMemData>();
  // The columns are defined by hand through AddField, so the table must not derive its own.
  MemData->AutoFieldDescs = false;
  MemDataHelper = std::make_unique<TDataHelper>(MemData.get());
}

TNyMetaData::~TNyMetaData() {
  // The helpers go before the stores whose buffers they hold.
  recordSetHelper_.reset();
  MemDataHelper.reset();
  recordSet_.reset();
  MemData.reset();
}

std::unique_ptr<TNyRecordSet> TNyMetaData::CreateRecordSet() {
  AbstractError();
}

// The record set is published last, after its settings and its helper are in place. If a step
// throws, recordSet_ stays empty and the next call starts over. The helper keeps a raw pointer,
// which stays valid because moving the unique_ptr does not move the object.
TNyRecordSet* TNyMetaData::GetRecordSet() {
  if (!recordSet_) {
    std::unique_ptr<TNyRecordSet> rs = CreateRecordSet();
    NY_ASSERT(rs != nullptr, "TNyMetaData.CreateRecordSet");
    // Metadata columns keep their storage types, whatever rules the caller set up.
    rs->MapRules->Enabled = false;
    rs->SetProp(prFetchAll, true);
    rs->SetProp(prFlatBuffers, false);
    recordSetHelper_ = std::make_unique<TDataHelper>(rs.get());
    recordSet_ = std::move(rs);
  }
  return recordSet_.get();
}

TDataHelper* TNyMetaData::GetRecordSetHelper() {
  // Called for its side effect: it creates the helper together with the record set. The helper has
  // no buffer yet, so a provider calls AllocBuffer after opening its query and before reading
  // rows.
  GetRecordSet();
  return recordSetHelper_.get();
}

TData* TNyMetaData::GetMetaData(TNyConnection* Connection, TNyTransaction* Transaction,
                                std::string_view MetaDataKind, const TStrings& Restrictions) {
  // Each helper lets go of its buffer before its store is closed, because complex values are freed
  // through the store and its present fields. The kind's method will then replace those fields.
  MemDataHelper->FreeBuffer();
  MemData->Close();
  TNyRecordSet* rs = GetRecordSet();
  recordSetHelper_->FreeBuffer();
  rs->Close();
  rs->SetConnection(Connection);
  rs->SetTransaction(Transaction);
  // The lower-cased text is a temporary that lives until this call returns, so an override may
  // read the view but must not keep it.
  TData* result = InternalGetMetaData(LowerCase(Trim(MetaDataKind)), Restrictions);
  // An override may answer null, which is passed to the caller as it is.
  if (result) result->SetToBegin();
  return result;
}

// The comparison is exact, so Kind must arrive trimmed and in lower case. An empty kind gives the
// list of kinds. The last six kinds tested, from databases to packages, are accepted here but are
// not in the base's kind list; a provider that answers them can add their names by overriding
// InternalGetMetaDataKindsList.
TData* TNyMetaData::InternalGetMetaData(std::string_view Kind, const TStrings& Restrictions) {
  if (Kind.empty() || Kind == "metadatakinds") return GetMetaDataKinds();
  if (Kind == "restrictions") return GetRestrictions(Restrictions);
  if (Kind == "tables") return GetTables(Restrictions);
  if (Kind == "columns") return GetColumns(Restrictions);
  if (Kind == "procedures") return GetProcedures(Restrictions);
  if (Kind == "procedureparameters") return GetProcedureParameters(Restrictions);
  if (Kind == "indexes") return GetIndexes(Restrictions);
  if (Kind == "indexcolumns") return GetIndexColumns(Restrictions);
  if (Kind == "constraints") return GetConstraints(Restrictions);
  if (Kind == "constraintcolumns") return GetConstraintColumns(Restrictions);
  if (Kind == "databases") return GetDatabases(Restrictions);
  if (Kind == "datatypes") return GetDataTypes(Restrictions);
  if (Kind == "users") return GetUsers(Restrictions);
  if (Kind == "roles") return GetRoles(Restrictions);
  if (Kind == "userdefinedtypes") return GetUserDefinedTypes(Restrictions);
  if (Kind == "packages") return GetPackages(Restrictions);
  RaiseUnsupportedKind();
}

void TNyMetaData::BeginFields() {
  MemData->ClearFields();
}

// Must follow the last AddField and come before OpenResult, whose buffer takes its size from this
// layout.
void TNyMetaData::EndFields() {
  MemData->InitRecordLayout();
}

void TNyMetaData::OpenResult() {
  MemData->Open();
  MemDataHelper->AllocBuffer();
}

// Size is the room in the record, not the text length: a dtString of 100 takes 101 bytes with its
// terminator, and a dtWideString of 100 takes 202. A Length of zero or less leaves the
// descriptor's own length alone.
void TNyMetaData::AddField(std::string_view Name, Word DataType, Int32 Length) {
  std::unique_ptr<TFieldDesc> fd = MemData->CreateFieldDesc();
  fd->Name = AnsiString(Name);
  fd->ActualName = AnsiString(Name);
  fd->SetDataType(DataType);
  if (Length > 0) fd->Length = static_cast<Word>(Length);
  switch (DataType) {
    case dtString:
      fd->Size = fd->Length + 1;
      break;
    case dtWideString:
      fd->Size = (fd->Length + 1) * 2;
      break;
    case dtInt8:
    case dtUInt8:
    case dtBool:
      fd->Size = 1;
      break;
    case dtInt16:
    case dtUInt16:
      fd->Size = 2;
      break;
    case dtInt32:
      fd->Size = 4;
      break;
    // Types not listed, such as the dtMemo of DEFAULT_VALUE, take 8 bytes in the record whatever
    // the length of their content.
    default:
      fd->Size = 8;
  }
  // Taken before the descriptor is added, so the first field gets number 1, matching what FieldOf
  // expects.
  fd->FieldNo = static_cast<Word>(MemData->FieldDescs->Count() + 1);
  MemData->FieldDescs->Add(fd.release());
}

// High is the last index, not a count: 2 copies three fields and -1 copies none. Both helpers need
// a buffer, the record set's filled by NextRecord and the result's prepared by InitRecord;
// appending the row is left to the caller.
void TNyMetaData::CopyRecord(const std::vector<Int32>& Source, Int32 High,
                             const std::vector<Int32>& Target) {
  NY_ASSERT(High < static_cast<Int32>(Source.size()) && High < static_cast<Int32>(Target.size()),
            "TNyMetaData.CopyRecord");
  TDataHelper* from = GetRecordSetHelper();
  Variant v;
  for (Int32 i = 0; i <= High; ++i) {
    from->GetFieldValue(Source[size_t(i)], v);
    MemDataHelper->SetFieldValue(Target[size_t(i)], v);
  }
}

// With the names TABLE, VIEW and SYNONYM, the list "table, View" gives true, true, false. Unknown
// entries are ignored, so a list that matches nothing, even a single blank, leaves every flag
// false; only a truly empty list selects all.
void TNyMetaData::ParseTypes(std::vector<bool>& Flags, std::string_view TypeList,
                             const std::vector<AnsiString>& Names) {
  Flags.assign(Names.size(), false);
  if (TypeList.empty()) {
    Flags.assign(Names.size(), true);
    return;
  }
  size_t start = 0;
  // The test is <= so that the piece after the last comma is also read, even when empty. At the
  // end of the text start becomes size + 1, which stops the loop.
  while (start <= TypeList.size()) {
    size_t end = TypeList.find(',', start);
    if (end == std::string_view::npos) end = TypeList.size();
    const AnsiString piece = UpperCase(Trim(TypeList.substr(start, end - start)));
    for (size_t i = 0; i < Names.size(); ++i) {
      if (UpperCase(Names[i]) == piece) {
        Flags[i] = true;
        break;
      }
    }
    start = end + 1;
  }
}

// Condition grows across calls: the first adds a bare test and later ones put AND in front. Column
// is written as it stands, so pass a column expression that is valid in the provider's query.
void TNyMetaData::AddWhere(AnsiString& Condition, std::string_view Column, std::string_view Value,
                           bool AllowNull) {
  if (!AllowNull && Value.empty()) return;
  // Normalising needs the provider's SQL rules, so this creates the record set if it does not
  // exist yet. The value can come out empty here, which is why emptiness is tested again below.
  const AnsiString normalized = GetRecordSet()->GetSQLInfo()->NormalizeName(Value, false, true);
  if (!AllowNull && normalized.empty()) return;
  if (!Condition.empty()) Condition += " AND ";
  Condition += Column;
  // NULL needs IS NULL, so CompareOperator is used only when there is a value.
  if (normalized.empty()) {
    Condition += " IS NULL";
    return;
  }
  Condition += ' ';
  Condition += CompareOperator;
  Condition += ' ';
  // A string literal whatever the value holds: a restriction never changes what the query does.
  Condition += '\'';
  // Each inner quote is doubled: a normalised IT'S is written as 'IT''S'.
  for (char c : normalized) {
    if (c == '\'') Condition += '\'';
    Condition += c;
  }
  Condition += '\'';
}

void TNyMetaData::ParseNameList(std::string_view Text, TStringList& List) {
  List.Clear();
  // Duplicates are dropped only while the list is sorted, so both settings are needed before the
  // first Add. Upper-casing first merges entries that differ only in case: "b, a,,B" gives A and
  // B.
  List.Duplicates = dupIgnore;
  List.SetSorted(true);
  size_t start = 0;
  while (start <= Text.size()) {
    size_t end = Text.find(',', start);
    if (end == std::string_view::npos) end = Text.size();
    const AnsiString piece = Trim(Text.substr(start, end - start));
    if (!piece.empty()) List.Add(UpperCase(piece));
    start = end + 1;
  }
  // Callers can therefore loop over the list at least once; the empty item stands for no name
  // given.
  if (List.Count() == 0) List.Add("");
}

// The names are collected in a local list first, so the caller's list keeps its content if a
// provider's override throws.
void TNyMetaData::GetMetaDataKindsList(TStrings& List) {
  TStringList list;
  InternalGetMetaDataKindsList(list);
  List.Clear();
  List.AddStrings(list);
}

void TNyMetaData::GetRestrictionsList(TStrings& List, std::string_view MetaDataKind) {
  TStringList list;
  InternalGetRestrictionsList(list, LowerCase(Trim(MetaDataKind)));
  List.Clear();
  List.AddStrings(list);
}

// --- the kind list and the restriction list

void TNyMetaData::CreateMetaDataKindsFields() {
  BeginFields();
  AddField("METADATA_NAME", dtString, 50);
  EndFields();
}

// An override that adds kinds should sort again after calling this, if the list is to stay in
// order.
void TNyMetaData::InternalGetMetaDataKindsList(TStringList& List) {
  List.Clear();
  for (const char* name : KindNames) List.Add(name);
  List.Sort();
}

// Shows the sequence a kind's method follows: define the fields, open the result, then InitRecord,
// SetFieldValue and AppendRecord for each row, and rewind.
TData* TNyMetaData::GetMetaDataKinds() {
  TStringList kinds;
  InternalGetMetaDataKindsList(kinds);
  CreateMetaDataKindsFields();
  OpenResult();
  for (int i = 0; i < kinds.Count(); ++i) {
    MemDataHelper->InitRecord();
    MemDataHelper->SetFieldValue(1, Variant(kinds[i]));
    MemDataHelper->AppendRecord();
  }
  MemData->SetToBegin();
  return MemData.get();
}

void TNyMetaData::CreateRestrictionsFields() {
  BeginFields();
  AddField("METADATA_NAME", dtString, 50);
  AddField("RESTRICTION_NAME", dtString, 50);
  EndFields();
}

// The names keep this order and are not sorted. Clearing first lets GetRestrictions reuse one list
// for kind after kind.
void TNyMetaData::InternalGetRestrictionsList(TStringList& List, std::string_view Kind) {
  List.Clear();
  std::vector<const char*> names;
  if (Kind == "restrictions") {
    names = {"METADATA_NAME"};
  } else if (Kind == "tables") {
    names = {"TABLE_CATALOG", "TABLE_SCHEMA", "TABLE_NAME", "TABLE_TYPE"};
  } else if (Kind == "columns") {
    names = {"TABLE_CATALOG", "TABLE_SCHEMA", "TABLE_NAME", "COLUMN_NAME"};
  } else if (Kind == "procedures") {
    names = {"PROCEDURE_CATALOG", "PROCEDURE_SCHEMA", "PROCEDURE_NAME", "PROCEDURE_TYPE"};
  } else if (Kind == "procedureparameters") {
    names = {"PROCEDURE_CATALOG", "PROCEDURE_SCHEMA", "PROCEDURE_NAME", "PARAMETER_NAME"};
  } else if (Kind == "indexes" || Kind == "indexcolumns") {
    names = {"TABLE_CATALOG", "TABLE_SCHEMA", "TABLE_NAME", "INDEX_NAME"};
  } else if (Kind == "constraints") {
    names = {"TABLE_CATALOG", "TABLE_SCHEMA", "TABLE_NAME", "CONSTRAINT_NAME", "CONSTRAINT_TYPE"};
  } else if (Kind == "constraintcolumns") {
    names = {"TABLE_CATALOG", "TABLE_SCHEMA", "TABLE_NAME", "CONSTRAINT_NAME", "COLUMN_NAME"};
  }
  for (const char* name : names) List.Add(name);
}

// With METADATA_NAME given, only that kind is listed, shown in lower case: "Tables" gives four
// rows starting with tables, TABLE_CATALOG. Without it every listed kind is shown as the kind list
// spells it, 35 rows with the base's names. A kind with no restrictions, or an unknown one, adds
// no rows and raises no error.
TData* TNyMetaData::GetRestrictions(const TStrings& Restrictions) {
  const AnsiString kind = LowerCase(Trim(Restrictions.Values("METADATA_NAME")));
  CreateRestrictionsFields();
  OpenResult();
  auto addRows = [this](const AnsiString& shown, const TStringList& names) {
    for (int i = 0; i < names.Count(); ++i) {
      MemDataHelper->InitRecord();
      MemDataHelper->SetFieldValue(1, Variant(shown));
      MemDataHelper->SetFieldValue(2, Variant(names[i]));
      MemDataHelper->AppendRecord();
    }
  };
  TStringList names;
  if (!kind.empty()) {
    InternalGetRestrictionsList(names, kind);
    addRows(kind, names);
  } else {
    TStringList kinds;
    InternalGetMetaDataKindsList(kinds);
    for (int k = 0; k < kinds.Count(); ++k) {
      InternalGetRestrictionsList(names, LowerCase(kinds[k]));
      addRows(kinds[k], names);
    }
  }
  MemData->SetToBegin();
  return MemData.get();
}

// --- the kinds a provider answers

void TNyMetaData::CreateTablesFields() {
  BeginFields();
  AddField("TABLE_CATALOG", dtString, 100);
  AddField("TABLE_SCHEMA", dtString, 100);
  AddField("TABLE_NAME", dtString, 100);
  AddField("TABLE_TYPE", dtString, 50);
  EndFields();
}

TData* TNyMetaData::GetTables(const TStrings&) {
  AbstractError();
}

void TNyMetaData::CreateColumnsFields() {
  BeginFields();
  AddColumnsFields();
  EndFields();
}

// Kept apart from CreateColumnsFields so that an override can call it between BeginFields and
// EndFields and append more. The fields here take numbers 1 to 11, so the first extra one is 12.
void TNyMetaData::AddColumnsFields() {
  AddField("TABLE_CATALOG", dtString, 100);
  AddField("TABLE_SCHEMA", dtString, 100);
  AddField("TABLE_NAME", dtString, 100);
  AddField("COLUMN_NAME", dtString, 100);
  AddField("POSITION", dtInt32);
  AddField("DATA_TYPE", dtString, 50);
  AddField("DATA_LENGTH", dtInt32);
  AddField("DATA_PRECISION", dtInt32);
  AddField("DATA_SCALE", dtInt32);
  AddField("NULLABLE", dtInt32);
  AddField("DEFAULT_VALUE", dtMemo);
}

TData* TNyMetaData::GetColumns(const TStrings&) {
  AbstractError();
}

void TNyMetaData::CreateProceduresFields() {
  BeginFields();
  AddField("PROCEDURE_CATALOG", dtString, 100);
  AddField("PROCEDURE_SCHEMA", dtString, 100);
  AddField("PROCEDURE_NAME", dtString, 100);
  AddField("PROCEDURE_TYPE", dtString, 50);
  EndFields();
}

TData* TNyMetaData::GetProcedures(const TStrings&) {
  AbstractError();
}

void TNyMetaData::CreateProcedureParametersFields() {
  BeginFields();
  AddField("PROCEDURE_CATALOG", dtString, 100);
  AddField("PROCEDURE_SCHEMA", dtString, 100);
  AddField("PROCEDURE_NAME", dtString, 100);
  AddField("PARAMETER_NAME", dtString, 100);
  AddField("POSITION", dtInt32);
  AddField("DIRECTION", dtString, 10);
  AddField("DATA_TYPE", dtString, 50);
  AddField("DATA_LENGTH", dtInt32);
  AddField("DATA_PRECISION", dtInt32);
  AddField("DATA_SCALE", dtInt32);
  EndFields();
}

TData* TNyMetaData::GetProcedureParameters(const TStrings&) {
  AbstractError();
}

void TNyMetaData::CreateIndexesFields() {
  BeginFields();
  AddField("TABLE_CATALOG", dtString, 100);
  AddField("TABLE_SCHEMA", dtString, 100);
  AddField("TABLE_NAME", dtString, 100);
  AddField("INDEX_CATALOG", dtString, 100);
  AddField("INDEX_SCHEMA", dtString, 100);
  AddField("INDEX_NAME", dtString, 100);
  // A number rather than a dtBool, like NULLABLE in the columns kind.
  AddField("UNIQUE", dtInt32);
  EndFields();
}

TData* TNyMetaData::GetIndexes(const TStrings&) {
  AbstractError();
}

void TNyMetaData::CreateIndexColumnsFields() {
  BeginFields();
  AddField("TABLE_CATALOG", dtString, 100);
  AddField("TABLE_SCHEMA", dtString, 100);
  AddField("TABLE_NAME", dtString, 100);
  AddField("INDEX_CATALOG", dtString, 100);
  AddField("INDEX_SCHEMA", dtString, 100);
  AddField("INDEX_NAME", dtString, 100);
  AddField("COLUMN_NAME", dtString, 100);
  AddField("COLUMN_POSITION", dtInt32);
  // Four characters hold ASC or DESC.
  AddField("SORT_ORDER", dtString, 4);
  EndFields();
}

TData* TNyMetaData::GetIndexColumns(const TStrings&) {
  AbstractError();
}

void TNyMetaData::CreateConstraintsFields() {
  BeginFields();
  AddField("TABLE_CATALOG", dtString, 100);
  AddField("TABLE_SCHEMA", dtString, 100);
  AddField("TABLE_NAME", dtString, 100);
  AddField("CONSTRAINT_NAME", dtString, 100);
  AddField("CONSTRAINT_TYPE", dtString, 100);
  AddField("INDEX_CATALOG", dtString, 100);
  AddField("INDEX_SCHEMA", dtString, 100);
  AddField("INDEX_NAME", dtString, 100);
  EndFields();
}

TData* TNyMetaData::GetConstraints(const TStrings&) {
  AbstractError();
}

void TNyMetaData::CreateConstraintColumnsFields() {
  BeginFields();
  AddField("TABLE_CATALOG", dtString, 100);
  AddField("TABLE_SCHEMA", dtString, 100);
  AddField("TABLE_NAME", dtString, 100);
  AddField("CONSTRAINT_NAME", dtString, 100);
  AddField("COLUMN_NAME", dtString, 100);
  AddField("COLUMN_POSITION", dtInt32);
  EndFields();
}

// Raises the same error as an unknown kind, not the abstract error of the methods above, so a
// caller cannot tell an unanswered kind from a misspelt one.
TData* TNyMetaData::GetConstraintColumns(const TStrings&) {
  RaiseUnsupportedKind();
}

TData* TNyMetaData::GetDatabases(const TStrings&) {
  RaiseUnsupportedKind();
}

// Defined for providers that override GetDatabases; the base never calls it.
void TNyMetaData::CreateDatabasesFields() {
  BeginFields();
  AddField("DATABASE_NAME", dtString, 100);
  EndFields();
}

// This kind and the ones below have no column set in the base, so a provider that answers one also
// defines its fields.
TData* TNyMetaData::GetDataTypes(const TStrings&) {
  RaiseUnsupportedKind();
}

TData* TNyMetaData::GetUsers(const TStrings&) {
  RaiseUnsupportedKind();
}

TData* TNyMetaData::GetRoles(const TStrings&) {
  RaiseUnsupportedKind();
}

TData* TNyMetaData::GetUserDefinedTypes(const TStrings&) {
  RaiseUnsupportedKind();
}

TData* TNyMetaData::GetPackages(const TStrings&) {
  RaiseUnsupportedKind();
}
