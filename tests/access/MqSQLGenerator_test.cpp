// The SQL generator: the statements it writes for a record set of the fake provider, run by
// the linked engine against a real table that holds the same rows, so that the engine judges
// both the text and what the bound parameters select; parameter naming and positions; the
// generator's refusals.

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <memory>
#include <string>
#include <vector>

#include "SqliteTestDb.h"
#include "TestUtil.h"
#include "access/MqConsts.h"
#include "access/MqSQLGenerator.h"
#include "access/NyProps.h"
#include "access/ZaDorode_Fake.h"
#include "rtl/SysUtils.h"

using fake::Col;
using fake::NewRecordSet;
using fake::TFakeColumn;
using fake::TFakeCommand;
using fake::TFakeCommandClass;
using fake::TFakeConnection;
using fake::TFakeRecordSet;
using fake::TFakeResult;
using Rows = std::vector<TTestDatabase::Strings>;

// The owner's side: buffers and statement texts the tests hand to the generator.
class TTestService : public TSQLGeneratorService {
  NY_CLASS_META(TTestService, TSQLGeneratorService, TSQLGeneratorServiceClass)
 public:
  TTestService() = default;
  void* GetOldRecBuf() override {
    // Counts the generator's requests. The tests read the Old field directly, which leaves this
    // count alone.
    ++OldAsked;
    return Old;
  }
  void* GetNewRecBuf() override {
    ++NewAsked;
    return New;
  }
  AnsiString GetOldSQL() override { return OldSQL; }
  AnsiString GetFinalSQL() override { return FinalSQL; }

  // Neither buffer is owned here. Old usually points into the record set's current item and New at
  // the fixture's newBuf; both are null until a test sets them.
  void* Old = nullptr;
  void* New = nullptr;
  int OldAsked = 0;
  int NewAsked = 0;
  AnsiString OldSQL;
  AnsiString FinalSQL;
};
NY_CLASS_IMPL(TTestService, TSQLGeneratorService)

// A dialect that cannot quote parameter names, with a connection whose commands use it.
class TPlainParamsInfo : public TSQLInfo {
  NY_CLASS_META(TPlainParamsInfo, TSQLInfo, TSQLInfoClass)
 public:
  using TSQLInfo::TSQLInfo;
  // With this answer the generator has to build parameter names that need no quotes, which
  // WithoutQuotedParameterNames checks.
  bool ParamQuoteAllowed() const override { return false; }
};
NY_SQLINFO_CLASS_IMPL(TPlainParamsInfo, TSQLInfo)

class TPlainParamsCommandClass : public TFakeCommandClass {
 public:
  using TFakeCommandClass::TFakeCommandClass;
  // The dialect is reached through classes: the connection names the command class, and that class
  // names TPlainParamsInfo. Both overrides are needed for the record set to see it.
  const TSQLInfoClass* GetSQLInfoClass() const override { return TPlainParamsInfo::StaticClass(); }
};
class TPlainParamsCommand : public TFakeCommand {
  NY_CLASS_META(TPlainParamsCommand, TFakeCommand, TPlainParamsCommandClass)
};
NY_CLASS_IMPL(TPlainParamsCommand, TFakeCommand)
class TPlainParamsConnection : public TFakeConnection {
 public:
  const TNyCommandClass* GetCommandClass() override { return TPlainParamsCommand::StaticClass(); }
};

namespace {

// The fake engine's result is stored under this exact text, and SQLite can run the same text
// against table t. The generated statements write K, A, B and D as the fake columns spell them;
// SQLite matches column names without case.
constexpr const char* Query = "SELECT k, a, b, d FROM t";

// A fake column that also knows its table. The generator needs the table name to write its
// statements and to tell which fields belong to the table being updated.
TFakeColumn TableCol(const char* name, Word type, const char* table, Word length = 0) {
  TFakeColumn c = Col(name, type, length);
  c.Table = table;
  return c;
}

class GeneratorTest : public ::testing::Test {
 protected:
  // The SQLite table and the fake result must hold the same three rows in the same order. The
  // tests take old values from the fake record and then check what the statement did to the SQLite
  // row. Row 2 has NULL data and row 3 a NULL key, for the NULL cases.
  void SetUp() override {
    db.Exec("CREATE TABLE t (k INTEGER, a TEXT, b INTEGER, d BLOB)");
    db.Exec(
        "INSERT INTO t VALUES (1, 'one', 10, x'0102'), (2, 'two', NULL, NULL), "
        "(NULL, 'three', 30, NULL)");
    TFakeResult r;
    r.Columns = {TableCol("K", dtInt32, "t"), TableCol("A", dtString, "t", 20),
                 TableCol("B", dtInt32, "t"), TableCol("D", dtBlob, "t")};
    r.Rows = {{Variant(1), Variant("one"), Variant(10), Variant(AnsiString("\x01\x02"))},
              {Variant(2), Variant("two"), Variant::Null(), Variant::Null()},
              {Variant::Null(), Variant("three"), Variant(30), Variant::Null()}};
    // The result has to be in place before Reopen, which opens the query.
    conn.Engine.Results[Query] = r;
    Reopen({});
  }
  void TearDown() override { FreeNew(); }

  // Builds the record set and generator afresh, so switches such as DesignMode or UseUnnamedParams
  // return to their defaults. The new service has null buffers, so At or Blank must follow before
  // a statement that needs a record.
  void Reopen(std::vector<std::pair<Int32, Variant>> props) {
    // The buffer was allocated by the current record set and must be freed through it before that
    // record set is replaced.
    FreeNew();
    rs = NewRecordSet(conn, Query);
    rs->SetProp(prFetchAll, true);
    rs->SetProp(prKeyFields, "K");
    // The caller's properties come after the defaults and so override them: an empty prKeyFields,
    // for example, takes away the key "K".
    for (auto& [id, v] : props) rs->SetProp(id, v);
    rs->Open();
    gen = std::make_unique<TMqSQLGenerator>(TTestService::StaticClass());
    gen->SetRecordSet(rs.get());
    Service()->OldSQL = Query;
    Service()->FinalSQL = Query;
  }
  // The cast holds because Reopen creates the generator with TTestService as its service class.
  TTestService* Service() { return static_cast<TTestService*>(gen->GetService()); }

  // Old: the record as stored; new: a copy to change (it shares the record's BLOB objects).
  void At(Int32 recNo) {
    FreeNew();
    rs->SetRecNo(recNo);
    Service()->Old = ItemRecord(rs->GetCurrentItem());
    rs->AllocRecBuf(newBuf);
    // A byte copy makes the new record equal to the old one, so an update limited to modified
    // fields finds no difference until Set changes something.
    std::memcpy(newBuf, Service()->Old, size_t(rs->RecordSize));
    Service()->New = newBuf;
  }
  // A blank new record.
  void Blank() {
    FreeNew();
    rs->AllocRecBuf(newBuf);
    rs->InitRecord(newBuf);
    // Old and New are the same buffer here, so after Blank a change made by Set shows in both.
    Service()->Old = Service()->New = newBuf;
  }
  void FreeNew() {
    // Clearing the pointer afterwards makes repeated calls harmless; At, Blank, Reopen and
    // TearDown all call this without knowing whether a buffer exists.
    if (newBuf) rs->FreeRecBuf(newBuf);
    newBuf = nullptr;
  }
  void Set(const char* field, const Variant& v) {
    rs->PutFieldAsVariant(rs->FieldByName(field), newBuf, v);
  }

  // Runs sql with each marker bound to the value its parameter info names.
  void Run(const AnsiString& sql, bool named = false) {
    // Takes the parameter list that the last GenerateSQL call left in infos, so sql must come from
    // that same call. A failed ASSERT leaves this helper but not the test that called it.
    sqlite3_stmt* st = db.Prepare(sql);
    ASSERT_NE(st, nullptr);
    // Catches a marker without an info and an info without a marker before anything is bound.
    ASSERT_EQ(sqlite3_bind_parameter_count(st), infos.Count()) << sql;
    for (int i = 0; i < infos.Count(); ++i) {
      TMqParamInfo* p = infos[i];
      // SQLite counts parameters from 1. Unnamed markers are matched by position, so infos must
      // follow the order of the text; named ones are looked up with their leading colon, which
      // belongs to the name in SQLite.
      const int index =
          named ? sqlite3_bind_parameter_index(st, (":" + p->ParamName).c_str()) : i + 1;
      ASSERT_GT(index, 0) << p->ParamName;
      Bind(st, index, p->Field, p->Old ? Service()->Old : Service()->New);
    }
    // SQLITE_DONE on the first step means that the statement ran to its end without giving a row.
    EXPECT_EQ(sqlite3_step(st), SQLITE_DONE) << sql;
    sqlite3_finalize(st);
  }
  Rows Select(const AnsiString& sql) {
    sqlite3_stmt* st = db.Prepare(sql);
    for (int i = 0; st && i < infos.Count(); ++i)
      Bind(st, i + 1, infos[i]->Field, infos[i]->Old ? Service()->Old : Service()->New);
    return TTestDatabase::Rows(st);
  }
  // Reads the value through the record set's own conversion and picks the SQLite type from the
  // variant. The Old flag of the parameter has already decided which buffer rec is.
  void Bind(sqlite3_stmt* st, int index, TFieldDesc* field, void* rec) {
    Variant v;
    rs->GetFieldAsVariant(field, rec, v);
    if (v.IsNull()) {
      sqlite3_bind_null(st, index);
    } else if (v.VarType() == (varArray | varByte)) {
      // Both bounds are inclusive: 0 to 1 gives 2 bytes.
      const int n = VarArrayHighBound(v, 1) - VarArrayLowBound(v, 1) + 1;
      // SQLITE_TRANSIENT makes SQLite copy the bytes at once. The variant ends with this call,
      // long before the statement is stepped.
      sqlite3_bind_blob(st, index, VarArrayData(v), n, SQLITE_TRANSIENT);
    } else if (v.VarType() == varInteger) {
      sqlite3_bind_int64(st, index, VarToInt32(v));
    } else {
      const AnsiString text = VarToStr(v);
      sqlite3_bind_text(st, index, text.c_str(), -1, SQLITE_TRANSIENT);
    }
  }
  // hex shows a BLOB as text and turns NULL into an empty string, so a NULL d reads "" while a
  // NULL in the other columns reads "NULL". Ordering by rowid keeps insertion order, so a newly
  // inserted row is the last one.
  Rows Table() { return db.Rows("SELECT k, a, b, hex(d) FROM t ORDER BY rowid"); }

  // Members are destroyed in reverse order: the generator goes before the record set it points to,
  // and the record set before its connection.
  TTestDatabase db;
  TFakeConnection conn;
  std::unique_ptr<TFakeRecordSet> rs;
  std::unique_ptr<TMqSQLGenerator> gen;
  TMqParamsInfo infos;
  void* newBuf = nullptr;
};

// Each marker stands where its info says, counted in the assembled text.
void ExpectMarkersAt(const TMqSQLGenerator& gen, const TMqParamsInfo& infos, const std::string& sql,
                     const std::vector<std::string>& markers) {
  ASSERT_EQ(infos.Count(), static_cast<int>(markers.size()));
  for (int i = 0; i < infos.Count(); ++i) {
    const TMqParamInfo* p = infos[i];
    // StartPosition counts from 1 within the builder that holds the marker, and GetParamOffset
    // adds where that builder's text begins. In "UPDATE t\nSET\n  A = :P_0_A\nWHERE\n  K =
    // :P_0_Old_K" the markers begin at 19 and 38, counted from 0. EndPosition is one past the
    // marker, so the difference is its length, 6 for the first.
    const Int32 at = gen.GetParamOffset(p) + p->StartPosition - 1;
    EXPECT_EQ(sql.substr(size_t(at), size_t(p->EndPosition - p->StartPosition)),
              markers[size_t(i)]);
  }
}

// ---------------------------------------------------------------------------------------------
// Statements run by the engine

TEST_F(GeneratorTest, UpdateWritesEveryDataFieldByTheOldKey) {
  At(2);
  // The key itself changes from 2 to 20. SET must bind the new value and WHERE the old one; with
  // the new value in WHERE no row would match and the table would stay unchanged.
  Set("K", 20);
  Set("A", "deux");
  const AnsiString sql = gen->GenerateSQL(&infos, stUpdate, false);
  // Without the restriction to modified fields B and D are written too, although they did not
  // change.
  EXPECT_EQ(sql, "UPDATE t\nSET\n  K = ?, A = ?, B = ?, D = ?\nWHERE\n  K = ?");
  Run(sql);
  EXPECT_EQ(
      Table(),
      (Rows{{"1", "one", "10", "0102"}, {"20", "deux", "NULL", ""}, {"NULL", "three", "30", ""}}));
  EXPECT_EQ(Service()->OldAsked, 1);  // once per statement
}

TEST_F(GeneratorTest, UpdateOfModifiedFieldsOnly) {
  At(1);
  EXPECT_EQ(gen->GenerateSQL(&infos, stUpdate, true), "");  // nothing changed
  // Going from 10 to NULL counts as a modification, and the NULL is bound as a value like any
  // other.
  Set("B", Variant::Null());
  const AnsiString sql = gen->GenerateSQL(&infos, stUpdate, true);
  EXPECT_EQ(sql, "UPDATE t\nSET\n  B = ?\nWHERE\n  K = ?");
  Run(sql);
  EXPECT_EQ(Table()[0], (TTestDatabase::Strings{"1", "one", "NULL", "0102"}));
  // A BLOB is modified when it carries a pending change.
  At(1);
  TBlob* blob = rs->GetBlob(rs->FieldByName("D"), newBuf);
  blob->EnableCache();
  blob->SetAsString("zz");
  EXPECT_EQ(gen->GenerateSQL(&infos, stUpdate, true), "UPDATE t\nSET\n  D = ?\nWHERE\n  K = ?");
  // The BLOB object is shared with the stored record, so the pending change is withdrawn and not
  // left behind in it.
  blob->Cancel();
}

TEST_F(GeneratorTest, ANullKeyIsTestedWithIsNull) {
  // Row 3 has no key value. In SQL "K = NULL" is not true for any row, so a bound NULL would
  // delete nothing; IS NULL needs no parameter, which is why the list is empty.
  At(3);
  AnsiString sql = gen->GenerateSQL(&infos, stDelete, false);
  EXPECT_EQ(sql, "DELETE FROM t\nWHERE\n  K IS NULL");
  EXPECT_EQ(infos.Count(), 0);
  Run(sql);
  EXPECT_EQ(Table().size(), 2u);
  At(1);
  sql = gen->GenerateSQL(&infos, stDelete, false);
  Run(sql);
  EXPECT_EQ(Table(), (Rows{{"2", "two", "NULL", ""}}));
  // In design mode a condition never tests for NULL.
  gen->DesignMode = true;
  At(3);
  EXPECT_EQ(gen->GenerateSQL(&infos, stDelete, false), "DELETE FROM t\nWHERE\n  K = ?");
}

TEST_F(GeneratorTest, InsertWritesTheNewRecord) {
  // B and D are not assigned and stay NULL in the blank record. The full insert still lists them
  // and binds NULL.
  Blank();
  Set("K", 4);
  Set("A", "four");
  const AnsiString sql = gen->GenerateSQL(&infos, stInsert, false);
  EXPECT_EQ(sql, "INSERT INTO t\n  (K, A, B, D)\nVALUES\n  (?, ?, ?, ?)");
  Run(sql);
  EXPECT_EQ(Table().back(), (TTestDatabase::Strings{"4", "four", "NULL", ""}));
  // With modified fields only, NULLs never assigned go (TrackChanges knows them).
  EXPECT_EQ(gen->GenerateSQL(&infos, stInsert, true), "INSERT INTO t\n  (K, A)\nVALUES\n  (?, ?)");
}

TEST_F(GeneratorTest, InsertOfModifiedFieldsKeepsAnExplicitNull) {
  // With change tracking a NULL that was assigned differs from a field left alone: B stays in the
  // list, while K and D drop out. The test before this one has tracking off and loses its NULL
  // fields.
  Reopen({{prTrackChanges, true}});
  Blank();
  Set("A", "five");
  Set("B", Variant::Null());
  const AnsiString sql = gen->GenerateSQL(&infos, stInsert, true);
  EXPECT_EQ(sql, "INSERT INTO t\n  (A, B)\nVALUES\n  (?, ?)");
  Run(sql);
  EXPECT_EQ(Table().back(), (TTestDatabase::Strings{"NULL", "five", "NULL", ""}));
}

TEST_F(GeneratorTest, RefreshSelectsTheRecordByItsCurrentKey) {
  At(2);
  const AnsiString sql = gen->GenerateSQL(&infos, stRefresh, false);
  // The number in each alias is the field's index, the form that DecodeFieldIndex turns back into
  // a number.
  EXPECT_EQ(sql, "SELECT K AS _0, A AS _1, B AS _2, D AS _3 FROM t\nWHERE\n  K = ?");
  ASSERT_EQ(infos.Count(), 1);
  // The key value comes from the new record here; the cached-updates case below takes it from the
  // old one.
  EXPECT_FALSE(infos[0]->Old);
  EXPECT_EQ(infos[0]->ParamName, "K");  // no index prefix
  EXPECT_TRUE(gen->SelectGenerated);
  // This query reads d without hex, so its NULL shows as "NULL" and not as the empty text that
  // Table gives.
  EXPECT_EQ(Select(sql), (Rows{{"2", "two", "NULL", "NULL"}}));
  // With cached updates waiting the refresh reads the record as it was.
  rs->SetCachedUpdates(true);
  gen->GenerateSQL(&infos, stRefresh, false);
  EXPECT_TRUE(infos[0]->Old);
  // Design mode writes no aliases.
  rs->SetCachedUpdates(false);
  gen->DesignMode = true;
  EXPECT_EQ(gen->GenerateSQL(&infos, stRefresh, false), "SELECT K, A, B, D FROM t\nWHERE\n  K = ?");
}

TEST_F(GeneratorTest, RefreshThroughTheQuery) {
  At(1);
  // The quick refresh keeps the service's own query, with its lower-case names, and adds the key
  // condition to it. The BLOB comes back as its two raw bytes.
  const AnsiString sql = gen->GenerateSQL(&infos, stRefreshQuick, false);
  EXPECT_EQ(sql, "SELECT k, a, b, d FROM t\nWHERE K = ? ");
  EXPECT_EQ(Select(sql), (Rows{{"1", "one", "10", "\x01\x02"}}));
}

TEST_F(GeneratorTest, KeyListAndRecordCount) {
  // A key list concerns the whole query and not one record, so no At call is needed. SQLite sorts
  // NULL before numbers, which puts the third row's key first.
  AnsiString sql = gen->GenerateSQL(&infos, stKeyList, false);
  EXPECT_EQ(sql, "SELECT K FROM t ORDER BY K");
  EXPECT_EQ(db.Rows(sql), (Rows{{"NULL"}, {"1"}, {"2"}}));
  // The filter drops row 2, whose b is NULL. The key list has to follow FinalSQL, so the keys NULL
  // and 1 remain.
  Service()->FinalSQL = "SELECT k, a FROM t WHERE b IS NOT NULL";
  sql = gen->GenerateSQL(&infos, stKeyList, false);
  EXPECT_EQ(db.Rows(sql), (Rows{{"NULL"}, {"1"}}));

  Service()->OldSQL = "SELECT k FROM t ORDER BY a";
  // True counts over OldSQL and false over FinalSQL. The two texts differ at this point, so the
  // later comparison also proves that stRecCount takes OldSQL.
  sql = gen->GenerateRecCountSQL(true);
  EXPECT_EQ(sql, "SELECT COUNT(*) FROM (SELECT k FROM t ORDER BY a)");  // ORDER BY kept
  EXPECT_EQ(db.Rows(sql), (Rows{{"3"}}));
  EXPECT_EQ(gen->GenerateSQL(&infos, stRecCount, false), sql);
  // A text of blanks counts as no statement.
  Service()->FinalSQL = " ";
  EXPECT_EQ(MessageOf([&] { gen->GenerateRecCountSQL(false); }), "No SQL statement provided");
}

TEST_F(GeneratorTest, TableStatements) {
  // An order clause of blanks adds no ORDER BY, and blanks around a real one are trimmed.
  EXPECT_EQ(gen->GenerateTableSQL("t", "  "), "SELECT * FROM t\n");
  const AnsiString ordered = gen->GenerateTableSQL("t", " a DESC ");
  EXPECT_EQ(ordered, "SELECT * FROM t\nORDER BY a DESC\n");
  // In descending order "two" comes before "three" and "one", so the first row shows that the
  // clause took effect.
  EXPECT_EQ(db.Rows(ordered).front()[1], "two");
  EXPECT_EQ(gen->GenerateSelectValues("1, 2"), "SELECT 1, 2");
  const AnsiString meta = gen->GenerateMetaInfoSQL();
  // The statement must be valid for the engine and give no rows; its text is left open.
  EXPECT_TRUE(db.Rows(meta).empty());
  const AnsiString empty = gen->GenerateEmptyTableSQL("t");
  EXPECT_EQ(empty, "DELETE FROM t");
  db.Exec(empty);
  EXPECT_TRUE(Table().empty());
}

// ---------------------------------------------------------------------------------------------
// Names

class GeneratorQuotingTest : public GeneratorTest {
 protected:
  // Replaces the base set-up with names that need quoting: a keyword as table name, a keyword, a
  // quote and a blank in the columns. The fake columns carry the bare names, while SQL text and
  // the key property use the quoted form, in which an inner quote is doubled. The query text is
  // just a key for the fake result here and is not run by SQLite.
  void SetUp() override {
    db.Exec(
        "CREATE TABLE \"order\" (\"select\" INTEGER, \"we\"\"ird\" TEXT, \"two words\" "
        "INTEGER)");
    db.Exec("INSERT INTO \"order\" VALUES (1, 'a', 2), (2, 'b', 3)");
    TFakeResult r;
    r.Columns = {TableCol("select", dtInt32, "order"), TableCol("we\"ird", dtString, "order", 9),
                 TableCol("two words", dtInt32, "order")};
    r.Rows = {{Variant(1), Variant("a"), Variant(2)}, {Variant(2), Variant("b"), Variant(3)}};
    conn.Engine.Results[Query] = r;
    Reopen({{prKeyFields, "\"select\""}});
  }
  Rows Order() { return db.Rows("SELECT * FROM \"order\" ORDER BY 1"); }
};

TEST_F(GeneratorQuotingTest, KeywordsAndQuotesInNamesReachTheEngineIntact) {
  At(2);
  // The apostrophe travels as a bound value, so it needs no escaping in the statement.
  Set("we\"ird", "it's");
  Set("two words", 30);
  AnsiString sql = gen->GenerateSQL(&infos, stUpdate, false);
  EXPECT_EQ(sql,
            "UPDATE \"order\"\nSET\n  \"select\" = ?, \"we\"\"ird\" = ?, \"two words\" = ?\n"
            "WHERE\n  \"select\" = ?");
  Run(sql);
  EXPECT_EQ(Order(), (Rows{{"1", "a", "2"}, {"2", "it's", "30"}}));
  Blank();
  Set("select", 3);
  Set("we\"ird", "c");
  // The argument is evaluated before Run begins, so infos already describes the insert when its
  // markers are bound.
  Run(gen->GenerateSQL(&infos, stInsert, false));
  At(1);
  Run(gen->GenerateSQL(&infos, stDelete, false));
  // Row 1 was deleted, row 2 updated, and row 3 inserted without "two words", which therefore
  // reads NULL.
  EXPECT_EQ(Order(), (Rows{{"2", "it's", "30"}, {"3", "c", "NULL"}}));
  EXPECT_EQ(gen->GenerateTableSQL("order", ""), "SELECT * FROM \"order\"\n");
}

TEST_F(GeneratorQuotingTest, QuoteNamesQuotesEveryName) {
  rs->GetCommand()->SetProp(prQuoteNames, true);
  gen->SetRecordSet(rs.get());
  At(1);
  const AnsiString sql = gen->GenerateSQL(&infos, stDelete, false);
  EXPECT_EQ(sql, "DELETE FROM \"order\"\nWHERE\n  \"select\" = ?");
  Run(sql);
  EXPECT_EQ(Order().size(), 1u);
  // The name t needs no quotes and goes without them in TableStatements; with the option set it
  // gets them as well.
  EXPECT_EQ(gen->GenerateTableSQL("t", ""), "SELECT * FROM \"t\"\n");
}

// ---------------------------------------------------------------------------------------------
// Parameters

TEST_F(GeneratorTest, NamedParametersWithAnIndex) {
  gen->UseUnnamedParams = false;
  At(2);
  Set("A", "zwei");
  // The index 0 puts P_0_ before both names, and Old_ marks the value taken from the old record.
  // Without the Old_ part a key that is also modified would give two parameters of one name.
  const std::string sql = gen->GenerateSQL(&infos, stUpdate, true, 0);
  EXPECT_EQ(sql, "UPDATE t\nSET\n  A = :P_0_A\nWHERE\n  K = :P_0_Old_K");
  ExpectMarkersAt(*gen, infos, sql, {":P_0_A", ":P_0_Old_K"});
  // Each info points at the builder its marker was written to: SET values to ListSB, conditions to
  // WhereSB. GetParamOffset depends on this to place the marker.
  EXPECT_EQ(infos[0]->SB, &gen->ListSB);
  EXPECT_EQ(infos[1]->SB, &gen->WhereSB);
  EXPECT_EQ(infos[1]->Field, rs->FieldByName("K"));
  EXPECT_EQ(infos[1]->ParamType, pdInput);
  // Binding by name shows that SQLite reads the generated names as the infos spell them.
  Run(sql, true);
  EXPECT_EQ(Table()[1][1], "zwei");
}

TEST_F(GeneratorTest, UnnamedMarkersStillCarryTheirNames) {
  At(1);
  // The text has bare question marks, yet the infos keep full names with the index 3, so a caller
  // can still tell the parameters apart. Insert markers stand in ValuesSB.
  const std::string sql = gen->GenerateSQL(&infos, stInsert, false, 3);
  ExpectMarkersAt(*gen, infos, sql, {"?", "?", "?", "?"});
  EXPECT_EQ(infos[0]->ParamName, "P_3_K");
  EXPECT_EQ(infos[3]->ParamName, "P_3_D");
  EXPECT_EQ(infos[3]->SB, &gen->ValuesSB);
}

TEST(GeneratorParams, WithoutQuotedParameterNames) {
  TPlainParamsConnection conn;
  TFakeResult r;
  r.Columns = {TableCol("two words", dtInt32, "t"), TableCol("a\"b", dtInt32, "t"),
               TableCol("plain", dtInt32, "t")};
  r.Rows = {{Variant(1), Variant(2), Variant(3)}};
  conn.Engine.Results[Query] = r;
  auto rs = NewRecordSet(conn, Query);
  // Checks the premise: with the ordinary dialect the names below would be quoted and the test
  // would prove something else.
  ASSERT_FALSE(rs->GetSQLInfo()->ParamQuoteAllowed());
  rs->SetProp(prKeyFields, "plain");
  rs->Open();
  // Moves onto the first record, so that GetCurrentItem has one to give as the old and new record.
  rs->SetToBegin();
  rs->GetNextRecord(nullptr);
  TMqSQLGenerator gen(TTestService::StaticClass());
  gen.SetRecordSet(rs.get());
  auto* service = static_cast<TTestService*>(gen.GetService());
  service->Old = service->New = ItemRecord(rs->GetCurrentItem());
  gen.UseUnnamedParams = false;
  TMqParamsInfo infos;
  const AnsiString sql = gen.GenerateSQL(&infos, stDelete, false, 1);
  EXPECT_EQ(sql, "DELETE FROM t\nWHERE\n  plain = :P_1_Old_plain");
  // The statement text is of no interest here, just the names that the infos received for the
  // three columns.
  gen.GenerateSQL(&infos, stInsert, false, 1);
  ASSERT_EQ(infos.Count(), 3);
  EXPECT_EQ(infos[0]->ParamName, "P_1_two_words");  // blanks become underscores
  EXPECT_EQ(infos[1]->ParamName, "P_1_2");          // a name that needs quotes: the field number
  EXPECT_EQ(infos[2]->ParamName, "P_1_plain");
}

TEST(GeneratorParams, QuotedParameterNamesWhereTheDialectAllowsThem) {
  TFakeConnection conn;
  TFakeResult r;
  r.Columns = {TableCol("two words", dtInt32, "t")};
  r.Rows = {{Variant(1)}};
  conn.Engine.Results[Query] = r;
  auto rs = NewRecordSet(conn, Query);
  // The key property takes the name in quotes, while the fake column carries it bare.
  rs->SetProp(prKeyFields, "\"two words\"");
  rs->Open();
  rs->SetToBegin();
  rs->GetNextRecord(nullptr);
  TMqSQLGenerator gen(TTestService::StaticClass());
  gen.SetRecordSet(rs.get());
  auto* service = static_cast<TTestService*>(gen.GetService());
  service->Old = service->New = ItemRecord(rs->GetCurrentItem());
  gen.UseUnnamedParams = false;
  TMqParamsInfo infos;
  // No index is passed, so there is no P_ prefix. The quotes enclose the whole parameter name
  // together with Old_, and the colon stays outside them.
  EXPECT_EQ(gen.GenerateSQL(&infos, stDelete, false),
            "DELETE FROM t\nWHERE\n  \"two words\" = :\"Old_two words\"");
}

// ---------------------------------------------------------------------------------------------
// Refusals

TEST_F(GeneratorTest, Refusals) {
  At(1);
  // A statement kind that the generator does not write is refused by an exception, whether it is a
  // cast number or a named value.
  EXPECT_EQ(MessageOf([&] { gen->GenerateSQL(&infos, TStatementKind(9), false); }),
            "Bad statement type");
  EXPECT_EQ(MessageOf([&] { gen->GenerateSQL(&infos, stSmartFetchKey, false); }),
            "Bad statement type");
  // Markers never go into the head or the middle.
  TMqParamInfo info;
  // Tries both builders in turn; an info that points at either one has no offset to give.
  for (AnsiStringBuilder* sb : {&gen->HeadSB, &gen->MidSB}) {
    info.SB = sb;
    EXPECT_EQ(MessageOf([&] { gen->GetParamOffset(&info); }),
              "Internal error in TMqSQLGenerator.GetParamOffset.\r\nInvalid ParamInfo.SB: Unknown");
  }
  rs->TablesInfo->GetItem(0)->SetTableName("");
  EXPECT_EQ(MessageOf([&] { gen->GenerateSQL(&infos, stDelete, false); }),
            "TableInfo name must be provided");
  // Without an updating table the answer is an empty statement and no exception. The table name is
  // still empty from the step above, so the index must be tested before the name.
  rs->UpdatingTableIndex = -1;
  EXPECT_EQ(gen->GenerateSQL(&infos, stDelete, false), "");
  // This generator has no record set. MessageOf catches just the assertion type, so a different
  // exception would fail the test; the assertion's wording is left open.
  TMqSQLGenerator detached(nullptr);
  EXPECT_NE(MessageOf<EAssertionFailed>([&] { detached.GenerateSQL(&infos, stDelete, false); }),
            NothingRaised);
}

TEST_F(GeneratorTest, NoKeyFieldsNoIdentityAndNoUsableDataField) {
  TFakeResult r;
  // Both columns are BLOBs, which cannot serve as key conditions, so there is nothing to fall back
  // on when no key is named.
  r.Columns = {TableCol("D", dtBlob, "t"), TableCol("E", dtBlob, "t")};
  r.Rows = {{Variant::Null(), Variant::Null()}};
  conn.Engine.Results["SELECT d, e FROM t"] = r;
  auto blobs = NewRecordSet(conn, "SELECT d, e FROM t");
  // The handler answers with no names, which closes another way to find key fields.
  blobs->OnGetKeyFieldNames = [](std::string_view) { return AnsiString(); };
  blobs->SetProp(prFetchAll, true);
  blobs->Open();
  blobs->SetToBegin();
  blobs->GetNextRecord(nullptr);
  gen->SetRecordSet(blobs.get());
  Service()->Old = Service()->New = ItemRecord(blobs->GetCurrentItem());
  EXPECT_EQ(MessageOf([&] { gen->GenerateSQL(&infos, stDelete, false); }), "Key fields not found");
  // Without data fields at all.
  blobs->FieldByName("D")->ReadOnly = true;
  blobs->FieldByName("E")->ReadOnly = true;
  blobs->SetProp(prUpdatingTable, "t");  // empties the field caches
  EXPECT_EQ(MessageOf([&] { gen->GenerateSQL(&infos, stDelete, false); }), "Key fields not found");
}

TEST_F(GeneratorTest, TheIdentityFieldKeysWhenNoKeyFieldsAreSet) {
  TFakeResult r = conn.Engine.Results[Query];
  // The stored result is copied, its first column marked as auto-increment and put back before
  // Reopen reads it.
  r.Columns[0].AutoInc = true;
  conn.Engine.Results[Query] = r;
  // The empty value overrides the default "K", so the key in WHERE can come from the identity
  // field alone.
  Reopen({{prKeyFields, ""}});
  rs->DetectIdentityField();
  At(2);
  Set("A", "deux");
  const AnsiString sql = gen->GenerateSQL(&infos, stUpdate, true);
  // K appears in the condition but not in SET, since it was not modified.
  EXPECT_EQ(sql, "UPDATE t\nSET\n  A = ?\nWHERE\n  K = ?");
  Run(sql);
  EXPECT_EQ(Table()[1][1], "deux");
}

TEST(GeneratorService, TheBaseServiceKnowsNoRecord) {
  TFakeConnection conn;
  TFakeResult r = fake::NumberedRows(1);
  // The columns need a table name so that the record set has a table to update; without one the
  // statement could come back empty before the service is asked.
  for (TFakeColumn& c : r.Columns) c.Table = "t";
  conn.Engine.Results[Query] = r;
  auto rs = NewRecordSet(conn, Query);
  rs->Open();
  // Null selects the base service class, which has no record buffers or query texts to give.
  // Statements that need them raise, while a plain table statement works.
  TMqSQLGenerator gen(nullptr);
  gen.SetRecordSet(rs.get());
  TMqParamsInfo infos;
  rs->SetProp(prKeyFields, "ID");
  EXPECT_EQ(gen.GenerateTableSQL("t", ""), "SELECT * FROM t\n");  // needs no record
  EXPECT_EQ(MessageOf([&] { gen.GenerateSQL(&infos, stDelete, false); }), "Abstract method called");
  EXPECT_EQ(MessageOf([&] { gen.GenerateSQL(&infos, stUpdate, true); }), "Abstract method called");
  EXPECT_EQ(MessageOf([&] { gen.GenerateRecCountSQL(true); }), "Abstract method called");
}

// ---------------------------------------------------------------------------------------------
// Small operations

TEST(GeneratorOps, DecodeFieldIndex) {
  TMqSQLGenerator gen(nullptr);
  struct {
    const char* text;
    // An index is an underscore followed by digits and nothing else: "_12" gives 12, while "12",
    // "_1x" and a lone underscore give -1. The last case is beyond the Int32 maximum of 2147483647
    // and also gives -1 instead of a wrapped number.
    Int32 index;
  } cases[] = {{"_", -1}, {"12", -1},  {"_a", -1}, {"_12", 12},
               {"_0", 0}, {"_1x", -1}, {"", -1},   {"_99999999999", -1}};
  for (const auto& c : cases) EXPECT_EQ(gen.DecodeFieldIndex(c.text), c.index) << c.text;
  EXPECT_EQ(gen.GenerateIndexName("3"), "_3");
  EXPECT_EQ(gen.DecodeFieldIndex(gen.GenerateIndexName("41")), 41);
}

TEST_F(GeneratorTest, CloneMakesTheSameGeneratorOnTheSameRecordSet) {
  std::unique_ptr<TSQLGenerator> copy = gen->Clone();
  auto* mq = dynamic_cast<TMqSQLGenerator*>(copy.get());
  ASSERT_NE(mq, nullptr);
  EXPECT_EQ(mq->ClassType(), gen->ClassType());
  EXPECT_EQ(mq->GetRecordSet(), rs.get());
  EXPECT_EQ(mq->GetService()->ClassType(), TTestService::StaticClass());
  // The copy has a service object of its own, so buffers set on the original's service do not
  // reach it.
  EXPECT_NE(mq->GetService(), gen->GetService());
}

TEST_F(GeneratorTest, QualifiedRefreshOverTwoTables) {
  db.Exec("CREATE TABLE u (k INTEGER, z TEXT)");
  db.Exec("INSERT INTO u VALUES (1, 'zed'), (2, 'zwo')");
  const char* join = "SELECT t.k, t.a, u.z FROM t, u WHERE t.k = u.k";
  TFakeResult r;
  r.Columns = {TableCol("K", dtInt32, "t"), TableCol("A", dtString, "t", 20),
               TableCol("Z", dtString, "u", 20)};
  r.Rows = {{Variant(1), Variant("one"), Variant("zed")},
            {Variant(2), Variant("two"), Variant("zwo")}};
  conn.Engine.Results[join] = r;
  // No buffer has been allocated since SetUp, so the old record set can be replaced here without
  // FreeNew.
  rs = NewRecordSet(conn, join);
  rs->SetProp(prFetchAll, true);
  rs->SetProp(prKeyFields, "K");
  rs->SetProp(prQualifyFieldNames, true);
  rs->Open();
  gen->SetRecordSet(rs.get());
  Service()->OldSQL = join;
  At(2);
  const AnsiString sql = gen->GenerateSQL(&infos, stRefresh, false);
  // Both tables have a column k, and SQLite would reject a bare K in the joined query as
  // ambiguous. The rest of the text is judged by its result, which must include z from the second
  // table.
  EXPECT_NE(sql.find("t.K = ?"), std::string::npos) << sql;
  EXPECT_EQ(Select(sql), (Rows{{"2", "two", "zwo"}}));
  // Without the qualification the refresh reads the updating table alone.
  rs->SetProp(prQualifyFieldNames, false);
  // Z belongs to table u and is left out, so the aliases end at _1.
  EXPECT_EQ(gen->GenerateSQL(&infos, stRefresh, false),
            "SELECT K AS _0, A AS _1 FROM t\nWHERE\n  K = ?");
}

}  // namespace
