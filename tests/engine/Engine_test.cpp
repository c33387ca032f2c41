// The linked engine: the compile options the provider relies on, and a first statement. (Its
// release is checked when LiteEngine.c compiles.)

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <set>
#include <string>

// Two independent tests look at the engine from both sides: one compares the build options it
// reports about itself with a fixed list, the other runs SQL that works only if some of those
// options took effect. The first needs no connection, since the option calls read data built into
// the library. The second carries one in-memory connection from open to close, and each step needs
// the one before it, so its setup uses ASSERT and most of its value checks use EXPECT.
TEST(Engine, ReportsItsCompileOptions) {
  // Everything the engine reports, its compiler entry aside. Multi-thread mode replaces
  // THREADSAFE=0 and MUTEX_OMIT (and brings MUTEX_PTHREADS); the codec interface is ours, so
  // HAS_CODEC is absent; allocation statistics are off (DEFAULT_MEMSTATUS=0), as their lock is
  // process-wide.
  const std::set<std::string> expected = {"ATOMIC_INTRINSICS=1",
                                          "DEFAULT_AUTOVACUUM",
                                          "DEFAULT_CACHE_SIZE=-2000",
                                          "DEFAULT_FILE_FORMAT=4",
                                          "DEFAULT_MEMSTATUS=0",
                                          "DEFAULT_JOURNAL_SIZE_LIMIT=-1",
                                          "DEFAULT_MMAP_SIZE=0",
                                          "DEFAULT_PAGE_SIZE=4096",
                                          "DEFAULT_PCACHE_INITSZ=20",
                                          "DEFAULT_RECURSIVE_TRIGGERS",
                                          "DEFAULT_SECTOR_SIZE=4096",
                                          "DEFAULT_SYNCHRONOUS=2",
                                          "DEFAULT_WAL_AUTOCHECKPOINT=1000",
                                          "DEFAULT_WAL_SYNCHRONOUS=2",
                                          "DEFAULT_WORKER_THREADS=0",
                                          "DIRECT_OVERFLOW_READ",
                                          "ENABLE_COLUMN_METADATA",
                                          "ENABLE_FTS3",
                                          "ENABLE_FTS3_PARENTHESIS",
                                          "ENABLE_LOAD_EXTENSION",
                                          "ENABLE_RTREE",
                                          "MALLOC_SOFT_LIMIT=1024",
                                          "MAX_ATTACHED=10",
                                          "MAX_COLUMN=2000",
                                          "MAX_COMPOUND_SELECT=500",
                                          "MAX_DEFAULT_PAGE_SIZE=8192",
                                          "MAX_EXPR_DEPTH=2147483647",
                                          "MAX_FUNCTION_ARG=127",
                                          "MAX_LENGTH=2147483647",
                                          "MAX_LIKE_PATTERN_LENGTH=50000",
                                          "MAX_MMAP_SIZE=0x7fff0000",
                                          "MAX_PAGE_COUNT=0xfffffffe",
                                          "MAX_PAGE_SIZE=65536",
                                          "MAX_SQL_LENGTH=1000000000",
                                          "MAX_TRIGGER_DEPTH=1000",
                                          "MAX_VARIABLE_NUMBER=32766",
                                          "MAX_VDBE_OP=250000000",
                                          "MAX_WORKER_THREADS=0",
                                          "MUTEX_PTHREADS",
                                          "SOUNDEX",
                                          "SYSTEM_MALLOC",
                                          "TEMP_STORE=1",
                                          "THREADSAFE=2"};
  std::set<std::string> reported;
  // The engine returns null for an index past its last option, which ends the loop without a
  // count.
  for (int i = 0; const char* opt = sqlite3_compileoption_get(i); ++i) {
    std::string s(opt);
    // Searching from position 0 makes this a prefix test: "COMPILER=..." gives 0 and is skipped,
    // other entries give npos. The compiler entry varies with the toolchain, so it can't be in a
    // fixed list.
    if (s.rfind("COMPILER=", 0) != 0) reported.insert(s);
  }
  // Set equality fails in both directions, so an option that newly appears breaks the test just as
  // a missing one does. Order doesn't matter.
  EXPECT_EQ(reported, expected);
  // The lookup accepts a name with or without the SQLITE_ prefix. A value, when given, must match
  // too.
  for (const char* opt : {"ENABLE_COLUMN_METADATA", "SQLITE_ENABLE_RTREE", "MAX_ATTACHED=10",
                          "TEMP_STORE=1", "THREADSAFE=2"})
    EXPECT_TRUE(sqlite3_compileoption_used(opt)) << opt;
  for (const char* opt : {"HAS_CODEC", "MUTEX_OMIT", "ENABLE_MATH_FUNCTIONS", "THREADSAFE=0"})
    EXPECT_FALSE(sqlite3_compileoption_used(opt)) << opt;
}

TEST(Engine, RunsStatementsInMemory) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open_v2(":memory:", &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr),
            SQLITE_OK);
  char* err = nullptr;
  // exec runs the statements in turn and stops at the first that fails. The fts3 table can be
  // created only when that module is built in.
  ASSERT_EQ(sqlite3_exec(db,
                         "CREATE TABLE t(a INTEGER, b TEXT);"
                         "INSERT INTO t VALUES (1, 'one'), (2, 'two');"
                         "CREATE VIRTUAL TABLE f USING fts3(body);"
                         "INSERT INTO f VALUES ('hello world');",
                         nullptr, nullptr, &err),
            SQLITE_OK)
      << (err ? err : "");
  sqlite3_stmt* st = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(db, "SELECT sum(a), group_concat(b, '+'), soundex('Robert') FROM t",
                               -1, &st, nullptr),
            SQLITE_OK);
  // An aggregate without GROUP BY gives exactly one row, hence one SQLITE_ROW here and SQLITE_DONE
  // on the next step.
  ASSERT_EQ(sqlite3_step(st), SQLITE_ROW);
  EXPECT_EQ(sqlite3_column_int(st, 0), 3);
  // Column text belongs to the statement and is valid only until the next step or finalize, so
  // both strings are compared before stepping again.
  EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(st, 1)), "one+two");
  // soundex exists only with the SOUNDEX option. R stays, then b gives 1, r gives 6 and t gives 3;
  // vowels are dropped.
  EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(st, 2)), "R163");
  EXPECT_EQ(sqlite3_step(st), SQLITE_DONE);
  sqlite3_finalize(st);
  // The engine's own math functions stay out; the provider registers its own.
  EXPECT_NE(sqlite3_prepare_v2(db, "SELECT sqrt(4)", -1, &st, nullptr), SQLITE_OK);
  // A failed prepare leaves st null, and finalizing null does nothing.
  sqlite3_finalize(st);
  // Close returns SQLITE_BUSY while a statement is still open, so this also checks that both were
  // finalized.
  EXPECT_EQ(sqlite3_close(db), SQLITE_OK);
}
