// The SQLite dialect: which names count as quoted, how names are quoted (the linked engine judges
// that every quoted name reads back as the name), how object names split, and the table list of
// a query with the names as written.

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <memory>
#include <string>

#include "sqlite/LiteClasses.h"
#include "sqlite/LiteParser.h"

namespace {

// The name the engine gives a table created under the quoted name, or the engine's error.
std::string EngineTableName(const std::string& quoted) {
  sqlite3* db = nullptr;
  sqlite3_open(":memory:", &db);
  std::string result;
  char* error = nullptr;
  const std::string create = "CREATE TABLE " + quoted + " (x)";
  if (sqlite3_exec(db, create.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
    result = std::string("error: ") + (error ? error : "");
    sqlite3_free(error);
  } else {
    sqlite3_stmt* stmt = nullptr;
    sqlite3_prepare_v2(db, "SELECT group_concat(name, '|') FROM sqlite_master", -1, &stmt, nullptr);
    if (sqlite3_step(stmt) == SQLITE_ROW)
      result = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
    sqlite3_finalize(stmt);
  }
  sqlite3_close(db);
  return result;
}

}  // namespace

TEST(SQLiteInfo, DialectAnswers) {
  const TSQLiteInfo* info = LiteSQLInfo();
  EXPECT_STREQ(info->ClassName(), "TSQLiteInfo");
  EXPECT_EQ(info->ParserClass(), nullptr);
  EXPECT_EQ(info->LeftQuote(), '[');
  EXPECT_EQ(info->RightQuote(), ']');
  EXPECT_EQ(info->IdentCase(), icMixed);
  EXPECT_FALSE(info->ParamQuoteAllowed());
  EXPECT_EQ(LiteSQLInfo(), info);
}

TEST(SQLiteInfo, IsQuoted) {
  const std::pair<const char*, bool> cases[] = {
      {"[a]", true},  {"\"a\"", true}, {"`a`", true}, {"`a]", true},  {"[a\"", true},
      {"\"a`", true}, {"[]", true},    {"[", false},  {"]", false},   {"a", false},
      {"[a", false},  {"a]", false},   {"", false},   {"'a'", false}, {"(a)", false},
  };
  for (const auto& [name, quoted] : cases) EXPECT_EQ(LiteSQLInfo()->IsQuoted(name), quoted) << name;
}

TEST(SQLiteInfo, QuotedNamesReadBackAsTheName) {
  struct TCase {
    const char* Name;
    const char* Quoted;
    const char* Engine;  // what the engine names the table; the name itself when empty
  };
  const TCase cases[] = {
      {"a", "[a]", ""},
      {"my table", "[my table]", ""},
      {"order", "[order]", ""},
      {"a\"b", "[a\"b]", ""},
      {"a.b", "[a.b]", ""},
      // Brackets cannot hold "]": double quotes with doubling instead.
      {"a]b", "\"a]b\"", ""},
      {"a]\"b", "\"a]\"\"b\"", ""},
      {"x]; DROP TABLE t; --", "\"x]; DROP TABLE t; --\"", ""},
      // Names the engine already reads as one identifier stay as they are.
      {"[a]", "[a]", "a"},
      {"\"a b\"", "\"a b\"", "a b"},
      {"`c`", "`c`", "c"},
      {"\"a\"\"b\"", "\"a\"\"b\"", "a\"b"},
      // Names that merely look quoted are quoted, so they cannot end their quotes early.
      {"[a]b]", "\"[a]b]\"", ""},
      {"[a] , x", "\"[a] , x\"", ""},
      {"[a\"", "[[a\"]", ""},
      {"`a]", "\"`a]\"", ""},
      {"\"a\" x \"", "[\"a\" x \"]", ""},
  };
  for (const TCase& c : cases) {
    const AnsiString quoted = LiteSQLInfo()->Quote(c.Name);
    EXPECT_EQ(quoted, c.Quoted) << c.Name;
    EXPECT_EQ(EngineTableName(quoted), *c.Engine ? c.Engine : c.Name) << quoted;
  }
}

TEST(SQLiteInfo, NormalizeName) {
  struct TCase {
    const char* Name;
    bool QuoteNames;
    const char* Expected;
  };
  const TCase cases[] = {
      {"t1", false, "t1"},
      {"main.t1", false, "main.t1"},
      {"main.t1", true, "[main].[t1]"},
      {"[my.db].t1", false, "[my.db].t1"},
      {"[my.db].t1", true, "[my.db].[t1]"},
      {"main.my table", false, "main.[my table]"},
      {"a]b", false, "\"a]b\""},
      {"main.a]b", true, "[main].\"a]b\""},
  };
  for (const TCase& c : cases)
    EXPECT_EQ(LiteSQLInfo()->NormalizeName(c.Name, c.QuoteNames, false), c.Expected) << c.Name;
  EXPECT_EQ(LiteSQLInfo()->UnQuote("[my table]"), "my table");
  EXPECT_EQ(LiteSQLInfo()->UnQuote("\"a]b\""), "a]b");
}

TEST(SQLiteInfo, ObjectNamesSplitIntoDatabaseAndName) {
  struct TCase {
    const char* Name;
    const char* Catalog;
    const char* Table;
  };
  const TCase cases[] = {
      {"t1", "", "t1"},
      {"main.t1", "main", "t1"},
      {"[my.db].t1", "[my.db]", "t1"},
      {"aux.[t.2]", "aux", "[t.2]"},
      {"\"a.b\".c", "\"a.b\"", "c"},
      {"temp.\"x\"", "temp", "\"x\""},
  };
  for (const TCase& c : cases) {
    TSQLObjectInfo info;
    info.Schema = "stale";
    LiteSQLInfo()->DecodeObjectName(c.Name, info);
    EXPECT_EQ(info.Catalog, c.Catalog) << c.Name;
    EXPECT_EQ(info.Schema, "") << c.Name;
    EXPECT_EQ(info.Name, c.Table) << c.Name;
  }
}

TEST(SQLiteInfo, TablesKeepTheirNameAsWritten) {
  const std::unique_ptr<TSQLInfo> info =
      TSQLiteInfo::StaticClass()->Create(TLiteParser::StaticClass());
  TNyTablesInfo tables(TSQLiteTableInfo::StaticClass());
  info->ParseTablesInfo("SELECT * FROM main.t1 a JOIN [my db].[t 2] ON 1 = 1, t3 WHERE [x]] = 1",
                        &tables);
  ASSERT_EQ(tables.GetCount(), 3);
  const std::pair<const char*, const char*> expected[] = {
      {"t1", "main.t1"}, {"[t 2]", "[my db].[t 2]"}, {"t3", "t3"}};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(tables[i]->GetTableName(), expected[i].first) << i;
    EXPECT_EQ(tables[i]->GetFullName(), expected[i].second) << i;
    EXPECT_TRUE(Is<TSQLiteTableInfo>(tables[i]));
  }
  EXPECT_EQ(tables[0]->GetTableAlias(), "a");
  EXPECT_EQ(tables.FindByName("t1"), tables[0]);
}
