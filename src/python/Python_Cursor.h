#pragma once
// The cursor object: runs statements on a connection and hands their rows to Python. Its native
// (TPythonCursor) owns the main record set, whose command prepares and executes the statement and
// which holds the whole result, and an auxiliary record set that only counts rows; it collects
// parameter values from Python sequences and mappings (by position, or by name without regard to
// case), decides each parameter's data type from the input sizes and the values, binds one row or
// runs a batch of rows, and keeps the state machine, the row count and the statement text.
//
// Preparing, executing, opening and closing run without the interpreter lock; collecting and
// binding values and building rows run with it. While execute, executemany or a fetch runs, the
// cursor is marked running (a call of the same thread is refused as recursive) and its connection
// busy (a call of another thread is refused).

#include "python/Python_Objects.h"  // first: Python.h

#include <memory>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "access/MqSQLGenerator.h"
#include "access/ZaDorode.h"
#include "python/Python_Connection.h"
#include "python/Python_Utils.h"
#include "rtl/System.h"
#include "rtl/Variants.h"

enum TPythonCursorState : Byte {
  psNew,
  psPrepared,
  psParamsSet,
  psExecuted,
  psFetching,
  psFetched,
  psClosing,
  psClosed
};

enum TPythonCursorRowType : Byte { rtTuple, rtList, rtDict, rtObject };
enum TPythonCursorFetchMode : Byte { fmOne, fmMany, fmAll };
enum TPythonCursorScrollMode : Byte { smRelative, smAbsolute };

// "NEW" ... "CLOSED".
const char* PythonCursorStateName(TPythonCursorState State);

// One parameter value of one row: the value (borrowed while the call runs), its kind and size.
struct TPytonValueInfo {
  ::PyObject* Obj = nullptr;
  TPythonType Kind = ptUnknown;
  Int64 Size = 0;
};

// One statement parameter: what setinputsizes gave, and its value in every row.
struct TPythonParamInfo {
  TPythonType Kind = ptUnknown;
  Word DataType = 0;
  Int64 Size = 0;
  std::vector<TPytonValueInfo> Values;
};

struct TPythonParamInfoRec {
  Int32 RowCount = 0;
  std::vector<TPythonParamInfo> Params;

  // The containers the values were taken from, held while the values are used: a row made from
  // an iterator or an array exists nowhere else.
  std::vector<TPyRef> Rows;
  // Parameter positions by name without regard to case (the first of each name), made when a
  // row is a dict.
  std::unordered_map<AnsiString, Int32> NameIndexes;
  bool NameIndexesMade = false;

  // executemany of a statement without rows: RowCount counts the rows of the current window,
  // which the rows of Source (a container) or Iterator replace in turn. Memory then stays that
  // of one window, whatever the number of rows.
  bool Windowed = false;
  bool More = false;  // rows follow the current window
  std::unique_ptr<TPythonSequence> Source;
  Int64 NextRow = 0;  // the next row of Source
  TPyRef Iterator;
  TPyRef Ahead;  // the row of Iterator read after the window
};

class TPythonCursorClass : public TClass {
 public:
  using TClass::Create;
  using TClass::TClass;
};

class TPythonCursor;

// The cursor's side of its SQL generator: the statement texts of the main record set's command.
class TPythonSQLGeneratorService : public TSQLGeneratorService {
  NY_CLASS_META(TPythonSQLGeneratorService, TSQLGeneratorService, TSQLGeneratorServiceClass)
 public:
  TPythonSQLGeneratorService() = default;
  // The text as it was set on the command, and as the command parsed it.
  AnsiString GetOldSQL() override;
  AnsiString GetFinalSQL() override;
  AnsiString GetTextHook() override { return {}; }

  TPythonCursor* Cursor = nullptr;  // the owning cursor; not owned
};

class TPythonCursor : public TPythonDbObject, public IPythonConnectionCursor {
  NY_CLASS_META(TPythonCursor, TPythonDbObject, TPythonCursorClass)
 public:
  TPythonCursor() = default;
  ~TPythonCursor() override;

  // Stores the name and the connection, makes the record sets and joins the connection's list.
  void Initialize(const AnsiString& CursorName, TPythonConnection* Owner);
  virtual const TNyRecordSetClass* GetRecordSetClass() const;
  virtual const TMqSQLGeneratorClass* GetSQLGeneratorClass() const;
  virtual void CreateRecordSet();
  virtual void SetupRecordSet();
  virtual void CreateAuxRecordSet();
  virtual void SetupAuxRecordSet();
  // The statement's parameters bound from Python values; DataError "value out of range" for an
  // int outside 64 bits, "unsupported value type" for a kind without a data type.
  virtual Variant PythonToValue(::PyObject* Obj, TPythonType Kind);
  virtual TPythonParamInfo GetInputSize(Int32 Index);
  virtual void SetValueInfo(TPytonValueInfo& Info, ::PyObject* Obj);
  virtual void SetParamDataType(TParamDesc* Param, Word DataType, Word SubDataType);
  // None here; for SQLite the row id of the last row this cursor's statements inserted (None
  // before the first), whatever other cursors of the connection insert.
  virtual ::PyObject* GetLastRowId();
  // The connection's last inserted row id as the engine has it now; none here.
  virtual std::optional<Int64> EngineLastRowId() { return std::nullopt; }
  // Whether the statement just run changes rows by nature (INSERT, UPDATE, DELETE, REPLACE), so
  // that its rows affected are a count; other statements leave rowcount unknown.
  virtual bool CountsRows();
  void Close() override;

  // ===== Type casts: rules of the main record set =====
  void AddTypeCast(Word DBType, Word DataType, Int32 FieldLength) override;
  void AddTypeCast(const AnsiString& Name, Word DataType, Int32 FieldLength) override;
  void ClearTypeCast() override;

  // ===== Fetching =====
  // The tuple of description objects of the main record set's visible fields.
  void BuildDescription();
  // Reads rows into Result: one row (fmOne), at most Count (fmMany) or all that remain.
  // EPythonError when a value cannot be made; Result is then empty and the state unchanged.
  void FetchRows(TPythonCursorFetchMode Mode, Int32 Count);
  // The held result as a new reference (None when there is none); Result is left empty.
  ::PyObject* TakeResult();
  Int32 GetRowNumber() const { return State >= psFetching ? RowNumber : 0; }
  bool Scroll(Int32 Value, TPythonCursorScrollMode Mode);
  virtual bool AllowsObjectRows() const { return false; }
  // 0 when the name was accepted, -1 otherwise.
  int SetRowTypeByName(const AnsiString& RowTypeName);
  // The Python object of one non-null field of the current record; EPythonError when the
  // interpreter refused it, an exception with its message for an unsupported data type.
  ::PyObject* FieldToPython(TNyFieldDesc* Field, void* RecBuf);
  // A cast field's value that is held in the kind a value of its own widened the field to,
  // converted from that kind as the cast asks; DataError (EDataMappingError) naming the column
  // when the value cannot be converted.
  ::PyObject* CastToPython(TNyFieldDesc* Field, void* RecBuf);
  // A cast field's value, held as Length bytes at Data in the stored form of DataType,
  // converted by the converter from that kind to the cast's; read as it is without one.
  ::PyObject* ConvertCastValue(TNyFieldDesc* Field, const Variant& Value, Word DataType,
                               const Byte* Data, Int32 Length);
  // A cast field with a converter, read through it.
  ::PyObject* ConvertedFieldToPython(TNyFieldDesc* Field, void* RecBuf);
  // A field read as it is stored.
  ::PyObject* StoredToPython(TNyFieldDesc* Field, void* RecBuf);
  // ValueBuffer with room for Units text units, its start cleared.
  Byte* CastBuffer(size_t Units);
  // DateKind: the kind a date value reaches Python as (dtDate, dtTime; a date and time
  // otherwise).
  ::PyObject* VariantToPython(const Variant& Value, Word DateKind = dtDateTime);
  bool HasResultSet() const;
  void SetSQL(std::string_view Text);
  // Prepares the text when it changed or a result is open; with autocommit off a statement
  // without result starts a transaction when none is active, also when its text is unchanged.
  // Many: executemany, which runs a statement that changes rows for its changes alone.
  void PrepareSQL(std::string_view Text, bool Many, bool& Started);
  void CollectParamValues(TPythonParamInfoRec& Info, ::PyObject* Parameters, bool Many);
  void ExecuteCommand(TPythonParamInfoRec& Info);
  // Row -1: every row as one array; otherwise that row alone.
  void AssignParamRow(TParamDescs* Params, Int32 RowCount, TPythonParamInfoRec& Info, Int32 Row);
  Int32 GetRowCount();
  // The rows of every parameter can run as one batch: each parameter's values that are not
  // None are of one kind, so none is bound as another type.
  bool CanRunAsBatch(const TPythonParamInfoRec& Info) const;
  TNyCommand* GetCommand() const { return RecordSet ? RecordSet->GetCommand() : nullptr; }
  TNyRecordSet* GetRecordSet() const { return RecordSet.get(); }
  TMqSQLGenerator* GetSQLGenerator() const { return SQLGenerator.get(); }

  TPythonConnection* Connection = nullptr;  // not owned; cleared by Close
  std::unique_ptr<TPythonSequence> InputSizes;
  AnsiString Name;
  TPythonCursorState State = psNew;
  AnsiString SQL;
  Int32 ColumnCount = 0;
  Int32 RowCount = -1;
  bool RowCountKnown = false;
  Int32 RowNumber = 0;
  TPythonCursorRowType RowType = rtTuple;
  // The row id of the last row a statement of this cursor inserted; none before.
  std::optional<Int64> LastRowId;
  // Inside execute, executemany, callproc or a fetch of this cursor.
  bool Running = false;
  TPyRef Description;  // a tuple of description objects, or empty
  TPyRef Result;       // the rows (or the single row) of the last fetch

 protected:
  void FillParamRow(TPythonParamInfoRec& Info, TPythonSequence& Row, Int32 RowIndex);
  // The next window of a windowed executemany; false when the source has no rows left.
  bool FillParamWindow(TPythonParamInfoRec& Info);
  // The rows of Info as one batch when they can run as one, else one after another.
  void RunParamRows(TPythonParamInfoRec& Info, Int32& RowsAffected);
  // Runs the command once (Iterations 1) or as a batch, adding the rows it changed.
  void ExecOnce(Int32& RowsAffected);

  // The statement of the last execution runs again with its parameters, its engine statement
  // and its column descriptions (and so this description), when their shape is the same; false
  // with nothing done otherwise.
  bool RestartStatement(std::string_view Text);

  // The fields Python sees, in order, and their names as Python texts (for dict rows).
  std::vector<TNyFieldDesc*> VisibleFields;
  // The main record set's descriptors were made again since BuildDescription: VisibleFields
  // name freed descriptors.
  bool FieldsChanged = false;
  // executemany of a statement that changes rows and returns some (RETURNING): its rows are
  // dropped, and it runs as a statement without a result.
  bool RowsDropped = false;
  std::vector<TPyRef> FieldNames;
  std::unique_ptr<TNyRecordSet> RecordSet;        // owned
  std::unique_ptr<TNyRecordSet> AuxRecordSet;     // owned
  std::unique_ptr<TMqSQLGenerator> SQLGenerator;  // owned; works on the main record set
  std::vector<Byte> ValueBuffer;                  // converted values
  // How a visible field of the current result tells null: its record's indicator byte alone,
  // that byte and, when it says null, the record set (a BLOB marked null may still hold
  // content), or the record set alone.
  enum TNullKind : Byte { nkIndicator, nkIndicatorThenRecordSet, nkRecordSet };
  struct TNullIndicator {
    Int32 Offset = 0;  // of the indicator byte in the record
    TNullKind Kind = nkRecordSet;
  };
  std::vector<TNullIndicator> NullIndicators;  // per visible field; empty until the first fetch
  void SetUpNullIndicators();
  // A new row of the row type from a native record.
  TPyRef MakeRow(void* RecBuf);

  // Rows fetchall made as tuples, kept so that scroll can return them again once the record
  // set has let go of the native rows they were made from. Rows[r] is row r's tuple (none for
  // a row not kept); Bytes[c][r] the byte string of a binary object at column c of row r,
  // whose value its holder may replace. Every row of the result is native, kept, or both.
  struct TKeptRows {
    std::vector<TPyRef> Rows;
    std::vector<std::vector<TPyRef>> Bytes;  // per visible column; empty while none
    std::vector<Py_ssize_t> BinaryColumns;   // the columns that can hold binary objects
    PyTypeObject* BinaryType = nullptr;
    bool Any() const { return !Rows.empty(); }
    bool Has(Int32 Row) const {
      return Row >= 0 && static_cast<size_t>(Row) < Rows.size() && Rows[size_t(Row)];
    }
  };
  TKeptRows Kept;
  // Lets go of the kept rows (with the interpreter lock held).
  void DropKeptRows();

  // Whether a fetchall of the rows from RowNumber to Total keeps them; makes Kept when it
  // starts to.
  bool StartKeeping(Int32 Total);
  // Row Row of a result with kept rows, as the row type asks; new references.
  TPyRef KeptRow(Int32 Row);
  // Keeps row Row (a tuple just made).
  void KeepRow(Int32 Row, ::PyObject* Tuple);
  // Puts the record set before row Row, which must be native.
  void PositionNative(Int32 Row);
  // Lets go of a fetch block when every one of its rows is kept.
  void ReleaseKeptBlock(PBlockHeader Block);
};

class TPythonSQLiteCursor : public TPythonCursor {
  NY_CLASS_META(TPythonSQLiteCursor, TPythonCursor, TPythonCursorClass)
 public:
  TPythonSQLiteCursor() = default;
  const TNyRecordSetClass* GetRecordSetClass() const override;
  const TMqSQLGeneratorClass* GetSQLGeneratorClass() const override;
  void CreateRecordSet() override;
  ::PyObject* GetLastRowId() override;
  std::optional<Int64> EngineLastRowId() override;
  bool CountsRows() override;
};

class TPythonCursorType : public TPythonObjectType {
  NY_CLASS_META(TPythonCursorType, TPythonObjectType, TPythonObjectTypeClass)
 public:
  using TPythonObjectType::TPythonObjectType;
  bool InitType() override;
  std::unique_ptr<TPythonObject> NewInstance(PyTypeObject* Type) override;

 protected:
  // callproc, which the SQLite type puts first.
  virtual void AddLeadingMethods() {}
};

class TPythonSQLiteCursorType : public TPythonCursorType {
  NY_CLASS_META(TPythonSQLiteCursorType, TPythonCursorType, TPythonObjectTypeClass)
 public:
  using TPythonCursorType::TPythonCursorType;

 protected:
  void AddLeadingMethods() override;
};

inline constexpr const char* SCursorAlreadyClosed = "the cursor already closed";
inline constexpr const char* SCursorNotInitialized = "the cursor is not initialized";
inline constexpr const char* SIncorrectParamValues = "incorrect number of parameter values";

// A failure that carries its DB-API class.
class EPythonDbError : public Exception {
 public:
  EPythonDbError(const char* ClassName, AnsiString Message)
      : Exception(std::move(Message)), ClassName(ClassName) {}
  const char* ClassName;
};
