// The page codec with connections on several threads at once: files of their own, one file in
// WAL mode that two connections write, one file whose cache two connections share (their key
// pragmas reach the shared file while the other thread reads through it), and connections that
// open and close while another writes. Every file is then checked whole under its key, by the
// engine and by the independent reader. And re-keys of a file whose cache another thread's
// connection reads through.

#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "LiteCodec_TestUtil.h"

namespace {

constexpr int Transactions = 60;
constexpr int RowsPerTransaction = 5;

class LiteCodecThreads : public TCodecFolder {};

// A statement run again while the file or the shared cache is held by another connection.
int ExecRetrying(sqlite3* db, const std::string& sql) {
  for (;;) {
    const int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr);
    const int primary = rc & 0xFF;
    if (primary != SQLITE_BUSY && primary != SQLITE_LOCKED) return rc;
    if (!sqlite3_get_autocommit(db)) sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

// count(*) and sum(v) of the rows that Writer wrote (all rows for -1), as "count|sum".
std::string Totals(sqlite3* db, int writer) {
  const std::string where = writer < 0 ? "" : " WHERE w=" + std::to_string(writer);
  for (;;) {
    sqlite3_stmt* st = nullptr;
    int rc = sqlite3_prepare_v2(db, ("SELECT count(*), total(v) FROM t" + where).c_str(), -1, &st,
                                nullptr);
    std::string out;
    if (rc == SQLITE_OK && (rc = sqlite3_step(st)) == SQLITE_ROW)
      out = std::to_string(sqlite3_column_int64(st, 0)) + "|" +
            std::to_string(sqlite3_column_int64(st, 1));
    sqlite3_finalize(st);
    if (rc == SQLITE_ROW) return out;
    if ((rc & 0xFF) != SQLITE_BUSY && (rc & 0xFF) != SQLITE_LOCKED)
      return "error " + std::to_string(rc);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

std::string Expected(int rows, long long sum) {
  return std::to_string(rows) + "|" + std::to_string(sum);
}

// The value of row N of writer W: the sums tell the writers' rows apart.
long long Value(int w, int n) {
  return (w + 1) * 1000000LL + n;
}

long long ExpectedSum(int w, int rows) {
  return (w + 1) * 1000000LL * rows + (long long)rows * (rows - 1) / 2;
}

sqlite3* OpenKeyed(const std::string& path, const std::string& key, int flags) {
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(path.c_str(), &db, flags, nullptr) != SQLITE_OK) return db;
  sqlite3_busy_timeout(db, 10000);
  sqlite3_exec(db,
               ("PRAGMA encryption=AES256; PRAGMA key='" + key + "'; PRAGMA cache_size=8").c_str(),
               nullptr, nullptr, nullptr);
  return db;
}

// Transactions of rows of writer W, each checked back by the writer: the totals of its rows
// must be what it has committed, read through a cache of 8 pages (so through the codec).
void Write(sqlite3* db, int w, std::atomic<int>& failures) {
  int rows = 0;
  for (int t = 0; t < Transactions; ++t) {
    std::string sql = "BEGIN IMMEDIATE;";
    for (int r = 0; r < RowsPerTransaction; ++r, ++rows)
      sql += "INSERT INTO t(w, v, pad) VALUES (" + std::to_string(w) + "," +
             std::to_string(Value(w, rows)) + ", randomblob(300));";
    sql += "COMMIT";
    if (ExecRetrying(db, sql) != SQLITE_OK ||
        Totals(db, w) != Expected(rows, ExpectedSum(w, rows))) {
      ++failures;
      return;
    }
  }
}

TEST_F(LiteCodecThreads, ConnectionsOnThreadsKeepEveryFileWhole) {
  const int rw = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE;
  struct TFile {
    std::string Name, Key;
    bool Wal;
    std::vector<int> Writers;
  };
  // own-0 and own-1: one writer each; wal: two writers in WAL mode; cache: two writers that
  // share one cache.
  const std::vector<TFile> files = {{"own-0.db", "key zero", false, {0}},
                                    {"own-1.db", "key one", false, {1}},
                                    {"wal.db", "key of the log", true, {2, 3}},
                                    {"cache.db", "shared key", false, {4, 5}}};
  for (const TFile& f : files) {
    sqlite3* db = OpenKeyed(Path(f.Name), f.Key, rw);
    ASSERT_EQ(sqlite3_exec(db,
                           (std::string(f.Wal ? "PRAGMA journal_mode=WAL;" : "") +
                            "CREATE TABLE t(id INTEGER PRIMARY KEY, w INTEGER, v INTEGER, pad)")
                               .c_str(),
                           nullptr, nullptr, nullptr),
              SQLITE_OK)
        << f.Name;
    sqlite3_close(db);
  }

  std::atomic<int> failures{0};
  std::atomic<bool> writing{true};
  std::vector<std::thread> threads;
  for (const TFile& f : files)
    for (int w : f.Writers)
      threads.emplace_back([&, path = Path(f.Name), key = f.Key, w, shared = f.Name == "cache.db"] {
        const std::string name = shared ? "file:" + path + "?cache=shared" : path;
        sqlite3* db =
            OpenKeyed(name, key, rw | (shared ? SQLITE_OPEN_URI | SQLITE_OPEN_SHAREDCACHE : 0));
        Write(db, w, failures);
        sqlite3_close(db);
      });
  // Connections that come and go (the list of open files changes while the writers delete
  // their journals), each reading a committed state.
  threads.emplace_back([&] {
    while (writing) {
      sqlite3* db = OpenKeyed(Path("own-0.db"), "key zero", SQLITE_OPEN_READONLY);
      const std::string totals = Totals(db, 0);
      const int rows = std::atoi(totals.c_str());
      if (totals.rfind("error", 0) == 0 || rows % RowsPerTransaction != 0 ||
          totals != Expected(rows, ExpectedSum(0, rows)))
        ++failures;
      sqlite3_close(db);
    }
  });
  for (size_t i = 0; i + 1 < threads.size(); ++i) threads[i].join();
  writing = false;
  threads.back().join();
  EXPECT_EQ(failures, 0);

  const int rows = Transactions * RowsPerTransaction;
  for (const TFile& f : files) {
    TCodecDb db(Path(f.Name));
    ASSERT_EQ(db.Exec("PRAGMA encryption=AES256; PRAGMA key='" + f.Key + "'"), SQLITE_OK);
    EXPECT_EQ(db.Rows("PRAGMA integrity_check"), "ok") << f.Name;
    for (int w : f.Writers) EXPECT_EQ(Totals(db.Handle(), w), Expected(rows, ExpectedSum(w, rows)));
    TCodecDb wrong(Path(f.Name));
    ASSERT_EQ(wrong.Exec("PRAGMA encryption=AES256; PRAGMA key='not the key'"), SQLITE_OK);
    EXPECT_EQ(wrong.Exec("SELECT count(*) FROM t"), SQLITE_NOTADB) << f.Name;
  }

  SKIP_WITHOUT_PYTHON_READER();
  for (const TFile& f : files) {
    const std::string plain = Path(f.Name + ".plain");
    ASSERT_EQ(RunCodecCheck({"decrypt", "AES256", HexOf(f.Key), Path(f.Name), plain}).Status, 0);
    long long sum = 0;
    for (int w : f.Writers) sum += ExpectedSum(w, rows);
    EXPECT_EQ(
        RunCodecCheck({"query", plain, "PRAGMA integrity_check", "SELECT count(*), sum(v) FROM t"})
            .Output,
        "('ok',)\n(" + std::to_string(rows * int(f.Writers.size())) + ", " + std::to_string(sum) +
            ")\n")
        << f.Name;
  }
}

// A re-key rewrites the pages of a cache that another connection reads from on its own
// thread: that reader must see the same rows throughout (pages it reads from the file decrypt
// under the key they are in), and the file ends under the last key.
TEST_F(LiteCodecThreads, ReKeyWhileASharedCacheReads) {
  const std::string path = Path("rekeyed.db"), name = "file:" + path + "?cache=shared";
  const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI;
  const int rows = 400;
  {
    sqlite3* db = OpenKeyed(path, "key 0", flags);
    std::string sql = "CREATE TABLE t(id INTEGER PRIMARY KEY, w INTEGER, v INTEGER, pad); BEGIN;";
    for (int n = 0; n < rows; ++n)
      sql += "INSERT INTO t(w, v, pad) VALUES (0," + std::to_string(Value(0, n)) +
             ", randomblob(300));";
    ASSERT_EQ(sqlite3_exec(db, (sql + "COMMIT").c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);
  }
  const std::string expected = Expected(rows, ExpectedSum(0, rows));
  sqlite3* rekeyer = OpenKeyed(name, "key 0", flags | SQLITE_OPEN_SHAREDCACHE);
  std::atomic<bool> reading{true};
  std::atomic<int> failures{0}, reads{0};
  std::thread reader([&] {
    sqlite3* db = OpenKeyed(name, "key 0", flags | SQLITE_OPEN_SHAREDCACHE);
    while (reading) {
      if (Totals(db, -1) != expected) ++failures;
      ++reads;
    }
    sqlite3_close(db);
  });
  // The reader's key pragma sets the keys of the shared file: it comes before the first re-key.
  while (reads == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  constexpr int Rekeys = 6;
  for (int k = 1; k <= Rekeys; ++k) {
    EXPECT_EQ(ExecRetrying(rekeyer, "PRAGMA rekey='key " + std::to_string(k) + "'"), SQLITE_OK)
        << sqlite3_errmsg(rekeyer);
    EXPECT_EQ(Totals(rekeyer, -1), expected);
  }
  reading = false;
  reader.join();
  sqlite3_close(rekeyer);
  EXPECT_EQ(failures, 0);

  TCodecDb db(path);
  ASSERT_EQ(db.Exec("PRAGMA encryption=AES256; PRAGMA key='key " + std::to_string(Rekeys) + "'"),
            SQLITE_OK);
  EXPECT_EQ(db.Rows("PRAGMA integrity_check"), "ok");
  EXPECT_EQ(Totals(db.Handle(), -1), expected);
  TCodecDb old(path);
  ASSERT_EQ(old.Exec("PRAGMA encryption=AES256; PRAGMA key='key 0'"), SQLITE_OK);
  EXPECT_EQ(old.Exec("SELECT count(*) FROM t"), SQLITE_NOTADB);
}

}  // namespace
