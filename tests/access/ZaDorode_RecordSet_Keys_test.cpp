// The updating table, the identity field, key and data fields, read-only fields of other tables,
// and the analysis of the select list that tells each column's table.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "TestUtil.h"
#include "access/NyProps.h"
#include "access/ZaDorode_Fake.h"
#include "rtl/SysUtils.h"

using fake::Col;
using fake::NewRecordSet;
using fake::TFakeColumn;
using fake::TFakeConnection;
using fake::TFakeRecordSet;
using fake::TFakeResult;

namespace {

// Open registers the rows under this exact text and opens the same text, so both uses must stay
// identical or the fake engine has no result to give.
constexpr const char* Query = "SELECT * FROM t1 a1, t2";

// ID (identity of t1), NAME (t1), RO (t1, read-only), OTHER (t2), CALC (no table).
TFakeResult KeyRows() {
  // The five columns are Int32 and differ just in table and flags, so a test that picks fields can
  // be judged by name. ID is the one auto-increment column, RO the one read-only column, and CALC
  // carries an empty table name.
  TFakeResult r;
  auto col = [](const char* name, const char* table) {
    TFakeColumn c = Col(name, dtInt32);
    c.Table = table;
    return c;
  };
  r.Columns = {col("ID", "t1"), col("NAME", "t1"), col("RO", "t1"), col("OTHER", "t2"),
               col("CALC", "")};
  r.Columns[0].AutoInc = true;
  r.Columns[2].ReadOnly = true;
  r.Rows.push_back({Variant(1), Variant(2), Variant(3), Variant(4), Variant(5)});
  return r;
}

// Keeps the order of the array, so a comparison with an expected list checks the order of the
// fields as well as their presence.
std::vector<std::string> Names(const TNyFieldDescArray& fields) {
  std::vector<std::string> names;
  for (const TNyFieldDesc* fd : fields) names.push_back(fd->Name);
  return names;
}

class KeysTest : public ::testing::Test {
 protected:
  // Registers the result before the record set opens. A second call replaces the rows stored under
  // Query. The connection is a fixture member and so outlives the record sets that tests hold in
  // local variables.
  std::unique_ptr<TFakeRecordSet> Open(TFakeResult r = KeyRows()) {
    conn.Engine.Results[Query] = std::move(r);
    auto rs = NewRecordSet(conn, Query);
    rs->Open();
    return rs;
  }
  TFakeConnection conn;
};

// ---------------------------------------------------------------------------------------------
// Updating table and identity field

TEST_F(KeysTest, TheUpdatingTableIsTheFirstUnlessNamed) {
  auto rs = Open();
  // CALC has no table and adds no entry, so five columns give two tables.
  ASSERT_EQ(rs->TablesInfo->GetCount(), 2);
  EXPECT_EQ(rs->GetUpdatingTableInfo()->GetTableName(), "t1");
  struct {
    const char* name;
    const char* table;
  } cases[] = {{"t2", "t2"}, {"T1", "t1"}, {"", "t1"}};
  // The three names go to the same record set one after another, so each change has to move the
  // updating table away from the previous choice. "T1" finds t1 because case does not matter.
  for (const auto& c : cases) {
    rs->SetProp(prUpdatingTable, c.name);
    ASSERT_NE(rs->GetUpdatingTableInfo(), nullptr) << c.name;
    EXPECT_EQ(rs->GetUpdatingTableInfo()->GetTableName(), c.table) << c.name;
  }
  EXPECT_EQ(MessageOf([&] { rs->SetProp(prUpdatingTable, "nope"); }),
            "Wrong UpdatingTable value - table nope is unknown");
  // The refused name leaves no updating table at all; the earlier choice t1 does not survive the
  // error.
  EXPECT_EQ(rs->GetUpdatingTableInfo(), nullptr);
}

TEST_F(KeysTest, AnAliasNamesTheUpdatingTable) {
  TFakeResult r = KeyRows();
  r.ColumnOrigins = false;  // the dialect reads the FROM clause, aliases included
  auto rs = Open(r);
  ASSERT_EQ(rs->TablesInfo->GetCount(), 2);
  // The alias a1 leads to entry 0, the same entry that the table name t1 would find.
  rs->SetProp(prUpdatingTable, "a1");
  EXPECT_EQ(rs->UpdatingTableIndex, 0);
  rs->SetProp(prUpdatingTable, "t2");
  EXPECT_EQ(rs->UpdatingTableIndex, 1);
}

TEST_F(KeysTest, WithoutTablesANamedUpdatingTableIsAdded) {
  TFakeRecordSet rs;
  // This record set has no connection and was not opened, so its table list is empty and the entry
  // can come from the name alone. UpdatingTableAdded tells such an entry from one found by
  // analysis.
  rs.UpdatingTable = "items";
  rs.ResolveUpdatingTable();
  EXPECT_TRUE(rs.UpdatingTableAdded);
  ASSERT_NE(rs.GetUpdatingTableInfo(), nullptr);
  EXPECT_EQ(rs.GetUpdatingTableInfo()->GetTableName(), "items");
  // With neither tables nor a name there is nothing to add, and the index stays at -1.
  TFakeRecordSet none;
  none.ResolveUpdatingTable();
  EXPECT_EQ(none.UpdatingTableIndex, -1);
}

TEST_F(KeysTest, TheIdentityFieldBelongsToTheUpdatingTable) {
  auto rs = Open();
  rs->DetectIdentityField();
  EXPECT_EQ(rs->IdentityField, rs->FieldByName("ID"));
  // Changing the updating table also revises the identity field without another
  // DetectIdentityField call. No column of t2 is auto-increment, so the field becomes null.
  rs->SetProp(prUpdatingTable, "t2");
  EXPECT_EQ(rs->IdentityField, nullptr);
}

// ---------------------------------------------------------------------------------------------
// Key fields

TEST_F(KeysTest, KeyFieldNamesAreSplitTrimmedAndUnquoted) {
  auto rs = Open();
  // The first case has a blank before NAME, an empty entry between two semicolons and a blank
  // after OTHER, and still yields three fields. The second shows that quotes are removed and that
  // the order given is kept, not the order of the columns.
  struct {
    const char* names;
    std::vector<std::string> fields;
  } cases[] = {
      {"ID; NAME;;OTHER ", {"ID", "NAME", "OTHER"}},
      {"\"name\";id", {"NAME", "ID"}},
      {";", {}},
  };
  for (const auto& c : cases) {
    // The cases share a record set, so setting the property must discard the key list found for
    // the previous case.
    rs->SetProp(prKeyFields, c.names);
    TNyFieldDescArray keys;
    rs->GetKeyFieldDescs(keys, false);
    EXPECT_EQ(Names(keys), c.fields) << c.names;
  }
  // One unknown name makes the whole call fail, although ID before it exists.
  rs->SetProp(prKeyFields, "ID;missing");
  TNyFieldDescArray keys;
  EXPECT_EQ(MessageOf([&] { rs->GetKeyFieldDescs(keys, false); }), "Field missing not found");
  rs->SetProp(prKeyFields, "NAME");
  // NAME is neither an identity nor unique by any flag; being the named key field is enough to
  // make it the refresh key.
  rs->DetectRefreshKeyField();
  EXPECT_EQ(rs->RefreshKeyField, rs->FieldByName("NAME"));
}

TEST_F(KeysTest, WithoutKeyFieldsTheIdentityFieldOrTheProvidersKeys) {
  auto rs = Open();
  // Detection has to run first. The record set below skips it, finds no identity field although ID
  // is auto-increment, and turns to the hook.
  rs->DetectIdentityField();
  TNyFieldDescArray keys;
  rs->GetKeyFieldDescs(keys, false);
  EXPECT_EQ(Names(keys), std::vector<std::string>{"ID"});

  auto noIdentity = Open();
  std::vector<std::string> asked;
  // The hook receives the updating table's name. Its answer is treated more leniently than
  // KeyFields: "gone" is no column of the result and is dropped, where an unknown name in
  // KeyFields raises an error.
  noIdentity->OnGetKeyFieldNames = [&](std::string_view table) {
    asked.emplace_back(table);
    return AnsiString("NAME;gone");
  };
  // The array still holds ID from the first record set; the call replaces its contents instead of
  // appending.
  noIdentity->GetKeyFieldDescs(keys, false);
  EXPECT_EQ(Names(keys), std::vector<std::string>{"NAME"});
  EXPECT_EQ(asked, std::vector<std::string>{"t1"});
  noIdentity->GetKeyFieldDescs(keys, false);  // cached
  EXPECT_EQ(asked.size(), 1u);

  // Without key fields, a detected identity field or a hook there is no source for keys left, and
  // that counts as a failed assertion, not as an empty list.
  auto noHook = Open();
  EXPECT_NE(MessageOf<EAssertionFailed>([&] { noHook->GetKeyFieldDescs(keys, false); }),
            NothingRaised);
}

// ---------------------------------------------------------------------------------------------
// Data fields

TEST_F(KeysTest, DataFieldsOfTheUpdatingTable) {
  // By default ID drops out as the identity field, RO as read-only, and OTHER and CALC as not
  // belonging to t1, which leaves NAME. The allTables flag brings back OTHER and CALC, allFields
  // brings back ID and RO.
  struct {
    bool allTables;
    bool allFields;
    std::vector<std::string> fields;
  } cases[] = {
      {false, false, {"NAME"}},
      {false, true, {"ID", "NAME", "RO"}},
      {true, false, {"NAME", "OTHER", "CALC"}},
      {true, true, {"ID", "NAME", "RO", "OTHER", "CALC"}},
  };
  for (const auto& c : cases) {
    // A new record set is needed for each case because the first call fixes the list for its
    // allTables value.
    auto rs = Open();
    rs->DetectIdentityField();
    TNyFieldDescArray data;
    rs->GetDataFieldDescs(data, c.allTables, c.allFields);
    EXPECT_EQ(Names(data), c.fields) << c.allTables << c.allFields;
    // The first call for an AllTables value fixes its list.
    rs->GetDataFieldDescs(data, c.allTables, !c.allFields);
    EXPECT_EQ(Names(data), c.fields);
  }
}

TEST_F(KeysTest, AnIdentityFieldTheProviderCanWriteAndFieldsThatAreNotWritable) {
  class TWritableIdentity : public TFakeRecordSet {
   public:
    bool IsIdentityFieldWritable() override { return true; }
  };
  // The subclass is set up by hand, connection and SQL before opening, because the fixture's Open
  // gives a plain TFakeRecordSet.
  conn.Engine.Results[Query] = KeyRows();
  TWritableIdentity rs;
  rs.SetConnection(&conn);
  rs.SetSQL(Query);
  rs.Open();
  rs.DetectIdentityField();
  // Two changes against the default case: ID enters because its identity is writable, and NAME
  // leaves because it is not. RO is still read-only, so ID is all that remains.
  rs.FieldByName("NAME")->Writable = false;
  TNyFieldDescArray data;
  rs.GetDataFieldDescs(data, false, false);
  EXPECT_EQ(Names(data), std::vector<std::string>{"ID"});
}

TEST_F(KeysTest, ReadOnlyOthers) {
  auto rs = Open();
  rs->SetProp(prReadOnlyOthers, true);
  // CALC belongs to no table and is treated like a field of another table, so it turns read-only
  // together with OTHER.
  rs->ApplyReadOnlyOthers();
  EXPECT_FALSE(rs->FieldByName("NAME")->ReadOnly);
  EXPECT_TRUE(rs->FieldByName("OTHER")->ReadOnly);
  EXPECT_TRUE(rs->FieldByName("CALC")->ReadOnly);
  rs->SetProp(prReadOnlyOthers, false);
  rs->ApplyReadOnlyOthers();
  EXPECT_FALSE(rs->FieldByName("OTHER")->ReadOnly);
  EXPECT_FALSE(rs->FieldByName("RO")->ReadOnly);
}

// ---------------------------------------------------------------------------------------------
// Column origins

class TFillRecorder : public TFakeRecordSet {
 public:
  // Denying column origins makes the record set work out the tables from the SQL text.
  bool HasColumnOrigins() override { return false; }
  // Records the call and fills in nothing, so the tables that tests see on fields come from the
  // analysis of the select list.
  void FillExtFieldsInfo(const std::vector<TSQLObjectInfo>& TableNames,
                         TNyColumnsInfo* Columns) override {
    // A table without a schema is noted with a trailing slash, as "t2/".
    for (const TSQLObjectInfo& t : TableNames) Tables.push_back(t.Name + "/" + t.Schema);
    Calls.push_back(Columns->Count());
  }
  std::vector<std::string> Tables;
  std::vector<int> Calls;
};

// Opens sql with result columns of these names and analyses the select list.
std::unique_ptr<TFillRecorder> Analysed(TFakeConnection& conn, const std::string& sql,
                                        const std::vector<const char*>& names,
                                        std::vector<std::pair<Int32, bool>> props = {}) {
  // The fake does not run the SQL, so the names must be those the statement would return, in the
  // same order. The row has one zero per name to match the column count.
  TFakeResult r;
  for (const char* n : names) r.Columns.push_back(Col(n, dtInt32));
  r.Rows.push_back(std::vector<Variant>(names.size(), Variant(0)));
  r.ColumnOrigins = false;
  conn.Engine.Results[sql] = r;
  auto rs = std::make_unique<TFillRecorder>();
  rs->SetConnection(&conn);
  rs->SetSQL(sql);
  // Properties are set before opening so that they already hold when the select list is analysed.
  for (auto [id, on] : props) rs->SetProp(id, on);
  rs->Open();
  rs->CheckExtFieldsInfo();
  return rs;
}

// The table name includes its schema, as in "main.t2". A dash stands for a field with no table.
std::string TableOf(TNyRecordSet& rs, const char* field) {
  auto* fd = static_cast<TNyFieldDesc*>(rs.FieldByName(field));
  return fd->TableInfo ? std::string(fd->TableInfo->GetTableName()) : std::string("-");
}

TEST_F(KeysTest, PlainColumnsAliasesAndExpressions) {
  auto rs =
      Analysed(conn, "SELECT a, x.b AS bb, c + 1 AS calc FROM t1, main.t2 x", {"a", "bb", "calc"});
  EXPECT_EQ(TableOf(*rs, "a"), "t1");  // without a table: the first
  // The alias x is traced to its table, schema included, and ActualName keeps the column's name b
  // behind the alias bb.
  EXPECT_EQ(TableOf(*rs, "bb"), "main.t2");
  EXPECT_EQ(rs->FieldByName("bb")->ActualName, "b");
  EXPECT_EQ(TableOf(*rs, "calc"), "-");
  EXPECT_TRUE(rs->Calls.empty());  // a complex list reaches the provider only when asked
  EXPECT_TRUE(rs->ExtFieldsInfoDone);
}

TEST_F(KeysTest, StarColumnsTakeTheirTable) {
  auto star = Analysed(conn, "SELECT * FROM t1", {"p", "q"});
  EXPECT_EQ(TableOf(*star, "p"), "t1");
  EXPECT_EQ(TableOf(*star, "q"), "t1");
  // The qualifier decides here: x is the second table, so p must not fall to t1 as an unqualified
  // column would.
  auto qualified = Analysed(conn, "SELECT x.* FROM t1, t2 x", {"p"});
  EXPECT_EQ(TableOf(*qualified, "p"), "t2");
}

TEST_F(KeysTest, AComplexListGoesToTheProviderWhenAsked) {
  struct {
    std::vector<std::pair<Int32, bool>> props;
    size_t calls;
  } cases[] = {
      {{}, 0},
      {{{prExtendedFieldsInfo, true}}, 1},
      {{{prFieldsOrigin, true}}, 1},
      {{{prDefaultValues, true}}, 1},
  };
  // Column a has no qualifier while two tables are listed, which makes the list complex. Each of
  // the three properties is enough by itself to send it to the provider.
  for (const auto& c : cases) {
    auto rs = Analysed(conn, "SELECT a, y.b FROM main.t1, t2 y", {"a", "b"}, c.props);
    EXPECT_EQ(rs->Calls.size(), c.calls);
    if (c.calls) {
      EXPECT_EQ(rs->Tables, (std::vector<std::string>{"t1/main", "t2/"}));
    }
    rs->CheckExtFieldsInfo();  // once per open
    EXPECT_EQ(rs->Calls.size(), c.calls);
  }
  // A list that names every column's table is not complex.
  auto simple = Analysed(conn, "SELECT y.a FROM t2 y", {"a"}, {{prExtendedFieldsInfo, true}});
  EXPECT_TRUE(simple->Calls.empty());
  EXPECT_EQ(TableOf(*simple, "a"), "t2");
}

}  // namespace
