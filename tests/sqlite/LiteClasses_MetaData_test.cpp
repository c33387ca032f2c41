// The SQLite metadata reader on real database files: tables, columns, indexes, index columns,
// constraints and their columns of schemas with hostile names (nothing a restriction holds can
// change a query), the CREATE TABLE reader on its own, and the column origins a record set
// takes from the metadata when the engine does not tell them.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "LiteTestDb.h"
#include "TestUtil.h"
#include "access/MqConsts.h"
#include "access/NyProps.h"
#include "rtl/SysUtils.h"
#include "sqlite/LiteClasses.h"

namespace {

using litetest::OpenConnection;
using litetest::Scalar;
using litetest::TRawDb;

// A name as an SQL identifier in double quotes, inner quotes doubled.
std::string Ident(const std::string& name) {
  std::string quoted = "\"";
  for (char c : name) {
    // For example a"b comes out as "a""b", so SQLite reads the pair of inner quotes as one quote
    // character and the name cannot end early.
    if (c == '"') quoted += '"';
    quoted += c;
  }
  return quoted + "\"";
}

// Gives each test a database file of its own, with a connection and a metadata reader on it. Run
// changes the schema, Get reads it back through the reader as plain strings. Members are destroyed
// in reverse order, so the reader goes before the connection it was made from, and the folder with
// the file goes last.
class SQLiteMetaDataTest : public ::testing::Test {
 protected:
  void SetUp() override {
    connection = OpenConnection(folder.Path("meta.db"));
    meta = connection->GetMetaDataClass()->CreateMetaData();
  }
  void Run(const std::string& sql) {
    // The schema is changed on a second handle, opened for this call alone, so the connection
    // under test has to find the new schema in the file and cannot lean on anything it executed
    // itself.
    TRawDb raw(folder.Path("meta.db"));
    raw.Exec(sql);
  }
  // The rows of a kind: the named result columns of each row joined by "|", NULL as "~".
  std::vector<std::string> Get(const std::string& kind, const std::vector<std::string>& fields,
                               const std::vector<std::string>& restrictions = {}) {
    TStringList list;
    // Each restriction is one "NAME=value" text. Blanks and letter case in the value are passed on
    // as written, since several tests check how the reader treats them.
    for (const std::string& r : restrictions) list.Add(r);
    // The data is borrowed: it is not freed here, and its values are copied into strings before
    // Get returns, so the rows of one call stay valid after the next.
    TData* data = meta->GetMetaData(connection.get(), nullptr, kind, list);
    std::vector<std::string> rows;
    // One record buffer serves the whole loop; every fetch overwrites it, so a row must be turned
    // into text before the next one is read.
    std::vector<Byte> buf(size_t(data->RecordSize));
    data->SetToBegin();
    // SetToBegin leaves the position before the first record. The end is known only after a fetch
    // has found nothing, which is why a fetch comes before each GetEOF test, the first included.
    for (data->GetNextRecord(buf.data()); !data->GetEOF(); data->GetNextRecord(buf.data())) {
      std::string row;
      for (size_t i = 0; i < fields.size(); ++i) {
        Variant v;
        // Fields are looked up by name, so a test may ask for them in its own order. With an empty
        // field list nothing is looked up, which suits the calls that expect an error.
        data->GetFieldAsVariant(data->FieldByName(fields[i]), buf.data(), v);
        if (i) row += "|";
        // NULL and an empty text must stay apart: a column declared without a type has DATA_TYPE
        // "", while a missing length is "~".
        row += v.IsNull() ? std::string("~") : std::string(VarToStr(v));
      }
      rows.push_back(row);
    }
    return rows;
  }
  using Rows = std::vector<std::string>;

  // Declared first so that it is destroyed last, after the reader and the connection that use the
  // file in it.
  TTempFolder folder;
  std::unique_ptr<TSQLiteConnection> connection;
  std::unique_ptr<TNyMetaData> meta;
};

TEST_F(SQLiteMetaDataTest, KindListAndUnsupportedKinds) {
  // The order counts as well as the names, because the rows are compared as a list.
  EXPECT_EQ(Get("MetaDataKinds", {"METADATA_NAME"}),
            (Rows{"MetaDataKinds", "Restrictions", "Tables", "Columns", "Indexes", "IndexColumns",
                  "Constraints", "ConstraintColumns"}));
  // These kinds must fail with the reader's own message. No fields are asked for, so the message
  // cannot come from a failed field lookup.
  for (const char* kind : {"procedures", "procedureparameters", "users"})
    EXPECT_EQ(MessageOf([&] { Get(kind, {}); }), SUnsupportedMetaDataKind) << kind;
  for (const char* kind :
       {"columns", "indexes", "indexcolumns", "constraints", "constraintcolumns"}) {
    // A value of blanks alone counts as no value: these kinds refuse to run without a table,
    // whereas "tables" below may be read with no restriction.
    EXPECT_EQ(MessageOf([&] { Get(kind, {}, {"TABLE_NAME=  "}); }),
              "TABLE_NAME restriction must be set")
        << kind;
  }
}

TEST_F(SQLiteMetaDataTest, TablesByTypeAndName) {
  // b is created before a, so the sorted result cannot be mistaken for creation order. The index
  // ia is there to show that it does not get into the listing, neither by type nor by name.
  Run("CREATE TABLE b(x); CREATE TABLE a(x); CREATE VIEW v AS SELECT x FROM a;"
      "CREATE INDEX ia ON a(x)");
  struct Case {
    std::vector<std::string> restrictions;
    Rows expected;
  };
  // Without a type both tables and views are listed. TABLE_TYPE is a comma-separated list whose
  // items are trimmed and compared without case, so " table , view " selects both. TABLE_NAME
  // ignores case too: A finds a. Two restrictions must hold together, so v as a table gives
  // nothing.
  const Case cases[] = {
      {{}, {"a|table", "b|table", "v|view"}},
      {{"TABLE_TYPE=VIEW"}, {"v|view"}},
      {{"TABLE_TYPE= table , view "}, {"a|table", "b|table", "v|view"}},
      {{"TABLE_TYPE=index"}, {}},
      {{"TABLE_NAME=A"}, {"a|table"}},
      {{"TABLE_NAME=v", "TABLE_TYPE=table"}, {}},
      {{"TABLE_NAME=ia"}, {}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(Get("tables", {"TABLE_NAME", "TABLE_TYPE"}, c.restrictions), c.expected)
        << c.restrictions.size();
}

TEST_F(SQLiteMetaDataTest, ColumnsWithTypesDefaultsAndKeys) {
  // One column for each form of declaration: a key, a length with a quoted default, a precision
  // with a scale, and no type at all with an expression as default.
  Run("CREATE TABLE t(a INTEGER PRIMARY KEY, b VARCHAR(20) NOT NULL DEFAULT 'x', "
      "c NUMERIC(10,2), d DEFAULT (1 + 2))");
  const std::vector<std::string> fields{
      "TABLE_NAME", "COLUMN_NAME", "POSITION",      "DATA_TYPE",   "DATA_LENGTH",  "DATA_PRECISION",
      "DATA_SCALE", "NULLABLE",    "DEFAULT_VALUE", "PRIMARY_KEY", "TABLE_CATALOG"};
  // The value " T " is trimmed and finds t, yet TABLE_NAME repeats the caller's T. Positions count
  // from 1. The one number of VARCHAR(20) is a length, the two of NUMERIC(10,2) are precision and
  // scale. The default 'x' keeps its quotes, while (1 + 2) comes back without its outer
  // parentheses. The key column a is still nullable, as it was not declared NOT NULL.
  EXPECT_EQ(Get("columns", fields, {"TABLE_NAME= T "}),
            (Rows{"T|a|1|INTEGER|~|~|~|1|~|1|~", "T|b|2|VARCHAR|20|~|~|0|'x'|0|~",
                  "T|c|3|NUMERIC|~|10|2|1|~|0|~", "T|d|4||~|~|~|1|1 + 2|0|~"}));
  // COLUMN_NAME ignores ASCII case.
  EXPECT_EQ(Get("columns", {"COLUMN_NAME"}, {"TABLE_NAME=t", "COLUMN_NAME=B"}), (Rows{"b"}));
  // An unknown table gives an empty result and no error, unlike a missing TABLE_NAME.
  EXPECT_EQ(Get("columns", {"COLUMN_NAME"}, {"TABLE_NAME=missing"}), Rows{});
}

TEST_F(SQLiteMetaDataTest, IndexesAndIndexColumns) {
  // Three indexes come from this: the two created by name and the one SQLite makes itself for the
  // UNIQUE column c, called sqlite_autoindex_t_1.
  Run("CREATE TABLE t(a, b, c UNIQUE);"
      "CREATE INDEX Ix ON t(b, a); CREATE UNIQUE INDEX uq ON t(a DESC)");
  // The rows come newest index first, the order in which SQLite lists the indexes of a table, so
  // the automatic one made with the table is last.
  EXPECT_EQ(Get("indexes", {"TABLE_NAME", "INDEX_NAME", "UNIQUE"}, {"TABLE_NAME=t"}),
            (Rows{"t|uq|1", "t|Ix|0", "t|sqlite_autoindex_t_1|1"}));
  // INDEX_NAME keeps its case.
  EXPECT_EQ(Get("indexes", {"INDEX_NAME"}, {"TABLE_NAME=t", "INDEX_NAME=ix"}), Rows{});
  EXPECT_EQ(Get("indexes", {"INDEX_NAME"}, {"TABLE_NAME=t", "INDEX_NAME=Ix"}), (Rows{"Ix"}));

  const std::vector<std::string> fields{"INDEX_NAME", "COLUMN_NAME", "COLUMN_POSITION",
                                        "SORT_ORDER"};
  struct Case {
    std::vector<std::string> restrictions;
    Rows expected;
  };
  // Ix is declared on (b, a), so b has position 1 and a position 2: the position is the place in
  // the index, not in the table. UNIQUE takes 1 or 0; another text such as "yes" matches no index
  // and raises no error.
  const Case cases[] = {
      {{"TABLE_NAME=t"},
       {"uq|a|1|ASC", "Ix|b|1|ASC", "Ix|a|2|ASC", "sqlite_autoindex_t_1|c|1|ASC"}},
      {{"TABLE_NAME=t", "INDEX_NAME=Ix"}, {"Ix|b|1|ASC", "Ix|a|2|ASC"}},
      {{"TABLE_NAME=t", "UNIQUE=1"}, {"uq|a|1|ASC", "sqlite_autoindex_t_1|c|1|ASC"}},
      {{"TABLE_NAME=t", "UNIQUE=0"}, {"Ix|b|1|ASC", "Ix|a|2|ASC"}},
      {{"TABLE_NAME=t", "UNIQUE=yes"}, {}},
  };
  // The last restriction labels a failure, as the first is the same in every case.
  for (const Case& c : cases)
    EXPECT_EQ(Get("indexcolumns", fields, c.restrictions), c.expected) << c.restrictions.back();
}

TEST_F(SQLiteMetaDataTest, ConstraintsFromTheTableTextAndForeignKeys) {
  // Table T1 has a column constraint, table constraints and two foreign keys over the same column
  // x, one of them with two columns, so that names, order and column positions can be told apart.
  Run("CREATE TABLE t2(y PRIMARY KEY, z);"
      "CREATE TABLE T1(id integer, x text UNIQUE, w, PRIMARY KEY (id), CHECK (x <> ''),"
      " FOREIGN KEY (x) REFERENCES t2(y), FOREIGN KEY (w, x) REFERENCES t2(y, z))");
  // Constraints read from the table text come first, the one on column x before those at the
  // table's end, with the table name in lower case: u_t1_x. Foreign keys follow and are named by
  // number with the caller's spelling, fk_T1_0.
  EXPECT_EQ(
      Get("constraints", {"TABLE_NAME", "CONSTRAINT_NAME", "CONSTRAINT_TYPE"}, {"TABLE_NAME=T1"}),
      (Rows{"T1|u_t1_x|UNIQUE", "T1|pk_t1|PRIMARY KEY", "T1|c_t1_x|CHECK", "T1|fk_T1_0|FOREIGN KEY",
            "T1|fk_T1_1|FOREIGN KEY"}));
  const std::vector<std::string> fields{"CONSTRAINT_NAME", "COLUMN_NAME", "COLUMN_POSITION"};
  // SQLite numbers foreign keys from the last one declared, so fk_T1_0 is the pair (w, x) and
  // fk_T1_1 is the single x. Column positions start again at 1 within each constraint.
  EXPECT_EQ(Get("constraintcolumns", fields, {"TABLE_NAME=T1"}),
            (Rows{"u_t1_x|x|1", "pk_t1|id|1", "c_t1_x|x|1", "fk_T1_0|w|1", "fk_T1_0|x|2",
                  "fk_T1_1|x|1"}));
  // CONSTRAINT_NAME ignores case, here for a name from the table text and below for a foreign key,
  // while INDEX_NAME does not.
  EXPECT_EQ(Get("constraintcolumns", fields, {"TABLE_NAME=T1", "CONSTRAINT_NAME=PK_T1"}),
            (Rows{"pk_t1|id|1"}));
  EXPECT_EQ(Get("constraintcolumns", fields, {"TABLE_NAME=T1", "CONSTRAINT_NAME=fk_t1_0"}),
            (Rows{"fk_T1_0|w|1", "fk_T1_0|x|2"}));
  // A view has no CREATE TABLE text: nothing, and no error.
  Run("CREATE VIEW vw AS SELECT 1 AS one");
  EXPECT_EQ(Get("constraints", {"CONSTRAINT_NAME"}, {"TABLE_NAME=vw"}), Rows{});
}

TEST_F(SQLiteMetaDataTest, TablesOfAnAttachedDatabase) {
  {
    // The inner block ends the use of this handle before the file is attached.
    TRawDb other(folder.Path("other.db"));
    other.Exec("CREATE TABLE t(p INTEGER PRIMARY KEY, q UNIQUE); CREATE INDEX iq ON t(q, p)");
  }
  // A table of the same name in the main database: a reader that dropped the "aux." prefix would
  // answer with only_main and fail the test.
  Run("CREATE TABLE t(only_main)");
  // An attachment belongs to the connection that made it, so it must run on the connection under
  // test and not through Run.
  litetest::MakeCommand(*connection, "ATTACH DATABASE '" + folder.Path("other.db") + "' AS aux")
      ->Execute();
  EXPECT_EQ(Get("columns", {"TABLE_NAME", "COLUMN_NAME"}, {"TABLE_NAME=aux.t"}),
            (Rows{"aux.t|p", "aux.t|q"}));
  // Each part of a qualified name may be quoted on its own; [main].[t] means the main database's
  // t.
  EXPECT_EQ(Get("columns", {"COLUMN_NAME"}, {"TABLE_NAME=[main].[t]"}), (Rows{"only_main"}));
  EXPECT_EQ(
      Get("indexcolumns", {"INDEX_NAME", "COLUMN_NAME"}, {"TABLE_NAME=aux.t", "INDEX_NAME=iq"}),
      (Rows{"iq|q", "iq|p"}));
  // The table name is put into constraint names as the caller gave it, prefix included, hence
  // pk_aux.t.
  EXPECT_EQ(Get("constraints", {"CONSTRAINT_NAME"}, {"TABLE_NAME=aux.t"}),
            (Rows{"pk_aux.t", "u_aux.t_q"}));
}

// Names that would change a statement if they were pasted into it. Each table gets a column,
// an index and a foreign key with hostile names too; a table "y" must survive every query.
TEST_F(SQLiteMetaDataTest, HostileNamesAreOnlyEverNames) {
  // The two spellings differ only where the plain name would be read as something else: a dot
  // would split dotted.name into database and table, and the brackets of [bracketed] would be
  // taken as quotes, so it is wrapped in double quotes.
  struct Case {
    std::string name;         // as the table is called
    std::string restriction;  // how a caller names it
  };
  const Case cases[] = {
      {"x]; DROP TABLE y; --", "x]; DROP TABLE y; --"},
      {"x'); DROP TABLE y; --", "x'); DROP TABLE y; --"},
      {"it's", "it's"},
      {"a\"b\" ) ; DROP TABLE y", "a\"b\" ) ; DROP TABLE y"},
      {"semi;colon", "semi;colon"},
      {"with space", "with space"},
      {"dotted.name", "[dotted.name]"},
      {"[bracketed]", "\"[bracketed]\""},
      {"\xc3\xbcml\xc3\xa4ut", "\xc3\xbcml\xc3\xa4ut"},
      {"p) UNION SELECT 1,2,3,4,5,6 --", "p) UNION SELECT 1,2,3,4,5,6 --"},
  };
  // The row makes damage visible in two ways: a dropped y makes the count query fail, an emptied
  // one changes its result.
  Run("CREATE TABLE y(keep); INSERT INTO y VALUES (1)");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string col = c.name + " col";
    // The schema is built with Ident, so the hostile text is a correctly quoted name in the file.
    // What is under test is how the reader handles that name when it gets it back from a caller or
    // from the schema.
    Run("CREATE TABLE " + Ident(c.name) + "(" + Ident(col) +
        " INTEGER PRIMARY KEY, ref REFERENCES y(keep));"
        "CREATE UNIQUE INDEX " +
        Ident(c.name + " ix") + " ON " + Ident(c.name) + "(ref)");
    const std::string r = "TABLE_NAME=" + c.restriction;
    EXPECT_EQ(Get("tables", {"TABLE_NAME"}, {r}), (Rows{c.name}));
    EXPECT_EQ(Get("columns", {"COLUMN_NAME", "PRIMARY_KEY"}, {r}), (Rows{col + "|1", "ref|0"}));
    // Just one index is expected: an INTEGER PRIMARY KEY is the row id itself and gets no
    // automatic index.
    EXPECT_EQ(Get("indexes", {"INDEX_NAME", "UNIQUE"}, {r}), (Rows{c.name + " ix|1"}));
    EXPECT_EQ(Get("indexcolumns", {"COLUMN_NAME"}, {r}), (Rows{"ref"}));
    EXPECT_EQ(Get("constraints", {"CONSTRAINT_TYPE"}, {r}), (Rows{"PRIMARY KEY", "FOREIGN KEY"}));
    EXPECT_EQ(Get("constraintcolumns", {"COLUMN_NAME"}, {r}), (Rows{col, "ref"}));
    EXPECT_EQ(Scalar(*connection, "SELECT count(*) FROM y"), "1");
  }
  // The table listing reads the value as a name: the bracketed one by its own name.
  EXPECT_EQ(Get("tables", {"TABLE_NAME"}, {"TABLE_NAME=[bracketed]"}), Rows{});
  // One table for each of the ten cases plus y makes 11, so no query dropped or added a table
  // along the way.
  EXPECT_EQ(Scalar(*connection, "SELECT count(*) FROM sqlite_master WHERE type = 'table'"),
            std::to_string(std::size(cases) + 1));
}

// ---------------------------------------------------------------------------------------------
// The CREATE TABLE reader

// The constraints as "name:column,column" with a "-" after a descending column, and the
// auto-increment columns.
struct TParsed {
  std::vector<std::string> Constraints;
  std::vector<std::string> Autoincrement;
  std::vector<std::string> Types;  // "name:type(length,scale)"
};

TParsed Parse(const std::string& sql) {
  TTableMembers m;
  // The table name is passed in as "Tab" and differs from the t in the texts, so names such as
  // pk_tab show that the reader uses the argument, in lower case.
  ParseCreateTableSQL(sql, "Tab", m);
  TParsed p;
  for (const TConstraintInfo& c : m.Constraints) {
    std::string s = c.Name + ":";
    for (size_t i = 0; i < c.Columns.size(); ++i) {
      if (i) s += ",";
      // A constraint holds positions into the column list, counted from 0, and not names. Looking
      // the name up also checks that the position points at the right column.
      s += m.Columns[size_t(c.Columns[i].ColumnIndex)].Name;
      if (c.Columns[i].IsDesc) s += "-";
    }
    p.Constraints.push_back(s);
  }
  for (const TColumnInfo& c : m.Columns) {
    if (c.IsAutoincrement) p.Autoincrement.push_back(c.Name);
    // A length or scale that was not given is -1: n VARCHAR(10) reads "n:VARCHAR(10,-1)". Here the
    // 10 of NUMERIC(10, 2) is in Length, though the "columns" kind reports it as precision.
    p.Types.push_back(c.Name + ":" + c.DataType + "(" + std::to_string(c.Length) + "," +
                      std::to_string(c.Scale) + ")");
  }
  return p;
}

TEST(SQLiteCreateTableReader, ReadsColumnsAndConstraints) {
  struct Case {
    const char* sql;
    std::vector<std::string> constraints;
    std::vector<std::string> autoincrement;
    std::vector<std::string> types;
  };
  // Only a single key column of type INTEGER counts as auto-increment: INT does not, nor does a
  // key of two columns, but a column marked AUTOINC does. Constraint names join the lower-case
  // column names with "_". A column used twice in a CHECK is listed once, so b > 0 AND b < 10
  // gives one b. Words inside strings and comments, such as 'unique', start no constraint.
  const Case cases[] = {
      {"CREATE TABLE t(id INTEGER PRIMARY KEY, n VARCHAR(10) NOT NULL, m NUMERIC(10, 2))",
       {"pk_tab:id"},
       {"id"},
       {"id:INTEGER(-1,-1)", "n:VARCHAR(10,-1)", "m:NUMERIC(10,2)"}},
      // A table-level key on one INTEGER column, whatever its case, is the row id.
      {"create table t(a Integer, b text, primary key (a))", {"pk_tab:a"}, {"a"}, {}},
      {"create table t(a integer, b integer, primary key (a, b desc))", {"pk_tab:a,b-"}, {}, {}},
      {"CREATE TABLE t(a INT PRIMARY KEY)", {"pk_tab:a"}, {}, {}},
      {"CREATE TABLE t(a INTEGER PRIMARY KEY AUTOINCREMENT, b AUTOINC)",
       {"pk_tab:a"},
       {"a", "b"},
       {}},
      {"CREATE TABLE [T](\"Quoted Col\" TEXT UNIQUE, `b` INT, CONSTRAINT named UNIQUE (b, "
       "[Quoted Col]), CHECK (b > 0 AND b < 10 AND length(\"Quoted Col\") > 1))",
       {"u_tab_quoted col:Quoted Col", "u_tab_b_quoted col:b,Quoted Col",
        "c_tab_b_quoted col:b,Quoted Col"},
       {},
       {"Quoted Col:TEXT(-1,-1)", "b:INT(-1,-1)"}},
      // Clauses in parentheses belong to no column clause; a default without value.
      {"CREATE TABLE t(a TEXT CHECK (a NOT NULL AND a <> 'unique') DEFAULT 'x', "
       "b INT REFERENCES p(id) ON DELETE SET DEFAULT, c /* primary */ INTEGER -- unique\n"
       ", FOREIGN KEY (b) REFERENCES p(id), UNIQUE (c))",
       {"fk_tab_b:b", "u_tab_c:c"},
       {},
       {"a:TEXT(-1,-1)", "b:INT REFERENCES p(-1,-1)", "c:INTEGER(-1,-1)"}},
      // Texts the reader cannot follow give what it read, never an error.
      {"CREATE TABLE t", {}, {}, {}},
      {"", {}, {}, {}},
      {"CREATE TABLE t(a INTEGER PRIMARY", {"pk_tab:a"}, {"a"}, {"a:INTEGER(-1,-1)"}},
      {"CREATE TABLE t(a, PRIMARY KEY (a", {"pk_tab:a"}, {}, {"a:(-1,-1)"}},
      {"CREATE TABLE t('unterminated", {}, {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sql);
    const TParsed p = Parse(c.sql);
    EXPECT_EQ(p.Constraints, c.constraints);
    EXPECT_EQ(p.Autoincrement, c.autoincrement);
    // An empty list means that the case does not check the types, not that no columns are
    // expected.
    if (!c.types.empty()) {
      EXPECT_EQ(p.Types, c.types);
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Column origins through the metadata

// A record set that behaves as over an engine library without the column-origin entries.
class TNoOriginRecordSet : public TSQLiteRecordSet {
 public:
  // Answering false sends the record set to the metadata for tables and defaults even when the
  // engine in use could report the origins itself.
  bool HasColumnMetadata() override { return false; }
};

class SQLiteExtFieldsTest : public SQLiteMetaDataTest {
 protected:
  void SetUp() override {
    // The base makes the connection first, since Open hands it to each record set.
    SQLiteMetaDataTest::SetUp();
    // Both tables have a default, one a literal and one an expression, so the tests can see for
    // which table defaults are filled in. No column name occurs twice, so an unprefixed name has
    // one possible table.
    Run("CREATE TABLE t(id INTEGER PRIMARY KEY, name TEXT DEFAULT 'n');"
        "CREATE TABLE u(uid INTEGER, note TEXT DEFAULT (1 + 1));"
        "INSERT INTO t VALUES (1, 'a'); INSERT INTO u VALUES (1, 'b')");
  }
  std::unique_ptr<TNoOriginRecordSet> Open(const std::string& sql) {
    auto rs = std::make_unique<TNoOriginRecordSet>();
    // The connection, the text and both properties are set before Open, so that they are in force
    // when the query is prepared and its fields are described.
    rs->SetConnection(connection.get());
    rs->SetSQL(sql);
    rs->SetProp(prFieldsOrigin, 1);
    rs->SetProp(prDefaultValues, true);
    rs->Open();
    return rs;
  }
  // The columns of the select list after FillExtFieldsInfo, as "name@table=default".
  static std::vector<std::string> Filled(TNoOriginRecordSet& rs, const std::string& sql) {
    // The tables in the order of the query. A column's TableIndex is a position in this list, so 0
    // is the first table after FROM and -1 means none.
    std::vector<TSQLObjectInfo> names;
    for (Int32 t = 0; t < rs.TablesInfo->GetCount(); ++t) {
      TSQLObjectInfo info;
      info.Name = rs.TablesInfo->GetItem(t)->GetTableName();
      names.push_back(info);
    }
    TNyColumnsInfo columns;
    rs.GetSQLInfo()->ParseColumnsInfo(sql, &columns);
    // As the column-origin analysis hands them over: a prefix resolved to its table.
    for (int c = 0; c < columns.Count(); ++c)
      for (size_t t = 0; t < names.size(); ++t)
        if (!columns[c]->Table.empty() && SameText(columns[c]->Table, names[t].Name))
          columns[c]->TableIndex = Int32(t);
    // Works on the column list in place: it replaces stars by the columns of their tables and
    // fills in table positions and defaults, as the results below show.
    rs.FillExtFieldsInfo(names, &columns);
    std::vector<std::string> out;
    for (int c = 0; c < columns.Count(); ++c) {
      const TNyColumnInfo* col = columns[c];
      // A star that still has no table is not a column of the result. One with a table is kept on
      // purpose: it would show up as "*@1" and fail the comparison.
      if (col->Name == "*" && col->TableIndex < 0) continue;
      out.push_back(col->Name + "@" + std::to_string(col->TableIndex) + "=" + col->DefaultValue);
    }
    return out;
  }
};

TEST_F(SQLiteExtFieldsTest, StarsAndNamesTakeTheirTables) {
  struct Case {
    std::string sql;
    std::vector<std::string> columns;
  };
  // Defaults only for the updating table, the first of the query.
  const Case cases[] = {
      {"SELECT * FROM t", {"id@0=", "name@0='n'"}},
      {"SELECT * FROM t, u", {"id@0=", "name@0='n'", "uid@1=", "note@1="}},
      {"SELECT u.*, t.name FROM t, u", {"uid@1=", "note@1=", "name@0='n'"}},
      {"SELECT NOTE, ID, 1 + 1 AS two FROM u, t", {"NOTE@0=1 + 1", "ID@1=", "@-1="}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sql);
    auto rs = Open(c.sql);
    EXPECT_EQ(Filled(*rs, c.sql), c.columns);
  }
}

TEST_F(SQLiteExtFieldsTest, FieldsOfAJoinGetTheirTables) {
  auto rs = Open("SELECT * FROM t, u");
  // The whole path this time: the record set parses its own query and passes the result on to its
  // field descriptions, with no help from Filled.
  rs->CheckExtFieldsInfo();
  std::vector<std::string> tables;
  for (int i = 0; i < rs->FieldDescs->Count(); ++i) {
    auto* fd = static_cast<TNyFieldDesc*>(rs->FieldDescs->Items(i));
    // A field left without a table shows as "-", so a failed lookup appears in the comparison
    // instead of ending in a null pointer.
    tables.push_back(fd->Name + "@" + (fd->TableInfo ? fd->TableInfo->GetTableName() : "-"));
  }
  EXPECT_EQ(tables, (std::vector<std::string>{"id@t", "name@t", "uid@u", "note@u"}));
}

TEST_F(SQLiteExtFieldsTest, TableOfAnAttachedDatabase) {
  {
    TRawDb other(folder.Path("other.db"));
    other.Exec("CREATE TABLE t(elsewhere TEXT DEFAULT 'e')");
  }
  litetest::MakeCommand(*connection, "ATTACH DATABASE '" + folder.Path("other.db") + "' AS aux")
      ->Execute();
  // The main database has a t as well, with id and name. Getting elsewhere and its default proves
  // that the prefix survived as far as the metadata query.
  const std::string sql = "SELECT * FROM aux.t";
  auto rs = Open(sql);
  EXPECT_EQ(Filled(*rs, sql), (std::vector<std::string>{"elsewhere@0='e'"}));
}

}  // namespace
