// The SQL dialect: quoting, normalizing and splitting names, reading the table list and the
// select list of SELECT statements, and the table list with its sorted indexes. The linked
// engine serves as the outside judge of quoted names and of what a select list yields.

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "SqliteTestDb.h"
#include "access/MqConsts.h"
#include "access/ZaDorode_SQLInfo.h"
#include "rtl/SysUtils.h"
#include "support/LimitParser.h"

namespace {

// ---------------------------------------------------------------------------------------------
// Test dialects and lexers

template <TIdentCase Case>
class TCaseSQLInfo : public TSQLInfo {
 public:
  using TSQLInfo::TSQLInfo;
  // Case folding is the one thing that varies here; quotes and keywords stay those of the base
  // dialect.
  TIdentCase IdentCase() const override { return Case; }
};

// Square-bracket quotes, as a provider whose brackets cannot hold "]" writes them: such a name
// falls back to double quotes.
class TBracketSQLInfo : public TSQLInfo {
  // Gives the class its own class reference, so StaticClass()->Create builds this type and not the
  // base. The matching implementation macro follows the class.
  NY_CLASS_META(TBracketSQLInfo, TSQLInfo, TSQLInfoClass)
 public:
  using TSQLInfo::TSQLInfo;
  AnsiChar LeftQuote() const override { return '['; }
  AnsiChar RightQuote() const override { return ']'; }

 protected:
  // Asked with a quote pair, it names the character to use when that pair cannot hold the name; 0
  // means there is no way out and the pair stays.
  AnsiChar FallbackQuote(AnsiChar L, AnsiChar R) const override {
    return L == '[' && R == ']' ? '"' : 0;
  }
};
NY_SQLINFO_CLASS_IMPL(TBracketSQLInfo, TSQLInfo)

// Records the names the table hook sees, and fails on the table "boom".
class THookSQLInfo : public TSQLInfo {
 public:
  using TSQLInfo::TSQLInfo;
  void ParseExtTableInfo(TSQLParser* Parser, Int32& Code, AnsiString& Text,
                         std::string_view TableName) const override {
    (void)Parser;
    (void)Code;
    (void)Text;
    // Recorded before the throw, so the list also shows the name on which the walk failed.
    seen.emplace_back(TableName);
    if (TableName == "boom") throw Exception("hook failed");
  }
  // Mutable because the hook is const, as dialects are shared as const objects.
  mutable std::vector<std::string> seen;
};

// A table info that keeps a full name, as a provider's does.
class TFullNameTableInfo : public TNyTableInfo {
  // The class reference lets a table list create items of this type in Add, given nothing but the
  // class.
  NY_CLASS_META(TFullNameTableInfo, TNyTableInfo, TNyTableInfoClass)
 public:
  using TNyTableInfo::TNyTableInfo;
  AnsiString GetFullName() const override { return fullName_; }
  void SetFullName(std::string_view Value) override { fullName_.assign(Value); }

 private:
  AnsiString fullName_;
};
NY_TABLEINFO_CLASS_IMPL(TFullNameTableInfo, TNyTableInfo)

const TSQLInfo& Base() {
  return *DefaultSQLInfo();
}
const TSQLInfo& Upper() {
  // Without a parser class this dialect can handle names but not read statements. Being a local
  // static, it is built on first use and then shared by the tests.
  static const TCaseSQLInfo<icUpper> info(nullptr);
  return info;
}
const TSQLInfo& Lower() {
  static const TCaseSQLInfo<icLower> info(nullptr);
  return info;
}
const TSQLInfo& Sensitive() {
  static const TCaseSQLInfo<icMixedCaseSensitive> info(nullptr);
  return info;
}
const TSQLInfo& Bracket() {
  // Built through the class reference, so the cases that use it exercise the virtual constructor
  // as well.
  static const std::unique_ptr<TSQLInfo> info = TBracketSQLInfo::StaticClass()->Create(nullptr);
  return *info;
}
// Dialects that read SQL.
const TSQLInfo& Reader() {
  // The same base dialect as Base, but with a lexer, which is what the two Parse methods need.
  static const std::unique_ptr<TSQLInfo> info =
      TSQLInfo::StaticClass()->Create(TSQLParser::StaticClass());
  return *info;
}
const TSQLInfo& LimitReader() {
  // This lexer differs in knowing LIMIT as a clause, which matters where a table could otherwise
  // take it for an alias.
  static const std::unique_ptr<TSQLInfo> info =
      TSQLInfo::StaticClass()->Create(TLimitParser::StaticClass());
  return *info;
}

// "name" or "name alias" per table, in list order.
std::vector<std::string> Tables(const TNyTablesInfo& tables) {
  std::vector<std::string> out;
  for (Int32 i = 0; i < tables.GetCount(); ++i) {
    const TNyTableInfo* t = tables.GetItem(i);
    out.push_back(t->GetTableAlias().empty() ? t->GetTableName()
                                             : t->GetTableName() + " " + t->GetTableAlias());
  }
  return out;
}

// Parses into a new list and also checks that the walk closed the update it opened, since an open
// update would leave the indexes stale.
std::vector<std::string> ParseTables(const TSQLInfo& info, const std::string& sql) {
  TNyTablesInfo tables(nullptr);
  info.ParseTablesInfo(sql, &tables);
  EXPECT_EQ(tables.UpdateCount(), 0) << sql;
  return Tables(tables);
}

// "table|name|expr|alias" per column.
std::vector<std::string> ParseColumns(const TSQLInfo& info, const std::string& sql) {
  TNyColumnsInfo columns;
  info.ParseColumnsInfo(sql, &columns);
  std::vector<std::string> out;
  for (int i = 0; i < columns.Count(); ++i) {
    const TNyColumnInfo* c = columns.GetItem(i);
    // Reading the select list does not link a column to an entry of a table list, so the index
    // stays at -1.
    EXPECT_EQ(c->TableIndex, -1);
    // The separators are written even round empty parts, so "||a+b|s" shows at once that table and
    // name are missing.
    out.push_back(c->Table + "|" + c->Name + "|" + c->Expr + "|" + c->Alias);
  }
  return out;
}

using Strings = std::vector<std::string>;

// The engine's judgement.
using TEngine = TTestDatabase;

// ---------------------------------------------------------------------------------------------
// Names

TEST(SQLInfoNames, QuotesNeeded) {
  struct Case {
    // A function and not an object, so the table can name a dialect without building it first.
    const TSQLInfo& (*info)();
    const char* name;
    bool needed;
  };
  // A plain name starts with a letter and goes on with letters, digits, "_" or "$". Quotes are
  // also needed for keywords, and for names that folding would alter: Upper would read a bare Abc
  // as ABC. The empty name needs none.
  const Case cases[] = {
      {Base, "", false},
      {Base, "abc", false},
      {Base, "Abc_1$", false},
      {Base, "orders", false},
      {Base, "ORDER_", false},
      {Base, "1a", true},
      {Base, "_a", true},
      {Base, "$a", true},
      {Base, "a b", true},
      {Base, " ", true},
      {Base, "a-b", true},
      {Base, "a.b", true},
      {Base, "\"a\"", true},
      {Base, "caf\xC3\xA9", true},  // UTF-8 bytes are no identifier characters
      {Base, "\xE6\x97\xA5", true},
      // keywords of the shared table, in any case
      {Base, "ORDER", true},
      {Base, "order", true},
      {Base, "Select", true},
      {Base, "first", true},
      {Sensitive, "Abc", false},
      {Sensitive, "from", true},
      {Upper, "ABC_1", false},
      {Upper, "Abc", true},
      {Upper, "aBC", true},
      {Upper, "ORDER", true},
      {Lower, "abc_1", false},
      {Lower, "aBc", true},
      {Lower, "Abc", true},
  };
  for (const Case& c : cases) EXPECT_EQ(c.info().QuotesNeeded(c.name), c.needed) << c.name;
}

TEST(SQLInfoNames, IsQuoted) {
  struct Case {
    const TSQLInfo& (*info)();
    const char* name;
    bool quoted;
  };
  // A quote at each end is not enough: a closing quote inside must be doubled, so "a"b" is not a
  // quoted name, nor is a text that closes its quote early and goes on. Brackets know no doubling,
  // which rules out [a]]b], but the bracket dialect accepts double quotes as well.
  const Case cases[] = {
      {Base, "\"a\"", true},         {Base, "\"\"", true},
      {Base, "\"a\"\"b\"", true},    {Base, "\"a b.c\"", true},
      {Base, "\"", false},           {Base, "a", false},
      {Base, "\"a", false},          {Base, "a\"", false},
      {Base, "\"a\"b\"", false},     {Base, "\"a\" ; drop table t; --\"", false},
      {Base, "[a]", false},          {Bracket, "[a]", true},
      {Bracket, "[a\"b]", true},     {Bracket, "\"a]b\"", true},
      {Bracket, "\"a\"\"]\"", true}, {Bracket, "[", false},
      {Bracket, "[a]b]", false},     {Bracket, "[a]]b]", false},
      {Bracket, "\"a\"b\"", false},  {Bracket, "a", false},
  };
  for (const Case& c : cases) EXPECT_EQ(c.info().IsQuoted(c.name), c.quoted) << c.name;
}

TEST(SQLInfoNames, QuoteAndUnQuote) {
  struct Case {
    const TSQLInfo& (*info)();
    const char* name;
    const char* quoted;
  };
  // Text that merely begins or ends with a quote is treated as a bare name, so "a turns into
  // """a". In the bracket dialect a "]" forces double quotes, and then inner double quotes are
  // doubled: a"] gives "a""]". An opening bracket alone is harmless, as [[] shows.
  const Case cases[] = {
      {Base, "a", "\"a\""},
      {Base, "", "\"\""},
      {Base, " ", "\" \""},
      {Base, "a b", "\"a b\""},
      {Base, "a\"b", "\"a\"\"b\""},
      {Base, "\"", "\"\"\"\""},
      {Base, "\"a", "\"\"\"a\""},
      {Base, "a\"\"", "\"a\"\"\"\"\""},
      {Base, "\"a\"b\"", "\"\"\"a\"\"b\"\"\""},
      {Base, "\"x\" ; drop table t; --\"", "\"\"\"x\"\" ; drop table t; --\"\"\""},
      {Base, "caf\xC3\xA9", "\"caf\xC3\xA9\""},
      {Base, "[a]", "\"[a]\""},
      {Bracket, "a", "[a]"},
      {Bracket, "a b", "[a b]"},
      {Bracket, "a\"b", "[a\"b]"},
      {Bracket, "a]b", "\"a]b\""},
      {Bracket, "]", "\"]\""},
      {Bracket, "a\"]", "\"a\"\"]\""},
      {Bracket, "[a]b]", "\"[a]b]\""},
      {Bracket, "[", "[[]"},
  };
  for (const Case& c : cases) {
    const TSQLInfo& info = c.info();
    const AnsiString quoted = info.Quote(c.name);
    EXPECT_EQ(quoted, c.quoted) << c.name;
    // Every result must count as quoted and must lead back to the name it came from.
    EXPECT_TRUE(info.IsQuoted(quoted)) << c.name;
    EXPECT_EQ(info.UnQuote(quoted), c.name) << c.name;
    // Quoting a quoted name changes nothing.
    EXPECT_EQ(info.Quote(quoted), quoted) << c.name;
  }
  EXPECT_EQ(Base().UnQuote("a\"\"b"), "a\"\"b");  // not quoted: unchanged
  // Quotes are added for a blank or a keyword in any case, and a plain name is returned as it is.
  EXPECT_EQ(Base().QuoteIfNeeded("abc"), "abc");
  EXPECT_EQ(Base().QuoteIfNeeded("a b"), "\"a b\"");
  EXPECT_EQ(Base().QuoteIfNeeded("Order"), "\"Order\"");
  // Other quote characters on request, the dialect's own decide what is quoted already.
  EXPECT_EQ(Base().QuoteWith("a`b", '`', '`'), "`a``b`");
  // The name is already quoted by the dialect's own rule, so the requested backticks are not added
  // round it.
  EXPECT_EQ(Base().QuoteWith("\"a\"", '`', '`'), "\"a\"");
}

TEST(SQLInfoNames, EngineReadsQuotedNamesBack) {
  // These names become columns of a single table, so they must differ from one another or the
  // CREATE TABLE would fail on a duplicate.
  const char* const names[] = {
      "a",      "a b", "a\"b", "\"",  "\"a", "]",  "a]b", "[x",          "order",
      "select", " x",  "x.y",  "'q'", "--",  "/*", "a;b", "caf\xC3\xA9", "\xE6\x97\xA5\xE6\x9C\xAC",
  };
  // SQLite reads both "name" and [name] as identifiers, so it can judge either dialect.
  for (const TSQLInfo* info : {&Base(), &Bracket()}) {
    TEngine db;
    std::string sql = "CREATE TABLE t(";
    for (const char* name : names) {
      // The text ends with "(" just before the first column; after that each column needs a comma.
      if (sql.back() != '(') sql += ", ";
      sql += info->Quote(name) + " INTEGER";
    }
    ASSERT_TRUE(db.Exec(sql + ")"));
    // The engine's own column list must equal the unquoted names, in order, which shows that no
    // quote ended early and none was lost.
    EXPECT_EQ(db.ColumnNames("t"), Strings(std::begin(names), std::end(names)));
  }
}

TEST(SQLInfoNames, NormalizeName) {
  struct Case {
    const TSQLInfo& (*info)();
    const char* name;
    bool quoteNames;
    bool unQuoteNames;
    const char* expected;
  };
  // The name is split at the dots outside quotes and each part is treated alone. With both flags
  // off, quotes are added where needed and existing ones kept. quoteNames quotes every part, and
  // such a part is not folded. unQuoteNames alone strips quotes even where they are needed, so
  // "a.b".c gives a.b.c. Both flags together leave quotes just on parts that need them. Already
  // quoted parts are never folded.
  const Case cases[] = {
      {Base, "", true, false, ""},
      {Base, "abc", false, false, "abc"},
      {Base, "Abc", false, false, "Abc"},
      {Base, "a b", false, false, "\"a b\""},
      {Base, "a\"b", false, false, "\"a\"\"b\""},
      {Base, "\"a b\"", false, false, "\"a b\""},
      {Base, "\"ab\"", false, true, "ab"},
      {Base, "\"a\"\"b\"", false, true, "a\"b"},
      {Base, "ab", true, false, "\"ab\""},
      {Base, "\"ab\"", true, false, "\"ab\""},
      {Base, "\"ab\"", true, true, "ab"},
      {Base, "\"a b\"", true, true, "\"a b\""},
      {Base, "order", false, false, "\"order\""},
      {Base, "\"order\"", true, true, "\"order\""},
      {Base, "s.t", false, false, "s.t"},
      {Base, "s.t", true, false, "\"s\".\"t\""},
      {Base, "c.s.t", true, false, "\"c\".\"s\".\"t\""},
      {Base, "s.order", false, false, "s.\"order\""},
      {Base, "s.a b", false, false, "s.\"a b\""},
      {Base, "\"a.b\".c", false, false, "\"a.b\".c"},
      {Base, "\"a.b\".c", true, false, "\"a.b\".\"c\""},
      {Base, "\"a.b\".c", false, true, "a.b.c"},
      {Base, "\"a\"\".b\".c", false, true, "a\".b.c"},
      {Base, "\"a\"\".b\".c", true, false, "\"a\"\".b\".\"c\""},
      {Base, "\"a.b\"", true, false, "\"a.b\""},
      {Base, "\"a.b", false, false, "\"\"\"a.b\""},  // no closing quote: one part
      {Sensitive, "Abc", false, false, "Abc"},
      {Upper, "abc", false, false, "ABC"},
      {Upper, "s.t", false, false, "S.T"},
      {Upper, "\"abc\"", false, false, "\"abc\""},
      {Upper, "\"abc\"", false, true, "abc"},
      {Upper, "abc", true, false, "\"abc\""},
      {Upper, "abc", true, true, "\"abc\""},
      {Upper, "order", false, false, "\"ORDER\""},
      {Upper, "a b", false, false, "\"A B\""},
      {Lower, "ABC", false, false, "abc"},
      {Lower, "\"ABC\"", false, false, "\"ABC\""},
      {Lower, "S.\"T\"", false, true, "s.T"},
      {Bracket, "a b", false, false, "[a b]"},
      {Bracket, "s.t", true, false, "[s].[t]"},
      {Bracket, "a.b]c", true, false, "[a].\"b]c\""},
      {Bracket, "[x.y].t", false, true, "x.y.t"},
      {Bracket, "\"x.]y\".t", false, true, "x.]y.t"},
      {Bracket, "\"x.]y\".t", true, false, "\"x.]y\".[t]"},
      {Bracket, "\"a\".b", false, false, "\"a\".b"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(c.info().NormalizeName(c.name, c.quoteNames, c.unQuoteNames), c.expected)
        << c.name << " " << c.quoteNames << c.unQuoteNames;
}

TEST(SQLInfoNames, UpperCaseFoldingIsLocaleAware) {
  // "é" and "ß" are no ASCII letters; folding them takes the locale's case mapping.
  EXPECT_EQ(Upper().NormalizeName("caf\xC3\xA9", false, true), "CAF\xC3\x89");
  // In UTF-8 the letter takes two bytes, C3 89 in capitals and C3 A9 in small. Folding the ASCII
  // letters alone would leave C3 89 at the end.
  EXPECT_EQ(Lower().NormalizeName("CAF\xC3\x89", false, true), "caf\xC3\xA9");
}

TEST(SQLInfoNames, DecodeObjectName) {
  struct Case {
    const TSQLInfo& (*info)();
    const char* name;
    const char* catalog;
    const char* schema;
    const char* object;
  };
  // Parts are assigned from the right: the last is the name, then schema, then catalog, and
  // anything further left is dropped, as x in x.c.s.t. Parts keep their quotes. Base does not know
  // brackets, so it splits [a.b].t at both dots.
  const Case cases[] = {
      {Base, "t", "", "", "t"},
      {Base, "", "", "", ""},
      {Base, "s.t", "", "s", "t"},
      {Base, "c.s.t", "c", "s", "t"},
      {Base, "x.c.s.t", "c", "s", "t"},
      {Base, "s.", "", "s", ""},
      {Base, ".t", "", "", "t"},
      {Base, "\"a.b\".t", "", "\"a.b\"", "t"},
      {Base, "s.\"t.u\"", "", "s", "\"t.u\""},
      {Base, "\"a\"\".b\".\"c.\"\"d\"", "", "\"a\"\".b\"", "\"c.\"\"d\""},
      {Base, "[a.b].t", "[a", "b]", "t"},
      {Bracket, "[a.b].t", "", "[a.b]", "t"},
      {Bracket, "main.[my.db].t", "main", "[my.db]", "t"},
      {Bracket, "\"a.]b\".t", "", "\"a.]b\"", "t"},
  };
  for (const Case& c : cases) {
    TSQLObjectInfo info;
    // Filled in beforehand to show that the call resets every part of the result, including the
    // one it does not fill.
    info.Extra = "stale";
    c.info().DecodeObjectName(c.name, info);
    EXPECT_EQ(info.Catalog, c.catalog) << c.name;
    EXPECT_EQ(info.Schema, c.schema) << c.name;
    EXPECT_EQ(info.Name, c.object) << c.name;
    EXPECT_EQ(info.Extra, "") << c.name;
  }
}

TEST(SQLInfoNames, NamesToList) {
  struct Case {
    const char* text;
    bool normalize;
    Strings expected;
  };
  // Commas and semicolons both separate, blanks round a name are trimmed and empty entries
  // skipped. Normalizing also takes the quotes off, which happens after the split.
  const Case cases[] = {
      {"", true, {}},
      {" a, b ;c ", false, {"a", "b", "c"}},
      {",a,,b;; ;", false, {"a", "b"}},
      {"\"A b\"; c", true, {"A b", "c"}},
      {"\"A b\"; c", false, {"\"A b\"", "c"}},
      {"s.\"t\"", true, {"s.t"}},
      // Quotes do not protect separators.
      {"\"x,y\"", true, {"\"x", "y\""}},
  };
  for (const Case& c : cases) {
    TStringList list;
    // The old entry must be gone afterwards: the call replaces the list and does not add to it.
    list.Add("old");
    Base().NamesToList(c.text, list, c.normalize);
    Strings got;
    for (int i = 0; i < list.Count(); ++i) got.push_back(list[i]);
    EXPECT_EQ(got, c.expected) << c.text;
  }
}

TEST(SQLInfoNames, NamesFromList) {
  TStringList list;
  EXPECT_EQ(Base().NamesFromList(list, true, ","), "");
  for (const char* s : {"a", "b c", "order", "\"d\""}) list.Add(s);
  // With the flag on, each name is normalized, so keywords and names with blanks are quoted; with
  // it off, the entries are joined as they stand.
  EXPECT_EQ(Base().NamesFromList(list, true, ","), "a,\"b c\",\"order\",\"d\"");
  EXPECT_EQ(Base().NamesFromList(list, false, "; "), "a; b c; order; \"d\"");
  // Bare names are folded to capitals before quoting, whereas the entry that was already quoted
  // stays "d".
  EXPECT_EQ(Upper().NamesFromList(list, true, ","), "A,\"B C\",\"ORDER\",\"d\"");
}

TEST(SQLInfoNames, ToStringConst) {
  EXPECT_EQ(TSQLInfo::ToStringConst(""), "''");
  EXPECT_EQ(TSQLInfo::ToStringConst("it's"), "'it''s'");
  // Each of the two quotes is doubled and a pair is put round them, which makes six.
  EXPECT_EQ(TSQLInfo::ToStringConst("''"), "''''''");
}

// ---------------------------------------------------------------------------------------------
// The shared default instance and the virtual constructor

TEST(SQLInfoDefault, CannotReadSQL) {
  const TSQLInfo* info = DefaultSQLInfo();
  ASSERT_NE(info, nullptr);
  // A second call must hand out the same object, since callers share this instance.
  EXPECT_EQ(info, DefaultSQLInfo());
  EXPECT_STREQ(info->ClassName(), "TSQLInfo");
  EXPECT_EQ(info->ParserClass(), nullptr);

  TNyTablesInfo tables(nullptr);
  // An entry put in beforehand shows that a refused parse neither clears nor changes the caller's
  // list.
  tables.Add()->SetTableName("kept");
  try {
    info->ParseTablesInfo("SELECT * FROM t", &tables);
    ADD_FAILURE() << "no assertion";
  } catch (const EAssertionFailed& e) {
    // The unit name is matched but not the line number, so the check survives edits that move the
    // assertion.
    EXPECT_NE(e.Message.find("(ZaDorode, line"), std::string::npos) << e.Message;
  }
  EXPECT_EQ(Tables(tables), Strings{"kept"});
  // The failure must not leave an update open, or the list's indexes would no longer be kept up to
  // date.
  EXPECT_EQ(tables.UpdateCount(), 0);

  TNyColumnsInfo columns;
  try {
    info->ParseColumnsInfo("SELECT a FROM t", &columns);
    ADD_FAILURE() << "no assertion";
  } catch (const EAssertionFailed& e) {
    EXPECT_NE(e.Message.find("(ZaDorode, line"), std::string::npos) << e.Message;
  }
  EXPECT_EQ(columns.Count(), 0);
}

TEST(SQLInfoDefault, VirtualConstructorMakesTheSubclass) {
  // The variable has the base type; only the class reference tells Create which dialect to build.
  std::unique_ptr<TSQLInfo> info =
      TBracketSQLInfo::StaticClass()->Create(TSQLParser::StaticClass());
  EXPECT_STREQ(info->ClassName(), "TBracketSQLInfo");
  EXPECT_TRUE(Is<TSQLInfo>(info.get()));
  EXPECT_EQ(info->ParserClass(), TSQLParser::StaticClass());
  // The fallback to double quotes is the subclass's own rule, so this result shows that its
  // overrides are in effect.
  EXPECT_EQ(info->Quote("a]"), "\"a]\"");
  // The subclass reads SQL with the base walk and its own quotes.
  TNyTablesInfo tables(nullptr);
  info->ParseTablesInfo("SELECT * FROM \"a b\" x", &tables);
  EXPECT_EQ(Tables(tables), Strings{"\"a b\" x"});
}

// ---------------------------------------------------------------------------------------------
// Reading the FROM clause

TEST(SQLInfoTables, ParseTablesInfo) {
  struct Case {
    const char* sql;
    Strings expected;
  };
  // A table is added once, compared without regard to case. An entry without an alias also stands
  // for later mentions with one, so "t, t x" gives just t. An entry with an alias does not stand
  // for the bare name, so "t x, t" gives both. Subqueries contribute nothing, wherever they stand,
  // while a name defined by WITH is listed like a table.
  const Case cases[] = {
      {"SELECT * FROM t", {"t"}},
      {"SELECT * FROM t x", {"t x"}},
      {"SELECT * FROM t AS x WHERE x.a = 1", {"t x"}},
      {"select * from s.t", {"s.t"}},
      {"select * from T1 join t2 on 1", {"T1", "t2"}},
      {"SELECT * FROM a, b WHERE a.id = b.id", {"a", "b"}},
      {"SELECT * FROM a JOIN b ON a.id=b.id LEFT OUTER JOIN c ON c.x = b.x", {"a", "b", "c"}},
      {"SELECT * FROM a x INNER JOIN b y USING (id) RIGHT JOIN c ON (c.x = y.x) FULL OUTER "
       "JOIN d ON f(c.x, d.y)",
       {"a x", "b y", "c", "d"}},
      {"SELECT * FROM a CROSS JOIN b NATURAL LEFT JOIN c natural join d", {"a", "b", "c", "d"}},
      {"SELECT * FROM t AS cross", {"t cross"}},
      {"SELECT * FROM natural", {"natural"}},
      // derived tables and subqueries
      {"SELECT * FROM (SELECT x FROM u) v, w", {"w"}},
      {"SELECT * FROM t, (SELECT 1) AS s JOIN u ON 1", {"t", "u"}},
      {"SELECT * FROM t WHERE a IN (SELECT b FROM u)", {"t"}},
      {"SELECT (SELECT max(y) FROM u), z FROM t", {"t"}},
      {"WITH q AS (SELECT * FROM u) SELECT * FROM q JOIN t ON q.a = t.a", {"q", "t"}},
      {"SELECT * FROM a JOIN (WITH z AS (SELECT 1) SELECT * FROM z) y ON 1", {"a"}},
      // bracketed join lists
      {"SELECT * FROM (a JOIN b ON a.i = b.i) JOIN c ON 1", {"a", "b", "c"}},
      {"SELECT * FROM ((a p JOIN b q ON 1) JOIN (c)) WHERE 1", {"a p", "b q", "c"}},
      // table-valued functions add nothing
      {"SELECT * FROM json_each(x) j, t", {"t"}},
      {"SELECT * FROM generate_series(1, 10) AS g", {}},
      // quoted names keep their quotes; keywords used as names get them
      {"SELECT * FROM \"my table\" \"m\"", {"\"my table\" \"m\""}},
      {"SELECT * FROM \"a\"\"b\" z", {"\"a\"\"b\" z"}},
      {"SELECT * FROM \"a\" \"b\"", {"\"a\" \"b\""}},
      {"SELECT * FROM \"s\".\"t\" AS \"x y\"", {"\"s\".\"t\" \"x y\""}},
      {"SELECT * FROM main.order o", {"main.\"order\" o"}},
      {"SELECT * FROM first", {"\"first\""}},
      // comments
      {"SELECT * /* FROM x */ FROM -- y, z\n t /* w */ , u WHERE 1", {"t", "u"}},
      // clauses end the list
      {"SELECT * FROM t ORDER BY a", {"t"}},
      {"SELECT * FROM t GROUP BY a HAVING count(*) > 1", {"t"}},
      {"SELECT a FROM t UNION SELECT a FROM u", {"t"}},
      // the same table named again
      {"SELECT * FROM t, t x", {"t"}},
      {"SELECT * FROM t x, t", {"t x", "t"}},
      {"SELECT * FROM T, t", {"T"}},
      // nothing to read
      {"SELECT 1", {}},
      {"SELECT 1 WHERE 0", {}},
      {"UPDATE t SET a = 1", {}},
      {"", {}},
      {"SELECT * FROM", {}},
      {"SELECT * FROM (a", {"a"}},
      {"SELECT * FROM (SELECT", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(ParseTables(Reader(), c.sql), c.expected) << c.sql;

  // Without LIMIT among the clauses it reads as an alias; a provider's lexer makes it a clause.
  EXPECT_EQ(ParseTables(Reader(), "SELECT * FROM t LIMIT 1"), Strings{"t \"LIMIT\""});
  EXPECT_EQ(ParseTables(LimitReader(), "SELECT * FROM t LIMIT 1"), Strings{"t"});
}

TEST(SQLInfoTables, DeepBracketsDoNotExhaustTheStack) {
  // A walk that called itself for each bracket would need 200,000 nested calls. The second
  // statement never closes its brackets, so the walk must also stop at the end of the text.
  const std::string open(200000, '('), close(200000, ')');
  EXPECT_EQ(ParseTables(Reader(), "SELECT * FROM " + open + "t" + close), Strings{"t"});
  EXPECT_EQ(ParseTables(Reader(), "SELECT * FROM " + open + "t"), Strings{"t"});
}

TEST(SQLInfoTables, AddsOnlyWhatTheListLacks) {
  TNyTablesInfo tables(nullptr);
  // The entry has no alias, so "t x" in the first statement counts as already present.
  TNyTableInfo* kept = tables.Add();
  kept->SetTableName("t");
  Reader().ParseTablesInfo("SELECT * FROM t x JOIN u ON 1", &tables);
  // The table u is known from the call before, so just v is new. Both calls work on one list.
  Reader().ParseTablesInfo("SELECT * FROM u, v", &tables);
  EXPECT_EQ(Tables(tables), (Strings{"t", "u", "v"}));
  EXPECT_EQ(tables.GetItem(0), kept);
  EXPECT_EQ(tables.IndexByName("V"), 2);
}

TEST(SQLInfoTables, HookSeesEveryNameAndFailuresCloseTheUpdate) {
  THookSQLInfo info(TSQLParser::StaticClass());
  TNyTablesInfo tables(nullptr);
  EXPECT_THROW(info.ParseTablesInfo("SELECT * FROM s.a, b JOIN boom ON 1, c", &tables), Exception);
  // The hook sees the name as written, with its schema. The table c is missing because the
  // exception ended the walk before it.
  EXPECT_EQ(info.seen, (Strings{"s.a", "b", "boom"}));
  EXPECT_EQ(tables.UpdateCount(), 0);
  // The table boom is absent although the hook saw it, so the hook runs before the name is added.
  // The entries made earlier stay.
  EXPECT_EQ(Tables(tables), (Strings{"s.a", "b"}));
  // The indexes were rebuilt although the walk failed.
  EXPECT_EQ(tables.IndexByName("B"), 1);
}

// The engine names the table of every result column; the tables read from the FROM clause are
// exactly those.
TEST(SQLInfoTables, AgreeWithTheEngine) {
  TEngine db;
  ASSERT_TRUE(
      db.Exec("CREATE TABLE t1(id, a, b, \"x y\", \"order\");"
              "CREATE TABLE \"t 2\"(id, c, \"q\"\"r\");"
              "CREATE TABLE \"o\"\"q\"(id, d);"
              "CREATE TABLE \"first\"(id, e)"));
  // Each query selects at least one column from every table in its FROM clause; a table without
  // one would be read from the text but not reported by the engine.
  const char* const queries[] = {
      "SELECT t1.a, \"t 2\".c FROM t1 JOIN \"t 2\" ON t1.id = \"t 2\".id",
      "SELECT x.a, y.c FROM t1 x CROSS JOIN \"t 2\" y",
      "SELECT a, c FROM t1 NATURAL JOIN \"t 2\"",
      "SELECT p.a, q.c, r.d FROM (t1 p JOIN \"t 2\" q ON p.id = q.id) LEFT JOIN \"o\"\"q\" r "
      "USING (id)",
      "SELECT t1.\"order\", \"o\"\"q\".d FROM t1, \"o\"\"q\" WHERE t1.id IN (SELECT id FROM "
      "\"t 2\")",
      "SELECT e, a FROM first, main.t1 AS m",
      "SELECT \"q\"\"r\", d FROM \"t 2\" LEFT JOIN \"o\"\"q\" ON 1 WHERE 1 ORDER BY 1",
  };
  for (const char* sql : queries) {
    sqlite3_stmt* st = db.Prepare(sql);
    ASSERT_NE(st, nullptr) << sql;
    // A set, because the engine names a table once per column. The names are copied into strings,
    // as the engine's pointers end with sqlite3_finalize.
    std::set<std::string> expected;
    for (int i = 0; i < sqlite3_column_count(st); ++i)
      if (const char* t = sqlite3_column_table_name(st, i)) expected.insert(t);
    sqlite3_finalize(st);
    std::set<std::string> got;
    TNyTablesInfo tables(nullptr);
    Reader().ParseTablesInfo(sql, &tables);
    for (Int32 i = 0; i < tables.GetCount(); ++i) {
      // The engine reports bare table names, while the list holds them as written. Splitting off
      // the schema turns main.t1 into t1, and normalizing turns "o""q" into o"q.
      TSQLObjectInfo parts;
      Reader().DecodeObjectName(tables.GetItem(i)->GetTableName(), parts);
      got.insert(Reader().NormalizeName(parts.Name, false, true));
    }
    EXPECT_EQ(got, expected) << sql;
  }
}

// ---------------------------------------------------------------------------------------------
// Reading the select list

TEST(SQLInfoColumns, ParseColumnsInfo) {
  struct Case {
    const char* sql;
    Strings expected;  // table|name|expr|alias
  };
  // A plain column fills name and, if qualified, table, which may have several parts: c.s.t.b
  // gives c.s.t and b. Everything else, constants and NULL included, goes into the expression with
  // blanks and comments left out, so (a + 1) * 2 becomes (a+1)*2. DISTINCT and ALL are skipped,
  // and of a UNION just the first SELECT counts.
  const Case cases[] = {
      {"SELECT a, b FROM t", {"|a||", "|b||"}},
      {"SELECT * FROM t", {"|*||"}},
      {"SELECT t.*, u.a FROM t, u", {"t|*||", "u|a||"}},
      {"SELECT s.t.a, c.s.t.b FROM s.t", {"s.t|a||", "c.s.t|b||"}},
      {"SELECT a AS x, b y FROM t", {"|a||x", "|b||y"}},
      {"SELECT DISTINCT a, ALL b FROM t", {"|a||", "|b||"}},
      {"SELECT x.a AS first, x.b Order_No FROM t x", {"x|a||first", "x|b||Order_No"}},
      // expressions
      {"SELECT a + b AS s, a+b s2, -a FROM t", {"||a+b|s", "||a+b|s2", "||-a|"}},
      {"SELECT count(*), count(*) n, max(t.a) AS m FROM t",
       {"||count(*)|", "||count(*)|n", "||max(t.a)|m"}},
      {"SELECT coalesce(a, 0) AS c, (a + 1) * 2 d FROM t", {"||coalesce(a,0)|c", "||(a+1)*2|d"}},
      {"SELECT 1, 'x' AS lit, 2.5 AS f", {"||1|", "||'x'|lit", "||2.5|f"}},
      {"SELECT NULL, null AS z FROM t", {"||NULL|", "||null|z"}},
      {"SELECT (SELECT max(b) FROM u) AS m, a FROM t", {"||(SELECTmax(b)FROMu)|m", "|a||"}},
      // quoted names lose their quotes
      {"SELECT \"my col\", \"a\"\"b\" q FROM t", {"|my col||", "|a\"b||q"}},
      {"SELECT \"t\".\"x y\" AS \"Z z\" FROM t", {"t|x y||Z z"}},
      // comments, WITH, compound statements
      {"SELECT a /* , b */ , -- c\n d FROM t", {"|a||", "|d||"}},
      {"WITH w AS (SELECT x FROM y) SELECT a FROM w", {"|a||"}},
      {"SELECT a FROM t UNION SELECT b FROM u", {"|a||"}},
      {"UPDATE t SET a = 1", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(ParseColumns(Reader(), c.sql), c.expected) << c.sql;
}

TEST(SQLInfoColumns, AddsToTheList) {
  TNyColumnsInfo columns;
  Reader().ParseColumnsInfo("SELECT a FROM t", &columns);
  // The second call keeps the column of the first, so a caller who wants a fresh result must pass
  // an empty list.
  Reader().ParseColumnsInfo("SELECT b FROM t", &columns);
  ASSERT_EQ(columns.Count(), 2);
  EXPECT_EQ(columns.GetItem(0)->Name, "a");
  EXPECT_EQ(columns[1]->Name, "b");
}

// The engine names every result column: an alias where there is one, else the column's own
// name; a plain column has its origin column, an expression none.
TEST(SQLInfoColumns, AgreeWithTheEngine) {
  TEngine db;
  ASSERT_TRUE(
      db.Exec("CREATE TABLE t1(id, a, b, \"x y\", \"order\");"
              "CREATE TABLE \"t 2\"(id, c, \"q\"\"r\")"));
  // The mix is deliberate: plain, quoted and qualified columns, expressions, a subquery with its
  // own FROM, and commas inside comments and calls that must not split the list.
  const char* const queries[] = {
      "SELECT a, b AS bee, t1.\"x y\", \"order\" o FROM t1",
      "SELECT x.a AS \"A a\", y.\"q\"\"r\", y.c cc FROM t1 x JOIN \"t 2\" y ON x.id = y.id",
      "SELECT a + 1 AS plus, count(*) n, coalesce(b, 'z') \"co\" FROM t1 GROUP BY a",
      "SELECT DISTINCT a, (SELECT max(c) FROM \"t 2\") AS mx FROM t1",
      "SELECT CASE WHEN a THEN 1 ELSE 2 END k, NULL AS nada, 'lit' AS l, main.t1.b FROM t1",
      "SELECT a /* , b */, -- , c\n \"t 2\".c FROM t1, \"t 2\"",
      "SELECT cast(a AS TEXT) AS ca, a IS NULL AS isn FROM t1",
  };
  for (const char* sql : queries) {
    sqlite3_stmt* st = db.Prepare(sql);
    ASSERT_NE(st, nullptr) << sql;
    TNyColumnsInfo columns;
    Reader().ParseColumnsInfo(sql, &columns);
    // This has to stop the test on a mismatch, because the loop below uses one index for both
    // sides.
    ASSERT_EQ(columns.Count(), sqlite3_column_count(st)) << sql;
    for (int i = 0; i < columns.Count(); ++i) {
      const TNyColumnInfo* c = columns.GetItem(i);
      // The engine gives null here for a result that is an expression, which is how the two
      // branches below are told apart.
      const char* origin = sqlite3_column_origin_name(st, i);
      const std::string shown = sqlite3_column_name(st, i);
      if (!c->Alias.empty()) {
        EXPECT_EQ(c->Alias, shown) << sql << " #" << i;
      }
      if (origin) {
        EXPECT_EQ(c->Name, origin) << sql << " #" << i;
        // Without an alias the engine shows the column's own name, so the parsed name must match
        // both answers.
        if (c->Alias.empty()) {
          EXPECT_EQ(c->Name, shown) << sql << " #" << i;
        }
      } else {
        EXPECT_EQ(c->Name, "") << sql << " #" << i;
        EXPECT_NE(c->Expr, "") << sql << " #" << i;
        EXPECT_NE(c->Alias, "") << sql << " #" << i;  // every expression here has one
      }
    }
    sqlite3_finalize(st);
  }
}

// ---------------------------------------------------------------------------------------------
// The table list and its indexes

class TablesInfoTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Just the first pair spells out its type; the braces after it take it over. The three tables
    // cover an alias, a capital letter with no alias, and a name with a schema.
    for (const auto& [name, alias] : {std::pair{"t1", "a1"}, {"T2", ""}, {"s.t3", "a3"}}) {
      TNyTableInfo* t = tables.Add();
      // Name and alias are set after Add, when the item already belongs to the list, so each
      // setter has to bring the owner's indexes up to date.
      t->SetTableName(name);
      t->SetTableAlias(alias);
    }
  }
  TNyTablesInfo tables{nullptr};
};

TEST_F(TablesInfoTest, ItemsKnowTheirListAndPlace) {
  ASSERT_EQ(tables.GetCount(), 3);
  for (Int32 i = 0; i < 3; ++i) {
    // Index must equal the item's place in the list, as IndexOf and the lookups return the same
    // number.
    EXPECT_EQ(tables[i]->Index, i);
    EXPECT_EQ(tables[i]->Owner, &tables);
    EXPECT_EQ(tables.IndexOf(tables[i]), i);
  }
  EXPECT_EQ(tables.IndexOf(nullptr), -1);
  EXPECT_EQ(tables[0]->GetFullName(), "t1");
  tables[0]->SetFullName("main.t1");  // the base keeps no full name
  EXPECT_EQ(tables[0]->GetFullName(), "t1");
}

TEST_F(TablesInfoTest, ItemOutOfBounds) {
  // With three items, 3 is the first place past the end, and -1 is the value a failed lookup
  // returns.
  for (Int32 index : {3, -1}) {
    try {
      tables.GetItem(index);
      ADD_FAILURE() << index;
    } catch (const Exception& e) {
      // The exact class is compared, so a derived exception would fail here.
      EXPECT_STREQ(e.ClassName(), "Exception");
      EXPECT_EQ(e.Message, Format(SListIndexOutOfBounds, {index}));
    }
  }
  EXPECT_EQ(Format(SListIndexOutOfBounds, {3}), "List index (3) out of bounds");
}

TEST_F(TablesInfoTest, LookupsByNameAndAlias) {
  // Lookups ignore case by default, and a name with a schema is matched as a whole.
  EXPECT_EQ(tables.IndexByName("t1"), 0);
  EXPECT_EQ(tables.IndexByName("t2"), 1);
  EXPECT_EQ(tables.IndexByName("S.T3"), 2);
  EXPECT_EQ(tables.IndexByName("a1"), -1);
  EXPECT_EQ(tables.IndexByAlias("A3"), 2);
  // An empty alias is an ordinary key, which finds the one table without an alias.
  EXPECT_EQ(tables.IndexByAlias(""), 1);
  EXPECT_EQ(tables.IndexByAlias("t1"), -1);
  EXPECT_EQ(tables.FindByName("T1"), tables[0]);
  EXPECT_EQ(tables.FindByName("x"), nullptr);

  // The sorted indexes depend on how names are compared, so lookups must work under the new rule
  // at once, and again after switching back.
  tables.SetCaseSensitive(true);
  EXPECT_EQ(tables.IndexByName("t2"), -1);
  EXPECT_EQ(tables.IndexByName("T2"), 1);
  EXPECT_EQ(tables.IndexByAlias("A3"), -1);
  tables.SetCaseSensitive(false);
  EXPECT_EQ(tables.IndexByName("t2"), 1);
}

TEST_F(TablesInfoTest, FindByNameAndAlias) {
  // The last argument says whether the alias must match. When it is false, an entry that has no
  // alias is accepted for whatever alias was asked, but an entry with a different one still is
  // not.
  EXPECT_EQ(tables.FindByNameAndAlias("T1", "A1", true), tables[0]);
  EXPECT_EQ(tables.FindByNameAndAlias("t1", "zz", true), nullptr);
  EXPECT_EQ(tables.FindByNameAndAlias("t1", "zz", false), nullptr);  // t1 has an alias
  EXPECT_EQ(tables.FindByNameAndAlias("t2", "zz", false), tables[1]);
  EXPECT_EQ(tables.FindByNameAndAlias("t2", "zz", true), nullptr);
  EXPECT_EQ(tables.FindByNameAndAlias("t2", "", true), tables[1]);
}

TEST_F(TablesInfoTest, RenamingMovesTheIndexEntry) {
  tables[0]->SetTableName("renamed");
  // Two entries now share the empty alias, so the index must cope with equal keys while a1 stays
  // reachable.
  tables[2]->SetTableAlias("");
  EXPECT_EQ(tables.IndexByName("t1"), -1);
  EXPECT_EQ(tables.IndexByName("RENAMED"), 0);
  EXPECT_EQ(tables.IndexByAlias("a3"), -1);
  EXPECT_EQ(tables.IndexByAlias("a1"), 0);
}

TEST_F(TablesInfoTest, UpdatingSearchesTheListAndEndUpdateRebuilds) {
  // Two levels are opened to show that just the last EndUpdate brings the indexes back into use.
  tables.BeginUpdate();
  tables.BeginUpdate();
  TNyTableInfo* t = tables.Add();
  t->SetTableName("late");
  t->SetTableAlias("L");
  tables[0]->SetTableName("moved");
  // The indexes are not maintained during an update, so this lookup must go through the items
  // themselves and see the new and the renamed table.
  EXPECT_EQ(tables.IndexByName("LATE"), 3);
  EXPECT_EQ(tables.IndexByAlias("l"), 3);
  EXPECT_EQ(tables.IndexByName("t1"), -1);
  EXPECT_EQ(tables.IndexByName("moved"), 0);
  tables.EndUpdate();
  EXPECT_EQ(tables.UpdateCount(), 1);
  // One level is still open, so the lookup keeps searching the list.
  EXPECT_EQ(tables.IndexByName("late"), 3);
  tables.EndUpdate();
  EXPECT_EQ(tables.UpdateCount(), 0);
  // From here the answers come from the rebuilt indexes and must equal those given during the
  // update, with the old name t1 gone.
  EXPECT_EQ(tables.IndexByName("late"), 3);
  EXPECT_EQ(tables.IndexByName("moved"), 0);
  EXPECT_EQ(tables.IndexByName("t1"), -1);
  EXPECT_EQ(tables.IndexByAlias("L"), 3);
  tables.EndUpdate();  // unbalanced: nothing happens
  EXPECT_EQ(tables.UpdateCount(), 0);
  EXPECT_EQ(tables.IndexByName("T2"), 1);
}

TEST_F(TablesInfoTest, ClearFreesAndEmptiesTheIndexes) {
  tables.BeginUpdate();
  tables.Clear();
  EXPECT_EQ(tables.GetCount(), 0);
  // Checked inside the update and again after it: neither the list search nor the rebuilt index
  // may return a removed item.
  EXPECT_EQ(tables.IndexByName("t1"), -1);
  tables.EndUpdate();
  EXPECT_EQ(tables.IndexByName("t1"), -1);
  // A cleared list stays usable, and its numbering starts again at 0.
  tables.Add()->SetTableName("t1");
  EXPECT_EQ(tables.IndexByName("t1"), 0);
}

TEST_F(TablesInfoTest, SetItemOwnsTheNewItem) {
  auto replacement = std::make_unique<TNyTableInfo>(nullptr);
  // The plain pointer is taken before the move, since the list owns the item afterwards.
  TNyTableInfo* fresh = replacement.get();
  replacement->SetTableName("fresh");  // no owner yet: nothing to index
  // The list must set the item's owner and place and index the name it already carries, while the
  // replaced T2 drops out of the lookups.
  tables.SetItem(1, std::move(replacement));
  EXPECT_EQ(tables[1], fresh);
  EXPECT_EQ(fresh->Index, 1);
  EXPECT_EQ(fresh->Owner, &tables);
  EXPECT_EQ(tables.IndexByName("T2"), -1);
  EXPECT_EQ(tables.IndexByName("fresh"), 1);
  tables.SetItem(7, std::make_unique<TNyTableInfo>(nullptr));  // ignored
  EXPECT_EQ(tables.GetCount(), 3);
}

TEST(TablesInfo, ManyTablesThroughTheSortedIndexes) {
  TNyTablesInfo tables(nullptr);
  tables.BeginUpdate();
  const int n = 500;
  for (int i = 0; i < n; ++i) {
    // 7919 and 500 have no common factor, so k takes each value from 0 to 499 once: 0, 419, 338
    // and so on.
    const int k = (i * 7919) % n;  // a scrambled order
    TNyTableInfo* t = tables.Add();
    t->SetTableName("tab" + std::to_string(k));
    // The alias number runs against the name number, tab0 having A500, so the two indexes cannot
    // share one order.
    t->SetTableAlias("A" + std::to_string(n - k));
  }
  tables.EndUpdate();
  for (int i = 0; i < n; ++i) {
    const Int32 name = tables.IndexByName("TAB" + std::to_string(i));
    ASSERT_GE(name, 0) << i;
    EXPECT_EQ(tables[name]->GetTableName(), "tab" + std::to_string(i));
    // Both lookups must arrive at the same item: for i = 0, TAB0 and a500.
    EXPECT_EQ(tables.IndexByAlias("a" + std::to_string(n - i)), name);
  }
  // A mere beginning shared by all the names must not count as a match.
  EXPECT_EQ(tables.IndexByName("tab"), -1);
}

TEST(TablesInfo, AddMakesItemsOfTheTableInfoClass) {
  TNyTablesInfo tables(TFullNameTableInfo::StaticClass());
  // The list remembers the class it was given, and Add uses it for each new item.
  EXPECT_EQ(tables.TableInfoClass(), TFullNameTableInfo::StaticClass());
  TNyTableInfo* t = tables.Add();
  ASSERT_TRUE(Is<TFullNameTableInfo>(t));
  t->SetTableName("t");
  t->SetFullName("main.t");
  EXPECT_EQ(t->GetFullName(), "main.t");
  EXPECT_EQ(tables.IndexByName("t"), 0);

  // Without a class the list falls back to the plain table info.
  TNyTablesInfo plain(nullptr);
  EXPECT_STREQ(plain.Add()->ClassName(), "TNyTableInfo");
  // A class reference with no creating function behind it raises when asked for an item and does
  // not return null.
  EXPECT_THROW(TNyTableInfoClass("TAbstractTableInfo", nullptr).Create(&plain), EAbstractError);
}

}  // namespace
