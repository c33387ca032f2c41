// The SQLite bulk loader on a real database file: its properties, loads with and without
// transactions counted by the engine's commit hook, and a load whose row fails in the middle of
// a commit interval.

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <memory>
#include <string>

#include "LiteTestDb.h"
#include "TestUtil.h"
#include "access/MqConsts.h"
#include "rtl/SysUtils.h"
#include "sqlite/LiteClasses.h"
#include "sqlite/LiteConsts.h"
#include "sqlite/LiteError.h"

namespace {

using litetest::MakeCommand;
using litetest::OpenConnection;
using litetest::Scalar;
using litetest::TRawDb;

int CountCommit(void* counter) {
  ++*static_cast<int*>(counter);
  return 0;
}

class SQLiteLoaderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    connection = OpenConnection(folder.Path("load.db"));
    MakeCommand(*connection, "CREATE TABLE t(id INTEGER PRIMARY KEY, v TEXT NOT NULL)")->Execute();
    sqlite3_commit_hook(connection->Handle(), CountCommit, &commits);
    std::unique_ptr<TNyLoader> made = connection->GetLoaderClass()->CreateLoader();
    loader.reset(dynamic_cast<TSQLiteLoader*>(made.release()));
    ASSERT_NE(loader, nullptr);
    loader->SetConnection(connection.get());
    loader->TableName = "t";
    loader->CreateColumnsFromTable();
  }
  void TearDown() override {
    loader.reset();
    sqlite3_commit_hook(connection->Handle(), nullptr, nullptr);
  }
  // Rows 1..n; the value of row Bad is NULL, which the table refuses.
  void Load(int n, int bad = 0) {
    for (int row = 1; row <= n; ++row) {
      loader->PutColumnData(0, row, Variant(row));
      loader->PutColumnData(1, row, row == bad ? Variant::Null() : Variant("v" + IntToStr(row)));
    }
    loader->FlushRow();
  }
  // The committed rows, as another connection sees them.
  std::string CommittedRows() {
    TRawDb raw(folder.Path("load.db"));
    return raw.Scalar("SELECT count(*) FROM t");
  }

  TTempFolder folder;
  std::unique_ptr<TSQLiteConnection> connection;
  std::unique_ptr<TSQLiteLoader> loader;
  int commits = 0;
};

TEST_F(SQLiteLoaderTest, Properties) {
  Variant v;
  EXPECT_TRUE(loader->GetProp(prUseTransaction, v));
  EXPECT_FALSE(VarToBoolean(v));
  EXPECT_TRUE(loader->GetProp(prCommitInterval, v));
  EXPECT_EQ(VarToInt32(v), 0);
  EXPECT_TRUE(loader->SetProp(prUseTransaction, true));
  EXPECT_TRUE(loader->SetProp(prCommitInterval, 250));
  EXPECT_TRUE(loader->UseTransaction);
  EXPECT_EQ(loader->CommitInterval, 250);
  // The generic identifiers still reach the base; others are refused.
  EXPECT_TRUE(loader->SetProp(21, true));
  EXPECT_TRUE(loader->QuoteNames);
  EXPECT_NE(MessageOf([&] { loader->SetProp(4242, 1); }).find("Invalid Prop: 4242"),
            std::string::npos);
}

TEST_F(SQLiteLoaderTest, CommitsEveryIntervalAndAtFinish) {
  struct Case {
    int rows;
    bool useTransaction;
    int interval;
    int commits;  // the engine's commits of written transactions
  };
  const Case cases[] = {
      {250, true, 100, 3},  // after rows 100 and 200, and at finish
      {300, true, 100, 3},  // after 100, 200 and 300; the last transaction writes nothing
      {5, true, 1, 5},     {5, true, 0, 1},  // no interval: one transaction for the whole load
      {5, true, -7, 1},                      // the same for a negative one
      {5, false, 2, 5},                      // without transactions every row commits on its own
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.rows) + " rows, interval " + std::to_string(c.interval));
    MakeCommand(*connection, "DELETE FROM t")->Execute();
    commits = 0;
    loader->UseTransaction = c.useTransaction;
    loader->CommitInterval = c.interval;
    loader->BeginLoad();
    EXPECT_EQ(connection->GetInternalTransaction()->GetInTransaction(), c.useTransaction);
    Load(c.rows);
    loader->Finish();
    EXPECT_EQ(commits, c.commits);
    EXPECT_EQ(loader->LoadedRows, 0);  // Finish resets the counters
    EXPECT_FALSE(connection->GetInternalTransaction()->GetInTransaction());
    EXPECT_EQ(CommittedRows(), std::to_string(c.rows));
  }
}

TEST_F(SQLiteLoaderTest, FailedRowLeavesTheOpenIntervalToTheCaller) {
  loader->UseTransaction = true;
  loader->CommitInterval = 50;
  loader->BeginLoad();
  try {
    Load(300, 175);
    FAIL() << "row 175 was accepted";
  } catch (const ESQLiteError& e) {
    EXPECT_EQ(e.ErrorCode & 0xff, SQLITE_CONSTRAINT);
    EXPECT_NE(e.Message.find("Row: 175"), std::string::npos) << e.Message;
  }
  EXPECT_EQ(loader->LoadedRows, 174);
  // Rows 1..150 are committed; 151..174 wait in the open transaction.
  EXPECT_EQ(CommittedRows(), "150");
  EXPECT_EQ(Scalar(*connection, "SELECT count(*) FROM t"), "174");
  TNyTransaction* transaction = connection->GetInternalTransaction();
  ASSERT_TRUE(transaction->GetInTransaction());
  transaction->Rollback();
  loader->Finish();
  EXPECT_EQ(Scalar(*connection, "SELECT count(*) FROM t"), "150");
}

TEST_F(SQLiteLoaderTest, UsesItsOwnTransactionObject) {
  TSQLiteTransaction own;
  own.AddConnection(connection.get());
  loader->SetTransaction(&own);
  loader->UseTransaction = true;
  loader->CommitInterval = 2;
  loader->BeginLoad();
  EXPECT_TRUE(own.GetInTransaction());
  Load(3);
  EXPECT_EQ(CommittedRows(), "2");
  loader->Finish();
  EXPECT_FALSE(own.GetInTransaction());
  EXPECT_EQ(CommittedRows(), "3");
}

TEST_F(SQLiteLoaderTest, PrepareCommitsTheTransactionItFindsOpen) {
  TNyTransaction* internal = connection->GetInternalTransaction();
  internal->StartTransaction();
  MakeCommand(*connection, "INSERT INTO t VALUES (1000, 'before')")->Execute();
  EXPECT_EQ(CommittedRows(), "0");
  loader->UseTransaction = true;
  loader->BeginLoad();
  EXPECT_EQ(CommittedRows(), "1");
  EXPECT_TRUE(internal->GetInTransaction());
  Load(2);
  loader->Finish();
  EXPECT_EQ(CommittedRows(), "3");
}

}  // namespace
