// Rollback journals and write-ahead logs of encrypted databases: what they hold on disk, their
// recovery after a crash (with the key, with a wrong key, with none, with page 1 of the file
// half written), and writers killed in the middle of their transactions.

#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "LiteCodec_TestUtil.h"

namespace {

constexpr int RowCount = 400;
// The cipher families: 128-bit blocks, 64-bit blocks (three of them, TripleDES with the longest
// key schedule) and a stream cipher.
const char* const Algorithms[] = {"AES256", "Blowfish", "TripleDES", "Cast128", "RC4"};

std::string KeySql(const std::string& algorithm, const std::string& key) {
  return "PRAGMA encryption=" + algorithm + "; PRAGMA key='" + key + "';";
}

// Generation K rewrites every row (some 40 pages) and page 1's user version.
std::string Generation(int k) {
  const std::string n = std::to_string(k);
  return "PRAGMA user_version=" + n + "; UPDATE t SET gen=" + n + ", v=printf('gen%d-%d-', " + n +
         ", id) || hex(zeroblob(150));";
}

// The generation a database holds when it holds one whole and passes the integrity check;
// otherwise what it holds.
std::string StateOf(TCodecDb& db) {
  const std::string check = db.Rows("PRAGMA integrity_check");
  if (check != "ok") return "integrity: " + check;
  const std::string rows = db.Rows(
      "SELECT count(*), min(gen), max(gen),"
      " sum(v = printf('gen%d-%d-', gen, id) || hex(zeroblob(150))) FROM t");
  const std::string version = db.Rows("PRAGMA user_version");
  const std::string whole =
      std::to_string(RowCount) + "|" + version + "|" + version + "|" + std::to_string(RowCount);
  return rows == whole ? version : "rows " + rows + ", version " + version;
}

class CodecJournals : public TCodecFolder {
 protected:
  // A database at generation 1 under Algorithm and Key (plain when Algorithm is empty).
  void Create(const std::string& path, const std::string& algorithm, const std::string& key) {
    TCodecDb db(path);
    ASSERT_EQ(
        db.Exec((algorithm.empty() ? "" : KeySql(algorithm, key)) +
                "CREATE TABLE t(id INTEGER PRIMARY KEY, gen INT, v TEXT);"
                "WITH RECURSIVE c(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM c WHERE i < " +
                std::to_string(RowCount) + ") INSERT INTO t(id) SELECT i FROM c;" + Generation(1)),
        SQLITE_OK)
        << db.Message();
  }

  // The files of Path as a crash would leave them half way through generation 2: the journal
  // synced and pages of the file already overwritten (the cache holds five pages), copied to
  // Copy and Copy-journal while the writer is in its transaction.
  void CrashCopy(const std::string& path, const std::string& sql, const std::string& copy) {
    const std::string before = ReadFileText(path);
    TCodecDb db(path, SQLITE_OPEN_READWRITE);
    ASSERT_EQ(db.Exec(sql + "PRAGMA cache_size=5; BEGIN;" + Generation(2)), SQLITE_OK)
        << db.Message();
    const std::string now = ReadFileText(path);
    ASSERT_NE(now, before);
    WriteFileBytes(copy, now);
    WriteFileBytes(copy + "-journal", ReadFileText(path + "-journal"));
    ASSERT_EQ(db.Exec("ROLLBACK"), SQLITE_OK);
  }
};

// The journal of a keyed database holds its pages encrypted in every journal mode that keeps it
// on disk; a plain database's journal holds them as they are.
TEST_F(CodecJournals, TheJournalOnDiskHoldsNoPlaintext) {
  const std::string path = Path("a.db"), plainPath = Path("p.db");
  Create(path, "AES128", "k");
  for (const char* mode : {"DELETE", "TRUNCATE", "PERSIST"}) {
    SCOPED_TRACE(mode);
    TCodecDb db(path, SQLITE_OPEN_READWRITE);
    ASSERT_EQ(db.Exec(KeySql("AES128", "k") + "PRAGMA journal_mode=" + mode + ";"), SQLITE_OK);
    ASSERT_EQ(db.Exec("BEGIN;" + Generation(2)), SQLITE_OK);
    const std::string journal = ReadFileText(path + "-journal");
    EXPECT_GT(journal.size(), 40000u);
    EXPECT_EQ(journal.find("gen1-"), std::string::npos);
    ASSERT_EQ(db.Exec("ROLLBACK"), SQLITE_OK);
    EXPECT_EQ(StateOf(db), "1");
    // A commit leaves nothing readable behind in a journal that stays.
    ASSERT_EQ(db.Exec("BEGIN;" + Generation(3) + "COMMIT;" + Generation(1)), SQLITE_OK);
    EXPECT_EQ(StateOf(db), "1");
    EXPECT_EQ(ReadFileText(path + "-journal").find("gen"), std::string::npos);
    EXPECT_EQ(ReadFileText(path).find("gen"), std::string::npos);
  }
  Create(plainPath, "", "");
  TCodecDb plain(plainPath, SQLITE_OPEN_READWRITE);
  ASSERT_EQ(plain.Exec("BEGIN;" + Generation(2)), SQLITE_OK);
  EXPECT_NE(ReadFileText(plainPath + "-journal").find("gen1-"), std::string::npos);
  EXPECT_EQ(plain.Exec("ROLLBACK"), SQLITE_OK);
}

// A hot journal is played back with the right key, also when page 1 of the file was half
// written; with a wrong key or none the database does not open and both files stay as they are.
// The independent reader plays the same journal back onto its own decryption of the file.
TEST_F(CodecJournals, AHotJournalIsPlayedBackOnlyWithTheKey) {
  for (const char* algorithm : Algorithms) {
    SCOPED_TRACE(algorithm);
    const std::string dir = std::string(algorithm) + "-";
    const std::string path = Path(dir + "a.db"), crash = Path(dir + "crash.db"),
                      torn = Path(dir + "torn.db");
    Create(path, algorithm, "key-1");
    CrashCopy(path, KeySql(algorithm, "key-1"), crash);
    const std::string stored = ReadFileText(crash), journal = ReadFileText(crash + "-journal");
    ASSERT_FALSE(journal.empty());
    EXPECT_EQ(journal.find("gen1-"), std::string::npos);
    std::string half = stored;
    for (size_t i = 100; i < 4096; ++i) half[i] = char(0x5A);
    WriteFileBytes(torn, half);
    WriteFileBytes(torn + "-journal", journal);

    if (PythonReaderAvailable()) {
      const std::string out = crash + ".plain";
      TCommandResult r =
          RunCodecCheck({"rollback", algorithm, HexOf("key-1"), crash, crash + "-journal", out});
      ASSERT_EQ(r.Status, 0);
      EXPECT_EQ(r.Output.substr(0, 7), "page 1\n");
      EXPECT_GT(r.Output.size(), 7u * 20);
      r = RunCodecCheck({"query", out, "PRAGMA integrity_check",
                         "SELECT count(*), min(gen), max(gen) FROM t", "PRAGMA user_version"});
      EXPECT_EQ(r.Output, "('ok',)\n(400, 1, 1)\n(1,)\n");
    }

    for (const std::string& sql : {KeySql(algorithm, "key-2"), std::string()}) {
      SCOPED_TRACE(sql);
      for (const std::string& file : {crash, torn}) {
        TCodecDb db(file, SQLITE_OPEN_READWRITE);
        ASSERT_EQ(db.Exec(sql), SQLITE_OK);
        EXPECT_EQ(db.Rows("SELECT count(*) FROM t"), "error 26");
        EXPECT_EQ(db.Exec("INSERT INTO t(id) VALUES (-1)"), SQLITE_NOTADB);
      }
      EXPECT_TRUE(ReadFileText(crash) == stored);
      EXPECT_TRUE(ReadFileText(crash + "-journal") == journal);
      EXPECT_TRUE(ReadFileText(torn) == half);
    }

    for (const std::string& file : {crash, torn}) {
      SCOPED_TRACE(file);
      {
        TCodecDb db(file, SQLITE_OPEN_READWRITE);
        ASSERT_EQ(db.Exec(KeySql(algorithm, "key-1")), SQLITE_OK);
        EXPECT_EQ(StateOf(db), "1");
      }
      EXPECT_FALSE(std::filesystem::exists(file + "-journal"));
      TCodecDb db(file, SQLITE_OPEN_READWRITE);
      ASSERT_EQ(db.Exec(KeySql(algorithm, "key-1") + Generation(4)), SQLITE_OK);
      EXPECT_EQ(StateOf(db), "4");
    }
  }
}

// A journal whose page 1 decrypts to something else (another key's journal beside this file)
// is not played back.
TEST_F(CodecJournals, AJournalUnderAnotherKeyIsNotPlayedBack) {
  const std::string path = Path("a.db"), other = Path("b.db"), crash = Path("crash.db");
  Create(path, "AES256", "key-1");
  Create(other, "AES256", "key-2");
  CrashCopy(other, KeySql("AES256", "key-2"), crash);
  WriteFileBytes(crash, ReadFileText(path));
  const std::string journal = ReadFileText(crash + "-journal");
  {
    TCodecDb db(crash, SQLITE_OPEN_READWRITE);
    ASSERT_EQ(db.Exec(KeySql("AES256", "key-1")), SQLITE_OK);
    EXPECT_EQ(db.Rows("SELECT count(*) FROM t"), "error 26");
  }
  EXPECT_TRUE(ReadFileText(crash) == ReadFileText(path));
  EXPECT_TRUE(ReadFileText(crash + "-journal") == journal);
}

// --- write-ahead logs ---

// The files of Path in WAL mode as a crash would leave them: generation 2 committed in the log,
// not yet checkpointed, and pages of generation 3 written to it uncommitted.
void LogCrashCopy(const std::string& path, const std::string& sql, const std::string& copy) {
  TCodecDb db(path, SQLITE_OPEN_READWRITE);
  ASSERT_EQ(
      db.Exec(sql + "PRAGMA journal_mode=WAL; PRAGMA wal_autocheckpoint=0; PRAGMA cache_size=5;" +
              Generation(2) + "BEGIN;" + Generation(3)),
      SQLITE_OK)
      << db.Message();
  WriteFileBytes(copy, ReadFileText(path));
  WriteFileBytes(copy + "-wal", ReadFileText(path + "-wal"));
  ASSERT_EQ(db.Exec("ROLLBACK"), SQLITE_OK);
}

// A log is recovered with the right key to its last commit; with a wrong key or none the
// database does not open and the files stay as they are. The independent reader applies the
// same log to its own decryption of the file, and decrypts the file after a checkpoint.
TEST_F(CodecJournals, ALogIsRecoveredOnlyWithTheKey) {
  for (const char* algorithm : Algorithms) {
    SCOPED_TRACE(algorithm);
    const std::string dir = std::string(algorithm) + "-";
    const std::string path = Path(dir + "a.db"), crash = Path(dir + "crash.db");
    Create(path, algorithm, "key-1");
    LogCrashCopy(path, KeySql(algorithm, "key-1"), crash);
    const std::string stored = ReadFileText(crash), log = ReadFileText(crash + "-wal");
    ASSERT_GT(log.size(), 40u * 4096);
    EXPECT_EQ(log.find("gen2-"), std::string::npos);
    EXPECT_EQ(log.find("gen3-"), std::string::npos);

    if (PythonReaderAvailable()) {
      const std::string out = crash + ".plain";
      TCommandResult r =
          RunCodecCheck({"wal", algorithm, HexOf("key-1"), crash, crash + "-wal", out});
      ASSERT_EQ(r.Status, 0);
      EXPECT_NE(r.Output.find("page 1\n"), std::string::npos);
      r = RunCodecCheck({"query", out, "PRAGMA integrity_check",
                         "SELECT count(*), min(gen), max(gen) FROM t", "PRAGMA user_version"});
      EXPECT_EQ(r.Output, "('ok',)\n(400, 2, 2)\n(2,)\n");
    }

    for (const std::string& sql : {KeySql(algorithm, "key-2"), std::string()}) {
      SCOPED_TRACE(sql);
      {
        TCodecDb db(crash, SQLITE_OPEN_READWRITE);
        ASSERT_EQ(db.Exec(sql), SQLITE_OK);
        EXPECT_EQ(db.Rows("SELECT count(*) FROM t"), "error 26");
        EXPECT_EQ(db.Exec("INSERT INTO t(id) VALUES (-1)"), SQLITE_NOTADB);
      }
      EXPECT_TRUE(ReadFileText(crash) == stored);
      EXPECT_TRUE(ReadFileText(crash + "-wal") == log);
    }

    {
      TCodecDb db(crash, SQLITE_OPEN_READWRITE);
      ASSERT_EQ(db.Exec(KeySql(algorithm, "key-1")), SQLITE_OK);
      EXPECT_EQ(StateOf(db), "2");
      ASSERT_EQ(db.Exec(Generation(4) + "PRAGMA wal_checkpoint(TRUNCATE)"), SQLITE_OK);
      EXPECT_EQ(StateOf(db), "4");
    }
    EXPECT_EQ(ReadFileText(crash).find("gen"), std::string::npos);
    if (PythonReaderAvailable()) {
      ASSERT_EQ(
          RunCodecCheck({"decrypt", algorithm, HexOf("key-1"), crash, crash + ".plain4"}).Status,
          0);
      TCommandResult r = RunCodecCheck({"query", crash + ".plain4", "PRAGMA integrity_check",
                                        "SELECT count(*), min(gen), max(gen) FROM t"});
      EXPECT_EQ(r.Output, "('ok',)\n(400, 4, 4)\n");
    }
  }
}

// Without powersafe overwrite the engine pads each commit to a sector boundary and writes the
// page of the frame that crosses it in two pieces, syncing in between.
TEST_F(CodecJournals, LogPagesWrittenInTwoPiecesAreStoredWhole) {
  const std::string path = Path("a.db"), crash = Path("crash.db");
  Create(path, "Blowfish", "k");
  {
    TCodecDb db("file:" + path + "?psow=0", SQLITE_OPEN_READWRITE | SQLITE_OPEN_URI);
    ASSERT_EQ(db.Exec(KeySql("Blowfish", "k") +
                      "PRAGMA journal_mode=WAL; PRAGMA wal_autocheckpoint=0;" + Generation(2) +
                      "UPDATE t SET gen = 3 WHERE id = 7; UPDATE t SET gen = 2 WHERE id = 7;" +
                      Generation(3)),
              SQLITE_OK);
    WriteFileBytes(crash, ReadFileText(path));
    WriteFileBytes(crash + "-wal", ReadFileText(path + "-wal"));
  }
  TCodecDb db(crash, SQLITE_OPEN_READWRITE);
  ASSERT_EQ(db.Exec(KeySql("Blowfish", "k")), SQLITE_OK);
  EXPECT_EQ(StateOf(db), "3");
  if (!PythonReaderAvailable()) return;
  const std::string out = crash + ".plain";
  ASSERT_EQ(RunCodecCheck({"wal", "Blowfish", HexOf("k"), crash, crash + "-wal", out}).Status, 0);
  EXPECT_EQ(RunCodecCheck({"query", out, "PRAGMA integrity_check",
                           "SELECT count(*), min(gen), max(gen) FROM t"})
                .Output,
            "('ok',)\n(400, 3, 3)\n");
}

// --- writers killed with SIGKILL ---

// A child process that writes generations from First on, each in its own transaction, and
// reports each commit on Report; with Stop, it stops in the middle of its first transaction
// (its cache spilled to the file) and reports 0. It never ends by itself.
[[noreturn]] void Writer(const std::string& path, const std::string& sql, int first, bool stop,
                         int report) {
  TCodecDb db(path, SQLITE_OPEN_READWRITE);
  if (db.Exec(sql + "PRAGMA cache_size=5;") != SQLITE_OK) std::_Exit(3);
  for (int k = first;; ++k) {
    if (stop) {
      if (db.Exec("BEGIN;" + Generation(k)) != SQLITE_OK) std::_Exit(4);
      const int zero = 0;
      if (write(report, &zero, sizeof zero) != sizeof zero) std::_Exit(5);
      for (;;) pause();
    }
    if (db.Exec("BEGIN;" + Generation(k) + "COMMIT;") != SQLITE_OK) std::_Exit(4);
    if (write(report, &k, sizeof k) != sizeof k) std::_Exit(5);
  }
}

class CodecKilledWriters : public CodecJournals {
 protected:
  // Runs a writer until it reported Commits commits (or its stop), waits Delay microseconds and
  // kills it. Answers the last generation it reported committed, or -1 when it failed.
  int RunAndKill(const std::string& path, const std::string& sql, int first, bool stop, int commits,
                 int delay) {
    int fds[2];
    if (pipe(fds) != 0) return -1;
    const pid_t pid = fork();
    if (pid < 0) return -1;
    if (pid == 0) {
      close(fds[0]);
      Writer(path, sql, first, stop, fds[1]);
    }
    close(fds[1]);
    int last = first - 1, got = 0, value = 0;
    while (got < (stop ? 1 : commits) && read(fds[0], &value, sizeof value) == sizeof value) {
      if (value) last = value;
      ++got;
    }
    if (delay) usleep(useconds_t(delay));
    kill(pid, SIGKILL);
    // Reports that came in before the kill.
    while (read(fds[0], &value, sizeof value) == sizeof value) last = value;
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    if (!WIFSIGNALED(status) || WTERMSIG(status) != SIGKILL) return -1;
    return got == (stop ? 1 : commits) ? last : -1;
  }
};

// Whatever moment the kill comes at, the database reopened with the key is whole and holds the
// last generation the writer reported committed, or the one after it (committed, not reported).
TEST_F(CodecKilledWriters, LeaveTheOldOrTheNewState) {
  for (const char* algorithm : Algorithms) {
    for (const char* mode : {"DELETE", "PERSIST", "WAL"}) {
      SCOPED_TRACE(std::string(algorithm) + " " + mode);
      const std::string path = Path(std::string(algorithm) + mode + ".db");
      Create(path, algorithm, "k");
      const std::string sql = KeySql(algorithm, "k") + "PRAGMA journal_mode=" + mode + ";";
      int generation = 1;
      // First a kill in the middle of a transaction whose pages reached the file.
      struct TRun {
        bool Stop;
        int Commits, Delay;
      };
      for (const TRun& run :
           {TRun{true, 0, 0}, TRun{false, 2, 0}, TRun{false, 1, 700}, TRun{false, 2, 3000}}) {
        SCOPED_TRACE(std::to_string(run.Commits) + "/" + std::to_string(run.Delay));
        const int last = RunAndKill(path, sql, generation + 1, run.Stop, run.Commits, run.Delay);
        ASSERT_GE(last, generation);
        if (run.Stop) {
          EXPECT_TRUE(std::filesystem::exists(path + (mode[0] == 'W' ? "-wal" : "-journal")));
        }
        TCodecDb db(path, SQLITE_OPEN_READWRITE);
        ASSERT_EQ(db.Exec(sql), SQLITE_OK);
        const std::string state = StateOf(db);
        if (run.Stop)
          EXPECT_EQ(state, std::to_string(last));
        else
          EXPECT_TRUE(state == std::to_string(last) || state == std::to_string(last + 1))
              << state << ", last reported " << last;
        generation = std::atoi(state.c_str());
        ASSERT_GE(generation, last);
      }
    }
  }
}

}  // namespace

namespace {

// --- a re-key that fails half way ---

// Runs f while no file of the process may grow past half the present size of path (a write
// beyond fails instead of raising SIGXFSZ); false when the limit could not be set.
template <class F>
bool UnderHalfTheSize(const std::string& path, F&& f) {
  signal(SIGXFSZ, SIG_IGN);
  rlimit limit{};
  getrlimit(RLIMIT_FSIZE, &limit);
  const rlimit saved = limit;
  limit.rlim_cur = rlim_t(ReadFileText(path).size() / 2);
  if (setrlimit(RLIMIT_FSIZE, &limit) != 0) return false;
  f();
  setrlimit(RLIMIT_FSIZE, &saved);
  return true;
}

// In a child process whose files may not grow past half the database, a re-key fails while it
// writes the journal or the log; the connection then reads and writes under the old key, and
// so does the next one. Exit status 0 when all of that held in the child.
int FailingRekey(const std::string& path, const std::string& sql) {
  TCodecDb db(path, SQLITE_OPEN_READWRITE);
  if (db.Exec(sql + "PRAGMA cache_size=5;") != SQLITE_OK) return 3;
  if (StateOf(db) != "1") return 4;
  std::string answer;
  if (!UnderHalfTheSize(path, [&] { answer = db.Rows("PRAGMA rekey='new'"); })) return 5;
  if (answer == "ok" || answer.rfind("error ", 0) != 0) return 6;
  if (StateOf(db) != "1") return 7;
  if (db.Exec(Generation(5)) != SQLITE_OK) return 8;
  return StateOf(db) == "5" ? 0 : 9;
}

class CodecRekeyFailures : public CodecJournals {};

TEST_F(CodecRekeyFailures, LeaveTheFileUnderTheOldKey) {
  for (const char* mode : {"DELETE", "WAL"}) {
    SCOPED_TRACE(mode);
    const std::string path = Path(std::string(mode) + ".db");
    Create(path, "AES128", "old");
    const std::string sql = KeySql("AES128", "old") + "PRAGMA journal_mode=" + mode + ";";
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) std::_Exit(FailingRekey(path, sql));
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    {
      TCodecDb db(path, SQLITE_OPEN_READWRITE);
      ASSERT_EQ(db.Exec(KeySql("AES128", "new")), SQLITE_OK);
      EXPECT_EQ(db.Rows("SELECT count(*) FROM t"), "error 26");
    }
    TCodecDb db(path, SQLITE_OPEN_READWRITE);
    ASSERT_EQ(db.Exec(sql), SQLITE_OK);
    EXPECT_EQ(StateOf(db), "5");
    // And a re-key that can write its pages succeeds.
    EXPECT_EQ(db.Rows("PRAGMA rekey='new'"), "ok");
    EXPECT_EQ(StateOf(db), "5");
  }
}

}  // namespace

namespace {

// --- VACUUM with a page-size change ---

// In a child process whose files may not grow past half the database, a VACUUM asked for another
// page size fails while it writes its journal; the database then reads and writes as before, at
// its old page size. Exit status 0 when that held.
int FailingVacuum(const std::string& path, const std::string& sql) {
  TCodecDb db(path, SQLITE_OPEN_READWRITE);
  // The temporary copy stays in memory: the journal is the file that meets the limit.
  if (db.Exec(sql + "PRAGMA temp_store=MEMORY;") != SQLITE_OK) return 3;
  if (StateOf(db) != "1") return 4;
  int rc = SQLITE_OK;
  if (!UnderHalfTheSize(path, [&] { rc = db.Exec("PRAGMA page_size=1024; VACUUM"); })) return 5;
  if (rc == SQLITE_OK) return 6;
  if (StateOf(db) != "1" || db.Rows("PRAGMA page_size") != "4096") return 7;
  if (db.Exec(Generation(2)) != SQLITE_OK) return 8;
  return StateOf(db) == "2" ? 0 : 9;
}

// A child that changes the page size back and forth with VACUUM, reporting each one done.
[[noreturn]] void Vacuumer(const std::string& path, const std::string& sql, int report) {
  TCodecDb db(path, SQLITE_OPEN_READWRITE);
  if (db.Exec(sql + "PRAGMA cache_size=5;") != SQLITE_OK) std::_Exit(3);
  for (int k = 1;; ++k) {
    if (db.Exec("PRAGMA page_size=" + std::string(k % 2 ? "1024" : "4096") + "; VACUUM") !=
        SQLITE_OK)
      std::_Exit(4);
    if (write(report, &k, sizeof k) != sizeof k) std::_Exit(5);
  }
}

class CodecVacuum : public CodecJournals {
 protected:
  // The file decrypted by the Python reader: its page size and integrity check.
  std::string PythonCheck(const std::string& path, const char* algorithm) {
    if (!PythonReaderAvailable()) return "skipped";
    const std::string plain = path + ".plain";
    if (RunCodecCheck({"decrypt", algorithm, HexOf("k"), path, plain}).Status != 0)
      return "not decrypted";
    return RunCodecCheck({"query", plain, "PRAGMA page_size", "PRAGMA integrity_check",
                          "SELECT count(*), min(gen), max(gen) FROM t"})
        .Output;
  }
};

// A keyed file keeps its page size through a VACUUM asked for another one (rewritten at a new
// page size, its pages would be read and journaled in the old layout while the new one reaches
// the file, and a crash would lose it), in a rollback mode as in WAL mode (where the engine keeps
// it anyway); a VACUUM that cannot write its journal fails and changes nothing; one killed at any
// moment recovers.
TEST_F(CodecVacuum, APageSizeChangeWorksOrFailsCleanly) {
  for (const char* algorithm : {"AES128", "TripleDES"}) {
    SCOPED_TRACE(algorithm);
    const std::string sql = KeySql(algorithm, "k");
    for (const char* mode : {"DELETE", "WAL"}) {
      SCOPED_TRACE(mode);
      const std::string path = Path(std::string(algorithm) + mode + ".db");
      Create(path, algorithm, "k");
      const std::string size = "4096";
      {
        TCodecDb db(path, SQLITE_OPEN_READWRITE);
        ASSERT_EQ(db.Exec(sql + "PRAGMA journal_mode=" + mode + "; PRAGMA page_size=1024; VACUUM"),
                  SQLITE_OK)
            << db.Message();
        EXPECT_EQ(db.Rows("PRAGMA page_size"), size);
        EXPECT_EQ(StateOf(db), "1");
      }
      const std::string check = PythonCheck(path, algorithm);
      if (check != "skipped") {
        EXPECT_EQ(check, "(" + size + ",)\n('ok',)\n(400, 1, 1)\n");
      }
    }

    const std::string path = Path(std::string(algorithm) + "-failing.db");
    Create(path, algorithm, "k");
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) std::_Exit(FailingVacuum(path, sql));
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    const std::string check = PythonCheck(path, algorithm);
    if (check != "skipped") {
      EXPECT_EQ(check, "(4096,)\n('ok',)\n(400, 2, 2)\n");
    }
  }
}

TEST_F(CodecVacuum, AKilledVacuumRecovers) {
  const std::string path = Path("killed.db");
  Create(path, "Cast128", "k");
  const std::string sql = KeySql("Cast128", "k");
  for (int delay : {0, 2000, 9000, 30000}) {
    SCOPED_TRACE(delay);
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      close(fds[0]);
      Vacuumer(path, sql, fds[1]);
    }
    close(fds[1]);
    int value = 0;
    ASSERT_EQ(read(fds[0], &value, sizeof value), ssize_t(sizeof value));
    usleep(useconds_t(delay));
    kill(pid, SIGKILL);
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status));
    TCodecDb db(path, SQLITE_OPEN_READWRITE);
    ASSERT_EQ(db.Exec(sql), SQLITE_OK);
    EXPECT_EQ(StateOf(db), "1");
    EXPECT_EQ(db.Rows("PRAGMA page_size"), "4096");
  }
  const std::string check = PythonCheck(path, "Cast128");
  if (check != "skipped") {
    EXPECT_EQ(check, "(4096,)\n('ok',)\n(400, 1, 1)\n");
  }
}

}  // namespace

namespace {

// --- a new file's first transaction larger than the cache ---

const char* const AllAlgorithms[] = {"TripleDES", "Blowfish", "AES128", "AES192",
                                     "AES256",    "Cast128",  "RC4"};

// Rows of 100 bytes, some 90 pages of 4096 bytes: many times a cache of 8 pages.
constexpr int BulkRows = 3000;
const std::string BulkLoad =
    "CREATE TABLE t(id INTEGER PRIMARY KEY, v TEXT);"
    "WITH RECURSIVE c(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM c WHERE i < " +
    std::to_string(BulkRows) +
    ") INSERT INTO t(v) SELECT printf('bulk-%06d-%s', i, hex(zeroblob(44))) FROM c;";
const std::string BulkCount = "SELECT count(*), sum(length(v)), max(v) FROM t";
const std::string BulkExpected = std::to_string(BulkRows) + "|" + std::to_string(BulkRows * 100) +
                                 "|bulk-00" + std::to_string(BulkRows) + "-" + std::string(88, '0');

class CodecFirstTransaction : public TCodecFolder {};

// The first transaction of a new file writes pages out of its cache before page 1, which names
// the page size, is written: it commits in every journal mode under every algorithm, reads back
// whole after reopening, and the independent reader finds the same rows (applying the log in WAL
// mode).
TEST_F(CodecFirstTransaction, OutgrowingTheCacheCommits) {
  int n = 0;
  for (const char* algorithm : AllAlgorithms) {
    for (const char* mode : {"DELETE", "TRUNCATE", "PERSIST", "MEMORY", "OFF", "WAL"}) {
      SCOPED_TRACE(std::string(algorithm) + " " + mode);
      const std::string path = Path("b" + std::to_string(n++) + ".db");
      const std::string sql = KeySql(algorithm, "bulk key") + "PRAGMA journal_mode=" + mode + ";";
      {
        TCodecDb db(path);
        ASSERT_EQ(db.Exec(sql + "PRAGMA wal_autocheckpoint=0; PRAGMA cache_size=8; BEGIN;" +
                          BulkLoad + "COMMIT;"),
                  SQLITE_OK)
            << db.Message();
        EXPECT_EQ(db.Rows(BulkCount), BulkExpected);
      }
      const bool wal = std::string(mode) == "WAL";
      const std::string stored = ReadFileText(path) + (wal ? ReadFileText(path + "-wal") : "");
      EXPECT_GT(stored.size(), 80u * 4096);
      EXPECT_EQ(stored.find("bulk-"), std::string::npos);
      {
        TCodecDb db(path, SQLITE_OPEN_READWRITE);
        ASSERT_EQ(db.Exec(sql), SQLITE_OK);
        EXPECT_EQ(db.Rows("PRAGMA integrity_check"), "ok");
        EXPECT_EQ(db.Rows(BulkCount), BulkExpected);
      }
      if (!PythonReaderAvailable()) continue;
      const std::string plain = path + ".plain";
      const TCommandResult r =
          wal && std::filesystem::exists(path + "-wal")
              ? RunCodecCheck({"wal", algorithm, HexOf("bulk key"), path, path + "-wal", plain})
              : RunCodecCheck({"decrypt", algorithm, HexOf("bulk key"), path, plain});
      ASSERT_EQ(r.Status, 0);
      EXPECT_EQ(RunCodecCheck({"query", plain, "PRAGMA integrity_check", BulkCount}).Output,
                "('ok',)\n(" + std::to_string(BulkRows) + ", " + std::to_string(BulkRows * 100) +
                    ", '" + BulkExpected.substr(BulkExpected.rfind('|') + 1) + "')\n");
    }
  }
}

// Such a transaction cut short (the files copied while it runs, as a crash leaves them: pages
// in the file, no page 1 yet, a journal that names no page) leaves an empty database that opens
// with the key and takes the load again; the pages it wrote before are gone.
TEST_F(CodecFirstTransaction, CutShortLeavesAnEmptyDatabase) {
  for (const char* algorithm : {"AES128", "Blowfish", "RC4"}) {
    for (const char* mode : {"DELETE", "TRUNCATE", "PERSIST"}) {
      SCOPED_TRACE(std::string(algorithm) + " " + mode);
      const std::string path = Path(std::string(algorithm) + mode + ".db");
      const std::string copy = path + "-copy.db";
      const std::string sql = KeySql(algorithm, "k") + "PRAGMA journal_mode=" + mode + ";";
      {
        TCodecDb db(path);
        ASSERT_EQ(db.Exec(sql + "PRAGMA cache_size=8; BEGIN;" + BulkLoad), SQLITE_OK)
            << db.Message();
        const std::string now = ReadFileText(path);
        ASSERT_GT(now.size(), 8u * 4096);
        ASSERT_NE(now.substr(0, 15), "SQLite format 3");
        WriteFileBytes(copy, now);
        WriteFileBytes(copy + "-journal", ReadFileText(path + "-journal"));
      }
      TCodecDb db(copy, SQLITE_OPEN_READWRITE);
      ASSERT_EQ(db.Exec(sql), SQLITE_OK);
      EXPECT_EQ(db.Rows("SELECT count(*) FROM sqlite_master"), "0");
      EXPECT_EQ(ReadFileText(copy).size(), 0u);
      ASSERT_EQ(db.Exec("PRAGMA cache_size=8; BEGIN;" + BulkLoad + "COMMIT;"), SQLITE_OK)
          << db.Message();
      EXPECT_EQ(db.Rows("PRAGMA integrity_check"), "ok");
      EXPECT_EQ(db.Rows(BulkCount), BulkExpected);
    }
  }
}

}  // namespace
