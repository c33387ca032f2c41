#pragma once
// Data-type codes of the record store, the storage-class tests that decide how a value of each
// code is laid out, created, copied and freed, and the field descriptors (TFieldDesc) with their
// owning, searchable list (TFieldDescs).
//
// The storage-class tests are class operations of the record container: they live in its
// metaclass TDataClass, so a container class (declared with NY_CLASS_META(..., TDataClass) or a
// metaclass derived from it) may widen them, and every descriptor asks the container class that
// created it.

#include <memory>
#include <string_view>

#include "core/NyTypes.h"
#include "rtl/Ownership.h"
#include "rtl/System.h"

class TSharedObject;
class TFieldConstraint;
class TFieldDesc;

// ---------------------------------------------------------------------------------------------
// Data-type codes (16-bit). Slot sizes and layouts: GetFieldDataSize and the record layout.

inline constexpr Word dtUnknown = 0;
inline constexpr Word dtString = 1;         // length word, 8-bit text, zero byte
inline constexpr Word dtExtString = 2;      // length word, string-heap pointer
inline constexpr Word dtWideString = 3;     // length word (characters), UTF-16, zero unit
inline constexpr Word dtExtWideString = 4;  // length word, string-heap pointer
inline constexpr Word dtFixedChar = 5;      // column type only; held as dtString + Fixed
inline constexpr Word dtFixedWideChar = 6;  // column type only; held as dtWideString + Fixed
inline constexpr Word dtInt8 = 7;
inline constexpr Word dtInt16 = 8;
inline constexpr Word dtInt32 = 9;
inline constexpr Word dtInt64 = 10;
inline constexpr Word dtUInt8 = 11;
inline constexpr Word dtUInt16 = 12;
inline constexpr Word dtUInt32 = 13;
inline constexpr Word dtUInt64 = 14;
inline constexpr Word dtSingle = 15;
inline constexpr Word dtFloat = 16;
inline constexpr Word dtExtended = 17;  // 10-byte x87 form
inline constexpr Word dtCurrency = 18;  // a double, not a scaled integer
inline constexpr Word dtBCD = 19;       // Int64 holding the value times 10000
inline constexpr Word dtFMTBCD = 20;    // the 34-byte TBcd
inline constexpr Word dtDate = 21;
inline constexpr Word dtTime = 22;
inline constexpr Word dtDateTime = 23;
inline constexpr Word dtSQLTimeStamp = 24;
inline constexpr Word dtSQLTimeStampOffset = 25;
inline constexpr Word dtBool = 26;         // 16-bit, non-zero is true
inline constexpr Word dtBytes = 27;        // length word, bytes
inline constexpr Word dtVarBytes = 28;     // length word, bytes
inline constexpr Word dtExtBytes = 29;     // string-heap pointer, no length word
inline constexpr Word dtExtVarBytes = 30;  // length word, string-heap pointer
inline constexpr Word dtBlob = 31;         // TBlob reference
inline constexpr Word dtMemo = 32;         // TBlob reference, 8-bit text
inline constexpr Word dtWideMemo = 33;     // TBlob reference, UTF-16 text
inline constexpr Word dtVariant = 34;      // TVariantObject reference
inline constexpr Word dtGuid = 39;         // length word, 38 characters, zero byte
inline constexpr Word dtVariantVector = 42;
inline constexpr Word dtFloat16Vector = 43;
inline constexpr Word dtFloat32Vector = 44;
inline constexpr Word dtFloat64Vector = 45;
inline constexpr Word dtInt8Vector = 46;
inline constexpr Word dtUInt8Vector = 47;
inline constexpr Word dtBitVector = 48;
inline constexpr Word dtSparseVariantVector = 49;
inline constexpr Word dtSparseFloat16Vector = 50;
inline constexpr Word dtSparseFloat32Vector = 51;
inline constexpr Word dtSparseFloat64Vector = 52;
inline constexpr Word dtSparseInt8Vector = 53;
inline constexpr Word dtSparseUInt8Vector = 54;
inline constexpr Word dtTimeRecord = 251;     // hour, minute, second words, 2 unused, fraction
inline constexpr Word dtTimeStampTime = 252;  // time of day in the TSQLTimeStamp layout

// The names the SQLite provider uses for the dense vector codes.
inline constexpr Word dtHalfVector = dtFloat16Vector;
inline constexpr Word dtSingleVector = dtFloat32Vector;
inline constexpr Word dtDoubleVector = dtFloat64Vector;
inline constexpr Word dtShortIntVector = dtInt8Vector;
inline constexpr Word dtByteVector = dtUInt8Vector;

// The inline form of a heap code (a value handed in or read out for a heap field has it).
constexpr Word InlineDataType(Word DataType) {
  switch (DataType) {
    case dtExtString:
      return dtString;
    case dtExtWideString:
      return dtWideString;
    case dtExtVarBytes:
      return dtVarBytes;
    default:
      return DataType;
  }
}

// ---------------------------------------------------------------------------------------------
// Messages of the record store (the data-access message table).

inline constexpr const char* SFieldNotFound = "Field %s not found";
inline constexpr const char* SInvalidSharedObject = "Invalid SharedObject";
inline constexpr const char* SInvalidBlob = "Invalid BLOB";
inline constexpr const char* SBlobMustBeInCachedMode = "Blob must be in cached mode";
inline constexpr const char* SInvalidBlobPosition = "Invalid BLOB position";

// ---------------------------------------------------------------------------------------------
// Why a connection was lost: the operation that met the failure, for the connection's error
// handler and the reconnect it may ask for.

enum TConnLostCause : Byte {
  clUnknown,
  clExecute,
  clOpen,
  clRefresh,
  clApply,
  clServiceQuery,
  clTransStart,
  clConnectionApply,
  clConnect
};

// ---------------------------------------------------------------------------------------------
// TDataClass: the metaclass of record containers, carrying the storage-class tests.

class TDataClass : public TClass {
 public:
  using TClass::TClass;

  // dtBlob, dtMemo, dtWideMemo: the slot references a TBlob.
  virtual bool IsBlobDataType(Word dataType) const;
  // No code in the base.
  virtual bool IsObjectDataType(Word dataType) const;
  // IsBlobDataType or IsObjectDataType: the slot references a reference-counted shared object.
  virtual bool IsSharedObjectDataType(Word dataType) const;
  // dtExtString, dtExtWideString, dtExtVarBytes, dtVariant, and every shared-object code: the
  // slot holds a pointer whose target the store creates, copies and frees.
  virtual bool IsComplexDataType(Word dataType) const;
  // Codes 1 to 6, dtBytes, dtVarBytes, dtExtVarBytes, dtGuid: the slot starts with a 16-bit
  // length word and the value follows at offset 2.
  virtual bool HasValueLen(Word dataType) const;
  // Bytes the slot of a field of that type and declared length takes (length word included).
  virtual Int32 GetFieldDataSize(Word dataType, Word length) const;
};

// ---------------------------------------------------------------------------------------------
// Field descriptors

enum TFieldDescKind : Byte { fdkData, fdkCached, fdkCalculated, fdkInternalCalc };

// The metaclass of descriptor classes: its Create is the descriptors' virtual constructor, so a
// container makes descriptors of the class its GetFieldDescClass answers.
class TFieldDescClass : public TClass {
 public:
  using TClass::Create;
  using TClass::TClass;
  // Raises EAbstractError in the base; TFieldDescClassOf<T> makes a T.
  virtual std::unique_ptr<TFieldDesc> Create(const TDataClass* dataClass) const;
};

// The metaclass object of a concrete descriptor class T (constructor T(const TDataClass*)).
template <class T, class Meta = TFieldDescClass>
class TFieldDescClassOf : public TClassOf<T, Meta> {
 public:
  using TClassOf<T, Meta>::TClassOf;
  using TClassOf<T, Meta>::Create;
  std::unique_ptr<TFieldDesc> Create(const TDataClass* dataClass) const override {
    return std::make_unique<T>(dataClass);
  }
};

// Defines Name::StaticClass for a descriptor class declared with
// NY_CLASS_META(Name, Parent, TFieldDescClass) (or a metaclass derived from it).
#define NY_FIELDDESC_CLASS_IMPL(Name, Parent)                                                  \
  const Name::MetaClass* Name::StaticClass() {                                                 \
    static const ::TFieldDescClassOf<Name, Name::MetaClass> cls(#Name, Parent::StaticClass()); \
    return &cls;                                                                               \
  }

// The description of one field of a record. Owned by the TFieldDescs that lists it; holds one
// reference to its ObjectType; ParentField, DataClass and Constraint are plain references (the
// container owns the constraint).
//
// The data type and the five storage-class flags change only together (SetDataType, Assign), so
// they are read through accessors; the other fields are plain.
class TFieldDesc : public TObject {
  NY_CLASS_META(TFieldDesc, TObject, TFieldDescClass)
 public:
  // DataClass is the container class whose tests SetDataType asks; nil asks the base answers.
  // ActualFieldNo is -1, everything else zero, nil or false.
  explicit TFieldDesc(const TDataClass* dataClass);
  TFieldDesc(const TFieldDesc&) = delete;
  TFieldDesc& operator=(const TFieldDesc&) = delete;
  // Releases the reference to ObjectType.
  ~TFieldDesc() override;

  // Virtual so that a record set's descriptor can answer its mapped length and type; the stored
  // values are Length and DataType().
  virtual Word GetLength() const { return Length; }
  virtual Word GetDataType() const { return dataType_; }
  // Stores the code and caches the container class's five storage-class tests for it.
  virtual void SetDataType(Word value);
  virtual void SetSubDataType(Word value) { subDataType_ = value; }
  // Copies Name, ActualName, the data type and sub-type (through their setters), Length, Scale,
  // Size, Offset, DataOffset, Required, FieldNo, and then the source's cached flags. Leaves
  // DataClass, ObjectType, ParentField, Constraint, ActualFieldNo, ReadOnly, IsKey, Fixed,
  // FieldDescKind, IsAutoIncrement and HasParent as they are.
  virtual void Assign(const TFieldDesc& source);

  const TDataClass* DataClass() const { return dataClass_; }
  Word DataType() const { return dataType_; }
  Word SubDataType() const { return subDataType_; }
  bool IsBlob() const { return isBlob_; }
  bool IsObject() const { return isObject_; }
  bool IsSharedObject() const { return isSharedObject_; }
  bool IsComplex() const { return isComplex_; }
  bool HasValueLen() const { return hasValueLen_; }

  // The TObjectType of a structured field (a shared object), nil otherwise. SetObjectType
  // releases the old one and adds a reference to the new one when they differ.
  TSharedObject* ObjectType() const { return objectType_.Get(); }
  void SetObjectType(TSharedObject* value);

  // The structured field that contains this child field; nil for a top-level field.
  TFieldDesc* ParentField() const { return parentField_; }
  bool HasParent() const { return hasParent_; }
  void SetParentField(TFieldDesc* value) {
    parentField_ = value;
    hasParent_ = value != nullptr;
  }

  TFieldConstraint* Constraint = nullptr;  // not owned
  AnsiString Name;                         // as presented; made unique by the container
  AnsiString ActualName;                   // the underlying column; a child field's full path
  Word Length = 0;  // characters for text, bytes for binary, precision for numbers
  Word Scale = 0;
  Word FieldNo = 0;          // 1-based position in FieldDescs; selects the null indicator
  Int32 ActualFieldNo = -1;  // provider column index (data field) or 1-based calculated index
  Int32 Size = 0;            // slot size in bytes
  Int32 Offset = 0;          // of the slot in the record buffer
  Int32 DataOffset = 0;      // of the value: Offset + 2 with a length word
  bool Required = false;
  bool ReadOnly = false;
  // False keeps the field out of the fields that updates write back.
  bool Writable = true;
  bool IsKey = false;
  bool Fixed = false;
  bool DuplicateName = false;  // scratch mark of the unique-name pass
  TFieldDescKind FieldDescKind = fdkData;
  bool IsAutoIncrement = false;

 private:
  const TDataClass* dataClass_;
  Word dataType_ = 0;
  Word subDataType_ = 0;
  TRef<TSharedObject> objectType_;
  TFieldDesc* parentField_ = nullptr;  // not owned
  bool isBlob_ = false;
  bool isObject_ = false;
  bool isSharedObject_ = false;
  bool isComplex_ = false;
  bool hasValueLen_ = false;
  bool hasParent_ = false;
};

// The ordered list of a container's descriptors; owns them (frees them when removed or
// cleared). Nil entries are allowed and skipped by the lookups.
class TFieldDescs : public TNyObjectList {
  NY_CLASS(TFieldDescs, TNyObjectList)
 public:
  TFieldDescs() = default;

  TFieldDesc* Items(int index) const {
    return static_cast<TFieldDesc*>(TNyObjectList::Items(index));
  }
  TFieldDesc* operator[](int index) const { return Items(index); }

  // First pass: the first top-level descriptor whose Name equals name. Second pass: the first
  // descriptor that is a child field with that Name, or whose ActualName equals name. Names
  // compare locale-aware, ignoring case. Nil when neither finds one.
  TFieldDesc* FindField(std::string_view name) const;
  // FindField, or raises Exception "Field <name> not found".
  TFieldDesc* FieldByName(std::string_view name) const;
  // The first descriptor whose FieldNo equals fieldNo, or nil.
  TFieldDesc* FieldByNumber(int fieldNo) const;
};
