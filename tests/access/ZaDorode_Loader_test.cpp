// The loader against the fake provider: the INSERT and the probe query with table names that
// must stay names, the row protocol, a load of some hundred rows committed in intervals with a
// failing row in the middle, columns from the table, shared-object values, the property
// tables of the loader and the alerter.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "access/MqConsts.h"
#include "access/NyProps.h"
#include "access/ZaDorode_Fake.h"
#include "memdata/MemData_Blob.h"

using fake::Col;
using fake::TFakeColumn;
using fake::TFakeConnection;
using fake::TFakeLoader;

namespace {

class LoaderTest : public testing::Test {
 protected:
  void SetUp() override {
    conn.Connect({});
    loader.SetConnection(&conn);
  }
  // Columns added by hand, as a caller does.
  void AddColumns(std::vector<std::string> names, Word type = dtString) {
    for (const std::string& n : names) {
      auto c = std::make_unique<TNyLoaderColumn>();
      c->Name = n;
      c->SetDataType(type);
      c->Size = 20;
      loader.Columns->Add(c.release());
    }
  }
  std::vector<std::string> InsertsLogged() const {
    std::vector<std::string> out;
    for (const std::string& s : conn.Engine.Log)
      if (s.starts_with("INSERT")) out.push_back(s);
    return out;
  }

  TFakeConnection conn;
  TFakeLoader loader;
};

TEST_F(LoaderTest, StatementQuotesNamesByTheDialect) {
  struct Case {
    const char* table;
    std::vector<std::string> columns;
    bool quoteNames;
    const char* sql;
  };
  const std::vector<Case> cases = {
      {"t", {"a", "b"}, false, "INSERT INTO t(a,b) VALUES (?,?)"},
      {" t ", {"a"}, false, "INSERT INTO t(a) VALUES (?)"},
      {"t", {"a", "b"}, true, "INSERT INTO t(\"a\",\"b\") VALUES (?,?)"},
      {"my table",
       {"a b", "select"},
       false,
       "INSERT INTO \"my table\"(\"a b\",\"select\") VALUES (?,?)"},
      {"main.t", {"a"}, false, "INSERT INTO main.t(a) VALUES (?)"},
      {"\"odd.name\"", {"a"}, false, "INSERT INTO \"odd.name\"(a) VALUES (?)"},
      // Text that would change the statement stays inside one quoted name.
      {"t(a) VALUES (1); DELETE FROM t; --",
       {"a"},
       false,
       "INSERT INTO \"t(a) VALUES (1); DELETE FROM t; --\"(a) VALUES (?)"},
      {"x\"y", {"a"}, false, "INSERT INTO \"x\"\"y\"(a) VALUES (?)"},
      {"t",
       {"a\"); DROP TABLE t; --"},
       false,
       "INSERT INTO t(\"a\"\"); DROP TABLE t; --\") VALUES (?)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sql);
    loader.Columns->Clear();
    AddColumns(c.columns);
    loader.TableName = c.table;
    loader.SetProp(prQuoteNames, c.quoteNames);
    loader.BeginLoad();
    TNyCommand* cmd = loader.GetCommand();
    EXPECT_EQ(cmd->GetFinalSQL(), c.sql);
    ASSERT_EQ(cmd->GetParams()->Count(), static_cast<int>(c.columns.size()));
    for (int i = 0; i < cmd->GetParams()->Count(); ++i) {
      EXPECT_EQ(cmd->GetParams()->GetItem(i)->DataType, dtString);
      EXPECT_EQ(cmd->GetParams()->GetItem(i)->Size, 20);
      EXPECT_EQ(cmd->GetParams()->GetItem(i)->GetParamType(), pdInput);
    }
    EXPECT_TRUE(cmd->GetPrepared());
    loader.Finish();
    EXPECT_FALSE(cmd->GetPrepared());
  }
}

TEST_F(LoaderTest, RowProtocol) {
  AddColumns({"a", "b"});
  loader.TableName = "t";
  // Before the statement exists.
  try {
    loader.PutColumnData(0, 1, Variant("x"));
    ADD_FAILURE();
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message, SPutColumnDataOutsideEvent);
  }
  loader.BeginLoad();
  EXPECT_EQ(loader.LastRow, -1);

  loader.PutColumnData(0, 1, Variant("r1"));
  loader.PutColumnData(1, 1, Variant("r1b"));
  EXPECT_EQ(loader.LoadedRows, 0);
  // The first value of row 2 writes row 1.
  loader.PutColumnData(0, 2, Variant("r2"));
  EXPECT_EQ(loader.LoadedRows, 1);
  EXPECT_EQ(conn.Engine.Rows, (std::vector<std::string>{"r1"}));
  // Row 1 again once row 2 began: refused, nothing written.
  EXPECT_THROW(loader.PutColumnData(0, 1, Variant("late")), Exception);
  EXPECT_EQ(loader.LoadedRows, 1);
  // Row 4 right after row 2: row 2 is written first, then the row is refused.
  try {
    loader.PutColumnData(0, 4, Variant("r4"));
    ADD_FAILURE();
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message, SInvalidRowNumber);
  }
  EXPECT_EQ(loader.LoadedRows, 2);
  // A refused value does not write row 2 a second time.
  for (Int32 bad : {-1, 2, 3}) EXPECT_THROW(loader.PutColumnData(bad, 3, Variant("c")), Exception);
  try {
    loader.PutColumnData(2, 3, Variant("c"));
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message, SInvalidColumnNumber);
  }
  EXPECT_THROW(loader.PutColumnData(0, 0, Variant("zero")), Exception);
  loader.PutColumnData(0, 3, Variant("r3"));
  loader.FlushRow();
  EXPECT_EQ(loader.LoadedRows, 3);
  // Nothing left to write: a second flush writes nothing.
  loader.FlushRow();
  EXPECT_EQ(conn.Engine.Rows, (std::vector<std::string>{"r1", "r2", "r3"}));
  // Values are cleared after each row (property 98, true): row 3's second value was never set.
  EXPECT_TRUE(loader.GetCommand()->GetParams()->GetItem(1)->GetNull());
  loader.Finish();
  EXPECT_EQ(loader.LoadedRows, 0);
  EXPECT_EQ(loader.LastRow, -1);
}

TEST_F(LoaderTest, ValuesKeptWithoutClearValues) {
  AddColumns({"a"});
  loader.TableName = "t";
  loader.SetProp(prClearValues, false);
  loader.BeginLoad();
  loader.PutColumnData(0, 1, Variant("same"));
  loader.PutColumnData(0, 2, Variant("same"));
  loader.FlushRow();
  EXPECT_FALSE(loader.GetCommand()->GetParams()->GetItem(0)->GetNull());
}

TEST_F(LoaderTest, BlankTableName) {
  AddColumns({"a"});
  for (const char* name : {"", "   "}) {
    loader.TableName = name;
    try {
      loader.BeginLoad();
      ADD_FAILURE();
    } catch (const Exception& e) {
      EXPECT_EQ(e.Message, STableNameNotDefined);
    }
    EXPECT_THROW(loader.CreateColumnsFromTable(), Exception);
  }
}

// 300 rows committed every 50; row 175 violates a constraint. What was committed stays after
// the caller rolls back, the error keeps its type and code and says which row failed.
TEST_F(LoaderTest, FailureInTheMiddleOfAnIntervalLoad) {
  AddColumns({"name", "n"});
  loader.TableName = "t";
  loader.UseTransaction = true;
  loader.CommitInterval = 50;
  loader.BeginLoad();
  int failedAt = -1;
  try {
    for (int row = 1; row <= 300; ++row) {
      loader.PutColumnData(0, row, Variant(row == 175 ? AnsiString("bad") : "v" + IntToStr(row)));
      loader.PutColumnData(1, row, Variant(row));
    }
    loader.FlushRow();
  } catch (const ENyError& e) {
    failedAt = loader.LastRow;
    EXPECT_EQ(e.ErrorCode, 19);
    EXPECT_NE(e.Message.find("constraint failed"), std::string::npos);
    EXPECT_NE(e.Message.find("Row: 175"), std::string::npos) << e.Message;
  }
  // Row 176's first value triggered the write of row 175 (index 174).
  EXPECT_EQ(failedAt, 174);
  EXPECT_EQ(loader.LoadedRows, 174);
  conn.GetInternalTransaction()->Rollback();
  ASSERT_EQ(conn.Engine.Rows.size(), 150u);
  EXPECT_EQ(conn.Engine.Rows.front(), "v1");
  EXPECT_EQ(conn.Engine.Rows.back(), "v150");
  int commits = 0;
  for (const std::string& s : conn.Engine.Log) commits += s == "COMMIT";
  EXPECT_EQ(commits, 3);
  loader.Finish();
}

TEST_F(LoaderTest, IntervalLoadCommitsEveryIntervalAndAtFinish) {
  AddColumns({"name"});
  loader.TableName = "t";
  loader.UseTransaction = true;
  loader.CommitInterval = 100;
  loader.BeginLoad();
  for (int row = 1; row <= 250; ++row) loader.PutColumnData(0, row, Variant("v" + IntToStr(row)));
  loader.FlushRow();
  loader.Finish();
  EXPECT_FALSE(conn.Engine.InTransaction);
  EXPECT_EQ(conn.Engine.Rows.size(), 250u);
  std::vector<size_t> commitsAfter;
  size_t inserts = 0;
  for (const std::string& s : conn.Engine.Log) {
    if (s.starts_with("INSERT")) ++inserts;
    if (s == "COMMIT") commitsAfter.push_back(inserts);
  }
  EXPECT_EQ(commitsAfter, (std::vector<size_t>{100, 200, 250}));
}

TEST_F(LoaderTest, ColumnsFromTheTable) {
  TFakeColumn id = Col("ID", dtInt32);
  id.ReadOnly = true;
  TFakeColumn price = Col("PRICE", dtFMTBCD, 18, fake::dbFakeReal);
  price.Scale = 4;
  TFakeColumn ext = Col("EXT", dtExtended, 0, fake::dbFakeReal);
  conn.Engine.Results["SELECT * FROM \"my table\" WHERE 1=0"] = {
      {id, Col("NAME", dtString, 30, fake::dbFakeText, 30), price, ext}, {}};
  loader.TableName = "my table";
  loader.CreateColumnsFromTable();
  ASSERT_EQ(loader.Columns->Count(), 3);
  TNyLoaderColumn* name = loader.Columns->ColumnByName("name");
  EXPECT_EQ(name->ColumnIndex, 1);
  EXPECT_EQ(name->DataType, dtString);
  EXPECT_EQ(name->Size, 30);
  EXPECT_EQ(name->DataSize, 33);  // length word, text, zero byte
  EXPECT_EQ(name->Precision, 0);
  TNyLoaderColumn* p = loader.Columns->GetColumn(1);
  EXPECT_EQ(p->Name, "PRICE");
  EXPECT_EQ(p->Precision, 18);
  EXPECT_EQ(p->Scale, 4);
  EXPECT_EQ(p->Size, 0);
  // The extended float counts as not numeric.
  EXPECT_EQ(loader.Columns->GetColumn(2)->Precision, 0);
  EXPECT_EQ(loader.Columns->GetColumn(2)->DataSize, 10);
  EXPECT_EQ(loader.Columns->FindColumnIndex("Ext"), 2);
  EXPECT_EQ(loader.Columns->FindColumn("nothing"), nullptr);
  try {
    loader.Columns->ColumnByName("nothing");
    ADD_FAILURE();
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message, SInvalidColumnName);
  }

  // With read-only fields.
  loader.SkipReadOnly = false;
  loader.CreateColumnsFromTable();
  EXPECT_EQ(loader.Columns->Count(), 4);

  // Indexes for columns the caller added.
  loader.Columns->Clear();
  AddColumns({"ext", "missing", "ID"});
  loader.Columns->GetColumn(2)->ColumnIndex = 7;
  loader.ResolveColumnIndexes();
  EXPECT_EQ(loader.Columns->GetColumn(0)->ColumnIndex, 3);
  EXPECT_EQ(loader.Columns->GetColumn(1)->ColumnIndex, -1);
  EXPECT_EQ(loader.Columns->GetColumn(2)->ColumnIndex, 7);

  // No record set survives the probes, also when the probe fails.
  EXPECT_EQ(fake::LiveRecordSets.load(), 0);
  loader.TableName = "fail";
  EXPECT_THROW(loader.CreateColumnsFromTable(), ENyError);
  EXPECT_EQ(fake::LiveRecordSets.load(), 0);
}

TEST_F(LoaderTest, SharedObjectValuesAreHeldUntilTheirRowIsWritten) {
  AddColumns({"name"});
  AddColumns({"data"}, dtBlob);
  loader.TableName = "t";
  loader.SetProp(prClearValues, false);
  loader.BeginLoad();
  TBlob* blob = new TBlob();
  Variant boxed;
  TSharedObject::SharedObjectToVariant(blob, boxed);
  loader.PutColumnData(0, 1, Variant("one"));
  loader.PutColumnData(1, 1, boxed);
  EXPECT_TRUE(loader.HasObjectValues);
  EXPECT_EQ(blob->RefCount(), 2);
  loader.FlushRow();
  EXPECT_EQ(blob->RefCount(), 1);
  // The parameter no longer points at an object it does not hold.
  EXPECT_NE(loader.GetCommand()->GetParams()->GetItem(1)->GetValue().VarType(), varSharedObject);

  // A failed row keeps its references until the loader is reset.
  loader.PutColumnData(0, 2, Variant("bad"));
  loader.PutColumnData(1, 2, boxed);
  EXPECT_THROW(loader.FlushRow(), ENyError);
  EXPECT_EQ(blob->RefCount(), 2);
  loader.Finish();
  EXPECT_EQ(blob->RefCount(), 1);
  blob->Release();
}

TEST(LoaderProps, IdentifiersAndAlerter) {
  TFakeConnection conn;
  std::unique_ptr<TNyLoader> loader = conn.GetLoaderClass()->CreateLoader();
  ASSERT_TRUE(Is<TFakeLoader>(loader.get()));
  Variant v;
  loader->GetProp(prQuoteNames, v);
  EXPECT_FALSE(VarToBoolean(v));
  loader->GetProp(prClearValues, v);
  EXPECT_TRUE(VarToBoolean(v));
  loader->SetProp(prQuoteNames, true);
  loader->GetProp(prQuoteNames, v);
  EXPECT_TRUE(VarToBoolean(v));
  try {
    loader->SetProp(12, true);
    ADD_FAILURE();
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message, "Internal error in TNyLoader.SetProp.\r\nInvalid Prop: 12");
  }
  try {
    loader->GetProp(99, v);
    ADD_FAILURE();
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message, "Internal error in TNyLoader.GetProp.\r\nInvalid Prop: 99");
  }

  TNyAlerter alerter;
  EXPECT_TRUE(alerter.SetProp(prFlag5, 123));
  EXPECT_FALSE(alerter.GetActive());
  ASSERT_NE(alerter.EventNames, nullptr);
  try {
    alerter.SetProp(6, 1);
    ADD_FAILURE();
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message, "Internal error in TNyAlerter.SetProp.\r\nInvalid Prop: 6");
  }
  try {
    alerter.GetProp(prFlag5, v);
    ADD_FAILURE();
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message, "The TNyAlerter.GetProp function must be overriden");
  }
  EXPECT_THROW(alerter.Start(), EAbstractError);
}

}  // namespace
