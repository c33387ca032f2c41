// User-defined SQL functions on real database files: how the engine's values reach a routine
// and its result goes back, routines that raise (the statement fails with the message and the
// connection lives on), aggregates, the registry's replacement rules, reconnects, a replacement
// the engine refuses while a statement runs, and the trampolines of a client library.

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cctype>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "LiteTestDb.h"
#include "TestUtil.h"
#include "rtl/DateUtils.h"
#include "rtl/FmtBcd.h"
#include "sqlite/LiteClasses.h"
#include "sqlite/LiteError.h"
#include "sqlite/LiteFunction.h"

namespace {

using litetest::MakeCommand;
using litetest::OpenConnection;
using litetest::Rows;
using litetest::Scalar;

class LiteFunctionTest : public ::testing::Test {
 protected:
  void SetUp() override { connection = OpenConnection(File()); }
  std::string File() const { return folder.Path("f.db"); }
  TSQLiteFunctionManager* Manager() { return connection->GetFunctionManager(); }
  // The message of the ESQLiteError that running sql raises.
  std::string FailureOf(const std::string& sql) {
    return MessageOf<ESQLiteError>([&] { MakeCommand(*connection, sql)->Execute(); });
  }

  TTempFolder folder;
  std::unique_ptr<TSQLiteConnection> connection;
};

// ----- Values in and out

struct TArgument {
  const char* Sql;
  TVarType VarType;
  std::string Text;  // VarToStr of the value; hex digits of a byte array
};

std::string TextOf(const Variant& v) {
  if (v.VarType() == (varArray | varByte)) {
    const auto* data = static_cast<const Byte*>(VarArrayData(v));
    return ToHex(data, static_cast<size_t>(VarArrayHighBound(v, 1) - VarArrayLowBound(v, 1) + 1));
  }
  return VarToStr(v);
}

// The kind and text of the value a routine received for each SQL argument.
void ExpectArguments(TSQLiteConnection& connection, const std::vector<TArgument>& cases) {
  Variant received;
  connection.GetFunctionManager()->RegisterFunction(
      "KEEP", 1, TLiteFunctionMethod([&](const TLiteValues& args) {
        received = args[0];
        return Variant(Int32(1));
      }));
  for (const TArgument& c : cases) {
    SCOPED_TRACE(c.Sql);
    ASSERT_EQ(Scalar(connection, std::string("SELECT KEEP(") + c.Sql + ")"), "1");
    EXPECT_EQ(received.VarType(), c.VarType);
    EXPECT_EQ(TextOf(received), c.Text);
  }
}

TEST_F(LiteFunctionTest, ArgumentsReachTheRoutineByStorageClass) {
  ExpectArguments(*connection, {{"1099511627776", varInt64, "1099511627776"},
                                {"-3", varInt64, "-3"},
                                {"2.5", varDouble, "2.5"},
                                {"'\xC3\xA9t\xC3\xA9'", varString, "\xC3\xA9t\xC3\xA9"},
                                {"''", varString, ""},
                                {"x'00ff'", varArray | varByte, "00ff"},
                                {"x''", varArray | varByte, ""},
                                {"NULL", varNull, ""},
                                // Text passes through UTF-16: a stray byte is replaced.
                                {"CAST(x'ff' AS TEXT)", varString, "\xEF\xBF\xBD"}});
}

TEST_F(LiteFunctionTest, TextArgumentsFollowTheConnectionsTextMode) {
  connection->Disconnect();
  connection->UseUnicode = true;
  connection->Connect({});
  ExpectArguments(*connection, {{"'\xC3\xA9'", varOleStr, "\xC3\xA9"}});

  connection->Disconnect();
  connection->UseUnicode = false;
  connection->RawAnsiText = true;
  connection->Connect({});
  ExpectArguments(*connection, {{"CAST(x'ff41' AS TEXT)", varString,
                                 "\xFF"
                                 "A"}});
}

TEST_F(LiteFunctionTest, ResultsGoBackByStorageClass) {
  const struct {
    Variant Value;
    const char* Type;  // typeof() of the result
    const char* Text;  // the result as text; hex digits of a BLOB
  } cases[] = {
      {Int64(1) << 40, "integer", "1099511627776"},
      {Int32(-5), "integer", "-5"},
      {Byte(200), "integer", "200"},
      {true, "integer", "-1"},
      {2.5, "real", "2.5"},
      {Variant::FromCurrency(15000), "real", "1.5"},
      {Variant::FromDateTime(EncodeDate(2024, 2, 29) + EncodeTime(7, 8, 9, 0)), "text",
       "2024-02-29 07:08:09"},
      {"abc", "text", "abc"},
      {u"\u00E9", "text", "\xC3\xA9"},
      {UInt64(18446744073709551615u), "text", "18446744073709551615"},
      {VarArrayFromBytes("\x00\x01", 2), "blob", "0001"},
      // An empty byte array is an empty BLOB, not NULL.
      {VarArrayFromBytes("", 0), "blob", ""},
      {Variant::Null(), "null", "<null>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Text);
    const Variant value = c.Value;
    Manager()->RegisterFunction("GIVE", 0,
                                TLiteFunctionMethod([value](const TLiteValues&) { return value; }));
    const auto rows = Rows(*connection,
                           "SELECT typeof(GIVE()), CASE typeof(GIVE()) WHEN 'blob' "
                           "THEN hex(GIVE()) ELSE GIVE() END");
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0][0], c.Type);
    std::string shown = rows[0][1];
    for (char& ch : shown) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    EXPECT_EQ(shown, c.Text);
  }
}

// ----- Failures

TEST_F(LiteFunctionTest, RaisingRoutinesFailTheStatementWithTheirMessage) {
  const struct {
    const char* Name;
    TLiteFunction Routine;
    const char* Message;
  } cases[] = {
      {"F1", [](const TLiteValues&) -> Variant { throw Exception("boom"); }, "boom"},
      {"F2", [](const TLiteValues&) -> Variant { throw std::runtime_error("std failure"); },
       "std failure"},
      {"F3", [](const TLiteValues&) -> Variant { throw std::bad_alloc(); }, "out of memory"},
      {"F4", [](const TLiteValues&) -> Variant { throw 42; }, "unknown native exception"},
      // The result cannot become an engine value.
      {"F5",
       [](const TLiteValues&) {
         return VarArrayOf({1, 2});
       },
       "Invalid variant type conversion"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    Manager()->RegisterFunction(c.Name, -1, c.Routine);
    EXPECT_EQ(FailureOf(std::string("SELECT ") + c.Name + "(1, 'a')"), c.Message);
    // The connection goes on.
    EXPECT_EQ(Scalar(*connection, "SELECT 40 + 2"), "42");
  }
}

TEST_F(LiteFunctionTest, FailingAggregatesFailTheStatement) {
  MakeCommand(*connection, "CREATE TABLE t(x); INSERT INTO t VALUES (1), (2), (3)")->Execute();
  Manager()->RegisterAggregateFunction("BADSTEP", 1,
                                       TLiteStepFunctionMethod([](const TLiteValues& args) {
                                         if (VarToInt32(args[0]) == 2) throw Exception("step two");
                                       }),
                                       TLiteFinalFunctionMethod([] { return Variant(0); }));
  Manager()->RegisterAggregateFunction(
      "BADFINAL", 1, TLiteStepFunctionMethod([](const TLiteValues&) {}),
      TLiteFinalFunctionMethod([]() -> Variant { throw Exception("no total"); }));
  EXPECT_EQ(FailureOf("SELECT BADSTEP(x) FROM t"), "step two");
  EXPECT_EQ(FailureOf("SELECT BADFINAL(x) FROM t"), "no total");
  EXPECT_EQ(Scalar(*connection, "SELECT count(*) FROM t"), "3");
}

// ----- Aggregates

// The plain form keeps its state in the open.
Int64 plainTotal = 0;
void SumSquaresStep(const TLiteValues& args) {
  const Int64 x = VarToInt64(args[0]);
  plainTotal += x * x;
}
Variant SumSquaresFinal() {
  const Int64 total = plainTotal;
  plainTotal = 0;
  return Variant(total);
}

TEST_F(LiteFunctionTest, AggregatesInBothForms) {
  MakeCommand(*connection, "CREATE TABLE t(g, x); INSERT INTO t VALUES (1, 2), (1, 3), (2, 4)")
      ->Execute();
  plainTotal = 0;
  Manager()->RegisterAggregateFunction("SUMSQ", 1, &SumSquaresStep, &SumSquaresFinal);
  std::vector<Int32> steps;
  Manager()->RegisterAggregateFunction("STEPS", 1,
                                       TLiteStepFunctionMethod([&](const TLiteValues& args) {
                                         steps.push_back(VarToInt32(args[0]));
                                       }),
                                       TLiteFinalFunctionMethod([&] {
                                         const Int32 count = static_cast<Int32>(steps.size());
                                         steps.clear();
                                         return Variant(count);
                                       }));
  EXPECT_EQ(Scalar(*connection, "SELECT SUMSQ(x) FROM t"), "29");
  EXPECT_EQ(Rows(*connection, "SELECT g, SUMSQ(x), STEPS(x) FROM t GROUP BY g ORDER BY g"),
            (std::vector<std::vector<std::string>>{{"1", "13", "2"}, {"2", "16", "1"}}));
  // No row: the final routine alone.
  EXPECT_EQ(Scalar(*connection, "SELECT STEPS(x) FROM t WHERE 0"), "0");
}

// ----- The registry

Variant One(const TLiteValues&) {
  return Variant(Int32(1));
}
Variant Two(const TLiteValues&) {
  return Variant(Int32(2));
}

TEST_F(LiteFunctionTest, ReplacementByExactNameAndArgumentCount) {
  const Int32 builtIns = Manager()->Count();
  Manager()->RegisterFunction("F", 1, &One);
  Manager()->RegisterFunction("F", 1, &Two);
  EXPECT_EQ(Manager()->Count(), builtIns + 1);
  EXPECT_EQ(Scalar(*connection, "SELECT F(0)"), "2");

  // Another argument count is another function.
  Manager()->RegisterFunction("F", 2, &One);
  EXPECT_EQ(Manager()->Count(), builtIns + 2);
  EXPECT_EQ(Scalar(*connection, "SELECT F(0) || F(0, 0)"), "21");

  // The registry tells case apart; the engine does not, and the later one wins there.
  Manager()->RegisterFunction("f", 1, &One);
  EXPECT_EQ(Manager()->Count(), builtIns + 3);
  EXPECT_EQ(Scalar(*connection, "SELECT F(0)"), "1");

  Manager()->UnRegisterFunction("F", 2);
  EXPECT_EQ(Manager()->Count(), builtIns + 2);
  EXPECT_EQ(FailureOf("SELECT F(0, 0)"), "wrong number of arguments to function F()");
  Manager()->UnRegisterFunction("nosuch", 1);
  EXPECT_EQ(Manager()->Count(), builtIns + 2);
}

TEST_F(LiteFunctionTest, FunctionsSurviveAReconnect) {
  Manager()->RegisterFunction("F", 1, &Two);
  Manager()->RegisterAggregateFunction("CNT", 1, TLiteStepFunctionMethod([](const TLiteValues&) {}),
                                       TLiteFinalFunctionMethod([] { return Variant(Int32(7)); }));
  connection->Disconnect();
  // Registered while disconnected: the next connect brings it to the engine.
  Manager()->RegisterFunction("G", 0, &One);
  connection->Connect({});
  EXPECT_EQ(Scalar(*connection, "SELECT F(0) || CNT(1) || G()"), "271");
}

// While a statement runs, the engine keeps calling the descriptor it has: replacing or removing
// it is refused, and the running statement goes on with the routine it started with.
TEST_F(LiteFunctionTest, ARunningStatementKeepsItsFunction) {
  MakeCommand(*connection, "CREATE TABLE t(x); INSERT INTO t VALUES (1), (2), (3)")->Execute();
  Manager()->RegisterFunction("F", 1, &One);
  const Int32 count = Manager()->Count();
  sqlite3_stmt* stmt = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(connection->Handle(), "SELECT F(x) FROM t", -1, &stmt, nullptr),
            SQLITE_OK);
  ASSERT_EQ(sqlite3_step(stmt), SQLITE_ROW);
  EXPECT_EQ(sqlite3_column_int(stmt, 0), 1);

  try {
    Manager()->RegisterFunction("F", 1, &Two);
    ADD_FAILURE() << "the replacement was not refused";
  } catch (const ESQLiteError& e) {
    EXPECT_EQ(e.ErrorCode, SQLITE_BUSY);
  }
  EXPECT_THROW(Manager()->UnRegisterFunction("F", 1), ESQLiteError);
  EXPECT_EQ(Manager()->Count(), count);
  ASSERT_EQ(sqlite3_step(stmt), SQLITE_ROW);
  EXPECT_EQ(sqlite3_column_int(stmt, 0), 1);
  sqlite3_finalize(stmt);

  Manager()->RegisterFunction("F", 1, &Two);
  EXPECT_EQ(Scalar(*connection, "SELECT F(0)"), "2");
}

// ----- A client library's engine

TEST(LiteFunctionClientLibraryTest, TrampolinesServeEachEngine) {
  TTempFolder folder;
  TSQLiteConnection client;
  client.SetProp(prDirect, false);
  client.Database = folder.Path("c.db");
  client.ForceCreateDatabase = true;
  try {
    client.Connect({});
  } catch (const Exception& e) {
    GTEST_SKIP() << "no client library: " << e.Message;
  }
  auto linked = OpenConnection(folder.Path("l.db"));
  client.GetFunctionManager()->RegisterFunction("F", 1, &Two);
  linked->GetFunctionManager()->RegisterFunction("F", 1, &One);

  // The client's own engine runs the statement; read it through the client's table.
  const TSQLite3API* api = client.GetAPI();
  sqlite3_stmt* stmt = nullptr;
  ASSERT_EQ(
      api->sqlite3_prepare_v2(client.Handle(), "SELECT F(0), SQRT(16), LOG(0)", -1, &stmt, nullptr),
      SQLITE_OK);
  ASSERT_EQ(api->sqlite3_step(stmt), SQLITE_ERROR);
  EXPECT_EQ(api->GetErrorMessage(client.Handle()), "Floating point division by zero");
  api->sqlite3_finalize(stmt);
  ASSERT_EQ(api->sqlite3_prepare_v2(client.Handle(), "SELECT F(0) || SQRT(16)", -1, &stmt, nullptr),
            SQLITE_OK);
  ASSERT_EQ(api->sqlite3_step(stmt), SQLITE_ROW);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(api->sqlite3_column_text(stmt, 0))), "24.0");
  api->sqlite3_finalize(stmt);

  EXPECT_EQ(Scalar(*linked, "SELECT F(0) || SQRT(16)"), "14.0");
}

}  // namespace
