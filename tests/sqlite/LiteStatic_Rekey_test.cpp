// Re-keys that a crash interrupts, in rollback-journal and WAL modes: a writer process that
// re-keys and commits on is killed (SIGKILL) before, during and after the re-key and after the
// commits that follow it; the files it leaves open with exactly one of the two keys, that key
// finds exactly the committed rows, the other key changes nothing, and the independent Python
// reader (codec_check.py) reads the same rows from the raw files under the same key. Also the
// malformed hex keys of the key and re-key pragmas, which change nothing.

#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "LiteCodec_TestUtil.h"
#include "sqlite/LiteConsts.h"
#include "sqlite/LiteStatic.h"

namespace {

constexpr int RowsPerCommit = 40;
constexpr int CommitsBefore = 8;  // under the old key
const char* const Sides[] = {"", "-wal", "-journal"};

// What the writer reports on its pipe, in this order.
enum TReport : int { rpReady = -1, rpRekeyStarts = -2, rpRekeyed = -3 };

struct TPlan {
  const char* Algorithm;
  const char* Mode;  // journal mode
  bool Checkpoint;   // a checkpoint before the re-key and after each later commit
  int CommitsAfter;  // commits under the new key before the writer waits to be killed
};

std::string OpenSql(const TPlan& p, const std::string& key) {
  return std::string("PRAGMA encryption=") + p.Algorithm + "; PRAGMA key='" + key +
         "'; PRAGMA journal_mode=" + p.Mode + ";";
}

std::string Commit(int n) {
  // Rows of some 2000 bytes: the database spans some 170 pages before the re-key.
  return "INSERT INTO t(c, v) SELECT " + std::to_string(n) +
         ", hex(randomblob(1000)) FROM (WITH RECURSIVE r(i) AS (SELECT 1 UNION ALL SELECT i + 1 "
         "FROM r WHERE i < " +
         std::to_string(RowsPerCommit) + ") SELECT i FROM r);";
}

// The writer: commits under OldKey, re-keys to NewKey, commits on, reporting each step (a
// commit by its number); then it waits. It never ends by itself.
[[noreturn]] void Writer(const std::string& path, const TPlan& p, int report) {
  auto say = [&](int v) {
    if (write(report, &v, sizeof v) != sizeof v) std::_Exit(5);
  };
  TCodecDb db(path, SQLITE_OPEN_READWRITE);
  if (db.Exec(OpenSql(p, "old-key") + "PRAGMA cache_size=10;") != SQLITE_OK) std::_Exit(3);
  // In WAL mode the log then holds frames under the old key, unless a checkpoint follows.
  if (db.Exec("PRAGMA wal_autocheckpoint=0; UPDATE t SET v = v WHERE c <= 2") != SQLITE_OK)
    std::_Exit(8);
  say(rpReady);
  if (p.Checkpoint && std::string(p.Mode) == "WAL" &&
      db.Rows("PRAGMA wal_checkpoint(TRUNCATE)").rfind("0|", 0) != 0)
    std::_Exit(6);
  say(rpRekeyStarts);
  if (db.Rows("PRAGMA rekey='new-key'") != "ok") std::_Exit(4);
  say(rpRekeyed);
  for (int n = CommitsBefore + 1; n <= CommitsBefore + p.CommitsAfter; ++n) {
    if (db.Exec(Commit(n)) != SQLITE_OK) std::_Exit(7);
    if (p.Checkpoint && std::string(p.Mode) == "WAL") db.Rows("PRAGMA wal_checkpoint(PASSIVE)");
    say(n);
  }
  for (;;) pause();
}

// What one killed run left.
struct TOutcome {
  std::string Key;  // the key that opens the files
  int Rows = -1;
  std::string Failure;  // empty when everything held
};

std::string AllBytes(const std::string& path) {
  std::string all;
  for (const char* side : Sides) {
    const std::string name = path + side;
    all += std::string(side) + ":" +
           (std::filesystem::exists(name) ? ReadFileText(name) : std::string("none")) + "|";
  }
  return all;
}

// The rows the Python reader finds in the raw files under Key (its own playback of a hot
// journal or of the log's committed frames); -1 when they do not read as a database.
int PythonRows(const std::string& path, const char* algorithm, const std::string& key,
               const std::string& scratch, bool& played_) {
  played_ = false;
  const std::string plain = scratch + ".plain";
  std::vector<std::string> args;
  const bool journal =
      std::filesystem::exists(path + "-journal") && ReadFileText(path + "-journal").size() > 0;
  if (journal)
    args = {"rollback", algorithm, HexOf(key), path, path + "-journal", plain};
  else if (std::filesystem::exists(path + "-wal"))
    args = {"wal", algorithm, HexOf(key), path, path + "-wal", plain};
  else
    args = {"decrypt", algorithm, HexOf(key), path, plain};
  const TCommandResult played = RunCodecCheck(args);
  if (played.Status != 0) return -1;
  played_ = journal && played.Output.find("page ") != std::string::npos;
  const TCommandResult r = RunCodecCheck({"query", plain, "SELECT count(*) FROM t"});
  std::filesystem::remove(plain);
  if (r.Status != 0 || r.Output.size() < 4) return -1;
  return std::atoi(r.Output.c_str() + 1);
}

// Forks a child that runs Child (which never returns) with the write end of a new pipe; the
// parent keeps Fds[0]. -1 when no pipe could be made.
template <class F>
pid_t ForkWriter(int (&fds)[2], F&& child) {
  if (pipe(fds) != 0) return -1;
  const pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    child(fds[1]);
  }
  close(fds[1]);
  return pid;
}

// Gives the connection the plan's algorithm and Key; false, with Failure said, when the pragmas
// fail.
bool GiveKey(TCodecDb& db, const TPlan& p, const std::string& key, std::string& failure) {
  if (db.Exec(std::string("PRAGMA encryption=") + p.Algorithm + "; PRAGMA key='" + key + "'") ==
      SQLITE_OK)
    return true;
  failure = "key pragma failed";
  return false;
}

// Opens the files with Key: the rows, or -1 when the key is refused. A refusal must leave every
// file as it was.
int RowsWith(const std::string& path, const TPlan& p, const std::string& key,
             std::string& failure) {
  const std::string before = AllBytes(path);
  int rows = -1;
  {
    TCodecDb db(path, SQLITE_OPEN_READWRITE);
    if (!GiveKey(db, p, key, failure)) return -1;
    const std::string count = db.Rows("SELECT count(*) FROM t");
    if (count.rfind("error", 0) != 0) {
      const std::string check = db.Rows("PRAGMA integrity_check");
      if (check != "ok") failure = "integrity under " + key + ": " + check;
      rows = std::atoi(count.c_str());
    }
  }
  if (rows < 0 && AllBytes(path) != before) failure = "the refused key " + key + " changed a file";
  return rows;
}

// Checks what a kill left: one key opens (the independent reader agrees on which and on the
// rows), the other is refused without a change, in either order of trying.
TOutcome Examine(const std::string& path, const TPlan& p, bool newFirst,
                 const std::string& scratch) {
  TOutcome out;
  const bool python = PythonReaderAvailable();
  bool playedOld = false, playedNew = false;
  int pyOld = python ? PythonRows(path, p.Algorithm, "old-key", scratch, playedOld) : -2;
  int pyNew = python ? PythonRows(path, p.Algorithm, "new-key", scratch, playedNew) : -2;
  // A hot journal holds the pages under the key the file had before: when its records check out
  // under one key only, the other one is not the file's (the file itself may be all under it).
  if (playedOld && !playedNew) pyNew = -1;
  if (playedNew && !playedOld) pyOld = -1;
  const std::string first = newFirst ? "new-key" : "old-key";
  const std::string second = newFirst ? "old-key" : "new-key";
  int rows = RowsWith(path, p, first, out.Failure);
  if (!out.Failure.empty()) return out;
  out.Key = first;
  if (rows < 0) {
    rows = RowsWith(path, p, second, out.Failure);
    out.Key = second;
    if (!out.Failure.empty()) return out;
    if (rows < 0) {
      out.Failure = "neither key opens the files";
      return out;
    }
  } else {
    // The right key may have recovered and checkpointed: the other is still refused.
    if (RowsWith(path, p, second, out.Failure) >= 0) out.Failure = "both keys open the files";
    if (!out.Failure.empty()) return out;
  }
  out.Rows = rows;
  if (python) {
    const int agreed = out.Key == "old-key" ? pyOld : pyNew;
    const int other = out.Key == "old-key" ? pyNew : pyOld;
    if (agreed != rows)
      out.Failure = "the Python reader finds " + std::to_string(agreed) + " rows under " + out.Key +
                    ", we find " + std::to_string(rows);
    else if (other >= 0)
      out.Failure = "the Python reader also reads the files under the other key";
  }
  return out;
}

class CodecRekeyCrashes : public TCodecFolder {
 protected:
  void Create(const std::string& path, const TPlan& p) {
    for (const char* side : Sides) std::filesystem::remove(path + side);
    TCodecDb db(path);
    std::string sql =
        OpenSql(p, "old-key") + "CREATE TABLE t(id INTEGER PRIMARY KEY, c INT, v TEXT);";
    for (int n = 1; n <= CommitsBefore; ++n) sql += Commit(n);
    ASSERT_EQ(db.Exec(sql), SQLITE_OK) << db.Message();
  }

  // Runs a writer and kills it When microseconds after it reported Step (a TReport or a commit
  // number; 0 for at once after rpReady). Answers the last step reported before the kill, or
  // what went wrong, in Failure.
  int RunAndKill(const std::string& path, const TPlan& p, int step, int when,
                 std::string& failure) {
    int fds[2];
    const pid_t pid = ForkWriter(fds, [&](int out) { Writer(path, p, out); });
    if (pid < 0) {
      failure = "pipe";
      return 0;
    }
    int last = 0, value = 0;
    while (read(fds[0], &value, sizeof value) == sizeof value) {
      last = value;
      if (value == step) break;
    }
    if (when > 0) usleep(useconds_t(when));
    kill(pid, SIGKILL);
    while (read(fds[0], &value, sizeof value) == sizeof value) last = value;
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    if (!WIFSIGNALED(status) || WTERMSIG(status) != SIGKILL)
      failure = "the writer ended by itself: " + std::to_string(WEXITSTATUS(status));
    return last;
  }

  // The rows committed once the writer reported Last, and whether the new key is in force
  // then; Maybe: one step further may also have committed (killed before reporting it).
  static int CommittedRows(int last) {
    const int commits = last > 0 ? last : CommitsBefore;
    return commits * RowsPerCommit;
  }

  // One killed run: answers what went wrong, empty when everything held.
  std::string Run(const std::string& path, const TPlan& p, int step, int when, bool newFirst) {
    std::string failure;
    const int last = RunAndKill(path, p, step, when, failure);
    if (!failure.empty()) return failure;
    const TOutcome out = Examine(path, p, newFirst, path + "-scratch");
    if (!out.Failure.empty()) return out.Failure + " (last report " + std::to_string(last) + ")";
    // The key in force at the last commit, and exactly the committed rows: what was reported,
    // or the one step after it that committed before the kill came.
    const bool rekeyed = last == rpRekeyed || last > 0;
    const bool mayBeRekeyed = rekeyed || last == rpRekeyStarts;
    const int rows = CommittedRows(last);
    const bool keyOk = out.Key == "new-key" ? mayBeRekeyed : !rekeyed;
    const bool rowsOk = out.Rows == rows ||
                        (out.Key == "new-key" && last != 0 && out.Rows == rows + RowsPerCommit &&
                         last < CommitsBefore + p.CommitsAfter && (last == rpRekeyed || last > 0));
    if (!keyOk || !rowsOk)
      return "opens with " + out.Key + " holding " + std::to_string(out.Rows) +
             " rows; last report " + std::to_string(last);
    return {};
  }
};

// Each plan is killed at fixed points: right after it opened (before the re-key), while the
// re-key runs (several delays), right after it, and after later commits.
TEST_F(CodecRekeyCrashes, EveryKillLeavesOneKeyAndTheCommittedRows) {
  const TPlan plans[] = {
      {"AES256", "DELETE", false, 3},   {"AES256", "WAL", false, 3},   {"AES256", "WAL", true, 3},
      {"Blowfish", "DELETE", false, 3}, {"Blowfish", "WAL", false, 3}, {"RC4", "WAL", true, 3},
  };
  struct TKill {
    int Step, When;
  };
  const TKill kills[] = {{rpReady, 0},           {rpRekeyStarts, 0},        {rpRekeyStarts, 2000},
                         {rpRekeyStarts, 8000},  {rpRekeyStarts, 20000},    {rpRekeyed, 0},
                         {CommitsBefore + 1, 0}, {CommitsBefore + 2, 3000}, {CommitsBefore + 3, 0}};
  int n = 0;
  for (const TPlan& p : plans) {
    for (const TKill& k : kills) {
      SCOPED_TRACE(std::string(p.Algorithm) + " " + p.Mode + (p.Checkpoint ? " checkpoint" : "") +
                   " kill after " + std::to_string(k.Step) + " +" + std::to_string(k.When) + "us");
      const std::string path = Path("r" + std::to_string(n) + ".db");
      Create(path, p);
      EXPECT_EQ(Run(path, p, k.Step, k.When, (n++ % 2) == 0), "");
    }
  }
}

// --- bulk loads into new files ---

constexpr int BulkRows = 8000;  // some 200 pages of 4096 bytes, many times the cache

// The writer of a new file: a first transaction larger than its cache, then a second one, each
// reported once committed (1, 2) after rpReady. It never ends by itself.
[[noreturn]] void BulkWriter(const std::string& path, const TPlan& p, int report) {
  auto say = [&](int v) {
    if (write(report, &v, sizeof v) != sizeof v) std::_Exit(5);
  };
  TCodecDb db(path);
  if (db.Exec(OpenSql(p, "bulk-key") + "PRAGMA cache_size=8;") != SQLITE_OK) std::_Exit(3);
  say(rpReady);
  const std::string load =
      "INSERT INTO t(c, v) SELECT 0, printf('%095d', i) FROM (WITH RECURSIVE "
      "r(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM r WHERE i < " +
      std::to_string(BulkRows) + ") SELECT i FROM r);";
  if (db.Exec("BEGIN; CREATE TABLE t(id INTEGER PRIMARY KEY, c INT, v TEXT);" + load + "COMMIT") !=
      SQLITE_OK)
    std::_Exit(4);
  say(1);
  if (db.Exec("BEGIN;" + load + "COMMIT") != SQLITE_OK) std::_Exit(4);
  say(2);
  for (;;) pause();
}

// The rows that Key finds in Path: -1 when the key is refused (nothing changed then), -2 when the
// database is empty (no table yet); what went wrong in Failure.
int BulkRowsWith(const std::string& path, const TPlan& p, const std::string& key,
                 std::string& failure) {
  const std::string before = AllBytes(path);
  TCodecDb db(path, SQLITE_OPEN_READWRITE);
  if (!GiveKey(db, p, key, failure)) return -1;
  const std::string tables = db.Rows("SELECT count(*) FROM sqlite_master");
  if (tables == "error 26") {
    if (AllBytes(path) != before) failure = "the refused key " + key + " changed a file";
    return -1;
  }
  if (tables == "0") return -2;
  const std::string check = db.Rows("PRAGMA integrity_check");
  if (check != "ok") failure = "integrity under " + key + ": " + check;
  return std::atoi(db.Rows("SELECT count(*) FROM t").c_str());
}

// One bulk run killed When microseconds after the writer opened the file: the key opens it with
// the committed rows (a commit that came before the kill but after the last report counts too),
// the independent reader agrees, and once anything is committed another key changes nothing.
std::string RunBulk(const std::string& path, const TPlan& p, int when) {
  for (const char* side : Sides) std::filesystem::remove(path + side);
  int fds[2];
  const pid_t pid = ForkWriter(fds, [&](int out) { BulkWriter(path, p, out); });
  if (pid < 0) return "pipe";
  int last = 0, value = 0;
  if (read(fds[0], &value, sizeof value) != sizeof value) return "the writer did not start";
  usleep(useconds_t(when));
  kill(pid, SIGKILL);
  while (read(fds[0], &value, sizeof value) == sizeof value) last = value;
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  if (!WIFSIGNALED(status) || WTERMSIG(status) != SIGKILL)
    return "the writer ended by itself: " + std::to_string(WEXITSTATUS(status));
  bool played = false;
  const int python =
      PythonReaderAvailable() ? PythonRows(path, p.Algorithm, "bulk-key", path + "-s", played) : -3;
  std::string failure;
  const int rows = BulkRowsWith(path, p, "bulk-key", failure);
  const std::string report = " (" + std::to_string(last) + " reported)";
  if (!failure.empty()) return failure + report;
  if (rows == -1) return "the key is refused" + report;
  if (rows >= 0 && rows % BulkRows != 0) return std::to_string(rows) + " rows" + report;
  // An empty database, or the loads committed: those reported, or one more that committed
  // before the kill came.
  const int committed = rows == -2 ? 0 : rows / BulkRows;
  if (committed != last && !(committed == last + 1 && last < 2))
    return std::to_string(committed) + " loads found" + report;
  // The reader finds the same rows; an empty database does not read as one to it.
  const bool pythonAgrees = python == -3 || (committed ? python == rows : python <= 0);
  if (!pythonAgrees)
    return "the Python reader finds " + std::to_string(python) + " rows, we " +
           std::to_string(rows) + report;
  if (committed > 0 && BulkRowsWith(path, p, "other-key", failure) != -1)
    return "another key opens the file" + report;
  return failure.empty() ? std::string() : failure + report;
}

// The loop of kills at random moments after re-keys in WAL mode, and during and after bulk loads
// into new files (every third run), outside the test suite (see scripts/rekey-kill-loop):
// NY_KILL_LOOP_RUNS runs (200 unless set), a summary line at the end.
TEST_F(CodecRekeyCrashes, DISABLED_KillLoop) {
  const char* runsText = std::getenv("NY_KILL_LOOP_RUNS");
  const int runs = runsText ? std::atoi(runsText) : 200;
  std::mt19937 random(unsigned(std::chrono::steady_clock::now().time_since_epoch().count()));
  const char* const algorithms[] = {"AES256", "Blowfish", "RC4", "TripleDES"};
  const char* const modes[] = {"DELETE", "TRUNCATE", "PERSIST", "WAL"};
  int losses = 0, bulk = 0;
  for (int i = 0; i < runs; ++i) {
    std::string failure, what;
    const std::string path = Path("loop.db");
    if (i % 3 == 2) {
      const TPlan p{algorithms[bulk % 4], modes[(bulk / 4) % 4], false, 0};
      ++bulk;
      const int when = std::uniform_int_distribution<int>(0, 40000)(random);
      what =
          std::string("bulk ") + p.Algorithm + " " + p.Mode + ", +" + std::to_string(when) + "us";
      failure = RunBulk(path, p, when);
    } else {
      const TPlan p{algorithms[i % 4], "WAL", (i / 4) % 2 == 1, 4};
      const int step = std::uniform_int_distribution<int>(0, 2)(random) == 0 ? rpRekeyStarts
                       : (random() % 2)                                      ? rpRekeyed
                                                                             : CommitsBefore + 1;
      const int when = std::uniform_int_distribution<int>(0, 40000)(random);
      what = std::string(p.Algorithm) + (p.Checkpoint ? " checkpoint" : "") + ", after " +
             std::to_string(step) + " +" + std::to_string(when) + "us";
      Create(path, p);
      failure = Run(path, p, step, when, random() % 2 == 0);
    }
    if (!failure.empty()) {
      ++losses;
      ADD_FAILURE() << "run " << i << " (" << what << "): " << failure;
    }
  }
  std::printf("kill loop: %d runs (%d bulk loads into new files), %d losses\n", runs, bulk, losses);
  EXPECT_EQ(losses, 0);
}

// --- a re-key in WAL mode ---

class CodecWalRekey : public TCodecFolder {};

// A re-key in WAL mode needs the file to itself: another connection makes it answer "database
// is locked" with nothing changed. Done, in either locking mode, the file is still in WAL mode,
// its log is under the new key, and only the new key opens it.
TEST_F(CodecWalRekey, NeedsTheFileAndKeepsWalMode) {
  for (const char* locking : {"NORMAL", "EXCLUSIVE"}) {
    SCOPED_TRACE(locking);
    const std::string path = Path(std::string(locking) + ".db");
    const std::string keyed = "PRAGMA encryption=RC4; PRAGMA key='old';";
    TCodecDb db(path);
    ASSERT_EQ(db.Exec(keyed + "PRAGMA journal_mode=WAL; PRAGMA locking_mode=" + locking +
                      "; CREATE TABLE t(x); INSERT INTO t VALUES ('before')"),
              SQLITE_OK);
    if (std::string(locking) == "NORMAL") {
      TCodecDb other(path, SQLITE_OPEN_READWRITE);
      ASSERT_EQ(other.Exec(keyed), SQLITE_OK);
      ASSERT_EQ(other.Rows("SELECT x FROM t"), "before");
      const std::string before = ReadFileText(path) + ReadFileText(path + "-wal");
      EXPECT_EQ(db.Rows("PRAGMA rekey='new'"), "error 5");
      EXPECT_EQ(ReadFileText(path) + ReadFileText(path + "-wal"), before);
      EXPECT_EQ(db.Rows("SELECT x FROM t"), "before");
    }
    // A log kept for reuse must not keep the old key's pages either.
    int persist = 1;
    ASSERT_EQ(sqlite3_file_control(db.Handle(), "main", SQLITE_FCNTL_PERSIST_WAL, &persist),
              SQLITE_OK);
    EXPECT_EQ(db.Rows("PRAGMA rekey='new'"), "ok");
    if (std::string(locking) == "NORMAL") {
      TCodecDb old(path, SQLITE_OPEN_READWRITE);
      ASSERT_EQ(old.Exec(keyed), SQLITE_OK);
      EXPECT_EQ(old.Rows("SELECT count(*) FROM t"), "error 26");
    }
    EXPECT_EQ(db.Rows("PRAGMA journal_mode"), "wal");
    ASSERT_EQ(db.Exec("INSERT INTO t VALUES ('after')"), SQLITE_OK);
    EXPECT_TRUE(std::filesystem::exists(path + "-wal"));
    EXPECT_EQ(ReadFileText(path).substr(18, 2), std::string("\x02\x02", 2));
    EXPECT_EQ(db.Rows("SELECT group_concat(x) FROM t"), "before,after");
  }
  for (const char* locking : {"NORMAL", "EXCLUSIVE"}) {
    SCOPED_TRACE(locking);
    const std::string path = Path(std::string(locking) + ".db");
    TCodecDb old(path, SQLITE_OPEN_READWRITE);
    ASSERT_EQ(old.Exec("PRAGMA encryption=RC4; PRAGMA key='old'"), SQLITE_OK);
    EXPECT_EQ(old.Rows("SELECT count(*) FROM t"), "error 26");
    TCodecDb now(path, SQLITE_OPEN_READWRITE);
    ASSERT_EQ(now.Exec("PRAGMA encryption=RC4; PRAGMA key='new'"), SQLITE_OK);
    EXPECT_EQ(now.Rows("SELECT group_concat(x) FROM t"), "before,after");
    EXPECT_EQ(now.Rows("PRAGMA journal_mode"), "wal");
  }
}

// --- a re-key refused ---

class CodecRekeyRefusals : public TCodecFolder {};

// Inside a transaction, or while a statement reads, a re-key is refused with a message that says
// so, through the pragmas and the entry point alike, and the transaction goes on: its rows commit
// under the key in force. Afterwards the re-key runs.
TEST_F(CodecRekeyRefusals, InsideATransactionOrWhileAStatementReads) {
  for (const char* mode : {"DELETE", "WAL"}) {
    SCOPED_TRACE(mode);
    const std::string path = Path(std::string(mode) + ".db");
    TCodecDb db(path);
    ASSERT_EQ(db.Exec(std::string("PRAGMA encryption=Blowfish; PRAGMA key='old';") +
                      "PRAGMA journal_mode=" + mode + "; CREATE TABLE t(x);" +
                      "INSERT INTO t VALUES ('a'); BEGIN; INSERT INTO t VALUES ('b')"),
              SQLITE_OK);
    EXPECT_EQ(db.Exec("PRAGMA rekey='new'"), SQLITE_MISUSE);
    EXPECT_EQ(db.Message(), SKeyChangeInTransaction);
    EXPECT_EQ(db.Exec("PRAGMA hexrekey='6e6577'"), SQLITE_MISUSE);
    EXPECT_EQ(LiteCodecRekey(db.Handle(), "new", 3), SQLITE_MISUSE);
    EXPECT_EQ(db.Message(), SKeyChangeInTransaction);
    ASSERT_EQ(db.Exec("INSERT INTO t VALUES ('c'); COMMIT"), SQLITE_OK);
    EXPECT_EQ(db.Rows("SELECT group_concat(x) FROM t"), "a,b,c");
    {
      sqlite3_stmt* reading = nullptr;
      ASSERT_EQ(sqlite3_prepare_v2(db.Handle(), "SELECT x FROM t", -1, &reading, nullptr),
                SQLITE_OK);
      ASSERT_EQ(sqlite3_step(reading), SQLITE_ROW);
      EXPECT_EQ(LiteCodecRekey(db.Handle(), "new", 3), SQLITE_MISUSE);
      EXPECT_EQ(db.Message(), SKeyChangeWhileReading);
      sqlite3_finalize(reading);
    }
    EXPECT_EQ(db.Rows("PRAGMA rekey='new'"), "ok");
    EXPECT_EQ(db.Rows("SELECT group_concat(x) FROM t"), "a,b,c");
    TCodecDb again(path, SQLITE_OPEN_READWRITE);
    ASSERT_EQ(again.Exec("PRAGMA encryption=Blowfish; PRAGMA key='new'"), SQLITE_OK);
    EXPECT_EQ(again.Rows("SELECT group_concat(x) FROM t"), "a,b,c");
  }
}

// --- the fence of a log ---

class CodecLogFence : public TCodecFolder {};

// Recovery keeps only the frames whose checksum chain holds up to a commit: a first frame of
// page 1 that it drops (a torn write over an older log) must not refuse the right key, and the
// wrong key is refused whatever the log holds.
TEST_F(CodecLogFence, OnlyTheFramesRecoveryKeepsCount) {
  const std::string path = Path("f.db"), copy = Path("copy.db");
  TCodecDb db(path);
  ASSERT_EQ(db.Exec("PRAGMA encryption=Cast128; PRAGMA key='k'; PRAGMA journal_mode=WAL;"
                    "PRAGMA wal_autocheckpoint=0; CREATE TABLE t(x);"
                    "INSERT INTO t VALUES ('base'); PRAGMA wal_checkpoint(TRUNCATE);"
                    "INSERT INTO t VALUES ('logged'); UPDATE t SET x = x || '!';"),
            SQLITE_OK);
  std::string log = ReadFileText(path + "-wal");
  const size_t pageSize = 4096, frame = 24 + pageSize;
  ASSERT_GE(log.size(), 32 + 2 * frame);
  WriteFileBytes(copy, ReadFileText(path));
  // Intact: the committed frames count, under the key only.
  WriteFileBytes(copy + "-wal", log);
  std::string failure;
  const TPlan cast{"Cast128", "WAL", false, 0};
  {
    const std::string before = AllBytes(copy);
    EXPECT_EQ(RowsWith(copy, cast, "other", failure), -1);
    EXPECT_EQ(failure, "");
    EXPECT_EQ(AllBytes(copy), before);
  }
  // Frame 1 made a page-1 frame whose image is another page's, as a torn write leaves it.
  std::filesystem::remove(copy + "-shm");
  WriteFileBytes(copy, ReadFileText(path));
  log[32] = log[33] = log[34] = 0;
  log[35] = 1;
  log.replace(32 + 24, pageSize, log.substr(32 + frame + 24, pageSize));
  WriteFileBytes(copy + "-wal", log);
  {
    const std::string before = AllBytes(copy);
    EXPECT_EQ(RowsWith(copy, cast, "other", failure), -1);
    EXPECT_EQ(failure, "");
    EXPECT_EQ(AllBytes(copy), before);
  }
  TCodecDb reopened(copy, SQLITE_OPEN_READWRITE);
  ASSERT_EQ(reopened.Exec("PRAGMA encryption=Cast128; PRAGMA key='k'"), SQLITE_OK);
  EXPECT_EQ(reopened.Rows("SELECT x FROM t"), "base");
  EXPECT_EQ(reopened.Rows("PRAGMA integrity_check"), "ok");
}

// --- malformed hex keys ---

class CodecHexKeys : public TCodecFolder {};

// Any hex key text that is not an even number of hex digits is refused by every key and re-key
// pragma with "Invalid key value": the file stays byte for byte as it was, and the connection
// keeps its key (its reads go on).
TEST_F(CodecHexKeys, AMalformedHexKeyChangesNothing) {
  const std::string path = Path("h.db");
  {
    TCodecDb db(path);
    ASSERT_EQ(db.Exec("PRAGMA encryption=AES128; PRAGMA key='k'; CREATE TABLE t(x);"
                      "INSERT INTO t VALUES ('marker-hex')"),
              SQLITE_OK);
  }
  const std::vector<std::string> bad = {"zz",      "0x00112233445566778899aabbccddeeff",
                                        "6162634", "6162zz63",
                                        " 6162",   "6162 ",
                                        "61-62",   "x6162",
                                        "6",       std::string(81, 'a')};
  const std::string before = ReadFileText(path);
  for (const char* pragma : {"hexkey", "hexrekey", "main.hexkey", "main.hexrekey"}) {
    for (const std::string& text : bad) {
      SCOPED_TRACE(std::string(pragma) + "='" + text + "'");
      TCodecDb db(path, SQLITE_OPEN_READWRITE);
      ASSERT_EQ(db.Exec("PRAGMA encryption=AES128; PRAGMA key='k'"), SQLITE_OK);
      ASSERT_EQ(db.Rows("SELECT x FROM t"), "marker-hex");
      EXPECT_EQ(db.Exec(std::string("PRAGMA ") + pragma + "='" + text + "'"), SQLITE_ERROR);
      EXPECT_EQ(db.Message(), SInvalidKeyValue);
      // No key was cleared: the connection reads on.
      EXPECT_EQ(db.Rows("SELECT x FROM t"), "marker-hex");
      EXPECT_EQ(ReadFileText(path), before);
    }
  }
  // The key still opens the file, Python's sqlite3 module does not.
  if (PythonReaderAvailable()) {
    EXPECT_NE(RunCodecCheck({"query", path, "SELECT x FROM t"}).Status, 0);
  }
  // Well-formed texts: a long one takes its first 80 digits, an explicit empty key decrypts.
  {
    TCodecDb db(path, SQLITE_OPEN_READWRITE);
    ASSERT_EQ(db.Exec("PRAGMA encryption=AES128; PRAGMA key='k'"), SQLITE_OK);
    EXPECT_EQ(db.Rows("PRAGMA hexrekey='" + std::string(82, '4') + "'"), "ok");
  }
  TCodecDb db(path, SQLITE_OPEN_READWRITE);
  ASSERT_EQ(db.Exec("PRAGMA encryption=AES128; PRAGMA key='" + std::string(40, 'D') + "'"),
            SQLITE_OK);
  EXPECT_EQ(db.Rows("SELECT x FROM t"), "marker-hex");
  EXPECT_EQ(db.Rows("PRAGMA rekey=''"), "");
  if (PythonReaderAvailable()) {
    EXPECT_EQ(RunCodecCheck({"query", path, "SELECT x FROM t"}).Output, "('marker-hex',)\n");
  }
}

// A plain file is not re-keyed by a malformed hex key either: it stays byte for byte plain.
TEST_F(CodecHexKeys, APlainFileStaysAsItIs) {
  const std::string path = Path("p.db");
  {
    TCodecDb db(path);
    ASSERT_EQ(db.Exec("CREATE TABLE t(x); INSERT INTO t VALUES ('marker-plain')"), SQLITE_OK);
  }
  const std::string before = ReadFileText(path);
  for (const char* sql :
       {"PRAGMA hexrekey='zz'", "PRAGMA hexrekey='0x6162'", "PRAGMA hexkey='6'"}) {
    SCOPED_TRACE(sql);
    TCodecDb db(path, SQLITE_OPEN_READWRITE);
    ASSERT_EQ(db.Exec("PRAGMA encryption=Blowfish"), SQLITE_OK);
    EXPECT_EQ(db.Exec(sql), SQLITE_ERROR);
    EXPECT_EQ(db.Message(), SInvalidKeyValue);
    EXPECT_EQ(ReadFileText(path), before);
  }
}

}  // namespace
