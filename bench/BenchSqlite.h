#pragma once
// Engine helpers shared by the page codec benchmarks: a failed call ends the program, databases
// are opened with or without a codec key, and tables are filled with numbered rows.

#include <sqlite3.h>
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

inline void Check(int rc, sqlite3* db, const char* what) {
  if (rc == SQLITE_OK || rc == SQLITE_DONE || rc == SQLITE_ROW) return;
  std::fprintf(stderr, "%s: %d %s\n", what, rc, db ? sqlite3_errmsg(db) : "");
  std::exit(1);
}

inline void Exec(sqlite3* db, const std::string& sql) {
  Check(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), db, sql.c_str());
}

// Opens (creating) a database; with an algorithm it is encrypted under the benchmarks' key.
inline sqlite3* OpenBenchDatabase(const std::string& path, const char* algorithm, bool wal) {
  sqlite3* db = nullptr;
  Check(sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr), db,
        "open");
  if (algorithm) {
    Exec(db, std::string("PRAGMA encryption=") + algorithm);
    Exec(db, "PRAGMA key='benchmark key'");
  }
  if (wal) Exec(db, "PRAGMA journal_mode=WAL");
  return db;
}

// Creates t(id INTEGER PRIMARY KEY, a INTEGER, b TEXT) with rows 1..rows in one transaction: a is
// id * 7919, b is text(i, buffer) (it fills buffer and returns the text's length).
template <class TextOf>
void FillBenchTable(sqlite3* db, int rows, TextOf&& text) {
  Exec(db, "CREATE TABLE t(id INTEGER PRIMARY KEY, a INTEGER, b TEXT); BEGIN");
  sqlite3_stmt* st = nullptr;
  Check(sqlite3_prepare_v2(db, "INSERT INTO t VALUES (?, ?, ?)", -1, &st, nullptr), db, "prepare");
  std::string buffer;
  for (int i = 1; i <= rows; ++i) {
    const int n = text(i, buffer);
    sqlite3_bind_int(st, 1, i);
    sqlite3_bind_int64(st, 2, sqlite3_int64(i) * 7919);
    sqlite3_bind_text(st, 3, buffer.data(), n, SQLITE_STATIC);
    Check(sqlite3_step(st), db, "insert");
    sqlite3_reset(st);
  }
  sqlite3_finalize(st);
  Exec(db, "COMMIT");
}

inline double ThreadCpu() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

inline double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}
