// SQLite's generated statements: their texts, and the linked engine running them against tables
// whose names need quotes.

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <string>
#include <vector>

#include "sqlite/LiteSQLGenerator.h"

namespace {

// Blanks collapsed, so that texts compare without the whitespace the clause editor leaves.
std::string Squeezed(const std::string& s) {
  std::string r;
  for (char c : s) {
    const bool blank = c == ' ' || c == '\n';
    // A blank is dropped at the start of the text and after another blank, so a run of spaces and
    // line breaks leaves one space.
    if (blank && (r.empty() || r.back() == ' ')) continue;
    r += blank ? ' ' : c;
  }
  while (!r.empty() && r.back() == ' ') r.pop_back();
  // Takes out the space before a closing parenthesis: "FROM t )" becomes "FROM t)". Each erase
  // shortens the text, so the loop ends.
  for (size_t p; (p = r.find(" )")) != std::string::npos;) r.erase(p, 1);
  return r;
}

// A private in-memory database for one test: it starts empty and is gone when the object is
// destroyed. Statements must be finalized before that, because sqlite3_close refuses to close a
// connection that still has some.
class TEngine {
 public:
  TEngine() { sqlite3_open(":memory:", &db_); }
  ~TEngine() { sqlite3_close(db_); }
  void Exec(const std::string& sql) {
    char* error = nullptr;
    // sqlite3_exec runs every statement in the text, stopping at the first that fails. The message
    // it allocates then belongs to the caller; on success the pointer stays null, which
    // sqlite3_free accepts.
    EXPECT_EQ(sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &error), SQLITE_OK)
        << sql << ": " << (error ? error : "");
    sqlite3_free(error);
  }
  // Answers the first column of the first row. No row, a NULL and a statement that does not
  // compile all give an empty string; the last also fails the test.
  std::string Text(const std::string& sql) {
    sqlite3_stmt* stmt = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(db_, sql.c_str(), -1, &stmt, nullptr), SQLITE_OK)
        << sql << ": " << sqlite3_errmsg(db_);
    std::string result;
    // EXPECT_EQ lets the function go on after a failed prepare, so stmt can be null here. The text
    // is copied into the result because the engine's pointer is no longer valid after
    // sqlite3_finalize.
    if (stmt && sqlite3_step(stmt) == SQLITE_ROW && sqlite3_column_text(stmt, 0))
      result = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
    sqlite3_finalize(stmt);
    return result;
  }
  // Runs a statement with "?" markers bound to the given texts.
  void Insert(const std::string& sql, const std::vector<std::string>& values) {
    sqlite3_stmt* stmt = nullptr;
    // ASSERT_EQ needs a function that returns void, and it leaves this function, not the test that
    // called it.
    ASSERT_EQ(sqlite3_prepare_v2(db_, sql.c_str(), -1, &stmt, nullptr), SQLITE_OK)
        << sql << ": " << sqlite3_errmsg(db_);
    // The generated text must hold one marker for each value; otherwise a parameter would stay
    // unbound and be stored as NULL.
    ASSERT_EQ(sqlite3_bind_parameter_count(stmt), static_cast<int>(values.size())) << sql;
    // Parameters are numbered from 1, hence i + 1. SQLITE_TRANSIENT makes the engine take its own
    // copy of the text.
    for (size_t i = 0; i < values.size(); ++i)
      sqlite3_bind_text(stmt, static_cast<int>(i + 1), values[i].c_str(), -1, SQLITE_TRANSIENT);
    EXPECT_EQ(sqlite3_step(stmt), SQLITE_DONE) << sql;
    sqlite3_finalize(stmt);
  }

 private:
  sqlite3* db_ = nullptr;
};

}  // namespace

TEST(LiteSQLGenerator, TableStatements) {
  struct TCase {
    const char* Table;
    const char* Order;
    bool QuoteNames;
    const char* Expected;
  };
  // An order of blanks alone counts as none, and blanks around an order are trimmed. Without
  // QuoteNames a name is quoted when it needs it; with it, each part of a dotted name is quoted by
  // itself. A name that holds "]" cannot stand in brackets and gets double quotes, and a name
  // already quoted is left as it is.
  const TCase cases[] = {
      {"t", "a DESC", false, "SELECT * FROM t ORDER BY a DESC"},
      {"t", "", false, "SELECT * FROM t"},
      {"t", "   ", false, "SELECT * FROM t"},
      {"t", " a ", false, "SELECT * FROM t ORDER BY a"},
      {"my table", "", false, "SELECT * FROM [my table]"},
      {"main.t", "", false, "SELECT * FROM main.t"},
      {"main.t", "", true, "SELECT * FROM [main].[t]"},
      {"a]b", "", false, "SELECT * FROM \"a]b\""},
      {"[quoted]", "", true, "SELECT * FROM [quoted]"},
  };
  for (const TCase& c : cases) {
    TCustomLiteSQLGenerator generator;
    generator.QuoteNames = c.QuoteNames;
    EXPECT_EQ(generator.GenerateTableSQL(c.Table, c.Order), c.Expected) << c.Table;
  }
}

TEST(LiteSQLGenerator, RecordCountDropsTheOrder) {
  TCustomLiteSQLGenerator generator;
  // The ORDER BY of the outer query goes, and that of a subquery stays. A column called [order]
  // must not be taken for the clause, and a LIMIT after the removed clause is kept.
  const std::pair<const char*, const char*> cases[] = {
      {"SELECT a FROM t ORDER BY a", "SELECT count(*) FROM (SELECT a FROM t)"},
      {"SELECT a FROM t", "SELECT count(*) FROM (SELECT a FROM t)"},
      {"SELECT [order] FROM t ORDER BY [order] DESC",
       "SELECT count(*) FROM (SELECT [order] FROM t)"},
      {"SELECT a FROM t ORDER BY a LIMIT 2", "SELECT count(*) FROM (SELECT a FROM t LIMIT 2)"},
      {"SELECT a FROM (SELECT a FROM t ORDER BY a) ORDER BY 1",
       "SELECT count(*) FROM (SELECT a FROM (SELECT a FROM t ORDER BY a))"},
  };
  for (const auto& [query, expected] : cases)
    EXPECT_EQ(Squeezed(generator.GenerateRecCountSQL(query)), expected) << query;

  // The engine counts what the query returns: the LIMIT after the ORDER BY still counts.
  TEngine engine;
  engine.Exec("CREATE TABLE t(a); INSERT INTO t VALUES (3), (1), (2), (5), (4)");
  EXPECT_EQ(engine.Text(generator.GenerateRecCountSQL("SELECT a FROM t ORDER BY a LIMIT 2")), "2");
  // Of the five rows, 3, 2, 5 and 4 are above 1, so the count is 4.
  EXPECT_EQ(engine.Text(generator.GenerateRecCountSQL("SELECT a FROM t WHERE a > 1 ORDER BY a")),
            "4");
}

TEST(LiteSQLGenerator, OneRowDescribesTheQuery) {
  TCustomLiteSQLGenerator generator;
  EXPECT_EQ(generator.GenerateMetaInfoSQL("SELECT 1"), "SELECT * FROM (SELECT 1) LIMIT 1");
  TEngine engine;
  engine.Exec("CREATE TABLE t(a); INSERT INTO t VALUES (7), (8)");
  // The table has two rows, so a count of 1 shows that the generated LIMIT takes effect.
  EXPECT_EQ(engine.Text("SELECT count(*) FROM (" +
                        generator.GenerateMetaInfoSQL("SELECT a FROM t") + ")"),
            "1");
}

TEST(LiteSQLGenerator, InsertStatements) {
  TCustomLiteSQLGenerator generator;
  // The flag marks a field as modified. It matters when the last argument of GenerateInsertSQL is
  // true: then only marked fields are written. With false, all of them are.
  const TLiteInsertField two[] = {{"a", true}, {"b", true}};
  EXPECT_EQ(generator.GenerateInsertSQL("t", two, false),
            "INSERT INTO t\n  (a, b)\nVALUES\n  (?, ?)");
  const TLiteInsertField some[] = {{"a", false}, {"b", true}, {"c", false}};
  EXPECT_EQ(generator.GenerateInsertSQL("t", some, true), "INSERT INTO t\n  (b)\nVALUES\n  (?)");
  EXPECT_EQ(generator.GenerateInsertSQL("t", some, false),
            "INSERT INTO t\n  (a, b, c)\nVALUES\n  (?, ?, ?)");
  // Nothing modified: every field is written rather than no column at all.
  const TLiteInsertField none[] = {{"a", false}, {"b", false}};
  EXPECT_EQ(generator.GenerateInsertSQL("t", none, true),
            "INSERT INTO t\n  (a, b)\nVALUES\n  (?, ?)");
  generator.QuoteNames = true;
  EXPECT_EQ(generator.GenerateInsertSQL("main.t", two, false),
            "INSERT INTO [main].[t]\n  ([a], [b])\nVALUES\n  (?, ?)");
}

TEST(LiteSQLGenerator, NamesThatNeedQuotesReachTheirTable) {
  // Every name the generator writes must reach the table and column it names, whatever it holds.
  const char* table = "odd]table \"x\"";
  // The last name would end a bracketed name and start a statement of its own if it were written
  // in plain brackets; the victim table shows whether that happened.
  const TLiteInsertField fields[] = {
      {"a]b", true}, {"my col", true}, {"order", true}, {"x]); DROP TABLE victim; --", true}};
  TEngine engine;
  engine.Exec("CREATE TABLE victim(v)");
  engine.Exec(std::string("CREATE TABLE ") + LiteSQLInfo()->Quote(table) +
              " (\"a]b\", [my col], [order], \"x]); DROP TABLE victim; --\")");
  for (bool quoteNames : {false, true}) {
    TCustomLiteSQLGenerator generator;
    generator.QuoteNames = quoteNames;
    engine.Insert(generator.GenerateInsertSQL(table, fields, false), {"1", "2", "3", "4"});
    // Each pass adds one row to the same table, so the count is 1 after the first and 2 after the
    // second. The count query is built from the generated table query, so the generator must also
    // read back the names it quoted and find the ORDER BY behind them.
    EXPECT_EQ(engine.Text(
                  generator.GenerateRecCountSQL(generator.GenerateTableSQL(table, "\"a]b\" DESC"))),
              quoteNames ? "2" : "1");
  }
  // If the table had been dropped, this query would not compile and the answer would be empty
  // instead of 0.
  EXPECT_EQ(engine.Text("SELECT count(*) FROM victim"), "0");
  TCustomLiteSQLGenerator generator;
  // The first column of the table is "a]b", which holds "1" in both rows.
  EXPECT_EQ(engine.Text(generator.GenerateTableSQL(table, "[order]")), "1");
}

TEST(LiteSQLGenerator, IsTheGenericGeneratorsDescendant) {
  TCustomLiteSQLGenerator generator;
  TMqSQLGenerator& generic = generator;
  // The generic entry points write SQLite's forms, and a clone keeps the class.
  EXPECT_EQ(generic.GenerateTableSQL("t", ""), "SELECT * FROM t");
  // The clone comes back as a pointer to the base class, so the cast checks the class of the
  // object itself.
  std::unique_ptr<TSQLGenerator> clone = generic.Clone();
  EXPECT_NE(dynamic_cast<TCustomLiteSQLGenerator*>(clone.get()), nullptr);
}
