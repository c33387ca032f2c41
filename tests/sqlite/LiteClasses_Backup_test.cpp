// The online backup between two connections on real database files: the whole copy, progress
// page by page, busy and locked databases with and without waiting, a source that another
// connection writes while the backup runs, and encrypted destinations, which keep their page
// size.

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "LiteCodec_TestUtil.h"
#include "LiteTestDb.h"
#include "TestUtil.h"
#include "sqlite/LiteClasses.h"
#include "sqlite/LiteConsts.h"
#include "sqlite/LiteError.h"

namespace {

using litetest::MakeCommand;
using litetest::OpenConnection;
using litetest::Rows;
using litetest::Scalar;
using litetest::TRawDb;
using Clock = std::chrono::steady_clock;

// The steady clock never jumps back, so changes to the system time can't disturb the limits the
// tests check. The cast drops the fraction: 249.9 ms counts as 249.
long long MillisecondsSince(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

class SQLiteBackupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    source = OpenConnection(SourceFile());
    destination = OpenConnection(DestinationFile());
  }
  std::string SourceFile() const { return folder.Path("source.db"); }
  std::string DestinationFile() const { return folder.Path("destination.db"); }
  void Run(const std::string& sql) { MakeCommand(*source, sql)->Execute(); }
  // A table of Rows rows with a few hundred bytes each.
  void Fill(int Rows) {
    Run("CREATE TABLE t(id INTEGER PRIMARY KEY, v TEXT)");
    // The seed SELECT 1 has no condition, so the smallest table has one row; Fill(3) gives ids 1,
    // 2, 3. The printf precision pads each number with zeros to 300 digits, which makes the table
    // span many pages.
    Run("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " +
        std::to_string(Rows) + ") INSERT INTO t SELECT i, printf('%.300d', i) FROM n");
  }

  // Declared before the connections, so it is destroyed after them and the files are closed by
  // then.
  TTempFolder folder;
  std::unique_ptr<TSQLiteConnection> source;
  std::unique_ptr<TSQLiteConnection> destination;
};

TEST_F(SQLiteBackupTest, RefusesMissingAndEqualConnections) {
  // The constructor itself throws here; Backup is never called on these three.
  EXPECT_EQ(MessageOf([&] { TSQLiteBackup(nullptr, destination.get()); }),
            SBackupSourceNotConnected);
  EXPECT_EQ(MessageOf([&] { TSQLiteBackup(source.get(), nullptr); }),
            SBackupDestinationNotConnected);
  EXPECT_EQ(MessageOf([&] { TSQLiteBackup(source.get(), source.get()); }), SBackupConnectionsEqual);

  TSQLiteBackup backup(source.get(), destination.get());
  EXPECT_EQ(backup.SourceDatabaseName, "main");
  EXPECT_EQ(backup.DestinationDatabaseName, "main");
  // A negative page count makes one SQLite backup step copy all remaining pages.
  EXPECT_EQ(backup.PagesPerStep, -1);
  EXPECT_FALSE(backup.WaitWhenLocked);
  EXPECT_EQ(backup.WaitDelay, 250);
  EXPECT_EQ(backup.WaitTimeout, 250);

  // A connection without a handle is refused before the engine sees it.
  destination->Disconnect();
  EXPECT_EQ(MessageOf([&] { backup.Backup(); }), SBackupDestinationNotConnected);
  // Both connections are closed now and the message names the source, so the source is checked
  // before the destination.
  source->Disconnect();
  EXPECT_EQ(MessageOf([&] { backup.Backup(); }), SBackupSourceNotConnected);
}

TEST_F(SQLiteBackupTest, CopiesEverythingInOneStep) {
  Fill(100);
  TSQLiteBackup backup(source.get(), destination.get());
  int calls = 0;
  backup.OnProgress = [&](Int32, Int32) { ++calls; };
  backup.Backup();
  // The single step leaves no pages, and progress is reported just for steps that do.
  EXPECT_EQ(calls, 0);
  EXPECT_EQ(backup.BackupHandle, nullptr);
  EXPECT_EQ(Scalar(*destination, "PRAGMA integrity_check"), "ok");
  EXPECT_EQ(Rows(*destination, "SELECT count(*), sum(id), min(v) FROM t"),
            Rows(*source, "SELECT count(*), sum(id), min(v) FROM t"));
}

TEST_F(SQLiteBackupTest, ReportsProgressAfterEachStepThatLeavesPages) {
  Run("CREATE TABLE a(x); CREATE TABLE b(y)");
  // Page 1 holds the schema and each empty table has one root page. The expected progress below
  // depends on this count.
  ASSERT_EQ(Scalar(*source, "PRAGMA page_count"), "3");
  TSQLiteBackup backup(source.get(), destination.get());
  backup.PagesPerStep = 1;
  std::vector<std::pair<Int32, Int32>> calls;
  backup.OnProgress = [&](Int32 remaining, Int32 total) { calls.emplace_back(remaining, total); };
  backup.Backup();
  // Three pages at one per step: the first step leaves 2, the second leaves 1, and the third
  // finishes the copy without a call.
  EXPECT_EQ(calls, (std::vector<std::pair<Int32, Int32>>{{2, 3}, {1, 3}}));
  EXPECT_EQ(Scalar(*destination, "SELECT count(*) FROM sqlite_master"), "2");
}

// A raw connection that holds an exclusive lock on a file until it is released.
class TLocker {
 public:
  // BEGIN EXCLUSIVE takes the lock at once, without waiting for a first write, so the file is
  // locked as soon as the constructor returns.
  explicit TLocker(const std::string& file) : db_(file) { db_.Exec("BEGIN EXCLUSIVE"); }
  void Release() { db_.Exec("COMMIT"); }

 private:
  TRawDb db_;
};

TEST_F(SQLiteBackupTest, ABusyDestinationEndsTheStepAtOnce) {
  Fill(10);
  TLocker locker(DestinationFile());
  TSQLiteBackup backup(source.get(), destination.get());
  const auto start = Clock::now();
  try {
    backup.Backup();
    ADD_FAILURE() << "a busy destination was reported as copied";
  } catch (const ESQLiteError& e) {
    // The low byte of an extended SQLite result code is its primary code, so any variant of busy
    // is accepted.
    EXPECT_EQ(e.ErrorCode & 0xFF, SQLITE_BUSY) << e.Message;
  }
  // The limit lies below the default WaitDelay of 250 ms, so even a single wait would break it.
  EXPECT_LT(MillisecondsSince(start), 200);
  // The handle is given up on the failing path too, which lets the same object run again once the
  // lock is gone.
  EXPECT_EQ(backup.BackupHandle, nullptr);
  locker.Release();
  backup.Backup();
  EXPECT_EQ(Scalar(*destination, "SELECT count(*) FROM t"), "10");
}

TEST_F(SQLiteBackupTest, WaitingGivesUpAfterTheTimeout) {
  Fill(10);
  // Locked only after Fill, since the fixture's own connection could not write to the file
  // afterwards.
  TLocker locker(SourceFile());
  TSQLiteBackup backup(source.get(), destination.get());
  backup.WaitWhenLocked = true;  // 250 ms between tries, 250 ms in all
  const auto start = Clock::now();
  EXPECT_THROW(backup.Backup(), ESQLiteError);
  const long long elapsed = MillisecondsSince(start);
  // At least one whole delay has to pass before giving up. The upper bound leaves room for a slow
  // machine but still catches retries that go on past the timeout.
  EXPECT_GE(elapsed, 250);
  EXPECT_LT(elapsed, 1000);
}

TEST_F(SQLiteBackupTest, WaitsForALockedSource) {
  Fill(50);
  std::atomic<bool> locked{false};
  std::string failure;
  std::thread writer([&] {
    try {
      TRawDb db(SourceFile());
      db.Exec("BEGIN EXCLUSIVE");
      db.Exec("INSERT INTO t VALUES (1000, 'written while locked')");
      // Set only once the lock is held and the row is written but not committed, so the backup is
      // sure to meet a locked source.
      locked = true;
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      db.Exec("COMMIT");
    } catch (const std::exception& e) {
      failure = e.what();
      // Set on failure as well, or the main thread would poll this flag forever.
      locked = true;
    }
  });
  while (!locked) std::this_thread::sleep_for(std::chrono::milliseconds(1));

  TSQLiteBackup backup(source.get(), destination.get());
  backup.WaitWhenLocked = true;
  backup.WaitDelay = 20;
  backup.WaitTimeout = 5000;
  const auto start = Clock::now();
  backup.Backup();
  const long long elapsed = MillisecondsSince(start);
  // Joined before the ASSERT, which may leave the test: destroying a thread that is still joinable
  // ends the process. The join also makes it safe to read failure.
  writer.join();
  ASSERT_EQ(failure, "");
  // The writer holds the lock for 300 ms, but its sleep may begin before this clock starts, so the
  // bound is lower.
  EXPECT_GE(elapsed, 200);
  EXPECT_EQ(Scalar(*destination, "SELECT v FROM t WHERE id = 1000"), "written while locked");
  EXPECT_EQ(Scalar(*destination, "SELECT count(*) FROM t"), "51");
}

// Another connection commits while the backup copies page by page: the backup starts again
// after each change and ends with a consistent copy of one state of the source.
TEST_F(SQLiteBackupTest, CopiesASourceThatAnotherConnectionWrites) {
  Fill(400);
  constexpr int Commits = 40;
  std::atomic<bool> started{false};
  std::atomic<int> committed{0};
  std::string failure;
  std::thread writer([&] {
    try {
      TRawDb db(SourceFile());
      // The writer can collide with the locks the backup takes; it then waits up to 10 seconds
      // instead of failing.
      sqlite3_busy_timeout(db.Handle(), 10000);
      while (!started) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      for (int i = 1; i <= Commits; ++i) {
        db.Exec("INSERT INTO t VALUES (" + std::to_string(400 + i) + ", 'more')");
        committed = i;
        std::this_thread::sleep_for(std::chrono::milliseconds(3));
      }
    } catch (const std::exception& e) {
      failure = e.what();
    }
  });

  TSQLiteBackup backup(source.get(), destination.get());
  backup.PagesPerStep = 4;
  backup.WaitWhenLocked = true;
  backup.WaitDelay = 1;
  backup.WaitTimeout = 10000;
  int calls = 0;
  bool sane = true;
  backup.OnProgress = [&](Int32 remaining, Int32 total) {
    ++calls;
    // Progress comes only while pages are left, so remaining is above 0, and a step has already
    // copied something, so it is below total.
    sane = sane && remaining > 0 && remaining < total;
    // Releases the writer after the first step, so its commits begin while the copy is under way.
    started = true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  };
  backup.Backup();
  // If no progress call ever came, the writer would still be waiting and the join below would
  // hang.
  started = true;
  writer.join();
  ASSERT_EQ(failure, "");
  EXPECT_GT(calls, 0);
  EXPECT_TRUE(sane);

  EXPECT_EQ(Scalar(*destination, "PRAGMA integrity_check"), "ok");
  // One committed state: the rows 1 .. n without a gap.
  const auto copied = Rows(*destination, "SELECT count(*), max(id), sum(id) FROM t");
  const int n = std::stoi(copied[0][0]);
  EXPECT_GE(n, 400);
  EXPECT_LE(n, 400 + Commits);
  EXPECT_EQ(copied[0][1], std::to_string(n));
  // The ids are unique, so a count and a maximum of n together with this sum mean 1 to n. For n =
  // 402 the sum is 402 * 403 / 2 = 81003.
  EXPECT_EQ(copied[0][2], std::to_string(static_cast<long long>(n) * (n + 1) / 2));

  // Once the writer is done, a second backup has every row.
  backup.Backup();
  EXPECT_EQ(Scalar(*destination, "SELECT count(*) FROM t"), std::to_string(400 + Commits));
}

// --- encrypted destinations ---

// A connection on File under Algorithm with the key "backup-key" (plain with leDefault); with
// Rows above 0 it writes that many rows at PageSize first.
std::unique_ptr<TSQLiteConnection> OpenAt(const std::string& file,
                                          TLiteEncryptionAlgorithm algorithm, int pageSize,
                                          int rows) {
  auto c = std::make_unique<TSQLiteConnection>();
  c->Database = file;
  c->ForceCreateDatabase = true;
  c->EncryptionAlgorithm = algorithm;
  if (algorithm != leDefault) c->EncryptionKey = "backup-key";
  c->Connect({});
  c->ExecuteSQL("PRAGMA page_size=" + std::to_string(pageSize));
  if (rows > 0)
    c->ExecuteSQL(
        "CREATE TABLE t(id INTEGER PRIMARY KEY, v TEXT);"
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " +
        std::to_string(rows) + ") INSERT INTO t SELECT i, printf('marker-%.300d', i) FROM n");
  return c;
}

// A step into a destination with a codec and another page size fails with the read-only code
// and leaves it as it was; the same page size, a new destination (which takes the source's) and
// a plain destination copy everything.
TEST(SQLiteBackupEncrypted, AnEncryptedDestinationKeepsItsPageSize) {
  struct TCase {
    int SourcePageSize;
    TLiteEncryptionAlgorithm Algorithm;
    int DestinationPageSize;
    int DestinationRows;  // 0: a new, empty destination
    int Code;
  };
  // The refused cases cover both directions, a destination with larger pages than the source and
  // one with smaller pages.
  const TCase cases[] = {
      {1024, leAES256, 4096, 20, SQLITE_READONLY}, {8192, leBlowfish, 1024, 20, SQLITE_READONLY},
      {4096, leAES256, 4096, 20, SQLITE_OK},       {2048, leRC4, 4096, 0, SQLITE_OK},
      {1024, leDefault, 4096, 20, SQLITE_OK},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.SourcePageSize) + " into " +
                 std::to_string(c.DestinationPageSize) + " " + std::to_string(c.Algorithm));
    TTempFolder folder;
    const std::string target = folder.Path("destination.db");
    auto source = OpenAt(folder.Path("source.db"), leDefault, c.SourcePageSize, 300);
    auto destination = OpenAt(target, c.Algorithm, c.DestinationPageSize, c.DestinationRows);
    const std::string before = ReadFileText(target);
    TSQLiteBackup backup(source.get(), destination.get());
    backup.PagesPerStep = 5;
    try {
      backup.Backup();
      // Reached only when Backup didn't throw, so a case that expects the read-only code fails
      // here.
      EXPECT_EQ(c.Code, SQLITE_OK);
    } catch (const ESQLiteError& e) {
      EXPECT_EQ(e.ErrorCode, c.Code) << e.Message;
    }
    EXPECT_EQ(Scalar(*destination, "PRAGMA integrity_check"), "ok");
    // A copy replaces the destination's 20 rows with the source's 300; a refused one leaves the
    // 20.
    const std::string expected = c.Code == SQLITE_OK ? "300" : std::to_string(c.DestinationRows);
    EXPECT_EQ(Scalar(*destination, "SELECT count(*) FROM t"), expected);
    // Closes the connection so that the file is read below in its final state.
    destination.reset();
    if (c.Code != SQLITE_OK) {
      // Compared as a bool, so a mismatch doesn't print two whole binary files.
      EXPECT_TRUE(ReadFileText(target) == before);
    }
    if (c.Algorithm == leDefault || !PythonReaderAvailable()) continue;
    // Whatever is neither AES256 nor RC4 is named Blowfish, so a case with another algorithm needs
    // its own branch here.
    const char* name = c.Algorithm == leAES256 ? "AES256"
                       : c.Algorithm == leRC4  ? "RC4"
                                               : "Blowfish";
    // Each source text starts with this marker, so finding it would mean that pages were written
    // unencrypted.
    EXPECT_EQ(ReadFileText(target).find("marker-"), std::string::npos);
    ASSERT_EQ(
        RunCodecCheck({"decrypt", name, HexOf("backup-key"), target, target + ".plain"}).Status, 0);
    // After a copy the file has the source's page size: the new RC4 destination was opened with
    // 4096 but ends with 2048. A refused destination keeps its own.
    const int pageSize = c.Code == SQLITE_OK ? c.SourcePageSize : c.DestinationPageSize;
    EXPECT_EQ(RunCodecCheck({"query", target + ".plain", "PRAGMA page_size",
                             "PRAGMA integrity_check", "SELECT count(*) FROM t"})
                  .Output,
              "(" + std::to_string(pageSize) + ",)\n('ok',)\n(" + expected + ",)\n");
  }
}

}  // namespace
