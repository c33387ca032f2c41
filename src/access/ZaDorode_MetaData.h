#pragma once
// The generic metadata reader (TNyMetaData) and the record helper (TDataHelper). A caller names
// a metadata kind ("tables", "columns", ...) and hands restrictions as name=value lines; the
// reader defines the kind's fixed result columns on its result table, lets the provider fill
// the rows and answers the table at its first row. The base answers the list of kinds and the
// list of restrictions itself; a provider runs its own queries on the reader's record set and
// copies the rows into the result with the two helpers.
//
// Ownership: the reader owns its result table, its record set and both helpers; the
// connection and transaction of the last call are not owned. The table a call answers belongs
// to the reader and stays valid until the next call. A helper owns its record buffer, not the
// store it works on.

#include <memory>
#include <string_view>
#include <vector>

#include "memdata/MemData_MemData.h"
#include "rtl/Classes.h"
#include "rtl/System.h"
#include "rtl/Variants.h"

class TNyConnection;
class TNyTransaction;
class TNyRecordSet;
class TNyMetaData;

// ---------------------------------------------------------------------------------------------
// TDataHelper

// A cursor that builds records of a store by hand or reads them one by one through one record
// buffer.
class TDataHelper : public TObject {
  NY_CLASS(TDataHelper, TObject)
 public:
  explicit TDataHelper(TData* Data) : Data(Data) {}
  TDataHelper(const TDataHelper&) = delete;
  TDataHelper& operator=(const TDataHelper&) = delete;
  ~TDataHelper() override;

  // Frees any buffer, then allocates one of the store's current record size.
  void AllocBuffer();
  // Releases the buffer (and the complex values of a record that was never appended).
  void FreeBuffer();
  // A new record: every field NULL, the complex values (BLOBs included) created.
  void InitRecord();
  // Appends the buffered record at the store's end; the store takes over its values.
  void AppendRecord();
  // The store's next record into the buffer; false when the store is at its end afterwards.
  bool NextRecord();
  // The value of the field with that 1-based number (Null for a NULL field).
  void GetFieldValue(Int32 FieldNo, Variant& Value);
  void SetFieldValue(Int32 FieldNo, const Variant& Value);

  TData* Data;             // not owned
  void* RecBuf = nullptr;  // owned; nil until allocated

 private:
  TFieldDesc* FieldOf(Int32 FieldNo) const;

  // The buffer holds complex values of a record made by InitRecord that the store has not
  // taken over yet; a record read by NextRecord only points at the store's values.
  bool ownsValues_ = false;
};

// ---------------------------------------------------------------------------------------------
// TNyMetaData

class TNyMetaDataClass : public TClass {
 public:
  using TClass::Create;
  using TClass::TClass;
  // The virtual constructor, typed.
  std::unique_ptr<TNyMetaData> CreateMetaData() const;
};

class TNyMetaData : public TObject {
  NY_CLASS_META(TNyMetaData, TObject, TNyMetaDataClass)
 public:
  // The result table (its fields defined by the reader), its helper and the operator "=". The
  // record set comes from CreateRecordSet on first use, because a base constructor cannot
  // reach the provider's override.
  TNyMetaData();
  TNyMetaData(const TNyMetaData&) = delete;
  TNyMetaData& operator=(const TNyMetaData&) = delete;
  ~TNyMetaData() override;

  // ===== Virtual operations =====

  // Abstract: the provider's record set for its metadata queries.
  virtual std::unique_ptr<TNyRecordSet> CreateRecordSet();
  // Dispatches a trimmed, lower-cased kind; an unknown one raises "Unsupported metadata kind".
  virtual TData* InternalGetMetaData(std::string_view MetaDataKind, const TStrings& Restrictions);
  virtual void CreateMetaDataKindsFields();
  virtual void InternalGetMetaDataKindsList(TStringList& List);
  virtual TData* GetMetaDataKinds();
  virtual void CreateRestrictionsFields();
  // The restriction names of a lower-cased kind; nothing for a kind without any.
  virtual void InternalGetRestrictionsList(TStringList& List, std::string_view MetaDataKind);
  virtual TData* GetRestrictions(const TStrings& Restrictions);
  // The columns of each kind; the Get operations of the first seven kinds are abstract.
  virtual void CreateTablesFields();
  virtual TData* GetTables(const TStrings& Restrictions);
  virtual void CreateColumnsFields();
  virtual TData* GetColumns(const TStrings& Restrictions);
  virtual void CreateProceduresFields();
  virtual TData* GetProcedures(const TStrings& Restrictions);
  virtual void CreateProcedureParametersFields();
  virtual TData* GetProcedureParameters(const TStrings& Restrictions);
  virtual void CreateIndexesFields();
  virtual TData* GetIndexes(const TStrings& Restrictions);
  virtual void CreateIndexColumnsFields();
  virtual TData* GetIndexColumns(const TStrings& Restrictions);
  virtual void CreateConstraintsFields();
  virtual TData* GetConstraints(const TStrings& Restrictions);
  virtual void CreateConstraintColumnsFields();
  // The rest raise "Unsupported metadata kind" unless a provider answers them.
  virtual TData* GetConstraintColumns(const TStrings& Restrictions);
  virtual TData* GetDatabases(const TStrings& Restrictions);
  virtual void CreateDatabasesFields();
  virtual TData* GetDataTypes(const TStrings& Restrictions);
  virtual TData* GetUsers(const TStrings& Restrictions);
  virtual TData* GetRoles(const TStrings& Restrictions);
  virtual TData* GetUserDefinedTypes(const TStrings& Restrictions);
  virtual TData* GetPackages(const TStrings& Restrictions);
  // The entry point: closes the previous result, attaches the record set to the connection and
  // transaction, and answers the kind's table at its first row (valid until the next call).
  virtual TData* GetMetaData(TNyConnection* Connection, TNyTransaction* Transaction,
                             std::string_view MetaDataKind, const TStrings& Restrictions);

  // ===== Operations for providers =====

  void GetMetaDataKindsList(TStrings& List);
  void GetRestrictionsList(TStrings& List, std::string_view MetaDataKind);
  // Appends a result column: size by type, field number = position + 1.
  void AddField(std::string_view Name, Word DataType, Int32 Length = -1);
  // Field Source[i] of the record set's current row into field Target[i] of the row being
  // built, for i in 0..High (1-based field numbers).
  void CopyRecord(const std::vector<Int32>& Source, Int32 High, const std::vector<Int32>& Target);
  // One flag per name: all true for an empty type list, else true for each name listed.
  static void ParseTypes(std::vector<bool>& Flags, std::string_view TypeList,
                         const std::vector<AnsiString>& Names);
  // Adds "<column> = '<value>'" (inner quotes doubled) or, for an empty value with AllowNull,
  // "<column> IS NULL", joined with " AND ". The value never reaches the SQL unquoted.
  void AddWhere(AnsiString& Condition, std::string_view Column, std::string_view Value,
                bool AllowNull = false);
  // The upper-cased, non-empty comma-separated pieces, sorted without duplicates; one empty
  // item when there is none.
  static void ParseNameList(std::string_view Text, TStringList& List);

  // The record set, made on first use.
  TNyRecordSet* GetRecordSet();
  TDataHelper* GetRecordSetHelper();

  // ===== Fields =====

  std::unique_ptr<TMemData> MemData;
  std::unique_ptr<TDataHelper> MemDataHelper;
  AnsiString CompareOperator = "=";

 protected:
  // Starts a kind's columns: the table's fields cleared.
  void BeginFields();
  // Ends them: the table's record layout.
  void EndFields();
  // Opens the result table and allocates the result helper's buffer.
  void OpenResult();
  // The columns kind's fields, between BeginFields and EndFields; a provider may add its own.
  void AddColumnsFields();

 private:
  std::unique_ptr<TNyRecordSet> recordSet_;
  std::unique_ptr<TDataHelper> recordSetHelper_;
};
