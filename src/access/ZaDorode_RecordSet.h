#pragma once
// The generic record set (TNyRecordSet) and its field descriptor (TNyFieldDesc). A record set is
// an in-memory record store that owns an SQL command, executes it, lets the provider describe
// the result as field descriptors, and fills the store with the fetched rows block by block. On
// top of the store it keeps the tables behind the result with the updating table, key fields
// and identity field, settings that travel as property identifiers, the mapping of database
// types to field types with conversion on access, encrypted fields and a per-field changed flag.
//
// A provider derives its record set from TNyRecordSet: its constructor makes its command
// (CreateCommand, which hands it to SetCommand), and it supplies the column description
// (InternalInitFieldDescs) and the row reading (InternalFetch).
//
// Sources: ZaDorode_RecordSet.cpp (life cycle, properties, layout), _Fetch.cpp (fetching and
// navigation), _Mapping.cpp (type mapping, conversion on access, encrypted fields), _Keys.cpp
// (updating table, key and data fields, column origins), _SmartFetch.cpp (reading the keys
// first and the other columns by key on demand; off unless an owner sets the state and the
// SQL generator).
//
// Ownership: the record set owns its command, its rule collection, its second descriptor list,
// its smart-fetch info and, unless it is a clone, its tables info (a clone shares its source's).
// The connection, the transaction, the encryptor and the SQL generator are not owned. A
// descriptor's TableInfo points into the tables info; the key and data field lists point at
// descriptors of the current field list and are emptied whenever that list is rebuilt or freed.

#include <atomic>
#include <functional>
#include <memory>
#include <string_view>
#include <vector>

#include "access/ZaDorode_SQLInfo.h"
#include "crypto/NyEncryption.h"
#include "memdata/MemData_MemData.h"
#include "rtl/System.h"
#include "rtl/Variants.h"
#include "typemap/NyDataTypeMap_Registry.h"

class TNyCommand;
class TNyConnection;
class TNyTransaction;
class TSQLGenerator;
class TNyRecordSet;

// The mode of a record set that reads key values first and the other columns on demand; only
// sfNone is used in this system.
enum TSmartFetchState : Byte { sfNone, sfMetaInfo, sfKeyOnly, sfDataByKey };
// Whether a record's columns were loaded (smart fetch).
enum TFetchedStatus : Byte { fsNotFetched, fsFetched, fsFree };

// The failures of smart fetch.
NY_EXCEPTION(ESmartFetchError, Exception)

class TSmartFetchInfo;

// ---------------------------------------------------------------------------------------------
// TNyFieldDesc

// The field descriptor of every record set. DataType() is the storage type of the record
// buffer; GetDataType() and GetLength() answer what the field's user sees, which differs when a
// mapping rule gave the field a converter.
class TNyFieldDesc : public TFieldDesc {
  NY_CLASS_META(TNyFieldDesc, TFieldDesc, TFieldDescClass)
 public:
  explicit TNyFieldDesc(const TDataClass* dataClass) : TFieldDesc(dataClass) {}

  // MappedLength with a converter, else Length.
  Word GetLength() const override;
  // The converter's destination type with a converter, else DataType().
  Word GetDataType() const override;
  // TFieldDesc's copy, then the database description and the mapping (MappedLength taken as
  // the source's GetLength). The source must be a TNyFieldDesc (assertion). Encryption and
  // table are not copied.
  void Assign(const TFieldDesc& source) override;

  // Data fields only. With ReadOnlyOthers a field of another table than UpdatingTable (or of
  // none) becomes read-only; without, ReadOnly is cleared and such a field is not Required.
  virtual void ApplyReadOnly(bool ReadOnlyOthers, const TNyTableInfo* UpdatingTable);

  // The actual name quoted always (Always) or only where the dialect needs quotes; kept per
  // kind until ActualName or the dialect changes.
  const AnsiString& GetActualNameQuoted(const TSQLInfo* SQLInfo, bool Always);

  bool IsEncrypted() const { return static_cast<bool>(DecryptMethod); }

  // As the provider reported the column.
  Word DBType = 0;
  Int32 DBLength = 0;
  Int32 DBScale = 0;
  bool IsPrefetched = false;  // smart fetch: read together with the keys
  // Smart fetch: the column is in the key-only result (the primary-key flag is TFieldDesc's
  // IsKey).
  bool InKeyResult = false;
  // The rule that matched (not owned: the rule collection may change while the field lives,
  // so conversions use the copies below).
  TNyMapRule* MapRule = nullptr;
  AnsiString MapFormat;          // the rule's format
  bool MapIgnoreErrors = false;  // the rule's ignore-errors flag
  // The data type and field length of the rule that matched the column, also of one that
  // needed no conversion (dtUnknown when none matched): what the caller asked the values to be.
  Word MapDataType = dtUnknown;
  Int32 MapFieldLength = -1;
  Int32 MappedLength = -1;
  Int32 MappedScale = -1;
  bool MappedHasValueLen = false;
  // Between the storage type and the mapped type; an entry of the converter manager, not owned.
  TOnDemandConverter* Converter = nullptr;
  // Set exactly for an encrypted field.
  TEncryptionMethod EncryptMethod;
  TDecryptionMethod DecryptMethod;
  // Byte index x 256 + bit mask of the field's flag in the encrypted-value bitmap; -1 when the
  // field is not encrypted.
  Int32 EncryptedBit = -1;
  TNyTableInfo* TableInfo = nullptr;  // the table the column comes from; not owned
  AnsiString Expression;              // the expression of a computed select-list column

 private:
  struct TQuotedName {
    const TSQLInfo* SQLInfo = nullptr;
    AnsiString ActualName;
    AnsiString Text;
  };
  TQuotedName quoted_[2];  // [0] where needed, [1] always
};

using TNyFieldDescArray = std::vector<TNyFieldDesc*>;

// ---------------------------------------------------------------------------------------------
// TNyRecordSet

// The class operations of record sets; Create is the virtual constructor.
class TNyRecordSetClass : public TDataClass {
 public:
  using TDataClass::Create;
  using TDataClass::TDataClass;
};

// Owner's hooks; nothing in this system assigns them.
using TNyAfterExecFetchEvent = std::function<void(bool Succeeded)>;
using TNyBeforeFetchEvent = std::function<void(bool& Cancel)>;
using TNyRecordSetNotifyEvent = std::function<void()>;
// The key field names of a table, separated by ";".
using TNyGetKeyFieldNamesEvent = std::function<AnsiString(std::string_view TableName)>;

class TNyRecordSet : public TMemData {
  NY_CLASS_META(TNyRecordSet, TMemData, TNyRecordSetClass)
 public:
  // No command yet (the provider's constructor makes it); rules, tables info and the second
  // descriptor list of the base classes until the command names its own.
  TNyRecordSet();
  // Closes, frees the fetch buffer, then the command.
  ~TNyRecordSet() override;

  // ===== Overrides of the record store =====

  // Stored and handed to the command.
  void SetTrimFixedChar(bool Value) override;
  // The command's Prepare / Unprepare.
  void InternalPrepare() override;
  void InternalUnPrepare() override;
  // DoInternalOpen(false).
  void InternalOpen() override;
  // Ends the fetch state and frees the fetch buffer.
  void InternalClose() override;
  void InitObjects() override;
  void FreeObjects() override;
  // The store's layout, then the changed-field bitmap (TrackChanges), the encrypted-value
  // bitmap and the smart-fetch bytes; the size rounded up to an even number.
  void InitRecordSize() override;
  // Nothing when prepared already; otherwise the command is prepared and a row-returning one
  // described (a failure to describe unprepares again).
  void Prepare() override;
  // The store's, then the tables info is emptied (also when the store's raised).
  void UnPrepare() override;
  bool IsFullReopen() override { return SmartFetchState != sfNone; }
  // Re-executes in place keeping the field descriptors (a clone ignores it). A failing reopen
  // closes the record set, so that no half state remains.
  void Reopen() override;
  // The store's, then the source's tables info and updating table.
  void ShareData(TData* Source) override;
  // The key and data field lists named the source's descriptors: they go first.
  void ReleaseSharedData() override;
  const TFieldDescClass* GetFieldDescClass() override { return TNyFieldDesc::StaticClass(); }
  // The store's field building, then the mapping rules and the encrypted fields.
  void InitFields() override;
  // The key and data field lists go with the descriptors they name.
  void ClearFields() override;
  // With needConvert and a converter: the value converted between the storage type and the
  // mapped type (EDataMappingError on failure); otherwise the store's copy.
  void GetFieldData(TFieldDesc* Field, void* DataBuf, Word& DataLen, void* Dest,
                    bool NeedConvert) override;
  void PutFieldData(TFieldDesc* Field, void* DataBuf, void* LenWord, const void* Source, Word Len,
                    bool NeedConvert, bool KeepPrecision = false) override;
  // A field with a converter: a new buffer (Marshal::AllocHGlobal, noFree false) holding the
  // value in the mapped type, in slot format.
  void* GetMappedDataBuf(TFieldDesc* Field, void* DataBuf, Word& DataLen, Word& DataType,
                         bool& HasParent, bool& IsFixed, bool& NoFree) override;
  // CheckFetched first unless a block is being read.
  bool GetNull(TFieldDesc* Field, void* RecBuf) override;
  // The store's, then the field's encrypted-value bit follows (set for a value).
  void SetNull(TFieldDesc* Field, void* RecBuf, bool Value) override;
  // The changed-field bitmap; false and nothing without TrackChanges at layout time.
  bool GetChanged(TFieldDesc* Field, void* RecBuf) override;
  void SetChanged(TFieldDesc* Field, void* RecBuf, bool Value) override;
  // The store's, then the changed-field bitmap cleared.
  void InitRecord(void* RecBuf) override;
  // Navigation that fetches the next block when it reaches the last item.
  void GetNextRecord(void* RecBuf) override;
  void GetPriorRecord(void* RecBuf) override;
  void DeleteRecord() override;
  // Unidirectional: reads forwards to the record (one behind the block is gone); otherwise the
  // store's.
  void SetRecNo(Int32 Value) override;
  // The store's; smart fetch forgets an item it remembers.
  void DeleteItem(PItemHeader Item) override;
  void InitData() override;
  // Smart fetch: loads the record's columns, with those of its unloaded neighbours, on the
  // first access to a deferred field (nil: any field). Nothing in any other state.
  void CheckFetched(void* RecBuf, TFieldDesc* Field) override;
  // References to or frees the record's complex values. In sfDataByKey a record buffer that
  // shares a loaded record is counted in a reference slot: the first reference takes a slot
  // (count 101) and references the values, each further one adds one; freeing the last one
  // frees the values (and lets the item's record go when it was released meanwhile).
  void AddRefRecord(void* RecBuf) override;
  void FreeRecord(void* RecBuf) override;
  // The slot count of a record buffer (101 for one reference), 0 without a slot.
  Int32 RecordRefCount(const void* RecBuf) const;
  // The store's; the end of data stays open while more rows can come.
  void FilterUpdated() override;
  // Raises "IndexFieldNames must be empty when UniDirectional is True".
  void CheckIndexFields() override;
  // The store's, then the connection's default sort type.
  void SetSortDefaults(TSortColumn* Column) override;
  // One block forwards (or backwards) under the clone lock; a clone fetches through its
  // source. After the last row a record set that NeedUnPrepareAfterFetch unprepares itself.
  bool Fetch(bool FetchBack) override;
  // Every row first when it has to sort.
  void SortItems() override;

  // ===== New virtual operations =====

  // Abstract: a provider makes its command and hands it to SetCommand.
  virtual void CreateCommand();
  // Takes over the command; rules and tables info of the command's classes replace the base
  // ones while they are still empty.
  virtual void SetCommand(std::unique_ptr<TNyCommand> Value);
  // True: the provider knows each column's table; the select list is not analysed.
  virtual bool HasColumnOrigins() { return true; }
  virtual bool UseAlternateKeyFields() { return false; }
  // False: the identity field is left out of the data fields.
  virtual bool IsIdentityFieldWritable() { return false; }
  // The key fields of the updating table from the key-field-names hook (which must be
  // assigned when there is an updating table).
  virtual void DetectKeyFieldDescs(TNyFieldDescArray& Fields);
  virtual void DetectDataFieldDescs(TNyFieldDescArray& Fields, bool AllTables, bool AllFields);
  // -1: a provider may find the updating table by other means.
  virtual Int32 FindTableInfoIndex(std::string_view TableName) {
    (void)TableName;
    return -1;
  }
  // Relates the fields to the analysed select list (see the source).
  virtual void ApplyColumnsInfo(TNyColumnsInfo* Columns, bool Complex, Int32 DefaultTableIndex);
  // Empty; a provider adds column information of the tables (name parts per table).
  virtual void FillExtFieldsInfo(const std::vector<TSQLObjectInfo>& TableNames,
                                 TNyColumnsInfo* Columns) {
    (void)TableNames;
    (void)Columns;
  }
  // The command returns rows (ctCursor).
  virtual bool IsResultSetCommand();
  // Empty; the provider makes its fetch buffer.
  virtual void AllocFetchBuffer() {}
  // Frees the fetch buffer (Marshal::FreeHGlobal) and sets its size 0.
  virtual void FreeFetchBuffer();
  // Provider contract: reads up to the block's item count (FetchRows) rows into the records of
  // Block's items from the first, sets RowCount to the rows read, sets the command's cursor
  // state csFetched when no further row exists, and raises on a database error. The base reads
  // nothing.
  virtual void InternalFetch(PBlockHeader Block, bool FetchBack, Int32& RowCount);
  virtual void ProcessFetchedBlock(PBlockHeader Block, bool FetchBack) {
    (void)Block;
    (void)FetchBack;
  }
  virtual void ProcessNoRows(bool FetchBack) { (void)FetchBack; }
  // True swallows an error raised while a block was read.
  virtual bool ProcessFetchError(const Exception& E) {
    (void)E;
    return false;
  }
  virtual bool CanFetch(bool FetchBack) {
    (void)FetchBack;
    return true;
  }
  // The block fetch proper: true when rows were added.
  virtual bool FetchBlock(bool FetchBack);
  // Clears the pointer slots of the complex data fields of every record of the block.
  virtual void InitFetchBlock(PBlockHeader Block);
  virtual bool CanFetchBack() { return false; }
  // Numbers (or filters) the new items and counts them.
  virtual void AfterFetchRows(PBlockHeader Block, Int32 Count, bool FetchBack);
  // Raises "Query opening was canceled during data fetching" after BreakFetch; otherwise the
  // before-fetch hook may cancel, which ends the fetching of this result.
  virtual void CheckFetchCanceled(bool& Cancel);
  // The after-fetch hook, then the clones learn of the new rows.
  virtual void DoAfterFetch();
  virtual bool NeedFieldDescs() { return FieldDescs->Count() == 0; }
  virtual bool NeedUnPrepareAfterFetch() { return false; }
  virtual bool ForceCheckFieldDescs() { return false; }
  // InternalUnPrepare, then not prepared.
  virtual void ForceUnPrepare();
  // One execution (properties 96 and 97 set to 1 and 0) or a batch of Iterations rows from
  // Offset; then the cancel flag is clear.
  virtual void ExecCommand(Int32 Iterations, Int32 Offset);
  // The first data field with IsAutoIncrement of the updating table, or none.
  virtual void DetectIdentityField();
  // The field of the first name of KeyFields, or none.
  virtual void DetectRefreshKeyField();
  // Executes, describes unless KeepFields, and fetches the first block or every row.
  virtual void ExecFetch(bool KeepFields);
  virtual void FetchAllRows();
  // The rows (0-based: the first and how many) of a block whose items stand in the item list
  // in slot order, one after another, as a fetch left them; false for any other block, and for
  // every block of a clone, of data with clones, cached updates or rows inserted before.
  bool FetchedBlockRows(PBlockHeader Block, Int32& First, Int32& Count) const;
  // Lets go of a block FetchedBlockRows accepts: its rows leave the item list, their values
  // and the block are freed. None of them may be current. RecordCount stays: whoever lets go of
  // rows answers for them. From the first call until the data is freed, the string heap hands out
  // no disposed buffer again (TStringHeap::Drain), so that its blocks go back as their values go.
  void ReleaseFetchedBlock(PBlockHeader Block);
  // Makes the next block fetch raise; safe from another thread.
  virtual void BreakFetch() { FetchCanceled = true; }
  // True when no more rows can come (the command inactive or fetched).
  virtual bool IsFetchFinished();
  virtual bool IsQuery() { return IsResultSetCommand(); }
  // Attaches the command to a connection; nothing without a command.
  virtual void SetConnection(TNyConnection* Value);
  virtual void SetTransaction(TNyTransaction* Value);
  // The command's SetSQL; the record set must have a command.
  virtual void SetSQL(std::string_view Value);
  // The property table of record sets (see the source); unknown identifiers raise
  // "Internal error in TNyRecordSet.SetProp..." (GetProp likewise).
  virtual bool SetProp(Int32 Prop, const Variant& Value);
  virtual bool GetProp(Int32 Prop, Variant& Value);
  virtual bool UseExactNames() { return true; }
  // Smart fetch: the own fields (Descs) take their columns from the key-only result
  // (KeyDescs), or from the data-by-key result (DataDescs); a column that does not match its
  // field raises ESmartFetchError.
  virtual void CheckKeyOnlyFieldDescs(TFieldDescs* KeyDescs, TFieldDescs* Descs);
  virtual void CheckDataByKeyFieldDescs(TFieldDescs* DataDescs, TFieldDescs* Descs);
  // The on-demand converter of a field (GetFieldConverterFor with its name, storage type and
  // database description).
  virtual TOnDemandConverter* GetFieldConverter(TNyFieldDesc* Field, TNyMapRule*& Rule);
  // Rule := the matching rule (nil when none or when none is needed); the converter from the
  // storage type to the rule's type, nil when none is needed or registered.
  virtual TOnDemandConverter* GetFieldConverterFor(std::string_view Name, Word DataType,
                                                   Word DBType, Int32 DBLength, Int32 DBScale,
                                                   TNyMapRule*& Rule);
  // The types that can be encrypted: strings, dtVarBytes, dtExtVarBytes, BLOBs and memos.
  virtual bool IsVarLengthType(Word DataType);
  virtual Word GetEncryptionDataType(Word DataType) { return DataType; }

  // ===== Other operations =====

  TNyCommand* GetCommand() const { return Command.get(); }
  // The command's connection; nil without a command.
  TNyConnection* GetConnection() const;
  // The command's dialect, or the shared default one without a command.
  const TSQLInfo* GetSQLInfo() const;
  // The command's Close, then inactive and of unknown type.
  void CloseCommand();
  // The field descriptors for the current smart-fetch state (sfNone: describe and lay out).
  void CheckFieldDescs();
  // Smart fetch: puts the statement of the current state into the command; in sfDataByKey the
  // statement that loads Count items from FirstItem by their keys.
  void SetSmartFetchSQL(PItemHeader FirstItem, Int32 Count);
  // The pointer held in the field's value slot of the record, loaded first unless a block is
  // being read.
  void* GetFieldValueRef(void* RecBuf, TFieldDesc* Field);
  TSmartFetchInfo* GetSmartFetchInfo() const { return smartFetchInfo_.get(); }
  // The connection's property 16; false without command or connection.
  bool GetCursorFlag();
  // Records per block as fetching uses it: FetchRows within 1..65535.
  Word GetFetchBlockRows() const;

  // --- updating table, key and data fields (ZaDorode_RecordSet_Keys.cpp)
  // The table at UpdatingTableIndex, nil when there is none.
  TNyTableInfo* GetUpdatingTableInfo() const;
  // Resolves UpdatingTable (property 87) to an index of the tables info; an unknown name
  // raises "Wrong UpdatingTable value - table %s is unknown".
  void ResolveUpdatingTable();
  // Cached until property 86 or 87 is set or the field list changes.
  void GetKeyFieldDescs(TNyFieldDescArray& Fields, bool Alternate);
  // Cached per AllTables value; the first call for a value fixes its list.
  void GetDataFieldDescs(TNyFieldDescArray& Fields, bool AllTables, bool AllFields);
  // The key fields with Alternate = Flag and the data fields with AllTables = Flag.
  void GetKeyAndDataFieldDescs(TNyFieldDescArray& KeyFields, TNyFieldDescArray& DataFields,
                               bool Flag, bool AllFields);
  // Once per open: the updating table, the column origins and the identity field.
  void CheckExtFieldsInfo();
  // Relates the result columns to the tables of the query from the select list; CallFill lets
  // a complex list reach FillExtFieldsInfo.
  void AnalyzeColumnOrigins(bool CallFill);
  // Every field's ApplyReadOnly with ReadOnlyOthers and the updating table (none for a clone).
  void ApplyReadOnlyOthers();
  // The fields named in a ";"-separated list, in order; a missing one raises
  // "Field %s not found" when RaiseMissing, and is skipped otherwise.
  void ParseFieldNames(std::string_view Names, TNyFieldDescArray& Fields, bool RaiseMissing);

  // --- mapping and encryption (ZaDorode_RecordSet_Mapping.cpp)
  // A field rule of the record set, of the connection, then a type rule of the record set,
  // of the connection.
  TNyMapRule* FindMapRule(std::string_view Name, Word DBType, Int32 DBLength, Int32 DBScale);
  TNyMapRule* FindMapRule(TNyFieldDesc* Field);
  // The fetch conversion the rules ask for a column; nil for an encrypted column, without a
  // rule, or when the converter manager has none.
  TFetchConverter* GetFetchConverter(std::string_view Name, Word DBType, Int32 DBLength,
                                     Int32 DBScale);
  // The rule's type needs no conversion of the storage type.
  static bool IsTypeCompatible(Word RuleType, Word StorageType);
  // dtDate and dtTime: a new 4-byte buffer, dtDateTime a new 8-byte one (Marshal::AllocHGlobal),
  // holding the compact form of the TDateTime at Value when Convert (zero otherwise); any other
  // type answers Value. The caller frees a buffer that is not Value.
  void* ReadDateTimeValue(void* Value, Word DataType, bool Flag, bool Convert);
  // The compact form at Buffer back into the TDateTime at Dest for the three date types.
  void WriteDateTimeValue(const void* Buffer, void* Dest, Word DataType, bool Flag);
  bool IsEncryptedFieldName(std::string_view Name) const;
  // The registered name of the field's DBType, else its data type in decimal.
  AnsiString GetDataTypeName(const TNyFieldDesc* Field) const;
  // Decrypts the encrypted fields of a fetched record and sets their bits.
  void DecryptRecord(PItemHeader Item);
  // The field's flag in the record's encrypted-value bitmap; false when not encrypted.
  bool GetEncryptedBit(const TNyFieldDesc* Field, const void* RecBuf) const;

  // ===== Fields =====

  // Which failures of a rule that ignores errors a read lets through (the converter's
  // substitute is then the value read); unset, every one. A failure it refuses raises the
  // mapping error, as a rule that keeps errors does.
  std::function<bool(const TNyFieldDesc& Field, TConvertStatus Status)> AcceptMappingStatus;

  // Not owned; only smart fetch reads it, and nothing in this system sets it.
  TSQLGenerator* SQLGenerator = nullptr;
  // Not owned; encrypted fields stay off while it is nil.
  TNyEncryptor* Encryptor = nullptr;
  TFieldDescs* MetaFieldDescs = nullptr;  // owned: metaFieldDescs_
  TNyMapRules* MapRules = nullptr;        // owned: mapRules_
  TNyTablesInfo* TablesInfo = nullptr;    // shared with clones: tablesInfo_

  // Settings (property identifiers in NyProps.h).
  bool UniDirectional = false;
  Int32 FetchRows = 0;
  // Reading a whole result, each block takes as many rows as the blocks before it (up to about
  // 256 KB) instead of FetchRows: few blocks for a large result. The first block of a result
  // takes one row more than the last whole result read (when that is fewer than FetchRows): a
  // statement run again mostly returns as many rows, and a block mostly empty costs its filling
  // and freeing.
  bool GrowFetchBlocks = false;
  bool FetchAll = false;
  bool FetchAllLocked = false;
  bool LongStrings = true;
  bool FlatBuffers = true;
  bool QualifyRefreshNames = false;
  bool QualifyFieldNames = false;
  bool ExtendedFieldsInfo = false;
  bool DefaultValues = false;
  Int32 FieldsOrigin = 0;
  AnsiString EncryptedFields;
  bool ReadOnlyOthers = false;
  AnsiString KeyFields;
  AnsiString UpdatingTable;
  AnsiString PrefetchedFields;
  bool LiveBlock = true;
  bool TrackChanges = false;

  // Fetch state.
  bool AllFetched = false;  // a block came back short: every row is in the store
  std::atomic<bool> FetchCanceled{false};
  bool Fetching = false;        // a block is being read
  void* FetchBuffer = nullptr;  // provider's; Marshal::AllocHGlobal
  Int32 FetchBufferSize = 0;
  Int32 RowsFetched = 0;  // rows of the last block
  TSmartFetchState SmartFetchState = sfNone;
  // Smart fetch: the user's statement while the command runs the mode's own.
  AnsiString SavedSQL;
  Int32 SavedParamCount = 0;
  bool DataByKeyPrepared = false;
  bool LoadingByKey = false;

  // Updating table and keys.
  Int32 UpdatingTableIndex = 0;  // the first table of the query; -1 none
  bool UpdatingTableAdded = false;
  TNyFieldDesc* IdentityField = nullptr;
  TNyFieldDesc* RefreshKeyField = nullptr;
  bool ExtFieldsInfoDone = false;

  // Starts of the areas behind the null indicators (InitRecordSize).
  Int32 ChangedBitmapOffset = 0;
  Int32 EncryptedBitmapOffset = 0;
  Int32 FetchedStatusOffset = 0;
  Int32 RefSlotOffset = 0;
  Int32 ItemRefOffset = 0;

  // Hooks.
  TNyAfterExecFetchEvent OnAfterExecFetch;
  TNyBeforeFetchEvent OnBeforeFetch;
  TNyRecordSetNotifyEvent OnAfterFetch;
  TNyRecordSetNotifyEvent OnSyncWithSource;
  TNyRecordSetNotifyEvent OnBeforeReopen;
  TNyGetKeyFieldNamesEvent OnGetKeyFieldNames;
  // Smart fetch: replaces the column-origin analysis after the meta information; supplies the
  // key-only statement (empty: the generator's); brackets each load by key.
  TNyRecordSetNotifyEvent OnAfterMetaInfo;
  std::function<AnsiString()> OnGetKeyOnlySQL;
  TNyRecordSetNotifyEvent OnStartLoadByKey;
  TNyRecordSetNotifyEvent OnEndLoadByKey;

  // The sync-with-source hook when assigned, else the store's.
  void DoSyncWithSource() override;

 protected:
  // The opening: execute, describe unless KeepFields, fetch; on failure the command is put
  // back to its state before the execution.
  virtual void DoInternalOpen(bool KeepFields);

  // "Internal error in TNyRecordSet.<Operation>.\r\nInvalid Prop: <id>".
  [[noreturn]] static void RaiseInvalidProp(const char* Operation, Int32 Prop);

  std::unique_ptr<TNyCommand> Command;

 private:
  struct TKeyCache {
    TNyFieldDescArray Fields;
    bool Filled = false;
  };

  // Fetching (ZaDorode_RecordSet_Fetch.cpp).
  void LinkFetchedItems(PBlockHeader Block, Int32 Count, bool FetchBack, Int32 OrderBase);
  // A unidirectional store drops its records and answers the block to refill (nil: none).
  PBlockHeader TakeBlockForReuse(Word Rows, Int32& OrderBase);
  void FreeBlockValues(PBlockHeader Block);
  // Moves to the next (prior) visible item, fetching as the walk reaches the end.
  void MoveToRecord(void* RecBuf, bool Forward);

  // Mapping (ZaDorode_RecordSet_Mapping.cpp).
  void ApplyMapRules();
  void SetupEncryptedFields();
  void ConvertOnRead(TNyFieldDesc* Field, void* DataBuf, Word& DataLen, void* Dest);
  void ConvertOnWrite(TNyFieldDesc* Field, void* DataBuf, void* LenWord, const void* Source,
                      Word Len);
  [[noreturn]] void RaiseMappingError(TNyFieldDesc* Field, TConvertStatus Status, const void* Value,
                                      Int32 Length, Word DataType, bool CallerFormat);
  void SetEncryptedBit(const TNyFieldDesc* Field, void* RecBuf, bool Value);
  // The descriptor when it has a converter and conversion is asked for.
  TNyFieldDesc* ConvertingField(TFieldDesc* Field) const;

  // Smart fetch (ZaDorode_RecordSet_SmartFetch.cpp).
  void SmartFetchOpen();
  void SmartFetchClose();
  // Describes the current result into MetaFieldDescs, leaving the own descriptors as they are.
  void DescribeIntoMetaFieldDescs();
  void RemoveAddedParams();
  // Loads Count items from First; Vanished gets the items whose rows are gone (already
  // removed from the store and freed: compare them, never read them).
  void LoadByKey(PItemHeader First, Int32 Count, std::vector<PItemHeader>& Vanished);
  void InitSmartFetchItems(PBlockHeader Block, Int32 Count);
  // LiveBlock: lets go of the values of the range loaded last.
  void ReleaseWalkRange();
  // Drops the loaded values of a record that keeps its keys only.
  void ReleaseRecordValues(void* Record);
  Int32 TakeRefSlot();
  void FreeRefSlot(Int32 Slot);
  // The command's SetSQL with the parameter check off (no parameters made from markers).
  void SetSQLUnchecked(std::string_view SQL);

  // Keys (ZaDorode_RecordSet_Keys.cpp).
  void ClearKeyCaches();
  void ClearDataCaches();

  std::unique_ptr<TFieldDescs> metaFieldDescs_;
  std::unique_ptr<TSmartFetchInfo> smartFetchInfo_;
  // Two bytes per slot: used flag, count.
  std::vector<Byte> refSlots_;
  Int32 refSlotHint_ = 0;
  PItemHeader walkItem_ = nullptr;  // the first item of the range loaded last
  std::unique_ptr<TNyMapRules> mapRules_;
  Int32 lastResultRows_ = -1;  // rows of the last whole result read (GrowFetchBlocks)
  std::shared_ptr<TNyTablesInfo> tablesInfo_;  // a clone holds its source's
  TKeyCache keyCaches_[2];
  TKeyCache dataCaches_[2];
  Int32 changedBitmapSize_ = 0;  // bytes, 0 when the records carry no bitmap
  Int32 encryptedCount_ = 0;
  bool hasConverters_ = false;  // some descriptor has a converter
};
