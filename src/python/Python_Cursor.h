#pragma once
// The cursor object: runs statements on a connection. Its native (TPythonCursor) owns the
// command that prepares and executes the statement, collects parameter values from Python
// sequences and mappings (by position, or by name without regard to case), decides each
// parameter's data type from the input sizes and the values, binds one row or runs a batch of
// rows, and keeps the state machine, the row count and the statement text.
//
// Everything runs with the interpreter lock held, except the busy-retry sleep of a statement.

#include "python/Python_Objects.h"  // first: Python.h

#include <memory>
#include <vector>

#include "access/ZaDorode.h"
#include "rtl/System.h"
#include "rtl/Variants.h"

class TPythonConnection;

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
};

class TPythonCursorClass : public TClass {
 public:
  using TClass::Create;
  using TClass::TClass;
};

class TPythonCursor : public TPythonDbObject {
  NY_CLASS_META(TPythonCursor, TPythonDbObject, TPythonCursorClass)
 public:
  TPythonCursor() = default;
  ~TPythonCursor() override;

  // Stores the name and the connection, makes the command and joins the connection's list.
  void Initialize(const AnsiString& CursorName, TPythonConnection* Owner);
  virtual void CreateCommand();
  // The statement's parameters bound from Python values; DataError "value out of range" for an
  // int outside 64 bits, "unsupported value type" for a kind without a data type.
  virtual Variant PythonToValue(::PyObject* Obj, TPythonType Kind);
  virtual TPythonParamInfo GetInputSize(Int32 Index);
  virtual void SetValueInfo(TPytonValueInfo& Info, ::PyObject* Obj);
  virtual void SetParamDataType(TParamDesc* Param, Word DataType, Word SubDataType);
  // None here; the engine's last insert row id for SQLite.
  virtual ::PyObject* GetLastRowId();
  virtual void Close();

  bool HasResultSet() const;
  void SetSQL(const AnsiString& Text);
  // Prepares the text when it changed or a result is open; with autocommit off a statement
  // without result starts a transaction when none is active, also when its text is unchanged.
  void PrepareSQL(const AnsiString& Text, bool& Started);
  void CollectParamValues(TPythonParamInfoRec& Info, ::PyObject* Parameters, bool Many);
  void ExecuteCommand(TPythonParamInfoRec& Info);
  // Row -1: every row as one array; otherwise that row alone.
  void AssignParamRow(TParamDescs* Params, Int32 RowCount, TPythonParamInfoRec& Info, Int32 Row);
  Int32 GetRowCount();
  // The rows of every parameter can run as one batch: each parameter's values that are not
  // None are of one kind, so none is bound as another type.
  bool CanRunAsBatch(const TPythonParamInfoRec& Info) const;
  TNyCommand* GetCommand() const { return Command.get(); }

  TPythonConnection* Connection = nullptr;  // not owned; cleared by Close
  std::unique_ptr<TPythonSequence> InputSizes;
  AnsiString Name;
  TPythonCursorState State = psNew;
  AnsiString SQL;
  Int32 ColumnCount = 0;
  Int32 RowCount = -1;
  bool RowCountKnown = false;
  Int32 RowNumber = 0;

 protected:
  void FillParamRow(TPythonParamInfoRec& Info, TPythonSequence& Row, Int32 RowIndex);
  // Runs the command once (Iterations 1) or as a batch, adding the rows it changed.
  void ExecOnce(Int32& RowsAffected);

  std::unique_ptr<TNyCommand> Command;  // owned
};

class TPythonSQLiteCursor : public TPythonCursor {
  NY_CLASS_META(TPythonSQLiteCursor, TPythonCursor, TPythonCursorClass)
 public:
  TPythonSQLiteCursor() = default;
  ::PyObject* GetLastRowId() override;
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
