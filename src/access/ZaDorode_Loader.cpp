/*
 * Loads rows into a database table, one value at a time, through a position check and a prepared
 * INSERT. BeginLoad resets the counters and prepares; PutColumnData then fills the current row.
 * LastRow, the zero-based row being filled, and LoadedRows, the number already written, link the
 * base loader to the simple one: a row is pending while LastRow >= LoadedRows. The simple loader
 * writes a pending row when a value for a later row arrives, so the last row needs FlushRow before
 * Finish. The alerter at the end is a base whose event operations raise until a subclass overrides
 * them.
 */
#include "access/ZaDorode_Loader.h"

#include "access/MqConsts.h"
#include "access/NyProps.h"
#include "access/ZaDorode_Command.h"
#include "access/ZaDorode_Connection.h"
#include "access/ZaDorode_RecordSet.h"
#include "core/CLRClasses_Builders.h"
#include "memdata/MemData_Shared.h"
#include "rtl/SysUtils.h"
#include "typemap/NyDataTypeMap_Registry.h"

NY_CLASS_IMPL(TNyLoaderColumn, TObject)
NY_CLASS_IMPL(TNyLoaderColumns, TNyObjectList)
NY_CLASS_IMPL(TNyLoader, TObject)
NY_CLASS_IMPL(TNySimpleLoader, TNyLoader)
NY_CLASS_IMPL(TNyAlerter, TObject)

namespace {

// Being noreturn, it lets the property methods end in their default case without returning a
// value.
[[noreturn]] void RaiseInvalidProp(const char* Operation, Int32 Prop) {
  throw Exception(Format(SInternalErrorInvalidValue, {Operation, "Prop", IntToStr(Prop)}));
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// TNyLoaderColumns

Int32 TNyLoaderColumns::FindColumnIndex(std::string_view Name) const {
  // Names compare without regard to case, and the first of several equal names wins; -1 means not
  // found.
  const AnsiString upper = AnsiUpperCase(Name);
  for (int i = 0; i < Count(); ++i)
    if (AnsiUpperCase(GetColumn(i)->Name) == upper) return i;
  return -1;
}

TNyLoaderColumn* TNyLoaderColumns::FindColumn(std::string_view Name) const {
  const Int32 i = FindColumnIndex(Name);
  return i < 0 ? nullptr : GetColumn(i);
}

// For callers that need the column to exist: raises where FindColumn gives nullptr.
TNyLoaderColumn* TNyLoaderColumns::ColumnByName(std::string_view Name) const {
  TNyLoaderColumn* column = FindColumn(Name);
  if (!column) throw Exception(SInvalidColumnName);
  return column;
}

// ---------------------------------------------------------------------------------------------
// TNyLoader

std::unique_ptr<TNyLoader> TNyLoaderClass::CreateLoader() const {
  return NyCreateInstance<TNyLoader>(this);
}

TNyLoader::TNyLoader() : Columns(std::make_unique<TNyLoaderColumns>()) {}

TNyLoader::~TNyLoader() = default;

void TNyLoader::FillColumn(TNyLoaderColumn* Column, TFieldDesc* Field) {
  Column->ColumnIndex = Field->ActualFieldNo;
  Column->Name = Field->Name;
  Column->SetDataType(Field->DataType());
  Column->SubDataType = Field->SubDataType();
  const Word type = Field->DataType();
  // The integers, single, float, currency and both BCD kinds; not the extended float.
  const bool numeric = (type >= 7 && type <= 16) || (type >= 18 && type <= 20);
  // A field's Length means precision for these types and size for the others. A numeric field with
  // Length 10 and Scale 2 gives Precision 10 and Scale 2, and leaves the column's Size and
  // DataSize as they were.
  if (numeric) {
    Column->Precision = Field->Length;
    Column->Scale = Field->Scale;
  } else {
    Column->Size = Field->Length;
    Column->DataSize = Field->Size;
  }
}

bool TNyLoader::SetProp(Int32 Prop, const Variant& Value) {
  switch (Prop) {
    case prQuoteNames:
      QuoteNames = VarToBoolean(Value);
      return true;
    case prClearValues:
      ClearValues = VarToBoolean(Value);
      return true;
    default:
      RaiseInvalidProp("TNyLoader.SetProp", Prop);
  }
}

bool TNyLoader::GetProp(Int32 Prop, Variant& Value) {
  switch (Prop) {
    case prQuoteNames:
      Value = QuoteNames;
      return true;
    case prClearValues:
      Value = ClearValues;
      return true;
    default:
      RaiseInvalidProp("TNyLoader.GetProp", Prop);
  }
}

void TNyLoader::BeginLoad() {
  HasObjectValues = false;
  // A blank table name raises here, before the row counters are touched. Reset has to come before
  // Prepare, because the simple loader's Reset clears the command's parameters, which Prepare then
  // sets up.
  CheckTableName();
  Reset();
  Prepare();
}

void TNyLoader::Reset() {
  // With -1 here, PutColumnData accepts no row but 1 as the first.
  LastRow = -1;
  LoadedRows = 0;
}

void TNyLoader::PutColumnData(Int32 Col, Int32 Row, const Variant& Value) {
  if (Col < 0 || Col >= Columns->Count()) throw Exception(SInvalidColumnNumber);
  // Row is 1-based and may stay on the current row or move on by one. With LastRow 4, row 5 is
  // being filled: 5 and 6 pass, 4 and 7 are refused.
  if (Row < LastRow + 1 || Row < 1 || Row > LastRow + 2) throw Exception(SInvalidRowNumber);
  if (!CanPutColumnData()) throw Exception(SPutColumnDataOutsideEvent);
  // Set before the value is stored, so the row counts as started even if storing raises.
  LastRow = Row - 1;
  DoPutColumnData(Col, Row, Value);
}

void TNyLoader::CheckTableName() {
  if (Trim(TableName).empty()) throw Exception(STableNameNotDefined);
}

// Without a connection the default dialect is used. QuoteNames applies to the column names in
// Prepare, not to the table name here.
AnsiString TNyLoader::GetTableSQLName() {
  const TSQLInfo* info = Connection ? Connection->GetSQLInfo() : DefaultSQLInfo();
  return info->NormalizeName(Trim(TableName), false, false);
}

template <class F>
void TNyLoader::VisitTableFields(F&& Visit) {
  CheckTableName();
  if (!Connection) throw Exception(SConnectionNotDefined);
  std::unique_ptr<TNyRecordSet> rs =
      NyCreateInstance<TNyRecordSet>(Connection->GetRecordSetClass());
  rs->SetConnection(Connection);
  rs->SetTransaction(Transaction);
  rs->SetProp(prFetchAll, true);
  // The condition is never true, so no rows come back, but the open record set still describes the
  // table's fields.
  rs->SetSQL("SELECT * FROM " + GetTableSQLName() + " WHERE 1=0");
  rs->Open();
  try {
    for (int i = 0; i < rs->FieldDescs->Count(); ++i) Visit(rs->FieldDescs->Items(i));
  } catch (...) {
    try {
      rs->Close();
    } catch (...) {
      // The visit's failure is raised next; a failed close must not replace it.
    }
    throw;
  }
  // With no earlier failure to protect, an error from this close reaches the caller.
  rs->Close();
}

void TNyLoader::CreateColumnsFromTable() {
  // The old columns go first, so a failing query leaves the list empty.
  Columns->Clear();
  VisitTableFields([this](TFieldDesc* field) {
    if (field->ReadOnly && SkipReadOnly) return;
    std::unique_ptr<TNyLoaderColumn> column = NyCreateInstance<TNyLoaderColumn>(GetColumnClass());
    FillColumn(column.get(), field);
    // The pointer is released only after FillColumn succeeded; until then an exception frees the
    // column.
    Columns->Add(column.release());
  });
}

// Gives columns defined by name the field number of the table field they match. Columns that
// already have an index of 0 or more keep it, and a name without a match stays negative.
void TNyLoader::ResolveColumnIndexes() {
  std::vector<std::pair<AnsiString, Int32>> fields;
  VisitTableFields(
      [&fields](TFieldDesc* field) { fields.emplace_back(field->Name, field->ActualFieldNo); });
  for (int i = 0; i < Columns->Count(); ++i) {
    TNyLoaderColumn* column = Columns->GetColumn(i);
    if (column->ColumnIndex >= 0) continue;
    // The store's field lookup: ASCII case-insensitive names.
    for (const auto& [name, index] : fields) {
      if (SameText(name, column->Name)) {
        column->ColumnIndex = index;
        break;
      }
    }
  }
}

// ---------------------------------------------------------------------------------------------
// TNySimpleLoader

TNySimpleLoader::TNySimpleLoader() = default;

TNySimpleLoader::~TNySimpleLoader() {
  ReleaseHeldObjects();
  if (Command) {
    try {
      Command->Unprepare();
    } catch (...) {
      // A destructor has no caller to tell.
    }
  }
}

void TNySimpleLoader::CreateCommand() {
  AbstractError();
}

// Takes ownership of the command. Null is accepted, but Prepare then fails its assertion.
void TNySimpleLoader::SetCommand(std::unique_ptr<TNyCommand> Value) {
  Command = std::move(Value);
  if (Command) Command->SetProp(prNoParamScan, true);
}

// Builds and prepares the INSERT with one placeholder per column. Columns ID and NAME of table T
// give INSERT INTO T(ID,NAME) VALUES (?,?) when the names need no quoting.
void TNySimpleLoader::Prepare() {
  NY_ASSERT(Command != nullptr, "TNySimpleLoader.Prepare");
  Command->Unprepare();
  Command->SetConnection(Connection);
  const TSQLInfo* info = Command->GetSQLInfo();
  AnsiStringBuilder sb(1024);
  sb.Append("INSERT INTO ");
  sb.Append(GetTableSQLName());
  sb.Append("(");
  for (int i = 0; i < Columns->Count(); ++i) {
    if (i > 0) sb.Append(",");
    sb.Append(info->NormalizeName(Columns->GetColumn(i)->Name, QuoteNames, false));
  }
  sb.Append(") VALUES (");
  for (int i = 0; i < Columns->Count(); ++i) sb.Append(i == 0 ? "?" : ",?");
  sb.Append(")");
  TParamDescs* params = Command->GetParams();
  // Parameters already present are kept and the missing ones added in column order, since
  // DoPutColumnData finds a parameter by its column's index.
  for (int i = params->Count(); i < Columns->Count(); ++i) {
    TNyLoaderColumn* column = Columns->GetColumn(i);
    TParamDesc* param = Command->AddParam();
    param->SetDataType(column->DataType);
    param->SetSize(column->Size);
    param->SetParamType(pdInput);
  }
  Command->SetSQL(sb.ToString());
  Command->Prepare();
}

bool TNySimpleLoader::CanPutColumnData() {
  return Command && !Command->GetFinalSQL().empty();
}

void TNySimpleLoader::DoPutColumnData(Int32 Col, Int32 Row, const Variant& Value) {
  (void)Row;
  TParamDesc* param = Command->GetParams()->GetItem(Col);
  if (Value.VarType() == varSharedObject) {
    if (TSharedObject* obj = TSharedObject::VariantToSharedObject(Value)) {
      // The extra reference keeps the object alive until the row has been executed, even if the
      // caller lets go of it earlier.
      heldObjects_.push_back(TRef<TSharedObject>::Share(obj));
      HasObjectValues = true;
    }
  }
  param->SetValue(Value);
}

// Writes the finished row before accepting a value for a later one. After row 1, LastRow and
// LoadedRows are both 0; a value for row 2 executes row 1 and makes LoadedRows 1. If the base then
// refuses that value, LastRow stays 0, which is below 1, so a retry does not execute row 1 again.
void TNySimpleLoader::PutColumnData(Int32 Col, Int32 Row, const Variant& Value) {
  // Only a row not written yet: after a refused value the row before is not written twice.
  if (LastRow != -1 && Row > LastRow + 1 && LastRow >= LoadedRows) ExecuteRow();
  TNyLoader::PutColumnData(Col, Row, Value);
}

void TNySimpleLoader::ExecuteRow() {
  try {
    Command->Execute();
  } catch (Exception& E) {
    // The same exception (type and code kept), telling which row failed.
    E.Message += "\r\n";
    E.Message += Format(SLoaderRowFailed, {LastRow + 1});
    throw;
  }
  // Advanced only after success, so a failed row stays pending and the next flush or later row
  // tries it again.
  LoadedRows = LastRow + 1;
  TParamDescs* params = Command->GetParams();
  if (HasObjectValues) {
    // A parameter must not keep pointing at an object it no longer holds.
    for (int i = 0; i < params->Count(); ++i) {
      TParamDesc* param = params->GetItem(i);
      if (param->GetValue().VarType() == varSharedObject) param->SetValue(Variant::Null());
    }
    ReleaseHeldObjects();
    HasObjectValues = false;
  }
  // Without ClearValues, a column not put in the next row repeats the value of the row before,
  // except for shared objects, which were set to null above.
  if (ClearValues)
    for (int i = 0; i < params->Count(); ++i) params->GetItem(i)->SetNull(true);
}

// Does nothing when no row is pending; after Reset, LastRow is -1 and LoadedRows 0.
void TNySimpleLoader::FlushRow() {
  if (LastRow >= LoadedRows) ExecuteRow();
}

void TNySimpleLoader::Reset() {
  TNyLoader::Reset();
  if (Command) Command->ClearParams();
  ReleaseHeldObjects();
  HasObjectValues = false;
}

// Does not write a pending row: Reset forgets it, so FlushRow has to be called first.
void TNySimpleLoader::Finish() {
  if (Command) Command->Unprepare();
  Reset();
}

void TNySimpleLoader::ReleaseHeldObjects() {
  // The list is moved out first, so the member is already empty while the references are dropped.
  std::vector<TRef<TSharedObject>> held = std::move(heldObjects_);
  heldObjects_.clear();
  for (TRef<TSharedObject>& obj : held) obj.Reset();
}

// ---------------------------------------------------------------------------------------------
// TNyAlerter

TNyAlerter::TNyAlerter() : EventNames(std::make_unique<TStringList>()) {}

bool TNyAlerter::SetProp(Int32 Prop, const Variant& Value) {
  (void)Value;
  // The property is accepted and its value ignored; any other identifier raises.
  if (Prop == prFlag5) return true;
  RaiseInvalidProp("TNyAlerter.SetProp", Prop);
}

// Raises for every identifier, so a subclass with readable properties has to override it.
bool TNyAlerter::GetProp(Int32 Prop, Variant& Value) {
  (void)Prop;
  (void)Value;
  throw Exception(Format(SFunctionMustBeOverriden, {"TNyAlerter.GetProp"}));
}

void TNyAlerter::SendEvent(std::string_view EventName, std::string_view Message) {
  (void)EventName;
  (void)Message;
  AbstractError();
}

void TNyAlerter::Start() {
  AbstractError();
}

void TNyAlerter::Stop() {
  AbstractError();
}
