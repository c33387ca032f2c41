// Binding parameter values on real database files: every data type, NULLs, long BLOBs, texts
// with NUL characters, dates in the command's formats, by name and by position; the values are
// read back with the raw engine on a handle of its own.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "LiteTestDb.h"
#include "TestUtil.h"
#include "access/NyProps.h"
#include "memdata/MemData_Blob.h"
#include "memdata/MemData_Shared.h"
#include "memdata/NyTimeStamp.h"
#include "rtl/DateUtils.h"
#include "rtl/FmtBcd.h"
#include "sqlite/LiteClasses.h"
#include "sqlite/LiteConsts.h"
#include "sqlite/LiteError.h"
#include "support/ChildProcess.h"

namespace {

using litetest::MakeCommand;
using litetest::OpenConnection;
using litetest::TRawDb;

// Gives each test a new file with one table t. Its columns have no declared type, so SQLite
// converts nothing on storing, and typeof shows the very type that was bound. Values go in through
// the connection under test and are read back by a raw handle, so a mistake in the reading code of
// the library cannot hide one in the binding.
class SQLiteBindTest : public ::testing::Test {
 protected:
  void SetUp() override {
    connection = OpenConnection(folder.Path("test.db"));
    connection->ExecuteSQL("CREATE TABLE t(v, w)");
  }
  // typeof and quote of the one value in t, read by another handle.
  std::string Stored(const char* column = "v") {
    TRawDb raw(folder.Path("test.db"));
    // Gives for example "integer -7" or "text 'abc'". The column is pasted into the query, so it
    // must be a plain column name.
    const auto rows = raw.Rows(std::string("SELECT typeof(") + column + ") || ' ' || quote(" +
                               column + ") FROM t");
    // Any row count other than one becomes a text such as "<0 rows>", which fails the comparison
    // and says why. Tests that insert repeatedly must therefore empty t in between.
    return rows.size() == 1 ? rows[0][0] : "<" + std::to_string(rows.size()) + " rows>";
  }
  // The bytes of the one value in t, read by another handle.
  std::string StoredBytes() {
    TRawDb raw(folder.Path("test.db"));
    sqlite3_stmt* stmt = raw.Prepare("SELECT v FROM t");
    std::string bytes;
    // The bytes are copied with their length while the statement is alive, because SQLite's
    // pointer ends with it; NUL bytes survive this way. A table without rows gives an empty
    // string.
    if (sqlite3_step(stmt) == SQLITE_ROW)
      bytes.assign(static_cast<const char*>(sqlite3_column_blob(stmt, 0)),
                   static_cast<size_t>(sqlite3_column_bytes(stmt, 0)));
    sqlite3_finalize(stmt);
    return bytes;
  }
  // Inserts one value bound with the data type.
  void Insert(Word dataType, const Variant& value, Word subDataType = 0) {
    auto command = MakeCommand(*connection, "INSERT INTO t(v) VALUES (:v)");
    TParamDesc* p = command->GetParams()->GetItem(0);
    // The type and subtype decide how the value is bound, not the type of the Variant: an integer
    // bound with dtUnknown is stored as text.
    p->SetDataType(dataType);
    p->SetSubDataType(subDataType);
    p->SetValue(value);
    command->Execute();
  }

  TTempFolder folder;
  std::unique_ptr<TSQLiteConnection> connection;
};

// The 123 milliseconds show which types keep the fraction: dtDateTime drops it, dtSQLTimeStamp
// stores .123.
const TDateTime Moment = EncodeDate(2024, 3, 5) + EncodeTime(13, 4, 5, 123);

// One value and the form it must have in the file. Name becomes part of the test's name, so it has
// to be unique and made of letters and digits.
struct TBindCase {
  const char* Name;
  Word DataType;
  Word SubDataType;
  Variant Value;
  const char* Stored;  // typeof and quote of the value read back
};

// Every case runs as its own test with its own file, so the one row that Stored expects is the row
// of that case.
class SQLiteBindTypeTest : public SQLiteBindTest,
                           public ::testing::WithParamInterface<TBindCase> {};

TEST_P(SQLiteBindTypeTest, StoredAs) {
  const TBindCase& c = GetParam();
  Insert(c.DataType, c.Value, c.SubDataType);
  EXPECT_EQ(Stored(), c.Stored);
}

std::vector<TBindCase> BindCases() {
  TSQLTimeStamp stamp{2024, 3, 5, 13, 4, 5, 500000};  // microseconds
  // The date part is a filler that must not show up in the stored time.
  TSQLTimeStamp time{1, 1, 1, 23, 59, 58, 123456};
  // The last two numbers are the hours and minutes of the offset, written as +02:00.
  TSQLTimeStampOffset offset{2024, 3, 5, 13, 4, 5, 0, 2, 0};
  // The sign stands on the hours alone: -5 and 30 become -05:30. The 250000 microseconds become
  // .25, without trailing zeros.
  TSQLTimeStampOffset negative{2024, 3, 5, 13, 4, 5, 250000, -5, 30};
  // Int16 does not cut 70000 down to 16 bits. The largest UInt64 exceeds SQLite's signed 64-bit
  // integer and is stored as text, so no digit is lost. Currency counts ten-thousandths: 12500 is
  // 1.25. A GUID becomes 16 bytes with its first three groups in reversed byte order, 01234567 as
  // 67452301, and the rest as written; with the subtype dtString it stays text. An empty byte
  // array is an empty BLOB, not NULL.
  return {
      {"Int8", dtInt8, 0, Int32(-7), "integer -7"},
      {"Int16", dtInt16, 0, Int32(70000), "integer 70000"},
      {"Int32", dtInt32, 0, Int32(-2147483647), "integer -2147483647"},
      {"Int64", dtInt64, 0, Int64(3000000000LL), "integer 3000000000"},
      {"UInt32", dtUInt32, 0, UInt32(4000000000u), "integer 4000000000"},
      {"AutoInc", dtAutoInc, 0, Int64(5000000000LL), "integer 5000000000"},
      {"UInt64", dtUInt64, 0, UInt64(18446744073709551615ULL), "text '18446744073709551615'"},
      {"BoolTrue", dtBool, 0, true, "integer 1"},
      {"BoolFalse", dtBool, 0, false, "integer 0"},
      {"Float", dtFloat, 0, 2.5, "real 2.5"},
      {"Single", dtSingle, 0, 0.25f, "real 0.25"},
      {"Currency", dtCurrency, 0, Variant::FromCurrency(12500), "real 1.25"},
      {"String", dtString, 0, "it's h\xC3\xA9", "text 'it''s h\xC3\xA9'"},
      {"WideString", dtWideString, 0, u"wide \u00FC\u20AC", "text 'wide \xC3\xBC\xE2\x82\xAC'"},
      {"Memo", dtMemo, 0, "memo text", "text 'memo text'"},
      {"NoType", dtUnknown, 0, Int32(5), "text '5'"},
      {"Date", dtDate, 0, Variant::FromDateTime(Moment), "text '2024-03-05'"},
      {"Time", dtTime, 0, Variant::FromDateTime(Moment), "text '13:04:05'"},
      {"DateTime", dtDateTime, 0, Variant::FromDateTime(Moment), "text '2024-03-05 13:04:05'"},
      {"TimeStamp", dtSQLTimeStamp, 0, VarSQLTimeStampCreate(stamp),
       "text '2024-03-05 13:04:05.5'"},
      {"TimeStampOfDateTime", dtSQLTimeStamp, 0, Variant::FromDateTime(Moment),
       "text '2024-03-05 13:04:05.123'"},
      {"TimeStampAsTime", dtSQLTimeStamp, dtTime, VarSQLTimeStampCreate(stamp),
       "text '13:04:05.5'"},
      {"TimeStampTime", dtTimeStampTime, 0, VarSQLTimeStampCreate(time), "text '23:59:58.123456'"},
      {"TimeStampOffset", dtSQLTimeStampOffset, 0, VarSQLTimeStampOffsetCreate(offset),
       "text '2024-03-05 13:04:05 +02:00'"},
      {"TimeStampOffsetNegative", dtSQLTimeStampOffset, 0, VarSQLTimeStampOffsetCreate(negative),
       "text '2024-03-05 13:04:05.25 -05:30'"},
      {"Bytes", dtBytes, 0, VarArrayFromBytes("\x01\x02\xFF", 3), "blob X'0102FF'"},
      {"VarBytesEmpty", dtVarBytes, 0, VarArrayFromBytes("", 0), "blob X''"},
      {"BlobOfText", dtBlob, 0, "abc", "text 'abc'"},
      {"GuidBlob", dtGuid, 0, "{01234567-89AB-CDEF-0123-456789ABCDEF}",
       "blob X'67452301AB89EFCD0123456789ABCDEF'"},
      {"GuidText", dtGuid, dtString, "{01234567-89AB-CDEF-0123-456789ABCDEF}",
       "text '{01234567-89AB-CDEF-0123-456789ABCDEF}'"},
      {"VectorText", dtSingleVector, 0, "[1.5,2]", "text '[1.5,2]'"},
  };
}

// The case name replaces the running number, so a failing test is called StoredAs/UInt64, for
// instance.
INSTANTIATE_TEST_SUITE_P(Types, SQLiteBindTypeTest, ::testing::ValuesIn(BindCases()),
                         [](const auto& info) { return std::string(info.param.Name); });

TEST_F(SQLiteBindTest, NullOfEveryType) {
  for (Word type : {dtInt32, dtInt64, dtBool, dtFloat, dtString, dtWideString, dtDate,
                    dtSQLTimeStamp, dtBytes, dtBlob, dtMemo, dtGuid, dtUnknown}) {
    // Stored reads exactly one row, so the row of the previous type has to go first.
    connection->ExecuteSQL("DELETE FROM t");
    auto command = MakeCommand(*connection, "INSERT INTO t(v) VALUES (:v)");
    TParamDesc* p = command->GetParams()->GetItem(0);
    p->SetDataType(type);
    // The data type stays set, which shows that NULL wins over every type's own conversion.
    p->SetNull(true);
    command->Execute();
    EXPECT_EQ(Stored(), "null NULL") << type;
  }
}

TEST_F(SQLiteBindTest, TextsWithNulCharacters) {
  // The length is given explicitly; built from the literal alone, the view would end at the NUL
  // after one character.
  Insert(dtString, std::string_view("a\0b", 3));
  EXPECT_EQ(Stored(), "text 'a'");  // quote() stops at the NUL; the bytes do not
  EXPECT_EQ(StoredBytes(), std::string("a\0b", 3));
  connection->ExecuteSQL("DELETE FROM t");
  // The wide text passes through a conversion to UTF-8, which has to go by length too: three
  // characters give the three bytes x, NUL, y.
  Insert(dtWideString, std::u16string_view(u"x\0y", 3));
  EXPECT_EQ(StoredBytes(), std::string("x\0y", 3));
}

TEST_F(SQLiteBindTest, LongBlobsFromByteArraysAndBlobObjects) {
  // 102,400 bytes. The blob object below gets them in eleven writes, ten of 10,000 bytes and a
  // last one of 2,400.
  const TBytes pattern = Pattern(100 * 1024);
  Insert(dtBlob, VarArrayFromBytes(pattern.data(), pattern.size()));
  EXPECT_EQ(StoredBytes(), std::string(pattern.begin(), pattern.end()));

  connection->ExecuteSQL("DELETE FROM t");
  auto command = MakeCommand(*connection, "INSERT INTO t(v) VALUES (:v)");
  TParamDesc* p = command->GetParams()->GetItem(0);
  p->SetDataType(dtBlob);
  // The parameter makes the object that fits its data type, so the type must be set before this
  // call.
  p->CreateObject();
  auto* blob = dynamic_cast<TBlob*>(p->GetObject());
  // Stops the test here if the object is of another class, since the writes below go through this
  // pointer.
  ASSERT_NE(blob, nullptr);
  // Written in pieces; binding gathers them into one.
  for (size_t at = 0; at < pattern.size(); at += 10000)
    blob->Write(static_cast<UInt32>(at),
                static_cast<UInt32>(std::min<size_t>(10000, pattern.size() - at)),
                pattern.data() + at);
  command->Execute();
  EXPECT_EQ(StoredBytes(), std::string(pattern.begin(), pattern.end()));
}

TEST_F(SQLiteBindTest, EmptyAndNullBlobObjects) {
  auto command = MakeCommand(*connection, "INSERT INTO t(v, w) VALUES (:v, :w)");
  TParamDesc* empty = command->GetParams()->GetItem(0);
  empty->SetDataType(dtBlob);
  empty->CreateObject();
  // Writing an empty text makes the object an empty value. The second parameter's object is left
  // untouched and stays NULL, and binding has to keep the two apart.
  dynamic_cast<TBlob*>(empty->GetObject())->SetAsString("");
  TParamDesc* null = command->GetParams()->GetItem(1);
  null->SetDataType(dtBlob);
  null->CreateObject();
  command->Execute();
  EXPECT_EQ(Stored("v"), "blob X''");
  EXPECT_EQ(Stored("w"), "null NULL");
}

// Memo objects share the TBlob class with BLOBs, but their content must arrive as text, because
// SQLite does not treat a text and a BLOB with the same bytes as equal.
TEST_F(SQLiteBindTest, MemoObjectsBindTheirText) {
  auto command = MakeCommand(*connection, "INSERT INTO t(v, w) VALUES (:v, :w)");
  TParamDesc* memo = command->GetParams()->GetItem(0);
  memo->SetDataType(dtMemo);
  memo->CreateObject();
  dynamic_cast<TBlob*>(memo->GetObject())->SetAsString("eight bit");
  TParamDesc* wide = command->GetParams()->GetItem(1);
  wide->SetDataType(dtWideMemo);
  wide->CreateObject();
  // Held as wide characters and stored as UTF-8: the last letter becomes the two bytes C3 A9.
  dynamic_cast<TBlob*>(wide->GetObject())->SetAsWideString(u"wide \u00E9");
  command->Execute();
  EXPECT_EQ(Stored("v"), "text 'eight bit'");
  EXPECT_EQ(Stored("w"), "text 'wide \xC3\xA9'");
}

TEST_F(SQLiteBindTest, VectorsBindTheirElementBuffer) {
  TNyVector* vector = TLiteVector::StaticClass()->Create(dtSingleVector, 2);
  const Single values[] = {1.5f, -2.0f};
  vector->SetAsSingleArray(values);
  Variant boxed;
  // Wraps the object in a Variant, the form in which a parameter takes its value.
  TSharedObject::SharedObjectToVariant(vector, boxed);
  Insert(dtSingleVector, boxed);
  // Two Single elements make 8 bytes, stored as they lie in memory. A vector given as text, as in
  // the type cases above, stays text.
  EXPECT_EQ(StoredBytes(), std::string(reinterpret_cast<const char*>(values), sizeof(values)));
  // Gives up the test's own hold on the vector, only after the insert and the comparison are done
  // with it.
  vector->Release();
}

TEST_F(SQLiteBindTest, WideTextsAroundTheBufferSize) {
  // 65,536 characters take 196,608 bytes; one character more and a far longer text must take the
  // way for texts beyond the buffer.
  for (size_t n : {size_t(65536), size_t(65537), size_t(200000)}) {
    connection->ExecuteSQL("DELETE FROM t");
    // Three UTF-8 bytes per character: the longest fit the command's buffer exactly.
    Insert(dtWideString, WideString(n, u'\u20AC'));
    TRawDb raw(folder.Path("test.db"));
    // length counts characters in a text but bytes in a BLOB, so one row shows that nothing was
    // cut and that each character took three bytes: "65536 196608" for the first size.
    EXPECT_EQ(raw.Scalar("SELECT length(v) || ' ' || length(CAST(v AS BLOB)) FROM t"),
              std::to_string(n) + " " + std::to_string(3 * n));
  }
}

TEST_F(SQLiteBindTest, DatesInTheConnectionsFormats) {
  // Set before the command is made and its formats are initialised, as the command derives its own
  // from the connection's.
  connection->DateFormat = "dd/mm/yyyy";
  connection->TimeFormat = "Thh:nn:ss.SSSZ";
  auto command = MakeCommand(*connection, "INSERT INTO t(v, w) VALUES (:v, :w)");
  // Takes the connection's formats apart: the leading T becomes the separator between date and
  // time, the trailing Z the suffix, and SSS the milliseconds zzz. What remains is a plain time
  // format, hh:nn:ss.zzz.
  command->InitDateTimeFormats();
  EXPECT_EQ(command->DateSeparator, '/');
  EXPECT_EQ(command->TimeSeparator, ':');
  EXPECT_EQ(command->DateTimeSeparator, 'T');
  EXPECT_EQ(command->TimeZoneSuffix, "Z");
  EXPECT_EQ(command->TimeFormat, "hh:nn:ss.zzz");
  TParamDesc* dateTime = command->GetParams()->GetItem(0);
  dateTime->SetDataType(dtDateTime);
  dateTime->SetValue(Variant::FromDateTime(Moment));
  TParamDesc* date = command->GetParams()->GetItem(1);
  date->SetDataType(dtDate);
  date->SetValue(Variant::FromDateTime(Moment));
  command->Execute();
  EXPECT_EQ(Stored("v"), "text '05/03/2024T13:04:05.123Z'");
  // A plain date gets neither the T nor the Z; those belong to values with a time.
  EXPECT_EQ(Stored("w"), "text '05/03/2024'");

  // Back to the built-in formats, although the connection still holds its own.
  command->ResetDateTimeFormats();
  EXPECT_EQ(command->DateFormat, "yyyy-mm-dd");
  EXPECT_EQ(command->TimeFormat, "hh:nn:ss");
  EXPECT_EQ(command->DateTimeSeparator, ' ');
  EXPECT_TRUE(command->TimeZoneSuffix.empty());
}

// Another implementation of the file format reads what was bound.
TEST_F(SQLiteBindTest, PythonsSqliteModuleReadsTheValues) {
  // A missing interpreter or module gives a nonzero status, and the test is skipped rather than
  // failed.
  if (std::system("python3 -c 'import sqlite3' >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "python3 with sqlite3 is not installed";
  // One command for all rows: types and values change between executions, so each run must bind
  // afresh by the current type.
  auto command = MakeCommand(*connection, "INSERT INTO t VALUES (:v, :w)");
  TParamDesc* v = command->GetParams()->GetItem(0);
  TParamDesc* w = command->GetParams()->GetItem(1);
  const struct {
    Word VType;
    Variant V;
    Word WType;
    Variant W;
  } rows[] = {
      {dtInt64, Int64(3000000000LL), dtWideString, u"\u00E9t\u00E9"},
      {dtBytes, VarArrayFromBytes("\x01\x00\xFF", 3), dtFloat, 2.5},
      {dtDateTime, Variant::FromDateTime(Moment), dtInt32, Variant::Null()},
  };
  for (const auto& row : rows) {
    v->SetDataType(row.VType);
    v->SetValue(row.V);
    w->SetDataType(row.WType);
    w->SetValue(row.W);
    command->Execute();
  }
  // Closes the connection before another process opens the file.
  connection->Disconnect();
  // ascii() writes other characters as escapes, so the output does not depend on the locale of the
  // child process. Sorting by rowid gives the order of insertion.
  const std::string script =
      "import sqlite3, sys; c = sqlite3.connect(sys.argv[1]); "
      "print(ascii(c.execute('SELECT v, w FROM t ORDER BY rowid').fetchall()))";
  const TCommandResult python =
      RunShell("python3 -c " + ShellQuote(script) + " " + ShellQuote(folder.Path("test.db")));
  ASSERT_EQ(python.Status, 0) << python.Output;
  // Python shows the stored types directly: int, str, bytes with the zero byte kept, float, and
  // None for NULL. The double backslashes stand for single ones in Python's output.
  EXPECT_EQ(python.Output,
            "[(3000000000, '\\xe9t\\xe9'), (b'\\x01\\x00\\xff', 2.5), "
            "('2024-03-05 13:04:05', None)]\n");
}

// ----- By name and by position

TEST_F(SQLiteBindTest, ByNameAndByPosition) {
  struct TCase {
    const char* SQL;
    std::vector<Int32> Values;  // for the parameters in list order
    const char* Stored;         // v and w, as "v|w"
  };
  // Values go by the order of first appearance, so in (:b, :a) the 1 belongs to b. Names ignore
  // case: :a and :A are one parameter, giving 5 and 5 + 5. Numbering runs on across statements: in
  // the UPDATE case the third value makes w 2 + 10 = 12. In the last case a is 1 and the question
  // mark 2, and the second statement uses a again, which gives "2|1".
  const TCase cases[] = {
      {"INSERT INTO t VALUES (:b, :a)", {1, 2}, "1|2"},
      {"INSERT INTO t VALUES (?, ?)", {1, 2}, "1|2"},
      {"INSERT INTO t VALUES (?, :x)", {3, 4}, "3|4"},
      {"INSERT INTO t VALUES (:a, :A + :a)", {5}, "5|10"},
      {"INSERT INTO t VALUES (:\"a b\", ?)", {6, 7}, "6|7"},
      {"INSERT INTO t VALUES (?, ?); UPDATE t SET w = w + ?", {1, 2, 10}, "1|12"},
      {"INSERT INTO t(v) VALUES (?); INSERT INTO t(v) VALUES (?)", {8, 9}, "8|<null>,9|<null>"},
      {"INSERT INTO t(v) VALUES (:a); INSERT INTO t VALUES (?, :a)", {1, 2}, "1|<null>,2|1"},
  };
  for (const TCase& c : cases) {
    connection->ExecuteSQL("DELETE FROM t");
    auto command = MakeCommand(*connection, c.SQL);
    // Stops before the loop could ask for a parameter that is not in the list.
    ASSERT_EQ(command->GetParams()->Count(), static_cast<int>(c.Values.size())) << c.SQL;
    for (size_t i = 0; i < c.Values.size(); ++i) {
      TParamDesc* p = command->GetParams()->GetItem(static_cast<int>(i));
      p->SetDataType(dtInt32);
      p->SetValue(c.Values[i]);
    }
    command->Execute();
    TRawDb raw(folder.Path("test.db"));
    std::string stored;
    for (const auto& row : raw.Rows("SELECT v, w FROM t ORDER BY rowid"))
      stored += (stored.empty() ? "" : ",") + row[0] + "|" + row[1];
    EXPECT_EQ(stored, c.Stored) << c.SQL;
  }
}

TEST_F(SQLiteBindTest, MarkersTheListDoesNotCarryAreRefused) {
  // SQLite accepts these markers, but the parameter list does not collect them. SQLite would take
  // an unbound marker as NULL, so the command has to fail instead of storing one silently.
  for (const char* sql : {"INSERT INTO t(v) VALUES (@x)", "INSERT INTO t(v) VALUES (?3)",
                          "INSERT INTO t(v) VALUES ($y)"}) {
    auto command = MakeCommand(*connection, sql);
    EXPECT_EQ(MessageOf([&] { command->Execute(); }), SIncorrectParameter) << sql;
  }
  TRawDb raw(folder.Path("test.db"));
  // The refusal comes before anything is written.
  EXPECT_EQ(raw.Scalar("SELECT count(*) FROM t"), "0");
}

TEST_F(SQLiteBindTest, ManyParametersEveryRowOfABatch) {
  // Markers in two letter cases bind by name: 2,000 engine parameters for 1,000 of the list,
  // three rows of values, each row binding every marker again.
  const int count = 1000;
  std::string sql = "INSERT INTO t SELECT sum(column1), sum(column2) FROM (VALUES ";
  // Builds the pairs (:n0, :N0), (:n1, :N1) and so on. SQLite tells the two spellings apart, while
  // the list holds one parameter for both.
  for (int k = 0; k < count; ++k)
    sql += (k ? ", (:n" : "(:n") + std::to_string(k) + ", :N" + std::to_string(k) + ")";
  auto command = MakeCommand(*connection, sql + ")");
  ASSERT_EQ(command->GetParams()->Count(), count);
  for (int k = 0; k < count; ++k) {
    TParamDesc* p = command->GetParams()->GetItem(k);
    p->SetDataType(dtInt32);
    // One value for each row of the batch: k, then 2k, then zero except for 1000 at k = 7. The
    // third row sums to 1000 only if no value of the second is left in any marker.
    p->SetValueArray({Variant(k), Variant(2 * k), Variant(k == 7 ? 1000 : 0)});
  }
  command->ExecuteBatch(3, 0);
  TRawDb raw(folder.Path("test.db"));
  // The sum of 0 to 999 is 1000 * 999 / 2 = 499500, and the second row has twice that, 999000.
  // Both columns must agree, since both spellings carry the same value.
  const std::string total = std::to_string(count * (count - 1) / 2);
  EXPECT_EQ(raw.Scalar("SELECT group_concat(v || '|' || w) FROM t"),
            total + "|" + total + "," + std::to_string(count * (count - 1)) + "|" +
                std::to_string(count * (count - 1)) + ",1000|1000");
}

TEST_F(SQLiteBindTest, NewTextFindsItsOwnParameters) {
  // The same command with the names in the other order: nothing of the first text's binding
  // may stay.
  auto command = MakeCommand(*connection, "INSERT INTO t VALUES (:a, :A + :b)");
  for (const char* sql :
       {"INSERT INTO t VALUES (:a, :A + :b)", "INSERT INTO t VALUES (:B + :b, :a)"}) {
    command->SetSQL(sql);
    for (const char* name : {"a", "b"}) {
      // Looked up by name, because the second text puts b first and positions would swap the
      // values.
      TParamDesc* p = command->GetParams()->FindParam(name);
      ASSERT_NE(p, nullptr) << sql;
      p->SetDataType(dtInt32);
      p->SetValue(name[0] == 'a' ? 1 : 10);
    }
    command->Execute();
  }
  TRawDb raw(folder.Path("test.db"));
  // With a = 1 and b = 10 the first text stores 1 and 1 + 10, the second 10 + 10 and 1. Positions
  // kept from the first text would give other sums.
  EXPECT_EQ(raw.Scalar("SELECT group_concat(v || '|' || w) FROM t"), "1|11,20|1");
}

TEST_F(SQLiteBindTest, MoreParametersThanTheEngineAllowsAreRefused) {
  // Lowers the limit for this connection's handle only, so a short statement is enough to exceed
  // it.
  sqlite3_limit(connection->Handle(), SQLITE_LIMIT_VARIABLE_NUMBER, 10);
  // Builds an insert of n rows with one marker each, so n is also the number of parameters.
  auto marks = [](int n) {
    std::string sql = "INSERT INTO t(v) VALUES (?)";
    for (int k = 1; k < n; ++k) sql += ",(?)";
    return sql;
  };
  // One above the limit and far above it; the message names the limit, not the number that was
  // asked for.
  for (int n : {11, 500}) {
    auto command = MakeCommand(*connection, marks(n));
    for (int k = 0; k < n; ++k) command->GetParams()->GetItem(k)->SetValue(k);
    EXPECT_EQ(MessageOf([&] { command->Execute(); }),
              "too many SQL variables: a statement takes at most 10 parameters")
        << n;
  }
  // Other failures keep the engine's own text.
  auto broken = MakeCommand(*connection, "INSERT INTO nowhere VALUES (?)");
  EXPECT_EQ(MessageOf([&] { broken->Execute(); }), "no such table: nowhere");
  // Exactly ten must still work. The values 0 to 9 give ten rows with the sum 45, and the success
  // also shows that the earlier failures left the connection usable.
  auto command = MakeCommand(*connection, marks(10));
  for (int k = 0; k < 10; ++k) {
    command->GetParams()->GetItem(k)->SetDataType(dtInt32);
    command->GetParams()->GetItem(k)->SetValue(k);
  }
  command->Execute();
  TRawDb raw(folder.Path("test.db"));
  EXPECT_EQ(raw.Scalar("SELECT count(*) || ' ' || sum(v) FROM t"), "10 45");
}

TEST_F(SQLiteBindTest, ValueThatCannotBeBytesIsRefused) {
  auto command = MakeCommand(*connection, "INSERT INTO t(v) VALUES (:v)");
  TParamDesc* p = command->GetParams()->GetItem(0);
  p->SetDataType(dtBytes);
  // A shared object that holds no bytes; boxed in a Variant it reaches the binding as a value that
  // dtBytes cannot take.
  auto* variantObject = new TVariantObject();
  Variant boxed;
  TSharedObject::SharedObjectToVariant(variantObject, boxed);
  p->SetValue(boxed);
  EXPECT_EQ(MessageOf([&] { command->Execute(); }), "Cannot convert type");
  // Makes the parameter let go of the boxed object before the test releases its own hold on it.
  p->SetValue(Variant::Null());
  variantObject->Release();
}

}  // namespace
