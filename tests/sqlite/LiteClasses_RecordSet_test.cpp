// The SQLite record set: description, block fetching, row reading per data type and the
// widening of fields whose values do not fit, against rows the engine wrote directly.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "LiteTestDb.h"
#include "access/MqConsts.h"
#include "access/NyProps.h"
#include "memdata/MemData_Blob.h"
#include "memdata/NyTimeStamp.h"
#include "rtl/SysUtils.h"
#include "sqlite/LiteClasses.h"
#include "sqlite/LiteConsts.h"
#include "sqlite/LiteDataTypeMap.h"
#include "sqlite/LiteError.h"

namespace {

using litetest::TRawDb;

// Each test works on its own database file, opened twice: raw writes the rows with plain SQL
// through the engine, and connection is what the record set reads through, so expected values do
// not come from the code being tested. A test creates its tables with raw, gets a record set from
// Open, walks it with ReadAll, and then compares the variants, the field descriptions or the
// cursor state. Several checks must come after ReadAll, because fields can change type and the
// statement can finish while later blocks are fetched.
class RecordSetTest : public ::testing::Test {
 protected:
  void SetUp() override {
    file = folder.Path("test.db");
    raw = std::make_unique<TRawDb>(file);
    connection = litetest::OpenConnection(file);
  }

  // The setup callback runs once the connection and SQL are set but before Open, because Open
  // already describes the fields and fetches the first block. Settings such as FetchRows,
  // properties or map rules would come too late afterwards. The result holds a plain pointer to
  // the fixture's connection, so it must be destroyed before the fixture is.
  std::unique_ptr<TSQLiteRecordSet> Open(const std::string& sql,
                                         std::function<void(TSQLiteRecordSet&)> setup = {}) {
    auto rs = std::make_unique<TSQLiteRecordSet>();
    rs->SetConnection(connection.get());
    rs->SetSQL(sql);
    // The default argument is an empty std::function, and calling that would throw, hence the
    // test.
    if (setup) setup(*rs);
    rs->Open();
    return rs;
  }

  // Every row's values from the first record on.
  static std::vector<std::vector<Variant>> ReadAll(TSQLiteRecordSet& rs) {
    std::vector<std::vector<Variant>> rows;
    // Rewinding first lets a test call this after it has already moved through the rows. Rows not
    // fetched yet are loaded block by block as GetNextRecord reaches them.
    rs.SetToBegin();
    for (rs.GetNextRecord(nullptr); !rs.GetEOF(); rs.GetNextRecord(nullptr)) {
      std::vector<Variant> row;
      for (int i = 0; i < rs.FieldDescs->Count(); ++i) {
        Variant v;
        rs.GetFieldAsVariant(rs.FieldDescs->Items(i), ItemRecord(rs.GetCurrentItem()), v);
        row.push_back(v);
      }
      rows.push_back(std::move(row));
    }
    return rows;
  }

  // Gives the content of a byte-array variant as a string that may contain zero bytes. Anything
  // else yields a marker text, so a value of the wrong kind fails the comparison with a readable
  // message instead of being converted.
  static std::string Bytes(const Variant& v) {
    if (!VarIsArray(v)) return "<not bytes>";
    // Both bounds are inclusive: 0 to 2 means 3 bytes, and an empty array with bounds 0 to -1
    // gives 0.
    const Int32 n = VarArrayHighBound(v, 1) - VarArrayLowBound(v, 1) + 1;
    return std::string(static_cast<const char*>(VarArrayData(v)), size_t(n > 0 ? n : 0));
  }

  // Declared first and therefore destroyed last, after both connections to the file inside it are
  // gone.
  TTempFolder folder;
  std::string file;
  std::unique_ptr<TRawDb> raw;
  std::unique_ptr<TSQLiteConnection> connection;
};

TEST_F(RecordSetTest, SelectDescribesAndReadsRows) {
  raw->Exec(
      "CREATE TABLE t(id INTEGER PRIMARY KEY, name VARCHAR(10) NOT NULL, price REAL, data BLOB);"
      "INSERT INTO t VALUES(1, 'one', 1.5, x'0102');"
      "INSERT INTO t VALUES(2, 'two', NULL, NULL);");
  // The columns cover a key, an alias, a nullable number, a BLOB and an expression that has no
  // declared type.
  auto rs = Open("SELECT id, name AS n, price, data, id * 2 FROM t ORDER BY id");
  ASSERT_EQ(rs->FieldDescs->Count(), 5);
  auto* id = static_cast<TNyFieldDesc*>(rs->FieldByName("id"));
  auto* name = static_cast<TNyFieldDesc*>(rs->FieldByName("n"));
  EXPECT_EQ(id->DataType(), dtInt64);
  EXPECT_TRUE(id->IsKey);
  EXPECT_EQ(id->DBType, liteInteger);
  // The field is found by its alias n, while ActualName keeps the name of the table column behind
  // it.
  EXPECT_EQ(name->ActualName, "name");
  EXPECT_TRUE(name->Required);
  ASSERT_NE(name->TableInfo, nullptr);
  EXPECT_EQ(name->TableInfo->GetTableName(), "t");
  EXPECT_EQ(rs->FieldDescs->Items(4)->DataType(), dtInt64);  // from the first row's value

  const auto rows = ReadAll(*rs);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(VarToInt64(rows[0][0]), 1);
  EXPECT_EQ(VarToStr(rows[0][1]), "one");
  EXPECT_DOUBLE_EQ(VarToDouble(rows[0][2]), 1.5);
  EXPECT_EQ(Bytes(rows[0][3]), std::string("\x01\x02", 2));
  EXPECT_EQ(VarToInt64(rows[1][4]), 4);
  EXPECT_TRUE(rows[1][2].IsNull());
  EXPECT_TRUE(rows[1][3].IsNull());
  // Every row read: the statement went with the last one.
  EXPECT_EQ(rs->GetCommand()->GetCursorState(), csInactive);
}

TEST_F(RecordSetTest, StatementWithoutRowsIsRefused) {
  raw->Exec("CREATE TABLE t(a)");
  try {
    // An INSERT without RETURNING has no result columns, so Open has to throw. FAIL is reached
    // only if it does not, and the message check tells this refusal from other errors.
    Open("INSERT INTO t VALUES(1)");
    FAIL() << "opened";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message, SNotRows);
  }
}

// One column per case, written by the engine itself; the value the record set delivers.
struct TRoundTrip {
  const char* Declared;  // the column's declared type ("" for none)
  std::string Literal;   // the SQL that wrote the value
  // Does its own EXPECT calls. The loop's SCOPED_TRACE adds the declared type and literal to a
  // failure, which would otherwise not show which case it came from.
  std::function<void(const Variant&)> Check;
};

TEST_F(RecordSetTest, RoundTripKeepsEveryValue) {
  // These helpers return lambdas that capture the wanted value by copy, since the helper's
  // parameter no longer exists when the check runs. The variant type is tested as well, because a
  // text "5" could also convert to the number 5; both integer widths are accepted.
  auto isInt = [](Int64 want) {
    return [want](const Variant& v) {
      EXPECT_TRUE(v.VarType() == varInt64 || v.VarType() == varInteger) << v.VarType();
      EXPECT_EQ(VarToInt64(v), want);
    };
  };
  // Compares exactly, with no tolerance: a REAL has to come through with the same bits.
  auto isDouble = [](double want) {
    return [want](const Variant& v) { EXPECT_EQ(VarToDouble(v), want); };
  };
  auto isText = [](std::string want) {
    return [want](const Variant& v) {
      // VarToStr turns NULL into an empty string, so without this line a lost value would pass the
      // case that expects an empty text.
      EXPECT_FALSE(v.IsNull());
      EXPECT_EQ(std::string(VarToStr(v)), want);
    };
  };
  auto isBytes = [](std::string want) {
    return [want](const Variant& v) {
      EXPECT_FALSE(v.IsNull());
      EXPECT_EQ(Bytes(v), want);
    };
  };
  auto isNull = [](const Variant& v) { EXPECT_TRUE(v.IsNull()); };
  auto isBool = [](bool want) {
    return [want](const Variant& v) {
      // Tested before the value, so that an integer 1 does not pass for true.
      EXPECT_EQ(v.VarType(), varBoolean);
      EXPECT_EQ(VarToBoolean(v), want);
    };
  };
  auto isStamp = [](int y, int mo, int d, int h, int mi, int s, UInt32 fraction) {
    return [=](const Variant& v) {
      const TSQLTimeStamp ts = VarToSQLTimeStamp(v);
      // A year of -1 in the case skips the date part; the TIME case uses it.
      if (y >= 0) {  // a time of day carries no date
        EXPECT_EQ(ts.Year, y);
        EXPECT_EQ(ts.Month, mo);
        EXPECT_EQ(ts.Day, d);
      }
      EXPECT_EQ(ts.Hour, h);
      EXPECT_EQ(ts.Minute, mi);
      EXPECT_EQ(ts.Second, s);
      // Fractions counts microseconds here: .123456 must give 123456.
      EXPECT_EQ(ts.Fractions, fraction);
    };
  };
  // 13 characters in 17 UTF-8 bytes, so the text exceeds the declared length of 5 by either count.
  // SQLite does not enforce that length, and the record set has to cope with it.
  const std::string multiByte = "h\xC3\xA9llo w\xC3\xB6rld \xE2\x82\xAC";  // longer than 5
  // The integers sit at or just past the limits of 16, 32 and 64 bits, for example -32769 in a
  // SMALLINT and -2147483649, one below the smallest 32-bit value. SQLite treats a declared type
  // as a preference only, so a column can hold values its declaration does not suggest. In the
  // GUID case the first three groups are stored low byte first, so bytes 00 11 22 33 read as
  // 33221100, while the last eight bytes keep their order.
  const std::vector<TRoundTrip> cases = {
      {"INTEGER", "2147483647", isInt(2147483647)},
      {"INTEGER", "-2147483649", isInt(-2147483649LL)},
      {"INTEGER", "9223372036854775807", isInt(INT64_MAX)},
      {"INTEGER", "-9223372036854775808", isInt(INT64_MIN)},
      {"SMALLINT", "70000", isInt(70000)},
      {"SMALLINT", "-32769", isInt(-32769)},
      {"", "3000000000", isInt(3000000000LL)},
      {"REAL", "1.5", isDouble(1.5)},
      {"REAL", "1e308", isDouble(1e308)},
      {"NUMERIC(10,2)", "12.34", isDouble(12.34)},
      {"VARCHAR(5)", "'abc'", isText("abc")},
      {"VARCHAR(5)", "'" + multiByte + "'", isText(multiByte)},
      {"VARCHAR(5)", "CAST(x'61006200630064' AS TEXT)", isText(std::string("a\0b\0c\0d", 7))},
      {"BLOB", "x''", isBytes("")},
      {"BLOB", "NULL", isNull},
      {"BLOB", "x'00ff10'", isBytes(std::string("\x00\xff\x10", 3))},
      {"DATE", "'2024-02-29'",
       [](const Variant& v) {
         // In this format mm is the month and nn the minutes. Printing the time too shows that a
         // plain date comes back as midnight.
         EXPECT_EQ(FormatDateTime("yyyy-mm-dd hh:nn:ss", VarToDateTime(v)), "2024-02-29 00:00:00");
       }},
      {"TIME", "'10:20:30.123456'", isStamp(-1, 0, 0, 10, 20, 30, 123456)},
      {"DATETIME", "'2024-02-29 10:20:30.123456'", isStamp(2024, 2, 29, 10, 20, 30, 123456)},
      {"DATETIME", "'not a date'", isText("not a date")},
      {"DATE", "''", isText("")},
      {"GUID", "x'00112233445566778899aabbccddeeff'",
       // Python: str(uuid.UUID(bytes_le=bytes.fromhex('00112233445566778899aabbccddeeff')))
       isText("{33221100-5544-7766-8899-AABBCCDDEEFF}")},
      {"BOOLEAN", "1", isBool(true)},
      {"BOOLEAN", "0", isBool(false)},
      {"BOOLEAN", "' TRUE '", isBool(true)},
      {"BOOLEAN", "'false'", isBool(false)},
      // Values a Boolean does not hold whole are kept as they are.
      {"BOOLEAN", "2", isInt(2)},
      {"BOOLEAN", "0.5", isDouble(0.5)},
      {"BOOLEAN", "'abc'", isText("abc")},
      {"BOOLEAN", "'T'", isText("T")},
      {"BOOLEAN", "x'01'", isBytes("\x01")},
      // Not the size of a GUID, a number, a BLOB in a text column: as stored.
      {"GUID", "x'0011'", isBytes(std::string("\x00\x11", 2))},
      {"GUID", "7", isInt(7)},
      {"TEXT", "x'ff00'", isBytes(std::string("\xff\x00", 2))},
      {"BLOB", "'abc'", isText("abc")},
      {"BLOB", "12", isInt(12)},
      {"DATE", "x'00'", isBytes(std::string("\x00", 1))},
      // Unix seconds beyond year 9999 are no date.
      {"DATE", "1099511627776", isInt(1099511627776LL)},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(std::string(cases[i].Declared) + " " + cases[i].Literal);
    const std::string table = "t" + std::to_string(i);
    raw->Exec("CREATE TABLE " + table + "(v " + cases[i].Declared + ")");
    raw->Exec("INSERT INTO " + table + " VALUES(" + cases[i].Literal + ")");
    // The record set goes away at the end of each pass, so no statement left open on this
    // connection can lock out the next CREATE TABLE made through raw.
    auto rs = Open("SELECT v FROM " + table);
    const auto rows = ReadAll(*rs);
    ASSERT_EQ(rows.size(), 1u);
    cases[i].Check(rows[0][0]);
  }
}

TEST_F(RecordSetTest, LargeBlobArrivesWhole) {
  raw->Exec("CREATE TABLE t(b BLOB); INSERT INTO t VALUES(randomblob(1048576))");
  // The content is random, so the expected bytes must be read from the stored row through raw.
  sqlite3_stmt* stmt = raw->Prepare("SELECT b FROM t");
  ASSERT_EQ(sqlite3_step(stmt), SQLITE_ROW);
  // Copied before sqlite3_finalize, which invalidates the pointer returned by sqlite3_column_blob.
  const std::string expected(static_cast<const char*>(sqlite3_column_blob(stmt, 0)),
                             size_t(sqlite3_column_bytes(stmt, 0)));
  sqlite3_finalize(stmt);
  auto rs = Open("SELECT b FROM t");
  const auto rows = ReadAll(*rs);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(Bytes(rows[0][0]), expected);
}

// Small BLOB and memo values are kept in the string heap until a caller asks for their blob;
// larger ones get a blob at once. Both read back as the engine holds them, across blocks, and a
// column that turns out to hold other values widens with its kept values.
TEST_F(RecordSetTest, SmallValuesAreKeptUntilTheirBlobIsAsked) {
  // Rows 2 and 3 lie on either side of the size limit. Row 2 holds 1997 bytes in both columns (hex
  // of 998 bytes is 1996 characters, plus 'x') and row 3 holds 1998 (hex of 999 bytes).
  raw->Exec(
      "CREATE TABLE t(id INTEGER, b BLOB, m TEXT);"
      "INSERT INTO t VALUES(0, x'', '');"
      "INSERT INTO t VALUES(1, x'00', 'a');"
      "INSERT INTO t VALUES(2, randomblob(1997), hex(randomblob(998)) || 'x');"
      "INSERT INTO t VALUES(3, randomblob(1998), hex(randomblob(999)));"
      "INSERT INTO t VALUES(4, NULL, NULL);");
  std::vector<std::pair<std::string, std::string>> expected;
  sqlite3_stmt* stmt = raw->Prepare("SELECT b, m FROM t ORDER BY id");
  while (sqlite3_step(stmt) == SQLITE_ROW) {
    auto column = [&](int i) {
      return std::string(static_cast<const char*>(sqlite3_column_blob(stmt, i)),
                         size_t(sqlite3_column_bytes(stmt, i)));
    };
    expected.emplace_back(column(0), column(1));
  }
  sqlite3_finalize(stmt);
  ASSERT_EQ(expected.size(), 5u);
  // Indexed by id: row 3, at 1998 bytes, is the one that gets a blob at once. The NULL row counts
  // as kept too.
  const bool kept[] = {true, true, true, false, true};

  // With 2 rows per block the five rows span three blocks (2, 2 and 1); with 25 they arrive in
  // one.
  for (Int32 rows : {2, 25}) {
    SCOPED_TRACE(rows);
    auto rs =
        Open("SELECT b, m FROM t ORDER BY id", [rows](TSQLiteRecordSet& r) { r.FetchRows = rows; });
    TFieldDesc* b = rs->FieldDescs->Items(0);
    TFieldDesc* m = rs->FieldDescs->Items(1);
    ASSERT_EQ(b->DataType(), dtBlob);
    ASSERT_EQ(m->DataType(), dtMemo);
    size_t i = 0;
    for (rs->GetNextRecord(nullptr); !rs->GetEOF(); rs->GetNextRecord(nullptr), ++i) {
      void* rec = ItemRecord(rs->GetCurrentItem());
      ASSERT_LT(i, expected.size());
      for (TFieldDesc* f : {b, m}) {
        const std::string& want = f == b ? expected[i].first : expected[i].second;
        const Byte* data = nullptr;
        UInt32 size = 0;
        // Looks at the pointer stored in the record itself, without creating a blob. It has to run
        // before the GetBlob calls below, since asking for the blob ends the kept state.
        const bool view = THeapBlob::View(Load<void*>(PtrOffset(rec, f->DataOffset)), data, size);
        EXPECT_EQ(view, kept[i]) << "row " << i;
        if (view) {
          EXPECT_EQ(std::string(reinterpret_cast<const char*>(data), size), want);
        }
        // Rows 0 and 4 both expect an empty string; only the null flag tells an empty value from
        // NULL.
        EXPECT_EQ(rs->GetNull(f, rec), i == 4);
        // GetBlob is called twice for each field, so the second call meets a value whose blob was
        // already asked for and must still agree.
        EXPECT_EQ(rs->GetBlob(f, rec)->GetAsString(), want);
        EXPECT_EQ(rs->GetBlob(f, rec)->IsNull(), i == 4);
      }
    }
    EXPECT_EQ(i, expected.size());
    // A second pass over the same records, now that the blobs of all rows have been requested.
    const auto values = ReadAll(*rs);
    EXPECT_EQ(Bytes(values[1][0]), std::string(1, '\0'));
    EXPECT_TRUE(values[4][0].IsNull());
  }

  // Column v has no declared type and starts with a BLOB. The integer in row 4 and the text in row
  // 5 do not fit that, so the field has to widen after BLOB values, including an empty one and a
  // NULL, are already stored.
  raw->Exec(
      "CREATE TABLE w(id INTEGER, v);"
      "INSERT INTO w VALUES(1, x'0102');"
      "INSERT INTO w VALUES(2, x'');"
      "INSERT INTO w VALUES(3, NULL);"
      "INSERT INTO w VALUES(4, 7);"
      "INSERT INTO w VALUES(5, 'text');");
  // One row per block makes the widening reach back into blocks fetched earlier; 25 keeps it
  // inside a single block.
  for (Int32 rows : {1, 25}) {
    SCOPED_TRACE(rows);
    auto rs =
        Open("SELECT v FROM w ORDER BY id", [rows](TSQLiteRecordSet& r) { r.FetchRows = rows; });
    const auto values = ReadAll(*rs);
    // Checked after ReadAll because the type changes only once the misfit row has been fetched.
    EXPECT_EQ(rs->FieldDescs->Items(0)->DataType(), dtVariant);
    ASSERT_EQ(values.size(), 5u);
    EXPECT_EQ(Bytes(values[0][0]), "\x01\x02");
    EXPECT_EQ(Bytes(values[1][0]), "");
    EXPECT_TRUE(values[2][0].IsNull());
    // Widening must not turn values into text: the 7 stays an integer and the first two rows stay
    // byte arrays.
    EXPECT_EQ(values[3][0].VarType(), varInt64);
    EXPECT_EQ(std::string(VarToStr(values[4][0])), "text");
  }
}

// Columns typed from their values follow the values; fields too small for a value widen, for
// the rows of earlier blocks too.
TEST_F(RecordSetTest, FieldsWidenInsteadOfLosingValues) {
  raw->Exec(
      "CREATE TABLE s(id INTEGER, v VARCHAR(2), d DATE, u);"
      "INSERT INTO s VALUES(1, 'ab', '2024-01-02', NULL);"
      "INSERT INTO s VALUES(2, 'cd', '2024-01-03', NULL);"
      "INSERT INTO s VALUES(3, 'much longer than two', 'someday', 7);"
      "INSERT INTO s VALUES(4, NULL, '2024-01-05', 'text');");
  struct TCase {
    const char* Sql;
    // A NULL row is listed as an empty string, which is what VarToStr makes of it.
    std::vector<std::string> Expected;  // VarToStr of each row's value
    Word FinalType;
  };
  // The NULL-first query ends as dtInt64, since a column without a type takes that of its first
  // real value. Column u gets 7 first and then a text, which together need dtVariant. The
  // 20-character text in a VARCHAR(2) needs only dtMemo, as it is still text.
  const std::vector<TCase> cases = {
      {"SELECT 1 UNION ALL SELECT 2.5", {"1", "2.5"}, dtVariant},
      {"SELECT NULL UNION ALL SELECT 5 UNION ALL SELECT 6", {"", "5", "6"}, dtInt64},
      {"SELECT v FROM s ORDER BY id", {"ab", "cd", "much longer than two", ""}, dtMemo},
      {"SELECT u FROM s ORDER BY id", {"", "", "7", "text"}, dtVariant},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Sql);
    // In table s the misfit is in row 3: the third block at size 1, the second at size 2, and the
    // same block as the rows before it at size 25.
    for (Int32 rows : {1, 2, 25}) {
      auto rs = Open(c.Sql, [rows](TSQLiteRecordSet& r) { r.FetchRows = rows; });
      const auto values = ReadAll(*rs);
      ASSERT_EQ(values.size(), c.Expected.size());
      for (size_t i = 0; i < values.size(); ++i)
        EXPECT_EQ(std::string(VarToStr(values[i][0])), c.Expected[i]) << "row " << i;
      EXPECT_EQ(rs->FieldDescs->Items(0)->DataType(), c.FinalType);
    }
  }
  // 1 stays an integer and 2.5 a float.
  auto rs = Open("SELECT 1 UNION ALL SELECT 2.5");
  const auto values = ReadAll(*rs);
  EXPECT_EQ(values[0][0].VarType(), varInt64);
  EXPECT_EQ(values[1][0].VarType(), varDouble);
  // A date column keeps its dates as dates and the unreadable text as it is.
  auto dates = Open("SELECT d FROM s ORDER BY id", [](TSQLiteRecordSet& r) { r.FetchRows = 2; });
  const auto d = ReadAll(*dates);
  ASSERT_EQ(d.size(), 4u);
  EXPECT_EQ(FormatDateTime("yyyy-mm-dd", VarToDateTime(d[0][0])), "2024-01-02");
  EXPECT_EQ(std::string(VarToStr(d[2][0])), "someday");
  // A readable date that follows the unreadable text must still become a date.
  EXPECT_EQ(FormatDateTime("yyyy-mm-dd", VarToDateTime(d[3][0])), "2024-01-05");
}

// An expression column takes the code of its first row's storage class, also when the statement
// was prepared (and described) before it ran, and a type-cast rule for that code applies to it.
// A rule never applies to a type a field widens to: its values arrive in their own class.
TEST_F(RecordSetTest, ExpressionColumnsTakeTheFirstRowsCode) {
  raw->Exec("CREATE TABLE t(a INTEGER); INSERT INTO t VALUES(5)");
  enum TValue { vText, vInt, vFloat, vNull };
  struct TCase {
    const char* Sql;
    bool CastIntegerToString;  // a rule: code 601 read as a string
    std::vector<Word> Codes;   // each column's DBType after the open
    std::vector<std::vector<std::pair<TValue, const char*>>> Rows;
  };
  // The rule acts on the code, not on each value. In the 1 then 2.5 query the first row gives the
  // integer code, so the field becomes a string and 2.5 arrives as the text "2.5". A first row of
  // 2.5 gives the float code, the rule does not match, and the value stays a double.
  const std::vector<TCase> cases = {
      {"SELECT a, a + 1, 1 AS k FROM t",
       true,
       {liteInteger, liteInteger, liteInteger},
       {{{vText, "5"}, {vText, "6"}, {vText, "1"}}}},
      {"SELECT a + 1, 2.5, 'x' FROM t",
       false,
       {liteInteger, liteFloat, liteText},
       {{{vInt, "6"}, {vFloat, "2.5"}, {vText, "x"}}}},
      {"SELECT 2.5 AS k", true, {liteFloat}, {{{vFloat, "2.5"}}}},
      {"SELECT 1 AS k UNION ALL SELECT 2.5",
       true,
       {liteInteger},
       {{{vText, "1"}}, {{vText, "2.5"}}}},
      // No row to type it from: 605, which the rule does not name.
      {"SELECT NULL AS k UNION ALL SELECT 2 UNION ALL SELECT 3",
       true,
       {liteUnknown},
       {{{vNull, ""}}, {{vInt, "2"}}, {{vInt, "3"}}}},
      {"SELECT 1 AS k WHERE 0", true, {liteUnknown}, {}},
  };
  for (const TCase& c : cases) {
    // A prepared statement is described before any row exists, so its expression columns have to
    // get their code later, when the first row is read. Both paths must end with the same codes
    // and values.
    for (const bool prepared : {false, true}) {
      for (const bool flat : {false, true}) {
        SCOPED_TRACE(std::string(c.Sql) + (prepared ? ", prepared" : "") + (flat ? ", flat" : ""));
        auto rs = Open(c.Sql, [&](TSQLiteRecordSet& r) {
          r.SetProp(prFlatBuffers, flat);
          r.SetProp(prLongStrings, true);
          if (c.CastIntegerToString)
            r.MapRules->AddDBTypeRule("", liteInteger, -1, -1, -1, -1, dtString, -1, -1, true, "");
          // Called last, so that the description it makes already sees the properties and the
          // rule.
          if (prepared) r.Prepare();
        });
        // A second open of the same statement gives the same result.
        for (int round = 0; round < 2; ++round) {
          ASSERT_EQ(rs->FieldDescs->Count(), static_cast<int>(c.Codes.size()));
          for (size_t i = 0; i < c.Codes.size(); ++i)
            EXPECT_EQ(static_cast<TNyFieldDesc*>(rs->FieldDescs->Items(int(i)))->DBType, c.Codes[i])
                << "column " << i;
          const auto rows = ReadAll(*rs);
          ASSERT_EQ(rows.size(), c.Rows.size());
          for (size_t r = 0; r < rows.size(); ++r) {
            for (size_t i = 0; i < c.Rows[r].size(); ++i) {
              const Variant& v = rows[r][i];
              const auto [kind, text] = c.Rows[r][i];
              SCOPED_TRACE("row " + std::to_string(r) + " column " + std::to_string(i));
              switch (kind) {
                case vText:
                  // The kind is tested apart from the text, because VarToStr gives "5" for the
                  // integer as well as for the string.
                  EXPECT_TRUE(VarIsStr(v)) << v.VarType();
                  break;
                case vInt:
                  EXPECT_TRUE(v.VarType() == varInt64 || v.VarType() == varInteger) << v.VarType();
                  break;
                case vFloat:
                  EXPECT_EQ(v.VarType(), varDouble);
                  break;
                case vNull:
                  EXPECT_TRUE(v.IsNull());
                  break;
              }
              if (kind != vNull) {
                EXPECT_EQ(std::string(VarToStr(v)), text);
              }
            }
          }
          // Reopening must start again from the first row's code and carry over nothing from the
          // previous pass, for instance from a field that widened during it.
          rs->Close();
          rs->Open();
        }
      }
    }
  }
}

TEST_F(RecordSetTest, AllAsTextGivesSqlLiterals) {
  auto rs = Open("SELECT 1, 2.5, 'it''s', x'0A1B', NULL",
                 [](TSQLiteRecordSet& r) { r.SetProp(prAllAsText, true); });
  const auto rows = ReadAll(*rs);
  ASSERT_EQ(rows.size(), 1u);
  // The values come back as SQL source: the text is quoted again with its apostrophe doubled, the
  // BLOB becomes an X'..' literal, and NULL is the word itself rather than a null variant.
  const std::vector<std::string> expected = {"1", "2.5", "'it''s'", "X'0A1B'", "NULL"};
  for (size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(rs->FieldDescs->Items(int(i))->DataType(), dtWideMemo);
    EXPECT_EQ(std::string(VarToStr(rows[0][i])), expected[i]);
  }
}

TEST_F(RecordSetTest, BcdRoundsToFourDecimals) {
  raw->Exec("CREATE TABLE n(v NUMERIC(10,5)); INSERT INTO n VALUES(1.23456)");
  // Set before Open, where the field gets its data type.
  connection->EnableBCD = true;
  auto rs = Open("SELECT v FROM n");
  ASSERT_EQ(rs->FieldDescs->Items(0)->DataType(), dtBCD);
  rs->SetToBegin();
  rs->GetNextRecord(nullptr);
  TFieldDesc* fd = rs->FieldDescs->Items(0);
  // The record holds the value as an integer scaled by 10000: 1.23456 becomes 12345.6, which
  // rounds to 12346 where cutting off would give 12345.
  EXPECT_EQ(Load<Int64>(PtrOffset(ItemRecord(rs->GetCurrentItem()), fd->DataOffset)), 12346);
}

TEST_F(RecordSetTest, FetchesInBlocksOfTwentyFive) {
  raw->Exec(
      "CREATE TABLE r(id INTEGER PRIMARY KEY, t TEXT);"
      "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < 1000)"
      " INSERT INTO r SELECT x, 'row ' || x FROM c");
  auto rs = std::make_unique<TSQLiteRecordSet>();
  rs->SetConnection(connection.get());
  rs->SetSQL("SELECT id, t FROM r ORDER BY id");
  int blocks = 0;
  std::vector<Int32> sizes;
  // Assigned before Open, because Open fetches the first block and the callback has to count it.
  rs->OnAfterFetch = [&] {
    ++blocks;
    sizes.push_back(rs->RowsFetched);
  };
  rs->Open();
  EXPECT_EQ(blocks, 1);
  // 975 rows are still unread, so the cursor may not report the end yet.
  EXPECT_NE(rs->GetCommand()->GetCursorState(), csFetched);
  const auto rows = ReadAll(*rs);
  ASSERT_EQ(rows.size(), 1000u);
  for (size_t i = 0; i < rows.size(); ++i) {
    ASSERT_EQ(VarToInt64(rows[i][0]), Int64(i + 1));
    ASSERT_EQ(std::string(VarToStr(rows[i][1])), "row " + std::to_string(i + 1));
  }
  // 1000 rows at 25 each. The end has to be noticed without a further, empty block, which would
  // raise the count to 41 and add a size of 0.
  EXPECT_EQ(blocks, 40);
  for (Int32 n : sizes) EXPECT_EQ(n, 25);
  EXPECT_EQ(rs->GetCommand()->GetCursorState(), csInactive);
}

TEST_F(RecordSetTest, CancelStopsTheFetch) {
  raw->Exec(
      "CREATE TABLE r(id INTEGER PRIMARY KEY);"
      "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < 1000)"
      " INSERT INTO r SELECT x FROM c");
  {
    // BreakFetch after the third block: the rows read stay, the next block raises.
    auto rs = std::make_unique<TSQLiteRecordSet>();
    rs->SetConnection(connection.get());
    rs->SetSQL("SELECT id FROM r ORDER BY id");
    int blocks = 0;
    rs->OnAfterFetch = [&] {
      // Open fetches the first block and FetchAllRows the next two, so the break is requested from
      // inside the fetch, when the third block is complete.
      if (++blocks == 3) rs->BreakFetch();
    };
    rs->Open();
    try {
      rs->FetchAllRows();
      FAIL() << "not cancelled";
    } catch (const Exception& e) {
      EXPECT_EQ(e.Message, SFetchCanceled);
    }
    // Three blocks of 25: cancelling discards nothing that was already read.
    EXPECT_EQ(rs->GetRecordCount(), 75);
  }
  {
    // The command's Cancel from another thread interrupts a long statement mid-fetch.
    auto rs = std::make_unique<TSQLiteRecordSet>();
    rs->SetConnection(connection.get());
    // The recursion has no end, and only one value in 20000 passes the filter. A block of 25 rows
    // therefore takes 500000 steps, so nearly all the time is spent inside the engine, where an
    // interrupt can take effect.
    rs->SetSQL(
        "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c) "
        "SELECT x FROM c WHERE x % 20000 = 0");
    // Fetches the first block before the other thread starts, which is why the record count below
    // must be above zero.
    rs->Open();
    // Shared by both threads, hence atomic. It keeps the canceller from calling Cancel when the
    // fetch has already ended before its delay is over.
    std::atomic<bool> done{false};
    std::thread canceller([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      if (!done) rs->GetSQLiteCommand()->Cancel();
    });
    try {
      rs->FetchAllRows();
      ADD_FAILURE() << "an endless statement ended";
    } catch (const ESQLiteError& e) {
      // SQLite may report an extended code; its low byte is the primary one.
      EXPECT_EQ(e.ErrorCode & 0xFF, SQLITE_INTERRUPT);
    }
    done = true;
    // The thread uses rs by reference, so it must finish before the record set is destroyed at the
    // end of the block.
    canceller.join();
    EXPECT_GT(rs->GetRecordCount(), 0);
  }
}

TEST_F(RecordSetTest, DetectTypesNeverRunsSideEffectsTwice) {
  raw->Exec(
      "CREATE TABLE u(id INTEGER PRIMARY KEY, v);"
      "INSERT INTO u VALUES(1, NULL); INSERT INTO u VALUES(2, 42)");
  {
    auto rs = Open("SELECT v FROM u ORDER BY id",
                   [](TSQLiteRecordSet& r) { r.SetProp(prDetectTypes, true); });
    EXPECT_EQ(rs->FieldDescs->Items(0)->DataType(), dtInt64);  // from the second row
    const auto rows = ReadAll(*rs);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_TRUE(rows[0][0].IsNull());
    EXPECT_EQ(VarToInt64(rows[1][0]), 42);
  }
  {
    // This statement inserts a row and returns a NULL, which gives no type. Looking further for
    // one by running the statement again would insert a second row.
    auto rs = Open("INSERT INTO u(v) VALUES(NULL) RETURNING v",
                   [](TSQLiteRecordSet& r) { r.SetProp(prDetectTypes, true); });
    EXPECT_EQ(ReadAll(*rs).size(), 1u);
  }
  // Two original rows plus one insert; a repeated run would leave 4. Counted through raw, so only
  // what actually reached the database is seen.
  EXPECT_EQ(raw->Scalar("SELECT count(*) FROM u"), "3");
}

TEST_F(RecordSetTest, CompositeKeyIsNoAutoIncrement) {
  raw->Exec("CREATE TABLE k(a INTEGER, b INTEGER, c, PRIMARY KEY(a, b))");
  raw->Exec("CREATE TABLE ai(id INTEGER PRIMARY KEY AUTOINCREMENT, x)");
  auto rs = Open("SELECT a, b, c FROM k");
  EXPECT_TRUE(rs->FieldDescs->Items(0)->IsKey);
  EXPECT_TRUE(rs->FieldDescs->Items(1)->IsKey);
  EXPECT_FALSE(rs->FieldDescs->Items(0)->IsAutoIncrement);
  // With this property the key column changes its code and data type as well as its flag. In the
  // first test an INTEGER PRIMARY KEY read without it stays liteInteger and dtInt64.
  auto ai = Open("SELECT id, x FROM ai",
                 [](TSQLiteRecordSet& r) { r.SetProp(prIntegerKeyAsAutoInc, true); });
  auto* id = static_cast<TNyFieldDesc*>(ai->FieldDescs->Items(0));
  EXPECT_TRUE(id->IsAutoIncrement);
  EXPECT_EQ(id->DBType, liteAutoInc);
  EXPECT_EQ(id->DataType(), dtAutoInc);
}

}  // namespace
