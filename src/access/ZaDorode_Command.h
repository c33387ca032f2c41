#pragma once
// The generic SQL command of the data-access library (TNyCommand) with its parameters
// (TParamDesc in TParamDescs), the marker positions of its final SQL (TMqParamInfo in
// TMqParamsInfo), and batch execution. A provider subclasses the command to prepare, bind and
// execute; the base keeps the SQL text as given and as handed to the provider, the statement
// kind, the settings that travel as property identifiers, and finds the parameter markers.
//
// Ownership: a command owns its parameters, its marker positions, its own dialect object (made
// only while it has no connection) and its batch command; the connection is not owned. A
// parameter owns its value array and its own BLOB; the objects that array elements hold are
// shared objects with one reference held by the element.

#include <functional>
#include <memory>
#include <string_view>
#include <vector>

#include "access/ZaDorode_SQLInfo.h"
#include "core/CLRClasses_Builders.h"
#include "core/NyParser.h"
#include "core/NyTypes.h"
#include "memdata/MemData_Types.h"
#include "rtl/Classes.h"
#include "rtl/Ownership.h"
#include "rtl/System.h"
#include "rtl/Variants.h"
#include "typemap/NyDataTypeMap_Registry.h"

class TNyConnection;
class TNyTransaction;
class TNyCommand;
class TParamDesc;
class TSharedObject;
class TBlob;

// A new object of the class reference Class, which must make a T (else EInvalidCast).
template <class T>
std::unique_ptr<T> NyCreateInstance(const TClass* Class) {
  std::unique_ptr<TObject> obj(Class->Create());
  T* typed = dynamic_cast<T*>(obj.get());
  if (!typed) throw EInvalidCast(SInvalidCast);
  obj.release();
  return std::unique_ptr<T>(typed);
}

// The kind of statement a text holds, as the scanner and ParseSQLType see it.
enum TParsedSQLType : Byte {
  qtUnparsed,
  qtUnknown,
  qtSelect,
  qtCursor,
  qtSelectProc,
  qtSelectInto,
  qtInsert,
  qtUpdate,
  qtDelete,
  qtInsertReturning,
  qtUpdateReturning,
  qtCreate,
  qtDrop
};

// The kind a statement takes from its leading keyword code: DELETE, INSERT, SELECT, UPDATE, and
// WITH as a SELECT (until its main statement says otherwise); qtUnknown for any other code.
TParsedSQLType LeadingSQLType(Int32 Code);

// Whether the prepared statement returns columns; the provider decides.
enum TCommandType : Byte { ctUnknown, ctStatement, ctCursor };

// The execution state of a command's statement, in the order a statement goes through them.
enum TCursorState : Byte {
  csInactive,
  csOpen,
  csParsed,
  csPrepared,
  csBound,
  csExecuteFetchAll,
  csExecuting,
  csExecuted,
  csFetching,
  csFetchingAll,
  csFetched
};

enum TParamDirection : Byte { pdUnknown, pdInput, pdOutput, pdInputOutput, pdResult };

// The by-reference form of a value array: varByRef | varArray | varVariant, pointing to a
// std::vector<Variant>.
inline constexpr TVarType varParamValueArray = varByRef | varArray | varVariant;

// ---------------------------------------------------------------------------------------------
// TParamDesc

class TParamDescClass : public TClass {
 public:
  using TClass::Create;
  using TClass::TClass;
  // The connection's property 26 as an integer (0 for a base connection); 0 without one.
  virtual Int32 GetConnectionInteger(TNyConnection* Connection) const;
};

// Encrypts a parameter value: Data/Size are the plain bytes, Kind the data type they are; the
// handler leaves the cipher value in Result and its byte count in Size (0: keep the value).
using TParamEncryptEvent =
    std::function<void(Variant& Result, const void* Data, Word Kind, Int32& Size)>;

// One parameter: a single value (array size 1), or with an array size above 1 an array of
// values, one per batch row, held by the parameter and visible in the value as a by-reference
// Variant (varParamValueArray). A BLOB-typed single value is the parameter's own TBlob, boxed;
// array elements box BLOBs that they hold one reference to.
class TParamDesc : public TObject {
  NY_CLASS_META(TParamDesc, TObject, TParamDescClass)
 public:
  // Data type 0, null, the first flag set, array size 1.
  TParamDesc();
  TParamDesc(const TParamDesc&) = delete;
  TParamDesc& operator=(const TParamDesc&) = delete;
  // Frees the objects, the encrypted BLOB and the value array.
  ~TParamDesc() override;

  // --- virtual operations
  // An array of ArraySize Empty values when ArraySize is above 1.
  virtual void CreateValueArray();
  // Frees the elements' objects, then the array; the value becomes Empty.
  virtual void FreeValueArray();
  // Index checks: a negative index, or an index above 0 that is not below the array size,
  // raises ERangeError "Array index out of range"; index 0 is always accepted except beyond
  // the end of a value array. With a value array they address its element, otherwise the
  // single value.
  virtual bool GetItemNull(Int32 Index);
  // Acts only for true: clears an element's BLOB, empties another element, or SetNull(true).
  virtual void SetItemNull(Int32 Index, bool Value);
  virtual TSharedObject* GetItemObject(Int32 Index);
  // An element lets go of the object it held, then holds Obj (a reference added) or Null.
  // The single value is SetObject.
  virtual void SetItemObject(Int32 Index, TSharedObject* Obj);
  virtual Variant GetItemValue(Int32 Index);
  // Stores the value (encrypted when the event is set); the single value also takes its null
  // state from it. A boxed shared object is stored as by SetItemObject.
  virtual void SetItemValue(Int32 Index, const Variant& Value);
  // The same, taking the value over instead of copying it when nothing encrypts it.
  void SetItemValue(Int32 Index, Variant&& Value);
  // Name, data types, direction, size, the null flag and the three flags; not the value.
  virtual void Assign(const TParamDesc* Source);
  // Array size 1, then the own BLOB emptied.
  virtual void Clear();
  virtual Int32 ReservedParamValue() { return 0; }
  // A changed type frees the objects and, with an array, re-creates the array empty.
  virtual void SetDataType(Word Value);
  virtual void SetSubDataType(Word Value) { SubDataType = Value; }
  virtual void SetParamType(TParamDirection Value) { ParamType = Value; }
  // A changed size frees the array and makes one of the new size (above 1 only).
  virtual void SetArraySize(Int32 Value);
  // With an array size above 1 the array is re-created empty.
  virtual void SetSize(Int32 Value);
  virtual Variant GetValue() { return Value; }
  // A varParamValueArray Variant is copied in as the value array; anything else is stored
  // (encrypted when the event is set) and sets the null flag to (Empty or Null).
  virtual void SetValue(const Variant& Value);
  // Takes the values as the array: its length becomes the array size; the null flag clears.
  virtual void SetValueArray(std::vector<Variant> Values);
  // The slot of an element (or of the single value), after the index check.
  virtual Variant* GetItemRef(Int32 Index);
  // A new TBlob (Unicode for dtWideMemo) in every empty element, or as the own BLOB of the
  // single value when there is none.
  virtual void CreateObject();
  // Elements let go of their objects and become Null; the own BLOB is freed (and a value that
  // boxed it becomes Null).
  virtual void FreeObject();
  // dtBlob, dtMemo, dtWideMemo and 35.
  virtual bool IsBlobDataType() const;
  // The boxed object of the single value; nil when it holds none.
  virtual TSharedObject* GetObject();
  // The single value boxes Obj (its encrypted copy when the event is set); no reference added.
  virtual void SetObject(TSharedObject* Obj);
  virtual bool GetNull() { return Null; }
  // Stores the flag; a single value without an object becomes Null (true) or Empty (false).
  virtual void SetNull(bool Value);
  virtual void SetFlag1(bool Value) { Flag1 = Value; }
  virtual bool GetFlag3() { return Flag3; }
  virtual void SetFlag3(bool Value) { Flag3 = Value; }
  virtual bool ReservedQuery1() { return false; }
  virtual bool ReservedQuery2() { return false; }

  // --- plain accessors
  const AnsiString& GetName() const { return Name; }
  void SetName(std::string_view Value) { Name = AnsiString(Value); }
  Word GetDataType() const { return DataType; }
  Word GetSubDataType() const { return SubDataType; }
  TParamDirection GetParamType() const { return ParamType; }
  Int32 GetArraySize() const { return ArraySize; }
  Int32 GetSize() const { return Size; }
  Int32 GetReserved1() const { return Reserved1; }
  void SetReserved1(Int32 Value) { Reserved1 = Value; }
  Int32 GetReserved2() const { return Reserved2; }
  void SetReserved2(Int32 Value) { Reserved2 = Value; }
  bool GetFlag1() const { return Flag1; }
  void SetFlag2(bool Value) { Flag2 = Value; }
  void SetEncryptEvent(TParamEncryptEvent Event) { OnEncrypt = std::move(Event); }
  bool HasValueArray() const { return valueArray_ != nullptr; }

  // --- fields
  TNyCommand* Owner = nullptr;  // the command that made it; not owned
  AnsiString Name;
  Word DataType = 0;
  Word SubDataType = 0;
  TParamDirection ParamType = pdUnknown;
  Int32 Size = 0;
  Int32 Reserved1 = 0;  // stored only
  Int32 Reserved2 = 0;
  Variant Value;
  bool Null = true;
  bool Flag1 = true;  // three flags that providers and the SQL generator set
  bool Flag2 = false;
  bool Flag3 = false;
  TParamEncryptEvent OnEncrypt;
  Int32 ArraySize = 1;

 protected:
  void CheckIndex(Int32 Index) const;
  // The value to store: encrypted when the event is set (Empty and Null stay as they are).
  Variant EncryptValue(const Variant& Plain);
  // The object to box: the encrypted BLOB when the event is set.
  TSharedObject* EncryptObject(TSharedObject* Obj);

  TRef<TBlob> ownBlob_;
  TRef<TBlob> encryptedBlob_;
  std::unique_ptr<std::vector<Variant>> valueArray_;
};

// The parameters of a command, owned.
class TParamDescs : public TNyObjectList {
  NY_CLASS(TParamDescs, TNyObjectList)
 public:
  TParamDescs() = default;

  TParamDesc* GetItem(int Index) const { return static_cast<TParamDesc*>(Items(Index)); }
  TParamDesc* operator[](int Index) const { return GetItem(Index); }
  // The first parameter whose name equals Name without regard to ASCII case; -1 when none.
  int FindParamIndex(std::string_view Name) const;
  TParamDesc* FindParam(std::string_view Name) const;
  // FindParam; an assertion fails when there is none.
  TParamDesc* ParamByName(std::string_view Name) const;
};

// ---------------------------------------------------------------------------------------------
// Marker positions

// One parameter marker of a final SQL text. The command fills ParamName, Param and the
// positions; Field, Old, ParamType and SB belong to the SQL generator.
class TMqParamInfo : public TCollectionItem {
  NY_CLASS(TMqParamInfo, TCollectionItem)
 public:
  TMqParamInfo() = default;

  TFieldDesc* Field = nullptr;  // not owned
  bool Old = false;
  AnsiString ParamName;
  TParamDirection ParamType = pdUnknown;
  TParamDesc* Param = nullptr;      // not owned
  AnsiStringBuilder* SB = nullptr;  // not owned
  Int32 StartPosition = 0;          // 1-based: the marker's first character
  Int32 EndPosition = 0;            // 1-based: the character after it

 protected:
  // All eight fields onto a TMqParamInfo.
  void AssignTo(TPersistent* Dest) const override;
};

class TMqParamsInfo : public TCollection {
  NY_CLASS(TMqParamsInfo, TCollection)
 public:
  TMqParamsInfo() : TCollection(TMqParamInfo::StaticClass()) {}
  TMqParamInfo* GetItem(int Index) const {
    return static_cast<TMqParamInfo*>(TCollection::Items(Index));
  }
  TMqParamInfo* operator[](int Index) const { return GetItem(Index); }
};

// ---------------------------------------------------------------------------------------------
// TNyCommand

// The class operations of commands.
class TNyCommandClass : public TClass {
 public:
  using TClass::Create;
  using TClass::TClass;
  virtual const TNyTableInfoClass* GetTableInfoClass() const;
  virtual const TSQLInfoClass* GetSQLInfoClass() const;
  // Raises "The TNyCommand.GetParserClass function must be overriden" here.
  virtual const TSQLParserClass* GetParserClass() const;
  virtual const TParamDescClass* GetParamDescClass() const;
  virtual const TNyMapRulesClass* GetMapRulesClass() const;
};

// Called after a batch (and by providers after Execute): true after success.
using TAfterExecuteEvent = std::function<void(bool Succeeded)>;

class TNyCommand : public TObject {
  NY_CLASS_META(TNyCommand, TObject, TNyCommandClass)
 public:
  // Empty parameter and marker lists, parameter check on, batch iterations 1 and offset 0.
  TNyCommand();
  TNyCommand(const TNyCommand&) = delete;
  TNyCommand& operator=(const TNyCommand&) = delete;
  ~TNyCommand() override;

  // ===== Virtual operations, in slot order =====

  // The command class's dialect made with its lexer class.
  virtual std::unique_ptr<TSQLInfo> CreateSQLInfo();
  // Called after each marker is written into the final SQL; nothing here.
  virtual void ParamParsed(AnsiStringBuilder& Builder, TParser& Parser, TParamDesc* Param) {
    (void)Builder, (void)Parser, (void)Param;
  }
  // A ":" followed by a lexeme of CodeAfter, after a lexeme of CodeBefore, is no parameter.
  virtual bool IsNotParam(Int32 CodeAfter, Int32 CodeBefore) {
    (void)CodeAfter, (void)CodeBefore;
    return false;
  }

  // --- batches (ZaDorode_Batch.cpp)
  // A command of the connection's command class that runs this one's batches (once).
  virtual void CreateBatchCommand();
  // The text one batch execution runs; the final SQL here.
  virtual void GetBatchSQL(AnsiString& SQL, Int32 Iters, Int32 Offset);
  // How many iterations one execution handles; fewer than asked make the batch transactional.
  virtual Int32 GetBatchIters(Int32 Iters) { return Iters; }
  // A batch outside a transaction must start one.
  virtual bool NeedBatchTransaction() { return false; }
  // A batch inside the caller's transaction works under a savepoint of its own.
  virtual bool NeedBatchSavepoint() { return false; }
  // Runs the window on the batch command (which must exist).
  virtual void InternalExecuteBatch(Int32 Iters, Int32 Offset);

  // --- preparing and executing
  virtual void Prepare() { SetCursorState(csPrepared); }
  // Inactive; a prepared batch command is unprepared too.
  virtual void Unprepare();
  virtual bool GetPrepared();  // abstract
  virtual void Execute();      // abstract
  // Runs the statement for Iters rows of the parameter arrays from Offset, atomically: inside
  // a transaction of its own when the command asks for one and none is active, else under a
  // savepoint that is released on success and rolled back to (and released) on failure.
  // Raises "The SQL statement is not allowable for a bulk operation" for a statement that
  // changes no rows, and "Invalid batch parameters count" for a window past the arrays.
  virtual void ExecuteBatch(Int32 Iters, Int32 Offset);
  virtual void Close() {}
  virtual void SetConnection(TNyConnection* Value) { Connection = Value; }
  virtual void SetTransaction(TNyTransaction* Value) { (void)Value; }
  virtual TNyTransaction* GetTransaction() { return nullptr; }
  virtual TCursorState GetCursorState();            // abstract
  virtual void SetCursorState(TCursorState Value);  // abstract
  // Resets the kind and the batch window, stores the text and, unless scanning is off,
  // computes the final SQL with ParseSQL.
  virtual void SetSQL(std::string_view Value);
  // The parameter scanner: ":name", ":@name", ":"quoted"" and "?" markers become "?" in
  // FinalSQL (or RenamePrefix + name when Params is nil), unnamed ones named "p" + their
  // marker number; with parameter check on Params is cleared and gets one parameter per
  // marker. Text inside quotes and comments is never a marker; a ":" or "?" that makes no
  // parameter (a "::" cast, ":=", "?" before an operator) stays as it stands.
  virtual void ParseSQL(AnsiString& FinalSQL, std::string_view SQL, TParamDescs* Params,
                        std::string_view RenamePrefix);
  // The kind of the final SQL.
  virtual void ParseSQLType();
  // The kind of SQL, by its first lexeme.
  virtual void ParseSQLType(std::string_view SQL);
  // Examines the final SQL first when it was never examined; true for the statements that
  // change rows (INSERT, UPDATE, DELETE, with or without RETURNING).
  virtual bool IsValidBatchSQL();
  // The text that calls a stored procedure; abstract.
  virtual AnsiString CreateProcCall(std::string_view Name, const Variant& Extra, bool Flag1,
                                    bool Flag2);
  virtual bool ReservedFlag() { return false; }
  // Data-type codes below dtVariant.
  virtual bool IsAllowedArrayType(Word DataType) { return DataType < dtVariant; }
  // A new parameter of the parameter class in Params (nil: the command's own list).
  virtual TParamDesc* AddParam(TParamDescs* List = nullptr);
  virtual Int32 ReservedValue() { return 0; }
  // Raises "Operation is not supported by the database".
  virtual void ReservedOperation(const Variant& Value);
  // Unknown identifiers raise "Internal error in TNyCommand.SetProp..." (GetProp likewise).
  virtual bool SetProp(Int32 Prop, const Variant& Value);
  virtual bool GetProp(Int32 Prop, Variant& Value);
  virtual void InterruptExecution() {}

  // ===== Other operations =====

  TNyConnection* GetConnection() const { return Connection; }
  // The connection's dialect, else the command's own (made on first use).
  const TSQLInfo* GetSQLInfo();
  void AddParamInfo(std::string_view Name, Int32 StartPos, Int32 EndPos, TParamDesc* Param);
  // The final SQL again from the SQL and the command's parameters.
  void ReparseSQL();
  void ClearParams() { Params->Clear(); }
  TNyCommand* GetBatchCommand() const { return BatchCommand.get(); }
  const AnsiString& GetSQL() const { return SQL; }
  const AnsiString& GetFinalSQL() const { return FinalSQL; }
  TParamDescs* GetParams() const { return Params.get(); }
  TMqParamsInfo* GetParamsInfo() const { return ParamsInfo.get(); }
  bool GetTrimFixedChar() const { return TrimFixedChar; }
  void SetTrimFixedChar(bool Value) { TrimFixedChar = Value; }

  // ===== Fields =====

  std::unique_ptr<TSQLInfo> OwnSQLInfo;  // only while there is no connection
  TNyCommand* BatchOwner = nullptr;      // the command whose batches this one runs
  std::unique_ptr<TNyCommand> BatchCommand;
  TObject* OwnerReference = nullptr;     // opaque; handed over by the connection
  TNyConnection* Connection = nullptr;   // not owned
  TCommandType CommandType = ctUnknown;  // kept by the provider
  AnsiString FinalSQL;
  AnsiString SQL;
  TParsedSQLType ParsedSQLType = qtUnparsed;
  std::unique_ptr<TParamDescs> Params;
  std::unique_ptr<TMqParamsInfo> ParamsInfo;
  bool Flag5 = false;  // property 5, stored only
  TAfterExecuteEvent AfterExecute;
  bool ParamCheck = true;
  bool NoParamScan = false;
  bool QuoteNames = false;
  bool TrimFixedChar = false;
  bool EnableBCD = false;
  bool EnableFMTBCD = false;
  Int32 BatchIters = 1;
  Int32 BatchOffset = 0;
  Int32 ExecCounter = 0;  // reset by SetSQL
  Int32 BatchItersDone = 0;
  bool Flag31 = false;  // property 31, stored only

 protected:
  // "Internal error in TNyCommand.<Operation>.\r\nInvalid Prop: <id>".
  [[noreturn]] static void RaiseInvalidProp(const char* Operation, Int32 Prop);

 private:
  // One marker of ParseSQL: a parameter replaces it, anything else leaves it to the copy.
  struct TScanState;
  void ProcessMarker(TScanState& State);
  // The savepoint name of this command's batches, quoted by the dialect.
  const AnsiString& BatchSavepointName();
  AnsiString batchSavepointName_;  // made on first use
};
