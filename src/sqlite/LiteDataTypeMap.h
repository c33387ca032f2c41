#pragma once
// The SQLite database type codes (601 to 635, registered with their names in the process-wide
// type registry), the rules that turn a declared column type or an engine storage class into one
// of them, and the SQLite converter registry: the generic registry with the type casts SQLite
// columns allow and the conversions of SQLite's date conventions (Unix seconds, Julian days).
//
// One TLiteConverterManager serves the process; it is built on first use (after the type codes
// are registered) and afterwards changed only by the Python layer's registrations at import.

#include <string_view>

#include "rtl/System.h"
#include "typemap/NyDataTypeMap.h"

// ---------------------------------------------------------------------------------------------
// Database type codes

inline constexpr Word liteDBTypeBase = 600;
inline constexpr Word liteInteger = 601;
inline constexpr Word liteReal = 602;
inline constexpr Word liteText = 603;
inline constexpr Word liteBlob = 604;
inline constexpr Word liteUnknown = 605;
inline constexpr Word liteTinyInt = 606;
inline constexpr Word liteInt2 = 607;
inline constexpr Word liteSmallInt = 608;
inline constexpr Word liteInt = 609;
inline constexpr Word liteMediumInt = 610;
inline constexpr Word liteBigInt = 611;
inline constexpr Word liteUnsignedBigInt = 612;
inline constexpr Word liteInt8 = 613;
inline constexpr Word liteInt64 = 614;
inline constexpr Word liteChar = 615;
inline constexpr Word liteVarChar = 616;
inline constexpr Word liteClob = 617;
inline constexpr Word liteFloat = 618;
inline constexpr Word liteDouble = 619;
inline constexpr Word liteNumeric = 620;
inline constexpr Word liteDecimal = 621;
inline constexpr Word liteNumber = 622;
inline constexpr Word liteMoney = 623;
inline constexpr Word liteBool = 624;
inline constexpr Word liteBinary = 625;
inline constexpr Word liteVarBinary = 626;
inline constexpr Word liteDate = 627;
inline constexpr Word liteTime = 628;
inline constexpr Word liteDateTime = 629;
inline constexpr Word liteTimestamp = 630;
inline constexpr Word liteBit = 631;
inline constexpr Word liteTimestampTZ = 632;
inline constexpr Word liteGuid = 633;
inline constexpr Word liteAutoInc = 634;
inline constexpr Word liteVector = 635;

// Registers the 35 codes with their names in DBTypeInfos (codes already present stay as they
// are). The converter manager does it before it is built; calling it again changes nothing.
void RegisterLiteDBTypes();

// ---------------------------------------------------------------------------------------------
// TLiteConverterManager

class TLiteConverterManager : public TConverterManager {
  NY_CLASS(TLiteConverterManager, TConverterManager)
 public:
  // The base registry, then the 362 fetch conversions of SQLite columns and the three date
  // conversions.
  TLiteConverterManager();

  Word GetDBTypeBase() const override { return liteDBTypeBase; }

  // The code of a declared column type, given in upper case without its parenthesised length
  // and scale; every test is exact and case-sensitive, so a lower-case name gives liteUnknown.
  // INTEGER gives liteBigInt instead of liteInteger when IntegerAsLargeInt is set.
  static Word GetDBTypeByName(std::string_view TypeName, bool IntegerAsLargeInt);
  // The code of an engine storage class (SQLITE_INTEGER 1 to SQLITE_NULL 5), for a result column
  // without a declared type; any other value raises the internal-error message.
  static Word GetDBType(Int32 SQLType, bool IntegerAsLargeInt);
};

// The process-wide manager.
TLiteConverterManager& LiteConverterManager();

// ---------------------------------------------------------------------------------------------
// TLiteMapRules: the type-cast rules of SQLite record sets, matched against LiteConverterManager

class TLiteMapRulesClass : public TNyMapRulesClass {
 public:
  using TNyMapRulesClass::TNyMapRulesClass;
  TConverterManager* GetConverterManager() const override;
};

class TLiteMapRules : public TNyMapRules {
  NY_CLASS_META(TLiteMapRules, TNyMapRules, TLiteMapRulesClass)
 public:
  TLiteMapRules() : TNyMapRules(StaticClass()->GetMapRuleClass()) {}
};

// ---------------------------------------------------------------------------------------------
// TLiteDataConverters: SQLite's date conventions against the record store's dtDateTime (a double
// of day number times 86400000 plus milliseconds, 0001-01-01 being day 1). Unix seconds count
// from 1970-01-01 00:00:00 with no time-zone correction either way.

class TLiteDataConverters : public TDataConverters {
  NY_CLASS(TLiteDataConverters, TDataConverters)
 public:
  // Signed 32- and 64-bit Unix seconds to dtDateTime.
  static TConvertStatus Int32ToDateTime(TConvertInfo& ConvertInfo);
  static TConvertStatus Int64ToDateTime(TConvertInfo& ConvertInfo);
  // A Julian day number (8-byte float) to dtDateTime; a day outside 0001-01-01..9999-12-31
  // raises EConvertError "%f Julian cannot be represented as a DateTime".
  static TConvertStatus FloatToDateTime(TConvertInfo& ConvertInfo);
  // dtDateTime to whole Unix seconds (milliseconds dropped toward the earlier second). A stored
  // value that is no valid moment raises EConvertError "'%d.%d' is not a valid timestamp". A
  // moment beyond the 32-bit range (before 1901-12-13 20:45:52 or after 2038-01-19 03:14:07)
  // gives csValueOutOfRange instead of a wrapped number; with IgnoreErrors the nearest limit
  // is stored.
  static TConvertStatus DateTimeToInt32(TConvertInfo& ConvertInfo);
  static TConvertStatus DateTimeToInt64(TConvertInfo& ConvertInfo);
  // dtDateTime to its Julian day number (8-byte float); the same raise as above.
  static TConvertStatus DateTimeToFloat(TConvertInfo& ConvertInfo);

  static TConvertProcedure Proc(TConvertFunction code) {
    return ConvertProcedureOf<TLiteDataConverters>(code);
  }
};
