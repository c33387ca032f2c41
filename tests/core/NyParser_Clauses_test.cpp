// Reading and rewriting clauses of SELECT statements with the SQL lexer and with a provider
// lexer whose clause list ends with LIMIT.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "core/NyParser.h"
#include "support/LimitParser.h"

namespace {

const TSQLParserClass* SQL() {
  return TSQLParser::StaticClass();
}
const TSQLParserClass* Lite() {
  return TLimitParser::StaticClass();
}

struct GetCase {
  const char* sql;
  const char* expected;
  bool omitComment = false;
  const TSQLParserClass* (*cls)() = SQL;
};

TEST(GetClauseTest, WhereClause) {
  const GetCase cases[] = {
      {"SELECT * FROM t WHERE a = 1 ORDER BY b", "a = 1"},
      {"SELECT * FROM t", ""},
      {"SELECT * FROM t WHERE a = 1", "a = 1"},
      {"SELECT * FROM (SELECT x FROM u WHERE y = 2) v", ""},
      {"SELECT * FROM t WHERE a = (SELECT 1 FROM u WHERE b = 2) GROUP BY c",
       "a = (SELECT 1 FROM u WHERE b = 2)"},
      {"SELECT * FROM t WHERE x = 1 UNION SELECT * FROM u WHERE y = 2", "x = 1"},
      {"SELECT * FROM t &where x = 1", ""},
      {"SELECT 'WHERE' FROM t WHERE x", "x"},
      {"SELECT * FROM t WHERE a = 1 -- c\n", "a = 1 -- c\n"},
      {"SELECT * FROM t WHERE a = 1 -- c\n", "a = 1 -- c\n", true},
      {"SELECT * FROM t WHERE a = 1;", "a = 1;"},
      {"SELECT * FROM t WHERE\ta HAVING b", "a"},
      {"SELECT * FROM t WHERE(a=1)", "(a=1)"},
      {"WITH c AS (SELECT 1 WHERE 0) SELECT * FROM c WHERE z ORDER BY 1", "z"},
      {"SELECT * FROM t WHERE a LIMIT 1", "a LIMIT 1"},
      {"SELECT * FROM t WHERE a LIMIT 1", "a", false, Lite},
      {"update t set a = 1 where b = 2", ""},
  };
  for (const GetCase& c : cases) {
    AnsiString result = "unchanged";
    GetWhereClause(result, c.sql, c.cls(), c.omitComment, "&");
    EXPECT_EQ(result, c.expected) << c.sql;
  }
}

TEST(GetClauseTest, FromClause) {
  const GetCase cases[] = {
      {"SELECT a FROM t WHERE x = 1", "t"},
      {"WITH c AS (SELECT 1) SELECT * FROM c", "c"},
      {"SELECT a FROM t1 JOIN t2 ON t1.id = t2.id ORDER BY a", "t1 JOIN t2 ON t1.id = t2.id"},
      {"SELECT (SELECT 1 FROM u) FROM t GROUP BY a", "t"},
      // A keyword after the prefix neither begins nor ends a clause.
      {"SELECT a FROM t &WHERE x", "t &WHERE x"},
      {"SELECT 1", ""},
      {"SELECT a FROM", ""},
  };
  for (const GetCase& c : cases) {
    AnsiString result;
    GetFromClause(result, c.sql, c.cls(), c.omitComment, "&");
    EXPECT_EQ(result, c.expected) << c.sql;
  }
}

TEST(GetClauseTest, OrderBy) {
  const GetCase cases[] = {
      {"SELECT * FROM t ORDER BY b DESC, c", "b DESC, c"},
      {"SELECT * FROM t ORDER BY b OFFSET 5", "b"},
      {"SELECT * FROM t ORDER BY b LIMIT 5", "b LIMIT 5"},
      {"SELECT * FROM t ORDER BY b LIMIT 5", "b", false, Lite},
      {"SELECT * FROM (SELECT * FROM u ORDER BY x) ORDER BY y /* c */", "y /* c */"},
      {"SELECT * FROM (SELECT * FROM u ORDER BY x) v", ""},
      {"SELECT * FROM t ORDER x", ""},
      {"SELECT a FROM t ORDER BY CASE WHEN a IS NULL THEN 1 ELSE 0 END, a",
       "CASE WHEN a IS NULL THEN 1 ELSE 0 END, a"},
      {"SELECT a FROM t ORDER BY f(a, (b)) UNION SELECT 1", "f(a, (b))"},
      {"SELECT * FROM t ORDER BY\r\n  a ,b \r\n", "a ,b"},
      {"DELETE FROM t ORDER BY a", ""},
  };
  for (const GetCase& c : cases) {
    AnsiString result = "unchanged";
    GetOrderBy(result, c.sql, c.cls());
    EXPECT_EQ(result, c.expected) << c.sql;
  }
}

TEST(WherePositionTest, PositionsAndInsertedText) {
  struct Case {
    const char* sql;
    bool omitComment;
    Int64 start, end;
    const char* condition;
  };
  const Case cases[] = {
      {"SELECT * FROM t WHERE a = 1 ORDER BY b", false, 23, 27, ") AND x "},
      {"SELECT * FROM t", false, 16, 15, "\nWHERE x "},
      {"SELECT * FROM t;", false, 16, 15, "\nWHERE x "},
      {"SELECT * FROM t WHERE ORDER BY b", false, 22, 21, " x"},
      {"SELECT * FROM t WHERE a = 1 -- c\n", false, 23, 32, "\n) AND x "},
      {"SELECT * FROM t WHERE a = 1 -- c\n", true, 23, 27, ") AND x "},
      {"INSERT INTO t SELECT * FROM u", false, 30, 29, "\nWHERE x "},
      {"DELETE FROM t WHERE a = 1", false, -1, -1, "x"},
  };
  for (const Case& c : cases) {
    AnsiString condition = "x";
    Int64 start = 0, end = 0;
    GetWherePosition(c.sql, condition, SQL(), c.omitComment, "&", start, end);
    EXPECT_EQ(start, c.start) << c.sql;
    EXPECT_EQ(end, c.end) << c.sql;
    EXPECT_EQ(condition, c.condition) << c.sql;
  }
}

struct EditCase {
  const char* sql;
  const char* arg;
  const char* expected;
  bool omitComment = false;
  const TSQLParserClass* (*cls)() = SQL;
};

TEST(AddWhereTest, Cases) {
  const EditCase cases[] = {
      {"SELECT * FROM t WHERE a = 1 ORDER BY b", "b > 2",
       "SELECT * FROM t WHERE (a = 1) AND b > 2  ORDER BY b"},
      {"SELECT * FROM t", "b > 2", "SELECT * FROM t\nWHERE b > 2 "},
      {"SELECT * FROM t;", "b > 2", "SELECT * FROM t\nWHERE b > 2 ;"},
      {"SELECT * FROM t WHERE a = 1;", "b > 2", "SELECT * FROM t WHERE (a = 1) AND b > 2 ;"},
      {"SELECT * FROM t WHERE a = 1 -- note\n", "b > 2",
       "SELECT * FROM t WHERE (a = 1 -- note\n) AND b > 2 \n"},
      {"SELECT * FROM t WHERE a = 1 -- note\n", "b > 2",
       "SELECT * FROM t WHERE (a = 1) AND b > 2  -- note\n", true},
      {"SELECT * FROM t WHERE ORDER BY x", "b > 2", "SELECT * FROM t WHERE b > 2 ORDER BY x"},
      {"SELECT * FROM t &where", "b > 2", "SELECT * FROM t &where\nWHERE b > 2 "},
      {"SELECT * FROM (SELECT * FROM u WHERE c = 1) v", "b > 2",
       "SELECT * FROM (SELECT * FROM u WHERE c = 1) v\nWHERE b > 2 "},
      {"SELECT a FROM t UNION SELECT a FROM u", "b > 2",
       "SELECT a FROM t\nWHERE b > 2  UNION SELECT a FROM u"},
      {"SELECT a FROM t GROUP BY a", "b", "SELECT a FROM t\nWHERE b  GROUP BY a"},
      {"SELECT * FROM t WHERE a LIMIT 1", "b", "SELECT * FROM t WHERE (a) AND b  LIMIT 1", false,
       Lite},
      {"SELECT * FROM t WHERE(a=1)", "b", "SELECT * FROM t WHERE((a=1)) AND b "},
      {"DELETE FROM t", "b > 2", "DELETE FROM t"},
      {"SELECT * FROM t", "  ", "SELECT * FROM t"},
  };
  for (const EditCase& c : cases) {
    AnsiString result;
    AddWhere(result, c.sql, c.arg, c.cls(), c.omitComment, "&");
    EXPECT_EQ(result, c.expected) << c.sql;
  }
}

TEST(AddWhereTest, ResultMayBeTheStatementItself) {
  AnsiString sql = "SELECT * FROM t WHERE a = 1";
  AddWhere(sql, sql, "b = 2", SQL(), false, "&");
  EXPECT_EQ(sql, "SELECT * FROM t WHERE (a = 1) AND b = 2 ");
}

TEST(SetWhereTest, Cases) {
  const EditCase cases[] = {
      {"SELECT * FROM t WHERE a = 1 ORDER BY b", "x = 2",
       "SELECT * FROM t WHERE  x = 2 ORDER BY b"},
      {"SELECT * FROM t", "x = 2", "SELECT * FROM t\nWHERE x = 2 "},
      {"SELECT * FROM t WHERE ORDER BY b", "x = 2", "SELECT * FROM t WHERE x = 2 ORDER BY b"},
      {"SELECT * FROM t WHERE(a=1)", "x = 2", "SELECT * FROM t WHERE x = 2"},
      {"SELECT * FROM t WHERE a = 1;", "x = 2", "SELECT * FROM t WHERE  x = 2;"},
      {"SELECT * FROM t WHERE a = 1", "", "SELECT * FROM t WHERE a = 1"},
      {"UPDATE t SET a = 1 WHERE b = 2", "x", "UPDATE t SET a = 1 WHERE b = 2"},
  };
  for (const EditCase& c : cases) {
    AnsiString result;
    SetWhere(result, c.sql, c.arg, c.cls(), c.omitComment, "&");
    EXPECT_EQ(result, c.expected) << c.sql;
  }
}

TEST(SetWhereAtTest, Cases) {
  const EditCase cases[] = {
      {"SELECT * FROM t WHERE a = 1 ORDER BY b", "x = 2", "SELECT * FROM t WHERE x = 2 ORDER BY b"},
      {"SELECT * FROM t WHERE a = 1 ORDER BY b", "", "SELECT * FROM t ORDER BY b"},
      {"SELECT * FROM t WHERE a = 1", "", "SELECT * FROM t"},
      {"SELECT * FROM t ORDER BY b", "x = 2", "SELECT * FROM t WHERE x = 2 ORDER BY b"},
      {"SELECT * FROM t", "x", "SELECT * FROM t WHERE x"},
      {"SELECT *\r\nFROM t", "x", "SELECT *\r\nFROM t\n  WHERE x"},
      {"SELECT * FROM t;", "x", "SELECT * FROM t WHERE x;"},
      {"SELECT * FROM t WHERE a = 1;\n", "x", "SELECT * FROM t WHERE x;\n"},
      {"SELECT * FROM t WHERE a = (SELECT 1 FROM u WHERE v) GROUP BY c", "x",
       "SELECT * FROM t WHERE x GROUP BY c"},
      {"SELECT * FROM t WHERE(a=1) ORDER BY b", "x", "SELECT * FROM t WHERE x ORDER BY b"},
      {"SELECT * FROM t WHERE a LIMIT 1", "b", "SELECT * FROM t WHERE b LIMIT 1", false, Lite},
      {"SELECT * FROM t WHERE a LIMIT 1", "b", "SELECT * FROM t WHERE b", false, SQL},
      {"DELETE FROM t WHERE a = 1", "", "DELETE FROM t WHERE a = 1"},
      // A line comment never swallows the new clause, nor does a trailing ";" end up before it.
      {"SELECT * FROM t -- c", "x", "SELECT * FROM t -- c\n  WHERE x"},
      {"SELECT * FROM t -- c", "x", "SELECT * FROM t WHERE x -- c", true},
      {"SELECT * FROM t--c", "x", "SELECT * FROM t--c\n  WHERE x"},
      {"SELECT * FROM t--c", "x", "SELECT * FROM t WHERE x--c", true},
      {"SELECT * FROM t -- c\nORDER BY b", "x", "SELECT * FROM t -- c\n  WHERE x\nORDER BY b"},
      {"SELECT * FROM t /* c */", "x", "SELECT * FROM t /* c */ WHERE x"},
      {"SELECT * FROM t; -- c", "x", "SELECT * FROM t WHERE x; -- c"},
      {"SELECT * FROM t WHERE a = 1 -- c", "x", "SELECT * FROM t WHERE x"},
      // Nor does it run into a clause keyword that follows without a blank.
      {"SELECT * FROM t WHERE(a=1)ORDER BY b", "x", "SELECT * FROM t WHERE x ORDER BY b"},
      {"SELECT * FROM f(1)ORDER BY b", "x", "SELECT * FROM f(1) WHERE x ORDER BY b"},
  };
  for (const EditCase& c : cases) {
    AnsiString result;
    SetWhereAt(result, c.sql, c.arg, c.cls(), c.omitComment);
    EXPECT_EQ(result, c.expected) << c.sql;
  }
}

TEST(SetOrderByTest, Cases) {
  const EditCase cases[] = {
      {"SELECT * FROM t ORDER BY b DESC", "", "SELECT * FROM t"},
      {"SELECT * FROM t ORDER BY b DESC", "c", "SELECT * FROM t ORDER BY c"},
      {"SELECT * FROM t", "x;y", "SELECT * FROM t ORDER BY x,y"},
      {"SELECT * FROM t;", "x;y", "SELECT * FROM t ORDER BY x,y;"},
      {"SELECT * FROM t;\n", "x", "SELECT * FROM t ORDER BY x;\n"},
      {"SELECT * FROM t ORDER BY b;", "", "SELECT * FROM t;"},
      {"SELECT * FROM t LIMIT 5", "x", "SELECT * FROM t ORDER BY x LIMIT 5", false, Lite},
      {"SELECT * FROM t LIMIT 5", "x", "SELECT * FROM t LIMIT 5 ORDER BY x"},
      {"SELECT * FROM t ORDER BY b LIMIT 5", "c", "SELECT * FROM t ORDER BY c LIMIT 5", false,
       Lite},
      {"SELECT * FROM t ORDER BY b LIMIT 5", "c", "SELECT * FROM t ORDER BY c LIMIT 5"},
      {"SELECT * FROM t ORDER BY b LIMIT 5", "", "SELECT * FROM t LIMIT 5", false, Lite},
      {"SELECT * FROM t ORDER BY a FIRST, b ASC OFFSET 2", "", "SELECT * FROM t OFFSET 2"},
      {"SELECT * FROM t ORDER BY CASE WHEN a IS NULL THEN 1 ELSE 0 END DESC, b LIMIT 3", "x",
       "SELECT * FROM t ORDER BY x LIMIT 3"},
      {"SELECT * FROM t ORDER BY f(a, (SELECT 1 FROM u WHERE v)) , b", "", "SELECT * FROM t"},
      {"SELECT * FROM (SELECT * FROM u ORDER BY z) v", "x",
       "SELECT * FROM (SELECT * FROM u ORDER BY z) v ORDER BY x"},
      {"SELECT *\r\nFROM t", "a", "SELECT *\r\nFROM t\n  ORDER BY a"},
      {"SELECT order FROM t", "x", "SELECT order FROM t ORDER BY x"},
      {"SELECT a FROM t UNION SELECT a FROM u ORDER BY 1", "2",
       "SELECT a FROM t UNION SELECT a FROM u ORDER BY 2"},
      {"SELECT * FROM t ORDER BY a IS NULL", "b", "SELECT * FROM t ORDER BY b IS NULL"},
      {"SELECT * FROM t ORDER BY(a) DESC", "x", "SELECT * FROM t ORDER BY x"},
      {"UPDATE t SET a = 1 ORDER BY a", "b", "UPDATE t SET a = 1 ORDER BY a"},
      // A trailing line comment stays behind the new clause.
      {"SELECT * FROM t--c", "x", "SELECT * FROM t ORDER BY x--c"},
      {"SELECT * FROM t WHERE a = 1--c", "x", "SELECT * FROM t WHERE a = 1 ORDER BY x--c"},
      {"SELECT * FROM t ORDER BY b--c", "x", "SELECT * FROM t ORDER BY x--c"},
      {"SELECT * FROM t; -- c", "x", "SELECT * FROM t ORDER BY x; -- c"},
      {"SELECT * FROM t ORDER BY(b)LIMIT 5", "x", "SELECT * FROM t ORDER BY x LIMIT 5"},
      {"SELECT * FROM t ORDER BY(b)LIMIT 5", "x", "SELECT * FROM t ORDER BY x LIMIT 5", false,
       Lite},
      {"SELECT * FROM f(1)LIMIT 5", "x", "SELECT * FROM f(1) ORDER BY x LIMIT 5", false, Lite},
  };
  for (const EditCase& c : cases) {
    AnsiString result;
    SetOrderBy(result, c.sql, c.arg, c.cls());
    EXPECT_EQ(result, c.expected) << c.sql << " / " << c.arg;
  }
}

TEST(ClauseEditingTest, LexerErrorsPassThrough) {
  AnsiString result = "kept";
  EXPECT_THROW(SetOrderBy(result, "SELECT \x01 FROM t", "a", SQL()), Exception);
  EXPECT_EQ(result, "kept");
  EXPECT_THROW(GetWhereClause(result, "SELECT * FROM t WHERE \x02", SQL(), false, "&"), Exception);
}

}  // namespace
