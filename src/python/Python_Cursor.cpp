/*
 * Implements the Python cursor: C functions check the cursor and unpack arguments, and the native
 * object does the work on a record set. A statement passes through PrepareSQL, CollectParamValues
 * and ExecuteCommand under RunStatement, and its rows come out later through FetchRows and
 * TakeResult. State decides which calls are accepted, while Running and the connection's busy mark
 * keep out nested calls and other threads. Long engine work runs with the interpreter lock
 * released, so references to Python objects are dropped before or after it, not during it.
 */
#include "python/Python_Cursor.h"

#include <climits>
#include <optional>

#include "access/NyProps.h"
#include "python/Python_Connection.h"
#include "python/Python_DataTypeMap.h"
#include "python/Python_DateTime.h"
#include "python/Python_Errors.h"
#include "python/Python_HelpTexts.h"
#include "python/Python_ModuleState.h"
#include "python/Python_Threads.h"
#include "python/Python_Utils.h"
#include "rtl/SysUtils.h"
#include "sqlite/LiteClasses_Command.h"
#include "sqlite/LiteClasses_Connection.h"
#include "sqlite/LiteClasses_RecordSet.h"
#include "sqlite/LiteClasses_Types.h"
#include "sqlite/LiteSQLGenerator.h"

const TPythonCursor::MetaClass* TPythonCursor::StaticClass() {
  static const TClassOf<TPythonCursor, TPythonCursorClass> cls("TPythonCursor",
                                                               TPythonDbObject::StaticClass());
  return &cls;
}

const TPythonSQLiteCursor::MetaClass* TPythonSQLiteCursor::StaticClass() {
  static const TClassOf<TPythonSQLiteCursor, TPythonCursorClass> cls("TPythonSQLiteCursor",
                                                                     TPythonCursor::StaticClass());
  return &cls;
}
NY_CLASS_IMPL(TPythonSQLGeneratorService, TSQLGeneratorService)
NY_PYTHON_TYPE_CLASS_IMPL(TPythonCursorType, TPythonObjectType, TPythonCursor)
NY_PYTHON_TYPE_CLASS_IMPL(TPythonSQLiteCursorType, TPythonCursorType, TPythonSQLiteCursor)

namespace {

inline constexpr const char* SNamedCursorOnce = "named cursor can not be executed more than once";
inline constexpr const char* SNoQuerySpecified = "no query specified";
inline constexpr const char* SInvalidQuerySpecified = "invalid query specified";
inline constexpr const char* SEmptyQuery = "cannot execute a cursor with an empty query";
inline constexpr const char* SNoProcedureSpecified = "no procedure specified";
inline constexpr const char* SInvalidProcedureSpecified = "invalid procedure specified";

// Indexed by TPythonCursorState, so the order here must follow the enumeration up to psClosed.
constexpr const char* StateNames[] = {"NEW",      "PREPARED", "PARAMETERS SET", "EXECUTED",
                                      "FETCHING", "FETCHED",  "CLOSING",        "CLOSED"};

// The answer steers three things: whether several rows may go as one batch, whether a transaction
// is opened while autocommit is off, and whether the base cursor reports a row count.
bool IsDataModifying(TParsedSQLType kind) {
  return kind == qtInsert || kind == qtUpdate || kind == qtDelete || kind == qtInsertReturning ||
         kind == qtUpdateReturning;
}

// The text of a statement given as str (or bytes), in UTF-8 with leading and trailing
// characters up to the space removed, not copied: it lives as long as obj. Empty for anything
// else or a text that has no UTF-8 form.
// The text without the characters up to the space (codes 0 to 32) at either end.
std::string_view TrimmedText(std::string_view text) {
  // The casts to unsigned char matter: where char is signed, a UTF-8 byte such as 0xC3 would be
  // negative and be cut off like a control character. For two spaces, "SELECT 1" and a line feed,
  // begin stops at 2 and end at 10, which leaves the eight characters of the statement.
  size_t begin = 0;
  size_t end = text.size();
  while (begin < end && static_cast<unsigned char>(text[begin]) <= 32) ++begin;
  while (end > begin && static_cast<unsigned char>(text[end - 1]) <= 32) --end;
  return text.substr(begin, end - begin);
}

std::string_view StatementText(::PyObject* obj) {
  std::string_view text;
  if (PyUnicode_Check(obj)) {
    Py_ssize_t size = 0;
    const char* data = PyUnicode_AsUTF8AndSize(obj, &size);
    if (!data) {
      // A str with lone surrogates has no UTF-8 form. The interpreter's error is cleared so that
      // the caller can report the empty text with an exception of its own.
      PyErr_Clear();
      return {};
    }
    text = std::string_view(data, static_cast<size_t>(size));
  } else if (PyBytes_Check(obj)) {
    text = std::string_view(PyBytes_AS_STRING(obj), static_cast<size_t>(PyBytes_GET_SIZE(obj)));
  }
  return TrimmedText(text);
}

}  // namespace

const char* PythonCursorStateName(TPythonCursorState State) {
  // The bound keeps a value beyond the last state from reading past the table.
  return State <= psClosed ? StateNames[State] : "UNKNOWN";
}

// ---------------------------------------------------------------------------------------------
// TPythonSQLGeneratorService

AnsiString TPythonSQLGeneratorService::GetOldSQL() {
  // With no cursor set or no command the service answers an empty text and does not fail;
  // Initialize sets the cursor right after the generator is made.
  TNyCommand* command = Cursor ? Cursor->GetCommand() : nullptr;
  return command ? command->GetSQL() : AnsiString();
}

AnsiString TPythonSQLGeneratorService::GetFinalSQL() {
  TNyCommand* command = Cursor ? Cursor->GetCommand() : nullptr;
  return command ? command->GetFinalSQL() : AnsiString();
}

// ---------------------------------------------------------------------------------------------
// TPythonCursor

TPythonCursor::~TPythonCursor() {
  try {
    // CursorDealloc closes the cursor before destroying it, so this call matters for a native that
    // is destroyed another way, or whose first Close failed before psClosing was set.
    if (State < psClosing) Close();
  } catch (...) {
    // The record's deallocation closes first and reports there.
  }
}

// Builds the working parts once the owner is known. Connection has to be set first, because both
// record sets take their data connection from it, and the record set must exist before the
// generator is pointed at it. The cursor also enters the connection's list here, and Close takes
// it out again.
void TPythonCursor::Initialize(const AnsiString& CursorName, TPythonConnection* Owner) {
  Name = CursorName;
  Connection = Owner;
  CreateRecordSet();
  // Runs without the interpreter lock: only plain members change.
  RecordSet->OnFieldsChanged = [this] {
    // The flag makes ExecuteCommand build the description again and stops RestartStatement from
    // reusing a statement whose columns have changed.
    FieldsChanged = true;
    VisibleFields.clear();
  };
  CreateAuxRecordSet();
  SQLGenerator = GetSQLGeneratorClass()->Create(TPythonSQLGeneratorService::StaticClass());
  // The cast relies on the generator having been created with this service class in the line
  // above.
  static_cast<TPythonSQLGeneratorService*>(SQLGenerator->GetService())->Cursor = this;
  SQLGenerator->SetRecordSet(RecordSet.get());
  RowCount = -1;
  RowCountKnown = false;
  RowNumber = 0;
  Connection->UpdateCursorList(this, olAdd);
  State = psNew;
}

// A derived cursor changes the class of both record sets by overriding this one method, since the
// main and the auxiliary one are created from its answer.
const TNyRecordSetClass* TPythonCursor::GetRecordSetClass() const {
  return TNyRecordSet::StaticClass();
}

const TMqSQLGeneratorClass* TPythonCursor::GetSQLGeneratorClass() const {
  return TMqSQLGenerator::StaticClass();
}

namespace {

std::unique_ptr<TNyRecordSet> NewRecordSet(const TNyRecordSetClass* cls, TNyConnection* owner) {
  std::unique_ptr<TNyRecordSet> recordSet = NyCreateInstance<TNyRecordSet>(cls);
  recordSet->SetConnection(owner);
  return recordSet;
}

}  // namespace

void TPythonCursor::CreateRecordSet() {
  RecordSet = NewRecordSet(GetRecordSetClass(), Connection->DataConnection.get());
  SetupRecordSet();
}

void TPythonCursor::SetupRecordSet() {
  RecordSet->SetTrimFixedChar(true);
  // Long values outside the record, texts of up to 8000 characters as strings, and the whole
  // result read at open: fetching never waits on the engine.
  RecordSet->SetProp(prFlatBuffers, false);
  RecordSet->SetProp(prLongStrings, true);
  RecordSet->SetProp(prFetchAll, true);
  RecordSet->GrowFetchBlocks = true;
  // A cast's failures that leave no value of the asked type are errors, not substitutes.
  RecordSet->AcceptMappingStatus = CastKeepsValue;
}

void TPythonCursor::CreateAuxRecordSet() {
  AuxRecordSet = NewRecordSet(GetRecordSetClass(), Connection->DataConnection.get());
  SetupAuxRecordSet();
}

void TPythonCursor::SetupAuxRecordSet() {
  // This record set serves the count query of GetRowCount, which yields a single value, so reading
  // everything at open and extended field information are switched off.
  AuxRecordSet->SetProp(prFetchAll, false);
  AuxRecordSet->SetProp(prExtendedFieldsInfo, false);
}

// Answers from the parsed statement, so it can be asked before the record set is opened.
// RowsDropped turns the answer to false for a data-changing statement run by executemany although
// it returns rows; the rest of the code then counts its rows and does not fetch them.
bool TPythonCursor::HasResultSet() const {
  TNyCommand* command = GetCommand();
  if (!command || RowsDropped) return false;
  const TParsedSQLType kind = command->ParsedSQLType;
  return command->CommandType == ctCursor || kind == qtSelect || kind == qtCursor ||
         kind == qtSelectProc;
}

// Replaces the statement and leaves the record set unprepared; the caller has to prepare it. What
// was derived from the old result goes with it, whether or not the text is the same.
void TPythonCursor::SetSQL(std::string_view Text) {
  // The rows kept from the result go with it.
  DropKeptRows();
  RunUnlocked([&] {
    RecordSet->Close();
    RecordSet->UnPrepare();
  });
  // FieldsChanged is cleared after the close above, since closing may fire the callback that sets
  // it.
  Description.Reset();
  VisibleFields.clear();
  FieldNames.clear();
  FieldsChanged = false;
  // The same text again keeps its markers and parameters: only the values change.
  auto* command = dynamic_cast<TSQLiteCommand*>(GetCommand());
  if (Text == SQL && command && command->RestartSQL(Text)) return;
  SQL = AnsiString(Text);
  RecordSet->SetSQL(SQL);
}

// The short way for a query that is run again: the prepared statement and the description stay,
// and just the rows go. The conditions are tested before anything is touched, and a false answer
// sends PrepareSQL the long way through SetSQL and Prepare.
bool TPythonCursor::RestartStatement(std::string_view Text) {
  auto* recordSet = dynamic_cast<TSQLiteRecordSet*>(RecordSet.get());
  if (Text != SQL || !Description || FieldsChanged || !recordSet || !recordSet->Prepared ||
      !recordSet->DescriptionCurrent())
    return false;
  TSQLiteCommand* command = recordSet->GetSQLiteCommand();
  // Closing with the record set prepared keeps the statement and the descriptors; it frees
  // memory only, and does not wait on the engine.
  DropKeptRows();
  RecordSet->Close();
  // FieldsChanged is read a second time because the close may have fired the callback, in which
  // case the kept description would no longer fit.
  return !FieldsChanged && command->RestartSQL(Text, true);
}

// Gets the text ready for binding. A repeated statement without a result that is still prepared is
// used as it stands, a repeated query tries RestartStatement, and everything else is set and
// prepared anew. Started tells RunStatement that a transaction was opened here, which it then has
// to end or abort.
void TPythonCursor::PrepareSQL(std::string_view Text, bool Many, bool& Started) {
  Started = false;
  // Must come before the first HasResultSet call. A flag left by executemany would otherwise hide
  // the rows of the same INSERT ... RETURNING when execute runs it next.
  RowsDropped = false;
  if (Text != SQL || HasResultSet() || !RecordSet->Prepared) {
    if (!HasResultSet() || !RestartStatement(Text)) {
      SetSQL(Text);
      RunUnlocked([&] { RecordSet->Prepare(); });
    }
  }
  TNyCommand* command = GetCommand();
  const bool modifies = command && IsDataModifying(command->ParsedSQLType);
  // RowsDropped is still false while the right side is evaluated, so HasResultSet tells what the
  // statement itself returns. For an INSERT ... RETURNING under executemany the flag becomes true,
  // and from here on HasResultSet answers false.
  RowsDropped = Many && modifies && HasResultSet();
  if (auto* lite = dynamic_cast<TSQLiteCommand*>(command)) lite->DropRows = RowsDropped;
  // Every statement that changes rows (RETURNING too) or has no result and runs outside a
  // transaction opens one while autocommit is off: a repeated text after commit() must not run
  // outside it.
  if (modifies || !HasResultSet()) Started = Connection->BeginImplicitTransaction();
  State = psPrepared;
}

// A batch needs one kind of value for each parameter; None and unknown kinds fit any of them. The
// values 1, None, 3 pass, while 1 and "a" for the same parameter do not, and such rows are bound
// and run one at a time.
bool TPythonCursor::CanRunAsBatch(const TPythonParamInfoRec& Info) const {
  for (const TPythonParamInfo& param : Info.Params) {
    TPythonType seen = ptUnknown;
    for (const TPytonValueInfo& value : param.Values) {
      if (value.Kind == ptNone || value.Kind == ptUnknown) continue;
      if (seen == ptUnknown)
        seen = value.Kind;
      else if (seen != value.Kind)
        return false;
    }
  }
  return true;
}

// Runs the statement once with the values already bound. A query is closed and opened again and
// leaves RowsAffected alone; any other statement adds its count to the caller's total.
void TPythonCursor::ExecOnce(Int32& RowsAffected) {
  // One iteration from the first value: an earlier batch leaves its window behind.
  if (HasResultSet()) {
    // A result replaces the one before.
    RunUnlocked([&] {
      RecordSet->Close();
      RecordSet->Open();
    });
    return;
  }
  RunUnlocked([&] { RecordSet->ExecCommand(1, 0); });
  Variant rows;
  GetCommand()->GetProp(prRowsAffected, rows);
  RowsAffected += VarToInt32(rows);
}

// Runs the rows that Info holds at the moment. The index -1 binds them all for one batch, while 0
// to n - 1 binds a single row before its run. RowsAffected is added to and not set, because this
// is called once for each window: windows that change 100, 100 and 20 rows end at 220. The
// transaction around several runs is up to ExecuteCommand.
void TPythonCursor::RunParamRows(TPythonParamInfoRec& Info, Int32& RowsAffected) {
  TNyCommand* command = GetCommand();
  TParamDescs* params = command->GetParams();
  const Int32 n = Info.RowCount;
  if (n >= 2 && IsDataModifying(command->ParsedSQLType) && CanRunAsBatch(Info)) {
    AssignParamRow(params, n, Info, -1);
    RunUnlocked([&] { RecordSet->ExecCommand(n, 0); });
    Variant rows;
    command->GetProp(prRowsAffected, rows);
    RowsAffected += VarToInt32(rows);
    return;
  }
  for (Int32 i = 0; i < n; ++i) {
    AssignParamRow(params, n, Info, i);
    ExecOnce(RowsAffected);
  }
}

// Runs a prepared statement with the values in Info and settles what the cursor reports
// afterwards. It picks one of four ways: nothing for executemany over no rows, a single batch,
// rows or windows inside a transaction or savepoint, or plain runs. State becomes psExecuted at
// the very end, so a failure on the way leaves the cursor at psPrepared and fetching is refused.
void TPythonCursor::ExecuteCommand(TPythonParamInfoRec& Info) {
  ColumnCount = 0;
  RowCount = -1;
  RowCountKnown = false;
  RowNumber = 0;
  NullIndicators.clear();  // a new result: FetchRows works them out again
  TNyCommand* command = GetCommand();
  TParamDescs* params = command->GetParams();
  Int32 rowsAffected = 0;
  Result.Reset();
  // The engine's last row id is the connection's: it is this cursor's only when this cursor's
  // statement moved it (or inserted rows again under the same id, as REPLACE may).
  const std::optional<Int64> rowIdBefore = EngineLastRowId();
  // The number of rows in the current window, which is not the total while Info.More is set.
  // RunStatement passes 1 for a statement without parameters, so 0 means that the source of rows
  // was empty.
  const Int32 n = Info.RowCount;
  if (n == 0) {
    // executemany over no rows runs nothing.
  } else if (n >= 2 && IsDataModifying(command->ParsedSQLType) && CanRunAsBatch(Info) &&
             !Info.More) {
    // One batch (all the rows, or the only window of them): it keeps them all or none by
    // itself, in a transaction or under a savepoint of its own.
    RunParamRows(Info, rowsAffected);
  } else if ((n >= 2 || Info.More) && !HasResultSet()) {
    // Rows bound each by its own types, or window after window; a transaction of their own, or
    // a savepoint inside the caller's, keeps the rows all or none, also when a later row or the
    // source itself fails.
    TNyTransaction* transaction = command->GetConnection()->GetInternalTransaction();
    static constexpr const char* Savepoint = "PYTHON_EXECUTEMANY";
    // Read once before anything is started, because the same answer must choose the start, the
    // rollback and the commit. Rolling back a transaction that the caller opened would also undo
    // the caller's earlier statements, hence the savepoint in that case.
    const bool own = !transaction->GetInTransaction();
    RunUnlocked([&] {
      if (own)
        transaction->StartTransaction();
      else
        transaction->Savepoint(Savepoint);
    });
    try {
      // The first window is already in Info, so it runs before FillParamWindow is asked for
      // another. Once More is false the source is not asked again.
      if (Info.Windowed) {
        do {
          RunParamRows(Info, rowsAffected);
        } while (Info.More && FillParamWindow(Info));
      } else {
        for (Int32 i = 0; i < n; ++i) {
          AssignParamRow(params, n, Info, i);
          ExecOnce(rowsAffected);
        }
      }
    } catch (...) {
      try {
        // The scope of this guard ends before the rethrow, so the first failure is handled with
        // the interpreter lock held again.
        TPythonUnlocked unlocked;
        if (own) {
          transaction->Rollback();
        } else {
          // In SQLite, rolling back to a savepoint undoes the changes but leaves the savepoint
          // itself on the stack, so it has to be released as well.
          transaction->RollbackToSavepoint(Savepoint);
          transaction->ReleaseSavepoint(Savepoint);
        }
      } catch (...) {
        // The first failure is the one to report.
      }
      throw;
    }
    RunUnlocked([&] {
      if (own)
        transaction->Commit();
      else
        transaction->ReleaseSavepoint(Savepoint);
    });
  } else {
    // A single row comes here, and also executemany of a query. There each run closes the result
    // before it, so the result of the last row is the one left to fetch. A statement without
    // parameters skips the binding and runs once.
    const Int32 rows = n < 1 ? 1 : n;
    for (Int32 i = 0; i < rows; ++i) {
      if (!Info.Params.empty()) AssignParamRow(params, n, Info, i);
      ExecOnce(rowsAffected);
    }
  }
  Info.Rows.clear();
  if (HasResultSet()) {
    if (!RecordSet->Active) RunUnlocked([&] { RecordSet->Open(); });
    // The description of an earlier run of the same query is kept, and built again when there is
    // none or the callback has reported other fields.
    if (!Description || FieldsChanged) BuildDescription();
  } else {
    // An UPDATE by executemany over no rows gives 0, an UPDATE that changes three rows gives 3,
    // and a statement for which CountsRows answers false gives -1.
    RowCount = n == 0         ? (IsDataModifying(command->ParsedSQLType) ? 0 : -1)
               : CountsRows() ? rowsAffected
                              : -1;
    RowCountKnown = true;
  }
  // A statement that changes rows by nature and is no UPDATE or DELETE inserts (INSERT,
  // REPLACE).
  const std::optional<Int64> rowIdAfter = EngineLastRowId();
  const TParsedSQLType kind = command->ParsedSQLType;
  const bool inserted =
      !HasResultSet() && rowsAffected > 0 && CountsRows() && kind != qtUpdate && kind != qtDelete;
  // With 7 before and 8 after, the new id is taken. With 7 both times it is taken if this
  // statement inserted rows, while an UPDATE leaves LastRowId as an earlier statement set it.
  if (rowIdAfter && (rowIdAfter != rowIdBefore || inserted)) LastRowId = rowIdAfter;
  State = psExecuted;
}

// The number comes from one of three places: what ExecuteCommand settled for a statement without a
// result, the record set itself when it reads the whole result at open, or a count query on the
// auxiliary record set.
Int32 TPythonCursor::GetRowCount() {
  if (!HasResultSet() || RowCountKnown) return RowCount;
  Variant fetchAll;
  RecordSet->GetProp(prFetchAll, fetchAll);
  if (VarToBoolean(fetchAll)) {
    // Read again each time: the count is the record set's.
    RowCount = RecordSet->Active ? RecordSet->GetRecordCount() : -1;
    return RowCount;
  }
  const TParsedSQLType kind = GetCommand()->ParsedSQLType;
  // Counting by a second statement suits a query. For a statement that also changes rows, such as
  // INSERT ... RETURNING, the answer is -1 and nothing more is run.
  if (kind != qtUnparsed && kind != qtUnknown && kind != qtSelect && kind != qtCursor &&
      kind != qtSelectProc) {
    RowCount = -1;
    return RowCount;
  }
  // The result is read as it is fetched: a second statement counts its rows. A failure to
  // write it is the caller's; one of running it leaves the count unknown.
  const AnsiString text = SQLGenerator->GenerateRecCountSQL(true);
  try {
    AuxRecordSet->SetSQL(text);
    TParamDescs* source = GetCommand()->GetParams();
    TParamDescs* target = AuxRecordSet->GetCommand()->GetParams();
    // The count query gets the values of the cursor's own statement. The loop stops at the shorter
    // list, so a generated text with fewer parameters is not read past its end.
    for (Int32 i = 0; i < target->Count() && i < source->Count(); ++i) {
      target->GetItem(i)->Assign(source->GetItem(i));
      target->GetItem(i)->SetValue(source->GetItem(i)->GetValue());
    }
    RunUnlocked([&] { AuxRecordSet->Open(); });
    AuxRecordSet->SetToBegin();
    AuxRecordSet->GetNextRecord(nullptr);
    Variant count;
    TFieldDesc* field =
        AuxRecordSet->FieldDescs->Count() > 0 ? AuxRecordSet->FieldDescs->Items(0) : nullptr;
    // With no field or no row count stays empty, and an empty or null value becomes -1 below.
    if (field && !AuxRecordSet->GetEOF())
      AuxRecordSet->GetFieldAsVariant(field, ItemRecord(AuxRecordSet->GetCurrentItem()), count);
    RowCount = VarIsNull(count) || VarIsEmpty(count) ? -1 : VarToInt32(count);
  } catch (const Exception&) {
    RowCount = -1;
  }
  try {
    AuxRecordSet->Close();
  } catch (const Exception&) {
    // The count stands; the next statement on the record set closes it again.
  }
  // Set for -1 too, so that reading the attribute again does not repeat a count that failed.
  // ExecuteCommand clears the flag for the next result.
  RowCountKnown = true;
  return RowCount;
}

::PyObject* TPythonCursor::GetLastRowId() {
  return IncRef(Py_None);
}

// Judges by the kind of the parsed statement; the SQLite cursor overrides this with what its
// command found out.
bool TPythonCursor::CountsRows() {
  TNyCommand* command = GetCommand();
  return command && IsDataModifying(command->ParsedSQLType);
}

// Empties the cursor while the interpreter lock is held and then lets the engine close without it.
// The record sets are moved into locals first, so a thread that looks at the cursor during the
// slow part finds it closed and without record sets. A cursor that is closing or closed is left
// alone, which makes repeated calls harmless.
void TPythonCursor::Close() {
  // Deallocation cannot refuse: it waits for another thread's call on the engine connection.
  // That call may be the connection's own close, which closes this cursor meanwhile.
  while (State < psClosing && Connection && Connection->BusyElsewhere()) PauseUnlocked();
  if (State == psClosing || State == psClosed) return;
  // Holds the connection's busy mark to the end of the method, although Connection is cleared a
  // few lines below. It is declared before the unlocking guard and so destroyed after it: the
  // interpreter lock is back before the mark is lifted.
  std::optional<TPythonConnectionBusy> busy;
  if (Connection) busy.emplace(Connection);
  State = psClosing;
  if (Connection) Connection->UpdateCursorList(this, olRemove);
  Connection = nullptr;
  std::unique_ptr<TNyRecordSet> recordSet = std::move(RecordSet);
  // The callback captures this cursor. It is cut off so that the close below, which runs without
  // the interpreter lock, cannot write to it.
  if (recordSet) recordSet->OnFieldsChanged = nullptr;
  std::unique_ptr<TNyRecordSet> auxRecordSet = std::move(AuxRecordSet);
  // The generator was given a plain pointer to the record set, so it goes before the record set
  // does.
  SQLGenerator.reset();
  InputSizes.reset();
  // Description and Result hold Python references, which may be released only with the interpreter
  // lock held; that is why they go before the unlocking guard.
  Description.Reset();
  Result.Reset();
  DropKeptRows();
  VisibleFields.clear();
  FieldNames.clear();
  State = psClosed;
  TPythonUnlocked unlocked;
  if (recordSet) {
    recordSet->Close();
    recordSet->UnPrepare();
  }
  recordSet.reset();
  auxRecordSet.reset();
}

const TNyRecordSetClass* TPythonSQLiteCursor::GetRecordSetClass() const {
  return TSQLiteRecordSet::StaticClass();
}

const TMqSQLGeneratorClass* TPythonSQLiteCursor::GetSQLGeneratorClass() const {
  return TCustomLiteSQLGenerator::StaticClass();
}

void TPythonSQLiteCursor::CreateRecordSet() {
  TPythonCursor::CreateRecordSet();
  RecordSet->SetTrimFixedChar(true);
}

// This overload ties the rule to a database type and leaves the name empty; the one below ties it
// to a name and passes 0 as the type. Rules stay in the record set's map from statement to
// statement until ClearTypeCast empties it.
void TPythonCursor::AddTypeCast(Word DBType, Word DataType, Int32 FieldLength) {
  RecordSet->MapRules->AddDBTypeRule("", DBType, -1, -1, -1, -1, DataType, FieldLength, -1, true,
                                     "");
}

void TPythonCursor::AddTypeCast(const AnsiString& Name, Word DataType, Int32 FieldLength) {
  RecordSet->MapRules->AddDBTypeRule(Name, 0, -1, -1, -1, -1, DataType, FieldLength, -1, true, "");
}

void TPythonCursor::ClearTypeCast() {
  RecordSet->MapRules->Clear();
}

bool TPythonSQLiteCursor::CountsRows() {
  // The command knows every statement of a script, not only the first.
  auto* command = dynamic_cast<TSQLiteCommand*>(GetCommand());
  return command ? command->RowsCounted : TPythonCursor::CountsRows();
}

::PyObject* TPythonSQLiteCursor::GetLastRowId() {
  // No value means that no statement of this cursor has moved the engine's row id so far.
  if (!LastRowId) return IncRef(Py_None);
  return PyLong_FromLongLong(*LastRowId);
}

std::optional<Int64> TPythonSQLiteCursor::EngineLastRowId() {
  // Without an open SQLite connection there is no value, and ExecuteCommand then leaves LastRowId
  // alone. The engine call just reads a number kept in the connection handle, so the interpreter
  // lock is not released for it.
  auto* connection =
      Connection ? dynamic_cast<TSQLiteConnection*>(Connection->DataConnection.get()) : nullptr;
  if (!connection || !connection->GetConnected()) return std::nullopt;
  return connection->GetAPI()->sqlite3_last_insert_rowid(connection->Handle());
}

// ---------------------------------------------------------------------------------------------
// Python functions

namespace {

// What Checked asks for beyond an open and initialized cursor: ckAny nothing more, ckExecute that
// a named cursor has not been executed yet, ckFetch an executed statement that returns rows.
enum TCheckKind { ckAny, ckExecute, ckFetch };

inline constexpr const char* SNotExecuted = "cannot fetch from a cursor which is not executed yet";
inline constexpr const char* SNoRows = "the cursor does not return rows";
inline constexpr const char* SInvalidRowType = "invalid row type";
inline constexpr const char* SInvalidScrollMode = "invalid scroll mode";
inline constexpr const char* SInvalidScrollValue = "invalid scroll value";

TPyCursorRec* AsCursor(::PyObject* self) {
  return reinterpret_cast<TPyCursorRec*>(self);
}

// Falls back to the module's handler when the record has no native, so an error can still be
// raised for such a cursor.
TPythonErrorHandler* HandlerOf(::PyObject* self) {
  TPythonCursor* native = AsCursor(self)->native;
  return native ? native->ErrorHandler.get() : ModuleErrorHandler();
}

// Runs body; a failure that names its class is raised as that class.
template <class R, class F>
R Guarded(::PyObject* self, const char* ClassName, R failValue, F&& body) {
  // failValue is what the calling slot has to return along with an exception: null where an object
  // is expected, -1 where an int is.
  return GuardedCall<R>(HandlerOf(self), ClassName, failValue, [&]() -> R {
    try {
      return body();
    } catch (const EPythonDbError& e) {
      RaiseDbError(HandlerOf(self), e.ClassName, e.Message);
      return failValue;
    }
  });
}

// The state check; nil with the exception raised. Another thread's call of the connection comes
// first: it may be changing what the other rules read.
TPythonCursor* Checked(::PyObject* self, TCheckKind kind) {
  TPythonCursor* native = AsCursor(self)->native;
  if (native && RefuseOtherThread(native->Connection, HandlerOf(self))) return nullptr;
  if (native && native->Running) {
    RaiseDbError(HandlerOf(self), SProgrammingError, SRecursiveCursorUse);
    return nullptr;
  }
  // A missing native is reported like a closed cursor, so callers may use the returned pointer
  // without a test of their own beyond null.
  if (!native || native->State == psClosed) {
    RaiseDbError(HandlerOf(self), SInterfaceError, SCursorAlreadyClosed);
    return nullptr;
  }
  // Made by the type's __new__ without __init__: no connection, no record sets.
  if (!native->Connection) {
    RaiseDbError(HandlerOf(self), SInterfaceError, SCursorNotInitialized);
    return nullptr;
  }
  // A run that failed has not reached psExecuted, so a named cursor may be tried again after an
  // error; a completed run bars the next one.
  if (kind == ckExecute && !native->Name.empty() && native->State >= psExecuted) {
    RaiseDbError(HandlerOf(self), SProgrammingError, SNamedCursorOnce);
    return nullptr;
  }
  if (kind == ckFetch) {
    // State falls back to psPrepared when a statement is prepared again, so after a failure in
    // binding or running, the rows of an earlier result cannot be fetched by mistake.
    if (native->State < psExecuted) {
      RaiseDbError(HandlerOf(self), SProgrammingError, SNotExecuted);
      return nullptr;
    }
    if (!native->HasResultSet()) {
      RaiseDbError(HandlerOf(self), SProgrammingError, SNoRows);
      return nullptr;
    }
  }
  return native;
}

// Marks the cursor running and its connection busy on this thread for one execute or fetch; the
// cursor must be open.
class TCursorCall {
 public:
  // The busy mark is taken before Running is set. If taking it throws, the destructor does not
  // run, and the cursor must not be left marked as running.
  explicit TCursorCall(TPythonCursor* Cursor) : cursor_(Cursor), busy_(Cursor->Connection) {
    cursor_->Running = true;
  }
  // This body runs before busy_ is destroyed, so Running is already false when the connection
  // becomes free for other threads.
  ~TCursorCall() { cursor_->Running = false; }
  TCursorCall(const TCursorCall&) = delete;
  TCursorCall& operator=(const TCursorCall&) = delete;

 private:
  TPythonCursor* cursor_;
  TPythonConnectionBusy busy_;
};

void SetDescriptionNone(::PyObject* self) {
  TPyCursorRec* rec = AsCursor(self);
  ::PyObject* old = rec->description;
  // The new value is stored before the old one is released. Releasing may run Python code, which
  // would otherwise find a dead pointer in the record.
  rec->description = IncRef(Py_None);
  Py_XDECREF(old);
}

// The common body of execute, executemany and callproc.
::PyObject* RunStatement(::PyObject* self, TPythonCursor* native, std::string_view text,
                         bool procedure, ::PyObject* parameters, bool many) {
  TPythonErrorHandler* handler = HandlerOf(self);
  // Python code run since the state check (a finalizer) may have closed the cursor or let another
  // thread start a call.
  if (!native->Connection) {
    RaiseDbError(handler, SInterfaceError, SCursorAlreadyClosed);
    return nullptr;
  }
  if (RefuseOtherThread(native->Connection, handler)) return nullptr;
  TCursorCall call(native);
  AnsiString procCall;
  if (procedure) {
    try {
      // The call text is built before PrepareSQL and kept in procCall for the whole function,
      // because statement below is just a view of it.
      procCall = native->GetCommand()->CreateProcCall(text, Variant(), false, false);
    } catch (const Exception& e) {
      RaiseDbErrorFrom(handler, SOperationalError, e);
      return nullptr;
    }
  }
  const std::string_view statement = procedure ? std::string_view(procCall) : text;
  // Declared outside the try block: when binding or running fails after PrepareSQL has opened a
  // transaction, the code below still has to know about it.
  bool started = false;
  ::PyObject* result = nullptr;
  try {
    native->PrepareSQL(statement, many, started);
    TPythonParamInfoRec info;
    // Known only after PrepareSQL, since preparing the text is what finds its parameters.
    const bool hasParams = native->GetCommand()->GetParams()->Count() > 0;
    if (parameters) {
      native->CollectParamValues(info, parameters, many);
    } else {
      if (hasParams) throw EPythonDbError(SProgrammingError, SIncorrectParamValues);
      // One row stands for one run. With 0 ExecuteCommand would take the statement for an
      // executemany over no rows.
      info.RowCount = 1;
    }
    native->ExecuteCommand(info);
    if (native->HasResultSet()) {
      TPyCursorRec* rec = AsCursor(self);
      ::PyObject* old = rec->description;
      // The description in the record is the one Python reads. It is replaced after a successful
      // run with a result, and a statement without rows leaves what the caller put there.
      rec->description = IncRef(native->Description ? native->Description.Get() : Py_None);
      Py_XDECREF(old);
    }
    // The cursor itself is returned, so that calls can be chained as in
    // cursor.execute(text).fetchone().
    result = IncRef(self);
  } catch (const EPythonDbError& e) {
    RaiseDbError(handler, e.ClassName, e.Message);
  } catch (const EPythonError&) {
    // The interpreter's error stands.
  } catch (const std::bad_alloc&) {
    PyErr_NoMemory();
  } catch (const Exception& e) {
    RaiseDbErrorFrom(handler, SOperationalError, e);
  }
  // Settles the transaction that PrepareSQL opened, after a success as well as after a failure. A
  // transaction that was already open when the statement started is not touched here.
  if (started) {
    try {
      if (result)
        native->Connection->EndImplicitTransaction();
      else
        native->Connection->AbortImplicitTransaction();
    } catch (const Exception& e) {
      // A failure to end the transaction turns the success into an exception, so the result has to
      // be released first. After a failed statement an exception is already set, and a second
      // failure while aborting is dropped in its favour.
      if (result) {
        Py_CLEAR(result);
        RaiseDbErrorFrom(handler, SOperationalError, e);
      }
    }
  }
  return result;
}

// The arguments of execute and callproc: the statement text (or procedure name) and its
// parameters.
struct TStatementArgs {
  std::string_view Text;  // trimmed, not empty; the text of the args' first object
  TPyRef Parameters;      // null without; the one object given; several as a tuple of them
};

// Unpacks args: a str, then one parameters object or several parameter values. Raises
// ProgrammingError with missing when args is empty and with invalid for another first object or
// an empty text, and answers false. With clearDescription the cursor's description becomes None
// once the first object is known to be a str.
bool UnpackStatementArgs(::PyObject* self, ::PyObject* args, const char* missing,
                         const char* invalid, bool clearDescription, TStatementArgs& result) {
  // The text in result is a view into the first argument and Parameters may be the second argument
  // itself, so the caller must keep args alive while it uses them.
  const Py_ssize_t count = PyTuple_Size(args);
  if (count < 1) {
    RaiseDbError(HandlerOf(self), SProgrammingError, missing);
    return false;
  }
  ::PyObject* text = PyTuple_GET_ITEM(args, 0);
  if (GetObjectKind(text) == ptUnicode) {
    if (clearDescription) SetDescriptionNone(self);
    result.Text = StatementText(text);
  }
  // Text is still empty for an object that is not a str, so this one test covers a wrong type as
  // well as a blank text.
  if (result.Text.empty()) {
    RaiseDbError(HandlerOf(self), SProgrammingError, invalid);
    return false;
  }
  // execute(text, (1, 2)) passes on the tuple as given, and execute(text, 1, 2) builds the same
  // tuple from the values. A single value, as in execute(text, 5), arrives as the bare 5 for
  // CollectParamValues to judge.
  if (count == 2)
    result.Parameters = TPyRef::Borrow(PyTuple_GET_ITEM(args, 1));
  else if (count > 2)
    result.Parameters = TPyRef::Check(PyTuple_GetSlice(args, 1, count));
  return true;
}

::PyObject* CursorExecute(::PyObject* self, ::PyObject* args) {
  return Guarded(self, SOperationalError, static_cast<::PyObject*>(nullptr), [&]() -> ::PyObject* {
    TPythonCursor* native = Checked(self, ckExecute);
    if (!native) return nullptr;
    TStatementArgs call;
    // The description is cleared before the run, so a statement that fails leaves None and not the
    // columns of the previous result.
    if (!UnpackStatementArgs(self, args, SNoQuerySpecified, SInvalidQuerySpecified, true, call))
      return nullptr;
    return RunStatement(self, native, call.Text, false, call.Parameters.Get(), false);
  });
}

::PyObject* CursorExecuteMany(::PyObject* self, ::PyObject* args) {
  return Guarded(self, SOperationalError, static_cast<::PyObject*>(nullptr), [&]() -> ::PyObject* {
    TPythonCursor* native = Checked(self, ckExecute);
    if (!native) return nullptr;
    ::PyObject* operation = nullptr;
    ::PyObject* rows = nullptr;
    // Both references are borrowed from args, which the interpreter keeps for the duration of the
    // call. Unlike execute, the statement may also be given as bytes here.
    if (!PyArg_ParseTuple(args, "OO", &operation, &rows)) return nullptr;
    SetDescriptionNone(self);
    const std::string_view text = StatementText(operation);
    if (text.empty()) {
      RaiseDbError(HandlerOf(self), SProgrammingError, SEmptyQuery);
      return nullptr;
    }
    return RunStatement(self, native, text, false, rows, true);
  });
}

::PyObject* CursorCallProc(::PyObject* self, ::PyObject* args) {
  return Guarded(self, SOperationalError, static_cast<::PyObject*>(nullptr), [&]() -> ::PyObject* {
    TPythonCursor* native = Checked(self, ckExecute);
    if (!native) return nullptr;
    TStatementArgs call;
    if (!UnpackStatementArgs(self, args, SNoProcedureSpecified, SInvalidProcedureSpecified, false,
                             call))
      return nullptr;
    // The text is a procedure name here. RunStatement has the command turn it into a call
    // statement and runs that like any other text.
    return RunStatement(self, native, call.Text, true, call.Parameters.Get(), false);
  });
}

::PyObject* CursorSetInputSizes(::PyObject* self, ::PyObject* args) {
  return Guarded(self, SOperationalError, static_cast<::PyObject*>(nullptr), [&]() -> ::PyObject* {
    TPythonCursor* native = Checked(self, ckAny);
    if (!native) return nullptr;
    const Py_ssize_t count = PyTuple_Size(args);
    // No argument forgets the sizes. A tuple as the first argument is taken as the whole list, so
    // setinputsizes((a, b)) and setinputsizes(a, b) store the same sizes.
    if (count == 0) {
      native->InputSizes.reset();
    } else if (IsTuple(PyTuple_GET_ITEM(args, 0))) {
      native->InputSizes = std::make_unique<TPythonSequence>(PyTuple_GET_ITEM(args, 0));
    } else {
      native->InputSizes = std::make_unique<TPythonSequence>(args);
    }
    return IncRef(Py_None);
  });
}

::PyObject* CursorSetOutputSize(::PyObject* self, ::PyObject* args) {
  return Guarded(self, SOperationalError, static_cast<::PyObject*>(nullptr), [&]() -> ::PyObject* {
    if (!Checked(self, ckAny)) return nullptr;
    int size = 0;
    int column = 0;
    // The arguments are parsed so that wrong types are refused, but the values have no effect.
    if (!PyArg_ParseTuple(args, "i|i", &size, &column)) return nullptr;
    return IncRef(Py_None);
  });
}

::PyObject* CursorClose(::PyObject* self, ::PyObject*) {
  return Guarded(self, SProgrammingError, static_cast<::PyObject*>(nullptr), [&]() -> ::PyObject* {
    TPythonCursor* native = Checked(self, ckAny);
    if (!native) return nullptr;
    native->Close();
    // Set after Close has returned, so a close that raised does not mark the record as closed. A
    // second call does not get this far, because Checked refuses a closed cursor.
    AsCursor(self)->closed = 1;
    return IncRef(Py_None);
  });
}

::PyObject* CursorAddTypeCast(::PyObject* self, ::PyObject* args) {
  return Guarded(self, SOperationalError, static_cast<::PyObject*>(nullptr), [&]() -> ::PyObject* {
    TPythonCursor* native = Checked(self, ckAny);
    if (!native) return nullptr;
    if (!ParseTypeCastArgs(native, HandlerOf(self), args)) return nullptr;
    return IncRef(Py_None);
  });
}

::PyObject* CursorClearTypeCast(::PyObject* self, ::PyObject*) {
  return Guarded(self, SOperationalError, static_cast<::PyObject*>(nullptr), [&]() -> ::PyObject* {
    TPythonCursor* native = Checked(self, ckAny);
    if (!native) return nullptr;
    native->ClearTypeCast();
    return IncRef(Py_None);
  });
}

// The rows of one fetch; a native failure is an OperationalError.
::PyObject* Fetch(::PyObject* self, TPythonCursorFetchMode mode, Int32 count, bool listResult) {
  TPythonCursor* native = Checked(self, ckFetch);
  if (!native) return nullptr;
  // Building rows can run Python code (a finalizer, say) that must not reach this cursor.
  TCursorCall call(native);
  // Each handler resets Result, so rows gathered before the failure do not turn up in the next
  // fetch.
  try {
    native->FetchRows(mode, count);
  } catch (const EPythonError&) {
    native->Result.Reset();
    return nullptr;
  } catch (const std::bad_alloc&) {
    native->Result.Reset();
    PyErr_NoMemory();
    return nullptr;
  } catch (const EDataMappingError& e) {
    // A type cast that cannot give its type for a value.
    native->Result.Reset();
    // This handler has to stand above the general one, which would take the exception first and
    // report it as an OperationalError.
    RaiseDbErrorFrom(HandlerOf(self), SDataError, e);
    return nullptr;
  } catch (const Exception& e) {
    native->Result.Reset();
    RaiseDbErrorFrom(HandlerOf(self), SOperationalError, e);
    return nullptr;
  }
  ::PyObject* result = native->TakeResult();
  // None from TakeResult means that no rows are left. fetchone passes it on, while fetchmany and
  // fetchall answer with an empty list, whatever the row type.
  if (listResult && result == Py_None) {
    Py_DECREF(result);
    return PyList_New(0);
  }
  return result;
}

::PyObject* CursorFetchOne(::PyObject* self, ::PyObject*) {
  return Guarded(self, SOperationalError, static_cast<::PyObject*>(nullptr),
                 [&]() -> ::PyObject* { return Fetch(self, fmOne, 1, false); });
}

::PyObject* CursorFetchMany(::PyObject* self, ::PyObject* args, ::PyObject* kwargs) {
  return Guarded(self, SOperationalError, static_cast<::PyObject*>(nullptr), [&]() -> ::PyObject* {
    static char* keywords[] = {const_cast<char*>("size"), nullptr};
    int size = 0;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "|i", keywords, &size)) return nullptr;
    // A size of 0, given or left out, means arraysize, which is first raised to 1 if it is below
    // that. With arraysize 50, fetchmany() asks for 50 rows, fetchmany(10) for 10 and
    // fetchmany(-3) for 1.
    if (size == 0) {
      TPyCursorRec* rec = AsCursor(self);
      if (rec->arraysize <= 0) rec->arraysize = 1;
      size = rec->arraysize;
    }
    if (size <= 0) size = 1;
    return Fetch(self, fmMany, size, true);
  });
}

::PyObject* CursorFetchAll(::PyObject* self, ::PyObject*) {
  return Guarded(self, SOperationalError, static_cast<::PyObject*>(nullptr),
                 [&]() -> ::PyObject* { return Fetch(self, fmAll, 0, true); });
}

::PyObject* CursorIter(::PyObject* self) {
  return Guarded(self, SOperationalError, static_cast<::PyObject*>(nullptr), [&]() -> ::PyObject* {
    // Checked here so that looping over a cursor without a result fails at once. The cursor is its
    // own iterator, so a second loop goes on from where the first one stopped.
    if (!Checked(self, ckFetch)) return nullptr;
    return IncRef(self);
  });
}

// The next row; null at the end without an exception.
::PyObject* CursorIterNext(::PyObject* self) {
  return Guarded(self, SOperationalError, static_cast<::PyObject*>(nullptr), [&]() -> ::PyObject* {
    ::PyObject* row = Fetch(self, fmOne, 1, false);
    // A null row is a failure with its exception set and passes through unchanged; None is the end
    // of the rows.
    if (row == Py_None) {
      Py_DECREF(row);
      return nullptr;
    }
    return row;
  });
}

::PyObject* CursorNext(::PyObject* self, ::PyObject*) {
  ::PyObject* row = CursorIterNext(self);
  // An ordinary method must not return null without an exception, which is allowed for
  // tp_iternext. StopIteration is therefore raised here, unless the fetch has already raised
  // something else.
  if (!row && !PyErr_Occurred()) PyErr_SetObject(PyExc_StopIteration, self);
  return row;
}

::PyObject* CursorScroll(::PyObject* self, ::PyObject* args, ::PyObject* kwargs) {
  return Guarded(self, SOperationalError, static_cast<::PyObject*>(nullptr), [&]() -> ::PyObject* {
    static char* keywords[] = {const_cast<char*>("value"), const_cast<char*>("mode"), nullptr};
    int value = 0;
    const char* modeText = nullptr;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "i|s", keywords, &value, &modeText))
      return nullptr;
    TPythonCursor* native = Checked(self, ckFetch);
    if (!native) return nullptr;
    // Relative unless mode says otherwise. The comparison ignores case, so "ABSOLUTE" is accepted,
    // while "abs" raises ProgrammingError.
    TPythonCursorScrollMode mode = smRelative;
    if (modeText && SameText(modeText, "absolute")) {
      mode = smAbsolute;
    } else if (modeText && !SameText(modeText, "relative")) {
      RaiseDbError(HandlerOf(self), SProgrammingError, SInvalidScrollMode);
      return nullptr;
    }
    if (!native->Scroll(value, mode)) {
      // IndexError is the exception the Python DB API names for a scroll that would leave the
      // result.
      RaiseError(HandlerOf(self), PyExc_IndexError, SInvalidScrollValue);
      return nullptr;
    }
    return IncRef(self);
  });
}

::PyObject* GetRowNumberAttr(::PyObject* self, void*) {
  TPythonCursor* native = AsCursor(self)->native;
  // None before a statement has been prepared and after closing. The value is read without the
  // thread check, since no engine call is involved.
  if (!native || native->State == psNew || native->State >= psClosing) Py_RETURN_NONE;
  return PyLong_FromLong(native->GetRowNumber());
}

::PyObject* GetRowTypeAttr(::PyObject* self, void*) {
  TPythonCursor* native = AsCursor(self)->native;
  const TPythonCursorRowType rowType = native ? native->RowType : rtTuple;
  switch (rowType) {
    case rtTuple:
      return IncRef(reinterpret_cast<::PyObject*>(&PyTuple_Type));
    case rtList:
      return IncRef(reinterpret_cast<::PyObject*>(&PyList_Type));
    case rtDict:
      return IncRef(reinterpret_cast<::PyObject*>(&PyDict_Type));
    default:
      RaiseDbError(HandlerOf(self), SProgrammingError, SInvalidRowType);
      return nullptr;
  }
}

int SetRowTypeAttr(::PyObject* self, ::PyObject* value, void*) {
  return Guarded(self, SOperationalError, -1, [&]() -> int {
    // The setter is called with null for "del cursor.rowtype", which is refused.
    if (!value) {
      PyErr_SetString(PyExc_AttributeError, SCannotDeleteAttribute);
      return -1;
    }
    TPythonCursor* native = Checked(self, ckAny);
    if (!native) return -1;
    AnsiString name;
    // A type counts by its name, so dict, "dict" and " Dict " all end up as "dict" for
    // SetRowTypeByName.
    if (PyType_Check(value)) {
      name = LowerCase(reinterpret_cast<PyTypeObject*>(value)->tp_name);
    } else if (GetObjectKind(value) == ptUnicode) {
      AnsiString text;
      if (!TextWithoutNul(value, "rowtype", text)) return -1;
      name = LowerCase(TrimmedText(text));
    } else {
      RaiseDbError(HandlerOf(self), SProgrammingError, SInvalidRowType);
      return -1;
    }
    if (native->SetRowTypeByName(name) != 0) {
      RaiseDbError(HandlerOf(self), SProgrammingError, SInvalidRowType);
      return -1;
    }
    return 0;
  });
}

::PyObject* GetArraySizeAttr(::PyObject* self, void*) {
  return PyLong_FromLong(AsCursor(self)->arraysize);
}

// Any integer of the attribute's range; a value outside it is refused, never cut to its low
// bits.
int SetArraySizeAttr(::PyObject* self, ::PyObject* value, void*) {
  if (!value) {
    PyErr_SetString(PyExc_TypeError, "can't delete numeric/char attribute");
    return -1;
  }
  // Takes an int or an object with __index__; a float raises TypeError here and is not rounded.
  TPyRef index(PyNumber_Index(value));
  if (!index) return -1;
  int overflow = 0;
  const long long v = PyLong_AsLongLongAndOverflow(index.Get(), &overflow);
  // -1 is both a legal value and the sign of an error, so the error indicator has to be asked.
  if (v == -1 && PyErr_Occurred()) return -1;
  // 2147483648 fits long long but is above INT_MAX, and 2**64 sets overflow; both are refused.
  // Zero and negative numbers are stored, and fetchmany raises them to 1 when it uses them.
  if (overflow != 0 || v < INT_MIN || v > INT_MAX) {
    PyErr_Format(PyExc_OverflowError, "arraysize must be between %d and %d", INT_MIN, INT_MAX);
    return -1;
  }
  AsCursor(self)->arraysize = static_cast<int>(v);
  return 0;
}

::PyObject* GetConnection(::PyObject* self, void*) {
  ::PyObject* connection = AsCursor(self)->connection;
  // The reference taken in CursorInit is held until deallocation, so the attribute still answers
  // after close().
  return IncRef(connection ? connection : Py_None);
}

::PyObject* GetRowCountAttr(::PyObject* self, void*) {
  return Guarded(self, SOperationalError, static_cast<::PyObject*>(nullptr), [&]() -> ::PyObject* {
    TPythonCursor* native = AsCursor(self)->native;
    // Asked before the count is read, because GetRowCount may run a statement on the connection.
    if (native && RefuseOtherThread(native->Connection, HandlerOf(self))) return nullptr;
    if (!native || native->State >= psClosing) return PyLong_FromLong(-1);
    return PyLong_FromLong(native->GetRowCount());
  });
}

::PyObject* GetLastRowIdAttr(::PyObject* self, void*) {
  return Guarded(self, SOperationalError, static_cast<::PyObject*>(nullptr), [&]() -> ::PyObject* {
    TPythonCursor* native = AsCursor(self)->native;
    if (native && RefuseOtherThread(native->Connection, HandlerOf(self))) return nullptr;
    if (!native || native->State == psNew || native->State >= psClosing) return IncRef(Py_None);
    return native->GetLastRowId();
  });
}

::PyObject* CursorNew(PyTypeObject* type, ::PyObject*, ::PyObject*) {
  return GuardedCall<::PyObject*>(
      ModuleErrorHandler(), SOperationalError, nullptr, [&]() -> ::PyObject* {
        const TPythonModuleTypes* moduleType = PythonModuleTypes();
        // Fails when the module's types do not exist yet, because the native is made by the
        // registered cursor type.
        if (!moduleType || !moduleType->CursorType) {
          PyErr_SetString(PyExc_TypeError, "the module is not ready");
          return nullptr;
        }
        ::PyObject* object = moduleType->CursorType->NewInstance(type).release()->PyObject;
        // NewInstance has already stored the native in the record, so releasing the pointer passes
        // ownership to the record; CursorDealloc takes it back. The cursor is not usable yet:
        // Checked refuses it until CursorInit has given it a connection.
        TPyCursorRec* rec = AsCursor(object);
        rec->description = IncRef(Py_None);
        rec->arraysize = 1;
        return object;
      });
}

int CursorInit(::PyObject* self, ::PyObject* args, ::PyObject* kwargs) {
  return Guarded(self, SOperationalError, -1, [&]() -> int {
    static char* keywords[] = {const_cast<char*>("conn"), const_cast<char*>("name"), nullptr};
    const TPythonModuleTypes* moduleType = PythonModuleTypes();
    ::PyObject* connection = nullptr;
    ::PyObject* name = Py_None;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "O!|O", keywords,
                                     moduleType->ConnectionType->GetTypeObject(), &connection,
                                     &name))
      return -1;
    TPyCursorRec* rec = AsCursor(self);
    // A second __init__ is refused, since it would replace record sets in use and enter the cursor
    // in the connection's list again.
    if (!rec->native || rec->connection) {
      RaiseDbError(HandlerOf(self), SProgrammingError, "the cursor is already initialized");
      return -1;
    }
    // Comes before the connected check, as another thread may be opening or closing the connection
    // at this moment.
    if (RefuseOtherThread(ConnectionOf(connection), HandlerOf(self))) return -1;
    if (!CheckConnected(connection)) return -1;
    TPythonConnection* owner = ConnectionOf(connection);
    const TPythonType kind = GetObjectKind(name);
    // A name, or none; anything else is a mistake, not a name to drop.
    if (kind != ptUnicode && kind != ptBytes && kind != ptNone) {
      PyErr_Format(PyExc_TypeError, "the cursor name must be str, bytes or None, not %.100s",
                   Py_TYPE(name)->tp_name);
      return -1;
    }
    const AnsiString cursorName =
        kind == ptUnicode || kind == ptBytes ? ObjectToText(name) : AnsiString();
    rec->native->Initialize(cursorName, owner);
    // A counted reference, so the connection object cannot go away before a cursor made from it.
    rec->connection = IncRef(connection);
    return 0;
  });
}

void CursorDealloc(::PyObject* self) {
  PyObject *kind, *value, *traceback;
  // Deallocation can happen while an exception is on its way, and closing may raise and clear
  // errors of its own. The pending exception is set aside here and put back at the end.
  PyErr_Fetch(&kind, &value, &traceback);
  TPyCursorRec* rec = AsCursor(self);
  std::unique_ptr<TPythonCursor> native(rec->native);
  // The record gives up the native before the close, which may release the interpreter lock; code
  // that reaches the record meanwhile sees a closed cursor.
  rec->native = nullptr;
  if (native) {
    const bool closed =
        GuardedCall<bool>(native->ErrorHandler.get(), SOperationalError, false, [&] {
          native->Close();
          return true;
        });
    // A deallocator cannot hand an exception to a caller, so a failed close is reported as
    // unraisable.
    if (!closed) PyErr_WriteUnraisable(self);
    // Destroyed before the connection reference is dropped below, because after a failed close the
    // native may still point to the connection.
    native.reset();
  }
  Py_CLEAR(rec->description);
  Py_CLEAR(rec->connection);
  PyErr_Restore(kind, value, traceback);
  Py_TYPE(self)->tp_free(self);
}

::PyObject* CursorRepr(::PyObject* self) {
  TPythonCursor* native = AsCursor(self)->native;
  // Makes no check of state or thread, so a running or closed cursor can be printed too.
  return PyUnicode_FromFormat("<cursor object at %p; cursor state: %s>", self,
                              PythonCursorStateName(native ? native->State : psClosed));
}

}  // namespace

// InitType calls this before it adds the common methods, so callproc comes ahead of them in the
// method table.
void TPythonSQLiteCursorType::AddLeadingMethods() {
  AddMethod("callproc", CursorCallProc, METH_VARARGS, HelpText(HelpCursorCallProc));
}

bool TPythonCursorType::InitType() {
  SetTypeName("cursor");
  SetTypeDoc(HelpText(HelpCursorClass));
  // AsCursor casts the object to TPyCursorRec, so each instance has to be allocated with the size
  // of the whole record.
  TypeObject->tp_basicsize = sizeof(TPyCursorRec);
  TypeObject->tp_new = CursorNew;
  TypeObject->tp_init = CursorInit;
  TypeObject->tp_dealloc = CursorDealloc;
  TypeObject->tp_repr = CursorRepr;
  TypeObject->tp_iter = CursorIter;
  TypeObject->tp_iternext = CursorIterNext;
  AddLeadingMethods();
  AddMethod("setinputsizes", CursorSetInputSizes, METH_VARARGS, HelpText(HelpCursorSetInputSizes));
  AddMethod("execute", CursorExecute, METH_VARARGS, HelpText(HelpCursorExecute));
  AddMethod("executemany", CursorExecuteMany, METH_VARARGS, HelpText(HelpCursorExecuteMany));
  AddMethod("close", CursorClose, METH_NOARGS, HelpText(HelpCursorClose));
  AddMethod("setoutputsize", CursorSetOutputSize, METH_VARARGS, HelpText(HelpCursorSetOutputSize));
  AddMethod("fetchone", CursorFetchOne, METH_NOARGS, HelpText(HelpCursorFetchOne));
  // Functions with keyword arguments take a third parameter and have to be cast to the table's
  // type; METH_KEYWORDS makes the interpreter pass it.
  AddMethod("fetchmany", AsPyCFunction(CursorFetchMany), METH_VARARGS | METH_KEYWORDS,
            HelpText(HelpCursorFetchMany));
  AddMethod("fetchall", CursorFetchAll, METH_NOARGS, HelpText(HelpCursorFetchAll));
  AddMethod("next", CursorNext, METH_NOARGS, HelpText(HelpCursorNext));
  AddMethod("scroll", AsPyCFunction(CursorScroll), METH_VARARGS | METH_KEYWORDS,
            HelpText(HelpCursorScroll));
  AddMethod("addtypecast", CursorAddTypeCast, METH_VARARGS, HelpText(HelpCursorAddTypeCast));
  AddMethod("cleartypecast", CursorClearTypeCast, METH_NOARGS, HelpText(HelpCursorClearTypeCast));
  AddGetSet("arraysize", GetArraySizeAttr, SetArraySizeAttr, HelpText(HelpCursorArraySize),
            nullptr);
  // Python reads this field straight from the record without a getter, which is why it has to hold
  // a valid reference at all times; T_OBJECT shows a null as None.
  AddMember("description", T_OBJECT, offsetof(TPyCursorRec, description), READONLY,
            HelpText(HelpCursorDescription));
  AddGetSet("connection", GetConnection, nullptr, HelpText(HelpCursorConnection), nullptr);
  AddGetSet("rowcount", GetRowCountAttr, nullptr, HelpText(HelpCursorRowCount), nullptr);
  AddGetSet("lastrowid", GetLastRowIdAttr, nullptr, HelpText(HelpCursorLastRowId), nullptr);
  AddGetSet("rownumber", GetRowNumberAttr, nullptr, HelpText(HelpCursorRowNumber), nullptr);
  AddGetSet("rowtype", GetRowTypeAttr, SetRowTypeAttr, HelpText(HelpCursorRowType), nullptr);
  return TPythonObjectType::InitType();
}

std::unique_ptr<TPythonObject> TPythonCursorType::NewInstance(PyTypeObject* Type) {
  std::unique_ptr<TPythonObject> native = TPythonObjectType::NewInstance(Type);
  // Links the record to its native, the way back from the one through native->PyObject. Ownership
  // stays with the returned pointer until CursorNew releases it.
  AsCursor(native->PyObject)->native = static_cast<TPythonCursor*>(native.get());
  return native;
}
