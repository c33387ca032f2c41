/*
 * Builds the SQL text and parameter lists with which a record set writes, re-reads, counts and
 * fetches rows. A statement grows in six builders that AssembleSQL joins in one fixed order, so
 * its parts can be produced in a different order than they are read. GenerateSQL picks the fields,
 * then InternalGenerateSQL clears the shared state and branches by statement kind. The service
 * object supplies record buffers and query texts. Smart fetch needs PrepareSmartFetchDataByKey
 * first, which splits the query, and then GenerateSmartFetchDataByKeySQL, which puts key
 * conditions between the halves.
 */
#include "access/MqSQLGenerator.h"

#include <algorithm>
#include <cctype>
#include <vector>

#include "access/MqConsts.h"
#include "access/NyProps.h"
#include "access/ZaDorode_Connection.h"
#include "core/NyParser.h"
#include "memdata/MemData_Blob.h"
#include "rtl/SysUtils.h"

NY_CLASS_IMPL(TSQLGeneratorService, TObject)
NY_CLASS_IMPL(TSQLGenerator, TObject)
NY_SQLGENERATOR_CLASS_IMPL(TMqSQLGenerator, TSQLGenerator)

namespace {

// Handed to NY_ASSERT so that a failed assertion names this unit.
constexpr const char* Unit = "MqSQLGenerator";
// The prefix of a clause keyword that the clause routines must not take as one.
constexpr const char* ClausePrefix = "&";

// Reads the object handle stored at the field's offset in the record and returns the object only
// if it really is a TBlob. An empty slot or another kind of object gives null, so callers must
// test the result before they use it.
TBlob* SlotBlob(const void* recBuf, const TFieldDesc* field) {
  TSharedObject* obj =
      TSharedObject::FromHandle(TData::GetObjectHandle(PtrOffset(recBuf, field->DataOffset)));
  return Is<TBlob>(obj) ? static_cast<TBlob*>(obj) : nullptr;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// TSQLGeneratorService

void TSQLGeneratorService::RaiseError(const AnsiString& Message) {
  // Virtual callers in the generator rely on this not returning: the code after a RaiseError call
  // assumes that the check has passed.
  throw Exception(Message);
}

// The getters from here on have no default answer. A service used for statements that need record
// buffers or query text must override them, since AbstractError raises instead of returning a
// value.
void* TSQLGeneratorService::GetOldRecBuf() {
  AbstractError();
}

void* TSQLGeneratorService::GetNewRecBuf() {
  AbstractError();
}

AnsiString TSQLGeneratorService::GetOldSQL() {
  AbstractError();
}

AnsiString TSQLGeneratorService::GetFinalSQL() {
  AbstractError();
}

AnsiString TSQLGeneratorService::GetTextHook() {
  AbstractError();
}

// ---------------------------------------------------------------------------------------------
// Construction

std::unique_ptr<TMqSQLGenerator> TMqSQLGeneratorClass::Create(
    const TSQLGeneratorServiceClass* ServiceClass) const {
  (void)ServiceClass;
  // The base generator class can't be created through its metaclass; a concrete generator class
  // supplies its own Create, which Clone depends on.
  AbstractError();
}

// The generator owns its service. A null class falls back to the base service, whose buffer and
// query getters raise, so that is enough only for statements that don't ask for them.
TMqSQLGenerator::TMqSQLGenerator(const TSQLGeneratorServiceClass* ServiceClass)
    : Service(NyCreateInstance<TSQLGeneratorService>(
          ServiceClass ? ServiceClass : TSQLGeneratorService::StaticClass())) {}

TMqSQLGenerator::~TMqSQLGenerator() = default;

// Goes through Meta(), so the copy has the same concrete class as this object and gets a fresh
// service of the same service class. The record set is shared, but builders, cached buffers and
// parameter state start out new.
std::unique_ptr<TSQLGenerator> TMqSQLGenerator::Clone() {
  std::unique_ptr<TMqSQLGenerator> copy = Meta()->Create(Service->Meta());
  copy->SetRecordSet(RecordSet);
  return copy;
}

// Command is derived from the record set and has to change with it; a null record set clears both.
// The context getters below then fall back to their defaults.
void TMqSQLGenerator::SetRecordSet(TNyRecordSet* Value) {
  RecordSet = Value;
  Command = Value ? Value->GetCommand() : nullptr;
}

// ---------------------------------------------------------------------------------------------
// Context

TNyConnection* TMqSQLGenerator::GetConnection() const {
  return Command ? Command->GetConnection() : nullptr;
}

// Without a command the default dialect is used, so that names can still be quoted and normalized.
// GetParserClass follows the same rule with the base parser.
const TSQLInfo* TMqSQLGenerator::GetSQLInfo() const {
  return Command ? Command->GetSQLInfo() : DefaultSQLInfo();
}

const TSQLParserClass* TMqSQLGenerator::GetParserClass() const {
  return Command ? Command->Meta()->GetParserClass() : TSQLParser::StaticClass();
}

// Without a command there is no option to read, and names are quoted only where the dialect
// requires it.
bool TMqSQLGenerator::GetQuoteNames() const {
  if (!Command) return false;
  Variant v;
  Command->GetProp(prQuoteNames, v);
  return VarToBoolean(v);
}

// Either of the two options is enough. The answer decides in GenerateRefreshSQL whether a new
// SELECT is written or the condition is added to the existing query.
bool TMqSQLGenerator::QualifyFieldNames() const {
  if (!RecordSet) return false;
  Variant a, b;
  RecordSet->GetProp(prQualifyFieldNames, a);
  RecordSet->GetProp(prQualifyRefreshNames, b);
  return VarToBoolean(a) || VarToBoolean(b);
}

// Quotes when the option asks for it or when the dialect can't take the name bare; otherwise the
// name is returned unchanged.
AnsiString TMqSQLGenerator::QuoteName(std::string_view Name) const {
  const TSQLInfo* info = GetSQLInfo();
  return GetQuoteNames() || info->QuotesNeeded(Name) ? info->Quote(Name) : AnsiString(Name);
}

AnsiString TMqSQLGenerator::GetTableSQLName(std::string_view TableName) const {
  return GetSQLInfo()->NormalizeName(TableName, GetQuoteNames(), false);
}

// A prefix is added only when the caller asks for it, the record set has a table count other than
// one and the field knows its table. The alias wins over the table name, because a query that
// gives a table an alias has to refer to it by that alias. A field ID of a table Orders with alias
// o becomes "o.ID", before any quoting.
AnsiString TMqSQLGenerator::GetFieldSQLName(TNyFieldDesc* Field, bool Qualify) {
  const TSQLInfo* info = GetSQLInfo();
  const bool quoteNames = GetQuoteNames();
  AnsiString name = Field->GetActualNameQuoted(info, quoteNames);
  if (Qualify && RecordSet && RecordSet->TablesInfo->GetCount() != 1 && Field->TableInfo) {
    const TNyTableInfo* table = Field->TableInfo;
    const AnsiString& prefix =
        table->GetTableAlias().empty() ? table->GetTableName() : table->GetTableAlias();
    name = info->NormalizeName(prefix, quoteNames, false) + "." + name;
  }
  return name;
}

AnsiString TMqSQLGenerator::GetActualTableName(TNyFieldDesc* Field) {
  return Field->TableInfo ? Field->TableInfo->GetFullName() : AnsiString();
}

// The service is asked once per statement and the answer kept. A separate flag is needed because
// null is a possible answer and must not lead to a second request. Clear drops both, so a buffer
// isn't carried over to the next statement.
void* TMqSQLGenerator::OldRecBuf() {
  if (!oldAsked_) {
    oldRecBuf_ = Service->GetOldRecBuf();
    oldAsked_ = true;
  }
  return oldRecBuf_;
}

void* TMqSQLGenerator::NewRecBuf() {
  if (!newAsked_) {
    newRecBuf_ = Service->GetNewRecBuf();
    newAsked_ = true;
  }
  return newRecBuf_;
}

// Must run before a new statement is started: the list routines write a comma as soon as their
// builder isn't empty, so leftovers would corrupt the text. It also forgets the record buffers,
// which may belong to another row by then. The parameter list isn't held here and is cleared by
// the callers.
void TMqSQLGenerator::Clear() {
  for (AnsiStringBuilder* sb : {&HeadSB, &ListSB, &MidSB, &ValuesSB, &WhereSB, &TailSB})
    sb->SetLength(0);
  AliasNames.clear();
  oldRecBuf_ = newRecBuf_ = nullptr;
  oldAsked_ = newAsked_ = false;
}

// The order of this array is the order of the text and has to match the one in GetParamOffset. A
// builder that was left empty adds nothing, so an untouched set gives an empty string.
AnsiString TMqSQLGenerator::AssembleSQL() const {
  AnsiString sql;
  sql.reserve(size_t(HeadSB.Length() + ListSB.Length() + MidSB.Length() + ValuesSB.Length() +
                     WhereSB.Length() + TailSB.Length()));
  for (const AnsiStringBuilder* sb : {&HeadSB, &ListSB, &MidSB, &ValuesSB, &WhereSB, &TailSB})
    sql += sb->ToString();
  return sql;
}

// Marker positions are recorded relative to their own builder; this gives the length of the text
// in front of that builder. With 50 characters in HeadSB, 30 in WhereSB and the others empty, a
// marker of TailSB gets 80. The result is right only once the builders in front are complete, so
// call it after the statement is finished.
Int32 TMqSQLGenerator::GetParamOffset(const TMqParamInfo* ParamInfo) const {
  const AnsiStringBuilder* sb = ParamInfo->SB;
  const AnsiStringBuilder* const order[] = {&HeadSB, &ListSB, &MidSB, &ValuesSB, &WhereSB, &TailSB};
  // Markers go into the list, values, condition and closing builders only.
  if (sb == &ListSB || sb == &ValuesSB || sb == &WhereSB || sb == &TailSB) {
    Int32 offset = 0;
    for (const AnsiStringBuilder* b : order) {
      if (b == sb) return offset;
      offset += b->Length();
    }
  }
  throw Exception(Format(SInternalErrorInvalidValue,
                         {"TMqSQLGenerator.GetParamOffset", "ParamInfo.SB", "Unknown"}));
}

// The clause helpers from here on wrap the free functions of the same name and hand them the
// parser of the command's class, so that the text is split by the rules of that dialect.
AnsiString TMqSQLGenerator::GetFromClause(std::string_view SQL) const {
  AnsiString result;
  ::GetFromClause(result, SQL, GetParserClass(), false, ClausePrefix);
  return result;
}

AnsiString TMqSQLGenerator::GetWhereClause(std::string_view SQL) const {
  AnsiString result;
  ::GetWhereClause(result, SQL, GetParserClass(), false, ClausePrefix);
  return result;
}

AnsiString TMqSQLGenerator::AddWhere(std::string_view SQL, std::string_view Condition) const {
  AnsiString result;
  ::AddWhere(result, SQL, Condition, GetParserClass(), false, ClausePrefix);
  return result;
}

AnsiString TMqSQLGenerator::SetWhere(std::string_view SQL, std::string_view Condition) const {
  AnsiString result;
  ::SetWhere(result, SQL, Condition, GetParserClass(), false, ClausePrefix);
  return result;
}

AnsiString TMqSQLGenerator::SetOrderBy(std::string_view SQL, std::string_view OrderFields) const {
  AnsiString result;
  ::SetOrderBy(result, SQL, OrderFields, GetParserClass());
  return result;
}

// ---------------------------------------------------------------------------------------------
// Null and modified tests

bool TMqSQLGenerator::FieldIsNullEx(TFieldDesc* Field, bool UseOld, TData* Data, void* OldRecBuf,
                                    void* NewRecBuf) {
  // Only the buffer selected by UseOld is read, so the other one may be null, as FieldIsNull
  // passes it.
  void* recBuf = UseOld ? OldRecBuf : NewRecBuf;
  if (!Field->IsObject()) return Data->GetNull(Field, recBuf);
  // An object field counts as NULL when every field behind it is a NULL child of it.
  TFieldDescs* fields = Data->FieldDescs;
  // The search starts right after the field itself, since its children stand behind it in the
  // list. The inner loop climbs the parents, so a child of a child counts as well.
  for (int i = fields->IndexOf(Field) + 1; i < fields->Count(); ++i) {
    TFieldDesc* child = fields->Items(i);
    bool isChild = false;
    for (TFieldDesc* p = child ? child->ParentField() : nullptr; p; p = p->ParentField())
      isChild = isChild || p == Field;
    if (!isChild || !Data->GetNull(child, recBuf)) return false;
  }
  return true;
}

// Fetches just the buffer that is needed, so the service isn't asked for an old record while a new
// one is tested, or the other way round.
bool TMqSQLGenerator::FieldIsNull(TFieldDesc* Field, bool UseOld) {
  return FieldIsNullEx(Field, UseOld, RecordSet, UseOld ? OldRecBuf() : nullptr,
                       UseOld ? nullptr : NewRecBuf());
}

// Blobs, objects and plain values are compared in different ways, and the order of the tests
// matters: a blob is settled before the object test.
bool TMqSQLGenerator::FieldModifiedEx(TFieldDesc* Field, TData* Data, void* OldRecBuf,
                                      void* NewRecBuf) {
  if (Field->IsBlob()) {
    TBlob* newBlob = SlotBlob(NewRecBuf, Field);
    // With cached updates the two records can hold different blob objects, so a different object
    // means a change. Otherwise the blob itself tells whether it has something to roll back, and
    // the service can report a change that the blob doesn't show.
    if (Data->CachedUpdates) return SlotBlob(OldRecBuf, Field) != newBlob;
    return (newBlob && newBlob->CanRollback()) || Service->BlobFieldModified(Field);
  }
  if (Field->IsObject()) {
    TFieldDescs* fields = Data->FieldDescs;
    for (int i = fields->IndexOf(Field) + 1; i < fields->Count(); ++i) {
      TFieldDesc* child = fields->Items(i);
      // Only direct children are visited here; the recursion reaches the deeper levels. One
      // changed child is enough to make the object count as modified.
      if (child && child->ParentField() == Field &&
          FieldModifiedEx(child, Data, OldRecBuf, NewRecBuf))
        return true;
    }
    return false;
  }
  const bool oldNull = Data->GetNull(Field, OldRecBuf);
  const bool newNull = Data->GetNull(Field, NewRecBuf);
  // NULL has no value to compare: NULL against NULL is unchanged, and NULL against a value is a
  // change in either direction. Past this line both sides hold a value.
  if (oldNull || newNull) return oldNull != newNull;
  Word len = 0;
  bool isBlank = false;
  bool noFree = true;
  // The call may return memory that belongs to this routine, which noFree == false signals. It is
  // released on both paths below, because the comparison can throw.
  void* value = Data->GetFieldBufInfo(OldRecBuf, Field, len, isBlank, noFree);
  int c = 0;
  try {
    c = Data->CompareFieldValue(value, len, Field->DataType(), Field, NewRecBuf, coOrdinalCompare);
  } catch (...) {
    if (value && !noFree) Marshal::FreeHGlobal(value);
    throw;
  }
  if (value && !noFree) Marshal::FreeHGlobal(value);
  return c != 0;
}

bool TMqSQLGenerator::FieldModified(TFieldDesc* Field) {
  return FieldModifiedEx(Field, RecordSet, OldRecBuf(), NewRecBuf());
}

// ---------------------------------------------------------------------------------------------
// Parameters

void TMqSQLGenerator::AddParam(TMqParamsInfo* ParamsInfo, AnsiStringBuilder* Builder,
                               TNyFieldDesc* Field, TStatementKind Kind, TParamDirection ParamType,
                               Int32 Index, bool IsOld, bool AllowDuplicates) {
  // The parameter name is made first, then the marker is written, and last the entry is recorded.
  // With quoting not allowed, named markers and IsOld set, a field "Order No" gives
  // "Old_Order_No".
  const TSQLInfo* info = GetSQLInfo();
  const bool unnamed = GetUseUnnamedParams();
  AnsiString name = Field->Name;
  if (!info->ParamQuoteAllowed() && !unnamed) std::replace(name.begin(), name.end(), ' ', '_');
  AnsiString prefix = IsOld ? "Old_" : "";
  // If the name is already taken in a refresh, the parameter is given an index, so that it can't
  // fall together with the existing one.
  if (Kind == stRefresh && Service->ParamExists(name)) Index = 1;
  // The index goes in front of "Old_": with index 2 the prefix is GetParamPrefix() followed by
  // "2_Old_". Rows of one batch therefore get different names for the same field.
  if (Index >= 0) prefix = GetParamPrefix() + IntToStr(Index) + "_" + prefix;
  bool keptName = true;
  // A name that is too long, or that would need quotes where quotes are not allowed, is replaced
  // by the field number. Field number 7 with the old prefix becomes "Old_7", which is short and
  // needs no quotes for the field's sake.
  if (static_cast<Int64>(prefix.size() + name.size()) > MaxIdentLength() ||
      (!info->ParamQuoteAllowed() && info->QuotesNeeded(name))) {
    name = prefix + IntToStr(Field->FieldNo);
    keptName = false;
  } else {
    name = prefix + name;
  }
  if (info->ParamQuoteAllowed() &&
      (GetQuoteNames() || (keptName && info->QuotesNeeded(Field->Name))))
    name = info->Quote(name);

  // Taken before the marker is appended, since the recorded range must cover the marker and
  // nothing in front of it.
  const Int32 start = Builder->Length();
  if (unnamed) {
    Builder->Append(UnnamedParamMarker(ParamsInfo));
  } else {
    Builder->Append(ParamMarker());
    Builder->Append(name);
  }
  // The marker is already in the text at this point. Without duplicates a second use of the same
  // field and name shares the first entry, which is widened to input-output if this use needs it;
  // the recorded position stays that of the first marker.
  if (!AllowDuplicates) {
    for (int i = 0; i < ParamsInfo->Count(); ++i) {
      TMqParamInfo* p = ParamsInfo->GetItem(i);
      if (p->Field == Field && p->ParamName == name) {
        if (ParamType == pdInputOutput) p->ParamType = pdInputOutput;
        return;
      }
    }
  }
  auto* p = static_cast<TMqParamInfo*>(ParamsInfo->Add());
  p->Field = Field;
  p->Old = IsOld;
  p->ParamName = name;
  p->ParamType = ParamType;
  p->SB = Builder;
  // Positions are 1-based within the builder and the end is exclusive. A two-character marker
  // appended at length 10 is recorded as 11 and 13.
  p->StartPosition = start + 1;
  p->EndPosition = Builder->Length() + 1;
}

// ---------------------------------------------------------------------------------------------
// Statement parts

void TMqSQLGenerator::AddFieldToInsertSQL(TMqParamsInfo* ParamsInfo, TNyFieldDesc* Field,
                                          Int32 Index) {
  // ListSB and ValuesSB grow in step, one column against one marker, so a single test of ListSB
  // decides the comma for both. Nothing else may be written into ListSB beforehand.
  if (ListSB.Length() > 0) {
    ListSB.Append(", ");
    ValuesSB.Append(", ");
  }
  ListSB.Append(GetFieldSQLName(Field, false));
  AddParam(ParamsInfo, &ValuesSB, Field, stInsert, pdInput, Index, false, true);
}

void TMqSQLGenerator::AddFieldToUpdateSQL(TMqParamsInfo* ParamsInfo, TNyFieldDesc* Field,
                                          bool ModifiedFieldsOnly, Int32 Index) {
  (void)ModifiedFieldsOnly;
  if (ListSB.Length() > 0) ListSB.Append(", ");
  ListSB.Append(GetFieldSQLName(Field, false));
  ListSB.Append(" = ");
  // The column list and its markers share one builder in an UPDATE, so these positions count from
  // the start of the SET list.
  AddParam(ParamsInfo, &ListSB, Field, stUpdate, pdInput, Index, false, true);
}

void TMqSQLGenerator::AddFieldToRefreshSQL(TNyFieldDesc* Field) {
  if (ListSB.Length() > 0) ListSB.Append(", ");
  ListSB.Append(GetFieldSQLName(Field, false));
  // At design time the plain column is enough. Otherwise the column is given an alias made from
  // its index in FieldDescs, which stays unique even if two tables have columns of the same name.
  if (DesignMode) return;
  const AnsiString alias = GenerateIndexName(IntToStr(RecordSet->FieldDescs->IndexOf(Field)));
  ListSB.Append(" AS ");
  ListSB.Append(alias);
  // Aliases of encrypted fields are collected with a leading semicolon, so two of them read ";"
  // alias ";" alias.
  if (Field->EncryptMethod) AliasNames += ";" + alias;
}

void TMqSQLGenerator::AddFieldToCondition(TMqParamsInfo* ParamsInfo, AnsiStringBuilder* Builder,
                                          TNyFieldDesc* Field, TStatementKind Kind, Int32 Index) {
  // The builder's length decides about the AND, so it must hold conditions only; the WHERE keyword
  // belongs in another builder.
  if (Builder->Length() > 0) Builder->Append(" AND ");
  NY_ASSERT(Field != nullptr, Unit);
  Builder->Append(GetFieldSQLName(Field, Kind == stRefresh && QualifyFieldNames()));
  // A comparison with NULL by "=" is never true in SQL, so a NULL key is written as IS NULL and
  // gets no parameter. At design time there is no record to look at, and a marker is written.
  if (!DesignMode && FieldIsNull(Field, Kind != stRefresh)) {
    Builder->Append(" IS NULL");
    return;
  }
  Builder->Append(" = ");
  // A refresh reads the record as it is, or as it was while cached changes wait to be applied.
  const bool isOld =
      Kind != stRefresh || (RecordSet->CachedUpdates && !RecordSet->IsApplyingUpdates());
  AddParam(ParamsInfo, Builder, Field, Kind, pdInput, Index, isOld, true);
}

void TMqSQLGenerator::GenerateConditions(TMqParamsInfo* ParamsInfo, AnsiStringBuilder* Builder,
                                         TStatementKind Kind, const TNyFieldDescArray& KeyFields,
                                         const TNyFieldDescArray& DataFields, Int32 Index) {
  // The first source that is available identifies the row: the key fields, then the identity
  // field, and last the data fields together. The later ones are not mixed in.
  if (!KeyFields.empty()) {
    for (TNyFieldDesc* fd : KeyFields) AddFieldToCondition(ParamsInfo, Builder, fd, Kind, Index);
    return;
  }
  if (RecordSet->IdentityField) {
    AddFieldToCondition(ParamsInfo, Builder, RecordSet->IdentityField, Kind, Index);
    return;
  }
  // With nothing to identify the row an error is raised, because a statement without a condition
  // would affect the whole table. The same check follows the loop, for the case that the data
  // fields are all blobs.
  if (DataFields.empty()) Service->RaiseError(SKeyFieldsNotFound);
  for (TNyFieldDesc* fd : DataFields)
    if (!fd->IsBlob()) AddFieldToCondition(ParamsInfo, Builder, fd, Kind, Index);
  if (Builder->Length() == 0) Service->RaiseError(SKeyFieldsNotFound);
}

void TMqSQLGenerator::GenerateInsertSQL(TMqParamsInfo* ParamsInfo,
                                        const TNyFieldDescArray& KeyFields,
                                        const TNyFieldDescArray& DataFields,
                                        bool ModifiedFieldsOnly, Int32 Index) {
  (void)KeyFields;
  for (TNyFieldDesc* fd : DataFields) {
    // A NULL that was never assigned is left to the column's default; an explicit NULL is
    // written.
    if (ModifiedFieldsOnly && FieldIsNull(fd, false) && !RecordSet->GetChanged(fd, NewRecBuf()))
      continue;
    AddFieldToInsertSQL(ParamsInfo, fd, Index);
  }
  // The frame can be added after the columns because it goes to other builders. For columns A and
  // B the result is "INSERT INTO T", then "(A, B)", "VALUES" and the two markers in brackets.
  HeadSB.Append("INSERT INTO ");
  HeadSB.Append(GetTableSQLName(TableInfo->GetFullName()));
  HeadSB.Append("\n  (");
  MidSB.Append(")\nVALUES\n  (");
  TailSB.Append(")");
}

void TMqSQLGenerator::GenerateUpdateSQL(TMqParamsInfo* ParamsInfo,
                                        const TNyFieldDescArray& KeyFields,
                                        const TNyFieldDescArray& DataFields,
                                        bool ModifiedFieldsOnly, Int32 Index) {
  for (TNyFieldDesc* fd : DataFields)
    if (!ModifiedFieldsOnly || FieldModified(fd))
      AddFieldToUpdateSQL(ParamsInfo, fd, ModifiedFieldsOnly, Index);
  // Nothing was modified, so the builders are still empty and GenerateSQL returns an empty string.
  // A caller must take that as "nothing to do" and not run it.
  if (ListSB.Length() == 0) return;
  HeadSB.Append("UPDATE ");
  HeadSB.Append(GetTableSQLName(TableInfo->GetFullName()));
  HeadSB.Append("\nSET\n  ");
  MidSB.Append("\nWHERE\n  ");
  // WhereSB is filled after the SET list, so the parameters are recorded in the order in which
  // their markers appear.
  GenerateConditions(ParamsInfo, &WhereSB, stUpdate, KeyFields, DataFields, Index);
}

void TMqSQLGenerator::GenerateDeleteSQL(TMqParamsInfo* ParamsInfo,
                                        const TNyFieldDescArray& KeyFields,
                                        const TNyFieldDescArray& DataFields, Int32 Index) {
  // The condition is left to GenerateConditions, which raises rather than leave WHERE without a
  // key.
  HeadSB.Append("DELETE FROM ");
  HeadSB.Append(GetTableSQLName(TableInfo->GetFullName()));
  HeadSB.Append("\nWHERE\n  ");
  GenerateConditions(ParamsInfo, &WhereSB, stDelete, KeyFields, DataFields, Index);
}

// Writes nothing, so a lock request yields an empty statement unless a derived generator overrides
// this.
void TMqSQLGenerator::GenerateLockSQL(TMqParamsInfo* ParamsInfo, const TNyFieldDescArray& KeyFields,
                                      const TNyFieldDescArray& DataFields, Int32 Index) {
  (void)ParamsInfo;
  (void)KeyFields;
  (void)DataFields;
  (void)Index;
}

void TMqSQLGenerator::GenerateRefreshSelectSQL(const TNyFieldDescArray& KeyFields,
                                               const TNyFieldDescArray& DataFields) {
  HeadSB.Append("SELECT ");
  // The key fields stand in when there are no data fields, so the column list isn't empty as long
  // as there are keys.
  for (TNyFieldDesc* fd : DataFields.empty() ? KeyFields : DataFields) AddFieldToRefreshSQL(fd);
  SelectGenerated = true;
}

void TMqSQLGenerator::GenerateRefreshFromSQL() {
  // The table goes into MidSB, behind the column list. GenerateRefreshSQL writes FROM first and
  // WHERE afterwards, so this adds only the name and its alias.
  MidSB.Append(GetTableSQLName(TableInfo->GetFullName()));
  if (!TableInfo->GetTableAlias().empty()) {
    MidSB.Append(' ');
    MidSB.Append(GetSQLInfo()->NormalizeName(TableInfo->GetTableAlias(), GetQuoteNames(), false));
  }
}

void TMqSQLGenerator::GenerateRefreshSQL(TMqParamsInfo* ParamsInfo,
                                         const TNyFieldDescArray& KeyFields,
                                         const TNyFieldDescArray& DataFields) {
  // The condition is made first because the qualified branch below has to know whether there is
  // one.
  GenerateConditions(ParamsInfo, &WhereSB, stRefresh, KeyFields, DataFields, -1);
  if (!QualifyFieldNames()) {
    GenerateRefreshSelectSQL(KeyFields, DataFields);
    MidSB.Append(" FROM ");
    GenerateRefreshFromSQL();
    MidSB.Append("\nWHERE\n  ");
  } else if (WhereSB.Length() > 0) {
    HeadSB.Append(AddWhere(Service->GetOldSQL(), "\n  " + WhereSB.ToString()));
    // The condition is now part of HeadSB. Left in WhereSB, it would be appended a second time by
    // AssembleSQL.
    WhereSB.SetLength(0);
  } else {
    HeadSB.Append(Service->GetFinalSQL());
  }
}

void TMqSQLGenerator::GenerateRefreshQuickSQL(TMqParamsInfo* ParamsInfo,
                                              const TNyFieldDescArray& KeyFields,
                                              const TNyFieldDescArray& DataFields) {
  // Like a qualified refresh, this extends the existing query; the condition is built in WhereSB
  // only for the time being and emptied once it is merged.
  GenerateConditions(ParamsInfo, &WhereSB, stRefreshQuick, KeyFields, DataFields, -1);
  HeadSB.Append(AddWhere(Service->GetFinalSQL(), WhereSB.ToString()));
  WhereSB.SetLength(0);
}

void TMqSQLGenerator::GenerateKeyListSQL(const TNyFieldDescArray& KeyFields,
                                         const TNyFieldDescArray& DataFields) {
  (void)DataFields;
  HeadSB.Append("SELECT ");
  bool first = true;
  // The same qualified names go to ListSB for the columns and to TailSB for ORDER BY. The alias is
  // added to the column only, and just where the field's name differs from the actual one by more
  // than letter case.
  for (TNyFieldDesc* fd : KeyFields) {
    if (!first) {
      ListSB.Append(", ");
      TailSB.Append(", ");
    }
    first = false;
    const AnsiString name = GetFieldSQLName(fd, true);
    ListSB.Append(name);
    TailSB.Append(name);
    if (!SameText(fd->ActualName, fd->Name)) {
      ListSB.Append(" AS ");
      ListSB.Append(QuoteName(fd->Name));
    }
  }
  const AnsiString query = Service->GetFinalSQL();
  MidSB.Append(" FROM ");
  MidSB.Append(GetFromClause(query));
  const AnsiString where = GetWhereClause(query);
  // The WHERE keyword is written only if the query has a condition, since an empty clause would
  // not parse.
  if (!Trim(where).empty()) {
    MidSB.Append(" WHERE ");
    MidSB.Append(where);
  }
  MidSB.Append(" ORDER BY ");
}

void TMqSQLGenerator::GenerateRefreshSelectAllSQL() {
  HeadSB.Append("SELECT ");
  const TSQLInfo* info = GetSQLInfo();
  std::vector<AnsiString> tables;
  bool first = true;
  for (int i = 0; i < RecordSet->FieldDescs->Count(); ++i) {
    auto* fd = dynamic_cast<TNyFieldDesc*>(RecordSet->FieldDescs->Items(i));
    // Calculated and other non-data fields, and fields without a table, can't be selected from a
    // table and are left out.
    if (!fd || fd->FieldDescKind != fdkData || !fd->TableInfo) continue;
    if (!first) HeadSB.Append(", ");
    first = false;
    HeadSB.Append(GetFieldSQLName(fd, true));
    if (!DesignMode) {
      const AnsiString alias = GenerateIndexName(IntToStr(i));
      HeadSB.Append(" AS ");
      HeadSB.Append(alias);
      if (fd->EncryptMethod) AliasNames += ";" + alias;
    }
    // Names are normalized with quoting on before they are compared, so that a table used by
    // several fields is listed once. The tables keep the order of their first field.
    const AnsiString table = info->NormalizeName(fd->TableInfo->GetFullName(), true, false);
    if (std::find(tables.begin(), tables.end(), table) == tables.end()) tables.push_back(table);
  }
  HeadSB.Append(" FROM ");
  for (size_t t = 0; t < tables.size(); ++t) {
    if (t > 0) HeadSB.Append(", ");
    HeadSB.Append(tables[t]);
  }
  // WhereSB has to be filled before this call; the keyword is added only if there is a condition
  // to follow it.
  if (WhereSB.Length() > 0) MidSB.Append(" WHERE ");
  SelectGenerated = true;
}

// Accepts an underscore followed by digits only and returns their number: "_12" gives 12, while
// "12", "_" and "_1a" give -1.
Int32 TMqSQLGenerator::DecodeFieldIndex(std::string_view FieldName) {
  if (FieldName.size() < 2 || FieldName[0] != '_') return -1;
  Int32 value = 0;
  for (char c : FieldName.substr(1)) {
    if (!std::isdigit(static_cast<unsigned char>(c))) return -1;
    // Checked before the multiplication, so that it can't overflow: 214748363 * 10 + 9 is
    // 2147483639, which still fits into 32 bits. Larger numbers count as no index.
    if (value > 214748363) return -1;
    value = value * 10 + (c - '0');
  }
  return value;
}

// ---------------------------------------------------------------------------------------------
// Whole statements

AnsiString TMqSQLGenerator::GenerateSQL(TMqParamsInfo* ParamsInfo, TStatementKind Kind,
                                        bool ModifiedFieldsOnly, Int32 Index) {
  SelectGenerated = false;
  NY_ASSERT(RecordSet != nullptr, Unit);
  // Without an updating table there is nothing to address, and the empty string tells the caller
  // so. The parameter list isn't cleared on this path.
  if (!RecordSet->GetUpdatingTableInfo()) return AnsiString();
  TNyFieldDescArray keyFields, dataFields;
  const bool flag =
      Kind == stRefresh && QualifyFieldNames() && RecordSet->TablesInfo->GetCount() != 1;
  RecordSet->GetKeyAndDataFieldDescs(keyFields, dataFields, flag, false);
  InternalGenerateSQL(ParamsInfo, Kind, keyFields, dataFields, ModifiedFieldsOnly, Index);
  return AssembleSQL();
}

void TMqSQLGenerator::InternalGenerateSQL(TMqParamsInfo* ParamsInfo, TStatementKind Kind,
                                          const TNyFieldDescArray& KeyFields,
                                          const TNyFieldDescArray& DataFields,
                                          bool ModifiedFieldsOnly, Int32 Index) {
  TNyTableInfo* table = RecordSet->GetUpdatingTableInfo();
  if (table->GetTableName().empty()) Service->RaiseError(STableInfoNameMissing);
  // Both clears belong before the switch: parameters kept from an earlier statement would point at
  // positions in text that no longer exists. TableInfo is set here too, because the routines below
  // read the table from it.
  Clear();
  ParamsInfo->Clear();
  TableInfo = table;
  switch (Kind) {
    case stInsert:
      GenerateInsertSQL(ParamsInfo, KeyFields, DataFields, ModifiedFieldsOnly, Index);
      break;
    case stUpdate:
      GenerateUpdateSQL(ParamsInfo, KeyFields, DataFields, ModifiedFieldsOnly, Index);
      break;
    case stDelete:
      GenerateDeleteSQL(ParamsInfo, KeyFields, DataFields, Index);
      break;
    case stLock:
      GenerateLockSQL(ParamsInfo, KeyFields, DataFields, Index);
      break;
    case stRefresh:
      GenerateRefreshSQL(ParamsInfo, KeyFields, DataFields);
      break;
    case stRefreshQuick:
      GenerateRefreshQuickSQL(ParamsInfo, KeyFields, DataFields);
      break;
    case stKeyList:
      GenerateKeyListSQL(KeyFields, DataFields);
      break;
    case stRecCount:
      // The count is made from the old query text. Its return value can be ignored, as the text
      // stays in the builders and GenerateSQL assembles it.
      GenerateRecCountSQL(true);
      break;
    default:
      Service->RaiseError(SBadStatementType);
  }
}

// Wraps the whole query as a subquery instead of rewriting its column list, so DISTINCT or GROUP
// BY keep their effect on the count. "SELECT A FROM T" becomes "SELECT COUNT(*) FROM (SELECT A
// FROM T)".
AnsiString TMqSQLGenerator::GenerateRecCountSQL(bool UseOldSQL) {
  const AnsiString query = UseOldSQL ? Service->GetOldSQL() : Service->GetFinalSQL();
  if (Trim(query).empty()) Service->RaiseError(SEmptySQLStatement);
  Clear();
  HeadSB.Append("SELECT COUNT(*) FROM (");
  MidSB.Append(query);
  TailSB.Append(")");
  return AssembleSQL();
}

// Needs no record set. Blank order fields leave out ORDER BY, so table T gives "SELECT * FROM T"
// and a line break.
AnsiString TMqSQLGenerator::GenerateTableSQL(std::string_view TableName,
                                             std::string_view OrderFields) {
  Clear();
  HeadSB.Append("SELECT * FROM ");
  HeadSB.Append(GetTableSQLName(TableName));
  HeadSB.Append('\n');
  const AnsiString order = Trim(OrderFields);
  if (!order.empty()) {
    TailSB.Append("ORDER BY ");
    TailSB.Append(order);
    TailSB.Append('\n');
  }
  return AssembleSQL();
}

AnsiString TMqSQLGenerator::GenerateEmptyTableSQL(std::string_view TableName) {
  Clear();
  HeadSB.Append("DELETE FROM ");
  HeadSB.Append(GetTableSQLName(TableName));
  return AssembleSQL();
}

AnsiString TMqSQLGenerator::GenerateSelectValues(std::string_view ValuesList) {
  return "SELECT " + AnsiString(ValuesList);
}

AnsiString TMqSQLGenerator::GenerateMetaInfoSQL() {
  NY_ASSERT(Command != nullptr, Unit);
  // The condition is never true, so the server describes the columns of the query without
  // returning rows.
  return AddWhere(Command->GetSQL(), "1=0");
}

// ---------------------------------------------------------------------------------------------
// Smart fetch

NY_CLASS_IMPL(TSmartFetchInfo, TObject)

TSmartFetchInfo::TSmartFetchInfo(std::unique_ptr<TSQLGenerator> Generator)
    : Generator(std::move(Generator)), ParamsInfo(std::make_unique<TMqParamsInfo>()) {}

// Defined here rather than left to the implicit one, next to the constructor that creates the
// owned objects.
TSmartFetchInfo::~TSmartFetchInfo() = default;

namespace {

// A copy of every marker of Source appended to Dest.
void CopyParamInfos(const TMqParamsInfo& Source, TMqParamsInfo& Dest) {
  for (int i = 0; i < Source.Count(); ++i) Dest.Add()->Assign(Source.GetItem(i));
}

}  // namespace

// Keeps the query from FROM onwards and replaces its column list by the keys and the prefetched
// fields. The result is empty if SELECT and FROM aren't both found outside brackets.
AnsiString TMqSQLGenerator::GenerateSmartFetchKeyOnlySQL(
    const TNyFieldDescArray& PrefetchedFields) {
  NY_ASSERT(RecordSet != nullptr, Unit);
  AnsiString result;
  Clear();
  TNyFieldDescArray keys;
  RecordSet->GetKeyFieldDescs(keys, false);
  if (keys.empty()) throw ESmartFetchError(SKeyFieldsNotFound);
  // The keys come first and in their own order; a prefetched field that is also a key isn't
  // selected twice.
  TNyFieldDescArray items = keys;
  for (TNyFieldDesc* fd : PrefetchedFields)
    if (std::find(keys.begin(), keys.end(), fd) == keys.end()) items.push_back(fd);
  bool first = true;
  for (TNyFieldDesc* fd : items) {
    if (!first) ListSB.Append(", ");
    first = false;
    ListSB.Append(GetFieldSQLName(fd, true));
    if (!SameText(fd->ActualName, fd->Name)) {
      ListSB.Append(" AS ");
      ListSB.Append(QuoteName(fd->Name));
    }
  }

  // SavedSQL takes precedence over the command's current text when it isn't empty.
  const AnsiString sql = !RecordSet->SavedSQL.empty() ? RecordSet->SavedSQL
                         : Command                    ? Command->GetSQL()
                                                      : AnsiString();
  std::unique_ptr<TParser> lexer = GetParserClass()->Create(sql);
  lexer->OmitBlank = false;
  lexer->OmitComment = true;
  Int64 selectEnd = -1;  // 0-based index after SELECT
  Int64 fromStart = -1;  // 0-based index of the F of FROM
  bool afterWith = false;
  Int64 depth = 0;
  // Only words at bracket depth 0 count. That skips a FROM inside a subquery of the column list,
  // and the SELECTs in the bracketed bodies behind WITH. In "SELECT a, b FROM t" the cut points
  // are 6 and 12, so with key k the result is "SELECT k FROM t".
  for (Int32 code = lexer->GetNextCode(); code != lcEnd; code = lexer->GetNextCode()) {
    if (code == lxLeftParen) {
      ++depth;
    } else if (code == lxRightParen) {
      --depth;
    } else if (depth == 0) {
      if (selectEnd < 0) {
        if (code == lxWITH && !afterWith) {
          afterWith = true;
        } else if (code == lxSELECT) {
          selectEnd = lexer->CurrPos();
        }
      } else if (code == lxFROM) {
        fromStart = lexer->CurrPos() - static_cast<Int64>(lexer->CurrText.size());
        break;
      }
    }
  }
  if (selectEnd >= 0 && fromStart >= 0) {
    // The text up to and including SELECT is copied, so a WITH part in front of it survives.
    HeadSB.Append(std::string_view(sql).substr(0, size_t(selectEnd)));
    HeadSB.Append(" ");
    MidSB.Append(" ");
    MidSB.Append(std::string_view(sql).substr(size_t(fromStart)));
    result = AssembleSQL();
  }
  return result;
}

// Splits the query where the key condition will go and moves the stored markers along. It changes
// Info->ParamsInfo in place, so it must run once for freshly recorded positions; a second run
// would shift them again.
void TMqSQLGenerator::PrepareSmartFetchDataByKey(std::string_view SQL, TSmartFetchInfo* Info) {
  AnsiString connector;
  Int64 startPos = 0;
  Int64 endPos = 0;
  ::GetWherePosition(SQL, connector, GetParserClass(), false, ClausePrefix, startPos, endPos);
  if (startPos == -1) throw ESmartFetchError(SOnlySelectAllowed);
  // Positions are 1-based; the condition is startPos..endPos when there is one.
  const bool hasCondition = endPos >= startPos;
  for (int i = 0; i < Info->ParamsInfo->Count(); ++i) {
    TMqParamInfo* p = Info->ParamsInfo->GetItem(i);
    if (p->StartPosition > endPos) {
      // The marker lies behind the cut, so it now counts from the start of SQLAfter: with endPos
      // 40 a start of 45 becomes 5.
      p->SB = &TailSB;
      p->StartPosition -= static_cast<Int32>(endPos);
      p->EndPosition -= static_cast<Int32>(endPos);
    } else if (hasCondition && p->StartPosition >= startPos) {
      // The bracket inserted in front of the existing condition pushes its markers one character
      // to the right. Markers ahead of the condition don't move.
      ++p->StartPosition;
      ++p->EndPosition;
    }
  }
  AnsiString before(SQL.substr(0, size_t(std::min<Int64>(endPos, Int64(SQL.size())))));
  // The bracket keeps an OR in the original condition together, as the key condition is joined on
  // behind it.
  if (hasCondition) before.insert(size_t(startPos - 1), "(");
  before += connector;
  Info->SQLBefore = std::move(before);
  Info->SQLAfter = AnsiString(SQL.substr(size_t(std::min<Int64>(endPos, Int64(SQL.size())))));
}

void TMqSQLGenerator::AddParamDesc(TMqParamsInfo* ParamsInfo, TSmartFetchInfo* Info,
                                   AnsiStringBuilder* Builder, TNyFieldDesc* Field, void* Record,
                                   Int32 Index) {
  NY_ASSERT(Command != nullptr && RecordSet != nullptr, Unit);
  AddParam(ParamsInfo, Builder, Field, stSmartFetchKey, pdInput, Index, false, true);
  // AddParam was told to allow duplicates, so it has added an entry and the last one is the one
  // just made.
  TMqParamInfo* info = ParamsInfo->GetItem(ParamsInfo->Count() - 1);
  TParamDesc* param = Command->AddParam();
  // The parameter is noted in Info as well, so the ones added for a fetch can be told from the
  // query's own.
  Info->AddedParams.push_back(param);
  info->Param = param;
  param->Name = info->ParamName;
  param->SetParamType(info->ParamType);
  // The extended string and byte types describe how the record stores a value; the parameter gets
  // the matching plain type.
  Word type = Field->GetDataType();
  if (type == dtExtString)
    type = dtString;
  else if (type == dtExtWideString)
    type = dtWideString;
  else if (type == dtExtVarBytes)
    type = dtVarBytes;
  param->SetDataType(type);
  param->SetSubDataType(Field->SubDataType());
  param->SetSize(Field->GetLength());
  // A shared object is boxed from the field's object in the record, while other values are read as
  // a Variant.
  if (Field->IsSharedObject()) {
    Variant boxed;
    TSharedObject::SharedObjectToVariant(RecordSet->GetFieldObject(Field, Record), boxed);
    param->SetValue(boxed);
  } else {
    Variant v;
    RecordSet->GetFieldAsVariant(Field, Record, v);
    param->SetValue(v);
  }
}

// Writes one bracketed condition per row, starting at FirstItem and stopping after Count rows or
// at the end of the chain. Keys A and B over two rows give "(((A=?) AND (B=?)) OR ((A=?) AND
// (B=?)))" with "?" as marker. At least one row is needed, or the outer brackets stay empty.
AnsiString TMqSQLGenerator::GenerateSmartFetchDataByKeySQL(TSmartFetchInfo* Info,
                                                           TMqParamsInfo* ParamsInfo,
                                                           PItemHeader FirstItem, Int32 Count) {
  NY_ASSERT(Info != nullptr && ParamsInfo != nullptr, Unit);
  Clear();
  UseUnnamedParams = true;
  ParamsInfo->Clear();
  // The work is done on copies, because offsets are added to the positions below. Those in Info
  // stay relative to the two halves and can serve the next run of rows.
  CopyParamInfos(*Info->ParamsInfo, *ParamsInfo);
  const TNyFieldDescArray& keys = Info->KeyFieldDescs;
  const bool several = keys.size() >= 2;
  WhereSB.Append("(");
  PItemHeader item = FirstItem;
  for (Int32 n = 0; item && n < Count; ++n, item = ItemNext(item)) {
    void* rec = ItemRecord(item);
    if (n > 0) WhereSB.Append(" OR ");
    if (several) WhereSB.Append("(");
    bool firstKey = true;
    for (TNyFieldDesc* fd : keys) {
      if (!firstKey) WhereSB.Append(" AND ");
      firstKey = false;
      WhereSB.Append("(");
      WhereSB.Append(GetFieldSQLName(fd, true));
      if (RecordSet->TMemData::GetNull(fd, rec)) {
        WhereSB.Append(" IS NULL");
      } else {
        WhereSB.Append("=");
        // The row number serves as the index, so the same key field gets a different parameter
        // name in each row.
        AddParamDesc(ParamsInfo, Info, &WhereSB, fd, rec, n);
      }
      if (several) WhereSB.Append(")");
    }
    WhereSB.Append(")");
  }
  WhereSB.Append(") ");
  HeadSB.Append(Info->SQLBefore);
  TailSB.Append(Info->SQLAfter);
  const AnsiString result = AssembleSQL();

  for (int i = 0; i < ParamsInfo->Count(); ++i) {
    TMqParamInfo* p = ParamsInfo->GetItem(i);
    // A marker without a builder is left alone. One ahead of the cut already counts from the start
    // of HeadSB, which opens the statement.
    if (!p->SB) continue;
    const Int32 offset = GetParamOffset(p);
    p->StartPosition += offset;
    p->EndPosition += offset;
  }
  // Text order: the markers of the closing text go behind the key markers.
  TMqParamsInfo ordered;
  // Two passes keep the order within both groups: first the markers that are not in TailSB, then
  // those that are.
  for (int pass = 0; pass < 2; ++pass)
    for (int i = 0; i < ParamsInfo->Count(); ++i) {
      TMqParamInfo* p = ParamsInfo->GetItem(i);
      if ((p->SB == &TailSB) == (pass == 1)) ordered.Add()->Assign(p);
    }
  ParamsInfo->Clear();
  CopyParamInfos(ordered, *ParamsInfo);
  if (Command) {
    // Unnamed markers can't be matched by name, so the command's parameters are brought into the
    // order of the markers. A parameter used by several markers takes the place of its first one.
    TParamDescs* params = Command->GetParams();
    std::vector<TParamDesc*> order;
    for (int i = 0; i < ParamsInfo->Count(); ++i) {
      TParamDesc* p = ParamsInfo->GetItem(i)->Param;
      if (p && std::find(order.begin(), order.end(), p) == order.end()) order.push_back(p);
    }
    // Parameters that no marker refers to are kept and go to the end; otherwise they would stay in
    // front of the reordered ones.
    for (int i = 0; i < params->Count(); ++i)
      if (std::find(order.begin(), order.end(), params->GetItem(i)) == order.end())
        order.push_back(params->GetItem(i));
    // The list owns its parameters: they are taken out and put back in the new order.
    for (TParamDesc* p : order) params->Extract(p);
    // Starts only after the first loop has taken everything out, so that the list is empty and
    // adding in turn gives exactly the new order.
    for (TParamDesc* p : order) params->Add(p);
  }
  return result;
}
