// The metadata reader against the fake provider: the kind dispatch, the fixed result columns,
// the restriction list, the conditions AddWhere writes from restriction values (never raw),
// the provider pattern with both record helpers, and the list parsers.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "access/MqConsts.h"
#include "access/ZaDorode_Fake.h"
#include "memdata/MemData_Blob.h"

using fake::Col;
using fake::TFakeConnection;
using fake::TFakeMetaData;

namespace {

// These tests drive a metadata reader through a fake connection and compare each result as plain
// text. The path under test runs from a kind name and "NAME=value" restrictions to a query or a
// built-in list, and then to a table with fixed columns. The fixture connects one connection and
// shares one reader within a test, so state such as the compare operator or the registered query
// results carries over between calls. Fake results are registered under the exact SQL text, which
// must happen before the request that runs it. The later tests bypass the request path and call
// the condition writer, the record helpers and the list parsers directly.
std::vector<std::string> ColumnNames(TData* data) {
  std::vector<std::string> names;
  for (int i = 0; i < data->FieldDescs->Count(); ++i)
    names.push_back(data->FieldDescs->Items(i)->Name);
  return names;
}

// Every row of the table as its fields' texts joined by "|" (NULL as "~").
std::vector<std::string> Rows(TData* data) {
  std::vector<std::string> rows;
  // Sized from the table's own record layout, so the columns must be defined before this is
  // called.
  std::vector<Byte> buf(size_t(data->RecordSize));
  data->SetToBegin();
  // SetToBegin stands before the first row, so the first read fetches row one. The end is tested
  // after each read, which means an empty table gives no rows instead of one stale one.
  for (data->GetNextRecord(buf.data()); !data->GetEOF(); data->GetNextRecord(buf.data())) {
    std::string row;
    for (int i = 0; i < data->FieldDescs->Count(); ++i) {
      Variant v;
      data->GetFieldAsVariant(data->FieldDescs->Items(i), buf.data(), v);
      // The separator precedes every field but the first, and NULL still gets its mark, so a
      // missing value cannot shift the later columns: "~|~|t1|TABLE" is four fields.
      if (i) row += "|";
      row += v.IsNull() ? std::string("~") : std::string(VarToStr(v));
    }
    rows.push_back(row);
  }
  return rows;
}

class MetaDataTest : public testing::Test {
 protected:
  void SetUp() override { conn.Connect({}); }
  // The restriction list lives only for this call. The returned pointer is used by the tests
  // without ever being deleted.
  TData* Get(std::string_view kind, std::vector<std::string> restrictions = {}) {
    TStringList list;
    for (const std::string& r : restrictions) list.Add(r);
    return meta.GetMetaData(&conn, nullptr, kind, list);
  }
  TFakeConnection conn;
  TFakeMetaData meta;
};

TEST_F(MetaDataTest, KindsAreTrimmedAndCaseBlindAndUnknownOnesRefused) {
  struct Case {
    const char* kind;
    const char* firstColumn;  // nullptr: the error below
    const char* error;
  };
  // An empty or blank kind means the kind list itself. Names must match in full once trimmed, so
  // "table" fails where "TABLES" works. Being listed or having a column definition does not make a
  // kind requestable: ConstraintColumns has both and is refused here.
  const Case cases[] = {
      {"", "METADATA_NAME", nullptr},
      {"   ", "METADATA_NAME", nullptr},
      {"MetaDataKinds", "METADATA_NAME", nullptr},
      {" Restrictions ", "METADATA_NAME", nullptr},
      {"TABLES", "TABLE_CATALOG", nullptr},
      {"\ttables ", "TABLE_CATALOG", nullptr},
      {"bogus", nullptr, SUnsupportedMetaDataKind},
      {"table", nullptr, SUnsupportedMetaDataKind},
      {"constraintcolumns", nullptr, SUnsupportedMetaDataKind},
      {"Databases", nullptr, SUnsupportedMetaDataKind},
      {"datatypes", nullptr, SUnsupportedMetaDataKind},
      {"users", nullptr, SUnsupportedMetaDataKind},
      {"roles", nullptr, SUnsupportedMetaDataKind},
      {"userdefinedtypes", nullptr, SUnsupportedMetaDataKind},
      {"packages", nullptr, SUnsupportedMetaDataKind},
      // Abstract in the base; the fake answers only tables.
      {"columns", nullptr, SAbstractError},
      {"procedures", nullptr, SAbstractError},
      {"procedureparameters", nullptr, SAbstractError},
      {"indexes", nullptr, SAbstractError},
      {"IndexColumns", nullptr, SAbstractError},
      {"constraints", nullptr, SAbstractError},
  };
  // An empty result is enough, since only the column names are checked. This is the SQL the tables
  // kind sends when there are no restrictions.
  conn.Engine.Results["SELECT name FROM tables"] = {
      {Col("name", dtString, 30, fake::dbFakeText, 30)}, {}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    if (c.firstColumn) {
      TData* data = Get(c.kind);
      ASSERT_NE(data, nullptr);
      EXPECT_EQ(ColumnNames(data).at(0), c.firstColumn);
    } else {
      // Caught by hand because the message tells an unknown kind from an abstract one, and
      // EXPECT_THROW would check only the type. ADD_FAILURE lets the remaining cases run.
      try {
        Get(c.kind);
        ADD_FAILURE() << "no error";
      } catch (const Exception& e) {
        EXPECT_EQ(e.Message, c.error);
      }
    }
  }
}

TEST_F(MetaDataTest, EachKindHasItsFixedColumns) {
  using Def = void (TNyMetaData::*)();
  // The definitions are called through member pointers, so each column set is checked without a
  // request. That also covers kinds the dispatch refuses or the fake leaves abstract.
  struct Case {
    Def define;
    std::vector<std::string> columns;  // name:type:size
  };
  const std::vector<Case> cases = {
      {&TNyMetaData::CreateMetaDataKindsFields, {"METADATA_NAME:1:51"}},
      {&TNyMetaData::CreateRestrictionsFields, {"METADATA_NAME:1:51", "RESTRICTION_NAME:1:51"}},
      {&TNyMetaData::CreateTablesFields,
       {"TABLE_CATALOG:1:101", "TABLE_SCHEMA:1:101", "TABLE_NAME:1:101", "TABLE_TYPE:1:51"}},
      {&TNyMetaData::CreateColumnsFields,
       {"TABLE_CATALOG:1:101", "TABLE_SCHEMA:1:101", "TABLE_NAME:1:101", "COLUMN_NAME:1:101",
        "POSITION:9:4", "DATA_TYPE:1:51", "DATA_LENGTH:9:4", "DATA_PRECISION:9:4", "DATA_SCALE:9:4",
        "NULLABLE:9:4", "DEFAULT_VALUE:" + std::to_string(dtMemo) + ":8"}},
      {&TNyMetaData::CreateProceduresFields,
       {"PROCEDURE_CATALOG:1:101", "PROCEDURE_SCHEMA:1:101", "PROCEDURE_NAME:1:101",
        "PROCEDURE_TYPE:1:51"}},
      {&TNyMetaData::CreateProcedureParametersFields,
       {"PROCEDURE_CATALOG:1:101", "PROCEDURE_SCHEMA:1:101", "PROCEDURE_NAME:1:101",
        "PARAMETER_NAME:1:101", "POSITION:9:4", "DIRECTION:1:11", "DATA_TYPE:1:51",
        "DATA_LENGTH:9:4", "DATA_PRECISION:9:4", "DATA_SCALE:9:4"}},
      {&TNyMetaData::CreateIndexesFields,
       {"TABLE_CATALOG:1:101", "TABLE_SCHEMA:1:101", "TABLE_NAME:1:101", "INDEX_CATALOG:1:101",
        "INDEX_SCHEMA:1:101", "INDEX_NAME:1:101", "UNIQUE:9:4"}},
      {&TNyMetaData::CreateIndexColumnsFields,
       {"TABLE_CATALOG:1:101", "TABLE_SCHEMA:1:101", "TABLE_NAME:1:101", "INDEX_CATALOG:1:101",
        "INDEX_SCHEMA:1:101", "INDEX_NAME:1:101", "COLUMN_NAME:1:101", "COLUMN_POSITION:9:4",
        "SORT_ORDER:1:5"}},
      {&TNyMetaData::CreateConstraintsFields,
       {"TABLE_CATALOG:1:101", "TABLE_SCHEMA:1:101", "TABLE_NAME:1:101", "CONSTRAINT_NAME:1:101",
        "CONSTRAINT_TYPE:1:101", "INDEX_CATALOG:1:101", "INDEX_SCHEMA:1:101", "INDEX_NAME:1:101"}},
      {&TNyMetaData::CreateConstraintColumnsFields,
       {"TABLE_CATALOG:1:101", "TABLE_SCHEMA:1:101", "TABLE_NAME:1:101", "CONSTRAINT_NAME:1:101",
        "COLUMN_NAME:1:101", "COLUMN_POSITION:9:4"}},
      {&TNyMetaData::CreateDatabasesFields, {"DATABASE_NAME:1:101"}},
  };
  for (const Case& c : cases) {
    // A second kind's columns replace the first's.
    meta.CreateTablesFields();
    (meta.*c.define)();
    std::vector<std::string> got;
    for (int i = 0; i < meta.MemData->FieldDescs->Count(); ++i) {
      TFieldDesc* fd = meta.MemData->FieldDescs->Items(i);
      got.push_back(fd->Name + ":" + std::to_string(fd->DataType()) + ":" +
                    std::to_string(fd->Size));
      // Field numbers count from one while Items counts from zero. Starting again at 1 here also
      // shows that nothing is left of the four table columns defined just before.
      EXPECT_EQ(fd->FieldNo, i + 1);
      EXPECT_EQ(fd->ActualName, fd->Name);
    }
    EXPECT_EQ(got, c.columns);
  }
}

TEST_F(MetaDataTest, KindListIsSorted) {
  EXPECT_EQ(Rows(Get("")),
            (std::vector<std::string>{"Columns", "ConstraintColumns", "Constraints", "IndexColumns",
                                      "Indexes", "MetaDataKinds", "ProcedureParameters",
                                      "Procedures", "Restrictions", "Tables"}));
}

TEST_F(MetaDataTest, RestrictionList) {
  // One kind: its names, the kind lower-cased as given.
  EXPECT_EQ(Rows(Get("restrictions", {"METADATA_NAME= Tables "})),
            (std::vector<std::string>{"tables|TABLE_CATALOG", "tables|TABLE_SCHEMA",
                                      "tables|TABLE_NAME", "tables|TABLE_TYPE"}));
  // A kind without restrictions and an unknown kind both give an empty table, not an error, unlike
  // an unknown kind passed to GetMetaData itself.
  EXPECT_TRUE(Rows(Get("restrictions", {"METADATA_NAME=MetaDataKinds"})).empty());
  EXPECT_TRUE(Rows(Get("restrictions", {"METADATA_NAME=nothing"})).empty());

  // Every kind, in the kind list's order and form.
  const std::vector<std::string> all = Rows(Get("restrictions"));
  // 35 rows: six kinds with four names, two with five and one with a single name; MetaDataKinds
  // adds none. ConstraintColumns is one of the fives and fills rows 4 to 8. A wrong size stops the
  // test here, before the fixed indexes below are read.
  ASSERT_EQ(all.size(), 4u * 6 + 5 * 2 + 1);
  EXPECT_EQ(all.front(), "Columns|TABLE_CATALOG");
  EXPECT_EQ(all[4], "ConstraintColumns|TABLE_CATALOG");
  EXPECT_EQ(all[8], "ConstraintColumns|COLUMN_NAME");
  EXPECT_EQ(all.back(), "Tables|TABLE_TYPE");
  EXPECT_NE(std::find(all.begin(), all.end(), "Restrictions|METADATA_NAME"), all.end());
  // rfind with position 0 can match only at the start of the row, so this is a prefix test.
  for (const std::string& row : all) EXPECT_NE(row.rfind("MetaDataKinds|", 0), 0u) << row;
}

TEST_F(MetaDataTest, AddWhereWritesLiteralsNeverRawText) {
  struct Case {
    const char* before;
    const char* value;
    bool allowNull;
    const char* after;
  };
  // An empty value adds nothing unless allowNull is set, when it becomes an IS NULL test. " AND "
  // is written only if a condition is already there. Each single quote in a value is doubled, so
  // the whole value stays inside one literal.
  const Case cases[] = {
      {"", "", false, ""},
      {"a = 'x'", "", false, "a = 'x'"},
      {"", "", true, "col IS NULL"},
      {"a = 'x'", "", true, "a = 'x' AND col IS NULL"},
      {"", "t1", false, "col = 't1'"},
      {"a = 'x'", "t1", false, "a = 'x' AND col = 't1'"},
      {"", "O'Brien", false, "col = 'O''Brien'"},
      {"", "x' OR '1'='1", false, "col = 'x'' OR ''1''=''1'"},
      {"", "t'; DROP TABLE t; --", false, "col = 't''; DROP TABLE t; --'"},
      // A quoted name is compared without its quotes.
      {"", "\"My Table\"", false, "col = 'My Table'"},
      {"", "\"it's\"", false, "col = 'it''s'"},
      // Quotes around nothing leave nothing to compare.
      {"", "\"\"", false, ""},
      {"", "\"\"", true, "col IS NULL"},
      {"", "main.\"a b\"", false, "col = 'main.a b'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    // AddWhere extends the string it is given, so each case starts from a fresh copy.
    AnsiString cond = c.before;
    meta.AddWhere(cond, "col", c.value, c.allowNull);
    EXPECT_EQ(cond, c.after);
  }
  // The operator is kept in the reader and applies to every later AddWhere, so it is changed only
  // after the cases that expect "=". The % passes through unescaped.
  meta.CompareOperator = "LIKE";
  AnsiString cond;
  meta.AddWhere(cond, "col", "t%");
  EXPECT_EQ(cond, "col LIKE 't%'");
}

TEST_F(MetaDataTest, ProviderQueryFromRestrictionsAndRowsCopied) {
  struct Case {
    std::vector<std::string> restrictions;
    const char* sql;
  };
  // A restriction with an empty value counts as not given, so "TABLE_NAME=" produces the query
  // without a WHERE.
  const std::vector<Case> cases = {
      {{}, "SELECT name FROM tables"},
      {{"TABLE_NAME=orders"}, "SELECT name FROM tables WHERE name = 'orders'"},
      {{"TABLE_SCHEMA=main", "TABLE_NAME=a'b"},
       "SELECT name FROM tables WHERE schema = 'main' AND name = 'a''b'"},
      {{"TABLE_NAME="}, "SELECT name FROM tables"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sql);
    // The provider returns one column and the result has four. Catalog and schema stay NULL, the
    // name is copied, and the type comes out as TABLE.
    conn.Engine.Results[c.sql] = {{Col("name", dtString, 30, fake::dbFakeText, 30)},
                                  {{Variant("t1")}, {Variant("t2")}}};
    TData* data = Get("tables", c.restrictions);
    EXPECT_EQ(meta.LastSQL, c.sql);
    // Positioned at its first row.
    EXPECT_TRUE(data->GetBOF());
    EXPECT_EQ(Rows(data), (std::vector<std::string>{"~|~|t1|TABLE", "~|~|t2|TABLE"}));
  }
  // The record set reads every row and applies no type-cast rule.
  EXPECT_TRUE(meta.GetRecordSet()->FetchAll);
  EXPECT_FALSE(meta.GetRecordSet()->FlatBuffers);
  EXPECT_FALSE(meta.GetRecordSet()->MapRules->Enabled);
  // A provider error passes through unchanged.
  EXPECT_THROW(Get("tables", {"TABLE_NAME=fail"}), ENyError);
  // The reader is reusable after a failure.
  EXPECT_EQ(Rows(Get("metadatakinds")).size(), 10u);
}

TEST_F(MetaDataTest, DataHelperBuildsAndReadsRecords) {
  // The columns layout is used because it mixes short text, integers and a memo. Field 3 is
  // TABLE_NAME, 5 is POSITION and 11 is DEFAULT_VALUE.
  meta.CreateColumnsFields();
  meta.MemData->Open();
  TDataHelper helper(meta.MemData.get());
  helper.AllocBuffer();
  // Reading an empty store ends at once.
  EXPECT_FALSE(helper.NextRecord());
  for (int i = 1; i <= 3; ++i) {
    helper.InitRecord();
    helper.SetFieldValue(3, Variant(AnsiString("t") + IntToStr(i)));
    helper.SetFieldValue(5, Variant(i));
    // Record 2 leaves the memo unset. InitRecord has to clear the 1000 characters of record 1 from
    // the shared buffer, or record 2 would not read back as NULL.
    if (i != 2) helper.SetFieldValue(11, Variant(AnsiString(size_t(i * 1000), 'd')));
    helper.AppendRecord();
  }
  // A record built and never appended frees its values (checked under the sanitizers).
  helper.InitRecord();
  helper.SetFieldValue(11, Variant(AnsiString(500, 'z')));
  helper.InitRecord();
  helper.SetFieldValue(11, Variant(AnsiString(600, 'y')));

  // A second helper reads with its own buffer, leaving alone the record still pending in the
  // first.
  TDataHelper reader(meta.MemData.get());
  reader.AllocBuffer();
  // The earlier read already ran to the end of the empty store, so the position is reset before
  // reading.
  meta.MemData->SetToBegin();
  std::vector<std::string> got;
  while (reader.NextRecord()) {
    Variant name, pos, def;
    reader.GetFieldValue(3, name);
    reader.GetFieldValue(5, pos);
    reader.GetFieldValue(11, def);
    // Memos are compared by length only: 1000, NULL and 3000.
    got.push_back(std::string(VarToStr(name)) + "/" + std::string(VarToStr(pos)) + "/" +
                  (def.IsNull() ? std::string("~") : std::to_string(VarToStr(def).size())));
  }
  EXPECT_EQ(got, (std::vector<std::string>{"t1/1/1000", "t2/2/~", "t3/3/3000"}));
  // Field numbers run from 1 to 11 here, so 12 and 0 are the nearest values outside on either
  // side.
  EXPECT_THROW(reader.SetFieldValue(12, Variant(1)), Exception);
  EXPECT_THROW(reader.GetFieldValue(0, *std::make_unique<Variant>()), Exception);
}

TEST(MetaDataParsers, ParseTypes) {
  const std::vector<AnsiString> names = {"TABLE", "VIEW", "SYSTEM TABLE"};
  struct Case {
    const char* list;
    std::vector<bool> flags;
  };
  // An empty list turns every type on, but a list holding only unknown names turns them all off.
  // Spaces are trimmed around the commas, not inside a name, so "System Table" still matches.
  const std::vector<Case> cases = {
      {"", {true, true, true}},
      {"view", {false, true, false}},
      {" table , System Table ", {true, false, true}},
      {"VIEW,unknown,,", {false, true, false}},
      {"unknown", {false, false, false}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.list);
    // Starts with the wrong size and a set flag, so the parser must both resize and overwrite it.
    std::vector<bool> flags = {true};
    TNyMetaData::ParseTypes(flags, c.list, names);
    EXPECT_EQ(flags, c.flags);
  }
}

TEST(MetaDataParsers, ParseNameList) {
  struct Case {
    const char* text;
    std::vector<std::string> items;
  };
  // Items are trimmed, upper-cased and stripped of blanks and duplicates: "b, a ,B" becomes A, B.
  // When nothing is left, the list holds one empty string and is not empty.
  const std::vector<Case> cases = {
      {"", {""}},
      {" , ,", {""}},
      {"b, a ,B", {"A", "B"}},
      {"id", {"ID"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    TStringList list;
    // Must be gone afterwards, since the parser replaces the list's contents.
    list.Add("left over");
    TNyMetaData::ParseNameList(c.text, list);
    std::vector<std::string> got;
    for (int i = 0; i < list.Count(); ++i) got.push_back(list[i]);
    EXPECT_EQ(got, c.items);
  }
}

TEST(MetaDataParsers, ListCopiesAndTheConnectionsClass) {
  TFakeConnection conn;
  std::unique_ptr<TNyMetaData> meta = conn.GetMetaDataClass()->CreateMetaData();
  ASSERT_TRUE(Is<TFakeMetaData>(meta.get()));
  TStringList list;
  meta->GetRestrictionsList(list, "  INDEXCOLUMNS ");
  EXPECT_EQ(list.CommaText(), "TABLE_CATALOG,TABLE_SCHEMA,TABLE_NAME,INDEX_NAME");
  // The same list still holds four restriction names. A count of 10 shows they were replaced, as
  // appending would give 14.
  meta->GetMetaDataKindsList(list);
  EXPECT_EQ(list.Count(), 10);
  EXPECT_EQ(list[0], "Columns");
  // The base has no record set of its own.
  TNyMetaData base;
  EXPECT_THROW(base.GetRecordSet(), EAbstractError);
}

}  // namespace
