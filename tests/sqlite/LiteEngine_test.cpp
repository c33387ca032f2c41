// The engine hook that finds the pager behind a file handle: only the codec's main database
// files lie in a pager's allocation, so every other handle must get no schema.

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <string>

#include "LiteCodec_TestUtil.h"
#include "sqlite/LiteEngine.h"

namespace {

class EngineFileSchema : public TCodecFolder {
 protected:
  // The handle that file control Op answers for schema Schema.
  static sqlite3_file* HandleOf(sqlite3* db, const char* schema, int op) {
    sqlite3_file* file = nullptr;
    EXPECT_EQ(sqlite3_file_control(db, schema, op, &file), SQLITE_OK);
    return file;
  }
};

TEST_F(EngineFileSchema, MainFilesOfTheCodecNameTheirSchema) {
  TCodecDb db(Path("main.db"));
  ASSERT_EQ(db.Exec("CREATE TABLE t(a); ATTACH '" + Path("other.db") +
                    "' AS other; CREATE TABLE other.u(b)"),
            SQLITE_OK)
      << db.Message();
  for (const auto& [schema, index] : {std::pair{"main", 0}, std::pair{"other", 2}}) {
    sqlite3* found = nullptr;
    EXPECT_EQ(NyEngineFileSchema(HandleOf(db.Handle(), schema, SQLITE_FCNTL_FILE_POINTER), &found),
              index)
        << schema;
    EXPECT_EQ(found, db.Handle()) << schema;
  }
}

// The journal sits inside the pager's allocation, past the main file; the log has one of its
// own, so the pager computed from it would lie before the start of that allocation.
TEST_F(EngineFileSchema, JournalsLogsAndOtherVfsFilesGetNone) {
  TCodecDb journal(Path("journal.db"));
  ASSERT_EQ(journal.Exec("CREATE TABLE t(a); BEGIN; INSERT INTO t VALUES (1)"), SQLITE_OK);
  TCodecDb wal(Path("wal.db"));
  ASSERT_EQ(wal.Exec("PRAGMA journal_mode=WAL; CREATE TABLE t(a); INSERT INTO t VALUES (1)"),
            SQLITE_OK);
  sqlite3* plain = nullptr;
  ASSERT_EQ(sqlite3_open_v2(Path("plain.db").c_str(), &plain,
                            SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, "unix"),
            SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(plain, "CREATE TABLE t(a)", nullptr, nullptr, nullptr), SQLITE_OK);

  struct TCase {
    const char* Name;
    sqlite3_file* File;
  };
  const TCase cases[] = {
      {"rollback journal", HandleOf(journal.Handle(), "main", SQLITE_FCNTL_JOURNAL_POINTER)},
      {"write-ahead log", HandleOf(wal.Handle(), "main", SQLITE_FCNTL_JOURNAL_POINTER)},
      {"main file of the unix VFS", HandleOf(plain, "main", SQLITE_FCNTL_FILE_POINTER)},
      {"no file", nullptr},
  };
  for (const TCase& c : cases) {
    // Open handles, bar the last case.
    if (c.File) {
      EXPECT_NE(c.File->pMethods, nullptr) << c.Name;
    }
    sqlite3* found = journal.Handle();
    EXPECT_EQ(NyEngineFileSchema(c.File, &found), -1) << c.Name;
    EXPECT_EQ(found, nullptr) << c.Name;
  }
  EXPECT_EQ(journal.Exec("COMMIT"), SQLITE_OK);
  sqlite3_close(plain);
}

}  // namespace
