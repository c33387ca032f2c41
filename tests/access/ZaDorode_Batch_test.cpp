// Batch execution against the fake engine: the statement-kind and window checks, atomicity with
// a failing row in the middle (outside and inside the caller's transaction), savepoints, undo
// failures, the after-execute event, the transaction lock, and the base's batch command.

#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "access/MqConsts.h"
#include "access/NyProps.h"
#include "access/ZaDorode_Fake.h"

using fake::TFakeCommand;
using fake::TFakeConnection;

namespace {

// The opening double quote belongs to the prefix, so a search for it finds names in quoted form
// only. The prefix has 14 characters; with 16 digits and the closing quote a whole name has 31,
// which is where the 17 added in both helpers comes from.
constexpr std::string_view SavepointPrefix = "\"SAVEPOINT_BU_";

// A batch savepoint name as the dialect quotes it: the prefix, 16 upper-case hexadecimal
// digits, the closing quote.
bool IsBatchSavepointName(std::string_view s) {
  // The length is tested first: it rules out an empty text, on which back() would be undefined,
  // and guarantees that the 16 digits taken below exist.
  if (s.size() != SavepointPrefix.size() + 17 || !s.starts_with(SavepointPrefix) || s.back() != '"')
    return false;
  for (char c : s.substr(SavepointPrefix.size(), 16))
    if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) return false;
  return true;
}

// The text with every batch savepoint name replaced by "SP".
std::string ReplaceSavepointNames(std::string s) {
  const size_t length = SavepointPrefix.size() + 17;
  // The search resumes one character past the last find. After a replacement that position lies
  // inside "SP", which can't start a new match, and after a rejected name the step keeps the loop
  // moving. Near the end of the text substr returns a shorter piece, which the length test
  // rejects.
  for (size_t at = s.find(SavepointPrefix); at != std::string::npos;
       at = s.find(SavepointPrefix, at + 1)) {
    if (IsBatchSavepointName(std::string_view(s).substr(at, length))) s.replace(at, length, "SP");
  }
  return s;
}

// An INSERT of :v with the given values as its batch rows, on a connected fake connection.
class BatchTest : public testing::Test {
 protected:
  void SetUp() override {
    conn.Connect({});
    cmd.SetConnection(&conn);
    // One entry is recorded for each time the event fires, so the tests can check both the outcome
    // and that a refused call fires nothing.
    cmd.AfterExecute = [this](bool ok) { events.push_back(ok); };
  }

  // SetSQL comes first because its scan creates the parameter that GetItem(0) returns. The type is
  // set before the values, since changing the type of a value array empties its elements.
  void Rows(std::vector<std::string> values) {
    cmd.SetSQL("INSERT INTO t VALUES (:v)");
    TParamDesc* p = cmd.GetParams()->GetItem(0);
    p->SetDataType(dtString);
    p->SetArraySize(static_cast<Int32>(values.size()));
    for (size_t i = 0; i < values.size(); ++i)
      p->SetItemValue(static_cast<Int32>(i), AnsiString(values[i]));
  }

  // Turns the exception into its message so that a test can compare it in one line. The fallback
  // text makes a batch that wrongly succeeds show up as a readable mismatch.
  std::string MessageOfBatch(Int32 iters, Int32 offset) {
    try {
      cmd.ExecuteBatch(iters, offset);
    } catch (const Exception& e) {
      return e.Message;
    }
    return "(nothing raised)";
  }

  // The statements the engine saw, savepoint names replaced by "SP".
  std::vector<std::string> Log() const {
    // A batch savepoint name contains the address of its command and so differs between runs; the
    // fixed "SP" makes the log comparable with literal lists.
    std::vector<std::string> out;
    for (const std::string& s : conn.Engine.Log) out.push_back(ReplaceSavepointNames(s));
    return out;
  }

  // Members are destroyed in reverse order, so the command goes before the connection it points
  // to.
  TFakeConnection conn;
  TFakeCommand cmd;
  std::vector<bool> events;
};

TEST_F(BatchTest, Windows) {
  // Five rows with 3 iterations from offset 2 use rows 2, 3 and 4. As 2 + 3 = 5, this is the last
  // window that still fits.
  Rows({"r0", "r1", "r2", "r3", "r4"});
  cmd.ExecuteBatch(3, 2);
  EXPECT_EQ(conn.Engine.Rows, (std::vector<std::string>{"r2", "r3", "r4"}));
  EXPECT_EQ(cmd.BatchItersDone, 3);

  Rows({"r0", "r1", "r2", "r3"});
  // With four rows the same window would end at 5 and is refused. The next call uses two values
  // whose 32-bit sum wraps to -2, so a check that simply added them would let the window pass.
  EXPECT_EQ(MessageOfBatch(3, 2), "Invalid batch parameters count");
  EXPECT_EQ(MessageOfBatch(0x7FFFFFFF, 0x7FFFFFFF), "Invalid batch parameters count");
  EXPECT_EQ(events, (std::vector<bool>{true}));  // a refused window runs nothing
}

TEST_F(BatchTest, StatementKinds) {
  cmd.SetSQL("SELECT a FROM t");
  EXPECT_EQ(MessageOfBatch(1, 0), "The SQL statement is not allowable for a bulk operation");
  cmd.SetSQL("CREATE TABLE t (a)");
  EXPECT_EQ(MessageOfBatch(1, 0), "The SQL statement is not allowable for a bulk operation");
  // Both refusals come before BEGIN, which is why the log is still empty.
  EXPECT_TRUE(conn.Engine.Log.empty());
  // Without parameters the window is not checked.
  cmd.SetSQL("DELETE FROM t");
  // The five requested iterations lead to a single DELETE, still wrapped in its own transaction.
  cmd.ExecuteBatch(5, 3);
  EXPECT_EQ(Log(), (std::vector<std::string>{"BEGIN", "DELETE FROM t", "COMMIT"}));
}

TEST_F(BatchTest, OutsideATransactionIsAtomic) {
  conn.Engine.Rows = {"old"};
  Rows({"a", "b", "bad", "d"});
  // A plain try block is used instead of MessageOfBatch because the exception's type and error
  // code matter here too.
  try {
    cmd.ExecuteBatch(4, 0);
    FAIL();
  } catch (const ENyError& e) {
    EXPECT_EQ(e.ErrorCode, 19);
    EXPECT_EQ(e.Message, "constraint failed: bad");
  }
  EXPECT_EQ(conn.Engine.Rows, (std::vector<std::string>{"old"}));
  EXPECT_FALSE(conn.GetInternalTransaction()->GetInTransaction());
  EXPECT_EQ(events, (std::vector<bool>{false}));
  const std::string insert = "INSERT INTO t VALUES (?) <- ";
  // The value "bad" is the one the fake engine refuses. The log stops there: "d" is never sent,
  // and the rollback also removes "a" and "b", which had been accepted.
  EXPECT_EQ(Log(), (std::vector<std::string>{"BEGIN", insert + "a", insert + "b", insert + "bad",
                                             "ROLLBACK"}));

  // Only the log is cleared. The events keep the failed run, hence false followed by true at the
  // end.
  conn.Engine.Log.clear();
  Rows({"a", "b"});
  cmd.ExecuteBatch(2, 0);
  EXPECT_EQ(conn.Engine.Rows, (std::vector<std::string>{"old", "a", "b"}));
  EXPECT_EQ(Log(), (std::vector<std::string>{"BEGIN", insert + "a", insert + "b", "COMMIT"}));
  EXPECT_EQ(events, (std::vector<bool>{false, true}));
}

TEST_F(BatchTest, InsideTheCallersTransactionUsesASavepoint) {
  TNyTransaction* tr = conn.GetInternalTransaction();
  tr->StartTransaction();
  // This row is added after BEGIN, so it survives only if the batch undoes its own part. Rolling
  // back the whole transaction would remove it as well.
  conn.Engine.Rows.push_back("callers");
  Rows({"a", "bad"});
  EXPECT_EQ(MessageOfBatch(2, 0), "constraint failed: bad");
  EXPECT_TRUE(tr->GetInTransaction());
  EXPECT_EQ(conn.Engine.Rows, (std::vector<std::string>{"callers"}));
  EXPECT_TRUE(conn.Engine.Savepoints.empty());  // nothing left behind

  Rows({"a", "b"});
  cmd.ExecuteBatch(2, 0);
  EXPECT_TRUE(tr->GetInTransaction());  // the caller commits
  EXPECT_TRUE(conn.Engine.Savepoints.empty());
  EXPECT_EQ(conn.Engine.Rows, (std::vector<std::string>{"callers", "a", "b"}));
  const std::string insert = "INSERT INTO t VALUES (?) <- ";
  // Rolling back to a savepoint leaves that savepoint open, so the failed batch has to release it
  // too. The log covers both batches, and neither of them sends COMMIT or ROLLBACK for the caller.
  EXPECT_EQ(Log(), (std::vector<std::string>{"BEGIN", "SAVEPOINT SP", insert + "a", insert + "bad",
                                             "ROLLBACK TO SAVEPOINT SP", "RELEASE SAVEPOINT SP",
                                             "SAVEPOINT SP", insert + "a", insert + "b",
                                             "RELEASE SAVEPOINT SP"}));
  EXPECT_EQ(events, (std::vector<bool>{false, true}));
  tr->Rollback();
  EXPECT_EQ(conn.Engine.Rows, std::vector<std::string>{});
}

TEST_F(BatchTest, SavepointsNestInsideTheCallers) {
  TNyTransaction* tr = conn.GetInternalTransaction();
  tr->StartTransaction();
  tr->Savepoint("outer");
  conn.Engine.Rows.push_back("kept");

  // Two commands never share a savepoint name.
  TFakeCommand other;
  other.SetConnection(&conn);
  other.SetSQL("INSERT INTO t VALUES (:v)");
  other.GetParams()->GetItem(0)->SetValue("o");
  other.ExecuteBatch(1, 0);
  Rows({"bad"});
  MessageOfBatch(1, 0);
  std::set<std::string> names;
  // This picks the statements that open a quoted savepoint and skips those that roll back to one
  // or release it. One name is expected from either command.
  for (const std::string& s : conn.Engine.Log)
    if (s.starts_with("SAVEPOINT \"")) names.insert(s);
  EXPECT_EQ(names.size(), 2u);
  // The 10 characters cut off are the word SAVEPOINT and the space, which leaves the quoted name.
  for (const std::string& s : names)
    EXPECT_TRUE(IsBatchSavepointName(std::string_view(s).substr(10))) << s;

  // The caller's own savepoint still stands and undoes to where the caller set it.
  ASSERT_EQ(conn.Engine.Savepoints.size(), 1u);
  EXPECT_EQ(conn.Engine.Rows, (std::vector<std::string>{"kept", "o"}));
  tr->RollbackToSavepoint("outer");
  EXPECT_EQ(conn.Engine.Rows, std::vector<std::string>{});
  tr->Rollback();
}

TEST_F(BatchTest, UndoFailureJoinsTheOriginalError) {
  // The failing row triggers the undo, and the undo is refused in turn, so two errors have to be
  // reported through one exception.
  conn.Engine.FailStatements = {"ROLLBACK"};
  Rows({"a", "bad"});
  try {
    cmd.ExecuteBatch(2, 0);
    FAIL();
  } catch (const ENyError& e) {
    EXPECT_EQ(e.ErrorCode, 19);  // the batch's own failure, type and code intact
    EXPECT_EQ(e.Message,
              "constraint failed: bad\r\nUndoing the batch failed: engine refused: ROLLBACK");
  }
  EXPECT_EQ(events, (std::vector<bool>{false}));
}

TEST_F(BatchTest, FailedCommitIsRolledBack) {
  conn.Engine.FailStatements = {"COMMIT"};
  conn.Engine.Rows = {"old"};
  Rows({"a"});
  // The insert itself succeeds and only COMMIT is refused. The batch must then roll back, or the
  // transaction would stay open with row "a" in it.
  EXPECT_EQ(MessageOfBatch(1, 0), "engine refused: COMMIT");
  EXPECT_EQ(conn.Engine.Rows, (std::vector<std::string>{"old"}));
  EXPECT_FALSE(conn.Engine.InTransaction);
}

TEST_F(BatchTest, FailedSavepointUndoesNothingOfTheCallers) {
  TNyTransaction* tr = conn.GetInternalTransaction();
  tr->StartTransaction();
  conn.Engine.Rows.push_back("callers");
  Rows({"a"});
  // The refused statement must match exactly, so the name is rebuilt from the command's address,
  // padded to 16 digits: an address of 7FFE1234 would give 000000007FFE1234.
  const std::string sp = "SAVEPOINT \"SAVEPOINT_BU_" +
                         IntToHex(static_cast<UInt64>(reinterpret_cast<std::uintptr_t>(&cmd)), 16) +
                         "\"";
  conn.Engine.FailStatements = {sp};
  EXPECT_EQ(MessageOfBatch(1, 0), "engine refused: " + sp);
  EXPECT_TRUE(tr->GetInTransaction());
  EXPECT_EQ(conn.Engine.Rows, (std::vector<std::string>{"callers"}));
  EXPECT_EQ(conn.Engine.Log.back(), sp);  // no rollback of anything
  tr->Rollback();
}

TEST_F(BatchTest, ProviderWithoutTransactionsRunsAsItIs) {
  cmd.NeedTransaction = false;
  cmd.NeedSavepoint = false;
  Rows({"a", "bad"});
  MessageOfBatch(2, 0);
  EXPECT_EQ(conn.Engine.Rows, (std::vector<std::string>{"a"}));  // autocommit per row
  const std::string insert = "INSERT INTO t VALUES (?) <- ";
  EXPECT_EQ(Log(), (std::vector<std::string>{insert + "a", insert + "bad"}));
}

TEST_F(BatchTest, FewerRowsPerExecutionMakeTheBatchTransactional) {
  cmd.NeedTransaction = false;
  cmd.NeedSavepoint = false;
  // Two rows at one row per execution take two executions, and a failure in the second would leave
  // the first behind. The batch therefore opens a transaction although both flags above are off.
  cmd.ItersPerExecution = 1;
  conn.Engine.Rows = {"old"};
  Rows({"a", "bad"});
  MessageOfBatch(2, 0);
  EXPECT_EQ(conn.Engine.Rows, (std::vector<std::string>{"old"}));
  EXPECT_FALSE(conn.Engine.InTransaction);
  EXPECT_EQ(Log().front(), "BEGIN");
  EXPECT_EQ(Log().back(), "ROLLBACK");
}

TEST_F(BatchTest, LockIsHeldOnlyInsideTheCallersTransaction) {
  TNyTransaction* tr = conn.GetInternalTransaction();
  std::vector<bool> acquiredDuring;
  std::thread taker;
  std::atomic<bool> acquired{false};
  cmd.DuringBatch = [&] {
    acquired = false;
    // The lock is probed from a second thread, because the thread running the batch may be the one
    // that holds it.
    taker = std::thread([&] {
      tr->Lock();
      acquired = true;
      tr->Unlock();
    });
    // A free lock is taken at once; a held one keeps the other thread waiting.
    for (int i = 0; i < 200 && !acquired; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // The result is recorded without joining. In the second run the taker waits for a lock that is
    // released only after the batch, so a join here would never return.
    acquiredDuring.push_back(acquired);
  };
  Rows({"a"});
  cmd.ExecuteBatch(1, 0);  // outside a transaction: no lock
  // The thread has to be joined before the next batch, since assigning to a std::thread that is
  // still joinable ends the program.
  taker.join();
  tr->StartTransaction();
  cmd.ExecuteBatch(1, 0);  // inside: held while it runs, released after
  taker.join();
  // The join returned, so the taker did get the lock once the batch had let it go.
  EXPECT_TRUE(acquired);
  tr->Commit();
  EXPECT_EQ(acquiredDuring, (std::vector<bool>{true, false}));
}

TEST_F(BatchTest, BaseBatchCommand) {
  cmd.UseBaseBatch = true;
  cmd.NeedTransaction = false;
  cmd.NeedSavepoint = false;
  cmd.SetTrimFixedChar(true);
  Rows({"a", "b", "c"});
  // Two iterations from offset 1 select "b" and "c" out of three rows.
  cmd.ExecuteBatch(2, 1);
  TNyCommand* batch = cmd.GetBatchCommand();
  ASSERT_NE(batch, nullptr);
  EXPECT_TRUE(Is<TFakeCommand>(batch));
  EXPECT_EQ(batch->BatchOwner, &cmd);
  EXPECT_EQ(batch->GetConnection(), &conn);
  // The batch command receives the final SQL, whose markers are already replaced, so it takes the
  // text without scanning it again.
  EXPECT_TRUE(batch->NoParamScan);
  EXPECT_TRUE(batch->GetTrimFixedChar());
  EXPECT_EQ(batch->GetFinalSQL(), cmd.GetFinalSQL());
  EXPECT_EQ(batch->BatchIters, 2);
  EXPECT_EQ(batch->BatchOffset, 1);
  EXPECT_EQ(batch->BatchItersDone, 2);
  EXPECT_EQ(conn.Engine.Rows, (std::vector<std::string>{"b", "c"}));
  cmd.ExecuteBatch(1, 0);
  EXPECT_EQ(cmd.GetBatchCommand(), batch);  // made once

  // Unpreparing the command unprepares a prepared batch command.
  batch->Prepare();
  cmd.Unprepare();
  EXPECT_FALSE(batch->GetPrepared());
  EXPECT_EQ(batch->GetCursorState(), csInactive);

  // Without a batch command the base refuses by assertion.
  TFakeCommand bare;
  // The qualified call bypasses the override in the fake command and reaches the base method, with
  // no batch command created beforehand.
  EXPECT_THROW(bare.TNyCommand::InternalExecuteBatch(1, 0), EAssertionFailed);
}

TEST(Batch, NeedsAConnection) {
  // The fixture isn't used here because its SetUp would attach a connection.
  TFakeCommand cmd;
  cmd.SetSQL("DELETE FROM t");
  try {
    cmd.ExecuteBatch(1, 0);
    FAIL();
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message, "Connection is not defined");
  }
}

}  // namespace
