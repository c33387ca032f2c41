// The connection's statement cache: a statement prepared again from the same text comes from it,
// never to two commands at once, with the shape the schema has now, and nothing of it outlives
// the handle.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "LiteTestDb.h"
#include "access/MqConsts.h"
#include "sqlite/LiteClasses.h"
#include "sqlite/LiteError.h"

namespace {

using litetest::OpenConnection;

class StatementCacheTest : public ::testing::Test {
 protected:
  void SetUp() override {
    connection = OpenConnection(folder.Path("test.db"));
    connection->ExecuteSQL(
        "CREATE TABLE t(id INTEGER PRIMARY KEY, name TEXT);"
        "INSERT INTO t VALUES(1, 'one'); INSERT INTO t VALUES(2, 'two');"
        "INSERT INTO t VALUES(3, 'three')");
  }

  std::unique_ptr<TSQLiteRecordSet> Open(const std::string& sql, const std::vector<Int32>& args) {
    auto rs = std::make_unique<TSQLiteRecordSet>();
    rs->SetConnection(connection.get());
    rs->SetSQL(sql);
    TParamDescs* params = rs->GetCommand()->GetParams();
    for (size_t i = 0; i < args.size(); ++i) {
      params->GetItem(static_cast<Int32>(i))->SetDataType(dtInt32);
      params->GetItem(static_cast<Int32>(i))->SetValue(Variant(args[i]));
    }
    rs->Open();
    return rs;
  }

  // The first row's values as text, or "<none>".
  static std::vector<std::string> FirstRow(TSQLiteRecordSet& rs) {
    rs.SetToBegin();
    rs.GetNextRecord(nullptr);
    if (rs.GetEOF()) return {"<none>"};
    std::vector<std::string> row;
    for (int i = 0; i < rs.FieldDescs->Count(); ++i) {
      Variant v;
      rs.GetFieldAsVariant(rs.FieldDescs->Items(i), ItemRecord(rs.GetCurrentItem()), v);
      row.push_back(v.IsNull() ? "NULL" : std::string(VarToStr(v)));
    }
    return row;
  }

  std::vector<std::string> Select(const std::string& sql, const std::vector<Int32>& args = {}) {
    auto rs = Open(sql, args);
    return FirstRow(*rs);
  }

  TTempFolder folder;
  std::unique_ptr<TSQLiteConnection> connection;
};

using Row = std::vector<std::string>;

// The same text with other values, and the same text open in two record sets at once: each reads
// its own rows; the cache keeps one statement for the text.
TEST_F(StatementCacheTest, SameTextOtherValuesAndTwoAtOnce) {
  const std::string sql = "SELECT id, name FROM t WHERE id = ?";
  const std::vector<std::pair<Int32, Row>> cases = {
      {1, {"1", "one"}}, {3, {"3", "three"}}, {7, {"<none>"}}, {2, {"2", "two"}}};
  for (Int32 round = 0; round < 2; ++round)
    for (const auto& [id, expected] : cases) EXPECT_EQ(Select(sql, {id}), expected) << id;
  EXPECT_EQ(connection->CachedStatementCount(), 1u);

  auto a = Open(sql, {1});
  auto b = Open(sql, {2});
  EXPECT_EQ(FirstRow(*a), (Row{"1", "one"}));
  EXPECT_EQ(FirstRow(*b), (Row{"2", "two"}));
  a->Close();
  b->Close();
  a.reset();
  b.reset();
  EXPECT_EQ(connection->CachedStatementCount(), 1u);
  EXPECT_EQ(Select(sql, {3}), (Row{"3", "three"}));
}

// A cached SELECT after a schema change of the connection has the new shape.
TEST_F(StatementCacheTest, SchemaChangeGivesTheNewShape) {
  const std::string sql = "SELECT * FROM t WHERE id = ?";
  EXPECT_EQ(Select(sql, {1}), (Row{"1", "one"}));
  connection->ExecuteSQL("ALTER TABLE t ADD COLUMN extra INTEGER DEFAULT 5");
  EXPECT_EQ(Select(sql, {1}), (Row{"1", "one", "5"}));

  {
    auto rs = Open(sql, {1});
    EXPECT_EQ(rs->FieldDescs->Items(1)->DataType(), dtMemo);
  }
  connection->ExecuteSQL(
      "DROP TABLE t; CREATE TABLE t(id INTEGER PRIMARY KEY, name REAL);"
      "INSERT INTO t VALUES(1, 2.5)");
  auto rs = Open(sql, {1});
  ASSERT_EQ(rs->FieldDescs->Count(), 2);
  EXPECT_EQ(rs->FieldDescs->Items(1)->DataType(), dtFloat);
  EXPECT_EQ(FirstRow(*rs), (Row{"1", "2.5"}));
}

// A statement that failed while stepping runs again with other values.
TEST_F(StatementCacheTest, RunsAgainAfterAFailure) {
  const std::string sql = "SELECT abs(? - 9223372036854775807 - 1)";
  EXPECT_THROW(Select(sql, {0}), ESQLiteError);
  EXPECT_EQ(Select(sql, {1}), (Row{"9223372036854775807"}));
  EXPECT_THROW(Select(sql, {0}), ESQLiteError);
  EXPECT_EQ(Select(sql, {2}), (Row{"9223372036854775806"}));
}

// The cache holds a bounded number of texts; texts of several statements, ATTACH and DDL are
// not kept; closing finalizes what it holds, so the handle closes.
TEST_F(StatementCacheTest, LimitKindsAndClose) {
  for (Int32 i = 0; i < 40; ++i)
    Select("SELECT id + " + std::to_string(i) + " FROM t WHERE id = ?", {1});
  EXPECT_EQ(connection->CachedStatementCount(), TSQLiteConnection::StatementCacheLimit);
  EXPECT_EQ(Select("SELECT id + 39 FROM t WHERE id = ?", {1}), (Row{"40"}));

  connection->ClearStatementCache();
  connection->ExecuteSQL("SELECT 1; SELECT 2");
  connection->ExecuteSQL("CREATE TABLE u(a)");
  connection->ExecuteSQL("ATTACH '" + folder.Path("other.db") + "' AS other");
  connection->ExecuteSQL("DETACH other");
  EXPECT_EQ(connection->CachedStatementCount(), 0u);

  EXPECT_EQ(Select("SELECT name FROM t WHERE id = ?", {2}), (Row{"two"}));
  EXPECT_EQ(connection->CachedStatementCount(), 1u);
  EXPECT_NO_THROW(connection->Disconnect());
  EXPECT_EQ(connection->CachedStatementCount(), 0u);
  connection->Connect({});
  EXPECT_EQ(Select("SELECT name FROM t WHERE id = ?", {2}), (Row{"two"}));
}

}  // namespace
