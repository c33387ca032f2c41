// The SQLite command on real database files: texts of several statements, rows affected after
// each kind of statement, the last insert row id, the busy retry between two connections,
// cancelling, batches, and the parsing of markers and statement kinds.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "LiteTestDb.h"
#include "TestUtil.h"
#include "access/MqConsts.h"
#include "access/NyProps.h"
#include "sqlite/LiteClasses.h"
#include "sqlite/LiteConsts.h"
#include "sqlite/LiteError.h"

namespace {

using litetest::MakeCommand;
using litetest::OpenConnection;
using litetest::TRawDb;

using Clock = std::chrono::steady_clock;

// The steady clock cannot be set back, so a change of the system time does not disturb the bounds
// below. The cast cuts fractions off: 999.9 ms reads as 999, so a check for at least 1000 needs a
// full second to have passed.
long long MillisecondsSince(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// Gives each test a new folder and a database with two tables whose columns have no declared type,
// so values are stored as they were bound and read back in the same form.
class SQLiteCommandTest : public ::testing::Test {
 protected:
  void SetUp() override {
    connection = OpenConnection(folder.Path("test.db"));
    connection->ExecuteSQL("CREATE TABLE t(a, b); CREATE TABLE u(a)");
  }
  // Reads through a second handle that lives only for the call. It therefore sees what has been
  // committed to the file, not what the tested connection still holds in an open transaction.
  std::string Raw(const std::string& sql) {
    TRawDb raw(folder.Path("test.db"));
    return raw.Scalar(sql);
  }
  // Goes through GetProp, the way a caller outside the class reads the count, rather than through
  // a field of the command.
  Int32 RowsAffected(TSQLiteCommand& command) {
    Variant v;
    command.GetProp(prRowsAffected, v);
    return VarToInt32(v);
  }

  // Members go in reverse order of declaration, so the connection is destroyed, and its file
  // closed, before the folder that holds the file.
  TTempFolder folder;
  std::unique_ptr<TSQLiteConnection> connection;
};

// Values bound to quoted marker names reach the engine under the names it reads.
TEST_F(SQLiteCommandTest, QuotedMarkerNamesBindWhole) {
  // The engine does not read a quoted name after a colon, so the parse has to rewrite both markers
  // and the binding has to follow. The values are 7 for "a-b" and 8 for "c d". A marker left
  // unbound would be NULL, and NULL makes the whole concatenation in the check NULL, so one
  // comparison covers both.
  auto command = MakeCommand(*connection, "INSERT INTO t VALUES (:\"a-b\", :\"c d\")");
  ASSERT_EQ(command->GetParams()->Count(), 2);
  for (int i = 0; i < 2; ++i) {
    command->GetParams()->GetItem(i)->SetDataType(dtInt32);
    command->GetParams()->GetItem(i)->SetValue(Variant(Int32(7 + i)));
  }
  command->Execute();
  EXPECT_EQ(Raw("SELECT a || ',' || b FROM t"), "7,8");
}

// ----- Several statements in one text

TEST_F(SQLiteCommandTest, EveryStatementOfATextRuns) {
  auto command =
      MakeCommand(*connection, "INSERT INTO t VALUES (1, 'x');\n INSERT INTO u VALUES (2)");
  command->Execute();
  EXPECT_EQ(Raw("SELECT count(*) FROM t"), "1");
  EXPECT_EQ(Raw("SELECT count(*) FROM u"), "1");
  // The count is the sum over the text, 1 from each INSERT, not the count of the last statement
  // alone.
  EXPECT_EQ(RowsAffected(*command), 2);
  Variant id;
  command->GetProp(prLastInsertId, id);
  EXPECT_EQ(VarToInt64(id), 1);  // the rowid the second INSERT gave
  EXPECT_EQ(connection->LastInsertId, 1);
  // Nobody called Prepare, so Execute prepared the statements for itself and must leave none
  // behind.
  EXPECT_FALSE(command->GetPrepared());
}

// The first SELECT is run and passed over, and the handle ends on the second one, already stepped
// to its first row. That is why column 0 reads 2 without another step, and why LastStepResult is
// SQLITE_ROW. With no INSERT in the text the last insert id remains 0.
TEST_F(SQLiteCommandTest, LastOfSeveralSelectsStaysPreparedOnItsFirstRow) {
  auto command = MakeCommand(*connection, "SELECT 1; SELECT 2 UNION ALL SELECT 3");
  command->Prepare();
  command->Execute();
  ASSERT_TRUE(command->GetPrepared());
  EXPECT_EQ(command->CommandType, ctCursor);
  EXPECT_EQ(command->LastStepResult, SQLITE_ROW);
  EXPECT_EQ(sqlite3_column_int(command->Statement.Get(), 0), 2);
  EXPECT_EQ(connection->LastInsertId, 0);
  // Unprepare in the middle of the rows also closes the cursor; a state other than csInactive
  // would make the command look as if it still had rows to give.
  command->Unprepare();
  EXPECT_FALSE(command->GetPrepared());
  EXPECT_EQ(command->GetCursorState(), csInactive);
}

// After the first run the statements have all been used up, while the command still counts as
// prepared. The second Execute has to begin with the first statement again: rerunning just the
// last one would leave one row in t and two in u.
TEST_F(SQLiteCommandTest, APreparedTextOfSeveralStatementsRunsWholeAgain) {
  auto command = MakeCommand(*connection, "INSERT INTO t VALUES (1, 1); INSERT INTO u VALUES (1)");
  command->Prepare();
  command->Execute();
  command->Execute();
  EXPECT_EQ(Raw("SELECT count(*) FROM t"), "2");
  EXPECT_EQ(Raw("SELECT count(*) FROM u"), "2");
  command->Unprepare();
}

// The parameter check turned back on parses the text again while its statement is prepared:
// the statements still run from the text they were prepared from, with the new parameters.
TEST_F(SQLiteCommandTest, ParsingAgainWhilePreparedKeepsThePreparedText) {
  auto command =
      MakeCommand(*connection, "INSERT INTO u VALUES (:a);  INSERT INTO u VALUES (:a + 1)");
  command->Prepare();
  // Off and on again makes the second call parse the text anew. The list it builds has one entry,
  // since :a stands twice but is one parameter, and the value 5 set on that entry serves both
  // statements.
  command->SetProp(prParamCheck, false);
  command->SetProp(prParamCheck, true);
  ASSERT_EQ(command->GetParams()->Count(), 1);
  command->GetParams()->GetItem(0)->SetDataType(dtInt32);
  command->GetParams()->GetItem(0)->SetValue(Variant(Int32(5)));
  command->Execute();
  EXPECT_EQ(RowsAffected(*command), 2);
  command->Execute();
  // Each run inserts 5 and 5 + 1, so two runs give 5, 6, 5, 6. The inner ORDER BY puts them in a
  // fixed order before they are joined.
  EXPECT_EQ(Raw("SELECT group_concat(a) FROM (SELECT a FROM u ORDER BY a)"), "5,5,6,6");
  command->Unprepare();
}

// A text written over the final SQL after the parse (as the record set's smart fetch does) is
// prepared as written, and what its statements change is read from it, not from the text parsed.
TEST_F(SQLiteCommandTest, AFinalTextWrittenOverIsReadAnew) {
  // Each pair is chosen so that the parsed kind would give a wrong count. In the second case the
  // engine's own change counter still holds the 2 of the INSERT before, so a command that took
  // itself for a DELETE would report 2 instead of 0.
  struct TCase {
    const char* Parsed;
    const char* Written;
    Int32 Rows;
  };
  for (const TCase& c :
       {TCase{"SELECT 1", "INSERT INTO u VALUES (1), (2)", 2},
        TCase{"DELETE FROM u", "SELECT count(*) FROM u", 0},
        TCase{"SELECT 2", "WITH n(x) AS (SELECT 3) INSERT INTO u SELECT x FROM n", 1}}) {
    auto command = MakeCommand(*connection, c.Parsed);
    // Writing the field directly passes by SetSQL, so no parse runs and ParsedSQLType still
    // describes the old text.
    command->FinalSQL = c.Written;
    command->Execute();
    EXPECT_EQ(RowsAffected(*command), c.Rows) << c.Written;
  }
  // 1 and 2 come from the first case and 3 from the third. Had the parsed DELETE of the second
  // case run, 1 and 2 would be missing here.
  EXPECT_EQ(Raw("SELECT group_concat(a) FROM (SELECT a FROM u ORDER BY a)"), "1,2,3");
}

// For text that holds only blanks or comments the engine succeeds but hands back no statement. The
// command has to take that as the end of the text, both after a real statement and when nothing
// else is there.
TEST_F(SQLiteCommandTest, CommentsAroundStatements) {
  for (const char* text :
       {"INSERT INTO u VALUES (1); -- done", "INSERT INTO u VALUES (1) /* c */ ;  \n\t"}) {
    auto command = MakeCommand(*connection, text);
    EXPECT_NO_THROW(command->Execute()) << text;
  }
  EXPECT_EQ(Raw("SELECT count(*) FROM u"), "2");
  // A text of comments alone runs as a statement that is done at once. A text of blanks alone is
  // different: Prepare refuses it, as PrepareRefusesWhatCannotRun checks.
  for (const char* text : {"-- nothing at all", "/* nothing */", "  -- a comment after blanks"}) {
    auto command = MakeCommand(*connection, text);
    EXPECT_NO_THROW(command->Execute()) << text;
    EXPECT_EQ(command->CommandType, ctStatement) << text;
    EXPECT_EQ(command->LastStepResult, SQLITE_DONE) << text;
  }
}

// A text is not wrapped in a transaction of its own, so the row the first INSERT wrote stays when
// the second statement fails.
TEST_F(SQLiteCommandTest, AFailingLaterStatementKeepsTheEarlierOnesWork) {
  auto command =
      MakeCommand(*connection, "INSERT INTO t VALUES (1, 1); INSERT INTO nosuch VALUES (2)");
  EXPECT_EQ(MessageOf<ESQLiteError>([&] { command->Execute(); }), "no such table: nosuch");
  // The failure drops the prepared state, so the next Execute begins with the first statement
  // again. Together the two runs leave 2 rows in t, one from each, and 1 row in nosuch, which
  // exists only for the second run.
  EXPECT_FALSE(command->GetPrepared());
  connection->ExecuteSQL("CREATE TABLE nosuch(a)");
  command->Execute();
  EXPECT_EQ(Raw("SELECT count(*) FROM t"), "2");
  EXPECT_EQ(Raw("SELECT count(*) FROM nosuch"), "1");
}

TEST_F(SQLiteCommandTest, NewTextDropsTheOldStatement) {
  auto command = MakeCommand(*connection, "INSERT INTO t VALUES (1, 1)");
  command->Prepare();
  // Changing the text has to release the statement prepared from the old one. Otherwise Execute
  // would find the command prepared and run the INSERT into t.
  command->SetSQL("INSERT INTO u VALUES (1)");
  EXPECT_FALSE(command->GetPrepared());
  command->Execute();
  EXPECT_EQ(Raw("SELECT count(*) FROM t"), "0");
  EXPECT_EQ(Raw("SELECT count(*) FROM u"), "1");
}

// The refusals come before the engine is asked: first for a command without a connection, then,
// once it has one, for a text with nothing but white space. Procedure calls are refused because
// the engine has no stored procedures.
TEST_F(SQLiteCommandTest, PrepareRefusesWhatCannotRun) {
  TSQLiteCommand command;
  command.SetSQL("SELECT 1");
  EXPECT_EQ(MessageOf([&] { command.Prepare(); }), SConnectionNotDefined);
  command.SetConnection(connection.get());
  command.SetSQL(" \t\r\n");
  EXPECT_EQ(MessageOf([&] { command.Prepare(); }), SEmptySQLStatement);
  EXPECT_EQ(MessageOf([&] { command.CreateProcCall("p", Variant(), false, false); }),
            SStoredProcNotSupported);
}

TEST_F(SQLiteCommandTest, ExecutedRowsThatAreNotClosedAreNotRunAgain) {
  auto command = MakeCommand(*connection, "INSERT INTO u VALUES (1)");
  command->Prepare();
  // Sets by hand the state of a command whose result has not been closed yet. Execute must then
  // return without stepping the statement, so u stays empty.
  command->SetCursorState(csExecuted);
  command->Execute();
  EXPECT_EQ(Raw("SELECT count(*) FROM u"), "0");
  command->Unprepare();
}

TEST_F(SQLiteCommandTest, AfterExecuteHandler) {
  auto command = MakeCommand(*connection, "INSERT INTO u VALUES (1)");
  std::vector<bool> calls;
  // The handler receives true after a run that succeeded and false after one that failed, and in
  // the failing case the error is still thrown to the caller.
  command->AfterExecute = [&](bool ok) { calls.push_back(ok); };
  command->Execute();
  command->SetSQL("INSERT INTO nosuch VALUES (1)");
  EXPECT_THROW(command->Execute(), ESQLiteError);
  // While this flag is set the handler is not called, so the third Execute, which succeeds, adds
  // nothing and the list stays at two entries.
  command->InRecordSetExecute = true;
  command->SetSQL("INSERT INTO u VALUES (1)");
  command->Execute();
  EXPECT_EQ(calls, (std::vector<bool>{true, false}));
}

// ----- Rows affected and the transaction state

TEST_F(SQLiteCommandTest, RowsAffectedCountOnlyStatementsThatChangeRows) {
  struct TCase {
    const char* SQL;
    Int32 Rows;
  };
  // The cases run in this order on one database and build on each other. The first puts 3 rows
  // into t, the UPDATE meets the 2 with a > 1, the WITH adds a fourth and the DELETE then removes
  // 4. The later UPDATE finds t empty and gives 0. In the last text 1, 0 and 2 add up to 3. Moving
  // or adding a case changes the numbers after it.
  const TCase cases[] = {
      {"INSERT INTO t VALUES (1, 1), (2, 2), (3, 3)", 3},
      {"CREATE TABLE v(a)", 0},
      {"BEGIN", 0},
      {"UPDATE t SET b = b + 1 WHERE a > 1", 2},
      {"COMMIT", 0},
      {"SELECT * FROM t", 0},
      {"WITH n(x) AS (SELECT 7) INSERT INTO t SELECT x, x FROM n", 1},
      {"REPLACE INTO u VALUES (5)", 1},
      {"PRAGMA user_version = 3", 0},
      {"DELETE FROM t", 4},
      {"DROP TABLE v", 0},
      {"SAVEPOINT s", 0},
      {"RELEASE s", 0},
      {"UPDATE t SET a = 1; SELECT 1", 0},
      {"INSERT INTO u VALUES (1); CREATE TABLE w(a); INSERT INTO u VALUES (2), (3)", 3},
  };
  for (const TCase& c : cases) {
    auto command = MakeCommand(*connection, c.SQL);
    command->Execute();
    EXPECT_EQ(RowsAffected(*command), c.Rows) << c.SQL;
  }
}

TEST_F(SQLiteCommandTest, ATextRunAgainCountsItsRowsAgain) {
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    for (const auto& [sql, rows] : {std::pair<const char*, Int32>{"REPLACE INTO u VALUES (5)", 1},
                                    {"WITH n(x) AS (SELECT 7) INSERT INTO u SELECT x FROM n", 1},
                                    {"PRAGMA user_version = 3", 0}}) {
      auto command = MakeCommand(*connection, sql);
      command->Execute();
      EXPECT_EQ(RowsAffected(*command), rows) << sql;
    }
  }
}

TEST_F(SQLiteCommandTest, TransactionStatementsInTheTextAreFollowed) {
  TNyTransaction* transaction = connection->GetInternalTransaction();
  // The temporary command is destroyed at the end of this line, while the transaction it began
  // stays with the connection. The ROLLBACK of a second command then ends it and takes the row
  // with it.
  MakeCommand(*connection, "BEGIN; INSERT INTO u VALUES (1)")->Execute();
  EXPECT_TRUE(transaction->Active);
  MakeCommand(*connection, "ROLLBACK")->Execute();
  EXPECT_FALSE(transaction->Active);
  EXPECT_EQ(Raw("SELECT count(*) FROM u"), "0");
}

// ----- The busy retry

// Counts the hook's calls; Enter answers a token that Leave must get back.
std::atomic<int> hookEnters{0};
std::atomic<int> hookLeaves{0};
std::atomic<int> hookBadTokens{0};
// Only the address serves as the token; the value is not read.
int hookToken = 0;
// The two functions capture nothing and work on the counters above, which are atomic so that they
// can be raised from whichever thread does the waiting.
const TLiteBusyWaitHook CountingHook{[] {
                                       ++hookEnters;
                                       return static_cast<void*>(&hookToken);
                                     },
                                     [](void* token) {
                                       ++hookLeaves;
                                       if (token != &hookToken) ++hookBadTokens;
                                     }};

// The hook is set for the whole process, so TearDown must take it out again or later tests would
// go on counting. The counters are set to zero after the base SetUp has made the tables and before
// the hook goes in.
class SQLiteBusyTest : public SQLiteCommandTest {
 protected:
  void SetUp() override {
    SQLiteCommandTest::SetUp();
    hookEnters = hookLeaves = hookBadTokens = 0;
    SetLiteBusyWaitHook(&CountingHook);
  }
  void TearDown() override { SetLiteBusyWaitHook(nullptr); }
};

TEST_F(SQLiteBusyTest, WithoutTimeoutALockedDatabaseFailsAtOnce) {
  TRawDb holder(folder.Path("test.db"));
  // Takes the write lock without writing a row. Readers still get in, but a second writer gets
  // SQLITE_BUSY.
  holder.Exec("BEGIN IMMEDIATE");
  const auto start = Clock::now();
  try {
    connection->ExecuteSQL("INSERT INTO u VALUES (1)");
    FAIL();
  } catch (const ESQLiteError& e) {
    EXPECT_EQ(e.ErrorCode, SQLITE_BUSY);
    EXPECT_EQ(e.Message, "database is locked");
  }
  // Well under the second that the retries last when a timeout is set, yet with room for a slow
  // machine. Together with the hook count of 0 it shows that no wait was begun.
  EXPECT_LT(MillisecondsSince(start), 500);
  EXPECT_EQ(hookEnters, 0);
}

TEST_F(SQLiteBusyTest, RetryGivesUpAfterItsTimeout) {
  connection->SetProp(prBusyTimeout, 1);  // 1 ms per engine attempt, 1 s of retries
  TRawDb holder(folder.Path("test.db"));
  holder.Exec("BEGIN IMMEDIATE");
  const auto start = Clock::now();
  EXPECT_EQ(MessageOf<ESQLiteError>([&] { connection->ExecuteSQL("INSERT INTO u VALUES (1)"); }),
            "database is locked");
  const long long elapsed = MillisecondsSince(start);
  // The lower bound proves that the full second of retries was used; the upper one only guards
  // against a wait that does not end, so it is wide.
  EXPECT_GE(elapsed, 1000);
  EXPECT_LT(elapsed, 6000);
  EXPECT_GT(hookEnters, 10);
  // Equal counts and no bad token show that each wait that was entered was also left, with its own
  // token, even though the statement failed in the end.
  EXPECT_EQ(hookEnters, hookLeaves);
  EXPECT_EQ(hookBadTokens, 0);
  holder.Exec("ROLLBACK");
  EXPECT_EQ(Raw("SELECT count(*) FROM u"), "0");
}

TEST_F(SQLiteBusyTest, RetrySucceedsOnceTheLockGoes) {
  connection->SetProp(prBusyTimeout, 5);
  // Raised once the other thread holds the lock. Without it the INSERT below could run first,
  // succeed at once and never reach the retry.
  std::atomic<bool> locked{false};
  std::thread holder([&] {
    TRawDb raw(folder.Path("test.db"));
    raw.Exec("BEGIN IMMEDIATE; INSERT INTO u VALUES (0)");
    locked = true;
    // Far longer than the 5 ms that one engine attempt waits, so the INSERT can get through only
    // by being tried again.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    raw.Exec("COMMIT");
  });
  while (!locked) std::this_thread::yield();
  EXPECT_NO_THROW(connection->ExecuteSQL("INSERT INTO u VALUES (1)"));
  // The thread uses locals of this test by reference, so it has to end before they go. The two
  // rows counted afterwards are its 0 and the 1 of the retried INSERT.
  holder.join();
  EXPECT_GT(hookEnters, 0);
  EXPECT_EQ(Raw("SELECT count(*) FROM u"), "2");
}

// Cancel is called from another thread while Execute waits for the lock. The code tells the
// outcomes apart: SQLITE_INTERRUPT means that the cancel ended the wait, SQLITE_BUSY would mean
// that the retries ran out.
TEST_F(SQLiteBusyTest, CancelEndsTheWait) {
  connection->SetProp(prBusyTimeout, 10);
  TRawDb holder(folder.Path("test.db"));
  holder.Exec("BEGIN IMMEDIATE");
  auto command = MakeCommand(*connection, "INSERT INTO u VALUES (1)");
  command->Prepare();
  std::thread canceller([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    command->Cancel();
  });
  const auto start = Clock::now();
  try {
    command->Execute();
    FAIL();
  } catch (const ESQLiteError& e) {
    EXPECT_EQ(e.ErrorCode, SQLITE_INTERRUPT);
  }
  canceller.join();
  EXPECT_LT(MillisecondsSince(start), 5000);
  command->Unprepare();
}

// ----- Batches

class SQLiteBatchTest : public SQLiteCommandTest {
 protected:
  // A command over the text whose parameters hold the rows of values (one column each).
  std::unique_ptr<TSQLiteCommand> Batch(const std::string& sql,
                                        const std::vector<std::vector<Variant>>& columns) {
    auto command = MakeCommand(*connection, sql);
    for (int i = 0; i < command->GetParams()->Count(); ++i) {
      TParamDesc* p = command->GetParams()->GetItem(i);
      p->SetDataType(dtInt32);
      // Column i goes to parameter i in the order of the list. The index is not checked, so
      // columns must hold at least as many vectors as the text has distinct parameters.
      p->SetValueArray(columns[static_cast<size_t>(i)]);
    }
    return command;
  }
};

TEST_F(SQLiteBatchTest, WindowOfTheArrays) {
  auto command =
      Batch("INSERT INTO t VALUES (:a, :b)", {{10, 11, 12, 13, 14}, {20, 21, 22, 23, 24}});
  // The first argument is the number of rows, the second the index of the first one. Three rows
  // from index 1 take 11 to 13 and 21 to 23, and leave out both ends of the arrays.
  command->ExecuteBatch(3, 1);
  EXPECT_EQ(Raw("SELECT group_concat(a || '-' || b) FROM t"), "11-21,12-22,13-23");
  Variant done;
  command->GetProp(prBatchItersDone, done);
  EXPECT_EQ(VarToInt32(done), 3);
  EXPECT_EQ(RowsAffected(*command), 3);
  // The batch may open a transaction for its own work, but must not leave it open.
  EXPECT_FALSE(connection->GetInternalTransaction()->GetInTransaction());
}

TEST_F(SQLiteBatchTest, AFailingRowUndoesTheWholeBatch) {
  connection->ExecuteSQL("CREATE TABLE k(a PRIMARY KEY)");
  // The third value repeats the second and breaks the primary key. By then 1 and 2 have been
  // inserted, so a count of 0 shows that they were undone and not merely that the batch stopped.
  auto command = Batch("INSERT INTO k VALUES (:a)", {{1, 2, 2, 3}});
  EXPECT_THROW(command->ExecuteBatch(4, 0), ESQLiteError);
  EXPECT_EQ(Raw("SELECT count(*) FROM k"), "0");
  EXPECT_FALSE(connection->GetInternalTransaction()->GetInTransaction());
}

TEST_F(SQLiteBatchTest, InsideATransactionOnlyTheBatchIsUndone) {
  connection->ExecuteSQL("CREATE TABLE k(a PRIMARY KEY)");
  TNyTransaction* transaction = connection->GetInternalTransaction();
  transaction->StartTransaction();
  connection->ExecuteSQL("INSERT INTO k VALUES (100)");
  // Rows 1 and 2 go in, then 100 meets the row inserted before the batch. Undoing must go back
  // just to the start of the batch: the outer transaction stays open and its own row 100 survives
  // the Commit.
  auto command = Batch("INSERT INTO k VALUES (:a)", {{1, 2, 100}});
  EXPECT_THROW(command->ExecuteBatch(3, 0), ESQLiteError);
  EXPECT_TRUE(transaction->GetInTransaction());
  transaction->Commit();
  EXPECT_EQ(Raw("SELECT group_concat(a) FROM k"), "100");
}

TEST_F(SQLiteBatchTest, EveryStatementOfTheTextRunsForEveryRow) {
  // Both statements name :a, which makes one parameter, so a single column of values feeds the two
  // of them.
  auto command = Batch("INSERT INTO t VALUES (:a, 0); INSERT INTO u VALUES (:a)", {{1, 2, 3}});
  command->ExecuteBatch(3, 0);
  EXPECT_EQ(Raw("SELECT group_concat(a) FROM t"), "1,2,3");
  EXPECT_EQ(Raw("SELECT group_concat(a) FROM u"), "1,2,3");
}

TEST_F(SQLiteBatchTest, OnlyStatementsThatChangeRows) {
  // A SELECT changes no rows, so a batch of it is refused with a message of its own instead of
  // being run for each value.
  auto command = Batch("SELECT :a", {{1, 2}});
  EXPECT_EQ(MessageOf([&] { command->ExecuteBatch(2, 0); }), SBatchSQLNotAllowed);
}

// ----- Parsing

struct TParseCase {
  const char* SQL;
  const char* Names;  // the parameters, "," between them
  const char* Final;  // the parsed text; nullptr: the text itself
  TParsedSQLType Kind;
};

class SQLiteParseTest : public ::testing::TestWithParam<TParseCase> {};

TEST_P(SQLiteParseTest, MarkersNamesAndKind) {
  const TParseCase& c = GetParam();
  // The second command reads a text the process has seen.
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    // Parsing needs no connection; the command here never gets one.
    TSQLiteCommand command;
    command.SetSQL(c.SQL);
    std::string names;
    for (int i = 0; i < command.GetParams()->Count(); ++i) {
      if (i) names += ",";
      names += command.GetParams()->GetItem(i)->GetName();
    }
    EXPECT_EQ(names, c.Names) << c.SQL;
    EXPECT_EQ(command.GetFinalSQL(), c.Final ? c.Final : c.SQL);
    EXPECT_EQ(command.ParsedSQLType, c.Kind) << c.SQL;
  }
}

// Names are matched without regard to case, so :A adds nothing to :a. A "?" is named by its place
// among the "?" markers alone: in "?, :b, ?" the names are p1, b, p2. Markers inside strings,
// quoted names and comments are passed over. After WITH the kind comes from the main statement
// behind the parenthesised parts, so "WITH x AS (INSERT) VALUES (1)" is no insert. REPLACE has no
// kind of its own.
INSTANTIATE_TEST_SUITE_P(
    Texts, SQLiteParseTest,
    ::testing::Values(
        TParseCase{"SELECT :a, :A, :b", "a,b", nullptr, qtSelect},
        TParseCase{"insert into t values (?, ?)", "p1,p2", nullptr, qtInsert},
        TParseCase{"UPDATE t SET a = ? WHERE b = :b AND c = ?", "p1,b,p2", nullptr, qtUpdate},
        TParseCase{"DELETE FROM t WHERE a = :1", "1", nullptr, qtDelete},
        TParseCase{"WITH x AS (SELECT :v) SELECT * FROM x", "v", nullptr, qtSelect},
        TParseCase{"SELECT ':no', 'a::b', \"c:d\" -- :e\n /* :f */", "", nullptr, qtSelect},
        TParseCase{"SELECT :\"my name\", :[x y] + :\"my name\"", "my name,x y",
                   "SELECT :my_name, :x_y + :my_name", qtSelect},
        TParseCase{"WITH x AS (SELECT (1)) INSERT INTO t SELECT * FROM x", "", nullptr, qtInsert},
        TParseCase{"WITH x(a) AS (VALUES (:v)) DELETE FROM t WHERE a IN x", "v", nullptr, qtDelete},
        TParseCase{"with x as (select 1), y as (select 2) update t set a = ?", "p1", nullptr,
                   qtUpdate},
        TParseCase{"WITH x AS (SELECT 1) REPLACE INTO t SELECT * FROM x", "", nullptr, qtUnknown},
        TParseCase{"WITH x AS (INSERT) VALUES (1)", "", nullptr, qtSelect},
        TParseCase{"REPLACE INTO t VALUES (?)", "p1", nullptr, qtUnknown},
        TParseCase{"PRAGMA table_info(t)", "", nullptr, qtCursor},
        TParseCase{"PRAGMA foreign_keys = ON", "", nullptr, qtUnknown},
        TParseCase{"CREATE TABLE t(a)", "", nullptr, qtUnknown}));

TEST(SQLiteParse, PragmaThatReturnsRows) {
  for (int round = 0; round < 2; ++round) {
    TSQLiteCommand command;
    command.SetSQL("PRAGMA index_list(t)");
    EXPECT_TRUE(command.PragmaReturnsRows);
    // Set on the same command, so the flag left by the first text must be cleared and not just
    // raised when needed.
    command.SetSQL("PRAGMA foreign_keys = OFF");
    EXPECT_FALSE(command.PragmaReturnsRows);
  }
}

// What the parse read is kept for the process only from texts that can carry no secret.
TEST(SQLiteParse, KindsAreKeptOnlyOfTextsWithoutSecrets) {
  const std::pair<const char*, bool> cases[] = {
      {"SELECT 1", true},
      {"PRAGMA foreign_keys = ON", true},
      {"select * from sqlite_master limit 0", true},
      {"PRAGMA key = hunter2", false},
      {"pragma HexKey=0a0b", false},
      {"PRAGMA main.rekey = x", false},
      {"PRAGMA textrekey=x", false},
      {"ATTACH other.db AS o KEY secret", false},
      {"ATTACH 'other.db' AS o", false},
      {"SELECT \"a\" FROM t", false},
      {"SELECT [a] FROM t", false},
      {"SELECT 1 /* hunter2 */", false},
      {"SELECT 1 -- hunter2", false},
      {"SELECT * FROM t WHERE a = ?", false},
      {"SELECT * FROM t WHERE a = :a", false},
      {"", false},
  };
  for (const auto& [text, kept] : cases) EXPECT_EQ(LiteTextKindCacheable(text), kept) << text;
  // 307 characters with nothing else against them: the length alone rules this text out.
  EXPECT_FALSE(LiteTextKindCacheable("SELECT " + std::string(300, '1')));
}

TEST(SQLiteParse, QuotedNamesBindByTheirStatementName) {
  TSQLiteCommand command;
  command.SetSQL("SELECT :\"my name\"");
  auto* param = dynamic_cast<TSQLiteParamDesc*>(command.GetParams()->GetItem(0));
  ASSERT_NE(param, nullptr);
  EXPECT_EQ(param->StatementName, "my_name");
  ASSERT_EQ(command.GetParamsInfo()->Count(), 1);
  const TMqParamInfo* info = command.GetParamsInfo()->GetItem(0);
  // Positions count from 1 and the end is one past the name. In "SELECT :my_name" the colon is
  // character 8, so the name runs from 9 up to 16 and the length is 16 - 9 = 7.
  EXPECT_EQ(command.GetFinalSQL().substr(info->StartPosition - 1,
                                         info->EndPosition - info->StartPosition),
            "my_name");
}

// The engine ends a marker's name at the first character that is not a letter, digit, "_", "$"
// or non-ASCII: a quoted name is written so that the engine reads all of it.
TEST(SQLiteParse, QuotedNamesAreWrittenAsOneEngineName) {
  struct TCase {
    const char* SQL;
    const char* Final;
    const char* Param;
  };
  // Each character the engine would stop at becomes one "_": the ".", "(" and ")" of "x.y(z)" give
  // x_y_z_. The two bytes of the accented letter and the "$" stay. GetName goes on answering the
  // name as the user wrote it.
  for (const TCase& c :
       {TCase{"SELECT :\"a-b\"", "SELECT :a_b", "a-b"},
        TCase{"SELECT :\"x.y(z)\"", "SELECT :x_y_z_", "x.y(z)"},
        TCase{"SELECT :\"caf\xC3\xA9 $1\"", "SELECT :caf\xC3\xA9_$1", "caf\xC3\xA9 $1"}}) {
    TSQLiteCommand command;
    command.SetSQL(c.SQL);
    EXPECT_EQ(command.GetFinalSQL(), c.Final);
    ASSERT_EQ(command.GetParams()->Count(), 1) << c.SQL;
    EXPECT_EQ(command.GetParams()->GetItem(0)->GetName(), c.Param);
  }
  // An empty quoted name makes no parameter and stays as written.
  TSQLiteCommand command;
  command.SetSQL("SELECT :\"\", ?");
  EXPECT_EQ(command.GetFinalSQL(), "SELECT :\"\", ?");
  ASSERT_EQ(command.GetParams()->Count(), 1);
  // The empty name uses up no number, so the "?" is still the first.
  EXPECT_EQ(command.GetParams()->GetItem(0)->GetName(), "p1");
}

// Each marker's position indexes the parsed text, also after quoted names written shorter or
// longer than they stand in the text.
TEST(SQLiteParse, MarkerPositionsIndexTheParsedText) {
  struct TCase {
    const char* SQL;
    std::vector<std::string> Markers;  // as the parsed text holds them, in order
  };
  // A quoted "a b c" takes 7 characters in the text and 5 when written, so what follows it moves 2
  // to the left. For "?" the position covers the mark itself, for a named marker the name without
  // its colon. The third case lists z twice, because positions are kept for each marker and not
  // for each parameter.
  const TCase cases[] = {
      {"SELECT :\"a b c\", ?, :x", {"a_b_c", "?", "x"}},
      {"SELECT :[long name], :\"\xC3\xA9\", ?, :\"q-r\"", {"long_name", "\xC3\xA9", "?", "q_r"}},
      {"SELECT ?, :\"z\" || :z, '?' || ?", {"?", "z", "z", "?"}},
      {"SELECT :a /* :\"b c\" */, :\"d\"", {"a", "d"}},
  };
  for (const TCase& c : cases) {
    TSQLiteCommand command;
    command.SetSQL(c.SQL);
    const AnsiString& final = command.GetFinalSQL();
    const TMqParamsInfo* infos = command.GetParamsInfo();
    ASSERT_EQ(infos->Count(), static_cast<int>(c.Markers.size())) << c.SQL;
    for (int i = 0; i < infos->Count(); ++i) {
      const TMqParamInfo* info = infos->GetItem(i);
      ASSERT_GE(info->StartPosition, 1) << c.SQL;
      // The end lies one past the marker, so for a marker that closes the text it is size + 1.
      ASSERT_LE(static_cast<size_t>(info->EndPosition), final.size() + 1) << c.SQL;
      EXPECT_EQ(final.substr(info->StartPosition - 1, info->EndPosition - info->StartPosition),
                c.Markers[static_cast<size_t>(i)])
          << c.SQL << " #" << i;
    }
  }
}

TEST(SQLiteParse, WithoutParamCheckTheListStays) {
  TSQLiteCommand command;
  // With the check off SetSQL leaves the list to the caller: :a gets no entry, and the one made by
  // hand remains the same object, with its statement name taken from the name given to it.
  command.SetProp(prParamCheck, false);
  TParamDesc* kept = command.AddParam();
  kept->SetName("b");
  command.SetSQL("SELECT :a, :b");
  ASSERT_EQ(command.GetParams()->Count(), 1);
  EXPECT_EQ(command.GetParams()->GetItem(0), kept);
  EXPECT_EQ(dynamic_cast<TSQLiteParamDesc*>(kept)->StatementName, "b");
}

TEST(SQLiteParse, NeedsAParameterList) {
  TSQLiteCommand command;
  AnsiString final;
  EXPECT_EQ(MessageOf([&] { command.ParseSQL(final, "SELECT 1", nullptr, {}); }),
            SParamsCannotBeNil);
}

TEST(SQLiteParse, StatementKindOfAText) {
  struct TCase {
    const char* SQL;
    TParsedSQLType Kind;
  };
  for (const TCase& c :
       {TCase{"  /* c */ SELECT 1", qtSelect},
        TCase{"with x as (select 1) "
              "select 2",
              qtSelect},
        TCase{"INSERT INTO t VALUES (1)", qtInsert}, TCase{"UPDATE t SET a = 1", qtUpdate},
        TCase{"DELETE FROM t", qtDelete}, TCase{"CREATE TABLE t(a)", qtCreate},
        TCase{"DROP TABLE t", qtDrop}, TCase{"ALTER TABLE t ADD b", qtUnknown},
        TCase{"PRAGMA foreign_key_list(t)", qtCursor}, TCase{"PRAGMA user_version", qtUnknown},
        TCase{"EXPLAIN SELECT 1", qtSelect}, TCase{"(SELECT 1)", qtUnknown}}) {
    TSQLiteCommand command;
    command.ParseSQLType(c.SQL);
    EXPECT_EQ(command.ParsedSQLType, c.Kind) << c.SQL;
  }
}

}  // namespace
