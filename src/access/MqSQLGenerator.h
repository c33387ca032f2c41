#pragma once
// Module MqSQLGenerator: the SQL generator that writes the statements a record set needs besides
// the user's query: the INSERT, UPDATE and DELETE of its current record, the refresh of one
// record, the key list and the record count of the query, a SELECT of a whole table, the
// deletion of all its rows, and smart fetch's key-only and data-by-key queries. TSQLGenerator is
// the abstract interface; TMqSQLGenerator implements it for any dialect and a provider may subclass
// it.
//
// Every table and column name goes through the dialect (quoted where it needs quotes, or always
// with the command's quote-names option, inner quotes doubled), and every value is a parameter:
// a statement carries markers only, and the parameter infos say which field (and whether its
// old or new value) each marker takes.
//
// Ownership: a generator owns its service and its six statement builders; the record set and
// its command are not owned. Parameter infos point at the generator's builders and at field
// descriptors of the record set, so they are valid until the next statement or until the
// record set's field list changes.

#include <memory>
#include <string_view>
#include <vector>

#include "access/ZaDorode_Command.h"
#include "access/ZaDorode_RecordSet.h"
#include "core/CLRClasses_Builders.h"
#include "rtl/System.h"

class TMqSQLGenerator;

// The kind of statement GenerateSQL writes (one byte).
enum TStatementKind : Byte {
  stInsert = 1,
  stUpdate = 2,
  stDelete = 3,
  stLock = 4,
  stRefresh = 5,
  stSmartFetchKey = 6,  // marks parameters of smart fetch only
  stRefreshQuick = 7,   // refresh through the query
  stKeyList = 8,
  stRecCount = 10
};

// ---------------------------------------------------------------------------------------------
// TSmartFetchInfo

// What a record set in smart fetch keeps between its statements. Owned by the record set.
class TSmartFetchInfo : public TObject {
  NY_CLASS(TSmartFetchInfo, TObject)
 public:
  explicit TSmartFetchInfo(std::unique_ptr<TSQLGenerator> Generator);
  ~TSmartFetchInfo() override;

  std::unique_ptr<TSQLGenerator> Generator;  // a clone of the record set's; owned
  bool SQLGenerated = false;
  std::unique_ptr<TMqParamsInfo> ParamsInfo;  // the markers of the user's statement
  TNyFieldDescArray KeyFieldDescs;
  // The query up to the key condition (with the connector), and the rest.
  AnsiString SQLBefore;
  AnsiString SQLAfter;
  // The key parameters the last data-by-key statement put on the command (the command owns
  // them).
  std::vector<TParamDesc*> AddedParams;
};

// ---------------------------------------------------------------------------------------------
// TSQLGeneratorService

class TSQLGeneratorServiceClass : public TClass {
 public:
  using TClass::Create;
  using TClass::TClass;
};

// What only the record set's owner knows: the record buffers of the current record, the
// statement texts, how to raise an error. Abstract operations raise "Abstract method called".
class TSQLGeneratorService : public TObject {
  NY_CLASS_META(TSQLGeneratorService, TObject, TSQLGeneratorServiceClass)
 public:
  TSQLGeneratorService() = default;

  // Raises Exception with the message.
  [[noreturn]] virtual void RaiseError(const AnsiString& Message);
  // The current record as it was and as it is to be written.
  virtual void* GetOldRecBuf();
  virtual void* GetNewRecBuf();
  virtual bool BlobFieldModified(TFieldDesc* Field) {
    (void)Field;
    return false;
  }
  virtual bool ParamExists(std::string_view ParamName) {
    (void)ParamName;
    return false;
  }
  // The query as the user wrote it, and as it was prepared (the command's final SQL).
  virtual AnsiString GetOldSQL();
  virtual AnsiString GetFinalSQL();
  // A further text of the owner; the generator never asks for it.
  virtual AnsiString GetTextHook();
};

// ---------------------------------------------------------------------------------------------
// TSQLGenerator

// The generator interface a record set's owner works with.
class TSQLGenerator : public TObject {
  NY_CLASS(TSQLGenerator, TObject)
 public:
  TSQLGenerator() = default;

  virtual std::unique_ptr<TSQLGenerator> Clone() = 0;
  virtual AnsiString GenerateTableSQL(std::string_view TableName, std::string_view OrderFields) = 0;
  virtual AnsiString GenerateRecCountSQL(bool UseOldSQL) = 0;
  virtual AnsiString GenerateSelectValues(std::string_view ValuesList) = 0;
  virtual AnsiString GenerateEmptyTableSQL(std::string_view TableName) = 0;
  virtual AnsiString GenerateMetaInfoSQL() = 0;
};

// ---------------------------------------------------------------------------------------------
// TMqSQLGenerator

// The metaclass of generators: the virtual constructor that Clone calls.
class TMqSQLGeneratorClass : public TClass {
 public:
  using TClass::Create;
  using TClass::TClass;
  // Raises EAbstractError in the base; TMqSQLGeneratorClassOf<T> makes a T.
  virtual std::unique_ptr<TMqSQLGenerator> Create(
      const TSQLGeneratorServiceClass* ServiceClass) const;
};

// The metaclass object of a generator class T (constructor T(const TSQLGeneratorServiceClass*)).
template <class T, class Meta = TMqSQLGeneratorClass>
class TMqSQLGeneratorClassOf : public TClassOf<T, Meta> {
 public:
  using TClassOf<T, Meta>::TClassOf;
  using TClassOf<T, Meta>::Create;
  std::unique_ptr<TMqSQLGenerator> Create(
      const TSQLGeneratorServiceClass* ServiceClass) const override {
    return std::make_unique<T>(ServiceClass);
  }
};

// Defines Name::StaticClass for a generator class declared with
// NY_CLASS_META(Name, Parent, TMqSQLGeneratorClass) (or a metaclass derived from it).
#define NY_SQLGENERATOR_CLASS_IMPL(Name, Parent)                                             \
  const Name::MetaClass* Name::StaticClass() {                                               \
    static const ::TMqSQLGeneratorClassOf<Name, Name::MetaClass> cls(#Name,                  \
                                                                     Parent::StaticClass()); \
    return &cls;                                                                             \
  }

class TMqSQLGenerator : public TSQLGenerator {
  NY_CLASS_META(TMqSQLGenerator, TSQLGenerator, TMqSQLGeneratorClass)
 public:
  // A service of ServiceClass (nil: the base service), six empty builders, unnamed parameters.
  explicit TMqSQLGenerator(const TSQLGeneratorServiceClass* ServiceClass);
  TMqSQLGenerator(const TMqSQLGenerator&) = delete;
  TMqSQLGenerator& operator=(const TMqSQLGenerator&) = delete;
  ~TMqSQLGenerator() override;

  // ===== Virtual operations =====

  // A generator of this class with a service of this service's class, on the same record set.
  std::unique_ptr<TSQLGenerator> Clone() override;
  // "SELECT * FROM " table LF, then "ORDER BY " order LF unless the order is blank.
  AnsiString GenerateTableSQL(std::string_view TableName, std::string_view OrderFields) override;
  // "SELECT COUNT(*) FROM (" + the query (as written with UseOldSQL, else as prepared) + ")";
  // an empty query raises "No SQL statement provided" through the service.
  AnsiString GenerateRecCountSQL(bool UseOldSQL) override;
  AnsiString GenerateSelectValues(std::string_view ValuesList) override;
  // "DELETE FROM " table.
  AnsiString GenerateEmptyTableSQL(std::string_view TableName) override;
  // The user's query with the condition 1=0, which returns its columns and no row.
  AnsiString GenerateMetaInfoSQL() override;

  // --- smart fetch
  // The user's query (as the record set saved it) with its select list replaced by the key
  // fields and then the prefetched ones; empty when the query has no SELECT ... FROM. No key
  // fields raise ESmartFetchError "Key fields not found".
  virtual AnsiString GenerateSmartFetchKeyOnlySQL(const TNyFieldDescArray& PrefetchedFields);
  // Splits the query at its WHERE condition into the texts before and after the key
  // condition, and moves the parameters behind the condition to the closing builder. Not a
  // SELECT: ESmartFetchError "Only SELECT statement is allowed".
  virtual void PrepareSmartFetchDataByKey(std::string_view SQL, TSmartFetchInfo* Info);
  // The query of Count items from FirstItem selected by their keys; ParamsInfo (the command's
  // marker list) becomes the info's markers plus one per key value, in text order, and the
  // command's parameter list follows that order.
  virtual AnsiString GenerateSmartFetchDataByKeySQL(TSmartFetchInfo* Info,
                                                    TMqParamsInfo* ParamsInfo,
                                                    PItemHeader FirstItem, Int32 Count);
  // A key marker and its parameter on the command, holding the key field's value of Record.
  virtual void AddParamDesc(TMqParamsInfo* ParamsInfo, TSmartFetchInfo* Info,
                            AnsiStringBuilder* Builder, TNyFieldDesc* Field, void* Record,
                            Int32 Index);

  // Empties the builders and the alias list and forgets the record buffers.
  virtual void Clear();
  // Null tests of a field in the old or the new buffer; a field with child fields is null
  // when every field behind it is a null child of it.
  virtual bool FieldIsNullEx(TFieldDesc* Field, bool UseOld, TData* Data, void* OldRecBuf,
                             void* NewRecBuf);
  virtual bool FieldIsNull(TFieldDesc* Field, bool UseOld);
  // Whether the field's value differs between the old and the new buffer.
  virtual bool FieldModifiedEx(TFieldDesc* Field, TData* Data, void* OldRecBuf, void* NewRecBuf);
  virtual bool FieldModified(TFieldDesc* Field);
  // The full name of the field's table; empty without one.
  virtual AnsiString GetActualTableName(TNyFieldDesc* Field);
  virtual AnsiString GenerateIndexName(std::string_view Name) { return "_" + AnsiString(Name); }
  virtual Int32 MaxIdentLength() { return 2147483647; }
  virtual AnsiChar ParamMarker() { return ':'; }
  virtual bool GetUseUnnamedParams() { return UseUnnamedParams; }
  virtual AnsiString UnnamedParamMarker(TMqParamsInfo* ParamsInfo) {
    (void)ParamsInfo;
    return "?";
  }
  // Writes one marker into Builder and records it in ParamsInfo (see the source).
  virtual void AddParam(TMqParamsInfo* ParamsInfo, AnsiStringBuilder* Builder, TNyFieldDesc* Field,
                        TStatementKind Kind, TParamDirection ParamType, Int32 Index, bool IsOld,
                        bool AllowDuplicates);
  virtual void AddFieldToInsertSQL(TMqParamsInfo* ParamsInfo, TNyFieldDesc* Field, Int32 Index);
  virtual void AddFieldToUpdateSQL(TMqParamsInfo* ParamsInfo, TNyFieldDesc* Field,
                                   bool ModifiedFieldsOnly, Int32 Index);
  virtual void AddFieldToRefreshSQL(TNyFieldDesc* Field);
  virtual void AddFieldToCondition(TMqParamsInfo* ParamsInfo, AnsiStringBuilder* Builder,
                                   TNyFieldDesc* Field, TStatementKind Kind, Int32 Index);
  virtual void GenerateInsertSQL(TMqParamsInfo* ParamsInfo, const TNyFieldDescArray& KeyFields,
                                 const TNyFieldDescArray& DataFields, bool ModifiedFieldsOnly,
                                 Int32 Index);
  virtual void GenerateUpdateSQL(TMqParamsInfo* ParamsInfo, const TNyFieldDescArray& KeyFields,
                                 const TNyFieldDescArray& DataFields, bool ModifiedFieldsOnly,
                                 Int32 Index);
  virtual void GenerateDeleteSQL(TMqParamsInfo* ParamsInfo, const TNyFieldDescArray& KeyFields,
                                 const TNyFieldDescArray& DataFields, Int32 Index);
  // Nothing in the base.
  virtual void GenerateLockSQL(TMqParamsInfo* ParamsInfo, const TNyFieldDescArray& KeyFields,
                               const TNyFieldDescArray& DataFields, Int32 Index);
  virtual void GenerateRefreshSelectSQL(const TNyFieldDescArray& KeyFields,
                                        const TNyFieldDescArray& DataFields);
  virtual void GenerateRefreshFromSQL();
  virtual void GenerateRefreshSQL(TMqParamsInfo* ParamsInfo, const TNyFieldDescArray& KeyFields,
                                  const TNyFieldDescArray& DataFields);
  virtual void GenerateRefreshQuickSQL(TMqParamsInfo* ParamsInfo,
                                       const TNyFieldDescArray& KeyFields,
                                       const TNyFieldDescArray& DataFields);
  virtual void GenerateKeyListSQL(const TNyFieldDescArray& KeyFields,
                                  const TNyFieldDescArray& DataFields);
  // The key condition: one per key field, else the identity field, else every data field
  // that is not a BLOB; none raises "Key fields not found".
  virtual void GenerateConditions(TMqParamsInfo* ParamsInfo, AnsiStringBuilder* Builder,
                                  TStatementKind Kind, const TNyFieldDescArray& KeyFields,
                                  const TNyFieldDescArray& DataFields, Int32 Index);
  // The position of a refresh alias ("_12" gives 12), -1 for any other text.
  virtual Int32 DecodeFieldIndex(std::string_view FieldName);
  // The statement of a kind for the record set's current record; empty without an updating
  // table. Index 0 or more prefixes every parameter name with "P_<index>_".
  virtual AnsiString GenerateSQL(TMqParamsInfo* ParamsInfo, TStatementKind Kind,
                                 bool ModifiedFieldsOnly, Int32 Index = -1);

  // ===== Other operations =====

  // Attaches the record set (and its command); nil detaches.
  void SetRecordSet(TNyRecordSet* Value);
  TNyRecordSet* GetRecordSet() const { return RecordSet; }
  TSQLGeneratorService* GetService() const { return Service.get(); }
  TNyConnection* GetConnection() const;
  const TSQLInfo* GetSQLInfo() const;
  const TSQLParserClass* GetParserClass() const;
  // The command's property 21: every name quoted.
  bool GetQuoteNames() const;
  // The record set's property 84 or 30.
  bool QualifyFieldNames() const;
  AnsiString QuoteName(std::string_view Name) const;
  AnsiString GetFieldSQLName(TNyFieldDesc* Field, bool Qualify);
  AnsiString GetParamPrefix() const { return "P_"; }
  // The six builders joined.
  AnsiString AssembleSQL() const;
  // Characters in front of the parameter's builder in the assembled text.
  Int32 GetParamOffset(const TMqParamInfo* ParamInfo) const;
  // The clause routines of the lexer with this generator's lexer class.
  AnsiString GetFromClause(std::string_view SQL) const;
  AnsiString GetWhereClause(std::string_view SQL) const;
  AnsiString AddWhere(std::string_view SQL, std::string_view Condition) const;
  AnsiString SetWhere(std::string_view SQL, std::string_view Condition) const;
  // An empty order removes the ORDER BY clause.
  AnsiString SetOrderBy(std::string_view SQL, std::string_view OrderFields) const;
  // The refresh select over every table the data fields come from (for providers).
  void GenerateRefreshSelectAllSQL();
  // The table name as statements write it.
  AnsiString GetTableSQLName(std::string_view TableName) const;

  // ===== Fields =====

  std::unique_ptr<TSQLGeneratorService> Service;
  TNyRecordSet* RecordSet = nullptr;  // not owned
  TNyCommand* Command = nullptr;      // the record set's; not owned
  TNyTableInfo* TableInfo = nullptr;  // the updating table of the statement being written
  AnsiStringBuilder HeadSB{100};
  AnsiStringBuilder ListSB{100};
  AnsiStringBuilder MidSB{100};
  AnsiStringBuilder ValuesSB{100};
  AnsiStringBuilder WhereSB{100};
  AnsiStringBuilder TailSB{100};
  // Conditions test for NULL and refresh lists alias their columns unless set.
  bool DesignMode = false;
  bool UseUnnamedParams = true;  // markers are "?"
  AnsiString AliasNames;         // ";" + alias of each encrypted field of the last refresh
  bool SelectGenerated = false;

 protected:
  void* OldRecBuf();
  void* NewRecBuf();
  // Writes one statement of a kind; GenerateSQL's body.
  virtual void InternalGenerateSQL(TMqParamsInfo* ParamsInfo, TStatementKind Kind,
                                   const TNyFieldDescArray& KeyFields,
                                   const TNyFieldDescArray& DataFields, bool ModifiedFieldsOnly,
                                   Int32 Index);

 private:
  void* oldRecBuf_ = nullptr;  // the service's, asked once per statement
  void* newRecBuf_ = nullptr;
  bool oldAsked_ = false;
  bool newAsked_ = false;
};
