#pragma once
// The SQLite record set (TSQLiteRecordSet): it owns a TSQLiteCommand, executes it, describes the
// result columns as field descriptors (origin names, tables and key flags from the engine's
// column metadata, types by TLiteColumnTypes), and fetches the rows block by block straight from
// the engine's column functions into the record store's buffers.
//
// Values never lose anything on the way into a record. SQLite enforces neither declared lengths
// nor declared types, so a field whose current type cannot hold a value is widened in place, for
// the rows already fetched as well (WidenField): a text or byte string longer than its field
// turns the field into a memo or BLOB; a column typed from its first value (an expression, a
// column declared without a type) takes the type of its first non-NULL value, and becomes a
// Variant field holding each value in its own storage class when a later value has another one;
// a value that a declared type cannot hold as it is (a date text that cannot be read, a BLOB in
// a text or date column, a text or number in a binary one, a fraction in an integer one, a
// Boolean column's 0.5 or 'T') turns the field into a Variant field in which that value keeps
// its own storage class. A type-cast field widens the same way; its caller then converts each
// value from the kind it holds. Widening needs a slot of at least a pointer's size at the
// value's offset, which the description reserves for the fields concerned.
//
// Ownership: the record set owns its command (through TNyRecordSet, Command here is the same
// object with its own type) and the per-field bookkeeping below; the connection is not owned.
// One thread at a time; BreakFetch and the command's Cancel may come from another thread.

#include <array>
#include <memory>
#include <string_view>
#include <vector>

#include "access/ZaDorode.h"
#include "rtl/System.h"
#include "rtl/Variants.h"
#include "sqlite/LiteClasses_Command.h"
#include "sqlite/LiteClasses_Types.h"

class TBlob;
class TSQLiteConnection;
class TSQLiteRecordSet;

// Record-set properties of the SQLite layer (1022 and 1036 are in LiteConsts.h).
inline constexpr Int32 prAllAsText = 1003;
inline constexpr Int32 prDetectTypes = 1023;

// The class operations of SQLite record sets: the five vector types are shared objects, and
// dtAutoInc is held in 8 bytes.
class TSQLiteRecordSetClass : public TNyRecordSetClass {
 public:
  using TNyRecordSetClass::Create;
  using TNyRecordSetClass::TNyRecordSetClass;
  bool IsSharedObjectDataType(Word DataType) const override;
  bool IsComplexDataType(Word DataType) const override;
  Int32 GetFieldDataSize(Word DataType, Word Length) const override;
  // dtHalfVector, dtSingleVector, dtShortIntVector, dtByteVector and dtBitVector.
  static bool IsLiteVectorType(Word DataType);
};

class TSQLiteRecordSet : public TNyRecordSet {
  NY_CLASS_META(TSQLiteRecordSet, TNyRecordSet, TSQLiteRecordSetClass)
 public:
  // A TSQLiteCommand, the whole result not read at open, blocks of 25 rows.
  TSQLiteRecordSet();
  // Closes first.
  ~TSQLiteRecordSet() override;

  // ===== Overrides =====

  void InternalPrepare() override;
  // Back to csPrepared, the base's close, then unprepared unless Prepared.
  void InternalClose() override;
  void InternalInitFieldDescs() override;
  int InternalCompareFieldValue(const void* Value1, Int32 Value1Len, Word Value1Type,
                                const void* Value2, Int32 Value2Len, Word Value2Type,
                                bool HasParent, bool IsFixed, TCompareOptions Options) override;
  // InLayoutInit around the store's layout.
  void DoInitRecordLayout() override;
  // A vector field is null when its vector is empty.
  bool GetNull(TFieldDesc* Field, void* RecBuf) override;
  void GetDataAsVariant(const void* DataBuf, Word DataLen, Word DataType, Word SubDataType,
                        bool HasParent, bool IsFixed, Variant& Value,
                        bool UseRollback = false) override;
  void PutDataAsVariant(void* DataBuf, void* LenWord, Word DataType, Word Length, Word Scale,
                        bool HasParent, const Variant& Value, bool KeepPrecision = false) override;
  // dfMSecs falls back to dfDateTime for a date outside the millisecond range.
  void DateTimeToBuf(TDateTime Value, void* Buf, bool HasParent, TDateFormat Format) override;
  void CreateComplexField(void* RecBuf, TFieldDesc* Field) override;
  void FreeComplexField(void* RecBuf, TFieldDesc* Field) override;
  void CopyComplexField(void* Source, void* Dest, TFieldDesc* Field) override;
  // Every remaining row first.
  void SetToEnd() override;
  void CreateCommand() override;
  void SetCommand(std::unique_ptr<TNyCommand> Value) override;
  // The engine tells each column's table when its origin entry points are there.
  bool HasColumnOrigins() override { return HasColumnMetadata(); }
  // The identity field (the rowid or the auto-increment key) may be written.
  bool IsIdentityFieldWritable() override { return true; }
  // A statement prepared only for this open goes as soon as its last row is read.
  bool NeedUnPrepareAfterFetch() override { return !Prepared; }
  // The first field that is IsAutoIncrement or named "rowid" whose table is the updating one.
  void DetectIdentityField() override;
  // A prepared statement is described again after an execution that left a row, when one of its
  // columns is an expression typed by the row it stands on.
  bool NeedFieldDescs() override;
  // Without the engine's column origins: the columns of each taking table from the metadata
  // reader (LiteClasses_RecordSet_ExtFields.cpp).
  void FillExtFieldsInfo(const std::vector<TSQLObjectInfo>& TableNames,
                         TNyColumnsInfo* Columns) override;
  void InternalFetch(PBlockHeader Block, bool FetchBack, Int32& RowCount) override;
  void ExecCommand(Int32 Iterations, Int32 Offset) override;
  // 1003, 1022, 1023 and 1036, read as booleans; the rest goes to the base.
  bool SetProp(Int32 Prop, const Variant& Value) override;
  bool GetProp(Int32 Prop, Variant& Value) override;

  // ===== New operations =====

  // The connection's entry table has the origin, table and database name entry points.
  virtual bool HasColumnMetadata();
  // The generic layer may write the row-identity field.
  virtual bool RowIdFieldIsUpdatable() { return true; }
  // n descriptors described from the prepared statement's columns.
  virtual void CreateFieldDescs(Int32 Count);
  // "The %s field has unknown data type %d".
  [[noreturn]] virtual void RaiseUnknownDataType(TFieldDesc* Field);
  // The column-type rules with the connection's, the command's and this record set's options.
  TLiteColumnTypes ColumnTypes();
  // Data type, sub data type, length, scale, fixed flag and size from the descriptor's DBType,
  // DBLength and DBScale.
  void SetFieldType(TNyFieldDesc* Field);
  // The connection's Check of an engine result code (nothing for SQLITE_OK).
  void RaiseError(Int32 Code);

  // The descriptors were made from the statement the command holds now (not prepared again by
  // the engine since), under the type-cast rules and settings in force now, and no field has
  // widened since: an execution of that statement may keep them. Also false with type detection.
  bool DescriptionCurrent();

  TSQLiteCommand* GetSQLiteCommand() const { return liteCommand_; }
  TSQLiteConnection* GetSQLiteConnection() const;

  // ===== Settings (property identifiers above) =====

  bool AllAsText = false;
  bool UnknownLengthAsString = false;
  bool IntegerKeyAsAutoInc = false;
  bool DetectTypes = false;
  bool TypeDetectionPending = false;
  bool InLayoutInit = false;
  // Per column: -1 no detection, 0 to be detected, else the detected database type code.
  std::vector<Int32> DetectedTypes;

 protected:
  void DescribeColumn(TNyFieldDesc* Field, Int32 Index, TLiteColumnTypes& Types);
  void DetectColumnTypes();
  void ReadFieldValues(void* RecBuf, Int32 RowIndex);
  void ReadFieldValuesAsText(void* RecBuf);

 private:
  // How a field's values were typed, for the widening of ReadFieldValues.
  enum TFieldOrigin : Byte {
    foDeclared,  // a declared type, or a type-cast rule: only length and date widening
    foFromData,  // typed from a value's storage class: follows the values
  };
  struct TFieldState {
    TFieldOrigin Origin = foDeclared;
    bool SeenValue = false;  // a non-NULL value was read into it
    Word BaseType = 0;       // the data type before it became a Variant field
  };
  // A field ReadFieldValues visits: a data field read from its column, or a BLOB field of
  // another kind that only gets its empty blob.
  struct TReadField {
    TNyFieldDesc* Field;
    Int32 Index;  // in FieldDescs and fieldStates_
    bool FromColumn;
  };

  // The fields ReadFieldValues visits, taken once per block from the descriptors.
  void PrepareRowReading();

  // Reads one value whose storage class is not NULL; answers false when the field must widen
  // first (NewType then holds the type to widen to).
  bool ReadValue(TNyFieldDesc* Field, TFieldState& State, void* RecBuf, Int32 Column,
                 Int32 StorageClass, Word& NewType);
  // The readers ReadValue hands a value to, one per family of data types, with its answer.
  struct TColumnRead;
  bool ReadStringValue(TColumnRead& R);
  bool ReadWideStringValue(TColumnRead& R);
  bool ReadIntegerValue(TColumnRead& R);
  bool ReadFloatValue(TColumnRead& R);
  bool ReadBcdValue(TColumnRead& R);
  bool ReadFmtBcdValue(TColumnRead& R);
  bool ReadBooleanValue(TColumnRead& R);
  bool ReadDateValue(TColumnRead& R);
  bool ReadBytesValue(TColumnRead& R);
  bool ReadBlobValue(TColumnRead& R);  // BLOB and memo fields
  bool ReadWideMemoValue(TColumnRead& R);
  bool ReadGuidValue(TColumnRead& R);
  bool ReadVectorValue(TColumnRead& R);
  // A text into a string or GUID field; one longer than the field widens it to a memo.
  bool StoreText(TColumnRead& R, const char* Text, size_t Bytes);
  void ReadVariantValue(void* RecBuf, TNyFieldDesc* Field, TFieldState& State, void* Data,
                        Int32 Column, Int32 StorageClass);
  // A date or time text into a slot of DataType; false when the text cannot be read as one.
  bool DecodeDateText(Word DataType, std::string_view Text, void* Buf);
  // The field's type for the storage class of a value (foFromData).
  Word DataTypeOfStorageClass(Int32 StorageClass) const;
  bool FitsStorageClass(Word DataType, Int32 StorageClass) const;
  // The heap value flags of a BLOB field's content.
  static Byte BlobFlags(const TNyFieldDesc* Field);
  // The blob of a BLOB field's slot; a slot still empty gets one, with a first piece of
  // Capacity bytes in the same allocation when Capacity > 0.
  TBlob* BlobForValue(TNyFieldDesc* Field, void* RecBuf, Int32 Capacity);
  // Room for a reference at the value's offset, for the fields that may widen.
  void ReserveWideningRoom(TNyFieldDesc* Field, Int32 Index);
  bool CanWiden(TNyFieldDesc* Field) const;
  // The value of a record's field read as DataType.
  void ValueAsVariant(TNyFieldDesc* Field, void* RecBuf, Word DataType, Variant& Value);
  // Changes the field's data type to NewType in every record read so far (the records of the
  // store and of the block being filled up to and including the current one), converting their
  // values without loss.
  void WidenField(TNyFieldDesc* Field, TFieldState& State, Word NewType);
  // The records WidenField visits.
  void CollectRecords(std::vector<void*>& Records);
  void StoreBlobEmpty(TBlob* Blob, bool Wide);
  // The UTF-16 form of n bytes of UTF-8 in the command's buffer; answers the units.
  size_t ToUtf16(const char* Text, size_t Bytes);

  TSQLiteCommand* liteCommand_ = nullptr;  // Command with its own type; owned by the base
  std::vector<TFieldState> fieldStates_;   // per field, made with the descriptors
  std::vector<TReadField> readFields_;     // PrepareRowReading
  // BLOBs made as their values are read; a small value (and a null) is kept in the string
  // heap until a caller asks for its blob (THeapBlob).
  bool blobsAsRead_ = false;
  bool complexBeforeRead_ = true;      // CreateComplexFields before a row is read
  PBlockHeader fetchBlock_ = nullptr;  // the block InternalFetch fills
  Int32 fetchRow_ = -1;                // its item being read
  // The data type a column typed from its values gets for each storage class (1 to 5).
  std::array<Word, 6> naturalTypes_{};
  // Some column is an expression whose code the current row decides.
  bool rowTypedColumns_ = false;
  // What the descriptors were made from (DescriptionCurrent).
  struct TDescribedFrom {
    bool Valid = false;
    UInt64 Serial = 0;
    Int32 Reprepares = 0;
    UInt64 Rules = 0;
    UInt64 ConnectionRules = 0;
    bool RulesEnabled = false;
    bool ConnectionRulesEnabled = false;
    bool EnableBCD = false;
    bool EnableFMTBCD = false;
    UInt64 Settings = 0;
  };
  TDescribedFrom Describing() const;
  TDescribedFrom describedFrom_;
  UInt64 settingsVersion_ = 0;  // counts SetProp calls
  bool widened_ = false;        // WidenField ran since the descriptors were made
};
