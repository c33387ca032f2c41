// SQLite column types: the code of a result column from its declaration, origin and storage
// class (read from real statements), the field's data type, length and scale, integers that
// never wrap, the value conversions of TSQLiteTypes and the vector class.

#include <gtest/gtest.h>

#include <string>

#include "LiteTestDb.h"
#include "TestUtil.h"
#include "memdata/MemData_Blob.h"
#include "memdata/MemData_Data.h"
#include "memdata/MemData_Shared.h"
#include "rtl/DateUtils.h"
#include "sqlite/LiteClasses.h"
#include "sqlite/LiteDataTypeMap.h"

namespace {

using litetest::TRawDb;

// The record set as the Python cursor sets it up: long strings kept, long values outside the
// record.
TLiteColumnTypes CursorTypes() {
  TLiteColumnTypes types;
  types.LongStrings = true;
  types.FlatBuffers = false;
  return types;
}

// One row of the mapping table: what goes into MapFieldType, then the field it must return. A
// Length or Scale of -1 means the declaration gave none.
struct TMapCase {
  const char* Name;
  Word DBType;
  Int32 Length;
  Int32 Scale;
  // Runs on top of CursorTypes, so a row states only the settings in which it differs from the
  // cursor.
  std::function<void(TLiteColumnTypes&)> Options;  // nil: the cursor's settings
  Word DataType;
  Word SubDataType;
  // A Word, so a declared length may not fit: VARCHAR(100000) is expected as 65535, not as the
  // remainder that a plain cast would leave.
  Word FieldLength;
  // Scale is limited together with precision for the decimal types: DECIMAL(20,6) as dtBCD becomes
  // 18 and 4, NUMERIC(40,35) as dtFMTBCD becomes 32 and 32. Times and date-times without a
  // declared scale get 6, but the type with a time zone gets 0.
  Word FieldScale;
  bool Fixed;
};

class LiteMapFieldTypeTest : public ::testing::TestWithParam<TMapCase> {};

TEST_P(LiteMapFieldTypeTest, Field) {
  const TMapCase& c = GetParam();
  TLiteColumnTypes types = CursorTypes();
  if (c.Options) c.Options(types);
  // The field name "f" is not arbitrary: the conversion rule in the last row of the table matches
  // on it.
  const TLiteColumnTypes::TFieldType f = types.MapFieldType("f", c.DBType, c.Length, c.Scale);
  EXPECT_EQ(f.DataType, c.DataType);
  EXPECT_EQ(f.SubDataType, c.SubDataType);
  EXPECT_EQ(f.Length, c.FieldLength);
  EXPECT_EQ(f.Scale, c.FieldScale);
  EXPECT_EQ(f.Fixed, c.Fixed);
}

// With CharLength 1 a declared length stays as it is, so VARCHAR(10) has length 10. The other
// string rows count four bytes for each character and expect 40.
auto Unicode = [](TLiteColumnTypes& t) {
  t.UseUnicode = true;
  t.CharLength = 1;
};

// How a string is stored depends on its length and the options. VARCHAR(5) takes 20 bytes and is a
// dtString, VARCHAR(10) takes 40 and becomes dtExtString because FlatBuffers is off; Char20Flat
// shows that 80 bytes stay dtString when it is on. VARCHAR(9000), or 300 without LongStrings,
// turns into dtMemo, and the length is then the declared one, not multiplied by four. Without a
// declared length the result is also a memo, unless UnknownLengthAsString asks for a string of
// 8192. Binary lengths are not multiplied at all.
INSTANTIATE_TEST_SUITE_P(
    Columns, LiteMapFieldTypeTest,
    ::testing::Values(
        TMapCase{"Integer", liteInteger, -1, -1, nullptr, dtInt64, 0, 0, 0, false},
        TMapCase{"TinyInt", liteTinyInt, -1, -1, nullptr, dtInt64, 0, 0, 0, false},
        TMapCase{"SmallInt", liteSmallInt, -1, -1, nullptr, dtInt64, 0, 0, 0, false},
        TMapCase{"Int", liteInt, -1, -1, nullptr, dtInt64, 0, 0, 0, false},
        TMapCase{"MediumInt", liteMediumInt, -1, -1, nullptr, dtInt64, 0, 0, 0, false},
        TMapCase{"BigInt", liteBigInt, -1, -1, nullptr, dtInt64, 0, 0, 0, false},
        TMapCase{"UnsignedBigInt", liteUnsignedBigInt, -1, -1, nullptr, dtInt64, 0, 0, 0, false},
        TMapCase{"AutoInc", liteAutoInc, -1, -1, nullptr, dtAutoInc, 0, 0, 0, false},
        TMapCase{"VarChar5", liteVarChar, 5, -1, nullptr, dtString, dtString, 20, 0, false},
        TMapCase{"VarChar10", liteVarChar, 10, -1, nullptr, dtExtString, dtString, 40, 0, false},
        TMapCase{"VarChar300", liteVarChar, 300, -1, nullptr, dtExtString, dtString, 1200, 0,
                 false},
        TMapCase{"VarChar300ShortStrings", liteVarChar, 300, -1,
                 [](TLiteColumnTypes& t) { t.LongStrings = false; }, dtMemo, dtString, 300, 0,
                 false},
        TMapCase{"VarChar9000", liteVarChar, 9000, -1, nullptr, dtMemo, dtString, 9000, 0, false},
        TMapCase{"VarCharTooLongForTheField", liteVarChar, 100000, -1, nullptr, dtMemo, dtString,
                 65535, 0, false},
        TMapCase{"VarCharNoLength", liteVarChar, -1, -1, nullptr, dtMemo, dtString, 0, 0, false},
        TMapCase{"VarCharNoLengthAsString", liteVarChar, -1, -1,
                 [](TLiteColumnTypes& t) { t.UnknownLengthAsString = true; }, dtExtString,
                 dtString, 8192, 0, false},
        TMapCase{"VarChar10Unicode", liteVarChar, 10, -1, Unicode, dtWideString, dtString, 10, 0,
                 false},
        TMapCase{"TextUnicode", liteText, -1, -1, Unicode, dtWideMemo, 0, 0, 0, false},
        TMapCase{"Text", liteText, -1, -1, nullptr, dtMemo, 0, 0, 0, false},
        TMapCase{"Clob", liteClob, -1, -1, nullptr, dtMemo, 0, 0, 0, false},
        TMapCase{"Char3", liteChar, 3, -1, nullptr, dtString, dtFixedChar, 12, 0, true},
        TMapCase{"Char20Flat", liteChar, 20, -1, [](TLiteColumnTypes& t) { t.FlatBuffers = true; },
                 dtString, dtFixedChar, 80, 0, true},
        TMapCase{"VarBinary16", liteVarBinary, 16, -1, nullptr, dtVarBytes, 0, 16, 0, false},
        TMapCase{"VarBinary40", liteVarBinary, 40, -1, nullptr, dtExtVarBytes, 0, 40, 0, false},
        TMapCase{"VarBinaryNoLength", liteVarBinary, -1, -1, nullptr, dtBlob, 0, 0, 0, false},
        TMapCase{"Blob", liteBlob, -1, -1, nullptr, dtBlob, 0, 0, 0, false},
        TMapCase{"NumericFloat", liteNumeric, 10, 2, nullptr, dtFloat, 0, 10, 2, false},
        TMapCase{"NumericFMTBCD", liteNumeric, 40, 35,
                 [](TLiteColumnTypes& t) { t.EnableFMTBCD = true; }, dtFMTBCD, 0, 32, 32, false},
        TMapCase{"DecimalBCD", liteDecimal, 20, 6,
                 [](TLiteColumnTypes& t) { t.EnableBCD = true; }, dtBCD, 0, 18, 4, false},
        TMapCase{"NumberBCDNoLength", liteNumber, -1, -1,
                 [](TLiteColumnTypes& t) { t.EnableBCD = true; }, dtBCD, 0, 18, 0, false},
        TMapCase{"Real", liteReal, -1, -1, nullptr, dtFloat, dtFloat, 0, 0, false},
        TMapCase{"RealAsSingle", liteReal, -1, -1,
                 [](TLiteColumnTypes& t) { t.RealAsDouble = false; }, dtSingle, dtSingle, 0, 0,
                 false},
        TMapCase{"Double", liteDouble, -1, -1, nullptr, dtFloat, dtFloat, 0, 0, false},
        TMapCase{"Money", liteMoney, -1, -1, nullptr, dtCurrency, 0, 0, 0, false},
        TMapCase{"Bool", liteBool, -1, -1, nullptr, dtBool, 0, 0, 0, false},
        TMapCase{"Bit", liteBit, -1, -1, nullptr, dtBool, 0, 0, 0, false},
        TMapCase{"Date", liteDate, -1, -1, nullptr, dtDate, 0, 0, 0, false},
        TMapCase{"Time", liteTime, -1, -1, nullptr, dtTimeStampTime, 0, 0, 6, false},
        TMapCase{"DateTime", liteDateTime, -1, -1, nullptr, dtSQLTimeStamp, dtDateTime, 0, 6,
                 false},
        TMapCase{"TimestampScale3", liteTimestamp, -1, 3, nullptr, dtSQLTimeStamp, dtDateTime, 0,
                 3, false},
        TMapCase{"TimestampTZ", liteTimestampTZ, -1, -1, nullptr, dtSQLTimeStampOffset, 0, 0, 0,
                 false},
        TMapCase{"Guid", liteGuid, -1, -1, nullptr, dtGuid, 0, 38, 0, false},
        TMapCase{"Unknown", liteUnknown, -1, -1, nullptr, dtMemo, 0, 0, 0, false},
        TMapCase{"UnknownAsString", liteUnknown, -1, -1,
                 [](TLiteColumnTypes& t) { t.UnknownLengthAsString = true; }, dtExtString, 0,
                 8192, 0, false},
        TMapCase{"Int8HasNoType", liteInt8, -1, -1, nullptr, dtMemo, 0, 0, 0, false},
        TMapCase{"ConvertedByARule", liteVarChar, 10, -1,
                 [](TLiteColumnTypes& t) {
                   // The rule's answer replaces the data type only: the subtype remains dtString
                   // and the length is the declared 10, not the 40 bytes the same column has
                   // without a rule.
                   t.FetchConversion = [](std::string_view name, Word code, Int32, Int32) {
                     return name == "f" && code == liteVarChar ? dtInt32 : Word(0);
                   };
                 },
                 dtInt32, dtString, 10, 0, false}),
    [](const auto& info) { return std::string(info.param.Name); });

// Integers of every declared width hold values beyond it in SQLite; their fields are 64 bits.
TEST(LiteColumnTypes, IntegersNeverWrap) {
  // Declared ahead of raw and therefore destroyed after it, so the database object is gone before
  // the folder that holds its file.
  TTempFolder folder;
  TRawDb raw(folder.Path("ints.db"));
  // SQLite does not enforce the width a declaration suggests, so it stores 70000 in a SMALLINT and
  // 300 in a TINYINT. A field sized by the declared name would wrap these values; 70000 in 16 bits
  // would read as 4464.
  raw.Exec(
      "CREATE TABLE t(a INTEGER, b SMALLINT, c TINYINT, d MEDIUMINT, e INT, f BIGINT, g INT2,"
      " h INTEGER PRIMARY KEY AUTOINCREMENT);"
      "INSERT INTO t VALUES (3000000000, 70000, 300, -3000000000, 9223372036854775807, "
      "-9223372036854775808, 40000, 5000000000)");
  sqlite3_stmt* stmt = raw.Prepare("SELECT * FROM t");
  // The statement must stand on a row before the loop, because sqlite3_column_type describes the
  // current value and is undefined without one.
  ASSERT_EQ(sqlite3_step(stmt), SQLITE_ROW);
  const Int64 expected[] = {3000000000LL, 70000,     300,   -3000000000LL,
                            INT64_MAX,    INT64_MIN, 40000, 5000000000LL};
  TLiteColumnTypes types = CursorTypes();
  // Turns column h into dtAutoInc, which is why the check below accepts two data types. Both have
  // to be 8 bytes wide.
  types.IntegerKeyAsAutoInc = true;
  for (int i = 0; i < sqlite3_column_count(stmt); ++i) {
    // The table and origin names are null for expressions. SELECT * over a table yields plain
    // columns only, so they go to the metadata call without a test.
    const char* table = sqlite3_column_table_name(stmt, i);
    const char* origin = sqlite3_column_origin_name(stmt, i);
    const char* declared = nullptr;
    int notNull = 0, primaryKey = 0, autoInc = 0;
    ASSERT_EQ(sqlite3_table_column_metadata(raw.Handle(), "main", table, origin, &declared, nullptr,
                                            &notNull, &primaryKey, &autoInc),
              SQLITE_OK);
    Int32 length, scale;
    // The two true arguments say that the declaration came from the table's metadata and that the
    // column has an origin. CodesOfResultColumns passes the same two as variables.
    const Word code = types.GetColumnDBType(declared, true, true, sqlite3_column_type(stmt, i),
                                            autoInc != 0, length, scale);
    const TLiteColumnTypes::TFieldType f = types.MapFieldType(origin, code, length, scale);
    EXPECT_TRUE(f.DataType == dtInt64 || f.DataType == dtAutoInc) << origin;
    EXPECT_EQ(TMemData::StaticClass()->GetFieldDataSize(f.DataType, f.Length), 8) << origin;
    EXPECT_EQ(sqlite3_column_int64(stmt, i), expected[i]) << origin;
  }
  sqlite3_finalize(stmt);
}

TEST(LiteColumnTypes, CodesOfResultColumns) {
  TTempFolder folder;
  TRawDb raw(folder.Path("cols.db"));
  // The declarations vary in spelling on purpose of the lookup: lower case, blanks around the
  // length, a quoted type name and, for n, no type at all. The lookup has to give the same codes
  // as for the plain spellings.
  raw.Exec(
      "CREATE TABLE c(id INTEGER PRIMARY KEY AUTOINCREMENT, i INTEGER, s smallint, "
      "v VARCHAR ( 10 ), d DECIMAL(10, 2), n, q \"DATETIME\");"
      "INSERT INTO c VALUES (1, 2, 3, 'x', 1.5, 'y', '2024-01-01')");
  struct TExpected {
    // Indexed by the options loop below, so the order of the three codes must match the order in
    // which that loop switches the settings on.
    Word Codes[3];  // plain, with IntegerAsLargeInt, with IntegerKeyAsAutoInc
    Int32 Length;
    Int32 Scale;
  };
  // Seven table columns, then five expressions. IntegerAsLargeInt affects INTEGER and computed
  // integers but not smallint; IntegerKeyAsAutoInc affects only the AUTOINCREMENT key. Column n
  // holds the text 'y' yet is liteUnknown, while the expression 'e' is liteText: the storage class
  // decides for an expression, not for a table column without a declared type. A NULL expression
  // has no usable class and is liteUnknown too.
  const TExpected expected[] = {
      {{liteInteger, liteBigInt, liteAutoInc}, -1, -1},
      {{liteInteger, liteBigInt, liteInteger}, -1, -1},
      {{liteSmallInt, liteSmallInt, liteSmallInt}, -1, -1},
      {{liteVarChar, liteVarChar, liteVarChar}, 10, -1},
      {{liteDecimal, liteDecimal, liteDecimal}, 10, 2},
      {{liteUnknown, liteUnknown, liteUnknown}, -1, -1},
      {{liteDateTime, liteDateTime, liteDateTime}, -1, -1},
      {{liteInteger, liteBigInt, liteInteger}, -1, -1},
      {{liteFloat, liteFloat, liteFloat}, -1, -1},
      {{liteText, liteText, liteText}, -1, -1},
      {{liteBlob, liteBlob, liteBlob}, -1, -1},
      {{liteUnknown, liteUnknown, liteUnknown}, -1, -1},
  };
  sqlite3_stmt* stmt = raw.Prepare("SELECT *, 1 + 1, 2.5, 'e', x'00', NULL FROM c");
  ASSERT_EQ(sqlite3_step(stmt), SQLITE_ROW);
  // Guards the fixed bound of 12 used for both the result columns and the expected array.
  ASSERT_EQ(sqlite3_column_count(stmt), 12);
  for (int options = 0; options < 3; ++options) {
    TLiteColumnTypes types;
    // Round 0 leaves both settings off, round 1 sets this one and round 2 the next, so their
    // effects are never mixed.
    types.IntegerAsLargeInt = options == 1;
    types.IntegerKeyAsAutoInc = options == 2;
    for (int i = 0; i < 12; ++i) {
      const char* origin = sqlite3_column_origin_name(stmt, i);
      const char* declared = nullptr;
      int autoInc = 0;
      bool fromMetadata = false;
      // An origin name marks a real table column, whose declaration and autoincrement flag come
      // from the metadata. An expression has neither, and sqlite3_column_decltype returns null for
      // it, which is passed on as an empty declaration.
      if (origin) {
        ASSERT_EQ(sqlite3_table_column_metadata(raw.Handle(), "main", "c", origin, &declared,
                                                nullptr, nullptr, nullptr, &autoInc),
                  SQLITE_OK);
        fromMetadata = true;
      } else {
        declared = sqlite3_column_decltype(stmt, i);
      }
      Int32 length, scale;
      const Word code =
          types.GetColumnDBType(declared ? declared : "", fromMetadata, origin != nullptr,
                                sqlite3_column_type(stmt, i), autoInc != 0, length, scale);
      EXPECT_EQ(code, expected[i].Codes[options]) << i << " " << (declared ? declared : "");
      EXPECT_EQ(length, expected[i].Length) << i;
      EXPECT_EQ(scale, expected[i].Scale) << i;
    }
  }
  sqlite3_finalize(stmt);
}

// The default code, liteUnknown, is the one the mapping table turns into a dtMemo field, so a
// column whose type cannot be determined is still readable as text.
TEST(LiteColumnTypes, SmallQueries) {
  const TLiteColumnTypes types;
  EXPECT_EQ(types.GetDefaultDBType(), liteUnknown);
  EXPECT_TRUE(types.IsFixedCharType(liteChar));
  EXPECT_FALSE(types.IsFixedCharType(liteVarChar));
  EXPECT_EQ(types.GetDBTypeByName("INT2"), liteSmallInt);
  EXPECT_THROW(types.GetDBType(6), Exception);
  EXPECT_EQ(MessageOf([] { TLiteColumnTypes::RaiseUnknownDataType("col", 77); }),
            "The col field has unknown data type 77");
}

// ----- TSQLiteTypes

TEST(SQLiteTypes, VariantKindsAndStorageClasses) {
  // 0 means that the kind has no data type of its own here, as for strings, shared objects, null
  // and varUInt64. varSingle is widened to dtFloat, and varByte shares dtInt8 with varShortInt.
  const std::pair<TVarType, Word> kinds[] = {{varSmallint, dtInt16},
                                             {varInteger, dtInt32},
                                             {varSingle, dtFloat},
                                             {varDouble, dtFloat},
                                             {varCurrency, dtCurrency},
                                             {varDate, dtDateTime},
                                             {varBoolean, dtBool},
                                             {varShortInt, dtInt8},
                                             {varByte, dtInt8},
                                             {varWord, dtUInt16},
                                             {varLongWord, dtUInt32},
                                             {varInt64, dtInt64},
                                             {0x101, dtBytes},
                                             {varArray | varByte, dtVarBytes},
                                             {varByRef, dtVarBytes},
                                             {varString, 0},
                                             {varOleStr, 0},
                                             {varUInt64, 0},
                                             {varSharedObject, 0},
                                             {varNull, 0}};
  for (const auto& [kind, dataType] : kinds)
    EXPECT_EQ(TSQLiteTypes::VarTypeToDataType(kind), dataType) << kind;

  // Dates are bound as text, the same storage class as strings, so the separate flag is what tells
  // them apart. dtUInt64 is text as well: SQLite's integers are signed 64-bit and could not hold
  // its upper half.
  struct TCase {
    Word DataType;
    Int32 StorageClass;
    bool IsDate;
  };
  for (const TCase& c :
       {TCase{dtInt8, SQLITE_INTEGER, false}, TCase{dtInt64, SQLITE_INTEGER, false},
        TCase{dtUInt32, SQLITE_INTEGER, false}, TCase{dtBool, SQLITE_INTEGER, false},
        TCase{dtFloat, SQLITE_FLOAT, false}, TCase{dtCurrency, SQLITE_FLOAT, false},
        TCase{dtFMTBCD, SQLITE_FLOAT, false}, TCase{dtDate, SQLITE_TEXT, true},
        TCase{dtDateTime, SQLITE_TEXT, true}, TCase{dtSQLTimeStamp, SQLITE_TEXT, true},
        TCase{dtBytes, SQLITE_BLOB, false}, TCase{dtBlob, SQLITE_BLOB, false},
        TCase{dtString, SQLITE_TEXT, false}, TCase{dtUInt64, SQLITE_TEXT, false},
        TCase{dtUnknown, SQLITE_TEXT, false}}) {
    // Starts as the opposite of the expected flag, so the function has to write it for dates and
    // for other types alike.
    bool isDate = !c.IsDate;
    EXPECT_EQ(TSQLiteTypes::GetSQLiteType(c.DataType, isDate), c.StorageClass) << c.DataType;
    EXPECT_EQ(isDate, c.IsDate) << c.DataType;
  }
}

TEST(SQLiteTypes, TextsAndBytes) {
  // The connection is not opened: these conversions need its settings but no database handle.
  TSQLiteConnection connection;
  TSQLiteTypes* types = connection.GetTypes();
  EXPECT_EQ(types, connection.GetTypes());
  // The 999 milliseconds are cut, not rounded; rounding would give 07:08:10.
  EXPECT_EQ(
      TSQLiteTypes::DateTimeToText(
          dtDateTime, Variant::FromDateTime(EncodeDate(2024, 2, 29) + EncodeTime(7, 8, 9, 999))),
      "2024-02-29 07:08:09");

  EXPECT_EQ(types->VariantToText(Int32(42)), "42");
  EXPECT_EQ(types->VariantToText(u"\u00E9"), "\xC3\xA9");
  // The test holds its own reference to the blob and releases it only after the last conversion of
  // boxed.
  TBlob* blob = new TBlob();
  blob->SetAsString("from a blob");
  Variant boxed;
  TSharedObject::SharedObjectToVariant(blob, boxed);
  EXPECT_EQ(types->VariantToText(boxed), "from a blob");
  // Switched on after the types object was created, and the blob must still give the same text.
  connection.UseUnicode = true;
  EXPECT_EQ(types->VariantToText(boxed), "from a blob");
  blob->Release();
  // A shared object that is not a blob has no text form, so the conversion raises instead of
  // returning an empty string.
  auto* other = new TVariantObject();
  TSharedObject::SharedObjectToVariant(other, boxed);
  EXPECT_EQ(MessageOf([&] { types->VariantToText(boxed); }), "Cannot convert type");
  other->Release();

  Int32 marker = 0;
  // The length is passed explicitly because the first byte is zero and would end a C string. A
  // byte array sets marker to -1.
  EXPECT_EQ(TSQLiteTypes::VariantToBytes(VarArrayFromBytes("\x00\x01", 2), marker), (TBytes{0, 1}));
  EXPECT_EQ(marker, -1);
  // A wide string is turned into UTF-8 bytes, so one character gives two bytes here.
  EXPECT_EQ(TSQLiteTypes::VariantToBytes(u"\u00E9", marker), (TBytes{0xC3, 0xA9}));
}

TEST(LiteVector, ElementCodes) {
  EXPECT_EQ(TLiteVector::StaticClass()->GetDBElementType(dtHalfVector), 2);
  EXPECT_EQ(TLiteVector::StaticClass()->GetDBElementType(dtSingleVector), 5);
  EXPECT_EQ(TLiteVector::StaticClass()->GetDBElementType(dtByteVector), 0);
  for (Word type : {dtHalfVector, dtSingleVector, dtByteVector}) {
    TNyVector* vector = TLiteVector::StaticClass()->Create(type, 3);
    // Create returns the base type; the cast proves that the class reference built a TLiteVector.
    // The assertion stops the test before a null pointer could be used.
    auto* lite = dynamic_cast<TLiteVector*>(vector);
    ASSERT_NE(lite, nullptr);
    EXPECT_EQ(lite->DBElementType(), TLiteVector::StaticClass()->GetDBElementType(type));
    EXPECT_EQ(lite->Dimensions(), 3);
    // Given back through Release, as with the other shared objects here, and not with delete.
    vector->Release();
  }
}

}  // namespace
