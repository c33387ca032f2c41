#pragma once
// SQLite column types: how a result column's declared type, origin and storage class give its
// database type code, how the code gives the field's data type, and the length, scale and
// storage rules that finish the field (TLiteColumnTypes, which the SQLite record set applies to
// each column); the per-connection value conversions for values handed to the engine as function
// results (TSQLiteTypes); and the vector class of the SQLite layer (TLiteVector).
//
// Integers: every integer code (INTEGER, INT, TINYINT, SMALLINT, MEDIUMINT, BIGINT, ...) gives a
// 64-bit field, read with the engine's 64-bit call, because SQLite stores any integer in any
// column whatever its declared width: a SMALLINT column may hold 70000 and an INTEGER one
// 3000000000, and neither may come back wrapped. The database type code keeps the declared type.

#include <functional>
#include <memory>
#include <string_view>

#include "memdata/MemData_Types.h"
#include "memdata/NyVector.h"
#include "rtl/System.h"
#include "rtl/Variants.h"

class TSQLiteConnection;

// The data type of an auto-increment INTEGER key (code 634): a signed integer held like
// dtInt64, in 8 bytes, so that a rowid beyond the 32-bit range is never wrapped.
inline constexpr Word dtAutoInc = 420;

// ---------------------------------------------------------------------------------------------
// TLiteColumnTypes

// The column-type rules with the options they read: the connection's (UseUnicode, CharLength,
// IntegerAsLargeInt, RealAsDouble), the command's or the connection's EnableBCD and
// EnableFMTBCD, and the record set's properties 14, 15, 1022 and 1036.
class TLiteColumnTypes {
 public:
  // The storage data type of the fetch conversion that a type-cast rule gives a column (by its
  // name, or by its code, length and scale), 0 when none applies.
  using TFetchConversion =
      std::function<Word(std::string_view FieldName, Word DBType, Int32 Length, Int32 Scale)>;

  // One field's type as MapFieldType decides it.
  struct TFieldType {
    Word DataType = dtUnknown;
    Word SubDataType = dtUnknown;
    Word Length = 0;
    Word Scale = 0;
    bool Fixed = false;
  };

  TLiteColumnTypes() = default;
  // The connection's options (the BCD options as the connection has them).
  explicit TLiteColumnTypes(const TSQLiteConnection& Connection);

  // The code of a declared type name without its parenthesised part (upper case).
  Word GetDBTypeByName(std::string_view TypeName) const;
  // The code of an engine storage class (1 to 5; any other raises).
  Word GetDBType(Int32 StorageClass) const;
  // 605, "Unknown".
  Word GetDefaultDBType() const;
  // True for 615, "Char".
  bool IsFixedCharType(Word DBType) const;
  // The data type of a code (0 when it has none), with its sub data type.
  Word GetFieldType(Word DBType, Word& SubDataType) const;
  // The code, length and scale of a result column: from its declared type (from the column
  // metadata, which is unquoted by the dialect, or from the statement; either is upper-cased
  // here), else from the storage class of the current value for an expression, else the default
  // code; an auto-increment INTEGER key becomes 634 with IntegerKeyAsAutoInc. Length and Scale
  // are -1 when not declared.
  Word GetColumnDBType(std::string_view DeclaredType, bool FromMetadata, bool HasOriginColumn,
                       Int32 StorageClass, bool IsAutoIncrementKey, Int32& Length,
                       Int32& Scale) const;
  // The field's data type, sub data type, length, scale and fixed flag for a column of that
  // name, code, declared length and declared scale (-1: not declared).
  TFieldType MapFieldType(std::string_view FieldName, Word DBType, Int32 DBLength,
                          Int32 DBScale) const;
  // "The %s field has unknown data type %d".
  [[noreturn]] static void RaiseUnknownDataType(std::string_view FieldName, Word DataType);

  bool UseUnicode = false;
  Int32 CharLength = 4;
  bool IntegerAsLargeInt = false;
  bool RealAsDouble = true;
  bool EnableBCD = false;
  bool EnableFMTBCD = false;
  bool LongStrings = true;             // record-set property 14
  bool FlatBuffers = true;             // record-set property 15
  bool UnknownLengthAsString = false;  // record-set property 1022
  bool IntegerKeyAsAutoInc = false;    // record-set property 1036
  TFetchConversion FetchConversion;    // none: no type-cast rules
};

// ---------------------------------------------------------------------------------------------
// TSQLiteTypes

class TSQLiteTypes;

class TSQLiteTypesClass : public TClass {
 public:
  using TClass::Create;
  using TClass::TClass;
  virtual std::unique_ptr<TSQLiteTypes> Create(TSQLiteConnection* Connection) const;
};

// How a value becomes an engine value of the right storage class (function results). The
// connection owns it; Connection is not owned.
class TSQLiteTypes : public TObject {
  NY_CLASS_META(TSQLiteTypes, TObject, TSQLiteTypesClass)
 public:
  explicit TSQLiteTypes(TSQLiteConnection* Connection) : Connection(Connection) {}
  ~TSQLiteTypes() override = default;

  // The data type of a Variant kind (0 for strings, 64-bit unsigned, objects and the rest).
  static Word VarTypeToDataType(TVarType VarType);
  // The storage class (SQLITE_INTEGER .. SQLITE_BLOB) of a data type; IsDate for the date kinds.
  static Int32 GetSQLiteType(Word DataType, bool& IsDate);
  // A dtDateTime value as "yyyy-mm-dd hh:nn:ss".
  static AnsiString DateTimeToText(Word DataType, const Variant& Value);
  // The engine text of a value (a TBlob's content, wide with UseUnicode); another shared object
  // raises "Cannot convert type".
  virtual AnsiString VariantToText(const Variant& Value) const;
  // A byte array's bytes, else the value's UTF-8 text; CopyMarker is SQLITE_TRANSIENT's value.
  static TBytes VariantToBytes(const Variant& Value, Int32& CopyMarker);

  TSQLiteConnection* Connection;
};

// ---------------------------------------------------------------------------------------------
// TLiteVector

// The metaclass of SQLite vectors, with the database element code of a vector data type: 2 for
// dtHalfVector, 5 for dtSingleVector, 0 for the others.
class TLiteVectorClass : public TNyVectorClass {
 public:
  using TNyVectorClass::Create;
  using TNyVectorClass::TNyVectorClass;
  virtual Word GetDBElementType(Word DataType) const;
};

// A vector value of the SQLite layer; it records its class's element code when it is made.
class TLiteVector : public TNyVector {
  NY_CLASS_META(TLiteVector, TNyVector, TLiteVectorClass)
 public:
  TLiteVector(Word DataType, Int32 Dimensions);

  Word DBElementType() const { return dbElementType_; }

 protected:
  ~TLiteVector() override = default;

 private:
  Word dbElementType_;
};
