/*
 * Decides which field type a SQLite column gets and how a Variant is passed to the engine. On the
 * reading side, GetColumnDBType turns a declared type or storage class into a type code with
 * length and scale, and MapFieldType turns these into the final field type under options copied
 * from the connection at construction. On the writing side, VarTypeToDataType and GetSQLiteType
 * lead from a Variant's kind to a storage class, and the text and byte helpers produce the value.
 * The vector class at the end adds an element type code to the common vector.
 */
#include "sqlite/LiteClasses_Types.h"

#include <sqlite3.h>

#include <algorithm>

#include "core/NyFunctions_Bcd.h"  // SCannotConvertType
#include "memdata/MemData_Blob.h"
#include "memdata/MemData_Shared.h"
#include "rtl/DateUtils.h"
#include "rtl/SysUtils.h"
#include "sqlite/LiteClasses_Connection.h"
#include "sqlite/LiteClasses_Dialect.h"
#include "sqlite/LiteClasses_Texts.h"
#include "sqlite/LiteConsts.h"
#include "sqlite/LiteDataTypeMap.h"

NY_CLASS_IMPL(TSQLiteTypes, TObject)
NY_VECTOR_CLASS_IMPL(TLiteVector, TNyVector)

namespace {

// Text longer than this many characters is always a memo.
constexpr Int32 MaxStringLength = 8000;
// From this many characters on a string is a memo unless long strings are kept.
constexpr Int32 LongStringLength = 255;
// The length of a string field whose column declares none.
constexpr Word UnknownStringLength = 8192;
// From this many bytes on a value lives outside the record when flat buffers are off.
constexpr Word MinExternalLength = 32;
// Serves both as the upper limit and as the precision of a column that declares none.
constexpr Word MaxFMTBCDPrecision = 32;
constexpr Word MaxBCDPrecision = 18;
constexpr Word MaxBCDScale = 4;
constexpr Word GuidTextLength = 38;
// Used only where the declaration gives no scale.
constexpr Word TimeStampScale = 6;

}  // namespace

// ---------------------------------------------------------------------------------------------
// TLiteColumnTypes

TLiteColumnTypes::TLiteColumnTypes(const TSQLiteConnection& Connection)
    : UseUnicode(Connection.UseUnicode),
      CharLength(Connection.GetCharLength()),
      IntegerAsLargeInt(Connection.IntegerAsLargeInt),
      RealAsDouble(Connection.RealAsDouble),
      EnableBCD(Connection.EnableBCD),
      EnableFMTBCD(Connection.EnableFMTBCD) {}

Word TLiteColumnTypes::GetDBTypeByName(std::string_view TypeName) const {
  return TLiteConverterManager::GetDBTypeByName(TypeName, IntegerAsLargeInt);
}

Word TLiteColumnTypes::GetDBType(Int32 StorageClass) const {
  return TLiteConverterManager::GetDBType(StorageClass, IntegerAsLargeInt);
}

// This code has no field type of its own: GetFieldType answers dtUnknown, which MapFieldType then
// treats as a string or memo.
Word TLiteColumnTypes::GetDefaultDBType() const {
  return liteUnknown;
}

bool TLiteColumnTypes::IsFixedCharType(Word DBType) const {
  return DBType == liteChar;
}

// Gives the type before lengths and options such as LongStrings are considered; MapFieldType may
// still change it. SubDataType stays dtUnknown for the codes that do not set it.
Word TLiteColumnTypes::GetFieldType(Word DBType, Word& SubDataType) const {
  SubDataType = dtUnknown;
  switch (DBType) {
    // Every integer width reads as 64 bits: the engine keeps any integer in any column.
    case liteInteger:
    case liteTinyInt:
    case liteSmallInt:
    case liteInt:
    case liteMediumInt:
    case liteBigInt:
    case liteUnsignedBigInt:
      return dtInt64;
    case liteReal:
      SubDataType = RealAsDouble ? dtFloat : dtSingle;
      return SubDataType;
    case liteText:
    case liteClob:
      return dtMemo;
    case liteBlob:
      return dtBlob;
    case liteChar:
      // Fixed and variable character columns share dtString, and only the sub type tells them
      // apart.
      SubDataType = dtFixedChar;
      return dtString;
    case liteVarChar:
      SubDataType = dtString;
      return dtString;
    case liteFloat:
    case liteDouble:
      SubDataType = dtFloat;
      return dtFloat;
    case liteNumeric:
    case liteDecimal:
    case liteNumber:
      // The order matters when both options are on: FMTBCD wins. With neither, decimals are read
      // as floating point.
      if (EnableFMTBCD) return dtFMTBCD;
      if (EnableBCD) return dtBCD;
      return dtFloat;
    case liteMoney:
      return dtCurrency;
    case liteBool:
    case liteBit:
      return dtBool;
    case liteBinary:
    case liteVarBinary:
      return dtVarBytes;
    case liteDate:
      return dtDate;
    case liteTime:
      return dtTimeStampTime;
    case liteDateTime:
    case liteTimestamp:
      // Keeps the plain date-time kind beside the time stamp type that the field gets.
      SubDataType = dtDateTime;
      return dtSQLTimeStamp;
    case liteTimestampTZ:
      return dtSQLTimeStampOffset;
    case liteGuid:
      return dtGuid;
    case liteAutoInc:
      return dtAutoInc;
    default:
      // Unknown, Int2, Int8, Int64 (no name or storage class gives the last three), Vector.
      return dtUnknown;
  }
}

// A declared type decides whenever there is one: "decimal(10,2)" gives the code of DECIMAL, Length
// 10 and Scale 2. Length and Scale are -1 where nothing is declared, which MapFieldType
// distinguishes from a declared 0.
Word TLiteColumnTypes::GetColumnDBType(std::string_view DeclaredType, bool FromMetadata,
                                       bool HasOriginColumn, Int32 StorageClass,
                                       bool IsAutoIncrementKey, Int32& Length, Int32& Scale) const {
  AnsiString declared = UpperCase(DeclaredType);
  // Quotes have to go before the brackets are parsed and the name is looked up, or the name would
  // not match.
  if (FromMetadata) declared = LiteSQLInfo()->UnQuote(declared);
  Word code;
  Length = -1;
  Scale = -1;
  if (!declared.empty()) {
    ParseTypePrecision(declared, Length, Scale);
    code = GetDBTypeByName(declared);
  } else if (!HasOriginColumn) {
    // An expression has no column to declare a type, so the storage class of its value is the best
    // evidence. A table column without a type takes the default code instead, whatever value it
    // holds.
    code = GetDBType(StorageClass);
  } else {
    code = GetDefaultDBType();
  }
  // Only the exact liteInteger code qualifies, as the engine makes a key the row's own id only
  // when it is declared INTEGER; liteInt or liteBigInt keep their codes.
  if (code == liteInteger && IsAutoIncrementKey && IntegerKeyAsAutoInc) code = liteAutoInc;
  return code;
}

// Works in a fixed order: base type, conversion or default rules, length and scale, then the
// limits of the chosen type. Each step relies on the type left by the one before.
TLiteColumnTypes::TFieldType TLiteColumnTypes::MapFieldType(std::string_view FieldName, Word DBType,
                                                            Int32 DBLength, Int32 DBScale) const {
  TFieldType result;
  Word dataType = GetFieldType(DBType, result.SubDataType);
  const Word converted =
      FetchConversion ? FetchConversion(FieldName, DBType, DBLength, DBScale) : 0;
  // A conversion replaces the type and skips the memo and Unicode rules, but the length and limit
  // rules below still apply to it. SubDataType and Fixed keep describing the column's own code.
  if (converted != dtUnknown) {
    dataType = converted;
  } else {
    // Comes first so that an unknown type also passes the memo test below.
    if (dataType == dtUnknown) dataType = dtString;
    // A binary column without a usable length, such as VARBINARY or VARBINARY(0), cannot size a
    // record field.
    if (dataType == dtVarBytes && DBLength <= 0) dataType = dtBlob;
    // With LongStrings off, VARCHAR(254) stays a string and VARCHAR(255) becomes a memo; with it
    // on, the change comes at 8001. A declared length of 0 passes as a string and gets its default
    // length further down.
    if (dataType == dtString &&
        (DBLength > MaxStringLength ||
         (DBLength >= LongStringLength && DBLength <= MaxStringLength && !LongStrings) ||
         (DBLength < 0 && !UnknownLengthAsString)))
      dataType = dtMemo;
    // Has to follow the rules above, which test for the narrow types only.
    if (UseUnicode) {
      if (dataType == dtString) dataType = dtWideString;
      if (dataType == dtMemo) dataType = dtWideMemo;
    }
  }
  result.Fixed = IsFixedCharType(DBType);

  // The descriptor holds 16-bit lengths; a longer declaration (a memo anyway) is cut there
  // rather than wrapped.
  Int64 length = DBLength >= 0 ? DBLength : 0;
  // Depends on the final type, so a column converted to a time stamp also gets 6 digits when it
  // declares no scale.
  Word scale = DBScale >= 0 ? static_cast<Word>(std::min<Int32>(DBScale, 0xFFFF))
               : (dataType == dtSQLTimeStamp || dataType == dtTimeStampTime) ? TimeStampScale
                                                                             : 0;
  if (!UseUnicode && (dataType == dtString || dataType == dtWideString || dataType == dtFixedChar ||
                      dataType == dtFixedWideChar))
    length *= CharLength;  // the declared length counts characters, the field UTF-8 bytes
  // The limits below see the multiplied length: without Unicode and with a CharLength of 3,
  // VARCHAR(20) counts as 60 and goes outside the record, while with Unicode it stays at 20 and
  // inside.
  result.Length = static_cast<Word>(std::min<Int64>(length, 0xFFFF));

  switch (dataType) {
    case dtVarBytes:
      if (result.Length >= MinExternalLength && !FlatBuffers) dataType = dtExtVarBytes;
      break;
    case dtFMTBCD:
      // DECIMAL without a length gets 32 digits. DECIMAL(40,35) is cut to 32, and the scale is
      // compared only afterwards, so it becomes 32 too.
      if (result.Length > MaxFMTBCDPrecision || result.Length == 0)
        result.Length = MaxFMTBCDPrecision;
      if (scale > result.Length) scale = result.Length;
      break;
    case dtBCD:
      // Precision and scale are limited separately here: DECIMAL(20,6) becomes 18 and 4.
      if (result.Length > MaxBCDPrecision || result.Length == 0) result.Length = MaxBCDPrecision;
      if (scale > MaxBCDScale) scale = MaxBCDScale;
      break;
    case dtGuid:
      result.Length = GuidTextLength;
      break;
    case dtString:
    case dtWideString:
      // Set before the next test, so a string of undeclared length counts as long and lives
      // outside the record unless flat buffers are on.
      if (result.Length == 0) result.Length = UnknownStringLength;
      if (!FlatBuffers && result.Length >= MinExternalLength)
        dataType = dataType == dtString ? dtExtString : dtExtWideString;
      break;
    default:
      break;
  }
  result.DataType = dataType;
  result.Scale = scale;
  return result;
}

void TLiteColumnTypes::RaiseUnknownDataType(std::string_view FieldName, Word DataType) {
  throw Exception(Format(SUnknownFieldDataType, {FieldName, Int32(DataType)}));
}

// ---------------------------------------------------------------------------------------------
// TSQLiteTypes

std::unique_ptr<TSQLiteTypes> TSQLiteTypesClass::Create(TSQLiteConnection* Connection) const {
  return std::make_unique<TSQLiteTypes>(Connection);
}

// Gives the data type that GetSQLiteType accepts. Ordinary strings have no case and come out as
// dtUnknown, which is bound as text there. Integer widths differ here but all end in the same
// storage class.
Word TSQLiteTypes::VarTypeToDataType(TVarType VarType) {
  switch (VarType) {
    case varSmallint:
      return dtInt16;
    case varInteger:
      return dtInt32;
    case varSingle:
    case varDouble:
      return dtFloat;
    case varCurrency:
      return dtCurrency;
    case varDate:
      return dtDateTime;
    case varBoolean:
      return dtBool;
    case varShortInt:
    case varByte:
      return dtInt8;
    case varWord:
      return dtUInt16;
    case varLongWord:
      return dtUInt32;
    case varInt64:
      return dtInt64;
    case varString | 1:
      return dtBytes;
    case varArray | varByte:
    case varByRef:
      return dtVarBytes;
    default:
      return dtUnknown;
  }
}

// Dates and ordinary text both answer SQLITE_TEXT, so IsDate is what tells a caller that the value
// needs date formatting first. The decimal kinds share the floating-point class, and an unlisted
// type falls back to text.
Int32 TSQLiteTypes::GetSQLiteType(Word DataType, bool& IsDate) {
  IsDate = false;
  switch (DataType) {
    case dtInt8:
    case dtInt16:
    case dtInt32:
    case dtInt64:
    case dtUInt16:
    case dtUInt32:
    case dtBool:
      return SQLITE_INTEGER;
    case dtFloat:
    case dtCurrency:
    case dtBCD:
    case dtFMTBCD:
      return SQLITE_FLOAT;
    case dtDate:
    case dtTime:
    case dtDateTime:
    case dtSQLTimeStamp:
      IsDate = true;
      return SQLITE_TEXT;
    case dtBytes:
    case dtVarBytes:
    case dtBlob:
      return SQLITE_BLOB;
    default:
      return SQLITE_TEXT;
  }
}

AnsiString TSQLiteTypes::DateTimeToText(Word DataType, const Variant& Value) {
  (void)DataType;  // dtDateTime is the only date kind a Variant kind maps to
  // The quoted colons are literal, so the text does not follow the time separator of the format
  // settings. The value 1.5 gives "1899-12-31 12:00:00"; parts of a second are not written.
  return FormatDateTime("yyyy-mm-dd hh':'nn':'ss", VarToDateTime(Value));
}

// A blob object supplies its own text, and every other value is converted by the Variant routines.
// Both ways end in the connection's encoding, from wide text when UseUnicode is on.
AnsiString TSQLiteTypes::VariantToText(const Variant& Value) const {
  if (Value.VarType() == varSharedObject) {
    auto* blob = dynamic_cast<TBlob*>(TSharedObject::VariantToSharedObject(Value));
    // The cast gives null for a shared object that is not a blob, which has no text to bind.
    if (!blob) throw Exception(SCannotConvertType);
    if (Connection->UseUnicode) return Connection->EncodeWideString(blob->GetAsWideString());
    return Connection->EncodeString(blob->GetAsString());
  }
  if (Connection->UseUnicode) return Connection->EncodeWideString(VarToWideStr(Value));
  return Connection->EncodeString(VarToStr(Value));
}

TBytes TSQLiteTypes::VariantToBytes(const Variant& Value, Int32& CopyMarker) {
  CopyMarker = -1;  // SQLITE_TRANSIENT: the engine copies
  // A byte array is taken over unchanged. Any other value goes in as the bytes of its text,
  // without the connection's encoding step.
  if (Value.VarType() == (varArray | varByte)) {
    const auto* data = static_cast<const Byte*>(VarArrayData(Value));
    // Both bounds are inclusive: 0 to 3 is four bytes, and an empty array with bounds 0 to -1
    // gives 0.
    const Int32 count = VarArrayHighBound(Value, 1) - VarArrayLowBound(Value, 1) + 1;
    return TBytes(data, data + std::max(count, 0));
  }
  const AnsiString text = VarToStr(Value);
  return TBytes(text.begin(), text.end());
}

// ---------------------------------------------------------------------------------------------
// TLiteVector

Word TLiteVectorClass::GetDBElementType(Word DataType) const {
  switch (DataType) {
    case dtHalfVector:
      return 2;
    case dtSingleVector:
      return 5;
    default:
      // Vector types other than these two have no element code and get 0.
      return 0;
  }
}

// The element code is looked up once from the class object and kept, so it always belongs to the
// DataType given here.
TLiteVector::TLiteVector(Word DataType, Int32 Dimensions)
    : TNyVector(StaticClass(), DataType, Dimensions),
      dbElementType_(StaticClass()->GetDBElementType(DataType)) {}
