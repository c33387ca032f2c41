// The SQLite type registry: the type codes with their names, declared type names and storage
// classes to codes, the fetch conversions of the converter registry, and the Unix-second and
// Julian-day converters (checked against Python's datetime and the linked engine's own date
// functions).

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "TestUtil.h"
#include "memdata/MemData_Types.h"
#include "rtl/DateUtils.h"
#include "rtl/Memory.h"
#include "rtl/SysUtils.h"
#include "sqlite/LiteDataTypeMap.h"

namespace {

// A stored dtDateTime (day number times 86400000 plus milliseconds) as text.
std::string StoredText(double stored) {
  // A double holds these counts exactly, since the last day of year 9999 gives about 3.2e14, well
  // below 2^53. The cast therefore loses nothing but a fraction of a millisecond, should a
  // converter leave one.
  const Int64 ms = static_cast<Int64>(stored);
  // The braces fill Time first and Date second: the remainder is the milliseconds within the day,
  // the quotient the day number. With 0001-01-01 as day 1, 62135683200000 splits into day 719163
  // and 0 ms, which is 1970-01-01 at midnight.
  const TTimeStamp ts{static_cast<Int32>(ms % MSecsPerDay), static_cast<Int32>(ms / MSecsPerDay)};
  return FormatDateTime("yyyy-mm-dd hh:nn:ss.zzz", TimeStampToDateTime(ts));
}

// The stored dtDateTime of a text "yyyy-mm-dd hh:nn:ss[.zzz]".
double Stored(const std::string& text) {
  TDateTime dt = 0;
  // This is EXPECT and not ASSERT because the fatal checks of gtest return without a value and so
  // do not compile in a function that returns one. An unreadable text fails the test, but the
  // function still goes on to its return.
  EXPECT_TRUE(TryStrToDateTime(text, dt)) << text;
  const TTimeStamp ts = DateTimeToTimeStamp(dt);
  // The day number becomes a double before the multiplication, because a product such as 719163 *
  // 86400000 is far beyond 32 bits.
  return static_cast<double>(ts.Date) * MSecsPerDay + ts.Time;
}

// Runs one on-demand converter of the SQLite registry over a source value.
template <class TSource, class TDest>
TConvertStatus Convert(Word source, Word dest, bool reverse, const TSource& value, TDest& result,
                       bool ignoreErrors = false) {
  // The entry (source, dest) carries the conversion back as its reverse converter.
  const TOnDemandConverter* c = LiteConverterManager().FindOnDemandConverter(source, dest);
  EXPECT_NE(c, nullptr);
  // The converter gets the address of a copy, so the caller's value stays as it was whatever the
  // converter does with its source.
  TSource in = value;
  TConvertInfo info;
  info.Source = &in;
  info.Dest = &result;
  info.IgnoreErrors = ignoreErrors;
  // In reverse the template types swap roles but the key does not. For (dtInt64, dtDateTime) with
  // reverse set, TSource is the double of the stored moment and TDest the Int64 of the seconds.
  // The caller must pick C++ types that fit the codes, as the converter is handed plain addresses.
  return reverse ? c->ReverseConverter(info) : c->Converter(info);
}

// The linked engine's answer to a one-value query.
class TEngine {
 public:
  TEngine() { sqlite3_open(":memory:", &db_); }
  ~TEngine() { sqlite3_close(db_); }
  // A text that does not prepare fails the test and leaves stmt null. Stepping a null statement
  // gives no row and finalizing it does nothing, so the answer is then 0. A NULL result also reads
  // as 0.
  double Double(const std::string& sql) {
    sqlite3_stmt* stmt = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(db_, sql.c_str(), -1, &stmt, nullptr), SQLITE_OK) << sql;
    double v = 0;
    if (sqlite3_step(stmt) == SQLITE_ROW) v = sqlite3_column_double(stmt, 0);
    sqlite3_finalize(stmt);
    return v;
  }
  // The handle stays owned by this object. A caller that prepares its own statement must finalize
  // it before the object goes, because sqlite3_close refuses to close a connection with open
  // statements.
  sqlite3* Db() const { return db_; }

 private:
  sqlite3* db_ = nullptr;
};

}  // namespace

// ---------------------------------------------------------------------------------------------
// Type codes

TEST(LiteTypeCodes, AreRegisteredWithTheirNamesInOrder) {
  // The result is dropped: the call is here for its effect, so that the SQLite codes are
  // registered before the registry is read below, even when this test runs alone.
  LiteConverterManager();
  struct TCase {
    Word Code;
    const char* Name;
    // Compared with LengthAllowed and ScaleAllowed. Only Numeric, Decimal and Number take both;
    // Char, VarChar, Binary, VarBinary and Vector take a length alone.
    bool Length, Scale;
  };
  // In registration order.
  const TCase cases[] = {
      {601, "Integer", false, false},
      {602, "Real", false, false},
      {603, "Text", false, false},
      {604, "BLOB", false, false},
      {605, "Unknown", false, false},
      {634, "AutoInc", false, false},
      {631, "Bit", false, false},
      {606, "TinyInt", false, false},
      {608, "SmallInt", false, false},
      {607, "Int2", false, false},
      {609, "Int", false, false},
      {610, "MediumInt", false, false},
      {611, "BigInt", false, false},
      {612, "Unsigned BigInt", false, false},
      {613, "Int8", false, false},
      {614, "Int64", false, false},
      {615, "Char", true, false},
      {616, "VarChar", true, false},
      {617, "CLOB", false, false},
      {618, "Float", false, false},
      {619, "Double", false, false},
      {620, "Numeric", true, true},
      {621, "Decimal", true, true},
      {622, "Number", true, true},
      {623, "Money", false, false},
      {624, "Bool", false, false},
      {625, "Binary", true, false},
      {626, "VarBinary", true, false},
      {627, "Date", false, false},
      {628, "Time", false, false},
      {629, "DateTime", false, false},
      {630, "Timestamp", false, false},
      {632, "Timestamp with time zone", false, false},
      {633, "GUID", false, false},
      {635, "Vector", true, false},
  };
  TDBTypeInfos& infos = DBTypeInfos();
  std::vector<Word> order;
  // The registry may hold types of other bases too, so only codes strictly between 600 and 700 are
  // collected, in the order the registry lists them. That order is not numeric: 634 and 631 follow
  // 605, and 608 comes before 607.
  for (int i = 0; i < infos.Count(); ++i)
    if (infos[i]->DBType > 600 && infos[i]->DBType < 700) order.push_back(infos[i]->DBType);
  // This must stop the test on a mismatch, since the loop below indexes order by the positions of
  // cases and would read past the end of a shorter list.
  ASSERT_EQ(order.size(), std::size(cases));
  for (size_t i = 0; i < std::size(cases); ++i) {
    const TCase& c = cases[i];
    EXPECT_EQ(order[i], c.Code);
    const TDBTypeInfo* info = infos.FindTypeInfo(c.Code);
    ASSERT_NE(info, nullptr) << c.Code;
    EXPECT_EQ(info->Name, c.Name);
    EXPECT_EQ(info->LengthAllowed, c.Length) << c.Code;
    EXPECT_EQ(info->ScaleAllowed, c.Scale) << c.Code;
    EXPECT_EQ(info->GetDBTypeBase(), 600);
  }
  // Registering again changes nothing.
  RegisterLiteDBTypes();
  // The registry is counted afresh, because the order list was taken before the second
  // registration. If that call appended its entries again, the count would be 70 and not 35.
  int count = 0;
  for (int i = 0; i < infos.Count(); ++i)
    if (infos[i]->DBType > 600 && infos[i]->DBType < 700) ++count;
  EXPECT_EQ(count, 35);
  EXPECT_EQ(LiteConverterManager().GetDBTypeBase(), 600);
}

// The registered names above and the declared names here are separate things. INT2 gives 608 and
// not 607, INT8 and INT64 give 612 and not 613 or 614, and TIMESTAMP WITH TIME ZONE gives 605
// although 632 is registered under that name; only TIMESTAMPTZ leads to 632.
TEST(LiteTypeCodes, DeclaredTypeNames) {
  struct TCase {
    const char* Name;
    Word Code;
    Word CodeAsLargeInt;  // with IntegerAsLargeInt
  };
  // Many rows are near misses that pin how loosely a name matches and which rule wins. POINT and
  // INTERVAL give 609 because they contain INT, and FLOATINT gives 609 although it starts with
  // FLOAT. CLOBBER is still a CLOB but NCLOB is not, while LONGTEXT and LONGBLOB do match. INTEGER
  // must stand alone to give 601: INTEGER PRIMARY falls back to 609.
  const TCase cases[] = {
      {"NULL", 605, 605},
      {"INT2", 608, 608},
      {"SMALLINT", 608, 608},
      {"SMALL INT", 608, 608},
      {"SMALLINTEGER", 608, 608},
      {"TINYINT", 606, 606},
      {"TINY INT", 606, 606},
      {"BIGINT", 611, 611},
      {"BIG INT", 611, 611},
      {"BIG INT UNSIGNED", 611, 611},
      {"UNSIGNED BIGINT", 612, 612},
      {"UNSIGNED BIG INT", 612, 612},
      {"INT8", 612, 612},
      {"INT64", 612, 612},
      {"INTEGER", 601, 611},
      {"INT", 609, 609},
      {"MEDIUMINT", 610, 610},
      {"MEDIUM INT", 610, 610},
      {"POINT", 609, 609},
      {"INTERVAL", 609, 609},
      {"UNSIGNED INTEGER", 609, 609},
      {"INTEGER PRIMARY", 609, 609},
      {"VARCHAR", 616, 616},
      {"NVARCHAR", 616, 616},
      {"CHARACTER VARYING", 615, 615},
      {"CHAR", 615, 615},
      {"NCHAR", 615, 615},
      {"CHARACTER", 615, 615},
      {"TEXT", 603, 603},
      {"LONGTEXT", 603, 603},
      {"CLOB", 617, 617},
      {"CLOBBER", 617, 617},
      {"NCLOB", 605, 605},
      {"BLOB", 604, 604},
      {"LONGBLOB", 604, 604},
      {"FLOAT", 618, 618},
      {"FLOAT8", 618, 618},
      {"FLOATINT", 609, 609},
      {"REAL", 602, 602},
      {"DOUBLE", 619, 619},
      {"DOUBLE PRECISION", 619, 619},
      {"NUMERIC", 620, 620},
      {"DECIMAL", 621, 621},
      {"NUMBER", 622, 622},
      {"MONEY", 623, 623},
      {"CURRENCY", 623, 623},
      {"BOOL", 624, 624},
      {"BOOLEAN", 624, 624},
      {"BINARY", 625, 625},
      {"VARBINARY", 626, 626},
      {"DATE", 627, 627},
      {"TIME", 628, 628},
      {"DATETIME", 629, 629},
      {"TIMESTAMP", 630, 630},
      {"TIMESTAMPTZ", 632, 632},
      {"TIMESTAMP WITH TIME ZONE", 605, 605},
      {"BIT", 631, 631},
      {"GUID", 633, 633},
      {"STRING", 605, 605},
      {"JSON", 605, 605},
      {"", 605, 605},
      // Upper case is the caller's business: a lower-case name matches nothing.
      {"integer", 605, 605},
      {"varchar", 605, 605},
  };
  for (const TCase& c : cases) {
    EXPECT_EQ(TLiteConverterManager::GetDBTypeByName(c.Name, false), c.Code) << c.Name;
    // The flag changes one row of the table, INTEGER, from 601 to 611. INT stays 609 either way.
    EXPECT_EQ(TLiteConverterManager::GetDBTypeByName(c.Name, true), c.CodeAsLargeInt) << c.Name;
  }
  // The codes the name rules never give.
  for (Word never : {607, 613, 614, 634, 635})
    for (const TCase& c : cases) EXPECT_NE(c.Code, never);
}

TEST(LiteTypeCodes, StorageClassesOfTheEngine) {
  // The storage classes the engine itself reports for one value of each kind.
  TEngine engine;
  sqlite3_stmt* stmt = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(engine.Db(), "SELECT 1, 1.5, 'a', x'00', NULL", -1, &stmt, nullptr),
            SQLITE_OK);
  ASSERT_EQ(sqlite3_step(stmt), SQLITE_ROW);
  // One pair for each selected column, without and with large integers. A floating value gives 618
  // here, whereas the declared name REAL gives 602 in the test above.
  const Word expected[][2] = {{601, 611}, {618, 618}, {603, 603}, {604, 604}, {605, 605}};
  for (int i = 0; i < 5; ++i) {
    const int type = sqlite3_column_type(stmt, i);
    EXPECT_EQ(TLiteConverterManager::GetDBType(type, false), expected[i][0]) << i;
    EXPECT_EQ(TLiteConverterManager::GetDBType(type, true), expected[i][1]) << i;
  }
  sqlite3_finalize(stmt);

  // SQLite numbers its storage classes 1 to 5, so 0 and 6 are the nearest values outside and -1
  // covers the negative side.
  for (Int32 bad : {0, 6, -1}) {
    EXPECT_EQ(
        MessageOf([&] { TLiteConverterManager::GetDBType(bad, false); }),
        "Internal error in TLiteConverterManager.GetDBType.\r\nInvalid SQLType: " + IntToStr(bad));
  }
}

// ---------------------------------------------------------------------------------------------
// Fetch conversions

TEST(LiteConverterManager, RegistersTheSQLiteConversions) {
  // A plain manager serves as the baseline. Subtracting its counts leaves what the SQLite manager
  // adds, so the numbers below do not depend on how many converters the common base brings. A
  // conversion added to or removed from the SQLite manager must be followed by a change here.
  TConverterManager base;
  const TLiteConverterManager& lite = LiteConverterManager();
  EXPECT_EQ(lite.FetchConverters().Count() - base.FetchConverters().Count(), 362);
  EXPECT_EQ(lite.OnDemandConverters().Count() - base.OnDemandConverters().Count(), 3);
  TLiteMapRules rules;
  // The addresses are compared: new rules must refer to the one shared manager and not to a copy
  // of it.
  EXPECT_EQ(rules.GetConverterManager(), &LiteConverterManager());
}

TEST(LiteConverterManager, FetchConversions) {
  // A marker for the table only. It must differ from every real data type code, or a row that
  // expects a converter would be taken for one that expects none.
  constexpr Word none = 0xFFFF;
  struct TCase {
    Word DBType;
    // For Numeric, Decimal and Number the length is the precision in digits. -1 stands for a
    // length or scale that is not known.
    Int32 Length, Scale;
    Word DataType;
    Word HeldAs;  // none: no fetch conversion
  };
  // Four digits reach 9999 and fit 16 bits, five do not; nine digits reach 999999999 and fit 32
  // bits, ten do not. The requested type counts as well: with precision 4, dtUInt16 is held as
  // dtInt16 but dtInt32 as dtInt32. Scale separates the families: at precision 10, dtFloat has a
  // conversion with scale 2 and none with scale 0, where the integers have theirs. For Char, 65535
  // is the last length held as a string.
  const TCase cases[] = {
      // Precision decides how integers of Numeric, Decimal and Number are held.
      {620, 3, 0, dtInt8, dtInt16},
      {620, 3, 0, dtUInt8, none},
      {620, 4, 0, dtUInt16, dtInt16},
      {620, 4, 0, dtInt32, dtInt32},
      {621, 5, 0, dtInt8, dtInt32},
      {621, 9, 0, dtInt16, dtInt32},
      {622, 10, 0, dtInt8, dtInt64},
      {622, 38, 0, dtUInt32, dtInt64},
      {620, 10, 2, dtFloat, dtFloat},
      {620, 10, 2, dtFMTBCD, dtFMTBCD},
      {620, 10, 2, dtInt32, none},
      {620, 10, 0, dtFloat, none},
      {620, -1, -1, dtMemo, dtMemo},
      {621, 12, 4, dtBlob, dtBlob},
      // Char and VarChar: long declarations are held as memos; an unknown length is short.
      {615, 70000, -1, dtString, dtMemo},
      {615, 65536, -1, dtString, dtMemo},
      {615, 65535, -1, dtString, dtString},
      {615, 10, -1, dtString, dtString},
      {615, -1, -1, dtString, dtString},
      {615, -1, -1, dtFixedChar, dtString},
      {615, 70000, -1, dtFixedChar, dtMemo},
      {615, -1, -1, dtWideString, dtWideString},
      {615, 70000, -1, dtFixedWideChar, dtWideMemo},
      {615, -1, -1, dtFixedWideChar, dtWideString},
      {616, -1, -1, dtString, dtString},
      {616, 100000, -1, dtWideString, dtWideMemo},
      {616, 10, -1, dtFixedChar, none},
      // Text, BLOB and CLOB.
      {603, -1, -1, dtString, dtMemo},
      {603, -1, -1, dtBool, dtMemo},
      {603, -1, -1, dtDateTime, dtDateTime},
      {603, -1, -1, dtUInt64, none},
      {604, -1, -1, dtWideString, dtWideMemo},
      {604, -1, -1, dtInt32, none},
      {617, -1, -1, dtMemo, dtMemo},
      // Integer families.
      {601, -1, -1, dtUInt8, dtInt32},
      {634, -1, -1, dtInt16, dtInt32},
      {601, -1, -1, dtUInt64, dtInt64},
      {601, -1, -1, dtCurrency, dtFloat},
      {601, -1, -1, dtBlob, dtBlob},
      {601, -1, -1, dtFloat, none},
      {606, -1, -1, dtUInt8, dtInt8},
      {606, -1, -1, dtUInt16, dtInt16},
      {608, -1, -1, dtInt8, dtInt16},
      {607, -1, -1, dtUInt8, dtInt16},
      {609, -1, -1, dtUInt32, dtInt32},
      {610, -1, -1, dtInt8, dtInt32},
      {611, -1, -1, dtInt8, dtInt64},
      {612, -1, -1, dtUInt32, dtInt64},
      {614, -1, -1, dtCurrency, dtFloat},
      // Binary, dates and the rest.
      {625, -1, -1, dtWideString, dtWideString},
      {626, -1, -1, dtBytes, none},
      {627, -1, -1, dtDateTime, dtDateTime},
      {628, -1, -1, dtDate, none},
      {629, -1, -1, dtTime, dtTime},
      {629, -1, -1, dtDateTime, none},
      {630, -1, -1, dtExtended, dtExtended},
      {632, -1, -1, dtFloat, dtFloat},
      {633, -1, -1, dtString, dtGuid},
      {633, -1, -1, dtBlob, dtGuid},
      {605, -1, -1, dtBool, dtUInt16},
      {605, -1, -1, dtString, dtMemo},
      {605, -1, -1, dtInt8, dtInt32},
      {605, -1, -1, dtExtended, dtExtended},
      {605, -1, -1, dtUInt8, none},
      {602, -1, -1, dtFloat, none},
      {618, -1, -1, dtString, none},
      {624, -1, -1, dtBool, none},
      {635, -1, -1, dtSingleVector, none},
      // Vectors from untyped, text and BLOB columns.
      {605, -1, -1, dtSingleVector, dtSingleVector},
      {603, -1, -1, dtHalfVector, dtHalfVector},
      {604, -1, -1, dtBitVector, dtBitVector},
      {604, -1, -1, dtByteVector, dtByteVector},
      {603, -1, -1, dtShortIntVector, dtShortIntVector},
      {604, -1, -1, dtDoubleVector, none},
  };
  const TLiteConverterManager& m = LiteConverterManager();
  for (const TCase& c : cases) {
    const TFetchConverter* f = m.FindFetchConverter(c.DBType, c.Length, c.Scale, c.DataType);
    if (c.HeldAs == none) {
      EXPECT_EQ(f, nullptr) << c.DBType << " " << c.Length << " " << c.Scale << " " << c.DataType;
      // Nothing more can be checked on such a row, because the pointer is expected to be null.
      continue;
    }
    ASSERT_NE(f, nullptr) << c.DBType << " " << c.Length << " " << c.Scale << " " << c.DataType;
    EXPECT_EQ(f->MapDataType, c.HeldAs)
        << c.DBType << " " << c.Length << " " << c.Scale << " " << c.DataType;
    // Both functions are empty in these entries: what a match supplies is the type the value is
    // held as, not code to run on it.
    EXPECT_FALSE(f->Converter);
    EXPECT_FALSE(f->ReverseConverter);
  }
}

TEST(LiteConverterManager, RulesCheckLengthsAndScalesByTheRegistry) {
  TLiteMapRules rules;
  // Accepted because Char is registered as taking a length; the -1 pair leaves the scale open.
  EXPECT_NE(rules.AddDBTypeRule("", liteChar, 1, 100, -1, -1, dtString, -1, -1, false, ""),
            nullptr);
  EXPECT_NE(rules.AddDBTypeRule("", liteNumeric, 1, 9, 0, 0, dtInt32, -1, -1, false, ""), nullptr);
  // Integer is registered without a length, so the range 1 to 9 alone makes the rule invalid.
  EXPECT_THROW(rules.AddDBTypeRule("", liteInteger, 1, 9, -1, -1, dtInt32, -1, -1, false, ""),
               EInvalidDBTypeMapping);
  // VarChar takes a length but no scale, so here the range 1 to 9 is in order and the scale range
  // 0 to 2 is what raises.
  EXPECT_THROW(rules.AddDBTypeRule("", liteVarChar, 1, 9, 0, 2, dtString, -1, -1, false, ""),
               EInvalidDBTypeMapping);
}

// ---------------------------------------------------------------------------------------------
// Date converters

TEST(LiteDataConverters, UnixSecondsBothWays) {
  // Python: datetime(1970, 1, 1) + timedelta(seconds=s).
  const std::pair<Int64, const char*> cases[] = {
      {0, "1970-01-01 00:00:00.000"},
      {1700000000, "2023-11-14 22:13:20.000"},
      {-1, "1969-12-31 23:59:59.000"},
      {2147483647, "2038-01-19 03:14:07.000"},
      {-2147483648LL, "1901-12-13 20:45:52.000"},
      {4102444800LL, "2100-01-01 00:00:00.000"},
      {-2208988800LL, "1900-01-01 00:00:00.000"},
      {-2209226400LL, "1899-12-29 06:00:00.000"},
      {-62135596800LL, "0001-01-01 00:00:00.000"},
      {253402300799LL, "9999-12-31 23:59:59.000"},
  };
  // The row -2209226400 lies 18 hours before 1899-12-30, day zero of TDateTime. Before that day
  // the fraction still counts forward, so 1899-12-29 06:00 is -1.25; code that treats it as a
  // plain negative number would land on 1899-12-28 18:00.
  for (const auto& [seconds, text] : cases) {
    double stored = 0;
    // For 1700000000 the seconds split into 19675 days and 80000 seconds. The stored value is day
    // 719163 + 19675 = 738838 with 80000000 ms, and 80000 seconds are 22:13:20.
    EXPECT_EQ(Convert(dtInt64, dtDateTime, false, seconds, stored), csSuccess);
    EXPECT_EQ(StoredText(stored), text) << seconds;
    Int64 back = 0;
    EXPECT_EQ(Convert(dtInt64, dtDateTime, true, stored, back), csSuccess);
    EXPECT_EQ(back, seconds);

    // Both limits are included, so 2147483647 and -2147483648 also go through the 32-bit
    // converter. Later and earlier moments are left to the range test below.
    if (seconds < INT32_MIN || seconds > INT32_MAX) continue;
    const Int32 s32 = static_cast<Int32>(seconds);
    EXPECT_EQ(Convert(dtInt32, dtDateTime, false, s32, stored), csSuccess);
    EXPECT_EQ(StoredText(stored), text) << seconds;
    Int32 back32 = 0;
    EXPECT_EQ(Convert(dtInt32, dtDateTime, true, stored, back32), csSuccess);
    EXPECT_EQ(back32, s32);
  }
}

TEST(LiteDataConverters, MillisecondsAreDroppedTowardTheEarlierSecond) {
  const std::pair<const char*, Int64> cases[] = {
      {"1970-01-01 00:00:00.999", 0},
      {"1970-01-01 00:00:01.001", 1},
      {"1969-12-31 23:59:59.500", -1},
      {"2023-11-14 22:13:20.750", 1700000000},
  };
  for (const auto& [text, seconds] : cases) {
    Int64 back = 0;
    EXPECT_EQ(Convert(dtInt64, dtDateTime, true, Stored(text), back), csSuccess);
    EXPECT_EQ(back, seconds) << text;
    Int32 back32 = 0;
    EXPECT_EQ(Convert(dtInt32, dtDateTime, true, Stored(text), back32), csSuccess);
    EXPECT_EQ(back32, seconds) << text;
  }
}

// 2100-01-01 is 4102444800 seconds, which would wrap to -192522496 in 32 bits, and 1900-01-01 is
// -2208988800, which would wrap to 2085978496. Either would look like a valid moment on the wrong
// side of the epoch.
TEST(LiteDataConverters, SecondsBeyondThirtyTwoBitsAreNotWrapped) {
  for (const auto& [text, limit] :
       {std::pair<const char*, Int32>{"2100-01-01 00:00:00", INT32_MAX},
        std::pair<const char*, Int32>{"1900-01-01 00:00:00", INT32_MIN}}) {
    // An arbitrary start value that is neither limit, so that any write by the first call shows.
    // That call has to come before the one with IgnoreErrors, which does overwrite it.
    Int32 back = 12345;
    EXPECT_EQ(Convert(dtInt32, dtDateTime, true, Stored(text), back), csValueOutOfRange);
    EXPECT_EQ(back, 12345) << "nothing is written without IgnoreErrors";
    // With IgnoreErrors the status still reports the range error, but the nearest 32-bit limit is
    // written.
    EXPECT_EQ(Convert(dtInt32, dtDateTime, true, Stored(text), back, true), csValueOutOfRange);
    EXPECT_EQ(back, limit);
  }
}

TEST(LiteDataConverters, JulianDaysAgreeWithTheEngine) {
  TEngine engine;
  const char* moments[] = {"1970-01-01 00:00:00.000", "2023-02-24 12:00:00.000",
                           "0001-01-01 00:00:00.000", "9999-12-31 23:59:59.000",
                           "1899-12-29 06:00:00.000", "2000-02-29 13:14:15.250",
                           "1899-12-30 00:00:00.000", "1582-10-15 01:02:03.004"};
  for (const char* moment : moments) {
    // Julian days turn at noon, so midnight falls on a half: 1970-01-01 00:00 is 2440587.5 and
    // 2023-02-24 12:00 is exactly 2460000.
    const double julian = engine.Double(std::string("SELECT julianday('") + moment + "')");
    double stored = 0;
    EXPECT_EQ(Convert(dtFloat, dtDateTime, false, julian, stored), csSuccess);
    // Near 2.4 million, neighbouring doubles are about 0.04 ms apart, so the fraction of a day
    // rarely hits a whole millisecond. The converter has to settle on the nearest one for a text
    // such as 13:14:15.250 to come back unchanged.
    EXPECT_EQ(StoredText(stored), moment);
    double back = 0;
    // The way back starts from the parsed text and not from the forward result, so an error in one
    // direction cannot cancel one in the other.
    EXPECT_EQ(Convert(dtFloat, dtDateTime, true, Stored(moment), back), csSuccess);
    // The tolerance of 1e-8 day is 0.864 ms, so a result that is off by a whole millisecond still
    // fails.
    EXPECT_NEAR(back, julian, 1e-8) << moment;
    // And the engine's Unix seconds.
    const double unix = engine.Double(std::string("SELECT unixepoch('") + moment + "')");
    Int64 seconds = 0;
    EXPECT_EQ(Convert(dtInt64, dtDateTime, true, Stored(moment), seconds), csSuccess);
    EXPECT_EQ(static_cast<double>(seconds), unix) << moment;
  }
}

TEST(LiteDataConverters, ValuesThatAreNoMomentRaise) {
  double stored = 0;
  // Year 1 begins at 1721425.5 and year 10000 at 5373484.5, so the second and third values lie
  // just outside, by 1.5 days and by half a day. NaN needs its own case: it compares false with
  // both limits, and a check that only asks for too small or too large would let it pass.
  for (double julian : {0.0, 1721424.0, 5373485.0, std::nan("")}) {
    EXPECT_NE(MessageOf<EConvertError>([&] {
                Convert(dtFloat, dtDateTime, false, julian, stored);
              }).find("Julian cannot be represented as a DateTime"),
              std::string::npos)
        << julian;
  }
  // A stored value before day 1 is no time stamp.
  for (double bad : {0.0, 1000.0, -5.0}) {
    // The first stored value with a valid day is 86400000, day 1 at midnight. 0 and 1000 both fall
    // on day 0, and -5 is negative.
    Int64 seconds = 0;
    EXPECT_THROW(Convert(dtInt64, dtDateTime, true, bad, seconds), EConvertError) << bad;
    double julian = 0;
    EXPECT_THROW(Convert(dtFloat, dtDateTime, true, bad, julian), EConvertError) << bad;
  }
  Int32 seconds = 0;
  // The message shows the two halves of the stored value as day, dot, milliseconds: 1000 divided
  // by 86400000 gives day 0 with 1000 left over. The 32-bit converter must raise here as the
  // 64-bit one does, and not answer with a status.
  EXPECT_EQ(MessageOf<EConvertError>([&] { Convert(dtInt32, dtDateTime, true, 1000.0, seconds); }),
            "'0.1000' is not a valid timestamp");
}
