/*
 * Maps SQLite column types onto the library's data types and converts SQLite's date encodings to
 * and from the record store's format. A column's declared type name, or its storage class when
 * there is none, is first reduced to a type code, and the registry filled in by the constructor
 * then says, per code, which target types are allowed and which type the value is held as. One
 * registry is shared by the whole process, and its type codes are registered before it is
 * constructed. The date converters do not depend on a column's type code: they are registered by
 * data type pair, and both directions go through the same day and millisecond arithmetic.
 */
#include "sqlite/LiteDataTypeMap.h"

#include <cmath>
#include <initializer_list>
#include <span>

#include <sqlite3.h>

#include "access/MqConsts.h"
#include "memdata/MemData_Types.h"
#include "rtl/DateUtils.h"
#include "rtl/Memory.h"
#include "rtl/SysUtils.h"
#include "sqlite/LiteConsts.h"

NY_CLASS_IMPL(TLiteConverterManager, TConverterManager)
NY_CLASS_IMPL(TLiteMapRules, TNyMapRules)
NY_CLASS_IMPL(TLiteDataConverters, TDataConverters)

// ---------------------------------------------------------------------------------------------
// Type codes

void RegisterLiteDBTypes() {
  struct TEntry {
    Word Code;
    const char* Name;
    bool LengthAllowed;
    bool ScaleAllowed;
  };
  // The registration order the registry has always had.
  static constexpr TEntry entries[] = {
      {liteInteger, "Integer", false, false},
      {liteReal, "Real", false, false},
      {liteText, "Text", false, false},
      {liteBlob, "BLOB", false, false},
      {liteUnknown, "Unknown", false, false},
      {liteAutoInc, "AutoInc", false, false},
      {liteBit, "Bit", false, false},
      {liteTinyInt, "TinyInt", false, false},
      {liteSmallInt, "SmallInt", false, false},
      {liteInt2, "Int2", false, false},
      {liteInt, "Int", false, false},
      {liteMediumInt, "MediumInt", false, false},
      {liteBigInt, "BigInt", false, false},
      {liteUnsignedBigInt, "Unsigned BigInt", false, false},
      {liteInt8, "Int8", false, false},
      {liteInt64, "Int64", false, false},
      {liteChar, "Char", true, false},
      {liteVarChar, "VarChar", true, false},
      {liteClob, "CLOB", false, false},
      {liteFloat, "Float", false, false},
      {liteDouble, "Double", false, false},
      {liteNumeric, "Numeric", true, true},
      {liteDecimal, "Decimal", true, true},
      {liteNumber, "Number", true, true},
      {liteMoney, "Money", false, false},
      {liteBool, "Bool", false, false},
      {liteBinary, "Binary", true, false},
      {liteVarBinary, "VarBinary", true, false},
      {liteDate, "Date", false, false},
      {liteTime, "Time", false, false},
      {liteDateTime, "DateTime", false, false},
      {liteTimestamp, "Timestamp", false, false},
      {liteTimestampTZ, "Timestamp with time zone", false, false},
      {liteGuid, "GUID", false, false},
      {liteVector, "Vector", true, false},
  };
  TDBTypeInfos& infos = DBTypeInfos();
  for (const TEntry& e : entries) infos.Add(e.Code, e.Name, e.LengthAllowed, e.ScaleAllowed);
}

// ---------------------------------------------------------------------------------------------
// Declared type names and storage classes

Word TLiteConverterManager::GetDBTypeByName(std::string_view TypeName, bool IntegerAsLargeInt) {
  // The tests below run from top to bottom and the first match wins, so their order is part of the
  // rule. Specific integer names must stay above the general INT test: SMALLINT placed after it
  // would come out as liteInt.
  const std::string_view n = TypeName;
  auto starts = [n](std::initializer_list<std::string_view> prefixes) {
    for (std::string_view p : prefixes)
      if (n.starts_with(p)) return true;
    return false;
  };
  auto contains = [n](std::string_view part) { return n.find(part) != std::string_view::npos; };

  if (n == "NULL") return liteUnknown;
  if (n == "INT2" || starts({"SMALLINT", "SMALL INT"})) return liteSmallInt;
  if (starts({"TINYINT", "TINY INT"})) return liteTinyInt;
  // Being a prefix test, this also takes names with a trailing word, so BIGINT UNSIGNED gives
  // liteBigInt, while UNSIGNED BIGINT fails here and is caught by the next test.
  if (starts({"BIGINT", "BIG INT"})) return liteBigInt;
  if (starts({"UNSIGNED BIGINT", "UNSIGNED BIG INT"}) || n == "INT8" || n == "INT64")
    return liteUnsignedBigInt;
  if (n == "INTEGER") return IntegerAsLargeInt ? liteBigInt : liteInteger;
  if (n == "INT") return liteInt;
  if (starts({"MEDIUMINT", "MEDIUM INT"})) return liteMediumInt;
  // Catches what the tests above left over with INT anywhere in it, such as UNSIGNED INT. It comes
  // before the text tests, as in SQLite's own affinity rules, so a name holding both INT and CHAR
  // counts as an integer.
  if (contains("INT")) return liteInt;
  // Must precede the CHAR test, because VARCHAR contains CHAR. NVARCHAR also ends here, and NCHAR
  // on the next line.
  if (contains("VARCHAR")) return liteVarChar;
  if (contains("CHAR")) return liteChar;
  if (contains("TEXT")) return liteText;
  if (starts({"CLOB"})) return liteClob;
  if (contains("BLOB")) return liteBlob;
  // The fragments FLOA, REAL and DOUB are those of SQLite's affinity rules, so DOUBLE PRECISION
  // gives liteDouble.
  if (contains("FLOA")) return liteFloat;
  if (contains("REAL")) return liteReal;
  if (contains("DOUB")) return liteDouble;
  // From here on nearly every test is for the whole name, so the order of these no longer matters:
  // DATETIME cannot be taken for DATE, nor VARBINARY for BINARY.
  if (n == "NUMERIC") return liteNumeric;
  if (n == "DECIMAL") return liteDecimal;
  if (n == "NUMBER") return liteNumber;
  if (n == "MONEY" || n == "CURRENCY") return liteMoney;
  if (starts({"BOOL"})) return liteBool;
  if (n == "BINARY") return liteBinary;
  if (n == "VARBINARY") return liteVarBinary;
  if (n == "DATE") return liteDate;
  if (n == "TIME") return liteTime;
  if (n == "DATETIME") return liteDateTime;
  if (n == "TIMESTAMP") return liteTimestamp;
  if (n == "TIMESTAMPTZ") return liteTimestampTZ;
  if (n == "BIT") return liteBit;
  if (n == "GUID") return liteGuid;
  return liteUnknown;
}

Word TLiteConverterManager::GetDBType(Int32 SQLType, bool IntegerAsLargeInt) {
  switch (SQLType) {
    case SQLITE_INTEGER:
      // The same choice as for a column declared INTEGER, so an expression and a declared column
      // get the same width under one setting.
      return IntegerAsLargeInt ? liteBigInt : liteInteger;
    case SQLITE_FLOAT:
      return liteFloat;
    case SQLITE_TEXT:
      return liteText;
    case SQLITE_BLOB:
      return liteBlob;
    case SQLITE_NULL:
      return liteUnknown;
    default:
      throw Exception(
          Format(SInternalErrorInvalidValue, {SGetDBTypeName, SSQLTypeArgName, IntToStr(SQLType)}));
  }
}

// ---------------------------------------------------------------------------------------------
// The registry

namespace {

// One fetch conversion of a table row: the target data type, the type it is held as, and the
// declared length and scale ranges (-1: open on that side).
struct TFetch {
  Word DataType;
  Word MapDataType;
  Int32 LengthMin = -1;
  Int32 LengthMax = -1;
  Int32 ScaleMin = -1;
  Int32 ScaleMax = -1;
};

constexpr TFetch Same(Word dataType) {
  return TFetch{dataType, dataType};
}
constexpr TFetch As(Word dataType, Word mapDataType) {
  return TFetch{dataType, mapDataType};
}
// Lengths that a 16-bit length word holds (an unknown length included), and those beyond.
constexpr TFetch Short(Word dataType, Word mapDataType) {
  return TFetch{dataType, mapDataType, -1, 65535};
}
constexpr TFetch Long(Word dataType, Word mapDataType) {
  return TFetch{dataType, mapDataType, 65536, -1};
}

// The rows carry only types and ranges; both conversion procedures are passed empty.
void AddFetches(TConverterManager& m, Word dbType, std::span<const TFetch> fetches) {
  for (const TFetch& f : fetches)
    m.AddFetchConverter(dbType, f.LengthMin, f.LengthMax, f.ScaleMin, f.ScaleMax, f.DataType,
                        f.MapDataType, TConvertProcedure(), TConvertProcedure());
}
// Lets callers write the rows in braces. The span only views the list's array, which lives until
// the end of the caller's full expression, so nothing may keep it beyond the call.
void AddFetches(TConverterManager& m, Word dbType, std::initializer_list<TFetch> fetches) {
  AddFetches(m, dbType, std::span<const TFetch>(fetches.begin(), fetches.size()));
}

// Numeric, Decimal, Number: integer targets by precision (scale 0), fractional targets with a
// scale, and the text and binary targets for any declaration.
void AddNumericFetches(TConverterManager& m, Word dbType) {
  // The limits follow from what the held type can store: four digits reach 9999 and fit 16 bits,
  // while five may not; nine digits reach 999999999 and fit 32 bits, while ten may not. A column
  // declared with precision 7 and scale 0 and read as dtInt8 is thus held as dtInt32.
  struct TPrecision {
    Int32 Min, Max;
    Word Small;  // what Int8, Int16 and UInt16 are held as
    Word Mid;    // what Int32 and UInt32 are held as
  };
  static constexpr TPrecision precisions[] = {
      {1, 4, dtInt16, dtInt32}, {5, 9, dtInt32, dtInt32}, {10, -1, dtInt64, dtInt64}};
  for (const TPrecision& p : precisions) {
    auto add = [&](Word dataType, Word mapDataType) {
      m.AddFetchConverter(dbType, p.Min, p.Max, 0, 0, dataType, mapDataType, TConvertProcedure(),
                          TConvertProcedure());
    };
    add(dtInt8, p.Small);
    add(dtInt16, p.Small);
    add(dtUInt16, p.Small);
    add(dtInt32, p.Mid);
    add(dtUInt32, p.Mid);
    add(dtInt64, dtInt64);
    add(dtUInt64, dtInt64);
  }
  // The minimum scale of 1 keeps these rows apart from the integer rows above, which require scale
  // 0. The precision is left open.
  for (Word dataType : {dtFloat, dtCurrency, dtBCD, dtFMTBCD})
    m.AddFetchConverter(dbType, -1, -1, 1, -1, dataType, dataType, TConvertProcedure(),
                        TConvertProcedure());
  AddFetches(m, dbType, {Same(dtMemo), Same(dtWideMemo), Same(dtBlob)});
}

// The text and binary targets of the integer and binary types.
constexpr TFetch TextTargets[] = {Same(dtString), Same(dtWideString), Same(dtMemo),
                                  Same(dtWideMemo), Same(dtBlob)};
// BLOB and CLOB: text is held as a BLOB of its kind.
constexpr TFetch BlobTargets[] = {Same(dtMemo), Same(dtWideMemo), As(dtString, dtMemo),
                                  As(dtWideString, dtWideMemo)};

}  // namespace

// Each call adds one row per target type, or two where the declared length decides between a
// string and a memo. The header states the total number of rows, so adding or removing one here
// changes that figure too.
TLiteConverterManager::TLiteConverterManager() {
  AddFetches(*this, liteBlob, BlobTargets);
  AddFetches(*this, liteClob, BlobTargets);
  AddFetches(
      *this, liteChar,
      {Short(dtString, dtString), Long(dtString, dtMemo), Short(dtFixedChar, dtString),
       Long(dtFixedChar, dtMemo), Short(dtWideString, dtWideString), Long(dtWideString, dtWideMemo),
       Short(dtFixedWideChar, dtWideString), Long(dtFixedWideChar, dtWideMemo)});
  AddFetches(*this, liteVarChar,
             {Short(dtString, dtString), Long(dtString, dtMemo), Short(dtWideString, dtWideString),
              Long(dtWideString, dtWideMemo)});
  // Text has no numeric width of its own, so the number targets are held as themselves instead of
  // being widened as in the integer families.
  AddFetches(
      *this, liteText,
      {Same(dtMemo),    Same(dtWideMemo),   As(dtString, dtMemo), As(dtWideString, dtWideMemo),
       Same(dtUnknown), As(dtBool, dtMemo), Same(dtInt8),         Same(dtInt16),
       Same(dtUInt16),  Same(dtInt32),      Same(dtUInt32),       Same(dtInt64),
       Same(dtBCD),     Same(dtFMTBCD),     Same(dtFloat),        Same(dtCurrency),
       Same(dtDate),    Same(dtTime),       Same(dtDateTime),     Same(dtBytes),
       Same(dtVarBytes)});

  // Integer families: the narrow targets are held in the family's own width.
  auto addIntegers = [this](Word dbType, Word small8, Word small16, Word mid32) {
    AddFetches(*this, dbType,
               {As(dtInt8, small8), As(dtUInt8, small8), As(dtInt16, small16),
                As(dtUInt16, small16), As(dtInt32, mid32), As(dtUInt32, mid32),
                As(dtInt64, dtInt64), As(dtUInt64, dtInt64), As(dtCurrency, dtFloat)});
    AddFetches(*this, dbType, TextTargets);
  };
  addIntegers(liteAutoInc, dtInt32, dtInt32, dtInt32);
  addIntegers(liteInteger, dtInt32, dtInt32, dtInt32);
  addIntegers(liteTinyInt, dtInt8, dtInt16, dtInt32);
  addIntegers(liteSmallInt, dtInt16, dtInt16, dtInt32);
  addIntegers(liteInt2, dtInt16, dtInt16, dtInt32);
  addIntegers(liteInt, dtInt32, dtInt32, dtInt32);
  addIntegers(liteMediumInt, dtInt32, dtInt32, dtInt32);
  // Even the narrow targets are held in 64 bits here. A column declared INTEGER uses the
  // liteBigInt rows when IntegerAsLargeInt is set.
  for (Word dbType : {liteBigInt, liteUnsignedBigInt, liteInt8, liteInt64})
    addIntegers(dbType, dtInt64, dtInt64, dtInt64);

  for (Word dbType : {liteNumeric, liteDecimal, liteNumber}) AddNumericFetches(*this, dbType);
  for (Word dbType : {liteBinary, liteVarBinary}) AddFetches(*this, dbType, TextTargets);
  for (Word dbType : {liteDate, liteTime})
    AddFetches(*this, dbType, {Same(dtDateTime), Same(dtMemo), Same(dtWideMemo), Same(dtBlob)});
  AddFetches(*this, liteDateTime,
             {Same(dtTime), Same(dtDate), Same(dtMemo), Same(dtWideMemo), Same(dtBlob)});
  for (Word dbType : {liteTimestamp, liteTimestampTZ})
    AddFetches(*this, dbType,
               {Same(dtTime), Same(dtDate), Same(dtDateTime), Same(dtFloat), Same(dtExtended),
                Same(dtMemo), Same(dtWideMemo), Same(dtBlob)});
  // Whatever target is asked for, the value is held as dtGuid.
  AddFetches(*this, liteGuid,
             {As(dtString, dtGuid), As(dtWideString, dtGuid), As(dtMemo, dtGuid),
              As(dtWideMemo, dtGuid), As(dtBlob, dtGuid)});
  // This code also stands for unrecognised type names and for the NULL storage class, so the list
  // of targets is broad. Integers narrower than 32 bits are held as dtInt32.
  AddFetches(*this, liteUnknown,
             {Same(dtUnknown),
              As(dtBool, dtUInt16),
              Same(dtMemo),
              Same(dtWideMemo),
              Same(dtBlob),
              As(dtString, dtMemo),
              As(dtWideString, dtWideMemo),
              As(dtInt8, dtInt32),
              As(dtInt16, dtInt32),
              As(dtUInt16, dtInt32),
              Same(dtInt32),
              As(dtUInt32, dtInt32),
              Same(dtInt64),
              As(dtUInt64, dtInt64),
              Same(dtBCD),
              Same(dtFMTBCD),
              Same(dtFloat),
              Same(dtCurrency),
              Same(dtDate),
              Same(dtTime),
              Same(dtDateTime),
              Same(dtBytes),
              Same(dtVarBytes),
              Same(dtExtended)});

  using C = TLiteDataConverters;
  // Each pair takes the conversion to dtDateTime first and its inverse second. The source type
  // selects the convention: integers are Unix seconds, floats are Julian days.
  AddOnDemandConverter(dtInt32, dtDateTime, C::Proc(&C::Int32ToDateTime),
                       C::Proc(&C::DateTimeToInt32));
  AddOnDemandConverter(dtInt64, dtDateTime, C::Proc(&C::Int64ToDateTime),
                       C::Proc(&C::DateTimeToInt64));
  AddOnDemandConverter(dtFloat, dtDateTime, C::Proc(&C::FloatToDateTime),
                       C::Proc(&C::DateTimeToFloat));

  for (Word vector : {dtSingleVector, dtHalfVector, dtShortIntVector, dtByteVector, dtBitVector})
    for (Word dbType : {liteUnknown, liteText, liteBlob}) AddFetches(*this, dbType, {Same(vector)});
}

// The language runs the initialiser once, even when several threads arrive together, and runs it
// again on the next call if it threw. Nothing called from the constructor may call this function,
// since re-entering a static's initialisation is undefined.
TLiteConverterManager& LiteConverterManager() {
  static TLiteConverterManager& manager = []() -> TLiteConverterManager& {
    RegisterLiteDBTypes();
    static TLiteConverterManager instance;
    return instance;
  }();
  return manager;
}

TConverterManager* TLiteMapRulesClass::GetConverterManager() const {
  return &LiteConverterManager();
}

// ---------------------------------------------------------------------------------------------
// Date converters

namespace {

// Seconds from 0001-01-01 (day 1 of the record store's day numbers) to 1970-01-01.
constexpr Int64 UnixEpochSeconds = Int64(DateDelta + UnixDateDelta) * SecsPerDay;

// The sum is made in floating point, so an extreme 64-bit input cannot overflow an integer. Zero
// seconds stores 62135683200000, which is day 719163 times 86400000. The range is not checked
// here.
void StoreUnixSeconds(void* dest, Int64 seconds) {
  Store<Double>(dest,
                (static_cast<Double>(seconds) + static_cast<Double>(UnixEpochSeconds)) * 1000.0);
}

// The day and milliseconds of a stored dtDateTime; the platform's time-stamp error for a value
// that is none.
TTimeStamp StoredTimeStamp(const TConvertInfo& info) {
  const double msecs = std::trunc(Load<Double>(info.Source));
  // Below this limit the day number fits 32 bits.
  constexpr double Limit = 2147483648.0 * MSecsPerDay;
  // Written as a negated range test so that NaN, for which every comparison is false, raises too.
  // The cast to Int64 below relies on this check.
  if (!(msecs >= 0 && msecs < Limit))
    throw EConvertError(Format("'%s' is not a valid timestamp", {FloatToStr(msecs)}));
  const Int64 ms = static_cast<Int64>(msecs);
  // The time comes first in the braces, then the day. For 62135686923004 the remainder is 3723004
  // (01:02:03.004) and the quotient is day 719163.
  const TTimeStamp ts{static_cast<Int32>(ms % MSecsPerDay), static_cast<Int32>(ms / MSecsPerDay)};
  // Raises for day 0.
  TimeStampToDateTime(ts);
  return ts;
}

// The time of day is not negative here, so the division drops to the earlier second before 1970 as
// well: 1969-12-31 23:59:59.500 is day 719162 with 86399500 ms and gives -1. Dividing the signed
// distance of -500 ms instead would give 0.
Int64 StoredUnixSeconds(const TConvertInfo& info) {
  const TTimeStamp ts = StoredTimeStamp(info);
  return Int64(ts.Date) * SecsPerDay + ts.Time / 1000 - UnixEpochSeconds;
}

}  // namespace

TConvertStatus TLiteDataConverters::Int32ToDateTime(TConvertInfo& ConvertInfo) {
  StoreUnixSeconds(ConvertInfo.Dest, Load<Int32>(ConvertInfo.Source));
  return csSuccess;
}

TConvertStatus TLiteDataConverters::Int64ToDateTime(TConvertInfo& ConvertInfo) {
  StoreUnixSeconds(ConvertInfo.Dest, Load<Int64>(ConvertInfo.Source));
  return csSuccess;
}

TConvertStatus TLiteDataConverters::FloatToDateTime(TConvertInfo& ConvertInfo) {
  // Going through a time stamp leaves a whole number of milliseconds. Julian day 2440587.5 is
  // midnight of 1970-01-01 and is stored as 62135683200000.
  const TTimeStamp ts = DateTimeToTimeStamp(JulianDateToDateTime(Load<Double>(ConvertInfo.Source)));
  Store<Double>(ConvertInfo.Dest, static_cast<Double>(ts.Date) * MSecsPerDay + ts.Time);
  return csSuccess;
}

// An invalid stored value raises before IgnoreErrors is looked at; that flag only affects the
// narrowing to 32 bits.
TConvertStatus TLiteDataConverters::DateTimeToInt32(TConvertInfo& ConvertInfo) {
  return StoreIntegerAs<Int32>(StoredUnixSeconds(ConvertInfo), ConvertInfo.Dest,
                               ConvertInfo.IgnoreErrors);
}

TConvertStatus TLiteDataConverters::DateTimeToInt64(TConvertInfo& ConvertInfo) {
  // No range check is needed: the day number fits 32 bits, so the seconds stay far inside 64 bits.
  Store<Int64>(ConvertInfo.Dest, StoredUnixSeconds(ConvertInfo));
  return csSuccess;
}

// The inverse of FloatToDateTime, after dropping any fraction of a millisecond: a stored
// 62135726400000, noon of 1970-01-01, gives 2440588.0.
TConvertStatus TLiteDataConverters::DateTimeToFloat(TConvertInfo& ConvertInfo) {
  const TTimeStamp ts = StoredTimeStamp(ConvertInfo);
  Store<Double>(ConvertInfo.Dest, DateTimeToJulianDate(TimeStampToDateTime(ts)));
  return csSuccess;
}
