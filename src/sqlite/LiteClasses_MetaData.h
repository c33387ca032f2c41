#pragma once
// The SQLite metadata reader (TSQLiteMetaData): tables from sqlite_master, columns, indexes,
// index columns and foreign keys from the engine's pragma functions, and the other constraints
// from the table's CREATE TABLE text, read by ParseCreateTableSQL. Every name a caller hands in
// reaches the engine as a bound parameter, never as SQL text: a restriction can only ever name
// a table.
//
// A TABLE_NAME restriction may carry a database prefix ("aux.t", "[aux].[my table]"); the part
// before the last dot outside quotes names the attached database, quotes are removed.
//
// Ownership: as TNyMetaData; the second record set of the index-column query lives for that
// query only.

#include <memory>
#include <string_view>
#include <vector>

#include "access/ZaDorode.h"
#include "rtl/System.h"

class TSQLiteConnection;

// ---------------------------------------------------------------------------------------------
// The CREATE TABLE reader

enum TConstraintType : Byte { ctPrimaryKey, ctUnique, ctCheck, ctForeignKey };

struct TColumnInfo {
  AnsiString Name;      // unquoted
  AnsiString DataType;  // the declared type, reduced to the part before "("
  bool IsAutoincrement = false;
  AnsiString DefaultValue;
  Int32 Length = -1;
  Int32 Scale = -1;
  bool NotNull = false;
};

struct TIndexColumnInfo {
  Int32 ColumnIndex = -1;  // into TTableMembers::Columns
  bool IsDesc = false;
};

struct TConstraintInfo {
  TConstraintType ConstraintType = ctPrimaryKey;
  AnsiString Name;
  std::vector<TIndexColumnInfo> Columns;
};

struct TTableMembers {
  std::vector<TColumnInfo> Columns;          // in the order of the text
  std::vector<TConstraintInfo> Constraints;  // in the order found
};

// Reads the columns and the constraints of a CREATE TABLE text. TableName only names the
// constraints ("pk_t", "u_t_col", ...). Text it does not understand yields fewer members, never
// an error.
void ParseCreateTableSQL(std::string_view SQL, std::string_view TableName, TTableMembers& Members);

// ---------------------------------------------------------------------------------------------
// TSQLiteMetaData

class TSQLiteMetaData : public TNyMetaData {
  NY_CLASS_META(TSQLiteMetaData, TNyMetaData, TNyMetaDataClass)
 public:
  TSQLiteMetaData() = default;

  std::unique_ptr<TNyRecordSet> CreateRecordSet() override;
  void InternalGetMetaDataKindsList(TStringList& List) override;
  // TABLE_NAME and TABLE_TYPE ("table", "view" or both as a comma list), both optional.
  TData* GetTables(const TStrings& Restrictions) override;
  // The generic columns and PRIMARY_KEY (the column's place in the primary key, 0 outside it).
  void CreateColumnsFields() override;
  // TABLE_NAME required, COLUMN_NAME optional (ASCII case ignored).
  TData* GetColumns(const TStrings& Restrictions) override;
  TData* GetProcedures(const TStrings& Restrictions) override;
  TData* GetProcedureParameters(const TStrings& Restrictions) override;
  // TABLE_NAME required, INDEX_NAME optional (case kept).
  TData* GetIndexes(const TStrings& Restrictions) override;
  // TABLE_NAME required, INDEX_NAME and UNIQUE ("1" or "0") optional.
  TData* GetIndexColumns(const TStrings& Restrictions) override;
  // TABLE_NAME required: the CREATE TABLE constraints, then one row per foreign key.
  TData* GetConstraints(const TStrings& Restrictions) override;
  // TABLE_NAME required, CONSTRAINT_NAME optional (ASCII case ignored).
  TData* GetConstraintColumns(const TStrings& Restrictions) override;

  // The connection of the internal record set's command.
  TSQLiteConnection* GetConnection();

 private:
  // A table restriction split into the attached database (empty: the engine's search order)
  // and the table's own name, both unquoted.
  struct TTableName {
    AnsiString Value;  // the restriction as given (trimmed)
    AnsiString Schema;
    AnsiString Name;
  };
  // The trimmed TABLE_NAME restriction; raises "TABLE_NAME restriction must be set" when empty.
  TTableName RequiredTable(const TStrings& Restrictions) const;
  // Opens SQL on Rs with its ":p1", ":p2", ... parameters bound to Values in order.
  static void OpenQuery(TNyRecordSet* Rs, std::string_view SQL,
                        const std::vector<AnsiString>& Values);
  // "SELECT * FROM pragma_<Pragma>(:p1[, :p2])" for an object of the table's database.
  static AnsiString PragmaQuery(std::string_view Pragma, const TTableName& Table);
  static std::vector<AnsiString> PragmaArgs(std::string_view Object, const TTableName& Table);
  // The table's CREATE TABLE text read by the parser; false when the table has none.
  bool ReadTableMembers(const TTableName& Table, TTableMembers& Members);
  void FinishResult(TNyRecordSet* Rs);
};
