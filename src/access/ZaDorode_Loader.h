#pragma once
// Bulk loading and database event alerters. TNyLoader takes a table name, a list of columns
// (made from the table or added by the caller) and row values handed in column by column, and
// writes the rows into the table. TNySimpleLoader writes them with one prepared INSERT of "?"
// markers, executed once per row; a provider's loader derives from it and makes its command.
// TNyAlerter is the base of event alerters; no provider here implements one.
//
// Row protocol: BeginLoad; PutColumnData(Col, Row, Value) with Row counting from 1, the
// current row or the next one; a value for the next row writes the current one first;
// FlushRow writes the last row; Finish.
//
// Ownership: a loader owns its columns (and the simple loader its command); the connection
// and the transaction are not owned. The simple loader holds one reference to each shared
// object it was handed until its row is written or the loader is reset.

#include <memory>
#include <string_view>
#include <vector>

#include "core/NyTypes.h"
#include "rtl/Classes.h"
#include "rtl/Ownership.h"
#include "rtl/System.h"
#include "rtl/Variants.h"

class TFieldDesc;
class TNyCommand;
class TNyConnection;
class TNyTransaction;
class TSharedObject;
class TNyLoader;

// ---------------------------------------------------------------------------------------------
// TNyLoaderColumn

class TNyLoaderColumnClass : public TClass {
 public:
  using TClass::Create;
  using TClass::TClass;
};

class TNyLoaderColumn : public TObject {
  NY_CLASS_META(TNyLoaderColumn, TObject, TNyLoaderColumnClass)
 public:
  TNyLoaderColumn() = default;

  virtual void SetDataType(Word Value) { DataType = Value; }

  Int32 ColumnIndex = -1;  // the column's position in the table's result
  AnsiString Name;
  Word DataType = 0;
  Word SubDataType = 0;
  Int32 Size = 0;      // length of a non-numeric column
  Int32 DataSize = 0;  // bytes of the value in a record
  Int32 Precision = 0;
  Int32 Scale = 0;
};

class TNyLoaderColumns : public TNyObjectList {
  NY_CLASS(TNyLoaderColumns, TNyObjectList)
 public:
  TNyLoaderColumns() = default;

  // Names compared upper-cased (locale-aware); the first equal column, -1 when none.
  Int32 FindColumnIndex(std::string_view Name) const;
  TNyLoaderColumn* FindColumn(std::string_view Name) const;
  // Raises "Invalid column name" when absent.
  TNyLoaderColumn* ColumnByName(std::string_view Name) const;
  TNyLoaderColumn* GetColumn(Int32 Index) const {
    return static_cast<TNyLoaderColumn*>(Items(Index));
  }
  // Frees the column it replaces.
  void SetColumn(Int32 Index, TNyLoaderColumn* Column) { SetItems(Index, Column); }
};

// ---------------------------------------------------------------------------------------------
// TNyLoader

class TNyLoaderClass : public TClass {
 public:
  using TClass::Create;
  using TClass::TClass;
  // The virtual constructor, typed.
  std::unique_ptr<TNyLoader> CreateLoader() const;
};

class TNyLoader : public TObject {
  NY_CLASS_META(TNyLoader, TObject, TNyLoaderClass)
 public:
  TNyLoader();
  TNyLoader(const TNyLoader&) = delete;
  TNyLoader& operator=(const TNyLoader&) = delete;
  ~TNyLoader() override;

  // ===== Virtual operations =====

  virtual void SetConnection(TNyConnection* Value) { Connection = Value; }
  virtual void SetTransaction(TNyTransaction* Value) { Transaction = Value; }
  // Index, name and types from the field; precision and scale for the numeric types, size and
  // data size for the others.
  virtual void FillColumn(TNyLoaderColumn* Column, TFieldDesc* Field);
  virtual void Prepare() {}
  virtual void DoPutColumnData(Int32 Col, Int32 Row, const Variant& Value) {
    (void)Col;
    (void)Row;
    (void)Value;
  }
  virtual bool CanPutColumnData() { return true; }
  // 21 quote names, 98 clear values after each row; any other identifier raises
  // "Internal error in TNyLoader.SetProp..." (GetProp likewise).
  virtual bool SetProp(Int32 Prop, const Variant& Value);
  virtual bool GetProp(Int32 Prop, Variant& Value);
  virtual const TNyLoaderColumnClass* GetColumnClass() { return TNyLoaderColumn::StaticClass(); }
  // Checks the table name, resets and prepares.
  virtual void BeginLoad();
  virtual void DoBeginLoad() { BeginLoad(); }
  virtual void Reset();
  virtual void FlushRow() {}
  virtual void Finish() {}
  // Checks Col and Row (see the header comment) and hands the value on.
  virtual void PutColumnData(Int32 Col, Int32 Row, const Variant& Value);

  // ===== Other operations =====

  // Raises "TableName must be defined" for a blank name.
  void CheckTableName();
  // One column per field of the table (read-only ones left out with SkipReadOnly).
  void CreateColumnsFromTable();
  // Columns without an index take the index of the table's field of the same name.
  void ResolveColumnIndexes();
  // The table name as statements write it: each dotted part quoted by the dialect where it
  // needs quotes, inner quotes doubled, so that the name is only ever a name.
  AnsiString GetTableSQLName();

  // ===== Fields =====

  TNyConnection* Connection = nullptr;    // not owned
  TNyTransaction* Transaction = nullptr;  // not owned
  AnsiString TableName;
  std::unique_ptr<TNyLoaderColumns> Columns;
  Int32 LastRow = -1;  // 0-based row being filled
  Int32 LoadedRows = 0;
  bool SkipReadOnly = true;
  bool HasObjectValues = false;
  bool QuoteNames = false;
  bool ClearValues = true;

 private:
  // Opens "SELECT * FROM <table> WHERE 1=0" on a record set of the connection and hands its
  // field descriptors to Visit.
  template <class F>
  void VisitTableFields(F&& Visit);
};

// ---------------------------------------------------------------------------------------------
// TNySimpleLoader

class TNySimpleLoader : public TNyLoader {
  NY_CLASS_META(TNySimpleLoader, TNyLoader, TNyLoaderClass)
 public:
  // No command yet: a provider's constructor calls CreateCommand, which hands its command to
  // SetCommand (a base constructor cannot reach the override).
  TNySimpleLoader();
  ~TNySimpleLoader() override;

  // Unprepares, attaches the connection, writes INSERT INTO <table>(<columns>) VALUES (?,...),
  // makes the missing parameters and prepares.
  void Prepare() override;
  // The value into parameter Col; a shared object gets one reference until its row is written.
  void DoPutColumnData(Int32 Col, Int32 Row, const Variant& Value) override;
  // True once the command has its statement.
  bool CanPutColumnData() override;
  // The base reset, the parameters cleared and the held objects released.
  void Reset() override;
  // Writes a row that was filled but not written yet.
  void FlushRow() override;
  // Unprepares, then resets.
  void Finish() override;
  // A value for a later row writes the current row first, unless it was written already.
  void PutColumnData(Int32 Col, Int32 Row, const Variant& Value) override;

  // Abstract: the provider makes its command and hands it to SetCommand.
  virtual void CreateCommand();
  // Executes the row. A database error keeps its type and code, its message gains the row
  // number, and LoadedRows stays as it was.
  virtual void ExecuteRow();

  // Takes over the command; it takes SQL texts unchanged (no parameter scan).
  void SetCommand(std::unique_ptr<TNyCommand> Value);
  TNyCommand* GetCommand() const { return Command.get(); }

 protected:
  std::unique_ptr<TNyCommand> Command;

 private:
  void ReleaseHeldObjects();

  std::vector<TRef<TSharedObject>> heldObjects_;
};

// ---------------------------------------------------------------------------------------------
// TNyAlerter

class TNyAlerterClass : public TClass {
 public:
  using TClass::Create;
  using TClass::TClass;
};

class TNyAlerter : public TObject {
  NY_CLASS_META(TNyAlerter, TObject, TNyAlerterClass)
 public:
  TNyAlerter();

  virtual void SetConnection(TNyConnection* Value) { Connection = Value; }
  virtual void SetTransaction(TNyTransaction* Value) { Transaction = Value; }
  // Accepts identifier 5 and ignores its value; any other raises the internal error.
  virtual bool SetProp(Int32 Prop, const Variant& Value);
  // Raises "The TNyAlerter.GetProp function must be overriden".
  virtual bool GetProp(Int32 Prop, Variant& Value);
  // What a provider's alerter must supply.
  virtual void SendEvent(std::string_view EventName, std::string_view Message);
  virtual void Start();
  virtual void Stop();
  virtual bool GetActive() { return Active; }

  TNyConnection* Connection = nullptr;    // not owned
  TNyTransaction* Transaction = nullptr;  // not owned
  std::unique_ptr<TStringList> EventNames;
  bool Active = false;
};
